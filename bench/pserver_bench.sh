#!/bin/sh
# Times the password server behind a real launcher (socat, one zub pserver
# per connection) on 127.0.0.1: the connection set-up to "I LOVE YOU" and
# on to the "ok" of valid-requests, median of 200, against the start-up of
# a forked server to the same "ok" in the same run; and the checkout of the
# generated 2,000-file repository through :pserver: against local (best of
# 3, wall and processor time; the server's processor time is not counted).
#   bench/pserver_bench.sh [BUILD_DIR]   (default: build-bench, made when missing)
set -e
. "$(dirname "$0")/common.sh"
command -v socat >/dev/null || { echo "pserver: socat is not installed"; exit 1; }

make_repos 2000 50 5
# The account works as the invoking user, or as nobody for the super-user,
# who may not be switched to; the repository must then be theirs.
sysuser=$(id -un)
if [ "$(id -u)" = 0 ]; then
    sysuser=nobody
    chown -R nobody "$work/repo"
    chmod 755 "$work"
fi
hash=$(python3 -c 'import crypt; print(crypt.crypt("bench-pw", crypt.mksalt(crypt.METHOD_SHA512)))' 2>/dev/null ||
    openssl passwd -6 bench-pw)
printf 'bench:%s:%s\n' "$hash" "$sysuser" >"$work/repo/ZUBROOT/passwd"

port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
socat "TCP-LISTEN:$port,bind=127.0.0.1,reuseaddr,fork" \
    "EXEC:$zub --allow-root=$work/repo pserver,nofork" 2>"$work/socat.err" &
socat_pid=$!
trap 'kill "$socat_pid" 2>/dev/null; rm -rf "$work"' EXIT
i=0
until python3 -c "import socket; socket.create_connection(('127.0.0.1', $port), 1).close()" 2>/dev/null; do
    i=$((i + 1))
    [ $i -lt 50 ] || { echo "the launcher did not start"; cat "$work/socat.err"; exit 1; }
    sleep 0.1
done

python3 - "$zub" "$work/repo" "$port" <<'EOF'
import socket, subprocess, sys, time
zub, repo, port = sys.argv[1], sys.argv[2], int(sys.argv[3])
shifts = list(range(256))
# The scrambling of the client: printable characters but the blank are
# reflected within '!'..'~'.
for c in range(33, 127):
    shifts[c] = 33 + 126 - c
scrambled = "A" + "".join(chr(shifts[ord(c)]) for c in "bench-pw")
auth = ("BEGIN AUTH REQUEST\n%s\nbench\n%s\nEND AUTH REQUEST\n" % (repo, scrambled)).encode()
requests = ("Root %s\nvalid-requests\n" % repo).encode()

def read_until(recv, marker):
    got = b""
    while not got.endswith(marker):
        piece = recv()
        if not piece:
            raise SystemExit("connection closed after %r" % got[-200:])
        got += piece

def pserver():
    t0 = time.perf_counter()
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(auth)
    read_until(lambda: s.recv(65536), b"I LOVE YOU\n")
    t1 = time.perf_counter()
    s.sendall(requests)
    read_until(lambda: s.recv(65536), b"\nok\n")
    t2 = time.perf_counter()
    s.close()
    return t1 - t0, t2 - t0

def forked():
    t0 = time.perf_counter()
    p = subprocess.Popen([zub, "server"], stdin=subprocess.PIPE, stdout=subprocess.PIPE)
    p.stdin.write(requests)
    p.stdin.flush()
    read_until(lambda: p.stdout.read1(65536), b"\nok\n")
    t1 = time.perf_counter()
    p.stdin.close()
    p.wait()
    return t1 - t0

def median(xs):
    xs = sorted(xs)
    return xs[len(xs) // 2] * 1000

love, ok, fork = [], [], []
for _ in range(200):
    a, b = pserver()
    love.append(a)
    ok.append(b)
    fork.append(forked())
print("pserver set-up to I LOVE YOU       %.2f ms (median of 200)" % median(love))
print("pserver set-up to valid-requests   %.2f ms  (:fork: start-up %.2f ms: ratio %.2f)"
      % (median(ok), median(fork), median(ok) / median(fork)))
EOF

root=":pserver:bench:bench-pw@127.0.0.1:$port$work/repo"
prep='rm -rf co'
co_local=$(best "$zub" -Q -d "$work/repo" checkout -d co m)
prep='rm -rf cop'
co_pserver=$(best "$zub" -Q -d "$root" checkout -d cop m)
report "checkout, 2,000 files, :pserver:" "$co_pserver" "$co_local" "local" ""
