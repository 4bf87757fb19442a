#!/bin/sh
# sshd on 127.0.0.1 for the command-line stories run through :ext:, started
# once for the whole test run.
#
#   sshd_fixture.sh start STATE TEST_USER
#   sshd_fixture.sh stop STATE
#
# start makes a directory under /tmp with a host key, a client key, the
# authorized_keys and sshd_config, starts sshd on a free port and waits
# (bounded) until a login works; STATE then holds, one "name=value" a line:
# dir, pid, login (the account ssh logs in as) and rsh (the wrapper to give
# the client as ZUB_RSH). Without sshd or ssh STATE holds "unavailable=...".
# stop kills that sshd by its pid and removes the directory.
#
# When the tests run as root, zub (and so ssh) runs as TEST_USER, an account
# without a login shell: ssh then logs in as TEST_USER's twin, an account
# with the same user and group ids and /bin/sh as its shell (made here when
# missing, with no password), so that the server reads and writes the
# sandbox repositories as TEST_USER does locally, and no login shell's
# start-up files run.
set -u
. "$(dirname "$0")/stop_pid.sh"

cmd=${1:-}
state=${2:-}
[ -n "$state" ] || { echo "usage: $0 start|stop STATE [TEST_USER]" >&2; exit 2; }

field() { sed -n "s/^$1=//p" "$state" 2>/dev/null | head -n 1; }

stop() {
    pid=$(field pid)
    dir=$(field dir)
    stop_pid "$pid"
    case "$dir" in
    /tmp/zub-sshd.*) rm -rf "$dir" ;;
    esac
    rm -f "$state"
}

if [ "$cmd" = stop ]; then
    stop
    exit 0
fi
[ "$cmd" = start ] || { echo "usage: $0 start|stop STATE [TEST_USER]" >&2; exit 2; }
user=${3:-}

# A run killed before its stop leaves the old sshd behind.
[ -f "$state" ] && stop

for tool in /usr/sbin/sshd /usr/bin/ssh /usr/bin/ssh-keygen; do
    if [ ! -x "$tool" ]; then
        echo "unavailable=$tool is not installed" >"$state"
        exit 0
    fi
done

dir=$(mktemp -d /tmp/zub-sshd.XXXXXX) || exit 1
chmod 755 "$dir"
fail() {
    echo "sshd fixture: $*" >&2
    [ -f "$dir/sshd.err" ] && cat "$dir/sshd.err" >&2
    pid=$(cat "$dir/sshd.pid" 2>/dev/null)
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    rm -rf "$dir"
    rm -f "$state"
    exit 1
}

ssh-keygen -q -t ed25519 -N '' -f "$dir/host_key" >/dev/null || fail "no host key"
ssh-keygen -q -t ed25519 -N '' -f "$dir/id" >/dev/null || fail "no client key"

# Who runs zub (and ssh), who ssh logs in as, and how the forced command
# becomes the account that runs zub.
if [ "$(id -u)" = 0 ]; then
    [ -n "$user" ] && id -u "$user" >/dev/null 2>&1 || fail "no test account '$user'"
    runner=$user
    login=${user}ssh
    if ! id -u "$login" >/dev/null 2>&1; then
        useradd --system --non-unique --uid "$(id -u "$user")" --gid "$(id -g "$user")" \
            --no-create-home --home-dir / --shell /bin/sh --password '*' "$login" ||
            fail "cannot make the account $login"
    fi
    drop=
    chown "$user" "$dir/id" || fail "cannot give the key to $user"
    mkdir -p /run/sshd
else
    runner=$(id -un)
    login=$runner
    drop=
fi
chmod 600 "$dir/id" "$dir/host_key"

# The client's command with the environment the harness gives zub (root's
# own is not wanted); of the client's variables only these cross, as sshd
# accepts them below.
accepted="EXIT TMPDIR ASAN_OPTIONS UBSAN_OPTIONS LSAN_OPTIONS"
{
    echo '#!/bin/sh'
    echo 'cd / || exit 1'
    echo "set -- HOME=$dir LOGNAME=$runner USER=$runner PATH=/usr/bin:/bin TZ=UTC LC_ALL=C"
    echo "for v in $accepted; do"
    cat <<'EOF'
    eval "value=\${$v-}; given=\${$v+x}"
    [ -n "$given" ] && set -- "$@" "$v=$value"
done
EOF
    echo "exec env -i \"\$@\" $drop /bin/sh -c \"\$SSH_ORIGINAL_COMMAND\""
} >"$dir/server-shell"
chmod 755 "$dir/server-shell"
# The key itself is bound to that command too.
echo "command=\"$dir/server-shell\",restrict $(cat "$dir/id.pub")" >"$dir/authorized_keys"

started=
tries=0
while [ -z "$started" ] && [ $tries -lt 20 ]; do
    tries=$((tries + 1))
    port=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 30000 + 20000 ))
    cat >"$dir/sshd_config" <<EOF
ListenAddress 127.0.0.1
Port $port
HostKey $dir/host_key
AuthorizedKeysFile $dir/authorized_keys
PidFile $dir/sshd.pid
StrictModes no
UsePAM no
PasswordAuthentication no
KbdInteractiveAuthentication no
PubkeyAuthentication yes
PermitRootLogin no
AllowUsers $login
ForceCommand $dir/server-shell
AllowTcpForwarding no
AllowAgentForwarding no
X11Forwarding no
PermitTTY no
PermitUserRC no
MaxStartups 200
MaxSessions 200
AcceptEnv $accepted
LogLevel ERROR
EOF
    rm -f "$dir/sshd.pid" "$dir/sshd.err"
    # Without -D sshd detaches and writes its pid file once it listens; its
    # output must not hold the test run's pipes open.
    # A port taken meanwhile makes it fail at once: try another.
    /usr/sbin/sshd -f "$dir/sshd_config" -E "$dir/sshd.err" </dev/null >/dev/null 2>&1 || continue
    i=0
    while [ ! -s "$dir/sshd.pid" ] && [ $i -lt 30 ]; do
        sleep 0.1
        i=$((i + 1))
    done
    if [ -s "$dir/sshd.pid" ]; then
        started=yes
    fi
done
[ -n "$started" ] || fail "sshd did not start"
pid=$(cat "$dir/sshd.pid")

echo "[127.0.0.1]:$port $(cat "$dir/host_key.pub")" >"$dir/known_hosts"
cat >"$dir/rsh" <<EOF
#!/bin/sh
exec /usr/bin/ssh -F /dev/null -p $port -i $dir/id -o UserKnownHostsFile=$dir/known_hosts -o StrictHostKeyChecking=yes -o BatchMode=yes -o ConnectTimeout=10 -o LogLevel=ERROR -o "SendEnv $accepted" "\$@"
EOF
chmod 755 "$dir/rsh"

# Ready once a login as the account that runs zub works; bounded.
as_runner=
[ "$(id -u)" = 0 ] && as_runner="setpriv --reuid=$(id -u "$user") --regid=$(id -g "$user") --clear-groups"
i=0
until env HOME="$dir" $as_runner "$dir/rsh" -l "$login" 127.0.0.1 'echo ready' 2>"$dir/login.err" | grep -qx ready; do
    i=$((i + 1))
    [ $i -lt 50 ] || { cat "$dir/login.err" >&2; fail "no login through sshd on port $port"; }
    sleep 0.2
done

{
    echo "dir=$dir"
    echo "pid=$pid"
    echo "login=$login"
    echo "rsh=$dir/rsh"
} >"$state"
exit 0
