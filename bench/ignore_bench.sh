#!/bin/sh
# Builds and runs the ignore-rules benchmark in an optimised build.
#   bench/ignore_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=ignore_bench
. "$(dirname "$0")/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/ignore_bench" "$work/tree"
