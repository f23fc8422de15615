#!/bin/sh
# SPDX-License-Identifier: MIT
# The shared library exports exactly the functions that the public header declares (the export
# table written from it, exports.tsv): every defined dynamic symbol, whatever its kind (a weak
# template instance, a typeinfo object or a unique global of the C++ runtime counts as much as a
# function), and none of them versioned. With a third argument, Debian's symbols file of the
# library (debian/libkreader7.symbols) lists the same functions.
# usage: check_exports.sh LIBRARY EXPORT_TABLE [SYMBOLS_FILE]
set -eu
lib=$1
table=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
nm -D --defined-only "$lib" | awk '{ print $3 }' | sort -u > "$tmp/exported"
cut -f1 "$table" | sort -u > "$tmp/declared"
if ! diff -u "$tmp/declared" "$tmp/exported"; then
    echo "exports differ from the header (- declared only, + exported only)" >&2
    exit 1
fi
# Every export is a function.
if nm -D --defined-only "$lib" | awk '$2 != "T" { print; bad = 1 } END { exit !bad }'; then
    echo "exports above are not functions" >&2
    exit 1
fi
if [ $# -ge 3 ]; then
    sed -n 's/^ \([A-Za-z0-9_]*\)@Base .*/\1/p' "$3" | sort -u > "$tmp/symbols"
    if ! diff -u "$tmp/declared" "$tmp/symbols"; then
        echo "$3 differs from the header (- declared only, + listed only): list each new" \
             "export as ' NAME@Base VERSION', VERSION the first release that has it" >&2
        exit 1
    fi
fi
echo "$(wc -l < "$tmp/declared") exports match the header"
