/// The AVI Mux: DV streams into a Type 1 or Type 2 DV AVI file through the file writer.
#include "platform/media/filters/avi_mux.h"

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/media/classes.h"
#include "platform/media/filters/bytestream.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

namespace {

// Takes DV and PCM samples from the input pins and writes them to one AVI file through a byte sink
// obtained from the filter behind the output pin. Connection checks sort each media type into a
// role, and those roles later choose the file type and the writer call for each sample. Pausing
// opens the file, Receive appends to it and stopping closes it. Writer, roles, counters and
// failure flag belong to one run and change under the write mutex, while the settings have the
// filter lock.
void Debug(const std::string& text) { OutputDebugStringA(("AVI Mux: " + text).c_str()); }

// Builds the two-digit pin name by overwriting the zeros at positions 6 and 7, so index 12 gives
// "Input 12".
std::u16string InputName(std::size_t index) {
    std::u16string name = u"Input 00";
    name[6] = char16_t(u'0' + (index / 10) % 10);
    name[7] = char16_t(u'0' + index % 10);
    return name;
}

}  // namespace

AviMux::AviMux() : With(CLSID_AviDest) {
    output_ =
        AddOutputPin(u"AVI Out", {MediaType(MEDIATYPE_Stream, MEDIASUBTYPE_Avi, FORMAT_None)});
    inputs_.push_back(AddInputPin(InputName(1)));
}

AviMux::~AviMux() = default;

// ---- configuration

HRESULT AviMux::SetMasterStream(LONG stream) {
    if (stream < -1) return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    masterStream_ = stream;
    return S_OK;
}

HRESULT AviMux::GetMasterStream(LONG* stream) {
    if (!stream) return E_POINTER;
    std::lock_guard lock(FilterLock());
    *stream = masterStream_;
    return S_OK;
}

// Accepted only while stopped, because OpenFile hands the flag to the writer once, when the file
// is opened. Any nonzero BOOL counts as on and reads back as TRUE.
HRESULT AviMux::SetOutputCompatibilityIndex(BOOL oldIndex) {
    std::lock_guard lock(FilterLock());
    if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
    compatibilityIndex_ = oldIndex != FALSE;
    return S_OK;
}

HRESULT AviMux::GetOutputCompatibilityIndex(BOOL* oldIndex) {
    if (!oldIndex) return E_POINTER;
    std::lock_guard lock(FilterLock());
    *oldIndex = compatibilityIndex_ ? TRUE : FALSE;
    return S_OK;
}

HRESULT AviMux::put_Mode(InterleavingMode mode) {
    if (mode < INTERLEAVE_NONE || mode > INTERLEAVE_NONE_BUFFERED) return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    mode_ = mode;
    return S_OK;
}

HRESULT AviMux::get_Mode(InterleavingMode* mode) {
    if (!mode) return E_POINTER;
    std::lock_guard lock(FilterLock());
    *mode = mode_;
    return S_OK;
}

HRESULT AviMux::put_Interleaving(const REFERENCE_TIME* interleave, const REFERENCE_TIME* preroll) {
    if (!interleave || !preroll) return E_POINTER;
    if (*interleave < 0 || *preroll < 0) return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    interleave_ = *interleave;
    preroll_ = *preroll;
    return S_OK;
}

HRESULT AviMux::get_Interleaving(REFERENCE_TIME* interleave, REFERENCE_TIME* preroll) {
    if (!interleave || !preroll) return E_POINTER;
    std::lock_guard lock(FilterLock());
    *interleave = interleave_;
    *preroll = preroll_;
    return S_OK;
}

// Zero means no limit. OnPause copies the value into limit_, so one run keeps the same limit from
// start to end.
HRESULT AviMux::SetFrameLimit(LONGLONG frames) {
    if (frames < 0) return E_INVALIDARG;
    std::lock_guard lock(FilterLock());
    if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
    frameLimit_ = frames;
    return S_OK;
}

HRESULT AviMux::GetFramesWritten(LONGLONG* frames) {
    if (!frames) return E_POINTER;
    *frames = framesWritten_;
    return S_OK;
}

// ---- connections

