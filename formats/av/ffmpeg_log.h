/// FFmpeg's log for this process: nothing on standard error, decoder errors counted, the rest to a
/// sink.
#pragma once

#include <atomic>
#include <cstdint>

namespace formats {

/// Where FFmpeg's messages go: one whole line each, without its line end.
using FfmpegLogSink = void (*)(const char* line);

/// Sets FFmpeg's log up (once; later calls do nothing): FFmpeg no longer writes to standard
/// error. A message from a codec context whose `opaque` is an FfmpegErrorTally is counted there
/// and not written (a damaged DV frame gives thousands, one per concealed block). Any other
/// error or warning goes whole, as one line ("ffmpeg: [dvvideo] ..."), to the sink; less
/// severe messages are dropped. Loading FFmpeg later (on first use) calls this right after.
///
/// Each library that links this code has a copy of it; the copy set up last handles the
/// messages of the process, so libraries with a debug output set their sink before.
void setUpFfmpegLog();

/// The sink of this copy (null: messages go nowhere).
void setFfmpegLogSink(FfmpegLogSink sink);

/// Counts the log messages of one codec context: its `opaque` points here while it lives.
struct FfmpegErrorTally {
    static constexpr std::uint32_t kMagic = 0x4B544C47;  // checked before counting
    std::uint32_t magic = kMagic;
    std::atomic<int> messages{0};  ///< errors and warnings since the last reset (any thread)
};

}  // namespace formats
