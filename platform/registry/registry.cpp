/// The registry store: the registry calls over a cached tree per root, kept in text files.
#include "platform/registry/registry.h"

#include <dirent.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <iterator>
#include <mutex>
#include <new>
#include <optional>
#include <stdexcept>
#include <unordered_set>
#include <vector>

#include "platform/registry/registry_text.h"

// Each root is one text file. Readers compare the file's identity on every call and
// re-read it when another process replaced it; writers take a lock shared by all
// processes (flock on a lock file), re-read, change, write a new file, sync it and
// rename it over the old one, so a file is always whole and no change is lost.

using regstore::RegNode;
using regstore::RegValue;

/// An open key: which root, the names leading to it (as stored), and the rights it
/// was opened with. The key is looked up again on every call, so a handle stays
/// sound when another process deletes or rewrites its key.
struct RegKeyHandle {
    std::size_t root = 0;
    std::vector<std::string> path;
    REGSAM access = 0;
};

namespace {

struct RootInfo {
    std::uintptr_t handle;
    const char* name;  // also the file's name, with ".txt"
};
constexpr RootInfo kRoots[] = {
    {0x80000000, "HKEY_CLASSES_ROOT"},
    {0x80000001, "HKEY_CURRENT_USER"},
    {0x80000002, "HKEY_LOCAL_MACHINE"},
};
constexpr std::size_t kRootCount = std::size(kRoots);

constexpr const char* kLockFileName = "registry.lock";

std::atomic<RegistryDebugSink> g_debugSink{nullptr};

void EmitReport(const std::string& line) {
    std::fputs(line.c_str(), stderr);
    std::fflush(stderr);
    if (RegistryDebugSink sink = g_debugSink.load()) sink(line.c_str());
}

/// What a file was when it was last read; any difference means someone replaced or edited it.
struct FileIdentity {
    bool exists = false;
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    long mtimeSec = 0, mtimeNsec = 0, ctimeSec = 0, ctimeNsec = 0;

    static FileIdentity Of(const struct stat& st) {
        return {true,
                st.st_dev,
                st.st_ino,
                st.st_size,
                long(st.st_mtim.tv_sec),
                st.st_mtim.tv_nsec,
                long(st.st_ctim.tv_sec),
                st.st_ctim.tv_nsec};
    }
    bool operator==(const FileIdentity&) const = default;
};

/// The identity of path now (exists = false when there is none); 0 or an errno.
int StatFile(const std::string& path, FileIdentity& id) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
        id = FileIdentity::Of(st);
        return 0;
    }
    id = {};
    return errno == ENOENT ? 0 : errno;
}

/// Reads the whole file and the identity of what was read; 0, ENOENT or another errno.
int ReadWholeFile(const std::string& path, std::string& text, FileIdentity& id) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return errno;
    int err = 0;
    struct stat st;
    if (::fstat(fd, &st) != 0) {
        err = errno;
    } else {
        id = FileIdentity::Of(st);
        char buf[65536];
        for (;;) {
            const ssize_t n = ::read(fd, buf, sizeof buf);
            if (n > 0) {
                text.append(buf, std::size_t(n));
            } else if (n == 0) {
                break;
            } else if (errno != EINTR) {
                err = errno;
                break;
            }
        }
    }
    ::close(fd);
    return err;
}

int WriteAll(int fd, const std::string& text) {
    for (std::size_t done = 0; done < text.size();) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno;
        }
        done += std::size_t(n);
    }
    return 0;
}

/// Makes a rename inside dir durable.
void SyncDirectory(const std::string& dir) {
    const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return;
    ::fsync(fd);
    ::close(fd);
}

/// Creates dir and its missing parents (private to the user); 0 or an errno.
int MakeDirectories(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos < dir.size() && dir[pos] != '/') continue;
        const std::string prefix = dir.substr(0, pos);
        if (::mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return errno;
    }
    struct stat st;
    if (::stat(dir.c_str(), &st) != 0) return errno;
    return S_ISDIR(st.st_mode) ? 0 : ENOTDIR;
}

LONG ErrorFromErrno(int err) {
    return err == EACCES || err == EPERM || err == EROFS ? ERROR_ACCESS_DENIED : ERROR_WRITE_FAULT;
}

