# shellcheck shell=bash
# Sourced: signs the program in by storing the accounts document its main
# page reads at start in the session's keyring (the Secret Service entry of
# service "com.tarvelin", account "refresh_token"), as a real sign-in would
# have left it.
#   seed_account USER_ID REFRESH_TOKEN [EMAIL]
# The runs call it inside a session of their own (scripts/session), whose
# keyring nobody else reads or writes; clear_account removes the entry.

# The credential service name of the build (src/CMakeLists.txt,
# ZUVOR_CREDENTIAL_SERVICE) and the entry's account name.
readonly seed_service=${ZUVOR_CREDENTIAL_SERVICE:-com.tarvelin}
readonly seed_entry=refresh_token

seed_account() {
  local user=$1 token=$2 email=${3:-$1@example.test} document
  document=$(jq -cn --arg user "$user" --arg token "$token" --arg email "$email" \
    '{active: $user, accounts: [{userId: $user, refreshToken: $token, email: $email, displayName: null, avatarUrl: null}]}')
  # The secret goes on standard input, never on a command line.
  printf '%s' "$document" | secret-tool store --label="Zuvor account" service "$seed_service" account "$seed_entry"
}

clear_account() {
  secret-tool clear service "$seed_service" account "$seed_entry" 2>/dev/null || true
}
