#!/bin/sh
# Times add and release in the 2,000-file working copy of checkout_bench.sh:
# adding 500 new files (10 in each of the 50 directories) and committing
# them, against cp -r of the 500 new archives and git add + git commit of
# the same files; and release's check of the whole copy against a no-op
# update (best of 3).
#   bench/addremove_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
bench_target=zub
. "$(dirname "$0")/build.sh"
zub=$build/zub
gen=$top/bench/checkout_gen.py
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
# The super-user may not commit; an ordinary name does it here.
if [ "$(id -u)" = 0 ]; then LOGNAME=nobody USER=nobody; export LOGNAME USER; fi

"$zub" -d "$work/repo" init
python3 "$gen" "$work/repo" "$work/git" 2000 50 5
"$zub" -Q -d "$work/repo" checkout -d co m
git clone -q "$work/git" gc
git -C gc config user.name bench
git -C gc config user.email b@x
cp -a repo repo.orig

new_files() {
    for d in $(seq 0 49); do
        for f in $(seq 0 9); do
            printf 'new file %s %s\n' "$d" "$f" >"$1/d$d/new$f.c"
        done
    done
}
new_names=$(for d in $(seq 0 49); do for f in $(seq 0 9); do printf 'd%s/new%s.c ' "$d" "$f"; done; done)

best() {
    best_ns=
    for _ in 1 2 3; do
        eval "$prep"
        t0=$(date +%s%N)
        "$@" >/dev/null 2>&1
        t1=$(date +%s%N)
        t=$((t1 - t0))
        if [ -z "$best_ns" ] || [ "$t" -lt "$best_ns" ]; then best_ns=$t; fi
    done
    printf "%d.%02d\n" $((best_ns / 1000000)) $(((best_ns / 10000) % 100))
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }

# Before the commits below, so that both see an unchanged copy.
prep=':'
rel_ms=$(best sh -c "printf 'n\n' | '$zub' -d '$work/repo' release co")
upd_ms=$(cd co && best "$zub" -Q update)

prep='rm -rf repo && cp -a repo.orig repo && rm -rf co2 && cp -a co co2 && new_files co2'
add_ms=$(best sh -c "cd co2 && '$zub' -Q add $new_names")
prep='rm -rf repo && cp -a repo.orig repo && rm -rf co2 && cp -a co co2 && new_files co2 && (cd co2 && "$zub" -Q add $new_names)'
ci_ms=$(best sh -c "cd co2 && '$zub' -Q commit -m new")
test -f repo/m/d49/new9.c,v
mkdir arch
for d in $(seq 0 49); do mkdir arch/d$d; cp repo/m/d$d/new*.c,v arch/d$d/; done
prep='rm -rf arch2'
cp_ms=$(best cp -r arch arch2)
prep='git -C gc reset -q --hard origin/HEAD && git -C gc clean -qfd && new_files gc/m'
git_ms=$(best sh -c "cd gc/m && git add $new_names && git commit -q -m new")


echo "add of 500 new files:      $add_ms ms"
echo "commit of the 500:         $ci_ms ms  (add + commit $(awk -v a="$add_ms" -v b="$ci_ms" 'BEGIN { printf "%.2f", a + b }') ms; cp -r of the 500 archives $cp_ms ms; git add + commit $git_ms ms)"
echo "release check, 2,000 files: $rel_ms ms  (no-op update $upd_ms ms: ratio $(ratio "$rel_ms" "$upd_ms"))"
