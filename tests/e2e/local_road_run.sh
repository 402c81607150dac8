#!/usr/bin/env bash
# The local road as a newcomer walks it on a machine without a display:
#   local_road_run.sh PROGRAM ARTIFACT_DIR
# scripts/run, given PROGRAM (a test build) instead of building one, starts
# the local stand-ins and the program inside a private desktop, and prints
# the demo account and the display. On that display, as a user: the demo
# account typed into the sign-in page, a full-screen screenshot by its
# default hotkey, its link copied from the tray menu. The link opens a page
# (HTTP 200) that holds the image, whose URL answers a WebP of the
# display's size that matches the screen at the hotkey. Nothing errors
# while the program starts. A second scripts/run over the same data folder
# and ports lists the Zuvo among the kept ones, and its link still answers
# the same image.
#
# Screenshots (the main window signed in, the screen at the hotkey), the
# stored image, the viewer page and both runs' output go to ARTIFACT_DIR.
set -uo pipefail

program=$1 artifacts=$2
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
mkdir -p "$artifacts"

# The stand-ins and a private desktop start in a few seconds; the margin
# covers a loaded two-core machine starting node and the program's first
# web process.
readonly start_timeout_s=120
# A window, a sign-in or an upload of a screenshot over loopback takes a
# second or two here; the margin covers a loaded machine.
readonly step_timeout_s=60
# SIGTERM ends the program and the stand-ins within a few seconds.
readonly stop_timeout_s=30
readonly poll_s=0.1

work=$(mktemp -d)
run_pid=""
stop_run() {
  [[ -n $run_pid ]] || return 0
  kill -TERM "$run_pid" 2>/dev/null
  local deadline=$((SECONDS + stop_timeout_s))
  while kill -0 "$run_pid" 2>/dev/null && ((SECONDS < deadline)); do sleep "$poll_s"; done
  kill -0 "$run_pid" 2>/dev/null && { kill -KILL "$run_pid" 2>/dev/null; echo "scripts/run did not stop on SIGTERM" >&2; }
  wait "$run_pid" 2>/dev/null
  run_pid=""
}
cleanup() {
  stop_run
  rm -rf "$work"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  if [[ -n ${out-} && -f $out ]]; then
    echo "--- scripts/run's output" >&2
    tail -n 30 "$out" >&2
  fi
  [[ -n ${DISPLAY-} ]] && import -window root "$artifacts/local-road-failure.png" 2>/dev/null
  exit 1
}

# waits_for WHAT COMMAND...: until COMMAND succeeds while scripts/run runs.
waits_for() {
  local what=$1 deadline=$((SECONDS + step_timeout_s))
  shift
  until "$@" >/dev/null; do
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended while waiting for $what"
    ((SECONDS < deadline)) || fail "no $what within $step_timeout_s s"
    sleep "$poll_s"
  done
}

# Three ports in a row that nothing listens on, below the range the system
# hands out for port 0, so no other test's server takes them in between.
free_ports() {
  python3 - <<'EOF'
import random, socket
for _ in range(200):
    base = random.randrange(20000, 32000)
    try:
        sockets = []
        for port in range(base, base + 3):
            s = socket.socket()
            s.bind(('127.0.0.1', port))
            sockets.append(s)
    except OSError:
        continue
    finally:
        for s in sockets:
            s.close()
    print(base)
    break
EOF
}
port=$(free_ports)
[[ -n $port ]] || fail "no three free ports in a row"
data=$work/data

