#!/usr/bin/env bash
# The Windows packages in a Wine prefix of the test's own (made by wine-prefix, so that its
# COM1..COM9 never reach this machine's lines): the installer run silently puts the
# programs, the README, the uninstaller, the two Start-menu links and the entry in
# Add/Remove programs in place, and the installed panel starts; the uninstaller takes it
# all away again. The portable zip holds the same programs, and its panel starts too.
#
#   installer.sh SETUP.EXE ZIP STAGE VERSION
#
# STAGE is the folder the packages were made from (the programs as shipped).
set -euo pipefail
setup=$1 zip=$2 stage=$3 version=$4
# A command that ends the test by failing says which.
trap 'echo "FAIL: line $LINENO: \"$BASH_COMMAND\" failed"' ERR
here=$(dirname "$(realpath "$0")")

work=$(mktemp -d /tmp/korvane-installer.XXXXXX)
prefix="$work/prefix"
cleanup() {
    local status=$?
    # Nothing of the prefix outlives the test: its wineserver ends when its last program has.
    if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -k >/dev/null 2>&1 || true; fi
    if [ -d "$prefix" ]; then WINEPREFIX="$prefix" wineserver -w >/dev/null 2>&1 || true; fi
    rm -rf "$work"
    exit "$status"
}
trap cleanup EXIT
fail() {
    echo "FAIL: $*"
    exit 1
}

# Wine links the user's folders (Desktop, Documents) into a prefix and turns Start-menu
# links into desktop entries: a home of the test's own, and no menu builder, keep both
# away from the user's.
export HOME="$work/home" WINEDEBUG=-all WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree,mshtml="
mkdir -p "$HOME"
"$here/wine-prefix" "$prefix" >"$work/prefix.log" 2>&1 || { cat "$work/prefix.log"; fail "the prefix was not made"; }
export KORVANE_WINEPREFIX="$prefix" WINEPREFIX="$prefix"
run() { "$here/wine-run" "$@"; }

installed="$prefix/drive_c/Program Files/Korvane Panel"
menu="$prefix/drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs/Korvane"
uninstall_key='HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall\KorvanePanel'

# A link's target, as the .lnk file names it (UTF-16 or the ANSI code page).
link_names() {
    local text
    text=$(strings -a -el "$1"; strings -a "$1")
    grep -i -F -q "$2" <<<"$text"
}
# "korvane-panel 1.0" on stdout and status 0, from a program that has no console of its own.
says_version() {
    local out status=0
    out=$(run "$1" --version 2>"$work/version.err") || status=$?
    [ "$status" -eq 0 ] || fail "$1 --version exited with $status: $(cat "$work/version.err")"
    [ "$(tr -d '\r' <<<"$out")" = "korvane-panel $version" ] || fail "$1 --version printed '$out'"
}

run "$setup" /S || fail "the silent install exited with $?"
WINEPREFIX="$prefix" wineserver -w

for file in korvane-panel.exe korvane-demo.exe README.txt; do
    cmp -s "$stage/$file" "$installed/$file" || fail "the installed $file is not the one shipped"
done
[ -f "$installed/uninstall.exe" ] || fail "no uninstaller in $installed"
link_names "$menu/Korvane Panel.lnk" 'Korvane Panel\korvane-panel.exe' || fail "no Start-menu link to the panel"
link_names "$menu/Korvane Panel Demo.lnk" 'Korvane Panel\korvane-demo.exe' || fail "no Start-menu link to the demo"
entry=$(run reg query "$uninstall_key" | tr -d '\r') || fail "no entry in Add/Remove programs"
for value in "DisplayName    REG_SZ    Korvane Panel" "DisplayVersion    REG_SZ    $version" \
    'UninstallString    REG_SZ    "C:\Program Files\Korvane Panel\uninstall.exe"'; do
    grep -q -F -x "    $value" <<<"$entry" || fail "the Add/Remove entry lacks '$value': $entry"
done
echo "installed: the programs, README.txt, uninstall.exe, two Start-menu links, the Add/Remove entry"

says_version "$installed/korvane-panel.exe"
# Typed in a console window, it answers there: the console of cmd.exe that started it.
out=$(run cmd /c 'C:\Program Files\Korvane Panel\korvane-panel.exe' --version | tr -d '\r')
[ "$out" = "korvane-panel $version" ] || fail "korvane-panel --version in cmd.exe printed '$out'"
echo "the installed panel says its version, also in cmd.exe"

# The uninstaller copies itself to a temporary folder and returns at once: the prefix's
# wineserver ends only once that copy has done its work.
run "$installed/uninstall.exe" /S || fail "the silent uninstall exited with $?"
WINEPREFIX="$prefix" wineserver -w
[ ! -e "$installed" ] || fail "left behind: $(ls -A "$installed")"
[ ! -e "$menu" ] || fail "Start-menu links left behind: $(ls -A "$menu")"
if run reg query "$uninstall_key" >/dev/null 2>&1; then fail "the Add/Remove entry is still there"; fi
if run reg query 'HKLM\Software\Korvane' >/dev/null 2>&1; then fail "the installer's key is still there"; fi
echo "uninstalled: no file, no link, no entry left"

# The portable zip: one folder with the same programs and the README, nothing else.
mkdir "$work/portable"
(cd "$work/portable" && cmake -E tar xf "$zip") || fail "the zip does not unpack"
folder="korvane-panel-$version-windows-x86_64"
listing=$(cd "$work/portable" && find . -type f | sort | tr '\n' ' ')
expected="./$folder/README.txt ./$folder/korvane-demo.exe ./$folder/korvane-panel.exe "
[ "$listing" = "$expected" ] || fail "the zip holds '$listing', not '$expected'"
for file in korvane-panel.exe korvane-demo.exe README.txt; do
    cmp -s "$stage/$file" "$work/portable/$folder/$file" || fail "the zip's $file is not the one shipped"
done
says_version "$work/portable/$folder/korvane-panel.exe"
echo "the portable zip: the two programs and README.txt in $folder/, its panel says its version"
echo PASS
