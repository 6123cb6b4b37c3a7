/// The engine's COM surface: creation by class id and ProgID, the interfaces each class answers,
/// ISupportErrorInfo, the type library STREVALib, the registry entries the exports write and
/// remove, and every method reached through IDispatch.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "engine/streva_typelib.h"
#include "engine/tests/engine_testing.h"
#include "platform/com/dispatch.h"
#include "platform/com/errorinfo.h"
#include "platform/com/loader.h"
#include "platform/com/regutil.h"
#include "platform/com/typelib.h"
#include "platform/registry/registry.h"

namespace streva::testing {
namespace {

using kt::com::BStr;
using kt::com::Variant;

/// The engine library as the registry names it, and one of its own exports.
std::string EnginePath() { return kt::com::InprocServerPath(CLSID_VideoCapture); }
// Finds an export of an engine library that is already in the process. A caller must have created
// an engine object first, since a library that isn't loaded gives null here instead of being
// loaded for the lookup.
template <class Fn>
Fn EngineExport(const char* name) {
    // RTLD_NOLOAD yields a handle only for a library that is already resident, so asking for an
    // export can't itself change whether the engine is loaded.
    void* handle = dlopen(EnginePath().c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (!handle) return nullptr;
    Fn fn = reinterpret_cast<Fn>(kt::com::FindOwnExport(handle, name));
    // A successful dlopen adds a reference even with RTLD_NOLOAD, and this gives it back. The
    // returned pointer therefore stays callable only while something else keeps the library
    // mapped.
    dlclose(handle);
    return fn;
}

using ComSurfaceTest = EngineTest;

// The versioned and the version-independent ProgID of a class must lead to the same CLSID, so each
// class has two rows. The lookups go through the registry, as does the path whose file name is
// checked first.
TEST_F(ComSurfaceTest, ClassesAreRegisteredAndCreatedByIdAndProgId) {
    EXPECT_EQ(std::filesystem::path(EnginePath()).filename(), "libstreva.so");
    const struct {
        const char16_t* progId;
        CLSID clsid;
    } progIds[] = {
        {u"Streva.VideoCapture.1", CLSID_VideoCapture},
        {u"Streva.VideoCapture", CLSID_VideoCapture},
        {u"Streva.VideoWrite.1", CLSID_VideoWrite},
        {u"Streva.VideoWrite", CLSID_VideoWrite},
    };
    for (const auto& p : progIds) {
        // Zeroed in each pass, so a lookup that writes nothing can't match on the id left by the
        // previous row.
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromProgID(p.progId, &clsid), S_OK);
        EXPECT_EQ(clsid, p.clsid);
    }
    EXPECT_TRUE(CreateRegistered<IVideoCapture>(CLSID_VideoCapture));
    EXPECT_TRUE(CreateRegistered<IVideoWrite>(CLSID_VideoWrite));
}

// Each row pairs a class with its own interface and with the other class's interface, which it has
// to refuse. A pass creates one object, questions it, checks its reference count and ends with the
// library free to unload.
TEST_F(ComSurfaceTest, EachClassAnswersItsInterfacesAndRefusesOthers) {
    const struct {
        CLSID clsid;
        IID own;
        IID other;
    } classes[] = {
        {CLSID_VideoCapture, IID_IVideoCapture, IID_IVideoWrite},
        {CLSID_VideoWrite, IID_IVideoWrite, IID_IVideoCapture},
    };
    for (const auto& c : classes) {
        ComPtr<IUnknown> object;
        // Only IUnknown is asked for at creation, which leaves the other interfaces to the
        // QueryInterface calls below. The check is fatal because everything after it dereferences
        // the object.
        ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                                   object.PutVoid()),
                  S_OK);
        // The library is loaded now.
        auto canUnload = EngineExport<DllCanUnloadNowFn>("DllCanUnloadNow");
        ASSERT_NE(canUnload, nullptr);
        // This reading and the S_OK at the end of the pass depend on no other engine object living
        // in the process. An object kept from an earlier pass or created beside this one would
        // turn the final answer into S_FALSE.
        EXPECT_EQ(canUnload(), S_FALSE) << "an object lives";
        for (const IID& iid : {c.own, IID_IDispatch, ISupportErrorInfo::iid, IID_IUnknown}) {
            // Declared inside the loop so that each reference is given back before the next query.
            // The count checked further down relies on it.
            ComPtr<IUnknown> answer;
            EXPECT_EQ(object->QueryInterface(iid, answer.PutVoid()), S_OK) << FormatGuid(iid);
        }
        // A refusal has two parts: the E_NOINTERFACE code and a null out pointer. IClassFactory
        // belongs to the class object rather than the instance, and ITypeInfo is reached through
        // IDispatch::GetTypeInfo, so neither may be answered here.
        for (const IID& iid : {c.other, IID_IClassFactory, ITypeInfo::iid}) {
            ComPtr<IUnknown> answer;
            EXPECT_EQ(object->QueryInterface(iid, answer.PutVoid()), E_NOINTERFACE);
            EXPECT_FALSE(answer);
        }
        auto errors = object.As<ISupportErrorInfo>();
        ASSERT_TRUE(errors);
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(c.own), S_OK);
        // The object answers QueryInterface for IDispatch, yet rich error information is promised
        // for its own interface alone. S_FALSE is the regular "no" of this method, not a failure.
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
        EXPECT_EQ(errors->InterfaceSupportsErrorInfo(c.other), S_FALSE);
        // Released before the count is taken; otherwise AddRef below would not start from a single
        // reference.
        errors.Reset();
        // With `object` as the one remaining holder, the count goes from 1 to 2 and back to 1. A
        // higher number would mean that one of the queries above leaked a reference.
        EXPECT_EQ(object->AddRef(), 2u);
        EXPECT_EQ(object->Release(), 1u);
        // The last reference has to go before the export is asked again. The call also needs the
        // library to stay mapped after that release, because `canUnload` points into it.
        object.Reset();
        EXPECT_EQ(canUnload(), S_OK) << "no object left";
    }
}

