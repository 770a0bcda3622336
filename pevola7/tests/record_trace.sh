#!/bin/sh
# record_trace.sh WORKDIR EVENT PROGRAM [ARGUMENT...]
# Runs PROGRAM while a session daemon of its own records the userspace event EVENT ("-" records
# none of the plug-in's events), then prints the trace as babeltrace2 text. Everything (daemon
# sockets, configuration, trace) stays under WORKDIR; as root, whose daemon and applications meet
# under /run/lttng, the whole recording runs in a private mount namespace with its own /run.
set -eu
work=$1
event=$2
shift 2

if [ "$(id -u)" -eq 0 ] && [ -z "${RECORD_TRACE_PRIVATE_RUN:-}" ]; then
    exec unshare --mount --propagation private env RECORD_TRACE_PRIVATE_RUN=1 sh "$0" "$work" "$event" "$@"
fi
if [ -n "${RECORD_TRACE_PRIVATE_RUN:-}" ]; then
    mount -t tmpfs -o mode=0755 tmpfs /run
fi

export LTTNG_HOME="$work"
lttng-sessiond --no-kernel --daemonize
if [ "$(id -u)" -eq 0 ]; then pidfile=/run/lttng/lttng-sessiond.pid; else pidfile="$work/.lttng/lttng-sessiond.pid"; fi
stop_daemon() {
    if [ -r "$pidfile" ]; then
        pid=$(cat "$pidfile")
        kill "$pid" 2>/dev/null || true
        # The daemon takes its consumer down with it; wait until it has gone.
        for _ in 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 16 17 18 19 20; do
            kill -0 "$pid" 2>/dev/null || break
            sleep 0.1
        done
    fi
}
trap stop_daemon EXIT

lttng create recording --output="$work/trace" >/dev/null
if [ "$event" = "-" ]; then
    lttng enable-event --userspace 'no_such_provider:no_such_event' >/dev/null
else
    lttng enable-event --userspace "$event" >/dev/null
fi
lttng start >/dev/null
"$@"
lttng stop >/dev/null
lttng destroy >/dev/null
babeltrace2 "$work/trace"
