/// Byte sources and sinks: memory buffers, and POSIX files read with pread and written with
/// pwritev.
#include "formats/riff_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <system_error>

namespace formats {

namespace {

// Takes the error number as an argument, so callers copy errno before any later call can overwrite
// it.
std::string errnoText(int err) { return std::error_code(err, std::generic_category()).message(); }

// Half the size_t range, so an offset that passes this limit also fits the signed ptrdiff_t used
// for iterator arithmetic.
constexpr std::uint64_t kMaxMemoryBytes = std::numeric_limits<std::size_t>::max() / 2;

/// The first byte past `offset` plus the lengths of `parts`, or none on overflow.
std::optional<std::uint64_t> endOf(std::uint64_t offset, std::span<const ConstBytes> parts) {
    std::uint64_t end = offset;
    for (const auto& p : parts) {
        // Compares with the room left instead of adding first, because the sum would wrap. With
        // `end` 10 below 2^64 the room is 9, so a 20-byte part gives none.
        if (p.size() > std::numeric_limits<std::uint64_t>::max() - end) return std::nullopt;
        end += p.size();
    }
    return end;
}

}  // namespace

Status Status::withContext(const std::string& context) const {
    // A success comes back unchanged, so a caller can wrap a result without testing it first.
    if (ok()) return *this;
    return error(context + ": " + message_, errnum_);
}

Status MemorySource::readAt(std::uint64_t offset, MutableBytes out) const {
    // The first test keeps the subtraction from wrapping. With 100 bytes held, 20 bytes at offset
    // 90 are refused because only 10 remain, while an empty read at offset 100 succeeds.
    if (offset > bytes_.size() || out.size() > bytes_.size() - offset)
        return Status::error("read past the end of the data");
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), out.size(), out.begin());
    return {};
}

Status MemorySink::writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) {
    const auto end = endOf(offset, parts);
    if (!end || *end > kMaxMemoryBytes) return Status::error("memory sink too large", ENOMEM);
    // Only grows: a write inside the buffer keeps the bytes after it. A gap is filled with zeros,
    // so 5 bytes at offset 15 of a 10-byte buffer give 20 bytes, with 10 to 14 zero.
    if (*end > bytes_.size()) bytes_.resize(static_cast<std::size_t>(*end));
    // Taken after the resize, which may move the storage and invalidate earlier iterators.
    auto at = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
    for (const auto& p : parts) at = std::copy(p.begin(), p.end(), at);
    return {};
}

Status MemorySink::truncate(std::uint64_t size) {
    if (size > kMaxMemoryBytes) return Status::error("memory sink too large", ENOMEM);
    // A size above the current one extends the buffer with zeros.
    bytes_.resize(static_cast<std::size_t>(size));
    return {};
}

Result<std::unique_ptr<FileSource>> FileSource::open(const std::string& path) {
    // Opened without blocking (a FIFO with no writer would block an ordinary open for ever, a
    // device could wait for a medium), checked to be a regular file, then made blocking again.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        const int err = errno;
        return Status::error("cannot open " + path + ": " + errnoText(err), err);
    }
    struct stat st {};
    // Asks about the open descriptor, not the path, so the file checked is the one that will be
    // read.
    if (::fstat(fd, &st) != 0) {
        // Saved first, since closing the descriptor may change errno.
        const int err = errno;
        ::close(fd);
        return Status::error("cannot stat " + path + ": " + errnoText(err), err);
    }
    if (!S_ISREG(st.st_mode)) {
        ::close(fd);
        if (S_ISDIR(st.st_mode)) return Status::error(path + " is a folder, not a file", EISDIR);
        const char* what = S_ISFIFO(st.st_mode)                         ? "a FIFO"
                           : S_ISSOCK(st.st_mode)                       ? "a socket"
                           : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                                        : "a special file";
        return Status::error(path + " is " + what + ", not a regular file", EINVAL);
    }
    // F_SETFL replaces the whole set of status flags, so the current ones are read and only
    // O_NONBLOCK is cleared.
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        const int err = errno;
        ::close(fd);
        return Status::error("cannot open " + path + ": " + errnoText(err), err);
    }
    // From here the object owns the descriptor. The size recorded now is the limit for every later
    // read, even if the file grows.
    return std::unique_ptr<FileSource>(
        new FileSource(fd, static_cast<std::uint64_t>(st.st_size), path));
}

FileSource::~FileSource() { ::close(fd_); }

