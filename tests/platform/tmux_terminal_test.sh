#!/usr/bin/env bash
# The terminal back end in a real terminal: rk_termcheck runs in a detached
# 80x25 tmux pane (on a private tmux server), the pane is checked for the
# code page 437 glyphs, keys are sent and their values read back from row
# 25, the too-small message is provoked, and after each way of ending (q,
# SIGTERM, Ctrl-C, a crash) the pane's terminal must be sane again and show
# what it showed before the program. Ctrl-Z and fg stop and redraw it; in
# the C locale the glyphs come from the terminal's line drawing; a terminal
# that cannot place the cursor is refused.
#
# Usage: tmux_terminal_test.sh PATH/TO/rk_termcheck    (exit 77: no tmux)
set -u

program=${1:?usage: $0 rk_termcheck}
if ! command -v tmux >/dev/null 2>&1; then
  echo "tmux is not installed; skipping"
  exit 77
fi

export LC_ALL=C.UTF-8
work=$(mktemp -d)
server="rk-termcheck-$$"
tm() { tmux -L "$server" -f /dev/null "$@"; }
cleanup() {
  tm kill-server >/dev/null 2>&1
  rm -rf "$work"
}
trap cleanup EXIT

pane() { tm capture-pane -p -t rk; }

fail() {
  echo "FAIL: $*"
  echo "----- pane -----"
  pane
  echo "----------------"
  exit 1
}

# Polls the pane until it shows the text (fixed string), for up to 10 s.
wait_for() {
  local i
  for ((i = 0; i < 200; i++)); do
    pane | grep -qF -- "$1" && return 0
    sleep 0.05
  done
  return 1
}

wait_gone() {
  local i
  for ((i = 0; i < 200; i++)); do
    pane | grep -qF -- "$1" || return 0
    sleep 0.05
  done
  return 1
}

type_line() {
  tm send-keys -t rk -l "$1"
  tm send-keys -t rk Enter
}

# Starts the program after a line that must come back when it ends; extra
# env arguments (-u NAME, NAME=VALUE) follow.
start_program() {
  rm -f "$work/pid"
  type_line "clear; echo SHELL-LINE-BEFORE; env $* TERM=tmux-256color sh -c 'echo \$\$ > \"\$1\"; exec \"\$2\"' sh '$work/pid' '$program'; echo EXIT=\$?"
  wait_for "Terminal check" || fail "rk_termcheck did not draw its screen"
  local i=0
  while [ ! -s "$work/pid" ] && [ $i -lt 200 ]; do
    sleep 0.05
    i=$((i + 1))
  done
  pid=$(cat "$work/pid") || fail "no process id written"
}

check_sane() {
  local how=$1 status=$2
  wait_for "EXIT=$status" || fail "after $how the program did not end with status $status"
  pane | grep -qF "SHELL-LINE-BEFORE" || fail "after $how the shell's screen is not back"
  pane | grep -qF "Terminal check" && fail "after $how the program's screen is left on the shell's"
  [ "$(tm display-message -p -t rk '#{cursor_flag}')" = 1 ] || fail "after $how the cursor is hidden"
  type_line "stty -a"
  wait_for "icanon" || fail "stty -a did not run after $how"
  local settings
  settings=$(pane | tr '\n' ' ')
  grep -qE '(^| )icanon( |;|$)' <<<"$settings" || fail "after $how the terminal is not in canonical mode"
  grep -qE '(^| )echo( |;|$)' <<<"$settings" || fail "after $how the terminal does not echo"
  grep -qE '(^| )isig( |;|$)' <<<"$settings" || fail "after $how the terminal has no signals"
  type_line "clear"
  wait_gone "icanon" || fail "could not clear the pane"
}

tm new-session -d -s rk -x 80 -y 25 "env PS1='$ ' sh" || fail "cannot start tmux"
tm set-option -t rk -g window-size manual >/dev/null 2>&1
wait_for '$' || fail "no shell prompt"

# 1. Glyphs, keys, resize; ended with q.
start_program
for glyph in ╔ ▓ ░ █ ▲ ☺ ß; do
  pane | grep -qF "$glyph" || fail "glyph $glyph not shown"
