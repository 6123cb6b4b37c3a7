/// The DV file source (CLSID_KtDvFileSource): a raw DV file sent as paced interleaved DV.
#pragma once

#include <mutex>
#include <string>

#include "platform/media/filters/dv_file_stream.h"

namespace kt::media {

/// A source that IFileSourceFilter::Load points at a DV file. A raw DV file (frames back to
/// back, as IGraphBuilder::AddSourceFilter hands it here) gives one output, "Stream 00",
/// MEDIATYPE_Interleaved / dvsd with the first frame's DVINFO; a DV AVI file gives the streams
/// the AVI Splitter would. The streams go out as DvFileStreamer sends them.
class DvFileSource final : public With<DvFileStreamer, IFileSourceFilter> {
public:
    DvFileSource();

    // IFileSourceFilter
    /// The open's error (0x80070002 for a missing file ...); VFW_E_UNKNOWN_FILE_TYPE for a
    /// file that is neither raw DV nor DV AVI (VFW_E_INVALID_FILE_FORMAT when its contents do
    /// not hold up); E_UNEXPECTED while an output is connected or the filter runs. The type
    /// is not needed: the file's first bytes tell.
    STDMETHOD(Load)(LPCOLESTR file, const AM_MEDIA_TYPE* type) override;
    /// The loaded file's name (CoTaskMemFree it) and its first stream's type; E_FAIL before.
    STDMETHOD(GetCurFile)(LPOLESTR* file, AM_MEDIA_TYPE* type) override;

private:
    std::mutex mutex_;
    std::u16string file_;
    MediaType firstType_;
};

}  // namespace kt::media
