# shellcheck shell=bash
# Sourced by the end-to-end runs of the program (tests/e2e/*_run.sh and the
# stop-to-link benchmark): the program signed in against the fake backend,
# whose storage is the S3 test server, on a desktop of its own.
#
# Each run re-starts itself inside a session of its own (scripts/session):
# its own display, keyring, PulseAudio (the 440 Hz sine as the microphone)
# and bus, so the keys it types, the windows it looks for and the account it
# stores reach no other test, and no other test's reach it.
#   source lib.sh "$@"    (at the top of the run, with its arguments)
set -uo pipefail

e2e_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
if [[ ${ZUVOR_E2E_SESSION-} != "$$" ]]; then
  # The session's own pid marks the run started inside it (exec keeps it).
  exec env ZUVOR_E2E_SESSION=pending bash "$e2e_dir/../../scripts/session" -- \
    bash -c 'export ZUVOR_E2E_SESSION=$$; exec bash "$0" "$@"' "$(realpath "${BASH_SOURCE[1]}")" "$@"
fi

# tesseract's OpenMP threads spin while they wait for each other: on a
# loaded machine one line takes minutes instead of a fraction of a second.
export OMP_THREAD_LIMIT=1

# ZUVOR_E2E_TRACE=1 traces the run's commands on standard error.
[[ ${ZUVOR_E2E_TRACE-} == 1 ]] && set -x

# A window shows in well under a second here; the margin covers a loaded
# two-core machine starting the program's first web process.
readonly appear_timeout_s=60
# Uploads of a few megabytes over loopback end in a second or two; the
# margin covers the program's follow-up work on a loaded machine.
readonly upload_timeout_s=120
# The poll interval of the waits: short beside a window's appearance.
readonly poll_s=0.1

home=$(mktemp -d)
pid=""
program_pids=()
cleanup_e2e() {
  local p
  for p in "${program_pids[@]}"; do kill -KILL "$p" 2>/dev/null; done
  for p in "${program_pids[@]}"; do wait "$p" 2>/dev/null; done
  rm -rf "$home"
}
trap cleanup_e2e EXIT

fail() {
  echo "FAIL: $*" >&2
  [[ -n ${log-} && -f $log ]] && { echo "--- last lines of $log" >&2; tail -n 40 "$log" >&2; }
  [[ -n ${backend-} ]] && { echo "--- backend requests" >&2; backend_requests | tail -n 60 >&2; }
  [[ -n ${artifacts-} && -n ${log-} ]] && import -window root "$artifacts/$(basename "$log" .log)-failure.png" 2>/dev/null
  exit 1
}

# Private folders: the single-instance socket, the settings (hotkeys.json)
# and the recordings of this run alone.
mkdir -m 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
readonly config_dir=$XDG_CONFIG_HOME/com.tarvelin.zuvor
readonly recordings_dir=$XDG_DATA_HOME/com.tarvelin.zuvor/recordings
mkdir -p "$config_dir" "$XDG_DATA_HOME"

# The run's hotkeys: a full-screen screenshot and an armed full-screen
# recording, on the session's own display only.
cat >"$config_dir/hotkeys.json" <<'JSON'
[{"leaf_id":"image.capture.full_screen","mods":["Super","Shift"],"code":"Digit1","enabled":true},
 {"leaf_id":"video.capture","mods":["Super","Shift"],"code":"Digit2","enabled":true}]
JSON

# waits_for SECONDS WHAT COMMAND...: until COMMAND succeeds, or fails the run.
waits_for() {
  local bound=$1 what=$2 deadline
  shift 2
  deadline=$((SECONDS + bound))
  until "$@"; do
    ((SECONDS < deadline)) || fail "no $what within $bound s"
    [[ -z $pid ]] || kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for $what"
    sleep "$poll_s"
  done
}

# --- the backend and the account -------------------------------------------

