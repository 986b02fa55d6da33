#!/usr/bin/env bash
# rk_ct waiting at its Tape ID question holds no lock on the catalogue: rk_ac
# started meanwhile (as from a timer, without a terminal) catalogues its
# volume at once instead of waiting for it and giving up.
# Usage: idle_catalogue_program_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

make_demo_tape
mkdir -p "$work/cat"
start_rk "$work/cat"
to_tape_id_question

status=0
(cd "$work/cat" && RK_TAPE_DRIVE="$work/tape" RK_LOCK_WAIT=5 "$bin/rk_ac" --batch "=1 /DEMO" \
  > "$work/rk_ac.out" 2>&1) || status=$?
[ "$status" -eq 0 ] || fail "rk_ac ended with $status while rk_ct waited: $(cat "$work/rk_ac.out")"
grep -q '^"0001","DEMO","1",' "$work/cat/spooldb.key" || fail "volume 1 is not in the key file"
# rk_ct is still at its question, and goes on from it.
screen_text | grep -qF "Enter Tape ID" || fail "rk_ct left its question"