AviMux::Role AviMux::RoleOf(const AM_MEDIA_TYPE& type) {
    if (type.subtype == MEDIASUBTYPE_dvsd && type.majortype == MEDIATYPE_Interleaved)
        return Role::Interleaved;
    if (type.subtype == MEDIASUBTYPE_dvsd && type.majortype == MEDIATYPE_Video) return Role::Video;
    if (type.majortype == MEDIATYPE_Audio && type.subtype == MEDIASUBTYPE_PCM) {
        const auto* wave = FormatOf<WAVEFORMATEX>(type, FORMAT_WaveFormatEx);
        if (wave && wave->wFormatTag == WAVE_FORMAT_PCM && wave->wBitsPerSample == 16 &&
            wave->nChannels >= 1 && wave->nChannels <= 8 && wave->nSamplesPerSec >= 8000 &&
            wave->nSamplesPerSec <= 192000)
            return Role::Audio;
    }
    return Role::None;
}

HRESULT AviMux::CheckMediaType(Pin& pin, const AM_MEDIA_TYPE& type) {
    if (&pin == output_) return Filter::CheckMediaType(pin, type);
    const Role role = RoleOf(type);
    if (role == Role::None) return VFW_E_TYPE_NOT_ACCEPTED;
    // One interleaved stream alone, or at most one DV video and one audio stream.
    for (InputPin* other : inputs_) {
        // Unconnected pins hold no role. With video already connected, for example, audio passes,
        // while a second video or an interleaved stream is refused.
        if (other == &pin || !other->IsConnected()) continue;
        const Role taken = RoleOf(other->ConnectionType());
        if (taken == role || taken == Role::Interleaved || role == Role::Interleaved)
            return VFW_E_TYPE_NOT_ACCEPTED;
    }
    return S_OK;
}

HRESULT AviMux::OnConnect(Pin& pin) {
    if (&pin == output_) return S_OK;
    bool freeLeft = false;
    // Keeps one input free: when the first pin connects, the list has one entry and "Input 02" is
    // added. Pins are not removed here on disconnect, so a freed one is simply used again.
    for (InputPin* in : inputs_) freeLeft = freeLeft || !in->IsConnected();
    if (!freeLeft) inputs_.push_back(AddInputPin(InputName(inputs_.size() + 1)));
    return S_OK;
}

// ---- the file

HRESULT AviMux::OnPause() {
    std::lock_guard lock(writeMutex_);
    // After a failed write the flag also blocks reopening, so pausing again cannot start a new
    // file before OnStop clears it.
    if (writer_ || failed_) return S_OK;  // from running: the file stays open
    limit_ = frameLimit_;
    audioChunks_ = 0;
    limitReported_ = false;
    framesWritten_ = 0;
    return OpenFile();
}

HRESULT AviMux::OpenFile() {
    roles_.clear();
    bool interleaved = false;
    const WAVEFORMATEX* wave = nullptr;
    // Declared outside the loop because wave points into its format block, which must live until
    // the writer options are filled.
    MediaType audioType;
    for (InputPin* in : inputs_) {
        if (!in->IsConnected()) continue;
        const MediaType type = in->ConnectionType();
        const Role role = RoleOf(type);
        roles_.emplace_back(in, role);
        interleaved = interleaved || role == Role::Interleaved;
        if (role == Role::Audio) audioType = type;
    }
    // Pausing succeeds without a writer here; a sample arriving anyway gets VFW_E_WRONG_STATE from
    // Receive.
    if (roles_.empty()) return S_OK;  // nothing to write
    wave = FormatOf<WAVEFORMATEX>(audioType, FORMAT_WaveFormatEx);

    ComPtr<IPin> peer = output_->Peer();
    PIN_INFO info{};
    if (!peer || FAILED(peer->QueryPinInfo(&info)) || !info.pFilter) return VFW_E_NOT_CONNECTED;
    // QueryPinInfo returns the filter with a reference already added, so Attach takes that one
    // over and releases it on every return path.
    ComPtr<IBaseFilter> writerFilter = ComPtr<IBaseFilter>::Attach(info.pFilter);
    ComPtr<IByteStreamSink> target;
    if (FAILED(writerFilter->QueryInterface(IID_IByteStreamSink, target.PutVoid())))
        return E_NOINTERFACE;
    std::shared_ptr<formats::ByteSink> sink;
    if (HRESULT hr = target->OpenByteSink(&sink); FAILED(hr)) return hr;

    formats::DvAviWriterOptions options;
    options.compatibilityIndex = compatibilityIndex_;
    if (wave) {
        options.audioSampleRate = int(wave->nSamplesPerSec);
        options.audioChannels = wave->nChannels;
    }
    // A single interleaved stream makes Type 1; separate video or audio makes Type 2.
    auto opened = formats::DvAviWriter::open(
        std::make_unique<SharedByteSink>(std::move(sink)),
        interleaved ? formats::AviType::Type1 : formats::AviType::Type2, options);
    if (!opened) {
        Debug("cannot start the file: " + opened.status().message());
        return HResultFromErrno(opened.status().errnum());
    }
    writer_ = std::move(opened.value());
    return S_OK;
}

