/// Tests of the registry calls: typed values, keys, access rights, deletion and enumeration.
#include <cstring>
#include <thread>
#include <vector>

#include "platform/registry/tests/registry_fixture.h"

namespace {

using namespace std::string_literals;

// Checks the registry calls by their results and, in the first test, by the text of the root's
// file as well. Each test builds its own keys with the fixture's helpers. Where storage itself is
// in question, RegistryResetForTests on the same folder drops the cache and all handles, so that
// what follows is read from disk. The access test runs one operation per table row through RunOp,
// on a key made anew for each row. The others follow one key through creation, change, enumeration
// or deletion and check the result code at each step.
TEST_F(RegistryTest, ValuesOfEveryTypeSurviveAWriteAndARead) {
    std::string allBytes;
    for (int b = 0; b < 256; ++b) allBytes += char(b);
    const struct {
        const char* name;
        DWORD type;
        // A std::string with its own length, made from "..."s literals, because many cases hold
        // NULs. A plain C string would cut "a\0b\0" down to "a".
        std::string bytes;
    } cases[] = {
        {"ThreadingModel", REG_SZ, "both\0"s},
        {"", REG_SZ, "default value\0"s},
        // The class description holds literal backslashes, not escapes.
        {"Description", REG_SZ, "VideoCapture \\xff\\xff\\xff\0"s},
        {"OutputFilenameText", REG_SZ, "静止画サムネール（デフォルト） 撮影\0"s},
        {"controls", REG_SZ, "tab\there\r\n\"quoted\" \x01\x7f\0"s},
        {"not UTF-8", REG_SZ, "\xff\xfe\x80\x82\xa0 \xc2\x85 \xed\xa0\x80\0"s},
        {"inner NULs", REG_SZ, "a\0b\0"s},
        {"no terminator", REG_SZ, "abc"s},
        {"empty sz", REG_SZ, ""s},
        {"count", REG_DWORD, "\xef\xbe\xad\xde"s},
        {"short dword", REG_DWORD, "\x01\x02"s},
        {"all bytes", REG_BINARY, allBytes},
        {"empty binary", REG_BINARY, ""s},
        {"multi", 7, "a\0b\0\0"s},
        {"none", REG_NONE, "\x00\x01"s},
        {"名前 \"quoted\" \\ %41", REG_DWORD, "\x0a\0\0\0"s},
    };
    // The handle is closed before the reset below, which would invalidate it; the same variable
    // then takes the reopened key.
    HKEY key = Create(HKEY_CURRENT_USER, "Software\\Round trip");
    for (const auto& c : cases) ASSERT_EQ(SetBytes(key, c.name, c.type, c.bytes), ERROR_SUCCESS);
    RegCloseKey(key);

    RegistryResetForTests(dir_.c_str());  // read everything back from the file
    ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Round trip", 0, KEY_READ, &key),
              ERROR_SUCCESS);
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        const auto& c = cases[i];
        const ReadValue v = Query(key, c.name);
        EXPECT_EQ(v.rc, ERROR_SUCCESS) << c.name;
        EXPECT_EQ(v.type, c.type) << c.name;
        EXPECT_EQ(v.data, c.bytes) << c.name;

        char name[64];
        DWORD nameSize = sizeof name;
        // Type, data and its size are all null here: a caller may ask for the name alone. Index i
        // has to give case i, so the order must survive the file too.
        ASSERT_EQ(RegEnumValueA(key, DWORD(i), name, &nameSize, nullptr, nullptr, nullptr, nullptr),
                  ERROR_SUCCESS);
        EXPECT_STREQ(name, c.name) << "values enumerate in the order they were set";
    }
    RegCloseKey(key);

    // People read the file: text stays text, Japanese included.
    const std::string text = ReadFile(RootFile("HKEY_CURRENT_USER"));
    EXPECT_NE(text.find("[Software\\Round trip]\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\"ThreadingModel\" = sz \"both\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("@ = sz \"default value\"\n"), std::string::npos) << text;
    // Four backslashes in this source are two in the file, which stand for one in the value.
    EXPECT_NE(text.find("\"Description\" = sz \"VideoCapture \\\\xff\\\\xff\\\\xff\"\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("sz \"静止画サムネール（デフォルト） 撮影\"\n"), std::string::npos) << text;
    // The bytes EF BE AD DE, lowest first, are 0xDEADBEEF, which is 3735928559 in decimal.
    EXPECT_NE(text.find("\"count\" = dword 3735928559\n"), std::string::npos) << text;
    // Two bytes do not make a dword, so the value is written with its type number and its bytes.
    EXPECT_NE(text.find("\"short dword\" = type 4 01 02\n"), std::string::npos) << text;
}

