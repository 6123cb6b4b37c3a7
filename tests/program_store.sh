# Sourced by the tests that run the real program: its registry store, its test tape, and a
# private session bus with the program's automation.

# program_store WORK BUILD-REGISTRY: WORK/registry holds the build's class registrations and, as
# the browser, WORK/browser, a script that writes the page it is given to WORK/browser.txt.
program_store() {
    mkdir -p "$1/registry"
    awk '/^\[/ { skip = ($0 ~ /^\[http[]\\]/) } !skip' "$2/HKEY_CLASSES_ROOT.txt" \
        >"$1/registry/HKEY_CLASSES_ROOT.txt"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@" > "%s/browser.txt"\n' "$1" >"$1/browser"
    chmod +x "$1/browser"
    cat >>"$1/registry/HKEY_CLASSES_ROOT.txt" <<REGISTRY

[http]

[http\shell]

[http\shell\open]

[http\shell\open\command]
@ = sz "\"$1/browser\" \"%1\""
REGISTRY
}

# program_tape KINETAPE-CLI FILE: two shots on two days from timecode 00:10:00:00, a DV AVI.
program_tape() {
    "$1" make-tape --force --system ntsc --type 2 --timecode 00:10:00:00 \
        --shot "2004-05-06 12:34:56,3s" --shot "2004-05-07 08:00:00,6s" "$2" >/dev/null
}

# private_bus WORK PROGRAM: WORK/bus.conf, a session bus listening in WORK/runtime that starts
# PROGRAM --automation for the name Tapetrove.Camdesk and knows no other service.
private_bus() {
    mkdir -p "$1/services"
    cat >"$1/services/Tapetrove.Camdesk.service" <<SERVICE
[D-BUS Service]
Name=Tapetrove.Camdesk
Exec=$2 --automation
SERVICE
    cat >"$1/bus.conf" <<CONF
<busconfig>
  <type>session</type>
  <listen>unix:dir=$1/runtime</listen>
  <servicedir>$1/services</servicedir>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
CONF
}

# camdesk METHOD ARG...: a call of the automation interface on the session bus.
camdesk() {
    _method=$1
    shift
    gdbus call --session --timeout 120 --dest Tapetrove.Camdesk --object-path /Tapetrove/Camdesk \
        --method "Tapetrove._Camdesk.$_method" -- "$@"
}

# camdesk_gone: waits (bounded) until no program holds the name Tapetrove.Camdesk; false if one
# still does after 30 seconds.
camdesk_gone() {
    _tries=0
    while gdbus call --session --dest org.freedesktop.DBus --object-path /org/freedesktop/DBus \
        --method org.freedesktop.DBus.NameHasOwner Tapetrove.Camdesk | grep -q true; do
        _tries=$((_tries + 1))
        [ "$_tries" -lt 300 ] || return 1
        sleep 0.1
    done
}
