#!/usr/bin/env bash
# A thousand cards in the real program, in the user's theme (THEME): 1,000
# Zuvos seeded at the fake backend with teal preview pictures, served in
# one page (as after "Load more" to the end). The main window at its own
# size is scrolled with the mouse wheel to the middle of its grid; there
# the cards show their pictures (teal over most of a screenshot) and their
# titles, read with tesseract, are those of the middle of the list. Only
# the cards near the screen were read from the backend, not the thousand.
#   library_window_run.sh PROGRAM ARTIFACT_DIR THEME
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2 theme=$3
mkdir -p "$artifacts"
log=$artifacts/library_window_run_$theme.log
: >"$log"

readonly count=1000
# The seeded pictures' colour, and how much of the window they must cover
# to count as shown: the screen in the middle of the grid is all cards, a
# card's picture about 270 x 170 at the window's 900 x 600.
readonly teal=1fb8a6
readonly shown_pixels=80000
# Notches of the calibration scroll, which measures a notch's distance.
readonly probe_notches=20
# Thumbnail reads allowed for the whole run: the first screen's pass and
# the middle's (96 each), and a margin; far below the thousand.
readonly reads_bound=400

# The user's theme, which the backend stand-in answers in their
# preferences; GTK's for the window's frame.
export ZUVOR_E2E_THEME=$theme
[[ $theme == dark ]] && export GTK_THEME=Adwaita:dark

pictures_shown() {
  shot "$main" "$home/library.ppm" &&
    "$e2e_dir/find_color.py" "$home/library.ppm" "$teal" 12 "$shown_pixels" >/dev/null
}
scroll_lines() { grep -c '\[library\] scroll frames=' "$log" || true; }
# The page's scroll meter after the last scroll (a test build's): "top end".
scroll_place() {
  grep '\[library\] scroll frames=' "$log" | tail -n 1 |
    sed -n 's/.*top=\([0-9]*\) end=\([0-9]*\).*/\1 \2/p'
}
# wheel NOTCHES: notches down over the grid, until the page has counted them.
wheel() {
  local before
  before=$(scroll_lines)
  xdotool click --repeat "$1" --delay 10 5
  counted() { (($(scroll_lines) > before)); }
  waits_for "$appear_timeout_s" "the page's count of the scroll" counted
}

start_backend
curl -sf -X POST -H 'content-type: application/json' \
  -d "{\"userId\":\"user_e2e\",\"count\":$count,\"color\":\"#$teal\",\"hoursApart\":1,\"pageSize\":$count}" \
  "$backend/__fake/library/seed" >/dev/null || fail "the backend took no seed"
seed_account user_e2e "$refresh"
start_program "$program"
main=$(wait_role main)
waits_for "$appear_timeout_s" "the library's first page" requested '^GET /api/library/bootstrap'
waits_for "$upload_timeout_s" "the first screen's pictures" pictures_shown
read -r _ _ width height <<<"$(geometry_of "$main")"
xdotool mousemove --window "$main" $((width / 2)) $((height * 2 / 3))

wheel "$probe_notches"
read -r top end < <(scroll_place)
((top > 0 && end > 0)) || fail "the calibration scroll moved nothing"
wheel $(((end / 2 - top) / (top / probe_notches)))
read -r top _ < <(scroll_place)
((top > end * 2 / 5 && top < end * 3 / 5)) || fail "the scroll stopped at $top px of $end"
waits_for "$upload_timeout_s" "the pictures in the middle of the grid" pictures_shown
convert "$home/library.ppm" "$artifacts/library-middle-$theme.png"

# The titles on the screen: the middle's, around "Seeded zuvo 500".
convert "$home/library.ppm" -resize 200% -colorspace gray "$home/titles.png"
numbers=$(timeout 60 tesseract "$home/titles.png" - 2>/dev/null |
  sed -n 's/.*zuvo \([0-9][0-9]*\).*/\1/p' | sort -n | tr '\n' ' ')
read -r -a seen <<<"$numbers"
((${#seen[@]} > 0)) || fail "no card title read on the screen"
for n in "${seen[@]}"; do
  ((n > count * 3 / 10 && n < count * 7 / 10)) || fail "a card of the list's start or end on the screen: \"Seeded zuvo $n\" (read: $numbers)"
done
reads=$(thumb_reads)
((reads < reads_bound)) || fail "$reads thumbnail reads for two screens of $count cards"
echo "$theme: scrolled to $top px of $end, cards ${seen[*]} with their pictures; $reads thumbnail reads of $count"
