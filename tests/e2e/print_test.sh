#!/usr/bin/env bash
# Printing a tape end to end in a real terminal (tmux, 80x25), through the
# launcher: the demo tape is catalogued, then menu item 3 prints tape DEMO,
# all volumes with file names, to a printer that is a file. The printer gets
# every file name of the tape's listings in numbered pages, each begun by the
# title lines and ended by a form feed, and the menu returns with "Print"
# highlighted.
# Usage: print_test.sh BINDIR
set -u
bin=$1
. "$(dirname "$0")/e2e_lib.sh"

mkdir -p "$work/cat"
make_demo_tape
start_rk "$work/cat" "RK_PRINTER=$work/printer.out"
catalogue_demo

keys Down Down
highlighted "Print" || fail "Down Down does not move the bar to Print"
keys Enter
wait_for "Enter Tape ID (MAX 8 chars., ENTER=Exit)"
keys DEMO Enter
wait_for "Printing Tape DEMO."
wait_for "Enter Volume # (1-256) to Print (A=All)"
keys a Enter
wait_for "ALL volumes will be Printed."
wait_for "Print Filenames? (Y)/N"
keys y
wait_for "Print file? (Y)/N"
size=$(stat -c %s "$work/cat/DEMO.ALL") || fail "no print file DEMO.ALL"
wait_for "DEMO.ALL  $size bytes"
keys y
wait_for "Printing Completed."
wait_for "Delete file DEMO.ALL"
keys n
wait_for "Print another Tape? (Y)/N"
keys n
wait_for "Search and Restore"
highlighted "Print" || fail "the menu does not come back with Print highlighted"
[ -f "$work/cat/DEMO.ALL" ] || fail "the print file was deleted after N"

out="$work/printer.out"
[ -s "$out" ] || fail "nothing reached the printer"
# Every line ends in CR LF.
[ "$(grep -c $'\r$' "$out")" -eq "$(wc -l < "$out")" ] || fail "a printed line does not end in CR LF"
[ "$(tail -c 3 "$out" | od -An -tx1 | tr -d ' ')" = "0c0d0a" ] || fail "the report does not end with a form feed"
printed=$(tr -d '\r' < "$out")

# Pages: each begins with the title lines and a heading that carries its
# number, 1, 2, 3, ... in turn; each but the last is ejected by a line that
# holds a form feed alone, the last by the form feed at the end.
pages=$(grep -c '^        REELKEEP - TAPE PRINT$' <<< "$printed")
feeds=$(tr -cd '\f' < "$out" | wc -c)
[ "$pages" -ge 2 ] || fail "the tape fits one page? $pages pages"
[ "$feeds" -eq "$pages" ] || fail "$pages pages but $feeds form feeds"
[ "$(grep -cx $'\f' <<< "$printed")" -eq $((pages - 1)) ] || fail "page breaks are not form-feed lines"
[ "$(grep -cxF '        Tape ID is DEMO' <<< "$printed")" -eq "$pages" ] || fail "a page lacks the Tape ID line"
numbers=$(grep -oE '  page  [0-9]+ $' <<< "$printed" | awk '{print $2}' | tr '\n' ' ')
[ "$numbers" = "$(seq -s ' ' "$pages") " ] || fail "page numbers in the headings: $numbers"
# A page holds the head, the heading, the dashes and at most 51 further lines
# (and a "(cont.)" line on a page that continues a directory).
longest=$(awk 'BEGIN {RS="\f\r?\n"} {n = split($0, l, "\n"); if (n > max) max = n} END {print max}' <<< "$printed")
[ "$longest" -le 60 ] || fail "a page of $longest lines"
for v in 1 2 3; do
  grep -qE "^        Volume # $v  Created on .{10} at .{8}" <<< "$printed" || fail "no heading of volume $v"
done

# Every file of the tape's listings is printed, and so is its directory.
for v in 1 2 3; do
  listing=$(cd "$work" && RK_TAPE_DRIVE="$work/tape" "$bin/tape" search '*.*' "/p/s/v=$v" | tr -d '\r')
  files=0
  while IFS= read -r line; do
    [ "${line:19:5}" = "<DIR>" ] && continue
    files=$((files + 1))
    dir="\\${line#*\\}"
    grep -qxF "        $dir" <<< "$printed" || fail "volume $v: directory $dir not printed"
    name=$(sed 's/ *$//' <<< "${line:0:12}")
    grep -qE "(^        |  )$(sed 's/[.~$]/\\&/g' <<< "$name")( |$)" <<< "$printed" ||
      fail "volume $v: file $name not printed"
  done < <(awk '/^----/ {body=1; next} body && substr($0, 35, 6) == "Search" {exit} body && NF {print}' <<< "$listing")
  [ "$files" -gt 0 ] || fail "volume $v: no files in the listing"
done
echo PASS
