#!/bin/sh
# SPDX-License-Identifier: MIT
# The handler exports the IFDH entry points and nothing else: pcscd looks them up by name, and
# the library's own symbols stay inside.
set -eu
exported=$(nm -D --defined-only "$1" | awk '{print $3}' | sort)
expected="IFDHCloseChannel IFDHControl IFDHCreateChannel IFDHCreateChannelByName
IFDHGetCapabilities IFDHICCPresence IFDHPowerICC IFDHSetCapabilities IFDHSetProtocolParameters
IFDHTransmitToICC"
want=$(for s in $expected; do echo "$s"; done | sort)
if [ "$exported" != "$want" ]; then
    echo "exported:"; echo "$exported"
    echo "expected:"; echo "$want"
    exit 1
fi
