/// Automation types: BSTR strings, VARIANT values, DISPPARAMS and EXCEPINFO, with
/// small owning wrappers (kt::com::BStr, kt::com::Variant).
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "platform/com/text.h"
#include "platform/com/unknwn.h"

struct IDispatch;

using OLECHAR = WCHAR;
using LPOLESTR = OLECHAR*;
using LPCOLESTR = const OLECHAR*;
using LCID = DWORD;
using DISPID = LONG;
using MEMBERID = DISPID;
using SCODE = LONG;
using VARTYPE = USHORT;

/// An automation string: UTF-16 characters preceded by their length in bytes (a
/// 32-bit count just before the first character) and followed by a NUL. The null
/// BSTR is a valid empty string but stays distinct from an allocated empty one.
using BSTR = OLECHAR*;

/// The automation Boolean. A type of its own (not a plain short) so that a method
/// signature tells VT_BOOL apart from VT_I2; True is -1.
enum VARIANT_BOOL : SHORT { VARIANT_FALSE = 0, VARIANT_TRUE = -1 };

inline constexpr LCID LOCALE_NEUTRAL = 0;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x400;
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x800;

// ---------------------------------------------------------------------------
// BSTR

PLATFORM_API BSTR SysAllocString(const OLECHAR* text);
/// Allocates `length` characters, copied from `text` (which may hold NULs), or
/// zero-filled when `text` is null. Null when out of memory.
PLATFORM_API BSTR SysAllocStringLen(const OLECHAR* text, UINT length);
/// Allocates a BSTR holding `bytes` raw bytes (an odd count is allowed).
PLATFORM_API BSTR SysAllocStringByteLen(const char* data, UINT bytes);
/// Replaces *target with a copy of `text` (which may point into *target).
/// TRUE on success; on failure *target is left as it was.
PLATFORM_API INT SysReAllocString(BSTR* target, const OLECHAR* text);
PLATFORM_API INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length);
PLATFORM_API void SysFreeString(BSTR text);
/// Length in characters; 0 for the null BSTR.
PLATFORM_API UINT SysStringLen(BSTR text);
PLATFORM_API UINT SysStringByteLen(BSTR text);

// ---------------------------------------------------------------------------
// VARIANT

enum VARENUM : VARTYPE {
    VT_EMPTY = 0,
    VT_NULL = 1,
    VT_I2 = 2,
    VT_I4 = 3,
    VT_BSTR = 8,
    VT_DISPATCH = 9,
    VT_ERROR = 10,
    VT_BOOL = 11,
    VT_VARIANT = 12,
    VT_UNKNOWN = 13,
    VT_BYREF = 0x4000,
    VT_TYPEMASK = 0x0FFF,
};

/// A typed value. `vt` says which member holds it; with VT_BYREF the member is a
/// pointer to a value the caller owns (out-parameters: VT_BYREF|VT_I4 and so on).
/// VARIANT is owned by whoever holds it: release it with VariantClear.
struct VARIANT {
    VARTYPE vt;
    WORD wReserved1;
    WORD wReserved2;
    WORD wReserved3;
    union {
        LONG lVal;
        SHORT iVal;
        VARIANT_BOOL boolVal;
        SCODE scode;
        BSTR bstrVal;
        IUnknown* punkVal;
        IDispatch* pdispVal;
        LONG* plVal;
        SHORT* piVal;
        VARIANT_BOOL* pboolVal;
        SCODE* pscode;
        BSTR* pbstrVal;
        IUnknown** ppunkVal;
        IDispatch** ppdispVal;
        VARIANT* pvarVal;
        void* byref;
    };
};
using VARIANTARG = VARIANT;

