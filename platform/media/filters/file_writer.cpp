/// The File Writer: its file created at pause, shared with the multiplexer, closed at stop.
#include "platform/media/filters/file_writer.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <vector>

#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/filters/file_source.h"
#include "platform/media/streaming.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"
#include "platform/window/eventloop.h"

namespace kt::media {

namespace {

using formats::ConstBytes;
using formats::Status;

std::mutex g_settingsMutex;
FileSinkOpener g_opener;
std::size_t g_queueBytes = kFileWriterQueueBytes;

/// A file written by a thread of its own from a bounded queue (see FileWriter).
class QueuedSink final : public formats::ByteSink {
public:
    QueuedSink(std::unique_ptr<formats::ByteSink> file, std::size_t limitBytes)
        : file_(std::move(file)), limit_(limitBytes), worker_([this] { Work(); }, "file writer") {}
    ~QueuedSink() override { (void)close(); }

    using formats::ByteSink::writeAt;
    Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) override {
        std::vector<std::uint8_t> bytes;
        for (ConstBytes part : parts) bytes.insert(bytes.end(), part.begin(), part.end());
        std::unique_lock lock(mutex_);
        if (closed_) return Status::error("the file is closed", EBADF);
        if (!failed_) return failed_;
        // On the simulated clock the writer runs only between streaming steps: never wait.
        if (kt::window::CurrentDriver() != kt::window::Driver::Simulated)
            room_.wait(lock, [&] {
                return queue_.empty() || queuedBytes_ + bytes.size() <= limit_ || !failed_;
            });
        if (!failed_) return failed_;
        queuedBytes_ += bytes.size();
        queue_.push_back({offset, std::move(bytes)});
        idle_.Reset();
        lock.unlock();
        worker_.Wake();
        return {};
    }
    Status truncate(std::uint64_t size) override {
        Drain();
        std::unique_lock lock(mutex_);
        // After a failure the file ends where the last write that made it ended.
        if (!failed_) size = std::min(size, goodEnd_);
        goodEnd_ = std::min(goodEnd_, size);
        lock.unlock();
        return file_->truncate(size);
    }
    Status sync() override {
        Drain();
        {
            std::lock_guard lock(mutex_);
            if (!failed_) return failed_;
        }
        return file_->sync();
    }
    Status close() override {
        {
            std::lock_guard lock(mutex_);
            if (closed_) return failed_;
        }
        Drain();
        worker_.Stop();
        std::lock_guard lock(mutex_);
        closed_ = true;
        const Status closed = file_->close();
        return failed_ ? closed : failed_;
    }

private:
    struct Item {
        std::uint64_t offset;
        std::vector<std::uint8_t> bytes;
    };

    /// The worker: writes everything queued, in order.
    void Work() {
        std::unique_lock lock(mutex_);
        while (!queue_.empty()) {
            Item item = std::move(queue_.front());
            queue_.pop_front();
            const bool skip = !failed_;
            lock.unlock();
            const Status written = skip ? Status{} : file_->writeAt(item.offset, item.bytes);
            lock.lock();
            queuedBytes_ -= item.bytes.size();
            if (!skip && !written) {
                failed_ = written;
                OutputDebugStringA(("File Writer: " + written.message()).c_str());
                // What part of the write made it out goes: the file ends on a whole write.
                (void)file_->truncate(goodEnd_);
            } else if (!skip) {
                goodEnd_ = std::max(goodEnd_, item.offset + item.bytes.size());
            }
            room_.notify_all();
        }
        idle_.Set();
    }
    /// Waits until everything queued is written (or dropped after a failure).
    void Drain() {
        if (idle_.IsSet()) return;
        worker_.Wake();
        idle_.Wait(INFINITE);
    }

