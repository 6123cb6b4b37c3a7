/// Registry entries of classes and type libraries, and type libraries as objects.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <vector>

#include "platform/com/com.h"
#include "platform/com/regutil.h"
#include "platform/com/tests/com_testing.h"
#include "platform/com/tests/server/testserver.h"

namespace {

using comtest::PrivateStoreTest;
using kt::com::BStr;
namespace reg = kt::com::reg;

std::string Value(const std::string& key, const char* name = nullptr) {
    return reg::GetString(HKEY_CLASSES_ROOT, key, name).value_or("<none>");
}
bool Exists(const std::string& key) {
    HKEY k = nullptr;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

// The creation function is null because these tests write, read and remove registry entries and
// never create an object from this entry.
const kt::com::ClassInfo kRecorderInfo{
    .clsid = CLSID_TestRecorder,
    .create = nullptr,
    .description = "VideoCapture \\xff\\xff\\xff",  // backslashes are plain characters
    .progId = "KtTest.Recorder.1",
    .versionIndependentProgId = "KtTest.Recorder",
    .threadingModel = "both",
};
// Written out by hand rather than with FormatGuid, so the key's spelling is checked independently
// of the code that produces it.
const std::string kClsidKey = "CLSID\\{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}";

using ClassRegistration = PrivateStoreTest;

TEST_F(ClassRegistration, RegisteringOneClassInSeveralProcessesAtOnceAlwaysSucceeds) {
    // As kt-regsvr run several times at once on one library: each process registers the
    // class over and over while the others do the same.
    constexpr int kProcesses = 4, kRounds = 15;
    // The pipe is a starting gate. Nothing is ever written to it, so a read on it returns only
    // once the last write end is closed.
    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    std::vector<pid_t> children;
    for (int p = 0; p < kProcesses; ++p) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // A child must first close its inherited write end: with that copy open, end of file would
        // never come and its own read would block for good.
        if (child == 0) {
            ::close(go[1]);
            char c;
            // Anything but 0 means the gate did not work, reported as 99. Leaving through _exit
            // keeps the child out of the parent's test run: it never returns into the fixture or
            // runs inherited exit handlers.
            if (::read(go[0], &c, 1) != 0) ::_exit(99);  // every child starts at the close
            // The count becomes the exit status. With 15 rounds of 3 calls it is at most 45, which
            // fits the 8 bits of a status and cannot be mistaken for 99.
            int failures = 0;
            for (int i = 0; i < kRounds; ++i) {
                failures +=
                    kt::com::RegisterClassInfo(kRecorderInfo, "/opt/kt/libstreva.so") != S_OK;
                // Must succeed even if another process has removed the entries in the meantime.
                failures += kt::com::UnregisterClassInfo(kRecorderInfo) != S_OK;
                // Each round ends registered. Since every removal is followed by a registration
                // from the same process, the last call of all is a registration, and the checks
                // after the loop can expect the entries whatever the interleaving.
                failures +=
                    kt::com::RegisterClassInfo(kRecorderInfo, "/opt/kt/libstreva.so") != S_OK;
            }
            ::_exit(failures);
        }
        children.push_back(child);
    }
    ::close(go[0]);
    ::close(go[1]);
    // All children are reaped before the store is read, so no writer is left. A child killed by a
    // signal has no exit status, hence the WIFEXITED check first.
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0) << "registrations that failed in one process";
    }
    RegistryResetForTests(dir_.c_str());  // read back as a new process would
    EXPECT_EQ(Value(kClsidKey + "\\InprocServer32"), "/opt/kt/libstreva.so");
    EXPECT_EQ(Value("KtTest.Recorder\\CLSID"), "{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}");
}

