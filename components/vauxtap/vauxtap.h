/// VauxTap: the in-place filter that passes DV video through unchanged and keeps a caller's
/// 45-byte recording-date area filled from the frames passing (class id and IVauxTap).
#pragma once

#include "platform/com/unknwn.h"
#include "platform/types.h"

inline constexpr CLSID CLSID_VauxTap = MakeGuid("{61498501-2418-11CF-ADC4-00A0D1000428}");
inline constexpr IID IID_IVauxTap = MakeGuid("{615010A3-8EBE-11CE-8183-00AA005774A2}");

/// The tap's own interface. SetVauxBuffer is the seventh method after the three of IUnknown,
/// where its callers expect it.
///
/// The area is laid out as formats::fillVauxArea writes it (bytes 10 and 15: the VAUX REC DATE
/// and REC TIME packs; 21: the timecode pack; 29 and 37: the subcode copies of REC DATE and
/// REC TIME). The streaming thread rewrites it for every DV frame under a lock that all taps of
/// the process share; a reader on another thread takes a consistent copy with ReadVauxBuffer
/// of any tap.
struct IVauxTap : IUnknown {
    static constexpr IID iid = IID_IVauxTap;
    /// DV frames that passed since the filter last started.
    STDMETHOD(GetFrameCount)(LONG* frames) = 0;
    /// Of those, frames that carried a REC DATE or REC TIME pack with data.
    STDMETHOD(GetDatedFrameCount)(LONG* frames) = 0;
    /// The length given to SetVauxBuffer (0 when no area is set).
    STDMETHOD(GetVauxBufferLength)(LONG* length) = 0;
    /// Copies the area as the last frame left it (never half written) into dest; E_INVALIDARG
    /// when length is below 45, E_UNEXPECTED when no area is set.
    STDMETHOD(ReadVauxBuffer)(BYTE* dest, LONG length) = 0;
    /// Zeroes the area (between frames). E_UNEXPECTED when no area is set.
    STDMETHOD(ClearVauxBuffer)() = 0;
    /// Stops writing to the area; returns once a write in progress has finished.
    STDMETHOD(DetachVauxBuffer)() = 0;
    /// The area to fill: 45 bytes at buffer (a longer length uses the first 45). Null with
    /// length 0 detaches. E_INVALIDARG for a shorter area or a null one with a length.
    STDMETHOD(SetVauxBuffer)(BYTE* buffer, LONG length) = 0;
};
