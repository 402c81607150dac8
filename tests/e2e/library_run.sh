#!/usr/bin/env bash
# The library in the real program: 40 Zuvos seeded at the fake backend,
# each with a teal preview picture, show their pictures in the main window;
# after a restart the library paints them again with no thumbnail request
# at the backend (the pictures come from the web view's Cache Storage, kept
# in the program's data folder); a right-click on a card, "Move to Trash"
# and the confirmation send the delete, and the undo pill reads
# 'Deleted "Seeded zuvo 1"' (read from a screenshot with tesseract).
#
# Then what a user does on the cards, judged by the words on the screen and
# the requests the backend received: a card's topic suggestion accepted
# (pinned, then confirmed on the Zuvo), a topic made from a typed name
# ("Team Sync" sent as team_sync), a chip's click filtering the library by
# its topic; and screenshots taken by their hotkey whose uploads the user
# cancels (while the backend holds the share's creation), discards (once
# with a delete the backend refuses: the card stays and the toast says so)
# and retries (after a refused completion: the same share is completed).
# Each capture on its way shows once: as the grid's card at home, as the
# shell's floating card while a topic filter leaves the grid without it.
#   library_run.sh PROGRAM ARTIFACT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/library_run.log
: >"$log"
rm -f "$artifacts"/library_run-words.*

# The seeded pictures' colour, and how much of the window they must cover
# to count as shown (a card's picture is about 270 x 170 at the window's
# 900 x 600; a row of three is far above this).
readonly teal=1fb8a6
readonly shown_pixels=60000

pictures_shown() {
  shot "$main" "$home/library.ppm" &&
    "$e2e_dir/find_color.py" "$home/library.ppm" "$teal" 12 "$shown_pixels" >/dev/null
}

# A failure also keeps the last reading of the window: what it read, and
# the picture it read it from.
eval "lib_$(declare -f fail)"
fail() {
  [[ -s $home/words ]] && awk '{printf "%s ", $5} END {print ""}' "$home/words" >"$artifacts/library_run-words.txt"
  [[ -s $home/words.ppm ]] && convert "$home/words.ppm" "$artifacts/library_run-words.png"
  lib_fail "$@"
}
fake() { curl -sf -X POST -H 'content-type: application/json' -d "$2" "$backend/__fake/$1"; }

start_backend
seeded=$(fake library/seed '{"userId":"user_e2e","count":40,"color":"#1fb8a6","hoursApart":2}') ||
  fail "the backend took no seed"
# The second newest ("Seeded zuvo 2") has the topic "roadmap" and the
# suggestion "budget".
second=$(jq -r '.ids[1]' <<<"$seeded")
topics=$(fake library/topics "$(jq -nc --arg id "$second" '{userId: "user_e2e", topics: [
  {name: "roadmap", pinned: true, on: [$id]}, {name: "budget", pinned: false, suggestedOn: [$id]}]}')") ||
  fail "the backend took no topics"
read -r roadmap budget <<<"$(jq -r '.ids | join(" ")' <<<"$topics")"
seed_account user_e2e "$refresh"
start_program "$program"
main=$(wait_role main)
waits_for "$appear_timeout_s" "the library's first page" requested '^GET /api/library/bootstrap'
waits_for "$upload_timeout_s" "the seeded pictures in the main window" pictures_shown
first_reads=$(thumb_reads)
((first_reads >= 24)) || fail "only $first_reads thumbnail reads for a first page of 24"
convert "$home/library.ppm" "$artifacts/library-first-start.png"

# A second start: the same pictures, and not one more thumbnail read.
stop_program
start_program "$program"
main=$(wait_role main)
bootstraps() { backend_requests | grep -Ec '^GET /api/library/bootstrap' || true; }
second_page() { (($(bootstraps) >= 2)); }
waits_for "$appear_timeout_s" "the library's first page after the restart" second_page
waits_for "$appear_timeout_s" "the cached pictures after the restart" pictures_shown
convert "$home/library.ppm" "$artifacts/library-second-start.png"
((first_reads == $(thumb_reads))) ||
  fail "the second start read $(($(thumb_reads) - first_reads)) thumbnails from the backend"

