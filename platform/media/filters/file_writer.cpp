/// The File Writer: its file created at pause, shared with the multiplexer, closed at stop.
#include "platform/media/filters/file_writer.h"

#include <cstring>

#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/filters/file_source.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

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
    auto opened =
        formats::FileSink::open(kt::com::Utf16ToUtf8(file_), formats::FileSink::Mode::Create);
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
