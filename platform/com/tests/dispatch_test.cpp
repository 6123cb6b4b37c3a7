/// Table-driven IDispatch: calls by DISPID with the argument forms automation
/// clients pass, name lookup, error reporting and type information.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/com/com.h"

namespace {

using kt::com::BStr;
using kt::com::DispCall;
using kt::com::Variant;

/// Members shaped like those of the engine and the relay control.
struct IProbe : IDispatch {
    static constexpr IID iid = MakeGuid("{76CE17E9-7240-45BF-B016-8F56E655D38E}");
    STDMETHOD(get_Name)(BSTR* pVal) = 0;
    STDMETHOD(put_Name)(BSTR newVal) = 0;
    STDMETHOD(put_MessageNumber)(SHORT value) = 0;
    STDMETHOD(get_hWnd)(LONG* value) = 0;
    STDMETHOD(GetDVDate)(LONG* year, LONG* month, LONG* day, LONG* ret) = 0;
    STDMETHOD(SetOptions)
    (BSTR Action, LONG Value, BSTR ValueStr, LONG* RetValue, BSTR* RetValueStr, LONG* ret) = 0;
    STDMETHOD(Scale)(LONG* value, VARIANT_BOOL* negate) = 0;
    STDMETHOD(Rename)(BSTR* name) = 0;
    STDMETHOD(Echo)(VARIANT value, VARIANT* ret) = 0;
    STDMETHOD(Fail)(LONG code) = 0;
};

using kt::com::kInOut;
using kt::com::kMethod;
using kt::com::kPropGet;
using kt::com::kPropPut;
using kt::com::kRetval;
using kt::com::Method;

// The get and the put of Name share kName, so the DISPID alone does not pick a table entry; the
// call's flags decide between them.
constexpr DISPID kName = 1, kMessageNumber = 2, kGetDVDate = 13, kSetOptions = 28, kScale = 30,
                 kRename = 31, kEcho = 32, kFail = 33;

// TableTakesDirectionsAndTypesFromTheSignature addresses entries by position (0, 2, 5, 6 and 8),
// so a new entry belongs at the end. Parameter types come from the member pointers. The flags
// settle what a pointer means: kRetval makes the last one the return value, kInOut makes pointers
// in-out, and otherwise they are out-parameters.
inline constexpr kt::com::MethodDesc kProbeMethods[] = {
    Method<&IProbe::get_Name>(kName, "Name", kPropGet, "ﾌﾟﾛﾊﾟﾃｨ Name"),
    Method<&IProbe::put_Name>(kName, "Name", kPropPut, "ﾌﾟﾛﾊﾟﾃｨ Name"),
    Method<&IProbe::put_MessageNumber>(kMessageNumber, "MessageNumber", kPropPut),
    Method<&IProbe::get_hWnd>(DISPID_HWND, "hWnd", kPropGet),
    Method<&IProbe::GetDVDate>(kGetDVDate, "GetDVDate", kMethod | kRetval, "ﾒｿｯﾄﾞ GetDVDate",
                               {"year", "month", "day", "ret"}),
    Method<&IProbe::SetOptions>(kSetOptions, "SetOptions", kMethod | kRetval, "ﾒｿｯﾄﾞ SetOptions",
                                {"Action", "Value", "ValueStr", "RetValue", "RetValueStr", "ret"}),
    Method<&IProbe::Scale>(kScale, "Scale", kMethod | kInOut, nullptr, {"value", "negate"}),
    Method<&IProbe::Rename>(kRename, "Rename", kMethod | kInOut),
    Method<&IProbe::Echo>(kEcho, "Echo", kMethod | kRetval),
    Method<&IProbe::Fail>(kFail, "Fail", kMethod),
};
// Ties the IID, the names and the method table together. The type information hands out this very
// object, and a test compares its address.
inline constexpr kt::com::InterfaceDesc kProbeDesc{IProbe::iid, "IProbe", "IProbe Interface",
                                                   TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION,
                                                   kProbeMethods};

// Implements just the IProbe methods. The IDispatch side comes from the Dispatch base, driven by
// kProbeDesc, and IProbe is the one interface named as giving error information.
class Probe final : public kt::com::ComObject<Probe, kt::com::Dispatch<IProbe, kProbeDesc>,
                                              kt::com::SupportErrorInfo<IProbe>> {
public:
    // Hands out a copy that the caller must free, so name_ stays valid whatever the client does
    // with its string.
    STDMETHOD(get_Name)(BSTR* pVal) override {
        *pVal = name_.Copy();
        return S_OK;
    }
    // Builds its own string from a view of newVal, which remains the caller's to free.
    STDMETHOD(put_Name)(BSTR newVal) override {
        name_ = BStr(kt::com::BstrView(newVal));
        return S_OK;
    }
    STDMETHOD(put_MessageNumber)(SHORT value) override {
        messageNumber = value;
        return S_OK;
    }
    STDMETHOD(get_hWnd)(LONG* value) override {
        *value = 0x1234;
        return S_OK;
    }
    // Each out-parameter gets a different number, so a call that mixes up their order shows in the
    // results.
    STDMETHOD(GetDVDate)(LONG* year, LONG* month, LONG* day, LONG* ret) override {
        *year = 4;
        *month = 5;
        *day = 6;
        *ret = 0;
        return S_OK;
    }
    // Every output depends on an input: Value -300 gives RetValue 300, and ValueStr "7" gives "got
    // 7". A wrong conversion or a swapped argument is therefore visible to the caller.
    STDMETHOD(SetOptions)
    (BSTR Action, LONG Value, BSTR ValueStr, LONG* RetValue, BSTR* RetValueStr,
     LONG* ret) override {
        lastAction = kt::com::BstrToUtf8(Action);
        *RetValue = -Value;
        *RetValueStr = kt::com::Utf8ToBstr("got " + kt::com::BstrToUtf8(ValueStr));
        *ret = 0;
        return S_OK;
    }
    // Both parameters are read before they are written, and value must be computed before negate
    // is flipped. 21 with VARIANT_FALSE becomes 42 and VARIANT_TRUE; 10 with VARIANT_TRUE becomes
    // -20 and VARIANT_FALSE.
    STDMETHOD(Scale)(LONG* value, VARIANT_BOOL* negate) override {
        *value *= *negate ? -2 : 2;
        *negate = *negate ? VARIANT_FALSE : VARIANT_TRUE;
        return S_OK;
    }
    STDMETHOD(Rename)(BSTR* name) override {
        // [in, out]: the callee replaces the caller's string and frees the old one.
        return SysReAllocString(name, u"renamed") ? S_OK : E_OUTOFMEMORY;
    }
    // VariantCopy clears its destination first, so ret must arrive as an initialised VARIANT. It
    // also follows no reference itself: a VT_BYREF value would be copied as a reference.
    STDMETHOD(Echo)(VARIANT value, VARIANT* ret) override { return VariantCopy(ret, &value); }
    // The code comes in as a LONG because that is an automation type; the cast turns it back into
    // the HRESULT to fail with. The description and source are set as the thread's error
    // information on the way out.
    STDMETHOD(Fail)(LONG code) override {
        return kt::com::ReportError(HRESULT(code), IProbe::iid, "Probe failed", "Probe");
    }

    // Public so that tests can see what reached the method after conversion, without going through
    // IDispatch again.
    SHORT messageNumber = 0;
    std::string lastAction;

private:
    BStr name_;
};

/// A fresh probe; at the end of each test the module has no objects left.
class DispatchTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Taken before the probe exists, so that TearDown compares with a count that leaves it
        // out.
        baseline_ = kt::com::ThisModule().ObjectCount();
        probe_ = Probe::Make();
    }
    void TearDown() override {
        // The fixture's own reference has to go before the count is compared. A reference leaked
        // by a test keeps the probe alive and fails the check here.
        probe_.Reset();
        EXPECT_EQ(kt::com::ThisModule().ObjectCount(), baseline_);
    }
    IDispatch* Disp() { return probe_.Get(); }

    ComPtr<Probe> probe_;
    LONG baseline_ = 0;
};

