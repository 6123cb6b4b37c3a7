/// Creating objects by class id: CoCreateInstance and CoGetClassObject over the
/// registry store, the per-thread CoInitialize count, task memory and ProgIDs.
///
/// CoGetClassObject(clsid) for an in-process context:
/// 1. reads HKEY_CLASSES_ROOT\CLSID\{clsid}\InprocServer32 (its default value is
///    the server's full path). When the path is that of a module published in
///    this process (the platform library, or the program after PublishModule),
///    that module serves the class directly; otherwise the library is loaded once
///    per process (the same file always gives the same handle) and its exported
///    DllGetClassObject is asked;
/// 2. when the class is not registered, the published modules are asked for it:
///    the classes built into the platform library and the program work without
///    registration, and a registered library replaces them without touching
///    their callers;
/// 3. otherwise REGDB_E_CLASSNOTREG. A registered library that does not exist
///    gives CO_E_DLLNOTFOUND; one that cannot be loaded or lacks the export,
///    CO_E_ERRORINDLL.
/// Objects can be created before CoInitialize; the count is kept for callers
/// that balance it.
#pragma once

#include <cstddef>
#include <string>

#include "platform/com/classfactory.h"
#include "platform/com/oleauto.h"

enum CLSCTX : DWORD {
    CLSCTX_INPROC_SERVER = 0x1,
    CLSCTX_INPROC_HANDLER = 0x2,
    CLSCTX_LOCAL_SERVER = 0x4,
    CLSCTX_REMOTE_SERVER = 0x10,
    CLSCTX_INPROC = CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER,
    CLSCTX_SERVER = CLSCTX_INPROC_SERVER | CLSCTX_LOCAL_SERVER | CLSCTX_REMOTE_SERVER,
    CLSCTX_ALL = CLSCTX_SERVER | CLSCTX_INPROC_HANDLER,
};

enum COINIT : DWORD {
    COINIT_MULTITHREADED = 0x0,
    COINIT_APARTMENTTHREADED = 0x2,
};

/// S_OK the first time on a thread, S_FALSE when already initialised in the same
/// model, RPC_E_CHANGED_MODE (and no count) in the other model.
PLATFORM_API HRESULT CoInitialize(LPVOID reserved);
PLATFORM_API HRESULT CoInitializeEx(LPVOID reserved, DWORD model);
PLATFORM_API void CoUninitialize();

PLATFORM_API LPVOID CoTaskMemAlloc(std::size_t bytes);
PLATFORM_API LPVOID CoTaskMemRealloc(LPVOID block, std::size_t bytes);
PLATFORM_API void CoTaskMemFree(LPVOID block);

/// A new object of a registered (or built-in) class. Aggregation is refused
/// (CLASS_E_NOAGGREGATION); only in-process contexts are served.
PLATFORM_API HRESULT CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid,
                                      LPVOID* object);
PLATFORM_API HRESULT CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid,
                                      LPVOID* object);
/// Unloads every library loaded by CoGetClassObject whose DllCanUnloadNow says S_OK.
PLATFORM_API void CoFreeUnusedLibraries();

/// HKEY_CLASSES_ROOT\<progId>\CLSID (or a published class with that ProgID);
/// CO_E_CLASSSTRING when unknown.
PLATFORM_API HRESULT CLSIDFromProgID(LPCOLESTR progId, CLSID* clsid);
/// CLSID\{clsid}\ProgID as a new string to free with CoTaskMemFree;
/// REGDB_E_CLASSNOTREG when the class has none.
PLATFORM_API HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progId);
/// The braced form: CLSIDFromString gives CO_E_CLASSSTRING for anything else.
PLATFORM_API HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid);
PLATFORM_API HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text);  // CoTaskMemFree it
/// Writes the braced form with its NUL; the characters written, or 0 when
/// `capacity` (in characters, 39 needed) is too small.
PLATFORM_API int StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity);

namespace kt::com {

/// Makes a module's classes creatable in this process without registration, and
/// lets a registration naming the module's file reach it without loading that
/// file again. The platform library publishes its own module; a program that
/// serves classes publishes ThisModule() at start-up. The module must stay alive
/// until it is withdrawn.
PLATFORM_API void PublishModule(Module& module);
PLATFORM_API void WithdrawModule(Module& module);

/// The platform library's own module (where the media layer's classes live).
PLATFORM_API Module& PlatformModule();

/// The path of the library registered for a class ("" when none).
PLATFORM_API std::string InprocServerPath(REFCLSID clsid);

/// CoCreateInstance into a typed pointer.
template <class T>
HRESULT CreateInstance(REFCLSID clsid, ComPtr<T>* out, DWORD context = CLSCTX_INPROC_SERVER) {
    if (!out) return E_POINTER;
    return CoCreateInstance(clsid, nullptr, context, uuidof<T>(), out->PutVoid());
}

}  // namespace kt::com
