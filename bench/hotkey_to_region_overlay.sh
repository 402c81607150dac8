#!/usr/bin/env bash
# Hotkey to region overlay: the time from the region screenshot's hotkey to
# the region overlay drawn on screen (its "Drag to select a region" bar at
# the top of the screen, dark where the desktop was light), in the real
# program signed in against the fake backend (the runs of tests/e2e, which
# this reuses: it starts its own session). The first run right after the
# sign-in ("at load"), then five more, each cancelled with Escape; prints
# each, then min/median/max and the goal.
#   bash bench/hotkey_to_region_overlay.sh build/src/bin/zuvor/zuvor
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
readonly runs=6
readonly goal_ms=300
# The bar's dark chip, in the middle at the top of a 1920x1080 screen.
readonly probe_x=960 probe_y=30
log=$home/hotkey_to_region_overlay.log
: >"$log"

cat >"$config_dir/hotkeys.json" <<'JSON'
[{"leaf_id":"image.capture.region","mods":["Super","Shift"],"code":"Digit3","enabled":true}]
JSON
# A light desktop where the bar will show.
xsetroot -solid '#e8e8e8'

start_signed_in "$program"
# The main window steps aside: the probe sees the desktop.
xdotool windowminimize "$main" 2>/dev/null || xdotool windowunmap "$main"
overlay_gone() { ! window_of_role region-overlay-0 >/dev/null; }
waits_for 30 "a clear desktop" overlay_gone

times=()
for run in $(seq "$runs"); do
  ms=$("$(dirname "${BASH_SOURCE[0]}")/overlay_watch.py" super+shift+3 "$probe_x" "$probe_y" 60 30) ||
    fail "no region overlay drawn within 30 s (run $run)"
  times+=("$ms")
  echo "run $run$( ((run == 1)) && echo ' (at load)'): hotkey to region overlay ${ms} ms"
  overlay=$(wait_role region-overlay-0)
  xdotool windowfocus "$overlay" 2>/dev/null; xdotool key Escape
  waits_for 30 "the overlay closing on Escape" overlay_gone
done

later=("${times[@]:1}")
read -r min median max < <(printf '%s\n' "${later[@]}" | sort -n | awk '{ v[NR] = $1 } END { print v[1], v[int((NR + 1) / 2)], v[NR] }')
echo "hotkey to region overlay: at load ${times[0]} ms; then min ${min} ms, median ${median} ms, max ${max} ms; goal <= ${goal_ms} ms: $( ((times[0] <= goal_ms && max <= goal_ms)) && echo met || echo missed)"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
