#!/bin/sh
# Runs the sound tests against a PulseAudio server of their own: a null sink, in a private
# runtime folder (mode 0700), stopped at the end. Usage: sound_test.sh SOUND_TESTS [ARGS...]
set -eu
tests=$1
shift

for tool in pulseaudio pactl parec; do
    if ! command -v "$tool" >/dev/null 2>&1; then
        echo "sound_test: $tool is missing (scripts/install-deps.sh installs it)" >&2
        exit 1
    fi
done

runtime=$(mktemp -d "${TMPDIR:-/tmp}/kt-sound-XXXXXX")
chmod 700 "$runtime"
export XDG_RUNTIME_DIR="$runtime"
export PULSE_RUNTIME_PATH="$runtime/pulse"
export HOME="$runtime"  # the server's cookie and state stay in the folder too
unset PULSE_SERVER DISPLAY

stop() {
    pactl exit >/dev/null 2>&1 || true
    rm -rf "$runtime"
}
trap stop EXIT INT TERM

pulseaudio --daemonize=yes --exit-idle-time=-1 -n --disallow-exit=no \
    --load="module-null-sink sink_name=null" --load=module-native-protocol-unix \
    --log-target=file:"$runtime/pulse.log"

# The server answers once it has loaded its modules: wait for that, with a bound.
tries=0
until pactl info >/dev/null 2>&1; do
    tries=$((tries + 1))
    if [ "$tries" -gt 100 ]; then
        echo "sound_test: the sound server did not start" >&2
        cat "$runtime/pulse.log" >&2 || true
        exit 1
    fi
    sleep 0.1
done
pactl set-default-sink null

KT_SOUND_SERVER=1 "$tests" "$@"