# start_run N: scripts/run on no display, as on a headless machine, its
# output in $out; once the stand-ins are up, sets their origins and the demo
# account.
start_run() {
  out=$artifacts/local-road-run$1.out
  # Emptied here, not by the background start's redirection: the waits
  # below would otherwise read an earlier run's output before it is.
  : >"$out"
  (unset DISPLAY && exec bash "$root/scripts/run" --program "$program" --data "$data" --port "$port") \
    </dev/null >"$out" 2>&1 &
  run_pid=$!
  stand_ins_up() { [[ -n $(field 'sign in with the demo account: ') ]]; }
  waits_for_start 'local stand-ins' stand_ins_up
  backend=$(field '  backend  ' | cut -d' ' -f1)
  signin=$(field '  sign-in  ' | cut -d' ' -f1)
  read -r email password <<<"$(field 'sign in with the demo account: ' | sed 's/^e-mail \(.*\), password \(.*\)$/\1 \2/')"
  [[ $backend == "http://127.0.0.1:$port" && $signin == "http://127.0.0.1:$((port + 1))" ]] ||
    fail "the stand-ins are not on the ports asked for: backend $backend, sign-in $signin"
  [[ $email == *@* && -n $password ]] || fail "no demo account printed: $(field 'sign in')"
}
# The first line of scripts/run's output that begins "[run] PATTERN", without
# that beginning.
field() { sed -n "s/^\[run\] $1//p" "$out" | head -n 1; }
waits_for_start() {
  local what=$1 deadline=$((SECONDS + start_timeout_s))
  shift
  until "$@"; do
    kill -0 "$run_pid" 2>/dev/null || fail "scripts/run ended before the $what were up"
    ((SECONDS < deadline)) || fail "the $what were not up within $start_timeout_s s"
    sleep "$poll_s"
  done
}
# Once the program's private desktop is up: its display, cookie and bus as
# scripts/run printed them.
use_display() {
  local shot bus
  display_up() { [[ -n $(field 'a screenshot of it: ') && -n $(field 'its session bus.*: ') ]]; }
  waits_for_start "program's display and bus" display_up
  shot=$(field 'a screenshot of it: ')
  bus=$(field 'its session bus.*: ')
  [[ $shot =~ ^DISPLAY=(:[0-9]+)\ XAUTHORITY=([^ ]+)\ import ]] || fail "no display in \"$shot\""
  export DISPLAY=${BASH_REMATCH[1]} XAUTHORITY=${BASH_REMATCH[2]}
  [[ $bus =~ ^DBUS_SESSION_BUS_ADDRESS=(.+)$ ]] || fail "no session bus in \"$bus\""
  export DBUS_SESSION_BUS_ADDRESS=${BASH_REMATCH[1]}
}

requests() { curl -sf "$backend/__fake/requests" | jq -r '.[] | "\(.method) \(.path)"'; }
requested() { requests | grep -Ec -- "$1" >/dev/null; }
main_window() { xdotool search --all --onlyvisible --name '^Zuvor$' 2>/dev/null | head -n 1; }
has_main_window() { [[ -n $(main_window) ]]; }

# The screen once its pixels settle (the page paints after the window maps,
# and the frame fills in as its requests answer): the same over three looks
# a second apart in all, since a loaded machine can hold a half-painted page
# still for half a second.
settled_screen() {
  local file=$1 previous="" current same=0 deadline=$((SECONDS + step_timeout_s))
  while ((SECONDS < deadline)); do
    current=$(import -window root -scale 25% rgb:- 2>/dev/null | sha256sum)
    if [[ $current == "$previous" ]]; then
      ((++same >= 2)) && break
    else
      same=0
    fi
    previous=$current
    sleep 0.5
  done
  import -window root "$file" || fail "no screenshot of $DISPLAY"
}

# --- first run: sign in, a screenshot, its link -------------------------------
start_run 1
use_display
waits_for 'main window' has_main_window
window=$(main_window)
# The sign-in library has loaded when it has read the client.
signin_loaded() { curl -sf "$signin/__fake/requests" | grep -q '"/v1/client"'; }
waits_for 'sign-in service start' signin_loaded

