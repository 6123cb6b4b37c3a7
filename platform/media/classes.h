/// The media layer's class table: every filter and component registered by class id (created
/// through CoCreateInstance), with what intelligent connect and the device enumerator need to
/// know of it; and the device back ends that list capture devices.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/com/classfactory.h"
#include "platform/media/interfaces.h"
#include "platform/media/uuids.h"

namespace kt::media {

/// A major type and subtype a registered pin takes or gives (GUID_NULL: any).
struct PinTypes {
    GUID major;
    GUID sub;
};

/// A registered class of the media layer.
struct MediaClass {
    CLSID clsid;
    /// Friendly name: listed in categories, and the name a filter gets in a graph when added
    /// without one.
    std::u16string name;
    /// Makes an instance and answers iid (CreateObject<T>, or a captureless lambda).
    kt::com::CreateFn create = nullptr;
    /// Intelligent connect tries classes above MERIT_DO_NOT_USE, highest first (then in
    /// registration order). Components that are no filters leave it at MERIT_DO_NOT_USE.
    DWORD merit = MERIT_DO_NOT_USE;
    std::vector<PinTypes> inputs{};   ///< types of its input pins
    std::vector<PinTypes> outputs{};  ///< types of its output pins (none: a renderer)
    /// Categories of the system device enumerator that list this class (the compressor
    /// categories, say); capture devices come from device back ends instead.
    std::vector<GUID> categories{};
};

/// Registers a class: CoCreateInstance creates it from then on (as a class of the platform
/// library's module). Registering a class id again replaces its entry here, but CoCreateInstance
/// keeps the first creation function. Call it from a static MediaClassRegistration in the filter's
/// source file, or from a test.
PLATFORM_API void RegisterMediaClass(MediaClass cls);
/// Takes a class out of intelligent connect and the categories (tests); false when it was not
/// registered. CoCreateInstance still creates it.
PLATFORM_API bool UnregisterMediaClass(REFCLSID clsid);
/// The registered class, or nothing.
PLATFORM_API std::optional<MediaClass> FindMediaClass(REFCLSID clsid);
/// Registered classes in intelligent-connect order: merit high to low, then registration order.
PLATFORM_API std::vector<MediaClass> MediaClassesByMerit();
/// Registered classes listed in a category, in registration order.
PLATFORM_API std::vector<MediaClass> MediaClassesInCategory(REFGUID category);

/// Registers a class at load time of the library that defines it:
///     static const MediaClassRegistration kReg{{CLSID_DVSplitter, u"DV Splitter", ...}};
struct PLATFORM_API MediaClassRegistration {
    explicit MediaClassRegistration(MediaClass cls);
};

/// Creates a registered filter by class id through CoCreateInstance.
PLATFORM_API HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter);

// ---------------------------------------------------------------------------
// Device back ends

/// One device of a category, as the system device enumerator lists it.
struct DeviceEntry {
    /// "FriendlyName": what the engine matches (the virtual deck: the name the engine looks
    /// for).
    std::u16string friendlyName;
    /// The filter class BindToObject creates (registered with RegisterMediaClass).
    CLSID clsid;
    /// "DevicePath": tells devices of one class apart (a tape image, a bus port).
    std::u16string devicePath{};
    /// Further string values of the device's property bag.
    std::vector<std::pair<std::u16string, std::u16string>> properties{};
};

/// Lists the devices a back end has now (called on each CreateClassEnumerator).
using DeviceLister = std::function<std::vector<DeviceEntry>()>;

/// Adds a back end for a category (CLSID_VideoInputDeviceCategory for DV devices). Devices are
/// listed in back-end registration order. BindToObject creates the entry's class and, when the
/// filter answers IPersistPropertyBag, loads the entry's property bag into it (so a device
/// filter learns its DevicePath). Returns an id for UnregisterDeviceBackend.
PLATFORM_API int RegisterDeviceBackend(REFGUID category, DeviceLister lister);
PLATFORM_API void UnregisterDeviceBackend(int id);

/// The devices of a category, back end by back end.
PLATFORM_API std::vector<DeviceEntry> ListDevices(REFGUID category);

/// Registers a back end at load time: static const DeviceBackendRegistration kReg{cat, lister};
struct PLATFORM_API DeviceBackendRegistration {
    DeviceBackendRegistration(REFGUID category, DeviceLister lister);
};

}  // namespace kt::media