std::string UtcStamp() {
    const std::time_t now = std::time(nullptr);
    std::tm tm{};
    ::gmtime_r(&now, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
    return buf;
}

std::string ResolveStoreDirectory() {
    if (const char* d = std::getenv("KT_REGISTRY_DIR"); d && *d) {
        if (d[0] == '/') return d;
        char cwd[4096];
        return std::string(::getcwd(cwd, sizeof cwd) ? cwd : ".") + '/' + d;
    }
    // A relative XDG_CONFIG_HOME is to be ignored.
    if (const char* x = std::getenv("XDG_CONFIG_HOME"); x && x[0] == '/')
        return std::string(x) + "/kinetape/registry";
    std::string home;
    if (const char* h = std::getenv("HOME"); h && *h) {
        home = h;
    } else if (const passwd* pw = ::getpwuid(::getuid()); pw && pw->pw_dir) {
        home = pw->pw_dir;
    }
    return home + "/.config/kinetape/registry";
}

/// The lock that serialises writers of the store across processes, held while it lives.
class StoreLock {
public:
    explicit StoreLock(const std::string& dir) {
        fd_ = ::open((dir + '/' + kLockFileName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW,
                     0600);
        if (fd_ < 0) {
            error_ = errno;
            return;
        }
        while (::flock(fd_, LOCK_EX) != 0) {
            if (errno == EINTR) continue;
            error_ = errno;
            ::close(fd_);
            fd_ = -1;
            return;
        }
    }
    ~StoreLock() {
        if (fd_ >= 0) ::close(fd_);  // releases the lock
    }
    StoreLock(const StoreLock&) = delete;
    StoreLock& operator=(const StoreLock&) = delete;

    bool held() const { return fd_ >= 0; }
    int error() const { return error_; }

private:
    int fd_ = -1;
    int error_ = 0;
};

/// One root's cached tree and what its file was when it was read.
struct RootState {
    RegNode tree;
    FileIdentity seen;
    bool loaded = false;
    bool unusable = false;      // a file that could not be read or moved aside: changes refused
    bool asideChecked = false;  // looked for damaged parts set aside earlier (once a run)
};

class Store {
public:
    Store() {
        for (std::size_t i = 0; i < kRootCount; ++i) rootHandles_[i] = {i, {}, KEY_ALL_ACCESS};
    }

    std::mutex mutex;
    std::vector<std::string> reports;  // sent once the mutex is released

    const std::string& directory() {
        if (dir_.empty()) dir_ = ResolveStoreDirectory();
        return dir_;
    }

    void reset(const char* dir) {
        for (RegKeyHandle* h : handles_) delete h;
        handles_.clear();
        for (auto& r : roots_) r = RootState{};
        dir_ = dir ? dir : "";
        failWrites_ = 0;
        batch_.reset();
        batchDepth_ = 0;
    }

    /// Holds the store's lock until the matching endChanges (calls nest).
    LONG beginChanges() {
        if (batchDepth_ > 0) {
            ++batchDepth_;
            return ERROR_SUCCESS;
        }
        const std::string& dir = directory();
        if (int err = MakeDirectories(dir)) {
            report("cannot create the registry folder " + dir + ": " + std::strerror(err));
            return ErrorFromErrno(err);
        }
        auto lock = std::make_unique<StoreLock>(dir);
        if (!lock->held()) {
            report("cannot lock the registry store in " + dir + ": " +
                   std::strerror(lock->error()));
            return ErrorFromErrno(lock->error());
        }
        batch_ = std::move(lock);
        batchDepth_ = 1;
        return ERROR_SUCCESS;
    }
    void endChanges() {
        if (batchDepth_ > 0 && --batchDepth_ == 0) batch_.reset();
    }

    void failWrites(int count) { failWrites_ = count; }

    /// The handle behind key: a root, or one this store opened and has not closed.
    RegKeyHandle* lookup(HKEY key) {
        const auto value = reinterpret_cast<std::uintptr_t>(key);
        for (std::size_t i = 0; i < kRootCount; ++i)
            if (kRoots[i].handle == value) return &rootHandles_[i];
        return handles_.count(key) ? key : nullptr;
    }
    bool isRoot(const RegKeyHandle* h) const {
        return h >= rootHandles_ && h < rootHandles_ + kRootCount;
    }

    HKEY openHandle(std::size_t root, std::vector<std::string> path, REGSAM access) {
        auto* h = new RegKeyHandle{root, std::move(path), access};
        handles_.insert(h);
        return h;
    }
    bool closeHandle(HKEY key) {
        if (!handles_.erase(key)) return false;
        delete key;
        return true;
    }

    /// The key a handle names in the cached tree, or null when it has been deleted.
    RegNode* resolve(const RegKeyHandle& h) {
        RegNode* node = &roots_[h.root].tree;
        for (const auto& name : h.path)
            if (!(node = node->findSubkey(name))) return nullptr;
        return node;
    }

    /// Brings the cached tree of root up to date with its file when the file changed.
    /// A file that does not parse is moved aside, which needs the store's lock: held
    /// says whether the caller holds it already.
    void refresh(std::size_t root, bool held) {
        RootState& st = roots_[root];
        const std::string path = rootFile(root);
        held = held || batch_;
        if (!st.asideChecked) remindSetAside(root);
        FileIdentity now;
        if (int err = StatFile(path, now)) {
            markUnusable(st, now, "cannot examine " + path + ": " + std::strerror(err));
            return;
        }
        if (st.loaded && now == st.seen) return;
        if (!now.exists) {
            setTree(st, RegNode{}, now);
            return;
        }
        std::string text;
        FileIdentity readId;
        if (int err = ReadWholeFile(path, text, readId)) {
            if (err == ENOENT)
                setTree(st, RegNode{}, FileIdentity{});
            else
                markUnusable(st, now, "cannot read " + path + ": " + std::strerror(err));
            return;
        }
        RegNode tree;
        regstore::ParseError error;
        if (regstore::ParseRegistryText(text, tree, error)) {
            setTree(st, std::move(tree), readId);
            return;
        }
        if (held) {
            setAside(root, readId, text);
            return;
        }
        StoreLock lock(directory());
        if (lock.held()) {
            refresh(root, true);  // the file may have been replaced meanwhile
            return;
        }
        markUnusable(
            st, readId,
            path + " is damaged (line " + std::to_string(error.line) + ": " + error.reason +
                ") and cannot be moved aside without the lock: " + std::strerror(lock.error()));
    }

    /// Applies change to root's tree under the lock, after re-reading the file, and
    /// writes the result; when the write fails the tree is put back as it was.
    /// change(tree, changed) returns a result and sets changed when it altered the tree.
    template <class Change>
    LONG mutate(std::size_t root, Change&& change) {
        const std::string& dir = directory();
        if (int err = MakeDirectories(dir)) {
            report("cannot create the registry folder " + dir + ": " + std::strerror(err));
            return ErrorFromErrno(err);
        }
        // Inside beginChanges the lock is held already (a second flock would wait on it).
        std::optional<StoreLock> lock;
        if (!batch_) {
            lock.emplace(dir);
            if (!lock->held()) {
                report("cannot lock the registry store in " + dir + ": " +
                       std::strerror(lock->error()));
                return ErrorFromErrno(lock->error());
            }
        }
        refresh(root, true);
        RootState& st = roots_[root];
        if (st.unusable) return ERROR_BADDB;
        RegNode before = st.tree.clone();
        bool changed = false;
        const LONG result = change(st.tree, changed);
        if (!changed) return result;
        if (result == ERROR_SUCCESS) {
            if (const LONG written = writeRoot(root); written != ERROR_SUCCESS) {
                st.tree = std::move(before);
                return written;
            }
        } else {
            st.tree = std::move(before);
        }
        return result;
    }

    /// mutate for a change to the key of h, given as change(key, changed).
    template <class Change>
    LONG mutateKey(const RegKeyHandle& h, Change&& change) {
        return mutate(h.root, [&](RegNode&, bool& changed) -> LONG {
            RegNode* node = resolve(h);
            return node ? change(*node, changed) : ERROR_KEY_DELETED;
        });
    }

private:
    std::string rootFile(std::size_t root) {
        return directory() + '/' + kRoots[root].name + ".txt";
    }

    void report(std::string line) { reports.push_back("registry: " + line + '\n'); }

    static void setTree(RootState& st, RegNode tree, const FileIdentity& id) {
        st.tree = std::move(tree);
        st.seen = id;
        st.loaded = true;
        st.unusable = false;
    }

    /// The root reads as empty and refuses changes until its file changes; reported once.
    void markUnusable(RootState& st, const FileIdentity& id, const std::string& why) {
        if (!(st.unusable && st.seen == id)) report(why + "; changes to it are refused");
        st.tree = RegNode{};
        st.seen = id;
        st.loaded = true;
        st.unusable = true;
    }

    /// Keeps what can be read of a damaged file and sets the rest aside: the file as it was
    /// goes to "<file>.damaged-<UTC time>" for a person to look at, and the root's file is
    /// written anew from the lines that read.
    void setAside(std::size_t root, const FileIdentity& id, std::string_view text) {
        RootState& st = roots_[root];
        const std::string path = rootFile(root);
        RegNode kept;
        const std::vector<regstore::ParseError> damaged =
            regstore::ParseRegistryTextKeeping(text, kept);
        std::string why = path + " is damaged (line " + std::to_string(damaged.at(0).line) + ": " +
                          damaged[0].reason + ")";
        if (damaged.size() > 1)
            why += " with " + std::to_string(damaged.size() - 1) + " more damaged line" +
                   (damaged.size() > 2 ? "s" : "");
        const std::string base = path + ".damaged-" + UtcStamp();
        std::string aside = base;
        struct stat existing;
        for (int n = 2; ::lstat(aside.c_str(), &existing) == 0; ++n)
            aside = base + '-' + std::to_string(n);
        if (::rename(path.c_str(), aside.c_str()) != 0) {
            markUnusable(st, id, why + " and cannot be moved aside: " + std::strerror(errno));
            return;
        }
        SyncDirectory(directory());
        st.asideChecked = true;  // this report names it
        setTree(st, std::move(kept), FileIdentity{});
        if (writeRoot(root) != ERROR_SUCCESS) {
            // What was kept stays in memory for this run; the next one reads it again from
            // the damaged copy's lines (the root file is gone, so this run starts afresh).
            report(why + "; the file as it was is in " + aside +
                   "; what could be read is kept for now but could not be written back");
            return;
        }
        report(why +
               "; the damaged lines were set aside and the rest kept; the file as it was "
               "is in " +
               aside + " until you remove it");
    }

    /// Says, once a run, that damaged parts of root's file were set aside earlier and are
    /// still there for a person to deal with.
    void remindSetAside(std::size_t root) {
        RootState& st = roots_[root];
        st.asideChecked = true;
        const std::string prefix = std::string(kRoots[root].name) + ".txt.damaged-";
        DIR* folder = ::opendir(directory().c_str());
        if (!folder) return;
        std::vector<std::string> found;
        while (const dirent* e = ::readdir(folder))
            if (std::string_view(e->d_name).starts_with(prefix)) found.push_back(e->d_name);
        ::closedir(folder);
        std::sort(found.begin(), found.end());
        for (const std::string& name : found)
            report(directory() + '/' + name + " holds damaged lines set aside from " +
                   rootFile(root) + "; look at them, then remove the file");
    }

    /// Replaces root's file with the cached tree: new file, sync, rename, sync the folder.
    LONG writeRoot(std::size_t root) {
        RootState& st = roots_[root];
        const std::string path = rootFile(root);
        const std::string temp = path + ".new";
        const std::string text = regstore::FormatRegistryText(st.tree, kRoots[root].name);

        ::unlink(temp.c_str());  // a leftover of a writer that died; we hold the lock
        int err = 0;
        const int fd =
            ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) {
            err = errno;
        } else {
            err = WriteAll(fd, text);
            if (!err && ::fsync(fd) != 0) err = errno;
            if (::close(fd) != 0 && !err) err = errno;
            if (!err && failWrites_ > 0) {
                --failWrites_;
                err = EIO;
            }
            if (!err && ::rename(temp.c_str(), path.c_str()) != 0) err = errno;
            if (err) ::unlink(temp.c_str());
        }
        if (err) {
            report("cannot write " + path + ": " + std::strerror(err) + "; the file is unchanged");
            return ErrorFromErrno(err);
        }
        SyncDirectory(directory());
        // Renaming changes the file's ctime, so its identity is taken afterwards.
        FileIdentity id;
        StatFile(path, id);
        st.seen = id;
        return ERROR_SUCCESS;
    }

    std::string dir_;
    std::unique_ptr<StoreLock> batch_;  // held between beginChanges and endChanges
    int batchDepth_ = 0;
    RootState roots_[kRootCount];
    RegKeyHandle rootHandles_[kRootCount];
    std::unordered_set<RegKeyHandle*> handles_;
    int failWrites_ = 0;
};

/// The one store of the process; never destroyed, so handles closed late stay safe.
Store& TheStore() {
    static Store* store = new Store;
    return *store;
}

/// Holds the store for one call; the reports gathered during it are sent after the
/// store is released, so that a debug sink may call back into the registry.
class Call {
public:
    Call() : store_(TheStore()), lock_(store_.mutex) {}
    ~Call() {
        std::vector<std::string> reports;
        reports.swap(store_.reports);
        lock_.unlock();
        for (const auto& r : reports) EmitReport(r);
    }
    Store* operator->() { return &store_; }

private:
    Store& store_;
    std::unique_lock<std::mutex> lock_;
};

/// Runs one call, turning allocation failure into its result code.
template <class F>
LONG Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return ERROR_OUTOFMEMORY;
    } catch (const std::length_error&) {
        return ERROR_OUTOFMEMORY;
    }
}

