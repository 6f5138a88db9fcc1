#!/usr/bin/env bash
# Builds everything: the host build (portable core, generators, unit tests), then the Windows
# build (the component, keysweep, the stand-in device library, the Wine clients). Deliverables
# land in dist/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/setup.sh"

configure() {  # folder, extra cmake arguments...
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

configure "$root/build/host"
cmake --build "$root/build/host"
configure "$root/build/win" -DCMAKE_TOOLCHAIN_FILE="$root/cmake/mingw-i686.cmake" \
  -DZQ_TABLEGEN="$root/build/host/bin/tablegen" -DZQ_DEPLOYGEN="$root/build/host/bin/deploygen"
cmake --build "$root/build/win"
