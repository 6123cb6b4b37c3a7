/// The DV AVI writer: Type 1 (one interleaved DV stream) and Type 2 (DV video and PCM audio),
/// OpenDML segments and indexes, and a file that stays readable when the capture is cut short.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "formats/avi_headers.h"
#include "formats/avi_index.h"
#include "formats/dv_frame.h"
#include "formats/riff.h"
#include "formats/riff_io.h"

namespace formats {

/// The two kinds of DV AVI file.
enum class AviType {
    Type1 = 1,  ///< one `iavs` stream: the DV frames as they come, audio inside
    Type2 = 2,  ///< a `vids` DV stream and an `auds` PCM stream
};

struct DvAviWriterOptions {
    /// A RIFF segment (the first `RIFF AVI `, then `RIFF AVIX`) is closed and the next begun
    /// before it would grow past this. 1 GiB keeps the first segment readable by AVI 1.0 tools.
    std::uint64_t segmentLimitBytes = std::uint64_t{1} << 30;
    /// Write the legacy `idx1` index of the first segment (the compatibility index).
    bool compatibilityIndex = true;
    /// Room reserved in each stream's super index at open, one entry per segment: 1024
    /// segments of 1 GiB hold some 80 hours of DV.
    std::uint32_t superIndexEntries = 1024;
    /// Make the data durable (fdatasync) whenever this many bytes were written since the last
    /// time, so a power failure loses at most that much; 0 leaves it to the system.
    std::uint64_t syncIntervalBytes = 0;
    /// Make the finished file durable when it is closed.
    bool syncOnClose = true;
    /// Type 2 audio as the caller hands it: 16-bit little-endian PCM at this rate and channel
    /// count. A rate of 0 takes the rate of the first frame's AAUX source pack (48 kHz when the
    /// frame has none).
    int audioSampleRate = 0;
    int audioChannels = 2;
};

/// Writes DV frames (and for Type 2 their PCM audio) into an AVI file in arrival order, each
/// chunk in one write. Headers are written with the first frame and finished at `close`;
/// until then the RIFF and `movi` sizes are 0 ("until the end of the file"), so a file whose
/// writer died is read by scanning its chunks (`DvAviReader`) and finished by `repairDvAvi`.
/// Memory does not grow with the length of the file: index entries are kept for one segment
/// and written at its end.
class DvAviWriter {
public:
    static Result<std::unique_ptr<DvAviWriter>> open(const std::string& path, AviType type,
                                                     const DvAviWriterOptions& options = {});
    static Result<std::unique_ptr<DvAviWriter>> open(std::unique_ptr<ByteSink> sink, AviType type,
                                                     const DvAviWriterOptions& options = {});
    /// Closes the file when `close` was not called; its errors are lost then.
    ~DvAviWriter();
    DvAviWriter(const DvAviWriter&) = delete;
    DvAviWriter& operator=(const DvAviWriter&) = delete;

    /// Appends a DV frame (120000 or 144000 bytes; every frame of the file has the size of the
    /// first). A frame of the wrong size is refused and nothing is written. A failed write
    /// (disk full) is reported here and by every later call; the file keeps every frame before.
    Status writeFrame(ConstBytes frame);
    /// Type 2: appends a buffer of 16-bit PCM as one audio chunk (whole sample frames only).
    /// Audio that arrives before the first video frame is held until the headers are written.
    Status writeAudio(ConstBytes pcm);
    /// Type 2: a frame and the audio that came with it; Type 1 takes only an empty `pcm`.
    Status writeFrame(ConstBytes frame, ConstBytes pcm);
    /// Writes the indexes and final headers. After a failed write it finishes the frames that
    /// made it to the file; when that fails too, the file is left readable and repairable.
    Status close();

    AviType type() const { return type_; }
    /// Null until the first frame.
    const DvSystem* system() const { return system_; }
    std::int64_t frames() const { return totalFrames_; }
    std::int64_t audioSamples() const;
    /// The length of the file as written so far.
    std::uint64_t fileBytes() const { return committedEnd_; }
    int segments() const { return segmentIndex_ + (headersWritten_ ? 1 : 0); }
    /// Bytes held for index entries not yet written: at most one segment's worth.
    std::size_t pendingIndexBytes() const;

private:
    struct Stream {
        FourCC chunkId;
        std::uint64_t strhAt = 0;  ///< file offset of the strh payload
        std::uint64_t strfAt = 0;
        std::uint64_t indxAt = 0;
        std::vector<AviChunkRef> entries;  ///< the current segment's chunks
        std::vector<avi::SuperIndexEntry> superIndex;
        std::uint64_t totalBytes = 0;
        std::int64_t totalChunks = 0;
        std::uint32_t maxChunk = 0;
    };

    DvAviWriter(std::unique_ptr<ByteSink> sink, AviType type, const DvAviWriterOptions& options);
    Status checkFrame(ConstBytes frame) const;
    Status writeHeaders(ConstBytes firstFrame);
    Status writeChunk(int stream, ConstBytes payload);
    Status rollSegment();
    Status finishSegment();
    Status beginSegment();
    void patchCounts();
    avi::StreamChunks chunksOf(std::size_t stream) const;
    void updateDvInfo(ConstBytes frame);
    std::uint64_t segmentBytesWith(std::uint32_t chunkBytes, int stream) const;
    Status fail(Status error);
    Status maybeSync();

    std::unique_ptr<ByteSink> sink_;
    RiffWriter riff_;
    AviType type_;
    DvAviWriterOptions options_;
    const DvSystem* system_ = nullptr;
    avi::WaveFormat audioFormat_;
    std::vector<Stream> streams_;
    bool headersWritten_ = false;
    bool segmentOpen_ = false;  ///< a segment was begun and not finished
    bool idx1Written_ = false;
    bool closed_ = false;
    Status failed_;

    std::uint64_t avihAt_ = 0;
    std::uint64_t dmlhAt_ = 0;
    RiffWriter::Mark riffMark_;
    RiffWriter::Mark moviMark_;
    int segmentIndex_ = 0;
    std::int64_t totalFrames_ = 0;
    std::int64_t framesInFirstSegment_ = 0;
    std::uint64_t committedEnd_ = 0;  ///< end of the last complete chunk or segment header
    std::uint64_t lastSyncAt_ = 0;

    avi::DvInfo dvInfo_;
    unsigned dvInfoMissing_ = 0;  ///< bits of the DVINFO fields no frame has given yet
    int dvInfoFramesLeft_ = 0;    ///< frames still looked at for them

    std::vector<std::uint8_t> pendingAudio_;  ///< Type 2 audio before the first frame
    std::vector<std::size_t> pendingAudioSizes_;
};

}  // namespace formats
