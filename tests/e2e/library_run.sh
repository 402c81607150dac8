#!/usr/bin/env bash
# The library in the real program: 40 Zuvos seeded at the fake backend,
# each with a teal preview picture, show their pictures in the main window;
# after a restart the library paints them again with no thumbnail request
# at the backend (the pictures come from the web view's Cache Storage, kept
# in the program's data folder); a right-click on a card, "Move to Trash"
# and the confirmation send the delete, and the undo pill reads
# 'Deleted "Seeded zuvo 1"' (read from a screenshot with tesseract).
#   library_run.sh PROGRAM ARTIFACT_DIR
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/library_run.log
: >"$log"

# The seeded pictures' colour, and how much of the window they must cover
# to count as shown (a card's picture is about 270 x 170 at the window's
# 900 x 600; a row of three is far above this).
readonly teal=1fb8a6
readonly shown_pixels=60000
readonly stop_timeout_s=30

thumb_reads() { backend_requests | grep -Ec '^GET /v/[^/]+/thumb\?' || true; }
pictures_shown() {
  shot "$main" "$home/library.ppm" &&
    "$e2e_dir/find_color.py" "$home/library.ppm" "$teal" 12 "$shown_pixels" >/dev/null
}
stop_program() {
  kill -TERM "$pid" 2>/dev/null
  local deadline=$((SECONDS + stop_timeout_s))
  while kill -0 "$pid" 2>/dev/null && ((SECONDS < deadline)); do sleep "$poll_s"; done
  kill -0 "$pid" 2>/dev/null && fail "the program did not stop on SIGTERM"
  wait "$pid" 2>/dev/null
  pid=""
}

start_backend
curl -sf -X POST -H 'content-type: application/json' \
  -d '{"userId":"user_e2e","count":40,"color":"#1fb8a6","hoursApart":2}' \
  "$backend/__fake/library/seed" >/dev/null || fail "the backend took no seed"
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
echo "40 seeded Zuvos shown ($first_reads thumbnail reads, none after the restart); pill: $text"
