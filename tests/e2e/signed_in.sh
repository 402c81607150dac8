# shellcheck shell=bash
# Helpers for tests that run the program signed in, sourced by them:
#
#   source tests/e2e/signed_in.sh
#   e2e_init                       # a private folder ($e2e_home), cleaned at exit
#   e2e_own_display                # an X display and window manager of the test's own
#   e2e_private_keyring            # a session bus with an unlocked keyring of its own
#   e2e_start_backend              # the fake backend; sets $backend
#   e2e_start_signin ID EMAIL PW   # the sign-in stand-in with one account; sets
#                                  #   $signin_origin and $signin_key
#   e2e_seed_signed_in ID EMAIL    # the keyring holds a signed-in account of ID that
#                                  #   the fake backend accepts (no sign-in screen)
#   e2e_start_program PROGRAM LOG  # the program against them; sets $pid
#   e2e_wait_for WHAT COMMAND...   # waits while the program runs
#   e2e_main_window                # its main window's id
#   e2e_shot WINDOW FILE           # a screenshot once the window's pixels settle
#   e2e_frame_requests             # how often the signed-in shell has started
#   e2e_stop_program               # SIGTERM, and the exit status 0
#
# Why a keyring of its own: the program keeps its sign-in in one entry of
# the keyring (service $ZUVOR_CREDENTIAL_SERVICE, account "refresh_token"),
# and the tests of a session run in parallel: on the session's keyring one
# test's sign-in would replace another's. The keyring is started as
# scripts/session starts the session's: gnome-keyring's secrets component,
# unlocked with a password.
#
# Needs: ZUVOR_FAKE_BACKEND (tests/fake-backend/main.mjs), ZUVOR_FAKE_SIGNIN
# (tests/fake-signin/main.mjs), ZUVOR_CREDENTIAL_SERVICE (the build's
# credential service name), and the session's XAUTHORITY.

# A service starts in well under a second here; the margin covers a loaded
# two-core machine starting its first web process.
readonly e2e_start_timeout_s=30
readonly e2e_keyring_password=zuvor-e2e
# A window shows in well under a second here; the page's sign-in runs a few
# round trips to loopback servers. The margin covers a loaded two-core
# machine starting its first web process, beside a suite that keeps every
# core busy (a sign-in was seen to take over 60 s there).
readonly e2e_appear_timeout_s=120
# An exit request is handled at once; saving window state takes a moment.
readonly e2e_exit_timeout_s=15

e2e_fail() {
  echo "FAIL: $*" >&2
  [[ -n ${pid-} ]] && kill -KILL "$pid" 2>/dev/null
  exit 1
}

