# Shared by the end-to-end scripts: a private tmux server with one 80x25
# pane, polling waits that show the screen when they time out, and the
# cataloguing of the demo tape through rk's menu item 1.
# The sourcing script sets bin (the programs' folder) first.
command -v tmux > /dev/null || exit 77

work=$(mktemp -d)
session="rk-e2e-$$"
socket="$work/tmux.sock"
t() { tmux -S "$socket" "$@"; }
cleanup() { t kill-server 2> /dev/null; rm -rf "$work"; }
trap cleanup EXIT
screen_text() { t capture-pane -p -t "$session" 2> /dev/null; }
fail() { echo "FAIL: $*"; echo "--- screen ---"; screen_text; exit 1; }
# Waits up to 60 seconds for the text to show anywhere on the screen (a
# machine busy with a parallel build can be that slow; a pass is not).
wait_for() {
  for _ in $(seq 600); do
    screen_text | grep -qF -- "$1" && return 0
    sleep 0.1
  done
  fail "the screen never showed: $1"
}
# Waits up to 60 seconds for the text to show on the screen at least N times.
wait_for_count() {
  for _ in $(seq 600); do
    [ "$(screen_text | grep -cF -- "$1")" -ge "$2" ] && return 0
    sleep 0.1
  done
  fail "the screen never showed $2 times: $1"
}
keys() { t send-keys -t "$session" "$@"; }
# Literal text, so that "~", "\" and the like are typed as they stand.
type_text() { t send-keys -t "$session" -l -- "$1"; }
# The screen row holding the text, with its colours.
highlighted() {
  local row
  row=$(t capture-pane -p -e -t "$session" | grep -F -- "$1")
  grep -qE "(38;5;15|97|1;37)m *$1" <<< "$row"
}

# Starts rk in the folder with the demo tape in the drive; extra settings as
# NAME=VALUE words follow.
start_rk() {
  local folder=$1
  shift
  local settings="RK_TAPE_DRIVE='$work/tape' TERM=xterm-256color"
  for s in "$@"; do settings="$settings ${s%%=*}='${s#*=}'"; done
  t new-session -d -s "$session" -x 80 -y 25 \
    "cd '$folder' && export $settings && '$bin/rk'; stty -a > '$work/stty.txt'; echo RK-ENDED; sleep 60"
}

# After rk has ended: the terminal it left is cooked and echoing.
terminal_restored() {
  for _ in $(seq 100); do [ -s "$work/stty.txt" ] && break; sleep 0.1; done
  grep -qE '(^| )icanon( |$)' "$work/stty.txt" && grep -qE '(^| )echo( |$)' "$work/stty.txt"
}

# From the main menu: Esc, then the key that the closing window asks for;
# rkmain ends and so does rk.
exit_from_menu() {
  keys Escape
  wait_for "Press any key to clear screen..."
  keys x
}

make_demo_tape() { "$bin/tape_demo" "$work/tape" > /dev/null || fail "tape_demo failed"; }

# From a first start in an empty folder (the catalogue files made) to the
# catalogue program's Tape ID question.
to_tape_id_question() {
  wait_for "Can not find Key File."
  keys x
  wait_for "Can not find Data File."
  keys x
  wait_for "Catalogue a Tape"
  keys Enter
  wait_for "Enter Tape ID"
}

# From a first start in an empty folder to the menu with the whole demo
# tape catalogued.
catalogue_demo() {
  to_tape_id_question
  keys DEMO Enter
  wait_for "Rename Tape? (Y)/N"
  keys n
  wait_for "Volume # to catalogue"
  keys a Enter
  wait_for "Place tape DEMO in drive. Proceed? (Y)/N"
  keys y
  wait_for "Finished!"
  wait_for "[ Volume 4 does NOT exist. ]"
  keys n
  wait_for "Search and Restore"
  highlighted "Catalogue a Tape" || fail "Catalogue a Tape is not highlighted after cataloguing"
}

# From the menu, a path search of \PROJECTS\ with its subfolders, up to the
# question whether to view or print the finds.
search_projects() {
  keys Down Enter
  wait_for "Search by Path or Filename, or ENTER to Exit? (P/F)"
  keys p
  wait_for "Enter Path to be Searched for. Path format; \\PATH\\...\\"
  type_text '\projects\'
  keys Enter
  wait_for "Include Sub Directories? ((Y)/N)"
  keys y
  wait_for "\\PROJECTS\\...\\"
  keys Enter
  wait_for "View/Print list of files? (Y)/N"
}

# Restores find 1 of that search in place on the drive ($1, a lower-case
# letter), subfolders and overwrite on, up to the command handed over.
restore_projects_to() {
  keys n
  wait_for "Enter Find # to be Restored. (N=New Search, R=Range)"
  keys 1 Enter
  wait_for "You MUST enter a Drive Letter (to Restore to)."
  keys "$1"
  keys Enter
  wait_for "[ If removable media drive, insert media now. ]"
  wait_for "To restore to a different path, enter a new pathname."
  keys Enter
  wait_for "Do you want to restore Sub Directories? (Y)/N"
  keys y
  wait_for "Press any key to continue..."
  keys x
  wait_for "Overwrite ON?(Y)/N"
  keys y
  wait_for "Enter additional parameters, if desired."
  keys Enter
  wait_for "Place Tape with the ID of DEMO"
  keys Enter
  wait_for "TAPE RESTORE \\PROJECTS\\ ${1^^}:\\PROJECTS\\ /O/P/S/V=2"
  keys Enter
}
