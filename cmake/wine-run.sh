#!/usr/bin/env bash
# Runs a command under Wine in a private prefix (ZQ_WINEPREFIX, or build/wineprefix beside this
# repository), creating the prefix on first use. Wine's own chatter is silenced.
#
#   wine-run.sh <program> [arguments...]    runs the program in the prefix
#   wine-run.sh --windows-path <path>        prints the path as the prefix's programs are to see it
#   wine-run.sh --map-drive                  maps the repository's drive in the prefix (made by
#                                            another tool, such as a 64-bit one)
#   wine-run.sh --prepare                    creates the prefix, if it is not there, and ends
#
# Programs see the repository on a drive of its own, so that the paths that they are given stay
# short and plain ASCII wherever the clone lies: a clone's folder may be long enough to take a
# program's path past what Windows programs accept, or hold letters that a prefix run under
# another locale reads differently. Wine names a file below the repository on this drive too.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd -P)
export WINEPREFIX="${ZQ_WINEPREFIX:-$here/build/wineprefix}"
drive=R:
# Wine keeps its drives as links named in lower case.
link_name=${drive,,}

windows_path() {  # unix path
  local path
  path=$(realpath -m "$1")
  case "$path/" in
    "$here"/*) path="$drive${path#"$here"}" ;;
    *) path="Z:$path" ;;
  esac
  printf '%s\n' "${path//\//\\}"
}

drive_is_mapped() {
  [ "$(readlink "$WINEPREFIX/dosdevices/$link_name")" = "$here" ]
}

map_drive() {
  ln -sfn "$here" "$WINEPREFIX/dosdevices/$link_name"
}

case "${1-}" in
  --windows-path)
    windows_path "$2"
    exit 0
    ;;
  --map-drive)
    map_drive
    exit 0
    ;;
esac

export WINEDEBUG="${WINEDEBUG:--all}"
export WINEARCH=win32
# No Mono or Gecko install prompts in a headless run.
export WINEDLLOVERRIDES="${WINEDLLOVERRIDES:-mscoree,mshtml=}"
if [ ! -f "$WINEPREFIX/system.reg" ] || ! drive_is_mapped; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    [ -f "$WINEPREFIX/system.reg" ] || { wineboot -i >/dev/null 2>&1; wineserver -w; }
    drive_is_mapped || map_drive
  ) 9>"$WINEPREFIX.lock"
fi
[ "${1-}" = --prepare ] && exit 0
exec wine "$@"
