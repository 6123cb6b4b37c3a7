/// DV device back ends: their classes (registered in the category key or published in the
/// process) and the system device enumerator's listing of the devices they have.
#include <algorithm>
#include <cstdio>
#include <mutex>

#include "platform/com/combase.h"
#include "platform/com/regutil.h"
#include "platform/media/classes.h"
#include "platform/media/dv_device.h"
#include "platform/window/debug.h"

namespace kt::media {
namespace {

std::string InstanceKey() {
    return "CLSID\\" + FormatGuid(CATID_KtDvDeviceBackends) + "\\Instance";
}

struct PublishedBackends {
    std::mutex mutex;
    std::vector<CLSID> classes;
};
PublishedBackends& Published() {
    static PublishedBackends published;
    return published;
}

/// The registered back-end classes, in the store's (sorted) order.
std::vector<CLSID> RegisteredBackends() {
    std::vector<CLSID> out;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, InstanceKey().c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
        return out;
    for (DWORD i = 0;; ++i) {
        char name[64];
        DWORD size = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;  // not a class id
        if (rc != ERROR_SUCCESS) break;
        if (auto clsid = ParseGuid(std::string_view(name, size))) out.push_back(*clsid);
    }
    RegCloseKey(key);
    return out;
}

/// The video input devices of every back end, back end by back end.
std::vector<DeviceEntry> ListDvDevices() {
    std::vector<DeviceEntry> out;
    for (const CLSID& clsid : DvDeviceBackendClasses()) {
        ComPtr<IDvDeviceBackend> backend;
        const HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                                            IID_IDvDeviceBackend, backend.PutVoid());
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

HRESULT RegisterDvDeviceBackendClass(REFCLSID clsid, std::string_view name) {
    return com::reg::SetString(HKEY_CLASSES_ROOT, InstanceKey() + "\\" + FormatGuid(clsid), nullptr,
                               name)
               ? S_OK
               : SELFREG_E_CLASS;
}

HRESULT UnregisterDvDeviceBackendClass(REFCLSID clsid) {
    return com::reg::DeleteTree(HKEY_CLASSES_ROOT, InstanceKey() + "\\" + FormatGuid(clsid))
               ? S_OK
               : SELFREG_E_CLASS;
}

void PublishDvDeviceBackendClass(REFCLSID clsid) {
    PublishedBackends& p = Published();
    std::lock_guard lock(p.mutex);
    if (std::find(p.classes.begin(), p.classes.end(), clsid) == p.classes.end())
        p.classes.push_back(clsid);
}

std::vector<CLSID> DvDeviceBackendClasses() {
    std::vector<CLSID> out = RegisteredBackends();
    PublishedBackends& p = Published();
    std::lock_guard lock(p.mutex);
    for (const CLSID& clsid : p.classes)
        if (std::find(out.begin(), out.end(), clsid) == out.end()) out.push_back(clsid);
    return out;
}

}  // namespace kt::media