Status FileSource::readAt(std::uint64_t offset, MutableBytes out) const {
    if (offset > size_ || out.size() > size_ - offset)
        return Status::error("read past the end of " + path_);
    std::size_t done = 0;
    // pread may return fewer bytes than asked for, so the loop continues at `offset + done` until
    // `out` is full.
    while (done < out.size()) {
        const ssize_t n =
            ::pread(fd_, out.data() + done, out.size() - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            const int err = errno;
            return Status::error("cannot read " + path_ + ": " + errnoText(err), err);
        }
        // The range was checked against the size at opening, so an end of file here means the file
        // has shrunk. Without this exit the loop would never finish.
        if (n == 0) return Status::error(path_ + " became shorter while being read");
        done += static_cast<std::size_t>(n);
    }
    return {};
}

Result<std::unique_ptr<FileSink>> FileSink::open(const std::string& path, Mode mode) {
    // Update has no O_CREAT, so a missing file is an error there.
    const int flags = mode == Mode::Create ? (O_WRONLY | O_CREAT | O_TRUNC) : O_RDWR;
    const int fd = ::open(path.c_str(), flags | O_CLOEXEC, 0666);
    if (fd < 0) {
        const int err = errno;
        return Status::error("cannot open " + path + " for writing: " + errnoText(err), err);
    }
    return std::unique_ptr<FileSink>(new FileSink(fd, path));
}

FileSink::~FileSink() {
    // After `close` the descriptor is -1, which avoids closing a number the system may have
    // reused. An error here is lost; call `close` to see it.
    if (fd_ >= 0) ::close(fd_);
}

Status FileSink::fail(const char* what, int err) const {
    return Status::error(std::string("cannot ") + what + " " + path_ + ": " + errnoText(err), err);
}

Status FileSink::writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) {
    if (fd_ < 0) return fail("write", EBADF);
    // Checked before anything is written, so a range that is too large leaves the file untouched
    // and the off_t casts below cannot overflow.
    const auto end = endOf(offset, parts);
    if (!end || *end > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return fail("write", EFBIG);
    // Up to a handful of parts per call: a chunk header, its payload and the pad byte.
    constexpr std::size_t kMaxParts = 16;
    iovec iov[kMaxParts];
    std::size_t next = 0;  // first part not yet handed to the kernel
    std::size_t skip = 0;  // bytes of parts[next] already written
    std::uint64_t at = offset;
    while (next < parts.size()) {
        int count = 0;
        // Takes at most 16 non-empty parts; any beyond that go out in a later round.
        for (std::size_t i = next; i < parts.size() && count < static_cast<int>(kMaxParts); ++i) {
            const std::size_t from = i == next ? skip : 0;
            if (parts[i].size() == from) continue;
            iov[count].iov_base = const_cast<std::uint8_t*>(parts[i].data() + from);
            iov[count].iov_len = parts[i].size() - from;
            ++count;
        }
        // Only empty parts were left, so everything is written.
        if (count == 0) break;
        const ssize_t n = ::pwritev(fd_, iov, count, static_cast<off_t>(at));
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail("write", errno);
        }
        // No progress would repeat the same call for ever, so it is reported as a full disk.
        if (n == 0) return fail("write", ENOSPC);
        at += static_cast<std::uint64_t>(n);
        // Advance over what the kernel took; a short write continues where it stopped.
        std::size_t left = static_cast<std::size_t>(n);
        // With parts of 8, 100 and 1 bytes and 50 taken, the header uses 8 and `skip` becomes 42
        // in the payload, so the next call sends 58 bytes and the pad. Empty parts are stepped
        // over.
        while (next < parts.size()) {
            const std::size_t avail = parts[next].size() - skip;
            if (left < avail) {
                skip += left;
                break;
            }
            left -= avail;
            ++next;
            skip = 0;
        }
    }
    return {};
}

Status FileSink::truncate(std::uint64_t size) {
    if (fd_ < 0) return fail("truncate", EBADF);
    if (size > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()))
        return fail("truncate", EFBIG);
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
        if (errno != EINTR) return fail("truncate", errno);
    }
    return {};
}

Status FileSink::sync() {
    if (fd_ < 0) return fail("sync", EBADF);
    if (::fdatasync(fd_) != 0) return fail("sync", errno);
    return {};
}

Status FileSink::close() {
    if (fd_ < 0) return fail("close", EBADF);
    const int fd = fd_;
    // Cleared before the result is known, so a failed close is not tried again on the same number
    // and later calls report EBADF.
    fd_ = -1;
    if (::close(fd) != 0 && errno != EINTR) return fail("close", errno);
    return {};
}

}  // namespace formats
