/// The tape builder: test pictures through libavcodec's DV encoder, then camcorder-style packs
/// and a tone in every frame.
#include "formats/av/tape_builder.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>

#include "formats/av/ffmpeg_log.h"
#include "formats/dv_audio.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/frame.h>
}

namespace formats {

namespace {

constexpr double kPi = 3.14159265358979323846;

// ---- test pictures ----

struct Yuv {
    int y, u, v;
};

/// 75% colour bars: white, yellow, cyan, green, magenta, red, blue, black.
constexpr Yuv kBars[] = {{180, 128, 128}, {162, 44, 142}, {131, 156, 44}, {112, 72, 58},
                         {84, 184, 198},  {65, 100, 212}, {35, 212, 114}, {16, 128, 128}};

/// The colour of picture `kind` at (x, y) of a 720-wide picture `height` lines high. Six
/// patterns, each tinted by `kind / 6`, so every number gives another picture.
Yuv testPixel(int kind, int x, int y, int height) {
    // The low part of kind picks the pattern and the rest the tint: kind 8 is the checkerboard (8
    // % 6 = 2) with tint 37, while kinds 0 to 5 have no tint.
    const int tint = (kind / 6) * 37 % 96;
    Yuv c;
    switch (kind % 6) {
        case 0:
            // Each bar is 90 pixels wide. Column 719 gives 5752 / 720 = 7, the last entry, so x
            // must stay below 720.
            c = kBars[x * 8 / 720];
            break;
        case 1:
            c = {16 + x * 219 / 720, 128 + (y * 96 / height) - 48, 128 - (x * 96 / 720) + 48};
            break;
        case 2:
            c = ((x / 60 + y / 60) % 2) ? Yuv{200, 110, 150} : Yuv{40, 150, 100};
            break;
        case 3: {
            // Rings around the picture's centre: the sine repeats about every 75 pixels of radius
            // and luma swings between 36 and 216.
            const double r = std::hypot(x - 360.0, y - height / 2.0);
            c = {static_cast<int>(126 + 90 * std::sin(r / 12)), 128 + static_cast<int>(r) % 64 - 32,
                 96};
            break;
        }
        case 4:
            c = ((x + y) / 40 % 2) ? Yuv{170, 60, 190} : Yuv{60, 190, 60};
            break;
        default:
            c = {16 + y * 219 / height, 90 + x * 76 / 720, 166 - y * 76 / height};
            break;
    }
    c.u += tint;
    c.v -= tint;
    const auto clampTo = [](int v, int lo, int hi) { return v < lo ? lo : v > hi ? hi : v; };
    // The tint can push chroma out of range, so it is limited here, before encodePicture narrows
    // it to a byte. In kind 12 (tint 74) the cyan bar's v goes from 44 to -30 and comes out as 16
    // instead of wrapping.
    return {clampTo(c.y, 16, 235), clampTo(c.u, 16, 240), clampTo(c.v, 16, 240)};
}

// One deleter for the three libav types. Their free functions take the address of a pointer and
// null it, so each overload passes the address of its own parameter.
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
    void operator()(AVFrame* f) const { av_frame_free(&f); }
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};

/// One DV frame of test picture `kind`, from libavcodec's DV encoder (4:1:1 in 525/60, 4:2:0
/// in 625/50, as consumer DV codes them).
std::string encodePicture(const DvSystem& system, int kind, std::vector<std::uint8_t>& out) {
    // Returns an empty string on success and the reason otherwise; out is assigned only once a
    // whole frame has been received.
    const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_DVVIDEO);
    if (!codec) return "libavcodec has no DV encoder";
    std::unique_ptr<AVCodecContext, CodecFree> ctx(avcodec_alloc_context3(codec));
    std::unique_ptr<AVFrame, CodecFree> picture(av_frame_alloc());
    std::unique_ptr<AVPacket, CodecFree> packet(av_packet_alloc());
    if (!ctx || !picture || !packet) return "out of memory for the DV encoder";
    ctx->width = 720;
    ctx->height = system.height;
    ctx->pix_fmt = system.is625 ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_YUV411P;
    // The time base is the frame rate inverted: 25/1 becomes 1/25. The encoder chooses its DV
    // profile from size, pixel format and time base, so these must agree or avcodec_open2 fails.
    ctx->time_base = {system.frameRate.den, system.frameRate.num};
    ctx->framerate = {system.frameRate.num, system.frameRate.den};
    ctx->thread_count = 1;
    if (avcodec_open2(ctx.get(), codec, nullptr) < 0) return "cannot open the DV encoder";

