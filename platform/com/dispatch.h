/// IDispatch driven by per-interface method tables, so that a dual interface is
/// callable by DISPID with nothing more than its table.
///
/// Declaring a dual interface and its table:
///
///     struct IRecorder : IDispatch {
///         static constexpr IID iid = MakeGuid("{...}");
///         STDMETHOD(get_OutputFilename)(BSTR* pVal) = 0;
///         STDMETHOD(put_OutputFilename)(BSTR newVal) = 0;
///         STDMETHOD(SeekDV)(LONG hour, LONG minute, LONG second, LONG frame, LONG* ret) = 0;
///     };
///
///     using kt::com::Method;
///     inline constexpr kt::com::MethodDesc kIRecorderMethods[] = {
///         Method<&IRecorder::get_OutputFilename>(2, "OutputFilename", kt::com::kPropGet,
///                                                "Property OutputFilename"),
///         Method<&IRecorder::put_OutputFilename>(2, "OutputFilename", kt::com::kPropPut),
///         Method<&IRecorder::SeekDV>(20, "SeekDV", kt::com::kMethod | kt::com::kRetval,
///                                    "Method SeekDV",
///                                    {"hour", "minute", "second", "frame", "ret"}),
///     };
///     inline constexpr kt::com::InterfaceDesc kIRecorderDesc{
///         IRecorder::iid, "IRecorder", "IRecorder Interface",
///         TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION, kIRecorderMethods};
///
/// and a class implementing it (object.h):
///
///     class Recorder final : public kt::com::ComObject<Recorder,
///             kt::com::Dispatch<IRecorder, kIRecorderDesc>,
///             kt::com::SupportErrorInfo<IRecorder>> { ... the IRecorder methods ... };
///
/// Method<&I::F> reads the parameter types from F's signature: LONG is VT_I4,
/// SHORT VT_I2, VARIANT_BOOL VT_BOOL, BSTR VT_BSTR, IDispatch* / IUnknown* objects,
/// VARIANT any value; a pointer to one of these is an [out] parameter, the last
/// one an [out, retval] with kRetval (always for kPropGet); kInOut makes the
/// pointer parameters [in, out] instead. A table that does not match its method
/// (a put whose last parameter is a pointer, more names than parameters ...) does
/// not compile when the table is constexpr.
///
/// What Invoke does with a call:
/// - finds the entry by DISPID and the call's flags (a METHOD|PROPERTYGET call
///   takes the method, else the property get); DISP_E_MEMBERNOTFOUND otherwise;
/// - takes arguments in reverse order from rgvarg, named ones by parameter index,
///   a property's new value as the named argument DISPID_PROPERTYPUT (or as the
///   only positional one); exactly the non-retval parameters must be given
///   (DISP_E_BADPARAMCOUNT);
/// - converts In arguments with VariantChangeType (a VT_I2 passed for a LONG, "42"
///   for a LONG, a by-reference value); DISP_E_TYPEMISMATCH or DISP_E_OVERFLOW
///   with *puArgErr = the argument's index in rgvarg;
/// - Out and InOut arguments must be VT_BYREF of the parameter's type, or
///   VT_BYREF|VT_VARIANT (the pointed-to VARIANT then takes the value). An Out
///   target's old value is released when the method succeeds and is untouched when
///   it fails; an InOut target is handed to the method as it is;
/// - the retval goes to pVarResult (cleared first; pass it VariantInit'ed, or null);
/// - a failing method gives DISP_E_EXCEPTION with EXCEPINFO filled (scode = its
///   HRESULT, description and source from the thread's error information when the
///   object supports it for this interface), or its HRESULT when pExcepInfo is null.
#pragma once

#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include "platform/com/classfactory.h"
#include "platform/com/typelib.h"

inline constexpr IID IID_IDispatch = MakeGuid("{00020400-0000-0000-C000-000000000046}");

