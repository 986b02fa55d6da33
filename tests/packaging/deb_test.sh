#!/usr/bin/env bash
# The Debian package: cpack -G DEB in the build tree makes it; its file list
# holds every program, manual page and completion, and nothing of the tests
# or benchmarks; it declares the libraries the programs need.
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
/usr/share/doc/reelkeep/copyright
/usr/share/man/man1/rk.1
/usr/share/man/man1/rk_ac.1
/usr/share/man/man1/rk_ct.1
/usr/share/man/man1/rk_find.1
/usr/share/man/man1/rk_pt.1
/usr/share/man/man1/rkmain.1
/usr/share/man/man1/tape.1
/usr/share/man/man1/tape_demo.1
/usr/share/man/man5/rkfndfil.cfg.5
/usr/share/man/man5/rkrestor.bat.5
/usr/share/man/man5/spooldb.dat.5
/usr/share/man/man5/spooldb.key.5
/usr/share/man/man5/spooldb.lfn.5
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
echo "ok: $(basename "$deb"), Depends: $depends"