/// Splits a subkey path into names. Null and "" give none; one trailing "\" is
/// allowed; empty or over-long names are not.
bool SplitPath(LPCSTR subKey, std::vector<std::string>& names) {
    if (!subKey || !*subKey) return true;
    std::string_view rest(subKey);
    if (rest.back() == '\\') rest.remove_suffix(1);
    for (;;) {
        const std::size_t sep = rest.find('\\');
        const std::string_view name = rest.substr(0, sep);
        if (name.empty() || name.size() > regstore::kMaxKeyNameBytes) return false;
        names.emplace_back(name);
        if (sep == std::string_view::npos) return true;
        rest.remove_prefix(sep + 1);
    }
}

bool ValueNameOk(LPCSTR name) { return !name || std::strlen(name) <= regstore::kMaxValueNameBytes; }

std::string_view ValueName(LPCSTR name) {
    return name ? std::string_view(name) : std::string_view();
}

/// Finds key's handle and checks that it carries right; ERROR_SUCCESS or the code to return.
LONG Check(Call& store, HKEY key, REGSAM right, RegKeyHandle*& h) {
    h = store->lookup(key);
    if (!h) return ERROR_INVALID_HANDLE;
    return right && !(h->access & right) ? ERROR_ACCESS_DENIED : ERROR_SUCCESS;
}

