#!/bin/sh
# The demos' sample tape: four shots, two on one afternoon, a stretch with no recording date, and
# one the next morning; the timecode runs from 00:00:00:00, so that GO, IN and OUT find their
# frames on it (the deck seeks by track number, counted from the start of the tape).
# Usage: sample-tape.sh KINETAPE-CLI OUTPUT.avi
set -eu
"$1" make-tape --force --system ntsc --type 2 --timecode 00:00:00:00 \
    --shot "2004-05-06 12:34:56,3s" \
    --shot "2004-05-06 12:41:07,60" \
    --shot "none,30" \
    --shot "2004-05-07 08:00:00,2s" \
    "$2"
