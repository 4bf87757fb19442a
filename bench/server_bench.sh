#!/bin/sh
# Times checkout, a no-op update and a commit of 500 modified files of the
# generated 2,000-file repository (bench/checkout_gen.py) through :fork:
# against the same operations on the local repository, in the same run
# (best of 3; wall and processor time, the server's included); and, when
# svnserve is installed, svn checkout svn:// of the same tree from a local
# svnserve.
#   bench/server_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
# The client forks the binary under test as its server.
ZUB_SERVER=$zub
export ZUB_SERVER
fork=":fork:$work/repo"

prep='rm -rf co'
co_local=$(best "$zub" -Q -d "$work/repo" checkout -d co m)
prep='rm -rf cof'
co_fork=$(best "$zub" -Q -d "$fork" checkout -d cof m)

prep=':'
up_local=$(cd co && best "$zub" -Q update)
up_fork=$(cd cof && best "$zub" -Q update)

# The first 500 files of the walk, changed alike in both working copies;
# every commit starts from the same repository and working copy.
(cd co && find . -name 'f*.c' | sort | head -500) >files
while read -r f; do
    echo "changed line" >>"co/$f"
    echo "changed line" >>"cof/$f"
done <files
cp -a repo repo.orig
cp -a co co.orig
cp -a cof cof.orig
prep='rm -rf repo co && cp -a repo.orig repo && cp -a co.orig co'
ci_local=$(best sh -c "cd co && '$zub' -Q commit -m 'bench change'")
prep='rm -rf repo cof && cp -a repo.orig repo && cp -a cof.orig cof'
ci_fork=$(best sh -c "cd cof && '$zub' -Q commit -m 'bench change'")

report "checkout, 2,000 files, :fork:" "$co_fork" "$co_local" "local" ", goal <= 1.3"
report "no-op update, :fork:" "$up_fork" "$up_local" "local" ", goal <= 1.3"
report "commit of 500 modified, :fork:" "$ci_fork" "$ci_local" "local" ", goal <= 1.3"

# Another system's server over the loopback, for scale.
if command -v svnserve >/dev/null 2>&1 && command -v svnadmin >/dev/null 2>&1 &&
    command -v svn >/dev/null 2>&1; then
    svnadmin create "$work/svn"
    svn import -q -m import "$work/git/m" "file://$work/svn/m"
    port=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 30000 + 20000 ))
    svnserve -d --listen-host 127.0.0.1 --listen-port "$port" -r "$work/svn" \
        --pid-file "$work/svnserve.pid"
    i=0
    while [ ! -s "$work/svnserve.pid" ] && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
    prep='rm -rf svnco'
    svn_co=$(best svn checkout -q "svn://127.0.0.1:$port/m" svnco)
    kill "$(cat "$work/svnserve.pid")"
    report "checkout, 2,000 files, :fork:" "$co_fork" "$svn_co" "svn checkout svn://" ""
else
    echo "svn checkout svn://: svnserve is not installed"
fi
