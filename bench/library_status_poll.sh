#!/usr/bin/env bash
# The library's status polling: PROCESSING (6) Zuvos still being worked on
# (their descriptions pending) among 20 finished ones, seeded at the fake
# backend; the program starts signed in and shows them, and for SECONDS (30)
# the library polls their status. From the backend's request log: each
# poll's requests (one batched POST /api/shares/status, never a status
# read per card), the Zuvos each asks for, and the gaps between polls
# against the page's steps (every 750 ms for 8 polls, then every 2000 ms).
#   bash bench/library_status_poll.sh build/src/bin/zuvor/zuvor [SECONDS [PROCESSING]]
# It starts its own session (the runs of tests/e2e).
source "$(dirname "${BASH_SOURCE[0]}")/../tests/e2e/lib.sh" "$@"

program=$(realpath "$1")
seconds=${2:-30}
processing=${3:-6}
# Two polls closer than this are two requests of one poll (the page's
# shortest step is 750 ms).
readonly same_poll_ms=300
log=$home/library_status_poll.log
: >"$log"

start_backend
seed() {
  curl -sf -X POST -H 'content-type: application/json' -d "$1" "$backend/__fake/library/seed" >/dev/null ||
    fail "the backend took no seed"
}
seed '{"userId":"user_e2e","count":20,"hoursApart":2}'
seed "{\"userId\":\"user_e2e\",\"count\":$processing,\"hoursApart\":0.1,\"processing\":true,\"titlePrefix\":\"Processing zuvo\"}"
seed_account user_e2e "$refresh"
start_program "$program"
main=$(wait_role main)
waits_for "$appear_timeout_s" "the first status poll" requested '^POST /api/shares/status$'
sleep "$seconds"

requests=$(curl -sf "$backend/__fake/requests") || fail "no request log"
# Batched polls as "at ids", and any per-card status reads.
jq -r '.[] | select(.method == "POST" and .pathname == "/api/shares/status") | "\(.at | floor) \(.text | fromjson | .items | length)"' \
  <<<"$requests" >"$home/polls"
per_card=$(jq '[.[] | select(.method == "GET" and (.pathname | test("^/api/shares/[^/]+/status$")))] | length' <<<"$requests")
streams=$(jq '[.[] | select(.pathname == "/api/shares/status-stream")] | length' <<<"$requests")
polls=$(wc -l <"$home/polls")
echo "over ${seconds} s: $polls batched status requests, $per_card per-card status reads, $streams status streams"
awk -v same="$same_poll_ms" -v want="$processing" '
  { at[NR] = $1; ids[NR] = $2 }
  END {
    gaps = ""; close_pairs = 0; wrong = 0
    for (i = 1; i <= NR; i++) {
      if (ids[i] != want) wrong++
      list = list (i > 1 ? " " : "") ids[i]
      if (i > 1) { g = at[i] - at[i - 1]; gaps = gaps (i > 2 ? " " : "") g; if (g < same) close_pairs++ }
    }
    print "gaps between polls (ms): " gaps
    print "Zuvos per request: " (wrong == 0 ? "all " want : wrong " requests not " want " (" list ")")
    print "requests closer than " same " ms: " close_pairs
    exit (close_pairs > 0 || wrong > 0)
  }' "$home/polls"
verdict=$?
((polls > 0 && per_card == 0 && verdict == 0)) && result=met || result=missed
echo "library status polling ($processing processing of $((20 + processing))): one batched request per poll: $result"
echo "load average: $(cut -d' ' -f1-3 /proc/loadavg)"
