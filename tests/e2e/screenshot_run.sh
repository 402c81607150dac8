#!/usr/bin/env bash
# The real program signed in, with storage on the S3 test server: the
# full-screen screenshot hotkey ends as an object in storage that decodes as
# a 1920x1080 WebP, and the main window's notice reads "Captured • N KB"
# with N the stored size in whole KB.
#   screenshot_run.sh PROGRAM ARTIFACT_DIR
# The notice is read from screenshots of the main window: the green-edged
# box at its bottom right, its text by OCR (tesseract).
source "$(dirname "${BASH_SOURCE[0]}")/lib.sh" "$@"

program=$1 artifacts=$2
mkdir -p "$artifacts"
log=$artifacts/screenshot_run.log
: >"$log"

start_signed_in "$program"

# The notice shows for a few seconds once the upload is done, which on a
# loaded machine can be before the run sees the upload at the backend: the
# main window is watched from before the first key until the green-edged
# box is at its bottom right. The first key waits for the watch's first
# look: on a loaded machine the watcher's start can take longer than the
# capture and the notice together.
"$e2e_dir/watch_color.py" "$main" 3bae7a 40 60 -420 -140 0 0 \
  $((appear_timeout_s + upload_timeout_s)) "$artifacts/screenshot-notice.png" "$home/watching" >"$home/notice" &
watcher=$!
program_pids+=("$watcher")
watching() { [[ -e $home/watching ]] || ! kill -0 "$watcher" 2>/dev/null; }
waits_for "$appear_timeout_s" "the notice's watcher" watching

# The hotkey reaches the page once its capture entry is in place; until the
# first share is created it is typed again (a press during a capture is
# ignored by the page, so this never makes two).
deadline=$((SECONDS + appear_timeout_s))
until requested '^POST /api/shares$'; do
  ((SECONDS < deadline)) || fail "the hotkey started no upload: $(backend_requests | tr '\n' ' ')"
  xdotool key super+shift+1
  for _ in $(seq 50); do
    requested '^POST /api/shares$' && break
    sleep "$poll_s"
  done
done

wait "$watcher"
notice=$(cat "$home/notice")
[[ -n $notice ]] ||
  fail "no \"Captured\" notice at the main window's bottom right: $(backend_requests | tr '\n' ' ')"

# The object in storage: a 1920x1080 WebP.
waits_for "$upload_timeout_s" "completed share" \
  bash -c "curl -sf '$backend/__fake/e2e/shares' | jq -e '.[] | select(.status == \"active\" and .contentType == \"image/webp\")' >/dev/null"
share=$(shares | jq -c '[.[] | select(.contentType == "image/webp")] | first')
id=$(jq -r .id <<<"$share")
curl -sf -o "$artifacts/screenshot.webp" "$backend/__fake/e2e/object/$id" || fail "no object in storage for $id"
info=$(webpinfo "$artifacts/screenshot.webp" 2>&1) || fail "the stored object is no WebP: $info"
if ! grep -q 'Width: 1920' <<<"$info" || ! grep -q 'Height: 1080' <<<"$info"; then
  fail "not 1920x1080: $(grep -E 'Width|Height' <<<"$info" | head -2 | tr '\n' ' ')"
fi
dwebp -quiet "$artifacts/screenshot.webp" -o "$home/decoded.png" || fail "the stored WebP does not decode"
stored=$(stat -c %s "$artifacts/screenshot.webp")
[[ $(jq -r .sizeBytes <<<"$share") == "$stored" ]] || fail "share size $(jq -r .sizeBytes <<<"$share"), stored $stored"

# The notice's text, with the size the page rounds to whole KB.
read -r x y w h _ <<<"$notice"
convert "$artifacts/screenshot-notice.png" -crop "$((w + 8))x$((h + 8))+$((x - 4))+$((y - 4))" -resize 400% -colorspace gray -negate \
  "$home/notice.png"
text=$(timeout 60 tesseract "$home/notice.png" - --psm 7 2>/dev/null | tr -s ' \n' ' ')
kb=$(((stored + 512) / 1024))
[[ $text =~ Captured[^0-9]*([0-9]+)\ ?KB ]] || fail "the notice reads \"$text\", not \"Captured • $kb KB\""
((BASH_REMATCH[1] == kb)) || fail "the notice says ${BASH_REMATCH[1]} KB, the stored object is $stored bytes ($kb KB)"

echo "share $id: $stored bytes, 1920x1080 WebP; notice \"$text\""
