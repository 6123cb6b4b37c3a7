/// Tests of the registry store's files: text form, atomic writes, damage, two writers, folder.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <optional>

#include "platform/registry/tests/registry_fixture.h"

namespace {

using namespace std::string_literals;

// Shared between CaptureDebugLine and the tests because the sink is a plain function with no state
// of its own. A test clears it before a step whose number of reports it checks.
std::vector<std::string> g_debugLines;
void CaptureDebugLine(const char* line) { g_debugLines.push_back(line); }

// Writes a root file by hand and reads it through the API, then swaps the file under an open
// handle, and last checks how the store writes an escaped key name back.
TEST_F(RegistryTest, HandEditedFilesAreReadAndOtherWritersAreSeen) {
    // What a person might write: a byte order mark, CR LF, comments, spacing, hex,
    // a key named twice with different case, an escaped key name.
    const std::string edited =
        "\xEF\xBB\xBF# settings, edited by hand\r\n"
        "[SOFTWARE\\Voskari\\kinetape\\param]\r\n"
        "\"maxNumSnapshots\"=sz \"500\"\r\n"
        "  ; an indented comment\r\n"
        "\"volume\"   =   dword   0x32\r\n"
        "\r\n"
        "[software\\voskari\\KINETAPE\\Param]\r\n"
        "\"blob\" = binary 0a0b 0c\r\n"
        "[SOFTWARE\\100%25 \xE6\x92\xAE\xE5\xBD\xB1%0A]\r\n"
        "@ = type 2 41 00\r\n";
    ReplaceFile(RootFile("HKEY_LOCAL_MACHINE"), edited);

    // Both spellings of this section name the same key, so this one handle must find volume from
    // the first section and blob from the second.
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voskari\\kinetape\\param", KEY_READ);
    EXPECT_EQ(QueryText(key, "maxNumSnapshots"), "500");
    // 0x32 is stored as four bytes, lowest first: 32 00 00 00. The s suffix keeps the NULs, which
    // a plain literal compared as a C string would cut off.
    EXPECT_EQ(Query(key, "volume").data, "\x32\0\0\0"s);
    EXPECT_EQ(Query(key, "blob").data, "\x0a\x0b\x0c");
    // In the file %25 stands for the percent sign and %0A for a line feed, while the other bytes
    // are plain UTF-8, so the path given here is the decoded name.
    HKEY odd = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\100% 撮影\n", KEY_READ);
    // A null name asks for the key's default value, which the file writes as @. Both bytes, 41 00,
    // come back, so the trailing NUL counts as data.
    const ReadValue v = Query(odd, nullptr);
    EXPECT_EQ(v.type, 2u);
    EXPECT_EQ(v.data, "A\0"s);
    RegCloseKey(odd);

    // Another program replaces the file while the key is open: the next call sees it.
    ReplaceFile(RootFile("HKEY_LOCAL_MACHINE"),
                "[SOFTWARE\\Voskari\\kinetape\\param]\n\"maxNumSnapshots\" = sz \"20\"\n");
    EXPECT_EQ(QueryText(key, "maxNumSnapshots"), "20");
    // The new file replaces the old contents and is not merged into them, so a value it leaves out
    // is gone even for a handle opened earlier.
    EXPECT_EQ(Query(key, "volume").rc, ERROR_FILE_NOT_FOUND);
    RegCloseKey(key);

    // The escaped key name is written back the same way.
    key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\100% 撮影\n");
    // The replaced file no longer holds this key, so Create made it anew and the store had to
    // produce the escapes itself. It writes %0a in lower case, although the hand-written file had
    // %0A.
    ASSERT_EQ(SetText(key, "x", "y"), ERROR_SUCCESS);
    RegCloseKey(key);
    EXPECT_NE(ReadFile(RootFile("HKEY_LOCAL_MACHINE")).find("[SOFTWARE\\100%25 撮影%0a]\n"),
              std::string::npos);
}

// Makes each kind of change fail at the write and checks after each that neither the file nor the
// store's view of it moved.
TEST_F(RegistryTest, AFailedWriteLeavesTheOldFileWholeAndTheStoreAsItWas) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voskari\\kinetape\\param");
    ASSERT_EQ(SetText(key, "inTime", "00000000"), ERROR_SUCCESS);
    const std::string before = ReadFile(RootFile("HKEY_LOCAL_MACHINE"));

