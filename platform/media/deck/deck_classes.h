/// The virtual deck's classes and its own small interface, for clients that create them by
/// class id without linking the deck's module (kinetape-cli transmit asks what it recorded).
#pragma once

#include "platform/com/oleauto.h"

namespace kt::media::deck {

/// The deck's filter class (created by BindToObject of its moniker, or by CoCreateInstance).
inline constexpr CLSID CLSID_KtVirtualDeck = MakeGuid("{7A3F1C60-2B9E-4D21-8C55-0E6B4D2A9F01}");
/// The deck's back-end class: answers IDvDeviceBackend (the devices it lists) and
/// IKtVirtualDeck.
inline constexpr CLSID CLSID_KtVirtualDeckBackend =
    MakeGuid("{7A3F1C61-2B9E-4D21-8C55-0E6B4D2A9F01}");

inline constexpr IID IID_IKtVirtualDeck = MakeGuid("{7A3F1C62-2B9E-4D21-8C55-0E6B4D2A9F01}");

/// What the virtual deck of this process recorded for transmit.
struct IKtVirtualDeck : IUnknown {
    static constexpr IID iid = IID_IKtVirtualDeck;
    /// The raw DV file record mode appends to (*path, the caller frees it) and the frames
    /// recorded onto it since the deck was made (*frames). S_FALSE with a null path and 0
    /// frames when no deck was made in this process; E_POINTER for null arguments.
    STDMETHOD(GetRecordTape)(BSTR* path, LONGLONG* frames) = 0;
};

}  // namespace kt::media::deck
