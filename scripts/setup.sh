#!/usr/bin/env bash
# Installs the Debian packages that building and testing need. Quick when they are there.
set -euo pipefail

# googletest holds the sources that the Windows build compiles GoogleTest from. 64-bit Wine and
# the x86-64 cross compiler run the 64-bit clients that reach the component through the surrogate.
# wixl builds the installer package; msitools reads packages back.
packages=(
  cmake ninja-build g++ clang-format libgtest-dev googletest
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  g++-mingw-w64-x86-64-posix
  wine wine32:i386 wine64 python3
  wixl msitools
)

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  $sudo dpkg --add-architecture i386
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