TEST_F(ClassRegistration, WritesProgIdsAndReplacesTheClsidKey) {
    // Plants a leftover below the CLSID key, which also creates that key, so the registration
    // meets an existing one.
    ASSERT_TRUE(reg::SetString(HKEY_CLASSES_ROOT, kClsidKey + "\\Stale", nullptr, "old"));
    ASSERT_EQ(kt::com::RegisterClassInfo(kRecorderInfo, "/opt/kt/libstreva.so"), S_OK);

    // A null name selects the key's default value; ThreadingModel is the one named value. Both
    // ProgIDs lead to the class through a CLSID subkey, and the class leads back to each of them
    // through a subkey of its own.
    const struct {
        const char* key;
        const char* name;
        const char* value;
    } expected[] = {
        {"KtTest.Recorder.1", nullptr, "VideoCapture \\xff\\xff\\xff"},
        {"KtTest.Recorder.1\\CLSID", nullptr, "{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}"},
        {"KtTest.Recorder", nullptr, "VideoCapture \\xff\\xff\\xff"},
        {"KtTest.Recorder\\CLSID", nullptr, "{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}"},
        {"CLSID\\{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}", nullptr, "VideoCapture \\xff\\xff\\xff"},
        {"CLSID\\{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}\\ProgID", nullptr, "KtTest.Recorder.1"},
        {"CLSID\\{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}\\VersionIndependentProgID", nullptr,
         "KtTest.Recorder"},
        {"CLSID\\{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}\\InprocServer32", nullptr,
         "/opt/kt/libstreva.so"},
        {"CLSID\\{E2F3D3A1-56E1-47D3-8180-E6133B7BDC15}\\InprocServer32", "ThreadingModel", "both"},
    };
    for (const auto& e : expected) EXPECT_EQ(Value(e.key, e.name), e.value) << e.key;
    EXPECT_FALSE(Exists(kClsidKey + "\\Stale")) << "the CLSID key is replaced as a whole";
    EXPECT_EQ(kt::com::InprocServerPath(CLSID_TestRecorder), "/opt/kt/libstreva.so");

    CLSID clsid{};
    // The odd capitals show that the lookup ignores case. This is the version-independent name,
    // while the way back from the class gives the versioned one.
    ASSERT_EQ(CLSIDFromProgID(u"ktTEST.recorder", &clsid), S_OK);
    EXPECT_EQ(clsid, CLSID_TestRecorder);
    LPOLESTR progId = nullptr;
    ASSERT_EQ(ProgIDFromCLSID(CLSID_TestRecorder, &progId), S_OK);
    EXPECT_EQ(std::u16string_view(progId), u"KtTest.Recorder.1");
    // The string was allocated for the caller, who frees it with the task allocator.
    CoTaskMemFree(progId);
    EXPECT_EQ(CLSIDFromProgID(u"KtTest.Nothing", &clsid), CO_E_CLASSSTRING);
    // A name with a backslash, which would read as a path of keys, gets the same answer as an
    // unknown ProgID.
    EXPECT_EQ(CLSIDFromProgID(u"CLSID\\x", &clsid), CO_E_CLASSSTRING);
    // A well-formed id, but of a type library, so no class is registered under it.
    EXPECT_EQ(ProgIDFromCLSID(LIBID_TestServer, &progId), REGDB_E_CLASSNOTREG);
}

TEST_F(ClassRegistration, UnregisteringKeepsWhatOthersOwn) {
    ASSERT_EQ(kt::com::RegisterClassInfo(kRecorderInfo, "/opt/kt/libstreva.so"), S_OK);
    // Another class has since taken the version-independent ProgID.
    ASSERT_TRUE(reg::SetString(HKEY_CLASSES_ROOT, "KtTest.Recorder\\CLSID", nullptr,
                               FormatGuid(CLSID_TestReplaceable)));
    // What a ProgID leads to decides its fate: the versioned one still names this class and goes,
    // the version-independent one now names CLSID_TestReplaceable and stays. The shared CLSID
    // parent key stays as well.
    ASSERT_EQ(kt::com::UnregisterClassInfo(kRecorderInfo), S_OK);
    EXPECT_FALSE(Exists(kClsidKey));
    EXPECT_TRUE(Exists("CLSID"));
    EXPECT_FALSE(Exists("KtTest.Recorder.1"));
    EXPECT_TRUE(Exists("KtTest.Recorder"));
    EXPECT_EQ(kt::com::UnregisterClassInfo(kRecorderInfo), S_OK) << "nothing left to remove";

    // A ProgID becomes a key name, so a backslash in it would nest one key in another.
    // Registration refuses that, and an empty library path, with SELFREG_E_CLASS.
    kt::com::ClassInfo bad = kRecorderInfo;
    bad.progId = "Kt\\Escape";
    EXPECT_EQ(kt::com::RegisterClassInfo(bad, "/x.so"), SELFREG_E_CLASS);
    EXPECT_EQ(kt::com::RegisterClassInfo(kRecorderInfo, ""), SELFREG_E_CLASS);
}

using TypeLibRegistration = PrivateStoreTest;

