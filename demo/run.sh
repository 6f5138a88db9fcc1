#!/usr/bin/env bash
# Registers the built component in a private Wine prefix and runs the sample, which drives the
# non-fiscal receipt printer through DUAL and issues a fiscal receipt through ECF, against the
# stand-in device library, which answers as demo/answers.txt says.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export ZQ_WINEPREFIX="$root/build/demo-prefix"
wine_run="$root/cmake/wine-run.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/dist/standin/Zarpenframework.dll" "$root/demo/receipt_printer.vbs" "$work/"
: >"$work/records.log"
ZQ_STANDIN_SCRIPT=$("$wine_run" --windows-path "$root/demo/answers.txt")
ZQ_STANDIN_LOG=$("$wine_run" --windows-path "$work/records.log")
export ZQ_STANDIN_SCRIPT ZQ_STANDIN_LOG

echo "Registering ZarpenQuintor.ocx in $ZQ_WINEPREFIX"
"$wine_run" regsvr32 /s "$("$wine_run" --windows-path "$root/dist/ZarpenQuintor.ocx")"
echo
cd "$work"
# The script host writes to a pipe in the console's OEM code page.
"$wine_run" cscript //nologo receipt_printer.vbs | tr -d '\r' | iconv -f CP437 -t UTF-8
