/// Type libraries as data: a library's identity, its interfaces with their method
/// tables (which also drive IDispatch), its classes; ITypeInfo/ITypeLib over that
/// data, and writing the library's registry entries.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "platform/com/oleauto.h"

// Type flags (the values the interface definition language gives them).
inline constexpr WORD TYPEFLAG_FAPPOBJECT = 0x01;
inline constexpr WORD TYPEFLAG_FCANCREATE = 0x02;
inline constexpr WORD TYPEFLAG_FHIDDEN = 0x10;
inline constexpr WORD TYPEFLAG_FCONTROL = 0x20;
inline constexpr WORD TYPEFLAG_FDUAL = 0x40;
inline constexpr WORD TYPEFLAG_FNONEXTENSIBLE = 0x80;
inline constexpr WORD TYPEFLAG_FOLEAUTOMATION = 0x100;

namespace kt::com {

class Module;

/// Direction of a parameter, as the interface definition declares it.
enum class ParamDir : BYTE {
    In,      // passed by value
    Out,     // [out]: a pointer the method fills
    InOut,   // [in, out]: a pointer to a value the method reads and may replace
    RetVal,  // [out, retval]: the last parameter, the call's result for automation
};

struct ParamDesc {
    const char* name = nullptr;  // may be null
    VARTYPE vt = VT_EMPTY;       // the value's type (for pointers, what they point to)
    ParamDir dir = ParamDir::In;
};

enum class InvokeKind : WORD {
    Method = DISPATCH_METHOD,
    PropertyGet = DISPATCH_PROPERTYGET,
    PropertyPut = DISPATCH_PROPERTYPUT,
};

/// Calls one vtable method of the interface `self` points to. `slots` holds one
/// VARIANT per parameter, of the parameter's vt: the value for an In parameter,
/// the value to be filled (or read and replaced) for the others.
using MethodThunk = HRESULT (*)(IUnknown* self, VARIANT* slots);

inline constexpr std::size_t kMaxParams = 8;

/// One member of a dispatch interface. A property's get and put are two entries
/// with the same DISPID. Build entries with kt::com::Method (dispatch.h).
struct MethodDesc {
    const char* name = nullptr;
    DISPID dispid = DISPID_UNKNOWN;
    InvokeKind kind = InvokeKind::Method;
    const char* help = nullptr;  // the member's help string (UTF-8)
    ParamDesc params[kMaxParams]{};
    BYTE paramCount = 0;
    MethodThunk call = nullptr;

    constexpr std::span<const ParamDesc> Params() const { return {params, paramCount}; }
    constexpr bool HasRetval() const {
        return paramCount > 0 && params[paramCount - 1].dir == ParamDir::RetVal;
    }
};

struct InterfaceDesc {
    IID iid;
    const char* name;
    const char* doc;  // documentation string
    WORD flags;       // TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION ...
    std::span<const MethodDesc> methods;

    /// The member with this DISPID and kind; null when there is none.
    constexpr const MethodDesc* Find(DISPID id, InvokeKind kind) const {
        for (const MethodDesc& m : methods)
            if (m.dispid == id && m.kind == kind) return &m;
        return nullptr;
    }
};

struct CoClassDesc {
    CLSID clsid;
    const char* name;
    const char* doc;
    WORD flags;  // TYPEFLAG_FCANCREATE for a creatable class
    const InterfaceDesc* defaultInterface;
};

struct TypeLibDesc {
    GUID libid;
    const char* name;
    WORD major;
    WORD minor;
    LCID lcid;
    const char* helpString;
    std::span<const InterfaceDesc* const> interfaces;
    std::span<const CoClassDesc> coclasses;
};

}  // namespace kt::com

struct ITypeLib;

/// The description of one interface or class. Strings come back as new BSTRs.
struct ITypeInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{00020401-0000-0000-C000-000000000046}");
    /// MEMBERID_NIL: the type's name and documentation; a DISPID: the member's
    /// name and help string. Any out-pointer may be null. TYPE_E_ELEMENTNOTFOUND
    /// for an unknown member.
    STDMETHOD(GetDocumentation)
    (MEMBERID memid, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
    /// As IDispatch::GetIDsOfNames: a member, then parameter names of it.
    STDMETHOD(GetIDsOfNames)(LPOLESTR* names, UINT count, MEMBERID* ids) = 0;
    /// The member's name followed by its parameter names, at most maxNames.
    STDMETHOD(GetNames)(MEMBERID memid, BSTR* names, UINT maxNames, UINT* count) = 0;
    /// The library and the index in it; E_NOTIMPL for a type info made on its own.
    STDMETHOD(GetContainingTypeLib)(ITypeLib** lib, UINT* index) = 0;
    /// The data behind this type: exactly one of the two is non-null.
    STDMETHOD_(const kt::com::InterfaceDesc*, GetInterfaceDesc)() = 0;
    STDMETHOD_(const kt::com::CoClassDesc*, GetCoClassDesc)() = 0;
};

/// A type library: its interfaces (indexes first) and then its classes.
struct ITypeLib : IUnknown {
    static constexpr IID iid = MakeGuid("{00020402-0000-0000-C000-000000000046}");
    STDMETHOD_(UINT, GetTypeInfoCount)() = 0;
    STDMETHOD(GetTypeInfo)(UINT index, ITypeInfo** info) = 0;
    /// By IID or CLSID; TYPE_E_ELEMENTNOTFOUND when the library has neither.
    STDMETHOD(GetTypeInfoOfGuid)(REFGUID guid, ITypeInfo** info) = 0;
    /// index -1: the library's own name and help string.
    STDMETHOD(GetDocumentation)
    (INT index, BSTR* name, BSTR* docString, DWORD* helpContext, BSTR* helpFile) = 0;
    STDMETHOD_(const kt::com::TypeLibDesc*, GetLibDesc)() = 0;
};

namespace kt::com {

/// Type information over a description. The description must outlive the object;
/// `owner`, the module the description lives in (may be null), is locked while
/// the object exists so that its library stays loaded.
PLATFORM_API HRESULT CreateTypeInfo(const InterfaceDesc& desc, Module* owner, ITypeInfo** info);
PLATFORM_API HRESULT CreateTypeLib(const TypeLibDesc& desc, Module* owner, ITypeLib** lib);

/// The registry key of a library version below HKEY_CLASSES_ROOT:
/// "TypeLib\{LIBID}\<major>.<minor>" (hexadecimal, as type library versions are kept).
PLATFORM_API std::string TypeLibKey(const TypeLibDesc& desc);

/// Writes the library's entries below HKEY_CLASSES_ROOT, replacing older ones:
///   TypeLib\{LIBID}\<ver>            default = help string (the name when none)
///   TypeLib\{LIBID}\<ver>\<lcid>\linux default = modulePath   (lcid in hexadecimal)
///   TypeLib\{LIBID}\<ver>\FLAGS      default = "0"
///   TypeLib\{LIBID}\<ver>\HELPDIR    default = helpDir, or the module's folder
///   Interface\{IID}                  default = interface name, for each interface,
///   Interface\{IID}\TypeLib          default = {LIBID}, "Version" = "<ver>"
/// TYPE_E_REGISTRYACCESS when the store cannot be written.
PLATFORM_API HRESULT RegisterTypeLib(const TypeLibDesc& desc, std::string_view modulePath,
                                     std::string_view helpDir = {});
/// Removes this version of the library (the LIBID key too once no version is
/// left) and the Interface keys that name this library. Absent entries are fine.
PLATFORM_API HRESULT UnRegisterTypeLib(const TypeLibDesc& desc);

}  // namespace kt::com
