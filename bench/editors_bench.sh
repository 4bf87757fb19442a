#!/bin/sh
# Times `zub editors` over a generated working copy of 2,000 files in 20
# directories, every other file with an editor recorded in the repository,
# against `find WC -newer WC/ZUB/Entries` over the same tree (best of 7).
#   bench/editors_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
bench_target=zub
. "$(dirname "$0")/build.sh"
zub=$build/zub
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
repo=$work/repo
wc=$work/wc

"$zub" -d "$repo" init
mkdir -p "$wc/ZUB"
echo "$repo" >"$wc/ZUB/Root"
echo . >"$wc/ZUB/Repository"
: >"$wc/ZUB/Entries"
stamp="Wed Jan 10 00:00:00 2024"
for d in $(seq 0 19); do
    rd=$repo/d$d wd=$wc/d$d
    mkdir -p "$rd/ZUB" "$wd/ZUB"
    echo "$repo" >"$wd/ZUB/Root"
    echo "d$d" >"$wd/ZUB/Repository"
    echo "D/d$d////" >>"$wc/ZUB/Entries"
    : >"$wd/ZUB/Entries"
    : >"$rd/ZUB/fileattr"
    for f in $(seq 0 99); do
        text="line of file $f in dir $d"
        printf 'head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n1.1\ndate\t2024.01.10.00.00.00;\tauthor bench;\tstate Exp;\nbranches;\nnext\t;\n\n\ndesc\n@@\n\n\n1.1\nlog\n@initial@\ntext\n@%s\n@\n' \
            "$text" >"$rd/f$f.c,v"
        echo "$text" >"$wd/f$f.c"
        echo "/f$f.c/1.1/$stamp//" >>"$wd/ZUB/Entries"
        if [ $((f % 2)) -eq 0 ]; then
            printf 'Ff%s.c\t_watched=;_editors=alice>%s GMT+host+/home/alice/wc;_watchers=bob>edit\n' \
                "$f" "$stamp" >>"$rd/ZUB/fileattr"
        fi
    done
    echo D >>"$wd/ZUB/Entries"
done

# The best wall-clock time of seven runs of the command, in milliseconds.
best() {
    best_ns=
    for _ in 1 2 3 4 5 6 7; do
        t0=$(date +%s%N)
        "$@" >/dev/null
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [ -z "$best_ns" ] || [ "$t" -lt "$best_ns" ]; then best_ns=$t; fi
    done
    printf "%d.%02d\n" $((best_ns / 1000000)) $(((best_ns / 10000) % 100))
}

lines=$(cd "$wc" && "$zub" editors | wc -l)
[ "$lines" -eq 1000 ] || { echo "editors listed $lines lines, not 1000" >&2; exit 1; }
zub_ms=$(cd "$wc" && best "$zub" editors)
find_ms=$(best find "$wc" -newer "$wc/ZUB/Entries")
echo "zub editors over 2,000 files (20 dirs): $zub_ms ms"
echo "find WC -newer WC/ZUB/Entries:          $find_ms ms"
awk -v z="$zub_ms" -v f="$find_ms" 'BEGIN { printf "ratio: %.2f (goal: within 3)\n", z / f }'
