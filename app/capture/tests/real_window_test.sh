#!/bin/sh
# The real program under Xvfb on the virtual deck: its window appears and paints (a screenshot is
# kept); an output name typed, キャプチャ and 停止 clicked make a named capture with its log and
# catalogue page, which the browser gets (a second screenshot); the File menu's 終了 ends it after
# saving the settings; nothing reached standard error.
# Usage: real_window_test.sh PROGRAM KINETAPE-CLI BUILD-REGISTRY ARTIFACTS-DIR
set -eu

if [ "${1:-}" = "--inside" ]; then
    shift
    PROGRAM=$1 WORK=$2 SHOT=$3 SHOT2=$4
    "$PROGRAM" >"$WORK/stdout.txt" 2>"$WORK/stderr.txt" &
    pid=$!
    fail() {
        echo "real window test: $1" >&2
        kill "$pid" 2>/dev/null || true
        exit 1
    }
    window=$(timeout 60 xdotool search --sync --onlyvisible --name '^Kinetape$' | head -n 1) ||
        fail "the window did not appear"
    # The window is mapped; wait (bounded) until it has painted something other than one colour.
    tries=0
    while :; do
        import -window root "$SHOT"
        colours=$(convert "$SHOT" -format '%k' info:)
        [ "$colours" -gt 20 ] && break
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "the window never painted"
        sleep 0.1
    done
    # The output name box, then キャプチャ (the window sits at 0,0 without a window manager).
    xdotool mousemove --window "$window" 820 60 click --repeat 3 1
    xdotool type --delay 5 "$WORK/out/dv"
    xdotool mousemove --window "$window" 655 250 click 1
    # Wait (bounded) until the engine's file holds the first shot and the start of the second
    # (3.9 s of the 9 s tape, leaving room for frames a slow machine drops), then 停止.
    tries=0
    until [ "$(stat -c %s "$WORK/out/dv" 2>/dev/null || echo 0)" -gt 14000000 ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || fail "no capture file grew at $WORK/out/dv"
        sleep 0.1
    done
    xdotool mousemove --window "$window" 830 250 click 1
    tries=0
    until [ -s "$WORK/browser.txt" ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 300 ] || fail "the catalogue page never reached the browser"
        sleep 0.1
    done
    import -window root "$SHOT2"
    # ファイル(F) > 終了(Q): the menu opens under the pointer, Q chooses its entry.
    xdotool mousemove --window "$window" 30 10 click 1
    timeout 30 xdotool search --sync --onlyvisible --class 'kinetape' >/dev/null || true
    tries=0
    while kill -0 "$pid" 2>/dev/null; do
        xdotool key q
        tries=$((tries + 1))
        [ "$tries" -lt 100 ] || fail "終了 did not end the program"
        sleep 0.2
    done
    wait "$pid" || fail "the program ended with status $?"
    exit 0
fi

PROGRAM=$1 CLI=$2 REGISTRY=$3 ARTIFACTS=$4
WORK=$(mktemp -d)
trap '[ -n "${KT_KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
mkdir -p "$ARTIFACTS" "$WORK/runtime" "$WORK/registry" "$WORK/home" "$WORK/out"
chmod 700 "$WORK/runtime"
# The build's class registrations without any browser command, then the test's browser: a script
# that notes the page it is given.
awk '/^\[/ { skip = ($0 ~ /^\[http[]\\]/) } !skip' "$REGISTRY/HKEY_CLASSES_ROOT.txt" \
    >"$WORK/registry/HKEY_CLASSES_ROOT.txt"
printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/browser.txt"\n' "$WORK" >"$WORK/browser"
chmod +x "$WORK/browser"
cat >>"$WORK/registry/HKEY_CLASSES_ROOT.txt" <<REGISTRY

[http]

[http\shell]

[http\shell\open]

[http\shell\open\command]
@ = sz "\"$WORK/browser\" \"%1\""
REGISTRY
"$CLI" make-tape --force --system ntsc --type 2 --timecode 00:10:00:00 \
    --shot "2004-05-06 12:34:56,3s" --shot "2004-05-07 08:00:00,6s" "$WORK/tape.avi" >/dev/null
SHOT="$ARTIFACTS/kinetape-window.png"
SHOT2="$ARTIFACTS/kinetape-after-capture.png"
rm -f "$SHOT" "$SHOT2"
# A sanitizer build: the desktop libraries' own leaks are not ours.
LSAN_OPTIONS="suppressions=$(dirname "$0")/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
env -u QT_QPA_PLATFORM XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home" \
    KT_REGISTRY_DIR="$WORK/registry" KT_VIRTUAL_DECK=on KT_VIRTUAL_DECK_TYPE=vcr \
    KT_VIRTUAL_DECK_TAPE="$WORK/tape.avi" KT_VIRTUAL_DECK_FAULTS= \
    xvfb-run -a -s "-screen 0 1280x800x24" sh "$0" --inside "$PROGRAM" "$WORK" "$SHOT" "$SHOT2"

status=0
if [ -s "$WORK/stderr.txt" ]; then
    echo "real window test: the program wrote to standard error:" >&2
    cat "$WORK/stderr.txt" >&2
    status=1
fi
grep -q 'kinetape' "$WORK/registry/HKEY_LOCAL_MACHINE.txt" 2>/dev/null ||
    { echo "real window test: the settings were not saved at close" >&2; status=1; }
[ -s "$SHOT" ] && [ -s "$SHOT2" ] || { echo "real window test: no screenshot" >&2; status=1; }
# The capture: named after its scenes, readable, with its log; the page went to the browser.
NAMED="$WORK/out/dv 04年05月06日12時34分56秒-04年05月07日08時00分00秒 撮影"
if ! "$CLI" info "$NAMED.avi" >"$WORK/info.txt" 2>&1; then
    echo "real window test: no readable capture named $NAMED.avi:" >&2
    ls "$WORK/out" >&2
    cat "$WORK/info.txt" >&2
    status=1
fi
[ -s "$NAMED.log" ] || { echo "real window test: no capture log" >&2; status=1; }
[ "$(cat "$WORK/browser.txt" 2>/dev/null)" = "$NAMED.htm" ] ||
    { echo "real window test: the browser got '$(cat "$WORK/browser.txt" 2>/dev/null)'" >&2; status=1; }
[ "$status" -ne 0 ] || echo "window screenshots: $SHOT $SHOT2"
exit "$status"
