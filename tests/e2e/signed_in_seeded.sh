#!/usr/bin/env bash
# The program comes up signed in from a sign-in document put into the
# keyring beforehand (tests/e2e/signed_in.sh: e2e_seed_signed_in), as the
# end-to-end tests that need a signed-in program start it:
#   signed_in_seeded.sh PROGRAM ARTIFACT_DIR
# The page refreshes the stored account at the fake backend, shows the
# frame (screenshot in ARTIFACT_DIR), and stores the rotated refresh token.
set -uo pipefail

program=$1 artifacts=$2
mkdir -p "$artifacts"
# shellcheck source=tests/e2e/signed_in.sh
source "$(dirname "${BASH_SOURCE[0]}")/signed_in.sh"

readonly user_id=user_e2e_seeded email=seeded@example.test
log=$artifacts/signed-in-seeded.log
: >"$log"

e2e_init
e2e_own_display
e2e_private_keyring
e2e_start_backend
e2e_seed_signed_in "$user_id" "$email"
seeded=$(e2e_credential_document | jq -r '.accounts[0].refreshToken')

e2e_start_program "$program" "$log"
e2e_wait_for 'main window' e2e_has_main_window
frame_shown() { (($(e2e_frame_requests) > 0)); }
e2e_wait_for 'signed-in frame' frame_shown
e2e_shot "$(e2e_main_window)" "$artifacts/signed-in-seeded.png"
(($(e2e_backend_requests | e2e_count '^POST /api/auth/refresh$') >= 1)) ||
  e2e_fail "no refresh of the stored account: $(e2e_backend_requests)"
document=$(e2e_credential_document)
jq -e --arg id "$user_id" --arg seeded "$seeded" \
  '.active == $id and (.accounts | length) == 1 and .accounts[0].refreshToken != $seeded' <<<"$document" >/dev/null ||
  e2e_fail "the keyring kept no rotated token for $user_id"
e2e_stop_program
echo "signed in as $user_id from the keyring"
