#!/bin/sh
# Times checkout, export and updates over a generated repository of 2,000
# files in 50 directories with 5 revisions each, against cp -r, git clone,
# git status and git pull of a git repository with the same history (best
# of 3), and checkout's peak resident memory on 4 times the files and with
# one added 50 MB file.
#   bench/checkout_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
bench_target=zub
. "$(dirname "$0")/build.sh"
zub=$build/zub
gen=$top/bench/checkout_gen.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

"$zub" -d "$work/repo" init
python3 "$gen" "$work/repo" "$work/git" 2000 50 5

# The best wall-clock time of three runs of the command, in milliseconds,
# then the best processor time (user and system) in milliseconds; $prep
# runs before each. The processor time leaves out waiting, such as
# checkout's wait for the clock to pass the second of its last entry.
best() {
    best_ns=
    best_cpu=
    for _ in 1 2 3; do
        eval "$prep"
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

prep='rm -rf co'
co_ms=$(best "$zub" -Q -d "$work/repo" checkout -d co m)
prep='rm -rf cp'
cp_ms=$(best cp -r "$work/repo/m" cp)
prep='rm -rf gc'
clone_ms=$(best git clone -q --no-hardlinks "$work/git" gc)
prep='rm -rf ex'
ex_ms=$(best "$zub" -Q -d "$work/repo" export -D 2030-01-01 -d ex m)
prep=':'
upd_ms=$(cd co && best "$zub" -Q update)
st_ms=$(cd gc && best git status)

python3 "$gen" --bump "$work/repo" "$work/git" 500
prep='rm -rf co2 && cp -a co co2'
up6_ms=$(best sh -c "cd co2 && '$zub' -Q update")
prep='rm -rf gc2 && cp -a gc gc2'
pull_ms=$(best sh -c "cd gc2 && git pull -q")

report() { # label ours theirs theirs-name goal
    printf "%-26s %s ms wall, %s ms cpu  (%s %s ms wall, %s ms cpu: ratio %s wall, %s cpu%s)\n" \
        "$1" "$(wall "$2")" "$(cpu "$2")" "$4" "$(wall "$3")" "$(cpu "$3")" \
        "$(ratio "$(wall "$2")" "$(wall "$3")")" "$(ratio "$(cpu "$2")" "$(cpu "$3")")" "$5"
}
report "checkout, 2,000 files:" "$co_ms" "$cp_ms" "cp -r" ", goal <= 2"
report "checkout, 2,000 files:" "$co_ms" "$clone_ms" "git clone" ""
report "no-op update:" "$upd_ms" "$st_ms" "git status" ", goal <= 3"
report "export:" "$ex_ms" "$cp_ms" "cp -r" ""
report "update of 500 changed:" "$up6_ms" "$pull_ms" "git pull" ""

rss() { rm -rf rss; /usr/bin/time -f %M "$zub" -Q -d "$1" checkout -d rss m 2>&1 >/dev/null | tail -1; }
small_kb=$(rss "$work/repo")
"$zub" -d "$work/big" init
python3 "$gen" "$work/big" "$work/biggit" 8000 200 5
big_kb=$(rss "$work/big")
head -c 50000000 /dev/zero | tr '\0' 'x' | fold -w 99 >"$work/huge"
{ printf 'head\t1.1;\naccess;\nsymbols;\nlocks; strict;\ncomment\t@# @;\n\n\n1.1\ndate\t2024.01.10.00.00.00;\tauthor bench;\tstate Exp;\nbranches;\nnext\t;\n\n\ndesc\n@@\n\n\n1.1\nlog\n@big@\ntext\n@'; cat "$work/huge"; printf '@\n'; } >"$work/repo/m/huge.c,v"
huge_kb=$(rss "$work/repo")
echo "checkout peak RSS: 2,000 files $small_kb kB; 8,000 files $big_kb kB (ratio $(ratio "$big_kb" "$small_kb"), goal <= 1.25); with a 50 MB file $huge_kb kB"
