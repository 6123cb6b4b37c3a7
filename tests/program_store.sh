# Sourced by the tests that run the real program: its registry store and its test tape.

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
