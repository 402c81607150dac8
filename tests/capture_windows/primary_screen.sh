#!/usr/bin/env bash
# Runs a command in a desktop of its own whose one monitor is marked as the
# primary display, as a desktop's usually is, so that the windows placed on
# the primary monitor's work area have one; other tests keep the session
# they share as it is.
#
#   tests/capture_windows/primary_screen.sh CMD [ARGS...]
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
exec bash "$here/../../scripts/session" -- bash -c '
  set -e
  xrandr --output screen --primary
  exec "$@"' primary-screen "$@"
