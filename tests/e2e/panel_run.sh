#!/usr/bin/env bash
# The real program signed in, its main window closed (the program keeps it,
# hidden): the full-screen screenshot hotkey ends in the post-capture panel
# at the bottom right of the screen, which reads "Screenshot ready", and its
# share button puts the link of the share the backend created on the
# clipboard. The panel is shot in the user's theme (THEME, from the user's
# preferences), first without a compositing manager, then with xcompmgr.
# A second screenshot's panel "Open"s it: the main window shows again with
# the picture in its annotation editor.
#   panel_run.sh PROGRAM ARTIFACT_DIR THEME
# The panel's text is read from screenshots of its window (tesseract).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2 theme=$3
mkdir -p "$artifacts"
log=$artifacts/panel_run_$theme.log
: >"$log"
# The panel's place: 24 px from the screen's right edge, 96 px from its
# bottom (src/capture_windows/post_capture.cpp); a few pixels of slack for
# the window manager's placement.
readonly screen_w=1920 screen_h=1080 right_px=24 bottom_px=96 slack_px=8

# The user's theme, which the backend stand-in answers in their preferences.
export ZUVOR_E2E_THEME=$theme
start_signed_in "$program"

# The main window closed as a user closes it: Alt+F4 to the window manager.
timeout 20 xdotool windowactivate --sync "$main" >/dev/null 2>&1 || true
xdotool key alt+F4
main_hidden() { ! window_of_role main >/dev/null; }
waits_for "$appear_timeout_s" "the main window hidden after Alt+F4" main_hidden
kill -0 "$pid" 2>/dev/null || fail "closing the main window ended the program"

# The hotkey reaches the page once its capture entry is in place; it is
# typed again until the share is created (a press during a capture is
# ignored, so this never makes two).
deadline=$((SECONDS + appear_timeout_s))
until requested '^POST /api/shares$'; do
  ((SECONDS < deadline)) || fail "the hotkey started no upload: $(backend_requests | tr '\n' ' ')"
  xdotool key super+shift+1
  for _ in $(seq 50); do
    requested '^POST /api/shares$' && break
    sleep "$poll_s"
  done
done

panel=$(wait_role post-capture-hud "$upload_timeout_s")
# The pointer rests on the panel's preview (where no tooltip shows), which
# holds its countdown (30 s) while the run looks at it.
xdotool mousemove --window "$panel" 70 190
waits_for "$upload_timeout_s" "completed screenshot share" \
  bash -c "curl -sf '$backend/__fake/e2e/shares' | jq -e '.[] | select(.status == \"active\" and .contentType == \"image/webp\")' >/dev/null"
share=$(shares | jq -c '[.[] | select(.contentType == "image/webp")] | first')
id=$(jq -r .id <<<"$share")
viewer=$(jq -r .viewerUrl <<<"$share")
main_hidden || fail "the main window showed again for the screenshot"

read -r px py pw ph <<<"$(geometry_of "$panel")"
((pw == 360 && ph == 280)) || fail "the panel is ${pw}x$ph, not 360x280"
dx=$((screen_w - right_px - (px + pw))) dy=$((screen_h - bottom_px - (py + ph)))
((dx * dx <= slack_px * slack_px && dy * dy <= slack_px * slack_px)) ||
  fail "the panel is at $px,$py: not $right_px px from the right and $bottom_px px from the bottom"

# The panel's text, once it reads as the share's: its status line. Only the
# card is read (the bottom 150 px of the window), not the desktop around it.
panel_text() {
  local shot=$home/panel-text.png
  import -window "$panel" png:- 2>/dev/null | convert - -crop "${pw}x150+0+$((ph - 150))" +repage \
    -resize 300% -colorspace gray $([[ $theme == dark ]] && echo -negate) "$shot" 2>/dev/null || return 1
  timeout 60 tesseract "$shot" - --psm 6 2>/dev/null | tr -s ' \n' ' '
}
reads_ready() { panel_text | grep -qi "screenshot ready"; }
waits_for "$appear_timeout_s" "\"Screenshot ready\" on the panel" reads_ready

# What the screen shows around the panel, once its pixels settle.
settled_shot() {
  local file=$1 previous="" current deadline=$((SECONDS + appear_timeout_s))
  local area="$((pw + 48))x$((ph + 48))+$((px - 24))+$((py - 24))"
  while ((SECONDS < deadline)); do
    current=$(import -window root -crop "$area" rgb:- 2>/dev/null | sha256sum)
    [[ -n $previous && $current == "$previous" ]] && break
    previous=$current
    sleep 0.5
  done
  import -window root -crop "$area" +repage "$file" 2>/dev/null || fail "no screenshot of the panel"
}
settled_shot "$artifacts/panel-$theme-plain.png"

# The same panel with a compositing manager blending its window.
"$e2e_dir/compositing.py" && fail "a compositing manager ran before xcompmgr was started"
xcompmgr >>"$log" 2>&1 &
program_pids+=($!)
waits_for "$appear_timeout_s" "xcompmgr compositing the screen" "$e2e_dir/compositing.py"
settled_shot "$artifacts/panel-$theme-composited.png"
reads_ready || fail "with a compositing manager the panel reads \"$(panel_text)\""

# The share button copies the share's link: what the clipboard holds now
# is the address the backend gave the share.
: | xclip -selection clipboard 2>/dev/null
click_share_on_panel "$panel" || fail "no share button on the panel"
copied() { [[ $(xclip -o -selection clipboard 2>/dev/null) == "$viewer" ]]; }
waits_for "$appear_timeout_s" "the share's link ($viewer) on the clipboard" copied
# A share action closes the panel shortly after.
panel_gone() { ! window_of_role post-capture-hud >/dev/null; }
waits_for "$appear_timeout_s" "the panel closed after copying" panel_gone

# A second screenshot, and "Open" on its panel: the main window comes back
# with the picture in its annotation editor, and the panel goes.
before=$(backend_requests | grep -Ec '^POST /api/shares$')
more_shares() { (($(backend_requests | grep -Ec '^POST /api/shares$') > before)); }
xdotool key super+shift+1
waits_for "$upload_timeout_s" "a second screenshot share" more_shares
second=$(wait_role post-capture-hud "$upload_timeout_s")
waits_for "$appear_timeout_s" "\"Screenshot ready\" on the second panel" reads_ready
# "Open" sits beside the share button in the row of actions along the
# card's bottom (post-capture.css at the panel's 360x280).
xdotool mousemove --window "$second" 175 $((ph - 32))
sleep "$pointer_settle_s"
xdotool click 1
main=$(wait_role main "$appear_timeout_s")
main_text() {
  import -window "$main" png:- 2>/dev/null | convert - -crop 600x50+0+0 +repage -resize 300% \
    -colorspace gray -negate "$home/main-text.png" 2>/dev/null || return 1
  timeout 60 tesseract "$home/main-text.png" - --psm 6 2>/dev/null | tr -s ' \n' ' '
}
annotating() { main_text | grep -qi "annotate screenshot"; }
waits_for "$appear_timeout_s" "the annotation editor in the main window" annotating
import -window "$main" "$artifacts/panel-$theme-open-annotate.png" 2>/dev/null
waits_for "$appear_timeout_s" "the panel closed once the main window opened it" panel_gone

echo "share $id ($theme): the panel read \"Screenshot ready\" at $px,$py and copied $viewer; Open showed the next one in the annotation editor"
