#!/bin/sh
# The history command's report of every record of every user over a
# generated 100,000-record history file, against sort(1) of the same file by
# its time field. The two run in turn, seven times, so that both meet the
# same load; the best time of each counts.
#   bench/history_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=zub
. "$(dirname "$0")/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/repo/ZUBROOT"
hist="$work/repo/ZUBROOT/history"
python3 "$top/bench/history_gen.py" "$hist" 100000

export LC_ALL=C TZ=UTC
now_ms() { date +%s%N | cut -c1-13; }
elapsed_ms() {
    t0=$(now_ms)
    "$@" >/dev/null
    t1=$(now_ms)
    echo $((t1 - t0))
}

lines=$("$build/zub" -d "$work/repo" history -e -a | wc -l)
zub_ms= sort_ms=
for run in 1 2 3 4 5 6 7; do
    z=$(elapsed_ms "$build/zub" -d "$work/repo" history -e -a)
    s=$(elapsed_ms sort -t'|' -k1.2,1.9 "$hist")
    if [ -z "$zub_ms" ] || [ "$z" -lt "$zub_ms" ]; then zub_ms=$z; fi
    if [ -z "$sort_ms" ] || [ "$s" -lt "$sort_ms" ]; then sort_ms=$s; fi
done
echo "history -e -a: $lines lines in $zub_ms ms; sort -t'|' -k1.2,1.9: $sort_ms ms"
awk -v z="$zub_ms" -v s="$sort_ms" 'BEGIN {
    r = s > 0 ? z / s : 0
    printf "ratio %.2f (limit 3)\n", r
    exit r > 3
}'