/// As Check, then the key as it is now, for reading.
LONG CheckAndRead(Call& store, HKEY key, REGSAM right, RegKeyHandle*& h, RegNode*& node) {
    if (const LONG rc = Check(store, key, right, h)) return rc;
    store->refresh(h->root, false);
    node = store->resolve(*h);
    return node ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

}  // namespace

extern "C" {

LONG RegOpenKeyExA(HKEY key, LPCSTR subKey, DWORD /*options*/, REGSAM access, HKEY* result) {
    return Guarded([&]() -> LONG {
        if (!result) return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        std::vector<std::string> names;
        if (!SplitPath(subKey, names)) return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        RegNode* node;
        if (const LONG rc = CheckAndRead(store, key, 0, h, node)) return rc;
        std::vector<std::string> path = h->path;
        for (const auto& name : names) {
            const auto it = node->subkeys.find(name);
            if (it == node->subkeys.end()) return ERROR_FILE_NOT_FOUND;
            path.push_back(it->first);
            node = it->second.get();
        }
        *result = store->openHandle(h->root, std::move(path), access);
        return ERROR_SUCCESS;
    });
}

LONG RegCreateKeyExA(HKEY key, LPCSTR subKey, DWORD /*reserved*/, LPSTR /*keyClass*/,
                     DWORD /*options*/, REGSAM access, void* /*security*/, HKEY* result,
                     DWORD* disposition) {
    // Volatile keys are kept like any other: the store has no notion of a session.
    return Guarded([&]() -> LONG {
        if (!result) return ERROR_INVALID_PARAMETER;
        *result = nullptr;
        std::vector<std::string> names;
        if (!subKey || !SplitPath(subKey, names)) return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        if (const LONG rc = Check(store, key, 0, h)) return rc;
        if (h->path.size() + names.size() > regstore::kMaxKeyDepth) return ERROR_INVALID_PARAMETER;

        // Walks from the handle's key along names, creating what is missing when
        // create is set; gives the stored path and whether anything was created.
        std::vector<std::string> path;
        bool created = false;
        const auto walk = [&](bool create) -> LONG {
            RegNode* node = store->resolve(*h);
            if (!node) return ERROR_KEY_DELETED;
            path = h->path;
            for (const auto& name : names) {
                auto it = node->subkeys.find(name);
                if (it == node->subkeys.end()) {
                    if (!create) return ERROR_FILE_NOT_FOUND;
                    it = node->subkeys.emplace(name, std::make_unique<RegNode>()).first;
                    created = true;
                }
                path.push_back(it->first);
                node = it->second.get();
            }
            return ERROR_SUCCESS;
        };

        store->refresh(h->root, false);
        LONG rc = walk(false);
        if (rc == ERROR_FILE_NOT_FOUND) {
            if (!(h->access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
            rc = store->mutate(h->root, [&](RegNode&, bool& changed) {
                const LONG r = walk(true);
                changed = created;
                return r;
            });
        }
        if (rc != ERROR_SUCCESS) return rc;
        *result = store->openHandle(h->root, std::move(path), access);
        if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
        return ERROR_SUCCESS;
    });
}

LONG RegCloseKey(HKEY key) {
    return Guarded([&]() -> LONG {
        Call store;
        RegKeyHandle* h;
        if (const LONG rc = Check(store, key, 0, h)) return rc;
        if (!store->isRoot(h)) store->closeHandle(h);
        return ERROR_SUCCESS;
    });
}

LONG RegQueryValueExA(HKEY key, LPCSTR valueName, DWORD* reserved, DWORD* type, BYTE* data,
                      DWORD* dataSize) {
    return Guarded([&]() -> LONG {
        if (reserved || (data && !dataSize)) return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        RegNode* node;
        if (const LONG rc = CheckAndRead(store, key, KEY_QUERY_VALUE, h, node)) return rc;
        const RegValue* v = node->findValue(ValueName(valueName));
        if (!v) return ERROR_FILE_NOT_FOUND;
        if (type) *type = v->type;
        const auto size = DWORD(v->data.size());
        if (data) {
            if (*dataSize < size) {
                *dataSize = size;
                return ERROR_MORE_DATA;
            }
            std::memcpy(data, v->data.data(), size);
        }
        if (dataSize) *dataSize = size;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY key, LPCSTR valueName, DWORD /*reserved*/, DWORD type, const BYTE* data,
                    DWORD dataSize) {
    return Guarded([&]() -> LONG {
        if ((!data && dataSize) || !ValueNameOk(valueName)) return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        if (const LONG rc = Check(store, key, KEY_SET_VALUE, h)) return rc;
        const std::string bytes(reinterpret_cast<const char*>(data), data ? dataSize : 0);
        return store->mutateKey(*h, [&](RegNode& node, bool& changed) -> LONG {
            if (RegValue* v = node.findValue(ValueName(valueName))) {
                changed = v->type != type || v->data != bytes;
                v->type = type;
                v->data = bytes;
            } else {
                node.values.push_back({std::string(ValueName(valueName)), type, bytes});
                changed = true;
            }
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteValueA(HKEY key, LPCSTR valueName) {
    return Guarded([&]() -> LONG {
        Call store;
        RegKeyHandle* h;
        if (const LONG rc = Check(store, key, KEY_SET_VALUE, h)) return rc;
        return store->mutateKey(*h, [&](RegNode& node, bool& changed) -> LONG {
            const RegValue* v = node.findValue(ValueName(valueName));
            if (!v) return ERROR_FILE_NOT_FOUND;
            node.values.erase(node.values.begin() + (v - node.values.data()));
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegDeleteTreeA(HKEY key, LPCSTR subKey) {
    return Guarded([&]() -> LONG {
        std::vector<std::string> target;
        if (!SplitPath(subKey, target)) return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        if (const LONG rc = Check(store, key, KEY_SET_VALUE, h)) return rc;
        target.insert(target.begin(), h->path.begin(), h->path.end());
        if (target.empty()) return ERROR_ACCESS_DENIED;  // a root stays
        return store->mutate(h->root, [&](RegNode& tree, bool& changed) -> LONG {
            if (!store->resolve(*h)) return ERROR_KEY_DELETED;
            RegNode* parent = &tree;
            for (std::size_t i = 0; i + 1 < target.size(); ++i)
                if (!(parent = parent->findSubkey(target[i]))) return ERROR_FILE_NOT_FOUND;
            if (!parent->subkeys.erase(target.back())) return ERROR_FILE_NOT_FOUND;
            changed = true;
            return ERROR_SUCCESS;
        });
    });
}

LONG RegEnumKeyExA(HKEY key, DWORD index, LPSTR name, DWORD* nameSize, DWORD* reserved,
                   LPSTR keyClass, DWORD* classSize, void* lastWriteTime) {
    return Guarded([&]() -> LONG {
        if (!name || !nameSize || reserved) return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        RegNode* node;
        if (const LONG rc = CheckAndRead(store, key, KEY_ENUMERATE_SUB_KEYS, h, node)) return rc;
        if (index >= node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
        const std::string& found = std::next(node->subkeys.begin(), index)->first;
        const auto length = DWORD(found.size());
        if (*nameSize < length + 1) {
            *nameSize = length + 1;
            return ERROR_MORE_DATA;
        }
        std::memcpy(name, found.c_str(), length + 1);
        *nameSize = length;
        if (classSize) {
            if (keyClass && *classSize > 0) keyClass[0] = '\0';
            *classSize = 0;
        }
        if (lastWriteTime) std::memset(lastWriteTime, 0, 8);
        return ERROR_SUCCESS;
    });
}

LONG RegEnumValueA(HKEY key, DWORD index, LPSTR valueName, DWORD* valueNameSize, DWORD* reserved,
                   DWORD* type, BYTE* data, DWORD* dataSize) {
    return Guarded([&]() -> LONG {
        if (!valueName || !valueNameSize || reserved || (data && !dataSize))
            return ERROR_INVALID_PARAMETER;
        Call store;
        RegKeyHandle* h;
        RegNode* node;
        if (const LONG rc = CheckAndRead(store, key, KEY_QUERY_VALUE, h, node)) return rc;
        if (index >= node->values.size()) return ERROR_NO_MORE_ITEMS;
        const RegValue& v = node->values[index];
        const auto length = DWORD(v.name.size());
        const auto size = DWORD(v.data.size());
        if (type) *type = v.type;
        if (*valueNameSize < length + 1 || (data && *dataSize < size)) {
            *valueNameSize = length + 1;
            if (dataSize) *dataSize = size;
            return ERROR_MORE_DATA;
        }
        std::memcpy(valueName, v.name.c_str(), length + 1);
        *valueNameSize = length;
        if (data) std::memcpy(data, v.data.data(), size);
        if (dataSize) *dataSize = size;
        return ERROR_SUCCESS;
    });
}

}  // extern "C"

void SetRegistryDebugSink(RegistryDebugSink sink) { g_debugSink.store(sink); }

std::string RegistryStoreDirectory() {
    Call store;
    return store->directory();
}

void RegistryResetForTests(const char* dir) {
    Call store;
    store->reset(dir);
}

LONG RegistryBeginChanges() {
    return Guarded([] {
        Call store;
        return store->beginChanges();
    });
}

void RegistryEndChanges() {
    Call store;
    store->endChanges();
}

void RegistryFailWritesForTests(int count) {
    Call store;
    store->failWrites(count);
}
