/// ComObject: IUnknown for a class from the list of interfaces it implements, with
/// atomic reference counting and its module's object count.
///
///     class Recorder final : public kt::com::ComObject<Recorder,
///             kt::com::Dispatch<IRecorder, kIRecorderDesc>,   // IRecorder + IDispatch
///             kt::com::SupportErrorInfo<IRecorder>> {          // ISupportErrorInfo
///     public:
///         STDMETHOD(SeekDV)(LONG h, LONG m, LONG s, LONG f, LONG* ret) override;
///         ...
///     };
///
/// QueryInterface answers IUnknown, each listed interface (by its `iid`), and
/// IDispatch through the first listed interface that derives from it. For more
/// (an interface's own bases, say), the class defines a public
///     HRESULT QueryInterfaceExtra(REFIID riid, void** object)
/// which is asked last; it can answer with Answer<IPersist>(object).
///
/// A new object holds one reference, its creator's. Recorder::CreateInstance is
/// the CreateFn for a ClassInfo; Recorder::Make(args...) gives a ComPtr<Recorder>.
#pragma once

#include <atomic>
#include <new>
#include <type_traits>
#include <utility>

#include "platform/com/classfactory.h"
#include "platform/com/dispatch.h"

namespace kt::com {

template <class Derived, class First, class... Rest>
class ComObject : public First, public Rest... {
public:
    STDMETHOD(QueryInterface)(REFIID riid, void** object) override {
        if (!object) return E_POINTER;
        *object = Find(riid);
        if (*object) {
            AddRef();
            return S_OK;
        }
        if constexpr (requires(Derived & d) { d.QueryInterfaceExtra(riid, object); })
            return static_cast<Derived*>(this)->QueryInterfaceExtra(riid, object);
        return E_NOINTERFACE;
    }
    STDMETHOD_(ULONG, AddRef)() override { return ++refs_; }
    STDMETHOD_(ULONG, Release)() override {
        ULONG left = --refs_;
        if (left == 0) delete this;  // virtual: Derived's destructor may stay private
        return left;
    }

    /// A class factory's CreateFn: a new object, asked for riid.
    static HRESULT CreateInstance(REFIID riid, void** object) {
        if (!object) return E_POINTER;
        *object = nullptr;
        Derived* p = new (std::nothrow) Derived();
        if (!p) return E_OUTOFMEMORY;
        HRESULT hr = p->QueryInterface(riid, object);
        p->Release();
        return hr;
    }
    /// A new object, owned by the returned pointer.
    template <class... Args>
    static ComPtr<Derived> Make(Args&&... args) {
        return ComPtr<Derived>::Attach(new Derived(std::forward<Args>(args)...));
    }

protected:
    KT_COM_LOCAL ComObject() { ThisModule().ObjectCreated(); }
    KT_COM_LOCAL virtual ~ComObject() { ThisModule().ObjectDestroyed(); }

    /// For QueryInterfaceExtra: hands out this object as I.
    template <class I>
    HRESULT Answer(void** object) {
        *object = static_cast<I*>(static_cast<Derived*>(this));
        AddRef();
        return S_OK;
    }

private:
    void* Find(REFIID riid) {
        if (riid == IID_IUnknown) return static_cast<IUnknown*>(static_cast<First*>(this));
        void* found = nullptr;
        auto match = [&]<class I>(I* self) {
            if (!found && riid == uuidof<I>()) found = self;
        };
        match(static_cast<First*>(this));
        (match(static_cast<Rest*>(this)), ...);
        if (!found && riid == IID_IDispatch) {
            auto dispatch = [&]<class I>(I* self) {
                if constexpr (std::is_base_of_v<IDispatch, I>)
                    if (!found) found = static_cast<IDispatch*>(self);
            };
            dispatch(static_cast<First*>(this));
            (dispatch(static_cast<Rest*>(this)), ...);
        }
        return found;
    }

    std::atomic<ULONG> refs_{1};
};

}  // namespace kt::com