TEST_F(DispatchTest, AnswersItsInterfacesAndRefusesOthers) {
    IUnknown* identity = nullptr;
    // The pointer is kept only for comparing addresses after its reference is given back; probe_
    // keeps the object alive meanwhile. The 1 that Release returns is the reference held by
    // probe_.
    ASSERT_EQ(probe_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    EXPECT_EQ(identity->Release(), 1u);

    const IID answered[] = {IID_IUnknown, IProbe::iid, IID_IDispatch, ISupportErrorInfo::iid};
    for (const IID& iid : answered) {
        IUnknown* p = nullptr;
        ASSERT_EQ(probe_->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK)
            << FormatGuid(iid);
        // probe_ holds one reference and p the second, so this temporary AddRef makes three. It is
        // undone at once, since the counts below rely on two.
        EXPECT_EQ(probe_->AddRef(), 3u) << "QueryInterface adds one reference";
        probe_->Release();
        IUnknown* back = nullptr;
        ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&back)), S_OK);
        EXPECT_EQ(back, identity) << "one identity whichever interface is asked";
        // Releasing back leaves probe_ and p, hence 2; releasing p then leaves probe_ alone, hence
        // 1.
        EXPECT_EQ(back->Release(), 2u);
        EXPECT_EQ(p->Release(), 1u);
    }
    const IID refused[] = {IID_IClassFactory, IErrorInfo::iid, ITypeInfo::iid, IID_NULL,
                           MakeGuid("{7303A49C-3F79-4A3F-95FD-F7915ACA71D0}")};
    for (const IID& iid : refused) {
        // Starts out non-null, so that a refusal which leaves the pointer untouched is caught.
        void* p = this;  // must come back null
        EXPECT_EQ(probe_->QueryInterface(iid, &p), E_NOINTERFACE) << FormatGuid(iid);
        EXPECT_EQ(p, nullptr);
        EXPECT_EQ(probe_->AddRef(), 2u) << "a refusal adds no reference";
        probe_->Release();
    }
    EXPECT_EQ(probe_->QueryInterface(IID_IUnknown, nullptr), E_POINTER);

    auto support = probe_.As<ISupportErrorInfo>();
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IProbe::iid), S_OK);
    // Only IProbe was listed for error information. IDispatch is answered by QueryInterface but
    // still gets S_FALSE here.
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
}

