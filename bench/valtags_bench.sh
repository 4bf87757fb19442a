#!/bin/sh
# Builds and runs the valid-tags benchmark in an optimised build.
#   bench/valtags_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=valtags_bench
. "$(dirname "$0")/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench/valtags_bench" "$work/repo"
