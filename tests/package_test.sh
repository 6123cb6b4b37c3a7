#!/bin/sh
# The Debian package made from a build: its dependencies, the files it holds where a desktop
# looks for them, every library they need found, and the unpacked program, on a fresh store,
# started by the session bus: it registers the servers installed with it and answers; so does
# the unpacked kinetape-cli on its first run.
# Usage: package_test.sh BUILD-DIR
set -eu

BUILD=$1
WORK=$(mktemp -d)
trap '[ -n "${KT_KEEP_WORK:-}" ] || rm -rf "$WORK"' EXIT
status=0
fail() {
    echo "package test: $1" >&2
    status=1
}

cpack -G DEB --config "$BUILD/CPackConfig.cmake" -B "$WORK/pkg" >"$WORK/cpack.txt" 2>&1 ||
    { cat "$WORK/cpack.txt" >&2; exit 1; }
DEB=$(ls "$WORK"/pkg/kinetape_*_amd64.deb)
dpkg-deb --info "$DEB" >"$WORK/info.txt"
[ "$(dpkg-deb --field "$DEB" Package)" = kinetape ] || fail "the package is not kinetape"
[ "$(dpkg-deb --field "$DEB" Version)" = 3.3.2 ] || fail "the version is not 3.3.2"
DEPENDS=$(dpkg-deb --field "$DEB" Depends)
for package in libqt6widgets6 libqt6dbus6 libavcodec59 libswscale6 libjpeg62-turbo libxml2 \
    libxslt1.1 libraw1394-11 libiec61883-0 libavc1394-0 fonts-noto-cjk dbus-session-bus; do
    case ", $DEPENDS," in
        *", $package "* | *", $package,"* | *"| $package,"* | *"| $package "*) ;;
        *) fail "Depends lacks $package: $DEPENDS" ;;
    esac
done

ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
for file in usr/lib/kinetape/kinetape usr/lib/kinetape/kinetape-cli usr/lib/kinetape/libplatform.so \
    usr/lib/kinetape/servers/libstreva.so usr/lib/kinetape/servers/libkt_components.so \
    usr/lib/kinetape/servers/libvauxtap.so usr/lib/kinetape/servers/libkt_virtual_deck.so \
    usr/lib/kinetape/xsl/sample.xsl usr/share/applications/kinetape.desktop \
    usr/share/icons/hicolor/scalable/apps/kinetape.svg \
    usr/share/dbus-1/services/Tapetrove.Camdesk.service; do
    [ -s "$ROOT/$file" ] || fail "no $file"
done
for link in kinetape kinetape-cli; do
    [ "$(readlink "$ROOT/usr/bin/$link")" = "../lib/kinetape/$link" ] || fail "usr/bin/$link"
done
grep -qx 'Exec=/usr/bin/kinetape --automation' \
    "$ROOT/usr/share/dbus-1/services/Tapetrove.Camdesk.service" || fail "the service's Exec"
grep -qx 'Name\[ja\]=.*' "$ROOT/usr/share/applications/kinetape.desktop" ||
    fail "the menu entry has no Japanese name"
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$ROOT/usr/share/applications/kinetape.desktop" || fail "menu entry"
fi
# Each program and library finds its own libraries inside the package or on the system.
for elf in "$ROOT"/usr/lib/kinetape/kinetape "$ROOT"/usr/lib/kinetape/kinetape-cli \
    "$ROOT"/usr/lib/kinetape/*.so "$ROOT"/usr/lib/kinetape/servers/*.so; do
    if ldd "$elf" | grep -q 'not found'; then
        fail "$elf lacks a library: $(ldd "$elf" | grep 'not found')"
    fi
done

# The unpacked program on a store with nothing in it.
# shellcheck source=program_store.sh
. "$(dirname "$0")/program_store.sh"
mkdir -p "$WORK/runtime" "$WORK/home" "$WORK/registry"
chmod 700 "$WORK/runtime"
private_bus "$WORK" "$ROOT/usr/bin/kinetape"
LSAN_OPTIONS="suppressions=$(dirname "$0")/../app/capture/tests/lsan.supp:print_suppressions=0${LSAN_OPTIONS:+:$LSAN_OPTIONS}"
export LSAN_OPTIONS
answer=$(env QT_QPA_PLATFORM=offscreen XDG_RUNTIME_DIR="$WORK/runtime" HOME="$WORK/home" \
    KT_REGISTRY_DIR="$WORK/registry" KT_VIRTUAL_DECK_FAULTS= \
    dbus-run-session --config-file="$WORK/bus.conf" -- sh -c \
    ". '$(dirname "$0")/program_store.sh'; camdesk getVersion; camdesk Quit >/dev/null 2>&1; camdesk_gone" \
    2>"$WORK/stderr.txt") || true
[ "$answer" = "('3_3_2',)" ] || { cat "$WORK/stderr.txt" >&2; fail "getVersion answered '$answer'"; }
grep -q "$ROOT/usr/lib/kinetape/servers/libstreva.so" "$WORK/registry/HKEY_CLASSES_ROOT.txt" ||
    fail "the engine installed with the program was not registered at its first start"
# The unpacked kinetape-cli, on a store of its own with nothing in it, scans a tape through the
# components.
mkdir -p "$WORK/registry-cli"
"$ROOT/usr/bin/kinetape-cli" make-tape --shot "2004-05-06 12:34:56,10" \
    --shot "2004-05-07 08:00:00,10" "$WORK/tape.avi" >/dev/null || fail "make-tape failed"
KT_REGISTRY_DIR="$WORK/registry-cli" HOME="$WORK/home" "$ROOT/usr/bin/kinetape-cli" scan \
    "$WORK/tape.avi" >"$WORK/scan.txt" 2>&1 || { cat "$WORK/scan.txt" >&2; fail "scan failed"; }
exit "$status"
