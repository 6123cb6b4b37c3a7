/// DV media types and the small facts the DV and AVI filters share.
#pragma once

#include <bit>
#include <optional>
#include <span>

#include "formats/dv_frame.h"
#include "formats/dv_packs.h"
#include "platform/media/mediatypes.h"

namespace kt::media {

// PCM samples travel between filters as 16-bit values in the host's order, which DV AVI files
// and the capture framework take to be little-endian.
static_assert(std::endian::native == std::endian::little, "PCM samples are little-endian");

/// The format block of `type` as T when it is of `format` and large enough, else null.
template <class T>
const T* FormatOf(const AM_MEDIA_TYPE& type, const GUID& format) {
    return type.formattype == format && type.pbFormat && type.cbFormat >= sizeof(T)
               ? reinterpret_cast<const T*>(type.pbFormat)
               : nullptr;
}
/// Not on a temporary: the pointer would outlive the type.
template <class T>
const T* FormatOf(const AM_MEDIA_TYPE&& type, const GUID& format) = delete;

/// Stream time at which frame `frame` of a DV stream starts: the first 100 ns tick at or after
/// it, so that times never drift from the exact rate (and match the AVI reader's).
PLATFORM_API REFERENCE_TIME DvFrameTime(const formats::DvSystem& system, LONGLONG frame);
/// Average frame duration: 333667 (525/60) or 400000 (625/50).
PLATFORM_API REFERENCE_TIME DvFrameDuration(const formats::DvSystem& system);

/// MEDIATYPE_Interleaved / MEDIASUBTYPE_dvsd with its DVINFO: a whole DV frame per sample.
PLATFORM_API MediaType MakeDvInterleavedType(const formats::DvSystem& system, const DVINFO& info);
/// MEDIATYPE_Video / MEDIASUBTYPE_dvsd with a VIDEOINFOHEADER ('dvsd', 720 x lines, the frame
/// size as biSizeImage): the whole DV frame per sample, its audio blocks included.
PLATFORM_API MediaType MakeDvVideoType(const formats::DvSystem& system);

/// The DV system a DV type describes: from the VIDEOINFOHEADER's height, the DVINFO's VAUX
/// source pack, or the sample size; null when the type says nothing about it.
PLATFORM_API const formats::DvSystem* DvSystemOfType(const AM_MEDIA_TYPE& type);

/// The DVINFO of a frame: PC1..PC4 of the AAUX source and source control packs of each half
/// of the frame and of the VAUX source and source control packs (0xFFFFFFFF where missing).
PLATFORM_API DVINFO DvInfoFromFrame(std::span<const BYTE> frame);
/// PC1..PC4 of a pack as a DVINFO field holds them (PC1 in the low byte).
DWORD PackPayload(const formats::Pack& pack);

/// A DVINFO with no packs (every field 0xFFFFFFFF), as a stream whose frames are not known yet
/// has; the VAUX source pack says the system.
PLATFORM_API DVINFO EmptyDvInfo(const formats::DvSystem& system);
/// The audio a DVINFO's first AAUX source pack describes; none without one.
PLATFORM_API std::optional<formats::AauxSource> DvInfoAudio(const DVINFO& info);

/// The PCM format a DV stream's first channel pair plays as: 16-bit stereo at the rate of
/// `audio`, or 48 kHz when the stream says none.
MediaType MakeDvPcmType(const std::optional<formats::AauxSource>& audio);

/// A failed system call's errno as the HRESULT the platform would report (disk full,
/// access denied ...); E_FAIL for one without a counterpart.
PLATFORM_API HRESULT HResultFromErrno(int errnum);

}  // namespace kt::media
