#!/bin/sh
# Builds and runs the working-copy records benchmark in an optimised build.
#   bench/records_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=records_bench
. "$(dirname "$0")/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/records_bench" "$work/tree"
