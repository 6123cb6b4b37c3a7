/// The DV Splitter: each interleaved DV frame out as DV video and as its PCM audio.
#include "platform/media/filters/dv_splitter.h"

#include <algorithm>
#include <string>

#include "formats/dv_audio.h"
#include "platform/media/classes.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

namespace {

/// Resamples interleaved stereo `in` to `outSamples` sample frames by linear interpolation
/// (a frame recorded at another rate than the stream's).
void Resample(std::span<const std::int16_t> in, int outSamples, std::vector<std::int16_t>& out) {
    // Two values, left and right, make one sample frame, so 3200 values are 1600 sample frames.
    const std::size_t inSamples = in.size() / 2;
    // Filling with zeros comes before the early return, so empty input still gives `outSamples`
    // sample frames of silence.
    out.assign(static_cast<std::size_t>(2 * outSamples), 0);
    if (inSamples == 0 || outSamples <= 0) return;
    // The first and last output samples land on the first and last input samples. Going from 1600
    // to 1602, the step is 1599/1601, and output 1601 reads position 1599. A single output sample
    // takes step 0, which avoids dividing by zero.
    const double step = outSamples > 1 ? double(inSamples - 1) / double(outSamples - 1) : 0.0;
    for (int i = 0; i < outSamples; ++i) {
        const double at = i * step;
        // Both indices are clamped: rounding may push `at` past the end, and the last sample has
        // no successor, so it is blended with itself.
        const std::size_t k = std::min(static_cast<std::size_t>(at), inSamples - 1);
        const std::size_t next = std::min(k + 1, inSamples - 1);
        const double frac = at - double(k);
        for (int c = 0; c < 2; ++c) {
            // A weighted mean of two 16-bit values stays within their range, so the cast cannot
            // overflow; it drops the fraction.
            const double v = in[2 * k + c] * (1.0 - frac) + in[2 * next + c] * frac;
            out[2 * static_cast<std::size_t>(i) + c] = static_cast<std::int16_t>(v);
        }
    }
}

}  // namespace

// The outputs start with no media types. OnConnect fills them in once the input type is known.
DvSplitter::DvSplitter() : Filter(CLSID_DVSplitter) {
    input_ = AddInputPin(u"Input", {MediaType(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd)});
    video_ = AddOutputPin(u"DVVidOut0");
    audio_ = AddOutputPin(u"AudOut00");
}

HRESULT DvSplitter::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    // An output's type depends on the DV system and audio rate of the input, so there is nothing
    // to agree on before that.
    if (&pin != input_ && !input_->IsConnected()) return VFW_E_NOT_CONNECTED;
    return Filter::CheckMediaType(pin, type);
}

HRESULT DvSplitter::OnConnect(Pin& pin) {
    if (&pin != input_) return S_OK;
    // The type is kept in a named local because `info` points into its format block.
    const MediaType type = input_->ConnectionType();
    // A type that does not tell its system is taken as 525/60. Receive finds the system of each
    // frame anew, so this choice only shapes the types offered.
    const formats::DvSystem* system = DvSystemOfType(type);
    if (!system) system = &formats::kDv525;
    const DVINFO* info = FormatOf<DVINFO>(type, FORMAT_DvInfo);
    const std::optional<formats::AauxSource> audio =
        info ? DvInfoAudio(*info) : std::optional<formats::AauxSource>();
    // This must be the rate MakeDvPcmType puts in the output type, including the 48000 default,
    // because DeliverAudio converts to `audioRate_`.
    audioRate_ = audio ? audio->sampleRate : 48000;
    video_->SetMediaTypes({MakeDvVideoType(*system)});
    audio_->SetMediaTypes({MakeDvPcmType(audio)});
    return S_OK;
}

void DvSplitter::OnDisconnect(Pin& pin) {
    if (&pin != input_) return;
    video_->SetMediaTypes({});
    audio_->SetMediaTypes({});
}