// Builds the type library straight from the kStrevaLib description, so it needs neither the engine
// fixture nor a created object.
TEST(StrevaTypeLib, IdentitiesAndHelpStrings) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(kt::com::CreateTypeLib(kStrevaLib, nullptr, lib.Put()), S_OK);
    const kt::com::TypeLibDesc* desc = lib->GetLibDesc();
    EXPECT_EQ(desc->libid, LIBID_STREVALib);
    // Version and locale turn up again as parts of the registry key that RegistrationTest expects,
    // 2.7 and 409, so a change here has to be made there as well.
    EXPECT_EQ(desc->major, 2);
    EXPECT_EQ(desc->minor, 7);
    EXPECT_EQ(desc->lcid, 0x409u);
    BStr name, doc;
    // Index -1 asks for the documentation of the library itself; indexes from 0 up would name one
    // of its types.
    ASSERT_EQ(lib->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name, u"STREVALib");
    EXPECT_EQ(doc, u"Streva 2.7");

    const struct {
        GUID guid;
        const char16_t* name;
        const char16_t* doc;
    } types[] = {
        {IID_IVideoCapture, u"IVideoCapture", u"IVideoCapture Interface"},
        {IID_IVideoWrite, u"IVideoWrite", u"IVideoWrite Interface"},
        {CLSID_VideoCapture, u"VideoCapture", u"VideoCapture Class"},
        {CLSID_VideoWrite, u"VideoWrite", u"VideoWrite Class"},
    };
    for (const auto& t : types) {
        ComPtr<ITypeInfo> info;
        // One lookup serves both kinds of type: interfaces are found by IID and classes by CLSID.
        ASSERT_EQ(lib->GetTypeInfoOfGuid(t.guid, info.Put()), S_OK);
        // MEMBERID_NIL selects the name and help string of the type as a whole instead of one of
        // its members.
        ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, name.Put(), doc.Put(), nullptr, nullptr),
                  S_OK);
        EXPECT_EQ(name, t.name);
        EXPECT_EQ(doc, t.doc);
        // A type without an interface description skips this check and one without a coclass
        // description skips the next, so a single loop handles both kinds.
        if (const auto* itf = info->GetInterfaceDesc()) {
            // Compared for equality, so an additional flag fails too. The coclass check below
            // masks out one bit and accepts others beside it.
            EXPECT_EQ(itf->flags, TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION);
        }
        if (const auto* cls = info->GetCoClassDesc()) {
            EXPECT_EQ(cls->flags & TYPEFLAG_FCANCREATE, TYPEFLAG_FCANCREATE);
        }
    }
}

