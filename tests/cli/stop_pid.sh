# Sourced by the test fixtures that start a server.
# stop_pid PID: ends the process by its pid, SIGTERM first and SIGKILL when
# it is still there after five seconds.
stop_pid() {
    if [ -n "$1" ] && kill -0 "$1" 2>/dev/null; then
        kill -TERM "$1" 2>/dev/null
        i=0
        while kill -0 "$1" 2>/dev/null && [ $i -lt 50 ]; do
            sleep 0.1
            i=$((i + 1))
        done
        kill -0 "$1" 2>/dev/null && kill -KILL "$1" 2>/dev/null
    fi
    return 0
}
