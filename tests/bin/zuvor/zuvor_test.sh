#!/usr/bin/env bash
# The program zuvor on the session's display:
#   zuvor_test.sh starts PROGRAM ARTIFACT_DIR
#     it starts, its "main" window appears, and SIGTERM ends it with 0;
#   zuvor_test.sh close PROGRAM ARTIFACT_DIR
#     the window manager's close of the main window hides it and the
#     program keeps running; SIGTERM then ends it with 0;
#   zuvor_test.sh storage PROGRAM ARTIFACT_DIR
#     with no writable data folder only the storage error box appears, and
#     the program exits with 0 once it is dismissed;
#   zuvor_test.sh tray PROGRAM ARTIFACT_DIR
#     its notification-area item is on the session's watcher with the
#     signed-out menu, the default full-screen hotkey reaches the main page,
#     and the menu's "Quit Zuvor" ends it with 0;
#   zuvor_test.sh receipt PROGRAM ARTIFACT_DIR
#     with ZUVOR_STARTUP_SMOKE_RECEIPT set it writes the one-line receipt
#     and exits 0 by itself; a receipt path it cannot write exits 1;
#   zuvor_test.sh backend PROGRAM ARTIFACT_DIR
#     the main page's health check reaches the fake backend
#     ($ZUVOR_FAKE_BACKEND) that the test started on a free port and named
#     in ZUVOR_TEST_BACKEND_ORIGIN, and so does the start-up update check,
#     which finds no update: the main window comes up;
#   zuvor_test.sh update-later PROGRAM ARTIFACT_DIR
#     the fake backend's feed offers a newer version: "Remind Me Later"
#     writes the snooze file, and the next start asks nothing;
#   zuvor_test.sh update-forged PROGRAM ARTIFACT_DIR
#     the offered package does not match its signature: "Update Now" ends in
#     the update error box and the program file is unchanged;
#   zuvor_test.sh hotkey-keymap PROGRAM ARTIFACT_DIR
#     on a display whose keymap has "1" on another key, the default
#     full-screen hotkey typed as Super+Shift+1 reaches the main page, and
#     again after the layout changes to French while the program runs;
#   zuvor_test.sh update-install PROGRAM ARTIFACT_DIR
#     "Update Now" installs a good package over the program file and the
#     restart runs the installed program: the package's program writes a
#     marker (the old program would start again and ask for the same update).
# The update modes run a copy of the program, the file an install replaces,
# on a display of their own.
# Screenshots of what was on screen go to ARTIFACT_DIR.
set -uo pipefail

mode=$1 program=$2 artifacts=$3
mkdir -p "$artifacts"
# A window shows and paints in well under a second here; the bound of the
# waits covers a loaded machine starting its first web process (the main
# page's first paint took 30 to 40 s with the suite at twice the cores
# beside a busy loop on each), as tests/e2e's do.
readonly appear_timeout_s=60
# An exit request is handled at once; saving window state takes a moment.
readonly exit_timeout_s=15

fail() {
  echo "FAIL: $*" >&2
  [[ -n ${pid-} ]] && kill -KILL "$pid" 2>/dev/null
  exit 1
}

# Prints the first window of the program whose title matches, waiting for
# it. Only the program's own windows count: other tests may show windows of
# the same title on the same display at the same time.
# wait_window PATTERN [SECONDS]: appear_timeout_s unless given.
wait_window() {
  local pattern=$1 deadline=$((SECONDS + ${2:-$appear_timeout_s})) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null | head -n 1)
    [[ -n $id ]] && echo "$id" && return 0
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      echo "the program ended with status $? while waiting for \"$pattern\"" >&2
      return 1
    fi
    sleep 0.1
  done
  echo "no window \"$pattern\" within ${2:-$appear_timeout_s} s" >&2
  return 1
}

# wait_exit [SECONDS]: the exit's bound, exit_timeout_s unless given (a run
# that starts and ends by itself also waits for its start).
wait_exit() {
  local bound=${1:-$exit_timeout_s}
  local deadline=$((SECONDS + bound))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.1
  done
  fail "the program did not exit within ${bound} s"
}

