#!/usr/bin/env bash
# A printer command that fails, end to end in a real terminal (tmux, 80x25):
# the printer report is on the screen while the program waits for its key,
# with the command's exit status on the window's bottom line; a key brings
# the completion window back with its question.
# Usage: printer_failure_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

mkdir -p "$work/cat"
make_demo_tape
# Reads every page, then fails: the failure is known only when it ends.
start_rk "$work/cat" "RK_PRINTER=|sh -c cat>/dev/null;false"
catalogue_demo

keys Down Down Enter
wait_for "Enter Tape ID (MAX 8 chars., ENTER=Exit)"
keys DEMO Enter
wait_for "Enter Volume # (1-256) to Print (A=All)"
keys 2 Enter
wait_for "Print Filenames? (Y)/N"
keys n
wait_for "Print file? (Y)/N"
keys y
# No key is sent until the whole report shows.
wait_for "Printer Malfunction."
wait_for "Make sure your printer"
wait_for "is Ready."
wait_for "Press any key."
wait_for "╚[ exit status 1: sh -c cat>/ ]══╝"
keys x
wait_for "Print file? (Y)/N"
wait_for "Processing completed."
keys n
wait_for "Print another Tape? (Y)/N"
keys n
wait_for "Search and Restore"
echo PASS
