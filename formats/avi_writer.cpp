/// The DV AVI writer: headers at the first frame, chunks in arrival order, OpenDML segments with
/// their indexes, and the legacy idx1 of the first segment.
#include "formats/avi_writer.h"

#include <algorithm>
#include <cerrno>
#include <limits>

#include "formats/dv_packs.h"

namespace formats {

namespace {

using namespace avi;

/// Type 1 frames go in `00dc` chunks, the ID the published description of DV in AVI gives and
/// other tools read as video data; the reader also takes dvgrab's `00__`.
constexpr char kVideoChunkType[] = "dc";
constexpr char kAudioChunkType[] = "wb";

// Bounds what one audio buffer can be as well: writeAudio() takes at most a quarter of the segment
// limit, so 65536 bytes at this minimum.
constexpr std::uint64_t kMinSegmentLimit = 256 * 1024;
/// A segment's offsets and sizes are 32-bit; keep well inside.
constexpr std::uint64_t kMaxSegmentLimit = (std::uint64_t{1} << 32) - (std::uint64_t{16} << 20);
// The headers reserve this space in full for each stream before the first chunk, whether the
// segments are ever written or not.
constexpr std::uint32_t kMaxSuperIndexEntries = 16384;
/// Audio held while no frame has set up the headers: about 20 s of 48 kHz stereo.
constexpr std::size_t kMaxPendingAudio = 4 * 1024 * 1024;
/// Frames looked at for DVINFO packs the first frame lacked.
constexpr int kDvInfoSearchFrames = 300;

constexpr std::uint32_t kDvPictureWidth = 720;

/// A pack's data bytes PC1..PC4 as a DVINFO word.
std::uint32_t dvInfoWord(const Pack& p) {
    // The pack ID in p[0] is left out and PC1 is the lowest byte: data bytes 01 02 03 04 give
    // 0x04030201.
    return static_cast<std::uint32_t>(p[1]) | static_cast<std::uint32_t>(p[2]) << 8 |
           static_cast<std::uint32_t>(p[3]) << 16 | static_cast<std::uint32_t>(p[4]) << 24;
}

/// The DVINFO fields in order, by the pack each is taken from.
enum DvInfoField : unsigned {
    kAauxSrc = 1u << 0,
    kAauxCtl = 1u << 1,
    kAauxSrc1 = 1u << 2,
    kAauxCtl1 = 1u << 3,
    kVauxSrc = 1u << 4,
    kVauxCtl = 1u << 5,
    // The six bits above together. A field's bit stays set in dvInfoMissing_ until a frame
    // supplies the field.
    kAllDvInfo = 0x3F,
};

/// Fills the fields in `missing` that `frame` carries and returns those it filled. The AAUX
/// packs of the first channel block are in the first half of the DIF sequences, those of the
/// second block in the second half.
unsigned fillDvInfo(ConstBytes frame, const DvSystem& system, unsigned missing, DvInfo& info) {
    unsigned found = 0;
    // A 525-line frame has 10 DIF sequences, so 0 to 4 are the first channel block and 5 to 9 the
    // second; a 625-line frame has 12 and splits at 6.
    const int half = system.difSequences / 2;
    forEachPack(frame, PackArea::Aaux, [&](const PackSlot& slot, const Pack& p) {
        const bool second = slot.sequence >= half;
        // The first matching pack in the frame wins, and a field filled from an earlier frame is
        // not in `missing`, so it is not overwritten.
        const auto take = [&](unsigned field, std::uint32_t& word) {
            if ((missing & field) && !(found & field)) {
                word = dvInfoWord(p);
                found |= field;
            }
        };
        if (p[0] == pack_id::kAauxSource)
            take(second ? kAauxSrc1 : kAauxSrc, second ? info.aauxSrc1 : info.aauxSrc);
        if (p[0] == pack_id::kAauxSourceControl)
            take(second ? kAauxCtl1 : kAauxCtl, second ? info.aauxCtl1 : info.aauxCtl);
        // A bit is set when its field was found, was not asked for, or belongs to VAUX, which is
        // looked up below. With all six missing and the four AAUX fields found: 0x0F | ~0x3F |
        // 0x30 is all ones.
        return (found | ~missing | kVauxSrc | kVauxCtl) == ~0u;  // all AAUX fields found
    });
    if (missing & kVauxSrc) {
        if (auto p = findVauxPack(frame, pack_id::kVauxSource)) {
            info.vauxSrc = dvInfoWord(*p);
            found |= kVauxSrc;
        }
    }
    if (missing & kVauxCtl) {
        if (auto p = findVauxPack(frame, pack_id::kVauxSourceControl)) {
            info.vauxCtl = dvInfoWord(*p);
            found |= kVauxCtl;
        }
    }
    return found;
}

// The write() overload is picked by the record's type. Having the bytes in a buffer lets one
// record be put in a new chunk or patched over an existing one, as updateDvInfo() does.
std::vector<std::uint8_t> serialized(const auto& record) {
    std::vector<std::uint8_t> out;
    ByteWriter w(out);
    write(w, record);
    return out;
}

}  // namespace

Result<std::unique_ptr<DvAviWriter>> DvAviWriter::open(const std::string& path, AviType type,
                                                       const DvAviWriterOptions& options) {
    auto sink = FileSink::open(path, FileSink::Mode::Create);
    if (!sink) return sink.status();
    return open(std::move(*sink), type, options);
}

// Checks the options and takes over the sink, but writes nothing: the headers depend on the DV
// system, which is not known before the first frame.
Result<std::unique_ptr<DvAviWriter>> DvAviWriter::open(std::unique_ptr<ByteSink> sink, AviType type,
                                                       const DvAviWriterOptions& options) {
    if (type != AviType::Type1 && type != AviType::Type2)
        return Status::error("unknown DV AVI type", EINVAL);
    if (options.segmentLimitBytes < kMinSegmentLimit ||
        options.segmentLimitBytes > kMaxSegmentLimit)
        return Status::error("segment limit out of range (256 KiB to 4 GiB - 16 MiB)", EINVAL);
    if (options.superIndexEntries < 1 || options.superIndexEntries > kMaxSuperIndexEntries)
        return Status::error("super index size out of range (1 to 16384 entries)", EINVAL);
    if (type == AviType::Type2) {
        if (options.audioChannels < 1 || options.audioChannels > 8)
            return Status::error("audio channels out of range (1 to 8)", EINVAL);
        // 0 is let through and means that writeHeaders() takes the rate from the first frame.
        if (options.audioSampleRate != 0 &&
            (options.audioSampleRate < 8000 || options.audioSampleRate > 192000))
            return Status::error("audio sample rate out of range", EINVAL);
    }
    return std::unique_ptr<DvAviWriter>(new DvAviWriter(std::move(sink), type, options));
}

// riff_ is bound to *sink_, and members are initialized in the order of their declaration, so
// sink_ has to be declared before riff_ in the class.
DvAviWriter::DvAviWriter(std::unique_ptr<ByteSink> sink, AviType type,
                         const DvAviWriterOptions& options)
    : sink_(std::move(sink)), riff_(*sink_), type_(type), options_(options) {
    streams_.resize(type == AviType::Type1 ? 1 : 2);
    // rollSegment() refuses to go beyond this many segments, so the vector does not have to grow
    // during a capture.
    for (auto& s : streams_) s.superIndex.reserve(options.superIndexEntries);
    streams_[0].chunkId = streamChunkId(0, kVideoChunkType);
    if (type == AviType::Type2) {
        streams_[1].chunkId = streamChunkId(1, kAudioChunkType);
        audioFormat_.channels = static_cast<std::uint16_t>(options.audioChannels);
        audioFormat_.bitsPerSample = 16;
        // Samples are 16-bit, so a stereo sample frame takes 4 bytes. The sample rate is filled in
        // by writeHeaders().
        audioFormat_.blockAlign = static_cast<std::uint16_t>(2 * options.audioChannels);
    }
}

// The result of close() is lost here; a caller that has to know whether the file was finished must
// call close() itself.
DvAviWriter::~DvAviWriter() {
    if (!closed_) (void)close();
}

// Counts sample frames already in chunks: 7680 bytes of stereo are 1920. Audio still held for the
// first video frame is not included.
std::int64_t DvAviWriter::audioSamples() const {
    if (type_ != AviType::Type2) return 0;
    return static_cast<std::int64_t>(streams_[1].totalBytes / audioFormat_.blockAlign);
}

// Measures the memory held, hence capacity() and not size(). It does not fall when a segment is
// finished, because clear() keeps a vector's capacity.
std::size_t DvAviWriter::pendingIndexBytes() const {
    std::size_t n = 0;
    for (const auto& s : streams_)
        n += s.entries.capacity() * sizeof(AviChunkRef) +
             s.superIndex.capacity() * sizeof(SuperIndexEntry);
    return n;
}

// Makes an error permanent: writeFrame() and writeAudio() return it from then on. The open segment
// stays marked open, so close() can still write the indexes for the chunks that were committed. If
// the cut fails too, its message is appended and the first error's number kept.
Status DvAviWriter::fail(Status error) {
    failed_ = error;
    // Drop whatever part of a chunk made it out, so the file ends on a whole chunk.
    if (auto cut = sink_->truncate(committedEnd_); !cut)
        failed_ = Status::error(error.message() + " (and " + cut.message() + ")", error.errnum());
    riff_.recover(committedEnd_);
    return failed_;
}

Status DvAviWriter::maybeSync() {
    // An interval of 0 turns periodic syncing off. Otherwise the bytes since the last sync decide:
    // with an interval of 1000000, the ninth 120000-byte frame after a sync brings the next one (9
    // x 120008 = 1080072).
    if (options_.syncIntervalBytes == 0 || committedEnd_ - lastSyncAt_ < options_.syncIntervalBytes)
        return {};
    if (auto s = sink_->sync(); !s) return fail(s);
    lastSyncAt_ = committedEnd_;
    return {};
}

Status DvAviWriter::checkFrame(ConstBytes frame) const {
    // 0 stands for a system not chosen yet: the first frame may have either size, and the later
    // ones must match it.
    const std::size_t expected = system_ ? system_->frameBytes : 0;
    if (frame.size() != kDv525.frameBytes && frame.size() != kDv625.frameBytes)
        return Status::error("not a DV frame: " + std::to_string(frame.size()) +
                                 " bytes (a frame has 120000 or 144000)",
                             EINVAL);
    if (expected != 0 && frame.size() != expected)
        return Status::error(
            "a frame of " + std::to_string(frame.size()) + " bytes in a " + system_->name + " file",
            EINVAL);
    return {};
}

Status DvAviWriter::writeFrame(ConstBytes frame) {
    if (closed_) return Status::error("the AVI writer is closed", EBADF);
    // A Status tests true when it is good, so this returns the error fail() stored earlier.
    if (!failed_) return failed_;
    // A refused frame is reported without fail(): nothing was written, and the caller can go on
    // with the next frame.
    if (auto s = checkFrame(frame); !s) return s;
    if (!headersWritten_) {
        if (auto s = writeHeaders(frame); !s) return s;
        // Audio that came before the first frame goes first, as it arrived.
        std::size_t at = 0;
        // Each buffer becomes a chunk of its own again, with the size it was passed in, and ends
        // up ahead of the frame in the file.
        for (const std::size_t n : pendingAudioSizes_) {
            if (auto s = writeChunk(1, ConstBytes(pendingAudio_).subspan(at, n)); !s) return s;
            at += n;
        }
        // close() takes audio left here to mean that no video frame came, so it must be emptied
        // once it is written.
        pendingAudio_ = {};
        pendingAudioSizes_ = {};
    }
    if (auto s = writeChunk(0, frame); !s) return s;
    // Counted after writeChunk() on purpose. A segment roll inside it records totalFrames_ as the
    // frame count of the first segment, and the frame that caused the roll goes into the next one.
    ++totalFrames_;
    // The first frame passes here too, after writeHeaders() has already searched it, so the limit
    // of 300 covers frames 0 to 299.
    if (type_ == AviType::Type1 && dvInfoMissing_ != 0 && dvInfoFramesLeft_ > 0) {
        --dvInfoFramesLeft_;
        updateDvInfo(frame);
    }
    return maybeSync();
}

Status DvAviWriter::writeAudio(ConstBytes pcm) {
    if (closed_) return Status::error("the AVI writer is closed", EBADF);
    if (type_ != AviType::Type2)
        return Status::error("a Type 1 file carries its audio inside the DV frames", EINVAL);
    if (!failed_) return failed_;
    // No audio is not an error and makes no chunk, so the two-argument writeFrame() can be given a
    // frame without sound in a Type 2 file.
    if (pcm.empty()) return {};
    if (pcm.size() % audioFormat_.blockAlign != 0)
        return Status::error("audio buffer of " + std::to_string(pcm.size()) +
                                 " bytes is not a whole number of " +
                                 std::to_string(audioFormat_.blockAlign) + "-byte samples",
                             EINVAL);
    if (pcm.size() > options_.segmentLimitBytes / 4)
        return Status::error("audio buffer too large for one chunk", EINVAL);
    // Audio can't be written before the headers, and those wait for a frame, so it is copied and
    // its buffer size noted for writeFrame() to replay.
    if (!headersWritten_) {
        if (pendingAudio_.size() + pcm.size() > kMaxPendingAudio)
            return Status::error("too much audio before the first video frame", EINVAL);
        pendingAudio_.insert(pendingAudio_.end(), pcm.begin(), pcm.end());
        pendingAudioSizes_.push_back(pcm.size());
        return {};
    }
    if (auto s = writeChunk(1, pcm); !s) return s;
    return maybeSync();
}

Status DvAviWriter::writeFrame(ConstBytes frame, ConstBytes pcm) {
    if (type_ == AviType::Type1 && !pcm.empty())
        return Status::error("a Type 1 file carries its audio inside the DV frames", EINVAL);
    // writeAudio() tests the size before it writes or holds anything, so this call can only return
    // an error.
    if (type_ == AviType::Type2 && !pcm.empty() && pcm.size() % audioFormat_.blockAlign != 0)
        return writeAudio(pcm);  // the same refusal, before the frame is written
    // The frame goes first, so in a Type 2 file its audio chunk follows it directly unless a new
    // segment starts between them.
    if (auto s = writeFrame(frame); !s) return s;
    return type_ == AviType::Type2 ? writeAudio(pcm) : Status{};
}

Status DvAviWriter::writeHeaders(ConstBytes firstFrame) {
    system_ = findDvSystem(firstFrame);
    // When the frame's own header is unreadable or contradicts its length, the length decides:
    // 144000 bytes is the 625-line system, otherwise 525.
    if (!system_ || system_->frameBytes != firstFrame.size())
        system_ = &dvSystem(firstFrame.size() == kDv625.frameBytes);  // damaged header
    const DvSystem& sys = *system_;
    const auto height = static_cast<std::uint32_t>(sys.height);

    if (type_ == AviType::Type2) {
        int rate = options_.audioSampleRate;
        if (rate == 0) {
            const auto info = readFrameInfo(firstFrame);
            // 48000 is the fallback when the frame's information can't be read or tells of no
            // audio.
            rate = info && info->audio ? info->audio->sampleRate : 48000;
        }
        audioFormat_.samplesPerSec = static_cast<std::uint32_t>(rate);
        audioFormat_.avgBytesPerSec = audioFormat_.samplesPerSec * audioFormat_.blockAlign;
    } else {
        // A field whose pack is never found keeps all ones in the file.
        dvInfo_ = DvInfo{0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu,
                         0xFFFFFFFFu, 0xFFFFFFFFu, {0, 0}};
        dvInfoMissing_ = kAllDvInfo & ~fillDvInfo(firstFrame, sys, kAllDvInfo, dvInfo_);
        dvInfoFramesLeft_ = kDvInfoSearchFrames;
    }

    const auto rate = static_cast<std::uint32_t>(sys.frameRate.num);
    const auto scale = static_cast<std::uint32_t>(sys.frameRate.den);
    const auto frameBytes = static_cast<std::uint32_t>(sys.frameBytes);

    MainHeader avih;
    // Rounded to nearest: 30000/1001 frames a second give (1001000000 + 15000) / 30000 = 33367
    // microseconds.
    avih.microSecPerFrame =
        static_cast<std::uint32_t>((std::uint64_t{1000000} * scale + rate / 2) / rate);
    // Rounded up, so the rate is not understated: 120000-byte frames at 30000/1001 give 3596404
    // bytes a second. The sum is done in 64 bits because it comes close to the 32-bit limit. Chunk
    // headers are not counted.
    avih.maxBytesPerSec = static_cast<std::uint32_t>(
        (std::uint64_t{frameBytes} * rate + scale - 1) / scale + audioFormat_.avgBytesPerSec);
    // The index flag is left out until an idx1 exists; patchCounts() adds it.
    avih.flags = kAvifIsInterleaved | kAvifTrustCkType;
    avih.streams = static_cast<std::uint32_t>(streams_.size());
    avih.suggestedBufferSize = frameBytes + kChunkHeaderSize;
    avih.width = kDvPictureWidth;
    avih.height = height;

    StreamHeader video;
    video.type = type_ == AviType::Type1 ? kIavs : kVids;
    video.handler = kDvsd;
    video.scale = scale;
    video.rate = rate;
    video.suggestedBufferSize = frameBytes;
    // Elements 2 and 3 of the frame rectangle are its right and bottom edges; left and top keep
    // their defaults.
    video.frame[2] = static_cast<std::int16_t>(kDvPictureWidth);
    video.frame[3] = static_cast<std::int16_t>(height);

    StreamHeader audio;
    audio.type = kAuds;
    audio.scale = 1;  // one tick per sample frame
    audio.rate = audioFormat_.samplesPerSec;
    audio.sampleSize = audioFormat_.blockAlign;

    // Reserves the whole super index now, since nothing can be inserted once chunks follow. The
    // header is written with no entries in use, 4 being the entry size in 32-bit words; the
    // entries are filled in place as segments finish.
    const auto superIndex = [&](Stream& s) {
        auto indx = riff_.beginChunk(kIndx);
        s.indxAt = riff_.position();
        riff_.bytes(serialized(IndexHeader{4, 0, kIndexOfIndexes, 0, s.chunkId, 0}));
        riff_.zeros(std::size_t{kSuperIndexEntrySize} * options_.superIndexEntries);
        riff_.end(indx);
    };
    const auto streamList = [&](Stream& s, const StreamHeader& strh, ConstBytes strf) {
        auto strl = riff_.beginList(kStrl);
        auto h = riff_.beginChunk(kStrh);
        // Taken after beginChunk(), so it is the offset of the payload and not of the chunk
        // header. The same holds for the other saved offsets, which later patches write to
        // directly.
        s.strhAt = riff_.position();
        riff_.bytes(serialized(strh));
        riff_.end(h);
        auto f = riff_.beginChunk(kStrf);
        s.strfAt = riff_.position();
        riff_.bytes(strf);
        riff_.end(f);
        superIndex(s);
        riff_.end(strl);
    };

    // This mark is kept in a member because the RIFF list stays open past this method;
    // finishSegment() patches its size through it.
    riffMark_ = riff_.beginRiff(kAvi);
    auto hdrl = riff_.beginList(kHdrl);
    auto h = riff_.beginChunk(kAvih);
    avihAt_ = riff_.position();
    riff_.bytes(serialized(avih));
    riff_.end(h);
    if (type_ == AviType::Type1) {
        // In Type 1 the stream format is the DVINFO block itself. Type 2 describes the picture
        // with a bitmap header and the sound as a second stream.
        streamList(streams_[0], video, serialized(dvInfo_));
    } else {
        BitmapInfoHeader bih;
        bih.width = static_cast<std::int32_t>(kDvPictureWidth);
        bih.height = static_cast<std::int32_t>(height);
        bih.compression = kDvsd;
        bih.sizeImage = frameBytes;
        streamList(streams_[0], video, serialized(bih));
        streamList(streams_[1], audio, serialized(audioFormat_));
    }
    auto odml = riff_.beginList(kOdml);
    auto dmlh = riff_.beginChunk(kDmlh);
    dmlhAt_ = riff_.position();
    // Left zero for now; patchCounts() passes this offset on with the frame total over all
    // segments.
    riff_.zeros(kDmlhSize);
    riff_.end(dmlh);
    riff_.end(odml);
    riff_.end(hdrl);
    // The RIFF and movi sizes stay 0, "to the end of the file", until the segment is finished.
    moviMark_ = riff_.beginList(kMovi);
    if (auto s = riff_.flush(); !s) return fail(s.withContext("writing the AVI headers"));
    // Set after the flush succeeds, so that close() does not try to finish a file whose headers
    // failed. From here a failure cuts the file back to the end of the headers at the furthest.
    headersWritten_ = true;
    segmentOpen_ = true;
    committedEnd_ = riff_.position();
    return {};
}

void DvAviWriter::updateDvInfo(ConstBytes frame) {
    const unsigned found = fillDvInfo(frame, *system_, dvInfoMissing_, dvInfo_);
    if (found == 0) return;
    dvInfoMissing_ &= ~found;
    // The block has a fixed size, so it is replaced whole at the place where writeHeaders() put
    // it, and nothing after it moves.
    riff_.patch(streams_[0].strfAt, serialized(dvInfo_));
    // The caller gets no result from here; the error stays in failed_ and is returned by the next
    // write or by close().
    if (auto s = riff_.status(); !s) (void)fail(s);
}

// The size the segment would have if this chunk were added and the segment finished right after:
// from the RIFF header, with the indexes not written yet. Counting them in advance keeps the
// finished segment within the limit, not just its data.
std::uint64_t DvAviWriter::segmentBytesWith(std::uint32_t chunkBytes, int stream) const {
    std::uint64_t bytes = riff_.position() - riffMark_.offset + chunkBytes;
    std::size_t entries = 0;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        // The comparison adds 1 for the stream that receives the chunk, so the new chunk's own
        // index entry is counted.
        const std::size_t n = streams_[i].entries.size() + (static_cast<int>(i) == stream);
        if (n > 0) bytes += standardIndexBytes(n);
        entries += n;
    }
    // idx1 has one list for all streams: 100 frames and 100 audio chunks need 8 + 16 x 200 = 3208
    // bytes. Segments after the first have none.
    if (segmentIndex_ == 0 && options_.compatibilityIndex)
        bytes += kChunkHeaderSize + std::uint64_t{kIdx1EntrySize} * entries;
    return bytes;
}

