/// ITypeInfo and ITypeLib over type library descriptions, and their registry entries.
#include "platform/com/typelib.h"

#include <cstdio>

#include "platform/com/object.h"
#include "platform/com/regutil.h"

namespace kt::com {
namespace {

/// Sets an optional BSTR out-parameter from UTF-8 text (null text: null BSTR).
HRESULT Out(BSTR* out, const char* text) {
    // A null out-pointer means the caller does not want this string, which counts as success.
    if (!out) return S_OK;
    *out = nullptr;
    if (!text) return S_OK;
    *out = Utf8ToBstr(text);
    // The text was present, so a null result here can only mean that the allocation failed.
    return *out ? S_OK : E_OUTOFMEMORY;
}

// Shared by libraries, types and members. The descriptions carry no help file, so the context is 0
// and the file null.
HRESULT Document(const char* name, const char* doc, BSTR* outName, BSTR* outDoc, DWORD* helpContext,
                 BSTR* helpFile) {
    if (helpContext) *helpContext = 0;
    if (helpFile) *helpFile = nullptr;
    HRESULT hr = Out(outName, name);
    if (SUCCEEDED(hr)) hr = Out(outDoc, doc);
    // If the second string fails, the first is taken back, so a failed call leaves the caller
    // nothing to free. If the name itself failed, it is already null and freeing it does nothing.
    if (FAILED(hr) && outName) {
        SysFreeString(*outName);
        *outName = nullptr;
    }
    return hr;
}

// A property's get and put share one DISPID, so the entry listed first supplies the name, help and
// parameters. The result points into the description's own table.
const MethodDesc* FirstWithId(const InterfaceDesc& desc, MEMBERID memid) {
    for (const MethodDesc& m : desc.methods)
        if (m.dispid == memid) return &m;
    return nullptr;
}

// One class serves both kinds of type: one of itf_ and cls_ is set and the other is null, and the
// methods branch on itf_. A class has no members of its own, so member lookups on it fail.
class TypeInfo final : public ComObject<TypeInfo, ITypeInfo> {
public:
    TypeInfo(const InterfaceDesc* itf, const CoClassDesc* cls, Module* owner, ITypeLib* lib,
             UINT index)
        : itf_(itf), cls_(cls), owner_(owner), lib_(lib), index_(index) {
        // Paired with the Unlock in the destructor; the module must stay loaded because the
        // description is used in place, not copied.
        if (owner_) owner_->Lock();
    }

    STDMETHOD(GetDocumentation)
    (MEMBERID memid, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
        if (memid == MEMBERID_NIL)
            return itf_ ? Document(itf_->name, itf_->doc, name, doc, helpContext, helpFile)
                        : Document(cls_->name, cls_->doc, name, doc, helpContext, helpFile);
        // Null for a class as well as for an unknown id, so both end in the same error.
        const MethodDesc* m = itf_ ? FirstWithId(*itf_, memid) : nullptr;
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        return Document(m->name, m->help, name, doc, helpContext, helpFile);
    }
    STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) override {
        if (!itf_) return DISP_E_UNKNOWNNAME;
        return DispGetIDsOfNames(*itf_, IID_NULL, names, count, ids);
    }
    STDMETHOD(GetNames)(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) override {
        if (!names || !count) return E_INVALIDARG;
        *count = 0;
        const MethodDesc* m = itf_ ? FirstWithId(*itf_, memid) : nullptr;
        if (!m) return TYPE_E_ELEMENTNOTFOUND;
        auto add = [&](const char* text) {
            // Names that don't fit are dropped without an error. With two named parameters and
            // maxNames 2, the caller gets the member and its first parameter, and count is 2.
            if (*count >= maxNames) return;
            names[*count] = Utf8ToBstr(text);
            ++*count;
        };
        add(m->name);
        // Unnamed parameters are skipped, so a position in the result need not match a parameter's
        // position.
        for (const ParamDesc& p : m->Params())
            if (p.name) add(p.name);
        return S_OK;
    }
    STDMETHOD(GetContainingTypeLib)(ITypeLib** lib, UINT* index) override {
        // Type infos from CreateTypeInfo have no library, so the index they were given is not
        // reported.
        if (!lib_) return E_NOTIMPL;
        if (lib) {
            *lib = lib_.Get();
            // The caller gets a reference of its own and must release it.
            lib_->AddRef();
        }
        if (index) *index = index_;
        return S_OK;
    }
    STDMETHOD_(const InterfaceDesc*, GetInterfaceDesc)() override { return itf_; }
    STDMETHOD_(const CoClassDesc*, GetCoClassDesc)() override { return cls_; }

private:
    // lib_ is released after this body has run; the library object holds its own lock on the
    // module until it goes too.
    ~TypeInfo() override {
        if (owner_) owner_->Unlock();
    }

