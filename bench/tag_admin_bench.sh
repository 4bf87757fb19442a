#!/bin/sh
# Times rtag, rtag -d and admin -kb over the generated 2,000-file
# repository (bench/checkout_gen.py) against cp -r of its archives (best
# of 3; wall and processor time).
#   bench/tag_admin_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
"$zub" -Q -d "$work/repo" checkout -d co m
cp -a repo repo.orig

prep='rm -rf repo && cp -a repo.orig repo'
rt=$(best "$zub" -Q -d "$work/repo" rtag bench m)
prep='rm -rf repo && cp -a repo.orig repo && "$zub" -Q -d "$work/repo" rtag bench m'
rtd=$(best "$zub" -Q -d "$work/repo" rtag -d bench m)
prep='rm -rf repo && cp -a repo.orig repo'
adm=$(best sh -c "cd co && '$zub' -Q admin -kb")
prep='rm -rf cp'
cp_=$(best cp -r repo/m cp)

report "rtag of 2,000 files:" "$rt" "$cp_" "cp -r of the archives" ", goal <= 3"
report "rtag -d of 2,000 files:" "$rtd" "$cp_" "cp -r of the archives" ", goal <= 3"
report "admin -kb of 2,000 files:" "$adm" "$cp_" "cp -r of the archives" ", goal <= 3"
