/// Automation strings and VARIANT values: allocation, copying and type conversion.
#include "platform/com/oleauto.h"

#include <cstdlib>
#include <cstring>
#include <limits>

#include "platform/com/dispatch.h"

// ---------------------------------------------------------------------------
// BSTR: [UINT byte length][characters][NUL char16_t], the BSTR pointing at the
// first character.

namespace {

// The count sits directly before the first character, so a BSTR points this many bytes into its
// malloc block and must never be passed to free itself.
constexpr std::size_t kPrefix = sizeof(UINT);
// Keep the byte count representable in the 32-bit prefix with room for the NUL.
constexpr UINT kMaxBytes = std::numeric_limits<UINT>::max() - 16;

// The string allocators end here. The stored count covers the data alone, not the terminator, and
// null data gives zeroed text of the requested size. Null is returned for an oversized request as
// well as for lack of memory.
BSTR AllocBytes(const void* data, UINT bytes) {
    if (bytes > kMaxBytes) return nullptr;
    // Room for the prefix, the bytes, a NUL character and an odd byte's padding.
    auto* block = static_cast<unsigned char*>(std::malloc(kPrefix + bytes + 3));
    if (!block) return nullptr;
    std::memcpy(block, &bytes, kPrefix);
    unsigned char* text = block + kPrefix;
    if (data)
        std::memcpy(text, data, bytes);
    else
        std::memset(text, 0, bytes);
    // The bytes need not be even. With 3 bytes, the first zero completes the second character and
    // the other two form the NUL; with 4 bytes, the first two are the NUL and the third is spare.
    std::memset(text + bytes, 0, 3);
    return reinterpret_cast<BSTR>(text);
}

// Undoes the offset added in AllocBytes. The argument must be non-null and come from one of the
// allocators here, since nothing in the pointer can be checked.
unsigned char* BlockOf(BSTR s) { return reinterpret_cast<unsigned char*>(s) - kPrefix; }

}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
    // Null stays null, while a pointer to an empty text gives an allocated string of length 0.
    if (!text) return nullptr;
    return SysAllocStringLen(text, UINT(std::char_traits<char16_t>::length(text)));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT length) {
    // Checked before doubling, because the product is computed in 32 bits: a length of 0x80000001
    // would wrap to 2 bytes and pass the check in AllocBytes.
    if (length > kMaxBytes / 2) return nullptr;
    return AllocBytes(text, length * 2);
}

BSTR SysAllocStringByteLen(const char* data, UINT bytes) { return AllocBytes(data, bytes); }

INT SysReAllocStringLen(BSTR* target, const OLECHAR* text, UINT length) {
    if (!target) return FALSE;
    // Allocate before freeing: text may point into the old string.
    BSTR fresh = SysAllocStringLen(text, length);
    if (!fresh) return FALSE;
    // Reached once the copy exists, so a failed allocation leaves the caller's string in place.
    // The old value may be null.
    SysFreeString(*target);
    *target = fresh;
    return TRUE;
}

INT SysReAllocString(BSTR* target, const OLECHAR* text) {
    if (!target) return FALSE;
    // Null text counts as success and leaves the null BSTR. SysReAllocStringLen differs: null text
    // there gives a zero-filled string.
    if (!text) {
        SysFreeString(*target);
        *target = nullptr;
        return TRUE;
    }
    return SysReAllocStringLen(target, text, UINT(std::char_traits<char16_t>::length(text)));
}

void SysFreeString(BSTR text) {
    if (text) std::free(BlockOf(text));
}

UINT SysStringByteLen(BSTR text) {
    if (!text) return 0;
    UINT bytes;
    // The length comes from the prefix, not from a search for a NUL, so embedded NULs are counted.
    std::memcpy(&bytes, BlockOf(text), kPrefix);
    return bytes;
}

// An odd byte count rounds down: 5 bytes are 2 characters.
UINT SysStringLen(BSTR text) { return SysStringByteLen(text) / 2; }

// ---------------------------------------------------------------------------
// VARIANT