Status DvAviWriter::writeChunk(int stream, ConstBytes payload) {
    Stream& s = streams_[static_cast<std::size_t>(stream)];
    // A chunk is padded to an even length, and the pad byte is not part of its stated size: a
    // 5-byte payload takes 8 + 5 + 1 = 14 bytes.
    const auto chunkBytes =
        static_cast<std::uint32_t>(kChunkHeaderSize + payload.size() + (payload.size() & 1));
    bool segmentHasData = false;
    for (const auto& st : streams_) segmentHasData |= !st.entries.empty();
    // A segment without chunks is not rolled, so a chunk that exceeds the limit by itself still
    // gets written and no empty segment is left before it.
    if (segmentHasData && segmentBytesWith(chunkBytes, stream) > options_.segmentLimitBytes) {
        if (auto r = rollSegment(); !r) return r;
    }
    // Has to come after the roll, which moves the write position. Entries hold the offset of the
    // data, 8 bytes past the chunk header.
    const std::uint64_t dataAt = riff_.position() + kChunkHeaderSize;
    riff_.chunk(s.chunkId, payload);
    if (auto r = riff_.flush(); !r) {
        return fail(r.withContext(stream == 0 ? "writing frame " + std::to_string(totalFrames_)
                                              : std::string("writing audio")));
    }
    // Recorded after the flush, so the index lists no chunk that failed to go out. Moving
    // committedEnd_ below then makes the chunk one that fail() keeps.
    s.entries.push_back({dataAt, static_cast<std::uint32_t>(payload.size())});
    s.totalBytes += payload.size();
    ++s.totalChunks;
    s.maxChunk = std::max(s.maxChunk, static_cast<std::uint32_t>(payload.size()));
    committedEnd_ = riff_.position();
    return {};
}

