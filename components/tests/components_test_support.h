/// Shared fixtures of the component tests: a fresh simulated clock and a scratch folder per
/// test, test tapes written as raw DV or DV AVI, JPEG reading, an independent reference decode
/// of DV frames and picture comparison.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "formats/av/tape_builder.h"
#include "formats/avi_writer.h"
#include "formats/dv_audio.h"
#include "platform/com/combase.h"
#include "platform/window/eventloop.h"

extern "C" {
#include <jpeglib.h>
#include <libavcodec/avcodec.h>
#include <libavutil/imgutils.h>
#include <libswscale/swscale.h>
}

namespace kt::components::testing {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

inline std::string Testdata(const std::string& name) {
    return std::string(KT_TESTDATA_DIR) + "/" + name;
}

inline Bytes ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(in ? static_cast<std::size_t>(in.tellg()) : 0);
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return bytes;
}

inline void WriteFile(const std::string& path, const Bytes& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

/// Frame n of a raw DV file.
inline Bytes RawFrame(const std::string& path, std::int64_t n, std::size_t frameBytes) {
    std::ifstream in(path, std::ios::binary);
    in.seekg(static_cast<std::streamoff>(n * static_cast<std::int64_t>(frameBytes)));
    Bytes frame(frameBytes);
    in.read(reinterpret_cast<char*>(frame.data()), static_cast<std::streamsize>(frameBytes));
    return frame;
}

/// A fresh simulated clock, the build tree's registry store, and a scratch folder removed at
/// the end.
class ComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(kt::window::SimulatedClock::Reset());
        // ctest points KT_REGISTRY_DIR at the build tree's store; so does a run by hand.
        setenv("KT_REGISTRY_DIR", KT_BINARY_DIR "/registry", 0);
        std::string pattern = (fs::temp_directory_path() / "kt_components_XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        dir_ = pattern;
    }
    void TearDown() override {
        std::error_code ec;
        fs::remove_all(dir_, ec);
    }
    std::string Scratch(const std::string& name) const { return (dir_ / name).string(); }
    const fs::path& ScratchDir() const { return dir_; }

    template <class T>
    ComPtr<T> Create(const CLSID& clsid) {
        ComPtr<T> object;
        EXPECT_EQ(kt::com::CreateInstance(clsid, &object), S_OK);
        return object;
    }

private:
    fs::path dir_;
};

/// Writes a tape as a DV AVI file of `type` (Type 2 with the audio of each frame); empty on
/// success, else the reason.
inline std::string WriteAviTape(const formats::TapePlan& plan, const std::string& path,
                                formats::AviType type) {
    auto writer = formats::DvAviWriter::open(path, type);
    if (!writer) return writer.status().message();
    std::vector<std::int16_t> pcm;
    const formats::TapeResult built =
        formats::buildTape(plan, [&](std::span<const std::uint8_t> frame) {
            if (type == formats::AviType::Type1) return bool((*writer)->writeFrame(frame));
            formats::extractDvAudio(frame, pcm);
            const auto bytes = std::span(reinterpret_cast<const std::uint8_t*>(pcm.data()),
                                         pcm.size() * sizeof(std::int16_t));
            return bool((*writer)->writeFrame(frame, bytes));
        });
    if (!built) return built.error;
    const formats::Status closed = (*writer)->close();
    return closed ? std::string() : closed.message();
}

/// A picture as red-green-blue rows, top line first.
struct Rgb {
    int width = 0;
    int height = 0;
    Bytes pixels;
    double Mean() const {
        double sum = 0;
        for (std::uint8_t v : pixels) sum += v;
        return pixels.empty() ? 0 : sum / static_cast<double>(pixels.size());
    }
};

/// Decodes a JPEG file; a picture of 0 x 0 when it is not one.
inline Rgb ReadJpeg(const std::string& path) {
    struct Errors {
        jpeg_error_mgr manager;
        std::jmp_buf jump;
    };
    const Bytes file = ReadFile(path);
    Rgb rgb;
    if (file.empty()) return rgb;
    jpeg_decompress_struct cinfo;
    Errors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = [](j_common_ptr c) {
        std::longjmp(reinterpret_cast<Errors*>(c->err)->jump, 1);
    };
    errors.manager.output_message = [](j_common_ptr) {};
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&cinfo);
        return Rgb{};
    }
    jpeg_create_decompress(&cinfo);
    jpeg_mem_src(&cinfo, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&cinfo, TRUE);
    cinfo.out_color_space = JCS_RGB;
    jpeg_start_decompress(&cinfo);
    rgb.width = static_cast<int>(cinfo.output_width);
    rgb.height = static_cast<int>(cinfo.output_height);
    rgb.pixels.resize(static_cast<std::size_t>(rgb.width) * 3 *
                      static_cast<std::size_t>(rgb.height));
    while (cinfo.output_scanline < cinfo.output_height) {
        JSAMPROW row = rgb.pixels.data() + static_cast<std::size_t>(cinfo.output_scanline) * 3 *
                                               static_cast<std::size_t>(rgb.width);
        jpeg_read_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_decompress(&cinfo);
    jpeg_destroy_decompress(&cinfo);
    return rgb;
}

/// A DV frame decoded independently of the grabber: libavcodec at full size, then scaled by
/// libswscale's area filter to width x height. 0 x 0 when the frame does not decode.
inline Rgb ReferencePicture(const Bytes& frame, int width, int height) {
    Rgb rgb;
    const AVCodec* dv = avcodec_find_decoder(AV_CODEC_ID_DVVIDEO);
    AVCodecContext* codec = avcodec_alloc_context3(dv);
    AVPacket* packet = av_packet_alloc();
    AVFrame* picture = av_frame_alloc();
    Bytes input(frame);
    input.resize(frame.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    packet->data = input.data();
    packet->size = static_cast<int>(frame.size());
    if (avcodec_open2(codec, dv, nullptr) >= 0 && avcodec_send_packet(codec, packet) >= 0 &&
        avcodec_receive_frame(codec, picture) >= 0) {
        SwsContext* sws = sws_getContext(picture->width, picture->height,
                                         static_cast<AVPixelFormat>(picture->format), width, height,
                                         AV_PIX_FMT_RGB24, SWS_AREA, nullptr, nullptr, nullptr);
        std::uint8_t* out[4] = {};
        int outStride[4] = {};
        if (sws && av_image_alloc(out, outStride, width, height, AV_PIX_FMT_RGB24, 64) >= 0) {
            sws_scale(sws, picture->data, picture->linesize, 0, picture->height, out, outStride);
            rgb.width = width;
            rgb.height = height;
            for (int y = 0; y < height; ++y)
                rgb.pixels.insert(rgb.pixels.end(), out[0] + y * outStride[0],
                                  out[0] + y * outStride[0] + 3 * width);
            av_freep(&out[0]);
        }
        sws_freeContext(sws);
    }
    av_frame_free(&picture);
    av_packet_free(&packet);
    avcodec_free_context(&codec);
    return rgb;
}

/// Mean absolute difference of two pictures of one size, per colour byte (255 when the sizes
/// differ).
inline double MeanAbsDiff(const Rgb& a, const Rgb& b) {
    if (a.width != b.width || a.height != b.height || a.pixels.empty()) return 255;
    double sum = 0;
    for (std::size_t i = 0; i < a.pixels.size(); ++i)
        sum += std::abs(static_cast<int>(a.pixels[i]) - static_cast<int>(b.pixels[i]));
    return sum / static_cast<double>(a.pixels.size());
}

}  // namespace kt::components::testing