namespace {

// Gate for the public VARIANT functions. Just the VT_BYREF bit is masked off, so a type with any
// other flag bit set falls through to false.
bool IsKnownType(VARTYPE vt) {
    switch (vt & ~VT_BYREF) {
        case VT_EMPTY:
        case VT_NULL:
        case VT_I2:
        case VT_I4:
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_ERROR:
        case VT_BOOL:
        case VT_UNKNOWN:
            return true;
        case VT_VARIANT:
            return (vt & VT_BYREF) != 0;  // VT_VARIANT exists only by reference
        default:
            return false;
    }
}

/// A by-value view of v: a by-reference VARIANT is read through its pointer. The
/// view owns nothing.
HRESULT Dereference(const VARIANT* v, VARIANT* view) {
    // Each pass either returns or follows one reference to another VARIANT. The limit also ends a
    // cycle: a VARIANT that refers to itself uses up the eight passes and gives E_INVALIDARG.
    for (int depth = 0; depth < 8; ++depth) {
        if (!(v->vt & VT_BYREF)) {
            *view = *v;
            return S_OK;
        }
        if (!v->byref) return E_INVALIDARG;
        VARTYPE base = VARTYPE(v->vt & ~VT_BYREF);
        if (base == VT_VARIANT) {
            v = v->pvarVal;
            continue;
        }
        // Catches references to types with no stored value, such as VT_BYREF|VT_NULL, which
        // IsKnownType lets through.
        if (kt::com::detail::ValueSize(base) == 0) return DISP_E_BADVARTYPE;
        kt::com::detail::LoadValue(*view, base, v->byref);
        return S_OK;
    }
    return E_INVALIDARG;  // a chain of references this deep is not a real argument
}

/// Parses decimal text with an optional sign and surrounding blanks.
HRESULT ParseInteger(std::u16string_view s, long long& out) {
    auto blank = [](char16_t c) { return c == u' ' || c == u'\t'; };
    while (!s.empty() && blank(s.front())) s.remove_prefix(1);
    while (!s.empty() && blank(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == u'-' || s.front() == u'+')) {
        negative = s.front() == u'-';
        s.remove_prefix(1);
    }
    // Blank text or a lone sign is a mismatch, not zero, unlike VT_EMPTY, which ToNumber turns
    // into 0.
    if (s.empty()) return DISP_E_TYPEMISMATCH;
    long long v = 0;
    for (char16_t c : s) {
        if (c < u'0' || c > u'9') return DISP_E_TYPEMISMATCH;
        // Tests before multiplying, since signed overflow is undefined. At v = 922337203685477580
        // a next digit of 7 still fits, but 8 lowers the limit to 922337203685477579 and is
        // refused.
        if (v > (std::numeric_limits<long long>::max() - (c - u'0')) / 10) return DISP_E_OVERFLOW;
        v = v * 10 + (c - u'0');
    }
    out = negative ? -v : v;
    return S_OK;
}

// Folds ASCII letters alone; other characters must match exactly, independent of locale.
bool EqualsIgnoringCase(std::u16string_view a, std::u16string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        char16_t x = a[i], y = b[i];
        if (x >= u'A' && x <= u'Z') x = char16_t(x + 32);
        if (y >= u'A' && y <= u'Z') y = char16_t(y + 32);
        if (x != y) return false;
    }
    return true;
}

/// The number a scalar value stands for.
HRESULT ToNumber(const VARIANT& v, long long& out) {
    switch (v.vt) {
        case VT_EMPTY:
            out = 0;
            return S_OK;
        case VT_I2:
            out = v.iVal;
            return S_OK;
        case VT_I4:
            out = v.lVal;
            return S_OK;
        case VT_BOOL:
            // Any nonzero Boolean becomes -1, so a stored 1 and VARIANT_TRUE convert alike.
            out = v.boolVal ? -1 : 0;
            return S_OK;
        case VT_BSTR:
            return ParseInteger(kt::com::BstrView(v.bstrVal), out);
        default:
            return DISP_E_TYPEMISMATCH;
    }
}

// Declared early because ValueOfObject and Coerce call each other.
HRESULT Coerce(const VARIANT& v, USHORT flags, VARTYPE type, VARIANT* out);

/// An object's value: its DISPID_VALUE property.
HRESULT ValueOfObject(IDispatch* object, USHORT flags, VARTYPE type, VARIANT* out) {
    if (!object || (flags & VARIANT_NOVALUEPROP)) return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    kt::com::Variant value;
    HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET,
                                &none, &value, nullptr, nullptr);
    // Whatever error the object reports, the caller sees a failed conversion. No EXCEPINFO is
    // requested, so there are no strings to free.
    if (FAILED(hr)) return DISP_E_TYPEMISMATCH;
    // The value itself is not asked for its value again.
    return Coerce(value, USHORT(flags | VARIANT_NOVALUEPROP), type, out);
}

