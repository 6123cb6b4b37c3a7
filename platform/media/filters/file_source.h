/// The file source (CLSID_AsyncReader): a file as a byte stream for the AVI Splitter.
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "formats/riff_io.h"
#include "platform/media/filter.h"

namespace kt::media {

class FileSourcePin;

/// Offers a file to a parser. IFileSourceFilter::Load opens the file and looks at its first
/// bytes: the output pin "Output" then offers MEDIATYPE_Stream with MEDIASUBTYPE_Avi for a RIFF
/// AVI file, MEDIASUBTYPE_dvsd for a raw DV file (frames back to back), or the subtype of the
/// type Load was given. The pin answers IByteStreamSource; nothing streams from the source
/// itself: the parser reads the file at its own pace.
class FileSource final : public With<Filter, IFileSourceFilter> {
public:
    FileSource();

    // IFileSourceFilter
    /// The file's open error (0x80070002 for a missing file ...); E_UNEXPECTED while the output
    /// is connected.
    STDMETHOD(Load)(LPCOLESTR file, const AM_MEDIA_TYPE* type) override;
    /// The loaded file's name (CoTaskMemFree it) and the output's type; E_FAIL before Load.
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) override;

    /// The loaded file (null before Load).
    std::shared_ptr<const formats::ByteSource> Source() const;

protected:
    void DecideBufferSize(OutputPin& pin, ALLOCATOR_PROPERTIES& props) override;

private:
    FileSourcePin* output_;
    mutable std::mutex mutex_;
    std::u16string file_;
    std::shared_ptr<const formats::ByteSource> source_;
};

/// Sniffs a file's first bytes: MEDIASUBTYPE_Avi, MEDIASUBTYPE_dvsd or GUID_NULL.
GUID StreamSubtypeOf(std::span<const BYTE> head);

/// Opens a file for reading by its UTF-16 name: the open's error as an HRESULT (0x80070002
/// for a missing file ...). *subtype gets what StreamSubtypeOf makes of its first bytes.
HRESULT OpenFileForReading(LPCOLESTR file, std::shared_ptr<const formats::ByteSource>* source,
                           GUID* subtype);
/// GetCurFile's answer: *file gets a CoTaskMemAlloc'd copy of `name`, and *type (when asked
/// for) a copy of `current` (all zero when null).
HRESULT AnswerCurFile(const std::u16string& name, const AM_MEDIA_TYPE* current, LPOLESTR* file,
                      AM_MEDIA_TYPE* type);

}  // namespace kt::media
