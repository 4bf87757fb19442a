#!/bin/sh
# Builds and runs the archive writer's benchmark against an optimised build.
#   bench/rcs_write_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=rcs_write_bench
. "$(dirname "$0")/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 "$top/bench/rcs_gen.py" big "$work/big.c,v" 2000 5000
"$build/bench/rcs_write_bench" "$work/big.c,v" "$work"
