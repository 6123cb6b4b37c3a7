/// The DV AVI reader: RIFF segments, headers, OpenDML and idx1 indexes, and scanning of segments
/// that have no index.
#include "formats/avi_reader.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <limits>

namespace formats {

namespace {

using namespace avi;

/// The header list is read into memory whole; ours is some 35 KB, dvgrab's 65 KB.
constexpr std::uint64_t kMaxHeaderList = 16 * 1024 * 1024;
/// Index entries are read in pieces of this many bytes.
constexpr std::size_t kIndexReadBytes = 64 * 1024;
/// bIndexSubType of a standard index whose entries also give each frame's second field.
constexpr std::uint8_t kIndexSubTypeFields = 0x01;
/// A resync after damaged bytes in movi looks ahead in windows of this size.
constexpr std::size_t kResyncWindow = 64 * 1024;

/// Video handlers and compression codes that mean DV.
constexpr FourCC kDvHandlers[] = {
    fourcc("dvsd"), fourcc("dvhd"), fourcc("dvsl"), fourcc("dv25"), fourcc("dv50"), fourcc("dvh1"),
    fourcc("dvc "), fourcc("dvcp"), fourcc("dvpp"), fourcc("cdvc"), fourcc("cdvh"), fourcc("cdv5"),
};

// Tried on both the stream handler and the bitmap compression code. Case is ignored, so "DVSD"
// matches the "dvsd" entry.
bool isDvCode(FourCC code) {
    return std::any_of(std::begin(kDvHandlers), std::end(kDvHandlers),
                       [&](FourCC h) { return sameFourCCIgnoringCase(code, h); });
}

/// The two characters after the stream number that a data chunk of each kind may carry:
/// `00dc` (the published DV layout, ffmpeg), `00__` (dvgrab's Type 1), `00db`; `01wb`.
bool isVideoChunkType(FourCC id) {
    // Looks only at the last two characters. Callers compare the stream number separately with
    // streamOfChunk, so both tests are needed before a chunk counts as a frame.
    const char a = id.at(2);
    const char b = id.at(3);
    return (a == 'd' && (b == 'c' || b == 'b')) || (a == '_' && b == '_');
}
bool isAudioChunkType(FourCC id) { return id.at(2) == 'w' && id.at(3) == 'b'; }

// Lets scanSegment tell a plausible chunk id from damaged data: a single byte outside 0x20 to
// 0x7E, such as the zeros of a blank stretch, disqualifies all four.
bool isPrintable(FourCC id) {
    for (int i = 0; i < 4; ++i) {
        const auto c = static_cast<unsigned char>(id.at(i));
        if (c < 0x20 || c > 0x7E) return false;
    }
    return true;
}

// RIFF chunks start at even offsets, so an odd payload is followed by one pad byte that its size
// field does not count: 5 takes 6 bytes, 6 takes 6. The 64-bit type keeps the largest 32-bit size
// from wrapping to zero.
std::uint64_t padded(std::uint64_t size) { return size + (size & 1); }

/// floor(a * b / c) without overflow, for non-negative a, b and positive c.
std::int64_t mulDiv(std::int64_t a, std::int64_t b, std::int64_t c) {
    // The product is formed in 128 bits, since sample counts times rates times 10,000,000 can pass
    // 64 bits. C++ division truncates toward zero, which equals floor only because the arguments
    // are not negative.
    return static_cast<std::int64_t>(static_cast<__int128>(a) * b / c);
}

/// Reads `count` index entries of `entryBytes` from `offset`, a piece at a time (at least one
/// entry, however long), and calls fn(entry) for each until it returns false.
template <class Fn>
void forEachEntry(const ByteSource& source, std::uint64_t offset, std::uint64_t count,
                  std::uint64_t entryBytes, Fn&& fn) {
    std::vector<std::uint8_t> buf;
    while (count > 0) {
        // With 16-byte entries a batch is 65536 / 16 = 4096 entries, or whatever is left if that
        // is less. The loop condition keeps count at 1 or more, which std::clamp needs for its
        // bounds to be in order.
        const std::uint64_t batch =
            std::clamp<std::uint64_t>(kIndexReadBytes / entryBytes, 1, count);
        buf.resize(static_cast<std::size_t>(batch * entryBytes));
        // A failed read ends the walk without a report. Entries already handed to fn stay in
        // effect, so callers judge by what they collected.
        if (!source.readAt(offset, buf)) return;
        for (std::uint64_t k = 0; k < batch; ++k) {
            if (!fn(buf.data() + k * entryBytes)) return;
        }
        offset += batch * entryBytes;
        count -= batch;
    }
}

}  // namespace

// Errors found while parsing get the path added to them here, because the overload that takes a
// source has no name to report.
Result<std::unique_ptr<DvAviReader>> DvAviReader::open(const std::string& path) {
    auto source = FileSource::open(path);
    if (!source) return source.status();
    auto reader = open(std::move(*source));
    if (!reader) return reader.status().withContext(path);
    return reader;
}

Result<std::unique_ptr<DvAviReader>> DvAviReader::open(std::unique_ptr<ByteSource> source) {
    std::unique_ptr<DvAviReader> r(new DvAviReader);
    r->source_ = std::move(source);
    // Kept before parsing starts: the bounds checks in the parsing steps measure offsets against
    // this value.
    r->fileSize_ = r->source_->size();
    if (auto s = r->parse(); !s) return s;
    return r;
}

// The order matters. readTopLevel fills layout_, chooseStreams picks stream numbers from it,
// loadIndexes collects the chunks of those streams, and settleSystem needs the collected frames to
// decide the DV system.
Status DvAviReader::parse() {
    if (auto s = readTopLevel(); !s) return s;
    if (auto s = chooseStreams(); !s) return s;
    std::vector<AviChunkRef> video;
    std::vector<AviChunkRef> audio;
    // Returns no status: a missing or bad index leads to a scan, and finding no frames at all is
    // accepted. What went wrong is left in notes_.
    loadIndexes(video, audio);
    frames_ = std::move(video);
    if (auto s = settleSystem(); !s) return s;
    frames_.shrink_to_fit();
    if (audioFormat_) {
        const std::uint32_t block = audioFormat_->blockAlign;
        audio_.reserve(audio.size());
        // Gives each chunk the running total of samples before it, so firstSample never decreases
        // and readAudio can search by it. With a blockAlign of 4, a chunk of 6400 bytes adds 1600
        // samples. The divisor cannot be zero, as chooseStreams accepts only a blockAlign of twice
        // a channel count of at least 1.
        for (const auto& c : audio) {
            audio_.push_back({c, audioSamples_});
            audioSamples_ += c.size / block;
        }
    }
    return {};
}

// Fills layout_ with the segments and the places of their movi lists, the headers and idx1. Damage
// past the header list sets flags in notes_ and ends the walk instead of failing, so a file that
// was cut short still opens.
Status DvAviReader::readTopLevel() {
    std::uint8_t h[kListHeaderSize];
    if (fileSize_ < kListHeaderSize) return Status::error("not an AVI file: too short", EINVAL);
    if (auto s = source_->readAt(0, h); !s) return s;
    if (FourCC{loadLe32(h)} != kRiff) return Status::error("not a RIFF file", EINVAL);
    if (FourCC{loadLe32(h + 8)} != kAvi)
        return Status::error("not an AVI file (RIFF form " + FourCC{loadLe32(h + 8)}.str() + ")",
                             EINVAL);

    // The extent of a RIFF segment: size 0 is what our writer leaves until the file is
    // finished, "to the end of the file"; a size past the end is a truncated file.
    const auto segmentAt = [&](std::uint64_t offset, std::uint32_t size) {
        // Callers have checked that a whole segment header fits at offset, so the subtraction
        // below cannot wrap. In a file of 1000 bytes, a segment at 0 with size 992 ends exactly at
        // 1000 and is finished; size 993 is cut to 1000 and marked truncated.
        AviSegment seg;
        seg.offset = offset;
        if (size == 0) {
            seg.end = fileSize_;
            notes_.unfinished = true;
        } else if (size > fileSize_ - offset - kChunkHeaderSize) {
            seg.end = fileSize_;
            notes_.truncated = true;
        } else {
            seg.end = offset + kChunkHeaderSize + size;
            seg.finished = true;
        }
        return seg;
    };

    // Walks the chunks of a segment for its header list, movi and idx1.
    bool haveHeader = false;
    // Only the first segment may supply the header list and idx1; a movi list is looked for in
    // each. An error comes back for a failed read or a bad header list, not for a chunk that is
    // cut short.
    const auto walk = [&](AviSegment& seg, bool first) -> Status {
        std::uint64_t pos = seg.offset + kListHeaderSize;
        while (pos + kChunkHeaderSize <= seg.end) {
            std::uint8_t c[kListHeaderSize] = {};
            // A chunk at the very end of a segment may have just its 8-byte header, with no room
            // for a list type. The smaller read keeps within the segment, and type is then 0,
            // which matches no list.
            const std::size_t n = pos + kListHeaderSize <= seg.end ? kListHeaderSize : 8;
            if (auto s = source_->readAt(pos, MutableBytes(c, n)); !s) return s;
            const FourCC id{loadLe32(c)};
            const std::uint32_t size = loadLe32(c + 4);
            const std::uint64_t room = seg.end - pos - kChunkHeaderSize;
            const FourCC type{n == kListHeaderSize ? loadLe32(c + 8) : 0};
            // Offset 0 can stand for "not found yet", since the RIFF header occupies it. A second
            // movi list in the same segment is passed over like any other chunk.
            if (id == kList && n == kListHeaderSize && type == kMovi && seg.moviOffset == 0) {
                seg.moviOffset = pos;
                if (size == 0) {
                    seg.moviEnd = seg.end;
                    // Clearing finished also stops the search for further segments: nothing can be
                    // located after a list of unknown length.
                    seg.finished = false;
                    notes_.unfinished = true;
                    break;  // runs to the end of the segment
                }
                // Cut to the segment, so that scanning and the placing of index entries never look
                // past its end.
                seg.moviEnd = pos + kChunkHeaderSize + std::min<std::uint64_t>(size, room);
                if (size > room) {
                    notes_.truncated = true;
                    seg.finished = false;
                    break;
                }
            } else if (first && id == kList && n == kListHeaderSize && type == kHdrl &&
                       !haveHeader) {
                // The size field includes the four bytes of the list type, so anything below 4
                // would wrap in the size - 4 below. Unlike a cut movi, an incomplete header list
                // is fatal, because the streams are described there.
                if (size < 4 || size > room)
                    return Status::error("the AVI header list runs past the end of the file",
                                         EINVAL);
                if (auto s = parseHeaderList(pos + kListHeaderSize, size - 4); !s) return s;
                haveHeader = true;
            } else if (first && id == kIdx1 && layout_.idx1At == 0) {
                // Holds the position of the chunk header, not of the payload. It is noted before
                // the size check below, so loadIdx1 limits the length itself.
                layout_.idx1At = pos;
            }
            // An oversized chunk leaves no known position for the next one, so the walk stops with
            // what it has.
            if (size > room) {
                notes_.truncated = true;
                break;
            }
            pos += kChunkHeaderSize + padded(size);
        }
        return {};
    };

    layout_.segments.push_back(segmentAt(0, loadLe32(h + 4)));
    if (auto s = walk(layout_.segments[0], true); !s) return s;
    // Only the header list is required here. A segment without a movi list is tolerated and later
    // supplies no frames.
    if (!haveHeader) return Status::error("no AVI header list (hdrl) before the data", EINVAL);

    // Further segments, RIFF AVIX, one after another; anything else ends the file.
    std::uint64_t pos = padded(layout_.segments.back().end);
    // An unfinished segment reaches to the end of the file, or its movi list does, so nothing can
    // follow it. walk may clear finished too, which is why the segment is stored only after it was
    // walked.
    while (layout_.segments.back().finished && pos + kListHeaderSize <= fileSize_) {
        if (auto s = source_->readAt(pos, h); !s) return s;
        if (FourCC{loadLe32(h)} != kRiff || FourCC{loadLe32(h + 8)} != kAvix) break;
        AviSegment seg = segmentAt(pos, loadLe32(h + 4));
        if (auto s = walk(seg, false); !s) return s;
        layout_.segments.push_back(seg);
        pos = padded(seg.end);
    }
    // Fewer bytes than a segment header after the last segment: a copy cut at its start.
    if (pos < fileSize_ && fileSize_ - pos < kListHeaderSize) notes_.truncated = true;
    return {};
}

// Takes the bytes after the 'hdrl' type and records both the parsed values and their offsets in
// the file. Those offsets use 0 for "absent".
Status DvAviReader::parseHeaderList(std::uint64_t offset, std::uint32_t size) {
    if (size > kMaxHeaderList) return Status::error("the AVI header list is too large", EINVAL);
    std::vector<std::uint8_t> hdrl(size);
    if (auto s = source_->readAt(offset, hdrl); !s) return s;

    // Calls fn(id, listType, payload, payloadOffsetInFile) for each chunk of `bytes`.
    const auto forEachChunk = [](ConstBytes bytes, std::uint64_t at, auto&& fn) {
        // The same walker serves the header list and the lists nested in it. For a list, the
        // payload still begins with its four-byte type, so nested calls drop those bytes and add 4
        // to the offset to keep file positions right.
        std::size_t p = 0;
        while (p + kChunkHeaderSize <= bytes.size()) {
            const FourCC id{loadLe32(bytes.data() + p)};
            const std::uint32_t sz = loadLe32(bytes.data() + p + 4);
            const std::size_t avail = bytes.size() - p - kChunkHeaderSize;
            // A chunk that claims more than is left is still passed on, shortened, and the loop
            // then stops. Receivers must therefore go by the length of the payload they get.
            const std::size_t len = std::min<std::size_t>(sz, avail);  // a short last chunk
            const ConstBytes payload = bytes.subspan(p + kChunkHeaderSize, len);
            const FourCC type{id == kList && len >= 4 ? loadLe32(payload.data()) : 0};
            fn(id, type, payload, at + p + kChunkHeaderSize);
            if (sz > avail) break;
            p += kChunkHeaderSize + padded(sz);
        }
    };

    bool haveMain = false;
    forEachChunk(hdrl, offset, [&](FourCC id, FourCC type, ConstBytes payload, std::uint64_t at) {
        // The first main header that parses wins. One that does not parse leaves haveMain false,
        // so a later one can still be taken.
        if (id == kAvih && !haveMain) {
            if (auto m = parseMainHeader(payload)) {
                layout_.mainHeader = *m;
                layout_.avihAt = at;
                haveMain = true;
            }
        } else if (id == kList && type == kStrl && layout_.streams.size() < 100) {
            AviStreamLayout stream;
            forEachChunk(payload.subspan(4), at + 4,
                         [&](FourCC sid, FourCC, ConstBytes body, std::uint64_t bodyAt) {
                             if (sid == kStrh && stream.strhAt == 0) {
                                 if (auto sh = parseStreamHeader(body)) {
                                     stream.header = *sh;
                                     stream.strhAt = bodyAt;
                                 }
                             } else if (sid == kStrf && stream.strfAt == 0) {
                                 stream.strfAt = bodyAt;
                                 stream.strfSize = static_cast<std::uint32_t>(body.size());
                             } else if (sid == kIndx && stream.indxAt == 0) {
                                 // An index header that parses claims the slot even if it is no
                                 // super index. In that case no entries are kept and loadOpenDml
                                 // finds nothing for the stream.
                                 const auto ih = parseIndexHeader(body);
                                 if (!ih) return;
                                 stream.indxAt = bodyAt;
                                 // Only an index of indexes with 4-word entries is a super index.
                                 if (ih->indexType != kIndexOfIndexes || ih->longsPerEntry != 4)
                                     return;
                                 // Capacity comes from the room in the chunk, not from the entries
                                 // in use: writers reserve space ahead. This relies on
                                 // parseIndexHeader having refused a body shorter than the index
                                 // header.
                                 stream.indxCapacity = static_cast<std::uint32_t>(
                                     (body.size() - kIndexHeaderSize) / kSuperIndexEntrySize);
                                 // The count in the file is not allowed to exceed the room: with
                                 // space for 256 entries and a count of 5000, 256 are read.
                                 const std::uint32_t n =
                                     std::min(ih->entriesInUse, stream.indxCapacity);
                                 ByteReader r(body.subspan(kIndexHeaderSize));
                                 for (std::uint32_t i = 0; i < n; ++i) {
                                     SuperIndexEntry e;
                                     e.offset = r.u64();
                                     e.size = r.u32();
                                     e.duration = r.u32();
                                     stream.indexChunks.push_back(e);
                                 }
                             }
                         });
            // Added even when its strh was missing or did not parse, because the position in this
            // vector is the stream number that chunk ids refer to.
            layout_.streams.push_back(std::move(stream));
        } else if (id == kList && type == kOdml) {
            forEachChunk(payload.subspan(4), at + 4,
                         [&](FourCC sid, FourCC, ConstBytes body, std::uint64_t bodyAt) {
                             if (sid == kDmlh && body.size() >= 4 && layout_.dmlhAt == 0)
                                 layout_.dmlhAt = bodyAt;
                         });
        }
    });
    if (!haveMain) return Status::error("no AVI main header (avih)", EINVAL);
    return {};
}

// Takes the first DV stream and the first usable audio stream, in file order. Audio is optional:
// without a match audioFormat_ stays empty and the file still opens.
Status DvAviReader::chooseStreams() {
    const auto strf = [&](const AviStreamLayout& s) {
        // Reads at most the first 64 bytes of the format chunk. A missing chunk or a failed read
        // gives an empty vector, which is left to the format parsers to deal with.
        std::vector<std::uint8_t> bytes(std::min<std::uint32_t>(s.strfSize, 64));
        if (s.strfAt == 0 || !source_->readAt(s.strfAt, bytes)) bytes.clear();
        return bytes;
    };
    for (std::size_t i = 0; i < layout_.streams.size(); ++i) {
        const auto& s = layout_.streams[i];
        const StreamHeader& h = s.header;
        // An interleaved stream is accepted by its type alone, without a look at its handler. A
        // plain video stream has to show a DV code below.
        if (layout_.videoStream < 0 && h.type == kIavs) {
            layout_.videoStream = static_cast<int>(i);
            type_ = AviType::Type1;
            dvInfo_ = parseDvInfo(strf(s));
        } else if (layout_.videoStream < 0 && h.type == kVids) {
            const auto bih = parseBitmapInfoHeader(strf(s));
            // Either code is enough. When only the handler matches, bitmapInfo_ may be left empty,
            // so later users must test it.
            if (isDvCode(h.handler) || (bih && isDvCode(bih->compression))) {
                layout_.videoStream = static_cast<int>(i);
                type_ = AviType::Type2;
                bitmapInfo_ = bih;
            }
        } else if (layout_.audioStream < 0 && h.type == kAuds) {
            const auto wf = parseWaveFormat(strf(s));
            // These limits carry later code: samples are 16 bits wide, and blockAlign is a nonzero
            // divisor, 4 for stereo. The nonzero rate keeps the audio arithmetic meaningful. A
            // stream in another format is passed over, and a later one may still be chosen.
            if (wf && wf->formatTag == kWaveFormatPcm && wf->bitsPerSample == 16 &&
                wf->channels >= 1 && wf->channels <= 8 && wf->blockAlign == 2 * wf->channels &&
                wf->samplesPerSec > 0) {
                layout_.audioStream = static_cast<int>(i);
                audioFormat_ = wf;
            }
        }
    }
    if (layout_.videoStream < 0) return Status::error("no DV stream in the AVI file", EINVAL);
    return {};
}

// Takes the offset of the payload, whose header lies just before it; the first test keeps that
// subtraction from wrapping. Both the stream number and the size must agree, but the two type
// characters are not compared.
bool DvAviReader::chunkHeaderIs(std::uint64_t dataOffset, int stream, std::uint32_t size) const {
    std::uint8_t h[kChunkHeaderSize];
    if (dataOffset < kChunkHeaderSize || !source_->readAt(dataOffset - kChunkHeaderSize, h))
        return false;
    return streamOfChunk(FourCC{loadLe32(h)}) == stream && loadLe32(h + 4) == size;
}

// Follows the super index to each standard index and appends its entries to out. A bad standard
// index is skipped and the others are still used, so problem can be set even when the result is
// true. The result tells only whether out has entries.
bool DvAviReader::loadOpenDml(int stream, std::vector<AviChunkRef>& out, std::string& problem) {
    auto& layout = layout_.streams[static_cast<std::size_t>(stream)];
    std::vector<std::uint64_t> seen;
    // Entries take space in the file, so there cannot be more than this. The limit bounds memory
    // when counts are wrong or standard indexes overlap each other.
    const std::uint64_t maxEntries = fileSize_ / kStandardIndexEntrySize;
    for (const SuperIndexEntry& e : layout.indexChunks) {
        const std::uint64_t headerBytes = kChunkHeaderSize + kIndexHeaderSize;
        // The first comparison has to come first: it keeps the subtraction in the second from
        // wrapping.
        if (e.offset > fileSize_ || fileSize_ - e.offset < headerBytes) {
            problem = "an OpenDML index entry points past the end of the file";
            notes_.truncated = true;
            continue;
        }
        // Reading the same index again would list its frames a second time.
        if (std::find(seen.begin(), seen.end(), e.offset) != seen.end()) {
            problem = "the OpenDML index lists a standard index twice";
            continue;
        }
        seen.push_back(e.offset);
        std::uint8_t hb[kChunkHeaderSize + kIndexHeaderSize];
        if (!source_->readAt(e.offset, hb)) continue;
        const std::uint32_t chunkSize = loadLe32(hb + 4);
        const auto ih = parseIndexHeader(ConstBytes(hb + kChunkHeaderSize, kIndexHeaderSize));
        // Entries of chunks are two longs (offset, size), three for a field index.
        const std::uint16_t entryLongs = ih ? (ih->indexSubType == kIndexSubTypeFields ? 3 : 2) : 0;
        if (!ih || ih->indexType != kIndexOfChunks || ih->longsPerEntry != entryLongs ||
            chunkSize < kIndexHeaderSize) {
            problem = "an OpenDML standard index is damaged";
            continue;
        }
        const std::uint64_t entryBytes = std::uint64_t{4} * ih->longsPerEntry;
        // Entries must fit both in the chunk as declared and in the file as it is. If 800 bytes
        // remain for entries of 8 bytes, at most 100 are read whatever entriesInUse says.
        const std::uint64_t room = std::min<std::uint64_t>(chunkSize - kIndexHeaderSize,
                                                           fileSize_ - e.offset - headerBytes);
        const std::uint64_t n = std::min<std::uint64_t>(ih->entriesInUse, room / entryBytes);
        if (out.size() + n > maxEntries) {
            problem = "the OpenDML index has more entries than the file can hold";
            return !out.empty();
        }
        // Marks where the entries of this index begin, so that they alone can be taken back if the
        // check after the loop fails.
        const std::size_t first = out.size();
        // Grown by a quarter at a time, not doubled: the index is most of an open file's memory.
        if (out.capacity() < first + n)
            out.reserve(std::max<std::size_t>(first + n, out.capacity() + out.capacity() / 4));
        forEachEntry(*source_, e.offset + headerBytes, n, entryBytes, [&](const std::uint8_t* p) {
            // Entries hold 32-bit offsets from a 64-bit base. The sum can wrap with a damaged
            // base, and a result below the base reveals that.
            const std::uint64_t data = ih->baseOffset + loadLe32(p);
            // The top bit of the size flags a frame that is not a key frame and is no part of the
            // length.
            const std::uint32_t size = loadLe32(p + 4) & ~kNotKeyFrame;
            if (data < ih->baseOffset || data > fileSize_ || size > fileSize_ - data) {
                ++notes_.droppedEntries;
                notes_.truncated = true;
                // Entries of one index arrive together, so comparing with the last element is
                // enough to list it once. loadIndexes scans the segment that holds such an index.
                if (damagedIndexes_.empty() || damagedIndexes_.back() != e.offset)
                    damagedIndexes_.push_back(e.offset);
            } else {
                out.push_back({data, size});
            }
            return true;
        });
        // One look at the file tells whether this index points at the stream's chunks.
        if (out.size() > first && !chunkHeaderIs(out[first].offset, stream, out[first].size)) {
            problem = "an OpenDML standard index points to no chunk of its stream";
            out.resize(first);
        }
    }
    return !out.empty();
}

// Collects video and audio in one pass. The result depends on video alone, so audio may have been
// filled even when it is false.
bool DvAviReader::loadIdx1(std::vector<AviChunkRef>& video, std::vector<AviChunkRef>& audio,
                           std::string& problem) {
    if (layout_.idx1At == 0) return false;
    std::uint8_t h[kChunkHeaderSize];
    if (!source_->readAt(layout_.idx1At, h)) return false;
    const std::uint64_t avail = fileSize_ - layout_.idx1At - kChunkHeaderSize;
    const std::uint64_t bytes = std::min<std::uint64_t>(loadLe32(h + 4), avail);
    const std::uint64_t n = bytes / kIdx1EntrySize;
    // With the movi list at 4096, its 'movi' type is at 4104. An entry offset of 4 then means a
    // chunk header at 4108 and data at 4116.
    const std::uint64_t moviBase = layout_.segments[0].moviOffset + kChunkHeaderSize;
    std::optional<std::uint64_t> base;  // offsets count from 'movi' or from the file start
    bool pointsNowhere = false;
    forEachEntry(*source_, layout_.idx1At + kChunkHeaderSize, n, kIdx1EntrySize,
                 [&](const std::uint8_t* p) {
                     const FourCC id{loadLe32(p)};
                     const std::uint32_t flags = loadLe32(p + 4);
                     const std::uint64_t offset = loadLe32(p + 8);
                     const std::uint32_t size = loadLe32(p + 12);
                     const int stream = streamOfChunk(id);
                     const bool isVideo = stream == layout_.videoStream && isVideoChunkType(id);
                     const bool isAudio = stream == layout_.audioStream && isAudioChunkType(id);
                     // List entries and chunks of other kinds or streams are passed over before
                     // the base is settled, so that the test below uses a chunk whose header can
                     // be compared.
                     if ((flags & kAviifList) || (!isVideo && !isAudio)) return true;
                     if (!base) {
                         // Writers differ in where they count from, so the first usable entry is
                         // tried both ways against the file and the answer holds for the whole
                         // index. If neither fits, the index is given up.
                         if (chunkHeaderIs(moviBase + offset + kChunkHeaderSize, stream, size)) {
                             base = moviBase;
                         } else if (chunkHeaderIs(offset + kChunkHeaderSize, stream, size)) {
                             base = 0;
                         } else {
                             pointsNowhere = true;
                             return false;
                         }
                     }
                     const std::uint64_t data = *base + offset + kChunkHeaderSize;
                     if (data > fileSize_ || size > fileSize_ - data) {
                         ++notes_.droppedEntries;
                         notes_.truncated = true;
                     } else {
                         (isVideo ? video : audio).push_back({data, size});
                     }
                     return true;
                 });
    if (pointsNowhere) {
        problem = "idx1 points to no chunk of its stream";
        // Both lists go, so the caller cannot mix in entries from an index that was refused.
        video.clear();
        audio.clear();
        return false;
    }
    return !video.empty();
}

// Prefers the OpenDML index, then idx1, then a scan. The entries are divided among the segments,
// so one file can combine indexed and scanned segments.
void DvAviReader::loadIndexes(std::vector<AviChunkRef>& video, std::vector<AviChunkRef>& audio) {
    // Entries must go forward through the file without overlapping; anything else is a
    // damaged (or hostile) index, and scanning the data is the safer way to find the frames.
    const auto inOrder = [](const std::vector<AviChunkRef>& v) {
        for (std::size_t i = 1; i < v.size(); ++i) {
            // Offsets are those of payloads, so a chunk header must fit between two neighbours.
            // After data at 1000 of 100 bytes, the next data can start no earlier than 1108.
            if (v[i].offset < v[i - 1].offset + v[i - 1].size + kChunkHeaderSize) return false;
        }
        return true;
    };
    std::string problem;
    std::vector<AviChunkRef> indexedVideo;
    std::vector<AviChunkRef> indexedAudio;
    if (loadOpenDml(layout_.videoStream, indexedVideo, problem)) {
        notes_.openDmlIndex = true;
        if (layout_.audioStream >= 0 && !loadOpenDml(layout_.audioStream, indexedAudio, problem)) {
            // Audio can come from idx1 while video keeps its OpenDML entries. The video found on
            // the way is discarded, and so is the return value, which speaks only of video.
            std::vector<AviChunkRef> ignored;
            indexedAudio.clear();
            loadIdx1(ignored, indexedAudio, problem);
        }
    } else {
        indexedVideo.clear();
        notes_.legacyIndex = loadIdx1(indexedVideo, indexedAudio, problem);
    }
    // Disorder in either list discards both. The forward-only walk over the segments below depends
    // on sorted entries.
    if (!inOrder(indexedVideo) || !inOrder(indexedAudio)) {
        problem = "the index entries overlap or go backwards";
        indexedVideo.clear();
        indexedAudio.clear();
        notes_.openDmlIndex = notes_.legacyIndex = false;
    }
    notes_.indexProblem = problem;

    // Each segment takes its frames from the index when the index has any there, and from a
    // scan of its chunks otherwise: a file cut short during a later segment keeps the index of
    // the finished ones. The index is most of what an open file holds: when every entry is
    // used as it stands (the usual file), it is kept rather than copied.
    struct Placement {
        AviSegment* segment;
        std::size_t v0, v1, a0, a1;  // the entries it takes, or a scan when v0 == v1
    };
    std::vector<Placement> plan;
    // The two cursors only move forward, which works because the segments and the entries are both
    // in file order.
    std::size_t v = 0;
    std::size_t a = 0;
    std::size_t placedVideo = 0;
    std::size_t placedAudio = 0;
    bool scans = false;
    for (AviSegment& seg : layout_.segments) {
        if (seg.moviOffset == 0) continue;
        const auto inSegment = [&](const AviChunkRef& c) {
            return c.offset >= seg.moviOffset && c.offset < seg.moviEnd;
        };
        while (v < indexedVideo.size() && indexedVideo[v].offset < seg.moviOffset) ++v;
        while (a < indexedAudio.size() && indexedAudio[a].offset < seg.moviOffset) ++a;
        // An index that lost an entry no longer tells every frame of its segment: its entries
        // are passed over and the segment scanned.
        const bool damagedIndex =
            std::any_of(damagedIndexes_.begin(), damagedIndexes_.end(),
                        [&](std::uint64_t at) { return at >= seg.offset && at < seg.end; });
        if (damagedIndex) {
            // Counted as placed although they are not used: the scan finds these chunks again, so
            // they must not show up as dropped.
            for (; v < indexedVideo.size() && inSegment(indexedVideo[v]); ++v) ++placedVideo;
            for (; a < indexedAudio.size() && inSegment(indexedAudio[a]); ++a) ++placedAudio;
        }
        Placement p{&seg, v, v, a, a};
        // Video decides. A segment with audio entries but no video entries is scanned, and its
        // audio entries then count as dropped, since the scan supplies the audio.
        if (!damagedIndex && v < indexedVideo.size() && inSegment(indexedVideo[v])) {
            while (v < indexedVideo.size() && inSegment(indexedVideo[v])) ++v;
            while (a < indexedAudio.size() && inSegment(indexedAudio[a])) ++a;
            p.v1 = v;
            p.a1 = a;
            placedVideo += p.v1 - p.v0;
            placedAudio += p.a1 - p.a0;
        } else {
            scans = true;
        }
        plan.push_back(p);
    }
    // What was never placed, such as an entry between two movi lists, is added to those already
    // dropped while loading.
    notes_.droppedEntries +=
        (indexedVideo.size() - placedVideo) + (indexedAudio.size() - placedAudio);
    if (!scans && placedVideo == indexedVideo.size() && placedAudio == indexedAudio.size()) {
        video = std::move(indexedVideo);
        audio = std::move(indexedAudio);
        return;
    }
    // The plan is in file order, and scans append to the same output vectors, so frames stay in
    // order whether they come from the index or from a scan.
    for (const Placement& p : plan) {
        if (p.v0 == p.v1) {
            p.segment->scanned = true;
            ++notes_.scannedSegments;
            scanSegment(*p.segment, video, audio);
            continue;
        }
        video.insert(video.end(), indexedVideo.begin() + std::ptrdiff_t(p.v0),
                     indexedVideo.begin() + std::ptrdiff_t(p.v1));
        audio.insert(audio.end(), indexedAudio.begin() + std::ptrdiff_t(p.a0),
                     indexedAudio.begin() + std::ptrdiff_t(p.a1));
    }
}

// Steps from chunk header to chunk header through movi and appends what it finds. It reports no
// error: on a failed read or a cut chunk it stops and keeps the chunks found so far.
void DvAviReader::scanSegment(AviSegment& seg, std::vector<AviChunkRef>& video,
                              std::vector<AviChunkRef>& audio) {
    const int vs = layout_.videoStream;
    const int as = layout_.audioStream;
    const auto isData = [&](FourCC id) {
        const int s = streamOfChunk(id);
        // audioStream is negative when there is no audio, so the test for s >= 0 keeps an id
        // without a stream number from matching it.
        return (s == vs && isVideoChunkType(id)) || (s >= 0 && s == as && isAudioChunkType(id));
    };
    const std::uint64_t end = seg.moviEnd;
    std::uint64_t pos = seg.moviOffset + kListHeaderSize;
    std::vector<std::uint8_t> window;
    while (pos + kChunkHeaderSize <= end) {
        std::uint8_t h[kListHeaderSize];
        if (!source_->readAt(pos, MutableBytes(h, kChunkHeaderSize))) return;
        const FourCC id{loadLe32(h)};
        const std::uint32_t size = loadLe32(h + 4);
        const std::uint64_t room = end - pos - kChunkHeaderSize;
        if (id == kList && size >= 4 && pos + kListHeaderSize <= end) {
            if (!source_->readAt(pos + 8, MutableBytes(h + 8, 4))) return;
            // Only the list header is skipped, so the chunks inside are met by the same loop, and
            // after the last of them pos is at whatever follows the group. Other lists are stepped
            // over whole.
            if (FourCC{loadLe32(h + 8)} == kRec) {  // a group of chunks: step inside
                pos += kListHeaderSize;
                continue;
            }
        }
        if (isPrintable(id)) {
            // An incomplete chunk is not listed, so a frame that was only partly written does not
            // become readable.
            if (size > room) {
                notes_.truncated = true;  // the last chunk was not completely written
                return;
            }
            const int s = streamOfChunk(id);
            if (isData(id)) {
                (s == vs ? video : audio).push_back({pos + kChunkHeaderSize, size});
            } else if (const int ix = streamOfIndexChunk(id);
                       ix >= 0 && ix < static_cast<int>(layout_.streams.size()) &&
                       size >= kIndexHeaderSize) {
                // A standard index: kept for repair, which may point the super index at it.
                layout_.streams[static_cast<std::size_t>(ix)].indexChunks.push_back(
                    {pos, size + kChunkHeaderSize, 0});
            }
            pos += kChunkHeaderSize + padded(size);
            continue;
        }
        // Damaged bytes: look ahead for the next chunk of a stream we read.
        notes_.truncated = true;
        // Moves in steps of two, as chunks lie at even distances from the start of the list.
        std::uint64_t from = pos + 2;
        bool found = false;
        while (!found && from + kChunkHeaderSize <= end) {
            const std::size_t len =
                static_cast<std::size_t>(std::min<std::uint64_t>(kResyncWindow, end - from));
            window.resize(len);
            if (!source_->readAt(from, window)) return;
            for (std::size_t k = 0; k + kChunkHeaderSize <= len; k += 2) {
                const FourCC cand{loadLe32(window.data() + k)};
                const std::uint32_t csize = loadLe32(window.data() + k + 4);
                // Only video or audio of the chosen streams that fits in what is left ends the
                // search. Random bytes rarely pass both tests, while other chunk types are not
                // used to resynchronize.
                if (isData(cand) && csize <= end - (from + k) - kChunkHeaderSize) {
                    pos = from + k;
                    found = true;
                    break;
                }
            }
            // Windows overlap so that a header across their border is not missed. In 65536 bytes
            // the last position tried is 65528, and the next window starts at 65530.
            if (!found) from += len >= kChunkHeaderSize ? len - kChunkHeaderSize + 2 : len;
        }
        // Nothing usable follows, so the rest of the segment is given up and earlier finds remain.
        if (!found) return;
    }
}

// Sets system_, on which all frame timing rests, and then makes frames_ uniform. Once this has
// succeeded, every entry in frames_ has exactly the frame size of that system.
Status DvAviReader::settleSystem() {
    // The system of the first frame of a DV size; its header decides, its size otherwise.
    const DvSystem* sys = nullptr;
    for (const auto& f : frames_) {
        if (f.size != kDv525.frameBytes && f.size != kDv625.frameBytes) continue;
        std::uint8_t head[8];
        // The header is believed only if its system has the size of this chunk. A chunk of the
        // 625-line size with a 525-line header is therefore treated as 625.
        const DvSystem* byHeader = source_->readAt(f.offset, head) ? findDvSystem(head) : nullptr;
        sys = byHeader && byHeader->frameBytes == f.size ? byHeader
                                                         : &dvSystem(f.size == kDv625.frameBytes);
        break;
    }
    // Chunks exist but none has a known frame size, so this is DV of another kind or not DV. A
    // file with no chunks at all goes on to the guess from the headers.
    if (!sys && !frames_.empty())
        return Status::error("the DV stream holds no 25 Mbit/s DV frames (its first chunk has " +
                                 std::to_string(frames_.front().size) + " bytes)",
                             EINVAL);
    if (!sys) {
        // No frames yet: the stream header's rate, or the picture height, tells.
        const auto& h = layout_.streams[static_cast<std::size_t>(layout_.videoStream)].header;
        // A scale of 0 is excluded because a rate of 0 would then pass as 25 frames a second. If
        // none of the three signs points to 625 lines, 525 is assumed.
        const bool is625 = (h.scale != 0 && h.rate == 25 * h.scale) ||
                           (bitmapInfo_ && bitmapInfo_->height == 576) ||
                           layout_.mainHeader.height == 576;
        sys = &dvSystem(is625);
    }
    system_ = sys;
    const auto before = frames_.size();
    // Removing odd-sized chunks, empty ones included, closes the gaps in the frame numbering. It
    // also changes the frame count that audioForFrame compares with the number of audio chunks.
    std::erase_if(frames_, [&](const AviChunkRef& f) { return f.size != sys->frameBytes; });
    notes_.droppedEntries += before - frames_.size();
    return {};
}

MediaTime DvAviReader::frameTime(std::int64_t n) const {
    // The first 100 ns tick at or after n frame periods, so that frameAt(frameTime(n)) == n.
    const std::int64_t num = std::int64_t{system_->frameRate.den} * 10'000'000;
    const std::int64_t den = system_->frameRate.num;
    // At 30000/1001 frames a second, frame 1 starts at 333666.67 ticks and is rounded up to
    // 333667. Rounded down, 333666 would lead frameAt back to frame 0. Adding den - 1 rounds up
    // only when n is not negative.
    const __int128 t = static_cast<__int128>(n) * num;
    return MediaTime(static_cast<std::int64_t>((t + den - 1) / den));
}

std::optional<std::int64_t> DvAviReader::frameAt(MediaTime t) const {
    // Tested first because truncation would turn a time just before zero into frame 0.
    if (t.count() < 0) return std::nullopt;
    const std::int64_t n = mulDiv(t.count(), system_->frameRate.num,
                                  std::int64_t{system_->frameRate.den} * 10'000'000);
    if (n >= frameCount()) return std::nullopt;
    return n;
}

Status DvAviReader::readFrame(std::int64_t n, MutableBytes out) const {
    if (n < 0 || n >= frameCount())
        return Status::error("frame " + std::to_string(n) + " is out of range (the file has " +
                                 std::to_string(frameCount()) + ")",
                             EINVAL);
    const AviChunkRef& f = frames_[static_cast<std::size_t>(n)];
    // A larger buffer is allowed; only its first f.size bytes are written.
    if (out.size() < f.size) return Status::error("frame buffer too small", EINVAL);
    // Checked on each read, since loading an index compares few of its entries with the file. A
    // wrong entry gives an error here instead of unrelated bytes.
    if (!chunkHeaderIs(f.offset, layout_.videoStream, f.size))
        return Status::error("frame " + std::to_string(n) + ": no chunk of the DV stream at byte " +
                                 std::to_string(f.offset) + " (damaged index)",
                             EIO);
    return source_->readAt(f.offset, out.first(f.size));
}

// Reads a piece of a frame, for instance its first blocks, without the chunk header test that
// readFrame makes.
Status DvAviReader::readFramePart(std::int64_t n, std::size_t offsetInFrame,
                                  MutableBytes out) const {
    if (n < 0 || n >= frameCount())
        return Status::error("frame " + std::to_string(n) + " is out of range", EINVAL);
    const AviChunkRef& f = frames_[static_cast<std::size_t>(n)];
    // Comparing with the remainder instead of adding the two lengths avoids overflow. A read of
    // zero bytes at the very end of the frame passes.
    if (offsetInFrame > f.size || out.size() > f.size - offsetInFrame)
        return Status::error("read past the end of frame " + std::to_string(n), EINVAL);
    return source_->readAt(f.offset + offsetInFrame, out);
}

DvAviReader::SampleRange DvAviReader::audioForFrame(std::int64_t n) const {
    if (!audioFormat_ || n < 0) return {};
    // One audio chunk a frame, as DV capture writes them: the chunk is the frame's, with the
    // count the frame had on tape wherever the file starts in the tape's sample pattern.
    if (audio_.size() == frames_.size()) {
        // Frames past the last give an empty range at the end of the audio.
        if (n >= std::int64_t(audio_.size())) return {audioSamples_, 0};
        const AudioChunk& c = audio_[std::size_t(n)];
        return {c.firstSample, std::int64_t(c.chunk.size / audioFormat_->blockAlign)};
    }
    const std::int64_t rate = audioFormat_->samplesPerSec;
    const std::int64_t num = system_->frameRate.num;
    const std::int64_t den = system_->frameRate.den;
    // Both ends use the same rounding, so the end of one frame is the start of the next and no
    // sample is lost or repeated. At 48000 Hz and 30000/1001, frames 0, 1 and 2 start at samples
    // 0, 1601 and 3203, giving counts of 1601 and 1602. The range may run past the recorded audio,
    // where readAudio gives silence.
    const std::int64_t first = mulDiv(n, den * rate, num);
    const std::int64_t next = mulDiv(n + 1, den * rate, num);
    return {first, next - first};
}

// Treats the audio chunks as one continuous run of samples and copies the requested stretch,
// crossing chunk borders as needed. Reading past the end succeeds with silence.
Status DvAviReader::readAudio(std::int64_t firstSample, MutableBytes out) const {
    if (!audioFormat_) return Status::error("the file has no PCM audio stream", EINVAL);
    const std::uint32_t block = audioFormat_->blockAlign;
    if (firstSample < 0 || out.size() % block != 0)
        return Status::error("audio read must start at a sample and cover whole samples", EINVAL);
    // Zero is silence in 16-bit PCM. Filling first means that whatever the loop does not reach is
    // already right.
    std::fill(out.begin(), out.end(), 0);
    const auto count = static_cast<std::int64_t>(out.size() / block);
    // Finds the first chunk that starts after firstSample; the one before it is where the sample
    // must lie if it exists. With no chunks the iterator is both begin and end, and the loop does
    // not run.
    auto it =
        std::upper_bound(audio_.begin(), audio_.end(), firstSample,
                         [](std::int64_t s, const AudioChunk& c) { return s < c.firstSample; });
    if (it != audio_.begin()) --it;
    std::int64_t done = 0;
    for (; it != audio_.end() && done < count; ++it) {
        const std::int64_t samples = it->chunk.size / block;
        const std::int64_t want = firstSample + done;
        // Passes over chunks without a whole sample, and over the last chunk when the request
        // starts beyond it.
        if (want >= it->firstSample + samples) continue;
        // With chunks of 1600 samples, a request for 2000 samples from 1700 starts 100 into the
        // second chunk, takes 1500 there and the other 500 from the start of the third.
        const std::int64_t within = want - it->firstSample;
        const std::int64_t take = std::min(samples - within, count - done);
        auto dest = out.subspan(static_cast<std::size_t>(done * block),
                                static_cast<std::size_t>(take * block));
        // A failed read returns at once and leaves out partly filled, with silence after the part
        // already copied or attempted.
        if (auto s = source_->readAt(it->chunk.offset + static_cast<std::uint64_t>(within) * block,
                                     dest);
            !s)
            return s;
        done += take;
    }
    return {};
}

}  // namespace formats