// Expects v by value and out already initialised to VT_EMPTY. The type of out is set after its
// value is ready, so a failure leaves out with nothing to release. The order of the tests matters,
// as later branches rely on the earlier ones having returned.
HRESULT Coerce(const VARIANT& v, USHORT flags, VARTYPE type, VARIANT* out) {
    // Also the one way VT_NULL and VT_ERROR convert, since ToNumber rejects both.
    if (type == VT_VARIANT || type == v.vt) return VariantCopy(out, &v);
    if (type == VT_EMPTY) return S_OK;  // out is already empty
    if (v.vt == VT_DISPATCH || v.vt == VT_UNKNOWN) {
        if (type == VT_UNKNOWN) {  // an IDispatch is an IUnknown
            out->vt = VT_UNKNOWN;
            out->punkVal = v.pdispVal;
            // The result will be released by VariantClear independently of the source, so it needs
            // its own reference.
            if (out->punkVal) out->punkVal->AddRef();
            return S_OK;
        }
        if (type == VT_DISPATCH) {
            IDispatch* d = nullptr;
            // QueryInterface already hands back a counted reference, so no AddRef follows.
            if (!v.punkVal || FAILED(v.punkVal->QueryInterface(IID_IDispatch, (void**)&d)))
                return DISP_E_TYPEMISMATCH;
            out->vt = VT_DISPATCH;
            out->pdispVal = d;
            return S_OK;
        }
        if (v.vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;
        return ValueOfObject(v.pdispVal, flags, type, out);
    }
    if (type == VT_BSTR) {
        std::string text;
        // Handled apart from ToNumber, which would make the text "0".
        if (v.vt == VT_EMPTY) {
            text = "";
        } else if (v.vt == VT_BOOL && (flags & VARIANT_ALPHABOOL)) {
            text = v.boolVal ? "True" : "False";
        } else {
            long long n = 0;
            HRESULT hr = ToNumber(v, n);
            if (FAILED(hr)) return hr;
            text = std::to_string(n);
        }
        out->bstrVal = kt::com::Utf8ToBstr(text);
        if (!out->bstrVal) return E_OUTOFMEMORY;
        out->vt = VT_BSTR;
        return S_OK;
    }
    long long n = 0;
    // The words are tried before ParseInteger, which rejects letters. They must match the whole
    // text, so "TRUE" gives -1 but " true " with blanks is a mismatch, while " 12 " is still
    // accepted as a number.
    if (type == VT_BOOL && v.vt == VT_BSTR) {
        auto text = kt::com::BstrView(v.bstrVal);
        if (EqualsIgnoringCase(text, u"true"))
            n = -1;
        else if (EqualsIgnoringCase(text, u"false"))
            n = 0;
        else if (HRESULT hr = ToNumber(v, n); FAILED(hr))
            return hr;
    } else if (HRESULT hr = ToNumber(v, n); FAILED(hr)) {
        return hr;
    }
    switch (type) {
        case VT_I2:
            // The number is held in a long long so the range can be tested before narrowing: 40000
            // gives DISP_E_OVERFLOW, not a wrapped negative.
            if (n < std::numeric_limits<SHORT>::min() || n > std::numeric_limits<SHORT>::max())
                return DISP_E_OVERFLOW;
            out->iVal = SHORT(n);
            break;
        case VT_I4:
            if (n < std::numeric_limits<LONG>::min() || n > std::numeric_limits<LONG>::max())
                return DISP_E_OVERFLOW;
            out->lVal = LONG(n);
            break;
        case VT_BOOL:
            // No range test is needed: any nonzero number, 70000 for instance, is True.
            out->boolVal = n ? VARIANT_TRUE : VARIANT_FALSE;
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    out->vt = type;
    return S_OK;
}

}  // namespace

void VariantInit(VARIANT* v) {
    if (!v) return;
    std::memset(v, 0, sizeof *v);
    v->vt = VT_EMPTY;
}

// Reads vt first, so v must have been initialised. An unknown type is left untouched, because what
// it owns cannot be told.
HRESULT VariantClear(VARIANT* v) {
    if (!v) return E_INVALIDARG;
    if (!IsKnownType(v->vt)) return DISP_E_BADVARTYPE;
    // Switches on the full vt, so VT_BYREF|VT_BSTR takes the default branch and the caller's
    // string is not freed.
    switch (v->vt) {
        case VT_BSTR:
            SysFreeString(v->bstrVal);
            break;
        case VT_UNKNOWN:
            if (v->punkVal) v->punkVal->Release();
            break;
        case VT_DISPATCH:
            if (v->pdispVal) v->pdispVal->Release();
            break;
        default:
            break;  // plain values and references own nothing
    }
    VariantInit(v);
    return S_OK;
}

HRESULT VariantCopy(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
    if (dst == src) return S_OK;
    VARIANT copy = *src;
    if (src->vt == VT_BSTR && src->bstrVal) {
        // Copies by byte length, which preserves embedded NULs and an odd last byte.
        copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<const char*>(src->bstrVal),
                                             SysStringByteLen(src->bstrVal));
        if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_UNKNOWN || src->vt == VT_DISPATCH) && src->punkVal) {
        src->punkVal->AddRef();
    }
    // Cleared after the copy is complete, since src may depend on something dst keeps alive. dst
    // must hold an initialised VARIANT; if its type is unknown, the new string or reference is
    // given back.
    HRESULT hr = VariantClear(dst);
    if (FAILED(hr)) {
        VariantClear(&copy);
        return hr;
    }
    *dst = copy;
    return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dst, const VARIANT* src) {
    if (!dst || !src) return E_INVALIDARG;
    if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
    // The view borrows what src refers to and must not be cleared; the VariantCopy below makes the
    // owned value.
    VARIANT view;
    HRESULT hr = Dereference(src, &view);
    if (FAILED(hr)) return hr;
    kt::com::Variant copy;
    hr = VariantCopy(&copy, &view);
    if (FAILED(hr)) return hr;
    VariantClear(dst);
    *dst = copy.Detach();
    return S_OK;
}

