/// libFuzzer target: the DV frame check, pack scans and decoders, stamps and audio on any bytes.
#include "formats/dv_packs.h"

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "formats/dv_audio.h"
#include "formats/dv_frame.h"

namespace {

/// Everything that reads a buffer as a (possibly cut-short) frame.
void readAsFrame(std::span<const std::uint8_t> data) {
    (void)formats::checkDvFrame(data).reason();
    (void)formats::readRecordingDateTime(data);
    (void)formats::readTimecode(data);
    (void)formats::readFrameInfo(data);
    std::uint8_t area[formats::kVauxAreaSize];
    formats::fillVauxArea(data, area);

    // The system is not taken from the data: every entry of kDvSystems is tried on the same bytes,
    // so timecodes are also decoded under a system that does not match the header.
    for (const formats::DvSystem& system : formats::kDvSystems) {
        const formats::PackArea areas[] = {formats::PackArea::Subcode, formats::PackArea::Vaux,
                                           formats::PackArea::Aaux};
        for (formats::PackArea a : areas)
            formats::forEachPack(data, a, [&](const formats::PackSlot&, const formats::Pack& p) {
                (void)formats::decodeRecDate(p);
                (void)formats::decodeRecTime(p);
                if (auto tc = formats::decodeTimecode(p, system))
                    (void)formats::timecodeToFrames(*tc, system);
                (void)formats::decodeVauxSource(p);
                // The modulo keeps the index inside short input: three bytes give index 1, five or
                // more give index 4. It needs non-empty data, which the size check at the entry
                // point ensures.
                if (auto c = formats::decodeVauxSourceControl(p))
                    (void)c->isWide(data[4 % data.size()] & 7);
                if (auto s = formats::decodeAauxSource(p)) (void)s->channels();
                (void)formats::decodeAauxSourceControl(p);
                return false;
            });
        formats::FrameStampScan scan(system);
        // Steps one DIF sequence at a time and hands over at most kSequenceAuxBytes of each; the
        // min shortens the piece where the data ends.
        for (std::size_t start = 0; start < data.size(); start += formats::kDifSequenceSize)
            scan.addSequence(
                0, data.subspan(start, std::min(formats::kSequenceAuxBytes, data.size() - start)));
        (void)scan.recordingDateTime();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
    // Everything below needs at least one byte: data[0], the modulo in readAsFrame, and the tiling
    // loop, which advances by size and would never end with 0.
    if (size == 0) return 0;
    const std::span<const std::uint8_t> data(bytes, size);
    readAsFrame(data);

    // The input tiled over a whole frame with a readable header, so that the audio paths and
    // every sequence see fuzzed packs.
    const formats::DvSystem& system = formats::dvSystem(size > 0 && (data[0] & 1));
    std::vector<std::uint8_t> frame(system.frameBytes);
    // The last copy is cut to the room left: 50000 input bytes fill a 120000-byte frame as 50000,
    // 50000 and 20000.
    for (std::size_t at = 0; at < frame.size(); at += size)
        std::copy_n(data.begin(), std::min(size, frame.size() - at), frame.begin() + at);
    // The header has to be written after the tiling, which fills the frame from byte 0 and would
    // overwrite it.
    frame[0] = 0x1F;
    frame[1] = 0x07;
    frame[2] = 0x00;
    // Only the top bit is forced, to agree with the system chosen above; the low seven stay
    // fuzzed. 0x12 becomes 0x92 for a 625-line system and stays 0x12 otherwise.
    frame[3] = static_cast<std::uint8_t>((frame[3] & 0x7F) | (system.is625 ? 0x80 : 0));
    readAsFrame(frame);
    std::vector<std::int16_t> pcm;
    for (int pair = 0; pair < 2; ++pair) (void)formats::extractDvAudio(frame, pcm, pair);
    const int samples = formats::dvAudioSamplesForFrame(system, 48000, size);
    std::vector<std::int16_t> in(2 * static_cast<std::size_t>(samples),
                                 static_cast<std::int16_t>(size));
    // A successful insert has rewritten the audio in frame, so this extraction reads freshly
    // encoded samples instead of fuzzed ones.
    if (formats::insertDvAudio(frame, in, 48000) == formats::DvAudioStatus::Ok)
        (void)formats::extractDvAudio(frame, pcm);
    return 0;
}