# Right-click the first card's picture (the newest: "Seeded zuvo 1").
box=$("$e2e_dir/find_color.py" "$home/library.ppm" "$teal" 12 2000) || fail "no card picture to click"
read -r x y _ _ _ <<<"$box"
xdotool mousemove --window "$main" $((x + 40)) $((y + 30)) click 3
# The menu's items by their text: "Move to Trash" is the one with "Trash".
menu_item() {
  shot "$main" "$home/menu.ppm" &&
    convert "$home/menu.ppm" -resize 200% "$home/menu.png" &&
    timeout 60 tesseract "$home/menu.png" - tsv 2>/dev/null |
    awk -F'\t' '$12 == "Trash" {print int($7 / 2), int($8 / 2), int($9 / 2), int($10 / 2); exit}' |
      grep . >"$home/item"
}
waits_for "$appear_timeout_s" "the card's menu with Move to Trash" menu_item
read -r ix iy iw ih <"$home/item"
xdotool mousemove --window "$main" $((ix + iw / 2)) $((iy + ih / 2)) click 1
# The confirmation: focus starts on Cancel; the next control is "Move to Trash".
dialog_shown() {
  shot "$main" "$home/dialog.ppm" &&
    convert "$home/dialog.ppm" -resize 200% -colorspace gray "$home/dialog.png" &&
    timeout 60 tesseract "$home/dialog.png" - 2>/dev/null | grep -q 'Move to Trash?'
}
waits_for "$appear_timeout_s" "the Move to Trash confirmation" dialog_shown
xdotool key Tab Return
waits_for "$appear_timeout_s" "the delete at the backend" requested '^DELETE /api/shares/'

# The pill at the bottom centre.
read -r _ _ width height <<<"$(geometry_of "$main")"
pill_reads() {
  shot "$main" "$home/pill.ppm" &&
    convert "$home/pill.ppm" -crop "$((width * 3 / 4))x90+$((width / 8))+$((height - 90))" \
      -resize 300% -colorspace gray "$home/pill.png" &&
    text=$(timeout 60 tesseract "$home/pill.png" - --psm 6 2>/dev/null | tr -s ' \n' ' ') &&
    [[ $text == *'Deleted "Seeded zuvo 1"'* || $text == *'Deleted “Seeded zuvo 1”'* ]]
}
waits_for "$appear_timeout_s" "the undo pill" pill_reads
convert "$home/pill.ppm" "$artifacts/library-undo-pill.png"
[[ $text == *Undo* ]] || fail "the pill reads \"$text\", without Undo"

# --- Reading the window and clicking what it says -----------------------------

