/// Error information: ISupportErrorInfo, and the per-thread IErrorInfo that a
/// failing method leaves for its automation caller.
#pragma once

#include <string_view>

#include "platform/com/oleauto.h"

/// Says which of an object's interfaces leave error information on failure.
struct ISupportErrorInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{DF0B3D60-548F-101B-8E65-08002B2BD119}");
    /// S_OK when methods of `riid` set error information, S_FALSE otherwise.
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) = 0;
};

/// A description of an error: the interface it happened on, its source and text.
struct IErrorInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{1CF2B120-547D-101B-8E65-08002B2BD119}");
    STDMETHOD(GetGUID)(GUID* guid) = 0;
    STDMETHOD(GetSource)(BSTR* source) = 0;
    STDMETHOD(GetDescription)(BSTR* description) = 0;
    STDMETHOD(GetHelpFile)(BSTR* helpFile) = 0;
    STDMETHOD(GetHelpContext)(DWORD* helpContext) = 0;
};

/// Fills in an error description; the same object answers IErrorInfo.
struct ICreateErrorInfo : IUnknown {
    static constexpr IID iid = MakeGuid("{22F03340-547D-101B-8E65-08002B2BD119}");
    STDMETHOD(SetGUID)(REFGUID guid) = 0;
    STDMETHOD(SetSource)(LPCOLESTR source) = 0;
    STDMETHOD(SetDescription)(LPCOLESTR description) = 0;
    STDMETHOD(SetHelpFile)(LPCOLESTR helpFile) = 0;
    STDMETHOD(SetHelpContext)(DWORD helpContext) = 0;
};

PLATFORM_API HRESULT CreateErrorInfo(ICreateErrorInfo** info);
/// Makes `info` (may be null) this thread's error information, replacing any.
PLATFORM_API HRESULT SetErrorInfo(DWORD reserved, IErrorInfo* info);
/// Takes this thread's error information: S_FALSE and null when there is none.
PLATFORM_API HRESULT GetErrorInfo(DWORD reserved, IErrorInfo** info);

namespace kt::com {

/// Sets this thread's error information and returns `hr`, so that a method can
/// end with `return ReportError(E_FAIL, uuidof<IFoo>(), "...")`. Texts are UTF-8.
PLATFORM_API HRESULT ReportError(HRESULT hr, REFIID iid, std::string_view description,
                                 std::string_view source = {});

/// ISupportErrorInfo for an object: S_OK for the interfaces listed, S_FALSE for
/// any other. List it among a ComObject's interfaces.
template <class... Interfaces>
class SupportErrorInfo : public ISupportErrorInfo {
public:
    STDMETHOD(InterfaceSupportsErrorInfo)(REFIID riid) override {
        return ((riid == uuidof<Interfaces>()) || ...) ? S_OK : S_FALSE;
    }
};

}  // namespace kt::com
