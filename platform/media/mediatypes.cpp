/// Media type helpers: copying and freeing AM_MEDIA_TYPE, matching, and the common types.
#include "platform/media/mediatypes.h"

#include <new>

#include "platform/com/combase.h"
#include "platform/media/uuids.h"

// Copies, compares, describes and builds media types, with the format block as the one part that
// needs an owner. The free functions do the allocation and release, and MediaType calls them from
// its constructors, assignments and destructor, so both share one set of ownership rules. Freeing
// also nulls the pointers and the size, which makes a second call on the same structure harmless.
// The two Make functions fill a local header and let SetFormat copy it into the type they return.
void FreeMediaType(AM_MEDIA_TYPE& mt) {
    if (mt.pbFormat) CoTaskMemFree(mt.pbFormat);
    mt.pbFormat = nullptr;
    mt.cbFormat = 0;
    if (mt.pUnk) mt.pUnk->Release();
    mt.pUnk = nullptr;
}

void DeleteMediaType(AM_MEDIA_TYPE* mt) {
    if (!mt) return;
    FreeMediaType(*mt);
    CoTaskMemFree(mt);
}

HRESULT CopyMediaType(AM_MEDIA_TYPE* dst, const AM_MEDIA_TYPE* src) {
    if (!dst || !src) return E_POINTER;
    *dst = *src;
    // The assignment above also copied src's pointers. They are cleared at once, so that a failed
    // allocation cannot leave dst pointing at a block that src owns.
    dst->pUnk = nullptr;
    dst->pbFormat = nullptr;
    dst->cbFormat = 0;
    if (src->cbFormat && src->pbFormat) {
        dst->pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(src->cbFormat));
        if (!dst->pbFormat) return E_OUTOFMEMORY;
        std::memcpy(dst->pbFormat, src->pbFormat, src->cbFormat);
        // The size is set only once the bytes are there, so a copy without a block has size 0,
        // even when src gave a size with a null pointer.
        dst->cbFormat = src->cbFormat;
    }
    return S_OK;
}

AM_MEDIA_TYPE* CreateMediaType(const AM_MEDIA_TYPE* src) {
    if (!src) return nullptr;
    auto* mt = static_cast<AM_MEDIA_TYPE*>(CoTaskMemAlloc(sizeof(AM_MEDIA_TYPE)));
    if (!mt) return nullptr;
    // A failed copy leaves mt without a format block, so freeing the bare structure is enough.
    if (FAILED(CopyMediaType(mt, src))) {
        CoTaskMemFree(mt);
        return nullptr;
    }
    return mt;
}

