/// DV frame layout: system lookup, DIF block IDs, the frame check and pack places.
#include "formats/dv_frame.h"

#include <algorithm>

namespace formats {

namespace {

/// Audio and video blocks alternate after the six auxiliary blocks: one audio block, then 15
/// video blocks, nine times over.
constexpr int kFirstAvBlock = 6;
// One audio block and its 15 video blocks. Nine groups after the first six blocks make up the 150
// of a sequence: 6 + 9 * 16.
constexpr int kAvGroup = 16;

}  // namespace

const DvSystem& dvSystem(bool is625) { return is625 ? kDv625 : kDv525; }

const DvSystem* findDvSystem(std::span<const std::uint8_t> header) {
    // Three bytes of ID and the byte with the system flag are all that is needed, so a short probe
    // buffer is enough.
    if (header.size() < 4) return nullptr;
    const DifBlockId id = parseDifBlockId(header.first<3>());
    // A header block of a later sequence is refused too, so data that begins in the middle of a
    // frame does not pass for the start of one. A reserved section code gives no section and so
    // never equals Header.
    if (id.section() != DifSection::Header || id.sequence != 0 || id.block != 0) return nullptr;
    return &dvSystem((header[3] & 0x80) != 0);
}

const DvSystem* frameSystem(std::span<const std::uint8_t> frame) {
    if (const DvSystem* system = findDvSystem(frame)) return system;
    // The size helps only when it is exactly that of a whole frame. A fragment with a damaged
    // header block gets no system.
    for (const DvSystem& system : kDvSystems)
        if (frame.size() == system.frameBytes) return &system;
    return nullptr;
}

std::optional<DifSection> DifBlockId::section() const {
    // sct comes from three bits, so 5 to 7 can occur in damaged data. They must not be cast to
    // DifSection, which has no such values.
    if (sct < 0 || sct > static_cast<int>(DifSection::Video)) return std::nullopt;
    return static_cast<DifSection>(sct);
}

DifBlockId parseDifBlockId(std::span<const std::uint8_t, 3> id) {
    // ID0: SCT (3 bits), reserved, arbitrary (4 bits); ID1: Dseq (4 bits), FSC, reserved (3);
    // ID2: DBN.
    return DifBlockId{id[0] >> 5, id[1] >> 4, (id[1] >> 3) & 1, id[2]};
}

std::array<std::uint8_t, 3> makeDifBlockId(DifSection section, int sequence, int block) {
    const auto sct = static_cast<std::uint8_t>(section);
    // The filler bits 0x1F and 0x07 leave the FSC bit at 0. Video block 20 of sequence 1 becomes
    // 9F 17 14, which parseDifBlockId reads back as section 4, sequence 1, channel 0, block 20.
    return {static_cast<std::uint8_t>((sct << 5) | 0x1F),
            static_cast<std::uint8_t>(((sequence & 0x0F) << 4) | 0x07),
            static_cast<std::uint8_t>(block)};
}

// Turns a position into a section and number by peeling off the auxiliary blocks, then splitting
// the rest into groups of 16. It must stay the inverse of difBlockIndex, since checkDvFrame uses
// this one and the pack offsets use the other.
DifBlockPlace difBlockPlace(int index) {
    if (index == 0) return {DifSection::Header, 0};
    if (index < 3) return {DifSection::Subcode, index - 1};
    if (index < kFirstAvBlock) return {DifSection::Vaux, index - 3};
    const int av = index - kFirstAvBlock;
    const int group = av / kAvGroup;
    const int inGroup = av % kAvGroup;
    if (inGroup == 0) return {DifSection::Audio, group};
    // Each group adds 15 video blocks, not 16, because its first block is audio. Index 23 is av
    // 17, so group 1 and place 1, which gives video block 15. The last index, 149, gives group 8
    // and place 15, which is video block 134.
    return {DifSection::Video, group * (kAvGroup - 1) + inGroup - 1};
}

int difBlockIndex(DifSection section, int number) {
    switch (section) {
        case DifSection::Header:
            return 0;
        case DifSection::Subcode:
            return 1 + number;
        case DifSection::Vaux:
            return 3 + number;
        case DifSection::Audio:
            return kFirstAvBlock + kAvGroup * number;
        case DifSection::Video:
            // The + 1 steps over the audio block that leads the group. Video block 15 gives 6 + 16
            // * 1 + 1 + 0 = 23. The number is not range-checked here.
            return kFirstAvBlock + kAvGroup * (number / (kAvGroup - 1)) + 1 +
                   number % (kAvGroup - 1);
    }
    return 0;
}

std::size_t difBlockOffset(int sequence, DifSection section, int number) {
    // VAUX block 0 of sequence 1 is block index 3, so it starts at 12000 + 3 * 80 = 12240.
    return kDifSequenceSize * static_cast<std::size_t>(sequence) +
           kDifBlockSize * static_cast<std::size_t>(difBlockIndex(section, number));
}

std::string DvFrameCheck::reason() const {
    // Used only by the errors that concern a particular block, because checkDvFrame leaves offset
    // at 0 for the others.
    const std::string at = " at byte " + std::to_string(offset);
    switch (error) {
        case Error::None:
            return {};
        case Error::TooShort:
            return "DV frame too short: " + std::to_string(size) + " bytes, no DIF header block";
        case Error::NoHeader:
            return "not a DV frame: the first block is not a DIF header block";
        case Error::WrongSize:
            return "DV frame of " + std::to_string(size) + " bytes where " +
                   (system ? system->name : "its system") + " needs " +
                   std::to_string(system ? system->frameBytes : 0);
        case Error::SequenceHeader:
            return "DIF sequence without its header block" + at;
        case Error::BlockId:
            return "DIF block ID does not match its place" + at;
    }
    return {};
}

// Runs from the cheapest test to the full walk and stops at the first mismatch. Each step relies
// on the one before: the header names the system, the system gives the expected size, and the size
// keeps every block read below inside the frame.
DvFrameCheck checkDvFrame(std::span<const std::uint8_t> frame) {
    DvFrameCheck check;
    check.size = frame.size();
    if (frame.size() < kDifBlockSize) {
        check.error = DvFrameCheck::Error::TooShort;
        return check;
    }
    check.system = findDvSystem(frame);
    if (!check.system) {
        check.error = DvFrameCheck::Error::NoHeader;
        return check;
    }
    if (frame.size() != check.system->frameBytes) {
        check.error = DvFrameCheck::Error::WrongSize;
        return check;
    }
    for (int s = 0; s < check.system->difSequences; ++s) {
        // The header block of sequence 0 has already passed findDvSystem, so a SequenceHeader
        // error can only come from a later sequence.
        for (int b = 0; b < kDifBlocksPerSequence; ++b) {
            const std::size_t offset = kDifSequenceSize * s + kDifBlockSize * b;
            const DifBlockId id = parseDifBlockId(frame.subspan(offset).first<3>());
            const DifBlockPlace place = difBlockPlace(b);
            // The FSC bit and the filler bits are not compared. A reserved section code is an
            // empty optional and so differs from every place.
            if (id.section() == place.section && id.sequence == s && id.block == place.number)
                continue;
            check.error =
                b == 0 ? DvFrameCheck::Error::SequenceHeader : DvFrameCheck::Error::BlockId;
            check.offset = offset;
            return check;
        }
    }
    return check;
}

std::size_t packOffset(PackArea area, int sequence, int block, int index) {
    // The layout table supplies the section, first pack and stride. VAUX pack 2 of block 0 in
    // sequence 1 lies at 12240 + 3 + 2 * 5 = 12253. No argument is checked against the table's
    // counts.
    const PackAreaLayout& layout = packAreaLayout(area);
    return difBlockOffset(sequence, layout.section, block) + layout.firstPack +
           layout.stride * static_cast<std::size_t>(index);
}

std::size_t subcodePackOffset(int sequence, int block, int index) {
    return packOffset(PackArea::Subcode, sequence, block, index);
}

std::size_t vauxPackOffset(int sequence, int block, int index) {
    return packOffset(PackArea::Vaux, sequence, block, index);
}

std::size_t aauxPackOffset(int sequence, int block) {
    return packOffset(PackArea::Aaux, sequence, block, 0);
}

bool isAbsent(const Pack& pack) {
    return std::all_of(pack.begin(), pack.end(), [](std::uint8_t b) { return b == 0xFF; });
}

int sequencesInBuffer(std::span<const std::uint8_t> frame) {
    // Rounds up, so a sequence that has merely started counts: 12001 bytes reach 2 sequences and
    // an empty buffer 0. Callers still have to test that each block fits, as forEachPack does.
    const int reached = static_cast<int>((frame.size() + kDifSequenceSize - 1) / kDifSequenceSize);
    if (const DvSystem* system = frameSystem(frame)) return std::min(system->difSequences, reached);
    // Without a readable header the sequence count is unknown; 12 is the most a frame has.
    return std::min(kDv625.difSequences, reached);
}

std::optional<std::pair<PackSlot, Pack>> findPack(std::span<const std::uint8_t> frame,
                                                  PackArea area, std::uint8_t id) {
    std::optional<std::pair<PackSlot, Pack>> found;
    forEachPack(frame, area, [&](const PackSlot& slot, const Pack& pack) {
        // Only the header byte is compared, so a pack with the right ID but no data also ends the
        // search.
        if (pack[0] != id) return false;
        found.emplace(slot, pack);
        return true;
    });
    return found;
}

namespace {
// Drops the slot for callers that want only the bytes of the pack.
std::optional<Pack> packOnly(std::optional<std::pair<PackSlot, Pack>> found) {
    if (!found) return std::nullopt;
    return found->second;
}
}  // namespace

std::optional<Pack> findVauxPack(std::span<const std::uint8_t> frame, std::uint8_t id) {
    return packOnly(findPack(frame, PackArea::Vaux, id));
}

std::optional<Pack> findAauxPack(std::span<const std::uint8_t> frame, std::uint8_t id) {
    return packOnly(findPack(frame, PackArea::Aaux, id));
}

std::optional<Pack> findSubcodePack(std::span<const std::uint8_t> frame, std::uint8_t id) {
    return packOnly(findPack(frame, PackArea::Subcode, id));
}

}  // namespace formats
