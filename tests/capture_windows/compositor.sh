#!/usr/bin/env bash
# Runs a command in a desktop of its own as primary_screen.sh makes it, with
# a compositing manager (xcompmgr) drawing the windows, as many desktops
# have one: transparent windows get their see-through visual there. The
# command learns it from ZUVOR_TEST_COMPOSITOR=1 and waits for the manager
# itself; the manager ends with the command.
#
#   tests/capture_windows/compositor.sh CMD [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v xcompmgr >/dev/null || { echo "compositor.sh: xcompmgr is not installed (run scripts/setup)" >&2; exit 125; }
exec bash "$here/primary_screen.sh" bash -c '
  xcompmgr >/dev/null 2>&1 &
  compositor=$!
  status=0
  ZUVOR_TEST_COMPOSITOR=1 "$@" || status=$?
  kill "$compositor" 2>/dev/null
  wait "$compositor" 2>/dev/null
  exit "$status"' with-compositor "$@"