Status DvAviWriter::rollSegment() {
    // Room is needed for this segment's super index entry and the next one's.
    if (static_cast<std::uint64_t>(segmentIndex_) + 2 > options_.superIndexEntries) {
        // segmentIndex_ counts from 0. With 256 entries the roll from index 254 passes (254 + 2 =
        // 256) and the one from 255 is refused. The current segment stays open for close() to
        // finish.
        return fail(Status::error("the AVI file is full: its index has room for " +
                                      std::to_string(options_.superIndexEntries) + " segments",
                                  EFBIG));
    }
    if (auto s = finishSegment(); !s) return s;
    return beginSegment();
}

Status DvAviWriter::beginSegment() {
    // Later segments carry no headers of their own: just a RIFF list with a movi list in it. Their
    // counts go into the headers of the first.
    ++segmentIndex_;
    riffMark_ = riff_.beginRiff(kAvix);
    moviMark_ = riff_.beginList(kMovi);
    if (auto s = riff_.flush(); !s) {
        // fail() cuts the file back to the end of the finished segment, so the index returns to
        // that one and close() has no open segment to finish.
        --segmentIndex_;
        segmentOpen_ = false;
        return fail(s.withContext("starting a new AVI segment"));
    }
    segmentOpen_ = true;
    committedEnd_ = riff_.position();
    return {};
}

