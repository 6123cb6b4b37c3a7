/// Table-driven IDispatch: name lookup and Invoke with argument conversion,
/// by-reference out-parameters and the retval.
#include "platform/com/dispatch.h"

#include <cstring>
#include <vector>

#include "platform/com/errorinfo.h"

namespace kt::com {
namespace {

// Resolves automation names to DISPIDs and runs late-bound calls against a method table.
// DispInvoke picks an entry with FindEntry, works out which argument feeds each parameter, fills a
// Frame of slots, calls the entry's thunk and then moves results back into the caller's storage.
// Arguments are prepared before the call, so one that cannot be converted ends the invoke without
// running the method. Each slot then has one owner: it is cleared here or its value is handed to
// the caller. DispIdOf and DispCall are the client side and work on any IDispatch.
char FoldAscii(char c) { return c >= 'A' && c <= 'Z' ? char(c + 32) : c; }

/// Table names are ASCII; automation matches them without regard to case.
bool SameName(const char* tableName, std::string_view name) {
    // Method leaves parameter names null when a table gives none, so such a parameter matches no
    // name.
    if (!tableName) return false;
    std::string_view t(tableName);
    if (t.size() != name.size()) return false;
    for (std::size_t i = 0; i < t.size(); ++i)
        if (FoldAscii(t[i]) != FoldAscii(name[i])) return false;
    return true;
}

// Put flags are tested first and share one entry kind, so PROPERTYPUTREF reaches the ordinary put.
const MethodDesc* FindEntry(const InterfaceDesc& desc, DISPID id, WORD flags) {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))
        return desc.Find(id, InvokeKind::PropertyPut);
    if (flags & DISPATCH_METHOD)
        if (const MethodDesc* m = desc.Find(id, InvokeKind::Method)) return m;
    if (flags & DISPATCH_PROPERTYGET) return desc.Find(id, InvokeKind::PropertyGet);
    return nullptr;
}

/// Where an [out] or [in, out] argument's value lives: a caller's variable of the
/// parameter's type, or a caller's VARIANT.
struct Target {
    void* field = nullptr;
    VARIANT* variant = nullptr;
};

// Follows up to two levels of reference. For VT_I4, a VT_BYREF|VT_VARIANT argument whose inner
// VARIANT is VT_BYREF|VT_I4 yields the innermost LONG as field; with any other inner type the
// inner VARIANT itself is the target. False means there is nowhere to write back to.
bool Resolve(const VARIANT& arg, VARTYPE vt, Target& t) {
    if (arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal) {
        VARIANT* inner = arg.pvarVal;
        if (vt != VT_VARIANT && inner->vt == (VT_BYREF | vt) && inner->byref)
            t.field = inner->byref;
        else
            t.variant = inner;
        return true;
    }
    if (vt != VT_VARIANT && arg.vt == (VT_BYREF | vt) && arg.byref) {
        t.field = arg.byref;
        return true;
    }
    return false;
}

/// Releases what a caller's variable holds (an [out] target about to be overwritten).
void ReleaseField(void* field, VARTYPE vt) {
    VARIANT old;
    detail::LoadValue(old, vt, field);
    VariantClear(&old);
}

/// One call's parameters: their slots and where Out/InOut values go back to.
struct Frame {
    VARIANT slots[kMaxParams];
    Target targets[kMaxParams];
    Frame() {
        // Discard also clears the slot whose conversion failed, so every slot must be a valid
        // empty VARIANT from the start.
        for (VARIANT& v : slots) VariantInit(&v);
    }
};

HRESULT Fail(HRESULT hr, const InterfaceDesc& desc, IUnknown* self, EXCEPINFO* excep) {
    if (!excep) return hr;
    // The string pointers must be null when no error information is found, because the caller
    // frees whatever they hold.
    std::memset(excep, 0, sizeof *excep);
    excep->scode = hr;
    ComPtr<ISupportErrorInfo> support;
    if (SUCCEEDED(self->QueryInterface(ISupportErrorInfo::iid, support.PutVoid())) &&
        support->InterfaceSupportsErrorInfo(desc.iid) == S_OK) {
        ComPtr<IErrorInfo> info;
        // This takes the information off the thread, so a later failure cannot report it again.
        if (GetErrorInfo(0, info.Put()) == S_OK && info) {
            info->GetDescription(&excep->bstrDescription);
            info->GetSource(&excep->bstrSource);
            info->GetHelpFile(&excep->bstrHelpFile);
            info->GetHelpContext(&excep->dwHelpContext);
        }
    }
    return DISP_E_EXCEPTION;
}

