#!/bin/sh
# Times the first import of the generated 2,000-file tree
# (bench/checkout_gen.py) against cp -r of the repository directory that
# import makes, and git add -A + git commit of the same tree in a new git
# repository (best of 3; wall and processor time).
#   bench/import_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

# One revision: git/m is the plain vendor tree.
make_repos 2000 50 1
mkdir src
cp -r git/m src/m
rm -rf repo git
"$zub" -d "$work/repo0" init

prep='rm -rf repo && cp -a repo0 repo'
imp=$(best sh -c "cd src/m && '$zub' -Q -d '$work/repo' import -m 'bench import' m vendor start")
# The import really happened: every file has its archive.
n=$(find repo/m -name '*,v' | wc -l)
[ "$n" -eq 2000 ] || { echo "import_bench: $n archives, not 2000" >&2; exit 1; }

prep='rm -rf cp'
cp_=$(best cp -r repo/m cp)
prep='rm -rf gi && cp -r src/m gi && git -C gi init -q'
gi=$(best sh -c "cd gi && git add -A && git -c user.name=b -c user.email=b@x commit -q -m 'bench import'")

report "first import of 2000:" "$imp" "$cp_" "cp -r of the repository" ""
report "first import of 2000:" "$imp" "$gi" "git add -A + commit" ""
