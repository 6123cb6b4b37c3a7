/// The media inspector component: names the media format of a file and gives its length.
#pragma once

#include "components/status.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_MediaInspector = MakeGuid("{61DCD562-38E7-45C2-8EB0-8BB335B27AA7}");
inline constexpr IID IID_IMediaInspector = MakeGuid("{6104C811-9BE4-4CEF-A84F-3CF13E6A5FD0}");

/// Created by class id for each file check and released right after it. Every method ends in
/// a 32-bit status (components/status.h); a failed HRESULT (E_POINTER for a null status) means
/// the call itself failed. Paths are automation strings of the UTF-8 file name.
struct IMediaInspector : IUnknown {
    static constexpr IID iid = IID_IMediaInspector;

    /// Opens the file and reads what it is. status 0: a DV file (DV AVI Type 1 or 2, or raw
    /// DV); kNotDv: something else, which GetMediaInfo still names; kDamaged: DV without one
    /// whole frame (named ""); kCannotOpen: missing, unreadable or not a regular file.
    STDMETHOD(OpenMediaFile)(BSTR path, LONG* status) = 0;

    /// The ten facts of the file last opened; a null output is skipped.
    ///   formatName     "DV" for a DV file; otherwise the container's short name as FFmpeg
    ///                  probes it ("avi", "mpeg" ...) or "" when unknown. A new string the
    ///                  caller frees.
    ///   frameCount     DV frames in the file
    ///   lengthMs       the length of the file in milliseconds (whole ms, rounded down)
    ///   width, height  720 x 480 or 720 x 576
    ///   frameRateNum, frameRateDen   30000/1001 or 25/1
    ///   audioSampleRate, audioChannels   the audio the file carries (0 when none)
    ///   fileType       1 DV AVI Type 1, 2 DV AVI Type 2, 0 raw DV
    /// Everything but formatName is 0 for a file that is not DV. status kNoFile (and "" with
    /// zeros) when no file could be opened.
    STDMETHOD(GetMediaInfo)
    (BSTR* formatName, LONG* frameCount, LONG* lengthMs, LONG* width, LONG* height,
     LONG* frameRateNum, LONG* frameRateDen, LONG* audioSampleRate, LONG* audioChannels,
     LONG* fileType, LONG* status) = 0;
};
