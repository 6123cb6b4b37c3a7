#!/bin/sh
# Installs the Debian packages the project needs; does nothing when they are present.
set -eu

PACKAGES="
build-essential cmake pkg-config git
googletest libgtest-dev libgmock-dev libbenchmark-dev
qt6-base-dev
qt6-multimedia-dev pulseaudio pulseaudio-utils
libavcodec-dev libavformat-dev libavutil-dev libswscale-dev
libjpeg62-turbo-dev
libxml2-dev libxslt1-dev
libraw1394-dev libiec61883-dev libavc1394-dev
clang-14 libclang-rt-14-dev
ffmpeg mediainfo
dbus libglib2.0-bin fonts-noto-cjk xvfb xauth xdotool imagemagick
file dpkg-dev desktop-file-utils
chromium
libxml2-utils
"

missing=""
for p in $PACKAGES; do
    status=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
    case "$status" in
        *"install ok installed"*) ;;
        *) missing="$missing $p" ;;
    esac
done

if [ -z "$missing" ]; then
    exit 0
fi

echo "installing:$missing"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q || echo "apt-get update failed; trying the cached lists" >&2
# shellcheck disable=SC2086
$SUDO apt-get install -y --no-install-recommends $missing
