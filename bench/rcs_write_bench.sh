#!/bin/sh
# Builds and runs the archive writer's benchmark against an optimised build.
#   bench/rcs_write_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_TESTS=OFF >/dev/null
fi
ninja -C "$build" rcs_write_bench >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/rcs_gen.py" big "$work/big.c,v" 2000 5000
"$build/bench/rcs_write_bench" "$work/big.c,v" "$work"
