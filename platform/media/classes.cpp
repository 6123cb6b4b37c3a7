/// The media layer's class table and device back ends; classes join the platform library's
/// module so that CoCreateInstance creates them.
#include "platform/media/classes.h"

#include <algorithm>
#include <deque>
#include <mutex>

#include "platform/com/combase.h"
#include "platform/com/text.h"

namespace kt::media {
namespace {

// Keeps two process-wide tables, media classes and device back ends, each behind its own mutex.
// Registering a class also adds it to the platform module, from which CoCreateInstance creates it,
// while the table here answers lookups by id, merit and category. Lookups return copies, so
// callers work on their results without holding a lock. Static registration objects fill both
// tables at load time.
struct ClassTable {
    std::mutex mutex;
    std::deque<MediaClass> classes;        // registration order; deque: stable addresses
    std::deque<std::string> descriptions;  // the module keeps pointers to these
};

// A function-local static is built on first use, so registrations that run as static initialisers
// in other source files find the table ready whatever their order.
ClassTable& Classes() {
    static ClassTable table;
    return table;
}

struct Backend {
    int id;
    GUID category;
    DeviceLister lister;
};

struct BackendTable {
    std::mutex mutex;
    // Ids count up from 1 and are not reused, so an old id cannot remove a later back end.
    int nextId = 1;
    std::vector<Backend> backends;
};

BackendTable& Backends() {
    static BackendTable table;
    return table;
}

}  // namespace

void RegisterMediaClass(MediaClass cls) {
    ClassTable& t = Classes();
    std::lock_guard lock(t.mutex);
    kt::com::Module& module = kt::com::PlatformModule();
    // The module gets each class id once. The description goes into the deque first because the
    // module keeps its c_str(), and appending to a deque does not move the strings already there.
    if (!module.FindClass(cls.clsid)) {
        t.descriptions.push_back(kt::com::Utf16ToUtf8(cls.name));
        module.AddClass(kt::com::ClassInfo{.clsid = cls.clsid,
                                           .create = cls.create,
                                           .description = t.descriptions.back().c_str()});
    }
    auto it = std::find_if(t.classes.begin(), t.classes.end(),
                           [&](const MediaClass& c) { return c.clsid == cls.clsid; });
    // Replacing in place keeps the class's original position in registration order.
    if (it != t.classes.end())
        *it = std::move(cls);
    else
        t.classes.push_back(std::move(cls));
}

bool UnregisterMediaClass(REFCLSID clsid) {
    ClassTable& t = Classes();
    std::lock_guard lock(t.mutex);
    auto it = std::find_if(t.classes.begin(), t.classes.end(),
                           [&](const MediaClass& c) { return c.clsid == clsid; });
    if (it == t.classes.end()) return false;
    // Only the table entry goes; the description stays, because the module still points to it.
    t.classes.erase(it);
    return true;
}

std::optional<MediaClass> FindMediaClass(REFCLSID clsid) {
    ClassTable& t = Classes();
    std::lock_guard lock(t.mutex);
    for (const MediaClass& c : t.classes)
        if (c.clsid == clsid) return c;
    return std::nullopt;
}

std::vector<MediaClass> MediaClassesByMerit() {
    ClassTable& t = Classes();
    std::vector<MediaClass> out;
    {
        std::lock_guard lock(t.mutex);
        out.assign(t.classes.begin(), t.classes.end());
    }
    // Sorting works on the copy, after the lock is released. It must be stable to keep
    // registration order among equals: merits 2, 5, 2 become 5, first 2, second 2.
    std::stable_sort(out.begin(), out.end(),
                     [](const MediaClass& a, const MediaClass& b) { return a.merit > b.merit; });
    return out;
}

std::vector<MediaClass> MediaClassesInCategory(REFGUID category) {
    ClassTable& t = Classes();
    std::lock_guard lock(t.mutex);
    std::vector<MediaClass> out;
    for (const MediaClass& c : t.classes)
        if (std::find(c.categories.begin(), c.categories.end(), category) != c.categories.end())
            out.push_back(c);
    return out;
}

MediaClassRegistration::MediaClassRegistration(MediaClass cls) {
    RegisterMediaClass(std::move(cls));
}

HRESULT CreateFilter(REFCLSID clsid, IBaseFilter** filter) {
    if (!filter) return E_POINTER;
    *filter = nullptr;
    return CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IBaseFilter,
                            reinterpret_cast<void**>(filter));
}

int RegisterDeviceBackend(REFGUID category, DeviceLister lister) {
    BackendTable& t = Backends();
    std::lock_guard lock(t.mutex);
    int id = t.nextId++;
    t.backends.push_back({id, category, std::move(lister)});
    return id;
}

void UnregisterDeviceBackend(int id) {
    BackendTable& t = Backends();
    std::lock_guard lock(t.mutex);
    // An unknown id removes nothing.
    std::erase_if(t.backends, [&](const Backend& b) { return b.id == id; });
}

std::vector<DeviceEntry> ListDevices(REFGUID category) {
    // The listers are copied under the lock and called after it is released. A lister may
    // therefore register or remove back ends itself without deadlocking on the mutex, and a slow
    // one does not block other threads. One removed meanwhile may still be called this time.
    std::vector<DeviceLister> listers;
    {
        BackendTable& t = Backends();
        std::lock_guard lock(t.mutex);
        for (const Backend& b : t.backends)
            if (b.category == category) listers.push_back(b.lister);
    }
    std::vector<DeviceEntry> out;
    for (const DeviceLister& list : listers) {
        std::vector<DeviceEntry> devices = list();
        out.insert(out.end(), devices.begin(), devices.end());
    }
    return out;
}

DeviceBackendRegistration::DeviceBackendRegistration(REFGUID category, DeviceLister lister) {
    // The returned id is dropped, so a back end registered this way stays for the life of the
    // process.
    RegisterDeviceBackend(category, std::move(lister));
}

}  // namespace kt::media
