#!/bin/sh
# A throwaway Kerberos realm on 127.0.0.1 for the :gserver: stories.
#
#   kdc_fixture.sh start DIR CLIENT [PRINCIPAL...]
#   kdc_fixture.sh stop DIR
#
# start fills the empty directory DIR with a krb5.conf and a kdc.conf of
# its own, a database with a random master password, the service principal
# zub/localhost in DIR/server.keytab, and one principal per name (CLIENT
# first) whose ticket, got with kinit from its own keytab, waits in the
# credentials cache DIR/ccache.NAME (given to CLIENT's account when run as
# root, so that the client can read it). krb5kdc serves the realm on a free
# port and is waited for (bounded). DIR/state then holds, one "name=value" a
# line: pid, port, realm, krb5_config and server_keytab.
# stop kills that krb5kdc by its pid and removes DIR.
set -u
. "$(dirname "$0")/stop_pid.sh"

cmd=${1:-}
dir=${2:-}
[ -n "$dir" ] && [ -d "$dir" ] || { echo "usage: $0 start|stop DIR [CLIENT...]" >&2; exit 2; }

stop() {
    pid=$(cat "$dir/krb5kdc.pid" 2>/dev/null)
    stop_pid "$pid"
    rm -rf "$dir"
}

if [ "$cmd" = stop ]; then
    stop
    exit 0
fi
[ "$cmd" = start ] && [ $# -ge 3 ] || { echo "usage: $0 start DIR CLIENT [PRINCIPAL...]" >&2; exit 2; }
shift 2
client=$1

fail() {
    echo "kdc fixture: $*" >&2
    [ -f "$dir/kdc.log" ] && tail -n 20 "$dir/kdc.log" >&2
    stop
    exit 1
}

for tool in /usr/sbin/krb5kdc /usr/sbin/kdb5_util /usr/sbin/kadmin.local /usr/bin/kinit; do
    [ -x "$tool" ] || fail "$tool is not installed"
done

chmod 755 "$dir"
realm=ZUB.TEST
export KRB5_CONFIG="$dir/krb5.conf"
export KRB5_KDC_PROFILE="$dir/kdc.conf"
# Every step is bounded: a KDC that does not answer must not hang the run.
t() { timeout 20 "$@"; }

write_configs() {
    # The server's own host name need not be the one the client asks for.
    cat >"$dir/krb5.conf" <<EOF
[libdefaults]
    default_realm = $realm
    dns_lookup_kdc = false
    dns_lookup_realm = false
    dns_canonicalize_hostname = false
    rdns = false
    ignore_acceptor_hostname = true
    udp_preference_limit = 1
[realms]
    $realm = {
        kdc = 127.0.0.1:$1
    }
[domain_realm]
    localhost = $realm
EOF
    cat >"$dir/kdc.conf" <<EOF
[kdcdefaults]
    kdc_listen = 127.0.0.1:$1
    kdc_tcp_listen = 127.0.0.1:$1
[realms]
    $realm = {
        database_name = $dir/principal
        key_stash_file = $dir/stash
        acl_file = $dir/kadm5.acl
    }
[logging]
    kdc = FILE:$dir/kdc.log
EOF
    chmod 644 "$dir/krb5.conf" "$dir/kdc.conf"
}

write_configs 0
: >"$dir/kadm5.acl"
master=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n')
t kdb5_util create -s -r "$realm" -P "$master" >"$dir/kdb5_util.out" 2>&1 ||
    fail "kdb5_util create: $(cat "$dir/kdb5_util.out")"
adm() { t kadmin.local -r "$realm" -q "$1" >>"$dir/kadmin.out" 2>&1 || fail "kadmin.local $1"; }
adm "addprinc -randkey zub/localhost"
adm "ktadd -k $dir/server.keytab zub/localhost"
for p in "$@"; do
    adm "addprinc -randkey $p"
    adm "ktadd -k $dir/keytab.$p $p"
done

started=
tries=0
while [ -z "$started" ] && [ $tries -lt 20 ]; do
    tries=$((tries + 1))
    port=$(( $(od -An -N2 -tu2 /dev/urandom | tr -d ' ') % 30000 + 20000 ))
    write_configs "$port"
    rm -f "$dir/krb5kdc.pid"
    /usr/sbin/krb5kdc -r "$realm" -P "$dir/krb5kdc.pid" </dev/null >/dev/null 2>&1 || continue
    # Ready once the client's ticket can be had; a taken port ends it at once.
    i=0
    while [ $i -lt 50 ]; do
        if t kinit -k -t "$dir/keytab.$client" -c "$dir/ccache.$client" "$client" 2>/dev/null; then
            started=yes
            break
        fi
        pid=$(cat "$dir/krb5kdc.pid" 2>/dev/null)
        [ -n "$pid" ] && ! kill -0 "$pid" 2>/dev/null && break
        sleep 0.1
        i=$((i + 1))
    done
    if [ -z "$started" ]; then
        pid=$(cat "$dir/krb5kdc.pid" 2>/dev/null)
        [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null
    fi
done
[ -n "$started" ] || fail "krb5kdc did not start"

for p in "$@"; do
    [ -f "$dir/ccache.$p" ] ||
        t kinit -k -t "$dir/keytab.$p" -c "$dir/ccache.$p" "$p" || fail "kinit $p"
    if [ "$(id -u)" = 0 ] && id -u "$client" >/dev/null 2>&1; then
        chown "$client" "$dir/ccache.$p" || fail "cannot give the ticket to $client"
    fi
done

{
    echo "pid=$(cat "$dir/krb5kdc.pid")"
    echo "port=$port"
    echo "realm=$realm"
    echo "krb5_config=$dir/krb5.conf"
    echo "server_keytab=$dir/server.keytab"
} >"$dir/state"
exit 0