    picture->width = ctx->width;
    picture->height = ctx->height;
    picture->format = ctx->pix_fmt;
    // The buffer is sized from the width, height and format set just above. Rows may be padded for
    // alignment, so the loops below step by linesize, not by width.
    if (av_frame_get_buffer(picture.get(), 64) < 0) return "out of memory for a DV picture";
    // 4:2:0 halves chroma both ways (360 x 288 for 720 x 576); 4:1:1 quarters it across only (180
    // x 480 for 720 x 480).
    const int chromaW = system.is625 ? 2 : 4;  // horizontal chroma subsampling
    const int chromaH = system.is625 ? 2 : 1;
    for (int y = 0; y < ctx->height; ++y)
        for (int x = 0; x < ctx->width; ++x)
            picture->data[0][y * picture->linesize[0] + x] =
                static_cast<std::uint8_t>(testPixel(kind, x, y, ctx->height).y);
    for (int y = 0; y < ctx->height / chromaH; ++y)
        for (int x = 0; x < ctx->width / chromaW; ++x) {
            // Chroma takes the colour of the top left pixel of its block, with no averaging: in
            // 4:1:1, chroma column 10 samples picture column 40.
            const Yuv c = testPixel(kind, x * chromaW, y * chromaH, ctx->height);
            picture->data[1][y * picture->linesize[1] + x] = static_cast<std::uint8_t>(c.u);
            picture->data[2][y * picture->linesize[2] + x] = static_cast<std::uint8_t>(c.v);
        }
    picture->pts = 0;
    // The null frame tells the encoder that no more input follows, so the one packet can be
    // fetched straight away.
    if (avcodec_send_frame(ctx.get(), picture.get()) < 0 ||
        avcodec_send_frame(ctx.get(), nullptr) < 0)
        return "the DV encoder refused the picture";
    // writePacks addresses blocks by fixed offsets without checking bounds, so a packet of any
    // other size than the system's frame is refused here.
    if (avcodec_receive_packet(ctx.get(), packet.get()) < 0 ||
        static_cast<std::size_t>(packet->size) != system.frameBytes)
        return "the DV encoder gave no whole frame";
    out.assign(packet->data, packet->data + packet->size);
    return {};
}

// ---- packs, where a camcorder puts them ----

void fillBlock(std::span<std::uint8_t> frame, int sequence, DifSection section, int number) {
    // Wipes whatever the encoder put in the block, leaving 0xFF (no information) wherever no pack
    // is written later, then restores the block ID at its front. It must therefore run before
    // putPack on the same block.
    const std::size_t o = difBlockOffset(sequence, section, number);
    std::memset(frame.data() + o, 0xFF, kDifBlockSize);
    const auto id = makeDifBlockId(section, sequence, number);
    std::copy(id.begin(), id.end(), frame.begin() + o);
}

void putPack(std::span<std::uint8_t> frame, std::size_t offset, const Pack& pack) {
    std::copy(pack.begin(), pack.end(), frame.begin() + offset);
}

/// The packs of one frame.
struct FramePacks {
    Pack timecode;
    Pack recDate, recTime;  // all 0xFF when the shot has no recording stamp
    // The same date and time as above, but encoded under the AAUX pack IDs.
    Pack aauxDate, aauxTime;
    Pack vauxSource, vauxControl;
};

