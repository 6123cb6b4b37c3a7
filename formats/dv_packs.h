/// DV packs: decoding and encoding of timecode, recording date and time, source and control packs,
/// and what a frame's packs say (recording stamp, timecode, format).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

#include "formats/dv_frame.h"

namespace formats {

/// A BCD field with only `tensMask` of the tens bits counted (the rest are flags).
constexpr int bcdField(std::uint8_t byte, int tensMask) {
    return (byte & 0x0F) + 10 * ((byte >> 4) & tensMask);
}
/// The BCD byte of `value` (0..99) with `flags` (bits outside the digits) set.
constexpr std::uint8_t toBcd(int value, std::uint8_t flags = 0) {
    return static_cast<std::uint8_t>(flags | ((value / 10) << 4) | (value % 10));
}

// ---- REC DATE (0x62, subcode copy 0x62, AAUX copy 0x52) and REC TIME (0x63, 0x53) ----

/// A decoded REC DATE pack. Decoding applies the masks only, so a pack whose data bytes are 0xFF
/// (nothing recorded) gives day 45, month 25, year 165, as the engine's reading does.
struct RecDate {
    int year = 0;  ///< two digits, no century
    int month = 0;
    int day = 0;
    int weekday = 7;           ///< 0 Sunday .. 6 Saturday, 7 no information
    std::uint8_t zone = 0xFF;  ///< PC1 as recorded: time zone and its flags (0xFF: none)
    /// A real calendar date: year 0..99, month 1..12, day 1..31.
    bool valid() const;
    friend bool operator==(const RecDate&, const RecDate&) = default;
};
/// A decoded REC TIME pack (0xFF data gives 45:85:85, as for the date).
struct RecTime {
    int hour = 0;
    int minute = 0;
    int second = 0;
    int frames = -1;  ///< PC1 frame number, -1 when not recorded (0xFF, what camcorders write)
    bool valid() const;
    friend bool operator==(const RecTime&, const RecTime&) = default;
};

/// Decodes a REC DATE pack (header 0x62 or 0x52); none for another header.
std::optional<RecDate> decodeRecDate(const Pack& pack);
std::optional<RecTime> decodeRecTime(const Pack& pack);
/// Encodes as a camcorder does (reserved bits set). `id` 0x62 or 0x52.
Pack encodeRecDate(const RecDate& date, std::uint8_t id = pack_id::kRecDate);
Pack encodeRecTime(const RecTime& time, std::uint8_t id = pack_id::kRecTime);
/// True when the pack's data bytes PC1..PC4 are all 0xFF (a header with nothing recorded).
bool hasNoData(const Pack& pack);

// ---- Subcode timecode (0x13) ----

/// A tape timecode. `dropFrame` is meaningful in 525/60 only.
struct Timecode {
    int hours = 0;
    int minutes = 0;
    int seconds = 0;
    int frames = 0;
    bool dropFrame = false;
    /// "hh:mm:ss:ff", with ';' before the frames for drop-frame.
    std::string text() const;
    friend bool operator==(const Timecode&, const Timecode&) = default;
};
/// Whether the fields are in range for the system (frames below 30 or 25; with drop frame,
/// frames 0 and 1 do not exist at the start of a minute that is not a multiple of ten).
bool isValidTimecode(const Timecode& tc, const DvSystem& system);
/// Frame count from 00:00:00:00 to `tc`, counting drop-frame numbering in 525/60.
std::int64_t timecodeToFrames(const Timecode& tc, const DvSystem& system);
/// The timecode `frames` after 00:00:00:00 (wrapping at 24 hours).
Timecode timecodeFromFrames(std::int64_t frames, const DvSystem& system, bool dropFrame);

/// Decodes a timecode pack: digits read with the flag bits masked off; the drop-frame flag
/// (PC1 bit 6) counts only in 525/60. None for another header, 0xFF data or digits out of range.
std::optional<Timecode> decodeTimecode(const Pack& pack, const DvSystem& system);
/// Whether PC1 bit 7 (colour frame) is set.
bool timecodeColourFrame(const Pack& pack);
Pack encodeTimecode(const Timecode& tc, const DvSystem& system, bool colourFrame = false);

// ---- VAUX source (0x60) and source control (0x61) ----

struct VauxSource {
    bool is625 = false;  ///< the 50/60 flag
    int stype = 0;       ///< signal type: 0 for 25 Mb/s SD
    bool colour = true;  ///< B/W flag: colour picture
    int source = 0;      ///< SRC: 0 camera, 1 line, 2 cable, 3 tuner (as coded)
    friend bool operator==(const VauxSource&, const VauxSource&) = default;
};
std::optional<VauxSource> decodeVauxSource(const Pack& pack);
Pack encodeVauxSource(const VauxSource& source);

struct VauxSourceControl {
    int cgms = 0;              ///< copy generation management
    bool recordStart = false;  ///< first frame of a recording (REC ST = 0)
    int recordMode = 0;        ///< REC MODE: 0 original
    int display = 0;           ///< DISP: 0 4:3 full, 2 16:9 letterbox, 7 16:9 full (squeeze)
    bool frameField = true;    ///< FF: both fields carry the picture
    bool interlaced = true;    ///< IL
    int bcsys = 0;             ///< which table DISP follows
    int genre = 0x7F;          ///< genre category, 0x7F no information
    /// 16:9 as decoders read it: DISP 2, or DISP 7 when the header's APT is 0 (consumer DV).
    bool isWide(int apt) const;
    friend bool operator==(const VauxSourceControl&, const VauxSourceControl&) = default;
};
std::optional<VauxSourceControl> decodeVauxSourceControl(const Pack& pack);
Pack encodeVauxSourceControl(const VauxSourceControl& control);

// ---- AAUX source (0x50) and source control (0x51) ----

/// One of the three DV sample rates, with the per-frame sample bounds of each system.
struct DvAudioRate {
    int code;        ///< SMP field
    int sampleRate;  ///< Hz
    int minSamples525, maxSamples525;
    int minSamples625, maxSamples625;
    int minSamples(const DvSystem& s) const { return s.is625 ? minSamples625 : minSamples525; }
    int maxSamples(const DvSystem& s) const { return s.is625 ? maxSamples625 : maxSamples525; }
};
inline constexpr DvAudioRate kDvAudioRates[] = {
    {0, 48000, 1580, 1620, 1896, 1944},
    {1, 44100, 1452, 1489, 1742, 1786},
    {2, 32000, 1053, 1080, 1264, 1296},
};
const DvAudioRate* findDvAudioRate(int sampleRate);

struct AauxSource {
    int sampleRate = 48000;
    int quantization = 16;     ///< bits: 16 linear, 12 non-linear (20 is coded but not used on SD)
    int samples = 0;           ///< samples of each channel in this frame (minimum + AF SIZE)
    bool is625 = false;        ///< the 50/60 flag
    int stype = 0;             ///< audio blocks per frame: 0 two channels, 2 four channels
    int chn = 0;               ///< CHN: channels per audio block minus one
    bool independent = false;  ///< PA: the channels are independent, not a stereo pair
    int audioMode = 0;         ///< how the channels are used; 0xF no information
    bool locked = false;       ///< audio locked to video (LF = 0)
    /// Channels the frame carries: 4 in 12-bit 32 kHz (two stereo pairs), else 2.
    int channels() const;
    friend bool operator==(const AauxSource&, const AauxSource&) = default;
};
/// None for another header, a reserved rate or quantisation, or a sample count out of bounds.
std::optional<AauxSource> decodeAauxSource(const Pack& pack);
Pack encodeAauxSource(const AauxSource& source);

struct AauxSourceControl {
    int cgms = 0;
    bool recordStart = false;  ///< REC ST = 0
    bool recordEnd = false;    ///< REC END = 0
    int recordMode = 1;        ///< REC MODE: 1 original, 7 no audio recorded
    bool forward = true;       ///< DRF
    int speed = 0x78;          ///< SPEED field: 0x78 normal play in 525/60, 0x64 in 625/50
    int genre = 0x7F;
    friend bool operator==(const AauxSourceControl&, const AauxSourceControl&) = default;
};
std::optional<AauxSourceControl> decodeAauxSourceControl(const Pack& pack);
Pack encodeAauxSourceControl(const AauxSourceControl& control);

// ---- What a frame's packs say ----

/// Recording date and time as the engine keeps them (two-digit year).
struct RecordingDateTime {
    int year = 0;
    int month = 0;
    int day = 0;
    int hour = 0;
    int minute = 0;
    int second = 0;
    friend bool operator==(const RecordingDateTime&, const RecordingDateTime&) = default;
    /// Seconds from 1970-01-01 00:00:00 to this civil date and time (years 70..99 taken as
    /// 19yy, 0..69 as 20yy), for measuring jumps between frames.
    std::int64_t civilSeconds() const;
    /// The inverse of civilSeconds() (years 1970..2069).
    static RecordingDateTime fromCivilSeconds(std::int64_t seconds);
};

/// Collects the recording-stamp and timecode packs of one frame, one DIF sequence at a time,
/// so a reader can fetch only the auxiliary blocks (the first kSequenceAuxBytes of each
/// sequence) and stop as soon as nothing better can come.
///
/// Choice of pack, for REC DATE and REC TIME independently: the first VAUX pack with data, else
/// the first subcode copy with data, else a pack with 0xFF data (VAUX, then subcode). Timecode:
/// the first subcode timecode that decodes.
class FrameStampScan {
public:
    explicit FrameStampScan(const DvSystem& system) : system_(&system) {}
    /// Takes the start of sequence `sequence`: whole blocks of its first kSequenceAuxBytes.
    void addSequence(int sequence, std::span<const std::uint8_t> aux);
    /// Scans a frame buffer (or a fragment) from sequence 0, stopping once complete.
    void addFrame(std::span<const std::uint8_t> frame, bool withTimecode = true);
    /// VAUX REC DATE and REC TIME with data (and a timecode, when asked) were found: later
    /// sequences cannot change the outcome.
    bool complete(bool withTimecode = true) const;

