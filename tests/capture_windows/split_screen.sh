#!/usr/bin/env bash
# Runs a command in a desktop of its own whose 1920x1080 screen is split into
# two monitors, 1280x1080 on the left and 640x1080 on the right, so that the
# tests of windows laid over monitors see two without changing the screen
# other tests share.
#
#   tests/capture_windows/split_screen.sh CMD [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../../scripts/session" -- bash -c '
  set -e
  xrandr --setmonitor zuvor-left 1280/338x1080/285+0+0 screen >/dev/null
  xrandr --setmonitor zuvor-right 640/169x1080/285+1280+0 none >/dev/null
  exec "$@"' split-screen "$@"
