#!/bin/sh
# Times rlog and rannotate against the standalone RCS tools on the same
# archives in the same run (best of 3): the 2,000-revision archive of
# rcs_gen.py big (rlog against rlog, goal <= 1; annotate of its head
# against co -p -r1.1, which walks the same deltas, goal <= 2) and the
# checkout benchmark's 2,000-file repository (rlog of the module against
# rlog of every archive, goal <= 1).
#   bench/log_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
bench_target=zub
. "$(dirname "$0")/build.sh"
zub=$build/zub
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$zub" -d "$work/repo" init
mkdir "$work/repo/big"
python3 "$top/bench/rcs_gen.py" big "$work/repo/big/big.c,v" 2000 5000
python3 "$top/bench/checkout_gen.py" "$work/repo" "$work/git" 2000 50 5
find "$work/repo/m" -name '*,v' | sort >"$work/archives"

# Best wall-clock and processor time (user and system) of three runs, in
# milliseconds.
best() {
    best_ns=
    best_cpu=
    for _ in 1 2 3; do
        t0=$(date +%s%N)
        /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        t=$((t1 - t0))
        c=$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/cpu")
        if [ -z "$best_ns" ] || [ "$t" -lt "$best_ns" ]; then best_ns=$t; fi
        if [ -z "$best_cpu" ] || [ "$c" -lt "$best_cpu" ]; then best_cpu=$c; fi
    done
    printf "%d.%02d %d\n" $((best_ns / 1000000)) $(((best_ns / 10000) % 100)) "$best_cpu"
}
wall() { echo "${1% *}"; }
cpu() { echo "${1#* }"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { if (b > 0) printf "%.2f", a / b; else printf "-" }'; }

# The figures mean something only while the reports agree.
"$zub" -q -d "$work/repo" rlog big >"$work/ours"
rlog "$work/repo/big/big.c,v" | grep -v '^Working file: ' >"$work/theirs"
cmp -s "$work/ours" "$work/theirs" || echo "warning: zub rlog and rlog disagree on big.c,v"
"$zub" -q -d "$work/repo" rannotate -r1.1 big 2>/dev/null | sed 's/^[^)]*): //' >"$work/ours"
co -q -p -r1.1 "$work/repo/big/big.c,v" >"$work/theirs"
cmp -s "$work/ours" "$work/theirs" || echo "warning: rannotate -r1.1 and co -p -r1.1 disagree"

rlog_big=$(best "$zub" -q -d "$work/repo" rlog big)
tool_big=$(best rlog "$work/repo/big/big.c,v")
ann_big=$(best "$zub" -q -d "$work/repo" rannotate big)
co_big=$(best co -q -p -r1.1 "$work/repo/big/big.c,v")
rlog_m=$(best "$zub" -q -d "$work/repo" rlog m)
tool_m=$(best sh -c "xargs rlog <'$work/archives'")

report() { # label ours theirs theirs-name goal
    printf "%-34s %s ms wall, %s ms cpu  (%s %s ms wall, %s ms cpu: ratio %s wall, %s cpu%s)\n" \
        "$1" "$(wall "$2")" "$(cpu "$2")" "$4" "$(wall "$3")" "$(cpu "$3")" \
        "$(ratio "$(wall "$2")" "$(wall "$3")")" "$(ratio "$(cpu "$2")" "$(cpu "$3")")" "$5"
}
report "rlog, 2,000 revisions:" "$rlog_big" "$tool_big" "rlog" ", goal <= 1"
report "rannotate head, 2,000 revisions:" "$ann_big" "$co_big" "co -p -r1.1" ", goal <= 2"
report "rlog, 2,000 files:" "$rlog_m" "$tool_m" "rlog" ", goal <= 1"
