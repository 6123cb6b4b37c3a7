/// What kinetape-cli reports about a DV file.
#include "tools/cli/inspect.h"

#include <algorithm>

namespace kt::cli {

using formats::Result;
using formats::Status;

namespace {

void readContainer(const formats::DvAviReader& avi, FileFacts& facts) {
    const formats::AviLayout& layout = avi.layout();
    const formats::AviReadNotes& notes = avi.notes();
    facts.aviType = static_cast<int>(avi.type());
    facts.segments = static_cast<int>(layout.segments.size());
    facts.openDml = layout.dmlhAt != 0 || layout.segments.size() > 1 ||
                    std::any_of(layout.streams.begin(), layout.streams.end(),
                                [](const formats::AviStreamLayout& s) { return s.indxAt != 0; });
    facts.index = notes.openDmlIndex ? "opendml" : notes.legacyIndex ? "idx1" : "none";
    facts.closed = !notes.unfinished;
    facts.truncated = notes.truncated;
    // As repair decides: a segment that is unfinished or had to be scanned.
    facts.needsRepair =
        notes.truncated ||
        std::any_of(layout.segments.begin(), layout.segments.end(),
                    [](const formats::AviSegment& s) { return !s.finished || s.scanned; });
    if (const auto& wave = avi.audioFormat())
        facts.audio =
            AudioFacts{static_cast<int>(wave->samplesPerSec), wave->bitsPerSample, wave->channels};
}

/// The timecode and recording stamp of frame `n`, one DIF sequence's auxiliary blocks at a
/// time until nothing better can come.
Status scanFrame(const DvFile& file, std::int64_t n, formats::FrameStampScan& scan) {
    std::uint8_t aux[formats::kSequenceAuxBytes];
    const formats::DvSystem& system = file.system();
    for (int s = 0; s < system.difSequences && !scan.complete(); ++s) {
        if (auto st =
                file.readFramePart(n, static_cast<std::size_t>(s) * formats::kDifSequenceSize, aux);
            !st)
            return st;
        scan.addSequence(s, aux);
    }
    return {};
}

}  // namespace

Result<FileFacts> inspect(const DvFile& file, std::int64_t sceneGapSeconds) {
    FileFacts facts;
    facts.kind = file.kind();
    facts.system = &file.system();
    facts.frames = file.frameCount();
    facts.trailingBytes = file.trailingBytes();
    facts.fileBytes = file.fileBytes();
    facts.sceneGapSeconds = sceneGapSeconds;
    if (const formats::DvAviReader* avi = file.avi()) readContainer(*avi, facts);

    // The first frame as it is: a damaged one still tells what it can.
    std::vector<std::uint8_t> first(file.frameBytes());
    if (auto s = file.readFramePart(0, 0, first); !s) return s.withContext(file.name());
    if (const auto info = formats::readFrameInfo(first)) {
        facts.wide = info->wide;
        // A Type 2 file's audio is its PCM stream; otherwise what the frames carry.
        if (info->audio && !(file.avi() && file.avi()->type() == formats::AviType::Type2))
            facts.audio = AudioFacts{info->audio->sampleRate, info->audio->quantization,
                                     info->audio->channels()};
    }

    formats::SceneRule scenes(sceneGapSeconds);
    for (std::int64_t n = 0; n < facts.frames; ++n) {
        formats::FrameStampScan scan(*facts.system);
        if (auto s = scanFrame(file, n, scan); !s) return s.withContext(file.name());
        const auto& timecode = scan.timecode();
        const auto recorded = scan.recordingDateTime();
        if (timecode) {
            if (!facts.firstTimecode) facts.firstTimecode = timecode;
            facts.lastTimecode = timecode;
        }
        if (recorded) {
            if (!facts.firstRecorded) facts.firstRecorded = recorded;
            facts.lastRecorded = recorded;
            ++facts.datedFrames;
        }
        if (scenes.add(recorded)) facts.scenes.push_back({n, timecode, *recorded});
    }
    return facts;
}

}  // namespace kt::cli
