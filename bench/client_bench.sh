#!/bin/sh
# Times the client's response loop against a server that only replays a
# response stream generated beforehand (a scripted server in Python would
# be the slower end): 200,000 M lines; 20,000 Checked-in in one directory
# and spread over 100; Updated of 2,000 small files, against cp -r of the
# same files. Each count is also run doubled, to show how the cost grows.
#   bench/client_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"

# The server: answers valid-requests, then replays $work/stream once the
# client's request (version) has come, and reads on until the client ends.
cat >"$work/server" <<'EOF'
#!/bin/sh
while read -r line; do
    case $line in
    valid-requests)
        printf 'Valid-requests Root Valid-responses valid-requests Directory Entry Modified Unchanged Argument Argumentx ci co update version\nok\n' ;;
    version) break ;;
    esac
done
cat "$BENCH_STREAM"
cat >/dev/null
EOF
chmod +x "$work/server"
ZUB_SERVER=$work/server
export ZUB_SERVER

# The stream of case $1 with count $2, as stream.$1.$2.
gen_stream() {
    python3 - "$1" "$2" "$work/stream.$1.$2" "$work/files.$2" <<'EOF'
import os, sys
case, n, out, files = sys.argv[1], int(sys.argv[2]), sys.argv[3], sys.argv[4]
with open(out, "w") as f:
    if case == "m":
        for i in range(n):
            f.write("M line %d of the server's report\n" % i)
    elif case in ("ci1", "ci100"):
        dirs = 1 if case == "ci1" else 100
        # A server sends a directory's responses together, as its walk
        # visits it.
        for i in range(n):
            d = i * dirs // n
            local = "./" if dirs == 1 else "d%d/" % d
            repo = "/repo/m/" if dirs == 1 else "/repo/m/d%d/" % d
            f.write("Checked-in %s\n%sf%d.c\n/f%d.c/1.%d///\n" % (local, repo, i, i, 1 + i % 9))
    elif case == "upd":
        os.makedirs(files, exist_ok=True)
        for i in range(n):
            body = ("file %d\n" % i) * 20
            with open(os.path.join(files, "f%d.c" % i), "w") as g:
                g.write(body)
            f.write("Updated ./\n/repo/m/f%d.c\n/f%d.c/1.1///\nu=rw,g=r,o=r\n%d\n%s"
                    % (i, i, len(body), body))
    f.write("ok\n")
EOF
}

# One timed run (as best prints it) of the command; $prep runs first. For
# the cases that take minutes.
once() {
    eval "$prep"
    t0=$(date +%s%N)
    /usr/bin/time -f "%U %S" -o "$work/cpu" "$@" >/dev/null 2>&1
    t1=$(date +%s%N)
    t=$((t1 - t0))
    printf "%d.%02d %s\n" $((t / 1000000)) $(((t / 10000) % 100)) \
        "$(awk '{ printf "%d", ($1 + $2) * 1000 }' "$work/cpu")"
}

# Time ($1: best or once) of version in a fresh directory against the
# stream of case $2 with count $3.
run_case() {
    gen_stream "$2" "$3"
    BENCH_STREAM=$work/stream.$2.$3
    export BENCH_STREAM
    prep='rm -rf wc && mkdir wc'
    "$1" sh -c "cd wc && '$zub' -d :fork:/repo version"
    rm -f "$BENCH_STREAM"
}

per() { awk -v ms="$1" -v n="$2" 'BEGIN { printf "%.1f", ms * 1000 / n }'; }
# "label N: wall, cpu, per response; 2N: the same; growth of the cpu time"
measure() {
    a=$(run_case "$1" "$2" "$3")
    b=$(run_case "$1" "$2" $(($3 * 2)))
    printf "%-28s %6d: %9s ms wall, %7s ms cpu (%s us cpu/response); %6d: %9s ms wall, %7s ms cpu (%s us); cpu growth %s\n" \
        "$4" "$3" "$(wall "$a")" "$(cpu "$a")" "$(per "$(cpu "$a")" "$3")" $(($3 * 2)) \
        "$(wall "$b")" "$(cpu "$b")" "$(per "$(cpu "$b")" $(($3 * 2)))" \
        "$(ratio "$(cpu "$b")" "$(cpu "$a")")"
}

measure best m 200000 "M lines"
measure once ci1 20000 "Checked-in, one directory"
measure once ci100 20000 "Checked-in, 100 directories"
measure best upd 2000 "Updated, small files"

upd_ms=$(run_case best upd 2000)
prep='rm -rf cp'
cp_ms=$(best cp -r "$work/files.2000" cp)
report "Updated of 2,000 small files:" "$upd_ms" "$cp_ms" "cp -r" ""
