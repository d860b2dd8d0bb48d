#!/usr/bin/env bash
# The board program is documented for what it is: no text leads a user to run the panel
# on its pseudo-terminal (where every activation ends in a box), and each of its texts
# sends the user who wants to try the panel to korvane-demo.
#
#   board_docs.sh SOURCE-DIR KORVANE-BOARD
set -uo pipefail
src=$1
board=$2
faults=0
fault() { echo "FAIL: $*"; faults=$((faults + 1)); }

help=$("$board" --help)
grep -q -- "korvane-panel --port" <<<"$help" && fault "korvane-board --help points the panel at its terminal"
grep -q "korvane-demo" <<<"$help" || fault "korvane-board --help does not name korvane-demo"
man=$(cat "$src/data/man/korvane-board.1")
grep -qE 'korvane-panel[^.]*\\-\\-port' <<<"$man" && fault "korvane-board(1) points the panel at its terminal"
grep -q "korvane-demo" <<<"$man" || fault "korvane-board(1) does not name korvane-demo"
# As a reader sees them (a manual page writes "-" as "\-"): the panel on a pseudo-terminal,
# or on the link the board prints (/tmp/korvane-board-XXXXXX/tty).
for text in "$src/README.md" "$src"/data/man/*.1; do
    if sed 's/\\-/-/g' "$text" | grep -nE 'korvane-panel[^|]*--port[^|]*(/dev/pts|korvane-board)'; then
        fault "$(basename "$text") runs the panel on a pseudo-terminal"
    fi
done
[ "$faults" -eq 0 ] && echo "korvane-board is documented as a tool for tests; korvane-demo is the way to try the panel"
exit "$faults"
