/// Writing standard indexes, idx1 and the final counts of a DV AVI file.
#include "formats/avi_index.h"

namespace formats::avi {

// For example, 100 entries take 8 + 24 + 800 = 832 bytes.
std::uint32_t standardIndexBytes(std::size_t entries) {
    return static_cast<std::uint32_t>(kChunkHeaderSize + kIndexHeaderSize +
                                      kStandardIndexEntrySize * entries);
}

SuperIndexEntry writeStandardIndex(RiffWriter& w, const StreamChunks& s, std::uint64_t moviBase) {
    // Taken before beginChunk, so the super index entry points at the chunk's header and not its
    // payload.
    const std::uint64_t at = w.position();
    auto ix = w.beginChunk(standardIndexId(s.stream));
    std::vector<std::uint8_t> header;
    ByteWriter hw(header);
    // The 2 is the entry length in 32-bit words: an offset and a size.
    write(hw, IndexHeader{2, 0, kIndexOfChunks, static_cast<std::uint32_t>(s.chunks.size()),
                          s.chunkId, moviBase});
    w.bytes(header);
    std::uint64_t bytes = 0;
    for (const AviChunkRef& c : s.chunks) {
        // Points at the data, past the chunk header: with moviBase 1000 and data at 1012 it stores
        // 12. The difference must fit in 32 bits.
        w.u32(static_cast<std::uint32_t>(c.offset - moviBase));
        w.u32(c.size);  // DV frames and PCM are all key frames
        bytes += c.size;
    }
    w.end(ix);
    // With a blockAlign of 4, 7680 bytes of audio last 1920 ticks; with 0, each chunk counts as
    // one tick.
    const std::uint64_t duration = s.blockAlign ? bytes / s.blockAlign : s.chunks.size();
    return {at, standardIndexBytes(s.chunks.size()), static_cast<std::uint32_t>(duration)};
}

void writeIdx1(RiffWriter& w, std::span<const StreamChunks> streams, std::uint64_t moviBase) {
    auto chunk = w.beginChunk(kIdx1);
    // One cursor per stream, for a merge that relies on each stream's chunks already being in file
    // order.
    std::vector<std::size_t> next(streams.size(), 0);
    for (;;) {
        // The stream whose next chunk comes first in the file.
        std::size_t pick = streams.size();
        for (std::size_t i = 0; i < streams.size(); ++i) {
            if (next[i] == streams[i].chunks.size()) continue;
            // pick equal to streams.size() means no candidate yet; if it stays so, every stream is
            // used up and the loop ends.
            if (pick == streams.size() ||
                streams[i].chunks[next[i]].offset < streams[pick].chunks[next[pick]].offset)
                pick = i;
        }
        if (pick == streams.size()) break;
        const AviChunkRef& c = streams[pick].chunks[next[pick]++];
        w.fourcc(streams[pick].chunkId);
        w.u32(kAviifKeyframe);
        // Unlike a standard index, idx1 points at the chunk header, so data at 1012 with moviBase
        // 1000 gives 4.
        w.u32(static_cast<std::uint32_t>(c.offset - kChunkHeaderSize - moviBase));
        w.u32(c.size);
    }
    w.end(chunk);
}

void patchFinalCounts(RiffWriter& w, const FinalCounts& c) {
    w.patchU32(c.avihAt + kAvihFlagsAt, c.flags);
    w.patchU32(c.avihAt + kAvihTotalFramesAt, c.framesInFirstSegment);
    w.patchU32(c.avihAt + kAvihSuggestedBufferAt, c.suggestedBufferSize);
    for (const auto& s : c.streams) {
        w.patchU32(s.strhAt + kStrhLengthAt, s.length);
        if (s.suggestedBufferSize)
            w.patchU32(s.strhAt + kStrhSuggestedBufferAt, s.suggestedBufferSize);
        if (s.indxAt == 0) continue;
        // The count and entries overwrite bytes already in the file, so the indx payload must have
        // been laid out with room for every entry. Slots beyond those in use are left untouched.
        w.patchU32(s.indxAt + kIndexEntriesInUseAt,
                   static_cast<std::uint32_t>(s.superIndex.size()));
        std::vector<std::uint8_t> entries;
        ByteWriter ew(entries);
        for (const auto& e : s.superIndex) {
            ew.u64(e.offset);
            ew.u32(e.size);
            ew.u32(e.duration);
        }
        if (!entries.empty()) w.patch(s.indxAt + kIndexHeaderSize, entries);
    }
    // The frame total is the first field of the dmlh payload, so no offset is added.
    if (c.dmlhAt) w.patchU32(c.dmlhAt, c.totalFrames);
}

}  // namespace formats::avi
