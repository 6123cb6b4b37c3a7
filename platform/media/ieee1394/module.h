/// The IEEE 1394 back end as the system device enumerator sees it: its classes, the setting
/// that chooses between a real device and the virtual deck, and the listing of the devices.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/media/dv_device.h"
#include "platform/media/ieee1394/device.h"

namespace kt::media::ieee1394 {

/// The device filter class of FireWire camcorders and decks.
inline constexpr CLSID CLSID_KtIeee1394Device = MakeGuid("{13940A10-5D2C-4B7E-9E31-6F0C2A8B4D01}");
/// The back-end class. Its id sorts before the virtual deck's, so that where both are
/// registered a real device is listed first: the engine takes the first DV device it finds.
inline constexpr CLSID CLSID_KtIeee1394Backend = MakeGuid("{13940A11-5D2C-4B7E-9E31-6F0C2A8B4D01}");

/// Which DV device the engine finds. From the string value "Use" under
/// HKEY_CURRENT_USER\Software\Kinetape\Ieee1394, overridden by the environment variable
/// KT_IEEE1394: "auto" (the default: a FireWire device when one is attached, before the
/// virtual deck), "virtual" (or "off", "0": no FireWire device is listed, so the virtual deck
/// is the one found), or a device's GUID in 16 hex digits (that device only, when several are
/// attached). Read on every listing.
inline constexpr char kSettingsKey[] = "Software\\Kinetape\\Ieee1394";
struct Ieee1394Settings {
    bool listed = true;
    std::optional<std::uint64_t> guid;
    friend bool operator==(const Ieee1394Settings&, const Ieee1394Settings&) = default;
};
PLATFORM_API Ieee1394Settings ReadIeee1394Settings();
PLATFORM_API Ieee1394Settings ParseUse(std::string_view text);
/// Tests: these settings instead of the registry and the environment (none: read them again).
PLATFORM_API void OverrideIeee1394Settings(std::optional<Ieee1394Settings> settings);

/// The camcorders and decks on every port now: AV/C nodes with a tape or camera subunit, asked
/// once per device what they are; a port's nodes are read again only after a bus reset. None
/// without a card, or when the setting says "virtual".
PLATFORM_API std::vector<CameraInfo> ListCameras();
/// The devices as the enumerator lists them, under the name the engine looks for.
PLATFORM_API std::vector<DvDeviceListing> ListIeee1394Devices();
/// The process's device for a GUID (made on first use), or null when it is not attached.
PLATFORM_API std::shared_ptr<Ieee1394Device> AcquireDevice(std::uint64_t guid);
/// Forgets the devices, buses and what was learnt of them (tests).
PLATFORM_API void ResetIeee1394();

}  // namespace kt::media::ieee1394