# The words on the main window (or the part of it in `words_region`), read
# at three times their size, as "X Y WIDTH HEIGHT WORD" lines in window
# pixels.
read_words() { shot "$main" "$home/words.ppm" && words_of "$home/words.ppm"; }
# words_of IMAGE: the same of a screenshot of the window taken before.
words_of() {
  local image=$1 crop=() x=0 y=0 w h pass
  if [[ -n $words_region ]]; then
    read -r x y w h <<<"$words_region"
    crop=(-crop "${w}x${h}+$x+$y" +repage)
  fi
  # Readings of the grey, the lightness and the red, joined: each reads
  # some of the coloured chips and links (and, on the dark page, of its
  # light text) that the others miss. A word read at about the same place
  # counts once. Each finds as much text as it can, in no order (a page
  # of cards has no columns of text to follow).
  for pass in "${words_passes[@]}"; do
    # shellcheck disable=SC2086 # the pass is a list of options
    convert "$image" "${crop[@]}" -resize 300% $pass "$home/words.png" &&
      timeout 60 tesseract "$home/words.png" - --psm 11 tsv 2>/dev/null |
      awk -F'\t' -v x="$x" -v y="$y" 'NR > 1 && $12 ~ /[^ ]/ {
        print x + int($7 / 3), y + int($8 / 3), int($9 / 3), int($10 / 3), $12 }'
  done | awk 'BEGIN { n = 0 } {
      for (i = 0; i < n; i++)
        if (word[i] == $5 && (left[i] - $1) ^ 2 < 100 && (top[i] - $2) ^ 2 < 100) next
      word[n] = $5; left[n] = $1; top[n] = $2; n++; print
    }' >"$home/words"
}
# Where read_words reads, "X Y WIDTH HEIGHT" of the window; empty: all of it.
# A part is read in a fraction of the time of the whole, and one reading in
# a third of the time of three.
words_region=""
readonly all_readings=("-colorspace gray" "-colorspace HSL -channel L -separate" "-channel R -separate")
readonly one_reading=("${all_readings[0]}")
words_passes=("${all_readings[@]}")
# word_box REGEX [last]: the box of the first word read that matches (the
# last with "last").
word_box() {
  awk -v re="$1" -v last="${2-}" '$5 ~ re { box = $1 " " $2 " " $3 " " $4; if (last == "") { print box; exit } }
    END { if (last != "" && box != "") print box }' "$home/words" | grep .
}
words_matching() { awk -v re="$1" '$5 ~ re' "$home/words" | wc -l; }
shows() { read_words && word_box "$1" >/dev/null; }
lacks() { read_words && ! word_box "$1" >/dev/null; }
shows_all() {
  local re
  read_words || return 1
  for re in "$@"; do word_box "$re" >/dev/null || return 1; done
}
# The pointer rests where it hovers nothing: the page's left margin.
pointer_aside() { xdotool mousemove --window "$main" 8 330; }
# click_word WHAT REGEX [last]: once a word matching REGEX shows, a click
# on its middle.
click_word() {
  local x y w h
  waits_for "$appear_timeout_s" "$1" shows "$2"
  read -r x y w h <<<"$(word_box "$2" "${3-}")"
  xdotool mousemove --window "$main" $((x + w / 2)) $((y + h / 2)) click 1
  pointer_aside
}
count_of() { backend_requests | grep -Ec -- "$1" || true; }
# The JSON bodies of the requests METHOD PATH, compact, one a line.
bodies_of() {
  curl -sf "$backend/__fake/requests" |
    jq -r --arg m "$1" --arg p "$2" '.[] | select(.method == $m and .path == $p) | .text' | jq -c .
}
# The topics the last PUT of the share's topics confirmed.
confirmed_topics() { bodies_of PUT "/api/shares/$1/topics" | tail -n 1 | jq -r '.topicIds | join(" ")'; }
share_field() { shares | jq -r --arg id "$1" --arg f "$2" '.[] | select(.id == $id) | .[$f]'; }
screenshot_shares() { shares | jq -r '[.[] | select(.contentType == "image/webp") | .id] | join(" ")'; }
# Types the screenshot hotkey until the page asks the backend for a new
# share (a press while the page is not ready yet is lost).
take_screenshot() {
  local before deadline=$((SECONDS + appear_timeout_s))
  before=$(count_of '^POST /api/shares$')
  until (($(count_of '^POST /api/shares$') > before)); do
    ((SECONDS < deadline)) || fail "the screenshot hotkey started no upload"
    xdotool key super+shift+1
    for _ in $(seq 50); do
      (($(count_of '^POST /api/shares$') > before)) && break
      sleep "$poll_s"
    done
  done
}

# The pill goes; the AI notice is put away, so that the cards' topic rows
# are in view.
click_word "the pill's Dismiss" '^Dismiss$'
click_word "the AI notice's Don't show this again" '^Don.t$'
waits_for "$appear_timeout_s" "the library without the AI notice" lacks '^Don.t$'

# --- Topics on a card ---------------------------------------------------------

# The suggestion accepted: the topic is pinned, then confirmed on the Zuvo.
waits_for "$appear_timeout_s" "the card's topics" shows_all '^#roadmap' 'suggested$'
click_word "the card's suggestion" 'suggested$'
click_word "the suggestion's Accept" '^Accept$' last
waits_for "$appear_timeout_s" "the suggestion's pin" requested "^POST /api/topics/$budget/pin\$"
waits_for "$appear_timeout_s" "the accepted topic on the Zuvo" requested "^PUT /api/shares/$second/topics\$"
[[ $(confirmed_topics "$second") == "$roadmap $budget" ]] ||
  fail "the accepted topic was sent as: $(confirmed_topics "$second")"
budget_chip() { shows '^#budget' && ! word_box 'suggested$' >/dev/null; }
waits_for "$appear_timeout_s" "the #budget chip, with no suggestion left" budget_chip

# A topic made from a typed name: "+", the name, Enter. The box keeps the
# name as a topic's ("Team Sync" becomes team_sync), which the backend is
# asked to create before the Zuvo is given it.
click_word "the card's + (Add topic)" '^\+$'
# (Its box is focused; the topics the Zuvo has are listed as Added.)
waits_for "$appear_timeout_s" "the topic menu" shows '^Added$'
xdotool type --delay 40 'Team Sync'
waits_for "$appear_timeout_s" "Create #team_sync" shows_all '^Create$' '^#team_sync$'
xdotool key Return
waits_for "$appear_timeout_s" "the new topic at the backend" requested '^POST /api/topics$'
[[ $(bodies_of POST /api/topics) == '{"name":"team_sync"}' ]] ||
  fail "the topic was created as $(bodies_of POST /api/topics | tr '\n' ' ')"
