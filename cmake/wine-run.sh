#!/usr/bin/env bash
# Runs a command under Wine in a private prefix (ZQ_WINEPREFIX, or build/wineprefix beside this
# repository), creating the prefix on first use. Wine's own chatter is silenced.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${ZQ_WINEPREFIX:-$here/build/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win32
# No Mono or Gecko install prompts in a headless run.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  mkdir -p "$WINEPREFIX"
  (flock 9; [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }) \
    9>"$WINEPREFIX.lock"
fi
exec wine "$@"