TEST_F(RegistryTest, CreateMakesMissingParentsAndOpenMatchesAnyCase) {
    HKEY key = nullptr;
    DWORD disposition = 0;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Voskari\\kinetape\\param", 0, nullptr,
                              REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
    EXPECT_EQ(SetText(key, "dvType", "1"), ERROR_SUCCESS);
    RegCloseKey(key);

    // The same path in other case and with one backslash at its end. It must open the existing key
    // and not make a second one beside it.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "software\\VOSKARI\\Kinetape\\param\\", 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &key, &disposition),
              ERROR_SUCCESS);
    EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
    EXPECT_EQ(QueryText(key, "DVTYPE"), "1") << "value names match without regard to case";
    RegCloseKey(key);

    // Every level exists, with the case it was created with.
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Software", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[16];
    DWORD nameSize = sizeof name;
    ASSERT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    // The name is as first created: opening it as "VOSKARI" above did not rename it.
    EXPECT_STREQ(name, "Voskari");
    HKEY same = nullptr;
    ASSERT_EQ(RegOpenKeyExA(key, "", 0, KEY_READ, &same), ERROR_SUCCESS);
    EXPECT_NE(same, key) << "an empty path opens a new handle to the same key";
    RegCloseKey(same);
    RegCloseKey(key);

    // Starts as something other than null, so the check below shows that a failed open clears the
    // result.
    HKEY missing = reinterpret_cast<HKEY>(1);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Nobody", 0, KEY_READ, &missing),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(missing, nullptr);

    // One byte over the limit of 255 for a key name.
    const std::string tooLong(256, 'k');
    // The first three have an empty name at the start, in the middle or as the whole path. They
    // are malformed, not merely absent, so even opening gives ERROR_INVALID_PARAMETER instead of
    // ERROR_FILE_NOT_FOUND.
    for (const char* bad : {"\\SOFTWARE", "SOFTWARE\\\\Voskari", "\\", tooLong.c_str()}) {
        EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, bad, 0, KEY_READ, &key),
                  ERROR_INVALID_PARAMETER)
            << bad;
        EXPECT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, bad, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &key, nullptr),
                  ERROR_INVALID_PARAMETER)
            << bad;
    }
}

/// One call that needs a particular right, on a key with a value and a subkey.
enum class Op { Query, Set, DeleteValue, EnumValues, EnumKeys, CreateSubkey, DeleteTree };

