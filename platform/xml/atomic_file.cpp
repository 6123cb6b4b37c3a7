/// Replacing a file in one step: a new file in the same folder, then a rename.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

#include "platform/xml/xml.h"

namespace kt::xml {
namespace {

// Writes the bytes to a new file beside the target and renames it over the target only after all
// bytes are written and the file is closed, so an earlier failure leaves the old file as it was.
// FolderOf picks the target's own folder because rename works only within one file system.
// Failures after creation remove the temporary file, and the error names the target, not the
// temporary name.
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

Error SystemError(const std::string& path, const char* what, int error) {
    return Error{path + ": " + what + ": " + std::strerror(error)};
}

}  // namespace

Status WriteFileAtomically(const std::string& path, std::string_view bytes) {
    static std::atomic<unsigned> counter{0};
    const std::string folder = FolderOf(path);
    std::string temp;
    int fd = -1;
    // The name need not be secret, only new: O_EXCL makes the creation the test.
    for (int attempt = 0; attempt < 100 && fd < 0; ++attempt) {
        temp = folder + "/.kt-" + std::to_string(::getpid()) + "-" + std::to_string(counter++) +
               ".tmp";
        fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd < 0 && errno != EEXIST) return SystemError(path, "cannot create a file", errno);
    }
    if (fd < 0) return SystemError(path, "cannot create a file", EEXIST);

    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        ssize_t n = ::write(fd, p, left);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close and unlink can change it; a write of 0 bytes sets none,
            // so EIO is reported.
            int e = n < 0 ? errno : EIO;
            ::close(fd);
            ::unlink(temp.c_str());
            return SystemError(path, "cannot write", e);
        }
        // write may take only a part: after 3 of 10 bytes, the next round sends the other 7.
        p += n;
        left -= std::size_t(n);
    }
    // close can still report a failed write, so it must succeed before the rename.
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return SystemError(path, "cannot write", e);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(temp.c_str());
        return SystemError(path, "cannot replace", e);
    }
    return {};
}

}  // namespace kt::xml