home=$(mktemp -d)
own_x=()
trap '((${#own_x[@]})) && kill "${own_x[@]}" 2>/dev/null; rm -rf "$home"' EXIT

# Moves the program to a display of its own with a window manager. The update
# boxes come up above everything and take the focus, so keys that other tests
# type on the session's display would answer them (an "Update Now" typed for
# another program's box installs this one's package). The session's cookie
# is for every display number.
own_display() {
  local deadline=$((SECONDS + appear_timeout_s)) number=""
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset -auth "$XAUTHORITY" \
    3>"$home/display" </dev/null >"$home/Xvfb.log" 2>&1 &
  own_x+=($!)
  until read -r number <"$home/display" 2>/dev/null && [[ $number =~ ^[0-9]+$ ]]; do
    ((SECONDS < deadline)) || fail "no display of its own: $(cat "$home/Xvfb.log")"
    sleep 0.05
  done
  export DISPLAY=:$number
  openbox --sm-disable </dev/null >"$home/openbox.log" 2>&1 &
  own_x+=($!)
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    ((SECONDS < deadline)) || fail "no window manager on $DISPLAY: $(cat "$home/openbox.log")"
    sleep 0.05
  done
}
# A runtime folder of its own: the program's single-instance socket lives
# there, and the other modes and tests of the session start programs at the
# same time (with a shared one, a later start hands over to the first and
# ends).
mkdir -m 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run
# Only the tray mode takes the default global hotkey on the session's
# display (hotkey-keymap on a display of its own): the other modes run beside
# tests that type it.
if [[ $mode != tray && $mode != hotkey-keymap ]]; then
  mkdir -p "$home/config/com.tarvelin.zuvor"
  printf '[]' >"$home/config/com.tarvelin.zuvor/hotkeys.json"
fi
log=$artifacts/$mode.log

# Starts the fake backend on a free port and sets `backend` to its origin.
# It ends with this script: its standard input is a pipe that closes then.
start_backend() {
  local out=$home/backend.out deadline=$((SECONDS + appear_timeout_s))
  exec 9> >(exec node "$ZUVOR_FAKE_BACKEND" --stdin-lifeline >"$out" 2>&1)
  backend=""
  while ((SECONDS < deadline)); do
    backend=$(sed -n 's/^fake-backend listening \(http:\/\/127\.0\.0\.1:[0-9]*\)$/\1/p' "$out")
    [[ -n $backend ]] && return 0
    sleep 0.1
  done
  fail "the fake backend did not start: $(cat "$out")"
}

# The fake backend's request log as "METHOD PATH" lines.
backend_requests() {
  curl -sf "$backend/__fake/requests" | jq -r '.[] | "\(.method) \(.path)"'
}

# How many start-up update checks reached the fake backend.
update_checks() {
  backend_requests | grep -c '^GET /updater/linux/x86_64/[0-9.]*$'
}

# The feed offers version $1 of package file $2 with signature file $3.
offer_update() {
  jq -n --arg version "$1" --arg package "$(base64 -w0 "$2")" --arg signature "$(base64 -w0 "$3")" \
    '{version: $version, notes: "Faster saves", package: $package, signature: $signature}' |
    curl -sf -H 'content-type: application/json' --data-binary @- "$backend/__fake/updates" >/dev/null ||
    fail "the fake backend took no update offer"
}

# A signed package holding the program file "zuvor" with the text $2, at $1,
# and its signature made with the key in $home/update-key.*.
make_package() {
  local folder
  folder=$(mktemp -d -p "$home")
  printf '%s' "$2" >"$folder/zuvor"
  tar --format=ustar -cf "$1" -C "$folder" zuvor || fail "tar failed"
  [[ -f $home/update-key.sec ]] ||
    minisign -G -W -p "$home/update-key.pub" -s "$home/update-key.sec" >/dev/null || fail "minisign -G failed"
  minisign -S -s "$home/update-key.sec" -m "$1" -x "$1.minisig" -t "file:zuvor" >/dev/null || fail "minisign -S failed"
}

# Starts the program copy at $home/bin/zuvor against the fake backend.
start_copy() {
  XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config ZUVOR_TEST_BACKEND_ORIGIN=$backend \
    ZUVOR_TEST_UPDATE_PUBKEY=$(base64 -w0 "$home/update-key.pub") "$home/bin/zuvor" >>"$log" 2>&1 &
  pid=$!
}

