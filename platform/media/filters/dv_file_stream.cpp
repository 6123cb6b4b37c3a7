/// Streaming a DV file: its streams opened and sent frame by frame at its frame rate.
#include "platform/media/filters/dv_file_stream.h"

#include <string>

#include "platform/media/filters/bytestream.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/window/debug.h"

namespace kt::media {

namespace {

// Carries the pack words over field by field; the two reserved words are copied singly because an
// array member cannot be initialised from another array.
DVINFO ToDvInfo(const formats::avi::DvInfo& d) {
    return {d.aauxSrc,
            d.aauxCtl,
            d.aauxSrc1,
            d.aauxCtl1,
            d.vauxSrc,
            d.vauxCtl,
            {d.reserved[0], d.reserved[1]}};
}

/// The DVINFO of the file's first frame, or one that only names the system.
DVINFO FirstFrameDvInfo(const DvFileContents& file) {
    std::vector<BYTE> first;
    // An empty file or an unreadable first frame is no error here: the type then describes only
    // the DV system.
    if (file.frames > 0 && file.ReadFrame(0, first)) return DvInfoFromFrame(first);
    return EmptyDvInfo(*file.system);
}

}  // namespace

formats::Status DvFileContents::ReadFrame(LONGLONG n, std::vector<BYTE>& out) const {
    // Sized to exactly one frame of the file's system before the read, so a buffer reused from
    // frame to frame always has the right length.
    out.resize(system->frameBytes);
    return file->readFrame(n, out);
}

formats::Result<std::shared_ptr<const DvFileContents>> OpenDvFile(
    std::shared_ptr<const formats::ByteSource> source, const std::string& name) {
    auto opened =
        formats::DvFile::open(std::make_unique<SharedByteSource>(std::move(source)), name);
    if (!opened) return opened.status();
    auto contents = std::make_shared<DvFileContents>();
    contents->file = std::move(*opened);
    // Points to the system as the opened file reports it, so file and system have to stay together
    // in the contents.
    contents->system = &contents->file->system();
    contents->frames = contents->file->frameCount();
    const formats::DvAviReader* avi = contents->avi();
    // Raw DV and Type 1 AVI have the sound inside the DV frames and give a single interleaved
    // stream. Type 2 keeps its PCM in a stream of its own, so it gives a video type and, where
    // there is sound, an audio type.
    if (!avi || avi->type() == formats::AviType::Type1) {
        // The AVI header's DVINFO is preferred; without one, the first frame is read for it.
        const DVINFO info =
            avi && avi->dvInfo() ? ToDvInfo(*avi->dvInfo()) : FirstFrameDvInfo(*contents);
        contents->types.push_back(MakeDvInterleavedType(*contents->system, info));
    } else {
        contents->types.push_back(MakeDvVideoType(*contents->system));
        if (const auto& wave = avi->audioFormat()) {
            contents->types.push_back(
                MakePcmAudioType(wave->samplesPerSec, wave->channels, wave->bitsPerSample));
            contents->separateAudio = true;
        }
    }
    return std::shared_ptr<const DvFileContents>(std::move(contents));
}

// ---------------------------------------------------------------------------

DvFileStreamer::DvFileStreamer(const CLSID& clsid, std::string loopName)
    : SourceFilter(clsid, false, std::move(loopName)) {}

// The loop calls Produce, which uses this class's members, so it has to end before they are
// destroyed.
DvFileStreamer::~DvFileStreamer() { Loop().Stop(); }

// Adds pins until `index` exists and never removes one. Positions 7 and 8 of the name are its two
// digits, so the thirteenth pin is "Stream 12"; two digits reach as far as index 99.
OutputPin* DvFileStreamer::OutputAt(std::size_t index) {
    while (outputs_.size() <= index) {
        std::u16string name = u"Stream 00";
        name[7] = char16_t(u'0' + outputs_.size() / 10);
        name[8] = char16_t(u'0' + outputs_.size() % 10);
        outputs_.push_back(AddOutputPin(std::move(name)));
    }
    return outputs_[index];
}

void DvFileStreamer::SetContents(std::shared_ptr<const DvFileContents> contents) {
    for (OutputPin* out : outputs_) {
        // Both ends are disconnected, as each pin keeps its own side of the connection. Types are
        // cleared on every pin first, so pins beyond the new file's streams are left offering
        // nothing.
        if (ComPtr<IPin> peer = out->Peer()) {
            peer->Disconnect();
            out->Disconnect();
        }
        out->SetMediaTypes({});
    }
    contents_ = std::move(contents);
    if (!contents_) return;
    for (std::size_t i = 0; i < contents_->types.size(); ++i)
        OutputAt(i)->SetMediaTypes({contents_->types[i]});
}

bool DvFileStreamer::OutputsConnected() const {
    for (OutputPin* out : outputs_)
        if (out->IsConnected()) return true;
    return false;
}

HRESULT DvFileStreamer::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    if (pin.direction() == PINDIR_OUTPUT && !contents_) return VFW_E_NOT_CONNECTED;
    return SourceFilter::CheckMediaType(pin, type);
}

