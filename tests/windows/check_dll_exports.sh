#!/bin/sh
# kreader.dll exports exactly the functions that the public header declares, under their plain
# names (no leading underscore, no @-suffix). With "stdcall" (the 32-bit DLL) every export with
# arguments also returns with "ret $N", N the bytes of its argument slots: the callee pops them.
# usage: check_dll_exports.sh OBJDUMP DLL HEADER DEF [stdcall]
set -eu
objdump=$1 dll=$2 header=$3 def=$4 conv=${5:-}
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
"$objdump" -p "$dll" | sed -n '/^\[Ordinal\/Name Pointer\] Table/,/^$/s/^[[:space:]]*\[ *[0-9]*\] \(.*\)$/\1/p' |
    sort -u > "$tmp/exported"
sed -n 's/^KR_API [^(]* KR_CALL \([A-Za-z0-9_]*\)(.*/\1/p' "$header" | sort -u > "$tmp/declared"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
    echo "exports of $dll differ from the header (- declared only, + exported only)" >&2
    exit 1
fi
if [ "$conv" = stdcall ]; then
    "$objdump" -d "$dll" > "$tmp/code"
    bad=0
    for entry in $(sed -n 's/^ *\([A-Za-z0-9_]*@[0-9]*\)$/\1/p' "$def"); do
        bytes=${entry##*@}
        [ "$bytes" -eq 0 ] && continue
        hex=$(printf '0x%x' "$bytes")
        if ! awk -v f="<_$entry>:" '$2 == f { on = 1; next } on && /^$/ { exit } on' "$tmp/code" |
             grep -q "ret *\\\$$hex\$"; then
            echo "$entry does not pop its $bytes argument bytes" >&2
            bad=1
        fi
    done
    [ "$bad" -eq 0 ] || exit 1
fi
echo "$(wc -l < "$tmp/declared") exports match the header${conv:+ (callee pops)}"
