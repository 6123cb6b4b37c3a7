/// In-process servers end to end: a library registered with the registration tool,
/// created by class id, called through its interface and through IDispatch, and
/// released until it can be unloaded; the failures of CoCreateInstance; classes
/// built into the program and their replacement by a registered library.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <fstream>

#include "platform/com/com.h"
#include "platform/com/regutil.h"
#include "platform/com/tests/com_testing.h"
#include "platform/com/tests/server/testserver.h"

namespace {

using comtest::PrivateStoreTest;
using comtest::RunRegsvr;
using comtest::TestServerPath;
using kt::com::BStr;
using kt::com::Variant;

// The test program builds in a class of the same id as one of the server's.
HRESULT CreateBuiltIn(REFIID riid, void** object) {
    // The text tells this build of the class from the server's, which says "test server".
    // QueryInterface gives the caller a reference of its own, and the local one goes on return, so
    // a refused interface leaves no object behind.
    ComPtr<TestRecorderBase> recorder = TestRecorderBase::Make("test program");
    return recorder->QueryInterface(riid, object);
}
// Constructed before main, this only lists the class in the program's module. CoCreateInstance
// does not find it until a test publishes the module.
kt::com::ClassRegistrar registerBuiltIn{{
    .clsid = CLSID_TestReplaceable,
    .create = &CreateBuiltIn,
    .description = "Replaceable Class (built in)",
}};

/// The server library's DllCanUnloadNow, found in the loaded library.
HRESULT ServerCanUnloadNow() {
    // RTLD_NOLOAD finds the library only if it is already in the process, so asking does not load
    // it. A handle still counts as a reference, which dlclose gives back; kept, it would hold the
    // library in memory.
    void* handle = dlopen(TestServerPath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return E_UNEXPECTED;  // not loaded at all
    // A plain dlsym on the handle also searches the libraries it depends on, and could return a
    // function of the same name from one of those.
    auto can =
        reinterpret_cast<DllCanUnloadNowFn>(kt::com::FindOwnExport(handle, "DllCanUnloadNow"));
    HRESULT hr = can ? can() : E_UNEXPECTED;
    dlclose(handle);
    return hr;
}

// Gives a marker text when the object is no ITestRecorder, so callers can compare the result
// directly.
std::string Origin(IUnknown* object) {
    ComPtr<ITestRecorder> recorder;
    if (FAILED(ComPtr<IUnknown>(object).As(&recorder))) return "<not a recorder>";
    BStr origin;
    recorder->Origin(origin.Put());
    return origin.ToUtf8();
}

class ServerTest : public PrivateStoreTest {
protected:
    // The private store must be in place before the tool writes to it. A fatal failure here makes
    // gtest skip the test body.
    void SetUp() override {
        PrivateStoreTest::SetUp();
        ASSERT_EQ(RunRegsvr({TestServerPath()}, dir_).exitCode, 0);
    }
    // Libraries are let go while the store still exists. Only those that agree to be unloaded go,
    // so a test has to release its objects before it ends.
    void TearDown() override {
        CoFreeUnusedLibraries();
        PrivateStoreTest::TearDown();
    }
};

// Follows one object through its life: found by ProgID, created by class id, called through the
// vtable and then through IDispatch, and released until the server may be unloaded.
TEST_F(ServerTest, RegisteredClassIsCreatedByClassIdAndCalled) {
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestRecorder), TestServerPath());
    EXPECT_TRUE(kt::com::reg::GetString(HKEY_CLASSES_ROOT, kt::com::TypeLibKey(kTestServerLib)))
        << "the server registers its type library too";
    CLSID byProgId{};
    ASSERT_EQ(CLSIDFromProgID(u"KtTest.Recorder", &byProgId), S_OK);
    EXPECT_EQ(byProgId, CLSID_TestRecorder);

