/// FFmpeg's log routed to the debug output, for the libraries that decode or encode with FFmpeg.
#pragma once

#include "formats/av/ffmpeg_log.h"
#include "platform/window/debug.h"

namespace kt::media {

/// Sets FFmpeg's log up with the debug output as its sink: quiet unless the debug output is
/// shown (KT_DEBUG_STDERR), a decoder's concealed blocks counted rather than written. Inline,
/// so that it sets up the copy of the FFmpeg code linked into the library that calls it.
inline void RouteFfmpegLog() {
    formats::setFfmpegLogSink(&OutputDebugStringA);
    formats::setUpFfmpegLog();
}

}  // namespace kt::media
