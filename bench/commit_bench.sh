#!/bin/sh
# Times a commit of 500 modified files of the generated 2,000-file
# repository (bench/checkout_gen.py) against cp -r of those 500 archives
# and git commit -a of the same change in a git repository with the same
# history (best of 3; wall and processor time).
#   bench/commit_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
"$zub" -Q -d "$work/repo" checkout -d co m
git clone -q --no-hardlinks "$work/git" gc
# The first 500 files of the walk, in both trees.
(cd co && find . -name 'f*.c' | sort | head -500) >files
while read -r f; do
    echo "changed line" >>"co/$f"
    echo "changed line" >>"gc/m/$f"
done <files
cp -a repo repo.orig
cp -a co co.orig
cp -a gc gc.orig

prep='rm -rf repo co && cp -a repo.orig repo && cp -a co.orig co'
ci=$(best sh -c "cd co && '$zub' -Q commit -m 'bench change'")
sed 's|^\./|repo/m/|; s|$|,v|' files >archives
prep='rm -rf cp && mkdir cp'
cp_=$(best sh -c 'cp -r --parents $(cat archives) cp')
prep='rm -rf gc && cp -a gc.orig gc'
gci=$(best sh -c "cd gc && git -c user.name=b -c user.email=b@x commit -q -a -m 'bench change'")

report "commit of 500 modified:" "$ci" "$cp_" "cp -r of the archives" ", goal <= 3"
report "commit of 500 modified:" "$ci" "$gci" "git commit -a" ""
