#!/bin/sh
# SPDX-License-Identifier: MIT
# The library's layers include downwards only: each directory of src/ names the directories its
# files may include from (besides its own and the public kreader.h). A family never reaches a
# socket or a port but through the link; the link never knows a family.
# usage: check_layers.sh SRC_DIR
set -eu
src=$1
status=0
check() {
    layer=$1
    shift
    allowed=" $layer $* "
    for f in "$src/$layer"/*; do
        for dir in $(sed -n 's|^#include "\([a-z_]*\)/.*|\1|p' "$f" | sort -u); do
            case $allowed in
                *" $dir "*) ;;
                *) echo "$f includes from $dir/, above or beside its layer $layer/" >&2; status=1 ;;
            esac
        done
    done
}
check platform
check crypto
check link platform
check reader link platform
check cards reader link platform
check cpucard cards reader link platform crypto
check ndef cards reader link platform
check api ndef cpucard cards reader link platform crypto
for dir in "$src"/*/; do
    case $(basename "$dir") in
        platform | crypto | link | reader | cards | cpucard | ndef | api) ;;
        *) echo "$dir: a directory the layer check does not know" >&2; status=1 ;;
    esac
done
[ "$status" -eq 0 ] && echo "every include of src/ goes down the layers"
exit "$status"
