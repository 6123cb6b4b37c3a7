/// The DV Muxer: each DV video frame waits for its audio, gets it written in, and goes on.
#include "platform/media/filters/dv_muxer.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "formats/dv_audio.h"
#include "formats/dv_packs.h"
#include "platform/media/classes.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

namespace {

/// Frames held for their audio before one goes out regardless.
constexpr std::size_t kMaxHeldFrames = 2;
/// Audio kept ahead of the video, in seconds.
constexpr int kMaxAudioAheadSeconds = 2;

}  // namespace

DvMuxer::DvMuxer() : Filter(CLSID_DVMux) {
    video_ = AddInputPin(u"Video", {MediaType(MEDIATYPE_Video, MEDIASUBTYPE_dvsd)});
    audio_ = AddInputPin(u"Audio", {MediaType(MEDIATYPE_Audio, MEDIASUBTYPE_PCM)});
    output_ = AddOutputPin(u"Output");
}

// The output has no type before the video is connected. Audio has to pass a second test after the
// pin's type list: 16-bit PCM, mono or stereo, at a rate that DV knows.
HRESULT DvMuxer::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    if (&pin == output_ && !video_->IsConnected()) return VFW_E_NOT_CONNECTED;
    if (HRESULT hr = Filter::CheckMediaType(pin, type); hr != S_OK) return hr;
    if (&pin != audio_) return S_OK;
    const auto* wave = FormatOf<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
    if (!wave || wave->wFormatTag != WAVE_FORMAT_PCM || wave->wBitsPerSample != 16 ||
        wave->nChannels < 1 || wave->nChannels > 2 ||
        !formats::findDvAudioRate(int(wave->nSamplesPerSec)))
        return VFW_E_TYPE_NOT_ACCEPTED;
    return S_OK;
}

HRESULT DvMuxer::OnConnect(Pin& pin) {
    if (&pin == audio_) {
        const MediaType type = audio_->ConnectionType();
        const auto* wave = FormatOf<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
        // The format is there because CheckMediaType accepts no audio type without it. Rate and
        // channel count are kept for the arithmetic on every sample.
        audioRate_ = int(wave->nSamplesPerSec);
        audioChannels_ = wave->nChannels;
    }
    if (&pin != output_) UpdateOutputType();
    return S_OK;
}

void DvMuxer::OnDisconnect(Pin& pin) {
    if (&pin != output_) UpdateOutputType();
}

// Works from the present state of both inputs, so it serves connecting and disconnecting alike.
// Without video nothing is offered; with audio, the DVINFO also describes the sound that will be
// written into the frames.
void DvMuxer::UpdateOutputType() {
    if (!video_->IsConnected()) {
        output_->SetMediaTypes({});
        return;
    }
    const formats::DvSystem* system = DvSystemOfType(video_->ConnectionType());
    if (!system) system = &formats::kDv525;
    DVINFO info = EmptyDvInfo(*system);
    if (audio_->IsConnected()) {
        formats::AauxSource source;
        source.sampleRate = audioRate_;
        source.quantization = 16;
        source.samples = formats::dvAudioSamplesForFrame(*system, audioRate_, 0);
        source.is625 = system->is625;
        source.locked = true;
        // Both source pack fields get the same pack, taken for frame 0.
        info.dwDVAAuxSrc = info.dwDVAAuxSrc1 = PackPayload(formats::encodeAauxSource(source));
    }
    output_->SetMediaTypes({MakeDvInterleavedType(*system, info)});
}

void DvMuxer::DecideBufferSize(OutputPin&, ALLOCATOR_PROPERTIES& props) {
    // The held frames, one downstream may keep, and one being filled.
    props.cBuffers = LONG(kMaxHeldFrames) + 3;
    props.cbBuffer = LONG(formats::kDv625.frameBytes);
}

void DvMuxer::ResetStream() {
    held_.clear();
    audioQueue_.clear();
    headTaken_ = queued_ = 0;
    framesOut_ = 0;
    videoEnded_ = audioEnded_ = false;
    downstream_ = S_OK;
}

void DvMuxer::OnStop() {
    // Filter::Stop has refused new samples and woken any wait for a buffer: what runs now ends.
    std::lock_guard lock(StreamLock());
    ResetStream();
}

HRESULT DvMuxer::Receive(InputPin& pin, IMediaSample* sample) {
    // After a downstream answer other than S_OK, each further sample gets that same answer until
    // ResetStream clears it.
    if (downstream_ != S_OK) return downstream_;
    if (&pin == audio_) {
        ReceiveAudio(sample);
        // New audio may complete the oldest held frame, so the queue is tried after each audio
        // sample as well as after each video frame.
        return Emit(false);
    }
    return ReceiveVideo(sample);
}

