/// Shared fixtures of the AVI tests: DV frames from the test material, PCM, fault-injecting and
/// sparse sinks, temporary files and running the peer tools (ffprobe, ffmpeg, mediainfo).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "formats/avi_reader.h"
#include "formats/avi_writer.h"
#include "formats/dv_packs.h"
#include "formats/riff_io.h"
#include "formats/dv_audio.h"
#include "formats/tests/dv_test_support.h"

extern char** environ;

namespace formats::avi_test {

using Bytes = std::vector<std::uint8_t>;

using testing::haveTool;
using testing::readFile;
using testing::runTool;
using testing::TempDir;
using testing::testdata;
using testing::ToolRun;

/// The frames of a raw DV file of the test material, loaded once.
inline const std::vector<Bytes>& rawFrames(const std::string& name, std::size_t frameBytes) {
    static std::map<std::string, std::vector<Bytes>> cache;
    auto& frames = cache[name];
    if (frames.empty()) {
        const Bytes all = readFile(testdata(name));
        for (std::size_t at = 0; at + frameBytes <= all.size(); at += frameBytes)
            frames.emplace_back(all.begin() + static_cast<std::ptrdiff_t>(at),
                                all.begin() + static_cast<std::ptrdiff_t>(at + frameBytes));
    }
    return frames;
}
inline const std::vector<Bytes>& ntscFrames() {
    return rawFrames("generated/ntsc_tape.dv", 120000);
}
inline const std::vector<Bytes>& palFrames() { return rawFrames("generated/pal_tape.dv", 144000); }

/// Samples per channel that go with frame `n` at `rate` Hz (1601 or 1602 at 48 kHz in 525/60).
inline int samplesForFrame(std::int64_t n, int rate, const DvSystem& sys) {
    return dvAudioSamplesForFrame(sys, rate, n);
}

/// 16-bit stereo PCM for frame `n`: a tone that goes on across frames.
inline Bytes tone(std::int64_t n, int rate, const DvSystem& sys) {
    const int count = samplesForFrame(n, rate, sys);
    const std::int64_t first = n * sys.frameRate.den * rate / sys.frameRate.num;
    Bytes pcm(static_cast<std::size_t>(count) * 4);
    for (int i = 0; i < count; ++i) {
        const auto v = static_cast<std::int16_t>(
            8000 * std::sin(2 * 3.14159265 * 440.0 * static_cast<double>(first + i) / rate));
        for (int ch = 0; ch < 2; ++ch) {
            pcm[static_cast<std::size_t>(4 * i + 2 * ch)] = static_cast<std::uint8_t>(v);
            pcm[static_cast<std::size_t>(4 * i + 2 * ch + 1)] =
                static_cast<std::uint8_t>(static_cast<std::uint16_t>(v) >> 8);
        }
    }
    return pcm;
}

/// A memory sink that shares its bytes with the test and can be made to fail: after
/// `failAfter` bytes have been written in total, writes fail with `error` (ENOSPC by default),
/// the write that crosses the limit having stored its first part, as a full disk does.
class TestSink final : public ByteSink {
public:
    struct State {
        Bytes bytes;
        std::uint64_t written = 0;
        std::uint64_t failAfter = UINT64_MAX;
        int error = ENOSPC;
        int writeCalls = 0;
        int syncs = 0;
        bool closed = false;
        /// Called with the bytes after every write: the states a kill can leave.
        std::function<void(const Bytes&)> afterWrite;
    };
    explicit TestSink(std::shared_ptr<State> state) : s_(std::move(state)) {}
    Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) override {
        ++s_->writeCalls;
        for (const auto& p : parts) {
            std::size_t n = p.size();
            bool fail = false;
            if (s_->written + n > s_->failAfter) {
                n = static_cast<std::size_t>(s_->failAfter - std::min(s_->failAfter, s_->written));
                fail = true;
            }
            if (offset + n > s_->bytes.size()) s_->bytes.resize(offset + n);
            std::copy_n(p.begin(), n, s_->bytes.begin() + static_cast<std::ptrdiff_t>(offset));
            offset += n;
            s_->written += n;
            if (fail) return Status::error("cannot write: test sink full", s_->error);
        }
        if (s_->afterWrite) s_->afterWrite(s_->bytes);
        return {};
    }
    using ByteSink::writeAt;
    Status truncate(std::uint64_t size) override {
        s_->bytes.resize(size);
        return {};
    }
    Status sync() override {
        ++s_->syncs;
        return {};
    }
    Status close() override {
        s_->closed = true;
        return {};
    }

private:
    std::shared_ptr<State> s_;
};

