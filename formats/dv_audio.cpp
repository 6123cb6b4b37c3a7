/// DV audio shuffling: where each sample of a frame sits in the audio DIF blocks, both ways.
#include "formats/dv_audio.h"

#include <algorithm>
#include <array>

namespace formats {

namespace {

/// Audio samples start after the block ID and the AAUX pack.
constexpr std::size_t kAudioDataStart = 3 + kPackSize;

/// Where sample `n` of a channel sits. The samples of one channel are spread over the `half`
/// sequences of one half of the frame (5 in 525/60, 6 in 625/50): consecutive samples go to
/// different sequences and blocks, so a lost track costs scattered samples, not a run.
struct SamplePlace {
    int sequence;  ///< within the half
    int block;     ///< audio block 0..8
    int group;     ///< sample slot within the block (2 bytes at 16 bits, 3 bytes per pair at 12)
};
SamplePlace samplePlace(int n, int half) {
    return {(n / 3 + 2 * (n % 3)) % half, 3 * (n % 3) + (n % (9 * half)) / (3 * half),
            n / (9 * half)};
}

/// The byte offset in a frame of every sample slot of the first half of the frame, for one
/// system and slot width (2 bytes at 16 bits, 3 at 12). The same slot in the other half lies
/// `half` sequences further on. The table has room for the most samples of any rate
/// (9 × half × 36) at either width.
class SlotOffsets {
public:
    SlotOffsets(const DvSystem& system, std::size_t slotBytes) : half_(system.difSequences / 2) {
        for (int n = 0; n < 9 * half_ * 36; ++n) {
            const SamplePlace at = samplePlace(n, half_);
            offsets_[static_cast<std::size_t>(n)] = static_cast<std::uint32_t>(
                difBlockOffset(at.sequence, DifSection::Audio, at.block) + kAudioDataStart +
                slotBytes * static_cast<std::size_t>(at.group));
        }
    }
    /// From a slot in the first half to the same slot in half `h` (0 or 1).
    std::size_t halfBytes(int h) const {
        return static_cast<std::size_t>(h * half_) * kDifSequenceSize;
    }
    /// Every slot of one channel, in sample order.
    std::span<const std::uint32_t> offsets() const {
        return std::span(offsets_).first(static_cast<std::size_t>(9 * half_ * 36));
    }

private:
    int half_;
    std::array<std::uint32_t, kMaxDvAudioSamples> offsets_{};
};

/// The table of a system and quantisation, built once (thread-safe) and shared.
const SlotOffsets& slotOffsets(const DvSystem& system, bool twelveBit) {
    static const std::array<SlotOffsets, 4> tables{SlotOffsets(kDv525, 2), SlotOffsets(kDv525, 3),
                                                   SlotOffsets(kDv625, 2), SlotOffsets(kDv625, 3)};
    return tables[2 * std::size_t{system.is625} + std::size_t{twelveBit}];
}

/// The first AAUX source pack that decodes, searching sequences [first, last) then the rest.
std::optional<AauxSource> findAudioSource(std::span<const std::uint8_t> frame, int sequences,
                                          int first, int last) {
    const auto search = [&](int from, int to) -> std::optional<AauxSource> {
        for (int s = from; s < to; ++s)
            for (int b = 0; b < kAudioBlocks; ++b)
                if (auto a = decodeAauxSource(detail::packAt(frame, aauxPackOffset(s, b))))
                    return a;
        return std::nullopt;
    };
    if (auto a = search(first, last)) return a;
    if (auto a = search(0, first)) return a;
    return search(last, sequences);
}

constexpr std::int16_t positive12(int v) {
    if (v < 512) return static_cast<std::int16_t>(v);
    const int segment = (v >> 8) - 1;  // 1..6: each segment doubles the step
    return static_cast<std::int16_t>((v - 256 * segment) << segment);
}

}  // namespace

const char* describe(DvAudioStatus status) {
    switch (status) {
        case DvAudioStatus::Ok:
            return "ok";
        case DvAudioStatus::NotAFrame:
            return "not a whole DV frame";
        case DvAudioStatus::NoAudio:
            return "no audio recorded in the DV frame";
        case DvAudioStatus::BadPack:
            return "the DV frame's audio source pack does not fit the frame";
        case DvAudioStatus::Unsupported:
            return "DV audio format not supported";
        case DvAudioStatus::BadInput:
            return "PCM sample count does not fit a DV frame";
    }
    return "unknown DV audio status";
}

std::int16_t expandDv12BitSample(int code) {
    const int v = (code & 0x800) ? (code & 0xFFF) - 0x1000 : (code & 0xFFF);
    // The curve is odd-symmetric under one's complement: ~v maps to ~f(v).
    return v >= 0 ? positive12(v) : static_cast<std::int16_t>(~positive12(~v));
}

DvAudio extractDvAudio(std::span<const std::uint8_t> frame, std::vector<std::int16_t>& pcm,
                       int pair) {
    pcm.clear();
    DvAudio out;
    const DvSystem* system = frameSystem(frame);
    if (!system || frame.size() != system->frameBytes) {
        out.status = DvAudioStatus::NotAFrame;
        return out;
    }
    const int half = system->difSequences / 2;
    if (pair < 0 || pair > 1) {
        out.status = DvAudioStatus::Unsupported;
        return out;
    }
    const auto source =
        findAudioSource(frame, system->difSequences, pair * half, pair * half + half);
    if (!source) {
        out.status = DvAudioStatus::NoAudio;
        return out;
    }
    out.sampleRate = source->sampleRate;
    out.samples = source->samples;
    out.quantization = source->quantization;
    out.channels = source->channels();
    const DvAudioRate* rate = findDvAudioRate(source->sampleRate);
    // The pack's own 50/60 flag sets its sample count; the frame's blocks bound it.
    if (source->is625 != system->is625 || source->samples > rate->maxSamples(*system)) {
        out.status = DvAudioStatus::BadPack;
        return out;
    }
    // 12-bit samples exist only at 32 kHz: at a higher rate their slots would run past the
    // audio blocks' data.
    const bool twelveBit = source->quantization == 12;
    if ((source->quantization != 16 && !twelveBit) || (twelveBit && source->sampleRate != 32000) ||
        source->stype != 0 ||
        (pair == 1 && out.channels < 4)) {
        out.status = DvAudioStatus::Unsupported;
        return out;
    }
    const int samples = source->samples;
    pcm.resize(2 * static_cast<std::size_t>(samples));
    const SlotOffsets& slots = slotOffsets(*system, twelveBit);
    const std::span<const std::uint32_t> offsets =
        slots.offsets().first(static_cast<std::size_t>(samples));
    std::int16_t* out16 = pcm.data();
    if (twelveBit) {
        // One 3-byte slot holds a sample of both channels of the pair.
        const std::uint8_t* base = frame.data() + slots.halfBytes(pair);
        for (const std::uint32_t o : offsets) {
            const int left = base[o] << 4 | base[o + 2] >> 4;
            const int right = base[o + 1] << 4 | (base[o + 2] & 0x0F);
            *out16++ = left == 0x800 ? 0 : expandDv12BitSample(left);
            *out16++ = right == 0x800 ? 0 : expandDv12BitSample(right);
        }
    } else {
        // Left in the first half of the sequences, right in the second; big-endian.
        const std::uint8_t* left = frame.data();
        const std::uint8_t* right = left + slots.halfBytes(1);
        const auto sample = [](const std::uint8_t* p) {
            const auto v = static_cast<std::int16_t>(p[0] << 8 | p[1]);
            return v == INT16_MIN ? std::int16_t{0} : v;
        };
        for (const std::uint32_t o : offsets) {
            *out16++ = sample(left + o);
            *out16++ = sample(right + o);
        }
    }
    out.status = DvAudioStatus::Ok;
    return out;
}

DvAudioStatus insertDvAudio(std::span<std::uint8_t> frame, std::span<const std::int16_t> pcm,
                            int sampleRate) {
    const DvSystem* system = findDvSystem(frame);
    if (!system || frame.size() != system->frameBytes) return DvAudioStatus::NotAFrame;
    const DvAudioRate* rate = findDvAudioRate(sampleRate);
    if (!rate) return DvAudioStatus::Unsupported;
    const int samples = static_cast<int>(pcm.size() / 2);
    if (pcm.size() % 2 != 0 || samples < rate->minSamples(*system) ||
        samples > rate->maxSamples(*system))
        return DvAudioStatus::BadInput;

    // Every slot is written, the ones past the last sample as silence.
    const SlotOffsets& slots = slotOffsets(*system, false);
    std::uint8_t* left = frame.data();
    std::uint8_t* right = left + slots.halfBytes(1);
    const auto write = [](std::uint8_t* p, int v) {
        v = std::max(v, -32767);
        p[0] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        p[1] = static_cast<std::uint8_t>(v & 0xFF);
    };
    const std::span<const std::uint32_t> offsets = slots.offsets();
    const std::size_t count = pcm.size() / 2;
    for (std::size_t n = 0; n < count; ++n) {
        write(left + offsets[n], pcm[2 * n]);
        write(right + offsets[n], pcm[2 * n + 1]);
    }
    for (const std::uint32_t o : offsets.subspan(count)) {
        write(left + o, 0);
        write(right + o, 0);
    }

    AauxSource source;
    source.sampleRate = sampleRate;
    source.quantization = 16;
    source.samples = samples;
    source.is625 = system->is625;
    const Pack sourcePack = encodeAauxSource(source);
    const Pack controlPack = encodeAauxSourceControl(AauxSourceControl{});
    for (int s = 0; s < system->difSequences; ++s) {
        // Camcorders put the source and control packs in audio blocks 3 and 4 of even
        // sequences and 0 and 1 of odd ones.
        const int sourceBlock = s % 2 == 0 ? 3 : 0;
        for (int b = 0; b < kAudioBlocks; ++b) {
            const std::size_t o = aauxPackOffset(s, b);
            const std::uint8_t id = frame[o];
            const Pack* put = nullptr;
            if (b == sourceBlock || id == pack_id::kAauxSource)
                put = &sourcePack;
            else if (b == sourceBlock + 1 || id == pack_id::kAauxSourceControl)
                put = &controlPack;
            if (put) std::copy(put->begin(), put->end(), frame.begin() + o);
        }
    }
    return DvAudioStatus::Ok;
}

int dvAudioSamplesForFrame(const DvSystem& system, int sampleRate, std::int64_t frameIndex) {
    // Samples up to the start of frame k: floor(k * rate * den / num).
    const auto upTo = [&](std::int64_t k) {
        return k * sampleRate * system.frameRate.den / system.frameRate.num;
    };
    return static_cast<int>(upTo(frameIndex + 1) - upTo(frameIndex));
}

}  // namespace formats
