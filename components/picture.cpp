/// Thumbnail pictures: decode-size choice, brightness, line averaging and the JPEG writer.
#include "components/picture.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csetjmp>
#include <cstdio>
#include <cstring>

extern "C" {
#include <jerror.h>
#include <jpeglib.h>
}

namespace kt::components {

namespace {

/// libjpeg's error manager, ending a failed write by a jump back instead of exit().
struct JpegErrors {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

extern "C" void JpegErrorExit(j_common_ptr cinfo) {
    auto* errors = reinterpret_cast<JpegErrors*>(cinfo->err);
    (*cinfo->err->format_message)(cinfo, errors->message);
    std::longjmp(errors->jump, 1);
}

/// Warnings (corrupt data and the like) cannot arise when compressing our own pixels.
extern "C" void JpegQuiet(j_common_ptr) {}

/// Compresses the picture into `file`. Kept free of objects with destructors, as the
/// library's error exit jumps back into it.
bool Compress(std::FILE* file, const Picture& picture, int quality, std::uint8_t* rgbRow,
              char* message) {
    jpeg_compress_struct cinfo;
    JpegErrors errors;
    cinfo.err = jpeg_std_error(&errors.manager);
    errors.manager.error_exit = JpegErrorExit;
    errors.manager.output_message = JpegQuiet;
    errors.message[0] = '\0';
    if (setjmp(errors.jump)) {
        std::memcpy(message, errors.message, JMSG_LENGTH_MAX);
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width);
    cinfo.image_height = static_cast<JDIMENSION>(picture.height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    while (cinfo.next_scanline < cinfo.image_height) {
        // Top line first: the last stored row, turned from blue-green-red into red-green-blue.
        const std::uint8_t* bgr =
            picture.row(picture.height - 1 - static_cast<int>(cinfo.next_scanline));
        for (int x = 0; x < picture.width; ++x) {
            rgbRow[3 * x] = bgr[3 * x + 2];
            rgbRow[3 * x + 1] = bgr[3 * x + 1];
            rgbRow[3 * x + 2] = bgr[3 * x];
        }
        JSAMPROW row = rgbRow;
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

/// A new file beside `path` for writing, with a name no one else uses; -1 when none can be
/// made.
int CreateSibling(const std::string& path, std::string* tempPath) {
    static std::atomic<unsigned> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        *tempPath =
            path + ".tmp" + std::to_string(::getpid()) + "-" + std::to_string(counter.fetch_add(1));
        const int fd = ::open(tempPath->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

}  // namespace

Picture Picture::Make(int width, int height) {
    Picture p;
    p.width = width;
    p.height = height;
    p.stride = (static_cast<std::ptrdiff_t>(width) * 3 + 3) / 4 * 4;
    p.bytes.assign(static_cast<std::size_t>(p.stride) * static_cast<std::size_t>(height), 0);
    return p;
}

formats::DvDecodeSize DecodeSizeFor(int width, int height, const formats::DvSystem& system) {
    // Twice the target each way: a DC-only decode (lowres 3) has a chroma sample for every two
    // to four of its pixels, which shows in small thumbnails of colourful pictures, and two
    // source pixels per target pixel let the scaler filter instead of pick.
    int level = 3;
    while (level > 0 && ((720 >> level) < 2 * width || (system.height >> level) < 2 * height))
        --level;
    return static_cast<formats::DvDecodeSize>(level);
}

void AdjustBrightness(Picture& picture, int offset) {
    if (offset == 0) return;
    offset = std::clamp(offset, -255, 255);
    std::uint8_t table[256];
    for (int v = 0; v < 256; ++v)
        table[v] = static_cast<std::uint8_t>(std::clamp(v + offset, 0, 255));
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 3;
    for (int y = 0; y < picture.height; ++y) {
        std::uint8_t* row = picture.row(y);
        for (std::size_t i = 0; i < rowBytes; ++i) row[i] = table[row[i]];
    }
}

void Deinterlace(Picture& picture) {
    if (picture.height <= 2) return;
    const auto rowBytes = static_cast<std::size_t>(picture.width) * 3;
    for (int k = 0; k < (picture.height - 1) / 2; ++k) {
        const int r = 2 * k + 1;
        const std::uint8_t* below = picture.row(r - 1);
        const std::uint8_t* above = picture.row(r + 1);
        std::uint8_t* row = picture.row(r);
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[i] = static_cast<std::uint8_t>((below[i] >> 1) + (above[i] >> 1));
    }
}

bool WriteJpegFile(const std::string& path, const Picture& picture, int quality,
                   std::string* error) {
    const auto fail = [&](std::string why) {
        if (error) *error = std::move(why);
        return false;
    };
    if (picture.width <= 0 || picture.height <= 0 ||
        picture.bytes.size() <
            static_cast<std::size_t>(picture.stride) * static_cast<std::size_t>(picture.height))
        return fail("empty picture");
    std::string tempPath;
    const int fd = CreateSibling(path, &tempPath);
    if (fd < 0) return fail("cannot create a file beside " + path + ": " + std::strerror(errno));
    std::FILE* file = ::fdopen(fd, "wb");
    if (!file) {
        const int err = errno;
        ::close(fd);
        ::unlink(tempPath.c_str());
        return fail("cannot write " + tempPath + ": " + std::strerror(err));
    }
    std::vector<std::uint8_t> rgbRow(static_cast<std::size_t>(picture.width) * 3);
    char message[JMSG_LENGTH_MAX] = {};
    const bool compressed =
        Compress(file, picture, std::clamp(quality, 1, 100), rgbRow.data(), message);
    // The library writes through stdio: a full disk shows in the error flag or at close.
    const bool written = compressed && std::fflush(file) == 0 && !std::ferror(file);
    const int writeErr = errno;
    const bool closed = std::fclose(file) == 0;
    if (!compressed || !written || !closed) {
        ::unlink(tempPath.c_str());
        return fail(!compressed ? std::string("JPEG error: ") + message
                                : "cannot write " + path + ": " +
                                      std::strerror(written ? errno : writeErr));
    }
    if (::rename(tempPath.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tempPath.c_str());
        return fail("cannot rename " + tempPath + " to " + path + ": " + std::strerror(err));
    }
    return true;
}

}  // namespace kt::components