/// Late-bound calls by name and DISPID, the automation side of a dual interface.
struct IDispatch : IUnknown {
    static constexpr IID iid = IID_IDispatch;
    STDMETHOD(GetTypeInfoCount)(UINT* count) = 0;
    STDMETHOD(GetTypeInfo)(UINT index, LCID lcid, ITypeInfo** info) = 0;
    /// names[0] is a member, names[1..] parameters of it; riid must be IID_NULL.
    STDMETHOD(GetIDsOfNames)
    (REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* dispids) = 0;
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
     EXCEPINFO* excepInfo, UINT* argErr) = 0;
};

namespace kt::com {

/// The kind of a table entry and how its pointer parameters are read.
enum MethodFlags : unsigned {
    kMethod = DISPATCH_METHOD,
    kPropGet = DISPATCH_PROPERTYGET,
    kPropPut = DISPATCH_PROPERTYPUT,
    kRetval = 0x100,  // the last (pointer) parameter is [out, retval]
    kInOut = 0x200,   // the other pointer parameters are [in, out], not [out]
};
constexpr unsigned operator|(MethodFlags a, MethodFlags b) { return unsigned(a) | unsigned(b); }

namespace detail {

/// How a C++ parameter type is read from its slot.
template <class T>
struct ValueParam {
    static constexpr VARTYPE vt = VarType<T>::vt;
    static constexpr bool pointer = false;
    static T Get(VARIANT& slot) { return VarType<T>::Field(slot); }
};
template <class T>
struct Param : ValueParam<T> {};
template <class T>
struct Param<T*> {
    static constexpr VARTYPE vt = VarType<T>::vt;
    static constexpr bool pointer = true;
    static T* Get(VARIANT& slot) { return &VarType<T>::Field(slot); }
};
// Pointers in C++, values for automation.
template <>
struct Param<BSTR> : ValueParam<BSTR> {};
template <>
struct Param<IDispatch*> : ValueParam<IDispatch*> {};
template <>
struct Param<IUnknown*> : ValueParam<IUnknown*> {};

template <class F>
struct Member;
template <class I, class... A>
struct Member<HRESULT (I::*)(A...)> {
    static constexpr std::size_t arity = sizeof...(A);
    static constexpr VARTYPE vts[arity + 1] = {Param<A>::vt..., VT_EMPTY};
    static constexpr bool pointers[arity + 1] = {Param<A>::pointer..., false};

