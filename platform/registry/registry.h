/// The registry store: typed values under keys below three roots, kept in
/// files under the user's configuration folder (KT_REGISTRY_DIR moves it).
#pragma once

#include <string>

#include "platform/types.h"

/// An open key. The three roots are fixed handles; others come from RegOpenKeyExA
/// and RegCreateKeyExA and are closed with RegCloseKey.
using HKEY = struct RegKeyHandle*;

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(std::uintptr_t{0x80000000}))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(std::uintptr_t{0x80000001}))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(std::uintptr_t{0x80000002}))

using REGSAM = DWORD;

// Result codes (LONG), as the calls return them.
inline constexpr LONG ERROR_SUCCESS = 0;
inline constexpr LONG ERROR_FILE_NOT_FOUND = 2;
inline constexpr LONG ERROR_ACCESS_DENIED = 5;
inline constexpr LONG ERROR_INVALID_HANDLE = 6;
inline constexpr LONG ERROR_OUTOFMEMORY = 14;
inline constexpr LONG ERROR_WRITE_FAULT = 29;
inline constexpr LONG ERROR_INVALID_PARAMETER = 87;
inline constexpr LONG ERROR_MORE_DATA = 234;
inline constexpr LONG ERROR_NO_MORE_ITEMS = 259;
inline constexpr LONG ERROR_BADDB = 1009;
inline constexpr LONG ERROR_KEY_DELETED = 1018;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM STANDARD_RIGHTS_READ = 0x00020000;
inline constexpr REGSAM KEY_READ = 0x00020019;
inline constexpr REGSAM KEY_WRITE = 0x00020006;
inline constexpr REGSAM KEY_ALL_ACCESS = 0x000F003F;

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;

inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Key paths use "\" between names and are matched without regard to ASCII case
// (the case a name was created with is kept). Text is bytes in the locale's
// character set (UTF-8 normally); a REG_SZ value is stored with its terminating
// NUL, as the caller passes it. A null or empty value name is the key's unnamed
// default value. Values enumerate in the order they were first set.
//
// Every change is written through at once: the root's file is rewritten into a
// new file, synced and renamed over the old one, under a lock shared with other
// processes, after re-reading whatever they wrote. Every call sees changes other
// processes made. A file with lines that do not parse keeps every line that does:
// the file as it was is moved aside as "<file>.damaged-<UTC time>" and the root's
// file is written anew from what was read; that is reported on standard error and
// the debug sink, and every run reports the copy again until a person removes it.
// A file that cannot be read at all is reported and left alone.
// Calls may come from any thread.
//
// Access: reading and enumerating values needs KEY_QUERY_VALUE, enumerating
// subkeys KEY_ENUMERATE_SUB_KEYS, setting and deleting values and deleting a tree
// KEY_SET_VALUE, and creating a key below an open key KEY_CREATE_SUB_KEY; the
// roots have every right. A call on a handle whose key has since been deleted
// gives ERROR_KEY_DELETED; ERROR_WRITE_FAULT (or ERROR_ACCESS_DENIED) means the
// change was not stored and the store is as it was; ERROR_BADDB means the root's
// file could not be read or, damaged, could not be moved aside, so that root reads
// as empty and refuses changes until the file changes.
extern "C" {
PLATFORM_API LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD options, REGSAM access,
                                HKEY* result);
PLATFORM_API LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD reserved, LPSTR keyClass,
                                  DWORD options, REGSAM access, void* security, HKEY* result,
                                  DWORD* disposition);
PLATFORM_API LONG RegCloseKey(HKEY key);
/// Reads a value. With data null, only the type and size are returned; a size
/// smaller than the value gives ERROR_MORE_DATA and the needed size.
PLATFORM_API LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type,
                                   BYTE* data, DWORD* dataSize);
PLATFORM_API LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD reserved, DWORD type,
                                 const BYTE* data, DWORD dataSize);
PLATFORM_API LONG RegDeleteValueA(HKEY key, LPCSTR valueName);
/// Deletes the key subKey (or key itself when subKey is null or empty) with everything
/// below it. A root cannot be deleted (ERROR_ACCESS_DENIED).
PLATFORM_API LONG RegDeleteTreeA(HKEY key, LPCSTR subKey);
/// Enumerates subkey names in a stable (sorted) order; nameSize is in and out, in chars:
/// in, the buffer's size; out, the name's length without its NUL, or on ERROR_MORE_DATA
/// the size needed with it. The class comes back empty; lastWriteTime, when given,
/// points to 8 bytes (a FILETIME) that are zeroed, as the store keeps no times.
PLATFORM_API LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                                LPSTR keyClass, DWORD* classSize, void* lastWriteTime);
/// Enumerates values in the order they were first set. On ERROR_MORE_DATA nothing is
/// copied and the sizes give what is needed: the name's length with its NUL, the data's size.
PLATFORM_API LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize,
                                DWORD* reserved, DWORD* type, BYTE* data, DWORD* dataSize);
}

/// Receives each report of the store (a damaged or unwritable file) as one line
/// ending in "\n"; the window layer connects its debug output here. The same
/// reports always go to standard error. Null disconnects.
using RegistryDebugSink = void (*)(const char*);
PLATFORM_API void SetRegistryDebugSink(RegistryDebugSink sink);

/// The folder the store keeps its files in: $KT_REGISTRY_DIR when set, else
/// $XDG_CONFIG_HOME/kinetape/registry, else ~/.config/kinetape/registry; chosen on
/// first use. It holds one text file per root, named after it ("HKEY_CLASSES_ROOT.txt"),
/// and the lock file "registry.lock".
PLATFORM_API std::string RegistryStoreDirectory();

/// Holds the store's lock (shared with other processes) from Begin to the matching End, so
/// that a run of changes, a class's registration say, is made whole before any other process
/// changes or reads the store: the other waits, then sees all of it. Calls nest; the calls in
/// between work as usual. ERROR_SUCCESS, or why the lock could not be had (then no End).
PLATFORM_API LONG RegistryBeginChanges();
PLATFORM_API void RegistryEndChanges();

/// RegistryBeginChanges for a scope.
class RegistryChanges {
public:
    RegistryChanges() : result_(RegistryBeginChanges()) {}
    ~RegistryChanges() {
        if (result_ == ERROR_SUCCESS) RegistryEndChanges();
    }
    RegistryChanges(const RegistryChanges&) = delete;
    RegistryChanges& operator=(const RegistryChanges&) = delete;
    LONG result() const { return result_; }

private:
    LONG result_;
};

/// For tests: forgets everything cached, invalidates every open handle and points
/// the store at dir (null: choose the folder again from the environment).
PLATFORM_API void RegistryResetForTests(const char* dir);
/// For tests: the next count changes fail after their new file is written and
/// synced but before it is renamed over the old one.
PLATFORM_API void RegistryFailWritesForTests(int count);