    // Compares the file byte for byte, reads the value through the open handle, and looks for
    // leftovers. The dot ending the prefix leaves out the root file itself, so a match would be a
    // temporary or set-aside file.
    const auto expectUnchanged = [&](const char* what) {
        EXPECT_EQ(ReadFile(RootFile("HKEY_LOCAL_MACHINE")), before) << what;
        EXPECT_EQ(QueryText(key, "inTime"), "00000000") << what;
        EXPECT_TRUE(FilesStartingWith("HKEY_LOCAL_MACHINE.txt.").empty()) << what;
    };
    testing::internal::CaptureStderr();
    // Four failures for the four changes tried below: set, delete value, create key and delete
    // tree. The reads between them must succeed.
    RegistryFailWritesForTests(4);
    EXPECT_EQ(SetText(key, "inTime", "01020304"), ERROR_WRITE_FAULT);
    expectUnchanged("set");
    EXPECT_EQ(RegDeleteValueA(key, "inTime"), ERROR_WRITE_FAULT);
    expectUnchanged("delete value");
    HKEY sub = nullptr;
    DWORD disposition = 0;
    EXPECT_EQ(
        RegCreateKeyExA(key, "a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, &disposition),
        ERROR_WRITE_FAULT);
    EXPECT_EQ(sub, nullptr);
    // The path a\b lacked both levels, so a failed create must not leave the outer one behind in
    // memory either.
    EXPECT_EQ(RegOpenKeyExA(key, "a", 0, KEY_READ, &sub), ERROR_FILE_NOT_FOUND);
    expectUnchanged("create key");
    // This tree contains the key that is still open, so the check that follows also shows that its
    // handle and value survive the failed delete.
    EXPECT_EQ(RegDeleteTreeA(HKEY_LOCAL_MACHINE, "SOFTWARE"), ERROR_WRITE_FAULT);
    expectUnchanged("delete tree");
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot write " + RootFile("HKEY_LOCAL_MACHINE")), std::string::npos) << err;

    // Read back from the file alone, the store is as before; the next write goes through.
    RegistryResetForTests(dir_.c_str());
    key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voskari\\kinetape\\param");
    EXPECT_EQ(QueryText(key, "inTime"), "00000000");
    EXPECT_EQ(SetText(key, "inTime", "01020304"), ERROR_SUCCESS);
    // A second reset drops what is in memory, so the value read next must come from the file and
    // proves that the write reached it.
    RegistryResetForTests(dir_.c_str());
    key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voskari\\kinetape\\param");
    EXPECT_EQ(QueryText(key, "inTime"), "01020304");
    RegCloseKey(key);
}

// Takes each kind of damage through a whole life: found and reported on first read, set aside,
// file rewritten, reminder in later runs, and silence once the copy is removed.
TEST_F(RegistryTest, ADamagedLineIsSetAsideAndTheRestKept) {
    // Each file holds a key that reads, then the damage.
    const std::string good = "[Good]\n\"kept\" = sz \"yes\"\n";
    const struct {
        const char* why;
        std::string damage;
        int line;   // of the first damaged line in the whole file
        int lines;  // damaged lines
    } cases[] = {
        {"unclosed quote", "[A]\n\"name\" = sz \"open\n", 4, 1},
        {"unknown escape", "[A]\n\"name\" = sz \"\\q\"\n", 4, 1},
        {"short \\x escape", "\"name\" = sz \"\\x4\"\n", 3, 1},
        {"unknown kind", "\n\n[A]\n\"name\" = qword 1\n", 6, 1},
        {"dword too large", "\"n\" = dword 4294967296\n", 3, 1},
        {"half a byte", "\"n\" = binary 0a f\n", 3, 1},
        {"not hex", "\"n\" = type 7 zz\n", 3, 1},
        {"text after the value", "\"n\" = sz \"a\" b\n", 3, 1},
        {"value twice", "[A]\n\"n\" = sz \"a\"\n[a]\n\"N\" = dword 1\n", 6, 1},
        {"unclosed key line, and its values", "[A\n\"n\" = sz \"lost\"\n", 3, 2},
        {"empty key name", "[A\\\\B]\n", 3, 1},
        {"bad %HH", "[A%g0]\n", 3, 1},
        {"no name", "= sz \"a\"\n", 3, 1},
        {"binary garbage", "\x01\x02\xff\n", 3, 1},
    };
    SetRegistryDebugSink(CaptureDebugLine);
    const auto read = [&](const char* key, const char* name) {
        testing::internal::CaptureStderr();
        HKEY k = nullptr;
        std::string value = "<none>";
        if (RegOpenKeyExA(HKEY_CURRENT_USER, key, 0, KEY_READ, &k) == ERROR_SUCCESS) {
            value = QueryText(k, name);
            RegCloseKey(k);
        }
        return std::make_pair(value, testing::internal::GetCapturedStderr());
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        RegistryResetForTests(dir_.c_str());
        // The prefix matches the root file and its set-aside copies, so no case sees files left by
        // the one before.
        for (const auto& f : FilesStartingWith("HKEY_CURRENT_USER"))
            std::filesystem::remove(dir_ + "/" + f);
        const std::string text = good + c.damage;
        ReplaceFile(RootFile("HKEY_CURRENT_USER"), text);
        g_debugLines.clear();

        // What reads is kept; the report says where the damage is and where it went.
        const auto [kept, err] = read("Good", "kept");
        EXPECT_EQ(kept, "yes");
        const auto aside = FilesStartingWith("HKEY_CURRENT_USER.txt.damaged-");
        // Stops the test here if the count is wrong, since aside[0] is used from here on.
        ASSERT_EQ(aside.size(), 1u);
        EXPECT_EQ(ReadFile(dir_ + "/" + aside[0]), text) << "kept as it was";
        EXPECT_NE(err.find(RootFile("HKEY_CURRENT_USER") + " is damaged (line " +
                           std::to_string(c.line) + ":"),
                  std::string::npos)
            << err;
        // With two damaged lines the report names the first and says "with 1 more damaged line".
        // The searched text ends before any plural s.
        if (c.lines > 1) {
            EXPECT_NE(err.find("with " + std::to_string(c.lines - 1) + " more damaged line"),
                      std::string::npos)
                << err;
        }
        EXPECT_NE(err.find("the damaged lines were set aside and the rest kept"), std::string::npos)
            << err;
        EXPECT_NE(err.find(aside[0]), std::string::npos) << err;
        ASSERT_EQ(g_debugLines.size(), 1u);
        // The sink receives the whole report in one call, with exactly the text that went to
        // standard error.
        EXPECT_EQ(g_debugLines[0], err) << "the debug output gets the same report";
        // The root's file is written anew from what was kept, and takes new values.
        const std::string rewritten = ReadFile(RootFile("HKEY_CURRENT_USER"));
        // Nothing has been set yet, so loading the damaged file is what rewrote it.
        EXPECT_NE(rewritten.find("\"kept\" = sz \"yes\""), std::string::npos) << rewritten;
        HKEY key = Create(HKEY_CURRENT_USER, "A");
        EXPECT_EQ(SetText(key, "n", "fresh"), ERROR_SUCCESS);
        RegCloseKey(key);
        EXPECT_EQ(g_debugLines.size(), 1u) << "reported once in a run";

        // Every later run says so again, until the copy is removed.
        RegistryResetForTests(dir_.c_str());
        const auto [again, reminded] = read("Good", "kept");
        EXPECT_EQ(again, "yes");
        // The root's file reads cleanly by now, so this reminder comes from the copy still lying
        // in the folder.
        EXPECT_NE(reminded.find(aside[0] + " holds damaged lines set aside from " +
                                RootFile("HKEY_CURRENT_USER")),
                  std::string::npos)
            << reminded;
        std::filesystem::remove(dir_ + "/" + aside[0]);
        RegistryResetForTests(dir_.c_str());
        // With the copy gone the run prints nothing, and the value set before the resets is still
        // there.
        EXPECT_EQ(read("A", "n"), std::make_pair(std::string("fresh"), std::string()));
    }

    // Damage found by a write, after the store had read a good file: what reads is kept,
    // the write goes into the file made anew, and the damaged one is kept under another name.
    RegistryResetForTests(dir_.c_str());
    HKEY key = Create(HKEY_CURRENT_USER, "A");
    ASSERT_EQ(SetText(key, "n", "good"), ERROR_SUCCESS);
    // Cuts the file off inside a value, with no closing quote. The [A] line above it still reads,
    // which is why the handle stays usable for the write below.
    ReplaceFile(RootFile("HKEY_CURRENT_USER"), "[A]\n\"n\" = sz \"half-writ");
    g_debugLines.clear();
    testing::internal::CaptureStderr();
    EXPECT_EQ(SetText(key, "other", "x"), ERROR_SUCCESS) << "its key was kept";
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(g_debugLines.size(), 1u);
    // The loop removed its last copy, so the one found here comes from this write.
    EXPECT_EQ(FilesStartingWith("HKEY_CURRENT_USER.txt.damaged-").size(), 1u);
    EXPECT_EQ(QueryText(key, "other"), "x");
    RegCloseKey(key);
    SetRegistryDebugSink(nullptr);
}

// A file that cannot be read must not be taken for an empty one: lookups find nothing, but changes
// are refused, since writing would replace contents the store has not seen.
TEST_F(RegistryTest, AnUnreadableFileIsLeftAloneAndRefusesChanges) {
    std::filesystem::create_directory(RootFile("HKEY_CURRENT_USER"));  // reads fail
    testing::internal::CaptureStderr();
    HKEY key = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "A", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "A", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_BADDB);
    EXPECT_EQ(SetText(HKEY_CURRENT_USER, "v", "x"), ERROR_BADDB);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_NE(err.find("cannot read " + RootFile("HKEY_CURRENT_USER")), std::string::npos) << err;
    // Searches again just past the first match, so the three failing calls above must share one
    // report.
    EXPECT_EQ(err.find("cannot read", err.find("cannot read") + 1), std::string::npos)
        << "reported once";
    EXPECT_TRUE(std::filesystem::is_directory(RootFile("HKEY_CURRENT_USER")));
    EXPECT_TRUE(FilesStartingWith("HKEY_CURRENT_USER.txt.").empty());

