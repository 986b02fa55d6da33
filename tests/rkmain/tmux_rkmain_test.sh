#!/usr/bin/env bash
# The real rkmain in a real terminal (tmux, 80x25): a first start in an empty
# folder creates both catalogue files through their dialogues and shows the
# menu; killing the program restores the terminal; leaving through the
# closing window does too.
# Usage: tmux_rkmain_test.sh RKMAIN
set -u
rkmain=$1
command -v tmux > /dev/null || exit 77

work=$(mktemp -d)
session="rkmain-test-$$"
round=0
socket="$work/tmux0.sock"
t() { tmux -S "$socket" "$@"; }
cleanup() { for s in "$work"/tmux*.sock; do tmux -S "$s" kill-server 2> /dev/null; done; rm -rf "$work"; }
trap cleanup EXIT
fail() { echo "FAIL: $*"; echo "--- screen ---"; t capture-pane -p -t "$session" 2> /dev/null; exit 1; }

# Waits until the pane shows the text, for up to 10 seconds.
wait_for() {
  for _ in $(seq 100); do
    t capture-pane -p -t "$session" 2> /dev/null | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed: $1"
}

# Each start gets a tmux server of its own.
start() {
  t kill-server 2> /dev/null
  round=$((round + 1))
  socket="$work/tmux$round.sock"
  t new-session -d -s "$session" -x 80 -y 25 \
    "cd '$work/cat' && RK_TAPE='$work/tape' TERM=xterm-256color '$rkmain'; stty -a > '$work/stty.txt' 2>&1; sleep 60"
}

mkdir -p "$work/cat"
printf '#!/bin/sh\n' > "$work/tape"
chmod +x "$work/tape"

start
wait_for "Can not find Key File."
t capture-pane -p -t "$session" | grep -qF "╔════" || fail "the dialogue has no double-line frame"
t send-keys -t "$session" x
wait_for "Can not find Data File."
t send-keys -t "$session" x
wait_for "Catalogue a Tape"
screen=$(t capture-pane -p -t "$session")
for glyph in "▓" "█▀▀▀" "▄▄▄█" "┌──" "│" "↑ MAIN MENU ↓"; do
  grep -qF "$glyph" <<< "$screen" || fail "glyph $glyph missing"
done
printf '"Reelkeep V 1.3 Catalogue of backup tapes",48,48,48,48\r\n' | cmp -s - "$work/cat/spooldb.key" \
  || fail "spooldb.key is not the new key header"
# The new data file is kept with the proof of its lines (its header alone).
grep -q "^Reelkeep kept lines 2$" "$work/cat/spooldb.dat.chk" || fail "no proof of the new data file's lines"

# Killed at the menu: the terminal is cooked and echoing again.
shell_pid=$(t display -p -t "$session" '#{pane_pid}')
pid=$(pgrep -P "$shell_pid" -x rkmain) || fail "rkmain is not running"
kill -TERM "$pid"
for _ in $(seq 100); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
grep -qE '(^| )icanon( |$)' "$work/stty.txt" || fail "terminal left without icanon: $(cat "$work/stty.txt")"
grep -qE '(^| )echo( |$)' "$work/stty.txt" || fail "terminal left without echo"

# Leaving through Esc and the closing window.
rm -f "$work/stty.txt"
start
wait_for "Catalogue a Tape"
t send-keys -t "$session" Escape
wait_for "Press any key to clear screen..."
t send-keys -t "$session" x
for _ in $(seq 100); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
grep -qE '(^| )icanon( |$)' "$work/stty.txt" || fail "terminal left without icanon after the closing window"
[ ! -e "$work/cat/rkrestor.bat" ] || fail "Esc wrote a hand-over file"
echo "PASS"