    template <auto F, std::size_t... Is>
    static HRESULT Call(IUnknown* self, [[maybe_unused]] VARIANT* slots,
                        std::index_sequence<Is...>) {
        return (static_cast<I*>(self)->*F)(Param<A>::Get(slots[Is])...);
    }
};

template <auto F>
HRESULT Thunk(IUnknown* self, VARIANT* slots) {
    using M = Member<decltype(F)>;
    return M::template Call<F>(self, slots, std::make_index_sequence<M::arity>{});
}

/// Stops constant evaluation of a malformed table with a readable reason.
constexpr void Require(bool ok, const char* reason) {
    if (!ok) throw reason;
}

}  // namespace detail

/// A table entry for the vtable method F (see the top of this file).
template <auto F>
constexpr MethodDesc Method(DISPID dispid, const char* name, unsigned flags,
                            const char* help = nullptr,
                            std::initializer_list<const char*> paramNames = {}) {
    using M = detail::Member<decltype(F)>;
    unsigned kind = flags & 0xF;
    detail::Require(kind == kMethod || kind == kPropGet || kind == kPropPut,
                    "an entry is exactly one of kMethod, kPropGet, kPropPut");
    detail::Require(name != nullptr, "an entry needs a name");
    detail::Require(M::arity <= kMaxParams, "too many parameters for a dispatch entry");
    detail::Require(paramNames.size() == 0 || paramNames.size() == M::arity,
                    "give a name for every parameter or for none");
    const bool retval = (flags & kRetval) || kind == kPropGet;
    if (retval)
        detail::Require(M::arity > 0 && M::pointers[M::arity - 1],
                        "a retval (and a property get) ends in a pointer parameter");
    if (kind == kPropPut)
        detail::Require(M::arity > 0 && !M::pointers[M::arity - 1],
                        "a property put ends in its new value, passed by value");

    MethodDesc m;
    m.name = name;
    m.dispid = dispid;
    m.kind = InvokeKind(kind);
    m.help = help;
    m.paramCount = BYTE(M::arity);
    for (std::size_t i = 0; i < M::arity; ++i) {
        ParamDesc& p = m.params[i];
        p.name = paramNames.size() ? paramNames.begin()[i] : nullptr;
        p.vt = M::vts[i];
        p.dir = !M::pointers[i]               ? ParamDir::In
                : retval && i + 1 == M::arity ? ParamDir::RetVal
                : (flags & kInOut)            ? ParamDir::InOut
                                              : ParamDir::Out;
    }
    m.call = &detail::Thunk<F>;
    return m;
}

/// IDispatch::GetIDsOfNames over a table (case-insensitive).
PLATFORM_API HRESULT DispGetIDsOfNames(const InterfaceDesc& desc, REFIID riid, LPOLESTR* names,
                                       UINT count, DISPID* dispids);
/// IDispatch::Invoke over a table; `self` is the interface the table describes.
PLATFORM_API HRESULT DispInvoke(const InterfaceDesc& desc, IUnknown* self, DISPID dispid,
                                REFIID riid, WORD flags, DISPPARAMS* params, VARIANT* result,
                                EXCEPINFO* excepInfo, UINT* argErr);

/// The IDispatch half of a dual interface I described by Desc. The class
/// deriving from it implements I's own methods (and IUnknown, e.g. by ComObject).
template <class I, const InterfaceDesc& Desc>
class Dispatch : public I {
public:
    STDMETHOD(GetTypeInfoCount)(UINT* count) override {
        if (!count) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    KT_COM_LOCAL STDMETHOD(GetTypeInfo)(UINT index, LCID, ITypeInfo** info) override {
        if (!info) return E_POINTER;
        *info = nullptr;
        if (index != 0) return DISP_E_BADINDEX;
        return CreateTypeInfo(Desc, &ThisModule(), info);
    }
    STDMETHOD(GetIDsOfNames)
    (REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* dispids) override {
        return DispGetIDsOfNames(Desc, riid, names, count, dispids);
    }
    STDMETHOD(Invoke)
    (DISPID dispid, REFIID riid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
     EXCEPINFO* excepInfo, UINT* argErr) override {
        return DispInvoke(Desc, static_cast<I*>(this), dispid, riid, flags, params, result,
                          excepInfo, argErr);
    }
};

// ---------------------------------------------------------------------------
// Calling through IDispatch (automation clients, tests)

/// The DISPID of a member by name (UTF-8).
PLATFORM_API HRESULT DispIdOf(IDispatch* object, std::string_view name, DISPID* dispid);

/// Invoke with the arguments in their natural order (first parameter first): they
/// are passed reversed, as automation expects, and a property put passes its
/// value as the named argument DISPID_PROPERTYPUT. The caller keeps ownership of
/// the arguments.
PLATFORM_API HRESULT DispCall(IDispatch* object, DISPID dispid, WORD flags,
                              std::span<const VARIANT> args, VARIANT* result = nullptr,
                              EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr);
inline HRESULT DispCall(IDispatch* object, DISPID dispid, WORD flags,
                        std::initializer_list<VARIANT> args, VARIANT* result = nullptr,
                        EXCEPINFO* excepInfo = nullptr, UINT* argErr = nullptr) {
    return DispCall(object, dispid, flags, std::span<const VARIANT>(args.begin(), args.size()),
                    result, excepInfo, argErr);
}

}  // namespace kt::com