    const std::optional<Pack>& vauxDate() const { return date_[0]; }
    const std::optional<Pack>& vauxTime() const { return time_[0]; }
    const std::optional<Pack>& subcodeDate() const { return date_[1]; }
    const std::optional<Pack>& subcodeTime() const { return time_[1]; }
    /// The chosen packs (see the class comment).
    std::optional<Pack> datePack() const;
    std::optional<Pack> timePack() const;
    /// Date and time when both decode to real values.
    std::optional<RecordingDateTime> recordingDateTime() const;
    const std::optional<Timecode>& timecode() const { return timecode_; }
    /// The timecode pack chosen, or the first timecode pack when none decodes.
    const std::optional<Pack>& timecodePack() const { return timecodePack_; }

private:
    void offer(std::optional<Pack>& slot, const Pack& pack);
    const DvSystem* system_;
    std::optional<Pack> date_[2];  // [0] VAUX, [1] subcode: first with data, else first
    std::optional<Pack> time_[2];
    std::optional<Timecode> timecode_;
    std::optional<Pack> timecodePack_;
};

/// The recording date and time of a frame (see FrameStampScan); none when the frame carries no
/// usable REC DATE and REC TIME.
std::optional<RecordingDateTime> readRecordingDateTime(std::span<const std::uint8_t> frame);
/// The first subcode timecode of a frame that decodes.
std::optional<Timecode> readTimecode(std::span<const std::uint8_t> frame);

/// Size of the engine's recording-date area.
inline constexpr std::size_t kVauxAreaSize = 45;

/// Where each pack sits in the area: one table for fillVauxArea, the tap and the engine.
///   0..19  VAUX source, source control, REC DATE, REC TIME (5 bytes each);
///   20..44 laid out as a second-half subcode block from its first sync block's reserved byte:
///          21..25 timecode, 29..33 REC DATE, 37..41 REC TIME, the sync-block IDs and
///          reserved bytes between them (20, 26..28, 34..36, 42..44) 0xFF.
/// REC DATE and REC TIME have two places: the VAUX pack first, its subcode copy second.
struct VauxAreaLayout {
    std::size_t source;
    std::size_t sourceControl;
    std::size_t recDate[2];
    std::size_t recTime[2];
    std::size_t timecode;
};
inline constexpr VauxAreaLayout kVauxArea = {0, 5, {10, 29}, {15, 37}, 21};

/// Fills the area from a frame, in the layout of kVauxArea. A pack not found is 0xFF, so the
/// header byte of each place says whether it holds its pack. A VAUX pack with 0xFF data is
/// left out of the first place when the subcode copy has data, so the reader's fallback to
/// the second place finds the recorded value.
void fillVauxArea(std::span<const std::uint8_t> frame, std::span<std::uint8_t, kVauxAreaSize> area);

/// REC DATE or REC TIME (`id`) as a reader of the area finds it: the pack at the first of its
/// places whose header is `id`; none when neither place holds it.
std::optional<Pack> vauxAreaPack(std::span<const std::uint8_t, kVauxAreaSize> area,
                                 std::uint8_t id);

/// Format facts of a frame for file headers and `info`.
struct DvFrameInfo {
    const DvSystem* system = nullptr;
    int apt = 0;  ///< header application ID (0 consumer DV, 1 SMPTE 314M)
    bool wide = false;
    std::optional<VauxSource> vauxSource;
    std::optional<VauxSourceControl> vauxControl;
    std::optional<AauxSource> audio;  ///< none: no audio recorded
    std::optional<AauxSourceControl> audioControl;
};
/// None when the buffer does not start with a DV header block.
std::optional<DvFrameInfo> readFrameInfo(std::span<const std::uint8_t> frame);

}  // namespace formats
