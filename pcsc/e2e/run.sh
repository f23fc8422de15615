#!/bin/sh
# End to end through Debian's pcscd: two simulated readers (kreader-sim on TCP with a MIFARE
# Classic card and a SAM in slot 1, kreader-sim on a pty with an ISO 14443-4 card) named in a
# reader.conf directory of this test's own, served by pcscd in the foreground with the installed
# handler, then used by pcsc_scan, a C client on libpcsclite and a pyscard client under the
# system Python.
#
# usage: pcsc/e2e/run.sh PREFIX   (where bin/kreader-sim and lib/pcsc/drivers/serial/ are)
#
# pcscd's socket is fixed (/run/pcscd/pcscd.comm): when another pcscd runs, or pcscd cannot be run
# here, the test says why and is skipped (exit 0).
set -eu
root=$1
here=$(cd "$(dirname "$0")" && pwd)
driver="$root/lib/pcsc/drivers/serial/libifdkreader.so"
sim="$root/bin/kreader-sim"
test -x "$sim"
test -e "$driver"

skip() {
    echo "pcscd end-to-end test skipped: $*"
    exit 0
}
command -v pcscd >/dev/null || skip "pcscd is not installed (scripts/install-deps --pcsc)"
# A zombie left by an earlier run serves nothing.
if ps -eo stat=,comm= | awk '$2 == "pcscd" && $1 !~ /^Z/ { found = 1 } END { exit !found }'; then
    skip "another pcscd runs, and pcscd's socket /run/pcscd/pcscd.comm is shared by all"
fi
if [ -S /run/pcscd/pcscd.comm ] && /usr/bin/python3 -c '
import socket, sys
s = socket.socket(socket.AF_UNIX)
sys.exit(s.connect_ex("/run/pcscd/pcscd.comm"))' 2>/dev/null; then
    skip "something (a socket-activated pcscd?) serves /run/pcscd/pcscd.comm"
fi
if [ "$(id -u)" -ne 0 ] && ! { mkdir -p /run/pcscd 2>/dev/null && [ -w /run/pcscd ]; }; then
    skip "pcscd needs to create /run/pcscd, which this user cannot"
fi

work=$(mktemp -d)
pids=""
cleanup() {
    status=$?
    for pid in $pids; do kill "$pid" 2>/dev/null || true; done
    for pid in $pids; do wait "$pid" 2>/dev/null || true; done
    if [ "$status" -ne 0 ]; then
        for log in "$work"/*.log; do echo "--- $log"; cat "$log"; done
    fi
    rm -rf "$work"
}
trap cleanup EXIT

# First line of a log, once the program has printed it.
first_line() {
    for _ in $(seq 100); do
        line=$(head -n 1 "$1" | grep -E "$2" || true)
        [ -n "$line" ] && { echo "$line"; return 0; }
        sleep 0.1
    done
    echo "no '$2' line in $1" >&2
    return 1
}

"$sim" --tcp 127.0.0.1:0 --control "$work/tcp.ctl" --card mfc1k:uid=A1B2C3D4 \
    --card sam:slot=1 >"$work/sim-tcp.log" 2>&1 </dev/null &
pids="$pids $!"
"$sim" --pty --control "$work/pty.ctl" --card iso14443-4 >"$work/sim-pty.log" 2>&1 </dev/null &
pids="$pids $!"
port=$(first_line "$work/sim-tcp.log" '^tcp ' | sed 's/.*://')
pty=$(first_line "$work/sim-pty.log" '^/dev/')

mkdir "$work/conf"
cat >"$work/conf/kreader" <<CONF
FRIENDLYNAME "kreader tcp"
DEVICENAME   "tcp:127.0.0.1:$port;sam=1"
LIBPATH      $driver
CHANNELID    0

FRIENDLYNAME "kreader pty"
DEVICENAME   "serial:$pty"
LIBPATH      $driver
CHANNELID    1
CONF

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/client" "$here/client.c" \
    $(pkg-config --cflags --libs libpcsclite)

pcscd -f -c "$work/conf" >"$work/pcscd.log" 2>&1 </dev/null &
pcscd=$!
pids="$pcscd $pids"
# Ready once pcsc_scan lists the three slots (the TCP reader's two and the pty reader's one).
for _ in $(seq 100); do
    kill -0 "$pcscd"
    [ "$(timeout 5 pcsc_scan -r 2>/dev/null | grep -c '^[0-9]*: kreader')" -eq 3 ] && break
    sleep 0.1
done
timeout 5 pcsc_scan -r
timeout 10 pcsc_scan -c -n 2>&1 | sed -n '/Reader 0/,$p' | grep -v '^ *[-\\|/ ]*$' || true

timeout 120 "$work/client" "$work/tcp.ctl"
timeout 120 /usr/bin/python3 "$here/client.py" "$work/tcp.ctl"

kill "$pcscd"
wait "$pcscd" || true
pids=$(echo "$pids" | sed "s/^$pcscd //")
echo "pcscd end-to-end test passed"
