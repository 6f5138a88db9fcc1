#!/usr/bin/env bash
# The whole test suite: host unit tests (plain, AddressSanitizer with UndefinedBehaviorSanitizer,
# ThreadSanitizer), then the end-to-end tests under Wine.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
bash "$root/scripts/build.sh"

# The style is clang-format's: a file that it would change fails the run.
git -C "$root" ls-files '*.cpp' '*.h' | (cd "$root" && xargs clang-format --dry-run --Werror)

ctest --test-dir "$root/build/host" --output-on-failure --no-tests=error -j "$(nproc)"

for sanitizer in address,undefined thread; do
  dir="$root/build/host-${sanitizer%%,*}"
  cmake -S "$root" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DZQ_SANITIZE="$sanitizer" >/dev/null
  cmake --build "$dir"
  # A stage that ran no test (a label lost, a build that made none) fails rather than passes.
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$(nproc)" -L sanitize
done

# The Wine tests share one fresh prefix for the run.
export ZQ_WINEPREFIX="$root/build/test-prefix"
rm -rf "$ZQ_WINEPREFIX"
# Made, and its session started, before the tests start: a test that made it on first use would
# count its first start (half a minute, several on a loaded machine) in its own time limit.
bash "$root/cmake/wine-run.sh" --prepare
trap 'bash "$root/cmake/wine-run.sh" --end-session' EXIT
ctest --test-dir "$root/build/win" --output-on-failure --no-tests=error -j "$(nproc)"
