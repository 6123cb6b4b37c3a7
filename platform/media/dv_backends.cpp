/// DV device back ends: their classes (registered in the category key or published in the
/// process) and the system device enumerator's listing of the devices they have.
#include <algorithm>
#include <charconv>
#include <cstdio>
#include <mutex>
#include <optional>
#include <string>

#include "platform/com/combase.h"
#include "platform/com/regutil.h"
#include "platform/media/classes.h"
#include "platform/media/dv_device.h"
#include "platform/window/debug.h"

namespace kt::media {
namespace {

// Registering, unregistering and enumerating build their paths from this one key, so they have to
// change together.
std::string InstanceKey() {
    return "CLSID\\" + FormatGuid(CATID_KtDvDeviceBackends) + "\\Instance";
}

/// A back-end class and its place in the list.
struct BackendClass {
    CLSID clsid;
    DWORD order;
};

struct PublishedBackends {
    std::mutex mutex;
    std::vector<BackendClass> classes;
};
PublishedBackends& Published() {
    // Built at the first call, so a class can be published from another source file's static
    // initialiser, whatever order those run in.
    static PublishedBackends published;
    return published;
}

// Order is stored as decimal text. A missing value, or one from_chars cannot read or fit in a
// DWORD, leaves the default: "1000" gives 1000, "abc" gives 100.
DWORD OrderOf(const std::string& key) {
    const std::optional<std::string> text = com::reg::GetString(HKEY_CLASSES_ROOT, key, "Order");
    DWORD order = kDvBackendOrderDevices;
    if (text) std::from_chars(text->data(), text->data() + text->size(), order);
    return order;
}

/// The registered back-end classes, in the store's (sorted) order.
std::vector<BackendClass> RegisteredBackends() {
    std::vector<BackendClass> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, InstanceKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char name[64];
        // RegEnumKeyExA replaces size with the length of the name, so it is set back to the full
        // buffer on each pass. A braced class id has 38 characters and fits easily.
        DWORD size = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;  // not a class id
        if (rc != ERROR_SUCCESS) break;
        const std::string_view text(name, size);
        if (auto clsid = ParseGuid(text))
            out.push_back({*clsid, OrderOf(InstanceKey() + "\\" + std::string(text))});
    }
    RegCloseKey(key);
    return out;
}

/// The video input devices of every back end, back end by back end.
std::vector<DeviceEntry> ListDvDevices() {
    std::vector<DeviceEntry> out;
    // The classes arrive sorted, so appending each back end's devices keeps that order in the
    // result. A back end is created afresh for each listing and released at the end of its pass.
    for (const CLSID& clsid : DvDeviceBackendClasses()) {
        ComPtr<IDvDeviceBackend> backend;
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IDvDeviceBackend, backend.PutVoid());
        // One broken registration costs just its own devices: it is named in the debug output and
        // the loop goes on.
        if (FAILED(hr)) {
            char code[16];
            std::snprintf(code, sizeof code, "0x%08X", unsigned(hr));
            OutputDebugStringA(("DV device back end " + FormatGuid(clsid) +
                                " is registered but cannot be created: " + code)
                                   .c_str());
            continue;
        }
        for (DvDeviceListing& device : backend->ListDevices())
            out.push_back(DeviceEntry{std::move(device.friendlyName), device.filterClsid,
                                      std::move(device.devicePath), std::move(device.properties)});
    }
    return out;
}

const DeviceBackendRegistration kDvDevices{CLSID_VideoInputDeviceCategory, &ListDvDevices};

}  // namespace

HRESULT RegisterDvDeviceBackendClass(REFCLSID clsid, std::string_view name, DWORD order) {
    const std::string key = InstanceKey() + "\\" + FormatGuid(clsid);
    // The second value is written only if the first succeeded; a failure can leave the key behind
    // without Order, which OrderOf then reads as the default.
    return com::reg::SetString(HKEY_CLASSES_ROOT, key, nullptr, name) &&
                   com::reg::SetString(HKEY_CLASSES_ROOT, key, "Order", std::to_string(order))
               ? S_OK
               : SELFREG_E_CLASS;
}

HRESULT UnregisterDvDeviceBackendClass(REFCLSID clsid) {
    return com::reg::DeleteTree(HKEY_CLASSES_ROOT, InstanceKey() + "\\" + FormatGuid(clsid))
               ? S_OK
               : SELFREG_E_CLASS;
}

void PublishDvDeviceBackendClass(REFCLSID clsid, DWORD order) {
    PublishedBackends& p = Published();
    std::lock_guard lock(p.mutex);
    // The first publication of a class wins: publishing it again, even with another order, changes
    // nothing.
    const bool known = std::any_of(p.classes.begin(), p.classes.end(),
                                   [&](const BackendClass& c) { return c.clsid == clsid; });
    if (!known) p.classes.push_back({clsid, order});
}

std::vector<CLSID> DvDeviceBackendClasses() {
    // The registry is read before the lock is taken, so the mutex is held just for the merge. With
    // A registered at 1000, and A and B published at 100, the published A is skipped and the
    // result is B, A.
    std::vector<BackendClass> all = RegisteredBackends();
    {
        PublishedBackends& p = Published();
        std::lock_guard lock(p.mutex);
        for (const BackendClass& c : p.classes)
            if (std::none_of(all.begin(), all.end(),
                             [&](const BackendClass& r) { return r.clsid == c.clsid; }))
                all.push_back(c);
    }
    // The sort must be stable: among equal orders it keeps registered classes before published
    // ones, as they were appended.
    std::stable_sort(all.begin(), all.end(), [](const BackendClass& a, const BackendClass& b) {
        return a.order < b.order;
    });
    std::vector<CLSID> out;
    for (const BackendClass& c : all) out.push_back(c.clsid);
    return out;
}

}  // namespace kt::media
