#!/bin/sh
# Builds and runs the archive-engine benchmark in an optimised build.
#   bench/rcs_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=rcs_bench
. "$(dirname "$0")/build.sh"
bench="$build/bench/rcs_bench"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

python3 "$top/bench/rcs_gen.py" big "$work/big.c,v" 2000 5000
python3 "$top/bench/rcs_gen.py" big "$work/half.c,v" 1000 5000
mkdir "$work/small"
python3 "$top/bench/rcs_gen.py" small "$work/small" 10000

"$bench" "$work/big.c,v" "$work/half.c,v" "$work/small" 10000

base=$("$bench" --baseline)
peak=$("$bench" --head-mem "$work/big.c,v")
size=$(stat -c %s "$work/big.c,v")
echo "head checkout peak memory: $((peak - base)) kB above an idle process ($peak kB in all); archive $((size / 1024)) kB"