TEST_F(DispatchTest, TableTakesDirectionsAndTypesFromTheSignature) {
    // Entry 5 is SetOptions, which has in, out and retval parameters in one signature.
    const kt::com::MethodDesc& m = kProbeMethods[5];
    ASSERT_EQ(m.paramCount, 6);
    using D = kt::com::ParamDir;
    // LONG* and BSTR* appear as VT_I4 and VT_BSTR: the table records the type pointed to, and the
    // direction carries the rest.
    const struct {
        VARTYPE vt;
        D dir;
    } expected[] = {{VT_BSTR, D::In}, {VT_I4, D::In},    {VT_BSTR, D::In},
                    {VT_I4, D::Out},  {VT_BSTR, D::Out}, {VT_I4, D::RetVal}};
    for (int i = 0; i < 6; ++i) {
        EXPECT_EQ(m.params[i].vt, expected[i].vt) << i;
        EXPECT_EQ(m.params[i].dir, expected[i].dir) << i;
    }
    // A property get has its value as retval although its table entry does not carry kRetval.
    EXPECT_EQ(kProbeMethods[0].params[0].dir, D::RetVal);  // a get's value
    EXPECT_EQ(kProbeMethods[2].params[0].vt, VT_I2);
    EXPECT_EQ(kProbeMethods[6].params[1].vt, VT_BOOL);  // VARIANT_BOOL, not SHORT
    EXPECT_EQ(kProbeMethods[6].params[1].dir, D::InOut);
    EXPECT_EQ(kProbeMethods[8].params[0].vt, VT_VARIANT);
}

TEST_F(DispatchTest, PropertyGetAndPutShareOneDispid) {
    Variant name = Variant(BStr(u"C:/capture/テープ1"));
    ASSERT_EQ(DispCall(Disp(), kName, DISPATCH_PROPERTYPUT, {name}), S_OK);
    Variant got;
    ASSERT_EQ(DispCall(Disp(), kName, DISPATCH_PROPERTYGET, {}, &got), S_OK);
    ASSERT_EQ(got.vt, VT_BSTR);
    EXPECT_EQ(kt::com::BstrView(got.bstrVal), u"C:/capture/テープ1");

    // A value of another type is converted; a put may also come positionally.
    VARIANT number = Variant(LONG(42)).Detach();
    // One argument and no named ones. A property put normally names its value DISPID_PROPERTYPUT;
    // this form leaves the name out. The number owns no memory, so the detached VARIANT needs no
    // clearing.
    DISPPARAMS positional{&number, nullptr, 1, 0};
    ASSERT_EQ(Disp()->Invoke(kName, IID_NULL, 0, DISPATCH_PROPERTYPUT, &positional, nullptr,
                             nullptr, nullptr),
              S_OK);
    // A client that asks for "method or property" gets the property.
    ASSERT_EQ(DispCall(Disp(), kName, DISPATCH_METHOD | DISPATCH_PROPERTYGET, {}, &got), S_OK);
    // The LONG 42 was converted to text for the BSTR parameter, and the get returns that text.
    EXPECT_EQ(kt::com::BstrView(got.bstrVal), u"42");

    // A LONG is narrowed to the SHORT parameter because 1024 fits; RejectsCallsThatDoNotFit covers
    // one that does not.
    ASSERT_EQ(DispCall(Disp(), kMessageNumber, DISPATCH_PROPERTYPUT, {Variant(LONG(1024))}), S_OK);
    EXPECT_EQ(probe_->messageNumber, 1024);
    ASSERT_EQ(DispCall(Disp(), DISPID_HWND, DISPATCH_PROPERTYGET, {}, &got), S_OK);
    EXPECT_EQ(got.vt, VT_I4);
    EXPECT_EQ(got.lVal, 0x1234);
}

