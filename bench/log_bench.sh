#!/bin/sh
# Times rlog and rannotate against the standalone RCS tools on the same
# archives in the same run (best of 3): the 2,000-revision archive of
# rcs_gen.py big (rlog against rlog, goal <= 1; annotate of its head
# against co -p -r1.1, which walks the same deltas, goal <= 2) and the
# checkout benchmark's 2,000-file repository (rlog of the module against
# rlog of every archive, goal <= 1).
#   bench/log_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

make_repos 2000 50 5
mkdir "$work/repo/big"
python3 "$top/bench/rcs_gen.py" big "$work/repo/big/big.c,v" 2000 5000
find "$work/repo/m" -name '*,v' | sort >"$work/archives"

# The figures mean something only while the reports agree.
"$zub" -q -d "$work/repo" rlog big >"$work/ours"
rlog "$work/repo/big/big.c,v" | grep -v '^Working file: ' >"$work/theirs"
cmp -s "$work/ours" "$work/theirs" || echo "warning: zub rlog and rlog disagree on big.c,v"
"$zub" -q -d "$work/repo" rannotate -r1.1 big 2>/dev/null | sed 's/^[^)]*): //' >"$work/ours"
co -q -p -r1.1 "$work/repo/big/big.c,v" >"$work/theirs"
cmp -s "$work/ours" "$work/theirs" || echo "warning: rannotate -r1.1 and co -p -r1.1 disagree"

rlog_big=$(best "$zub" -q -d "$work/repo" rlog big)
tool_big=$(best rlog "$work/repo/big/big.c,v")
ann_big=$(best "$zub" -q -d "$work/repo" rannotate big)
co_big=$(best co -q -p -r1.1 "$work/repo/big/big.c,v")
rlog_m=$(best "$zub" -q -d "$work/repo" rlog m)
tool_m=$(best sh -c "xargs rlog <'$work/archives'")

report "rlog, 2,000 revisions:" "$rlog_big" "$tool_big" "rlog" ", goal <= 1"
report "rannotate head, 2,000 revisions:" "$ann_big" "$co_big" "co -p -r1.1" ", goal <= 2"
report "rlog, 2,000 files:" "$rlog_m" "$tool_m" "rlog" ", goal <= 1"
