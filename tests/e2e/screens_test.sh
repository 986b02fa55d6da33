#!/usr/bin/env bash
# The user's screen around rk in a real terminal (tmux, 80x25): what the
# shell showed before rk is back after rk ends, and after rk is sent
# SIGTERM while a program of the suite is on the screen; menu item 6, the
# user's shell, runs on that normal screen; TERM=dumb is refused by rk, while
# rk_ac runs there without a screen.
# Usage: screens_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

mkdir -p "$work/cat"
t new-session -d -s "$session" -x 80 -y 25 "env PS1='$ ' TERM=tmux-256color sh"
wait_for '$'
run_rk() {
  keys "clear; cd '$work/cat'; echo SHELL-LINE-BEFORE; $1; echo RK-STATUS=\$?" Enter
}
# Waits for the shell's prompt to be the screen's last line. A line typed
# before a pause of the suite (menu item 6's, rk's own at its end) has given
# the terminal back would be read in the pause's raw mode: no echo, and its
# Enter not made a line end.
wait_for_prompt() {
  for _ in $(seq 600); do
    screen_text | sed '/^ *$/d' | tail -n 1 | grep -qE '^\$ ?$' && return 0
    sleep 0.1
  done
  fail "the shell's prompt never came back"
}
shell_back() {
  wait_for "RK-STATUS=$1"
  screen_text | grep -qF SHELL-LINE-BEFORE || fail "$2: the shell's screen is not back"
  screen_text | grep -qF "Reelkeep" && fail "$2: a program's screen is left on the shell's"
  return 0
}

# Ended through the menu.
run_rk "'$bin/rk'"
wait_for "Can not find Key File."
keys x
wait_for "Can not find Data File."
keys x
wait_for "Search and Restore"
exit_from_menu
shell_back 0 "after EXIT"

# Ctrl-Z at the menu: rk and rkmain stop with the shell's screen back and
# the terminal in its own mode; fg draws the menu again and it goes on
# taking keys. (rk runs alone on its line: this shell counts a stopped job
# as ended.)
keys "clear; cd '$work/cat'; echo SHELL-LINE-BEFORE" Enter
keys "'$bin/rk'" Enter
wait_for "Search and Restore"
keys C-z
wait_for "Stopped"
screen_text | grep -qF SHELL-LINE-BEFORE || fail "after Ctrl-Z the shell's screen is not back"
screen_text | grep -qF "Search and Restore" && fail "after Ctrl-Z the menu is left on the shell's screen"
keys "stty -a | tr ' ;' '\n\n' | grep -x icanon" Enter
wait_for "icanon"
keys "fg" Enter
wait_for "Search and Restore"
# The redraw may still be on its way when the menu's first line shows.
for _ in $(seq 100); do screen_text | grep -qF "Stopped" || break; sleep 0.1; done
screen_text | grep -qF "Stopped" && fail "after fg the shell's text is on the menu's screen"
keys Down
for _ in $(seq 300); do highlighted "Search and Restore" && break; sleep 0.1; done
highlighted "Search and Restore" || fail "after fg the menu does not take keys"
exit_from_menu
wait_for_prompt
keys "echo AFTER-FG" Enter
wait_for "AFTER-FG"

# Menu item 6: its box, pause and the user's shell are on the normal screen
# (which its batch file clears first), then the menu again; at the end the
# normal screen holds what the shell wrote.
run_rk "SHELL=/bin/sh '$bin/rk'"
wait_for "Search and Restore"
keys Up Up Enter
wait_for "Type EXIT and press ENTER to return to the Reelkeep."
keys x
wait_for_prompt
keys "echo IN-THE-SHELL" Enter
wait_for "IN-THE-SHELL"
keys "exit" Enter
wait_for "Search and Restore"
screen_text | grep -qF "IN-THE-SHELL" && fail "the shell's text is on the menu's screen"
exit_from_menu
wait_for "RK-STATUS=0"
screen_text | grep -qF "IN-THE-SHELL" || fail "after the shell and EXIT the normal screen is not back"

# SIGTERM to rk while rkmain shows its menu.
keys "clear" Enter
run_rk "sh -c 'echo \$\$ > \"\$1\"; exec \"\$2\"' sh '$work/rk.pid' '$bin/rk'"
wait_for "Search and Restore"
kill -TERM "$(cat "$work/rk.pid")"
shell_back 143 "after SIGTERM"
# rkmain was ended with rk and gave the terminal its own mode back.
keys "clear; stty -a | tr ' ;' '\n\n' | grep -x icanon" Enter
wait_for "icanon"

# A terminal that cannot place the cursor.
run_rk "TERM=dumb '$bin/rk'"
wait_for "RK-STATUS=1"
wait_for "rk: needs a terminal that can place the cursor; TERM=dumb cannot"
# rk_ac, which can run without a screen, runs so there instead of refusing:
# its events are plain lines (here: no Tape ID on its command line).
run_rk "TERM=dumb '$bin/rk_ac'"
wait_for "RK-STATUS=2"
wait_for "rk_ac: no Tape ID"

# A terminal smaller than 80 x 25: the program asks for a larger one, and
# Esc or q there ends it with status 1 and the shell's screen back.
t kill-session -t "$session"
t new-session -d -s "$session" -x 60 -y 20 "env PS1='$ ' TERM=tmux-256color sh"
wait_for '$'
for key in q Escape; do
  keys "clear" Enter
  run_rk "'$bin/rkmain'"
  wait_for "Please enlarge it, or press Esc or q to leave."
  keys "$key"
  shell_back 1 "after $key on the enlarge screen"
done
echo PASS
