# Sourced by the benchmark scripts: builds $bench_target in an optimised
# tree, the script's first argument or build-bench (made when missing), and
# sets top and build.
top=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-$top/build-bench}
if [ ! -f "$build/build.ninja" ]; then
    cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DZUB_TESTS=OFF >/dev/null
fi
ninja -C "$build" "$bench_target" >/dev/null
