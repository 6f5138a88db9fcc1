#!/usr/bin/env bash
# Runs the benchmarks under Wine beside the built component and the stand-in library, in the
# narrow code pages 1252 and 932 that Wine takes from the locale, and the soak with its full count.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
benches=(dual_bench text_call_bench thread_bench dispatch_bench aggregate_bench)
cp "$root/dist/ZarpenQuintor.ocx" "$root/dist/standin/Zarpenframework.dll" \
  "$root/build/win/tests/wine/soak/soak.exe" "$work/"
for b in "${benches[@]}"; do cp "$root/build/win/bench/$b.exe" "$work/"; done
cd "$work"
# The shipped component is stripped, its debugging information kept apart.
echo "ZarpenQuintor.ocx as shipped (stripped): $(stat -c %s ZarpenQuintor.ocx) bytes;" \
  "as linked: $(stat -c %s "$root/build/win/src/ZarpenQuintor.ocx") bytes"
# A single-byte page, which converts through tables, and a double-byte one, which converts
# through the platform.
for page_and_locale in 1252:en_US.UTF-8 932:ja_JP.UTF-8; do
  echo "Under narrow code page ${page_and_locale%%:*}:"
  for b in "${benches[@]}"; do
    LC_ALL=${page_and_locale#*:} ZQ_WINEPREFIX="$root/build/bench-prefix" "$root/cmake/wine-run.sh" \
      "$b.exe" | tr -d '\r'
  done
done
# A million objects and a million calls in one process.
LC_ALL=en_US.UTF-8 ZQ_WINEPREFIX="$root/build/bench-prefix" "$root/cmake/wine-run.sh" soak.exe \
  1000000 | tr -d '\r'

# Scripts as they are written, looping over every method with a by-reference parameter, with the
# component registered in the benchmarks' prefix: the script host's memory from end to end.
ZQ_WINEPREFIX="$root/build/bench-prefix" "$root/cmake/wine-run.sh" regsvr32 /s \
  "$("$root/cmake/wine-run.sh" --windows-path "$root/dist/ZarpenQuintor.ocx")"
LC_ALL=en_US.UTF-8 ZQ_WINEPREFIX="$root/build/bench-prefix" \
  ZQ_STANDIN_DLL="$root/dist/standin/Zarpenframework.dll" python3 "$root/tests/wine/soak/script_soak.py" 200000

# The same call from a 64-bit client through the platform's DLL surrogate, beside the 32-bit client
# in process, in a 64-bit prefix where the component is registered as on 64-bit Windows.
prefix64=("python3" "$root/tests/wine/surrogate/prefix64.py")
export ZQ_SURROGATE_PREFIX="$root/build/bench-prefix64"
"${prefix64[@]}" set-up "$root/dist/ZarpenQuintor.ocx"
trap '"${prefix64[@]}" end; rm -rf "$work"' EXIT
for bench in bench/surrogate_bench.exe tests/wine/surrogate/clients64/surrogate_bench.exe; do
  "${prefix64[@]}" run wine "$root/build/win/$bench"
done