/// A sink and source for files too large for memory: DV frame payloads are kept by reference,
/// everything else is copied. The frames' memory must outlive it.
class SparseStore final : public ByteSink, public ByteSource {
public:
    Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) override {
        for (const auto& p : parts) {
            if (p.empty()) continue;
            if (p.size() == 120000 || p.size() == 144000) {
                extents_[offset] = {p.data(), {}, p.size()};
            } else {
                auto it = extents_.upper_bound(offset);
                if (it != extents_.begin()) {
                    --it;
                    Extent& e = it->second;
                    if (!e.ref && offset + p.size() <= it->first + e.size) {
                        std::copy(p.begin(), p.end(),
                                  e.copy.begin() + static_cast<std::ptrdiff_t>(offset - it->first));
                        offset += p.size();
                        continue;
                    }
                }
                extents_[offset] = {nullptr, Bytes(p.begin(), p.end()), p.size()};
            }
            offset += p.size();
            size_ = std::max(size_, offset);
        }
        return {};
    }
    using ByteSink::writeAt;
    Status truncate(std::uint64_t size) override {
        size_ = size;
        return {};
    }
    Status sync() override { return {}; }
    std::uint64_t size() const override { return size_; }
    Status readAt(std::uint64_t offset, MutableBytes out) const override {
        if (offset > size_ || out.size() > size_ - offset) return Status::error("past the end");
        std::fill(out.begin(), out.end(), 0);
        auto it = extents_.upper_bound(offset);
        if (it != extents_.begin()) --it;
        for (; it != extents_.end() && it->first < offset + out.size(); ++it) {
            const std::uint64_t a = std::max(offset, it->first);
            const std::uint64_t b = std::min(offset + out.size(), it->first + it->second.size);
            if (a >= b) continue;
            const std::uint8_t* src = it->second.ref ? it->second.ref : it->second.copy.data();
            std::copy(src + (a - it->first), src + (b - it->first),
                      out.begin() + static_cast<std::ptrdiff_t>(a - offset));
        }
        return {};
    }

private:
    struct Extent {
        const std::uint8_t* ref;
        Bytes copy;
        std::uint64_t size;
    };
    std::map<std::uint64_t, Extent> extents_;
    std::uint64_t size_ = 0;
};

/// A sink that writes into a sparse store owned elsewhere.
class StoreSink final : public ByteSink {
public:
    explicit StoreSink(SparseStore& s) : s_(s) {}
    Status writeAt(std::uint64_t offset, std::span<const ConstBytes> parts) override {
        return s_.writeAt(offset, parts);
    }
    using ByteSink::writeAt;
    Status truncate(std::uint64_t size) override { return s_.truncate(size); }
    Status sync() override { return {}; }

private:
    SparseStore& s_;
};

/// A source that reads a sparse store owned elsewhere.
class StoreSource final : public ByteSource {
public:
    explicit StoreSource(const ByteSource& s) : s_(s) {}
    std::uint64_t size() const override { return s_.size(); }
    Status readAt(std::uint64_t offset, MutableBytes out) const override {
        return s_.readAt(offset, out);
    }

private:
    const ByteSource& s_;
};

inline void writeFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

/// `key="value"` lines of ffprobe's flat output.
inline std::map<std::string, std::string> parseFlat(const std::string& text) {
    std::map<std::string, std::string> m;
    std::size_t at = 0;
    while (at < text.size()) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        const std::size_t eq = line.find('=');
        if (eq != std::string::npos) {
            std::string v = line.substr(eq + 1);
            if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
            m[line.substr(0, eq)] = v;
        }
        at = end + 1;
    }
    return m;
}

