/// In-process servers: IClassFactory, the per-library Module (object and lock
/// counts, its classes, its registration) and the four exports of a server.
///
/// A server library declares its classes at static-initialisation time and
/// exports the four entry points with one macro:
///
///     static kt::com::ClassRegistrar registerRecorder{{
///         .clsid = CLSID_Recorder,
///         .create = &Recorder::CreateInstance,       // ComObject provides it
///         .description = "Recorder Class",
///         .progId = "Kt.Recorder.1",
///         .versionIndependentProgId = "Kt.Recorder",
///     }};
///     KT_COM_SERVER_EXPORTS()
///
/// DllRegisterServer then writes every class (and the type library given to
/// ThisModule().SetTypeLib) under the library's own full path; DllCanUnloadNow
/// answers S_OK once no object, class factory or server lock of the library lives.
#pragma once

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/com/loader.h"
#include "platform/com/typelib.h"
#include "platform/registry/registry.h"

/// Keeps a function local to the library it is compiled into. Inline code that
/// uses kt::com::ThisModule() carries it, so that a call from one library never
/// binds to another library's copy (and so counts in the wrong module).
#define KT_COM_LOCAL __attribute__((visibility("hidden")))

inline constexpr IID IID_IClassFactory = MakeGuid("{00000001-0000-0000-C000-000000000046}");

/// Makes the objects of one class.
struct IClassFactory : IUnknown {
    static constexpr IID iid = IID_IClassFactory;
    /// A new object asked for riid. Aggregation is not supported: a non-null
    /// outer gives CLASS_E_NOAGGREGATION.
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** object) = 0;
    /// TRUE keeps the server loaded until a matching FALSE.
    STDMETHOD(LockServer)(BOOL lock) = 0;
};

// The exports of an in-process server library, looked up by name.
using DllGetClassObjectFn = HRESULT (*)(REFCLSID clsid, REFIID riid, void** object);
using DllCanUnloadNowFn = HRESULT (*)();
using DllRegisterServerFn = HRESULT (*)();
using DllUnregisterServerFn = HRESULT (*)();

namespace kt::com {

/// Makes a new object of a class and asks it for riid.
using CreateFn = HRESULT (*)(REFIID riid, void** object);

/// A creatable class and what its registration writes. Texts are ANSI/UTF-8.
struct ClassInfo {
    CLSID clsid{};
    CreateFn create = nullptr;
    const char* description = nullptr;               // default of the CLSID and ProgID keys
    const char* progId = nullptr;                    // e.g. "Streva.VideoCapture.1"; may be null
    const char* versionIndependentProgId = nullptr;  // e.g. "Streva.VideoCapture"; may be null
    const char* threadingModel = "Both";             // InprocServer32's ThreadingModel; may be null
};

/// Writes a class's entries below HKEY_CLASSES_ROOT. The CLSID key is replaced
/// as a whole; the CLSID folder itself is kept:
///   <progId>, <versionIndependentProgId>  default = description; CLSID default = {clsid}
///   CLSID\{clsid}                         default = description
///   CLSID\{clsid}\ProgID, \VersionIndependentProgID   default = the ProgIDs
///   CLSID\{clsid}\InprocServer32          default = modulePath; ThreadingModel
/// SELFREG_E_CLASS when the store cannot be written.
PLATFORM_API HRESULT RegisterClassInfo(const ClassInfo& info, std::string_view modulePath);
/// Removes CLSID\{clsid} and the ProgID keys that still name this class.
PLATFORM_API HRESULT UnregisterClassInfo(const ClassInfo& info);

/// A class object for a CreateFn. It counts as an object of its module.
class ClassFactory final : public IClassFactory {
public:
    ClassFactory(CreateFn create, Module& module);

    STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        if (riid == IID_IUnknown || riid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override {
        ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }
    STDMETHOD(CreateInstance)(IUnknown* outer, REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        if (outer) return CLASS_E_NOAGGREGATION;
        return create_(riid, object);
    }
    STDMETHOD(LockServer)(BOOL lock) override;

private:
    ~ClassFactory();

    std::atomic<ULONG> refs_{1};
    CreateFn create_;
    Module& module_;
};

/// One library's share of the component model: its live objects and server
/// locks, the classes it serves and its type library. Each library (and the
/// program) has its own, reached with ThisModule().
class Module {
public:
    /// `anchor` is any address inside the library.
    explicit Module(const void* anchor) : anchor_(anchor) {}
    Module(const Module&) = delete;
    Module& operator=(const Module&) = delete;