// Setting the flag makes Receive refuse later samples. The S_FALSE returned here goes back through
// Receive to the upstream filter and tells it to stop sending.
HRESULT AviMux::Failed(const formats::Status& status) {
    failed_ = true;
    const HRESULT hr = HResultFromErrno(status.errnum());
    Debug("writing failed, the file ends at the last whole frame: " + status.message());
    NotifyEvent(EC_ERRORABORT, hr, 0);
    return S_FALSE;
}

HRESULT AviMux::Receive(InputPin& pin, IMediaSample* sample) {
    std::lock_guard lock(writeMutex_);
    if (failed_) return S_FALSE;
    if (!writer_) return VFW_E_WRONG_STATE;
    Role role = Role::None;
    for (const auto& [in, r] : roles_)
        if (in == &pin) role = r;
    // A set length: the frames asked for, and the audio of as many frames, then no more.
    const bool hasAudio = std::any_of(roles_.begin(), roles_.end(),
                                      [](const auto& r) { return r.second == Role::Audio; });
    if (limit_ > 0) {
        // Each stream is measured against its own count. With a limit of 100, video frame 101 is
        // refused while audio still runs up to its 100th buffer.
        const bool full = role == Role::Audio ? audioChunks_ >= limit_ : framesWritten_ >= limit_;
        if (full) return S_FALSE;
    }
    const std::span<const BYTE> data = SampleData(sample);
    const formats::Status written =
        role == Role::Audio  ? writer_->writeAudio(data)
        : role == Role::None ? formats::Status::error("input connected after the start", EINVAL)
                             : writer_->writeFrame(data);
    if (written) {
        if (role == Role::Audio)
            ++audioChunks_;
        else if (role != Role::None)
            ++framesWritten_;
        // The event waits until the slower stream has reached the limit too, and limitReported_
        // keeps it to one per run.
        if (limit_ > 0 && !limitReported_ && framesWritten_ >= limit_ &&
            (!hasAudio || audioChunks_ >= limit_)) {
            limitReported_ = true;
            NotifyEvent(EC_STREAM_CONTROL_STOPPED, 0, 0);
        }
        return S_OK;
    }
    // EINVAL: this sample does not fit the file (not a frame ...); the file is fine.
    if (written.errnum() == EINVAL) {
        Debug("sample left out: " + written.message());
        return S_OK;
    }
    return Failed(written);
}

void AviMux::OnStop() {
    std::lock_guard lock(writeMutex_);
    if (writer_) {
        const formats::Status closed = writer_->close();
        // A close error is reported only if no write failed earlier, so one run raises a single
        // abort event.
        if (!closed && !failed_) (void)Failed(closed);
        writer_.reset();
    }
    roles_.clear();
    // Cleared last, since Failed may just have set it; the next pause can then open a new file.
    failed_ = false;
}

// MERIT_DO_NOT_USE keeps automatic graph building from picking this filter, so it has to be added
// explicitly.
static const MediaClassRegistration kAviMuxClass{{
    .clsid = CLSID_AviDest,
    .name = u"AVI Mux",
    .create = &CreateObject<AviMux>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd},
               {MEDIATYPE_Video, MEDIASUBTYPE_dvsd},
               {MEDIATYPE_Audio, MEDIASUBTYPE_PCM}},
    .outputs = {{MEDIATYPE_Stream, MEDIASUBTYPE_Avi}},
}};

}  // namespace kt::media