# The landing screen's fields as a user reaches them: the first Tab stops at
# "Continue with a connected account", the next at "Email", then "Password".
# Keys typed before the web view has the focus are lost: typed again (each
# field's text replaced) until the stand-in sees the sign-in. The texts go
# through standard input: the demo password is random and may begin with
# "-", which xdotool would take for an option.
sign_ins() {
  curl -sf "$signin/__fake/requests" |
    jq '[.[] | select(.method == "POST" and .path == "/v1/client/sign_ins")] | length' || echo 0
}
for attempt in 1 2 3; do
  timeout 20 xdotool windowactivate --sync "$window" 2>/dev/null || timeout 20 xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 40 40 click 1
  xdotool key --delay 50 Tab Tab ctrl+a
  printf %s "$email" | xdotool type --delay 20 --file -
  xdotool key Tab ctrl+a
  printf %s "$password" | xdotool type --delay 20 --file -
  xdotool key Return
  deadline=$((SECONDS + 20))
  until (($(sign_ins) > 0)) || ((SECONDS >= deadline)); do sleep 0.2; done
  (($(sign_ins) > 0)) && break
  import -window "$window" "$artifacts/local-road-typed-$attempt.png" 2>/dev/null
done
(($(sign_ins) > 0)) || fail "the typed sign-in never reached the sign-in stand-in"
# Signed in: the page has exchanged the session and read the user's
# preferences, which only the signed-in frame does.
waits_for 'signed-in frame' requested '^GET /api/user/me/preferences$'
# The screen at the hotkey is the frame as drawn, not the loading screen
# before it: on a loaded machine that screen stays unchanged for seconds
# while the frame's code loads, and a still screen alone says nothing. The
# frame has drawn once its header shows the avatar (in the accent colour,
# in the header's last 40 pixels) and the library and the AI notice have
# asked for what they show.
readonly accent=f03f1c header_px=53
header_drawn() {
  local width
  width=$(xwininfo -id "$window" | awk '/Width:/ {print $2}')
  import -window "$window" -depth 8 "ppm:$work/main.ppm" 2>/dev/null &&
    "$root/tests/e2e/find_color.py" "$work/main.ppm" "$accent" 24 100 $((width - 40)) 0 "$width" "$header_px"
}
waits_for 'signed-in header' header_drawn
waits_for "the library's first page" requested '^GET /api/library/bootstrap'
waits_for "the AI notice's key status" requested '^GET /api/user/openai-key/status$'
settled_screen "$work/screen.png"
import -window "$window" "$artifacts/local-road-signed-in.png" 2>/dev/null
cp "$work/screen.png" "$artifacts/local-road-screen.png"

# Nothing errors while the program starts (the update check asks the
# backend stand-in, which answers that there is no update).
errors=$(sed -n '/^\[run\] its session bus/,$p' "$out" | grep -Ei 'error|fail' | head -n 5)
[[ -z $errors ]] || fail "the program's start printed: $errors"

# The default hotkey of a full-screen screenshot (Super+Shift+1). It
# reaches the page once its capture entry is in place: typed again until
# the share is created (a press during a capture is ignored by the page).
deadline=$((SECONDS + step_timeout_s))
until requested '^POST /api/shares$'; do
  ((SECONDS < deadline)) || fail "the hotkey started no upload: $(requests | tr '\n' ' ')"
  xdotool key super+shift+1
  for _ in $(seq 30); do
    requested '^POST /api/shares$' && break
    sleep "$poll_s"
  done
done
waits_for 'completed upload' requested '^PATCH /api/shares/[^/]+/complete$'
id=$(requests | sed -n 's|^PATCH /api/shares/\([^/]*\)/complete$|\1|p' | head -n 1)

