/// DV audio: the PCM of a frame's audio DIF blocks out as 16-bit stereo, and 16-bit stereo back in.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "formats/dv_frame.h"
#include "formats/dv_packs.h"

namespace formats {

/// Most samples per channel a frame can hold (625/50 at 48 kHz).
inline constexpr int kMaxDvAudioSamples = 1944;

enum class DvAudioStatus {
    Ok,
    NotAFrame,    ///< not a whole DV frame (size or header)
    NoAudio,      ///< no AAUX source pack: nothing recorded
    BadPack,      ///< an AAUX source pack that does not fit the frame
    Unsupported,  ///< a quantisation or channel pair the frame does not carry
    BadInput,     ///< PCM with a sample count the frame cannot hold
};
/// A one-line English text for a status.
const char* describe(DvAudioStatus status);

/// What extractDvAudio found.
struct DvAudio {
    DvAudioStatus status = DvAudioStatus::NoAudio;
    int sampleRate = 0;
    int samples = 0;       ///< per channel, this frame
    int quantization = 0;  ///< 16 or 12 bits as recorded
    int channels = 0;      ///< as recorded: 2, or 4 in 12-bit 32 kHz
    explicit operator bool() const { return status == DvAudioStatus::Ok; }
};

/// Decodes channel pair `pair` (0: CH1/CH2, 1: CH3/CH4 of a four-channel frame) of one frame into
/// `pcm`: 16-bit samples, interleaved left/right, resized to 2 × samples. 12-bit non-linear
/// samples are expanded to 16 bits. Error samples (0x8000, 12-bit 0x800) become 0. On an error
/// `pcm` is emptied. The AAUX source pack is searched in the pair's own half of the frame first,
/// then in every other sequence, so a damaged frame still gives its audio.
DvAudio extractDvAudio(std::span<const std::uint8_t> frame, std::vector<std::int16_t>& pcm,
                       int pair = 0);

/// Writes interleaved 16-bit stereo `pcm` (2 × samples values) at `sampleRate` into the audio
/// blocks of `frame`, with AAUX source and source control packs that describe it (at the places
/// camcorders use, and over any other 0x50/0x51 pack). Video, VAUX, subcode and the other AAUX
/// packs are kept. -32768 is written as -32767: 0x8000 is DV's error code. The frame is left
/// unchanged on an error.
DvAudioStatus insertDvAudio(std::span<std::uint8_t> frame, std::span<const std::int16_t> pcm,
                            int sampleRate);

/// Samples of frame `frameIndex` of a stream at `sampleRate`, so that the count over any run of
/// frames follows the exact rate (525/60 alternates, e.g. 1601/1602 at 48 kHz).
int dvAudioSamplesForFrame(const DvSystem& system, int sampleRate, std::int64_t frameIndex);

/// The 16-bit value of a 12-bit non-linear DV sample code (0..0xFFF, two's complement).
std::int16_t expandDv12BitSample(int code);

}  // namespace formats