/// Rewrites the header, subcode, VAUX and AAUX of every sequence. Subcode: the first half of
/// the sequences carry the timecode in every slot, the second half timecode, REC DATE and REC
/// TIME twice per block. VAUX: source, control, REC DATE and REC TIME in VA2 packs 9-12 of even
/// sequences and VA0 packs 0-3 of odd ones. AAUX: the same four kinds in audio blocks 3-6 of even
/// sequences and 0-3 of odd ones.
void writePacks(std::span<std::uint8_t> frame, const DvSystem& system, const FramePacks& p) {
    // With 10 sequences, 0 to 4 count as the first half; with 12, 0 to 5 do.
    const int half = system.difSequences / 2;
    const Pack absent{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    for (int s = 0; s < system.difSequences; ++s) {
        fillBlock(frame, s, DifSection::Header, 0);
        const std::size_t h = difBlockOffset(s, DifSection::Header, 0);
        // The top bit tells the two systems apart: 0xBF for 625/50, 0x3F for 525/60.
        frame[h + 3] = static_cast<std::uint8_t>((system.is625 ? 0x80 : 0) | 0x3F);
        // APT 0 (consumer DV) and the three application IDs, each area marked valid.
        for (int i = 4; i < 8; ++i) frame[h + i] = 0x78;

        const bool firstHalf = s < half;
        for (int b = 0; b < kSubcodeBlocks; ++b) {
            fillBlock(frame, s, DifSection::Subcode, b);
            for (int k = 0; k < kSubcodePacksPerBlock; ++k) {
                const std::size_t o = subcodePackOffset(s, b, k);
                // The ID bytes stand just ahead of the pack. The top bit of the first one marks
                // the first half of the frame, matching the choice of packs below.
                frame[o - 3] = static_cast<std::uint8_t>((firstHalf ? 0x80 : 0) | 0x0F);
                // The low four bits number the slot within the sequence: with six packs per block,
                // block 1 slot 2 is 8, giving 0xF8. The number must stay below 16 or it would
                // spill into the upper bits.
                frame[o - 2] = static_cast<std::uint8_t>(0xF0 | (kSubcodePacksPerBlock * b + k));
                const Pack* second[] = {&p.timecode, &p.recDate, &p.recTime};
                // In the second half, slots 0 and 3 hold the timecode, 1 and 4 the date, 2 and 5
                // the time.
                putPack(frame, o, firstHalf ? p.timecode : *second[k % 3]);
            }
        }

        const bool even = s % 2 == 0;
        // All the VAUX blocks are cleared before any pack goes in, as clearing one afterwards
        // would erase its packs.
        for (int b = 0; b < kVauxBlocks; ++b) fillBlock(frame, s, DifSection::Vaux, b);
        const Pack vaux[] = {p.vauxSource, p.vauxControl, p.recDate, p.recTime};
        for (int k = 0; k < 4; ++k)
            putPack(frame, even ? vauxPackOffset(s, 2, 9 + k) : vauxPackOffset(s, 0, k), vaux[k]);

        const Pack aaux[] = {absent, absent, p.aauxDate, p.aauxTime};  // 0x50/0x51: the audio
        for (int b = 0; b < kAudioBlocks; ++b) {
            // Audio blocks do not go through fillBlock: only the ID and the pack at byte 3 are
            // rewritten, and the bytes after them stay as they were.
            const std::size_t o = difBlockOffset(s, DifSection::Audio, b);
            const auto id = makeDifBlockId(DifSection::Audio, s, b);
            std::copy(id.begin(), id.end(), frame.begin() + o);
            // Position in the aaux list: in an even sequence block 5 gives 2, the date, and block
            // 6 gives 3, the time. Blocks 0 to 2 go negative and 7 onwards exceed 3, so they get
            // the absent pack.
            const int k = b - (even ? 3 : 0);
            putPack(frame, o + 3, k >= 0 && k < 4 ? aaux[k] : absent);
        }
    }
}

}  // namespace

// ---- the tape ----

std::int64_t tapeFrameCount(const TapePlan& plan) {
    // A negative count is taken as zero, as in tapeFrameFacts, so both agree on where each shot
    // begins.
    std::int64_t n = 0;
    for (const TapeShot& shot : plan.shots) n += std::max(shot.frames, 0);
    return n;
}

TapeFrameFacts tapeFrameFacts(const TapePlan& plan, std::int64_t frame) {
    // The plan must have a system here; TapeBuilder::next gets this far only after the constructor
    // has checked it.
    const DvSystem& system = *plan.system;
    const bool drop = plan.dropFrame && !system.is625;
    // The plan's drop-frame setting overrides the flag in each timecode, so the whole tape counts
    // one way; 625/50 never drops.
    const auto counted = [&](Timecode tc) {
        tc.dropFrame = drop;
        return timecodeToFrames(tc, system);
    };
    std::int64_t timecodeBase = counted(plan.timecodeStart);
    std::int64_t first = 0;  // first frame of the shot
    TapeFrameFacts facts;
    for (std::size_t i = 0; i < plan.shots.size(); ++i) {
        const TapeShot& shot = plan.shots[i];
        // The base is chosen so that base + frame is the timecode count. At 25 frames a second, a
        // shot starting at frame 100 with 00:01:00:00 gets 1500 - 100 = 1400, so frame 110 reads
        // 00:01:00:10. Later shots without a timecode keep this base and run on; a shot of zero
        // frames still resets it.
        if (shot.timecode) timecodeBase = counted(*shot.timecode) - first;
        const int frames = std::max(shot.frames, 0);
        // The last shot also answers for frames past the end of the tape.
        if (frame < first + frames || i + 1 == plan.shots.size()) {
            const std::int64_t inShot = frame - first;
            facts.shot = static_cast<int>(i);
            facts.timecode = timecodeFromFrames(timecodeBase + frame, system, drop);
            // The recording clock moves in whole seconds: at a timecodeRate of 25, frame 60 of the
            // shot adds 2. Going through a count of seconds carries into minutes, hours and the
            // date.
            if (shot.recorded)
                facts.recorded = RecordingDateTime::fromCivilSeconds(shot.recorded->civilSeconds() +
                                                                     inShot / system.timecodeRate);
            return facts;
        }
        first += frames;
    }
    // Reached only when the plan has no shots.
    facts.timecode = timecodeFromFrames(timecodeBase + frame, system, drop);
    return facts;
}