/// The members of each interface: DISPID, name and help string (the one irregular help string
/// is IVideoWrite's SetDvType).
struct Member {
    // Late-bound callers may keep these numbers, which makes them part of the interface's
    // contract. They are per interface: Stop is 5 on the capture side and 2 on the write side.
    DISPID dispid;
    const char* name;
    // Kept as UTF-8, half-width katakana included, because ExpectMembers converts the BSTR to
    // UTF-8 before comparing. Saving this source in another encoding would break the match.
    const char* help;
};
// 21 names for 22 entries in the type information, since OutputFilename has a getter and a putter
// under one DISPID.
constexpr Member kCaptureMembers[] = {
    {2, "OutputFilename", "ﾌﾟﾛﾊﾟﾃｨ OutputFilename"},
    {3, "Record", "ﾒｿｯﾄﾞ Record"},
    {4, "Pause", "ﾒｿｯﾄﾞ Pause"},
    {5, "Stop", "ﾒｿｯﾄﾞ Stop"},
    {10, "GetTimecode", "ﾒｿｯﾄﾞ GetTimecode"},
    {12, "GetCameraMode", "ﾒｿｯﾄﾞ GetCameraMode"},
    {13, "GetDVDate", "ﾒｿｯﾄﾞ GetDVDate"},
    {14, "GetDVTime", "ﾒｿｯﾄﾞ GetDVTime"},
    {15, "SetTimeGapNotify", "ﾒｿｯﾄﾞ SetTimeGapNotify"},
    {16, "ShowPropertyPageByName", "ﾒｿｯﾄﾞ ShowPropertyPageByName"},
    {17, "SetVideoDecodeSize", "ﾒｿｯﾄﾞ SetVideoDecodeSize"},
    {18, "SetVideoHwnd", "ﾒｿｯﾄﾞ SetVideoHwnd"},
    {19, "DVCamMode", "ﾒｿｯﾄﾞ DVCamMode"},
    {20, "SeekDV", "ﾒｿｯﾄﾞ SeekDV"},
    {21, "SetDvType", "ﾒｿｯﾄﾞ SetDvType"},
    {23, "SetSnapshot", "ﾒｿｯﾄﾞ SetSnapshot"},
    {24, "SetClipboard", "ﾒｿｯﾄﾞ SetClipboard"},
    {25, "SaveSnapshotImage", "ﾒｿｯﾄﾞ SaveSnapshotImage"},
    {26, "initialize", "ﾒｿｯﾄﾞ initialize"},
    {27, "setVCREnabled", "ﾒｿｯﾄﾞ setVCREnabled"},
    {28, "SetOptions", "ﾒｿｯﾄﾞ SetOptions"},
};
// 13 names for 14 entries, SourceFilename being the one property. The DISPIDs run from 1 to 13
// without a gap.
constexpr Member kWriteMembers[] = {
    {1, "Transmit", "ﾒｿｯﾄﾞ Transmit"},
    {2, "Stop", "ﾒｿｯﾄﾞ Stop"},
    {3, "SetNotify", "ﾒｿｯﾄﾞ SetNotify"},
    {4, "GetTimecode", "ﾒｿｯﾄﾞ GetTimecode"},
    {5, "SourceFilename", "ﾌﾟﾛﾊﾟﾃｨ SourceFilename"},
    {6, "SetVideoHwnd", "ﾒｿｯﾄﾞ SetVideoHwnd"},
    {7, "DVCamMode", "ﾒｿｯﾄﾞ DVCamMode"},
    {8, "SeekDV", "ﾒｿｯﾄﾞ SeekDV"},
    {9, "SetVideoDecodeSize", "ﾒｿｯﾄﾞ SetVideoDecodeSize"},
    {10, "SetDvType", "ﾒｿｯﾄﾞ SetDVType"},
    {11, "initialize", "ﾒｿｯﾄﾞ initialize"},
    {12, "setVCREnabled", "ﾒｿｯﾄﾞ setVCREnabled"},
    {13, "SetOptions", "ﾒｿｯﾄﾞ SetOptions"},
};

