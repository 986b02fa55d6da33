#!/usr/bin/env bash
# The bash completions, driven the way bash-completion drives them: the
# words typed so far in, the candidates out. _init_completion and _filedir
# are bash-completion's; they are stood in for here, so that the test needs
# only bash.
set -uo pipefail
completions=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

_init_completion() {
  cur=${COMP_WORDS[COMP_CWORD]}
  prev=${COMP_WORDS[COMP_CWORD - 1]:-}
  words=("${COMP_WORDS[@]}")
  cword=$COMP_CWORD
}
_filedir() { COMPREPLY=(FOLDERS); }

for c in rk_find rk_ac tape; do
  # shellcheck source=/dev/null
  source "$completions/$c"
done

# expect "typed words" "the candidates, sorted, blank-separated"
expect() {
  local line=$1 want=$2
  read -r -a COMP_WORDS <<< "$line"
  [[ $line == *" " ]] && COMP_WORDS+=("")
  COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
  COMPREPLY=()
  local function
  function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\).*/\1/')
  "$function"
  local got
  got=$(printf '%s\n' "${COMPREPLY[@]}" | sort | xargs)
  if [ "$got" != "$want" ]; then
    echo "FAIL: '$line' completes to '$got', not '$want'"
    failures=$((failures + 1))
  fi
}

mkdir "$work/cat"
printf '"Reelkeep V 1.3 Catalogue of backup tapes",48,48,48,51\r\n"0001","MONDAY","1","12-01-1995"," 9:15:02"\r\n"0002","MONDAY","2","12-01-1995"," 9:15:02"\r\n"0003","MARCH","1","12-01-1995"," 9:15:02"\r\n' > "$work/cat/spooldb.key"
cd "$work"

expect "rk_find --ca" "--case-sensitive --catalogue"
expect "rk_find --no" "--no-subdirs"
expect "rk_find -C cat -t M" "MARCH MONDAY"
expect "rk_find --catalogue=cat -t MO" "MONDAY"
expect "rk_find -t M" ""
expect "rk_find -C " "FOLDERS"
expect "rk_find -v 25" "25 250 251 252 253 254 255 256"
RK_CATALOGUE=$work/cat expect "rk_find --tape " "MARCH MONDAY"
expect "rk_ac --b" "--batch"
expect "rk_ac --k" "--keep-going"
expect "rk_ac /M" ""
cd cat
expect "rk_ac =1-2 /M" "/MARCH /MONDAY"
expect "rk_ac /MA" "/MARCH"
cd ..
expect "tape re" "restore"
expect "tape " "--help --version backup config help label restore search volumes"
expect "tape backup " "FOLDERS"
expect "tape search *.* /" "/P /S /V="
expect "tape RESTORE \\DOS\\ D:\\DOS\\ /-" "/-O /-S"
expect "tape restore \\DOS\\ D:\\DOS\\ /K" "/K"

[ "$failures" -eq 0 ] && echo ok
exit $((failures > 0))
