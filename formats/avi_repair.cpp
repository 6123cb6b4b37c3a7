/// Finishing a DV AVI file whose writer never closed it: indexes and sizes written from a scan.
#include "formats/avi_repair.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <vector>

#include "formats/avi_index.h"
#include "formats/avi_reader.h"

namespace formats {

namespace {

using namespace avi;

/// The chunks of `all` (in file order) whose data lies in the movi list of `seg`.
std::span<const AviChunkRef> chunksIn(const std::vector<AviChunkRef>& all, const AviSegment& seg) {
    const auto lo =
        std::lower_bound(all.begin(), all.end(), seg.moviOffset,
                         [](const AviChunkRef& c, std::uint64_t v) { return c.offset < v; });
    const auto hi =
        std::lower_bound(lo, all.end(), seg.moviEnd,
                         [](const AviChunkRef& c, std::uint64_t v) { return c.offset < v; });
    return {lo, hi};
}

std::uint64_t bytesOf(std::span<const AviChunkRef> chunks) {
    std::uint64_t n = 0;
    for (const auto& c : chunks) n += c.size;
    return n;
}

}  // namespace

Result<AviRepairReport> repairDvAvi(const std::string& path) {
    auto opened = DvAviReader::open(path);
    if (!opened) return opened.status().withContext("cannot repair");
    const DvAviReader& reader = **opened;
    const AviLayout& layout = reader.layout();
    std::vector<AviSegment> segments = layout.segments;

    std::vector<AviChunkRef> video;
    for (std::int64_t i = 0; i < reader.frameCount(); ++i) video.push_back(reader.frameChunk(i));
    std::vector<AviChunkRef> audio;
    for (const auto& c : reader.audioChunks()) audio.push_back(c.chunk);

    // Without a whole frame there is no capture to keep, and a file readers would open cannot
    // be made of it: refused, left as it is, the same answer on every run.
    if (reader.frameCount() == 0)
        return Status::error("cannot repair: the file holds no whole DV frame", ENODATA);

    AviRepairReport report;
    report.frames = reader.frameCount();
    report.segments = static_cast<int>(segments.size());
    // A file cut short can also have lost whole segments that the super index still lists.
    const bool needed = reader.notes().truncated ||
                        std::any_of(segments.begin(), segments.end(),
                                    [](const AviSegment& s) { return !s.finished || s.scanned; });
    if (!needed) return report;

    // Past a finished last segment only a cut segment header can follow; it goes, and so does
    // a last segment begun but holding no data yet.
    const std::uint64_t size = reader.source().size();
    std::uint64_t cutAt = size;
    if (segments.back().finished) {
        const std::uint64_t end = segments.back().end + (segments.back().end & 1);
        if (end < size && size - end < kListHeaderSize) cutAt = end;
    }
    if (segments.size() > 1 && !segments.back().finished &&
        (segments.back().moviOffset == 0 ||
         (chunksIn(video, segments.back()).empty() && chunksIn(audio, segments.back()).empty()))) {
        cutAt = segments.back().offset;
        segments.pop_back();
    }
    const AviSegment& last = segments.back();
    if (last.moviOffset == 0)
        return Status::error("cannot repair: the file has no movi list", EINVAL);
    const bool open = !last.finished;
    const std::size_t lastIndex = segments.size() - 1;

    struct StreamPlan {
        int number = -1;
        const AviStreamLayout* layout = nullptr;
        const std::vector<AviChunkRef>* chunks = nullptr;
        std::uint32_t blockAlign = 0;
        std::vector<SuperIndexEntry> superIndex;  // finished segments; the open one is added
        std::uint32_t maxChunk = 0;
    };
    std::vector<StreamPlan> plans;
    plans.push_back({layout.videoStream,
                     &layout.streams[static_cast<std::size_t>(layout.videoStream)],
                     &video,
                     0,
                     {},
                     0});
    if (reader.hasAudio()) {
        plans.push_back({layout.audioStream,
                         &layout.streams[static_cast<std::size_t>(layout.audioStream)],
                         &audio,
                         reader.audioFormat()->blockAlign,
                         {},
                         0});
    }

    // Each finished segment's standard index is already in the file, found through the super
    // index or by the scan; only its duration may need working out.
    struct Rewrite {
        std::uint64_t at;
        std::vector<std::uint8_t> bytes;
    };
    std::vector<Rewrite> rewrites;
    for (StreamPlan& p : plans) {
        for (const auto& c : *p.chunks) p.maxChunk = std::max(p.maxChunk, c.size);
        for (std::size_t i = 0; i < segments.size(); ++i) {
            if (open && i == lastIndex) break;
            const AviSegment& seg = segments[i];
            const auto found =
                std::find_if(p.layout->indexChunks.begin(), p.layout->indexChunks.end(),
                             [&](const SuperIndexEntry& e) {
                                 return e.offset >= seg.offset && e.offset < seg.end;
                             });
            if (found == p.layout->indexChunks.end()) continue;
            SuperIndexEntry e = *found;
            const auto in = chunksIn(*p.chunks, seg);
            if (in.empty()) continue;
            if (seg.scanned) {
                // Its index lost an entry (the reader scanned the segment instead): written
                // anew in place from the chunks found, when they are as many as its entries.
                std::uint8_t h[kChunkHeaderSize + kIndexHeaderSize];
                if (!reader.source().readAt(e.offset, h)) continue;
                const auto ih =
                    parseIndexHeader(ConstBytes(h + kChunkHeaderSize, kIndexHeaderSize));
                const std::uint64_t bytes = kChunkHeaderSize + std::uint64_t{loadLe32(h + 4)};
                if (!ih || bytes != standardIndexBytes(in.size()) ||
                    in.front().offset < ih->baseOffset ||
                    in.back().offset - ih->baseOffset > 0xFFFFFFFFu)
                    continue;
                MemorySink rebuilt;
                RiffWriter rw(rebuilt);
                (void)writeStandardIndex(rw, {p.number, ih->chunkId, in, p.blockAlign},
                                         ih->baseOffset);
                if (!rw.flush()) continue;
                rewrites.push_back({e.offset, rebuilt.bytes()});
            }
            e.duration =
                static_cast<std::uint32_t>(p.blockAlign ? bytesOf(in) / p.blockAlign : in.size());
            p.superIndex.push_back(e);
        }
        const std::size_t needed = p.superIndex.size() + (open ? 1 : 0);
        if (segments.size() > 1 && (p.layout->indxAt == 0 || p.layout->indxCapacity < needed))
            return Status::error("cannot repair: the file has no room for its OpenDML index",
                                 EINVAL);
    }

    // Where the complete data of the open segment ends; an incomplete chunk after it goes.
    if (open) {
        cutAt = last.moviOffset + kListHeaderSize;
        for (const StreamPlan& p : plans) {
            for (const auto& c : chunksIn(*p.chunks, last))
                cutAt = std::max(cutAt, c.offset + c.size + (c.size & 1));
        }
    }

    auto sink = FileSink::open(path, FileSink::Mode::Update);
    if (!sink) return sink.status().withContext("cannot repair");
    if (cutAt < size) {
        if (auto s = (*sink)->truncate(cutAt); !s) return s.withContext("cannot repair");
        report.droppedBytes = size - cutAt;
    }
    RiffWriter w(**sink, cutAt);
    for (const Rewrite& r : rewrites) w.patch(r.at, r.bytes);
    bool idx1 = layout.idx1At != 0 && !(open && lastIndex == 0);
    if (open) {
        const std::uint64_t moviBase = last.moviOffset + kChunkHeaderSize;
        std::vector<StreamChunks> chunks;
        for (const StreamPlan& p : plans)
            chunks.push_back({p.number, streamChunkId(p.number, p.blockAlign ? "wb" : "dc"),
                              chunksIn(*p.chunks, last), p.blockAlign});
        // Keep the ID the chunks were written with (dvgrab's Type 1 uses 00__).
        for (StreamChunks& c : chunks) {
            if (c.chunks.empty()) continue;
            std::uint8_t h[kChunkHeaderSize];
            if (reader.source().readAt(c.chunks.front().offset - kChunkHeaderSize, h))
                c.chunkId = FourCC{loadLe32(h)};
        }
        for (std::size_t i = 0; i < plans.size(); ++i) {
            if (!chunks[i].chunks.empty())
                plans[i].superIndex.push_back(writeStandardIndex(w, chunks[i], moviBase));
        }
        const std::uint64_t moviEnd = w.position();
        if (lastIndex == 0) {
            writeIdx1(w, chunks, moviBase);
            idx1 = true;
        }
        if (auto s = w.flush(); !s) return s.withContext("cannot repair");
        w.patchU32(last.moviOffset + 4, static_cast<std::uint32_t>(moviEnd - moviBase));
        w.patchU32(last.offset + 4,
                   static_cast<std::uint32_t>(w.position() - last.offset - kChunkHeaderSize));
    }

    FinalCounts counts;
    counts.avihAt = layout.avihAt;
    counts.dmlhAt = layout.dmlhAt;
    counts.flags = layout.mainHeader.flags | (idx1 ? kAvifHasIndex : 0);
    counts.framesInFirstSegment =
        static_cast<std::uint32_t>(chunksIn(video, segments.front()).size());
    counts.totalFrames = static_cast<std::uint32_t>(video.size());
    std::uint32_t maxChunk = 0;
    for (const StreamPlan& p : plans) {
        maxChunk = std::max(maxChunk, p.maxChunk);
        const std::uint64_t length =
            p.blockAlign ? bytesOf(*p.chunks) / p.blockAlign : p.chunks->size();
        const bool super = p.layout->indxAt != 0 && p.layout->indxCapacity >= p.superIndex.size();
        counts.streams.push_back({p.layout->strhAt, static_cast<std::uint32_t>(length),
                                  p.blockAlign ? p.maxChunk : 0u, super ? p.layout->indxAt : 0,
                                  p.superIndex});
        // Clear entries the old super index used beyond the new one.
        if (super && p.layout->indexChunks.size() > p.superIndex.size()) {
            const std::size_t stale =
                std::min<std::size_t>(p.layout->indexChunks.size(), p.layout->indxCapacity) -
                p.superIndex.size();
            if (stale > 0) {
                const std::vector<std::uint8_t> zeros(stale * kSuperIndexEntrySize, 0);
                w.patch(p.layout->indxAt + kIndexHeaderSize +
                            p.superIndex.size() * kSuperIndexEntrySize,
                        zeros);
            }
        }
    }
    counts.suggestedBufferSize = maxChunk + kChunkHeaderSize;
    patchFinalCounts(w, counts);
    if (auto s = w.flush(); !s) return s.withContext("cannot repair");
    if (auto s = (*sink)->sync(); !s) return s.withContext("cannot repair");
    if (auto s = (*sink)->close(); !s) return s.withContext("cannot repair");

    report.changed = true;
    report.segments = static_cast<int>(segments.size());
    return report;
}

}  // namespace formats
