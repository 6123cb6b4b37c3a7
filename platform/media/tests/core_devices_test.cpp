/// Tests of the System Device Enumerator (categories from back ends and registered classes,
/// property bags, binding by class id), the compressor categories with their property pages,
/// and the property frame service.
#include <gmock/gmock.h>

#include "platform/media/tests/core_fakes.h"

namespace kt::media::testing {
namespace {

using ::testing::ElementsAre;

// Exercises device enumeration through COM calls: a back end registered under a category private
// to these tests offers two entries, and each test turns the category into monikers, reads their
// property bags or binds them to filters. List and Read wrap the enumerator and the bag, and hand
// back the HRESULT through an optional pointer, so that tests can check failures as well as
// values. The fixture sets up the base first and removes its back end before the base counts the
// objects left alive. The compressor test uses the built-in categories instead and puts a
// recording lambda in place of the property frame.
inline constexpr GUID kTestCategory = MakeGuid("{7E57CA70-0000-4000-8000-000000000001}");
inline constexpr CLSID CLSID_BagDevice = MakeGuid("{7E57C001-0000-4000-8000-0000000000B1}");

/// A device filter that learns its DevicePath from the moniker's property bag.
class BagDevice final : public With<Filter, IPersistPropertyBag> {
public:
    BagDevice() : With(CLSID_BagDevice) {
        AddOutputPin(u"Capture", {FakeDvType()}, PIN_CATEGORY_CAPTURE);
    }
    // GetClassID reaches this class from both the filter's interface and IPersistPropertyBag, as
    // both derive from IPersist; this single override sends either call to the filter's own
    // answer.
    STDMETHOD(GetClassID)(CLSID* clsid) override { return Filter::GetClassID(clsid); }
    STDMETHOD(InitNew)() override { return S_OK; }
    // Reads the one property the tests look at. When the read fails, path stays empty and the
    // bag's HRESULT goes back to the caller.
    STDMETHOD(Load)(IPropertyBag* bag, IErrorLog*) override {
        kt::com::Variant v;
        HRESULT hr = bag->Read(u"DevicePath", &v, nullptr);
        if (SUCCEEDED(hr)) path = std::u16string(kt::com::BstrView(v.bstrVal));
        return hr;
    }
    STDMETHOD(Save)(IPropertyBag*, BOOL, BOOL) override { return E_NOTIMPL; }
    std::u16string path;
};

class DevicesTest : public MediaTest {
protected:
    void SetUp() override {
        // The base comes first because it registers the fakes, among them the CLSID_FakeDevice
        // that the second entry below names.
        MediaTest::SetUp();
        RegisterMediaClass(
            {.clsid = CLSID_BagDevice, .name = u"Bag Device", .create = &CreateObject<BagDevice>});
        backend_ = RegisterDeviceBackend(kTestCategory, [] {
            // The first entry has a path and an extra property. The second gives just a name and a
            // class, which sets up the missing DevicePath case.
            return std::vector<DeviceEntry>{
                {u"Microsoft DV Camera and VCR",
                 CLSID_BagDevice,
                 u"tape-1.dv",
                 {{u"Description", u"virtual deck"}}},
                {u"Another Camera", CLSID_FakeDevice},
            };
        });
    }
    void TearDown() override {
        // Needs the id that SetUp stored. The class registration of BagDevice is not undone here.
        UnregisterDeviceBackend(backend_);
        MediaTest::TearDown();
    }

    /// The monikers of a category and the enumerator's answer.
    std::vector<ComPtr<IMoniker>> List(REFGUID category, HRESULT* answer = nullptr) {
        // For an empty category the enumerator pointer stays null, so the loop below tests it
        // before calling Next. Next hands over a reference that the caller owns, hence Attach,
        // which does not add another.
        auto devEnum = Create<ICreateDevEnum>(CLSID_SystemDeviceEnum);
        ComPtr<IEnumMoniker> e;
        HRESULT hr = devEnum->CreateClassEnumerator(category, e.Put(), 0);
        if (answer) *answer = hr;
        std::vector<ComPtr<IMoniker>> out;
        IMoniker* m = nullptr;
        while (e && e->Next(1, &m, nullptr) == S_OK) out.push_back(ComPtr<IMoniker>::Attach(m));
        return out;
    }