void DvSplitter::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    // Room for either system's frames, and for the most samples a frame can carry.
    props.cBuffers = 4;
    props.cbBuffer = &pin == video_ ? LONG(formats::kDv625.frameBytes)
                                    : LONG(formats::kMaxDvAudioSamples * 2 * sizeof(std::int16_t));
}

void DvSplitter::OnStop() {
    // Filter::Stop has refused new samples and woken any wait for a buffer: what runs now ends.
    std::lock_guard lock(StreamLock());
    // The next run starts its audio sample pattern at frame 0 again, and outputs that had finished
    // are tried once more.
    frames_ = 0;
    videoDone_ = audioDone_ = false;
}

// Sends one frame to both outputs, video first, and keeps going while at least one of them still
// accepts data.
HRESULT DvSplitter::Receive(InputPin&, IMediaSample* sample) {
    const std::span<const BYTE> frame = SampleData(sample);
    const formats::DvSystem* system = formats::findDvSystem(frame);
    // The size must match exactly, so a truncated frame or one with trailing bytes is skipped too.
    // The skipped sample does not advance `frames_`.
    if (!system || frame.size() != system->frameBytes) {
        if (++damaged_ == 1)
            OutputDebugStringA(("DV Splitter: skipped a sample that is not a DV frame (" +
                                std::to_string(frame.size()) + " bytes)")
                                   .c_str());
        return S_OK;
    }
    const SampleProps props = GetSampleProps(sample);
    HRESULT failure = S_OK;
    if (video_->IsConnected() && !videoDone_) {
        const HRESULT hr = video_->DeliverBytes(frame, props);
        // S_FALSE ends this output as an error does, but only an error is kept for the return
        // value.
        if (hr != S_OK) {
            videoDone_ = true;
            if (FAILED(hr)) failure = hr;
        }
    }
    if (audio_->IsConnected() && !audioDone_) {
        const HRESULT hr = DeliverAudio(*system, frame, props);
        if (hr != S_OK) {
            audioDone_ = true;
            if (FAILED(hr)) failure = hr;
        }
    }
    // Counted whether or not audio was delivered, since the number is the frame's place in the
    // sample pattern.
    ++frames_;
    const bool videoGoes = video_->IsConnected() && !videoDone_;
    const bool audioGoes = audio_->IsConnected() && !audioDone_;
    // An error on one output stays hidden while the other runs. When the last one ends in this
    // call, its error is returned, or S_FALSE if it ended without one; later calls give S_FALSE.
    if (videoGoes || audioGoes) return S_OK;
    return FAILED(failure) ? failure : S_FALSE;
}

HRESULT DvSplitter::DeliverAudio(const formats::DvSystem& system, std::span<const BYTE> frame,
                                 const SampleProps& props) {
    // The count for this place in the stream. It is used for silence and resampling only; audio
    // already at the right rate keeps the count recorded in its frame.
    const int wanted = formats::dvAudioSamplesForFrame(system, audioRate_, frames_);
    const formats::DvAudio found = formats::extractDvAudio(frame, pcm_);
    std::span<const std::int16_t> out;
    if (!found) {
        // No audio recorded, or unreadable: silence keeps the stream in step with the video.
        resampled_.assign(static_cast<std::size_t>(2 * wanted), 0);
        out = resampled_;
    } else if (found.sampleRate != audioRate_) {
        // For example, a 32 kHz frame of 1067 samples in a 48 kHz stream is stretched to the 1600
        // or so that `wanted` asks for.
        Resample(pcm_, wanted, resampled_);
        out = resampled_;
    } else {
        out = pcm_;
    }
    // The values go out as raw bytes, which is right only on a little-endian host; dvtypes.h
    // asserts that.
    const auto* bytes = reinterpret_cast<const BYTE*>(out.data());
    return audio_->DeliverBytes({bytes, out.size() * sizeof(std::int16_t)}, props);
}

static const MediaClassRegistration kDvSplitterClass{{
    .clsid = CLSID_DVSplitter,
    .name = u"DV Splitter",
    .create = &CreateObject<DvSplitter>,
    .merit = MERIT_NORMAL,
    .inputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
    .outputs = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
}};

}  // namespace kt::media
