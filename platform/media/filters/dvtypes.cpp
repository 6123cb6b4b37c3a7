/// DV media types, frame times, DVINFO and errno mapping for the DV and AVI filters.
#include "platform/media/filters/dvtypes.h"

#include <cerrno>

namespace kt::media {

namespace {

/// 'dvsd' as a BITMAPINFOHEADER compression code.
constexpr DWORD kDvsdFourcc = 'd' | 'v' << 8 | 's' << 16 | DWORD('d') << 24;

/// Errno values and the platform error codes that mean the same.
struct ErrnoCode {
    int errnum;
    HRESULT hr;
};
// HResultFromErrno takes the first match. Several errno values may share one result, so the table
// cannot be read backwards.
constexpr ErrnoCode kErrnoCodes[] = {
    {ENOSPC, HRESULT_FROM_WIN32(112)},        // ERROR_DISK_FULL
    {EDQUOT, HRESULT_FROM_WIN32(112)},        // ERROR_DISK_FULL
    {EACCES, E_ACCESSDENIED},                 //
    {EPERM, E_ACCESSDENIED},                  //
    {EISDIR, E_ACCESSDENIED},                 //
    {ENOENT, HRESULT_FROM_WIN32(2)},          // ERROR_FILE_NOT_FOUND
    {ENOTDIR, HRESULT_FROM_WIN32(3)},         // ERROR_PATH_NOT_FOUND
    {EROFS, HRESULT_FROM_WIN32(19)},          // ERROR_WRITE_PROTECT
    {EBUSY, HRESULT_FROM_WIN32(32)},          // ERROR_SHARING_VIOLATION
    {ETXTBSY, HRESULT_FROM_WIN32(32)},        // ERROR_SHARING_VIOLATION
    {ENAMETOOLONG, HRESULT_FROM_WIN32(206)},  // ERROR_FILENAME_EXCED_RANGE
    {EFBIG, HRESULT_FROM_WIN32(223)},         // ERROR_FILE_TOO_LARGE
    {EIO, HRESULT_FROM_WIN32(1117)},          // ERROR_IO_DEVICE
    {ENOMEM, E_OUTOFMEMORY},                  //
    {EINVAL, E_INVALIDARG},                   //
};

// The inverse of PackPayload: 0x04030201 becomes {id, 1, 2, 3, 4}. The id is not part of a DVINFO
// field, so the caller has to supply it.
formats::Pack PackOf(std::uint8_t id, DWORD data) {
    return {id, BYTE(data), BYTE(data >> 8), BYTE(data >> 16), BYTE(data >> 24)};
}

/// PC1..PC4 of the first pack `id` of `area` in DIF sequences [first, last).
DWORD FindPackData(std::span<const BYTE> frame, formats::PackArea area, std::uint8_t id, int first,
                   int last) {
    // All ones stands for a missing pack and is what remains when nothing matches or the range is
    // empty.
    DWORD found = 0xFFFFFFFFu;
    formats::forEachPack(frame, area, [&](const formats::PackSlot& slot, const formats::Pack& p) {
        // Returning false moves on to the next pack; returning true ends the search, so the first
        // match wins.
        if (slot.sequence < first || slot.sequence >= last || p[0] != id) return false;
        found = PackPayload(p);
        return true;
    });
    return found;
}

}  // namespace

// Computed from the frame number rather than by adding durations. At 30000/1001 frames a second,
// frames 1, 2 and 3 start at 333667, 667334 and 1001000, while three durations of 333667 would
// give 1001001.
REFERENCE_TIME DvFrameTime(const formats::DvSystem& system, LONGLONG frame) {
    // The first 100 ns tick at or after `frame` frame periods, as the AVI reader counts.
    const LONGLONG units = frame * kUnitsPerSecond * system.frameRate.den;
    // Adding num - 1 before the division rounds up for frame numbers from 0; an exact result is
    // left as it is.
    return (units + system.frameRate.num - 1) / system.frameRate.num;
}

REFERENCE_TIME DvFrameDuration(const formats::DvSystem& system) {
    const LONGLONG a = kUnitsPerSecond * system.frameRate.den;
    // Adding half the divisor rounds to the nearest tick: 333666.67 becomes 333667.
    return (a + system.frameRate.num / 2) / system.frameRate.num;
}

MediaType MakeDvInterleavedType(const formats::DvSystem& system, const DVINFO& info) {
    MediaType mt(MEDIATYPE_Interleaved, MEDIASUBTYPE_dvsd);
    mt.bFixedSizeSamples = TRUE;
    // Besides sizing buffers, this lets DvSystemOfType find the system when the DVINFO has no
    // usable VAUX source pack.
    mt.lSampleSize = ULONG(system.frameBytes);
    mt.SetFormat(FORMAT_DvInfo, info);
    return mt;
}

MediaType MakeDvVideoType(const formats::DvSystem& system) {
    MediaType mt(MEDIATYPE_Video, MEDIASUBTYPE_dvsd);
    mt.bFixedSizeSamples = TRUE;
    mt.lSampleSize = ULONG(system.frameBytes);
    VIDEOINFOHEADER vih{};
    vih.rcSource = {0, 0, 720, system.height};
    vih.rcTarget = vih.rcSource;
    vih.AvgTimePerFrame = DvFrameDuration(system);
    // Multiplying first keeps the precision: 120000 bytes at 30000/1001 give 28771228 bits a
    // second. The product is beyond 32 bits before the division, so the narrowing cast comes last.
    vih.dwBitRate = DWORD(system.frameBytes * 8 * system.frameRate.num / system.frameRate.den);
    vih.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    vih.bmiHeader.biWidth = 720;
    // DvSystemOfType reads the system back from this height.
    vih.bmiHeader.biHeight = system.height;
    vih.bmiHeader.biPlanes = 1;
    vih.bmiHeader.biBitCount = 24;
    vih.bmiHeader.biCompression = kDvsdFourcc;
    vih.bmiHeader.biSizeImage = DWORD(system.frameBytes);
    mt.SetFormat(FORMAT_VideoInfo, vih);
    return mt;
}

// Tries the format block first and the sample size last. A block that is absent, too short or not
// conclusive falls through to the next test instead of failing.
const formats::DvSystem* DvSystemOfType(const AM_MEDIA_TYPE& type) {
    if (const auto* vih = FormatOf<VIDEOINFOHEADER>(type, FORMAT_VideoInfo)) {
        // A negative height marks a top-down bitmap, so -480 counts as 480 lines.
        const LONG lines =
            vih->bmiHeader.biHeight < 0 ? -vih->bmiHeader.biHeight : vih->bmiHeader.biHeight;
        if (lines == formats::kDv525.height) return &formats::kDv525;
        if (lines == formats::kDv625.height) return &formats::kDv625;
    }
    if (const auto* info = FormatOf<DVINFO>(type, FORMAT_DvInfo)) {
        if (auto source =
                formats::decodeVauxSource(PackOf(formats::pack_id::kVauxSource, info->dwDVVAuxSrc)))
            return &formats::dvSystem(source->is625);
    }
    if (type.lSampleSize == formats::kDv525.frameBytes) return &formats::kDv525;
    if (type.lSampleSize == formats::kDv625.frameBytes) return &formats::kDv625;
    return nullptr;
}

DWORD PackPayload(const formats::Pack& pack) {
    // The id in pack[0] is left out. Each byte is widened to DWORD before shifting, so a fourth
    // byte of 0x80 or more does not shift into the sign bit of an int.
    return DWORD(pack[1]) | DWORD(pack[2]) << 8 | DWORD(pack[3]) << 16 | DWORD(pack[4]) << 24;
}

DVINFO DvInfoFromFrame(std::span<const BYTE> frame) {
    using formats::PackArea;
    namespace id = formats::pack_id;
    // A 525/60 frame has 10 DIF sequences and a 625/50 frame 12, so the halves are 5 or 6 long.
    // With no sequences the ranges are empty and every pack field comes out as 0xFFFFFFFF.
    const int sequences = formats::sequencesInBuffer(frame);
    const int half = sequences / 2;
    DVINFO info{};
    info.dwDVAAuxSrc = FindPackData(frame, PackArea::Aaux, id::kAauxSource, 0, half);
    info.dwDVAAuxCtl = FindPackData(frame, PackArea::Aaux, id::kAauxSourceControl, 0, half);
    info.dwDVAAuxSrc1 = FindPackData(frame, PackArea::Aaux, id::kAauxSource, half, sequences);
    info.dwDVAAuxCtl1 =
        FindPackData(frame, PackArea::Aaux, id::kAauxSourceControl, half, sequences);
    // The video packs are not split by half, so the first one found anywhere in the frame is
    // taken.
    info.dwDVVAuxSrc = FindPackData(frame, PackArea::Vaux, id::kVauxSource, 0, sequences);
    info.dwDVVAuxCtl = FindPackData(frame, PackArea::Vaux, id::kVauxSourceControl, 0, sequences);
    return info;
}

DVINFO EmptyDvInfo(const formats::DvSystem& system) {
    DVINFO info{};
    info.dwDVAAuxSrc = info.dwDVAAuxCtl = info.dwDVAAuxSrc1 = info.dwDVAAuxCtl1 = 0xFFFFFFFFu;
    info.dwDVVAuxCtl = 0xFFFFFFFFu;
    formats::VauxSource source;
    source.is625 = system.is625;
    // Only the system is set in the source pack; its other fields keep their defaults.
    // DvSystemOfType can therefore recognise the type before a frame has been read.
    info.dwDVVAuxSrc = PackPayload(formats::encodeVauxSource(source));
    return info;
}

std::optional<formats::AauxSource> DvInfoAudio(const DVINFO& info) {
    // Only the first half's pack is read. A second channel pair, described in dwDVAAuxSrc1, has no
    // influence on the result.
    return formats::decodeAauxSource(PackOf(formats::pack_id::kAauxSource, info.dwDVAAuxSrc));
}

MediaType MakeDvPcmType(const std::optional<formats::AauxSource>& audio) {
    // The format is stereo whatever the pack says; only the rate is taken from it.
    return MakePcmAudioType(DWORD(audio ? audio->sampleRate : 48000), 2, 16);
}

HRESULT HResultFromErrno(int errnum) {
    for (const ErrnoCode& c : kErrnoCodes)
        if (c.errnum == errnum) return c.hr;
    // An errno of 0 ends here as well, so the result is a failure even when no error number was
    // set.
    return E_FAIL;
}

}  // namespace kt::media