# Starts tests/e2e/backend.mjs; sets `backend` (its origin), `refresh`
# (the user's refresh token) and `backend_pid`. It ends with the run: its
# standard input is a pipe that closes then.
start_backend() {
  local out=$home/backend.out
  exec 9> >(exec node "$e2e_dir/backend.mjs" >"$out" 2>"$home/backend.err")
  backend_pid=$!
  backend_ready() {
    backend=$(sed -n 's/^fake-backend listening \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$out")
    refresh=$(sed -n 's/^refresh-token \(rt_[0-9a-f-]*\)$/\1/p' "$out")
    [[ -n $backend && -n $refresh ]]
  }
  waits_for "$appear_timeout_s" "fake backend ($(cat "$home/backend.err" 2>/dev/null))" backend_ready
}

# Takes the backend off the network and brings it back (backend.mjs): its
# port refuses connections in between, and it keeps what it held.
backend_says() { grep -c "^fake-backend $1\$" "$home/backend.out"; }
pause_backend() {
  local before
  before=$(backend_says paused)
  kill -USR1 "$backend_pid" || fail "no backend process to pause"
  paused_more() { (($(backend_says paused) > before)); }
  waits_for "$appear_timeout_s" "backend pause" paused_more
}
resume_backend() {
  local before
  before=$(backend_says resumed)
  kill -USR2 "$backend_pid" || fail "no backend process to resume"
  resumed_more() { (($(backend_says resumed) > before)); }
  waits_for "$appear_timeout_s" "backend resume" resumed_more
}

# The backend's request log as "METHOD PATH" lines.
backend_requests() {
  curl -sf "$backend/__fake/requests" | jq -r '.[] | "\(.method) \(.path)"'
}
# How many thumbnails the program has read from the backend so far.
thumb_reads() { backend_requests | grep -Ec '^GET /v/[^/]+/thumb\?' || true; }
# SIGTERM to the program of start_program and its exit awaited.
readonly kProgramStop_s=30 # a signed-in program saves and stops well within this
stop_program() {
  kill -TERM "$pid" 2>/dev/null
  local deadline=$((SECONDS + kProgramStop_s))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep "$poll_s"; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not stop on SIGTERM"
  wait "$pid" 2>/dev/null
  pid=""
}
# True once a request matching the extended regular expression arrived.
# (grep reads to the end: with pipefail, a writer cut off by `grep -q`
# would fail the pipeline.)
requested() { backend_requests | grep -Ec -- "$1" >/dev/null; }
# The user's shares with what was attached to them (backend.mjs).
shares() { curl -sf "$backend/__fake/e2e/shares"; }

source "$e2e_dir/seed_account.sh"

# --- the program ----------------------------------------------------------

# start_program PROGRAM: signed in as the backend's user; sets `pid`. With
# `stamped` set (the benches), each line of the program's output goes to the
# log after its arrival time (epoch seconds).
start_program() {
  if [[ -n ${stamped:-} ]]; then
    ZUVOR_TEST_BACKEND_ORIGIN=$backend ZUVOR_WEBVIEW_CONSOLE=1 "$1" \
      > >(while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >>"$log") 2>&1 &
  else
    ZUVOR_TEST_BACKEND_ORIGIN=$backend ZUVOR_WEBVIEW_CONSOLE=1 "$1" >>"$log" 2>&1 &
  fi
  pid=$!
  program_pids+=("$pid")
}

# start_signed_in PROGRAM: the fake backend, the seeded account and the
# program, waited for until its page has signed in (the stored token
# refreshed, the user and their preferences read); sets `main` to the main
# window.
start_signed_in() {
  start_backend
  seed_account user_e2e "$refresh"
  start_program "$1"
  main=$(wait_role main)
  waits_for "$appear_timeout_s" "sign-in at the backend" requested '^GET /api/user/me$'
  waits_for "$appear_timeout_s" "the signed-in page's preferences" requested '^GET /api/user/me/preferences$'
}

# The program's visible window whose WM_WINDOW_ROLE is ROLE (its label:
# "main", "recorder-controls", "post-capture-hud"...), or nothing.
window_of_role() {
  local id
  for id in $(xdotool search --all --onlyvisible --pid "$pid" --name '' 2>/dev/null); do
    if [[ $(xprop -id "$id" WM_WINDOW_ROLE 2>/dev/null) == *"= \"$1\"" ]]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# wait_role ROLE [SECONDS]: prints the window once it shows.
wait_role() {
  local id="" deadline=$((SECONDS + ${2:-$appear_timeout_s}))
  until id=$(window_of_role "$1"); do
    ((SECONDS < deadline)) || fail "no \"$1\" window within ${2:-$appear_timeout_s} s"
    kill -0 "$pid" 2>/dev/null || fail "the program ended while waiting for its \"$1\" window"
    sleep "$poll_s"
  done
  echo "$id"
}

# Where a window is on the screen: "X Y WIDTH HEIGHT".
geometry_of() {
  xwininfo -id "$1" | awk '/Absolute upper-left X/ {x=$4} /Absolute upper-left Y/ {y=$4}
    /Width:/ {w=$2} /Height:/ {h=$2} END {print x, y, w, h}'
}

# shot WINDOW FILE: the window's pixels as a binary PPM.
shot() { import -window "$1" -depth 8 "ppm:$2" 2>/dev/null; }

# click_colour WINDOW RRGGBB X0 Y0 X1 Y1: clicks the middle of what has that
# colour inside the window's region (window coordinates), as a user would.
click_colour() {
  local window=$1 colour=$2 box x y w h _
  shot "$window" "$home/click.ppm" || return 1
  box=$("$e2e_dir/find_color.py" "$home/click.ppm" "$colour" 24 20 "$3" "$4" "$5" "$6") || return 1
  read -r x y w h _ <<<"$box"
  xdotool mousemove --window "$window" $((x + w / 2)) $((y + h / 2)) click 1
}

# A changing screen: the desktop's background steps through colours while
# the run records.
animate_desktop() {
  (
    local i=0
    while :; do
      xsetroot -solid "#$(printf '%02x%02x%02x' $((i * 37 % 256)) $((i * 91 % 256)) $((i * 53 % 256)))"
      i=$((i + 1))
      sleep 0.2
    done
  ) &
  program_pids+=($!)
}

# --- recordings through the recorder controls -------------------------------

# The colour of the bar's Start and Stop buttons (recorder-controls.css).
readonly bar_button_colour=e5484d
# The bar's header row ends above this (window pixels): the toggles below
# it have red edges while on.
readonly bar_header_px=64
# The page lets clicks through its transparent margins and takes them
# again once its pointer events (or, while it lets them through, its pointer
# poll every 33 ms) find the pointer over the panel; a click right after the
# pointer arrives could still fall through, so it waits a little first.
readonly pointer_settle_s=0.3

# aim_bar_button BAR: puts the pointer on the red button at the right of the
# bar's header row (Start while armed, Stop while recording); the status
# dot, red too while recording, sits on the left half.
aim_bar_button() {
  local bar=$1 box x y w h width _
  shot "$bar" "$home/bar.ppm" || return 1
  read -r _ _ width _ <<<"$(geometry_of "$bar")"
  box=$("$e2e_dir/find_color.py" "$home/bar.ppm" "$bar_button_colour" 24 100 $((width / 2)) 0 "$width" "$bar_header_px") ||
    return 1
  read -r x y w h _ <<<"$box"
  xdotool mousemove --window "$bar" $((x + w / 2)) $((y + h / 2))
  sleep "$pointer_settle_s"
}

# Arms a full-screen recording with its hotkey (typed again until the bar
# shows) and prints the recorder controls' window once Start can be clicked.
arm_recording() {
  local bar="" deadline=$((SECONDS + appear_timeout_s))
  until bar=$(window_of_role recorder-controls); do
    ((SECONDS < deadline)) || fail "the recording hotkey showed no recorder controls"
    xdotool key super+shift+2
    for _ in $(seq 30); do
      window_of_role recorder-controls >/dev/null && break
      sleep "$poll_s"
    done
  done
  start_ready() {
    shot "$bar" "$home/bar.ppm" && "$e2e_dir/find_color.py" "$home/bar.ppm" "$bar_button_colour" 24 100 216 0 432 "$bar_header_px" >/dev/null
  }
  waits_for "$appear_timeout_s" "Start button on the recorder controls" start_ready
  echo "$bar"
}

# How many recording drafts the page created (one per recording start).
drafts() { backend_requests | grep -c '^POST /api/shares/recording-drafts$'; }

# start_recording BAR: clicks Start and waits until the recording runs (the
# page creates the recording's draft share right after the recorder started).
start_recording() {
  local before
  before=$(drafts)
  aim_bar_button "$1" || fail "no Start button on the recorder controls"
  xdotool click 1
  more_drafts() { (($(drafts) > before)); }
  waits_for "$appear_timeout_s" "recording start (draft share)" more_drafts
}

# When the running recording started, in epoch seconds: the recorder names
# its file "zuvor-" and the start time in milliseconds.
recording_started_at() {
  local newest
  newest=$(find "$recordings_dir" -maxdepth 1 -name 'zuvor-*.mp4' -printf '%f\n' 2>/dev/null | sort | tail -n 1)
  [[ $newest =~ ^zuvor-([0-9]{13})\.mp4$ ]] || return 1
  awk -v ms="${BASH_REMATCH[1]}" 'BEGIN { printf "%.3f", ms / 1000 }'
}

# The recorder's breadcrumb of the running recording, removed by its stop.
recording_breadcrumb() { [[ -n $(find "$XDG_DATA_HOME" -name 'recording-state*.json' 2>/dev/null) ]]; }

# stop_at BAR EPOCH_SECONDS: aims at Stop, then clicks it at that time; prints
# the time of the click.
stop_at() {
  waits_for "$appear_timeout_s" "Stop button on the recorder controls" aim_bar_button "$1"
  sleep "$(awk -v at="$2" -v now="$EPOCHREALTIME" 'BEGIN { d = at - now; printf "%.3f", (d > 0 ? d : 0) }')"
  echo "$EPOCHREALTIME"
  xdotool click 1
}

# click_share_on_panel PANEL: the main half of the post-capture panel's
# share button, which copies the share's link (and closes the panel soon
# after): the accent-coloured button that begins the row of actions along
# the panel's bottom, below the preview, in the left half.
click_share_on_panel() {
  local panel=$1 box x y w h pw ph _
  read -r _ _ pw ph <<<"$(geometry_of "$panel")"
  shot "$panel" "$home/panel.ppm" || return 1
  box=$("$e2e_dir/find_color.py" "$home/panel.ppm" f03f1c 24 100 0 $((ph - 50)) $((pw / 2)) "$ph") || return 1
  read -r x y w h _ <<<"$box"
  xdotool mousemove --window "$panel" $((x + 12)) $((y + h / 2))
  sleep "$pointer_settle_s"
  xdotool click 1
}

# check_tone_wav FILE WHAT: FILE is a 16 kHz mono 16-bit WAV of at least a
# second whose strongest frequency is the session microphone's $sine_hz
# and much of whose power is in it; WHAT names it in a failure. Leaves the
# analysis in `info`. The peak may sit a few hertz off: on a machine loaded
# far past its cores the sound server's pace drifts (436 Hz was read, at
# load 35 on 8 cores, from takes whose power was still mostly at 440 Hz),
# and `share` (the power at exactly $sine_hz) is what tells the tone apart
# from silence or another source (either gives a share near 0). Far past its
# cores the web view's audio also loses whole blocks, and each seam spreads
# some power off the tone: a 4 s dictation at load 30 on 15 cores kept
# 2.2 s of samples with a share of 0.45.
readonly kTonePeakDrift_hz=6
readonly kToneShareFloor=0.3
check_tone_wav() {
  local file=$1 what=$2 field peak seconds share
  info=$(python3 "$e2e_dir/wav_tone.py" "$file" "$sine_hz")
  echo "$what: $info"
  for field in riff=RIFF wave=WAVE format=1 channels=1 rate=16000 bits=16 whole=yes; do
    [[ " $info " == *" $field "* ]] || fail "$what is not as recorded ($field): $info"
  done
  peak=$(sed -n 's/.* peak_hz=\([0-9]*\) .*/\1/p' <<<"$info")
  ((peak >= sine_hz - kTonePeakDrift_hz && peak <= sine_hz + kTonePeakDrift_hz)) || fail "$what peaks at $peak Hz, not $sine_hz: $info"
  seconds=$(sed -n 's/.* seconds=\([0-9.]*\) .*/\1/p' <<<"$info")
  share=$(sed -n 's/.* share=\([0-9.]*\)$/\1/p' <<<"$info")
  awk -v s="$seconds" -v p="$share" -v floor="$kToneShareFloor" 'BEGIN { exit !(s >= 1 && p > floor) }' ||
    fail "$what holds $seconds s, $share of its power at $sine_hz Hz: $info"
}

# type_clipboard_hotkey WHAT: the From Clipboard hotkey, typed again until
# the dialog it opens asks the backend for its description (the hotkey
# reaches the page once its capture entry is in place); WHAT names the
# dialog in a failure.
type_clipboard_hotkey() {
  local deadline=$((SECONDS + appear_timeout_s))
  until requested '^POST /api/describe-media$'; do
    ((SECONDS < deadline)) || fail "the clipboard hotkey opened no $1"
    xdotool key super+shift+3
    for _ in $(seq 50); do
      requested '^POST /api/describe-media$' && break
      sleep "$poll_s"
    done
  done
}
