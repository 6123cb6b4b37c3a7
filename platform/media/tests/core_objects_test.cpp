/// Tests of the media layer's objects as components: each class is created by class id, answers
/// its interfaces with one identity, refuses others, counts references, and leaves nothing alive.
#include <gmock/gmock.h>

#include "platform/media/tests/core_fakes.h"

namespace kt::media::testing {
namespace {

// Checks the COM rules that callers of the media objects depend on. A table of classes goes
// through one loop that creates each object by class id, asks for interfaces it must give or
// refuse, and then looks at its reference count. A second test looks at the pins of one filter,
// which have their own interfaces but no count of their own. The last one takes a running graph
// apart by dropping its references.
class ObjectsTest : public MediaTest {};

// One row of the table: answers must all be given, refuses must all be turned down, and the name
// only labels a failure.
struct ClassCase {
    const char* name;
    CLSID clsid;
    std::vector<IID> answers;
    std::vector<IID> refuses;
};

// The interfaces expected of every filter in the table, used as they are or extended through With.
const std::vector<IID> kFilter = {IID_IUnknown, IID_IPersist, IID_IMediaFilter, IID_IBaseFilter,
                                  IID_IAMFilterMiscFlags};

// Takes the base list by value, so the additions go into a copy and kFilter stays the same for the
// next row.
std::vector<IID> With(std::vector<IID> base, std::initializer_list<IID> more) {
    base.insert(base.end(), more);
    return base;
}

// Adding a class means adding a row. The refused interfaces are near misses, such as a pin
// interface asked of a filter, so an object that answers too freely is caught.
TEST_F(ObjectsTest, ClassesAnswerTheirInterfacesWithOneIdentity) {
    const ClassCase cases[] = {
        {"graph",
         CLSID_FilterGraph,
         {IID_IUnknown, IID_IFilterGraph, IID_IGraphBuilder, IID_IMediaControl, IID_IMediaEvent,
          IID_IMediaEventEx, IID_IMediaEventSink, IID_IVideoWindow, IID_IBasicVideo,
          IID_IBasicAudio},
         {IID_IBaseFilter, IID_ICaptureGraphBuilder2, IID_IPin}},
        {"builder",
         CLSID_CaptureGraphBuilder2,
         {IID_IUnknown, IID_ICaptureGraphBuilder2},
         {IID_IGraphBuilder, IID_IMediaControl}},
        {"device enumerator",
         CLSID_SystemDeviceEnum,
         {IID_IUnknown, IID_ICreateDevEnum},
         {IID_IEnumMoniker, IID_IPropertyBag}},
        {"smart tee", CLSID_SmartTee, kFilter, {IID_IVideoWindow, IID_IPin}},
        {"infinite tee", CLSID_InfTee, kFilter, {IID_IVideoWindow}},
        {"video renderer",
         CLSID_VideoRenderer,
         With(kFilter, {IID_IVideoWindow, IID_IBasicVideo}),
         {IID_IBasicAudio, IID_ISampleGrabber}},
        {"mixing renderer",
         CLSID_VideoMixingRenderer,
         With(kFilter, {IID_IVideoWindow, IID_IBasicVideo}),
         {IID_IBasicAudio}},
        {"audio renderer",
         CLSID_DSoundRender,
         With(kFilter, {IID_IBasicAudio}),
         {IID_IVideoWindow}},
        {"null renderer", CLSID_NullRenderer, kFilter, {IID_IBasicAudio}},
        {"sample grabber",
         CLSID_SampleGrabber,
         With(kFilter, {IID_ISampleGrabber}),
         {IID_IVideoWindow}},
        {"mjpeg",
         CLSID_KtMjpegCompressor,
         With(kFilter, {IID_ISpecifyPropertyPages}),
         {IID_ISampleGrabber}},
        {"adpcm",
         CLSID_KtAdpcmCompressor,
         With(kFilter, {IID_ISpecifyPropertyPages}),
         {IID_ISampleGrabber}},
    };
    for (const ClassCase& c : cases) {
        // Adds the row's name to each failure message, since all rows share the same lines of
        // checks.
        SCOPED_TRACE(c.name);
        ComPtr<IUnknown> object;
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   object.PutVoid()),
                  S_OK);
        for (const IID& iid : c.answers) {
            void* p = nullptr;
            ASSERT_EQ(object->QueryInterface(iid, &p), S_OK) << FormatGuid(iid);
            // COM interfaces derive from IUnknown and start with its methods, so whatever pointer
            // came back can be used as one.
            auto* i = static_cast<IUnknown*>(p);
            ComPtr<IUnknown> identity;
            ASSERT_EQ(i->QueryInterface(IID_IUnknown, identity.PutVoid()), S_OK);
            // COM identity: asking for IUnknown must give the same pointer whichever interface is
            // asked. Other interface pointers of one object may differ, so only this one can be
            // compared.
            EXPECT_EQ(identity.Get(), object.Get()) << FormatGuid(iid);
            // Pays back the reference from QueryInterface. One left over would make the count
            // check at the end of the loop fail.
            i->Release();
        }
        for (const IID& iid : c.refuses) {
            // Starts as a non-null value, so the check below proves that a refusal clears the
            // output and leaves no stale pointer.
            void* p = reinterpret_cast<void*>(1);
            EXPECT_EQ(object->QueryInterface(iid, &p), E_NOINTERFACE) << FormatGuid(iid);
            EXPECT_EQ(p, nullptr);
        }
        EXPECT_EQ(object->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        // References: the creator's one, plus what AddRef adds.
        EXPECT_EQ(object->AddRef(), 2u);
        // Back at one means that neither the answered nor the refused queries left a reference
        // behind.
        EXPECT_EQ(object->Release(), 1u);
    }
}

// The smart tee suits this test because it has an input and two outputs of different categories,
// in the order input, capture, preview.
TEST_F(ObjectsTest, PinsShareTheirFiltersCountAndTellTheirCategory) {
    ComPtr<IBaseFilter> tee;
    ASSERT_EQ(CreateFilter(CLSID_SmartTee, tee.Put()), S_OK);
    auto pins = PinsOf(tee.Get());
    ASSERT_EQ(pins.size(), 3u);
    const ULONG before = tee->AddRef();
    // AddRef returns the new count. One more than the filter's last value means that both calls
    // raised the same counter, so a held pin keeps its filter alive.
    EXPECT_EQ(pins[1]->AddRef(), before + 1);  // the filter's count
    pins[1]->Release();
    tee->Release();
    // The input pin belongs to no category and reports the null GUID.
    EXPECT_EQ(CategoryOf(pins[0].Get()), GUID_NULL);
    EXPECT_EQ(CategoryOf(pins[1].Get()), PIN_CATEGORY_CAPTURE);
    EXPECT_EQ(CategoryOf(pins[2].Get()), PIN_CATEGORY_PREVIEW);
    EXPECT_EQ(FilterOf(pins[2].Get()), tee);
    // Only an input pin receives samples, so only it offers IMemInputPin; the outputs refuse it.
    EXPECT_TRUE(pins[0].As<IMemInputPin>());
    EXPECT_FALSE(pins[1].As<IMemInputPin>());
    LPWSTR id = nullptr;
    ASSERT_EQ(pins[2]->QueryId(&id), S_OK);
    EXPECT_EQ(std::u16string(id), u"Preview");
    // QueryId allocates the string for its caller, who must free it with CoTaskMemFree. The
    // comparison above works on a copy.
    CoTaskMemFree(id);
    ComPtr<IPin> found;
    EXPECT_EQ(tee->FindPin(u"Capture", found.Put()), S_OK);
    EXPECT_EQ(found, pins[1]);
    EXPECT_EQ(tee->FindPin(u"Nothing", found.Put()), VFW_E_NOT_FOUND);
    CLSID clsid{};
    EXPECT_EQ(tee->GetClassID(&clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_SmartTee);
}

TEST_F(ObjectsTest, ReleasingTheGraphReleasesEveryFilterAndConnection) {
    // Kept outside the inner block, so the count taken during streaming can still be checked after
    // the graph is gone.
    LONG during = 0;
    {
        Graph g;
        auto source = g.Add(MakeObject<FakeSource>(), u"source");
        ASSERT_EQ(g.graph->Render(PinsOf(source.Get(), PINDIR_OUTPUT)[0].Get()), S_OK);
        ASSERT_EQ(g.control->Run(), S_OK);
        // Lets some frames flow first, so the release meets a graph in the middle of its work.
        Advance(100);
        during = kt::com::PlatformModule().ObjectCount();
    }  // released while running: the graph stops and takes everything apart
    // Render brings the graph to five filters, and with the graph object itself that makes at
    // least six. A lower count would mean that hardly anything was there to be released.
    EXPECT_GT(during, 5);
}

}  // namespace
}  // namespace kt::media::testing
