/// Snapshot pictures: scaling, brightness, deinterlacing, and the BMP and JPEG writers.
#include "engine/snapshot_image.h"

#include <sys/stat.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <new>

// libjpeg needs <cstdio> first.
#include <jpeglib.h>

namespace streva {

namespace {

void PutLe16(std::uint8_t* at, std::uint16_t v) {
    at[0] = std::uint8_t(v);
    at[1] = std::uint8_t(v >> 8);
}

void PutLe32(std::uint8_t* at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) at[i] = std::uint8_t(v >> (8 * i));
}

/// Bytes of the pixel rows in a BMP file are written in pieces of this size.
constexpr std::size_t kBmpPiece = 4096;

/// A file opened for writing. A regular file that was not written completely is removed again;
/// anything else (a device, a pipe) is only closed.
class OutputFile {
public:
    explicit OutputFile(const std::string& path) : path_(path) {
        file_ = std::fopen(path.c_str(), "wb");
        struct stat st;
        regular_ = file_ && fstat(fileno(file_), &st) == 0 && S_ISREG(st.st_mode);
    }
    ~OutputFile() {
        if (!file_) return;
        std::fclose(file_);
        Discard();
    }
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    std::FILE* get() const { return file_; }
    bool Write(const std::uint8_t* data, std::size_t bytes) {
        return std::fwrite(data, 1, bytes, file_) == bytes;
    }
    bool Flush() { return std::fflush(file_) == 0; }
    /// Closes the file; true when everything reached it.
    bool Commit() {
        const bool ok = std::fflush(file_) == 0 && !std::ferror(file_);
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (ok && closed) return true;
        Discard();
        return false;
    }

private:
    void Discard() {
        if (regular_) std::remove(path_.c_str());
    }

    std::string path_;
    std::FILE* file_ = nullptr;
    bool regular_ = false;
};

}  // namespace

std::optional<SnapshotPicture> AllocatePicture(std::int32_t width, std::int32_t height) {
    SnapshotPicture picture;
    if (width <= 0 || height <= 0) return picture;
    const std::uint64_t bytes = std::uint64_t(SnapshotStride(width)) * std::uint64_t(height);
    if (bytes > kMaxSnapshotBytes) return std::nullopt;
    try {
        picture.bits.assign(bytes, 0);
    } catch (const std::bad_alloc&) {
        return std::nullopt;
    }
    picture.width = width;
    picture.height = height;
    return picture;
}

void ScaleNearest(const SnapshotPicture& source, SnapshotPicture& target) {
    if (source.empty() || target.empty()) return;
    const std::int64_t W = source.width, H = source.height;
    const std::int64_t w = target.width, h = target.height;
    // Source byte offset of each target column, worked out once for all rows.
    std::vector<std::size_t> column(static_cast<std::size_t>(w));
    for (std::int64_t j = 0; j < w; ++j) column[std::size_t(j)] = std::size_t((j * W) / w) * 3;
    for (std::int64_t i = 0; i < h; ++i) {
        const std::uint8_t* from = source.row(std::int32_t((i * H) / h)).data();
        std::uint8_t* to = target.row(std::int32_t(i)).data();
        for (std::int64_t j = 0; j < w; ++j, to += 3) {
            const std::uint8_t* pixel = from + column[std::size_t(j)];
            to[0] = pixel[0];
            to[1] = pixel[1];
            to[2] = pixel[2];
        }
    }
}

void AdjustBrightness(SnapshotPicture& picture, std::int32_t offset) {
    if (picture.empty() || offset == 0) return;
    // Beyond +-255 every byte ends at a limit anyway; clamping first keeps the sum in range.
    const int b = std::clamp(offset, -255, 255);
    std::array<std::uint8_t, 256> table;
    for (int v = 0; v < 256; ++v) table[std::size_t(v)] = std::uint8_t(std::clamp(v + b, 0, 255));
    const std::size_t colourBytes = std::size_t(picture.width) * 3;
    for (std::int32_t r = 0; r < picture.height; ++r) {
        auto row = picture.row(r);
        for (std::size_t k = 0; k < colourBytes; ++k) row[k] = table[row[k]];
    }
}

void Deinterlace(SnapshotPicture& picture) {
    if (picture.empty() || picture.height <= 2) return;
    const std::size_t rowBytes = picture.stride();
    for (std::int32_t k = 0; k < (picture.height - 1) / 2; ++k) {
        const std::int32_t r = 2 * k + 1;
        const std::uint8_t* below = picture.row(r - 1).data();
        const std::uint8_t* above = picture.row(r + 1).data();
        std::uint8_t* row = picture.row(r).data();
        for (std::size_t i = 0; i < rowBytes; ++i)
            row[i] = std::uint8_t((below[i] >> 1) + (above[i] >> 1));
    }
}