TEST_F(TypeLibRegistration, WritesAndRemovesTheLibraryAndItsInterfaces) {
    ASSERT_EQ(kt::com::RegisterTypeLib(kTestServerLib, "/opt/kt/libstreva.so"), S_OK);
    const std::string lib = "TypeLib\\{7C160BB6-892B-4C6E-9435-B70FDC857E37}";
    // The version is written in hexadecimal: 1 and 10 in kTestServerLib give "1.a", although the
    // description says 1.10. The language id 0x409 likewise becomes the subkey "409".
    EXPECT_EQ(kt::com::TypeLibKey(kTestServerLib), lib + "\\1.a");
    EXPECT_EQ(Value(lib + "\\1.a"), "Kt test server 1.10");
    EXPECT_EQ(Value(lib + "\\1.a\\409\\linux"), "/opt/kt/libstreva.so");
    EXPECT_EQ(Value(lib + "\\1.a\\FLAGS"), "0");
    // Without a help folder argument, HELPDIR is the folder of the library itself. The second
    // registration below passes one.
    EXPECT_EQ(Value(lib + "\\1.a\\HELPDIR"), "/opt/kt");
    const std::string itf = "Interface\\{2540EE4B-C6C5-41A2-A02C-E7A0B39CB6A0}";
    EXPECT_EQ(Value(itf), "ITestRecorder");
    EXPECT_EQ(Value(itf + "\\TypeLib"), "{7C160BB6-892B-4C6E-9435-B70FDC857E37}");
    // Library id and version together lead from the interface to the "1.a" key checked above.
    EXPECT_EQ(Value(itf + "\\TypeLib", "Version"), "1.a");

    // Another version of the library stays when this one goes.
    ASSERT_TRUE(reg::SetString(HKEY_CLASSES_ROOT, lib + "\\2.0", nullptr, "newer"));
    ASSERT_EQ(kt::com::UnRegisterTypeLib(kTestServerLib), S_OK);
    EXPECT_FALSE(Exists(lib + "\\1.a"));
    EXPECT_TRUE(Exists(lib + "\\2.0"));
    EXPECT_FALSE(Exists(itf));
    // With the planted version gone, "1.a" is the only one in the second half, so removing it can
    // take the LIBID key along.
    ASSERT_TRUE(reg::DeleteTree(HKEY_CLASSES_ROOT, lib + "\\2.0"));

    // An interface key that names another library is not this library's to remove.
    ASSERT_EQ(kt::com::RegisterTypeLib(kTestServerLib, "/opt/kt/libstreva.so", "/usr/share/doc"),
              S_OK);
    EXPECT_EQ(Value(lib + "\\1.a\\HELPDIR"), "/usr/share/doc");
    // Any id other than the library's own would do. Ownership of the interface key is judged by
    // this value, so the key must survive the removal.
    ASSERT_TRUE(reg::SetString(HKEY_CLASSES_ROOT, itf + "\\TypeLib", nullptr,
                               FormatGuid(CLSID_TestReplaceable)));
    ASSERT_EQ(kt::com::UnRegisterTypeLib(kTestServerLib), S_OK);
    EXPECT_TRUE(Exists(itf));
    EXPECT_FALSE(Exists(lib)) << "the LIBID key goes with its last version";
}

TEST(TypeLib, DescribesItsInterfacesAndClasses) {
    ComPtr<ITypeLib> lib;
    ASSERT_EQ(kt::com::CreateTypeLib(kTestServerLib, nullptr, lib.Put()), S_OK);
    // One interface and one class, interfaces first: index 0 is ITestRecorder, index 1 the
    // TestRecorder class.
    EXPECT_EQ(lib->GetTypeInfoCount(), 2u);
    BStr name, doc;
    // Index -1 asks about the library itself. Results that are not wanted may be null.
    ASSERT_EQ(lib->GetDocumentation(-1, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(name, u"KTTESTLib");
    EXPECT_EQ(doc, u"Kt test server 1.10");
    ASSERT_EQ(lib->GetDocumentation(1, name.Put(), doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc, u"TestRecorder Class");
    // The first index past the end is refused even when no result is asked for.
    EXPECT_EQ(lib->GetDocumentation(2, nullptr, nullptr, nullptr, nullptr), TYPE_E_ELEMENTNOTFOUND);

    ComPtr<ITypeInfo> info;
    ASSERT_EQ(lib->GetTypeInfoOfGuid(CLSID_TestRecorder, info.Put()), S_OK);
    ASSERT_NE(info->GetCoClassDesc(), nullptr);
    // Compares addresses: the class description points at the shared table itself.
    EXPECT_EQ(info->GetCoClassDesc()->defaultInterface, &kITestRecorderDesc);
    ASSERT_EQ(lib->GetTypeInfoOfGuid(ITestRecorder::iid, info.Put()), S_OK);
    // The 3 is a DISPID, that of Add, not a position in the method table.
    ASSERT_EQ(info->GetDocumentation(3, nullptr, doc.Put(), nullptr, nullptr), S_OK);
    EXPECT_EQ(doc, u"Method Add");
    ComPtr<ITypeLib> back;
    // Starts at a value that cannot be right, so the 0 below proves that the call wrote it.
    UINT index = 9;
    ASSERT_EQ(info->GetContainingTypeLib(back.Put(), &index), S_OK);
    EXPECT_EQ(back, lib);
    EXPECT_EQ(index, 0u);
    // The library's own id names the container, not a type inside it.
    EXPECT_EQ(lib->GetTypeInfoOfGuid(LIBID_TestServer, info.Put()), TYPE_E_ELEMENTNOTFOUND);
}

}  // namespace
