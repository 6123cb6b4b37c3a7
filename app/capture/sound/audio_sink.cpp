/// The sound output on QAudioSink.
#include "app/capture/sound/audio_sink.h"

#include <QAudio>
#include <QAudioFormat>
#include <QAudioSink>
#include <QMediaDevices>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <cstring>
#include <string>

#include "platform/window/debug.h"

namespace kt::app {

namespace {

/// How long the ring holds: a frame's sound arrives at once (a thirtieth of a second or more),
/// and the pump empties the ring every few milliseconds.
constexpr int kRingMs = 250;
/// What the sink itself holds ahead of the device: short for a small latency, long enough for a
/// busy machine's streaming thread to come back in time.
constexpr int kSinkBufferMs = 100;
constexpr int kPumpIntervalMs = 5;
/// What the ring gathers before the sink starts playing, and again after it ran dry: sound
/// comes a frame at a time, so a sink fed from an empty ring would stutter at every frame.
constexpr int kPrimeMs = 100;
constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;

QAudioFormat::SampleFormat QtSampleFormat(kt::media::AudioSampleFormat sample) {
    switch (sample) {
        case kt::media::AudioSampleFormat::UInt8:
            return QAudioFormat::UInt8;
        case kt::media::AudioSampleFormat::Int16:
            return QAudioFormat::Int16;
        case kt::media::AudioSampleFormat::Int32:
            return QAudioFormat::Int32;
    }
    return QAudioFormat::Unknown;
}

QtMessageHandler previousHandler = nullptr;

/// While the device is looked for: the sound service's complaints (no server to connect to)
/// are not the user's business; the output says once what it found instead.
void QuietSoundService(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (text.startsWith(QLatin1String("PulseAudioService:"))) return;
    if (previousHandler) previousHandler(type, context, text);
}

QAudioDevice DefaultOutputDevice() {
    previousHandler = qInstallMessageHandler(QuietSoundService);
    QAudioDevice device = QMediaDevices::defaultAudioOutput();
    qInstallMessageHandler(previousHandler);
    return device;
}

QAudioFormat QtFormat(const kt::media::AudioFormat& format) {
    QAudioFormat f;
    f.setSampleRate(int(format.sampleRate));
    f.setChannelCount(format.channels);
    f.setSampleFormat(QtSampleFormat(format.sample));
    return f;
}

}  // namespace

/// Lives on the output's thread: owns the QAudioSink, and every few milliseconds reopens it
/// when the format changed, drops its queue on a reset, applies the volume and moves the ring
/// into it.
class QtAudioOutput::Pump final : public QObject {
public:
    explicit Pump(QtAudioOutput& owner) : owner_(owner) {}

    void Start() {
        timer_ = new QTimer(this);
        timer_->setTimerType(Qt::PreciseTimer);
        timer_->callOnTimeout([this] { Tick(); });
        timer_->start(kPumpIntervalMs);
    }
    void Finish() {
        delete timer_;
        timer_ = nullptr;
        Close();
    }

    std::atomic<unsigned> openRequests{0};
    std::atomic<unsigned> resetRequests{0};

private:
    void Close() {
        if (sink_) sink_->stop();
        delete sink_;
        sink_ = nullptr;
        io_ = nullptr;
        owner_.deviceQueued_ = 0;
    }

    void Reopen() {
        Close();
        kt::media::AudioFormat format;
        {
            std::lock_guard lock(owner_.mutex_);
            if (!owner_.opened_) return;
            format = owner_.format_;
        }
        const QAudioFormat qtFormat = QtFormat(format);
        sink_ = new QAudioSink(owner_.device_, qtFormat, this);
        sink_->setBufferSize(qtFormat.bytesForDuration(kSinkBufferMs * 1000));
        volume_ = -1;  // applied below
        primeBytes_ = std::size_t(qtFormat.bytesForDuration(kPrimeMs * 1000));
        priming_ = true;
        io_ = sink_->start();
        if (!io_ || sink_->error() != QAudio::NoError) {
            if (!failed_) {
                OutputDebugStringA(("Kinetape: the sound device \"" +
                                    owner_.device_.description().toStdString() +
                                    "\" does not play: the preview is silent")
                                       .c_str());
            }
            failed_ = true;
            Close();
            return;
        }
        failed_ = false;
    }

    void Tick() {
        if (const unsigned n = openRequests.load(); n != opens_) {
            opens_ = n;
            resets_ = resetRequests.load();
            Reopen();
        }
        if (const unsigned n = resetRequests.load(); n != resets_) {
            resets_ = n;
            if (sink_) {
                sink_->reset();
                io_ = sink_->start();
                volume_ = -1;
                priming_ = true;
            }
        }
        if (!sink_ || !io_) {
            // Nowhere to play: what comes is dropped, so the ring never stands full.
            owner_.TakeFromRing(nullptr, std::size_t(-1));
            return;
        }
        if (const LONG volume = owner_.volume_; volume != volume_) {
            volume_ = volume;
            sink_->setVolume(LinearVolume(volume));
        }
        if (sink_->state() == QAudio::IdleState) priming_ = true;  // ran dry
        if (priming_) {
            if (owner_.Queued() < primeBytes_) {
                owner_.deviceQueued_ = 0;
                return;
            }
            priming_ = false;
        }
        const qsizetype room = sink_->bytesFree();
        if (room > 0) {
            buffer_.resize(std::size_t(room));
            const std::size_t taken = owner_.TakeFromRing(buffer_.data(), buffer_.size());
            if (taken > 0) {
                const qint64 written =
                    io_->write(reinterpret_cast<const char*>(buffer_.data()), qint64(taken));
                if (written > 0) owner_.played_ += written;
            }
        }
        owner_.deviceQueued_ = std::max<LONGLONG>(0, sink_->bufferSize() - sink_->bytesFree());
    }