    // Neither description is owned; both point to data that must outlive this object.
    const InterfaceDesc* itf_;
    const CoClassDesc* cls_;
    Module* owner_;
    // A counted reference keeps the library alive while one of its type infos is in use. The
    // library keeps no pointer back, so no cycle arises.
    ComPtr<ITypeLib> lib_;
    UINT index_;
};

class TypeLib final : public ComObject<TypeLib, ITypeLib> {
public:
    TypeLib(const TypeLibDesc& desc, Module* owner) : desc_(desc), owner_(owner) {
        if (owner_) owner_->Lock();
    }

    STDMETHOD_(UINT, GetTypeInfoCount)() override {
        return UINT(desc_.interfaces.size() + desc_.coclasses.size());
    }
    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        // Checked before the split below, so the class index cannot run past its table.
        if (index >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
        // Classes are numbered after the interfaces: with 3 interfaces, index 2 is the last
        // interface and index 3 is coclasses[0]. Each call makes a new object, so two calls for
        // one index return different pointers.
        const std::size_t n = desc_.interfaces.size();
        *info = index < n ? new TypeInfo(desc_.interfaces[index], nullptr, owner_, this, index)
                          : new TypeInfo(nullptr, &desc_.coclasses[index - n], owner_, this, index);
        return S_OK;
    }
    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        const std::size_t n = desc_.interfaces.size();
        for (std::size_t i = 0; i < n; ++i)
            if (desc_.interfaces[i]->iid == guid) return GetTypeInfo(UINT(i), info);
        // Adding n turns the class position into the library-wide index that GetTypeInfo expects.
        for (std::size_t i = 0; i < desc_.coclasses.size(); ++i)
            if (desc_.coclasses[i].clsid == guid) return GetTypeInfo(UINT(n + i), info);
        return TYPE_E_ELEMENTNOTFOUND;
    }
    STDMETHOD(GetDocumentation)
    (INT index, BSTR* name, BSTR* doc, DWORD* helpContext, BSTR* helpFile) override {
        if (index == -1)
            return Document(desc_.name, desc_.helpString, name, doc, helpContext, helpFile);
        // -1 was handled above; other negative indexes are refused here.
        if (index < 0 || UINT(index) >= GetTypeInfoCount()) return TYPE_E_ELEMENTNOTFOUND;
        ComPtr<ITypeInfo> info;
        // The index has been checked, so this yields an object. It lives only for this call, while
        // the returned strings belong to the caller.
        GetTypeInfo(UINT(index), info.Put());
        return info->GetDocumentation(MEMBERID_NIL, name, doc, helpContext, helpFile);
    }
    STDMETHOD_(const TypeLibDesc*, GetLibDesc)() override { return &desc_; }

private:
    ~TypeLib() override {
        if (owner_) owner_->Unlock();
    }

    // A reference, not a copy; GetLibDesc hands out its address, so that pointer is valid only as
    // long as the description.
    const TypeLibDesc& desc_;
    Module* owner_;
};

// Lower case without a prefix: 1041 becomes "411".
std::string Hex(unsigned v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%x", v);
    return buf;
}

// Both parts are hexadecimal, so version 1.10 is written "1.a".
std::string VersionText(const TypeLibDesc& desc) { return Hex(desc.major) + "." + Hex(desc.minor); }

