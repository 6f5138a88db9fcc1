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
# The shipped component is stripped, its debugging information kept apart.
echo "ZarpenQuintor.ocx as shipped (stripped): $(stat -c %s ZarpenQuintor.ocx) bytes;" \
  "as linked: $(stat -c %s "$root/build/win/src/ZarpenQuintor.ocx") bytes"
for b in "${benches[@]}"; do
  LC_ALL=en_US.UTF-8 ZQ_WINEPREFIX="$root/build/bench-prefix" "$root/cmake/wine-run.sh" "$b.exe" |
    tr -d '\r'
done
