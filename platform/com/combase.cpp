/// CoCreateInstance and friends: the process-wide table of loaded server libraries
/// and published modules, per-thread initialisation, task memory and ProgIDs.
#include "platform/com/combase.h"

#include <dlfcn.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/com/regutil.h"

namespace kt::com {
namespace {

/// A file's identity, so that two spellings of one path are the same library.
struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    friend bool operator==(const FileId&, const FileId&) = default;
};

// An empty path or a failed stat gives no identity. stat follows symbolic links, so a link and its
// target compare equal.
std::optional<FileId> IdOf(const std::string& path) {
    struct stat st;
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return std::nullopt;
    return FileId{st.st_dev, st.st_ino};
}

// One server loaded by LoadServer. The function pointers are valid only while handle stays open,
// so CoFreeUnusedLibraries drops the entry together with the handle.
struct Library {
    FileId id;
    void* handle;
    DllGetClassObjectFn getClassObject;
    DllCanUnloadNowFn canUnloadNow;  // may be null: then never unloaded
};

struct Published {
    Module* module;
    // Empty when the module's path could not be examined. Such a module still serves unregistered
    // classes, but no registered path will match it.
    std::optional<FileId> id;
};

struct State {
    // Recursive: a library's static initialisers or DllGetClassObject may create
    // objects in turn.
    std::recursive_mutex mutex;
    // LoadServer returns pointers into this vector. Adding or erasing an entry can invalidate
    // them, so use one at once and do not store it.
    std::vector<Library> libraries;
    std::vector<Published> modules;
};

/// Never destroyed, so that libraries unloading at exit still find it.
State& Global() {
    static State* state = new State;
    return *state;
}

// The nesting of CoInitializeEx on one thread. model matters only while count is above zero; after
// the count returns to zero the next call may choose the other model.
struct ThreadInit {
    int count = 0;
    DWORD model = COINIT_APARTMENTTHREADED;
};
thread_local ThreadInit threadInit;

// Compares without regard to ASCII case, so "Kt.Recorder" equals "KT.RECORDER". A null a matches
// nothing, and the length check keeps a[i] in range.
bool SameProgId(const char* a, std::string_view b) {
    if (!a || std::strlen(a) != b.size()) return false;
    for (std::size_t i = 0; i < b.size(); ++i) {
        auto fold = [](char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; };
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

// Copies text into a task memory block that the caller frees with CoTaskMemFree. The extra unit
// holds the NUL: a 38-character braced GUID takes 39. Null means the allocation failed.
LPOLESTR TaskString(std::u16string_view text) {
    auto* out = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
    if (!out) return nullptr;
    std::copy(text.begin(), text.end(), out);
    out[text.size()] = u'\0';
    return out;
}

/// The library at path, loaded once per process; null with the reason in hr.
Library* LoadServer(State& s, const std::string& path, const FileId& id, HRESULT& hr) {
    for (Library& lib : s.libraries)
        if (lib.id == id) return &lib;
    // RTLD_NOW makes unresolved symbols fail here, where the error can be reported, and not at a
    // later call. RTLD_LOCAL keeps the server's exports, whose names all servers share, out of
    // global symbol lookup.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    auto get = reinterpret_cast<DllGetClassObjectFn>(FindOwnExport(handle, "DllGetClassObject"));
    // No table entry exists yet to own the handle, so it must be closed on this path.
    if (!get) {
        dlclose(handle);
        hr = CO_E_ERRORINDLL;
        return nullptr;
    }
    auto canUnload = reinterpret_cast<DllCanUnloadNowFn>(FindOwnExport(handle, "DllCanUnloadNow"));
    s.libraries.push_back({id, handle, get, canUnload});
    return &s.libraries.back();
}

}  // namespace

void PublishModule(Module& module) {
    State& s = Global();
    std::lock_guard lock(s.mutex);
    // Publishing the same module again changes nothing, so it stays listed once and keeps its
    // place in the search order.
    for (const Published& p : s.modules)
        if (p.module == &module) return;
    s.modules.push_back({&module, IdOf(module.Path())});
}

void WithdrawModule(Module& module) {
    State& s = Global();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.modules, [&](const Published& p) { return p.module == &module; });
}

// Defined here and not inline in the header, so that ThisModule() means the platform library's
// copy whichever library calls.
Module& PlatformModule() { return ThisModule(); }

std::string InprocServerPath(REFCLSID clsid) {
    return reg::GetString(HKEY_CLASSES_ROOT, "CLSID\\" + FormatGuid(clsid) + "\\InprocServer32")
        .value_or(std::string());
}

}  // namespace kt::com

using namespace kt::com;

// The platform library serves the classes its layers add to its module, and is
// creatable without registration.
KT_COM_SERVER_EXPORTS()
static const bool kPlatformPublished = (PublishModule(ThisModule()), true);

HRESULT CoInitializeEx(LPVOID, DWORD model) {
    // Only the apartment bit is compared, so 0x6 and 0x2 count as the same model.
    model &= COINIT_APARTMENTTHREADED;
    if (threadInit.count > 0) {
        if (model != threadInit.model) return RPC_E_CHANGED_MODE;
        ++threadInit.count;
        return S_FALSE;
    }
    threadInit.count = 1;
    threadInit.model = model;
    return S_OK;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
    // Surplus calls leave the count at zero, so a later CoInitializeEx still counts as the first.
    if (threadInit.count > 0) --threadInit.count;
}