    std::unique_ptr<formats::ByteSink> file_;
    const std::size_t limit_;
    std::mutex mutex_;  // guards what follows
    std::condition_variable room_;
    std::deque<Item> queue_;
    std::size_t queuedBytes_ = 0;
    Status failed_;              // the first write that failed; later ones are dropped
    std::uint64_t goodEnd_ = 0;  // the end of the file as the writes that made it left it
    bool closed_ = false;
    kt::window::Event idle_{kt::window::Event::ResetMode::Manual, true};  // nothing queued
    Worker worker_;
};

/// The file as the settings say: through the test's opener or the file itself, then through
/// a queue unless it has no room.
formats::Result<std::unique_ptr<formats::ByteSink>> OpenFile(const std::string& path) {
    FileSinkOpener opener;
    std::size_t queueBytes = 0;
    {
        std::lock_guard lock(g_settingsMutex);
        opener = g_opener;
        queueBytes = g_queueBytes;
    }
    formats::Result<std::unique_ptr<formats::ByteSink>> file =
        opener ? opener(path) : [&]() -> formats::Result<std::unique_ptr<formats::ByteSink>> {
        auto opened = formats::FileSink::open(path, formats::FileSink::Mode::Create);
        if (!opened) return opened.status();
        return std::unique_ptr<formats::ByteSink>(std::move(*opened));
    }();
    if (!file || queueBytes == 0) return file;
    return std::unique_ptr<formats::ByteSink>(
        std::make_unique<QueuedSink>(std::move(*file), queueBytes));
}

}  // namespace

void SetFileWriterOpener(FileSinkOpener opener) {
    std::lock_guard lock(g_settingsMutex);
    g_opener = std::move(opener);
}

void SetFileWriterQueueBytes(std::size_t bytes) {
    std::lock_guard lock(g_settingsMutex);
    g_queueBytes = bytes;
}

FileWriter::FileWriter()
    : With(CLSID_FileWriter, {MediaType(MEDIATYPE_Stream, GUID_NULL)}, u"in") {}

HRESULT FileWriter::SetFileName(LPCOLESTR file, const AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    if (!*file) return E_INVALIDARG;
    std::lock_guard filterLock(FilterLock());
    if (state() != State_Stopped) return VFW_E_NOT_STOPPED;
    std::lock_guard lock(mutex_);
    file_ = file;
    type_ = type ? MediaType(*type) : MediaType();
    return S_OK;
}

HRESULT FileWriter::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    *file = nullptr;
    std::lock_guard lock(mutex_);
    if (file_.empty()) return E_FAIL;
    return AnswerCurFile(file_, &type_, file, type);
}

HRESULT FileWriter::Open() {
    if (sink_) return S_OK;
    if (file_.empty()) return E_FAIL;
    auto opened = OpenFile(kt::com::Utf16ToUtf8(file_));
    if (!opened) {
        OutputDebugStringA(("File Writer: " + opened.status().message()).c_str());
        return HResultFromErrno(opened.status().errnum());
    }
    sink_ = std::move(opened.value());
    position_ = 0;
    failed_ = false;
    return S_OK;
}

HRESULT FileWriter::OpenByteSink(std::shared_ptr<formats::ByteSink>* sink) {
    if (!sink) return E_POINTER;
    std::lock_guard lock(mutex_);
    if (HRESULT hr = Open(); FAILED(hr)) return hr;
    *sink = sink_;
    return S_OK;
}

HRESULT FileWriter::OnPause() {
    std::lock_guard lock(mutex_);
    return Open();
}

void FileWriter::OnStop() {
    RendererFilter::OnStop();
    std::lock_guard lock(mutex_);
    // A multiplexer that still finishes the file keeps it open until it is done.
    sink_.reset();
}

HRESULT FileWriter::Render(IMediaSample* sample) {
    std::lock_guard lock(mutex_);
    if (failed_) return S_FALSE;
    if (!sink_) return VFW_E_WRONG_STATE;
    const std::span<const BYTE> data = SampleData(sample);
    REFERENCE_TIME start = 0, stop = 0;
    const std::uint64_t at =
        SUCCEEDED(sample->GetTime(&start, &stop)) && start >= 0 ? std::uint64_t(start) : position_;
    if (const formats::Status written = sink_->writeAt(at, data); !written) {
        failed_ = true;
        OutputDebugStringA(("File Writer: " + written.message()).c_str());
        NotifyEvent(EC_ERRORABORT, HResultFromErrno(written.errnum()), 0);
        return S_FALSE;
    }
    position_ = at + data.size();
    return S_OK;
}

static const MediaClassRegistration kFileWriterClass{{
    .clsid = CLSID_FileWriter,
    .name = u"File writer",
    .create = &CreateObject<FileWriter>,
    .merit = MERIT_DO_NOT_USE,
    .inputs = {{MEDIATYPE_Stream, GUID_NULL}},
}};

}  // namespace kt::media
