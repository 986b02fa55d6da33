#!/usr/bin/env bash
# A restore as a new user makes it, in a real terminal (tmux, 80x25),
# through the launcher, with RK_DRIVES unset: drive C: is the folder
# reelkeep-restore in the home, made when the restore first needs it, and the
# files land there. Then the tape in the drive is relabelled MONDAY and the
# same restore, which asks for DEMO, restores nothing and says which tape is
# in the drive.
# Usage: default_drive_and_wrong_tape_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

unset RK_DRIVES
home="$work/home"
mkdir -p "$work/cat" "$home" "$work/expected"
make_demo_tape
tar -xf "$work/tape/VOL0002.TAR" -C "$work/expected" || fail "the demo volume 2 cannot be read with tar"
start_rk "$work/cat" "HOME=$home"
catalogue_demo
[ ! -e "$home/reelkeep-restore" ] || fail "the default drive was made before it was needed"

# A path search of \PROJECTS\ with its subfolders, restored to C: in place.
search_projects
restore_projects_to c
wait_for "Press any key to continue . . ."
diff -r "$work/expected/projects" "$home/reelkeep-restore/projects" > "$work/diff.txt" ||
  fail "~/reelkeep-restore does not hold the folder as on the tape: $(head -20 "$work/diff.txt")"
[ "$(ls "$home/reelkeep-restore")" = projects ] || fail "more than the folder restored: $(ls "$home/reelkeep-restore")"
keys x
wait_for "Search and Restore"

# The wrong tape: nothing is restored, and the screen names the tape in the drive.
rm -rf "$home/reelkeep-restore/projects"
echo MONDAY > "$work/tape/LABEL"
search_projects
restore_projects_to c
wait_for "Tape MONDAY is in the drive, not DEMO: nothing restored"
wait_for_count "Press any key to continue . . ." 2
[ -z "$(ls "$home/reelkeep-restore")" ] || fail "restored from the wrong tape: $(ls "$home/reelkeep-restore")"
keys x
wait_for "Search and Restore"
exit_from_menu
wait_for "RK-ENDED"
echo PASS