    // The other roots are not affected.
    EXPECT_EQ(SetText(HKEY_LOCAL_MACHINE, "v", "x"), ERROR_SUCCESS);
}

TEST_F(RegistryTest, TwoProcessesWritingAtOnceBothKeepTheirValues) {
    constexpr int kValues = 25;
    // Returns the number of failed writes, which the child uses as its exit code. At most 25 can
    // fail, so the result cannot be confused with 99, the code for a child that was not started
    // properly.
    const auto writeAll = [](const char* who) {
        HKEY key = nullptr;
        if (RegCreateKeyExA(HKEY_CLASSES_ROOT, "Concurrent", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr) != ERROR_SUCCESS)
            return 1;
        int failures = 0;
        for (int i = 0; i < kValues; ++i) {
            const std::string name = who + std::to_string(i);
            failures += SetText(key, name.c_str(), name) != ERROR_SUCCESS;
        }
        RegCloseKey(key);
        return failures;
    };

    int go[2];
    ASSERT_EQ(::pipe(go), 0);
    // Forks before this test has used the store, so parent and child each load the file for
    // themselves.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    // The child leaves through _exit and so does not run TearDown, which would delete the folder
    // the parent is still using.
    if (child == 0) {
        char c;
        ::close(go[1]);
        // Blocks until the parent sends its byte. The child closed its own copy of the write end
        // first, so if the parent goes away the read returns 0 instead of waiting forever.
        const bool started = ::read(go[0], &c, 1) == 1;
        ::_exit(started ? writeAll("child") : 99);
    }
    ::close(go[0]);
    HKEY key = Create(HKEY_CLASSES_ROOT, "Concurrent", KEY_READ);  // loaded before the child writes
    ASSERT_EQ(::write(go[1], "g", 1), 1);
    ::close(go[1]);
    EXPECT_EQ(writeAll("parent"), 0);
    int status = 0;
    // Waits for the child to end, so that its writes are finished before the values are checked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    // Read through the handle opened before: the child's writes are seen without a reset.
    for (const char* who : {"parent", "child"})
        for (int i = 0; i < kValues; ++i) {
            // The names do not overlap, so all 50 values must be present. A writer that saved from
            // an outdated view would have wiped out some of the other's.
            const std::string name = who + std::to_string(i);
            EXPECT_EQ(QueryText(key, name.c_str()), name);
        }
    RegCloseKey(key);
}

