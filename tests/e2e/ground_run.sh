#!/usr/bin/env bash
# The main window's shared pieces in the real program's web view, without
# and then with a compositing manager: pointing at "Settings" in the header
# shows its name below the header (the header is at the window's top), and
# Escape hides it; "Report a problem" opens its dialog over the page and
# Escape closes it.
#   ground_run.sh PROGRAM ARTIFACT_DIR
# Judged from screenshots of the main window: the tooltip is the ink-dark
# box under the header, the dialog the white panel over the page, which it
# dims (the header too).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/ground_run.log
: >"$log"

# The page's colours in the light theme: the tooltip's ink, the account
# avatar's accent, the dialog's white panel (the page behind is #efeef2).
readonly ink=111111 accent=f03f1c panel=ffffff
# The header's height in the page.
readonly header_px=53

start_signed_in "$program"
read -r _ _ width _ <<<"$(geometry_of "$main")"

# seen COLOUR TOLERANCE COUNT X0 Y0 X1 Y1: whether the main window shows
# that much of the colour in the region now.
seen() {
  shot "$main" "$home/now.ppm" && "$e2e_dir/find_color.py" "$home/now.ppm" "$@" >/dev/null
}
# until_shown WHAT yes|no ARGS...: waits until `seen ARGS` says yes (or no).
until_shown() {
  local what=$1 want=$2 deadline=$((SECONDS + appear_timeout_s))
  shift 2
  while true; do
    if seen "$@"; then [[ $want == yes ]] && return 0; else [[ $want == no ]] && return 0; fi
    ((SECONDS < deadline)) || fail "$what"
    sleep "$poll_s"
  done
}

# The avatar at the header's right end places the navigation: left of it
# the New Zuvo button, then the bell, the report button and "Settings".
# The avatar alone lies in the header's last 40 pixels.
until_shown "the signed-in header never drew" yes $accent 24 100 $((width - 40)) 0 "$width" "$header_px"
box=$("$e2e_dir/find_color.py" "$home/now.ppm" $accent 24 100 $((width - 40)) 0 "$width" "$header_px")
read -r ax _ aw _ _ <<<"$box"
avatar_x=$((ax + aw / 2))
settings_x=$((avatar_x - 211)) report_x=$((avatar_x - 177))
tip_region=($((settings_x - 60)) "$header_px" $((settings_x + 60)) $((header_px + 40)))

check_tooltip() {
  local name=$1
  xdotool mousemove --window "$main" $((width / 2)) 400
  until_shown "a tooltip stayed up away from the header ($name)" no $ink 24 150 "${tip_region[@]}"
  xdotool mousemove --window "$main" "$settings_x" 26
  until_shown "no tooltip below \"Settings\" ($name)" yes $ink 24 150 "${tip_region[@]}"
  import -window "$main" "$artifacts/ground-tooltip-$name.png"
  xdotool key Escape
  until_shown "Escape left the tooltip up ($name)" no $ink 24 150 "${tip_region[@]}"
}

check_dialog() {
  local name=$1
  xdotool mousemove --window "$main" "$report_x" 26 click 1
  until_shown "no problem report dialog ($name)" yes $panel 3 5000 100 120 $((width - 100)) 400
  # The dialog dims the page behind it, the white header with it (the home
  # page's own white cards stay where the dialog was).
  until_shown "the header is not dimmed behind the dialog ($name)" no $panel 3 5000 0 0 "$width" "$header_px"
  import -window "$main" "$artifacts/ground-dialog-$name.png"
  xdotool key Escape
  until_shown "Escape left the dialog open ($name)" yes $panel 3 5000 0 0 "$width" "$header_px"
}

check_tooltip plain
check_dialog plain

xcompmgr >>"$log" 2>&1 &
program_pids+=("$!")
check_tooltip composited
check_dialog composited
echo "ground run: tooltip and dialog as expected, with and without a compositor"