// Runs the operation and passes on its result code. The key must hold a value "v" and a subkey
// "sub", or an allowed operation would fail for another reason than its rights.
LONG RunOp(Op op, HKEY key) {
    char name[32];
    DWORD nameSize = sizeof name;
    HKEY sub = nullptr;
    switch (op) {
        case Op::Query:
            return Query(key, "v").rc;
        case Op::Set:
            return SetText(key, "v", "new");
        case Op::DeleteValue:
            return RegDeleteValueA(key, "v");
        case Op::EnumValues:
            return RegEnumValueA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        case Op::EnumKeys:
            return RegEnumKeyExA(key, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        case Op::CreateSubkey: {
            const LONG rc =
                RegCreateKeyExA(key, "new", 0, nullptr, 0, KEY_READ, nullptr, &sub, nullptr);
            // Stays null when the creation is refused, so there is nothing to close then.
            if (sub) RegCloseKey(sub);
            return rc;
        }
        case Op::DeleteTree:
            return RegDeleteTreeA(key, "sub");
    }
    // Reached by no value of Op. -1 is none of the result codes, so it could not pass for an
    // expected one.
    return -1;
}

TEST_F(RegistryTest, EachCallNeedsItsRight) {
    constexpr LONG ok = ERROR_SUCCESS, no = ERROR_ACCESS_DENIED;
    // The combined rights follow from their bits: KEY_WRITE, 0x20006, holds KEY_SET_VALUE (2) and
    // KEY_CREATE_SUB_KEY (4) but not KEY_QUERY_VALUE (1). It may therefore create and delete but
    // not query.
    const struct {
        REGSAM access;
        Op op;
        LONG expected;
    } cases[] = {
        // Query access, as the settings store reads.
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::Query, ok},
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::EnumValues, ok},
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::Set, no},
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::DeleteValue, no},
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::EnumKeys, no},
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::CreateSubkey, no},
        {KEY_QUERY_VALUE | STANDARD_RIGHTS_READ, Op::DeleteTree, no},
        // Set access, as the settings store writes.
        {KEY_SET_VALUE, Op::Set, ok},
        {KEY_SET_VALUE, Op::DeleteValue, ok},
        {KEY_SET_VALUE, Op::Query, no},
        {KEY_SET_VALUE, Op::EnumValues, no},
        {KEY_SET_VALUE, Op::CreateSubkey, no},
        {KEY_READ, Op::EnumKeys, ok},
        {KEY_READ, Op::Set, no},
        {KEY_WRITE, Op::CreateSubkey, ok},
        {KEY_WRITE, Op::DeleteTree, ok},
        {KEY_WRITE, Op::Query, no},
        {0, Op::Query, no},
    };
    for (const auto& c : cases) {
        // Creating the subkey makes "Rights" as well; the second Create then only opens it to set
        // the value.
        HKEY setup = Create(HKEY_CURRENT_USER, "Rights\\sub");
        RegCloseKey(setup);
        setup = Create(HKEY_CURRENT_USER, "Rights");
        ASSERT_EQ(SetText(setup, "v", "old"), ERROR_SUCCESS);

        HKEY key = nullptr;
        // Opening succeeds even with access 0. The refusal comes from the call that needs the
        // right.
        ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Rights", 0, c.access, &key), ERROR_SUCCESS);
        EXPECT_EQ(RunOp(c.op, key), c.expected)
            << "access " << std::hex << c.access << " op " << int(c.op);
        RegCloseKey(key);
        // Read through setup, since key itself may lack the right to query. A refused change must
        // leave the old value behind.
        if (c.expected == no && c.op == Op::Set) {
            EXPECT_EQ(QueryText(setup, "v"), "old");
        }
        RegCloseKey(setup);
        // Each row starts from nothing, so a key or value left by one operation cannot decide the
        // result of the next.
        ASSERT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Rights"), ERROR_SUCCESS);
    }
}