    ComPtr<ITestRecorder> recorder;
    ASSERT_EQ(CoCreateInstance(CLSID_TestRecorder, nullptr, CLSCTX_INPROC_SERVER,
                               ITestRecorder::iid, recorder.PutVoid()),
              S_OK);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE) << "an object is alive";

    // Through the vtable.
    ASSERT_EQ(recorder->put_OutputFilename(BStr(u"D:/テープ/capture").Get()), S_OK);
    BStr name;
    ASSERT_EQ(recorder->get_OutputFilename(name.Put()), S_OK);
    // The name holds non-ASCII characters, so this also shows that they survive being stored and
    // copied back.
    EXPECT_EQ(name, u"D:/テープ/capture");
    LONG sum = 0;
    ASSERT_EQ(recorder->Add(2, 40, &sum), S_OK);
    EXPECT_EQ(sum, 42);
    EXPECT_EQ(Origin(recorder.Get()), "test server");

    // Through IDispatch, by the DISPIDs its names give.
    ComPtr<IDispatch> dispatch = recorder.As<IDispatch>();
    ASSERT_TRUE(dispatch);
    DISPID add = 0, filename = 0;
    // Names are matched without regard to case: "add" finds Add.
    ASSERT_EQ(kt::com::DispIdOf(dispatch.Get(), "add", &add), S_OK);
    ASSERT_EQ(kt::com::DispIdOf(dispatch.Get(), "OutputFilename", &filename), S_OK);
    EXPECT_EQ(add, 3);
    EXPECT_EQ(filename, 2);
    Variant result;
    // Two arguments are enough, since Add's third parameter is marked as its return value and
    // arrives in result. The SHORT is converted to the LONG that Add takes: 5 + (-8) = -3,
    // returned as VT_I4.
    ASSERT_EQ(kt::com::DispCall(dispatch.Get(), add, DISPATCH_METHOD,
                                {Variant(LONG(5)), Variant(SHORT(-8))}, &result),
              S_OK);
    EXPECT_EQ(result.vt, VT_I4);
    EXPECT_EQ(result.lVal, -3);
    // Getter and setter share DISPID 2; the flag decides which one runs.
    ASSERT_EQ(kt::com::DispCall(dispatch.Get(), filename, DISPATCH_PROPERTYPUT,
                                {Variant(BStr(u"E:/next"))}),
              S_OK);
    ASSERT_EQ(kt::com::DispCall(dispatch.Get(), filename, DISPATCH_PROPERTYGET, {}, &result), S_OK);
    EXPECT_EQ(kt::com::BstrView(result.bstrVal), u"E:/next");
    EXCEPINFO info{};
    // DISPID 5 is Fail, which returns the code it is given. The caller sees DISP_E_EXCEPTION
    // instead of E_FAIL, with the error text in the EXCEPINFO, whose strings the caller must free.
    EXPECT_EQ(kt::com::DispCall(dispatch.Get(), 5, DISPATCH_METHOD, {Variant(LONG(E_FAIL))},
                                nullptr, &info),
              DISP_E_EXCEPTION);
    EXPECT_EQ(kt::com::BstrView(info.bstrDescription), u"Recorder failed");
    kt::com::ClearExcepInfo(&info);

    ComPtr<ITypeInfo> typeInfo;
    ASSERT_EQ(dispatch->GetTypeInfo(0, 0, typeInfo.Put()), S_OK);
    BStr help;
    ASSERT_EQ(typeInfo->GetDocumentation(3, nullptr, help.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(help, u"Method Add");
    typeInfo.Reset();

    // The other references go first, so that the counts are exact: with only recorder left, AddRef
    // gives 2 and Release 1.
    result.Clear();
    dispatch.Reset();
    EXPECT_EQ(recorder->AddRef(), 2u);
    EXPECT_EQ(recorder->Release(), 1u);
    // Detach hands over the pointer without releasing it, so this is the last Release and its
    // result can be checked. The ComPtr is empty afterwards and releases nothing more.
    EXPECT_EQ(recorder.Detach()->Release(), 0u);
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

// Plain pointers are used for the counting, so that no smart pointer adds or drops a reference
// unseen.
TEST_F(ServerTest, ObjectAnswersItsInterfacesWithExactCounts) {
    IUnknown* object = nullptr;
    ASSERT_EQ(CoCreateInstance(CLSID_TestRecorder, nullptr, CLSCTX_INPROC, IID_IUnknown,
                               reinterpret_cast<void**>(&object)),
              S_OK);
    // The count while only object holds a reference. In the loop, QueryInterface makes it 2 and
    // AddRef 3, which is refs + 2; the two releases bring it back to 1. The numbers only work out
    // if all interfaces share one count.
    ULONG refs = 1;
    for (const IID& iid : {ITestRecorder::iid, IID_IDispatch, ISupportErrorInfo::iid}) {
        IUnknown* p = nullptr;
        ASSERT_EQ(object->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK);
        EXPECT_EQ(object->AddRef(), refs + 2);
        object->Release();
        EXPECT_EQ(p->Release(), refs);
    }
    for (const IID& iid : {IID_IClassFactory, IErrorInfo::iid, IID_NULL}) {
        // Starts non-null, so the check for null proves that a refused query clears the pointer.
        void* p = &refs;
        EXPECT_EQ(object->QueryInterface(iid, &p), E_NOINTERFACE);
        EXPECT_EQ(p, nullptr);
    }
    // The class declares error information for ITestRecorder alone. For another interface the
    // answer is S_FALSE, which is still a success code, so SUCCEEDED() would not tell the two
    // apart.
    ComPtr<ISupportErrorInfo> support;
    ASSERT_EQ(object->QueryInterface(ISupportErrorInfo::iid, support.PutVoid()), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(ITestRecorder::iid), S_OK);
    EXPECT_EQ(support->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    support.Reset();
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

TEST_F(ServerTest, ClassFactoryRefusesAggregationAndLocksTheServer) {
    ComPtr<IClassFactory> factory;
    ASSERT_EQ(CoGetClassObject(CLSID_TestRecorder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE) << "a class factory is an object";

    void* object = &factory;
    // Any non-null outer object asks for aggregation, so the factory itself will do. IID_IUnknown
    // is the one interface an aggregating caller may request, which leaves the outer object as the
    // reason for the refusal.
    IUnknown* outer = factory.Get();
    EXPECT_EQ(factory->CreateInstance(outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestRecorder, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        CLASS_E_NOAGGREGATION);
    // The object made for this call must not outlive the refusal, or the server could not report
    // S_OK at the end.
    EXPECT_EQ(factory->CreateInstance(nullptr, IErrorInfo::iid, &object), E_NOINTERFACE);

    // The lock outlives the factory that set it: with the last reference gone, the server still
    // refuses to be unloaded.
    ASSERT_EQ(factory->LockServer(TRUE), S_OK);
    EXPECT_EQ(factory.Detach()->Release(), 0u);
    EXPECT_EQ(ServerCanUnloadNow(), S_FALSE) << "the lock keeps it";
    CoFreeUnusedLibraries();
    // A new factory can undo the lock because the library, and the count in it, stayed loaded
    // through CoFreeUnusedLibraries.
    ASSERT_EQ(CoGetClassObject(CLSID_TestRecorder, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               factory.PutVoid()),
              S_OK);
    ASSERT_EQ(factory->LockServer(FALSE), S_OK);
    factory.Reset();
    EXPECT_EQ(ServerCanUnloadNow(), S_OK);
}

// SetUp has registered the server, so this starts from a working class and checks that each way to
// it is gone: library path, type library, class id and ProgID.
TEST_F(ServerTest, UnregisteringWithTheToolRemovesTheClass) {
    auto run = RunRegsvr({"-u", TestServerPath()}, dir_);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestRecorder), "");
    EXPECT_FALSE(kt::com::reg::GetString(HKEY_CLASSES_ROOT, kt::com::TypeLibKey(kTestServerLib)));
    void* object = nullptr;
    EXPECT_EQ(
        CoCreateInstance(CLSID_TestRecorder, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object),
        REGDB_E_CLASSNOTREG);
    CLSID clsid{};
    EXPECT_EQ(CLSIDFromProgID(u"KtTest.Recorder", &clsid), CO_E_CLASSSTRING);
}

using CreateErrors = PrivateStoreTest;

// Each id is set up to stop CoCreateInstance at a different stage: finding the entry, loading the
// library, finding its entry point, or asking it for the class.
TEST_F(CreateErrors, SayWhatIsMissing) {
    const CLSID unregistered = MakeGuid("{DCC79FB5-3956-413B-B68C-F763D3C76F00}");
    const CLSID noLibrary = MakeGuid("{00000000-0000-0000-0000-00000000A001}");
    const CLSID noExport = MakeGuid("{00000000-0000-0000-0000-00000000A002}");
    const CLSID notElf = MakeGuid("{00000000-0000-0000-0000-00000000A003}");
    const CLSID notServed = MakeGuid("{00000000-0000-0000-0000-00000000A004}");
    const std::string garbage = dir_ + "/garbage.so";
    std::ofstream(garbage) << "not a shared library\n";
    // Only the class id is filled in, as the library path is all these cases need. A failed
    // assertion leaves just the lambda, so the test would go on.
    auto registerAt = [](REFCLSID clsid, const std::string& path) {
        kt::com::ClassInfo info;
        info.clsid = clsid;
        ASSERT_EQ(kt::com::RegisterClassInfo(info, path), S_OK);
    };
    // An absent file gives CO_E_DLLNOTFOUND. A file that is there but of no use gives
    // CO_E_ERRORINDLL, be it no library at all or one without DllGetClassObject.
    registerAt(noLibrary, dir_ + "/missing/libnothing.so");
    registerAt(noExport, comtest::BadServerPath());
    registerAt(notElf, garbage);
    // This library loads and has its entry point, but does not know the id.
    registerAt(notServed, TestServerPath());

    const struct {
        const char* what;
        CLSID clsid;
        DWORD context;
        HRESULT hr;
    } cases[] = {
        {"not registered", unregistered, CLSCTX_INPROC_SERVER, REGDB_E_CLASSNOTREG},
        {"library missing", noLibrary, CLSCTX_INPROC_SERVER, CO_E_DLLNOTFOUND},
        {"export missing", noExport, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"not a library", notElf, CLSCTX_INPROC_SERVER, CO_E_ERRORINDLL},
        {"library without the class", notServed, CLSCTX_INPROC_SERVER, CLASS_E_CLASSNOTAVAILABLE},
        {"out of process only", CLSID_TestReplaceable, CLSCTX_LOCAL_SERVER, REGDB_E_CLASSNOTREG},
    };
    for (const auto& c : cases) {
        // Any non-null address will do; each failure must overwrite it with null.
        void* object = &registerAt;
        EXPECT_EQ(CoCreateInstance(c.clsid, nullptr, c.context, IID_IUnknown, &object), c.hr)
            << c.what;
        EXPECT_EQ(object, nullptr) << c.what;
    }
    // The missing result pointer is reported ahead of the unknown class, which would give
    // REGDB_E_CLASSNOTREG.
    EXPECT_EQ(CoCreateInstance(unregistered, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, nullptr),
              E_POINTER);
    CoFreeUnusedLibraries();
}

using BuiltInClasses = PrivateStoreTest;

TEST_F(BuiltInClasses, WorkUnregisteredAndGiveWayToARegisteredLibrary) {
    // Makes a fresh object on each call and tells by its text which build served it, or which
    // error came back.
    auto create = [] {
        ComPtr<IUnknown> object;
        HRESULT hr = CoCreateInstance(CLSID_TestReplaceable, nullptr, CLSCTX_INPROC_SERVER,
                                      IID_IUnknown, object.PutVoid());
        return SUCCEEDED(hr) ? Origin(object.Get()) : "error " + std::to_string(hr);
    };
    EXPECT_EQ(create(), "error " + std::to_string(REGDB_E_CLASSNOTREG)) << "not yet published";

    // Publishing lets CoCreateInstance find the module's classes without a registry entry. It
    // lasts beyond this test unless undone, hence the WithdrawModule at the end.
    kt::com::PublishModule(kt::com::ThisModule());
    EXPECT_EQ(create(), "test program");

    // The program's own registration names its own file: served without loading it.
    ASSERT_EQ(kt::com::ThisModule().RegisterServer(), S_OK);
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestReplaceable), kt::com::ThisModule().Path());
    EXPECT_EQ(create(), "test program");

    // The server registers under the same class id, so the entry now names the library instead of
    // this program. That decides, although the module is still published.
    ASSERT_EQ(RunRegsvr({TestServerPath()}, dir_).exitCode, 0);
    EXPECT_EQ(create(), "test server") << "a registered library replaces the built-in class";

    // This leaves no entry for the class, not even the program's earlier one, and the published
    // module answers again.
    ASSERT_EQ(RunRegsvr({"-u", TestServerPath()}, dir_).exitCode, 0);
    EXPECT_EQ(create(), "test program");

    kt::com::WithdrawModule(kt::com::ThisModule());
    EXPECT_EQ(create(), "error " + std::to_string(REGDB_E_CLASSNOTREG));
    CoFreeUnusedLibraries();
}

TEST(Modules, EachLibraryCountsItsOwnObjects) {
    kt::com::Module& platform = kt::com::PlatformModule();
    EXPECT_NE(&platform, &kt::com::ThisModule());
    EXPECT_NE(platform.Path().find("libplatform.so"), std::string::npos) << platform.Path();
    // /proc/self/exe is the link to the running program, so the program's module must know its own
    // file.
    EXPECT_EQ(kt::com::ThisModule().Path(), comtest::RealPath("/proc/self/exe"));

    // Only differences are compared, so objects that are already alive do not matter.
    const LONG mine = kt::com::ThisModule().ObjectCount();
    const LONG theirs = platform.ObjectCount();
    ComPtr<ICreateErrorInfo> error;  // made by the platform library
    ASSERT_EQ(CreateErrorInfo(error.Put()), S_OK);
    // The class comes from a header compiled into this program, so its objects count here and not
    // in the platform library.
    ComPtr<TestRecorderBase> recorder = TestRecorderBase::Make("test program");
    EXPECT_EQ(platform.ObjectCount(), theirs + 1);
    EXPECT_EQ(kt::com::ThisModule().ObjectCount(), mine + 1);
    error.Reset();
    recorder.Reset();
    EXPECT_EQ(platform.ObjectCount(), theirs);
    EXPECT_EQ(kt::com::ThisModule().ObjectCount(), mine);
}

TEST(Apartment, InitialisationIsCountedPerThread) {
    // The first call on a thread gives S_OK and a repeat S_FALSE, and both count. CoInitialize
    // asks for the other threading model, is refused and does not count, so two CoUninitialize
    // calls balance the three attempts.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
    CoUninitialize();
    CoUninitialize();
    // S_OK shows that the count is back at zero, since the thread may now choose the other model.
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();

    void* block = CoTaskMemAlloc(16);
    ASSERT_NE(block, nullptr);
    // Growing may move the block, so the old pointer is replaced by the result.
    block = CoTaskMemRealloc(block, 4096);
    ASSERT_NE(block, nullptr);
    CoTaskMemFree(block);
    // Freeing null is allowed and does nothing.
    CoTaskMemFree(nullptr);
}

}  // namespace
