#!/usr/bin/env bash
# The suite end to end in a real terminal (tmux, 80x25), through the
# launcher: a first start in an empty folder, menu item 1 catalogues every
# volume of the demo tape through the real tape program, and the menu comes
# back with "Catalogue a Tape" highlighted. The catalogue then holds what the
# tape's listings say.
# Usage: catalogue_a_tape_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

make_demo_tape
mkdir -p "$work/cat"
start_rk "$work/cat"
catalogue_demo
[ -f "$work/cat/rkfndfil.cfg" ] || fail "the fresh folder got no rkfndfil.cfg"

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
exit_from_menu
wait_for "RK-ENDED"
terminal_restored || fail "terminal not restored: $(cat "$work/stty.txt")"
[ ! -e "$work/cat/rkrestor.bat" ] || fail "a hand-over file was left after EXIT"
echo PASS