    // Returns the empty string when the property cannot be read; a caller that must tell this from
    // an empty value passes answer. The variant's type is checked after a successful read, since a
    // failed one has no string to look at.
    static std::u16string Read(IMoniker* m, const char16_t* name, HRESULT* answer = nullptr) {
        ComPtr<IPropertyBag> bag;
        EXPECT_EQ(m->BindToStorage(nullptr, nullptr, IID_IPropertyBag, bag.PutVoid()), S_OK);
        kt::com::Variant v;
        HRESULT hr = bag->Read(name, &v, nullptr);
        if (answer) *answer = hr;
        if (FAILED(hr)) return {};
        EXPECT_EQ(v.vt, VT_BSTR);
        return std::u16string(kt::com::BstrView(v.bstrVal));
    }

private:
    int backend_ = 0;
};

TEST_F(DevicesTest, ACategoryListsItsDevicesWithFriendlyNames) {
    HRESULT hr = E_FAIL;
    auto devices = List(kTestCategory, &hr);
    EXPECT_EQ(hr, S_OK);
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(Read(devices[0].Get(), u"FriendlyName"), u"Microsoft DV Camera and VCR");
    EXPECT_EQ(Read(devices[0].Get(), u"DevicePath"), u"tape-1.dv");
    EXPECT_EQ(Read(devices[0].Get(), u"Description"), u"virtual deck");
    EXPECT_EQ(Read(devices[0].Get(), u"CLSID"), kt::com::Utf8ToUtf16(FormatGuid(CLSID_BagDevice)));
    EXPECT_EQ(Read(devices[1].Get(), u"FriendlyName"), u"Another Camera");
    // The returned string does not matter here, only the HRESULT: an entry without a path reports
    // an error, not an empty path.
    Read(devices[1].Get(), u"DevicePath", &hr);
    EXPECT_EQ(hr, E_INVALIDARG);

    LPOLESTR display = nullptr;
    ASSERT_EQ(devices[0]->GetDisplayName(nullptr, nullptr, &display), S_OK);
    // Searching backwards from position 0 can match at the start alone, so this is a prefix test.
    // The rest of the display name is left open.
    EXPECT_EQ(std::u16string(display).rfind(u"@device:sw:", 0), 0u);
    CoTaskMemFree(display);

    // An empty category answers S_FALSE and no enumerator.
    EXPECT_TRUE(List(MakeGuid("{7E57CA70-0000-4000-8000-0000000000EE}"), &hr).empty());
    EXPECT_EQ(hr, S_FALSE);
}

TEST_F(DevicesTest, BindToObjectCreatesTheFilterAndHandsItItsPropertyBag) {
    auto devices = List(kTestCategory);
    ASSERT_EQ(devices.size(), 2u);
    ComPtr<IBaseFilter> filter;
    ASSERT_EQ(devices[0]->BindToObject(nullptr, nullptr, IID_IBaseFilter, filter.PutVoid()), S_OK);
    EXPECT_EQ(ClassOf(filter.Get()), CLSID_BagDevice);
    // A filled path shows that BindToObject called Load with the moniker's bag before it returned
    // the filter. The cast depends on the class id compared just above.
    EXPECT_EQ(static_cast<BagDevice*>(filter.Get())->path, u"tape-1.dv");
    ComPtr<IBaseFilter> device;
    ASSERT_EQ(devices[1]->BindToObject(nullptr, nullptr, IID_IBaseFilter, device.PutVoid()), S_OK);
    EXPECT_EQ(ClassOf(device.Get()), CLSID_FakeDevice);
    ComPtr<IUnknown> nothing;
    // The storage side of a moniker gives out the property bag; asking it for the filter interface
    // must fail, although BindToObject accepts that same interface.
    EXPECT_EQ(devices[0]->BindToStorage(nullptr, nullptr, IID_IBaseFilter, nothing.PutVoid()),
              E_NOINTERFACE);
}

TEST_F(DevicesTest, CompressorCategoriesHaveRealFiltersWithPropertyPages) {
    std::vector<PropertyFrameRequest> shown;
    // The lambda refers to the local vector, so the service has to be reset before this test
    // returns.
    SetPropertyFrameService([&](const PropertyFrameRequest& r) {
        shown.push_back(r);
        return S_OK;
    });
    const struct {
        const GUID* category;
        const char16_t* name;
    } cases[] = {{&CLSID_VideoCompressorCategory, u"MJPEG Compressor"},
                 {&CLSID_AudioCompressorCategory, u"IMA ADPCM"}};
    for (const auto& c : cases) {
        auto list = List(*c.category);
        ASSERT_FALSE(list.empty());
        std::vector<std::u16string> names;
        for (auto& m : list) names.push_back(Read(m.Get(), u"FriendlyName"));
        EXPECT_THAT(names, ::testing::Contains(std::u16string(c.name)));

        ComPtr<IBaseFilter> filter;
        // The names were gathered in the order of the list, so a position in one is also the
        // position in the other.
        auto it = std::find(names.begin(), names.end(), c.name);
        ASSERT_EQ(list[it - names.begin()]->BindToObject(nullptr, nullptr, IID_IBaseFilter,
                                                         filter.PutVoid()),
                  S_OK);
        auto pages = filter.As<ISpecifyPropertyPages>();
        ASSERT_TRUE(pages);
        // GetPages allocates the array of ids and the caller owns it. It is freed at the end of
        // the pass, after the frame call has used it.
        CAUUID ids{};
        ASSERT_EQ(pages->GetPages(&ids), S_OK);
        ASSERT_EQ(ids.cElems, 1u);
        auto info = FindPropertyPage(ids.pElems[0]);
        ASSERT_TRUE(info);
        EXPECT_EQ(info->title, c.name);
        IUnknown* objects[] = {filter.Get()};
        EXPECT_EQ(OleCreatePropertyFrame(0, 0, 0, c.name, 1, objects, ids.cElems, ids.pElems, 0, 0,
                                         nullptr),
                  S_OK);
        CoTaskMemFree(ids.pElems);
    }
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_EQ(shown[0].caption, u"MJPEG Compressor");
    EXPECT_EQ(shown[0].objects.size(), 1u);
    EXPECT_EQ(shown[0].pages, std::vector<CLSID>{CLSID_KtMjpegPropertyPage});
    shown.clear();  // the requests hold the filters
    // Without a service the frame call still checks its arguments: zero objects with a null array
    // succeed, while a count of 1 with a null array answers E_POINTER.
    SetPropertyFrameService(nullptr);
    EXPECT_EQ(OleCreatePropertyFrame(0, 0, 0, u"none", 0, nullptr, 0, nullptr, 0, 0, nullptr),
              S_OK);
    EXPECT_EQ(OleCreatePropertyFrame(0, 0, 0, u"bad", 1, nullptr, 0, nullptr, 0, 0, nullptr),
              E_POINTER);
}

}  // namespace
}  // namespace kt::media::testing
