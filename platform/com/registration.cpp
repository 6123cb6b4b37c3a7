/// Class registration: the ProgID and CLSID keys of an in-process server's classes.
#include <initializer_list>

#include "platform/com/classfactory.h"
#include "platform/com/regutil.h"

namespace kt::com {
namespace {

/// A ProgID names one key directly below HKEY_CLASSES_ROOT.
bool ValidProgId(const char* p) {
    return p && *p && std::string_view(p).find('\\') == std::string_view::npos;
}

bool NamesClass(const std::string& progId, REFCLSID clsid) {
    auto text = reg::GetString(HKEY_CLASSES_ROOT, progId + "\\CLSID");
    if (!text) return false;
    auto g = ParseGuid(*text);
    return g && *g == clsid;
}

}  // namespace

HRESULT RegisterClassInfo(const ClassInfo& info, std::string_view modulePath) {
    for (const char* p : {info.progId, info.versionIndependentProgId})
        if (p && !ValidProgId(p)) return SELFREG_E_CLASS;
    if (modulePath.empty()) return SELFREG_E_CLASS;

    // Under the store's lock throughout: a registration running at the same time in another
    // process waits, then finds this one whole and writes the same again.
    const RegistryChanges whole;
    if (whole.result() != ERROR_SUCCESS) return SELFREG_E_CLASS;
    const HKEY root = HKEY_CLASSES_ROOT;
    const std::string clsid = FormatGuid(info.clsid);
    const std::string key = "CLSID\\" + clsid;
    const char* description = info.description ? info.description : "";

    bool ok = true;
    for (const char* p : {info.progId, info.versionIndependentProgId}) {
        if (!p) continue;
        ok = ok && reg::SetString(root, p, nullptr, description) &&
             reg::SetString(root, std::string(p) + "\\CLSID", nullptr, clsid);
    }
    ok = ok && reg::DeleteTree(root, key) && reg::SetString(root, key, nullptr, description);
    if (info.progId) ok = ok && reg::SetString(root, key + "\\ProgID", nullptr, info.progId);
    if (info.versionIndependentProgId)
        ok = ok && reg::SetString(root, key + "\\VersionIndependentProgID", nullptr,
                                  info.versionIndependentProgId);
    ok = ok && reg::SetString(root, key + "\\InprocServer32", nullptr, modulePath);
    if (info.threadingModel)
        ok = ok &&
             reg::SetString(root, key + "\\InprocServer32", "ThreadingModel", info.threadingModel);
    return ok ? S_OK : SELFREG_E_CLASS;
}

HRESULT UnregisterClassInfo(const ClassInfo& info) {
    const RegistryChanges whole;
    if (whole.result() != ERROR_SUCCESS) return SELFREG_E_CLASS;
    const HKEY root = HKEY_CLASSES_ROOT;
    bool ok = reg::DeleteTree(root, "CLSID\\" + FormatGuid(info.clsid));
    // A ProgID that another server has taken over since is left to it.
    for (const char* p : {info.progId, info.versionIndependentProgId})
        if (ValidProgId(p) && NamesClass(p, info.clsid)) ok = reg::DeleteTree(root, p) && ok;
    return ok ? S_OK : SELFREG_E_CLASS;
}

}  // namespace kt::com
