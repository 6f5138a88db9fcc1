#!/usr/bin/env bash
# Runs a command under Wine in a private prefix (ZQ_WINEPREFIX, or build/wineprefix beside this
# repository), creating the prefix on first use. Wine's own chatter is silenced.
#
#   wine-run.sh <program> [arguments...]    runs the program in the prefix
#   wine-run.sh --windows-path <path>        prints the path as the prefix's programs are to see it
#   wine-run.sh --map-drive                  maps the repository's drive in the prefix (made by
#                                            another tool, such as a 64-bit one)
#   wine-run.sh --prepare                    creates the prefix, if it is not there, starts its
#                                            session for a run of programs, and ends
#   wine-run.sh --end-session                ends the prefix's session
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
  --end-session)
    # A prefix without a session has none to end.
    wineserver -k 2>/dev/null || true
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
if [ "${1-}" = --prepare ]; then
  # A fault of Wine: the processes that a prefix's session starts on demand (the wineserver; the
  # services.exe, rpcss.exe, plugplay.exe and winedevice.exe of its boot; the explorer.exe of its
  # desktop) inherit the standard output and error of the program that first needs them, and hold
  # them until the session or the desktop ends, after the last program of the prefix. A harness
  # that reads a program's output to its end, as ctest does, then waits for every other program of
  # the prefix: a registration that took a second was timed with a neighbour that hung for 300 s.
  # So the run's session is started here with no output, and kept with its desktop until
  # --end-session by a command interpreter that waits for ever on a pipe that nobody writes. The
  # desktop is asked for here, which waits until it is up, so that no test meets its start.
  keeper="$WINEPREFIX.keeper"
  [ -p "$keeper" ] || mkfifo "$keeper"
  setsid wine cmd <>"$keeper" >/dev/null 2>&1 &
  wine rundll32 user32.dll,GetDesktopWindow </dev/null >/dev/null 2>&1
  exit 0
fi
exec wine "$@"
