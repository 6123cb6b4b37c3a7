/// A broken server library for the error paths: it lacks DllGetClassObject and
/// DllUnregisterServer, and its DllRegisterServer fails.
#include <cstdio>

#include "platform/com/guid.h"
#include "platform/com/hresult.h"

extern "C" PLATFORM_API HRESULT DllRegisterServer() {
    // Uses the platform library, whose own exports must not stand in for the missing ones.
    std::fprintf(stderr, "bad server %s refuses to register\n", FormatGuid(GUID_NULL).c_str());
    return SELFREG_E_CLASS;
}
