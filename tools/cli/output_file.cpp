/// An output file written under a temporary name and renamed into place.
#include "tools/cli/output_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <random>

namespace kt::cli {

using formats::Result;
using formats::Status;

namespace {

// The temporary file a signal handler removes; one output is written at a time.
char g_tempPath[4096];
// Set once the temporary file holds what must not be lost (frames of a capture).
volatile std::sig_atomic_t g_keepTemp = 0;
constexpr int kCleanupSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
struct sigaction g_previous[std::size(kCleanupSignals)];

extern "C" void removeTempAndDie(int signal) {
    if (g_tempPath[0] && !g_keepTemp) ::unlink(g_tempPath);  // async-signal-safe
    // SA_RESETHAND restored the default action: the process ends as the signal says.
    ::raise(signal);
}

void watchSignals(const std::string& temp) {
    if (temp.size() >= sizeof g_tempPath) return;
    std::memcpy(g_tempPath, temp.c_str(), temp.size() + 1);
    struct sigaction action {};
    action.sa_handler = removeTempAndDie;
    action.sa_flags = SA_RESETHAND;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
        ::sigaction(kCleanupSignals[i], &action, &g_previous[i]);
}

void unwatchSignals() {
    for (std::size_t i = 0; i < std::size(kCleanupSignals); ++i)
        ::sigaction(kCleanupSignals[i], &g_previous[i], nullptr);
    g_tempPath[0] = '\0';
    g_keepTemp = 0;
}

std::string errnoText(int err) { return std::strerror(err); }

/// The folder of `path` ("." for a bare name) and its last component.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Status syncFolder(const std::string& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return Status::error("cannot open " + folder + ": " + errnoText(err), err);
    }
    const int rc = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    // Some file systems cannot sync a folder; the rename itself has been done.
    if (rc != 0 && err != EINVAL && err != EROFS)
        return Status::error("cannot sync " + folder + ": " + errnoText(err), err);
    return {};
}

}  // namespace

AtomicOutput::AtomicOutput(std::string path, std::string temp, bool replace, int lockFd)
    : path_(std::move(path)), temp_(std::move(temp)), replace_(replace), lockFd_(lockFd) {
    watchSignals(temp_);
}

AtomicOutput::~AtomicOutput() {
    if (!committed_ && !keep_) ::unlink(temp_.c_str());
    unwatchSignals();
    if (lockFd_ >= 0) ::close(lockFd_);
}

void AtomicOutput::keepUnfinished() {
    keep_ = true;
    g_keepTemp = 1;
}

void AtomicOutput::relock() {
    const int fd = ::open(temp_.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    (void)::flock(fd, LOCK_EX | LOCK_NB);
    if (lockFd_ >= 0) ::close(lockFd_);
    lockFd_ = fd;
}

void AtomicOutput::discard() {
    keep_ = false;
    g_keepTemp = 0;
}

std::string FreeName(const std::string& path, int n) {
    if (n <= 1) return path;
    const auto slash = path.rfind('/');
    const auto dot = path.rfind('.');
    const bool hasExtension =
        dot != std::string::npos && dot > (slash == std::string::npos ? 0 : slash + 1);
    const std::string stem = hasExtension ? path.substr(0, dot) : path;
    const std::string extension = hasExtension ? path.substr(dot) : "";
    return stem + " (" + std::to_string(n) + ")" + extension;
}

bool IsUnlockedLeftover(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return false;
    const bool unlocked = ::flock(fd, LOCK_SH | LOCK_NB) == 0;
    ::close(fd);
    return unlocked;
}

Status RenameToFreeName(const std::string& from, const std::string& wanted, std::string* used,
                        int first) {
    for (int n = first; n <= kMaxFreeNames; ++n) {
        const std::string name = FreeName(wanted, n);
        int rc = ::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, name.c_str(), RENAME_NOREPLACE);
        if (rc != 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A file system without no-replace renames: a hard link also fails when the name
            // is taken.
            rc = ::link(from.c_str(), name.c_str());
            if (rc == 0) ::unlink(from.c_str());
        }
        if (rc == 0) {
            *used = name;
            return {};
        }
        const int err = errno;
        if (err != EEXIST)
            return Status::error("cannot rename " + from + " to " + name + ": " + errnoText(err),
                                 err);
    }
    return Status::error("no free name like " + wanted + " is left for " + from, EEXIST);
}

Result<std::unique_ptr<AtomicOutput>> AtomicOutput::create(const std::string& path, bool replace) {
    const auto [folder, name] = splitPath(path);
    if (name.empty() || name == "." || name == "..")
        return Status::error(path + " is not a file name", EINVAL);
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return Status::error(path + " is a folder", EISDIR);
        if (!replace) return Status::error(path + " already exists (--force replaces it)", EEXIST);
    }

    // The signals that remove the temporary file wait until the handlers know its name, so
    // none can end the process between the two.
    sigset_t blocked, previous;
    sigemptyset(&blocked);
    for (const int signal : kCleanupSignals) sigaddset(&blocked, signal);
    ::sigprocmask(SIG_BLOCK, &blocked, &previous);
    struct Unblock {
        const sigset_t& previous;
        ~Unblock() { ::sigprocmask(SIG_SETMASK, &previous, nullptr); }
    } unblock{previous};

    std::random_device seed;
    std::mt19937_64 random(seed());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, "%06llx",
                      static_cast<unsigned long long>(random() & 0xFFFFFF));
        std::string temp = folder + "/." + name + "." + suffix + ".part";
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) {
            // Held while this process lives: a temporary file nobody holds is a leftover.
            (void)::flock(fd, LOCK_EX | LOCK_NB);
            return std::unique_ptr<AtomicOutput>(
                new AtomicOutput(path, std::move(temp), replace, fd));
        }
        const int err = errno;
        if (err != EEXIST)
            return Status::error("cannot create a file in " + folder + ": " + errnoText(err), err);
    }
    return Status::error("cannot create a temporary file in " + folder, EEXIST);
}

Status AtomicOutput::commit() {
    if (replace_) {
        if (::rename(temp_.c_str(), path_.c_str()) != 0) {
            const int err = errno;
            return Status::error(
                "cannot rename the finished file to " + path_ + ": " + errnoText(err), err);
        }
    } else {
        // A name taken meanwhile (a file, a dangling link, another capture) is left alone and
        // this file takes the next free one: a finished file is never thrown away.
        std::string used;
        if (auto s = RenameToFreeName(temp_, path_, &used); !s) return s;
        if (used != path_) {
            note_ =
                path_ + " appeared while it was being written and was left alone; kept as " + used;
            path_ = used;
        }
    }
    committed_ = true;
    return syncFolder(splitPath(path_).first);
}

}  // namespace kt::cli