three_topics() { (($(confirmed_topics "$second" | wc -w) == 3)); }
waits_for "$appear_timeout_s" "the new topic on the Zuvo" three_topics
team_sync=$(confirmed_topics "$second" | awk '{print $3}')
[[ $(confirmed_topics "$second") == "$roadmap $budget $team_sync" ]] ||
  fail "the new topic was confirmed as: $(confirmed_topics "$second")"
waits_for "$appear_timeout_s" "the #team_sync chip" shows '^#team_sync$'
convert "$home/words.ppm" "$artifacts/library-card-topics.png"

# A chip's click filters the library by its topic: the first page is asked
# for it, and only the Zuvo that has it is left, the filter's menu naming it.
click_word "the #team_sync chip" '^#team_sync$'
waits_for "$appear_timeout_s" "the first page of the topic" requested "^GET /api/(library/bootstrap|shares)\\?.*topic=$team_sync(&|\$)"
filtered() { read_words && (($(words_matching '^Seeded$') == 1)) && word_box '^#team_sync$' >/dev/null; }
waits_for "$appear_timeout_s" "the library filtered by #team_sync" filtered
click_word "the toolbar's Clear all" '^Clear$'
unfiltered() { read_words && (($(words_matching '^Seeded$') > 1)) && ! word_box '^Clear$' >/dev/null; }
waits_for "$appear_timeout_s" "the whole library again" unfiltered

# --- A capture on its way: Cancel, Discard, Retry --------------------------

# The first card of the grid and the floating list below it (the main
# window is 900 x 600), and the New Zuvo menu under its button.
readonly first_card_and_floating="0 100 460 500" new_zuvo_menu="440 60 460 540"

# Cancel while the share is still being created (its creation held at the
# backend): the upload never starts, and its card says so. The card is the
# grid's, leading it, and nothing floats beside it. The page gives up on a
# creation after 30 s: until the release the run reads only parts of the
# window, once each (their words are plain text). (The click has reached the page once a key typed after it has:
# the New Zuvo menu of Ctrl+Shift+K shows, and Escape closes it.)
fake library/hold '{"method":"POST","pattern":"^/api/shares$"}' >/dev/null || fail "the backend took no hold"
take_screenshot
in_grid() {
  read_words && word_box '^Preparing$' >/dev/null && word_box '^Cancel$' >/dev/null &&
    ! word_box '^Creating' >/dev/null && (($(words_matching '^Screenshot$') == 1))
}
words_region=$first_card_and_floating words_passes=("${one_reading[@]}")
waits_for "$appear_timeout_s" "the capture's card, once, leading the grid" in_grid
convert "$home/words.ppm" "$artifacts/library-upload-in-flight.png"
click_word "the card's Cancel" '^Cancel$'
xdotool key ctrl+shift+k
words_region=$new_zuvo_menu
waits_for "$appear_timeout_s" "the New Zuvo menu" shows '^Clipboard$'
xdotool key Escape
(($(fake library/release '{}' | jq .released) == 1)) || fail "no creation was held"
waits_for "$appear_timeout_s" "the New Zuvo menu closed" lacks '^Clipboard$'
words_region="" words_passes=("${all_readings[@]}")
# (Its Retry keeps the focus of the Cancel it was, whose ring the reading
# does not see through.)
failed_card() { read_words && word_box 'failed$' >/dev/null && (($(words_matching '^Discard$') == 1)); }
waits_for "$upload_timeout_s" "the cancelled capture's failed card" failed_card
cancelled=$(screenshot_shares)
[[ $cancelled =~ ^[^\ ]+$ ]] || fail "screenshot shares after the cancel: \"$cancelled\""
[[ $(share_field "$cancelled" status) == pending ]] ||
  fail "the cancelled capture's share is $(share_field "$cancelled" status)"
(($(count_of "^PATCH /api/shares/$cancelled/complete\$") == 0)) || fail "the cancelled capture was completed"
convert "$home/words.ppm" "$artifacts/library-upload-cancelled.png"

# Discard, whose delete fails: the card stays and the toast says why; the
# next Discard deletes the share and the card goes.
fake faults "$(jq -nc --arg p "/api/shares/$cancelled" '{method: "DELETE", path: $p, status: 503, times: 1,
  body: {error: {message: "delete_share: database unavailable", code: "fake"}}}')" >/dev/null ||
  fail "the backend took no fault"
