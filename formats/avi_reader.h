/// The DV AVI reader: Type 1 and Type 2 files, idx1 and OpenDML indexes, files past 4 GiB, and
/// files whose writer never finished them, read by scanning their chunks.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "formats/avi_headers.h"
#include "formats/avi_index.h"
#include "formats/avi_writer.h"
#include "formats/dv_frame.h"
#include "formats/riff_io.h"

namespace formats {

/// Media time in 100-nanosecond units, as the media layer counts it.
using MediaTime = std::chrono::duration<std::int64_t, std::ratio<1, 10'000'000>>;

/// One RIFF segment of the file (`RIFF AVI `, then `RIFF AVIX`).
struct AviSegment {
    std::uint64_t offset = 0;      ///< of the RIFF header
    std::uint64_t end = 0;         ///< of its last byte + 1, within the file
    std::uint64_t moviOffset = 0;  ///< of its `LIST movi` header; 0 when it has none
    std::uint64_t moviEnd = 0;
    bool finished = false;  ///< its RIFF and movi sizes are set and within the file
    bool scanned = false;   ///< its frames were found by scanning, not from an index
};

/// Where a stream's headers are, for repair and inspection (payload offsets; 0 for none).
struct AviStreamLayout {
    avi::StreamHeader header;
    std::uint64_t strhAt = 0;
    std::uint64_t strfAt = 0;
    std::uint32_t strfSize = 0;
    std::uint64_t indxAt = 0;
    std::uint32_t indxCapacity = 0;  ///< super index entries the indx chunk has room for
    /// Standard index chunks met in the file: from the super index and from scanning.
    std::vector<avi::SuperIndexEntry> indexChunks;
};

struct AviLayout {
    avi::MainHeader mainHeader;
    std::uint64_t avihAt = 0;
    std::uint64_t dmlhAt = 0;
    std::uint64_t idx1At = 0;  ///< of the idx1 chunk header
    std::vector<AviStreamLayout> streams;
    std::vector<AviSegment> segments;
    int videoStream = -1;  ///< the DV stream's number
    int audioStream = -1;  ///< the PCM stream's number, -1 when the file has none
};

/// How the file was read, for `info` and for repair.
struct AviReadNotes {
    bool openDmlIndex = false;       ///< frames were found through OpenDML indexes
    bool legacyIndex = false;        ///< frames were found through idx1
    int scannedSegments = 0;         ///< segments read by scanning (no usable index)
    bool unfinished = false;         ///< a RIFF or movi size is 0: the writer never closed the file
    bool truncated = false;          ///< the file ends inside a chunk or before its stated size
    std::size_t droppedEntries = 0;  ///< index entries outside the file or not DV frames
    std::string indexProblem;        ///< why an index was not used; empty when none was refused
};

/// Reads a DV AVI file through a random-access source. Opening reads the headers and indexes
/// only (or the chunk headers of a segment that has no index); a frame is read on demand
/// straight into the caller's buffer, after a look at its chunk header. Const methods are safe
/// to call from several threads.
class DvAviReader {
public:
    static Result<std::unique_ptr<DvAviReader>> open(const std::string& path);
    static Result<std::unique_ptr<DvAviReader>> open(std::unique_ptr<ByteSource> source);

    AviType type() const { return type_; }
    /// The DV system, from the first frame (from the headers in a file without frames).
    const DvSystem& system() const { return *system_; }
    std::size_t frameBytes() const { return system_->frameBytes; }

    std::int64_t frameCount() const { return static_cast<std::int64_t>(frames_.size()); }
    MediaTime duration() const { return frameTime(frameCount()); }
    /// When frame `n` starts to be shown.
    MediaTime frameTime(std::int64_t n) const;
    /// The frame shown at `t` (the one whose display interval holds it); none before the first
    /// and from the end of the last.
    std::optional<std::int64_t> frameAt(MediaTime t) const;

    /// Where frame `n` is (0 <= n < frameCount()).
    AviChunkRef frameChunk(std::int64_t n) const { return frames_[static_cast<std::size_t>(n)]; }
    /// Reads frame `n` into `out` (at least frameBytes() long), checking that the chunk there
    /// belongs to the DV stream.
    Status readFrame(std::int64_t n, MutableBytes out) const;
    /// Reads `out.size()` bytes of frame `n` from `offsetInFrame`, without the chunk check: for
    /// fetching only the blocks that carry packs.
    Status readFramePart(std::int64_t n, std::size_t offsetInFrame, MutableBytes out) const;

    /// Type 1: the DVINFO format block (none when the file's is missing or short).
    const std::optional<avi::DvInfo>& dvInfo() const { return dvInfo_; }

    /// The PCM stream of a Type 2 file (16-bit).
    bool hasAudio() const { return audioFormat_.has_value(); }
    const std::optional<avi::WaveFormat>& audioFormat() const { return audioFormat_; }
    std::int64_t audioSampleCount() const { return audioSamples_; }
    struct AudioChunk {
        AviChunkRef chunk;
        std::int64_t firstSample = 0;
    };
    const std::vector<AudioChunk>& audioChunks() const { return audio_; }
    /// The samples played during frame `n`: [first, first + count). A file with one audio chunk
    /// a frame gives chunk `n`; another layout the run a steady rate gives frame `n`.
    struct SampleRange {
        std::int64_t first = 0;
        std::int64_t count = 0;
    };
    SampleRange audioForFrame(std::int64_t n) const;
    /// Reads whole samples from `firstSample` into `out`; samples past the end of the stream
    /// read as silence.
    Status readAudio(std::int64_t firstSample, MutableBytes out) const;

    const AviLayout& layout() const { return layout_; }
    const AviReadNotes& notes() const { return notes_; }
    const ByteSource& source() const { return *source_; }

private:
    DvAviReader() = default;
    Status parse();
    Status readTopLevel();
    Status parseHeaderList(std::uint64_t offset, std::uint32_t size);
    Status chooseStreams();
    void loadIndexes(std::vector<AviChunkRef>& video, std::vector<AviChunkRef>& audio);
    bool loadOpenDml(int stream, std::vector<AviChunkRef>& out, std::string& problem);
    bool loadIdx1(std::vector<AviChunkRef>& video, std::vector<AviChunkRef>& audio,
                  std::string& problem);
    void scanSegment(AviSegment& segment, std::vector<AviChunkRef>& video,
                     std::vector<AviChunkRef>& audio);
    bool chunkHeaderIs(std::uint64_t dataOffset, int stream, std::uint32_t size) const;
    Status settleSystem();

    std::unique_ptr<ByteSource> source_;
    std::uint64_t fileSize_ = 0;
    AviType type_ = AviType::Type1;
    const DvSystem* system_ = &kDv525;
    std::vector<AviChunkRef> frames_;
    std::vector<AudioChunk> audio_;
    std::int64_t audioSamples_ = 0;
    std::optional<avi::DvInfo> dvInfo_;
    std::optional<avi::BitmapInfoHeader> bitmapInfo_;
    std::optional<avi::WaveFormat> audioFormat_;
    AviLayout layout_;
    AviReadNotes notes_;
    /// Standard indexes with an entry that points at no chunk: their segments are scanned.
    std::vector<std::uint64_t> damagedIndexes_;
};

}  // namespace formats
