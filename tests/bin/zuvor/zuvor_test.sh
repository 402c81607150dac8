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
#     and exits 0 by itself; a receipt path it cannot write exits 1.
# Screenshots of what was on screen go to ARTIFACT_DIR.
set -uo pipefail

mode=$1 program=$2 artifacts=$3
mkdir -p "$artifacts"
# A window shows in well under a second here; the margin covers a loaded
# machine starting its first web process.
readonly appear_timeout_s=30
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
wait_window() {
  local pattern=$1 deadline=$((SECONDS + appear_timeout_s)) id
  while ((SECONDS < deadline)); do
    id=$(xdotool search --all --onlyvisible --pid "$pid" --name "$pattern" 2>/dev/null | head -n 1)
    [[ -n $id ]] && echo "$id" && return 0
    kill -0 "$pid" 2>/dev/null || return 1
    sleep 0.1
  done
  return 1
}

wait_exit() {
  local deadline=$((SECONDS + exit_timeout_s))
  while ((SECONDS < deadline)); do
    if ! kill -0 "$pid" 2>/dev/null; then
      wait "$pid"
      return $?
    fi
    sleep 0.1
  done
  fail "the program did not exit within ${exit_timeout_s} s"
}

home=$(mktemp -d)
trap 'rm -rf "$home"' EXIT
# A runtime folder of its own: the program's single-instance socket lives
# there, and the other modes and tests of the session start programs at the
# same time (with a shared one, a later start hands over to the first and
# ends).
mkdir -m 700 "$home/run"
export XDG_RUNTIME_DIR=$home/run
# Only the tray mode takes the default global hotkey: the other modes run
# beside tests that type it.
if [[ $mode != tray ]]; then
  mkdir -p "$home/config/com.tarvelin.zuvor"
  printf '[]' >"$home/config/com.tarvelin.zuvor/hotkeys.json"
fi
log=$artifacts/$mode.log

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
    # The window manager's close, as a user gives it (openbox closes the
    # focused window on Alt+F4). Another test's window may take the focus
    # in between, so the close is given again until the window is gone.
    hidden=""
    deadline=$((SECONDS + appear_timeout_s))
    while ((SECONDS < deadline)); do
      xdotool windowactivate --sync "$window" key alt+F4 2>/dev/null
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
      xdotool windowactivate --sync "$box" 2>/dev/null || xdotool windowfocus --sync "$box" 2>/dev/null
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
    wait_exit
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
    wait_exit
    status=$?
    ((status == 1)) || fail "exit status $status with a folder as the receipt path (log: $log.folder)"
    echo "receipt $(cat "$receipt"), exit 0"
    ;;
  *)
    echo "usage: zuvor_test.sh starts|close|storage|tray|receipt PROGRAM ARTIFACT_DIR" >&2
    exit 2
    ;;
esac