#define V_VT(v) ((v)->vt)
#define V_ISBYREF(v) (((v)->vt & VT_BYREF) != 0)
#define V_I2(v) ((v)->iVal)
#define V_I4(v) ((v)->lVal)
#define V_BOOL(v) ((v)->boolVal)
#define V_BSTR(v) ((v)->bstrVal)
#define V_ERROR(v) ((v)->scode)
#define V_UNKNOWN(v) ((v)->punkVal)
#define V_DISPATCH(v) ((v)->pdispVal)
#define V_I2REF(v) ((v)->piVal)
#define V_I4REF(v) ((v)->plVal)
#define V_BOOLREF(v) ((v)->pboolVal)
#define V_BSTRREF(v) ((v)->pbstrVal)
#define V_VARIANTREF(v) ((v)->pvarVal)

/// Flags of VariantChangeType.
inline constexpr USHORT VARIANT_NOVALUEPROP = 0x01;  // do not ask an object for its value
inline constexpr USHORT VARIANT_ALPHABOOL = 0x02;    // VT_BOOL -> VT_BSTR gives "True"/"False"

PLATFORM_API void VariantInit(VARIANT* v);
/// Frees what v owns (string, interface reference) and leaves it VT_EMPTY. A
/// by-reference VARIANT owns nothing. DISP_E_BADVARTYPE for an unknown type.
PLATFORM_API HRESULT VariantClear(VARIANT* v);
/// Clears dst, then makes it a deep copy of src (a new string, a new reference);
/// by-reference values are copied as references.
PLATFORM_API HRESULT VariantCopy(VARIANT* dst, const VARIANT* src);
/// As VariantCopy, but a by-reference src is copied as the value it points to.
PLATFORM_API HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src);
/// Converts src (dereferenced when by reference) to `type` into dst, which is
/// cleared first and may be src itself. Supported: VT_EMPTY, VT_I2, VT_I4, VT_BOOL,
/// VT_BSTR among each other (numbers as decimal text, Booleans as -1/0 or with
/// VARIANT_ALPHABOOL as "True"/"False"; text to number accepts an optional sign and
/// surrounding spaces, text to Boolean also "True"/"False" in any case); VT_DISPATCH
/// and VT_UNKNOWN to each other by QueryInterface; an object to a value by its
/// DISPID_VALUE property unless VARIANT_NOVALUEPROP; any type to VT_VARIANT (a
/// copy). DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW or DISP_E_BADVARTYPE otherwise, with
/// dst left unchanged.
PLATFORM_API HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags,
                                       VARTYPE type);

// ---------------------------------------------------------------------------
// IDispatch call frames

inline constexpr WORD DISPATCH_METHOD = 0x1;
inline constexpr WORD DISPATCH_PROPERTYGET = 0x2;
inline constexpr WORD DISPATCH_PROPERTYPUT = 0x4;
inline constexpr WORD DISPATCH_PROPERTYPUTREF = 0x8;

inline constexpr DISPID DISPID_UNKNOWN = -1;
inline constexpr DISPID DISPID_VALUE = 0;
inline constexpr DISPID DISPID_PROPERTYPUT = -3;
inline constexpr DISPID DISPID_NEWENUM = -4;
inline constexpr DISPID DISPID_EVALUATE = -5;
inline constexpr DISPID DISPID_HWND = -515;
inline constexpr MEMBERID MEMBERID_NIL = DISPID_UNKNOWN;

/// The arguments of IDispatch::Invoke. rgvarg holds them in reverse order (the
/// last argument first); the first cNamedArgs entries are the named ones, whose
/// DISPIDs are in rgdispidNamedArgs (DISPID_PROPERTYPUT for a property's new value).
struct DISPPARAMS {
    VARIANTARG* rgvarg;
    DISPID* rgdispidNamedArgs;
    UINT cArgs;
    UINT cNamedArgs;
};

/// What went wrong when Invoke returns DISP_E_EXCEPTION. The receiver frees the
/// strings (kt::com::ClearExcepInfo).
struct EXCEPINFO {
    WORD wCode;
    WORD wReserved;
    BSTR bstrSource;
    BSTR bstrDescription;
    BSTR bstrHelpFile;
    DWORD dwHelpContext;
    void* pvReserved;
    HRESULT (*pfnDeferredFillIn)(EXCEPINFO*);
    SCODE scode;
};