struct TapeBuilder::Impl {
    TapePlan plan;
    // Once this is set, next refuses every further frame.
    std::string error;
    std::int64_t total = 0;
    std::int64_t position = 0;
    std::map<int, std::vector<std::uint8_t>> pictures;  // encoded once per picture number
    std::vector<std::int16_t> pcm;
    double phase[2] = {0, 0};
    // No shot has this number, so the first call to tone starts both phases at zero.
    int phaseShot = -1;

    // Returns null with error set when encoding fails, and caches nothing then. The pointer stays
    // good as more pictures are added, because std::map does not move its elements.
    const std::vector<std::uint8_t>* picture(int kind) {
        auto it = pictures.find(kind);
        if (it != pictures.end()) return &it->second;
        std::vector<std::uint8_t> bytes;
        error = encodePicture(*plan.system, kind, bytes);
        if (!error.empty()) return nullptr;
        return &pictures.emplace(kind, std::move(bytes)).first->second;
    }

    /// A sine tone per shot, left and right at different pitches, continuous within a shot.
    void tone(int shot, int samples) {
        if (shot != phaseShot) phase[0] = phase[1] = 0, phaseShot = shot;
        pcm.resize(2 * static_cast<std::size_t>(samples));
        // Shots 0 to 3 sound at 440, 880, 1320 and 1760 Hz on the left, then the cycle repeats;
        // the right channel is half as high again.
        const double base = 440.0 * (1 + shot % 4);
        for (int c = 0; c < 2; ++c) {
            const double step = 2 * kPi * base * (c ? 1.5 : 1.0) / plan.sampleRate;
            for (int n = 0; n < samples; ++n) {
                pcm[2 * n + c] = static_cast<std::int16_t>(std::lround(8000 * std::sin(phase[c])));
                // The phase carries over to the next frame, so there is no click at frame
                // boundaries; wrapping it at a full turn keeps precision on long shots.
                phase[c] = std::fmod(phase[c] + step, 2 * kPi);
            }
        }
    }
};

TapeBuilder::TapeBuilder(TapePlan plan) : impl_(std::make_unique<Impl>()) {
    setUpFfmpegLog();
    impl_->plan = std::move(plan);
    // Checks read the member, since the parameter has been moved from. Problems are recorded in
    // error rather than thrown, so callers learn of them when next returns false.
    const TapePlan& s = impl_->plan;
    impl_->total = tapeFrameCount(s);
    if (!s.system)
        impl_->error = "tape without a DV system";
    else if (s.sampleRate != 0 && !findDvAudioRate(s.sampleRate))
        impl_->error = "DV audio has no sample rate " + std::to_string(s.sampleRate);
    // Validity is judged under the plan's drop-frame setting, not the timecode's own flag. The
    // null test matters because the shot loop below runs even when the system is missing.
    const auto validTimecode = [&](Timecode tc) {
        tc.dropFrame = s.dropFrame;
        return s.system && isValidTimecode(tc, *s.system);
    };
    if (impl_->error.empty() && !validTimecode(s.timecodeStart))
        impl_->error = "timecode start " + s.timecodeStart.text() + " is not a valid timecode";
    // The loop does not stop at a bad shot, so the last problem found is the one reported.
    for (const TapeShot& shot : s.shots) {
        if (shot.frames < 0) impl_->error = "a shot with a negative frame count";
        if (shot.recorded) {
            const RecDate d{shot.recorded->year, shot.recorded->month, shot.recorded->day};
            const RecTime t{shot.recorded->hour, shot.recorded->minute, shot.recorded->second};
            if (!d.valid() || !t.valid()) impl_->error = "a shot with an invalid recording date";
        }
        if (shot.timecode && !validTimecode(*shot.timecode))
            impl_->error = "a shot with an invalid timecode " + shot.timecode->text();
    }
}

