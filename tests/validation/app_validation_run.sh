#!/usr/bin/env bash
# The program's camera self-test (ZUVOR_CAPTURE_VALIDATION_MODE=camera) as a
# whole run, on a display and a sound server of its own:
#   app_validation_run.sh pass PROGRAM ARTIFACT_DIR
#     the program records, checks and reports by itself and exits 0: the
#     report passes with every check in order, the recording plays with a
#     video stream of the region and an audio stream that holds the sound
#     server's 440 Hz tone, and the four frames are written;
#   app_validation_run.sh no-mic PROGRAM ARTIFACT_DIR
#     the same with the tone's source unloaded from the sound server: the
#     default input is then the null sink's monitor, which is no microphone,
#     so the recording has no microphone track; the audio check fails,
#     nothing is checked after it, and the program exits 1;
#   app_validation_run.sh two-monitors PROGRAM ARTIFACT_DIR
#     as pass, on a screen split into two monitors of which none is marked
#     primary: the first counts as the primary, and its middle is recorded.
# The program shows and focuses its main window, so it gets a display no
# other test types on.
set -uo pipefail

mode=$1 program=$2 artifacts=$3
# A run takes about fifteen seconds here; a loaded two-core machine starting
# its first web process and encoding meanwhile gets many times that.
readonly run_timeout_s=240
# Xvfb, openbox and PulseAudio are up in well under a second.
readonly start_timeout_s=30
# The tone the session's sound server plays into its sine source.
readonly tone_hz=440

