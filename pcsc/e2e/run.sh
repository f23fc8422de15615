#!/bin/sh
# SPDX-License-Identifier: MIT
# End to end through Debian's pcscd: three simulated readers named in a reader.conf directory of
# this test's own, served by pcscd in the foreground with the installed handler: kreader-sim on
# TCP with a MIFARE Classic card and a SAM in slot 1, kreader-sim on a pty with an ISO 14443-4
# card, and the installed sample configuration, uncommented with its device path pointed at a
# third kreader-sim (a pty with a MIFARE Classic card and a SAM in slot 1), and a fourth
# kreader-sim behind a link in a port directory, restarted at the end as a re-plugged USB-serial
# reader is. pcsc_scan, a C client on libpcsclite, a pyscard client under the system Python and
# scriptor then use them.
#
# usage: pcsc/e2e/run.sh ROOT [SAMPLE [PREFIX]]
#   ROOT    where the tree is (bin/kreader-sim, lib/pcsc/drivers/serial/)
#   SAMPLE  the installed sample configuration (ROOT/etc/reader.conf.d/kreader)
#   PREFIX  the prefix it was installed for, which its LIBPATH names (ROOT; the prefix without
#           DESTDIR for a staged tree)
#
# pcscd's socket (/run/pcscd/pcscd.comm) and USB driver directory (/usr/lib/pcsc/drivers) are
# fixed. Where a mount namespace can be made (root, with unshare), the test runs in one of its own
# with a directory of its own mounted on /run/pcscd: its pcscd meets no other, and a second pcscd
# checks the installed USB driver bundle with the tree's driver directory mounted on pcscd's.
# Elsewhere, when another pcscd runs or pcscd cannot be run here, the test says why and is
# skipped (exit 0); the bundle check is left out.
set -eu
if [ -z "${KREADER_PCSC_PRIVATE:-}" ] && [ "$(id -u)" -eq 0 ] &&
    unshare -m --propagation private true 2>/dev/null; then
    exec env KREADER_PCSC_PRIVATE=1 unshare -m --propagation private sh "$0" "$@"
fi
private=${KREADER_PCSC_PRIVATE:-}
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
if [ -n "$private" ]; then
    mkdir -p /run/pcscd
    mount -t tmpfs -o mode=0755 kreader-pcscd /run/pcscd
# A zombie left by an earlier run serves nothing.
elif ps -eo stat=,comm= | awk '$2 == "pcscd" && $1 !~ /^Z/ { found = 1 } END { exit !found }'; then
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
# A USB-serial reader as udev names it in a port directory: a link to its device, which goes away
# and comes back when the reader is plugged in again.
mkdir "$work/port"
port_link=$work/port/ttyKR0
sim_launch "$work/sim-link.log" "$sim" --pty --link "$port_link" --card mfc1k:uid=51525354
pids="$pids $sim_pid"
link_sim=$sim_pid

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

FRIENDLYNAME "kreader link"
DEVICENAME   "serial:$port_link"
LIBPATH      $driver
CHANNELID    2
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

# The USB driver bundle as installed: its list of readers, and the handler beside it.
bundle=$root/lib/pcsc/drivers/ifd-kreader.bundle
test -f "$bundle/Contents/Info.plist"
cmp "$bundle/Contents/Linux/libifdkreader.so" "$driver"
if [ -n "$private" ]; then
    # pcscd reads the bundles of its USB driver directory as it starts: with the tree's driver
    # directory mounted there, and no USB device on this machine, the bundle's list is read and
    # pcscd keeps its USB support (it disables it when no bundle gives a list). The same bundle
    # without its product list shows that pcscd reads this very file.
    mkdir "$work/empty" "$work/broken"
    cp -r "$bundle" "$work/broken/"
    sed -i '/<key>ifdProductID<\/key>/,/<\/array>/d' "$work/broken/ifd-kreader.bundle/Contents/Info.plist"
    ! grep -q ifdProductID "$work/broken/ifd-kreader.bundle/Contents/Info.plist"
    for drivers in "$root/lib/pcsc/drivers" "$work/broken"; do
        log=$work/bundle-$(basename "$drivers").log
        unshare -m --propagation private sh -c 'mount --bind "$1" /usr/lib/pcsc/drivers &&
            exec timeout 2 pcscd -f -d -c "$2"' sh "$drivers" "$work/empty" >"$log" 2>&1 || true
        grep -q 'daemon ready' "$log"
    done
    good=$work/bundle-drivers.log
    plist=/usr/lib/pcsc/drivers/ifd-kreader.bundle/Contents/Info.plist
    grep -q "Value/Key not defined for ifdProductID in $plist" "$work/bundle-broken.log"
    grep -q 'Disabling USB support' "$work/bundle-broken.log"
    if grep -E 'Value/Key not defined|Could not open bundle|No bundle files|Disabling USB support' \
        "$good"; then
        echo "pcscd did not take the bundle's list" >&2
        exit 1
    fi
    echo "pcscd read the USB driver bundle's list"
fi

# shellcheck disable=SC2046
cc -std=c99 -Wall -Wextra -Werror -pedantic -o "$work/client" "$here/client.c" \
    $(pkg-config --cflags --libs libpcsclite)

pcscd -f -c "$work/conf" >"$work/pcscd.log" 2>&1 </dev/null &
pcscd=$!
pids="$pcscd $pids"
# Ready once pcsc_scan lists the six slots (two of the TCP reader, one of the pty reader, one of
# the port link's and two of the sample's).
for _ in $(seq 100); do
    kill -0 "$pcscd"
    [ "$(timeout 5 pcsc_scan -r 2>/dev/null | grep -c '^[0-9]*: kreader')" -eq 6 ] && break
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

timeout 120 "$work/client" "$work/tcp.ctl" "$work/pty.ctl"
KREADER_VERSION=$(sed -n 's/^#define KREADER_VERSION_STRING "\(.*\)"$/\1/p' "$root/include/kreader.h") \
    timeout 120 /usr/bin/python3 "$here/client.py" "$work/tcp.ctl" "$port"

# The reader behind the port link goes away (its simulator ends, its link with it): pcscd cannot
# reach it. Then it comes back, with another card: the handler opens the link's device again and
# pcscd sees the card, without a restart.
timeout 30 /usr/bin/python3 "$here/wait_state.py" "kreader link" present
kill "$link_sim"
wait "$link_sim" || true
timeout 30 /usr/bin/python3 "$here/wait_state.py" "kreader link" gone
sim_launch "$work/sim-link2.log" "$sim" --pty --link "$port_link" --card ul
pids="$pids $sim_pid"
timeout 30 /usr/bin/python3 "$here/wait_state.py" "kreader link" present \
    3B8F8001804F0CA0000003060300030000000068
grep -q 'Error communicating to: kreader link' "$work/pcscd.log"

kill "$pcscd"
wait "$pcscd" || true
pids=$(echo "$pids" | sed "s/^$pcscd //")
echo "pcscd end-to-end test passed"
