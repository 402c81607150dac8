#!/usr/bin/env bash
# The real program signed in, a full-screen recording armed by its hotkey:
# the recorder controls show at the size their page lays out (432x214) and
# the whole panel stands inside the window with the page's margins around
# it (18 px above and below), in the user's theme (THEME, from the user's
# preferences), first without a compositing manager, then with xcompmgr.
#   controls_run.sh PROGRAM ARTIFACT_DIR THEME
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2 theme=$3
mkdir -p "$artifacts"
log=$artifacts/controls_run_$theme.log
: >"$log"
# The bar's window and its panel (recorder-controls.css, controlsModel.ts):
# the page's padding of 18 px above and below the panel, whose border is
# 1 px; the panel's background in each theme (theme/tokens.css).
readonly bar_w=432 bar_h=214 page_pad_px=18
declare -A panel_colour=([light]=ffffff [dark]=1f1f23)
# Where the panel's background starts and ends may be off by the
# antialiasing of its rounded border.
readonly edge_slack_px=2

# The user's theme, which the backend stand-in answers in their
# preferences, and the desktop's: the bar is made at start, before the main
# page has the user's choice, and takes the desktop's until it is loaded
# again (a window shows a theme change once it reloads).
export ZUVOR_E2E_THEME=$theme
[[ $theme == dark ]] && export GTK_THEME=Adwaita:dark
start_signed_in "$program"
bar=$(arm_recording)

# The panel's background inside the window: "X Y WIDTH HEIGHT" of its box.
panel_box() {
  shot "$bar" "$home/bar.ppm" &&
    "$e2e_dir/find_color.py" "$home/bar.ppm" "${panel_colour[$theme]}" 3 2000 0 0 "$bar_w" "$bar_h"
}

# The bar's size, and its panel whole within it, margins included.
check_fit() {
  local what=$1 w h box x y pw ph
  read -r _ _ w h <<<"$(geometry_of "$bar")"
  ((w == bar_w && h == bar_h)) || fail "$what: the recorder controls are ${w}x$h, not ${bar_w}x$bar_h"
  box=$(panel_box) || fail "$what: no panel of the $theme theme in the recorder controls"
  read -r x y pw ph _ <<<"$box"
  local top=$((y - page_pad_px - 1)) bottom=$((bar_h - page_pad_px - 1 - (y + ph)))
  ((top * top <= edge_slack_px * edge_slack_px && bottom * bottom <= edge_slack_px * edge_slack_px)) ||
    fail "$what: the panel's background spans rows $y to $((y + ph)) of the ${bar_h} px window, not $((page_pad_px + 1)) to $((bar_h - page_pad_px - 1))"
  echo "$what: the recorder controls ${w}x$h, the panel's background at $x,$y ${pw}x$ph"
}

# What the screen shows around the bar, once its pixels settle.
settled_shot() {
  local file=$1 bx by previous="" current deadline=$((SECONDS + appear_timeout_s))
  read -r bx by _ _ <<<"$(geometry_of "$bar")"
  local area="$((bar_w + 48))x$((bar_h + 48))+$((bx - 24))+$((by - 24))"
  while ((SECONDS < deadline)); do
    current=$(import -window root -crop "$area" rgb:- 2>/dev/null | sha256sum)
    [[ -n $previous && $current == "$previous" ]] && break
    previous=$current
    sleep 0.5
  done
  import -window root -crop "$area" +repage "$file" 2>/dev/null || fail "no screenshot of the recorder controls"
}

check_fit "without a compositing manager"
settled_shot "$artifacts/controls-$theme-plain.png"

# The same bar with a compositing manager blending its window.
"$e2e_dir/compositing.py" && fail "a compositing manager ran before xcompmgr was started"
xcompmgr >>"$log" 2>&1 &
program_pids+=($!)
waits_for "$appear_timeout_s" "xcompmgr compositing the screen" "$e2e_dir/compositing.py"
settled_shot "$artifacts/controls-$theme-composited.png"
check_fit "with a compositing manager"
