#!/usr/bin/env bash
# The Debian package: cpack -G DEB in the build tree makes it; its file list
# holds every program, manual page and completion, and nothing of the tests
# or benchmarks; it declares the libraries the programs need; lintian finds
# no error and no warning in it; dpkg installs and removes it.
set -euo pipefail
build=$1
command -v dpkg-deb > /dev/null || exit 77
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*"; exit 1; }

(cd "$build" && cpack -G DEB -B "$out" > "$out/cpack.log" 2>&1) || { cat "$out/cpack.log"; fail "cpack failed"; }
debs=("$out"/reelkeep_*.deb)
[ -f "${debs[0]}" ] || fail "no reelkeep .deb in $(ls "$out")"
deb=${debs[0]}

files=$(dpkg-deb -c "$deb" | awk '{print $6}' | grep -v '/$' | sed 's|^\./|/|' | sort)
expected=$(sort << 'LIST'
/usr/bin/rk
/usr/bin/rk_ac
/usr/bin/rk_ct
/usr/bin/rk_find
/usr/bin/rk_pt
/usr/bin/rkmain
/usr/bin/tape
/usr/bin/tape_demo
/usr/share/bash-completion/completions/rk_ac
/usr/share/bash-completion/completions/rk_find
/usr/share/bash-completion/completions/tape
/usr/share/doc/reelkeep/README.md
/usr/share/doc/reelkeep/changelog.gz
/usr/share/doc/reelkeep/copyright
/usr/share/lintian/overrides/reelkeep
/usr/share/man/man1/rk.1.gz
/usr/share/man/man1/rk_ac.1.gz
/usr/share/man/man1/rk_ct.1.gz
/usr/share/man/man1/rk_find.1.gz
/usr/share/man/man1/rk_pt.1.gz
/usr/share/man/man1/rkmain.1.gz
/usr/share/man/man1/tape.1.gz
/usr/share/man/man1/tape_demo.1.gz
/usr/share/man/man5/rkfndfil.cfg.5.gz
/usr/share/man/man5/rkrestor.bat.5.gz
/usr/share/man/man5/spooldb.dat.5.gz
/usr/share/man/man5/spooldb.key.5.gz
/usr/share/man/man5/spooldb.lfn.5.gz
/usr/share/reelkeep/rk.bat
/usr/share/reelkeep/rkfndfil.cfg
LIST
)
[ "$files" = "$expected" ] || { diff <(echo "$expected") <(echo "$files") || true; fail "the package's files differ"; }

[ "$(dpkg-deb -f "$deb" Package)" = reelkeep ] || fail "package name"
depends=$(dpkg-deb -f "$deb" Depends)
for lib in libarchive libstdc++6 libc6; do
  grep -q "$lib" <<< "$depends" || fail "Depends lacks $lib: $depends"
done
grep -q "Copyright (c) 2026 the Reelkeep developers" <(dpkg-deb --fsys-tarfile "$deb" | tar -xO ./usr/share/doc/reelkeep/copyright) ||
  fail "the copyright file"
# The programs in the package run.
mkdir "$out/root"
dpkg-deb -x "$deb" "$out/root"
"$out/root/usr/bin/rk_find" --version | grep -qx "rk_find (Reelkeep) [0-9.]*" || fail "rk_find from the package"

# Debian's checks of a package, pedantic ones included: any error or warning
# fails (the informational tags are shown, not counted).
command -v lintian > /dev/null || fail "lintian is not installed (scripts/packages.sh installs it)"
lintian -I -E --pedantic --fail-on error,warning "$deb" > "$out/lintian.log" 2>&1 ||
  { cat "$out/lintian.log"; fail "lintian finds errors or warnings"; }
cat "$out/lintian.log"

# dpkg installs it into a root of its own and removes it again, leaving no
# file of it behind.
if [ "$(id -u)" -eq 0 ]; then
  admin=$out/dpkg-root/var/lib/dpkg
  mkdir -p "$admin/updates" "$admin/info" "$admin/triggers"
  : > "$admin/status"
  dpkg --root="$out/dpkg-root" --force-depends --force-script-chrootless -i "$deb" > "$out/dpkg.log" 2>&1 ||
    { cat "$out/dpkg.log"; fail "dpkg -i"; }
  [ -x "$out/dpkg-root/usr/bin/rk_ac" ] || fail "dpkg -i put no rk_ac into /usr/bin"
  dpkg --root="$out/dpkg-root" -r reelkeep > "$out/dpkg.log" 2>&1 || { cat "$out/dpkg.log"; fail "dpkg -r"; }
  left=$(find "$out/dpkg-root" -path "$admin" -prune -o -type f -print)
  [ -z "$left" ] || fail "dpkg -r left $left"
fi
echo "ok: $(basename "$deb"), Depends: $depends"
