/// The System Device Enumerator: the devices of a category from the device back ends and the
/// registered classes listed in it, as monikers with a property bag, bound by class id.
#include <map>

#include "platform/com/combase.h"
#include "platform/com/object.h"
#include "platform/com/text.h"
#include "platform/media/classes.h"
#include "platform/media/enumerator.h"
#include "platform/media/media.h"

namespace kt::media {
namespace {

/// A device's values: "FriendlyName", "CLSID", "DevicePath" and what the back end adds.
class PropertyBag final : public kt::com::ComObject<PropertyBag, IPropertyBag> {
public:
    explicit PropertyBag(std::map<std::u16string, std::u16string> values)
        : values_(std::move(values)) {}

    // The vt that comes in with the value is the caller's request for a type: VT_EMPTY or VT_BSTR
    // gets the text as it is, another type gets a conversion of it. Names are map keys, so they
    // match exactly, case included.
    STDMETHOD(Read)(LPCOLESTR name, VARIANT* value, IErrorLog*) override {
        if (!name || !value) return E_POINTER;
        auto it = values_.find(name);
        if (it == values_.end()) return E_INVALIDARG;
        const VARTYPE wanted = value->vt;
        kt::com::Variant text{std::u16string_view(it->second)};
        if (wanted == VT_EMPTY || wanted == VT_BSTR) {
            *value = text.Detach();
            return S_OK;
        }
        // The conversion goes into a local, so a text that does not convert leaves the caller's
        // value as it was. On success the plain struct copy hands the contents over, and nothing
        // here clears them.
        VARIANT converted;
        VariantInit(&converted);
        HRESULT hr = VariantChangeType(&converted, &text, 0, wanted);
        if (FAILED(hr)) return hr;
        *value = converted;
        return S_OK;
    }
    STDMETHOD(Write)(LPCOLESTR, VARIANT*) override { return E_ACCESSDENIED; }

private:
    const std::map<std::u16string, std::u16string> values_;
};

// Holds its own copy of category and entry, so it outlives the list it was made from.
class DeviceMoniker final : public kt::com::ComObject<DeviceMoniker, IMoniker> {
public:
    DeviceMoniker(const GUID& category, DeviceEntry entry)
        : category_(category), entry_(std::move(entry)) {}

    STDMETHOD(BindToObject)(IBindCtx*, IMoniker*, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        ComPtr<IUnknown> object;
        HRESULT hr = CoCreateInstance(entry_.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                      object.PutVoid());
        if (FAILED(hr)) return hr;
        // The bag is how a new object learns which device it stands for: DvDeviceFilter::Load
        // reads DevicePath from it. A class without IPersistPropertyBag is used as created, and a
        // failed Load fails the bind.
        if (ComPtr<IPersistPropertyBag> persist = object.As<IPersistPropertyBag>()) {
            ComPtr<PropertyBag> bag = Bag();
            if (FAILED(hr = persist->Load(bag.Get(), nullptr))) return hr;
        }
        return object->QueryInterface(riid, out);
    }

    STDMETHOD(BindToStorage)(IBindCtx*, IMoniker*, REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        // Just the property bag is served; even IID_IUnknown is refused.
        if (riid != IID_IPropertyBag) return E_NOINTERFACE;
        *out = static_cast<IPropertyBag*>(Bag().Detach());
        return S_OK;
    }

    STDMETHOD(GetDisplayName)(IBindCtx*, IMoniker*, LPOLESTR* name) override {
        if (!name) return E_POINTER;
        // Gives "@device:sw:{category}\{clsid}", and for an entry with a device path a further
        // "\path", which keeps two devices of one filter class apart.
        std::u16string text = u"@device:sw:" + kt::com::Utf8ToUtf16(FormatGuid(category_)) + u"\\" +
                              kt::com::Utf8ToUtf16(FormatGuid(entry_.clsid));
        if (!entry_.devicePath.empty()) text += u"\\" + entry_.devicePath;
        *name = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
        // The buffer has one OLECHAR more than the text for the terminator, and the caller frees
        // it with CoTaskMemFree.
        if (!*name) return E_OUTOFMEMORY;
        std::copy(text.begin(), text.end(), *name);
        (*name)[text.size()] = 0;
        return S_OK;
    }

private:
    ComPtr<PropertyBag> Bag() const {
        std::map<std::u16string, std::u16string> values;
        // The back end's own values go in first, so the standard names set below win over a
        // property with the same key.
        for (const auto& [key, value] : entry_.properties) values[key] = value;
        values[u"FriendlyName"] = entry_.friendlyName;
        values[u"CLSID"] = kt::com::Utf8ToUtf16(FormatGuid(entry_.clsid));
        // Without a path the key is left out, so Read answers E_INVALIDARG instead of an empty
        // string.
        if (!entry_.devicePath.empty()) values[u"DevicePath"] = entry_.devicePath;
        return PropertyBag::Make(std::move(values));
    }

    const GUID category_;
    const DeviceEntry entry_;
};

using MonikerEnumerator = ListEnumerator<IEnumMoniker, IMoniker, ComPtr<IMoniker>>;

class SystemDeviceEnum final : public kt::com::ComObject<SystemDeviceEnum, ICreateDevEnum> {
public:
    STDMETHOD(CreateClassEnumerator)(REFCLSID category, IEnumMoniker** out, DWORD) override {
        if (!out) return E_POINTER;
        *out = nullptr;
        std::vector<ComPtr<IMoniker>> monikers;
        // Back-end devices come before the registered classes, and a caller that takes the first
        // match of a name depends on that order.
        for (DeviceEntry& device : ListDevices(category))
            monikers.push_back(DeviceMoniker::Make(category, std::move(device)));
        for (const MediaClass& cls : MediaClassesInCategory(category))
            monikers.push_back(DeviceMoniker::Make(category, DeviceEntry{cls.name, cls.clsid}));
        // An empty category is a success code with a null enumerator, so callers must compare with
        // S_OK; SUCCEEDED alone would let them use the null pointer.
        if (monikers.empty()) return S_FALSE;
        *out = MonikerEnumerator::Make(std::move(monikers)).Detach();
        return S_OK;
    }
};

}  // namespace

static const MediaClassRegistration kSystemDeviceEnumClass{{
    .clsid = CLSID_SystemDeviceEnum,
    .name = u"System Device Enumerator",
    .create = &SystemDeviceEnum::CreateInstance,
}};

}  // namespace kt::media