/// Releases the slots of parameters [0, count) that were prepared, on a path
/// where the method was not called. InOut slots only borrow the caller's value.
void Discard(const MethodDesc& m, Frame& f, UINT count) {
    for (UINT i = 0; i < count; ++i)
        if (m.params[i].dir != ParamDir::InOut) VariantClear(&f.slots[i]);
}

}  // namespace

HRESULT DispGetIDsOfNames(const InterfaceDesc& desc, REFIID riid, LPOLESTR* names, UINT count,
                          DISPID* dispids) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    if (!names || !dispids || count == 0) return E_INVALIDARG;
    // DISPID_UNKNOWN doubles as the "not found yet" mark for the parameter search below.
    for (UINT i = 0; i < count; ++i) dispids[i] = DISPID_UNKNOWN;

    std::string member = Utf16ToUtf8(names[0] ? std::u16string_view(names[0]) : u"");
    const MethodDesc* first = nullptr;
    // The first match is enough, since a property's get and put entries carry the same DISPID.
    for (const MethodDesc& m : desc.methods)
        if (SameName(m.name, member)) {
            first = &m;
            break;
        }
    if (!first) return DISP_E_UNKNOWNNAME;
    dispids[0] = first->dispid;

    // Parameter names: their index in any entry of that member (get, put or method).
    HRESULT hr = S_OK;
    for (UINT i = 1; i < count; ++i) {
        std::string param = Utf16ToUtf8(names[i] ? std::u16string_view(names[i]) : u"");
        for (const MethodDesc& m : desc.methods) {
            // Goes through all entries of the member, because one may name parameters that another
            // leaves unnamed; the first hit wins.
            if (m.dispid != first->dispid || dispids[i] != DISPID_UNKNOWN) continue;
            for (BYTE k = 0; k < m.paramCount; ++k)
                if (SameName(m.params[k].name, param)) {
                    dispids[i] = k;
                    break;
                }
        }
        // An unknown parameter does not end the loop; the remaining names still get their ids.
        if (dispids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
}

HRESULT DispInvoke(const InterfaceDesc& desc, IUnknown* self, DISPID dispid, REFIID riid,
                   WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* excep,
                   UINT* argErr) {
    if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
    // More named than total arguments would make the unsigned subtraction for positional wrap
    // around.
    if (!self || !params || (params->cArgs && !params->rgvarg) ||
        params->cNamedArgs > params->cArgs || (params->cNamedArgs && !params->rgdispidNamedArgs))
        return E_INVALIDARG;
    const MethodDesc* m = FindEntry(desc, dispid, flags);
    if (!m || !m->call) return DISP_E_MEMBERNOTFOUND;

    const UINT total = m->paramCount;
    // The retval travels through result, not rgvarg: five parameters ending in a retval take four
    // arguments.
    const UINT given = total - (m->HasRetval() ? 1 : 0);
    if (params->cArgs != given) return DISP_E_BADPARAMCOUNT;

    // Which rgvarg entry feeds each parameter: positional ones from the end of
    // rgvarg, named ones by the parameter index their DISPID gives.
    int source[kMaxParams];
    // -1 marks a parameter without an argument. The retval keeps it, which is harmless because its
    // case below never reads source.
    for (int& s : source) s = -1;
    const UINT positional = params->cArgs - params->cNamedArgs;
    // With four arguments, one of them named, parameters 0, 1 and 2 read rgvarg[3], [2] and [1];
    // the named one sits at rgvarg[0].
    for (UINT k = 0; k < positional; ++k) source[k] = int(params->cArgs - 1 - k);
    for (UINT j = 0; j < params->cNamedArgs; ++j) {
        DISPID id = params->rgdispidNamedArgs[j];
        // The new value is the last parameter. given is at least 1 here, as a named argument
        // exists and the counts are equal.
        if (id == DISPID_PROPERTYPUT && m->kind == InvokeKind::PropertyPut) id = DISPID(given - 1);
        // Rejecting repeats matters: with exactly given arguments and no parameter fed twice,
        // every non-retval parameter ends up with a source, so the indexing below never uses -1.
        if (id < 0 || UINT(id) >= given || source[id] != -1) {
            if (argErr) *argErr = j;
            return DISP_E_PARAMNOTFOUND;
        }
        source[id] = int(j);
    }

    Frame f;
    for (UINT i = 0; i < total; ++i) {
        const ParamDesc& p = m->params[i];
        VARIANT& slot = f.slots[i];
        HRESULT hr = S_OK;
        switch (p.dir) {
            case ParamDir::In:
                // The slot gets its own converted value, which is cleared after the call; the
                // caller's argument is not changed.
                hr = VariantChangeType(&slot, &params->rgvarg[source[i]], 0, p.vt);
                break;
            case ParamDir::Out:
            case ParamDir::InOut: {
                Target& t = f.targets[i];
                if (!Resolve(params->rgvarg[source[i]], p.vt, t)) {
                    hr = DISP_E_TYPEMISMATCH;
                    break;
                }
                if (p.dir == ParamDir::Out) {
                    // The thunk passes the method a pointer to the value inside the slot, so the
                    // type must be set beforehand for the later store or clear. A VARIANT
                    // parameter starts empty and the method sets its type.
                    slot.vt = p.vt == VT_VARIANT ? VARTYPE(VT_EMPTY) : p.vt;
                } else if (t.field) {
                    detail::LoadValue(slot, p.vt, t.field);
                } else {
                    // The caller's VARIANT takes the parameter's type first.
                    if (p.vt != VT_VARIANT) hr = VariantChangeType(t.variant, t.variant, 0, p.vt);
                    // A plain struct copy: slot and the caller's VARIANT now share one value,
                    // which is why Discard must not clear it.
                    if (SUCCEEDED(hr)) slot = *t.variant;
                }
                break;
            }
            case ParamDir::RetVal:
                slot.vt = p.vt == VT_VARIANT ? VARTYPE(VT_EMPTY) : p.vt;
                break;
        }
        if (FAILED(hr)) {
            Discard(*m, f, i + 1);
            // Reports the position in rgvarg, not the parameter index: the first of four
            // positional arguments is 3.
            if (argErr) *argErr = UINT(source[i]);
            return hr == DISP_E_OVERFLOW || hr == E_OUTOFMEMORY ? hr : DISP_E_TYPEMISMATCH;
        }
    }

    const HRESULT hr = m->call(self, f.slots);

    // Runs after a failed call too, since In copies must be released and InOut values written back
    // either way.
    for (UINT i = 0; i < total; ++i) {
        const ParamDesc& p = m->params[i];
        VARIANT& slot = f.slots[i];
        const Target& t = f.targets[i];
        switch (p.dir) {
            case ParamDir::In:
                VariantClear(&slot);
                break;
            case ParamDir::InOut:
                // The method may have replaced the value; the caller owns what is there now.
                if (t.field)
                    detail::StoreValue(slot, t.field);
                else
                    *t.variant = slot;
                break;
            case ParamDir::Out:
                if (FAILED(hr)) {
                    // A method may have set its output before failing, so the slot is released.
                    VariantClear(&slot);
                } else if (t.field) {
                    // The old value goes only now that the method has succeeded, and before the
                    // store overwrites it.
                    ReleaseField(t.field, p.vt);
                    detail::StoreValue(slot, t.field);
                } else {
                    // The struct copy that follows moves ownership to the caller, so the slot is
                    // not cleared afterwards.
                    VariantClear(t.variant);
                    *t.variant = slot;
                }
                break;
            case ParamDir::RetVal:
                if (SUCCEEDED(hr) && result) {
                    VariantClear(result);
                    *result = slot;
                } else {
                    // Also reached on success when the caller passed no result; the returned value
                    // would leak otherwise.
                    VariantClear(&slot);
                }
                break;
        }
    }
    if (FAILED(hr)) return Fail(hr, desc, self, excep);
    return hr;
}

HRESULT DispIdOf(IDispatch* object, std::string_view name, DISPID* dispid) {
    if (!object || !dispid) return E_INVALIDARG;
    std::u16string wide = Utf8ToUtf16(name);
    // LPOLESTR is not const, so the call needs this writable, null-terminated buffer, which must
    // outlive it.
    LPOLESTR names[] = {wide.data()};
    return object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, dispid);
}

HRESULT DispCall(IDispatch* object, DISPID dispid, WORD flags, std::span<const VARIANT> args,
                 VARIANT* result, EXCEPINFO* excep, UINT* argErr) {
    if (!object) return E_INVALIDARG;
    // Shallow copies in rgvarg order: {a, b, c} becomes {c, b, a}. Nothing here clears them.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPID putId = DISPID_PROPERTYPUT;
    // Named arguments come first in rgvarg, and reversing has put the new value, last in args, at
    // index 0, where putId applies.
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) && !args.empty();
    DISPPARAMS params{reversed.data(), put ? &putId : nullptr, UINT(reversed.size()),
                      put ? 1u : 0u};
    return object->Invoke(dispid, IID_NULL, LOCALE_USER_DEFAULT, flags, &params, result, excep,
                          argErr);
}

}  // namespace kt::com