TEST_F(DispatchTest, FillsOutParametersAndReturnsTheRetval) {
    // The starting values differ from what the method writes, so an out-parameter that was left
    // alone would show.
    LONG year = -1, month = -1;
    Variant day(LONG(99));  // by VT_BYREF|VT_VARIANT: the VARIANT takes the value
    Variant ret;
    // The method has four parameters but the call passes three arguments. The retval is not an
    // argument; it comes back through the result.
    ASSERT_EQ(DispCall(Disp(), kGetDVDate, DISPATCH_METHOD,
                       {Variant::ByRef(&year), Variant::ByRef(&month),
                        Variant::ByRef(static_cast<VARIANT*>(&day))},
                       &ret),
              S_OK);
    EXPECT_EQ(year, 4);
    EXPECT_EQ(month, 5);
    EXPECT_EQ(day.vt, VT_I4);
    EXPECT_EQ(day.lVal, 6);
    EXPECT_EQ(ret.vt, VT_I4);
    EXPECT_EQ(ret.lVal, 0);

    // No result wanted: the retval is dropped, out-parameters still filled.
    year = 0;
    // month stands in for two out-parameters here. Both are written to the same variable, so only
    // year is checked.
    ASSERT_EQ(DispCall(Disp(), kGetDVDate, DISPATCH_METHOD,
                       {Variant::ByRef(&year), Variant::ByRef(&month), Variant::ByRef(&month)}),
              S_OK);
    EXPECT_EQ(year, 4);
}

TEST_F(DispatchTest, SetOptionsConvertsInputsAndReplacesOutputStrings) {
    LONG retValue = 0;
    BSTR retValueStr = SysAllocString(u"stale");  // released when the method succeeds
    Variant ret;
    // The SHORT -300 is widened to a LONG and comes back negated as 300. The LONG 7 becomes the
    // text "7" and comes back inside "got 7".
    ASSERT_EQ(DispCall(Disp(), kSetOptions, DISPATCH_METHOD,
                       {Variant(BStr(u"get_volume")), Variant(SHORT(-300)),  // VT_I2 for a LONG
                        Variant(LONG(7)),                                    // a number for a BSTR
                        Variant::ByRef(&retValue), Variant::ByRef(&retValueStr)},
                       &ret),
              S_OK);
    EXPECT_EQ(probe_->lastAction, "get_volume");
    EXPECT_EQ(retValue, 300);
    EXPECT_EQ(kt::com::BstrView(retValueStr), u"got 7");
    // The method's new string replaced the stale one in this variable, and the caller owns it.
    SysFreeString(retValueStr);

    // In arguments may come by reference too.
    LONG value = 5;
    // An in-argument passed by reference is read but not taken over: the string is unchanged after
    // the call and is still freed here.
    BSTR action = SysAllocString(u"set_volume");
    // Cleared because the string it pointed to has just been freed; the call treats an output
    // BSTR's old value as something to release.
    retValueStr = nullptr;
    ASSERT_EQ(DispCall(Disp(), kSetOptions, DISPATCH_METHOD,
                       {Variant::ByRef(&action), Variant::ByRef(&value), Variant(BStr()),
                        Variant::ByRef(&retValue), Variant::ByRef(&retValueStr)}),
              S_OK);
    EXPECT_EQ(probe_->lastAction, "set_volume");
    EXPECT_EQ(retValue, -5);
    EXPECT_EQ(kt::com::BstrView(action), u"set_volume");
    SysFreeString(action);
    SysFreeString(retValueStr);
}