home=$(mktemp -d)
own=()
cleanup() {
  ((${#own[@]})) && kill "${own[@]}" 2>/dev/null
  wait 2>/dev/null
  [[ -n ${ZUVOR_KEEP_RUN_HOME-} ]] || rm -rf "$home"
}
trap cleanup EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# Waits until the command succeeds.
wait_for() {
  local what=$1 deadline=$((SECONDS + start_timeout_s))
  shift
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || fail "$what not ready within $start_timeout_s s"
    sleep 0.05
  done
}

# --- a display of its own ---------------------------------------------------
# -retro: a patterned screen, so that a window drawn into the recorded region
# would change its pixels.
Xvfb -displayfd 3 -screen 0 1920x1080x24 -retro -nolisten tcp -noreset -auth "$XAUTHORITY" \
  3>"$home/display" </dev/null >"$home/Xvfb.log" 2>&1 &
own+=($!)
display_known() { read -r number <"$home/display" && [[ $number =~ ^[0-9]+$ ]]; }
wait_for "Xvfb" display_known
read -r number <"$home/display"
export DISPLAY=:$number
if [[ $mode == two-monitors ]]; then
  # Two monitors side by side and none marked primary, as many X11 desks
  # are (`xrandr --setmonitor` marks none): the scenario takes the first as
  # the primary and records the middle of it.
  xrandr --setmonitor zuvor-left 960/254x1080/286+0+0 screen >/dev/null &&
    xrandr --setmonitor zuvor-right 960/254x1080/286+960+0 none >/dev/null ||
    fail "could not split the screen into two monitors"
else
  # Its one monitor is the primary, as a desktop's usually is: the scenario
  # records the middle of the primary monitor.
  xrandr --output screen --primary || fail "could not mark the monitor primary"
fi
openbox --sm-disable </dev/null >"$home/openbox.log" 2>&1 &
own+=($!)
wm_running() { xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'; }
wait_for "openbox" wm_running

# --- a sound server of its own --------------------------------------------------
mkdir -m 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run
mkdir -p "$home/config/pulse" "$home/data" "$artifacts"
echo "autospawn = no" >"$home/config/pulse/client.conf"
export XDG_CONFIG_HOME=$home/config XDG_DATA_HOME=$home/data
cat >"$home/pulse.pa" <<PA
load-module module-null-sink sink_name=zuvor_null rate=48000 channels=2
load-module module-sine-source source_name=zuvor_sine frequency=$tone_hz rate=48000
set-default-sink zuvor_null
set-default-source zuvor_sine
load-module module-native-protocol-unix
PA
export PULSE_SERVER="unix:$XDG_RUNTIME_DIR/pulse/native"
# Kept off the session's bus and display, where the session's own server
# holds the names a second one would take and give up on.
DBUS_SESSION_BUS_ADDRESS=unix:path=$home/no-bus DISPLAY= pulseaudio --daemonize=no -n -F "$home/pulse.pa" --exit-idle-time=-1 --realtime=no --high-priority=no \
  --log-target=stderr </dev/null >"$home/pulseaudio.log" 2>&1 &
own+=($!)
default_source() { pactl info | sed -n 's/^Default Source: //p'; }
sine_default() { [[ $(default_source) == zuvor_sine ]]; }
wait_for "pulseaudio" sine_default
if [[ $mode == no-mic ]]; then
  pactl unload-module module-sine-source || fail "could not unload the sine source"
  monitor_default() { [[ $(default_source) == zuvor_null.monitor ]]; }
  wait_for "the null sink's monitor as the default source" monitor_default
fi

# --- the run ------------------------------------------------------------------
# The default global hotkey stays free for the tests that type it.
mkdir -p "$home/config/com.tarvelin.zuvor"
printf '[]' >"$home/config/com.tarvelin.zuvor/hotkeys.json"
run_dir=$artifacts/$mode
rm -rf "$run_dir"
log=$artifacts/$mode.log
ZUVOR_CAPTURE_VALIDATION_MODE=camera ZUVOR_CAPTURE_VALIDATION_ARTIFACT_DIR=$run_dir \
  timeout --kill-after=10 "$run_timeout_s" "$program" >"$log" 2>&1
status=$?
report=$run_dir/app-validation-manifest.json
[[ -f $report ]] || fail "no report (exit status $status; log: $log)"
summary=$(jq -c '[.passed, [.checks[] | "\(.name)=\(.status)"]]' "$report")

scenario_checks='"focus_zuvor_app_for_screen_recording_prompt=passed","screen_recording_permission=passed",'
scenario_checks+='"select_region=passed","focus_zuvor_app_for_camera_prompt=passed","camera_permission=passed",'
scenario_checks+='"mic_toggle_before_start=passed","show_zuvor_app_before_recording=passed",'
scenario_checks+='"hide_zuvor_app_before_recording=passed","start_region_recording=passed",'
scenario_checks+='"camera_permission_after_stream=passed","enable_camera_overlay_while_recording=passed",'
scenario_checks+='"disable_camera_overlay_while_recording=passed","re_enable_camera_overlay_while_recording=passed",'
scenario_checks+='"show_zuvor_app_while_recording=passed","hide_zuvor_app_while_recording=passed",'
scenario_checks+='"stop_region_recording=passed"'
recording=$run_dir/camera-toggle-region-with-mic.mov

case $mode in
  pass | two-monitors)
    ((status == 0)) || fail "exit status $status (log: $log; report: $summary)"
    expected="[true,[$scenario_checks,\"recording_audio_stream=passed\",\"recording_region_dimensions=passed\","
    expected+="\"camera_overlay_leaves_region_unchanged=passed\"]]"
    [[ $summary == "$expected" ]] || fail "report: $summary"
    # The camera came from the web engine's mock devices, and said so.
    jq -e '.checks[10].details | (.trackCount == 1) and (.devices | length > 0) and (.deviceId | length > 0)' \
      "$report" >/dev/null || fail "first camera report: $(jq -c '.checks[10].details' "$report")"
    # The middle of the screen, or of its left half.
    region_x=640
    [[ $mode == two-monitors ]] && region_x=160
    jq -e --argjson x "$region_x" '.checks[2].details.selected_region == {"h":480,"w":640,"x":$x,"y":300}' \
      "$report" >/dev/null || fail "region: $(jq -c '.checks[2].details' "$report")"

    streams=$(ffprobe -v error -show_entries stream=codec_type,width,height -of json "$recording" |
      jq -c '[.streams[] | [.codec_type, .width]] | sort')
    [[ $streams == '[["audio",null],["video",640]]' ]] || fail "recording streams: $streams"
    # The tone, not just any noise: its zero crossings over a second of the
    # decoded microphone track give its frequency.
    ffmpeg -v error -ss 1 -t 1 -i "$recording" -map 0:a:0 -ac 1 -ar 48000 -f s16le -acodec pcm_s16le - \
      </dev/null >"$home/tone.raw" || fail "could not decode the recording's audio"
    hz=$(python3 - "$home/tone.raw" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
samples = struct.unpack("<%dh" % (len(data) // 2), data[: len(data) // 2 * 2])
crossings = sum(1 for a, b in zip(samples, samples[1:]) if (a < 0) != (b < 0))
print(round(crossings / 2 / (len(samples) / 48000)))
PY
    )
    ((hz >= tone_hz - 20 && hz <= tone_hz + 20)) || fail "the microphone track is at $hz Hz, not $tone_hz Hz"

    for frame in 00-camera-off 01-camera-on 02-camera-hidden 03-camera-on-again; do
      size=$(ffprobe -v error -show_entries stream=width,height -of csv=p=0 \
        "$run_dir/camera-toggle-frames/$frame.png" 2>/dev/null)
      [[ $size == 640,480 ]] || fail "frame $frame: '$size'"
    done
    echo "passed: $summary; tone $hz Hz"
    ;;
  no-mic)
    ((status == 1)) || fail "exit status $status, expected 1 (log: $log; report: $summary)"
    expected="[false,[$scenario_checks,\"recording_audio_stream=failed\"]]"
    [[ $summary == "$expected" ]] || fail "report: $summary"
    error=$(jq -r '.checks[-1].details.error' "$report")
    [[ $error == "ffprobe found no microphone audio stream" ]] || fail "audio check: $error"
    [[ ! -e $run_dir/camera-toggle-frames ]] || fail "frames were extracted after the failed audio check"
    echo "failed as expected: $summary"
    ;;
  *)
    fail "unknown mode $mode"
    ;;
esac
