#!/usr/bin/env bash
# The program's sign-in with a password, end to end:
#   sign_in.sh PROGRAM ARTIFACT_DIR
# against the fake backend and the sign-in stand-in, on a display and a
# keyring of its own. A password typed into the landing screen signs in
# through the sign-in service's real client library; then the sign-in
# document is in the keyring, no token is in the program's log or the
# page's local storage, and the main window shows the frame; a restart
# comes up signed in from the keyring alone. Screenshots of the landing
# screen and of the main window after each sign-in go to ARTIFACT_DIR.
set -uo pipefail

program=$1 artifacts=$2
mkdir -p "$artifacts"
# shellcheck source=tests/e2e/signed_in.sh
source "$(dirname "${BASH_SOURCE[0]}")/signed_in.sh"

readonly user_id=user_e2e_sign_in email=signin@example.test password='correct horse battery'
log=$artifacts/sign-in.log
: >"$log"

e2e_init
e2e_own_display
e2e_private_keyring
e2e_start_backend
e2e_start_signin "$user_id" "$email" "$password"

signin_requests() { curl -sf "$signin_origin/__fake/requests" | jq -r '.[] | "\(.method) \(.path)"'; }
frame_shown() { (($(e2e_frame_requests) > frame_before)); }

# --- first run: the landing screen and a password sign-in ---------------------
e2e_start_program "$program" "$log"
e2e_wait_for 'main window' e2e_has_main_window
window=$(e2e_main_window)
# The sign-in service's client library has loaded when it has read the client.
e2e_wait_for 'sign-in service start' sh -c "curl -sf '$signin_origin/__fake/requests' | grep -q '\"/v1/client\"'"
[[ -z $(e2e_credential_document) ]] || e2e_fail "a sign-in document before the sign-in"
frame_before=0
e2e_shot "$window" "$artifacts/landing.png"
(($(e2e_frame_requests) == 0)) || e2e_fail "the frame was shown before a sign-in: $(e2e_backend_requests)"

# The landing screen's fields as a user reaches them: the first Tab stops at
# "Continue with a connected account", the next at "Email", then "Password".
# Keys typed before the web view has the focus are lost: type again (each
# field's text replaced) until the stand-in sees the sign-in.
type_sign_in() {
  timeout 20 xdotool windowactivate --sync "$window" 2>/dev/null || timeout 20 xdotool windowfocus --sync "$window"
  xdotool mousemove --window "$window" 40 40 click 1
  xdotool key --delay 50 Tab Tab ctrl+a
  printf %s "$email" | xdotool type --delay 20 --file -
  xdotool key Tab ctrl+a
  printf %s "$password" | xdotool type --delay 20 --file -
  xdotool key Return
}
sign_in_sent() { (($(signin_requests | e2e_count '^POST /v1/client/sign_ins$') > 0)); }
for attempt in 1 2 3; do
  type_sign_in
  deadline=$((SECONDS + 20))
  until sign_in_sent || ((SECONDS >= deadline)); do sleep 0.2; done
  sign_in_sent && break
  import -window "$window" "$artifacts/typed-$attempt.png" 2>/dev/null
done
sign_in_sent || e2e_fail "the typed sign-in never reached the stand-in (screenshots: $artifacts/typed-*.png)"

signed_in() { [[ -n $(e2e_credential_document) ]]; }
e2e_wait_for 'sign-in document in the keyring' signed_in
document=$(e2e_credential_document)
jq -e --arg id "$user_id" --arg email "$email" \
  '.active == $id and (.accounts | length) == 1 and .accounts[0].userId == $id and
   .accounts[0].email == $email and (.accounts[0].refreshToken | startswith("rt_"))' <<<"$document" >/dev/null ||
  e2e_fail "sign-in document: $(jq -c '.accounts[]?.refreshToken = "…"' <<<"$document")"
(($(signin_requests | e2e_count '^POST /v1/client/sign_ins$') == 1)) ||
  e2e_fail "the stand-in saw: $(signin_requests)"
