/// The file source: a file opened for random reads, told AVI from raw DV by its first bytes.
#include "platform/media/filters/file_source.h"

#include <cstring>

#include "formats/dv_file.h"
#include "platform/com/combase.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/filters/bytestream.h"
#include "platform/media/filters/dvtypes.h"
#include "platform/media/uuids.h"

namespace kt::media {

/// The source's output: hands the file to the parser it connects to.
class FileSourcePin final : public With<OutputPin, IByteStreamSource> {
public:
    using With::With;
    // The caller receives shared ownership, so the file stays open for a parser that still holds
    // it after the filter lets go. Before a successful Load the result is an empty pointer and
    // VFW_E_NOT_FOUND.
    STDMETHOD(GetByteSource)(std::shared_ptr<const formats::ByteSource>* source) override {
        if (!source) return E_POINTER;
        *source = static_cast<FileSource&>(filter()).Source();
        return *source ? S_OK : VFW_E_NOT_FOUND;
    }
};

GUID StreamSubtypeOf(std::span<const BYTE> head) {
    switch (formats::probeDvContainer(head)) {
        case formats::DvContainer::Avi:
            return MEDIASUBTYPE_Avi;
        case formats::DvContainer::RawDv:
            return MEDIASUBTYPE_dvsd;
        case formats::DvContainer::Unknown:
            break;
    }
    // Content that is not recognised is no error: the file is still offered as a stream, with no
    // subtype.
    return GUID_NULL;
}

HRESULT OpenFileForReading(LPCOLESTR file, std::shared_ptr<const formats::ByteSource>* source,
                           GUID* subtype) {
    auto opened = formats::FileSource::open(kt::com::Utf16ToUtf8(file));
    // Neither output parameter has been touched at this point, so a failed open leaves the
    // caller's values alone.
    if (!opened) return HResultFromErrno(opened.status().errnum());
    *source = std::move(opened.value());
    BYTE head[formats::kDvProbeBytes] = {};
    // A file shorter than the probe buffer is read only to its end: with 10 bytes, `n` is 10 and
    // the probe sees just those.
    const std::size_t n = std::min<std::uint64_t>(sizeof head, (*source)->size());
    *subtype = (*source)->readAt(0, {head, n}) ? StreamSubtypeOf({head, n}) : GUID_NULL;
    // Success means the file opened. If reading its head failed, the subtype is GUID_NULL and the
    // call still succeeds.
    return S_OK;
}

// Hands out a copy of the name from the COM task allocator, which the caller frees, and a copy of
// the media type if one is wanted. `file` is written last, so a failure never leaves a freed
// pointer there.
HRESULT AnswerCurFile(const std::u16string& name, const AM_MEDIA_TYPE* current, LPOLESTR* file,
                      AM_MEDIA_TYPE* type) {
    // The extra character is the terminating zero: a name of 3 characters takes 8 bytes.
    const std::size_t bytes = (name.size() + 1) * sizeof(WCHAR);
    auto* copy = static_cast<LPOLESTR>(CoTaskMemAlloc(bytes));
    if (!copy) return E_OUTOFMEMORY;
    std::memcpy(copy, name.c_str(), bytes);
    if (type) {
        *type = AM_MEDIA_TYPE{};
        // With no current type, the caller gets the cleared structure and success.
        if (HRESULT hr = current ? CopyMediaType(type, current) : S_OK; FAILED(hr)) {
            CoTaskMemFree(copy);
            return hr;
        }
    }
    *file = copy;
    return S_OK;
}

FileSource::FileSource() : With(CLSID_AsyncReader, AM_FILTER_MISC_FLAGS_IS_SOURCE) {
    output_ = AddPin<FileSourcePin>(u"Output");
}

HRESULT FileSource::Load(LPCOLESTR file, const AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    // Held for the whole call, and taken before `mutex_`; code needing both locks must keep that
    // order.
    std::lock_guard filterLock(FilterLock());
    // A connected parser may already be reading the present file, so it cannot be swapped.
    if (output_->IsConnected()) return E_UNEXPECTED;
    std::shared_ptr<const formats::ByteSource> source;
    GUID subtype = GUID_NULL;
    // The file is opened into locals, so when this fails the previously loaded file and its media
    // type stay in place.
    if (HRESULT hr = OpenFileForReading(file, &source, &subtype); FAILED(hr)) return hr;
    // A subtype given by the caller overrides the one found from the contents. Nothing else of
    // `type` is used.
    if (type && type->subtype != GUID_NULL) subtype = type->subtype;
    MediaType stream(MEDIATYPE_Stream, subtype, FORMAT_None);
    // The stream is counted in single bytes and has no larger unit.
    stream.lSampleSize = 1;
    output_->SetMediaTypes({stream});
    std::lock_guard lock(mutex_);
    file_ = file;
    source_ = std::move(source);
    return S_OK;
}

HRESULT FileSource::GetCurFile(LPOLESTR* file, AM_MEDIA_TYPE* type) {
    if (!file) return E_POINTER;
    *file = nullptr;
    std::u16string name;
    {
        std::lock_guard lock(mutex_);
        // Nothing has been loaded yet; the caller's name pointer is already null.
        if (!source_) return E_FAIL;
        // The name is copied under the lock, so allocating and copying for the caller happen
        // without holding it.
        name = file_;
    }
    // This local list keeps the first type alive while AnswerCurFile copies it.
    const std::vector<MediaType> types = output_->MediaTypes();
    return AnswerCurFile(name, types.empty() ? nullptr : &types.front(), file, type);
}

std::shared_ptr<const formats::ByteSource> FileSource::Source() const {
    std::lock_guard lock(mutex_);
    // The pointer is copied under the lock, so a concurrent Load cannot replace it halfway
    // through.
    return source_;
}

void FileSource::DecideBufferSize(OutputPin&, ALLOCATOR_PROPERTIES& props) {
    // Nothing is delivered through the pool: the parser reads the file directly.
    props.cBuffers = 1;
    props.cbBuffer = 1;
}

// With this merit, automatic graph building does not pick the filter; it has to be asked for. The
// output subtype is left open because Load determines it for each file.
static const MediaClassRegistration kFileSourceClass{{
    .clsid = CLSID_AsyncReader,
    .name = u"File Source (Async.)",
    .create = &CreateObject<FileSource>,
    .merit = MERIT_DO_NOT_USE,
    .outputs = {{MEDIATYPE_Stream, GUID_NULL}},
}};

}  // namespace kt::media
