#!/bin/sh
# Builds and runs the archive-engine benchmark against an optimised build.
#   bench/rcs_bench.sh [BUILD_DIR]    (default: build-bench, made when missing)
set -e
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
if [ ! -f "$build/libzubsrc.a" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_TESTS=OFF >/dev/null
fi
ninja -C "$build" zubsrc zublib zubdiff >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
g++ -std=c++20 -O2 -D_GNU_SOURCE -I"$top" -I"$top/src" -I"$top/lib" "$top/bench/rcs_bench.cpp" \
    -o "$work/rcs_bench" -Wl,--start-group "$build/libzubsrc.a" "$build/libzublib.a" \
    "$build/libzubdiff.a" -Wl,--end-group -lz -lmd -lgssapi_krb5 -lkrb5 -lcrypt

python3 "$top/bench/rcs_gen.py" big "$work/big.c,v" 2000 5000
python3 "$top/bench/rcs_gen.py" big "$work/half.c,v" 1000 5000
mkdir "$work/small"
python3 "$top/bench/rcs_gen.py" small "$work/small" 10000

"$work/rcs_bench" "$work/big.c,v" "$work/half.c,v" "$work/small" 10000

base=$("$work/rcs_bench" --baseline)
peak=$("$work/rcs_bench" --head-mem "$work/big.c,v")
size=$(stat -c %s "$work/big.c,v")
echo "head checkout peak memory: $((peak - base)) kB above an idle process ($peak kB in all); archive $((size / 1024)) kB"
