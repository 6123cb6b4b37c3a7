/// Writing the indexes and final counts of a DV AVI file, shared by the writer and by repair.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/avi_headers.h"
#include "formats/riff.h"

namespace formats {

/// Where a chunk's data is in the file.
struct AviChunkRef {
    std::uint64_t offset = 0;  ///< of the first data byte, past the 8-byte chunk header
    std::uint32_t size = 0;
    friend bool operator==(const AviChunkRef&, const AviChunkRef&) = default;
};

namespace avi {

/// The data chunks of one stream in one segment, in file order.
struct StreamChunks {
    int stream = 0;
    FourCC chunkId;
    std::span<const AviChunkRef> chunks;
    std::uint32_t blockAlign = 0;  ///< audio: bytes per sample frame; 0 for video
};

/// Bytes of a standard index chunk of `entries` entries, header included.
std::uint32_t standardIndexBytes(std::size_t entries);

/// Appends an `ix##` chunk for `s`, entries counted from `moviBase` (the offset of the
/// segment's 'movi' code), and returns its super index entry: for video its duration is the
/// number of frames, for audio the number of sample frames.
SuperIndexEntry writeStandardIndex(RiffWriter& w, const StreamChunks& s, std::uint64_t moviBase);

/// Appends the legacy `idx1` of a segment: every stream's chunks merged in file order, offsets
/// counted from `moviBase`, all marked as key frames.
void writeIdx1(RiffWriter& w, std::span<const StreamChunks> streams, std::uint64_t moviBase);

/// The counts of a finished file, and where they go (payload offsets).
struct FinalCounts {
    std::uint64_t avihAt = 0;
    std::uint64_t dmlhAt = 0;  ///< 0: no extended header
    std::uint32_t flags = 0;
    std::uint32_t framesInFirstSegment = 0;  ///< avih: what an AVI 1.0 reader sees
    std::uint32_t totalFrames = 0;           ///< dmlh
    std::uint32_t suggestedBufferSize = 0;   ///< avih: the largest chunk, header included
    struct Stream {
        std::uint64_t strhAt = 0;
        std::uint32_t length = 0;               ///< in ticks, over the whole file
        std::uint32_t suggestedBufferSize = 0;  ///< 0 leaves the header's value
        std::uint64_t indxAt = 0;               ///< 0: no super index
        std::span<const SuperIndexEntry> superIndex;
    };
    std::vector<Stream> streams;
};
/// Writes the counts, super indexes included, over the headers.
void patchFinalCounts(RiffWriter& w, const FinalCounts& c);

}  // namespace avi
}  // namespace formats
