/// The program's sound output: the audio renderer's PCM played through the desktop's sound
/// server with Qt Multimedia's QAudioSink, fed from a bounded ring so that the streaming thread
/// never waits for the sound device.
#pragma once

#include <QAudioDevice>
#include <atomic>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/media/renderers.h"

class QThread;

namespace kt::app {

/// An AudioOutput on the default audio device. Write copies into a ring of a quarter second
/// and returns at once; a pump on a thread of its own moves the ring into the QAudioSink as the
/// device takes it, applies the volume and keeps the figure Latency reports. Without a sound
/// server or a device, Open refuses (the renderer then stays silent and says so once).
class QtAudioOutput final : public kt::media::AudioOutput {
public:
    /// Looks for the default output device (the calling thread must be the one QApplication
    /// lives on) and starts the pump thread.
    QtAudioOutput();
    ~QtAudioOutput() override;
    QtAudioOutput(const QtAudioOutput&) = delete;
    QtAudioOutput& operator=(const QtAudioOutput&) = delete;

    bool Open(const kt::media::AudioFormat& format) override;
    std::size_t Write(std::span<const BYTE> pcm) override;
    /// Applied by the sink as a linear factor of the attenuation (QAudio::convertVolume).
    bool SetVolume(LONG hundredthsDb) override;
    REFERENCE_TIME Latency() const override;
    void Reset() override;

    /// Whether a sound device was found.
    bool HasDevice() const { return !device_.isNull(); }
    /// Bytes handed to the sound device so far (the pump's count; for tests and statistics).
    LONGLONG BytesPlayed() const { return played_; }
    /// The linear factor a volume in hundredths of a decibel gives the sink (0 for -10000).
    static float LinearVolume(LONG hundredthsDb);

private:
    class Pump;
    friend class Pump;

    /// Moves what the ring holds and the sink has room for into `out` (pump thread).
    std::size_t TakeFromRing(BYTE* out, std::size_t most);
    /// Bytes waiting in the ring.
    std::size_t Queued() const;

    QAudioDevice device_;
    QThread* thread_ = nullptr;
    Pump* pump_ = nullptr;  // lives on thread_

    mutable std::mutex mutex_;  // guards the ring and the format
    std::vector<BYTE> ring_;
    std::size_t head_ = 0;  // first queued byte
    std::size_t size_ = 0;  // bytes queued
    kt::media::AudioFormat format_;
    bool opened_ = false;
    std::size_t bytesPerFrame_ = 4;

    std::atomic<LONG> volume_{0};
    std::atomic<LONGLONG> deviceQueued_{0};  // bytes the sink holds, unplayed (pump thread)
    std::atomic<LONGLONG> played_{0};
    std::atomic<LONGLONG> bytesPerSecond_{192000};
};

}  // namespace kt::app
