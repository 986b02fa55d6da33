#!/usr/bin/env bash
# Every installed program answers --help and --version on standard output
# with status 0 and refuses an unknown long option with its usage on
# standard error and status 2, without touching the terminal or the
# catalogue folder it runs in; each has its manual page.
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

cmake --install "$build" --prefix "$work/prefix" > /dev/null
bin=$work/prefix/bin
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
mkdir "$work/catalogue"
cd "$work/catalogue"

for p in rk rkmain rk_ct rk_pt rk_ac rk_find tape tape_demo; do
  [ -x "$bin/$p" ] || fail "$p is not installed"
  for help in --help -h; do
    status=0
    "$bin/$p" "$help" < /dev/null > "$work/out" 2> "$work/err" || status=$?
    [ "$status" -eq 0 ] || fail "$p $help exits $status"
    head -1 "$work/out" | grep -q "^Usage: $p\( \|$\)" || fail "$p $help: $(head -1 "$work/out")"
    [ ! -s "$work/err" ] || fail "$p $help wrote to standard error: $(cat "$work/err")"
  done
  status=0
  "$bin/$p" --version < /dev/null > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq 0 ] || fail "$p --version exits $status"
  [ "$(cat "$work/out")" = "$p (Reelkeep) $version" ] || fail "$p --version: $(cat "$work/out")"
  [ ! -s "$work/err" ] || fail "$p --version wrote to standard error"

  status=0
  "$bin/$p" --no-such-option < /dev/null > "$work/out" 2> "$work/err" || status=$?
  [ "$status" -eq 2 ] || fail "$p --no-such-option exits $status"
  [ ! -s "$work/out" ] || fail "$p --no-such-option wrote to standard output"
  grep -q "^$p: unknown option --no-such-option" "$work/err" || fail "$p --no-such-option: $(head -1 "$work/err")"
  grep -q "^Usage: $p" "$work/err" || fail "$p --no-such-option gives no usage"

  # Nothing was written to the terminal's side: no escape sequences.
  ! grep -q $'\e' "$work/out" "$work/err" || fail "$p wrote escape sequences"
  [ -z "$(ls -A)" ] || fail "$p left files in the folder it ran in: $(ls -A)"

  man=$work/prefix/share/man/man1/$p.1.gz
  [ -f "$man" ] || fail "no manual page for $p"
  if command -v groff > /dev/null; then
    warnings=$(zcat "$man" | LC_ALL=C.UTF-8 groff -man -Tutf8 -ww -z 2>&1)
    [ -z "$warnings" ] || fail "$p.1: $warnings"
  fi
done
for page in spooldb.key spooldb.dat rkfndfil.cfg rkrestor.bat; do
  [ -f "$work/prefix/share/man/man5/$page.5.gz" ] || fail "no manual page for $page"
done
# Text after an example (.RS/.RE) inside an item (.TP, .IP) needs a macro
# that resumes the item, or man sets it at the margin, outside the item.
for man in "$work"/prefix/share/man/man?/*.gz; do
  outdented=$(zcat "$man" | awk '
    /^\.(SH|SS|PP|P|LP)( |$)/ { item = 0 }
    /^\.(TP|IP)( |$)/ { item = 1 }
    after && !/^\./ { print NR ": " $0; exit }
    { after = item && /^\.RE( |$)/ }')
  [ -z "$outdented" ] || fail "$(basename "$man" .gz): text outside its item at line $outdented"
done
for c in rk_find rk_ac tape; do
  [ -f "$work/prefix/share/bash-completion/completions/$c" ] || fail "no completion for $c"
done

# At a terminal too, --help is answered before the screen is taken over:
# the usage is on the screen and the terminal is left as it was.
if command -v tmux > /dev/null; then
  socket=$work/tmux.sock
  t() { tmux -S "$socket" "$@"; }
  t new-session -d -s help -x 80 -y 25 \
    "cd '$work/catalogue' && stty -a > '$work/before' && TERM=xterm-256color '$bin/rkmain' --help; stty -a > '$work/after'; echo HELP-DONE; sleep 30"
  for _ in $(seq 100); do
    t capture-pane -p -t help | grep -q HELP-DONE && break
    sleep 0.1
  done
  screen=$(t capture-pane -p -t help)
  t kill-server
  grep -q "^Usage: rkmain" <<< "$screen" || fail "rkmain --help at a terminal showed: $screen"
  cmp -s "$work/before" "$work/after" || fail "rkmain --help changed the terminal settings"
  [ -z "$(ls -A "$work/catalogue")" ] || fail "rkmain --help made files: $(ls -A "$work/catalogue")"
fi
echo ok
