/// The media inspector: "DV" and the facts of a DV file; the container's name for other files.
#include "components/mediainspector_class.h"

#include <algorithm>
#include <vector>

#include "components/dv_source.h"
#include "components/ffmpeg_module.h"
#include "components/outputs.h"
#include "formats/dv_packs.h"
#include "formats/riff_io.h"

namespace kt::components {

using namespace component_status;

namespace {

/// Bytes handed to the probe: enough for the containers that announce themselves at the start.
constexpr std::size_t kProbeBytes = 64 * 1024;

/// The audio of a DV file: the PCM stream of a Type 2 file, else the first frame's AAUX.
void ReadAudio(const DvSource& dv, MediaInspector::Facts& facts) {
    if (const formats::DvAviReader* avi = dv.avi(); avi && avi->hasAudio()) {
        facts.audioSampleRate = static_cast<LONG>(avi->audioFormat()->samplesPerSec);
        facts.audioChannels = static_cast<LONG>(avi->audioFormat()->channels);
        return;
    }
    std::vector<std::uint8_t> frame(dv.frameBytes());
    if (!dv.readFrame(0, frame)) return;
    const std::optional<formats::DvFrameInfo> info = formats::readFrameInfo(frame);
    if (!info || !info->audio) return;
    facts.audioSampleRate = info->audio->sampleRate;
    facts.audioChannels = info->audio->channels();
}

}  // namespace

std::string ProbeContainerName(const std::string& path) {
    // FFmpeg's probe is loaded only now, for the first file that is not DV.
    const FfmpegModule& ffmpeg = Ffmpeg();
    if (!ffmpeg.entries) return {};
    // Opened as the DV file opener opens files: never waits on a FIFO put in the file's place.
    auto file = formats::FileSource::open(path);
    if (!file) return {};
    std::vector<std::uint8_t> head(std::min<std::uint64_t>((*file)->size(), kProbeBytes));
    if (head.empty() || !(*file)->readAt(0, head)) return {};
    char name[64];
    if (!ffmpeg.entries->probeContainer(head.data(), head.size(), name, sizeof name)) return {};
    return name;
}

HRESULT MediaInspector::OpenMediaFile(BSTR path, LONG* status) {
    if (!status) return E_POINTER;
    facts_ = {};
    const std::string file = kt::com::BstrToUtf8(path);
    OpenedDvSource opened = OpenDvSource(file);
    if (!opened.source) {
        // Something else is named by its container; DV without a whole frame by nothing.
        if (opened.status == kNotDv || opened.status == kDamaged) facts_.opened = true;
        if (opened.status == kNotDv) facts_.formatName = ProbeContainerName(file);
        *status = opened.status;
        return S_OK;
    }
    const DvSource& dv = *opened.source;
    facts_.opened = true;
    facts_.formatName = "DV";
    facts_.frameCount = ClampToLong(dv.frameCount());
    facts_.lengthMs = ClampToLong(dv.lengthMs());
    facts_.width = 720;
    facts_.height = dv.system().height;
    facts_.frameRateNum = dv.system().frameRate.num;
    facts_.frameRateDen = dv.system().frameRate.den;
    facts_.fileType = static_cast<LONG>(dv.kind());
    ReadAudio(dv, facts_);
    *status = kOk;
    return S_OK;
}

HRESULT MediaInspector::GetMediaInfo(BSTR* formatName, LONG* frameCount, LONG* lengthMs,
                                     LONG* width, LONG* height, LONG* frameRateNum,
                                     LONG* frameRateDen, LONG* audioSampleRate, LONG* audioChannels,
                                     LONG* fileType, LONG* status) {
    if (!status) return E_POINTER;
    if (formatName) {
        *formatName = kt::com::Utf8ToBstr(facts_.formatName);
        if (!*formatName) return E_OUTOFMEMORY;
    }
    SetOutputs({{frameCount, facts_.frameCount},
                {lengthMs, facts_.lengthMs},
                {width, facts_.width},
                {height, facts_.height},
                {frameRateNum, facts_.frameRateNum},
                {frameRateDen, facts_.frameRateDen},
                {audioSampleRate, facts_.audioSampleRate},
                {audioChannels, facts_.audioChannels},
                {fileType, facts_.fileType}});
    *status = facts_.opened ? kOk : kNoFile;
    return S_OK;
}

}  // namespace kt::components
