#!/bin/sh
# SPDX-License-Identifier: MIT
# End to end through Debian's pcscd: three simulated readers named in a reader.conf directory of
# this test's own, served by pcscd in the foreground with the installed handler: kreader-sim on
# TCP with a MIFARE Classic card and a SAM in slot 1, kreader-sim on a pty with an ISO 14443-4
# card, and the installed sample configuration, uncommented with its device path pointed at a
# third kreader-sim (a pty with a MIFARE Classic card and a SAM in slot 1). pcsc_scan, a C client
# on libpcsclite and a pyscard client under the system Python then use them.
#
# usage: pcsc/e2e/run.sh ROOT [SAMPLE [PREFIX]]
#   ROOT    where the tree is (bin/kreader-sim, lib/pcsc/drivers/serial/)
#   SAMPLE  the installed sample configuration (ROOT/etc/reader.conf.d/kreader)
#   PREFIX  the prefix it was installed for, which its LIBPATH names (ROOT; the prefix without
#           DESTDIR for a staged tree)
#
# pcscd's socket is fixed (/run/pcscd/pcscd.comm): when another pcscd runs, or pcscd cannot be run
# here, the test says why and is skipped (exit 0).
set -eu
root=$1
sample=${2:-$root/etc/reader.conf.d/kreader}
prefix=${3:-$root}
here=$(cd "$(dirname "$0")" && pwd)
driver="$root/lib/pcsc/drivers/serial/libifdkreader.so"
sim="$root/bin/kreader-sim"
test -x "$sim"
test -e "$driver"
# The sample names the handler where the install put it, in an entry that is commented out.
grep -qx "# LIBPATH      $prefix/lib/pcsc/drivers/serial/libifdkreader.so" "$sample" ||
    { echo "$sample does not name $prefix/lib/pcsc/drivers/serial/libifdkreader.so" >&2; exit 1; }
grep -q '^[^#]' "$sample" && { echo "$sample has an entry that is not commented out" >&2; exit 1; }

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

# shellcheck source=scripts/sim-launch.sh
. "$here/../../scripts/sim-launch.sh"
sim_launch "$work/sim-tcp.log" "$sim" --tcp 127.0.0.1:0 --control "$work/tcp.ctl" \
    --card mfc1k:uid=A1B2C3D4 --card sam:slot=1
pids="$pids $sim_pid"
port=$sim_port
sim_launch "$work/sim-pty.log" "$sim" --pty --control "$work/pty.ctl" --card iso14443-4
pids="$pids $sim_pid"
pty=$sim_pty
sim_launch "$work/sim-sample.log" "$sim" --pty --card mfc1k:uid=0A0B0C0D --card sam:slot=1
pids="$pids $sim_pid"
sample_pty=$sim_pty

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
# The sample as installed, its entry uncommented and given the simulator's pty for /dev/ttyUSB0
# and the tree's handler for the installed path: every other byte of it goes to pcscd, which
# refuses the whole configuration (and exits) when one line of it is wrong. It follows the two
# entries above in the same file, so that pcscd numbers the readers in this order (it reads the
# files of a directory in no set order).
echo >>"$work/conf/kreader"
sed -e 's/^# \(FRIENDLYNAME\|DEVICENAME\|LIBPATH\|CHANNELID\) /\1 /' \
    -e "s|^\(DEVICENAME .*\)/dev/ttyUSB0|\1$sample_pty|" \
    -e "s|^LIBPATH .*|LIBPATH      $driver|" "$sample" >>"$work/conf/kreader"
grep -q "^DEVICENAME .*serial:$sample_pty:" "$work/conf/kreader"

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/client" "$here/client.c" \
    $(pkg-config --cflags --libs libpcsclite)

pcscd -f -c "$work/conf" >"$work/pcscd.log" 2>&1 </dev/null &
pcscd=$!
pids="$pcscd $pids"
# Ready once pcsc_scan lists the five slots (two of the TCP reader, one of the pty reader and two
# of the sample's).
for _ in $(seq 100); do
    kill -0 "$pcscd"
    [ "$(timeout 5 pcsc_scan -r 2>/dev/null | grep -c '^[0-9]*: kreader')" -eq 5 ] && break
    sleep 0.1
done
timeout 5 pcsc_scan -r
# The sample's reader: the UID of the card in its field, and its SAM slot's reset.
timeout 60 /usr/bin/python3 - <<'PY'
import re, sys, time
from smartcard.System import readers
from smartcard.Exceptions import CardConnectionException, NoCardException
names = [str(r) for r in readers()]
field = [r for r in readers() if re.fullmatch(r"kreader \d\d 00", str(r))]
sam = [r for r in readers() if re.fullmatch(r"kreader \d\d 01", str(r))]
if len(field) != 1 or len(sam) != 1:
    sys.exit(f"sample reader: no field and SAM slot among {names}")
for attempt in range(50):
    try:
        card = field[0].createConnection()
        card.connect()
        break
    except (CardConnectionException, NoCardException):
        time.sleep(0.2)
else:
    sys.exit("sample reader: no card in the field")
data, sw1, sw2 = card.transmit([0xFF, 0xCA, 0x00, 0x00, 0x00])
if (data, sw1, sw2) != ([0x0A, 0x0B, 0x0C, 0x0D], 0x90, 0x00):
    sys.exit(f"sample reader: UID {data} {sw1:02X}{sw2:02X}")
card.disconnect()
slot = sam[0].createConnection()
slot.connect()
print(f"sample reader: {field[0]} UID 0A0B0C0D, {sam[0]} ATR {bytes(slot.getATR()).hex()}")
slot.disconnect()
PY
timeout 10 pcsc_scan -c -n 2>&1 | sed -n '/Reader 0/,$p' | grep -v '^ *[-\\|/ ]*$' || true

timeout 120 "$work/client" "$work/tcp.ctl"
KREADER_VERSION=$(sed -n 's/^#define KREADER_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/kreader.h") \
    timeout 120 /usr/bin/python3 "$here/client.py" "$work/tcp.ctl" "$port"

kill "$pcscd"
wait "$pcscd" || true
pids=$(echo "$pids" | sed "s/^$pcscd //")
echo "pcscd end-to-end test passed"
