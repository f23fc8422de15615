#!/bin/sh
# SPDX-License-Identifier: MIT
# Every source file of the tree says its licence in its first two lines, and the licence is
# there to be read. Lists the files of a git checkout (git ls-files) or, in an unpacked source
# tree, every file under it but the build directories.
# usage: check_licence.sh SOURCE_DIR
set -eu
cd "$1"
[ -f LICENSE ] || { echo "LICENSE is missing" >&2; exit 1; }
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
    files=$(git ls-files)
else
    files=$(find . -path './build*' -prune -o -path ./.git -prune -o -path ./debian -prune \
        -o -type f -print | sed 's|^\./||')
fi
status=0
for f in $files; do
    case $f in
        *.c | *.h | *.cpp | *.py | *.sh | *.cmake | *.toml | *.in | *.map | *.rules | */CMakeLists.txt | \
            CMakeLists.txt | .ci/run | bench/run | scripts/*) ;;
        *) continue ;;
    esac
    [ -f "$f" ] || continue
    head -n 2 "$f" | grep -q 'SPDX-License-Identifier: MIT' ||
        { echo "$f: no SPDX-License-Identifier line at its top" >&2; status=1; }
done
[ "$status" -eq 0 ] && echo "every source file names its licence"
exit "$status"
