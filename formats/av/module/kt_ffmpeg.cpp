/// The FFmpeg module: FFmpeg's calls for the libraries that load it on first use. It exports
/// only its entry table (kt_ffmpeg.map).
#include <algorithm>
#include <cstring>
#include <vector>

#include "formats/av/ffmpeg_module.h"

extern "C" {
#include <libavformat/avformat.h>
}

namespace {

bool ProbeContainer(const std::uint8_t* head, std::size_t size, char* name, std::size_t capacity) {
    if (!name || capacity == 0) return false;
    name[0] = '\0';
    if (!head || size == 0 || size > static_cast<std::size_t>(INT32_MAX - AVPROBE_PADDING_SIZE))
        return false;
    // The probe reads up to AVPROBE_PADDING_SIZE zero bytes past the data.
    std::vector<unsigned char> padded(size + AVPROBE_PADDING_SIZE, 0);
    std::copy_n(head, size, padded.begin());
    AVProbeData probe{};
    probe.filename = "";
    probe.buf = padded.data();
    probe.buf_size = static_cast<int>(size);
    int score = 0;
    const AVInputFormat* format = av_probe_input_format2(&probe, 1, &score);
    // A quarter of the top score: the container's own signature, not a guess from the name or
    // a few lucky bytes.
    if (!format || score < AVPROBE_SCORE_MAX / 4) return false;
    const std::size_t length = std::strlen(format->name);
    if (length >= capacity) return false;
    std::memcpy(name, format->name, length + 1);
    return true;
}

constexpr formats::FfmpegModuleEntries kEntries{
    .version = formats::kFfmpegModuleVersion,
    .probeContainer = &ProbeContainer,
};

}  // namespace

extern "C" __attribute__((visibility("default"))) const formats::FfmpegModuleEntries*
kt_ffmpeg_entries(std::uint32_t version) {
    return version == formats::kFfmpegModuleVersion ? &kEntries : nullptr;
}