TEST_F(DispatchTest, InOutParametersAreReadAndReplaced) {
    LONG value = 21;
    VARIANT_BOOL negate = VARIANT_FALSE;
    // With negate false, 21 is doubled to 42 and the flag flips to true.
    ASSERT_EQ(DispCall(Disp(), kScale, DISPATCH_METHOD,
                       {Variant::ByRef(&value), Variant::ByRef(&negate)}),
              S_OK);
    EXPECT_EQ(value, 42);
    EXPECT_EQ(negate, VARIANT_TRUE);

    // Through a VARIANT of another type: it is converted first, then updated.
    Variant text(BStr(u"10"));
    // Any number other than zero converts to VARIANT_TRUE, so 1 selects the factor -2 and the text
    // "10" ends as -20.
    Variant flag(LONG(1));
    ASSERT_EQ(DispCall(Disp(), kScale, DISPATCH_METHOD,
                       {Variant::ByRef(static_cast<VARIANT*>(&text)),
                        Variant::ByRef(static_cast<VARIANT*>(&flag))}),
              S_OK);
    // After the call each VARIANT holds the parameter's type, no longer the type the caller put
    // in.
    EXPECT_EQ(text.vt, VT_I4);
    EXPECT_EQ(text.lVal, -20);
    EXPECT_EQ(flag.vt, VT_BOOL);
    EXPECT_EQ(flag.boolVal, VARIANT_FALSE);

    // Rename frees this string and stores a new one in the same variable, so the single
    // SysFreeString below is right for the new string.
    BSTR name = SysAllocString(u"original");
    ASSERT_EQ(DispCall(Disp(), kRename, DISPATCH_METHOD, {Variant::ByRef(&name)}), S_OK);
    EXPECT_EQ(kt::com::BstrView(name), u"renamed");
    SysFreeString(name);
}

TEST_F(DispatchTest, VariantParametersPassAnyValue) {
    Variant ret;
    ASSERT_EQ(DispCall(Disp(), kEcho, DISPATCH_METHOD, {Variant(BStr(u"撮影"))}, &ret), S_OK);
    ASSERT_EQ(ret.vt, VT_BSTR);
    EXPECT_EQ(kt::com::BstrView(ret.bstrVal), u"撮影");
    // Echo copies whatever it receives, so a plain VT_I2 in the result shows that the reference
    // was resolved before the method was called.
    SHORT byRef = 3;
    ASSERT_EQ(DispCall(Disp(), kEcho, DISPATCH_METHOD, {Variant::ByRef(&byRef)}, &ret), S_OK);
    EXPECT_EQ(ret.vt, VT_I2);  // the value, not the reference
    ASSERT_EQ(DispCall(Disp(), kEcho, DISPATCH_METHOD, {Variant()}, &ret), S_OK);
    EXPECT_EQ(ret.vt, VT_EMPTY);
}