// Checks the table in both directions: the name must resolve to the DISPID, and the DISPID must
// lead to the help string. `entries` counts accessors separately, so it is the number of rows plus
// one for each read-write property. A fatal check in here leaves only this helper, and the calling
// test goes on.
void ExpectMembers(IDispatch* object, std::span<const Member> members, std::size_t entries) {
    ComPtr<ITypeInfo> info;
    ASSERT_EQ(object->GetTypeInfo(0, 0, info.Put()), S_OK);
    EXPECT_EQ(info->GetInterfaceDesc()->methods.size(), entries) << "get and put are two";
    for (const Member& m : members) {
        // No row uses DISPID 0, so a lookup that leaves the variable alone can't pass the
        // comparison.
        DISPID id = 0;
        EXPECT_EQ(kt::com::DispIdOf(object, m.name, &id), S_OK) << m.name;
        EXPECT_EQ(id, m.dispid) << m.name;
        BStr help;
        ASSERT_EQ(info->GetDocumentation(m.dispid, nullptr, help.Put(), nullptr, nullptr), S_OK);
        EXPECT_EQ(help.ToUtf8(), m.help) << m.name;
    }
}

TEST_F(ComSurfaceTest, DispatchIdsAndHelpStringsOfBothInterfaces) {
    auto cap = CreateRegistered<IVideoCapture>(CLSID_VideoCapture);
    auto write = CreateRegistered<IVideoWrite>(CLSID_VideoWrite);
    ExpectMembers(cap.Get(), kCaptureMembers, 22);
    ExpectMembers(write.Get(), kWriteMembers, 14);
    // DISPIDs the capture interface leaves unused.
    for (DISPID unused : {1, 6, 7, 8, 9, 11, 22}) {
        // Together with the 21 rows of kCaptureMembers these seven numbers cover 1 to 28
        // completely. A new member placed in one of the gaps has to leave this list and enter the
        // table.
        Variant result;
        EXPECT_EQ(kt::com::DispCall(cap.Get(), unused, DISPATCH_METHOD, {}, &result),
                  DISP_E_MEMBERNOTFOUND)
            << unused;
    }
}

/// Argument lists by kind, for calling every member through Invoke.
Variant I4(LONG v) { return Variant(v); }
Variant Str(const char16_t* s) { return Variant(std::u16string_view(s)); }