(($(e2e_backend_requests | e2e_count '^POST /api/auth/session$') == 1)) || e2e_fail "no session exchange: $(e2e_backend_requests)"
e2e_wait_for 'signed-in frame' frame_shown
e2e_shot "$window" "$artifacts/signed-in.png"
e2e_stop_program

# Every token of the run: those the backend was sent (session, refresh and
# access tokens), those the stand-in handed out, and the stored one.
tokens() {
  {
    curl -sf "$backend/__fake/requests" | jq -r '.[].headers.authorization // empty | sub("^Bearer "; "")'
    curl -sf "$signin_origin/__fake/tokens" | jq -r '.[]'
    e2e_credential_document | jq -r '.accounts[].refreshToken'
  } | sort -u
}

# No secret in the program's log, nor in the web view's data (its local
# storage among it, which WebKit keeps as UTF-16 text in SQLite files). The
# user id is there, in the page's per-user keys: a search that finds it
# reads the right files.
no_secrets_left() {
  local list=$e2e_home/secrets
  tokens >"$list"
  printf '%s\n' "$password" >>"$list"
  (($(wc -l <"$list") >= 4)) || e2e_fail "too few tokens to look for: $(wc -l <"$list")"
  python3 - "$list" "$log" "$XDG_DATA_HOME" "$user_id" <<'EOF' || e2e_fail "a secret was left behind (see above)"
import os, sys
secrets = [line for line in open(sys.argv[1]).read().splitlines() if line]
log, data, marker = sys.argv[2], sys.argv[3], sys.argv[4]
def forms(text):
    return [text.encode('utf-8'), text.encode('utf-16-le')]
leaks = []
with open(log, 'rb') as f:
    content = f.read()
leaks += [f'{log}: secret {i}' for i, s in enumerate(secrets) if any(b in content for b in forms(s))]
storage_files = marked = 0
for root, _, files in os.walk(data):
    if 'keyrings' in root.split(os.sep):
        continue
    for name in files:
        path = os.path.join(root, name)
        with open(path, 'rb') as f:
            content = f.read()
        if '/webkit' in path:
            storage_files += 1
            marked += any(b in content for b in forms(marker))
        leaks += [f'{path}: secret {i}' for i, s in enumerate(secrets) if any(b in content for b in forms(s))]
for leak in leaks:
    print('leaked', leak, file=sys.stderr)
if not marked:
    print(f'the page\'s storage was not found ({storage_files} files under webkit)', file=sys.stderr)
sys.exit(1 if leaks or not marked else 0)
EOF
}
no_secrets_left

# --- second run: signed in from the keyring alone --------------------------
refreshes=$(e2e_backend_requests | e2e_count '^POST /api/auth/refresh$')
frame_before=$(e2e_frame_requests)
sign_ins=$(signin_requests | e2e_count '^POST /v1/client/sign_ins$')
e2e_start_program "$program" "$log"
e2e_wait_for 'main window after the restart' e2e_has_main_window
window=$(e2e_main_window)
refreshed() { (($(e2e_backend_requests | e2e_count '^POST /api/auth/refresh$') > refreshes)); }
e2e_wait_for 'refresh after the restart' refreshed
e2e_wait_for 'signed-in frame after the restart' frame_shown
e2e_shot "$window" "$artifacts/restarted.png"
(($(signin_requests | e2e_count '^POST /v1/client/sign_ins$') == sign_ins)) ||
  e2e_fail "the restart signed in again: $(signin_requests)"
# The refresh token rotated; the keyring holds the new one.
document=$(e2e_credential_document)
jq -e --arg id "$user_id" '.active == $id and (.accounts | length) == 1' <<<"$document" >/dev/null ||
  e2e_fail "sign-in document after the restart: $(jq -c '.accounts[]?.refreshToken = "…"' <<<"$document")"
e2e_stop_program
no_secrets_left
echo "signed in as $user_id; restarted signed in; screenshots in $artifacts"
