/// Small questions about pins and filters asked through their interfaces only (so they work on
/// any filter, ours or not): their pins, peers, directions, types and categories.
#pragma once

#include <string>
#include <vector>

#include "platform/media/interfaces.h"

namespace kt::media {

/// The filter's pins in EnumPins order.
PLATFORM_API std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter);
/// The filter's pins of one direction, in EnumPins order.
PLATFORM_API std::vector<ComPtr<IPin>> PinsOf(IBaseFilter* filter, PIN_DIRECTION dir);
/// The filter a pin belongs to (null when it cannot say).
PLATFORM_API ComPtr<IBaseFilter> FilterOf(IPin* pin);
PLATFORM_API PIN_DIRECTION DirectionOf(IPin* pin);
/// The connected pin, or null.
PLATFORM_API ComPtr<IPin> PeerOf(IPin* pin);
inline bool IsConnected(IPin* pin) { return bool(PeerOf(pin)); }
/// A connected pin's connection type, else the types it lists.
PLATFORM_API std::vector<MediaType> TypesOf(IPin* pin);
/// The pin's category (AMPROPSETID_Pin), GUID_NULL when it has none.
PLATFORM_API GUID CategoryOf(IPin* pin);
/// True when the pin carries (connected) or offers (unconnected) the major type; a null or
/// GUID_NULL major type is any.
PLATFORM_API bool PinHasMajorType(IPin* pin, const GUID* major);
PLATFORM_API CLSID ClassOf(IBaseFilter* filter);
PLATFORM_API std::u16string NameOf(IBaseFilter* filter);
/// The filters directly downstream (through connected outputs) or upstream (through connected
/// inputs) of a filter, in pin order.
PLATFORM_API std::vector<ComPtr<IBaseFilter>> Neighbours(IBaseFilter* filter, PIN_DIRECTION dir);

}  // namespace kt::media