TapeBuilder::~TapeBuilder() = default;

const std::string& TapeBuilder::error() const { return impl_->error; }
std::int64_t TapeBuilder::frameCount() const { return impl_->total; }
std::int64_t TapeBuilder::position() const { return impl_->position; }

bool TapeBuilder::next(std::vector<std::uint8_t>& frame) {
    Impl& m = *impl_;
    // Past this line there is a system and at least one shot with frames, so the dereference and
    // the shot index below hold.
    if (!m.error.empty() || m.position >= m.total) return false;
    const TapePlan& plan = m.plan;
    const DvSystem& system = *plan.system;
    const TapeFrameFacts facts = tapeFrameFacts(plan, m.position);
    const TapeShot& shot = plan.shots[static_cast<std::size_t>(facts.shot)];
    // A negative picture number means the shot's own index chooses the picture.
    const auto* picture = m.picture(shot.picture >= 0 ? shot.picture : facts.shot);
    if (!picture) return false;
    // A copy, so that the packs and audio written below do not alter the cached picture.
    frame = *picture;

    FramePacks p;
    const Pack absent{0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    p.timecode = encodeTimecode(facts.timecode, system);
    p.recDate = p.recTime = p.aauxDate = p.aauxTime = absent;
    if (facts.recorded) {
        const RecordingDateTime& r = *facts.recorded;
        const RecDate date{r.year, r.month, r.day};
        const RecTime time{r.hour, r.minute, r.second};
        p.recDate = encodeRecDate(date);
        p.recTime = encodeRecTime(time);
        p.aauxDate = encodeRecDate(date, pack_id::kAauxRecDate);
        p.aauxTime = encodeRecTime(time, pack_id::kAauxRecTime);
    }
    VauxSource source;
    source.is625 = system.is625;
    p.vauxSource = encodeVauxSource(source);
    VauxSourceControl control;
    control.display = plan.wide ? 7 : 0;  // 16:9 full format (squeezed), as camcorders code it
    p.vauxControl = encodeVauxSourceControl(control);
    writePacks(frame, system, p);

    if (plan.sampleRate != 0) {
        // The sample count depends on the position because a frame need not hold a whole number of
        // samples: 48000 Hz at 30000/1001 frames a second is 1601.6 per frame.
        m.tone(facts.shot, dvAudioSamplesForFrame(system, plan.sampleRate, m.position));
        const DvAudioStatus status = insertDvAudio(frame, m.pcm, plan.sampleRate);
        if (status != DvAudioStatus::Ok) {
            m.error = describe(status);
            return false;
        }
    }
    // Advances only after full success; on an audio failure frame has already been overwritten but
    // the position stays.
    ++m.position;
    return true;
}

TapeResult buildTape(const TapePlan& plan, const FrameSink& sink) {
    TapeBuilder builder(plan);
    TapeResult result;
    std::vector<std::uint8_t> frame;
    // The same buffer is refilled for each frame, so a sink that needs the bytes later must copy
    // them.
    while (builder.next(frame)) {
        if (!sink(frame)) {
            // The refused frame is not counted, so the number given is its index from zero.
            result.error =
                "the frame sink stopped the tape at frame " + std::to_string(result.frames);
            return result;
        }
        ++result.frames;
    }
    // Empty when the tape simply ran out, otherwise the reason next stopped early.
    result.error = builder.error();
    return result;
}

TapeResult writeRawTape(const TapePlan& plan, const std::string& path) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file) return {"cannot create " + path + ": " + std::strerror(errno), 0};
    std::string writeError;
    TapeResult result = buildTape(plan, [&](std::span<const std::uint8_t> frame) {
        if (std::fwrite(frame.data(), 1, frame.size(), file) == frame.size()) return true;
        // The reason is taken at once, before another library call can change errno.
        writeError = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    });
    // Buffered data may reach the disk only on closing, so a full disk can first show here. An
    // earlier write error is kept in preference.
    if (std::fclose(file) != 0 && writeError.empty())
        writeError = "cannot write " + path + ": " + std::strerror(errno);
    // Replaces buildTape's general message about the sink with the actual file error; the frame
    // count is kept.
    if (!writeError.empty()) result.error = writeError;
    return result;
}

}  // namespace formats