namespace kt::com {

// ---------------------------------------------------------------------------
// Conversions between BSTR and narrow text

/// A new BSTR (caller frees) from UTF-8 or ANSI text; never null on success.
PLATFORM_API BSTR Utf8ToBstr(std::string_view utf8);
PLATFORM_API BSTR AnsiToBstr(std::string_view ansi);
/// The text of a BSTR; "" for the null BSTR.
PLATFORM_API std::string BstrToUtf8(BSTR text);
PLATFORM_API std::string BstrToAnsi(BSTR text);
inline std::u16string_view BstrView(BSTR text) {
    return text ? std::u16string_view(text, SysStringLen(text)) : std::u16string_view();
}

/// Frees the strings of an EXCEPINFO and zeroes it.
PLATFORM_API void ClearExcepInfo(EXCEPINFO* info);

// ---------------------------------------------------------------------------
// Owning wrappers

/// An owned BSTR. Default-constructed it is the null BSTR; from text (even empty)
/// it is allocated.
class BStr {
public:
    BStr() = default;
    explicit BStr(std::u16string_view text)
        : s_(SysAllocStringLen(text.data(), UINT(text.size()))) {}
    explicit BStr(const char16_t* text) : s_(SysAllocString(text)) {}
    static BStr FromUtf8(std::string_view utf8) { return Attach(Utf8ToBstr(utf8)); }
    static BStr FromAnsi(std::string_view ansi) { return Attach(AnsiToBstr(ansi)); }
    /// Takes ownership of a BSTR.
    static BStr Attach(BSTR s) {
        BStr b;
        b.s_ = s;
        return b;
    }

    BStr(const BStr& o) : s_(o.s_ ? SysAllocStringLen(o.s_, SysStringLen(o.s_)) : nullptr) {}
    BStr(BStr&& o) noexcept : s_(std::exchange(o.s_, nullptr)) {}
    BStr& operator=(BStr o) noexcept {
        std::swap(s_, o.s_);
        return *this;
    }
    ~BStr() { SysFreeString(s_); }

    BSTR Get() const { return s_; }
    /// For an out-parameter: frees what is held and returns the slot to fill.
    BSTR* Put() {
        Reset();
        return &s_;
    }
    BSTR Detach() { return std::exchange(s_, nullptr); }
    /// A new BSTR with the same text (null stays null), for the caller to free.
    BSTR Copy() const { return BStr(*this).Detach(); }
    void Reset() { SysFreeString(std::exchange(s_, nullptr)); }

    bool IsNull() const { return s_ == nullptr; }
    UINT Length() const { return SysStringLen(s_); }
    std::u16string_view View() const { return BstrView(s_); }
    std::string ToUtf8() const { return BstrToUtf8(s_); }
    std::string ToAnsi() const { return BstrToAnsi(s_); }