namespace kt::media {

MediaType::MediaType() : AM_MEDIA_TYPE{} {}

MediaType::MediaType(const GUID& major, const GUID& sub, const GUID& format) : AM_MEDIA_TYPE{} {
    majortype = major;
    subtype = sub;
    formattype = format;
    bFixedSizeSamples = TRUE;
}

MediaType::MediaType(const AM_MEDIA_TYPE& mt) : AM_MEDIA_TYPE{} { CopyMediaType(this, &mt); }
MediaType::MediaType(const MediaType& o) : AM_MEDIA_TYPE{} { CopyMediaType(this, &o); }
// Takes over the block by copying the raw structure, then clears the pointers in o, because both
// destructors would otherwise free the same memory. The GUIDs and flags of o stay as they were.
MediaType::MediaType(MediaType&& o) noexcept : AM_MEDIA_TYPE(o) {
    o.pbFormat = nullptr;
    o.cbFormat = 0;
    o.pUnk = nullptr;
}

MediaType& MediaType::operator=(const MediaType& o) {
    // On self-assignment, freeing first would destroy the block that is about to be copied.
    if (this != &o) {
        FreeMediaType(*this);
        CopyMediaType(this, &o);
    }
    return *this;
}

MediaType& MediaType::operator=(MediaType&& o) noexcept {
    if (this != &o) {
        FreeMediaType(*this);
        static_cast<AM_MEDIA_TYPE&>(*this) = o;
        o.pbFormat = nullptr;
        o.cbFormat = 0;
        o.pUnk = nullptr;
    }
    return *this;
}

MediaType::~MediaType() { FreeMediaType(*this); }

// The old block is freed before data is read, so data must not point into this type's own format
// block. Null data or zero bytes just leave the type without a block, and so does a failed
// allocation, which throws.
void MediaType::SetFormat(const void* data, std::size_t bytes) {
    FreeMediaType(*this);
    if (!data || bytes == 0) return;
    pbFormat = static_cast<BYTE*>(CoTaskMemAlloc(bytes));
    if (!pbFormat) throw std::bad_alloc();
    std::memcpy(pbFormat, data, bytes);
    cbFormat = ULONG(bytes);
}

void MediaType::Clear() { FreeMediaType(*this); }

// Compares the three GUIDs and the format block. The sample size and the two flags are not looked
// at, so types that differ only there count as the same.
bool SameMediaType(const AM_MEDIA_TYPE& a, const AM_MEDIA_TYPE& b) {
    if (a.majortype != b.majortype || a.subtype != b.subtype || a.formattype != b.formattype)
        return false;
    if (a.cbFormat != b.cbFormat) return false;
    // Two empty blocks are equal whatever their pointers; a non-zero size with a null pointer on
    // either side is not.
    return a.cbFormat == 0 ||
           (a.pbFormat && b.pbFormat && std::memcmp(a.pbFormat, b.pbFormat, a.cbFormat) == 0);
}

bool MatchesPartial(const AM_MEDIA_TYPE& type, const AM_MEDIA_TYPE& pattern) {
    if (pattern.majortype != GUID_NULL && pattern.majortype != type.majortype) return false;
    if (pattern.subtype != GUID_NULL && pattern.subtype != type.subtype) return false;
    if (pattern.formattype != GUID_NULL) {
        if (pattern.formattype != type.formattype) return false;
        if (pattern.cbFormat && pattern.pbFormat) {
            if (type.cbFormat != pattern.cbFormat || !type.pbFormat) return false;
            if (std::memcmp(type.pbFormat, pattern.pbFormat, type.cbFormat) != 0) return false;
        }
    }
    return true;
}

bool MatchesTypes(const AM_MEDIA_TYPE& type, const GUID* major, const GUID* sub) {
    if (major && *major != GUID_NULL && *major != type.majortype) return false;
    if (sub && *sub != GUID_NULL && *sub != type.subtype) return false;
    return true;
}

namespace {

struct GuidName {
    const GUID* guid;
    const char* name;
};
constexpr GuidName kGuidNames[] = {
    {&MEDIATYPE_Video, "Video"},
    {&MEDIATYPE_Audio, "Audio"},
    {&MEDIATYPE_Interleaved, "Interleaved"},
    {&MEDIATYPE_Stream, "Stream"},
    {&MEDIASUBTYPE_dvsd, "dvsd"},
    {&MEDIASUBTYPE_dvsl, "dvsl"},
    {&MEDIASUBTYPE_dvhd, "dvhd"},
    {&MEDIASUBTYPE_RGB24, "RGB24"},
    {&MEDIASUBTYPE_RGB32, "RGB32"},
    {&MEDIASUBTYPE_YUY2, "YUY2"},
    {&MEDIASUBTYPE_MJPG, "MJPG"},
    {&MEDIASUBTYPE_PCM, "PCM"},
    {&MEDIASUBTYPE_IMA_ADPCM, "IMA_ADPCM"},
    {&MEDIASUBTYPE_Avi, "Avi"},
    {&FORMAT_None, "None"},
    {&FORMAT_VideoInfo, "VideoInfo"},
    {&FORMAT_WaveFormatEx, "WaveFormatEx"},
    {&FORMAT_DvInfo, "DvInfo"},
    {&GUID_NULL, "*"},
};

std::string GuidText(const GUID& g) {
    for (const GuidName& n : kGuidNames)
        if (*n.guid == g) return n.name;
    return FormatGuid(g);
}

}  // namespace

std::string DescribeMediaType(const AM_MEDIA_TYPE& mt) {
    return GuidText(mt.majortype) + "/" + GuidText(mt.subtype) + "/" + GuidText(mt.formattype);
}

// Every depth other than 32 gets the RGB24 subtype, while biBitCount takes the argument as it is,
// so callers should pass 24 or 32. For 640 x 480 at 24 bits a row has 1920 bytes and the picture
// 921,600; with 400,000 units per frame (25 a second) the bit rate is 184,320,000.
MediaType MakeRgbVideoType(int bitsPerPixel, LONG width, LONG height, REFERENCE_TIME timePerFrame) {
    MediaType mt(MEDIATYPE_Video, bitsPerPixel == 32 ? MEDIASUBTYPE_RGB32 : MEDIASUBTYPE_RGB24);
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, width, height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = timePerFrame;
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = width;
    vih.bmiHeader.biHeight = height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = WORD(bitsPerPixel);
    vih.bmiHeader.biCompression = BI_RGB;
    vih.bmiHeader.biSizeImage = DWORD(DibStride(width, bitsPerPixel) * height);
    // With no frame time the bit rate stays 0, which also avoids the division by zero.
    if (timePerFrame > 0)
        vih.dwBitRate =
            DWORD(double(vih.bmiHeader.biSizeImage) * 8.0 * kUnitsPerSecond / timePerFrame);
    mt.SetFormat(FORMAT_VideoInfo, vih);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = vih.bmiHeader.biSizeImage;
    return mt;
}

MediaType MakePcmAudioType(DWORD samplesPerSec, WORD channels, WORD bitsPerSample) {
    MediaType mt(MEDIATYPE_Audio, MEDIASUBTYPE_PCM);
    WAVEFORMATEX wfx{};
    wfx.wFormatTag = WAVE_FORMAT_PCM;
    wfx.nChannels = channels;
    wfx.nSamplesPerSec = samplesPerSec;
    wfx.wBitsPerSample = bitsPerSample;
    // For 16-bit stereo at 48,000 Hz this gives 4 bytes per frame, and the line below 192,000
    // bytes per second.
    wfx.nBlockAlign = WORD(channels * bitsPerSample / 8);
    wfx.nAvgBytesPerSec = samplesPerSec * wfx.nBlockAlign;
    mt.SetFormat(FORMAT_WaveFormatEx, wfx);
    mt.bFixedSizeSamples = TRUE;
    // The sample size is that of one audio frame, not of a buffer.
    mt.lSampleSize = wfx.nBlockAlign;
    return mt;
}

}  // namespace kt::media
