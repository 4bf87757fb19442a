#!/bin/sh
# Times checkout, export and updates over a generated repository of 2,000
# files in 50 directories with 5 revisions each, against cp -r, git clone,
# git status and git pull of a git repository with the same history (best
# of 3), and checkout's peak resident memory on 4 times the files and with
# one added 50 MB file.
#   bench/checkout_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5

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
