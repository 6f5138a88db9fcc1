#!/usr/bin/env bash
# Runs the benchmarks under Wine beside the built component and the stand-in library, in the
# narrow code page 1252 that Wine takes from the locale.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
benches=(dual_bench text_call_bench thread_bench ecf_bench dispatch_bench aggregate_bench)
cp "$root/dist/ZarpenQuintor.ocx" "$root/dist/Zarpenframework.dll" "$work/"
for b in "${benches[@]}"; do cp "$root/build/win/bench/$b.exe" "$work/"; done
cd "$work"
# The size of the component as it would ship without its debugging information.
i686-w64-mingw32-strip -o stripped.ocx ZarpenQuintor.ocx
echo "ZarpenQuintor.ocx stripped: $(stat -c %s stripped.ocx) bytes ($(stat -c %s ZarpenQuintor.ocx) with debugging information)"
for b in "${benches[@]}"; do
  LC_ALL=en_US.UTF-8 ZQ_WINEPREFIX="$root/build/bench-prefix" "$root/cmake/wine-run.sh" "$b.exe" |
    tr -d '\r'
done