# (The toast shows for 3 s: the window is watched for its red edge at the
# bottom right from before the click, and read once it has shown.)
"$e2e_dir/watch_color.py" "$main" e5484d 40 60 -420 -140 0 0 "$appear_timeout_s" \
  "$home/toast.png" "$home/watching" >"$home/toast" &
watcher=$!
program_pids+=("$watcher")
watching() { [[ -e $home/watching ]] || ! kill -0 "$watcher" 2>/dev/null; }
waits_for "$appear_timeout_s" "the toast's watcher" watching
click_word "the card's Discard" '^Discard$'
wait "$watcher"
[[ -s $home/toast ]] || fail "no red-edged toast at the bottom right after the discard"
requested "^DELETE /api/shares/$cancelled\$" || fail "the discard sent no delete"
words_of "$home/toast.png"
said() { awk '{printf "%s ", $5}' "$home/words"; }
if ! word_box '^failed:$' >/dev/null || ! word_box '^unavailable' >/dev/null; then
  fail "the toast reads: $(said)"
fi
# The card stays, with its Retry and its Discard beside the toast's (a
# reading may find a word twice a little apart: at least two).
if (($(words_matching '^Discard$') < 2)) || ! word_box '^Retry$' >/dev/null || ! word_box 'failed$' >/dev/null; then
  fail "the card went with the toast: $(said)"
fi
convert "$home/toast.png" "$artifacts/library-discard-failed.png"
[[ $(share_field "$cancelled" deletedAt) == null ]] || fail "the share is deleted though its delete failed"
click_word "the card's Discard" '^Discard$'
deleted() { [[ $(share_field "$cancelled" deletedAt) != null ]]; }
waits_for "$appear_timeout_s" "the second discard's delete" deleted
waits_for "$appear_timeout_s" "the discarded card gone" lacks '^(Retry|Discard|cancelled|Upload)$'
(($(count_of "^DELETE /api/shares/$cancelled\$") == 2)) ||
  fail "$(count_of "^DELETE /api/shares/$cancelled\$") deletes of the discarded share"

# Retry, after the backend refused the completion. The failed capture has
# the grid's card at home; filtered by a topic the library has none, and the
# shell's floating card shows it instead, with its Retry.
fake faults '{"method":"PATCH","pattern":"^/api/shares/[^/]+/complete$","status":500,"times":1,
  "body":{"error":{"message":"database away","code":"internal"}}}' >/dev/null || fail "the backend took no fault"
take_screenshot
failed_once() { failed_card && ! word_box '^Failed$' >/dev/null; }
waits_for "$upload_timeout_s" "the refused completion on the grid's card alone" failed_once
retried=$(screenshot_shares | awk '{print $2}')
[[ -n $retried ]] || fail "no share of the second screenshot"
click_word "the #team_sync chip" '^#team_sync$'
floating_failed() {
  read_words && word_box '^Failed$' >/dev/null && word_box '^Retry$' >/dev/null &&
    ! word_box '^Discard$' >/dev/null && (($(words_matching '^Seeded$') == 1))
}
waits_for "$appear_timeout_s" "the failed capture's floating card in the filtered library" floating_failed
convert "$home/words.ppm" "$artifacts/library-upload-floating.png"
click_word "the toolbar's Clear all" '^Clear$'
waits_for "$appear_timeout_s" "the grid's card of the failed capture again" failed_once
click_word "the card's Retry" '^Retry$'
waits_for "$upload_timeout_s" "the retry's upload" requested "^POST /api/shares/$retried/upload/start\$"
active() { [[ $(share_field "$retried" status) == active ]]; }
waits_for "$upload_timeout_s" "the retried share completed" active
# Its listed picture stands for it: no card of the capture, in the grid or
# floating.
waits_for "$appear_timeout_s" "the retried capture's card gone" lacks '^(Retry|Discard|Failed|Cancel|Finishing|Finalizing.*|Processing.*)$'
(($(count_of '^POST /api/shares$') == 2)) || fail "$(count_of '^POST /api/shares$') shares created for two screenshots"
convert "$home/words.ppm" "$artifacts/library-upload-retried.png"

echo "40 seeded Zuvos shown ($first_reads thumbnail reads, none after the restart); pill: $text;" \
  "topics $roadmap $budget $team_sync on $second; cancelled $cancelled (discarded), retried $retried"