// The entries are viewed and not copied, so the result is good until the stream's entries change.
// A block align of 0 marks the video stream.
avi::StreamChunks DvAviWriter::chunksOf(std::size_t stream) const {
    const Stream& s = streams_[stream];
    return {static_cast<int>(stream), s.chunkId, s.entries,
            stream == 1 ? audioFormat_.blockAlign : std::uint32_t{0}};
}

Status DvAviWriter::finishSegment() {
    // The list size counts from this code, so it serves both as the base for the indexes and as
    // the start for the movi size. A movi header at 1000 gives 1008.
    const std::uint64_t moviBase = moviMark_.offset + kChunkHeaderSize;  // the 'movi' code
    std::vector<SuperIndexEntry> added(streams_.size());
    std::vector<StreamChunks> chunks;
    for (std::size_t i = 0; i < streams_.size(); ++i) chunks.push_back(chunksOf(i));

    // Appended first, the sizes patched after: a failure part way leaves a file whose sizes
    // still say "to the end", which the reader scans.
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        // A stream without chunks in this segment gets neither a standard index nor, further down,
        // a super index entry.
        if (!chunks[i].chunks.empty()) added[i] = writeStandardIndex(riff_, chunks[i], moviBase);
    }
    // Taken between the two kinds of index: the standard indexes lie inside the movi list, while
    // idx1 follows it within the RIFF list.
    const std::uint64_t moviEnd = riff_.position();
    const bool idx1 = segmentIndex_ == 0 && options_.compatibilityIndex;
    if (idx1) writeIdx1(riff_, chunks, moviBase);
    if (auto s = riff_.flush(); !s) return fail(s.withContext("writing the AVI index"));
    committedEnd_ = riff_.position();

    // The segment is on disk: take it into account, then fix the sizes and headers.
    if (idx1) idx1Written_ = true;
    if (segmentIndex_ == 0) framesInFirstSegment_ = totalFrames_;
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        if (!chunks[i].chunks.empty()) streams_[i].superIndex.push_back(added[i]);
        streams_[i].entries.clear();
    }
    // Cleared before the patches: if they fail, close() must not append the indexes a second time.
    segmentOpen_ = false;
    riff_.patchU32(moviMark_.offset + 4, static_cast<std::uint32_t>(moviEnd - moviBase));
    // A size field sits 4 bytes into its header and leaves out the header's 8 bytes: a segment
    // from 0 to 1000000 stores 999992.
    riff_.patchU32(riffMark_.offset + 4,
                   static_cast<std::uint32_t>(committedEnd_ - riffMark_.offset - kChunkHeaderSize));
    // Done for each finished segment and not just at the end, so the headers already describe
    // those segments if the capture stops later.
    patchCounts();
    if (auto s = riff_.flush(); !s) return fail(s.withContext("finishing the AVI headers"));
    return {};
}

