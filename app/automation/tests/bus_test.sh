#!/bin/sh
# Kinetape driven over a private session bus by gdbus: the first call starts the program by
# activation; a capture on the virtual deck through the methods gives the named file, its log
# and its catalogue; the methods' answers and errors as a table; Quit ends the program at once
# without saving the settings.
# Usage: bus_test.sh PROGRAM KINETAPE-CLI BUILD-REGISTRY
set -eu

if [ "${1:-}" = "--inside" ]; then
    WORK=$2
    fail() {
        echo "bus test: $1" >&2
        exit 1
    }
    # shellcheck source=../../../tests/program_store.sh
    . "$(dirname "$0")/../../../tests/program_store.sh"
    expect() {
        answer=$(camdesk "$@" 2>&1) || true
        [ "$answer" = "$want" ] || fail "$* answered '$answer', not '$want'"
    }

    # The capture.
    want="('$WORK/out/dv',)" expect SetOutputFilename "'$WORK/out/dv'"
    want="(1,)" expect SetOutputDVType 1
    want="(2,)" expect SetFilenameOption 2
    want="(int16 -1,)" expect SetCreateLog -1
    want="(int16 -1,)" expect SetCreateThumbnail -1
    want="()" expect CaptureStart
    # Wait (bounded) until the engine's file holds a few seconds of frames.
    tries=0
    until [ "$(stat -c %s "$WORK/out/dv" 2>/dev/null || echo 0)" -gt 16000000 ]; do
        tries=$((tries + 1))
        [ "$tries" -lt 600 ] || fail "no capture file grew at $WORK/out/dv"
        sleep 0.1
    done
    camdesk GetTimecode 0 0 0 0 | grep -Eq '^\(0, 10, [0-9]+, [0-9]+\)$' ||
        fail "GetTimecode during the capture: $(camdesk GetTimecode 0 0 0 0 2>&1)"
    camdesk GetDVDate 0 0 0 | grep -Eq '^\(4, 5, [67]\)$' ||
        fail "GetDVDate during the capture: $(camdesk GetDVDate 0 0 0 2>&1)"
    camdesk GetDVTime 0 0 0 9 | grep -Eq '^\([0-9]+, [0-9]+, [0-9]+, 0\)$' ||
        fail "GetDVTime during the capture: $(camdesk GetDVTime 0 0 0 9 2>&1)"
    want="()" expect CaptureStop
    NAMED="$WORK/out/dv 04年05月06日12時34分56秒-04年05月07日08時00分00秒 撮影"
    [ -s "$NAMED.avi" ] || { ls "$WORK/out" >&2; fail "no capture named $NAMED.avi"; }
    [ -s "$NAMED.log" ] || fail "no capture log"
    [ -s "$NAMED.htm" ] && [ -s "$NAMED/_video.xml" ] ||
        { ls "$WORK/out" >&2; fail "no catalogue"; }

    # The answers, as a table: method, arguments, answer (an error's text after "Error: ").
    ERR="Error: GDBus.Error:Tapetrove.Camdesk.Error:"
    while IFS='|' read -r method args answer; do
        [ -n "$method" ] || continue
        # shellcheck disable=SC2086
        want=$answer expect "$method" $args
    done <<TABLE
SetOutputDVType|2|(2,)
SetOutputDVType|-1|(-1,)
SetAutoDVCAMControl|1|(int16 1,)
SetAutoDVCAMControl|-1|(int16 -1,)
SetCreateLog|1|(int16 1,)
SetCreateThumbnail|0|(int16 0,)
getVersion||('3_3_2',)
SetOptions|'x' 1 'y' 2 'z'|('x', 1, 'y', 2, 'z', <@av []>)
SetFilenameOption|4|$ERR プロパティの値が不正です。
SetFilenameOption|-1|$ERR プロパティの値が不正です。
SetFilenameOption|40000|$ERR オーバーフローしました。
TABLE

    # Play and a jump on the transport panel.
    want="()" expect Play
    want="(0, 12, 0, 0)" expect JumpToTimecode 0 12 0 0

    # Quit: the program ends at once; the settings it was given are not saved.
    camdesk Quit >/dev/null 2>&1 || true
    camdesk_gone || fail "Quit did not end the program"
    exit 0
fi

PROGRAM=$1 CLI=$2 REGISTRY=$3
WORK=$(mktemp -d)
trap '[ -n "${KT_KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
mkdir -p "$WORK/runtime" "$WORK/home" "$WORK/out"
chmod 700 "$WORK/runtime"
# shellcheck source=../../../tests/program_store.sh
. "$(dirname "$0")/../../../tests/program_store.sh"
program_store "$WORK" "$REGISTRY"
program_tape "$CLI" "$WORK/tape.avi"
private_bus "$WORK" "$PROGRAM"
LSAN_OPTIONS="suppressions=$(dirname "$0")/../../capture/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
status=0
env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home" \
    KT_REGISTRY_DIR="$WORK/registry" KT_VIRTUAL_DECK=on KT_VIRTUAL_DECK_TYPE=vcr \
    KT_VIRTUAL_DECK_TAPE="$WORK/tape.avi" KT_VIRTUAL_DECK_FAULTS= \
    dbus-run-session --config-file="$WORK/bus.conf" -- sh "$0" --inside "$WORK" \
    2>"$WORK/stderr.txt" || status=1
# What the program wrote there, without the bus daemon's own lines and the offscreen platform's
# notes.
grep -v -e '^dbus-daemon\[' -e '^This plugin does not support' "$WORK/stderr.txt" >"$WORK/program-stderr.txt" || true
if [ -s "$WORK/program-stderr.txt" ]; then
    echo "bus test: standard error:" >&2
    cat "$WORK/program-stderr.txt" >&2
    status=1
fi
if grep -q 'kinetape' "$WORK/registry/HKEY_LOCAL_MACHINE.txt" 2>/dev/null; then
    echo "bus test: Quit saved the settings" >&2
    status=1
fi
exit "$status"
