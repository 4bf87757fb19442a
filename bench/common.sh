# Sourced by the benchmarks over the generated repositories of
# checkout_gen.py: builds zub (build.sh), makes a scratch directory that is
# removed on exit and changes into it, and defines the timing helpers.
bench_target=zub
. "$(dirname "$0")/build.sh"
zub=$build/zub
gen=$top/bench/checkout_gen.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The super-user may not commit; an ordinary name does it here.
if [ "$(id -u)" = 0 ]; then LOGNAME=nobody USER=nobody; export LOGNAME USER; fi

# repo/ (made by init) and git/ with the same tree and history:
#   make_repos FILES DIRS REVS
make_repos() {
    "$zub" -d "$work/repo" init
    python3 "$gen" "$work/repo" "$work/git" "$@"
}

# The best wall-clock time of three runs of the command and the best
# processor time (user and system, children included), both in
# milliseconds, as "WALL CPU"; $prep runs before each. The processor time
# leaves out waiting, such as the wait for the clock to pass the second of
# the last entry written.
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

# One line: label, ours and theirs (as best prints them), their name, and
# what follows the ratios (a goal, or nothing).
report() {
    printf "%-34s %s ms wall, %s ms cpu  (%s %s ms wall, %s ms cpu: ratio %s wall, %s cpu%s)\n" \
        "$1" "$(wall "$2")" "$(cpu "$2")" "$4" "$(wall "$3")" "$(cpu "$3")" \
        "$(ratio "$(wall "$2")" "$(wall "$3")")" "$(ratio "$(cpu "$2")" "$(cpu "$3")")" "$5"
}
