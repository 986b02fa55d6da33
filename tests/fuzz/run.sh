#!/bin/sh
# Runs one fuzz target of a build made with -DRK_FUZZ=ON:
#   tests/fuzz/run.sh BUILD_DIR TARGET [SECONDS] [libFuzzer options...]
# New inputs go to BUILD_DIR/fuzz/work/TARGET, faults to BUILD_DIR/fuzz/crash/TARGET.
# Paths are absolute: some targets work in a scratch folder of their own.
set -e
build=$(cd "$1" && pwd)
target=$2
seconds=${3:-180}
shift 2
if [ $# -gt 0 ]; then shift; fi
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$build/fuzz/work/$target" "$build/fuzz/crash/$target"
cd "$build/fuzz"  # where -jobs writes its logs
exec "$build/bin/fuzz_$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
  -artifact_prefix="$build/fuzz/crash/$target/" "$@" "$build/fuzz/work/$target" "$here/corpus/$target"
