#!/bin/sh
# The demo's scripted look inside an X server: starts Kinetape, types an output name, records a
# few seconds of the tape, stops, saves a screenshot and closes the program.
# Usage: demo-look.sh PROGRAM OUTPUT-FOLDER
set -eu
PROGRAM=$1 OUT=$2
SHOT="$OUT/kinetape.png"
"$PROGRAM" >"$OUT/kinetape.log" 2>&1 &
pid=$!
window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kinetape$' | head -n 1) || {
    echo "the window did not appear (see $OUT/kinetape.log)" >&2
    kill "$pid" 2>/dev/null || true
    exit 1
}
# The output name box, then キャプチャ; a few seconds of tape; then 停止.
xdotool mousemove --window "$window" 820 60 click --repeat 3 1
xdotool type --delay 5 "$OUT/dv"
xdotool mousemove --window "$window" 655 250 click 1
sleep 6
xdotool mousemove --window "$window" 830 250 click 1
# Stop names the capture, writes its log and makes its catalogue page.
tries=0
while ! ls "$OUT"/dv*.htm >/dev/null 2>&1 && [ "$tries" -lt 120 ]; do
    tries=$((tries + 1))
    sleep 0.25
done
import -window root "$SHOT"
# ファイル(F) > 終了(Q).
xdotool mousemove --window "$window" 30 10 click 1
tries=0
while kill -0 "$pid" 2>/dev/null && [ "$tries" -lt 50 ]; do
    xdotool key q
    tries=$((tries + 1))
    sleep 0.2
done
kill "$pid" 2>/dev/null || true
echo "Screenshot of the window: $SHOT"
for f in "$OUT"/dv*.avi; do [ -e "$f" ] && echo "Capture: $f"; done
for f in "$OUT"/dv*.log; do [ -e "$f" ] && echo "Capture log: $f"; done
for f in "$OUT"/dv*.htm; do [ -e "$f" ] && echo "Catalogue page: $f"; done
exit 0