// One long session whose order matters. The tape goes in before the objects exist, initialize
// comes first on each object, the file name is set before Record, and dates are read while the
// recording is still open. The capture is stopped before the writer is given the same file as its
// source.
TEST_F(ComSurfaceTest, EveryMethodAnswersThroughIDispatch) {
    InsertTape(TwoShotTape(30));
    auto cap = CreateRegistered<IVideoCapture>(CLSID_VideoCapture);
    auto write = CreateRegistered<IVideoWrite>(CLSID_VideoWrite);
    LONG out1 = 0, out2 = 0, out3 = 0, retValue = 0;
    BSTR retText = nullptr;
    // Resolves the name, invokes the DISPID and hands back the result. Arguments are listed in
    // declaration order. The checks are non-fatal because gtest's ASSERT macros need a function
    // returning void, so after a failure the caller still receives a Variant and carries on.
    auto call = [](IDispatch* object, const char* name, WORD flags, std::vector<Variant> args) {
        DISPID id = 0;
        EXPECT_EQ(kt::com::DispIdOf(object, name, &id), S_OK) << name;
        Variant result;
        // Views the vector's elements as plain VARIANTs without copying. This holds only while
        // Variant derives from VARIANT and adds nothing to its size, as the span steps by the size
        // of VARIANT.
        const std::span<const VARIANT> values(static_cast<const VARIANT*>(args.data()),
                                              args.size());
        // This is the HRESULT of the dispatch, separate from the method's own status in the
        // result. Pause, for example, must give S_OK here and 1 in lVal.
        EXPECT_EQ(kt::com::DispCall(object, id, flags, values, &result), S_OK) << name;
        return result;
    };
    const std::u16string file = kt::com::AnsiToUtf16(File("dispatched"));
    const WORD method = DISPATCH_METHOD;
    const WORD get = DISPATCH_PROPERTYGET;
    const WORD put = DISPATCH_PROPERTYPUT;

    EXPECT_EQ(call(cap.Get(), "initialize", method, {}).lVal, 0);
    call(cap.Get(), "OutputFilename", put, {Str(file.c_str())});
    Variant name = call(cap.Get(), "OutputFilename", get, {});
    // The union member bstrVal may be read only once the type is known to be VT_BSTR, so this
    // check is fatal.
    ASSERT_EQ(name.vt, VT_BSTR);
    EXPECT_EQ(kt::com::BstrView(name.bstrVal), file);
    EXPECT_EQ(call(cap.Get(), "SetDvType", method, {I4(2)}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "SetVideoDecodeSize", method, {I4(1001)}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "SetVideoHwnd", method, {I4(0)}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "SetTimeGapNotify", method, {I4(0), I4(0)}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "setVCREnabled", method, {I4(1)}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "SetSnapshot", method, {I4(0), I4(0), I4(0)}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "GetCameraMode", method, {}).lVal, 2) << "a deck in VCR mode";
    // For this call and SeekDV only the S_OK inside `call` is required; the returned value is left
    // open.
    call(cap.Get(), "DVCamMode", method, {I4(ED_MODE_FREEZE)});
    call(cap.Get(), "SeekDV", method, {I4(0), I4(0), I4(0), I4(0)});
    EXPECT_EQ(call(cap.Get(), "Record", method, {}).lVal, 0);
    // Simulated time lets tape frames reach the running capture without a real wait. The date and
    // time read below come from those frames.
    kt::window::SimulatedClock::Advance(500);
    EXPECT_EQ(call(cap.Get(), "Pause", method, {}).lVal, 1);
    // In C++ the method takes four pointers. Through IDispatch the three outputs travel by
    // reference, while the last one, the status, comes back as the call's result.
    EXPECT_EQ(call(cap.Get(), "GetDVDate", method,
                   {Variant::ByRef(&out1), Variant::ByRef(&out2), Variant::ByRef(&out3)})
                  .lVal,
              0);
    EXPECT_EQ(out1, 4);
    EXPECT_EQ(out3, 6);
    call(cap.Get(), "GetDVTime", method,
         {Variant::ByRef(&out1), Variant::ByRef(&out2), Variant::ByRef(&out3)});
    // `out1` still held the year 4 from the date call, so reading 12 shows that the hour was
    // written through the reference.
    EXPECT_EQ(out1, 12);
    Variant timecode = call(cap.Get(), "GetTimecode", method, {});
    EXPECT_EQ(timecode.vt, VT_BSTR);
    EXPECT_EQ(call(cap.Get(), "SetOptions", method,
                   {Str(u"get_volume"), I4(0), Str(u""), Variant::ByRef(&retValue),
                    Variant::ByRef(&retText)})
                  .lVal,
              0);
    // The text came out by reference and so belongs to the caller. SysFreeString accepts the null
    // that retText holds if the option returned no text.
    SysFreeString(retText);
    EXPECT_EQ(call(cap.Get(), "Stop", method, {}).lVal, 0);
    EXPECT_EQ(call(cap.Get(), "SetClipboard", method, {I4(0), I4(0)}).lVal, 1) << "no snapshot";
    // The failure arrives as the value 1 while the HRESULT stays S_OK, which `call` insists on. A
    // script sees it as a return value and not as an exception.
    EXPECT_EQ(call(cap.Get(), "SaveSnapshotImage", method,
                   {Str(u"/nonexistent/x.bmp"), I4(0), I4(0), I4(0), I4(75)})
                  .lVal,
              1);
    // An unknown filter name gives -1, unlike the 1 that the snapshot methods above use for
    // failure.
    EXPECT_EQ(call(cap.Get(), "ShowPropertyPageByName", method, {Str(u"no such filter")}).lVal, -1);

    EXPECT_EQ(call(write.Get(), "initialize", method, {}).lVal, 0);
    call(write.Get(), "SourceFilename", put, {Str(file.c_str())});
    // The view is compared while the temporary Variant holding the string still exists. Storing
    // the view in a variable would let it outlive that string.
    EXPECT_EQ(kt::com::BstrView(call(write.Get(), "SourceFilename", get, {}).bstrVal), file);
    EXPECT_EQ(call(write.Get(), "SetDvType", method, {I4(2)}).lVal, 0);
    EXPECT_EQ(call(write.Get(), "SetNotify", method, {I4(0), I4(0)}).lVal, 0);
    EXPECT_EQ(call(write.Get(), "SetVideoHwnd", method, {I4(0)}).lVal, 0);
    EXPECT_EQ(call(write.Get(), "SetVideoDecodeSize", method, {I4(1001)}).lVal, 0);
    EXPECT_EQ(call(write.Get(), "setVCREnabled", method, {I4(0)}).lVal, 0);
    call(write.Get(), "DVCamMode", method, {I4(ED_MODE_FREEZE)});
    call(write.Get(), "SeekDV", method, {I4(0), I4(0), I4(0), I4(0)});
    call(write.Get(), "GetTimecode", method, {});
    EXPECT_EQ(call(write.Get(), "SetOptions", method,
                   {Str(u"fullscreen"), I4(0), Str(u""), Variant::ByRef(&retValue),
                    Variant::ByRef(&retText)})
                  .lVal,
              0);
    SysFreeString(retText);
    // Only the dispatch of Transmit is checked, not its outcome. The Stop that follows must return
    // 0 whatever that outcome was.
    call(write.Get(), "Transmit", method, {});
    EXPECT_EQ(call(write.Get(), "Stop", method, {}).lVal, 0);
}