HRESULT DvMuxer::ReceiveVideo(IMediaSample* sample) {
    const std::span<const BYTE> frame = SampleData(sample);
    // The frame's own header decides the system, not the connection type, and the size has to
    // match it exactly; the copy and the audio insertion later rely on that size.
    const formats::DvSystem* system = formats::findDvSystem(frame);
    if (!system || frame.size() != system->frameBytes) {
        OutputDebugStringA(("DV Muxer: skipped a video sample that is not a DV frame (" +
                            std::to_string(frame.size()) + " bytes)")
                               .c_str());
        return S_OK;
    }
    if (!output_->IsConnected()) return S_OK;
    // Without an audio input there is nothing to wait for, so the frame passes through at once
    // with its own sound.
    if (!audio_->IsConnected()) return output_->DeliverBytes(frame, GetSampleProps(sample));

    // Two frames already wait: the oldest goes with whatever audio there is, before a buffer for
    // the new one is asked for. Late audio thus delays the video by a bounded number of frames.
    if (held_.size() >= kMaxHeldFrames) {
        if (HRESULT hr = EmitOldest(); hr != S_OK) return hr;
    }
    ComPtr<IMediaSample> out;
    HRESULT hr = output_->GetDeliveryBuffer(out.Put());
    if (FAILED(hr)) return hr == VFW_E_NOT_COMMITTED ? VFW_E_WRONG_STATE : hr;
    BYTE* data = nullptr;
    out->GetPointer(&data);
    // The audio is written into the frame later, so the frame is copied to an output buffer and
    // the incoming sample is left unchanged.
    std::memcpy(data, frame.data(), frame.size());
    CopySampleProperties(sample, out.Get());
    held_.push_back({out, system});
    return Emit(false);
}

void DvMuxer::ReceiveAudio(IMediaSample* sample) {
    const std::span<const BYTE> bytes = SampleData(sample);
    const std::size_t channels = std::size_t(audioChannels_);
    // Counts sample frames, one 16-bit value for each channel: 7680 bytes of stereo give 1920, the
    // same bytes of mono 3840. An incomplete one at the end is ignored.
    const std::size_t count = bytes.size() / (2 * channels);
    if (count == 0) return;
    Chunk chunk{std::vector<std::int16_t>(2 * count)};
    for (std::size_t i = 0; i < count; ++i)
        for (std::size_t c = 0; c < 2; ++c) {
            // Mono goes to both channels.
            const std::size_t at = 2 * (i * channels + std::min(c, channels - 1));
            // PCM is little-endian: the bytes 34 and 12 (hex) give 1234 (hex).
            chunk.pcm[2 * i + c] = static_cast<std::int16_t>(bytes[at] | bytes[at + 1] << 8);
        }
    audioQueue_.push_back(std::move(chunk));
    queued_ += count;
    // Audio far ahead of the video: the oldest goes.
    const std::size_t limit = std::size_t(kMaxAudioAheadSeconds * audioRate_);
    if (queued_ > limit) {
        // At 48 kHz the limit is 96,000: with 95,000 queued, a chunk of 1920 makes 96,920, and the
        // oldest 920 go. Counting them in mismatch_ lets the message appear only for the first
        // loss.
        const std::size_t drop = queued_ - limit;
        if (mismatch_.fetch_add(LONGLONG(drop)) == 0)
            OutputDebugStringA("DV Muxer: audio runs ahead of the video; dropping audio");
        framePcm_.clear();
        std::size_t left = drop;
        while (left > 0) {
            // A chunk holds two values per sample frame and headTaken_ counts sample frames
            // already used, hence the division by 2. Dropping may end inside a chunk, which then
            // stays at the front partly used.
            const std::size_t inHead = audioQueue_.front().pcm.size() / 2 - headTaken_;
            const std::size_t n = std::min(left, inHead);
            headTaken_ += n;
            left -= n;
            if (headTaken_ * 2 == audioQueue_.front().pcm.size()) {
                audioQueue_.pop_front();
                headTaken_ = 0;
            }
        }
        queued_ = limit;
    }
}

