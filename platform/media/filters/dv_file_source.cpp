/// The DV file source: loads a DV file and streams it through DvFileStreamer.
#include "platform/media/filters/dv_file_source.h"

#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/filters/file_source.h"
#include "platform/media/uuids.h"
#include "platform/window/debug.h"

namespace kt::media {

DvFileSource::DvFileSource() : With(CLSID_KtDvFileSource, "DV file source") {}

// Opens and checks the file completely before touching the filter, so a failed load leaves the
// former file and its streams in place. Refused while running or connected, because SetContents
// replaces the types of the outputs.
HRESULT DvFileSource::Load(LPCOLESTR file, const AM_MEDIA_TYPE*) {
    if (!file) return E_POINTER;
    std::lock_guard filterLock(FilterLock());
    if (OutputsConnected() || state() != State_Stopped) return E_UNEXPECTED;
    std::shared_ptr<const formats::ByteSource> source;
    GUID subtype = GUID_NULL;
    if (HRESULT hr = OpenFileForReading(file, &source, &subtype); FAILED(hr)) return hr;
    if (subtype != MEDIASUBTYPE_Avi && subtype != MEDIASUBTYPE_dvsd) return VFW_E_UNKNOWN_FILE_TYPE;
    auto contents = OpenDvFile(std::move(source), kt::com::Utf16ToUtf8(file));
    if (!contents) {
        OutputDebugStringA(("DV file source: " + contents.status().message()).c_str());
        return VFW_E_INVALID_FILE_FORMAT;
    }
    // Copied before the contents are moved away in the next statement. front() is valid because
    // OpenDvFile gives every file it accepts at least one type.
    const MediaType first = contents.value()->types.front();
    SetContents(std::move(contents.value()));
    // Guards the name and type that GetCurFile reads under the same mutex.
    std::lock_guard lock(mutex_);
    file_ = file;
    firstType_ = first;
    return S_OK;
}

HRESULT DvFileSource::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    *file = nullptr;
    std::lock_guard lock(mutex_);
    // An empty name means that no load has succeeded yet.
    if (file_.empty()) return E_FAIL;
    return AnswerCurFile(file_, &firstType_, file, type);
}

// MERIT_DO_NOT_USE keeps the filter out of automatic connection in DirectShow's terms; it has to
// be asked for by its class.
static const MediaClassRegistration kDvFileSourceClass{{
    .clsid = CLSID_KtDvFileSource,
    .name = u"DV File Source",
    .create = &CreateObject<DvFileSource>,
    .merit = MERIT_DO_NOT_USE,
    .outputs = {{MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd}},
}};

}  // namespace kt::media