TEST_F(RegistryTest, DeletingTreesAndValues) {
    HKEY clsid = Create(HKEY_CLASSES_ROOT, "CLSID");
    // The path is relative to clsid and makes two levels, the braced key and InprocServer32 below
    // it.
    HKEY server = Create(clsid, "{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}\\InprocServer32");
    ASSERT_EQ(SetText(server, nullptr, "/opt/kinetape/libstreva.so"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(server, "ThreadingModel", "both"), ERROR_SUCCESS);
    HKEY other = Create(clsid, "{0F43DFF7-1E4D-4DAF-9B61-0E4EC0C2CAA2}");

    // Deletes by a name in other case. The repeat on the next line then finds nothing, and the
    // default value beside it is untouched.
    EXPECT_EQ(RegDeleteValueA(server, "threadingmodel"), ERROR_SUCCESS);
    EXPECT_EQ(RegDeleteValueA(server, "ThreadingModel"), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(QueryText(server, ""), "/opt/kinetape/libstreva.so");

    // A subkey goes with everything below it; its open handles then see it gone.
    EXPECT_EQ(RegDeleteTreeA(clsid, "{61c1afa4-6cb8-482f-b76a-9bce06c0a03f}"), ERROR_SUCCESS);
    // The handle is still open but its key went with the parent. That has its own code, apart from
    // ERROR_INVALID_HANDLE for a handle that was closed.
    EXPECT_EQ(Query(server, nullptr).rc, ERROR_KEY_DELETED);
    EXPECT_EQ(SetText(server, nullptr, "x"), ERROR_KEY_DELETED);
    EXPECT_EQ(RegDeleteTreeA(clsid, "{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}"),
              ERROR_FILE_NOT_FOUND);
    HKEY gone = nullptr;
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT,
                            "CLSID\\{61C1AFA4-6CB8-482F-B76A-9BCE06C0A03F}\\InprocServer32", 0,
                            KEY_READ, &gone),
              ERROR_FILE_NOT_FOUND);

    // With no subkey the key itself goes; the CLSID key and the roots stay.
    EXPECT_EQ(RegDeleteTreeA(other, nullptr), ERROR_SUCCESS);
    char name[64];
    DWORD nameSize = sizeof name;
    // Both braced keys are gone by now, so even index 0 is past the end.
    EXPECT_EQ(RegEnumKeyExA(clsid, 0, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    EXPECT_EQ(RegDeleteTreeA(HKEY_CLASSES_ROOT, nullptr), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(HKEY_CLASSES_ROOT, "CLSID", 0, KEY_READ, &gone), ERROR_SUCCESS);
    RegCloseKey(gone);

    // Closing works for server and other too, although their keys are deleted: the handle lives on
    // until it is closed.
    for (HKEY h : {server, other, clsid}) EXPECT_EQ(RegCloseKey(h), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(clsid), ERROR_INVALID_HANDLE) << "closed twice";
    EXPECT_EQ(Query(clsid, nullptr).rc, ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(HKEY_CLASSES_ROOT), ERROR_SUCCESS);
    // One above the last root, so neither a root nor a handle that was ever given out.
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(std::uintptr_t{0x80000003})),
              ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, QueryGivesSizesAndMoreData) {
    HKEY key = Create(HKEY_LOCAL_MACHINE, "SOFTWARE\\Sizes");
    ASSERT_EQ(SetText(key, "text", "0123456789"), ERROR_SUCCESS);

    DWORD type = 0, size = 0;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, REG_SZ);
    // Ten digits and the terminating NUL, which counts as part of the stored value.
    EXPECT_EQ(size, 11u);

    BYTE buffer[16];
    // A known filler, so that a byte written beyond the value shows up at buffer[11].
    std::memset(buffer, '#', sizeof buffer);
    // One byte short: the call must refuse and give back the full 11.
    size = 10;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, &type, buffer, &size), ERROR_MORE_DATA);
    EXPECT_EQ(size, 11u);
    size = 11;
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, buffer, &size), ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(buffer), "0123456789");
    EXPECT_EQ(buffer[11], '#') << "nothing written past the value";

    // A buffer without a size is refused, as the call could not know how much room it has.
    EXPECT_EQ(RegQueryValueExA(key, "text", nullptr, nullptr, buffer, nullptr),
              ERROR_INVALID_PARAMETER);
    EXPECT_EQ(RegQueryValueExA(key, "absent", nullptr, &type, nullptr, &size),
              ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(Query(key, nullptr).rc, ERROR_FILE_NOT_FOUND) << "no default value yet";
    ASSERT_EQ(SetText(key, "", "unnamed"), ERROR_SUCCESS);
    EXPECT_EQ(QueryText(key, nullptr), "unnamed") << "null and empty name the same value";
    RegCloseKey(key);
}

