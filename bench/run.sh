#!/usr/bin/env bash
# Runs the benchmarks under Wine beside the built component and the stand-in library.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cp "$root/dist/ZarpenQuintor.ocx" "$root/dist/Zarpenframework.dll" \
  "$root/build/win/bench/dual_bench.exe" "$work/"
cd "$work"
ZQ_WINEPREFIX="$root/build/bench-prefix" "$root/cmake/wine-run.sh" dual_bench.exe | tr -d '\r'
