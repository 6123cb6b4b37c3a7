/// Byte streams between the file filters and the parser or multiplexer next to them.
//
// The file source hands a parser random reads of its file, the file writer hands a
// multiplexer random writes to its file: they stand in for the capture framework's pull
// reader and seeking writer.
#pragma once

#include <memory>

#include "formats/riff_io.h"
#include "platform/com/unknwn.h"

namespace kt::media {

/// Answered by the file source's output pin (IID of this system).
struct IByteStreamSource : IUnknown {
    static constexpr IID iid = MakeGuid("{BA8938B0-AB47-45F3-AD0B-74E397941156}");
    /// The loaded file, shared: a reader may keep it after the source is gone. VFW_E_NOT_FOUND
    /// when nothing is loaded.
    STDMETHOD(GetByteSource)(std::shared_ptr<const formats::ByteSource>* source) = 0;
};

/// Answered by the file writer (IID of this system).
struct IByteStreamSink : IUnknown {
    static constexpr IID iid = MakeGuid("{A03A975E-E5F9-48A0-A92D-87879359194C}");
    /// The output file of the current run, created (emptied) on the first call after a stop.
    /// The file stays open while a holder keeps it, so the writer's stop and a multiplexer's
    /// finishing writes may come in either order. Fails with the error of the open.
    STDMETHOD(OpenByteSink)(std::shared_ptr<formats::ByteSink>* sink) = 0;
};

inline constexpr const IID& IID_IByteStreamSource = IByteStreamSource::iid;
inline constexpr const IID& IID_IByteStreamSink = IByteStreamSink::iid;

/// A shared byte source as the sole owner the formats readers want.
class SharedByteSource final : public formats::ByteSource {
public:
    explicit SharedByteSource(std::shared_ptr<const formats::ByteSource> source)
        : source_(std::move(source)) {}
    std::uint64_t size() const override { return source_->size(); }
    formats::Status readAt(std::uint64_t offset, formats::MutableBytes out) const override {
        return source_->readAt(offset, out);
    }

private:
    std::shared_ptr<const formats::ByteSource> source_;
};

/// A shared byte sink as the sole owner the formats writers want.
class SharedByteSink final : public formats::ByteSink {
public:
    explicit SharedByteSink(std::shared_ptr<formats::ByteSink> sink) : sink_(std::move(sink)) {}
    using formats::ByteSink::writeAt;
    formats::Status writeAt(std::uint64_t offset,
                            std::span<const formats::ConstBytes> parts) override {
        return sink_->writeAt(offset, parts);
    }
    formats::Status truncate(std::uint64_t size) override { return sink_->truncate(size); }
    formats::Status sync() override { return sink_->sync(); }
    formats::Status close() override { return sink_->close(); }

private:
    std::shared_ptr<formats::ByteSink> sink_;
};

}  // namespace kt::media
