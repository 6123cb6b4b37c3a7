/// VARIANT values: copying, clearing and the conversions automation clients rely on.
#include <gtest/gtest.h>

#include <string>

#include "platform/com/com.h"

namespace {

using kt::com::BStr;
using kt::com::Variant;

/// An object whose value (DISPID_VALUE) is a number, as a property.
struct ICounterValue : IDispatch {
    static constexpr IID iid = MakeGuid("{FDD33146-8588-4471-96B4-8D56A3171A39}");
    STDMETHOD(get_Value)(LONG* value) = 0;
};
// Listing the getter under DISPID_VALUE makes it the object's default value, which
// VariantChangeType reads when asked for a number or text.
inline constexpr kt::com::MethodDesc kCounterMethods[] = {
    kt::com::Method<&ICounterValue::get_Value>(DISPID_VALUE, "Value", kt::com::kPropGet),
};
inline constexpr kt::com::InterfaceDesc kCounterDesc{ICounterValue::iid, "ICounterValue", nullptr,
                                                     TYPEFLAG_FDUAL, kCounterMethods};

class CounterValue final
    : public kt::com::ComObject<CounterValue, kt::com::Dispatch<ICounterValue, kCounterDesc>> {
public:
    // The fixed 7 is what the object conversion test expects, as "I4:7" and "BSTR:7".
    STDMETHOD(get_Value)(LONG* value) override {
        *value = 7;
        return S_OK;
    }
};

/// A value as text, to compare conversion results in one table.
std::string Show(const VARIANT& v) {
    // Types without a case show only their number, so comparing them says nothing about their
    // value.
    switch (v.vt) {
        case VT_EMPTY:
            return "EMPTY";
        case VT_I2:
            return "I2:" + std::to_string(v.iVal);
        case VT_I4:
            return "I4:" + std::to_string(v.lVal);
        case VT_BOOL:
            return "BOOL:" + std::to_string(v.boolVal);
        case VT_BSTR:
            // A null BSTR gets its own prefix, because its text alone would look the same as an
            // empty string's.
            return (v.bstrVal ? "BSTR:" : "NULLBSTR:") + kt::com::BstrToUtf8(v.bstrVal);
        default:
            return "vt " + std::to_string(v.vt);
    }
}

Variant Text(const char* utf8) { return Variant(BStr::FromUtf8(utf8)); }

TEST(Variant, CopyIsDeepAndClearReleases) {
    Variant text = Text("capture");
    Variant copy;
    ASSERT_EQ(VariantCopy(&copy, &text), S_OK);
    // Different pointers prove a second allocation, which is why the copy is still readable after
    // the source is cleared.
    EXPECT_NE(copy.bstrVal, text.bstrVal);
    text.Clear();
    EXPECT_EQ(text.vt, VT_EMPTY);
    EXPECT_EQ(Show(copy), "BSTR:capture");

    ComPtr<CounterValue> object = CounterValue::Make();
    IDispatch* d = object.Get();
    {
        // The ComPtr holds one reference and this variant a second. AddRef is used as a probe: it
        // returns 3, and the matching Release brings the count back to 2.
        Variant held(d);  // holds a reference of its own
        EXPECT_EQ(d->AddRef(), 3u);
        EXPECT_EQ(d->Release(), 2u);
        // Copying the variant takes a third reference, so the probe now reads 4.
        Variant second(held);
        EXPECT_EQ(d->AddRef(), 4u);
        EXPECT_EQ(d->Release(), 3u);
        // Copying over a value releases what the target held.
        ASSERT_EQ(VariantCopy(&second, &copy), S_OK);
        // The target now holds text and its reference is gone; only the ComPtr and the first
        // variant are left, so the probe reads 3.
        EXPECT_EQ(d->AddRef(), 3u);
        EXPECT_EQ(d->Release(), 2u);
    }
    // Leaving the scope destroyed the first variant, so the ComPtr's single reference remains.
    EXPECT_EQ(d->AddRef(), 2u);
    EXPECT_EQ(d->Release(), 1u);
}

TEST(Variant, ByReferenceOwnsNothing) {
    BSTR target = SysAllocString(u"kept");
    {
        // Stores the address of the BSTR variable, so the variable must outlive the variant.
        Variant ref = Variant::ByRef(&target);
        EXPECT_EQ(ref.vt, VT_BYREF | VT_BSTR);
        Variant copy(ref);  // copies the reference, not the string
        EXPECT_EQ(copy.pbstrVal, &target);
        Variant value;
        // Unlike the plain copy above, this follows the reference and duplicates the string, so
        // the result owns its text.
        ASSERT_EQ(VariantCopyInd(&value, &ref), S_OK);
        EXPECT_NE(value.bstrVal, target);
        EXPECT_EQ(Show(value), "BSTR:kept");
    }
    // Destroying the by-reference variants did not free the string, so it is still readable and is
    // freed once, here.
    EXPECT_EQ(kt::com::BstrView(target), u"kept");
    SysFreeString(target);

    VARIANT bad;
    VariantInit(&bad);
    // A type number that is not valid: clearing it and copying from it both report the bad type.
    bad.vt = 0x77;
    EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
    Variant dst;
    EXPECT_EQ(VariantCopy(&dst, &bad), DISP_E_BADVARTYPE);
}

TEST(Variant, ChangeTypeBetweenNumbersBooleansAndText) {
    // This and the next variable are declared before the table because its last rows point to
    // them.
    SHORT small = 9;
    Variant inner = Text("12");
    // Rows sit on both sides of the limits: -32768 still fits I2 while 70000 does not, and
    // "2147483648" is one above the largest I4. A true boolean is -1, so it becomes -1 as a
    // number, and the number 2 becomes -1 as a boolean.
    const struct {
        Variant from;
        VARTYPE to;
        USHORT flags;
        HRESULT hr;
        // Null marks a conversion that must fail and leave the target alone.
        const char* result;
    } cases[] = {
        {Variant(), VT_I4, 0, S_OK, "I4:0"},
        {Variant(), VT_BOOL, 0, S_OK, "BOOL:0"},
        {Variant(), VT_BSTR, 0, S_OK, "BSTR:"},
        {Variant(SHORT(-5)), VT_I4, 0, S_OK, "I4:-5"},
        {Variant(LONG(-32768)), VT_I2, 0, S_OK, "I2:-32768"},
        {Variant(LONG(70000)), VT_I2, 0, DISP_E_OVERFLOW, nullptr},
        {Variant(LONG(2)), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {Variant(LONG(0)), VT_BOOL, 0, S_OK, "BOOL:0"},
        {Variant(LONG(123)), VT_BSTR, 0, S_OK, "BSTR:123"},
        {Variant(LONG(123)), VT_VARIANT, 0, S_OK, "I4:123"},
        {Variant(VARIANT_TRUE), VT_I4, 0, S_OK, "I4:-1"},
        {Variant(VARIANT_TRUE), VT_I2, 0, S_OK, "I2:-1"},
        {Variant(VARIANT_TRUE), VT_BSTR, 0, S_OK, "BSTR:-1"},
        {Variant(VARIANT_TRUE), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:True"},
        {Variant(VARIANT_FALSE), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "BSTR:False"},
        {Text(" 42 "), VT_I4, 0, S_OK, "I4:42"},
        {Text("+7"), VT_I2, 0, S_OK, "I2:7"},
        {Text("-2147483648"), VT_I4, 0, S_OK, "I4:-2147483648"},
        {Text("2147483648"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {Text("99999999999999999999999"), VT_I4, 0, DISP_E_OVERFLOW, nullptr},
        {Text("4x"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {Text("1.5"), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {Text(""), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},
        {Variant(BStr()), VT_I4, 0, DISP_E_TYPEMISMATCH, nullptr},  // the null BSTR is ""
        {Text("TRUE"), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {Text("false"), VT_BOOL, 0, S_OK, "BOOL:0"},
        {Text("3"), VT_BOOL, 0, S_OK, "BOOL:-1"},
        {Text("yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, nullptr},
        {Variant(LONG(1)), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, nullptr},
        {Variant(LONG(1)), VT_BYREF | VT_I4, 0, DISP_E_BADVARTYPE, nullptr},
        {Variant(LONG(1)), 0x77, 0, DISP_E_BADVARTYPE, nullptr},
        {Variant::ByRef(&small), VT_I4, 0, S_OK, "I4:9"},
        {Variant::ByRef(static_cast<VARIANT*>(&inner)), VT_I4, 0, S_OK, "I4:12"},
    };
    for (const auto& c : cases) {
        // No row yields 555, so a failed conversion that still wrote to the target would show.
        Variant out(LONG(555));
        EXPECT_EQ(VariantChangeType(&out, &c.from, c.flags, c.to), c.hr) << Show(c.from);
        if (c.result)
            EXPECT_EQ(Show(out), c.result) << Show(c.from);
        else
            EXPECT_EQ(Show(out), "I4:555") << "a failed change leaves the target as it was";
    }

    VARIANT null;
    VariantInit(&null);
    // VT_NULL does not convert, whereas the empty variant in the table becomes 0.
    null.vt = VT_NULL;
    Variant out;
    EXPECT_EQ(VariantChangeType(&out, &null, 0, VT_I4), DISP_E_TYPEMISMATCH);
}

TEST(Variant, ChangeTypeInPlaceReplacesTheValue) {
    Variant v = Text("5");
    // Source and target are the same variant, so the old string must be read before it is
    // released.
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(v), "I4:5");
    ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(v), "BSTR:5");
}

TEST(Variant, ObjectsConvertByQueryOrByTheirValue) {
    ComPtr<CounterValue> object = CounterValue::Make();
    // The cast picks the IDispatch constructor; the variant adds a reference to the ComPtr's own.
    Variant d(static_cast<IDispatch*>(object.Get()));

    Variant number;
    ASSERT_EQ(VariantChangeType(&number, &d, 0, VT_I4), S_OK);
    EXPECT_EQ(Show(number), "I4:7");
    ASSERT_EQ(VariantChangeType(&number, &d, 0, VT_BSTR), S_OK);
    EXPECT_EQ(Show(number), "BSTR:7");
    // The flag forbids reading the default property, which leaves no way to get a number from an
    // object.
    EXPECT_EQ(VariantChangeType(&number, &d, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);

    Variant unknown;
    // Between object types the conversion asks for the other interface; going back to VT_DISPATCH
    // yields the same pointer.
    ASSERT_EQ(VariantChangeType(&unknown, &d, 0, VT_UNKNOWN), S_OK);
    Variant back;
    ASSERT_EQ(VariantChangeType(&back, &unknown, 0, VT_DISPATCH), S_OK);
    EXPECT_EQ(back.pdispVal, static_cast<IDispatch*>(object.Get()));
    // The default property is not read through VT_UNKNOWN, although this object does support
    // IDispatch.
    EXPECT_EQ(VariantChangeType(&number, &unknown, 0, VT_I4), DISP_E_TYPEMISMATCH);

    // The three variants holding the object are cleared first, so the count below shows whether a
    // conversion leaked a reference; number holds only text by now.
    unknown.Clear();
    back.Clear();
    d.Clear();
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
}

TEST(Variant, WrapperMovesAndDetaches) {
    Variant a = Text("moved");
    // The move leaves the source empty, so the string has one owner and is freed once.
    Variant b(std::move(a));
    EXPECT_EQ(a.vt, VT_EMPTY);
    EXPECT_EQ(Show(b), "BSTR:moved");
    a = b;  // copy assignment: deep
    EXPECT_NE(a.bstrVal, b.bstrVal);
    // The caller takes over the string, so it must be cleared through raw.
    VARIANT raw = b.Detach();
    EXPECT_EQ(b.vt, VT_EMPTY);
    EXPECT_EQ(VariantClear(&raw), S_OK);
    // True is stored as VARIANT_TRUE, which is -1, not 1.
    EXPECT_EQ(Show(Variant::FromBool(true)), "BOOL:-1");
}

}  // namespace