void DvAviWriter::patchCounts() {
    FinalCounts c;
    c.avihAt = avihAt_;
    c.dmlhAt = dmlhAt_;
    c.flags = kAvifIsInterleaved | kAvifTrustCkType | (idx1Written_ ? kAvifHasIndex : 0);
    c.framesInFirstSegment = static_cast<std::uint32_t>(framesInFirstSegment_);
    c.totalFrames = static_cast<std::uint32_t>(totalFrames_);
    std::uint32_t maxChunk = static_cast<std::uint32_t>(system_->frameBytes);
    for (std::size_t i = 0; i < streams_.size(); ++i) {
        const Stream& s = streams_[i];
        const bool audio = i == 1;
        maxChunk = std::max(maxChunk, s.maxChunk);
        // The stream length is in the stream's own units: frames for video, sample frames for
        // audio. Both are totals over all segments so far.
        c.streams.push_back({s.strhAt,
                             static_cast<std::uint32_t>(
                                 audio ? s.totalBytes / audioFormat_.blockAlign : totalFrames_),
                             audio ? s.maxChunk : 0u, s.indxAt, s.superIndex});
    }
    c.suggestedBufferSize = maxChunk + kChunkHeaderSize;
    patchFinalCounts(riff_, c);
}

Status DvAviWriter::close() {
    // A second call repeats the outcome of the first and touches nothing.
    if (closed_) return failed_;
    closed_ = true;
    if (headersWritten_) {
        const bool empty = std::all_of(streams_.begin(), streams_.end(),
                                       [](const Stream& s) { return s.entries.empty(); });
        // The first segment is kept even when it is empty, because it holds the headers.
        if (segmentOpen_ && empty && segmentIndex_ > 0) {
            // A segment begun for a chunk that never made it: the file ends before it.
            if (auto s = sink_->truncate(riffMark_.offset); s) {
                committedEnd_ = riffMark_.offset;
                riff_.recover(committedEnd_);
                --segmentIndex_;
                segmentOpen_ = false;
            }
        }
        if (segmentOpen_) {
            // This runs after an earlier write error too, so the chunks committed before it are
            // still indexed. On success failed_ keeps that earlier error, which is what close()
            // returns.
            if (auto s = finishSegment(); !s) {
                (void)sink_->close();
                return failed_;
            }
        }
        if (options_.syncOnClose) {
            // A good failed_ is required here and below, so the first error is the one reported.
            if (auto s = sink_->sync(); !s && failed_) failed_ = s;
        }
    }
    if (auto s = sink_->close(); !s && failed_) failed_ = s;
    // Reached without an earlier error when audio was held but no frame ever came: no headers
    // exist, and the caller must learn that the sound was dropped.
    if (failed_ && !pendingAudio_.empty())
        failed_ = Status::error("audio without any video frame was not written", ENODATA);
    return failed_;
}

}  // namespace formats