    void ObjectCreated() { ++objects_; }
    void ObjectDestroyed() { --objects_; }
    void Lock() { ++locks_; }
    void Unlock() { --locks_; }
    LONG ObjectCount() const { return objects_; }
    LONG LockCount() const { return locks_; }
    /// DllCanUnloadNow: S_OK when no object and no lock remains, S_FALSE otherwise.
    HRESULT CanUnloadNow() const { return objects_ == 0 && locks_ == 0 ? S_OK : S_FALSE; }

    /// Adds a class (normally from a static ClassRegistrar). A class id added
    /// again keeps its first entry.
    void AddClass(const ClassInfo& info) {
        std::lock_guard lock(mutex_);
        classes_.push_back(info);
    }
    std::vector<ClassInfo> Classes() const {
        std::lock_guard lock(mutex_);
        return classes_;
    }
    std::optional<ClassInfo> FindClass(REFCLSID clsid) const {
        std::lock_guard lock(mutex_);
        for (const ClassInfo& c : classes_)
            if (c.clsid == clsid) return c;
        return std::nullopt;
    }
    void SetTypeLib(const TypeLibDesc* lib) { typeLib_ = lib; }
    const TypeLibDesc* TypeLib() const { return typeLib_; }

    /// The full path of the file this module lives in.
    std::string Path() const { return ModulePathOf(anchor_); }

    /// DllGetClassObject: a new class factory for one of the module's classes.
    HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        const std::optional<ClassInfo> info = FindClass(clsid);
        if (!info || !info->create) return CLASS_E_CLASSNOTAVAILABLE;
        auto* factory = new ClassFactory(info->create, *this);
        HRESULT hr = factory->QueryInterface(riid, object);
        factory->Release();
        return hr;
    }

    /// DllRegisterServer: every class under Path(), then the type library.
    HRESULT RegisterServer() {
        std::string path = Path();
        if (path.empty()) return SELFREG_E_CLASS;
        const RegistryChanges whole;  // another registration of it at once waits for this one
        for (const ClassInfo& c : Classes())
            if (FAILED(RegisterClassInfo(c, path))) return SELFREG_E_CLASS;
        if (typeLib_ && FAILED(RegisterTypeLib(*typeLib_, path))) return SELFREG_E_TYPELIB;
        return S_OK;
    }
    /// DllUnregisterServer: removes what RegisterServer wrote, as far as it can.
    HRESULT UnregisterServer() {
        const RegistryChanges whole;
        HRESULT result = S_OK;
        for (const ClassInfo& c : Classes())
            if (FAILED(UnregisterClassInfo(c))) result = SELFREG_E_CLASS;
        if (typeLib_ && FAILED(UnRegisterTypeLib(*typeLib_)) && SUCCEEDED(result))
            result = SELFREG_E_TYPELIB;
        return result;
    }

private:
    const void* anchor_;
    std::atomic<LONG> objects_{0};
    std::atomic<LONG> locks_{0};
    mutable std::mutex mutex_;  // classes_ may grow while others create objects
    std::vector<ClassInfo> classes_;
    const TypeLibDesc* typeLib_ = nullptr;
};

inline ClassFactory::ClassFactory(CreateFn create, Module& module)
    : create_(create), module_(module) {
    module_.ObjectCreated();
}
inline ClassFactory::~ClassFactory() { module_.ObjectDestroyed(); }
inline HRESULT ClassFactory::LockServer(BOOL lock) {
    if (lock)
        module_.Lock();
    else
        module_.Unlock();
    return S_OK;
}

/// The module of the library (or program) this code is compiled into.
KT_COM_LOCAL inline Module& ThisModule() {
    static Module module(reinterpret_cast<const void*>(&ThisModule));
    return module;
}

/// Adds a class to this library's module when the library is loaded.
struct ClassRegistrar {
    KT_COM_LOCAL explicit ClassRegistrar(const ClassInfo& info) { ThisModule().AddClass(info); }
};

}  // namespace kt::com

/// Defines the four exports of an in-process server over ThisModule(). Use it
/// once, in one source file of the library.
#define KT_COM_SERVER_EXPORTS()                                                    \
    extern "C" PLATFORM_API HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, \
                                                      void** object) {             \
        return ::kt::com::ThisModule().GetClassObject(clsid, riid, object);        \
    }                                                                              \
    extern "C" PLATFORM_API HRESULT DllCanUnloadNow() {                            \
        return ::kt::com::ThisModule().CanUnloadNow();                             \
    }                                                                              \
    extern "C" PLATFORM_API HRESULT DllRegisterServer() {                          \
        return ::kt::com::ThisModule().RegisterServer();                           \
    }                                                                              \
    extern "C" PLATFORM_API HRESULT DllUnregisterServer() {                        \
        return ::kt::com::ThisModule().UnregisterServer();                         \
    }
