/// The frame grabber component: opens a video file and writes JPEG pictures of its frames.
#pragma once

#include "components/status.h"
#include "platform/com/oleauto.h"
#include "platform/com/unknwn.h"

inline constexpr CLSID CLSID_FrameGrabber = MakeGuid("{67831D08-85AE-4A12-B381-93E5E95F8DCA}");
inline constexpr IID IID_IFrameGrabber = MakeGuid("{81D86F58-9635-49E9-A26D-BCCD033112A4}");

/// The grabber's interface, created by class id (CoCreateInstance with
/// CLSID_FrameGrabber). One object serves a whole run of the program; each
/// OpenMedia opens a file anew, closing the one before.
///
/// Every method ends in a 32-bit status (its automation result); a failed HRESULT
/// means the call itself failed, which the caller treats as an error rather than a
/// status. Paths are automation strings of the UTF-8 file name.
///
/// The catalogue uses it like this: OpenMedia(1, video); then, for each thumbnail
/// time J in ms, GrabToFile(<folder>/J.jpg, "", "", width, height, brightness,
/// deinterlace, quality) followed by SeekMedia(J + 33, -1, -1, 0). Each such pair
/// leaves at the JPEG path a picture of the frame whose display interval holds J,
/// scaled to width x height with the brightness, deinterlace and quality options.
/// Once a SeekMedia status is not 0 no further pictures can be made and the caller
/// stops grabbing.
///
/// The picture of a SeekMedia is that of the frame shown at mediaTime - 33 ms (the time the
/// caller asked for; at least 0). Statuses are those of components/status.h: OpenMedia
/// kCannotOpen, kNotDv, kInvalidArgument (a mode other than 1); GrabToFile kInvalidArgument (a size
/// outside 1..4096, no path or a NUL in it: the SeekMedia after it then answers kInvalidArgument
/// too); SeekMedia kNoFile, kInvalidArgument, kEndOfMedia (no frame at that time), kDamaged
/// (neither that frame nor the few after it decode), kCannotWrite.
struct IFrameGrabber : IUnknown {
    static constexpr IID iid = IID_IFrameGrabber;

    /// Opens the video file. mode is 1. status 0: the file is open for grabbing.
    STDMETHOD(OpenMedia)(LONG mode, BSTR path, LONG* status) = 0;

    /// Asks for the picture of the frame the next SeekMedia reaches to be written to
    /// jpegPath. reserved1 and reserved2 are empty strings. brightness (30 from the
    /// catalogue), deinterlace (0: off) and quality (JPEG quality, 60) shape the
    /// picture. The status carries nothing the catalogue uses.
    STDMETHOD(GrabToFile)
    (BSTR jpegPath, BSTR reserved1, BSTR reserved2, LONG width, LONG height, LONG brightness,
     LONG deinterlace, LONG quality, LONG* status) = 0;

    /// Positions the file at mediaTime (ms; the catalogue passes the thumbnail time
    /// plus 33) and completes the grab asked for. The other arguments are always
    /// -1, -1 and 0. status 0: grabbing can go on.
    STDMETHOD(SeekMedia)
    (LONG mediaTime, LONG reserved1, LONG reserved2, LONG reserved3, LONG* status) = 0;
};
