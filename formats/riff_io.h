/// Byte sources and sinks for the RIFF code: checked results, POSIX files and memory buffers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace formats {

/// The outcome of an operation that can fail: success, or a one-line English message and,
/// for a failed system call, its errno (0 otherwise).
class [[nodiscard]] Status {
public:
    Status() = default;
    static Status error(std::string message, int errnum = 0) {
        Status s;
        s.failed_ = true;
        s.message_ = std::move(message);
        s.errnum_ = errnum;
        return s;
    }
    bool ok() const { return !failed_; }
    explicit operator bool() const { return ok(); }
    const std::string& message() const { return message_; }
    int errnum() const { return errnum_; }
    /// The same error with `context` put in front of its message ("context: message").
    Status withContext(const std::string& context) const;

private:
    bool failed_ = false;
    std::string message_;
    int errnum_ = 0;
};

/// A value, or the error that prevented it.
template <class T>
class [[nodiscard]] Result {
public:
    Result(T value) : value_(std::move(value)) {}  // NOLINT: implicit by design
    Result(Status error) : status_(std::move(error)) {
        if (status_.ok()) status_ = Status::error("internal error: empty result");
    }
    bool ok() const { return value_.has_value(); }
    explicit operator bool() const { return ok(); }
    const Status& status() const { return status_; }
    T& operator*() { return *value_; }
    const T& operator*() const { return *value_; }
    T* operator->() { return &*value_; }
    const T* operator->() const { return &*value_; }
    T& value() { return *value_; }
    const T& value() const { return *value_; }

private:
    std::optional<T> value_;
    Status status_;
};

using ConstBytes = std::span<const std::uint8_t>;
using MutableBytes = std::span<std::uint8_t>;

/// Random-access input: a file read with pread, or a span of memory.
class ByteSource {
public:
    virtual ~ByteSource() = default;
    /// Total length in bytes, fixed when the source was opened.
    virtual std::uint64_t size() const = 0;
    /// Fills `out` from `offset`; reading past the end is an error, never a short read.
    virtual Status readAt(std::uint64_t offset, MutableBytes out) const = 0;
};

/// Random-access output: a file written with pwrite, or a growable memory buffer.
class ByteSink {
public:
    virtual ~ByteSink() = default;
    /// Writes the parts one after another from `offset`, in one system call where the sink
    /// allows (a gather write), growing the output as needed.
    virtual Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) = 0;
    Status writeAt(std::uint64_t offset, ConstBytes bytes) {
        return writeAt(offset, std::span<const ConstBytes>(&bytes, 1));
    }
    /// Cuts the output to `size` bytes (used to drop a chunk that was not completely written).
    virtual Status truncate(std::uint64_t size) = 0;
    /// Makes what was written durable (fdatasync for a file; nothing for memory).
    virtual Status sync() = 0;
    /// Ends the output, reporting a late failure (a file system may report write errors only
    /// when the file is closed); later writes fail.
    virtual Status close() { return {}; }
};

/// A span of memory as a source; the memory must outlive the source.
class MemorySource final : public ByteSource {
public:
    explicit MemorySource(ConstBytes bytes) : bytes_(bytes) {}
    std::uint64_t size() const override { return bytes_.size(); }
    Status readAt(std::uint64_t offset, MutableBytes out) const override;

private:
    ConstBytes bytes_;
};

/// A growable buffer as a sink, for tests and for building data in memory.
class MemorySink final : public ByteSink {
public:
    Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) override;
    using ByteSink::writeAt;
    Status truncate(std::uint64_t size) override;
    Status sync() override { return {}; }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
};

/// A file opened for reading; reads with pread, so several readers can share it.
class FileSource final : public ByteSource {
public:
    /// Opens a regular file. Anything else is refused without being read or waited on: errnum
    /// EISDIR for a folder, EINVAL for a FIFO, a socket or a device.
    static Result<std::unique_ptr<FileSource>> open(const std::string& path);
    ~FileSource() override;
    FileSource(const FileSource&) = delete;
    FileSource& operator=(const FileSource&) = delete;
    std::uint64_t size() const override { return size_; }
    Status readAt(std::uint64_t offset, MutableBytes out) const override;

private:
    FileSource(int fd, std::uint64_t size, std::string path)
        : fd_(fd), size_(size), path_(std::move(path)) {}
    int fd_;
    std::uint64_t size_;
    std::string path_;
};

/// A file opened for writing; writes with pwritev, so a chunk header and its payload leave in
/// one call.
class FileSink final : public ByteSink {
public:
    enum class Mode {
        Create,  ///< create the file, or empty an existing one
        Update,  ///< open an existing file and keep its contents (for repair)
    };
    static Result<std::unique_ptr<FileSink>> open(const std::string& path, Mode mode);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;
    Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) override;
    using ByteSink::writeAt;
    Status truncate(std::uint64_t size) override;
    Status sync() override;
    Status close() override;

private:
    FileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
    Status fail(const char* what, int err) const;
    int fd_;
    std::string path_;
};

}  // namespace formats
