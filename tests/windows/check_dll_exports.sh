#!/bin/sh
# SPDX-License-Identifier: MIT
# kreader.dll exports exactly the functions that the public header declares, under their plain
# names (no leading underscore, no @-suffix). With "stdcall" (the 32-bit DLL) every export with
# arguments also returns with "ret $N", N the bytes of its argument slots: the callee pops them.
# A stripped DLL's symbols are read from its debug file beside it (DLL.debug).
# The header's exports are those of the export table written from it (exports.tsv).
# usage: check_dll_exports.sh OBJDUMP DLL EXPORT_TABLE DEF [stdcall]
set -eu
objdump=$1 dll=$2 table=$3 def=$4 conv=${5:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' |
    sort -u > "$tmp/exported"
cut -f1 "$table" | sort -u > "$tmp/declared"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
    echo "exports of $dll differ from the header (- declared only, + exported only)" >&2
    exit 1
fi
if [ "$conv" = stdcall ]; then
    # Each function runs from its symbol to the next function symbol in .text. The symbols are
    # the DLL's own, or those of its separate debug file (DLL.debug) once the DLL is stripped.
    syms=$dll
    [ -e "$dll.debug" ] && syms=$dll.debug
    hex='function hex(s,   i, n) {
             n = 0; s = tolower(s); sub(/^0x/, "", s)
             for (i = 1; i <= length(s); i++) n = n * 16 + index("0123456789abcdef", substr(s, i, 1)) - 1
             return n
         }'
    vma=$("$objdump" -h "$syms" | awk '$2 == ".text" { print $4 }')
    # "START NAME" of every function, START in decimal, in address order.
    "$objdump" -t "$syms" | awk -v vma="$vma" "$hex"'
        /\(sec  1\)\(fl 0x00\)\(ty   20\)/ { printf "%.0f %s\n", hex(vma) + hex($(NF - 1)), $NF }' |
        sort -n > "$tmp/functions"
    # "NAME N" for every "ret $N" in the code, NAME the function it is in.
    "$objdump" -d "$dll" | awk "$hex"'
        FILENAME == ARGV[1] { start[++n] = $1; name[n] = $2; next }
        /^ *[0-9a-f]+:\t/ && /\tret +\$0x[0-9a-f]+$/ {
            a = $1; sub(/:$/, "", a); a = hex(a)
            while (k < n && start[k + 1] <= a) k++
            if (k > 0) { pops = $NF; sub(/^\$/, "", pops); print name[k], hex(pops) }
        }' "$tmp/functions" - | sort -u > "$tmp/returns"
    bad=0
    for entry in $(sed -n 's/^ *\([A-Za-z0-9_]*@[0-9]*\)$/\1/p' "$def"); do
        bytes=${entry##*@}
        [ "$bytes" -eq 0 ] && continue
        if ! grep -qx "_$entry $bytes" "$tmp/returns"; then
            echo "$entry does not pop its $bytes argument bytes" >&2
            bad=1
        fi
    done
    [ "$bad" -eq 0 ] || exit 1
fi
echo "$(wc -l < "$tmp/declared") exports match the header${conv:+ (callee pops)}"
