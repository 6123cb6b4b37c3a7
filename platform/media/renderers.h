/// The renderers: the Video Renderer and the Video Mixing Renderer 7 (RGB pictures onto the
/// surface of the owner window), the audio renderer (sound through an installable output with a
/// format, a volume and a latency; silent without one) and the null renderer.
#pragma once

#include <optional>
#include <span>

#include "platform/media/filter.h"
#include "platform/window/surface.h"

namespace kt::media {

/// CLSID_VideoRenderer (the default video renderer) or CLSID_VideoMixingRenderer. Takes
/// RGB24 or RGB32 video with a VIDEOINFOHEADER and presents each picture on the surface of the
/// window given with put_Owner (kt::window::VideoSurfaceFor), on the streaming thread. The
/// picture's aspect comes from the pixel shape in the header (biXPelsPerMeter and
/// biYPelsPerMeter, when both are set), else 4:3.
class PLATFORM_API VideoRenderer final : public With<RendererFilter, IVideoWindow, IBasicVideo> {
public:
    explicit VideoRenderer(const CLSID& clsid);

    // IVideoWindow
    STDMETHOD(put_Caption)(BSTR caption) override;
    STDMETHOD(get_Caption)(BSTR* caption) override;
    STDMETHOD(put_WindowStyle)(LONG style) override;
    STDMETHOD(get_WindowStyle)(LONG* style) override;
    STDMETHOD(put_AutoShow)(LONG autoShow) override;
    STDMETHOD(get_AutoShow)(LONG* autoShow) override;
    STDMETHOD(put_Visible)(LONG visible) override;
    STDMETHOD(get_Visible)(LONG* visible) override;
    STDMETHOD(put_Owner)(OAHWND owner) override;
    STDMETHOD(get_Owner)(OAHWND* owner) override;
    STDMETHOD(put_MessageDrain)(OAHWND drain) override;
    STDMETHOD(get_MessageDrain)(OAHWND* drain) override;
    STDMETHOD(put_FullScreenMode)(LONG fullScreen) override;
    STDMETHOD(get_FullScreenMode)(LONG* fullScreen) override;
    STDMETHOD(SetWindowPosition)(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHOD(GetWindowPosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHOD(NotifyOwnerMessage)
    (OAHWND window, LONG message, LONG_PTR wParam, LONG_PTR lParam) override;
    // IBasicVideo
    STDMETHOD(get_AvgTimePerFrame)(REFTIME* time) override;
    STDMETHOD(get_VideoWidth)(LONG* width) override;
    STDMETHOD(get_VideoHeight)(LONG* height) override;
    STDMETHOD(GetVideoSize)(LONG* width, LONG* height) override;
    STDMETHOD(SetSourcePosition)(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHOD(GetSourcePosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHOD(SetDestinationPosition)(LONG left, LONG top, LONG width, LONG height) override;
    STDMETHOD(GetDestinationPosition)(LONG* left, LONG* top, LONG* width, LONG* height) override;
    STDMETHOD(GetCurrentImage)(LONG* size, LONG* image) override;

    /// Whether anyone shows the picture, and at what size: not shown without a surface or while
    /// the window is hidden (put_Visible false), else what the surface asks for. Any thread;
    /// upstream filters may ask it for every frame and decode only what is seen.
    kt::window::SurfaceDemand Demand() const;

protected:
    HRESULT OnConnect(Pin& pin) override;
    /// AutoShow: the window shows when the graph pauses or runs.
    HRESULT OnPause() override;
    HRESULT Render(IMediaSample* sample) override;

private:
    /// Tells the surface where the video is (window thread, mutex_ held).
    void Place();
    /// A window property read or written under the lock; a write may move the picture.
    template <class Out, class Field>
    HRESULT Read(Out* out, const Field& field) {
        if (!out) return E_POINTER;
        std::lock_guard lock(mutex_);
        *out = Out(field);
        return S_OK;
    }
    template <class Field>
    HRESULT Write(Field& field, Field value, bool place) {
        std::lock_guard lock(mutex_);
        field = value;
        if (place) Place();
        return S_OK;
    }

    mutable std::mutex mutex_;  // guards everything below (window and streaming threads)
    VIDEOINFOHEADER format_{};
    std::shared_ptr<kt::window::VideoSurface> surface_;
    HWND owner_ = 0;
    HWND drain_ = 0;
    LONG style_ = 0;
    LONG autoShow_ = OATRUE;
    LONG visible_ = OAFALSE;
    LONG fullScreen_ = OAFALSE;
    RECT position_{0, 0, 0, 0};
    RECT source_{0, 0, 0, 0};
    RECT destination_{0, 0, 0, 0};
    std::vector<BYTE> lastImage_;  // the last picture's rows (one picture: bounded)
};

/// How a PCM sample is stored: unsigned 8-bit, or signed little-endian 16 or 32 bits.
enum class AudioSampleFormat { UInt8, Int16, Int32 };

/// The format the audio renderer opens its output with.
struct PLATFORM_API AudioFormat {
    DWORD sampleRate = 48000;  ///< frames per second: 48000, 44100 or 32000 from DV
    WORD channels = 2;         ///< interleaved, left first
    AudioSampleFormat sample = AudioSampleFormat::Int16;

    /// Bytes of one frame (one sample of every channel).
    std::size_t BytesPerFrame() const;
    friend bool operator==(const AudioFormat&, const AudioFormat&) = default;
};
/// The format of a PCM WAVEFORMATEX; none for a sample size the outputs do not take.
PLATFORM_API std::optional<AudioFormat> AudioFormatOf(const WAVEFORMATEX& format);

/// Where the audio renderer's sound goes: a sound server's stream (the program installs one on
/// Qt Multimedia's QAudioSink), or a test's recorder. One renderer at a time plays on it.
///
/// Threads: Open, Write and Latency come from the streaming thread; SetVolume and Reset from the
/// window thread (put_Volume, Stop) or the streaming thread. An implementation guards its state
/// and never waits long in any call: the streaming thread also carries the picture and the
/// capture.
class PLATFORM_API AudioOutput {
public:
    virtual ~AudioOutput();
    /// Prepares to play `format`, dropping anything queued in another format; called before the
    /// first Write and again when the format changes. False when it cannot (no sound server, no
    /// device, a format it does not take): the renderer then stays silent until the format
    /// changes or another output is installed, with one line on the debug output.
    virtual bool Open(const AudioFormat& format) = 0;
    /// Queues PCM in the opened format, whole frames, and returns the bytes it took. It takes
    /// what its buffer has room for and returns at once, never waiting for room: the renderer
    /// counts the rest as dropped (a preview that ran ahead of the sound loses a few
    /// milliseconds of sound rather than holding the stream up).
    virtual std::size_t Write(std::span<const BYTE> pcm) = 0;
    /// The volume in hundredths of a decibel, 0 full level to -10000 silence (VolumeFactor gives
    /// the linear amplitude factor a sink's volume control takes). True when the output applies
    /// it itself, to what is already queued too; false (the default) has the renderer scale the
    /// samples instead. Called after every successful Open and on every change.
    virtual bool SetVolume(LONG hundredthsDb);
    /// The time from a byte handed to Write now to its being heard: what is queued plus the
    /// device's own delay, in 100-nanosecond units. A picture is held to its sound by showing
    /// it this much after its stream time. The default: 0.
    virtual REFERENCE_TIME Latency() const;
    /// Drops what is queued without playing it (the graph stopped or flushed). The default does
    /// nothing.
    virtual void Reset();
};
/// Installs the output (null: silence, the default where no sound server is used).
PLATFORM_API void SetAudioOutput(std::shared_ptr<AudioOutput> output);
/// The installed output's latency (0 without one): how far the sound heard now lags the sound
/// rendered now, for holding the picture to it.
PLATFORM_API REFERENCE_TIME AudioOutputLatency();

/// CLSID_DSoundRender: PCM audio. Plays on the installed AudioOutput with the volume
/// (IBasicAudio, hundredths of a decibel: the output's own volume where it has one, else
/// applied to 16-bit samples here) and the balance (always applied here), or drops the sound
/// silently without an output.
class PLATFORM_API AudioRenderer final : public With<RendererFilter, IBasicAudio> {
public:
    AudioRenderer();

    STDMETHOD(put_Volume)(LONG volume) override;
    STDMETHOD(get_Volume)(LONG* volume) override;
    STDMETHOD(put_Balance)(LONG balance) override;
    STDMETHOD(get_Balance)(LONG* balance) override;

    /// Bytes of PCM rendered since the filter was created (heard or not).
    LONGLONG BytesRendered() const { return bytes_; }
    /// Bytes the output had no room for.
    LONGLONG BytesDropped() const { return dropped_; }

protected:
    HRESULT OnConnect(Pin& pin) override;
    HRESULT Render(IMediaSample* sample) override;
    void OnStop() override;
    HRESULT EndFlush(InputPin& pin) override;

private:
    /// The output to play on, opened for the current format; null when there is none or it
    /// cannot play it. mutex_ held.
    AudioOutput* Ready(const std::shared_ptr<AudioOutput>& output);
    void ResetOutput();

    std::mutex mutex_;  // guards the format, the opened output and the scratch buffer
    WAVEFORMATEX format_{};
    std::shared_ptr<AudioOutput> opened_;   // the output Open succeeded on, for format_
    std::shared_ptr<AudioOutput> refused_;  // the output that refused format_ (said once)
    bool outputVolume_ = false;             // opened_ applies the volume itself
    std::atomic<LONG> volume_{0};
    std::atomic<LONG> balance_{0};
    std::atomic<LONGLONG> bytes_{0};
    std::atomic<LONGLONG> dropped_{0};
    std::vector<BYTE> scratch_;  // one buffer, reused
};

/// CLSID_NullRenderer: takes anything and discards it.
class PLATFORM_API NullRenderer final : public RendererFilter {
public:
    NullRenderer();

protected:
    HRESULT Render(IMediaSample*) override { return S_OK; }
};

/// The amplitude factor of a volume in hundredths of a decibel (0: 1.0, -10000: 0).
PLATFORM_API double VolumeFactor(LONG volume);

}  // namespace kt::media
