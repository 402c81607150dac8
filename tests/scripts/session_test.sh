#!/usr/bin/env bash
# scripts/session leaves nothing behind: whichever way the command or the
# session ends, its exit status comes through, every process of the session
# (the services and the command's strays) is gone, the temporary HOME is
# removed, and processes outside the session keep running.
#
#   session_test.sh PATH/TO/scripts/session
set -uo pipefail

session=${1:?usage: session_test.sh PATH/TO/scripts/session}
work=$(mktemp -d /tmp/zuvor-session-test.XXXXXX)
decoy=""
trap '[[ -n $decoy ]] && kill "$decoy" 2>/dev/null; rm -rf "$work"' EXIT

# Long enough for a start-up and shutdown on a loaded CI machine; a session
# that takes longer counts as hung.
readonly session_deadline_s=30

failures=0
fail() {
  echo "FAIL [$case_name]: $*" >&2
  failures=$((failures + 1))
}

alive() {
  local stat
  stat=$(cat "/proc/$1/stat" 2>/dev/null) || return 1
  stat=${stat##*) }
  [[ ${stat:0:1} != [ZX] ]]
}

# Live processes whose environment carries MARK (set only on the session's
# command line, so only the session and what it started have it).
marked() {
  local files file pid
  files=$(grep -lsz -- "^ZUVOR_TEST_MARK=$1\$" /proc/[0-9]*/environ)
  for file in $files; do
    pid=${file#/proc/}
    pid=${pid%/environ}
    alive "$pid" && echo "$pid"
  done
}

wait_for_file() {
  local i
  for ((i = 0; i < session_deadline_s * 50; i++)); do
    [[ -e $1 ]] && return 0
    sleep 0.02
  done
  return 1
}

# What the command inside the session records before it ends as MODE says.
cat >"$work/inner.sh" <<'EOF'
out=$1
mode=$2
cp "$ZUVOR_SESSION_PIDS" "$out/pids"
# The session script is this shell's parent: its children as ps sees them.
ps -o pid=,comm= --ppid "$PPID" >"$out/children"
printf '%s\n' "$HOME" >"$out/home"
printf '%s\n' "$DISPLAY" >"$out/display"
printf '%s\n' "$DBUS_SESSION_BUS_ADDRESS" >"$out/bus"
# The notification-area watcher answers, with no item registered yet.
xdpyinfo >/dev/null 2>&1 && pactl info >/dev/null 2>&1 && [ "$("$ZUVOR_SNI_HOST" items)" = "[]" ] &&
  echo ok >"$out/services"
# A stray that left the session's process tree.
setsid sleep 300 </dev/null >/dev/null 2>&1 &
echo $! >"$out/stray"
: >"$out/ready"
case $mode in
  exit7) exit 7 ;;
  kill9) kill -9 $$ ;;
  wait) sleep 300 ;;
esac
EOF

# A process of the caller that must survive every case.
sleep 300 &
decoy=$!

outer_display=${DISPLAY-}
outer_bus=${DBUS_SESSION_BUS_ADDRESS-}

# name | inner mode | signal sent to the session | expected status | PATH prefix
cases=(
  "exit-status|exit7|-|7|"
  "command-killed|kill9|-|137|"
  "session-terminated|wait|TERM|143|"
  "session-interrupted|wait|INT|130|"
  "service-fails|exit7|-|125|fake-pulseaudio"
)