/// Sets or clears an environment variable for one scope.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : name_(name) {
        // Copies the old text, because the pointer from getenv may not survive the change below. A
        // variable that was set but empty is kept apart from one that was not set.
        if (const char* old = std::getenv(name)) old_ = old;
        value ? ::setenv(name, value, 1) : ::unsetenv(name);
    }
    ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

private:
    // Held as a pointer and used again by the destructor, so the name must outlive the object; the
    // callers pass literals.
    const char* name_;
    std::optional<std::string> old_;
};

TEST_F(RegistryTest, TheFolderFollowsTheEnvironment) {
    const std::string base = dir_ + "/env";
    // KT_REGISTRY_DIR wins and is used as it stands, but an empty one counts as unset. Next comes
    // XDG_CONFIG_HOME if it is an absolute path, and then .config under HOME.
    const struct {
        const char* ktDir;
        const char* xdg;
        const char* home;
        std::string expected;
    } cases[] = {
        {"/tmp/kt-explicit", "/x", "/h", "/tmp/kt-explicit"},
        {"", "/x", "/h", "/x/kinetape/registry"},
        {nullptr, "/x", "/h", "/x/kinetape/registry"},
        {nullptr, "relative", "/h", "/h/.config/kinetape/registry"},
        {nullptr, nullptr, "/h", "/h/.config/kinetape/registry"},
    };
    for (const auto& c : cases) {
        ScopedEnv kt("KT_REGISTRY_DIR", c.ktDir), xdg("XDG_CONFIG_HOME", c.xdg),
            home("HOME", c.home);
        // A null folder drops the one chosen by SetUp, so the store has to work out its place from
        // the environment.
        RegistryResetForTests(nullptr);
        EXPECT_EQ(RegistryStoreDirectory(), c.expected)
            << (c.ktDir ? c.ktDir : "-") << " " << (c.xdg ? c.xdg : "-");
    }

    // A store that does not exist yet is created, with its missing parents, by the first write.
    {
        // The temporary string may end with this statement, since setenv copies the value. The
        // folder lies below dir_, so TearDown removes it too.
        ScopedEnv kt("KT_REGISTRY_DIR", (base + "/nested/store").c_str());
        RegistryResetForTests(nullptr);
        HKEY key = Create(HKEY_CURRENT_USER, "Where");
        EXPECT_EQ(SetText(key, "v", "here"), ERROR_SUCCESS);
        RegCloseKey(key);
    }
    EXPECT_NE(ReadFile(base + "/nested/store/HKEY_CURRENT_USER.txt").find("\"v\" = sz \"here\""),
              std::string::npos);
    EXPECT_TRUE(std::filesystem::exists(base + "/nested/store/registry.lock"));
    // The fixture's own folder has no such file, so the write went to the place named by the
    // environment.
    EXPECT_FALSE(std::filesystem::exists(RootFile("HKEY_CURRENT_USER")));
}

}  // namespace