    QtAudioOutput& owner_;
    QTimer* timer_ = nullptr;
    QAudioSink* sink_ = nullptr;
    QIODevice* io_ = nullptr;  // the sink's, valid while it plays
    std::vector<BYTE> buffer_;
    unsigned opens_ = 0;
    unsigned resets_ = 0;
    LONG volume_ = -1;  // applied to sink_; -1: not yet
    bool failed_ = false;
    bool priming_ = true;  // gathering kPrimeMs in the ring before playing on
    std::size_t primeBytes_ = 0;
};

QtAudioOutput::QtAudioOutput() : device_(DefaultOutputDevice()) {
    if (device_.isNull())
        OutputDebugStringA("Kinetape: no sound device (no sound server?): the preview is silent");
    thread_ = new QThread;
    thread_->setObjectName(QStringLiteral("sound"));
    pump_ = new Pump(*this);
    pump_->moveToThread(thread_);
    thread_->start();
    QMetaObject::invokeMethod(
        pump_, [pump = pump_] { pump->Start(); }, Qt::QueuedConnection);
}

QtAudioOutput::~QtAudioOutput() {
    QMetaObject::invokeMethod(
        pump_, [pump = pump_] { pump->Finish(); }, Qt::BlockingQueuedConnection);
    thread_->quit();
    thread_->wait();
    delete pump_;
    delete thread_;
}

float QtAudioOutput::LinearVolume(LONG hundredthsDb) {
    if (hundredthsDb <= -10000) return 0.0f;
    return QAudio::convertVolume(float(hundredthsDb) / 100.0f, QAudio::DecibelVolumeScale,
                                 QAudio::LinearVolumeScale);
}

bool QtAudioOutput::Open(const kt::media::AudioFormat& format) {
    if (device_.isNull()) return false;
    const QAudioFormat qtFormat = QtFormat(format);
    if (!qtFormat.isValid() || !device_.isFormatSupported(qtFormat)) return false;
    {
        std::lock_guard lock(mutex_);
        if (opened_ && format_ == format) return true;
        format_ = format;
        opened_ = true;
        bytesPerFrame_ = std::max<std::size_t>(1, format.BytesPerFrame());
        bytesPerSecond_ = LONGLONG(format.sampleRate) * LONGLONG(bytesPerFrame_);
        const std::size_t frames = std::size_t(format.sampleRate) * kRingMs / 1000;
        ring_.assign(frames * bytesPerFrame_, 0);
        head_ = size_ = 0;
    }
    ++pump_->openRequests;
    return true;
}

std::size_t QtAudioOutput::Write(std::span<const BYTE> pcm) {
    std::lock_guard lock(mutex_);
    if (!opened_ || ring_.empty()) return 0;
    std::size_t count = std::min(pcm.size(), ring_.size() - size_);
    count -= count % bytesPerFrame_;
    std::size_t tail = (head_ + size_) % ring_.size();
    const std::size_t first = std::min(count, ring_.size() - tail);
    std::memcpy(ring_.data() + tail, pcm.data(), first);
    std::memcpy(ring_.data(), pcm.data() + first, count - first);
    size_ += count;
    return count;
}

std::size_t QtAudioOutput::Queued() const {
    std::lock_guard lock(mutex_);
    return size_;
}

std::size_t QtAudioOutput::TakeFromRing(BYTE* out, std::size_t most) {
    std::lock_guard lock(mutex_);
    std::size_t count = std::min(most, size_);
    count -= count % bytesPerFrame_;
    if (out && count > 0) {
        const std::size_t first = std::min(count, ring_.size() - head_);
        std::memcpy(out, ring_.data() + head_, first);
        std::memcpy(out + first, ring_.data(), count - first);
    }
    if (count > 0) {
        head_ = (head_ + count) % ring_.size();
        size_ -= count;
    }
    return count;
}

bool QtAudioOutput::SetVolume(LONG hundredthsDb) {
    volume_ = std::clamp<LONG>(hundredthsDb, -10000, 0);
    return true;
}

REFERENCE_TIME QtAudioOutput::Latency() const {
    LONGLONG queued = deviceQueued_;
    {
        std::lock_guard lock(mutex_);
        if (!opened_) return 0;
        queued += LONGLONG(size_);
    }
    const LONGLONG rate = bytesPerSecond_;
    return rate > 0 ? queued * kUnitsPerSecond / rate : 0;
}

void QtAudioOutput::Reset() {
    {
        std::lock_guard lock(mutex_);
        head_ = size_ = 0;
    }
    ++pump_->resetRequests;
}

}  // namespace kt::app
