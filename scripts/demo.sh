#!/usr/bin/env bash
# Builds and installs the suite into ./install, makes a demo tape in
# ./demo/tape when there is none, and starts the suite in the catalogue
# folder ./demo/catalogue.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$(pwd)
scripts/packages.sh
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=RelWithDebInfo -DRK_TESTS=OFF -DRK_BENCH=OFF > /dev/null
cmake --build build-demo -j "$(nproc)"
cmake --install build-demo --prefix "$top/install" > /dev/null
mkdir -p demo/catalogue
if [ ! -d demo/tape ]; then "$top/install/bin/tape_demo" "$top/demo/tape"; fi
export RK_TAPE_DRIVE="$top/demo/tape"
export RK_DRIVES="${RK_DRIVES:-C=$top/demo/restore}"
mkdir -p demo/restore
cd demo/catalogue
exec "$top/install/bin/rk" "$@"
