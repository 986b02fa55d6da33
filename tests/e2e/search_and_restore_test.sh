#!/usr/bin/env bash
# Search and restore end to end in a real terminal (tmux, 80x25), through
# the launcher: the demo tape is catalogued, then menu item 2 finds a file
# by its DOS name, restores it, the launcher runs the TAPE RESTORE line and
# pauses, and the file is back under its real long name with the bytes it
# has on the tape; the menu returns. Then a path search of a folder with
# subfolders is restored to another drive letter, folders and all. A
# hand-over file that another user writes while the menu shows is not run.
# Usage: search_and_restore_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

# Drive C: is a folder that holds the catalogue folder, so the catalogue
# folder is on the current drive; D: is another folder.
mkdir -p "$work/c/cat" "$work/d" "$work/expected"
make_demo_tape
tar -xf "$work/tape/VOL0002.TAR" -C "$work/expected" || fail "the demo volume 2 cannot be read with tar"
start_rk "$work/c/cat" "RK_DRIVES=C=$work/c;D=$work/d"
catalogue_demo

# --- A file name search: QUARTE~1.XLS is the DOS name of one file of
# volume 2 ("My Documents/Quarterly Report 1990 Q1.xls") and on no other
# volume.
keys Down
highlighted "Search and Restore" || fail "Down does not move the bar to Search and Restore"
keys Enter
wait_for "Search by Path or Filename, or ENTER to Exit? (P/F)"
keys f
wait_for "Enter FILENAME.EXT or a Supported Wildcard."
type_text "quarte~1.xls"
keys Enter
wait_for "File to be found- QUARTE~1.XLS"
wait_for "[ Continue? (Y)/N ]"
keys Enter
wait_for "View/Print list of files? (Y)/N"
screen=$(screen_text)
grep -qF "Searching for File QUARTE~1.XLS" <<< "$screen" || fail "no search heading"
grep -qF "Find #  Tape ID   Vol #  Vol Date   Vol Time  Path" <<< "$screen" || fail "no column heading"
created=$(cd "$work" && RK_TAPE_DRIVE="$work/tape" "$bin/tape" search '*.*' /p/s/v=2 | tr -d '\r' | grep '^Created')
listed="   1    DEMO      2      ${created:11:10} ${created:25:8}  \\MYDOCU~1\\QUARTE~1.XLS"
grep -qxF "$listed" <<< "$(sed 's/ *$//' <<< "$screen")" || fail "the listing lacks: $listed"
[ "$(grep -c '^ *[0-9]\+    DEMO' <<< "$screen")" -eq 1 ] || fail "more than one find listed"
keys n
wait_for "Enter Find # to be Restored. (N=New Search, R=Range)"
keys 1 Enter
wait_for "enter a new Fullpath AND File Name, otherwise, just press ENTER."
keys Enter   # the target left empty: back where it came from, on the current drive
wait_for "Do you want to restore all occurances of the file"
keys n
wait_for "Press any key to continue..."
keys x
wait_for "Overwrite ON?(Y)/N"
keys n
wait_for "Enter additional parameters, if desired."
keys Enter
wait_for "Place Tape with the ID of DEMO"
keys y
wait_for "Check the above command carefully. Continue? (Y)/N"
command='TAPE RESTORE \MYDOCU~1\QUARTE~1.XLS \MYDOCU~1\QUARTE~1.XLS /-O/P/-S/V=2'
wait_for "$command"
keys y
wait_for "Press any key to continue . . ."
restored="$work/c/My Documents/Quarterly Report 1990 Q1.xls"
[ -f "$restored" ] || fail "not restored under its real name: $(cd "$work/c" && find . -path ./cat -prune -o -print)"
cmp -s "$restored" "$work/expected/My Documents/Quarterly Report 1990 Q1.xls" || fail "the restored bytes differ"
[ "$(find "$work/c" -path "$work/c/cat" -prune -o -type f -print | wc -l)" -eq 1 ] ||
  fail "more than the one file restored"
keys x
wait_for "Search and Restore"
highlighted "Catalogue a Tape" || fail "after a restore the bar is not on Catalogue a Tape"

# --- A path search of \PROJECTS\ with its subfolders, restored to D:.
search_projects
screen=$(screen_text)
grep -qF 'Searching for Path \PROJECTS\...\ (Including sub directories.)' <<< "$screen" || fail "no path heading"
files=$(cd "$work/expected" && find projects -type f | wc -l)
grep -qE "^   1    DEMO      2      .{19}  +$files *\$" <<< "$screen" || fail "the find does not count $files files"
restore_projects_to d
# The tape program writes on the user's own screen, where the first
# restore's lines are still shown: this one has ended at its own pause.
wait_for_count "Press any key to continue . . ." 2
diff -r "$work/expected/projects" "$work/d/projects" > "$work/diff.txt" ||
  fail "D: does not hold the folder as on the tape: $(head -20 "$work/diff.txt")"
keys x
wait_for "Search and Restore"

# While the menu shows, another user of the folder writes a hand-over file
# that restores the whole tape to C:\ATTACK\. Leave through Esc: rkmain
# writes no hand-over file, and rk refuses that one and leaves it there.
attack=$'@echo off\r\nTAPE RESTORE \\ C:\\ATTACK\\ /O/K/P/S/V=1\r\nrk.bat\r\n'
printf '%s' "$attack" > "$work/c/cat/rkrestor.bat"
exit_from_menu
wait_for "rkrestor.bat was not written by rkmain; not running it"
wait_for "RK-ENDED"
[ ! -e "$work/c/ATTACK" ] || fail "the planted hand-over file was run"
printf '%s' "$attack" | cmp -s - "$work/c/cat/rkrestor.bat" || fail "the planted hand-over file is not left as it was"
echo PASS