/// What ffprobe says about a file: stream kinds, packet counts and durations.
inline std::map<std::string, std::string> probe(const std::string& path) {
    const auto run = runTool({"ffprobe", "-v", "error", "-count_packets", "-show_entries",
                              "stream=codec_type,codec_name,nb_read_packets,duration,sample_rate:"
                              "format=duration",
                              "-of", "flat", path});
    auto m = parseFlat(run.out);
    m["exit"] = std::to_string(run.exitCode);
    m["stderr"] = run.err;
    return m;
}

/// The audio rate the writer takes for these frames: the option, else the first frame's AAUX.
inline int audioRateFor(const std::vector<Bytes>& frames, const DvAviWriterOptions& options) {
    if (options.audioSampleRate) return options.audioSampleRate;
    const auto info = readFrameInfo(frames.front());
    return info && info->audio ? info->audio->sampleRate : 48000;
}

/// Writes frame `i` (with its tone for Type 2) through `w`.
inline Status writeNth(DvAviWriter& w, const std::vector<Bytes>& frames, int i, int rate) {
    const Bytes& f = frames[static_cast<std::size_t>(i) % frames.size()];
    const DvSystem& sys = f.size() == 144000 ? kDv625 : kDv525;
    const Bytes pcm = w.type() == AviType::Type2 ? tone(i, rate, sys) : Bytes{};
    return w.writeFrame(f, pcm);
}

/// Writes `count` frames of `frames` (cycling) into a new file, with the tone for Type 2.
inline Status writeAvi(const std::string& path, AviType type, const std::vector<Bytes>& frames,
                       int count, const DvAviWriterOptions& options = {}) {
    auto w = DvAviWriter::open(path, type, options);
    if (!w) return w.status();
    const int rate = audioRateFor(frames, options);
    for (int i = 0; i < count; ++i) {
        if (auto s = writeNth(**w, frames, i, rate); !s) return s;
    }
    return (*w)->close();
}

/// Checks what ffprobe, ffmpeg and (when present) mediainfo make of a finished file of
/// `frames` frames (the tools must be installed).
inline void expectPeersAgree(const std::string& path, AviType type, bool pal, int frames,
                             int audioRate) {
    const double seconds = pal ? frames / 25.0 : frames * 1001.0 / 30000.0;
    auto p = probe(path);
    EXPECT_EQ(p["exit"], "0");
    EXPECT_EQ(p["stderr"], "");
    EXPECT_EQ(p["streams.stream.0.codec_type"], "video");
    EXPECT_EQ(p["streams.stream.0.codec_name"], "dvvideo");
    EXPECT_EQ(p["streams.stream.0.nb_read_packets"], std::to_string(frames));
    EXPECT_NEAR(std::stod(p["format.duration"]), seconds, 0.001);
    // ffmpeg exposes the audio of a Type 1 file too, from inside the DV frames.
    EXPECT_EQ(p["streams.stream.1.codec_type"], "audio");
    EXPECT_EQ(p["streams.stream.1.codec_name"], "pcm_s16le");
    if (type == AviType::Type2) {
        EXPECT_EQ(p["streams.stream.1.sample_rate"], std::to_string(audioRate));
    }

    const auto decode = runTool({"ffmpeg", "-v", "error", "-i", path, "-f", "null", "-"});
    EXPECT_EQ(decode.exitCode, 0);
    EXPECT_EQ(decode.err, "");

    if (haveTool("mediainfo")) {
        const auto mi = runTool({"mediainfo", "--Inform=Video;%FrameCount%|%Duration%", path});
        const std::string expected =
            std::to_string(frames) + "|" + std::to_string(std::lround(seconds * 1000));
        EXPECT_EQ(mi.out.substr(0, mi.out.find_last_not_of("\r\n") + 1), expected);
    }
}

}  // namespace formats::avi_test
