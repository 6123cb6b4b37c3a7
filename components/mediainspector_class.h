/// The media inspector class: IMediaInspector over the components' DV file reader, with
/// FFmpeg's probe naming files that are not DV.
#pragma once

#include <string>

#include "components/mediainspector.h"
#include "platform/com/object.h"

namespace kt::components {

class MediaInspector final : public kt::com::ComObject<MediaInspector, IMediaInspector> {
public:
    STDMETHOD(OpenMediaFile)(BSTR path, LONG* status) override;
    STDMETHOD(GetMediaInfo)
    (BSTR* formatName, LONG* frameCount, LONG* lengthMs, LONG* width, LONG* height,
     LONG* frameRateNum, LONG* frameRateDen, LONG* audioSampleRate, LONG* audioChannels,
     LONG* fileType, LONG* status) override;

    /// What OpenMediaFile found.
    struct Facts {
        bool opened = false;  ///< the file could be read at all
        std::string formatName;
        LONG frameCount = 0;
        LONG lengthMs = 0;
        LONG width = 0;
        LONG height = 0;
        LONG frameRateNum = 0;
        LONG frameRateDen = 0;
        LONG audioSampleRate = 0;
        LONG audioChannels = 0;
        LONG fileType = 0;
    };

private:
    Facts facts_;
};

/// The short name FFmpeg's probe gives the first bytes of a file ("" when it knows none well
/// enough).
std::string ProbeContainerName(const std::string& path);

}  // namespace kt::components