std::string FolderOf(std::string_view path) {
    auto slash = path.rfind('/');
    if (slash == std::string_view::npos) return ".";
    // "/usr/lib/a.so" gives "/usr/lib". A file directly under the root keeps the slash, so "/a.so"
    // gives "/" and not an empty string; a bare file name gives ".".
    return std::string(path.substr(0, slash == 0 ? 1 : slash));
}

}  // namespace

HRESULT CreateTypeInfo(const InterfaceDesc& desc, Module* owner, ITypeInfo** info) {
    if (!info) return E_POINTER;
    *info = new TypeInfo(&desc, nullptr, owner, nullptr, 0);
    return S_OK;
}

HRESULT CreateTypeLib(const TypeLibDesc& desc, Module* owner, ITypeLib** lib) {
    if (!lib) return E_POINTER;
    *lib = new TypeLib(desc, owner);
    return S_OK;
}

std::string TypeLibKey(const TypeLibDesc& desc) {
    return "TypeLib\\" + FormatGuid(desc.libid) + "\\" + VersionText(desc);
}

HRESULT RegisterTypeLib(const TypeLibDesc& desc, std::string_view modulePath,
                        std::string_view helpDir) {
    const RegistryChanges whole;  // another registration at once waits, then finds it whole
    // Gives up before anything is deleted or written.
    if (whole.result() != ERROR_SUCCESS) return SELFREG_E_TYPELIB;
    const HKEY root = HKEY_CLASSES_ROOT;
    const std::string key = TypeLibKey(desc);
    const std::string libid = FormatGuid(desc.libid);
    const char* help = desc.helpString ? desc.helpString : desc.name ? desc.name : "";
    // The old tree goes first so that subkeys from an earlier registration do not survive. The
    // chain stops at its first failure, and ok then keeps the interface loop below from writing.
    bool ok = reg::DeleteTree(root, key) && reg::SetString(root, key, nullptr, help) &&
              reg::SetString(root, key + "\\" + Hex(desc.lcid) + "\\linux", nullptr, modulePath) &&
              reg::SetString(root, key + "\\FLAGS", nullptr, "0") &&
              reg::SetString(root, key + "\\HELPDIR", nullptr,
                             helpDir.empty() ? FolderOf(modulePath) : std::string(helpDir));
    for (const InterfaceDesc* itf : desc.interfaces) {
        const std::string ikey = "Interface\\" + FormatGuid(itf->iid);
        // Testing ok first means nothing more is touched after a failure; the loop just runs out.
        ok = ok && reg::DeleteTree(root, ikey) &&
             reg::SetString(root, ikey, nullptr, itf->name ? itf->name : "") &&
             reg::SetString(root, ikey + "\\TypeLib", nullptr, libid) &&
             reg::SetString(root, ikey + "\\TypeLib", "Version", VersionText(desc));
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

HRESULT UnRegisterTypeLib(const TypeLibDesc& desc) {
    const RegistryChanges whole;
    if (whole.result() != ERROR_SUCCESS) return SELFREG_E_TYPELIB;
    const HKEY root = HKEY_CLASSES_ROOT;
    const std::string libKey = "TypeLib\\" + FormatGuid(desc.libid);
    bool ok = reg::DeleteTree(root, TypeLibKey(desc));
    // Looked at only after this version is deleted, so remaining subkeys mean the LIBID key is
    // still needed and it stays.
    if (ok && !reg::HasSubkeys(root, libKey)) ok = reg::DeleteTree(root, libKey);
    for (const InterfaceDesc* itf : desc.interfaces) {
        const std::string ikey = "Interface\\" + FormatGuid(itf->iid);
        // Another library may have registered the same interface since, so the key is removed only
        // if it still names this one. Comparing parsed GUIDs ignores letter case, and a missing or
        // unreadable entry leaves the key alone.
        auto owner = reg::GetString(root, ikey + "\\TypeLib");
        auto id = owner ? ParseGuid(*owner) : std::nullopt;
        // The deletion stands before ok, so it is tried even after an earlier failure, and that
        // failure is still reported. Registration does the reverse and stops.
        if (id && *id == desc.libid) ok = reg::DeleteTree(root, ikey) && ok;
    }
    return ok ? S_OK : TYPE_E_REGISTRYACCESS;
}

}  // namespace kt::com
