/// Capture files on a disk that misbehaves on demand, for tests of what a capture does when
/// writing fails or stalls: installed as the file writers' opener.
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "formats/riff_io.h"
#include "platform/media/filters/file_writer.h"
#include "platform/window/timers.h"

namespace kt::media::testing {

/// What the disk does wrong.
struct DiskFaults {
    std::uint64_t room = ~std::uint64_t{0};  ///< a write reaching past it fails with `error`
    int error = ENOSPC;
    int stallAt = -1;  ///< this write (counted from 0) waits stallMs first
    DWORD stallMs = 0;
};

/// The real file, with `faults`.
class FaultySink final : public formats::ByteSink {
public:
    FaultySink(std::unique_ptr<formats::ByteSink> file, DiskFaults faults)
        : file_(std::move(file)), faults_(faults) {}
    using formats::ByteSink::writeAt;
    formats::Status writeAt(std::uint64_t offset,
                            std::span<const formats::ConstBytes> parts) override {
        if (writes_++ == faults_.stallAt) Sleep(faults_.stallMs);
        std::uint64_t end = offset;
        for (const auto& part : parts) end += part.size();
        if (end > faults_.room)
            return formats::Status::error("the disk refused the write", faults_.error);
        return file_->writeAt(offset, parts);
    }
    formats::Status truncate(std::uint64_t size) override { return file_->truncate(size); }
    formats::Status sync() override { return file_->sync(); }
    formats::Status close() override { return file_->close(); }

private:
    std::unique_ptr<formats::ByteSink> file_;
    DiskFaults faults_;
    int writes_ = 0;
};

/// File writers started while it lives open their files as FaultySinks.
class FaultyDisk {
public:
    explicit FaultyDisk(DiskFaults faults) {
        SetFileWriterOpener([faults](const std::string& path)
                                -> formats::Result<std::unique_ptr<formats::ByteSink>> {
            auto real = formats::FileSink::open(path, formats::FileSink::Mode::Create);
            if (!real) return real.status();
            return std::unique_ptr<formats::ByteSink>(
                std::make_unique<FaultySink>(std::move(*real), faults));
        });
    }
    ~FaultyDisk() { SetFileWriterOpener({}); }
    FaultyDisk(const FaultyDisk&) = delete;
    FaultyDisk& operator=(const FaultyDisk&) = delete;
};

}  // namespace kt::media::testing
