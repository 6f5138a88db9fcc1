#!/usr/bin/env bash
# Registers the component from a folder whose name the ANSI code page cannot spell, uses it from
# there, unregisters it and checks that nothing of it is left: in a prefix of its own, so that the
# registration the rest of the run relies on is never touched.
#   roundtrip.sh <wine-run.sh> <component file> <registry check> <objects check> <apartment client>
#                <prefix>
set -euo pipefail
wine_run=$1 component=$2 registry_check=$3 objects_check=$4 apartment_client=$5
export ZQ_WINEPREFIX=$6

"$wine_run" cmd /c exit 0
folder='Zarpén 日本'
mkdir -p "$ZQ_WINEPREFIX/drive_c/$folder"
cp "$component" "$ZQ_WINEPREFIX/drive_c/$folder/"
module="C:\\$folder\\$(basename "$component")"

"$wine_run" regsvr32 /s "$module"
# An installer may register over an earlier registration.
"$wine_run" regsvr32 /s "$module" || { echo "a second registration failed"; exit 1; }
"$wine_run" "$registry_check" registered "$module"
"$wine_run" "$objects_check"
# A client in the multithreaded apartment gets a proxy only if the type-library marshaler loads the
# library from this folder too.
: >"$ZQ_WINEPREFIX/drive_c/no-calls.txt"
output=$("$wine_run" "$apartment_client" 'C:\no-calls.txt' mta-clsid DUAL) || true
grep -q '^proxy yes' <<<"$output" || { echo "no proxy in the multithreaded apartment:"; echo "$output"; exit 1; }
"$wine_run" regsvr32 /u /s "$module"
"$wine_run" "$registry_check" unregistered
# Nothing left to remove is no failure: an installer may unregister twice.
"$wine_run" regsvr32 /u /s "$module" || { echo "a second unregistration failed"; exit 1; }
echo "round trip passed"