# The link as a user takes it: "Copy Link — <title>" in the tray's menu.
tray_item() { /usr/bin/python3 "$root/scripts/sni-host" items 2>/dev/null | jq -r '.[0] // empty'; }
copy_entry() {
  local item
  item=$(tray_item) && [[ -n $item ]] &&
    /usr/bin/python3 "$root/scripts/sni-host" layout "$item" 2>/dev/null |
    jq -r '.[] | .label | select(startswith("Copy Link"))' | head -n 1 | grep .
}
waits_for 'Copy Link in the tray menu' copy_entry
entry=$(copy_entry)
/usr/bin/python3 "$root/scripts/sni-host" click "$(tray_item)" "$entry" >/dev/null ||
  fail "the tray's \"$entry\" could not be clicked"
copied() { xclip -selection clipboard -o 2>/dev/null | grep -Eq "^$backend/v/[^/]+$"; }
waits_for 'share link on the clipboard' copied
link=$(xclip -selection clipboard -o)
[[ $link == "$backend/v/$id" ]] || fail "the tray copied $link, the upload was share $id"

# open_link FILE: the link's page (200, HTML) and the image it holds, whose
# bytes go to FILE.
open_link() {
  local status type src
  read -r status type < <(curl -s -o "$work/page.html" -w '%{http_code} %{content_type}\n' "$link")
  [[ $status == 200 && $type == text/html* ]] || fail "$link answered $status ($type)"
  src=$(grep -o '<img [^>]*src="[^"]*"' "$work/page.html" | sed 's/.*src="\([^"]*\)"/\1/' | head -n 1)
  [[ -n $src ]] || fail "the page of $link holds no image: $(head -c 2000 "$work/page.html")"
  [[ $src == /* ]] && src=$backend$src
  read -r status type < <(curl -s -o "$1" -w '%{http_code} %{content_type}\n' "$src")
  [[ $status == 200 ]] || fail "the image $src answered $status"
  [[ $type == image/webp || $type == image/png ]] || fail "the image $src is $type"
}
open_link "$work/stored"
cp "$work/page.html" "$artifacts/local-road-viewer.html"
cp "$work/stored" "$artifacts/local-road-stored.webp"
title=$(sed -n 's|.*<h1>\(.*\)</h1>.*|\1|p' "$work/page.html")
[[ $entry == *"$title" ]] || fail "the page's title \"$title\" is not the tray's \"$entry\""

# The image is the screen: the display's size, and nearly every pixel as
# the screen showed it at the hotkey (a few differ by the encoding).
read -r width height < <(xdpyinfo | sed -n 's/^ *dimensions: *\([0-9]*\)x\([0-9]*\) pixels.*/\1 \2/p')
convert "$work/stored" "$work/stored.png" 2>/dev/null || dwebp -quiet "$work/stored" -o "$work/stored.png" ||
  fail "the stored image does not decode"
[[ $(identify -format '%w %h' "$work/stored.png") == "$width $height" ]] ||
  fail "the image is $(identify -format '%wx%h' "$work/stored.png"), the display ${width}x$height"
spread=$(convert "$work/stored.png" -colorspace gray -format '%[fx:standard_deviation]' info:)
awk -v s="$spread" 'BEGIN { exit !(s > 0.02) }' || fail "the image is one flat colour (spread $spread)"
differing=$(compare -metric AE -fuzz 8% "$work/screen.png" "$work/stored.png" null: 2>&1 | cut -d' ' -f1)
((${differing%.*} < width * height / 100)) ||
  fail "$differing of $((width * height)) pixels differ from the screen at the hotkey"

stop_run
unset DISPLAY XAUTHORITY DBUS_SESSION_BUS_ADDRESS

# --- second run: the Zuvo is still there ----------------------------------------
# Its link is listed among the kept Zuvos and answers the same image; the
# program's desktop need not be up for that.
start_run 2
listed() { grep -Fqx "[run]   $link  $title" "$out"; }
waits_for "$link  $title among the kept Zuvos" listed
open_link "$work/again"
cmp -s "$work/stored" "$work/again" || fail "the second run's $link answers other bytes"
stop_run

echo "share $id: $link, ${width}x$height image ($differing pixels off the screen); kept for the second run"
