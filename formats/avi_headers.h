/// AVI and OpenDML header records (avih, strh, strf variants, DVINFO, indexes) read and written
/// field by field, little-endian.
#pragma once

#include <cstdint>
#include <optional>

#include "formats/riff.h"

namespace formats::avi {

inline constexpr FourCC kAvi = fourcc("AVI ");
inline constexpr FourCC kAvix = fourcc("AVIX");
inline constexpr FourCC kHdrl = fourcc("hdrl");
inline constexpr FourCC kAvih = fourcc("avih");
inline constexpr FourCC kStrl = fourcc("strl");
inline constexpr FourCC kStrh = fourcc("strh");
inline constexpr FourCC kStrf = fourcc("strf");
inline constexpr FourCC kIndx = fourcc("indx");
inline constexpr FourCC kOdml = fourcc("odml");
inline constexpr FourCC kDmlh = fourcc("dmlh");
inline constexpr FourCC kMovi = fourcc("movi");
inline constexpr FourCC kRec = fourcc("rec ");
inline constexpr FourCC kIdx1 = fourcc("idx1");

inline constexpr FourCC kVids = fourcc("vids");
inline constexpr FourCC kAuds = fourcc("auds");
inline constexpr FourCC kIavs = fourcc("iavs");
inline constexpr FourCC kDvsd = fourcc("dvsd");

/// avih flags.
inline constexpr std::uint32_t kAvifHasIndex = 0x10;        ///< an idx1 follows movi
inline constexpr std::uint32_t kAvifMustUseIndex = 0x20;    ///< chunk order is not play order
inline constexpr std::uint32_t kAvifIsInterleaved = 0x100;  ///< streams alternate in movi
inline constexpr std::uint32_t kAvifTrustCkType = 0x800;    ///< index key-frame flags are right

/// idx1 entry flags.
inline constexpr std::uint32_t kAviifList = 0x01;
inline constexpr std::uint32_t kAviifKeyframe = 0x10;

/// OpenDML index kinds (bIndexType) and the bit of a standard index entry's size that marks a
/// frame that is not a key frame.
inline constexpr std::uint8_t kIndexOfIndexes = 0x00;
inline constexpr std::uint8_t kIndexOfChunks = 0x01;
inline constexpr std::uint32_t kNotKeyFrame = 0x80000000u;

/// Sizes of the records' payloads.
inline constexpr std::uint32_t kMainHeaderSize = 56;
inline constexpr std::uint32_t kStreamHeaderSize = 56;
inline constexpr std::uint32_t kStreamHeaderMinSize = 48;  ///< old writers leave out rcFrame
inline constexpr std::uint32_t kBitmapInfoHeaderSize = 40;
inline constexpr std::uint32_t kWaveFormatExSize = 18;
inline constexpr std::uint32_t kWaveFormatMinSize = 16;
inline constexpr std::uint32_t kDvInfoSize = 32;
inline constexpr std::uint32_t kDmlhSize = 248;
inline constexpr std::uint32_t kIdx1EntrySize = 16;
inline constexpr std::uint32_t kIndexHeaderSize = 24;  ///< of indx and ix## payloads
inline constexpr std::uint32_t kSuperIndexEntrySize = 16;
inline constexpr std::uint32_t kStandardIndexEntrySize = 8;

/// Offsets of the fields a writer patches when the file is finished.
inline constexpr std::uint32_t kAvihFlagsAt = 12;
inline constexpr std::uint32_t kAvihTotalFramesAt = 16;
inline constexpr std::uint32_t kAvihSuggestedBufferAt = 28;
inline constexpr std::uint32_t kStrhLengthAt = 32;
inline constexpr std::uint32_t kStrhSuggestedBufferAt = 36;
inline constexpr std::uint32_t kIndexEntriesInUseAt = 4;  ///< nEntriesInUse in indx and ix##

/// The main header, avih.
struct MainHeader {
    std::uint32_t microSecPerFrame = 0;
    std::uint32_t maxBytesPerSec = 0;
    std::uint32_t paddingGranularity = 0;
    std::uint32_t flags = 0;
    std::uint32_t totalFrames = 0;  ///< frames in the first RIFF (AVI 1.0 readers' view)
    std::uint32_t initialFrames = 0;
    std::uint32_t streams = 0;
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t width = 0;
    std::uint32_t height = 0;
};

/// A stream header, strh.
struct StreamHeader {
    FourCC type;
    FourCC handler;
    std::uint32_t flags = 0;
    std::uint16_t priority = 0;
    std::uint16_t language = 0;
    std::uint32_t initialFrames = 0;
    std::uint32_t scale = 0;  ///< a tick lasts scale / rate seconds
    std::uint32_t rate = 0;
    std::uint32_t start = 0;
    std::uint32_t length = 0;  ///< in ticks
    std::uint32_t suggestedBufferSize = 0;
    std::uint32_t quality = 0xFFFFFFFFu;   ///< -1: the default quality
    std::uint32_t sampleSize = 0;          ///< 0 for one chunk per tick (video)
    std::int16_t frame[4] = {0, 0, 0, 0};  ///< rcFrame: left, top, right, bottom
};

/// The video format of a Type 2 file, BITMAPINFOHEADER.
struct BitmapInfoHeader {
    std::uint32_t size = kBitmapInfoHeaderSize;
    std::int32_t width = 0;
    std::int32_t height = 0;
    std::uint16_t planes = 1;
    std::uint16_t bitCount = 24;
    FourCC compression;
    std::uint32_t sizeImage = 0;
    std::int32_t xPelsPerMeter = 0;
    std::int32_t yPelsPerMeter = 0;
    std::uint32_t clrUsed = 0;
    std::uint32_t clrImportant = 0;
};

/// The audio format, WAVEFORMATEX (16 bytes without cbSize, as some writers store it).
struct WaveFormat {
    std::uint16_t formatTag = 1;  ///< 1: PCM
    std::uint16_t channels = 0;
    std::uint32_t samplesPerSec = 0;
    std::uint32_t avgBytesPerSec = 0;
    std::uint16_t blockAlign = 0;
    std::uint16_t bitsPerSample = 0;
};
inline constexpr std::uint16_t kWaveFormatPcm = 1;

/// The format of a Type 1 stream, DVINFO: PC1..PC4 of the AAUX source and source control
/// packs of the first and second channel block, and of the VAUX source and source control.
struct DvInfo {
    std::uint32_t aauxSrc = 0;
    std::uint32_t aauxCtl = 0;
    std::uint32_t aauxSrc1 = 0;
    std::uint32_t aauxCtl1 = 0;
    std::uint32_t vauxSrc = 0;
    std::uint32_t vauxCtl = 0;
    std::uint32_t reserved[2] = {0, 0};
    friend bool operator==(const DvInfo&, const DvInfo&) = default;
};

void write(ByteWriter& w, const MainHeader& h);
void write(ByteWriter& w, const StreamHeader& h);
void write(ByteWriter& w, const BitmapInfoHeader& h);
void write(ByteWriter& w, const WaveFormat& f);  ///< 18 bytes, cbSize 0
void write(ByteWriter& w, const DvInfo& d);

/// Parsers of a chunk's payload; none when it is too short for the record.
std::optional<MainHeader> parseMainHeader(ConstBytes b);
std::optional<StreamHeader> parseStreamHeader(ConstBytes b);
std::optional<BitmapInfoHeader> parseBitmapInfoHeader(ConstBytes b);
std::optional<WaveFormat> parseWaveFormat(ConstBytes b);
std::optional<DvInfo> parseDvInfo(ConstBytes b);

/// The header shared by indx (super index) and ix## (standard index) payloads.
struct IndexHeader {
    std::uint16_t longsPerEntry = 0;
    std::uint8_t indexSubType = 0;
    std::uint8_t indexType = 0;
    std::uint32_t entriesInUse = 0;
    FourCC chunkId;
    std::uint64_t baseOffset = 0;  ///< standard index: what entry offsets are counted from
};
void write(ByteWriter& w, const IndexHeader& h);
std::optional<IndexHeader> parseIndexHeader(ConstBytes b);

/// A super index entry: where a standard index chunk is and how much of the stream it covers.
struct SuperIndexEntry {
    std::uint64_t offset = 0;    ///< of the ix## chunk header, from the start of the file
    std::uint32_t size = 0;      ///< of the ix## chunk, header included
    std::uint32_t duration = 0;  ///< stream ticks covered
};

/// The chunk ID of stream `stream`'s data with a two-character type ("dc", "wb", "__"), and
/// the ID of its standard index chunks ("ix00").
FourCC streamChunkId(int stream, const char (&type)[3]);
FourCC standardIndexId(int stream);
/// The stream number of a data chunk ID ("01wb" gives 1), or -1 when the ID does not start
/// with two decimal digits.
int streamOfChunk(FourCC id);
/// The stream number of a standard index chunk ID ("ix01" gives 1), or -1.
int streamOfIndexChunk(FourCC id);

}  // namespace formats::avi