HRESULT VariantChangeType(VARIANT* dst, const VARIANT* src, USHORT flags, VARTYPE type) {
    if (!dst || !src) return E_INVALIDARG;
    if (!IsKnownType(src->vt)) return DISP_E_BADVARTYPE;
    // VT_VARIANT is let through separately because IsKnownType refuses it by value; Coerce treats
    // it as a request for a plain copy.
    if ((type & VT_BYREF) || (type != VT_VARIANT && !IsKnownType(type))) return DISP_E_BADVARTYPE;
    VARIANT view;
    HRESULT hr = Dereference(src, &view);
    if (FAILED(hr)) return hr;
    // Starts as VT_EMPTY, as Coerce requires, and frees itself on failure. For a VT_BYREF|VT_I4
    // source pointing at 5 and a VT_BSTR target, the view holds 5, this holds "5", and dst then
    // takes the string over.
    kt::com::Variant result;
    hr = Coerce(view, flags, type, &result);
    if (FAILED(hr)) return hr;
    // dst may be src: the result is complete before dst is released.
    VariantClear(dst);
    *dst = result.Detach();
    return S_OK;
}

namespace kt::com {

std::size_t detail::ValueSize(VARTYPE vt) {
    switch (vt) {
        case VT_I2:
            return sizeof(SHORT);
        case VT_BOOL:
            return sizeof(VARIANT_BOOL);
        case VT_I4:
            return sizeof(LONG);
        case VT_ERROR:
            return sizeof(SCODE);
        case VT_BSTR:
            return sizeof(BSTR);
        case VT_DISPATCH:
            return sizeof(IDispatch*);
        case VT_UNKNOWN:
            return sizeof(IUnknown*);
        default:
            return 0;
    }
}

// Every member of the value union starts where `byref` does.
void detail::LoadValue(VARIANT& v, VARTYPE vt, const void* from) {
    // Clears the whole value first, because a short type such as VT_I2 fills just part of the
    // union.
    VariantInit(&v);
    v.vt = vt;
    std::memcpy(&v.byref, from, ValueSize(vt));
}

// The size follows v.vt, so a v that is itself by reference writes nothing. The value previously
// at the target is not released.
void detail::StoreValue(const VARIANT& v, void* to) { std::memcpy(to, &v.byref, ValueSize(v.vt)); }

// The added reference balances the Release in the destructor. A null object gives a VT_DISPATCH
// holding null.
Variant::Variant(IDispatch* object) : Variant() {
    Set(VT_DISPATCH, pdispVal, object);
    if (object) object->AddRef();
}

BSTR Utf8ToBstr(std::string_view utf8) {
    std::u16string w = Utf8ToUtf16(utf8);
    // Empty text still passes a non-null pointer, so the result is an allocated empty string, not
    // the null BSTR.
    return SysAllocStringLen(w.data(), UINT(w.size()));
}

BSTR AnsiToBstr(std::string_view ansi) {
    std::u16string w = AnsiToUtf16(ansi);
    return SysAllocStringLen(w.data(), UINT(w.size()));
}

std::string BstrToUtf8(BSTR text) { return Utf16ToUtf8(BstrView(text)); }
std::string BstrToAnsi(BSTR text) { return Utf16ToAnsi(BstrView(text)); }

void ClearExcepInfo(EXCEPINFO* info) {
    if (!info) return;
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrHelpFile);
    // Zeroing drops the freed pointers, so clearing the same structure again does nothing.
    std::memset(info, 0, sizeof *info);
}

}  // namespace kt::com
