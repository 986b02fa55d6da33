#!/usr/bin/env bash
# The suite end to end in a real terminal (tmux, 80x25), through the
# launcher: a first start in an empty folder, menu item 1 catalogues every
# volume of the demo tape through the real tape program, and the menu comes
# back with "Catalogue a Tape" highlighted. The catalogue then holds what the
# tape's listings say.
# Usage: catalogue_a_tape_test.sh BINDIR
set -u
bin=$1
command -v tmux > /dev/null || exit 77

work=$(mktemp -d)
session="rk-e2e-$$"
socket="$work/tmux.sock"
t() { tmux -S "$socket" "$@"; }
cleanup() { t kill-server 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- screen ---"; t capture-pane -p -t "$session" 2> /dev/null; exit 1; }
wait_for() {
  for _ in $(seq 200); do
    t capture-pane -p -t "$session" 2> /dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed: $1"
}
keys() { t send-keys -t "$session" "$@"; }

"$bin/tape_demo" "$work/tape" > /dev/null || fail "tape_demo failed"
mkdir -p "$work/cat"
t new-session -d -s "$session" -x 80 -y 25 \
  "cd '$work/cat' && export RK_TAPE_DRIVE='$work/tape' TERM=xterm-256color && '$bin/rk'; stty -a > '$work/stty.txt'; sleep 60"

wait_for "Can not find Key File."
keys x
wait_for "Can not find Data File."
keys x
wait_for "Catalogue a Tape"
[ -f "$work/cat/rkfndfil.cfg" ] || fail "the fresh folder got no rkfndfil.cfg"
keys Enter
wait_for "Enter Tape ID"
keys DEMO Enter
wait_for "Rename Tape? (Y)/N"
keys n
wait_for "Volume # to catalogue"
keys a Enter
wait_for "Place tape DEMO in drive. Proceed? (Y)/N"
keys y
wait_for "Finished!"
wait_for "[ Volume 4 does NOT exist. ]"
keys n   # at "Press any key to continue.": the kept key ends the program

# Back at the menu, with item 1 highlighted (bright white on blue).
wait_for "Search and Restore"
row=$(t capture-pane -p -e -t "$session" | grep -F "Catalogue a Tape")
grep -qE '(38;5;15|97|1;37)m *Catalogue a Tape' <<< "$row" || fail "Catalogue a Tape is not highlighted: $row"

# The key file: the header with the last KeyId's digits and one record per
# volume, with the date and time of the listing's Created line.
key="$work/cat/spooldb.key"
[ "$(head -1 "$key")" = $'"Reelkeep V 1.3 Catalogue of backup tapes",48,48,48,51\r' ] || fail "key header: $(head -1 "$key")"
for v in 1 2 3; do
  listing=$(cd "$work" && RK_TAPE_DRIVE="$work/tape" "$bin/tape" search '*.*' "/p/s/v=$v" | tr -d '\r')
  created=$(grep '^Created' <<< "$listing" | head -1)
  expected="\"000$v\",\"DEMO\",\"$v\",\"${created:11:10}\",\"${created:25:8}\""
  grep -qxF "$expected"$'\r' "$key" || fail "volume $v: no key record $expected"
  # One data record per file line of the listing, in the listing's order.
  files=$(awk '/^Created/ {body=1; skip=2; next} body && skip > 0 {skip--; next}
               body && substr($0, 35, 6) == "Search" {exit}
               body && substr($0, 20, 5) != "<DIR>" {print}' <<< "$listing" | wc -l)
  records=$(grep -c "^\"000$v\"," "$work/cat/spooldb.dat")
  [ "$files" -eq "$records" ] || fail "volume $v: $files files listed, $records data records"
  [ "$files" -gt 0 ] || fail "volume $v lists no files"
done

# Leave through Esc and the closing window; rk ends and the terminal is sane.
keys Escape
wait_for "Press any key to clear screen..."
keys x
for _ in $(seq 100); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
grep -qE '(^| )icanon( |$)' "$work/stty.txt" || fail "terminal not restored"
[ ! -e "$work/cat/rkrestor.bat" ] || fail "a hand-over file was left after EXIT"
echo PASS