/// Each test of the exports gets a registry store of its own.
class RegistrationTest : public ::testing::Test {
protected:
    void SetUp() override {
        // Has to come before the registry is switched: the path is read from the engine's existing
        // registration, which the new store lacks.
        path_ = EnginePath();
        ASSERT_FALSE(path_.empty());
        // No object is created here, so the library is really loaded, without RTLD_NOLOAD. The
        // handle keeps it mapped for the whole test.
        handle_ = dlopen(path_.c_str(), RTLD_NOW);
        ASSERT_NE(handle_, nullptr);
        RegistryResetForTests(store_.file("").c_str());
    }
    // Runs even when a fatal check stopped SetUp, hence the test of `handle_`. The store is let go
    // first, while its directory still exists; `store_` is destroyed later with the fixture.
    void TearDown() override {
        RegistryResetForTests(nullptr);
        if (handle_) dlclose(handle_);
    }
    // Pointers from here stay valid until TearDown closes `handle_`, unlike those of EngineExport,
    // which keeps no reference.
    template <class Fn>
    Fn Export(const char* name) {
        return reinterpret_cast<Fn>(kt::com::FindOwnExport(handle_, name));
    }
    static std::string Value(const std::string& key, const char* name = nullptr) {
        return kt::com::reg::GetString(HKEY_CLASSES_ROOT, key, name).value_or("<none>");
    }
    // Any error in opening counts as absent, not just a missing key. The opened key is closed
    // again before returning.
    static bool Exists(const std::string& key) {
        HKEY k = nullptr;
        if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
            return false;
        RegCloseKey(k);
        return true;
    }

    std::string path_;
    void* handle_ = nullptr;
    TempDir store_;
};

