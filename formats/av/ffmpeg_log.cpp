/// FFmpeg's log callback: counts what tallied codec contexts say, hands every other line to the
/// sink.
#include "formats/av/ffmpeg_log.h"

#include <cstdarg>
#include <mutex>
#include <string>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/log.h>
}

namespace formats {
namespace {

std::atomic<FfmpegLogSink> logSink{nullptr};

/// The tally of the codec context a message comes from, if it has one.
FfmpegErrorTally* TallyOf(void* avcl) {
    if (!avcl || *static_cast<const AVClass**>(avcl) != avcodec_get_class()) return nullptr;
    auto* tally = static_cast<FfmpegErrorTally*>(static_cast<AVCodecContext*>(avcl)->opaque);
    return tally && tally->magic == FfmpegErrorTally::kMagic ? tally : nullptr;
}

void LogCallback(void* avcl, int level, const char* format, va_list args) {
    if (level > AV_LOG_WARNING) return;
    if (FfmpegErrorTally* tally = TallyOf(avcl)) {
        ++tally->messages;
        return;
    }
    // FFmpeg may write one line in several calls: the pieces gather per thread until the line
    // ends, so that each line reaches the sink whole.
    thread_local std::string pending;
    thread_local int printPrefix = 1;
    char piece[1024];
    va_list copy;
    va_copy(copy, args);
    av_log_format_line2(avcl, level, format, copy, piece, sizeof piece, &printPrefix);
    va_end(copy);
    pending += piece;
    if (pending.empty() || pending.back() != '\n') return;
    while (!pending.empty() && (pending.back() == '\n' || pending.back() == '\r'))
        pending.pop_back();
    if (const FfmpegLogSink sink = logSink.load(); sink && !pending.empty())
        sink(("ffmpeg: " + pending).c_str());
    pending.clear();
}

}  // namespace

void setUpFfmpegLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_level(AV_LOG_WARNING);
        av_log_set_callback(&LogCallback);
    });
}

void setFfmpegLogSink(FfmpegLogSink sink) { logSink.store(sink); }

}  // namespace formats
