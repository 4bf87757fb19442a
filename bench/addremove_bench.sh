#!/bin/sh
# Times add and release in the 2,000-file working copy of checkout_bench.sh:
# adding 500 new files (10 in each of the 50 directories) and committing
# them, against cp -r of the 500 new archives and git add + git commit of
# the same files; and release's check of the whole copy against a no-op
# update (best of 3).
#   bench/addremove_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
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


echo "add of 500 new files:      $(wall "$add_ms") ms wall, $(cpu "$add_ms") ms cpu"
report "commit of the 500:" "$ci_ms" "$cp_ms" "cp -r of the 500 archives" ""
report "commit of the 500:" "$ci_ms" "$git_ms" "git add + commit" ""
echo "add + commit:              $(awk -v a="$(wall "$add_ms")" -v b="$(wall "$ci_ms")" 'BEGIN { printf "%.2f", a + b }') ms wall"
report "release check, 2,000 files:" "$rel_ms" "$upd_ms" "no-op update" ""