std::array<std::uint8_t, 54> BmpHeaders(const SnapshotPicture& picture) {
    const std::uint32_t imageBytes = std::uint32_t(picture.bits.size());
    std::array<std::uint8_t, 54> h{};
    std::uint8_t* p = h.data();
    // BITMAPFILEHEADER
    PutLe16(p + 0, 0x4D42);           // bfType "BM"
    PutLe32(p + 2, 54 + imageBytes);  // bfSize
    PutLe16(p + 6, 0);                // bfReserved1
    PutLe16(p + 8, 0);                // bfReserved2
    PutLe32(p + 10, 54);              // bfOffBits: both headers, no colour table
    // BITMAPINFOHEADER
    PutLe32(p + 14, 40);                             // biSize
    PutLe32(p + 18, std::uint32_t(picture.width));   // biWidth
    PutLe32(p + 22, std::uint32_t(picture.height));  // biHeight: positive, rows bottom-up
    PutLe16(p + 26, 1);                              // biPlanes
    PutLe16(p + 28, 24);                             // biBitCount
    PutLe32(p + 30, 0);                              // biCompression BI_RGB
    PutLe32(p + 34, imageBytes);                     // biSizeImage: stride x height
    // biXPelsPerMeter, biYPelsPerMeter, biClrUsed, biClrImportant stay 0.
    return h;
}

bool WriteBmpFile(const std::string& path, const SnapshotPicture& picture) {
    const auto headers = BmpHeaders(picture);
    OutputFile file(path);
    if (!file.get()) return false;
    if (!file.Write(headers.data(), 14) || !file.Flush()) return false;
    if (!file.Write(headers.data() + 14, 40) || !file.Flush()) return false;
    const std::uint8_t* bits = picture.bits.data();
    std::size_t left = picture.bits.size();
    while (left > 0) {
        const std::size_t piece = std::min(left, kBmpPiece);
        if (!file.Write(bits, piece)) return false;
        bits += piece;
        left -= piece;
    }
    return file.Commit();
}

namespace {

/// libjpeg's standard error manager with an exit that jumps back to the writer instead of ending
/// the process, and messages kept off standard error.
struct JpegErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf escape;
};

[[noreturn]] void JpegErrorExit(j_common_ptr cinfo) {
    std::longjmp(reinterpret_cast<JpegErrorManager*>(cinfo->err)->escape, 1);
}

void JpegQuietMessage(j_common_ptr) {}

/// The compression itself, apart from any C++ object with a destructor, because longjmp skips
/// destructors. `rows` holds height rows of width x 3 bytes, red-green-blue, top row first.
bool CompressJpeg(std::FILE* out, const std::uint8_t* rows, int width, int height, int quality) {
    jpeg_compress_struct cinfo;
    JpegErrorManager err;
    cinfo.err = jpeg_std_error(&err.pub);
    err.pub.error_exit = JpegErrorExit;
    err.pub.output_message = JpegQuietMessage;
    if (setjmp(err.escape)) {
        jpeg_destroy_compress(&cinfo);
        return false;
    }
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, out);
    cinfo.image_width = JDIMENSION(width);
    cinfo.image_height = JDIMENSION(height);
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, quality, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::size_t rowBytes = std::size_t(width) * 3;
    while (cinfo.next_scanline < cinfo.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(rows + std::size_t(cinfo.next_scanline) * rowBytes);
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return true;
}

}  // namespace

bool WriteJpegFile(const std::string& path, const SnapshotPicture& picture, int quality) {
    // Top row first, red-green-blue, as libjpeg takes scan lines.
    std::vector<std::uint8_t> rgb;
    const std::size_t rowBytes = std::size_t(std::max(picture.width, 0)) * 3;
    try {
        rgb.resize(rowBytes * std::size_t(std::max(picture.height, 0)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    for (std::int32_t r = 0; r < picture.height; ++r) {
        const std::uint8_t* from = picture.row(picture.height - 1 - r).data();
        std::uint8_t* to = rgb.data() + std::size_t(r) * rowBytes;
        for (std::int32_t x = 0; x < picture.width; ++x, from += 3, to += 3) {
            to[0] = from[2];
            to[1] = from[1];
            to[2] = from[0];
        }
    }
    OutputFile file(path);
    if (!file.get()) {
        std::fprintf(stderr, "can't open %s\n", path.c_str());
        return false;
    }
    if (!CompressJpeg(file.get(), rgb.data(), picture.width, picture.height, quality)) return false;
    return file.Commit();
}

}  // namespace streva
