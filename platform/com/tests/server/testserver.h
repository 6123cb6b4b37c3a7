/// The test server's dual interface, its table and identities, shared by the
/// server library and the tests that load it by class id.
#pragma once

#include "platform/com/com.h"

inline constexpr CLSID CLSID_TestRecorder = MakeGuid("{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}");
/// Served by the test server too; the tests also build a class of this id into
/// the test program, which a registration of the server then replaces.
inline constexpr CLSID CLSID_TestReplaceable = MakeGuid("{2084E893-44F5-4334-AA09-22361C096A23}");
inline constexpr GUID LIBID_TestServer = MakeGuid("{7C160BB6-892B-4C6E-9435-B70FDC857E37}");

/// A recorder in miniature: a property get/put on one DISPID, a method with an
/// [out, retval] result, one that says where the object comes from, one that fails.
struct ITestRecorder : IDispatch {
    static constexpr IID iid = MakeGuid("{2540EE4B-C6C5-41A2-A02C-E7A0B39CB6A0}");
    STDMETHOD(get_OutputFilename)(BSTR* pVal) = 0;
    STDMETHOD(put_OutputFilename)(BSTR newVal) = 0;
    STDMETHOD(Add)(LONG a, LONG b, LONG* ret) = 0;
    /// "test server" from the server library, something else from other builds.
    STDMETHOD(Origin)(BSTR* ret) = 0;
    /// Returns `code` with error information "Recorder failed".
    STDMETHOD(Fail)(LONG code) = 0;
};

inline constexpr kt::com::MethodDesc kITestRecorderMethods[] = {
    kt::com::Method<&ITestRecorder::get_OutputFilename>(2, "OutputFilename", kt::com::kPropGet,
                                                        "Property OutputFilename", {"pVal"}),
    kt::com::Method<&ITestRecorder::put_OutputFilename>(2, "OutputFilename", kt::com::kPropPut,
                                                        "Property OutputFilename", {"newVal"}),
    kt::com::Method<&ITestRecorder::Add>(3, "Add", kt::com::kMethod | kt::com::kRetval,
                                         "Method Add", {"a", "b", "ret"}),
    kt::com::Method<&ITestRecorder::Origin>(4, "Origin", kt::com::kMethod | kt::com::kRetval,
                                            "Method Origin"),
    kt::com::Method<&ITestRecorder::Fail>(5, "Fail", kt::com::kMethod, "Method Fail", {"code"}),
};

inline constexpr kt::com::InterfaceDesc kITestRecorderDesc{
    ITestRecorder::iid, "ITestRecorder", "ITestRecorder Interface",
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION, kITestRecorderMethods};

inline constexpr const kt::com::InterfaceDesc* kTestServerInterfaces[] = {&kITestRecorderDesc};
inline constexpr kt::com::CoClassDesc kTestServerClasses[] = {
    {CLSID_TestRecorder, "TestRecorder", "TestRecorder Class", TYPEFLAG_FCANCREATE,
     &kITestRecorderDesc},
};
inline constexpr kt::com::TypeLibDesc kTestServerLib{
    LIBID_TestServer,      "KTTESTLib",       1, 10, 0x409, "Kt test server 1.10",
    kTestServerInterfaces, kTestServerClasses};

/// A complete ITestRecorder over an origin text; the server and the test program
/// each build it into their own module.
class TestRecorderBase
    : public kt::com::ComObject<TestRecorderBase,
                                kt::com::Dispatch<ITestRecorder, kITestRecorderDesc>,
                                kt::com::SupportErrorInfo<ITestRecorder>> {
public:
    explicit TestRecorderBase(const char* origin) : origin_(origin) {}

    STDMETHOD(get_OutputFilename)(BSTR* pVal) override {
        if (!pVal) return E_POINTER;
        *pVal = name_.Copy();
        return S_OK;
    }
    STDMETHOD(put_OutputFilename)(BSTR newVal) override {
        name_ = kt::com::BStr(kt::com::BstrView(newVal));
        return S_OK;
    }
    STDMETHOD(Add)(LONG a, LONG b, LONG* ret) override {
        if (!ret) return E_POINTER;
        *ret = a + b;
        return S_OK;
    }
    STDMETHOD(Origin)(BSTR* ret) override {
        if (!ret) return E_POINTER;
        *ret = kt::com::Utf8ToBstr(origin_);
        return S_OK;
    }
    STDMETHOD(Fail)(LONG code) override {
        return kt::com::ReportError(HRESULT(code), ITestRecorder::iid, "Recorder failed",
                                    "TestRecorder");
    }

private:
    const char* origin_;
    kt::com::BStr name_;
};