for entry in "${cases[@]}"; do
  IFS='|' read -r case_name mode signal expected fake <<<"$entry"
  out=$work/$case_name
  mkdir -p "$out" "$out/tmp"
  mark="$case_name-$$-$RANDOM"
  path=$PATH
  if [[ -n $fake ]]; then
    # A pulseaudio that refuses to start: the services already started must
    # be ended and the command must not run.
    mkdir -p "$out/bin"
    printf '#!/bin/sh\necho "refusing to start" >&2\nexit 1\n' >"$out/bin/pulseaudio"
    chmod +x "$out/bin/pulseaudio"
    path=$out/bin:$PATH
  fi

  # Bash starts background jobs with SIGINT ignored; the session must see it.
  env --default-signal=INT PATH="$path" TMPDIR="$out/tmp" ZUVOR_TEST_MARK="$mark" \
    bash "$session" -- sh "$work/inner.sh" "$out" "$mode" 2>"$out/stderr" &
  session_pid=$!

  if [[ $signal != - ]]; then
    if wait_for_file "$out/ready"; then
      kill -s "$signal" "$session_pid"
    else
      fail "the command never started"
    fi
  fi
  for ((i = 0; i < session_deadline_s * 50; i++)); do
    alive "$session_pid" || break
    sleep 0.02
  done
  if alive "$session_pid"; then
    fail "the session did not end within $session_deadline_s s"
    kill -KILL "$session_pid"
  fi
  wait "$session_pid"
  status=$?
  ((status == expected)) || fail "status $status, expected $expected"

  if [[ -n $fake ]]; then
    [[ -e $out/ready ]] && fail "the command ran although pulseaudio failed"
    grep -q "pulseaudio exited during start-up" "$out/stderr" ||
      fail "no clear error text: $(cat "$out/stderr")"
    grep -q "refusing to start" "$out/stderr" || fail "the service's log is not shown"
  else
    [[ -s $out/services ]] || fail "X, PulseAudio or the tray watcher did not answer inside the session"
    for name in Xvfb openbox pulseaudio dbus-daemon gnome-keyring-daemon desktop-recorder; do
      grep -q "^$name [0-9]*\$" "$out/pids" || fail "no $name in the session's list"
      # ps shortens names to 15 characters.
      grep -q " ${name:0:15}\$" "$out/children" || fail "no $name among the session's children"
    done
    # The watcher runs in python: ps names it by its interpreter.
    grep -q "^sni-host [0-9]*\$" "$out/pids" || fail "no sni-host in the session's list"
    [[ -n $outer_display && $(cat "$out/display") == "$outer_display" ]] &&
      fail "the session reused the caller's display"
    [[ -n $outer_bus && $(cat "$out/bus") == "$outer_bus" ]] &&
      fail "the session reused the caller's bus"
    read -r home <"$out/home"
    [[ -e $home ]] && fail "the temporary HOME $home is still there"
    read -r display <"$out/display"
    xvfb_pid=$(awk '$1 == "Xvfb" {print $2}' "$out/pids")
    lock=/tmp/.X${display#:}-lock
    [[ -e $lock && $(tr -d ' \n' 2>/dev/null <"$lock") == "$xvfb_pid" ]] &&
      fail "the display's lock file $lock is still there"
    for pid in $(awk '{print $2}' "$out/pids") $(awk '{print $1}' "$out/children") \
      $(cat "$out/stray"); do
      alive "$pid" && fail "pid $pid ($(cat "/proc/$pid/comm" 2>/dev/null)) is still running"
    done
  fi
  left=$(marked "$mark")
  [[ -n $left ]] && fail "processes of the session still running: $left"
  [[ -n $(ls -A "$out/tmp") ]] && fail "temporary files left: $(ls -A "$out/tmp")"
done

case_name=caller
alive "$decoy" || fail "a process outside the session was ended"
# Inside an outer session (as under scripts/test) its services must be intact.
if [[ ${ZUVOR_SESSION-} == 1 ]]; then
  xdpyinfo >/dev/null 2>&1 || fail "the outer session's X server is gone"
  pactl info >/dev/null 2>&1 || fail "the outer session's PulseAudio is gone"
  if secret-tool store --label=check zuvor-session-test check <<<pw; then
    secret-tool clear zuvor-session-test check
  else
    fail "the outer session's keyring is gone"
  fi
fi

((failures == 0)) || exit 1
echo "session: all cases passed"
