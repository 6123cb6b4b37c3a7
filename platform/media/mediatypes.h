/// Media types of the filter graph: AM_MEDIA_TYPE with its major, sub and format types, the
/// format blocks (VIDEOINFOHEADER, WAVEFORMATEX, DVINFO), and the owning wrapper MediaType.
#pragma once

#include <compare>
#include <cstring>
#include <string>
#include <utility>

#include "platform/com/unknwn.h"
#include "platform/window/bitmap.h"

/// Media time in 100-nanosecond units (10,000,000 per second).
using REFERENCE_TIME = LONGLONG;
inline constexpr REFERENCE_TIME kUnitsPerSecond = 10'000'000;
inline constexpr REFERENCE_TIME kUnitsPerMs = 10'000;

// ---------------------------------------------------------------------------
// Major types, subtypes and format types: the values the capture framework documents.

inline constexpr GUID MEDIATYPE_Video = MakeGuid("{73646976-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIATYPE_Audio = MakeGuid("{73647561-0000-0010-8000-00AA00389B71}");
/// DV with audio and video in one stream ('iavs').
inline constexpr GUID MEDIATYPE_Interleaved = MakeGuid("{73766169-0000-0010-8000-00AA00389B71}");
/// A byte stream (files, before a splitter parses them).
inline constexpr GUID MEDIATYPE_Stream = MakeGuid("{E436EB83-524F-11CE-9F53-0020AF0BA770}");

/// Standard-definition DV ('dvsd'), as video or as the interleaved stream's subtype.
inline constexpr GUID MEDIASUBTYPE_dvsd = MakeGuid("{64737664-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_dvsl = MakeGuid("{6C737664-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_dvhd = MakeGuid("{64687664-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_RGB24 = MakeGuid("{E436EB7D-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_RGB32 = MakeGuid("{E436EB7E-524F-11CE-9F53-0020AF0BA770}");
inline constexpr GUID MEDIASUBTYPE_YUY2 = MakeGuid("{32595559-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_MJPG = MakeGuid("{47504A4D-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_PCM = MakeGuid("{00000001-0000-0010-8000-00AA00389B71}");
inline constexpr GUID MEDIASUBTYPE_IMA_ADPCM = MakeGuid("{00000011-0000-0010-8000-00AA00389B71}");
/// An AVI file (the byte stream subtype, and the output type of SetOutputFileName).
inline constexpr GUID MEDIASUBTYPE_Avi = MakeGuid("{E436EB88-524F-11CE-9F53-0020AF0BA770}");

inline constexpr GUID FORMAT_None = MakeGuid("{0F6417D6-C318-11D0-A43F-00A0C9223196}");
inline constexpr GUID FORMAT_VideoInfo = MakeGuid("{05589F80-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_WaveFormatEx = MakeGuid("{05589F81-C356-11CE-BF01-00AA0055595A}");
inline constexpr GUID FORMAT_DvInfo = MakeGuid("{05589F84-C356-11CE-BF01-00AA0055595A}");

// ---------------------------------------------------------------------------
// Format blocks. These are in-memory structures handed between filters (pbFormat), not on-disk
// layouts: the AVI writer and reader serialise them field by field.

struct VIDEOINFOHEADER {
    RECT rcSource;
    RECT rcTarget;
    DWORD dwBitRate;
    DWORD dwBitErrorRate;
    REFERENCE_TIME AvgTimePerFrame;
    BITMAPINFOHEADER bmiHeader;
};

inline constexpr WORD WAVE_FORMAT_PCM = 1;
inline constexpr WORD WAVE_FORMAT_IMA_ADPCM = 0x11;

struct WAVEFORMATEX {
    WORD wFormatTag;
    WORD nChannels;
    DWORD nSamplesPerSec;
    DWORD nAvgBytesPerSec;
    WORD nBlockAlign;
    WORD wBitsPerSample;
    WORD cbSize;  ///< bytes of extra format data that follow the structure
};

/// The DV stream format: the AAUX source and source-control packs of both audio blocks and the
/// VAUX source and source-control packs (4 bytes each, the pack header byte left out).
struct DVINFO {
    DWORD dwDVAAuxSrc;
    DWORD dwDVAAuxCtl;
    DWORD dwDVAAuxSrc1;
    DWORD dwDVAAuxCtl1;
    DWORD dwDVVAuxSrc;
    DWORD dwDVVAuxCtl;
    DWORD dwDVReserved[2];
};

// ---------------------------------------------------------------------------
// AM_MEDIA_TYPE

/// A connection's media type. pbFormat (cbFormat bytes) is allocated with CoTaskMemAlloc and
/// owned by the structure: FreeMediaType releases it. A type handed out by a call
/// (ConnectionMediaType, GetConnectedMediaType) is the caller's to free.
struct AM_MEDIA_TYPE {
    GUID majortype;
    GUID subtype;
    BOOL bFixedSizeSamples;
    BOOL bTemporalCompression;
    ULONG lSampleSize;
    GUID formattype;
    IUnknown* pUnk;  ///< unused, always null
    ULONG cbFormat;
    BYTE* pbFormat;
};

/// Releases the format block of *mt and zeroes its format fields (the structure itself stays).
PLATFORM_API void FreeMediaType(AM_MEDIA_TYPE& mt);
/// Frees the format block and the structure itself, which came from CoTaskMemAlloc (as
/// IEnumMediaTypes::Next and IMediaSample::GetMediaType hand them out). Null is ignored.
PLATFORM_API void DeleteMediaType(AM_MEDIA_TYPE* mt);
/// Deep copy of src into *dst (which is overwritten, not freed). E_OUTOFMEMORY when the format
/// block cannot be allocated; *dst then has no format block.
PLATFORM_API HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src);
/// A deep copy in a CoTaskMemAlloc'd structure (for DeleteMediaType); null when out of memory.
PLATFORM_API AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src);

namespace kt::media {

/// An owned AM_MEDIA_TYPE: copies deeply, frees its format block. Usable wherever an
/// AM_MEDIA_TYPE* or const AM_MEDIA_TYPE& is wanted.
class PLATFORM_API MediaType : public AM_MEDIA_TYPE {
public:
    /// All zero: GUID_NULL types (a wildcard), no format.
    MediaType();
    MediaType(const GUID& major, const GUID& sub, const GUID& format = GUID_NULL);
    explicit MediaType(const AM_MEDIA_TYPE& mt);
    MediaType(const MediaType& o);
    MediaType(MediaType&& o) noexcept;
    MediaType& operator=(const MediaType& o);
    MediaType& operator=(MediaType&& o) noexcept;
    ~MediaType();

    /// Replaces the format block with a copy of `bytes` bytes at `data` (format type unchanged).
    void SetFormat(const void* data, std::size_t bytes);
    template <class T>
    void SetFormat(const GUID& type, const T& block) {
        formattype = type;
        SetFormat(&block, sizeof(T));
    }
    /// The format block as T when it is at least sizeof(T) bytes (and of `type`), else null.
    template <class T>
    const T* Format(const GUID& type) const {
        return formattype == type && pbFormat && cbFormat >= sizeof(T)
                   ? reinterpret_cast<const T*>(pbFormat)
                   : nullptr;
    }
    template <class T>
    T* Format(const GUID& type) {
        return const_cast<T*>(std::as_const(*this).Format<T>(type));
    }
    /// Fills *out with a deep copy (the caller frees it with FreeMediaType).
    HRESULT CopyTo(AM_MEDIA_TYPE* out) const { return CopyMediaType(out, this); }
    /// A CoTaskMemAlloc'd deep copy for DeleteMediaType.
    AM_MEDIA_TYPE* Create() const { return CreateMediaType(this); }
    /// Gives up the format block: the type is left without one.
    void Clear();
};

/// Every field equal, the format block byte for byte.
PLATFORM_API bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b);
/// True when `type` fits `pattern`: each of the pattern's major, sub and format types is
/// GUID_NULL (any) or equal; a pattern with a format block also needs the same block.
PLATFORM_API bool MatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& pattern);
/// True when `type` has the major type (when major is not null) and the subtype (when sub is
/// not null). Null pointers and GUID_NULL both mean "any".
PLATFORM_API bool MatchesTypes(const AM_MEDIA_TYPE& type, const GUID* major, const GUID* sub);
/// "Video/RGB24/VideoInfo" and the like, for debug output.
PLATFORM_API std::string DescribeMediaType(const AM_MEDIA_TYPE& mt);

using kt::window::DibStride;

/// An uncompressed RGB video type (RGB24 or RGB32, bottom-up), with its VIDEOINFOHEADER.
PLATFORM_API MediaType MakeRgbVideoType(int bitsPerPixel, LONG width, LONG height,
                                        REFERENCE_TIME timePerFrame);
/// A PCM audio type with its WAVEFORMATEX.
PLATFORM_API MediaType MakePcmAudioType(DWORD samplesPerSec, WORD channels, WORD bitsPerSample);

}  // namespace kt::media