TEST_F(RegistryTest, EnumerationIsStableAndGivesSizes) {
    HKEY key = Create(HKEY_CURRENT_USER, "Enum");
    // Created out of order and in mixed case, so the sorted result below cannot come from the
    // order of creation.
    for (const char* sub : {"beta", "Alpha", "gamma", "Beta2"}) RegCloseKey(Create(key, sub));
    char name[16];
    std::vector<std::string> keys;
    for (DWORD i = 0;; ++i) {
        // Set again on each turn, because the call overwrites it with the length of the name it
        // returned.
        DWORD nameSize = sizeof name;
        const LONG rc = RegEnumKeyExA(key, i, name, &nameSize, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        ASSERT_EQ(rc, ERROR_SUCCESS);
        EXPECT_EQ(nameSize, std::strlen(name));
        keys.push_back(name);
    }
    // Case is ignored in the order: comparing plain bytes would put "Beta2" before "beta".
    EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "Beta2", "gamma"}));

    DWORD nameSize = 5;  // "Alpha" needs 6 with its NUL
    char classText[4] = "xyz";
    DWORD classSize = sizeof classText;
    unsigned char written[8];
    // Filled with a byte that is not zero, so the eight zeros counted below must come from the
    // call.
    std::memset(written, 0xAA, sizeof written);
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, classText, &classSize, written),
              ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 6u);
    nameSize = 6;
    EXPECT_EQ(RegEnumKeyExA(key, 0, name, &nameSize, nullptr, classText, &classSize, written),
              ERROR_SUCCESS);
    // The size means two things: going in, 6 counts the NUL; coming out, 5 does not.
    EXPECT_EQ(nameSize, 5u);
    EXPECT_STREQ(classText, "");
    EXPECT_EQ(classSize, 0u);
    EXPECT_EQ(std::count(written, written + 8, 0), 8);

    ASSERT_EQ(SetText(key, "second", "2"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "first", "one"), ERROR_SUCCESS);
    ASSERT_EQ(SetText(key, "SECOND", "two"), ERROR_SUCCESS);  // replaces, keeps its place
    DWORD type = 0, dataSize = 0;
    BYTE data[8];
    nameSize = sizeof name;
    // With data null only the size is given. It is 4, for "two" and its NUL, where the replaced
    // "2" would give 2.
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, nullptr, &dataSize),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "second");
    EXPECT_EQ(nameSize, 6u);
    EXPECT_EQ(dataSize, 4u);

    nameSize = 6;  // too small for "second" and its NUL
    dataSize = sizeof data;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(nameSize, 7u);
    // Only the name was too small, yet the data's size is given as well, so one retry can get both
    // right.
    EXPECT_EQ(dataSize, 4u);
    nameSize = sizeof name;
    dataSize = 3;  // too small for "two" and its NUL
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_MORE_DATA);
    EXPECT_EQ(dataSize, 4u);
    // nameSize is not set again: the failed call left the size needed, 7 for "second" with its
    // NUL, and that is enough for the next one.
    dataSize = 4;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameSize, nullptr, &type, data, &dataSize),
              ERROR_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(data), "two");

    nameSize = sizeof name;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_SUCCESS);
    EXPECT_STREQ(name, "first");
    nameSize = sizeof name;
    // There are two values, not three, because setting "SECOND" replaced "second".
    EXPECT_EQ(RegEnumValueA(key, 2, name, &nameSize, nullptr, nullptr, nullptr, nullptr),
              ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

TEST_F(RegistryTest, ThreadsShareTheStore) {
    constexpr int kThreads = 4, kValues = 8;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([t] {
            HKEY key = nullptr;
            // All threads ask for the same key. Whichever comes first creates it and the others
            // open it.
            RegCreateKeyExA(HKEY_CURRENT_USER, "Threads", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr);
            for (int i = 0; i < kValues; ++i) {
                // Every thread has its own names, 32 in all, and each value holds its own name. A
                // write lost or mixed up between threads shows in the comparison at the end.
                const std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
                SetText(key, name.c_str(), name);
            }
            RegCloseKey(key);
        });
    // All threads must be done before the reset, which invalidates every open handle.
    for (auto& t : threads) t.join();

    RegistryResetForTests(dir_.c_str());
    HKEY key = Create(HKEY_CURRENT_USER, "Threads", KEY_READ);
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kValues; ++i) {
            const std::string name = "t" + std::to_string(t) + "v" + std::to_string(i);
            EXPECT_EQ(QueryText(key, name.c_str()), name);
        }
    RegCloseKey(key);
}

}  // namespace
