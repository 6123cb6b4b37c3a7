/// With<Base, Extra...>: adds component interfaces to a media-layer class that already answers
/// some (a Filter or a Pin), keeping the base's identity and reference count; and the helpers
/// that create such objects.
#pragma once

#include <utility>

#include "platform/com/unknwn.h"

namespace kt::media {

/// Adds interfaces to a media-layer class that already answers some (a Filter or a Pin): the
/// result answers Extra... as well, with the base's identity and reference count.
///
///     class DvDecoder final : public With<TransformFilter, IIPDVDec> { ... };
///     class CapturePin final : public With<OutputPin, IAMDroppedFrames> { ... };
template <class Base, class... Extra>
class With : public Base, public Extra... {
public:
    using Base::Base;
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
        return Base::QueryInterface(iid, out);
    }
    STDMETHOD_(ULONG, AddRef)() override { return Base::AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return Base::Release(); }

protected:
    void* GetInterface(REFIID iid) override {
        void* found = nullptr;
        ((found = found ? found : (iid == Extra::iid ? static_cast<Extra*>(this) : nullptr)), ...);
        return found ? found : Base::GetInterface(iid);
    }
};

/// Interface I implemented by a part (a member) of Owner, answering with the owner's identity
/// and reference count: for an interface whose IUnknown would otherwise be ambiguous.
template <class I, class Owner>
struct PartOf : I {
    explicit PartOf(Owner& o) : owner(o) {}
    STDMETHOD(QueryInterface)(REFIID iid, void** out) override {
        return owner.QueryInterface(iid, out);
    }
    STDMETHOD_(ULONG, AddRef)() override { return owner.AddRef(); }
    STDMETHOD_(ULONG, Release)() override { return owner.Release(); }
    Owner& owner;
};

/// A new object of T with one reference, owned by the returned pointer.
template <class T, class... Args>
ComPtr<T> MakeObject(Args&&... args) {
    return ComPtr<T>::Attach(new T(std::forward<Args>(args)...));
}

/// A class factory's CreateFn for T (a filter, say): a new object, asked for iid.
template <class T>
HRESULT CreateObject(REFIID iid, void** out) {
    if (!out) return E_POINTER;
    *out = nullptr;
    ComPtr<T> object = MakeObject<T>();
    return object->QueryInterface(iid, out);
}

}  // namespace kt::media
