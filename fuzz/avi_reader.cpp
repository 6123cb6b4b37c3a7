// libFuzzer target: the DV AVI reader over arbitrary bytes, then random access into what it found.
#include "formats/avi_reader.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

// Opens the input as an in-memory AVI and, if the reader accepts it, reads frames, partial frames
// and audio at chosen indexes, then looks frames up by time. Read results are discarded.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace formats;
    auto opened = DvAviReader::open(std::make_unique<MemorySource>(ConstBytes(data, size)));
    if (!opened) return 0;
    const DvAviReader& r = **opened;
    std::vector<std::uint8_t> frame(r.frameBytes());
    const std::int64_t n = r.frameCount();
    // Index n is one past the end. With n = 0 the list becomes 0, 0, -1, 0, so a negative index is
    // tried too.
    for (const std::int64_t i : {std::int64_t{0}, n / 2, n - 1, n}) {
        (void)r.readFrame(i, frame);
        (void)r.readFramePart(i, 80, std::span<std::uint8_t>(frame).first(80));
        const auto range = r.audioForFrame(i);
        // The limits keep the count positive for the cast to size_t and bound the buffer allocated
        // from it.
        if (r.hasAudio() && range.count > 0 && range.count < 4000) {
            std::vector<std::uint8_t> pcm(static_cast<std::size_t>(range.count) *
                                          r.audioFormat()->blockAlign);
            (void)r.readAudio(range.first, pcm);
        }
    }
    (void)r.frameAt(r.duration() / 2);
    (void)r.frameAt(r.frameTime(n));
    return 0;
}