# Types keys into a window of the program until it is gone; another test's
# window may take the focus in between.
answer_box() {
  local box=$1 keys=$2
  for _ in 1 2 3 4 5 6 7 8 9 10; do
    xwininfo -id "$box" >/dev/null 2>&1 || return 0
    timeout 20 xdotool windowactivate --sync "$box" 2>/dev/null || timeout 20 xdotool windowfocus --sync "$box" 2>/dev/null
    xdotool key "$keys"
    sleep 0.5
  done
  xwininfo -id "$box" >/dev/null 2>&1 && fail "the box $box did not go (log: $log)"
  return 0
}

case $mode in
  starts)
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$program" >"$log" 2>&1 &
    pid=$!
    window=$(wait_window '^Zuvor$') || fail "no visible window \"Zuvor\" appeared (log: $log)"
    # The window maps before its page has painted: wait until its pixels are
    # no longer one flat colour.
    deadline=$((SECONDS + appear_timeout_s))
    painted=""
    while ((SECONDS < deadline)); do
      spread=$(import -window "$window" png:- 2>/dev/null | convert - -format '%[fx:standard_deviation]' info: 2>/dev/null)
      if [[ -n $spread ]] && awk -v s="$spread" 'BEGIN { exit !(s > 0.001) }'; then
        painted=1
        break
      fi
      sleep 0.2
    done
    import -window root "$artifacts/main-window.png" || fail "screenshot failed"
    [[ -n $painted ]] || fail "the main window's page never painted (screenshot: $artifacts/main-window.png)"
    kill -TERM "$pid"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after SIGTERM (log: $log)"
    # The window state of "main" was saved, and nothing of the recorder
    # controls.
    state=$home/config/com.tarvelin.zuvor/.window-state.json
    [[ -f $state ]] || fail "no window state saved"
    grep -q '"main"' "$state" || fail "main window missing from $(cat "$state")"
    grep -q 'recorder-controls' "$state" && fail "recorder controls saved: $(cat "$state")"
    echo "window $window, exit 0"
    ;;
  close)
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$program" >"$log" 2>&1 &
    pid=$!
    window=$(wait_window '^Zuvor$') || fail "no visible window \"Zuvor\" appeared (log: $log)"
    # The window manager's close of this window, as its close button gives
    # it (Alt+F4 would close whichever window has the focus, now and then
    # another test's on the session's display). Under load the window
    # manager now and then drops a close that comes just after it took the
    # window: a user clicks again, every 3 s.
    hidden=""
    deadline=$((SECONDS + appear_timeout_s))
    next_click=0
    while ((SECONDS < deadline)); do
      if ((SECONDS >= next_click)); then
        "$(dirname "${BASH_SOURCE[0]}")/../../e2e/close_window.py" "$window" || fail "the close could not be asked for"
        next_click=$((SECONDS + 3))
      fi
      if xwininfo -id "$window" 2>/dev/null | grep -q 'Map State: IsUnMapped'; then
        hidden=1
        break
      fi
      sleep 0.2
    done
    [[ -n $hidden ]] || fail "the main window is still shown after its close (log: $log)"
    kill -0 "$pid" 2>/dev/null || fail "the program ended when its main window was closed (log: $log)"
    kill -TERM "$pid"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after SIGTERM (log: $log)"
    echo "window $window hidden, exit 0"
    ;;
  storage)
    # Both the data folder and the temporary folder lie under a regular
    # file: nothing can be created there, even as root.
    : >"$home/blocker"
    XDG_DATA_HOME=$home/blocker/data TMPDIR=$home/blocker/tmp XDG_CONFIG_HOME=$home/config \
      "$program" >"$log" 2>&1 &
    pid=$!
    box=$(wait_window 'Storage permission error') || fail "no storage error box appeared (log: $log)"
    [[ $(xdotool getwindowname "$box") == "Zuvor — Storage permission error" ]] ||
      fail "box title: $(xdotool getwindowname "$box")"
    xdotool search --all --onlyvisible --pid "$pid" --name '^Zuvor$' >/dev/null 2>&1 && fail "a main window appeared"
    sleep 0.5
    import -window root "$artifacts/storage-error-box.png" || fail "screenshot failed"
    # GTK ignores keys sent to a window directly; focus the box and type
    # into it as a user would. Another test's window may take the focus in
    # between, so try again until the box is gone.
    for _ in 1 2 3 4 5; do
      kill -0 "$pid" 2>/dev/null || break
      timeout 20 xdotool windowactivate --sync "$box" 2>/dev/null || timeout 20 xdotool windowfocus --sync "$box" 2>/dev/null
      xdotool key Return
      sleep 1
    done
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after the box (log: $log)"
    echo "box $box, exit 0"
    ;;
  tray)
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$program" >"$log" 2>&1 &
    pid=$!
    wait_window '^Zuvor$' >/dev/null || fail "no visible window \"Zuvor\" appeared (log: $log)"
    deadline=$((SECONDS + appear_timeout_s))
    item=""
    while ((SECONDS < deadline)) && [[ -z $item ]]; do
      item=$("$ZUVOR_SNI_HOST" find "$pid" 2>/dev/null) || item=""
    done
    [[ -n $item ]] || fail "no tray item of the program on the watcher: $("$ZUVOR_SNI_HOST" items)"
    layout=$("$ZUVOR_SNI_HOST" layout "$item")
    [[ $(jq -c '[.[] | .label]' <<<"$layout") == '["Sign In…","","Start at login","","Quit Zuvor"]' ]] ||
      fail "signed-out menu: $layout"
    [[ $(jq -c '.[4].shortcut' <<<"$layout") == '["Control+q"]' ]] || fail "quit accelerator: $layout"
    xdotool key super+shift+1
    deadline=$((SECONDS + appear_timeout_s))
    until grep -q '^\[capture\] eval dispatched preset=image.capture.full_screen$' "$log"; do
      ((SECONDS < deadline)) || fail "the hotkey did not reach the page (log: $log)"
      sleep 0.1
    done
    "$ZUVOR_SNI_HOST" click "$item" "Quit Zuvor" || fail "could not pick Quit Zuvor"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after Quit Zuvor (log: $log)"
    echo "item $item, exit 0"
    ;;
  receipt)
    receipt=$home/receipt.json
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config ZUVOR_STARTUP_SMOKE_RECEIPT=$receipt \
      "$program" >"$log" 2>&1 &
    pid=$!
    wait_exit $((appear_timeout_s + exit_timeout_s))
    status=$?
    ((status == 0)) || fail "exit status $status (log: $log; receipt: $(cat "$receipt" 2>&1))"
    [[ $(wc -l <"$receipt") == 0 ]] || fail "the receipt is not one line without a line break: $(cat "$receipt")"
    keys=$(jq -c 'keys_unsorted' "$receipt")
    [[ $keys == '["actual_login_tested","global_hotkeys","global_hotkeys_unchanged","normal_setup_completed","passed","platform","quit_dispatch","signed_in_native_menu_created","signed_out_native_menu_created","version"]' ]] ||
      fail "receipt keys: $keys"
    [[ $(jq -c '[.passed, .platform, .quit_dispatch, (.global_hotkeys | length)]' "$receipt") == '[true,"linux","requested_after_receipt",10]' ]] ||
      fail "receipt: $(cat "$receipt")"
    # A folder where the file should go: no receipt, exit 1.
    mkdir -p "$home/folder"
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config ZUVOR_STARTUP_SMOKE_RECEIPT=$home/folder \
      "$program" >"$log.folder" 2>&1 &
    pid=$!
    wait_exit $((appear_timeout_s + exit_timeout_s))
    status=$?
    ((status == 1)) || fail "exit status $status with a folder as the receipt path (log: $log.folder)"
    echo "receipt $(cat "$receipt"), exit 0"
    ;;
  backend)
    start_backend
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config ZUVOR_TEST_BACKEND_ORIGIN=$backend \
      "$program" >"$log" 2>&1 &
    pid=$!
    # The page checks once it has booted, after the update check: on a
    # loaded machine that is well after its window first appears.
    deadline=$((SECONDS + 3 * appear_timeout_s))
    until backend_requests | grep -qx 'GET /healthz'; do
      ((SECONDS < deadline)) || fail "no health check reached the fake backend: $(backend_requests) (log: $log)"
      kill -0 "$pid" 2>/dev/null || fail "the program ended (log: $log)"
      sleep 0.2
    done
    backend_requests | grep -qx 'GET /updater/linux/x86_64/[0-9.]*' ||
      fail "the start-up update check did not reach the fake backend: $(backend_requests)"
    # No update: the main window comes up without a question.
    wait_window '^Zuvor$' >/dev/null || fail "no visible window \"Zuvor\" appeared (log: $log)"
    kill -TERM "$pid"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after SIGTERM (log: $log)"
    echo "backend $backend: $(backend_requests | sort -u | tr '\n' ' ')"
    ;;
  update-later)
    own_display
    start_backend
    mkdir -p "$home/bin" && cp "$program" "$home/bin/zuvor"
    make_package "$home/package.tar" "new program"
    offer_update 99.0.0 "$home/package.tar" "$home/package.tar.minisig"
    start_copy
    # The question comes after the start-up check, which a loaded machine
    # slows as it does the page's first check (see backend).
    box=$(wait_window 'Update Zuvor' $((3 * appear_timeout_s))) || fail "no update question appeared (log: $log)"
    import -window root "$artifacts/update-question.png" 2>/dev/null
    # "Remind Me Later" is the button of the mnemonic R.
    answer_box "$box" alt+r
    wait_window '^Zuvor$' >/dev/null || fail "no main window after the snooze (log: $log)"
    snooze=$home/config/com.tarvelin.zuvor/update_snooze.json
    [[ -f $snooze ]] || fail "no snooze file"
    now=$(date +%s)
    until=$(jq -r '.until_unix' "$snooze")
    [[ $(cat "$snooze") == "{\"version\":\"99.0.0\",\"until_unix\":$until}" ]] || fail "snooze file: $(cat "$snooze")"
    ((until > now + 86400 - 120 && until <= now + 86400)) || fail "snoozed until $until, now $now"
    kill -TERM "$pid"
    wait_exit
    # The next start checks again and asks nothing while the snooze lasts.
    checks=$(update_checks)
    start_copy
    deadline=$((SECONDS + appear_timeout_s))
    until (($(update_checks) > checks)); do
      ((SECONDS < deadline)) || fail "the second start did not check for updates (log: $log)"
      sleep 0.2
    done
    wait_window '^Zuvor$' >/dev/null || fail "no main window on the second start (log: $log)"
    xdotool search --all --onlyvisible --pid "$pid" --name 'Update Zuvor' >/dev/null 2>&1 &&
      fail "the snoozed version was offered again"
    kill -TERM "$pid"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after SIGTERM (log: $log)"
    echo "snoozed: $(cat "$snooze")"
    ;;
  update-forged)
    own_display
    start_backend
    mkdir -p "$home/bin" && cp "$program" "$home/bin/zuvor"
    before=$(sha256sum <"$home/bin/zuvor")
    make_package "$home/package.tar" "new program"
    make_package "$home/forged.tar" "forged program"
    # The forged package under the real package's signature.
    offer_update 99.0.0 "$home/forged.tar" "$home/package.tar.minisig"
    start_copy
    # The question comes after the start-up check, which a loaded machine
    # slows as it does the page's first check (see backend).
    box=$(wait_window 'Update Zuvor' $((3 * appear_timeout_s))) || fail "no update question appeared (log: $log)"
    # "Update Now" is the button of the mnemonic U.
    answer_box "$box" alt+u
    error=$(wait_window 'Update error') || fail "no update error box appeared (log: $log)"
    import -window root "$artifacts/update-error.png" 2>/dev/null
    backend_requests | grep -qx 'GET /__updates/package' || fail "the package was not downloaded: $(backend_requests)"
    [[ $(sha256sum <"$home/bin/zuvor") == "$before" ]] || fail "the program file changed"
    leftover=$(find "$home/bin" -mindepth 1 ! -name zuvor)
    [[ -z $leftover ]] || fail "left beside the program: $leftover"
    answer_box "$error" Return
    wait_window '^Zuvor$' >/dev/null || fail "no main window after the failed update (log: $log)"
    kill -TERM "$pid"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after SIGTERM (log: $log)"
    echo "forged package refused, program unchanged"
    ;;
  hotkey-keymap)
    own_display
    # "1" and "2" trade keys: "1" is no longer on the key that its Linux
    # input code names on an evdev keymap.
    xmodmap -e 'keycode 10 = 2 at' -e 'keycode 11 = 1 exclam' || fail "xmodmap failed"
    XDG_DATA_HOME=$home/data XDG_CONFIG_HOME=$home/config "$program" >"$log" 2>&1 &
    pid=$!
    wait_window '^Zuvor$' >/dev/null || fail "no visible window \"Zuvor\" appeared (log: $log)"
    # Types the hotkey until the page has been handed its action N times (a
    # key typed before the program took the combination, or before it
    # followed a keymap change, reaches nobody).
    dispatched() { grep -c '^\[capture\] eval dispatched preset=image.capture.full_screen$' "$log"; }
    type_until() {
      local count=$1 deadline=$((SECONDS + appear_timeout_s))
      until (($(dispatched) >= count)); do
        ((SECONDS < deadline)) || fail "$2 (log: $log)"
        kill -0 "$pid" 2>/dev/null || fail "the program ended (log: $log)"
        xdotool key super+shift+1
        sleep 0.5
      done
    }
    type_until 1 "the hotkey did not fire with \"1\" on another key"
    setxkbmap fr || fail "setxkbmap failed"
    before=$(dispatched)
    type_until $((before + 1)) "the hotkey did not fire after the layout changed"
    kill -TERM "$pid"
    wait_exit
    status=$?
    ((status == 0)) || fail "exit status $status after SIGTERM (log: $log)"
    echo "the hotkey fired $(dispatched) times, on a moved key and after a layout change"
    ;;
  update-install)
    own_display
    start_backend
    mkdir -p "$home/bin" && cp "$program" "$home/bin/zuvor"
    # The new program only says that it ran, with what it was given.
    marker=$home/restarted
    new_program=$(printf '#!/bin/sh\nprintf "%%s\\n" "$0" "$@" >"%s"\n' "$marker")
    make_package "$home/package.tar" "$new_program"
    offer_update 99.0.0 "$home/package.tar" "$home/package.tar.minisig"
    start_copy
    # The question comes after the start-up check, which a loaded machine
    # slows as it does the page's first check (see backend).
    box=$(wait_window 'Update Zuvor' $((3 * appear_timeout_s))) || fail "no update question appeared (log: $log)"
    # "Update Now" is the button of the mnemonic U.
    answer_box "$box" alt+u
    # The restart replaces the process (its id stays): the new program
    # writes the marker and ends. Were the old program started again, it
    # would check and ask the same question once more.
    deadline=$((SECONDS + 3 * appear_timeout_s))
    until [[ -s $marker ]]; do
      ((SECONDS < deadline)) || fail "the installed program never ran (log: $log)"
      xdotool search --all --onlyvisible --pid "$pid" --name 'Update Zuvor' >/dev/null 2>&1 &&
        fail "the restart ran the old program, which asked for the update again (log: $log)"
      sleep 0.2
    done
    wait_exit
    status=$?
    ((status == 0)) || fail "the installed program ended with status $status"
    [[ $(head -n 1 "$marker") == "$home/bin/zuvor" ]] || fail "the restart ran $(head -n 1 "$marker")"
    [[ $(cat "$home/bin/zuvor") == "$new_program" ]] || fail "the program file is not the package's program"
    leftover=$(find "$home/bin" -mindepth 1 ! -name zuvor)
    [[ -z $leftover ]] || fail "left beside the program: $leftover"
    echo "installed and restarted: $(tr '\n' ' ' <"$marker")"
    ;;
  *)
    echo "usage: zuvor_test.sh starts|close|storage|tray|receipt|backend|update-later|update-forged|update-install|hotkey-keymap PROGRAM ARTIFACT_DIR" >&2
    exit 2
    ;;
esac
