/// Error information objects and the calling thread's current one.
#include "platform/com/errorinfo.h"

#include "platform/com/object.h"

namespace {

// Stores the details of an error and keeps one current error object per thread. The object is
// filled through ICreateErrorInfo and read through IErrorInfo. ReportError creates one, fills it
// and installs it for the thread; GetErrorInfo later takes it away again.
class ErrorInfo final : public kt::com::ComObject<ErrorInfo, IErrorInfo, ICreateErrorInfo> {
public:
    STDMETHOD(GetGUID)(GUID* guid) override {
        if (!guid) return E_INVALIDARG;
        *guid = guid_;
        return S_OK;
    }
    STDMETHOD(GetSource)(BSTR* source) override { return Give(source_, source); }
    STDMETHOD(GetDescription)(BSTR* description) override {
        return Give(description_, description);
    }
    STDMETHOD(GetHelpFile)(BSTR* helpFile) override { return Give(helpFile_, helpFile); }
    STDMETHOD(GetHelpContext)(DWORD* helpContext) override {
        if (!helpContext) return E_INVALIDARG;
        *helpContext = helpContext_;
        return S_OK;
    }

    STDMETHOD(SetGUID)(REFGUID guid) override {
        guid_ = guid;
        return S_OK;
    }
    STDMETHOD(SetSource)(LPCOLESTR source) override { return Keep(source_, source); }
    STDMETHOD(SetDescription)(LPCOLESTR description) override {
        return Keep(description_, description);
    }
    STDMETHOD(SetHelpFile)(LPCOLESTR helpFile) override { return Keep(helpFile_, helpFile); }
    STDMETHOD(SetHelpContext)(DWORD helpContext) override {
        helpContext_ = helpContext;
        return S_OK;
    }

private:
    // Each call hands out a separate copy that the caller must free; the held string stays for
    // further reads.
    static HRESULT Give(const kt::com::BStr& held, BSTR* out) {
        if (!out) return E_INVALIDARG;
        *out = held.Copy();
        return S_OK;
    }
    static HRESULT Keep(kt::com::BStr& held, LPCOLESTR text) {
        held = kt::com::BStr(text);
        return S_OK;
    }

    GUID guid_ = GUID_NULL;
    kt::com::BStr source_, description_, helpFile_;
    DWORD helpContext_ = 0;
};

// Returns a reference so that setting and taking work on the same pointer. Each thread starts with
// an empty one.
ComPtr<IErrorInfo>& CurrentErrorInfo() {
    thread_local ComPtr<IErrorInfo> current;
    return current;
}

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = ErrorInfo::Make().Detach();
    return S_OK;
}

HRESULT SetErrorInfo(DWORD, IErrorInfo* info) {
    // ReportError passes a pointer from a temporary that dies with its statement, so the slot has
    // to hold a reference of its own.
    CurrentErrorInfo() = ComPtr<IErrorInfo>(info);
    return S_OK;
}

HRESULT GetErrorInfo(DWORD, IErrorInfo** info) {
    if (!info) return E_INVALIDARG;
    *info = CurrentErrorInfo().Detach();
    return *info ? S_OK : S_FALSE;
}

namespace kt::com {

HRESULT ReportError(HRESULT hr, REFIID iid, std::string_view description, std::string_view source) {
    ComPtr<ICreateErrorInfo> create;
    // The method's own failure code is returned even when no error object could be made.
    if (FAILED(CreateErrorInfo(create.Put()))) return hr;
    create->SetGUID(iid);
    create->SetDescription(BStr(Utf8ToUtf16(description)).Get());
    if (!source.empty()) create->SetSource(BStr(Utf8ToUtf16(source)).Get());
    SetErrorInfo(0, create.As<IErrorInfo>().Get());
    return hr;
}

}  // namespace kt::com
