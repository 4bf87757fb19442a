#!/bin/sh
# Times status, diff and rdiff over the checkout benchmark's 2,000-file
# repository (bench/checkout_gen.py), best of 3, wall and processor time:
# status and diff of an unchanged checkout against git status and git diff
# of the same tree committed to git (ZUB directories excluded), goal <= 3;
# rdiff -r T1 -r T2 with one file in ten changed between the tags against
# exporting both tags and diff -rc of the exports, goal <= 1, with git diff
# T1 T2 of the same history beside it.
#   bench/status_diff_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
"$zub" -Q -d "$work/repo" checkout -d co m
(
    cd co
    git init -q
    echo ZUB >.git/info/exclude
    git add -A
    git -c user.name=b -c user.email=b@x commit -q -m tree
)

# T1 is revision 1.4 everywhere; T2 moves to 1.5 on every tenth file.
find "$work/repo/m" -name '*,v' | sort | awk 'NR % 10 == 0' >tenth
find "$work/repo/m" -name '*,v' | sort | awk 'NR % 10 != 0' >rest
xargs sed -i 's/^symbols;$/symbols T2:1.5 T1:1.4;/' <tenth
xargs sed -i 's/^symbols;$/symbols T2:1.4 T1:1.4;/' <rest
# The same in git: T1 the fourth commit, T2 that with the tenth files at
# their fifth revision.
(
    cd git
    last=$(git symbolic-ref --short HEAD)
    first=$(git rev-list --reverse HEAD | sed -n 4p)
    git tag T1 "$first"
    git checkout -q -b t2 T1
    sed "s|^$work/repo/||; s|,v\$||" "$work/tenth" | xargs git checkout -q "$last" --
    git -c user.name=b -c user.email=b@x commit -q -m t2
    git tag T2
)

# The figures mean something only while the patch is right.
"$zub" -Q -d "$work/repo" rdiff -s -r T1 -r T2 m | wc -l | {
    read -r n
    [ "$n" = 200 ] || echo "warning: rdiff -s reports $n files, not 200"
}

st=$(best sh -c "cd co && '$zub' -q status")
gst=$(best sh -c "cd co && git status --porcelain")
di=$(best sh -c "cd co && '$zub' -q diff")
gdi=$(best sh -c "cd co && git diff")
prep='rm -rf e1 e2'
rd=$(best "$zub" -Q -d "$work/repo" rdiff -r T1 -r T2 m)
ex=$(best sh -c "mkdir e1 e2 && (cd e1 && '$zub' -Q -d '$work/repo' export -r T1 m) &&
                 (cd e2 && '$zub' -Q -d '$work/repo' export -r T2 m) && { diff -rc e1 e2 || :; }")
prep=
gd=$(best git -C git diff T1 T2)

report "status of 2000 unchanged:" "$st" "$gst" "git status" ", goal <= 3"
report "diff of 2000 unchanged:" "$di" "$gdi" "git diff" ", goal <= 3"
report "rdiff, 200 of 2000 changed:" "$rd" "$ex" "2 exports + diff -rc" ", goal <= 1"
report "rdiff, 200 of 2000 changed:" "$rd" "$gd" "git diff T1 T2" ""
