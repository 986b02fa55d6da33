#!/bin/bash
# Real names end to end, without a terminal: a tree of long names, blanks,
# accented letters and deep folders is backed up with the tape program,
# catalogued by rk_ac, found by rk_find by its real name in any case, and
# restored by the real path rk_find shows. A tape program that sends no real
# names gives the same key and data files and no real-name file.
set -u
bin=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
export PATH="$bin:$PATH" RK_TAPE_DRIVE="$work/tape" RK_DRIVES="C=$work/restore" XDG_CONFIG_HOME="$work/config"
mkdir -p "$work/tape" "$work/restore" "$work/src"
cd "$work/src" || exit 1
mkdir -p "Documents/Annual Reports/2024/Q1" "Photos/Été 2023" "deep/a/b/c/d/e/f/g/h"
for n in $(seq 20); do echo "report $n" > "Documents/Annual Reports/2024/Q1/Quarterly Report $n.xlsx"; done
echo "jpeg" > "Photos/Été 2023/IMG_0042.jpeg"
echo "cv" > "Documents/Résumé café.txt"
echo "bottom" > "deep/a/b/c/d/e/f/g/h/a file at the bottom.text"
echo "dos" > README.TXT
tape backup "$work/src" > /dev/null || fail "tape backup"

# A fresh catalogue, as the main program makes it.
new_catalogue() {
  mkdir -p "$1"
  printf '"Reelkeep V 1.3 Catalogue of backup tapes",48,48,48,48\r\n' > "$1/spooldb.key"
  printf '"Reelkeep V1.3 Catalogue of backup tapes"\r\n' > "$1/spooldb.dat"
  printf '"Initialization of Key backup file."\r\n' > "$1/spooldb.kbk"
  printf '"Initialization of Data backup file."\r\n' > "$1/spooldb.dbk"
}
new_catalogue "$work/cat"
(cd "$work/cat" && rk_ac --batch =1 /T1 2> "$work/rk_ac.err") || fail "rk_ac: $(cat "$work/rk_ac.err")"
[ -f "$work/cat/spooldb.lfn" ] || fail "no spooldb.lfn"

export RK_CATALOGUE="$work/cat"
# Found by the real name without regard to case, shown with its real path.
found=$(rk_find 'QUARTERLY REPORT 7.xlsx') || fail "rk_find found nothing"
[ "$(wc -l <<< "$found")" -eq 1 ] || fail "more than one find: $found"
real=$(cut -f5 <<< "$found")
[ "$real" = "/Documents/Annual Reports/2024/Q1/Quarterly Report 7.xlsx" ] || fail "shown as $real"
short=$(rk_find --short 'quarterly report 7.xlsx' | cut -f5)
[[ "$short" == \\DOCUME~1\\ANNUAL~1\\2024\\Q1\\QUART~* ]] || fail "short form $short"
[ "$(rk_find 'résumé CAFÉ.TXT' | cut -f5)" = "/Documents/Résumé café.txt" ] || fail "accented name"
[ "$(rk_find -p '/photos/été 2023/' | cut -f5)" = "/Photos/Été 2023/IMG_0042.jpeg" ] || fail "real path"
[ "$(rk_find 'a file at the bottom.*' | cut -f5)" = "/deep/a/b/c/d/e/f/g/h/a file at the bottom.text" ] ||
  fail "deep folder"
[ "$(rk_find 'Quarterly Report *.xlsx' | wc -l)" -eq 20 ] || fail "not twenty reports"
json=$(rk_find --json 'readme.txt')
[[ "$json" == *'"long_path":null}' ]] || fail "a DOS name has a long path: $json"

# Restored by the path rk_find showed.
tape RESTORE "$real" 'C:\' /V=1 > /dev/null 2> "$work/restore.err" || fail "restore: $(cat "$work/restore.err")"
[ "$(cat "$work/restore/Quarterly Report 7.xlsx")" = "report 7" ] || fail "restored file"

# Without the real-name section: the catalogue as before, no sidecar.
new_catalogue "$work/plain"
(cd "$work/plain" && RK_TAPE_REAL_NAMES=0 rk_ac --batch =1 /T1 2> /dev/null) || fail "rk_ac without names"
for f in spooldb.key spooldb.dat spooldb.kbk spooldb.dbk; do
  cmp -s "$work/cat/$f" "$work/plain/$f" || fail "$f differs without the real names"
done
[ ! -e "$work/plain/spooldb.lfn" ] || fail "a real-name file without real names"
[ -z "$(RK_CATALOGUE="$work/plain" rk_find 'quarterly report 7.xlsx')" ] || fail "a real name without the file"
echo PASS