// Tells how many sample frames belong to a frame and whether they are queued, without taking them.
// Whole chunks are preferred, so audio already cut to the video's frames keeps its cuts.
std::size_t DvMuxer::AudioFor(const Held& frame, bool* ready) const {
    // The next sample, whole, is the frame's audio when DV can hold that many.
    if (!audioQueue_.empty() && headTaken_ == 0) {
        // On 625/50 at 48 kHz, for example, a chunk of 1920 is one frame period and is taken as it
        // is. A partly used chunk fails the headTaken_ test and goes by the count below.
        const int count = int(audioQueue_.front().pcm.size() / 2);
        const formats::DvAudioRate* rate = formats::findDvAudioRate(audioRate_);
        if (rate && count >= rate->minSamples(*frame.system) &&
            count <= rate->maxSamples(*frame.system)) {
            *ready = true;
            return std::size_t(count);
        }
    }
    // The frame number matters because a period need not be a whole number of samples: 48 kHz on
    // 525/60 averages 1601.6, so the count varies from frame to frame.
    const auto need =
        std::size_t(formats::dvAudioSamplesForFrame(*frame.system, audioRate_, framesOut_));
    *ready = queued_ >= need;
    return need;
}

void DvMuxer::TakeAudio(std::size_t count) {
    // Filled with zeros first, so a shortage of audio is heard as silence at the end of the frame
    // and the length is still the one asked for.
    framePcm_.assign(2 * count, 0);
    std::size_t done = 0;
    while (done < count && !audioQueue_.empty()) {
        const Chunk& head = audioQueue_.front();
        // Takes the lesser of what is still wanted and what the front chunk has left, so one frame
        // can span several chunks and one chunk several frames.
        const std::size_t n = std::min(count - done, head.pcm.size() / 2 - headTaken_);
        std::copy_n(head.pcm.begin() + std::ptrdiff_t(2 * headTaken_), 2 * n,
                    framePcm_.begin() + std::ptrdiff_t(2 * done));
        done += n;
        headTaken_ += n;
        if (2 * headTaken_ == head.pcm.size()) {
            audioQueue_.pop_front();
            headTaken_ = 0;
        }
    }
    // Only what was really copied leaves the count; the samples made up with silence are added to
    // mismatch_.
    queued_ -= done;
    if (done < count) mismatch_ += LONGLONG(count - done);
}

// Sends held frames in order for as long as the oldest has its audio. `force` sends them without
// it, and so does the end of the audio, since waiting would then be useless.
HRESULT DvMuxer::Emit(bool force) {
    while (!held_.empty()) {
        bool ready = false;
        (void)AudioFor(held_.front(), &ready);
        if (!ready && !force && !audioEnded_) return S_OK;
        if (HRESULT hr = EmitOldest(); hr != S_OK) return hr;
    }
    return S_OK;
}

HRESULT DvMuxer::EmitOldest() {
    // Taken off the queue before delivery, so a frame that downstream refuses is not sent again.
    Held frame = std::move(held_.front());
    held_.pop_front();
    bool ready = false;
    // The ready flag is ignored on purpose: the caller has already decided that the frame goes,
    // and TakeAudio fills any shortage.
    TakeAudio(AudioFor(frame, &ready));

    BYTE* data = nullptr;
    frame.sample->GetPointer(&data);
    const std::span<std::uint8_t> bytes(data, frame.system->frameBytes);
    // If the audio cannot be written, the frame still goes out; only a message tells of it.
    if (const auto status = formats::insertDvAudio(bytes, framePcm_, audioRate_);
        status != formats::DvAudioStatus::Ok)
        OutputDebugStringA(
            (std::string("DV Muxer: audio not written: ") + formats::describe(status)).c_str());
    // Counted after AudioFor has used the number for this frame, so the next frame gets the next
    // place in the sample pattern.
    ++framesOut_;
    const HRESULT hr = output_->Deliver(frame.sample.Get());
    // Remembered for Receive, which then refuses further samples with the same answer.
    if (hr != S_OK) downstream_ = hr;
    return hr;
}

HRESULT DvMuxer::EndOfStream(InputPin& pin) {
    if (&pin == video_) videoEnded_ = true;
    if (&pin == audio_) audioEnded_ = true;
    // An unconnected audio input never sends an end, so it counts as finished. If the video ends
    // first, frames still lacking audio wait for it, and the audio's own end sends them.
    const bool audioDone = audioEnded_ || !audio_->IsConnected();
    // Once no more video comes and the audio has all come, the held frames go out.
    if (downstream_ == S_OK) (void)Emit(videoEnded_ && audioDone);
    // Called last, so the held frames are delivered before the base class handles the end of the
    // stream.
    return Filter::EndOfStream(pin);
}

static const MediaClassRegistration kDvMuxerClass{{
    .clsid = CLSID_DVMux,
    .name = u"DV Muxer",
    .create = &CreateObject<DvMuxer>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Video, MEDIASUBTYPE_dvsd}, {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
    .outputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
}};

}  // namespace kt::media
