/// DV audio shuffling: where each sample of a frame sits in the audio DIF blocks, both ways.
#include "formats/dv_audio.h"

#include <algorithm>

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

std::size_t audioByte(int sequence, int block, std::size_t inBlock) {
    return difBlockOffset(sequence, DifSection::Audio, block) + kAudioDataStart + inBlock;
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
    const bool twelveBit = source->quantization == 12;
    if ((source->quantization != 16 && !twelveBit) || source->stype != 0 ||
        (pair == 1 && out.channels < 4)) {
        out.status = DvAudioStatus::Unsupported;
        return out;
    }
    const int samples = source->samples;
    pcm.assign(2 * static_cast<std::size_t>(samples), 0);
    for (int n = 0; n < samples; ++n) {
        const SamplePlace at = samplePlace(n, half);
        if (twelveBit) {
            // One 3-byte slot holds a sample of both channels of the pair.
            const std::size_t o = audioByte(pair * half + at.sequence, at.block, 3 * at.group);
            const int left = frame[o] << 4 | frame[o + 2] >> 4;
            const int right = frame[o + 1] << 4 | (frame[o + 2] & 0x0F);
            pcm[2 * n] = left == 0x800 ? 0 : expandDv12BitSample(left);
            pcm[2 * n + 1] = right == 0x800 ? 0 : expandDv12BitSample(right);
        } else {
            // Left in the first half of the sequences, right in the second; big-endian.
            for (int c = 0; c < 2; ++c) {
                const std::size_t o = audioByte(c * half + at.sequence, at.block, 2 * at.group);
                const auto v = static_cast<std::int16_t>(frame[o] << 8 | frame[o + 1]);
                pcm[2 * n + c] = v == INT16_MIN ? 0 : v;
            }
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

    const int half = system->difSequences / 2;
    const int slots = 9 * half * 36;  // 36 two-byte slots per block: room for the most samples
    for (int n = 0; n < slots; ++n) {
        const SamplePlace at = samplePlace(n, half);
        for (int c = 0; c < 2; ++c) {
            const std::size_t o = audioByte(c * half + at.sequence, at.block, 2 * at.group);
            const int v = n < samples ? std::max<int>(pcm[2 * n + c], -32767) : 0;
            frame[o] = static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
            frame[o + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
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
