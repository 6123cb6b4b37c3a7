/// DV frame layout: the two systems, DIF block identification, frame checks and where packs live.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>

namespace formats {

/// A frame rate or time base as a fraction.
struct Rational {
    int num;
    int den;
    friend bool operator==(const Rational&, const Rational&) = default;
};

inline constexpr std::size_t kDifBlockSize = 80;  ///< bytes per DIF block
/// Blocks per DIF sequence: header, 2 subcode, 3 VAUX, 9 audio, 135 video.
inline constexpr int kDifBlocksPerSequence = 150;
inline constexpr std::size_t kDifSequenceSize = 12000;  ///< 150 blocks of 80 bytes
inline constexpr std::size_t kPackSize = 5;             ///< header byte and PC1..PC4

/// The first six blocks of a DIF sequence (header, SC0, SC1, VA0, VA1, VA2): every subcode and
/// VAUX pack of the sequence, and nothing of the picture.
inline constexpr std::size_t kSequenceAuxBytes = 6 * kDifBlockSize;

/// The two DV systems, told apart by the header's system flag (DSF, byte 3 bit 7).
struct DvSystem {
    bool is625;              ///< 625/50 (PAL) rather than 525/60 (NTSC)
    std::size_t frameBytes;  ///< 120000 or 144000
    int difSequences;        ///< 10 or 12
    Rational frameRate;      ///< 30000/1001 or 25/1
    int timecodeRate;        ///< frames per timecode second: 30 or 25
    int height;              ///< picture lines: 480 or 576
    const char* name;        ///< "525/60" or "625/50"
};
inline constexpr DvSystem kDvSystems[] = {
    {false, 120000, 10, {30000, 1001}, 30, 480, "525/60"},
    {true, 144000, 12, {25, 1}, 25, 576, "625/50"},
};
inline constexpr const DvSystem& kDv525 = kDvSystems[0];
inline constexpr const DvSystem& kDv625 = kDvSystems[1];

/// The system by its flag.
const DvSystem& dvSystem(bool is625);

/// The system of a frame from its first bytes: null when fewer than 4 bytes are given or the
/// bytes do not start with a DIF header block of sequence 0.
const DvSystem* findDvSystem(std::span<const std::uint8_t> header);

/// The system of a frame buffer: from its header, or from the size of a whole frame whose
/// header block is damaged (so a reader still finds the packs of the other sequences).
const DvSystem* frameSystem(std::span<const std::uint8_t> frame);

/// The section type (SCT) of a DIF block, as coded in the top 3 bits of its ID.
enum class DifSection : std::uint8_t { Header = 0, Subcode = 1, Vaux = 2, Audio = 3, Video = 4 };

/// The 3-byte ID of a DIF block, decoded.
struct DifBlockId {
    int sct;       ///< section type code 0..7 (5..7 are reserved)
    int sequence;  ///< DIF sequence number 0..15 (Dseq)
    int channel;   ///< FSC: the DIF channel (0 on 25 Mb/s)
    int block;     ///< DIF block number within its section (DBN)
    /// The section, or none for a reserved code.
    std::optional<DifSection> section() const;
};
DifBlockId parseDifBlockId(std::span<const std::uint8_t, 3> id);
/// The ID bytes a writer puts at the start of a block (reserved bits set, as writers do).
std::array<std::uint8_t, 3> makeDifBlockId(DifSection section, int sequence, int block);

/// What block `index` (0..149) of a DIF sequence holds: its section and number in the section.
struct DifBlockPlace {
    DifSection section;
    int number;
};
DifBlockPlace difBlockPlace(int index);
/// Index (0..149) within its sequence of block `number` of `section`.
int difBlockIndex(DifSection section, int number);
/// Byte offset in a frame of block `number` of `section` in DIF sequence `sequence`.
std::size_t difBlockOffset(int sequence, DifSection section, int number);

/// The outcome of a validity check of a frame buffer.
struct DvFrameCheck {
    enum class Error {
        None,
        TooShort,        ///< fewer bytes than a header block
        NoHeader,        ///< the first block is not a DIF header block
        WrongSize,       ///< the size is not that of the system the header names
        SequenceHeader,  ///< a DIF sequence does not start with its header block
        BlockId,         ///< a block's ID does not match its place
    };
    Error error = Error::None;
    const DvSystem* system = nullptr;  ///< known once the header was read
    std::size_t offset = 0;            ///< byte offset of the offending block
    std::size_t size = 0;              ///< the size of the buffer checked
    explicit operator bool() const { return error == Error::None; }
    /// A one-line English reason, empty for a valid frame.
    std::string reason() const;
};
/// Checks size, a header block at every sequence start and that every block's ID matches its
/// place (section, sequence and block number). Damaged content with intact IDs is valid.
DvFrameCheck checkDvFrame(std::span<const std::uint8_t> frame);

/// A 5-byte pack: header (pack ID) and PC1..PC4.
using Pack = std::array<std::uint8_t, kPackSize>;

/// Pack IDs used here.
namespace pack_id {
inline constexpr std::uint8_t kTimecode = 0x13;
inline constexpr std::uint8_t kBinaryGroup = 0x14;
inline constexpr std::uint8_t kAauxSource = 0x50;
inline constexpr std::uint8_t kAauxSourceControl = 0x51;
inline constexpr std::uint8_t kAauxRecDate = 0x52;
inline constexpr std::uint8_t kAauxRecTime = 0x53;
inline constexpr std::uint8_t kVauxSource = 0x60;
inline constexpr std::uint8_t kVauxSourceControl = 0x61;
inline constexpr std::uint8_t kRecDate = 0x62;
inline constexpr std::uint8_t kRecTime = 0x63;
inline constexpr std::uint8_t kNoInfo = 0xFF;
}  // namespace pack_id

/// The three areas that carry packs.
enum class PackArea { Subcode, Vaux, Aaux };

inline constexpr int kSubcodeBlocks = 2;         ///< per sequence
inline constexpr int kSubcodePacksPerBlock = 6;  ///< one per sync block
inline constexpr int kVauxBlocks = 3;            ///< per sequence
inline constexpr int kVauxPacksPerBlock = 15;
inline constexpr int kAudioBlocks = 9;  ///< per sequence, one AAUX pack each

/// Where the packs of each area sit in a DIF sequence.
struct PackAreaLayout {
    PackArea area;
    DifSection section;
    int blocks;  ///< blocks of the area per sequence
    int packsPerBlock;
    std::size_t firstPack;  ///< offset of pack 0 in its block
    std::size_t stride;     ///< from one pack to the next in a block
};
inline constexpr PackAreaLayout kPackAreaLayouts[] = {
    // Each subcode sync block is 2 ID bytes, 1 reserved byte, then the pack.
    {PackArea::Subcode, DifSection::Subcode, kSubcodeBlocks, kSubcodePacksPerBlock, 6, 8},
    {PackArea::Vaux, DifSection::Vaux, kVauxBlocks, kVauxPacksPerBlock, 3, kPackSize},
    // One AAUX pack after the ID of each audio block, then the samples.
    {PackArea::Aaux, DifSection::Audio, kAudioBlocks, 1, 3, 0},
};
constexpr const PackAreaLayout& packAreaLayout(PackArea area) {
    return kPackAreaLayouts[static_cast<int>(area)];
}

/// Byte offset in a frame of pack `index` of block `block` of `area` in sequence `sequence`.
std::size_t packOffset(PackArea area, int sequence, int block, int index);
/// Subcode pack `index` (0..5) of subcode block `block` (0..1).
std::size_t subcodePackOffset(int sequence, int block, int index);
/// VAUX pack `index` (0..14) of VAUX block `block` (0..2).
std::size_t vauxPackOffset(int sequence, int block, int index);
/// The AAUX pack at the start of audio block `block` (0..8).
std::size_t aauxPackOffset(int sequence, int block);

/// One pack slot of a frame.
struct PackSlot {
    PackArea area;
    int sequence;
    int block;  ///< block within the area: subcode 0..1, VAUX 0..2, audio 0..8
    int index;  ///< pack within the block (0 for AAUX)
    std::size_t offset;
};

/// True for a slot that is all 0xFF, header included: no pack there.
bool isAbsent(const Pack& pack);

/// How many DIF sequences of a frame buffer are worth scanning: the system's count when the
/// header is readable, otherwise as many as the bytes reach; a buffer cut short (a fragment)
/// gives the sequences it starts.
int sequencesInBuffer(std::span<const std::uint8_t> frame);

/// Calls `fn(const PackSlot&, const Pack&)` for each slot of `area` that lies wholly inside
/// `frame`, in stream order (sequence by sequence), reading only the blocks that carry packs.
/// Stops early and returns true when `fn` returns true.
template <class Fn>
bool forEachPack(std::span<const std::uint8_t> frame, PackArea area, Fn&& fn);

/// The first pack with header `id` in the area, scanning every sequence in stream order, so a
/// frame whose first sequences lost their packs (a clogged head) still gives them.
std::optional<Pack> findVauxPack(std::span<const std::uint8_t> frame, std::uint8_t id);
std::optional<Pack> findAauxPack(std::span<const std::uint8_t> frame, std::uint8_t id);
std::optional<Pack> findSubcodePack(std::span<const std::uint8_t> frame, std::uint8_t id);
/// The same over any area, with the slot it came from.
std::optional<std::pair<PackSlot, Pack>> findPack(std::span<const std::uint8_t> frame,
                                                  PackArea area, std::uint8_t id);

// ---- implementation of the template ----

namespace detail {
inline Pack packAt(std::span<const std::uint8_t> frame, std::size_t offset) {
    Pack p;
    for (std::size_t i = 0; i < kPackSize; ++i) p[i] = frame[offset + i];
    return p;
}
}  // namespace detail

template <class Fn>
bool forEachPack(std::span<const std::uint8_t> frame, PackArea area, Fn&& fn) {
    const PackAreaLayout& layout = packAreaLayout(area);
    const int sequences = sequencesInBuffer(frame);
    for (int s = 0; s < sequences; ++s)
        for (int b = 0; b < layout.blocks; ++b) {
            const std::size_t block = difBlockOffset(s, layout.section, b);
            if (block + kDifBlockSize > frame.size()) return false;
            for (int k = 0; k < layout.packsPerBlock; ++k) {
                const PackSlot slot{area, s, b, k, block + layout.firstPack + layout.stride * k};
                if (fn(slot, detail::packAt(frame, slot.offset))) return true;
            }
        }
    return false;
}

}  // namespace formats