    friend bool operator==(const BStr& a, std::u16string_view b) { return a.View() == b; }

private:
    BSTR s_ = nullptr;
};

/// The VARTYPE of a C++ parameter or field type, and where a VARIANT keeps it.
/// Used by the dispatch tables to read arguments; VARIANT itself stands for VT_VARIANT.
template <class T>
struct VarType;
template <class T, VARTYPE Type, T VARIANT::*Member>
struct VarTypeOf {
    static constexpr VARTYPE vt = Type;
    static T& Field(VARIANT& v) { return v.*Member; }
};
// clang-format off
template <> struct VarType<LONG> : VarTypeOf<LONG, VT_I4, &VARIANT::lVal> {};
template <> struct VarType<SHORT> : VarTypeOf<SHORT, VT_I2, &VARIANT::iVal> {};
template <> struct VarType<VARIANT_BOOL> : VarTypeOf<VARIANT_BOOL, VT_BOOL, &VARIANT::boolVal> {};
template <> struct VarType<BSTR> : VarTypeOf<BSTR, VT_BSTR, &VARIANT::bstrVal> {};
template <> struct VarType<IDispatch*> : VarTypeOf<IDispatch*, VT_DISPATCH, &VARIANT::pdispVal> {};
template <> struct VarType<IUnknown*> : VarTypeOf<IUnknown*, VT_UNKNOWN, &VARIANT::punkVal> {};
// clang-format on
template <>
struct VarType<VARIANT> {
    static constexpr VARTYPE vt = VT_VARIANT;
    static VARIANT& Field(VARIANT& v) { return v; }
};

namespace detail {
/// Bytes a by-reference value of this type takes where its pointer points
/// (0 for types that have no by-reference form here).
PLATFORM_API std::size_t ValueSize(VARTYPE vt);
/// Copies a value's bits into v (made of type vt) from where a reference points,
/// or back; no ownership moves.
PLATFORM_API void LoadValue(VARIANT& v, VARTYPE vt, const void* from);
PLATFORM_API void StoreValue(const VARIANT& v, void* to);
}  // namespace detail

/// An owned VARIANT, usable wherever a VARIANT* is wanted.
class PLATFORM_API Variant : public VARIANT {
public:
    Variant() { VariantInit(this); }
    explicit Variant(LONG v) : Variant() { Set(VT_I4, lVal, v); }
    explicit Variant(SHORT v) : Variant() { Set(VT_I2, iVal, v); }
    explicit Variant(VARIANT_BOOL v) : Variant() { Set(VT_BOOL, boolVal, v); }
    /// A VT_BSTR holding a copy of the text.
    explicit Variant(std::u16string_view text) : Variant() {
        Set(VT_BSTR, bstrVal, BStr(text).Detach());
    }
    /// A VT_BSTR that takes the string over.
    explicit Variant(BStr&& text) : Variant() { Set(VT_BSTR, bstrVal, text.Detach()); }
    /// A VT_DISPATCH / VT_UNKNOWN holding a new reference.
    explicit Variant(IDispatch* object);
    explicit Variant(IUnknown* object) : Variant() {
        Set(VT_UNKNOWN, punkVal, object);
        if (object) object->AddRef();
    }
    static Variant FromBool(bool b) { return Variant(b ? VARIANT_TRUE : VARIANT_FALSE); }
    /// A by-reference VARIANT pointing at a caller-owned value (VT_BYREF|vt).
    template <class T>
    static Variant ByRef(T* target) {
        Variant v;
        v.vt = VARTYPE(VT_BYREF | VarType<T>::vt);
        v.byref = target;
        return v;
    }

    Variant(const VARIANT& o) : Variant() { VariantCopy(this, &o); }
    Variant(const Variant& o) : Variant() { VariantCopy(this, &o); }
    Variant(Variant&& o) noexcept : VARIANT(o) { VariantInit(&o); }
    Variant& operator=(const Variant& o) {
        if (this != &o) VariantCopy(this, &o);
        return *this;
    }
    Variant& operator=(Variant&& o) noexcept {
        if (this != &o) {
            VariantClear(this);
            static_cast<VARIANT&>(*this) = o;
            VariantInit(&o);
        }
        return *this;
    }
    ~Variant() { VariantClear(this); }

    void Clear() { VariantClear(this); }
    /// Gives the value to a raw VARIANT the caller now owns.
    VARIANT Detach() {
        VARIANT v = *this;
        VariantInit(this);
        return v;
    }

private:
    template <class F, class T>
    void Set(VARTYPE type, F& field, T value) {
        vt = type;
        field = value;
    }
};
static_assert(sizeof(Variant) == sizeof(VARIANT), "a Variant array is a VARIANT array");

}  // namespace kt::com