// Registers into the test's own store, compares what was written value by value, then unregisters
// and looks for leftovers.
TEST_F(RegistrationTest, RegisterWritesBothClassesAndTheTypeLibraryUnregisterRemovesThem) {
    auto registerServer = Export<DllRegisterServerFn>("DllRegisterServer");
    auto unregisterServer = Export<DllUnregisterServerFn>("DllUnregisterServer");
    ASSERT_NE(registerServer, nullptr);
    ASSERT_NE(unregisterServer, nullptr);
    // The class factory export only has to be present; it is not called here.
    ASSERT_NE(Export<DllGetClassObjectFn>("DllGetClassObject"), nullptr);
    ASSERT_EQ(registerServer(), S_OK);

    // GUIDs are spelled out as text, which also pins their written form: braces around uppercase
    // digits.
    const std::string capture = "CLSID\\{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}";
    const std::string write = "CLSID\\{0F43DFF7-1E4D-4DAF-9B61-0E4EC0C2CAA2}";
    const struct {
        std::string key;
        const char* name;
        // Each \\xff in the values is four literal characters, a backslash followed by xff, and
        // not a byte of value 0xFF.
        std::string value;
    } expected[] = {
        {"Streva.VideoCapture.1", nullptr, "VideoCapture \\xff\\xff\\xff"},
        {"Streva.VideoCapture.1\\CLSID", nullptr, "{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}"},
        {"Streva.VideoCapture", nullptr, "VideoCapture \\xff\\xff\\xff"},
        {"Streva.VideoCapture\\CLSID", nullptr, "{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}"},
        {capture, nullptr, "VideoCapture \\xff\\xff\\xff"},
        {capture + "\\ProgID", nullptr, "Streva.VideoCapture.1"},
        {capture + "\\VersionIndependentProgID", nullptr, "Streva.VideoCapture"},
        {capture + "\\InprocServer32", nullptr, path_},
        {capture + "\\InprocServer32", "ThreadingModel", "both"},
        {"Streva.VideoWrite.1", nullptr, "VideoWrite \\xff\\xff\\xff"},
        {"Streva.VideoWrite\\CLSID", nullptr, "{0F43DFF7-1E4D-4DAF-9B61-0E4EC0C2CAA2}"},
        {write, nullptr, "VideoWrite \\xff\\xff\\xff"},
        {write + "\\ProgID", nullptr, "Streva.VideoWrite.1"},
        {write + "\\VersionIndependentProgID", nullptr, "Streva.VideoWrite"},
        {write + "\\InprocServer32", nullptr, path_},
        {write + "\\InprocServer32", "ThreadingModel", "both"},
        {"TypeLib\\{6122C2B8-B5B3-4DB7-B86E-23BE3BA8ACC5}\\2.7", nullptr, "Streva 2.7"},
        {"TypeLib\\{6122C2B8-B5B3-4DB7-B86E-23BE3BA8ACC5}\\2.7\\409\\linux", nullptr, path_},
        {"Interface\\{61035EC0-288D-4CD6-AAA0-4141AE769808}", nullptr, "IVideoCapture"},
        {"Interface\\{56546A24-C789-4A66-AD9A-81F81BA42438}", nullptr, "IVideoWrite"},
    };
    // Three rows expect `path_`, so the exports must write the library's own location just as the
    // earlier registration had it.
    for (const auto& e : expected) EXPECT_EQ(Value(e.key, e.name), e.value) << e.key;

    ASSERT_EQ(unregisterServer(), S_OK);
    for (const char* gone : {"Streva.VideoCapture.1", "Streva.VideoCapture", "Streva.VideoWrite.1",
                             "Streva.VideoWrite", "TypeLib\\{6122C2B8-B5B3-4DB7-B86E-23BE3BA8ACC5}",
                             "Interface\\{61035EC0-288D-4CD6-AAA0-4141AE769808}"})
        EXPECT_FALSE(Exists(gone)) << gone;
    EXPECT_FALSE(Exists(capture));
    EXPECT_FALSE(Exists(write));
    // Other servers keep their classes under the same parent, so removal has to stop at the
    // engine's own subkeys.
    EXPECT_TRUE(Exists("CLSID")) << "the CLSID key itself stays";
}

}  // namespace
}  // namespace streva::testing
