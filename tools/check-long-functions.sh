#!/usr/bin/env bash
# Fails when a function of the project's own code runs over 200 lines
# (universal-ctags finds each function's first and last line). The
# transcoder's and the player's stage functions that mirror the ffmpeg
# tool's own (one long sequence of named steps each) are the exceptions.
set -euo pipefail
cd "$(dirname "$0")/.."
LIMIT=200
EXEMPT=" ifile_open ist_add ost_add read_thread "
long=$(git ls-files '*.cpp' '*.h' |
    ctags -L - --languages=C++ --kinds-C++=f --fields=+ne -x --_xformat='%{end} %{line} %N %F' 2>/dev/null |
    awk -v limit="$LIMIT" -v exempt="$EXEMPT" '$1 != "" && $1 - $2 > limit && index(exempt, " " $3 " ") == 0 {
        printf "  %s (%s:%d) has %d lines\n", $3, $4, $2, $1 - $2 }')
if [ -n "$long" ]; then
    echo "functions over $LIMIT lines; split them into named steps:"
    echo "$long"
    exit 1
fi