// malloc(0) may return null; asking for one byte instead lets callers read null as failure.
LPVOID CoTaskMemAlloc(std::size_t bytes) { return std::malloc(bytes ? bytes : 1); }
LPVOID CoTaskMemRealloc(LPVOID block, std::size_t bytes) {
    // A size of 0 could make realloc free the block, so one byte is requested and the caller still
    // owns a block.
    return std::realloc(block, bytes ? bytes : 1);
}
void CoTaskMemFree(LPVOID block) { std::free(block); }

HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID, REFIID riid, LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    // Either in-process bit is enough: CLSCTX_ALL passes, while CLSCTX_LOCAL_SERVER (0x4) alone is
    // turned away.
    if (!(context & CLSCTX_INPROC)) return REGDB_E_CLASSNOTREG;

    State& s = Global();
    // Held until the server's DllGetClassObject returns, so that CoFreeUnusedLibraries on another
    // thread cannot close the library during the call.
    std::lock_guard lock(s.mutex);
    const std::string path = InprocServerPath(clsid);
    if (path.empty()) {
        for (const Published& p : s.modules)
            if (p.module->FindClass(clsid)) return p.module->GetClassObject(clsid, riid, object);
        return REGDB_E_CLASSNOTREG;
    }
    const std::optional<FileId> id = IdOf(path);
    if (!id) return CO_E_DLLNOTFOUND;
    for (const Published& p : s.modules)
        if (p.id == id) return p.module->GetClassObject(clsid, riid, object);
    HRESULT hr = S_OK;
    Library* lib = LoadServer(s, path, *id, hr);
    if (!lib) return hr;
    return lib->getClassObject(clsid, riid, object);
}

HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                         LPVOID* object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    ComPtr<IClassFactory> factory;
    HRESULT hr = CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, factory.PutVoid());
    if (FAILED(hr)) return hr;
    // The table lock is no longer held here. A server built on ClassFactory stays loaded because
    // the factory counts as a live object until it is released, after the new object exists.
    return factory->CreateInstance(nullptr, riid, object);
}

void CoFreeUnusedLibraries() {
    State& s = Global();
    std::lock_guard lock(s.mutex);
    std::erase_if(s.libraries, [](const Library& lib) {
        // The server must be asked before dlclose, since its function pointers die with the
        // handle. A library without the export is kept.
        if (!lib.canUnloadNow || lib.canUnloadNow() != S_OK) return false;
        dlclose(lib.handle);
        return true;
    });
}

HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid) {
    if (!progId || !clsid) return E_INVALIDARG;
    *clsid = GUID_NULL;
    const std::string name = Utf16ToAnsi(progId);
    // A backslash separates registry keys, so a name containing one would reach below the key of a
    // single ProgID.
    if (name.empty() || name.find('\\') != std::string::npos) return CO_E_CLASSSTRING;
    if (auto text = reg::GetString(HKEY_CLASSES_ROOT, name + "\\CLSID")) {
        if (auto g = ParseGuid(*text)) {
            *clsid = *g;
            return S_OK;
        }
        // A registered ProgID with a malformed class id fails here; published modules are
        // consulted only when the registry has no value.
        return CO_E_CLASSSTRING;
    }
    State& s = Global();
    std::lock_guard lock(s.mutex);
    for (const Published& p : s.modules)
        for (const ClassInfo& c : p.module->Classes())
            if (SameProgId(c.progId, name) || SameProgId(c.versionIndependentProgId, name)) {
                *clsid = c.clsid;
                return S_OK;
            }
    return CO_E_CLASSSTRING;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId) {
    if (!progId) return E_INVALIDARG;
    *progId = nullptr;
    std::optional<std::string> name =
        reg::GetString(HKEY_CLASSES_ROOT, "CLSID\\" + FormatGuid(clsid) + "\\ProgID");
    if (!name) {
        State& s = Global();
        std::lock_guard lock(s.mutex);
        // Once name is set, !name stops later modules from replacing it, so the earliest published
        // class with a ProgID wins.
        for (const Published& p : s.modules)
            if (auto c = p.module->FindClass(clsid); !name && c && c->progId) name = c->progId;
    }
    if (!name) return REGDB_E_CLASSNOTREG;
    *progId = TaskString(AnsiToUtf16(*name));
    return *progId ? S_OK : E_OUTOFMEMORY;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
    if (!text || !clsid) return E_INVALIDARG;
    auto g = ParseGuid(Utf16ToUtf8(text));
    if (!g) return CO_E_CLASSSTRING;
    *clsid = *g;
    return S_OK;
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    if (!text) return E_INVALIDARG;
    *text = TaskString(Utf8ToUtf16(FormatGuid(clsid)));
    return *text ? S_OK : E_OUTOFMEMORY;
}

int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
    const std::string s = FormatGuid(guid);
    if (!text || capacity < int(s.size() + 1)) return 0;
    // The braced form is plain ASCII, so each char widens directly to one UTF-16 unit.
    std::copy(s.begin(), s.end(), text);
    text[s.size()] = u'\0';
    return int(s.size() + 1);
}