void DvFileStreamer::DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) {
    props.cBuffers = 4;
    props.cbBuffer = LONG(formats::kDv625.frameBytes);
    const MediaType type = pin.ConnectionType();
    const auto* wave = FormatOf<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
    if (wave && contents_) {
        // One frame period of samples, rounded up, and one to spare.
        const formats::Rational rate = contents_->system->frameRate;
        // For 48 kHz at 30000/1001 frames a second, a frame lasts 1601.6 samples: rounded up 1602,
        // with the spare 1603, or 6412 bytes of 16-bit stereo.
        const LONGLONG samples =
            (LONGLONG(wave->nSamplesPerSec) * rate.den + rate.num - 1) / rate.num + 1;
        props.cbBuffer = LONG(samples * wave->nBlockAlign);
    }
}

void DvFileStreamer::OnStop() {
    SourceFilter::OnStop();  // the loop has stopped: the streaming state is ours
    next_ = 0;
    gap_ = true;
    done_.clear();
}

// Sends every frame that is due and returns the time of the next one, so a late call catches up
// frame by frame without skipping. No value means that nothing more is to be sent: no file, a
// stop, or the end of the streams.
std::optional<REFERENCE_TIME> DvFileStreamer::Produce(REFERENCE_TIME streamNow) {
    // A reference of its own keeps the file alive for the whole call.
    const std::shared_ptr<const DvFileContents> file = contents_;
    if (!file) return std::nullopt;
    // Adds flags for a new run, all false, and leaves those already set during this run alone.
    done_.resize(file->types.size(), false);
    while (next_ < file->frames) {
        const REFERENCE_TIME due = DvFrameTime(*file->system, next_);
        if (due > streamNow) return due;
        const Next next = SendFrame(*file, next_);
        if (next == Next::Stopping) return std::nullopt;  // no end of stream: the graph stops
        if (next == Next::End) break;
        ++next_;
    }
    // Reached after the last frame and after Next::End alike, so connected outputs hear the end of
    // the stream even when a delivery failed.
    for (std::size_t i = 0; i < file->types.size(); ++i)
        if (outputs_[i]->IsConnected()) outputs_[i]->DeliverEndOfStream();
    return std::nullopt;
}

DvFileStreamer::Next DvFileStreamer::SendFrame(const DvFileContents& file, LONGLONG n) {
    SampleProps props;
    props.start = DvFrameTime(*file.system, n);
    // The stop time is computed as the next frame's start, not as start plus duration, so rounding
    // leaves no gap or overlap between samples.
    props.stop = DvFrameTime(*file.system, n + 1);
    props.mediaStart = n;
    props.mediaStop = n + 1;
    props.discontinuity = gap_;

    // A frame that cannot be read costs only its picture: its audio is still sent below, and gap_
    // marks the next frame as a discontinuity.
    if (const formats::Status read = file.ReadFrame(n, frame_); !read) {
        if (++damaged_ == 1)
            OutputDebugStringA(
                ("DV file: skipped frame " + std::to_string(n) + ": " + read.message()).c_str());
        gap_ = true;
    } else {
        gap_ = false;
        if (const Next next = Deliver(0, frame_, props); next != Next::Go) return next;
    }
    if (file.separateAudio) {
        // The audio range is looked up by frame number, so sound stays with its frame after a
        // skip. An empty range or a failed read sends no audio for this frame.
        const auto range = file.avi()->audioForFrame(n);
        audio_.resize(std::size_t(range.count) * file.avi()->audioFormat()->blockAlign);
        if (!audio_.empty() && file.avi()->readAudio(range.first, audio_)) {
            if (const Next next = Deliver(1, audio_, props); next != Next::Go) return next;
        }
    }
    // Go on while some connected output still takes samples.
    for (std::size_t i = 0; i < file.types.size(); ++i)
        if (outputs_[i]->IsConnected() && !done_[i]) return Next::Go;
    return Next::End;
}

// Sends to one output and tells the loop how to go on. An unconnected or finished output is passed
// over with Go, so it does not hold up the other stream.
DvFileStreamer::Next DvFileStreamer::Deliver(std::size_t output, std::span<const BYTE> data,
                                             const SampleProps& props) {
    OutputPin* out = outputs_[output];
    if (!out->IsConnected() || done_[output]) return Next::Go;
    const HRESULT hr = out->DeliverBytes(data, props);
    if (hr == S_OK) return Next::Go;
    // Any answer but S_OK ends this output for the run; OnStop clears the flag.
    done_[output] = true;
    // Tested before the failure case, because a stop during a delivery also shows as an error and
    // must not be reported as EC_ERRORABORT.
    if (state() == State_Stopped || hr == VFW_E_WRONG_STATE || hr == VFW_E_NOT_COMMITTED)
        return Next::Stopping;
    if (FAILED(hr)) {
        OutputDebugStringA("DV file: downstream refused a sample; the stream ends");
        NotifyEvent(EC_ERRORABORT, hr, 0);
        return Next::End;
    }
    return Next::Go;  // S_FALSE: that branch wants no more
}

}  // namespace kt::media