done
# Row 21 holds " BLINK " in attribute 0xCE: blinking, yellow (VGA 14, the
# terminal's bright yellow 11) on red (VGA 4, the terminal's red 1).
blink_row=$(tm capture-pane -p -e -t rk -S 20 -E 20)
grep -qF $'\e[5m' <<<"$blink_row" || fail "the blinking cell does not blink"
grep -qF '38;5;11' <<<"$blink_row" || fail "the blinking cell is not bright yellow"
grep -qE '48;5;1(m|;)' <<<"$blink_row" || fail "the blinking cell is not on red"
key=0
send_and_expect() {
  tm send-keys -t rk "$1"
  key=$((key + 1))
  wait_for "Key $key: $2" || fail "key $1 did not read as $2"
}
send_and_expect Up "00 48"
send_and_expect F1 "00 3B"
send_and_expect Escape "1B"
send_and_expect Enter "0D"
send_and_expect BSpace "08"
send_and_expect Tab "09"
send_and_expect End "00 4F"
send_and_expect PageDown "00 51"
send_and_expect F10 "00 44"
send_and_expect Left "00 4B"
send_and_expect "ä" "84"

tm resize-window -t rk -x 60 -y 20
wait_for "needs a terminal of at least 80 x 25" || fail "no message in a 60x20 terminal"
wait_for "60 x 20" || fail "the message does not give the size"
# A key typed now must not reach the program. It is given a moment to be
# read (there is nothing to poll for) before the terminal grows again.
tm send-keys -t rk x
sleep 0.3
tm resize-window -t rk -x 80 -y 25
wait_for "Terminal check" || fail "screen not redrawn after enlarging"
wait_gone "needs a terminal" || fail "message left on the redrawn screen"
pane | grep -qF "Key $key:" || fail "last key line lost after the redraw"
send_and_expect a "61"

tm send-keys -t rk q
check_sane "q" 0

# 2. Ended by SIGTERM.
start_program
kill -TERM "$pid"
check_sane "SIGTERM" 143

# 3. Ended by Ctrl-C.
start_program
tm send-keys -t rk C-c
check_sane "Ctrl-C" 130

# 4. A crash.
start_program
kill -SEGV "$pid"
check_sane "SIGSEGV" 139

# 5. Ctrl-Z stops the program with the shell's screen back; fg draws the
# whole screen again and the program goes on reading keys.
type_line "clear; echo SHELL-LINE-BEFORE; TERM=tmux-256color '$program'"
wait_for "Terminal check" || fail "rk_termcheck did not draw its screen"
tm send-keys -t rk C-z
wait_for "Stopped" || fail "Ctrl-Z did not stop the program"
pane | grep -qF "SHELL-LINE-BEFORE" || fail "after Ctrl-Z the shell's screen is not back"
pane | grep -qF "Terminal check" && fail "after Ctrl-Z the program's screen is left"
type_line "stty -a | tr ' ' '\n' | grep -x icanon"
wait_for "icanon" || fail "after Ctrl-Z the terminal is not in canonical mode"
type_line "fg"
wait_for "Terminal check" || fail "fg did not redraw the screen"
for glyph in ╔ ▓ █; do
  pane | grep -qF "$glyph" || fail "glyph $glyph not redrawn after fg"
done
tm send-keys -t rk b
wait_for "Key 1: 62" || fail "after fg the program does not read keys"
tm send-keys -t rk q
wait_gone "Terminal check" || fail "q did not end the program after fg"
type_line "clear"

# 6. The C locale (LANG=C): no UTF-8 is sent; lines, corners and shades are drawn
# with the terminal's line-drawing set, the rest in ASCII.
start_program -u LC_ALL -u LC_CTYPE LANG=C
tm send-keys -t rk 'ä'
sleep 0.3
# tmux keeps line-drawing cells as the set's letters between SO and SI.
drawn=$(tm capture-pane -p -e -t rk)
for letter in q x l k m j t u v w n a 0; do
  grep -qF $'\x0e'"$letter"$'\x0f' <<<"$drawn" || fail "LANG=C: line-drawing letter $letter not used"
done
LC_ALL=C grep -q $'[\x80-\xff]' <<<"$(pane)" && fail "LANG=C: bytes beyond ASCII were sent"
# Accented letters as plain ones (80h: C u e a a a a c), the rest as "?".
pane | grep -qF " 80h   C u e a a a a c e" || fail "LANG=C: accented letters not shown as plain ones"
wait_for "Key 1: 84" || fail "LANG=C: a typed letter is not read"
tm send-keys -t rk q
check_sane "q in the C locale" 0

# 7. Refused where the cursor cannot be placed.
for term in dumb; do
  type_line "clear; TERM=$term '$program'; echo EXIT=\$?"
  wait_for "EXIT=1" || fail "TERM=$term: not refused with status 1"
  pane | grep -qF "rk_termcheck: needs a terminal that can place the cursor; TERM=$term cannot" ||
    fail "TERM=$term: no clear message"
done
type_line "clear; '$program' < /dev/null; echo EXIT=\$?"
wait_for "EXIT=1" || fail "without a terminal on standard input: not refused"
pane | grep -qF "rk_termcheck: needs a terminal" || fail "without a terminal: no clear message"

echo "tmux terminal test passed"