TEST_F(DispatchTest, RejectsCallsThatDoNotFit) {
    LONG a = 0, b = 0, c = 0;
    SHORT narrow = 0;
    // Builds fresh references for each case that needs a full, valid argument list for GetDVDate,
    // so that only the DISPID or the flags can be at fault.
    auto refs = [&] {
        return std::vector<Variant>{Variant::ByRef(&a), Variant::ByRef(&b), Variant::ByRef(&c)};
    };
    const struct {
        const char* what;
        DISPID id;
        WORD flags;
        std::vector<Variant> args;
        HRESULT hr;
        // With three arguments the first is index 2 and the second index 1. With the five of
        // SetOptions the second is index 3.
        int argErr;  // index in rgvarg (last argument first), -1: not set
    } cases[] = {
        {"unknown DISPID", 99, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, -1},
        {"put on a method", kGetDVDate, DISPATCH_PROPERTYPUT, refs(), DISP_E_MEMBERNOTFOUND, -1},
        {"get of a put-only property",
         kMessageNumber,
         DISPATCH_PROPERTYGET,
         {},
         DISP_E_MEMBERNOTFOUND,
         -1},
        {"method call of a property", kName, DISPATCH_METHOD, {}, DISP_E_MEMBERNOTFOUND, -1},
        {"no flags", kGetDVDate, 0, refs(), DISP_E_MEMBERNOTFOUND, -1},
        {"too few arguments",
         kGetDVDate,
         DISPATCH_METHOD,
         {Variant::ByRef(&a), Variant::ByRef(&b)},
         DISP_E_BADPARAMCOUNT,
         -1},
        {"retval passed as an argument",
         kGetDVDate,
         DISPATCH_METHOD,
         {Variant::ByRef(&a), Variant::ByRef(&b), Variant::ByRef(&c), Variant::ByRef(&c)},
         DISP_E_BADPARAMCOUNT,
         -1},
        {"out parameter by value",
         kGetDVDate,
         DISPATCH_METHOD,
         {Variant(LONG(1)), Variant::ByRef(&b), Variant::ByRef(&c)},
         DISP_E_TYPEMISMATCH,
         2},
        {"out parameter of another type",
         kGetDVDate,
         DISPATCH_METHOD,
         {Variant::ByRef(&a), Variant::ByRef(&narrow), Variant::ByRef(&c)},
         DISP_E_TYPEMISMATCH,
         1},
        {"text that is no number",
         kSetOptions,
         DISPATCH_METHOD,
         {Variant(BStr(u"x")), Variant(BStr(u"loud")), Variant(BStr(u"")), Variant::ByRef(&a),
          Variant(BStr(u""))},
         DISP_E_TYPEMISMATCH,
         3},
        {"16-bit overflow",
         kMessageNumber,
         DISPATCH_PROPERTYPUT,
         {Variant(LONG(70000))},
         DISP_E_OVERFLOW,
         0},
    };
    for (const auto& c : cases) {
        // These are shallow copies: strings still belong to c.args, which outlives the call. raw
        // must not be cleared, or they would be freed twice.
        std::vector<VARIANT> raw(c.args.begin(), c.args.end());
        // A value no case expects, so an index that was never set cannot pass for a right one. It
        // is compared only where the case names an index.
        UINT argErr = 12345;
        Variant result;
        EXPECT_EQ(DispCall(Disp(), c.id, c.flags, raw, &result, nullptr, &argErr), c.hr) << c.what;
        if (c.argErr >= 0) {
            EXPECT_EQ(argErr, UINT(c.argErr)) << c.what;
        }
        // A rejected call leaves the result empty, so a caller has nothing to release.
        EXPECT_EQ(result.vt, VT_EMPTY) << c.what;
    }
    // Several of the cases pass a valid reference to a together with a bad argument elsewhere. Its
    // staying 0 shows that the method did not run and nothing was stored early.
    EXPECT_EQ(a, 0) << "no out-parameter is written by a rejected call";

    DISPPARAMS none{nullptr, nullptr, 0, 0};
    // The interface argument of Invoke is reserved and has to be IID_NULL; even the probe's own
    // IID is refused.
    EXPECT_EQ(Disp()->Invoke(kName, IProbe::iid, 0, DISPATCH_PROPERTYGET, &none, nullptr, nullptr,
                             nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(Disp()->Invoke(kName, IID_NULL, 0, DISPATCH_PROPERTYGET, nullptr, nullptr, nullptr,
                             nullptr),
              E_INVALIDARG);
    // Claims two arguments but has no array. The call must be refused before the array is read.
    DISPPARAMS broken{nullptr, nullptr, 2, 0};
    EXPECT_EQ(
        Disp()->Invoke(kFail, IID_NULL, 0, DISPATCH_METHOD, &broken, nullptr, nullptr, nullptr),
        E_INVALIDARG);
}

TEST_F(DispatchTest, LooksUpNamesWithoutRegardToCase) {
    DISPID id = 0;
    for (const char* name : {"SetOptions", "setoptions", "SETOPTIONS"}) {
        ASSERT_EQ(kt::com::DispIdOf(Disp(), name, &id), S_OK) << name;
        EXPECT_EQ(id, kSetOptions);
    }
    ASSERT_EQ(kt::com::DispIdOf(Disp(), "hwnd", &id), S_OK);
    EXPECT_EQ(id, DISPID_HWND);
    // A name must match in full: "SetOption" is a prefix of a real member and is still unknown.
    // The id is overwritten with DISPID_UNKNOWN, so the one from the lookup before does not
    // linger.
    EXPECT_EQ(kt::com::DispIdOf(Disp(), "SetOption", &id), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(id, DISPID_UNKNOWN);

    // The first name is the member and the others are its parameters, whose ids are their
    // positions: year is 0, month 1, day 2. One unknown name makes the whole call fail, yet the
    // ids of the other names are still filled in.
    std::u16string names[] = {u"getdvdate", u"DAY", u"colour", u"Year"};
    LPOLESTR ptrs[] = {names[0].data(), names[1].data(), names[2].data(), names[3].data()};
    DISPID ids[4] = {};
    EXPECT_EQ(Disp()->GetIDsOfNames(IID_NULL, ptrs, 4, 0, ids), DISP_E_UNKNOWNNAME);
    EXPECT_EQ(ids[0], kGetDVDate);
    EXPECT_EQ(ids[1], 2);
    EXPECT_EQ(ids[2], DISPID_UNKNOWN);
    EXPECT_EQ(ids[3], 0);
    EXPECT_EQ(Disp()->GetIDsOfNames(IProbe::iid, ptrs, 1, 0, ids), DISP_E_UNKNOWNINTERFACE);
}

TEST_F(DispatchTest, TakesNamedArgumentsByParameterId) {
    // The parameters are deliberately out of order and "value" differs in case from the table, so
    // the ids come back as 4, 0, 1, 2 and 3 after the member's own.
    std::u16string names[] = {u"SetOptions", u"RetValueStr", u"Action",
                              u"value",      u"ValueStr",    u"RetValue"};
    LPOLESTR ptrs[6];
    for (int i = 0; i < 6; ++i) ptrs[i] = names[i].data();
    DISPID ids[6];
    ASSERT_EQ(Disp()->GetIDsOfNames(IID_NULL, ptrs, 6, 0, ids), S_OK);

    LONG retValue = 0;
    BSTR retValueStr = nullptr;
    // Listed in the same order as the names above, since each argument is paired with the id at
    // its own index.
    Variant args[] = {Variant::ByRef(&retValueStr), Variant(BStr(u"dv_decode")),
                      Variant(LONG(1001)), Variant(BStr(u"half")), Variant::ByRef(&retValue)};
    // ids + 1 skips the member's DISPID. All five arguments are named, so their order in the array
    // no longer says which parameter they are for.
    DISPPARAMS params{args, ids + 1, 5, 5};
    Variant ret;
    ASSERT_EQ(
        Disp()->Invoke(kSetOptions, IID_NULL, 0, DISPATCH_METHOD, &params, &ret, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(probe_->lastAction, "dv_decode");
    EXPECT_EQ(retValue, -1001);
    EXPECT_EQ(kt::com::BstrView(retValueStr), u"got half");
    SysFreeString(retValueStr);

    // Rename has a single parameter, with id 0, so 9 matches none. The error index is 0, the place
    // of the offending argument in the array.
    DISPID unknown = 9;
    DISPPARAMS bad{args, &unknown, 1, 1};
    UINT argErr = 7;
    EXPECT_EQ(
        Disp()->Invoke(kRename, IID_NULL, 0, DISPATCH_METHOD, &bad, nullptr, nullptr, &argErr),
        DISP_E_PARAMNOTFOUND);
    EXPECT_EQ(argErr, 0u);
}

TEST_F(DispatchTest, FailureComesBackWithTheErrorDescription) {
    EXCEPINFO info{};
    // The method's failure is reported as DISP_E_EXCEPTION, and its own code moves to scode.
    EXPECT_EQ(
        DispCall(Disp(), kFail, DISPATCH_METHOD, {Variant(LONG(E_ACCESSDENIED))}, nullptr, &info),
        DISP_E_EXCEPTION);
    EXPECT_EQ(info.scode, E_ACCESSDENIED);
    EXPECT_EQ(kt::com::BstrView(info.bstrDescription), u"Probe failed");
    EXPECT_EQ(kt::com::BstrView(info.bstrSource), u"Probe");
    // The strings in EXCEPINFO belong to the caller, so they are released once they have been
    // compared.
    kt::com::ClearExcepInfo(&info);
    ComPtr<IErrorInfo> left;
    EXPECT_EQ(GetErrorInfo(0, left.Put()), S_FALSE) << "Invoke took the error information";

    // Without EXCEPINFO the method's own result comes back and the error stays set.
    EXPECT_EQ(DispCall(Disp(), kFail, DISPATCH_METHOD, {Variant(LONG(E_FAIL))}), E_FAIL);
    // GetErrorInfo hands over the thread's error object and clears it, so this also leaves nothing
    // behind for later tests.
    ASSERT_EQ(GetErrorInfo(0, left.Put()), S_OK);
    BStr text;
    left->GetDescription(text.Put());
    EXPECT_EQ(text, u"Probe failed");
    // The IID that the method gave to ReportError comes back as the source interface of the error.
    GUID where{};
    left->GetGUID(&where);
    EXPECT_EQ(where, IProbe::iid);
}

TEST_F(DispatchTest, TypeInfoGivesNamesAndHelpStrings) {
    UINT count = 0;
    ASSERT_EQ(probe_->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ComPtr<ITypeInfo> info;
    // There is one type information, so 0 is the only valid index.
    EXPECT_EQ(probe_->GetTypeInfo(1, 0, info.Put()), DISP_E_BADINDEX);
    // Read before the type information exists; it is compared again after the release at the end,
    // where the count must be back.
    const LONG locks = kt::com::ThisModule().LockCount();
    ASSERT_EQ(probe_->GetTypeInfo(0, 0, info.Put()), S_OK);
    EXPECT_EQ(kt::com::ThisModule().LockCount(), locks + 1) << "keeps its module loaded";

    BStr name, doc;
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name, u"IProbe");
    EXPECT_EQ(doc, u"IProbe Interface");
    ASSERT_EQ(info->GetDocumentation(kGetDVDate, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name, u"GetDVDate");
    EXPECT_EQ(doc, u"ﾒｿｯﾄﾞ GetDVDate");
    // Outputs the caller does not want may be null; here only the help string is asked for.
    ASSERT_EQ(info->GetDocumentation(kName, nullptr, doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc, u"ﾌﾟﾛﾊﾟﾃｨ Name");
    ASSERT_EQ(info->GetDocumentation(kFail, nullptr, doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_TRUE(doc.IsNull()) << "no help string given";
    EXPECT_EQ(info->GetDocumentation(77, name.Put(), nullptr, nullptr, nullptr),
              TYPE_E_ELEMENTNOTFOUND);

    // The method has a name and four parameter names, five in all. With room for three, the call
    // succeeds and returns the first three: the method, year and month.
    BSTR names[3] = {};
    UINT got = 0;
    ASSERT_EQ(info->GetNames(kGetDVDate, names, 3, &got), S_OK);
    ASSERT_EQ(got, 3u);
    EXPECT_EQ(kt::com::BstrView(names[0]), u"GetDVDate");
    EXPECT_EQ(kt::com::BstrView(names[2]), u"month");
    // Each returned name is a string of its own that the caller frees.
    for (BSTR n : names) SysFreeString(n);
    EXPECT_EQ(info->GetInterfaceDesc(), &kProbeDesc);
    EXPECT_EQ(info->GetContainingTypeLib(nullptr, nullptr), E_NOTIMPL);

    info.Reset();
    EXPECT_EQ(kt::com::ThisModule().LockCount(), locks);
}

}  // namespace

namespace {

/// A small interface hierarchy, as the media layer's filters have.
struct IPersistLike : IUnknown {
    static constexpr IID iid = MakeGuid("{A2AC8160-C16D-4CBB-B07B-C04480668BBF}");
    STDMETHOD(GetClassID)(CLSID* clsid) = 0;
};
// Adds no methods, only an identity of its own, so the same object can be asked for by either IID.
struct IFilterLike : IPersistLike {
    static constexpr IID iid = MakeGuid("{4105161A-54BE-4E71-9BBC-2390058D32D0}");
};

// Lists IFilterLike alone. The base class IPersistLike is not answered through that list, which is
// why QueryInterfaceExtra exists.
class FilterLike final : public kt::com::ComObject<FilterLike, IFilterLike> {
public:
    // Returns a recognisable IID in place of a real class id; no test here calls it.
    STDMETHOD(GetClassID)(CLSID* clsid) override {
        *clsid = IFilterLike::iid;
        return S_OK;
    }
    /// Asked after the listed interfaces: answers the base interface too.
    HRESULT QueryInterfaceExtra(REFIID riid, void** object) {
        // Answer is given the interface type so that the pointer handed out is the right one for
        // it. The test sees the reference count rise by one, as for a listed interface.
        if (riid == IPersistLike::iid) return Answer<IPersistLike>(object);
        return E_NOINTERFACE;
    }
};

TEST(ComObject, AsksTheClassForFurtherInterfaces) {
    ComPtr<FilterLike> filter = FilterLike::Make();
    ComPtr<IPersistLike> persist = filter.As<IPersistLike>();
    ASSERT_TRUE(persist);
    // The extra interface lies within the same object; no separate one was made for it.
    EXPECT_EQ(static_cast<IPersistLike*>(filter.Get()), persist.Get());
    // filter and persist hold one reference each, so the temporary one is the third.
    EXPECT_EQ(filter->AddRef(), 3u);
    filter->Release();
    EXPECT_FALSE(filter.As<IDispatch>()) << "no dual interface, no IDispatch";
    persist.Reset();

    void* object = nullptr;
    // The caller gets the sole reference, so the Release below returns 0 and destroys the object.
    ASSERT_EQ(FilterLike::CreateInstance(IFilterLike::iid, &object), S_OK);
    EXPECT_EQ(static_cast<IFilterLike*>(object)->Release(), 0u);
    // object still holds the address of the destroyed instance at this point, so the null check
    // proves that the failed call cleared it.
    EXPECT_EQ(FilterLike::CreateInstance(IID_IDispatch, &object), E_NOINTERFACE);
    EXPECT_EQ(object, nullptr);
}

}  // namespace