e2e_pids=()
e2e_cleanup() {
  [[ -n ${pid-} ]] && kill -KILL "$pid" 2>/dev/null
  # Latest first: the keyring before its bus, the window manager before its display.
  local i
  for ((i = ${#e2e_pids[@]} - 1; i >= 0; i--)); do
    kill "${e2e_pids[i]}" 2>/dev/null
  done
  [[ -n ${e2e_home-} && -d $e2e_home ]] && rm -rf "$e2e_home"
}

e2e_init() {
  e2e_home=$(mktemp -d)
  trap e2e_cleanup EXIT
  # A runtime folder of its own: the program's single-instance socket lives
  # there, and other tests start programs at the same time.
  mkdir -m 700 "$e2e_home/run"
  export XDG_RUNTIME_DIR=$e2e_home/run
  export XDG_DATA_HOME=$e2e_home/data XDG_CONFIG_HOME=$e2e_home/config
  # No global hotkeys: other tests type them on the session's display.
  mkdir -p "$XDG_DATA_HOME" "$XDG_CONFIG_HOME/com.tarvelin.zuvor"
  printf '[]' >"$XDG_CONFIG_HOME/com.tarvelin.zuvor/hotkeys.json"
}

# Waits until the command succeeds: e2e_wait SECONDS WHAT COMMAND...
e2e_wait() {
  local deadline=$((SECONDS + $1)) what=$2
  shift 2
  until "$@" >/dev/null 2>&1; do
    ((SECONDS < deadline)) || e2e_fail "$what"
    sleep 0.1
  done
}

# Keys typed by other tests on the session's display cannot reach a program
# on a display of its own, nor can this test's keys reach theirs. The
# session's cookie is for every display number.
e2e_own_display() {
  local number="" deadline=$((SECONDS + e2e_start_timeout_s))
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$XAUTHORITY" \
    3>"$e2e_home/display" </dev/null >"$e2e_home/Xvfb.log" 2>&1 &
  e2e_pids+=($!)
  until read -r number 2>/dev/null <"$e2e_home/display" && [[ $number =~ ^[0-9]+$ ]]; do
    ((SECONDS < deadline)) || e2e_fail "no display of its own: $(cat "$e2e_home/Xvfb.log")"
    sleep 0.05
  done
  export DISPLAY=:$number
  openbox --sm-disable </dev/null >"$e2e_home/openbox.log" 2>&1 &
  e2e_pids+=($!)
  e2e_wait "$e2e_start_timeout_s" "no window manager on $DISPLAY: $(cat "$e2e_home/openbox.log")" \
    sh -c "xprop -root _NET_SUPPORTING_WM_CHECK | grep -q 'window id'"
}

e2e_keyring_works() {
  printf probe | timeout 5 secret-tool store --label=zuvor-e2e-probe zuvor-e2e probe &&
    [[ $(timeout 5 secret-tool lookup zuvor-e2e probe) == probe ]] &&
    timeout 5 secret-tool clear zuvor-e2e probe
}

e2e_private_keyring() {
  local address=""
  dbus-daemon --session --nofork --nopidfile --address="unix:path=$XDG_RUNTIME_DIR/bus" --print-address=3 \
    3>"$e2e_home/bus" </dev/null >"$e2e_home/dbus.log" 2>&1 &
  e2e_pids+=($!)
  e2e_wait "$e2e_start_timeout_s" "no session bus: $(cat "$e2e_home/dbus.log")" \
    sh -c "read -r a <'$e2e_home/bus' && [ -n \"\$a\" ]"
  read -r address <"$e2e_home/bus"
  export DBUS_SESSION_BUS_ADDRESS=$address
  printf '%s' "$e2e_keyring_password" | gnome-keyring-daemon --foreground --unlock --components=secrets \
    >"$e2e_home/keyring.log" 2>&1 &
  e2e_pids+=($!)
  # Asked only once the daemon owns the name: an earlier call would make
  # the bus start a second, locked one.
  e2e_wait "$e2e_start_timeout_s" "no keyring on the bus: $(cat "$e2e_home/keyring.log")" \
    sh -c "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus \
      org.freedesktop.DBus.NameHasOwner string:org.freedesktop.secrets | grep -q 'boolean true'"
  e2e_wait "$e2e_start_timeout_s" "the keyring does not store: $(cat "$e2e_home/keyring.log")" e2e_keyring_works
}

# Starts `node SCRIPT ARGS...` ending with this script (its standard input
# is a pipe that closes then) and sets e2e_line to the first line of its
# output matching PATTERN: e2e_node_server NAME PATTERN SCRIPT ARGS...
# (Not in a command substitution: the pipe would close with the subshell.)
e2e_node_server() {
  local name=$1 pattern=$2 out=$e2e_home/$1.out fd deadline=$((SECONDS + e2e_start_timeout_s))
  shift 2
  exec {fd}> >(exec node "$@" --stdin-lifeline >"$out" 2>&1)
  e2e_line=""
  while ((SECONDS < deadline)); do
    e2e_line=$(grep -m1 "$pattern" "$out")
    [[ -n $e2e_line ]] && return 0
    sleep 0.1
  done
  e2e_fail "$name did not start: $(cat "$out")"
}

e2e_start_backend() {
  e2e_node_server backend '^fake-backend listening http://127\.0\.0\.1:[0-9]*$' "$ZUVOR_FAKE_BACKEND"
  backend=${e2e_line#fake-backend listening }
}

# The backend's user record for ID with EMAIL, so that the page reads a
# profile.
e2e_backend_user() {
  jq -n --arg id "$1" --arg email "$2" '{user: {id: $id, email: $email}}' |
    curl -sf -H 'content-type: application/json' --data-binary @- "$backend/__fake/users" >/dev/null ||
    e2e_fail "the fake backend took no user"
}

e2e_start_signin() {
  e2e_backend_user "$1" "$2"
  e2e_node_server signin '^fake-signin listening http://127\.0\.0\.1:[0-9]* pk_live_[A-Za-z0-9+/=]*$' \
    "$ZUVOR_FAKE_SIGNIN" --backend "$backend" --user "$1" --email "$2" --password "$3"
  read -r _ _ signin_origin signin_key <<<"$e2e_line"
}

# The keyring's sign-in document, or nothing.
e2e_credential_document() {
  secret-tool lookup service "$ZUVOR_CREDENTIAL_SERVICE" account refresh_token
}

e2e_seed_signed_in() {
  local refresh
  e2e_backend_user "$1" "$2"
  refresh=$(jq -n --arg id "$1" '{userId: $id}' |
    curl -sf -H 'content-type: application/json' --data-binary @- "$backend/__fake/auth/refresh-token" |
    jq -r .token) || e2e_fail "the fake backend gave no refresh token"
  jq -cn --arg id "$1" --arg email "$2" --arg token "$refresh" \
    '{active: $id, accounts: [{userId: $id, refreshToken: $token, email: $email, displayName: null, avatarUrl: null}]}' |
    secret-tool store --label="Zuvor" service "$ZUVOR_CREDENTIAL_SERVICE" account refresh_token ||
    e2e_fail "the keyring took no document"
}

e2e_start_program() {
  e2e_log=$2
  ZUVOR_TEST_BACKEND_ORIGIN=$backend ZUVOR_TEST_SIGN_IN_ORIGIN=${signin_origin-} ZUVOR_TEST_SIGN_IN_KEY=${signin_key-} \
    "$1" >>"$2" 2>&1 &
  pid=$!
}

# The fake backend's log as "METHOD PATH" lines.
e2e_backend_requests() { curl -sf "$backend/__fake/requests" | jq -r '.[] | "\(.method) \(.path)"'; }
# How many lines of standard input match: e2e_count PATTERN.
e2e_count() { grep -c -- "$1" || true; }

# The first visible window of the program titled "Zuvor".
e2e_main_window() { xdotool search --all --onlyvisible --pid "$pid" --name '^Zuvor$' 2>/dev/null | head -n 1; }
e2e_has_main_window() { [[ -n $(e2e_main_window) ]]; }

e2e_wait_for() {
  local what=$1 deadline=$((SECONDS + e2e_appear_timeout_s))
  shift
  until "$@"; do
    kill -0 "$pid" 2>/dev/null || e2e_fail "the program ended while waiting for $what (log: $e2e_log)"
    ((SECONDS < deadline)) || e2e_fail "no $what within $e2e_appear_timeout_s s (log: $e2e_log)"
    sleep 0.2
  done
}

e2e_stop_program() {
  kill -TERM "$pid"
  local deadline=$((SECONDS + e2e_exit_timeout_s)) status
  while kill -0 "$pid" 2>/dev/null; do
    ((SECONDS < deadline)) || e2e_fail "the program did not exit within $e2e_exit_timeout_s s"
    sleep 0.1
  done
  wait "$pid"
  status=$?
  ((status == 0)) || e2e_fail "exit status $status after SIGTERM (log: $e2e_log)"
  pid=""
}

# A screenshot of the main window once its pixels settle (the page paints
# after the window maps, and the frame fills in as its requests answer).
e2e_shot() {
  local window=$1 file=$2 previous="" current deadline=$((SECONDS + e2e_appear_timeout_s))
  while ((SECONDS < deadline)); do
    sleep 1
    current=$(import -window "$window" png:- 2>/dev/null | convert - -scale 25% rgb:- 2>/dev/null | sha256sum)
    [[ -n $previous && $current == "$previous" ]] && break
    previous=$current
  done
  import -window "$window" "$file" || e2e_fail "screenshot failed"
}

# Requests that only the signed-in shell makes (around the frame): the read
# of the user's preferences, whose theme it applies.
e2e_frame_requests() { e2e_backend_requests | e2e_count '^GET /api/user/me/preferences$'; }
