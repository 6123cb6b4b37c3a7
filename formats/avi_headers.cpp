/// AVI and OpenDML header records written and parsed field by field.
#include "formats/avi_headers.h"

namespace formats::avi {

namespace {

/// Bytes a record leaves zero (reserved words).
struct Reserved {
    // Having its own type lets a gap in a record go through the same call as a field, so overload
    // resolution picks zeros in Put and skip in Get.
    std::size_t bytes;
};

/// Writes each field handed to it, little-endian.
struct Put {
    // Held by reference, so the fields are appended to the caller's writer after whatever it
    // already holds.
    ByteWriter& w;
    void operator()(std::uint8_t v) { w.u8(v); }
    void operator()(std::uint16_t v) { w.u16(v); }
    // The cast keeps the bit pattern: -1 is stored as 0xFFFF, and Get casts it back to -1.
    void operator()(std::int16_t v) { w.u16(static_cast<std::uint16_t>(v)); }
    void operator()(std::uint32_t v) { w.u32(v); }
    void operator()(std::int32_t v) { w.i32(v); }
    void operator()(std::uint64_t v) { w.u64(v); }
    void operator()(FourCC v) { w.fourcc(v); }
    void operator()(Reserved r) { w.zeros(r.bytes); }
};

/// Reads each field handed to it, little-endian.
struct Get {
    // Held by value, so each parse starts at the first byte of its own payload and moves no reader
    // of the caller's.
    ByteReader r;
    void operator()(std::uint8_t& v) { v = r.u8(); }
    void operator()(std::uint16_t& v) { v = r.u16(); }
    void operator()(std::int16_t& v) { v = static_cast<std::int16_t>(r.u16()); }
    void operator()(std::uint32_t& v) { v = r.u32(); }
    void operator()(std::int32_t& v) { v = r.i32(); }
    void operator()(std::uint64_t& v) { v = r.u64(); }
    void operator()(FourCC& v) { v = r.fourcc(); }
    void operator()(Reserved x) { r.skip(x.bytes); }
};

// Each record's fields in file order, once for writing and reading alike.

template <class F>
void fields(MainHeader& h, F& f) {
    // The order here is the file layout, and the patch offsets in the header depend on it: three
    // 4-byte fields put flags at 12, then totalFrames at 16 and suggestedBufferSize at 28. Ten
    // fields and 16 reserved bytes make 56.
    f(h.microSecPerFrame);
    f(h.maxBytesPerSec);
    f(h.paddingGranularity);
    f(h.flags);
    f(h.totalFrames);
    f(h.initialFrames);
    f(h.streams);
    f(h.suggestedBufferSize);
    f(h.width);
    f(h.height);
    f(Reserved{16});
}

// The fields up to sampleSize take 48 bytes, the minimum a parser accepts; the rectangle adds 8 to
// make 56. length must stay at 32 and suggestedBufferSize at 36, where patchFinalCounts overwrites
// them.
template <class F>
void fields(StreamHeader& h, F& f) {
    f(h.type);
    f(h.handler);
    f(h.flags);
    f(h.priority);
    f(h.language);
    f(h.initialFrames);
    f(h.scale);
    f(h.rate);
    f(h.start);
    f(h.length);
    f(h.suggestedBufferSize);
    f(h.quality);
    f(h.sampleSize);
    for (auto& v : h.frame) f(v);  // absent from 48-byte headers: read as zeros
}

template <class F>
void fields(BitmapInfoHeader& h, F& f) {
    f(h.size);
    f(h.width);
    f(h.height);
    f(h.planes);
    f(h.bitCount);
    f(h.compression);
    f(h.sizeImage);
    f(h.xPelsPerMeter);
    f(h.yPelsPerMeter);
    f(h.clrUsed);
    f(h.clrImportant);
}

// These six fields take 16 bytes. cbSize is left out because some files lack it; the WaveFormat
// writer appends it separately.
template <class F>
void fields(WaveFormat& w, F& f) {
    f(w.formatTag);
    f(w.channels);
    f(w.samplesPerSec);
    f(w.avgBytesPerSec);
    f(w.blockAlign);
    f(w.bitsPerSample);
}

template <class F>
void fields(DvInfo& d, F& f) {
    f(d.aauxSrc);
    f(d.aauxCtl);
    f(d.aauxSrc1);
    f(d.aauxCtl1);
    f(d.vauxSrc);
    f(d.vauxCtl);
    for (auto& v : d.reserved) f(v);
}

// The widths 2, 1, 1, 4, 4, 8 and 4 add up to 24 bytes, with entriesInUse at offset 4, where it is
// patched later.
template <class F>
void fields(IndexHeader& h, F& f) {
    f(h.longsPerEntry);
    f(h.indexSubType);
    f(h.indexType);
    f(h.entriesInUse);
    f(h.chunkId);
    f(h.baseOffset);  // a super index has two reserved words here, zero
    f(Reserved{4});
}

// Takes the record by value because fields() needs a non-const reference to serve reading too; the
// copy lets callers pass const records.
template <class R>
void writeRecord(ByteWriter& w, R record) {
    Put put{w};
    fields(record, put);
}

// Only the length is checked: bytes past the record are ignored and field values are returned as
// read, so callers must judge them.
template <class R>
std::optional<R> parseRecord(ConstBytes b, std::size_t minSize) {
    if (b.size() < minSize) return std::nullopt;
    R record;
    Get get{ByteReader(b)};
    fields(record, get);
    return record;
}

}  // namespace

void write(ByteWriter& w, const MainHeader& h) { writeRecord(w, h); }
void write(ByteWriter& w, const StreamHeader& h) { writeRecord(w, h); }
void write(ByteWriter& w, const BitmapInfoHeader& h) { writeRecord(w, h); }
void write(ByteWriter& w, const DvInfo& d) { writeRecord(w, d); }
void write(ByteWriter& w, const IndexHeader& h) { writeRecord(w, h); }
void write(ByteWriter& w, const WaveFormat& f) {
    writeRecord(w, f);
    w.u16(0);  // cbSize: no extra format bytes
}

std::optional<MainHeader> parseMainHeader(ConstBytes b) {
    return parseRecord<MainHeader>(b, kMainHeaderSize);
}
// Asks for the 48-byte minimum instead of the full 56, so headers without the rectangle still
// parse.
std::optional<StreamHeader> parseStreamHeader(ConstBytes b) {
    return parseRecord<StreamHeader>(b, kStreamHeaderMinSize);
}
std::optional<BitmapInfoHeader> parseBitmapInfoHeader(ConstBytes b) {
    return parseRecord<BitmapInfoHeader>(b, kBitmapInfoHeaderSize);
}
std::optional<WaveFormat> parseWaveFormat(ConstBytes b) {
    return parseRecord<WaveFormat>(b, kWaveFormatMinSize);
}
std::optional<DvInfo> parseDvInfo(ConstBytes b) { return parseRecord<DvInfo>(b, kDvInfoSize); }
std::optional<IndexHeader> parseIndexHeader(ConstBytes b) {
    return parseRecord<IndexHeader>(b, kIndexHeaderSize);
}

// The first character goes in the lowest byte, so stream 1 with "wb" gives 0x62773130, "01wb" in
// file order. Only two digits fit, so stream must be 0 to 99. The array parameter accepts just a
// two-character literal with its terminator.
FourCC streamChunkId(int stream, const char (&type)[3]) {
    const auto digit = [](int d) { return static_cast<std::uint32_t>('0' + d % 10); };
    return FourCC{digit(stream / 10) | digit(stream) << 8 |
                  static_cast<std::uint32_t>(static_cast<std::uint8_t>(type[0])) << 16 |
                  static_cast<std::uint32_t>(static_cast<std::uint8_t>(type[1])) << 24};
}

FourCC standardIndexId(int stream) {
    const auto digit = [](int d) { return static_cast<std::uint32_t>('0' + d % 10); };
    return FourCC{static_cast<std::uint32_t>('i') | static_cast<std::uint32_t>('x') << 8 |
                  digit(stream / 10) << 16 | digit(stream) << 24};
}

// Shifting by 16 drops "ix" and moves the digits to the front, so "ix01" leaves "01" for
// streamOfChunk to read.
int streamOfIndexChunk(FourCC id) {
    if (id.at(0) != 'i' || id.at(1) != 'x') return -1;
    return streamOfChunk(FourCC{id.value >> 16});
}

// The last two characters are not looked at, so "01wb" and "01dc" both give 1.
int streamOfChunk(FourCC id) {
    const char a = id.at(0);
    const char b = id.at(1);
    if (a < '0' || a > '9' || b < '0' || b > '9') return -1;
    return (a - '0') * 10 + (b - '0');
}

}  // namespace formats::avi
