/// What kinetape-cli reports about a DV file, scene starts included.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "formats/dv_packs.h"
#include "tools/cli/dv_file.h"

namespace kt::cli {

/// The smallest jump of recording time, in seconds, that starts a scene: the program's rule.
inline constexpr std::int64_t kDefaultSceneGapSeconds = 5;

/// Finds scene starts frame by frame: a scene starts at the first frame with a recording date
/// and time, and at every frame whose date and time differ from those of the last frame that
/// had one by at least the gap, forwards or backwards (the date counts: the same clock time on
/// another day is a new scene, a recording across midnight is not). Frames without a date
/// start no scene and are skipped when comparing.
class SceneFinder {
public:
    explicit SceneFinder(std::int64_t gapSeconds) : gap_(gapSeconds) {}
    /// The next frame's recording date and time; true when a scene starts at this frame.
    bool add(const std::optional<formats::RecordingDateTime>& recorded);

private:
    std::int64_t gap_;
    std::optional<std::int64_t> last_;  // civil seconds of the last dated frame
};

struct SceneStart {
    std::int64_t frame = 0;
    std::optional<formats::Timecode> timecode;
    formats::RecordingDateTime recorded;
};

struct AudioFacts {
    int sampleRate = 0;
    int bits = 0;
    int channels = 0;
};

/// Everything `info` shows.
struct FileFacts {
    DvFile::Kind kind = DvFile::Kind::RawDv;
    // AVI only.
    int aviType = 0;           ///< 1 or 2
    bool openDml = false;      ///< AVI 2.0 structure: extended header or super index
    int segments = 0;          ///< RIFF segments
    std::string index;         ///< "opendml", "idx1" or "none" (frames found by scanning)
    bool closed = true;        ///< the writer finished the file
    bool truncated = false;    ///< the file ends before its stated size
    bool needsRepair = false;  ///< repair would change the file
    std::uint64_t fileBytes = 0;

    const formats::DvSystem* system = &formats::kDv525;
    std::int64_t frames = 0;
    std::uint64_t trailingBytes = 0;  ///< raw DV: an incomplete frame at the end
    bool wide = false;                ///< 16:9
    std::optional<AudioFacts> audio;  ///< none when no audio is recorded

    std::optional<formats::Timecode> firstTimecode, lastTimecode;
    std::optional<formats::RecordingDateTime> firstRecorded, lastRecorded;
    std::int64_t datedFrames = 0;  ///< frames that carry a recording date and time
    std::int64_t sceneGapSeconds = kDefaultSceneGapSeconds;
    std::vector<SceneStart> scenes;
};

/// Reads the facts of `file`: the format from its first frame (and the AVI headers), the
/// timecode and recording stamp of every frame from the blocks that carry the packs only.
formats::Result<FileFacts> inspect(const DvFile& file, std::int64_t sceneGapSeconds);

}  // namespace kt::cli
