/// DV packs: field codecs, timecode arithmetic and the reading of a frame's stamps.
#include "formats/dv_packs.h"

#include <algorithm>
#include <cstdio>

namespace formats {

namespace {

/// Days from 1970-01-01 to a civil date (proleptic Gregorian).
std::int64_t daysFromCivil(int y, int m, int d) {
    // The year is made to start in March by counting January and February with the year before.
    // The leap day then falls at the very end and does not shift any month.
    y -= m <= 2;
    // An era is 400 years, or 146097 days. The 399 makes the truncating division round down for
    // negative years, so yoe stays within 0..399.
    const int era = (y >= 0 ? y : y - 399) / 400;
    const int yoe = y - era * 400;
    // (153 * month + 2) / 5 gives the days before a month counted from March = 0. May is month 2:
    // (306 + 2) / 5 = 61, the 31 days of March and the 30 of April.
    const int doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const int doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    // 719468 is the distance from the start of era 0 to 1970-01-01. For that date era is 4 and doe
    // is 135080, and 4 * 146097 + 135080 - 719468 is 0.
    return static_cast<std::int64_t>(era) * 146097 + doe - 719468;
}

/// The civil date of a day count from 1970-01-01 (proleptic Gregorian).
void civilFromDays(std::int64_t z, int& y, int& m, int& d) {
    z += 719468;
    // The same rounding down as in daysFromCivil, in days instead of years, so doe stays within
    // 0..146096.
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const int doe = static_cast<int>(z - era * 146097);
    // Takes out the leap days before dividing by 365. Without that, the last day of a four-year
    // cycle would fall into the next year: for doe 1460, 1460 / 365 is 4, but (1460 - 1) / 365 is
    // 3, which leaves doy 365, the leap day.
    const int yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const int doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    // Inverts the month formula. For doy 365, mp is 11 and the day is 365 - 337 + 1 = 29, which is
    // 29 February.
    const int mp = (5 * doy + 2) / 153;
    d = doy - (153 * mp + 2) / 5 + 1;
    m = mp < 10 ? mp + 3 : mp - 9;
    // January and February belong to the March-based year before, so the civil year is one higher.
    // m must already be set when this line runs.
    y = static_cast<int>(yoe + era * 400) + (m <= 2);
}

// Dates and times have one ID in VAUX and subcode and another in AAUX, and the record decoders
// accept either.
bool hasId(const Pack& pack, std::uint8_t a, std::uint8_t b) {
    return pack[0] == a || pack[0] == b;
}

/// Drop-frame counting in 525/60: frame numbers 0 and 1 are skipped at the start of every
/// minute except each tenth.
constexpr int kDropPerMinute = 2;
// Ten minutes drop two numbers in nine of the ten minutes: 18000 - 18.
constexpr std::int64_t kDropFramesPer10Min = 10 * 60 * 30 - 9 * kDropPerMinute;  // 17982
constexpr std::int64_t kDropFramesPerMin = 60 * 30 - kDropPerMinute;             // 1798

// The drop-frame flag counts only in 525/60. Validation, counting and encoding all ask here, so a
// flag set on a 625/50 timecode has no effect in any of them.
bool dropFrameCounts(const Timecode& tc, const DvSystem& system) {
    return tc.dropFrame && !system.is625;
}

}  // namespace

bool hasNoData(const Pack& pack) {
    // Leaves the header byte out, unlike isAbsent: a pack with a real ID and four bytes of 0xFF is
    // present but says nothing.
    return std::all_of(pack.begin() + 1, pack.end(), [](std::uint8_t b) { return b == 0xFF; });
}

// ---- REC DATE / REC TIME ----

bool RecDate::valid() const {
    // The zone and the weekday take no part in this. The two-digit year is given its century only
    // in RecordingDateTime::civilSeconds.
    return year >= 0 && year <= 99 && month >= 1 && month <= 12 && day >= 1 && day <= 31;
}

bool RecTime::valid() const {
    // The frame number is left out, so a time whose frames are unknown (-1) is still valid.
    return hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 && second >= 0 && second <= 59;
}

// Tests only the pack ID. The numbers are passed on as they were coded, so callers must ask
// valid() before using them, as recordingDateTime does.
std::optional<RecDate> decodeRecDate(const Pack& pack) {
    if (!hasId(pack, pack_id::kRecDate, pack_id::kAauxRecDate)) return std::nullopt;
    RecDate d;
    d.zone = pack[1];
    d.day = bcdField(pack[2], 0x3);    // bits 7-6 reserved
    d.month = bcdField(pack[3], 0x1);  // bits 7-5 day of the week
    d.weekday = pack[3] >> 5;
    d.year = bcdField(pack[4], 0xF);
    return d;
}

std::optional<RecTime> decodeRecTime(const Pack& pack) {
    if (!hasId(pack, pack_id::kRecTime, pack_id::kAauxRecTime)) return std::nullopt;
    RecTime t;
    // 0xFF stands for no frame number and becomes -1, which encodeRecTime turns back into 0xFF.
    t.frames = pack[1] == 0xFF ? -1 : bcdField(pack[1], 0x3);
    t.second = bcdField(pack[2], 0x7);
    t.minute = bcdField(pack[3], 0x7);
    t.hour = bcdField(pack[4], 0x3);
    return t;
}

Pack encodeRecDate(const RecDate& date, std::uint8_t id) {
    return {id, date.zone, toBcd(date.day, 0xC0),
            toBcd(date.month, static_cast<std::uint8_t>((date.weekday & 7) << 5)),
            toBcd(date.year)};
}

Pack encodeRecTime(const RecTime& time, std::uint8_t id) {
    // A negative frame number must not reach toBcd, since it has no decimal digits to store.
    const std::uint8_t frames = time.frames < 0 ? 0xFF : toBcd(time.frames, 0xC0);
    return {id, frames, toBcd(time.second, 0x80), toBcd(time.minute, 0x80), toBcd(time.hour, 0xC0)};
}

// ---- Timecode ----

std::string Timecode::text() const {
    char buf[16];
    // A semicolon before the frames marks drop-frame, as in 00:01:00;02.
    std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%c%02d", hours, minutes, seconds,
                  dropFrame ? ';' : ':', frames);
    return buf;
}

bool isValidTimecode(const Timecode& tc, const DvSystem& system) {
    if (tc.hours < 0 || tc.hours > 23 || tc.minutes < 0 || tc.minutes > 59 || tc.seconds < 0 ||
        tc.seconds > 59 || tc.frames < 0 || tc.frames >= system.timecodeRate)
        return false;
    // These numbers do not exist in drop-frame counting: 00:01:00;00 and 00:01:00;01 are refused,
    // while 00:10:00;00 is accepted.
    if (dropFrameCounts(tc, system) && tc.seconds == 0 && tc.minutes % 10 != 0 &&
        tc.frames < kDropPerMinute)
        return false;
    return true;
}

std::int64_t timecodeToFrames(const Timecode& tc, const DvSystem& system) {
    const std::int64_t minutes = 60 * tc.hours + tc.minutes;
    std::int64_t frames = (60 * minutes + tc.seconds) * system.timecodeRate + tc.frames;
    // Counts as if nothing were dropped, then takes off two numbers for each minute begun except
    // every tenth. 00:01:00;02 is 1802 - 2 = 1800, and 00:10:00;00 is 18000 - 2 * (10 - 1) =
    // 17982.
    if (dropFrameCounts(tc, system)) frames -= kDropPerMinute * (minutes - minutes / 10);
    return frames;
}

Timecode timecodeFromFrames(std::int64_t frames, const DvSystem& system, bool dropFrame) {
    const bool drop = dropFrame && !system.is625;
    // A drop-frame day has 144 * 17982 = 2589408 frames, against 2592000 without dropping.
    const std::int64_t perDay =
        drop ? 24 * 6 * kDropFramesPer10Min : std::int64_t{24} * 3600 * system.timecodeRate;
    // The count wraps at midnight in both directions. The remainder of a negative number is
    // negative in C++, so a day is added: -1 becomes the last frame of the day.
    frames %= perDay;
    if (frames < 0) frames += perDay;
    if (drop) {
        // Put back the numbers skipped so far, then count as if no frame were dropped.
        const std::int64_t tens = frames / kDropFramesPer10Min;
        const std::int64_t rest = frames % kDropFramesPer10Min;
        frames += 9 * kDropPerMinute * tens;
        // Minute 0 of each ten has all 1800 frames and the others 1798, so taking off 2 first
        // lines up the minute borders. Frame 1799 gives 1797 / 1798 = 0 and stays 00:00:59;29.
        // Frame 1800 gives 1, becomes 1802 and reads 00:01:00;02.
        if (rest >= kDropPerMinute)
            frames += kDropPerMinute * ((rest - kDropPerMinute) / kDropFramesPerMin);
    }
    Timecode tc;
    tc.dropFrame = drop;
    tc.frames = static_cast<int>(frames % system.timecodeRate);
    const std::int64_t secs = frames / system.timecodeRate;
    tc.seconds = static_cast<int>(secs % 60);
    tc.minutes = static_cast<int>(secs / 60 % 60);
    // No wrap is needed, since the count was already reduced to less than a day.
    tc.hours = static_cast<int>(secs / 3600);
    return tc;
}

std::optional<Timecode> decodeTimecode(const Pack& pack, const DvSystem& system) {
    if (pack[0] != pack_id::kTimecode || hasNoData(pack)) return std::nullopt;
    Timecode tc;
    tc.frames = bcdField(pack[1], 0x3);  // bit 7 colour frame, bit 6 drop frame
    // dropFrame must be set before the check at the end, which applies the rule on skipped numbers
    // only when it is.
    tc.dropFrame = !system.is625 && (pack[1] & 0x40);
    tc.seconds = bcdField(pack[2], 0x7);  // bit 7 polarity correction / binary group flag
    tc.minutes = bcdField(pack[3], 0x7);  // bit 7 binary group flag
    tc.hours = bcdField(pack[4], 0x3);    // bits 7-6 binary group flags
    if (!isValidTimecode(tc, system)) return std::nullopt;
    return tc;
}

// Looks at neither the pack ID nor whether there is data. Four bytes of 0xFF would read as set, so
// the caller must pass a timecode pack that decodes.
bool timecodeColourFrame(const Pack& pack) { return (pack[1] & 0x80) != 0; }

Pack encodeTimecode(const Timecode& tc, const DvSystem& system, bool colourFrame) {
    // Both flags share the byte with the frame number. The drop-frame bit is written only for
    // 525/60, to match what decodeTimecode accepts.
    const std::uint8_t flags = static_cast<std::uint8_t>((colourFrame ? 0x80 : 0) |
                                                         (dropFrameCounts(tc, system) ? 0x40 : 0));
    return {pack_id::kTimecode, toBcd(tc.frames, flags), toBcd(tc.seconds, 0x80),
            toBcd(tc.minutes, 0x80), toBcd(tc.hours, 0xC0)};
}

// ---- VAUX source and control ----

std::optional<VauxSource> decodeVauxSource(const Pack& pack) {
    // Only the ID is tested. A pack with this header and nothing but 0xFF still decodes, with
    // every field at its highest value.
    if (pack[0] != pack_id::kVauxSource) return std::nullopt;
    VauxSource s;
    s.colour = (pack[2] & 0x80) != 0;
    s.source = pack[3] >> 6;
    s.is625 = (pack[3] & 0x20) != 0;
    s.stype = pack[3] & 0x1F;
    return s;
}

Pack encodeVauxSource(const VauxSource& s) {
    return {
        pack_id::kVauxSource, 0xFF,                               // no TV channel
        static_cast<std::uint8_t>((s.colour ? 0x80 : 0) | 0x7F),  // CLF not valid
        static_cast<std::uint8_t>((s.source & 3) << 6 | (s.is625 ? 0x20 : 0) | (s.stype & 0x1F)),
        0xFF};  // no tuner category
}

// Display code 2 is wide whatever the APT. Code 7 is wide only with APT 0, which is why the caller
// has to pass the value from the frame's header block.
bool VauxSourceControl::isWide(int apt) const { return display == 2 || (apt == 0 && display == 7); }

std::optional<VauxSourceControl> decodeVauxSourceControl(const Pack& pack) {
    if (pack[0] != pack_id::kVauxSourceControl) return std::nullopt;
    VauxSourceControl c;
    c.cgms = pack[1] >> 6;
    // This flag is stored inverted: a clear bit means that a recording starts here. The encoder
    // inverts it again.
    c.recordStart = (pack[2] & 0x80) == 0;
    c.recordMode = (pack[2] >> 4) & 3;
    c.display = pack[2] & 7;
    c.frameField = (pack[3] & 0x80) != 0;
    c.interlaced = (pack[3] & 0x10) != 0;
    c.bcsys = pack[3] & 3;
    c.genre = pack[4] & 0x7F;
    return c;
}

Pack encodeVauxSourceControl(const VauxSourceControl& c) {
    return {pack_id::kVauxSourceControl, static_cast<std::uint8_t>((c.cgms & 3) << 6 | 0x3F),
            static_cast<std::uint8_t>((c.recordStart ? 0 : 0x80) | 0x40 | (c.recordMode & 3) << 4 |
                                      0x08 | (c.display & 7)),
            // FF, FS (field 1 first), FC (picture changed), IL, reserved 11, BCSYS
            static_cast<std::uint8_t>((c.frameField ? 0x80 : 0) | 0x60 | (c.interlaced ? 0x10 : 0) |
                                      0x0C | (c.bcsys & 3)),
            static_cast<std::uint8_t>(0x80 | (c.genre & 0x7F))};
}

// ---- AAUX source and control ----

const DvAudioRate* findDvAudioRate(int sampleRate) {
    for (const DvAudioRate& r : kDvAudioRates)
        if (r.sampleRate == sampleRate) return &r;
    return nullptr;
}

int AauxSource::channels() const {
    switch (stype) {
        case 0:
            // Under stype 0 the count follows from the format: 12-bit sound at 32 kHz carries four
            // channels and everything else two.
            return quantization == 12 && sampleRate == 32000 ? 4 : 2;
        case 2:
            return 4;
        case 3:
            return 8;
        default:
            return 2;
    }
}

std::optional<AauxSource> decodeAauxSource(const Pack& pack) {
    if (pack[0] != pack_id::kAauxSource) return std::nullopt;
    AauxSource a;
    // Stored inverted: a clear bit means locked.
    a.locked = (pack[1] & 0x80) == 0;
    a.chn = (pack[2] >> 5) & 3;
    a.independent = (pack[2] & 0x10) != 0;
    a.audioMode = pack[2] & 0x0F;
    a.is625 = (pack[3] & 0x20) != 0;
    a.stype = pack[3] & 0x1F;
    const int smp = (pack[4] >> 3) & 7;
    const int qu = pack[4] & 7;
    // The code comes from three bits and may lie past the table, so it is checked before it is
    // used as an index.
    if (smp >= static_cast<int>(std::size(kDvAudioRates))) return std::nullopt;
    static constexpr int kQuantization[] = {16, 12, 20};
    // Only codes 0 to 2 are known. This also refuses a pack whose data is all 0xFF, as its
    // quantization code is 7.
    if (qu >= static_cast<int>(std::size(kQuantization))) return std::nullopt;
    const DvAudioRate& rate = kDvAudioRates[smp];
    const DvSystem& system = dvSystem(a.is625);
    a.sampleRate = rate.sampleRate;
    a.quantization = kQuantization[qu];
    // The pack stores not the sample count but its excess over the smallest count for this rate
    // and system. That is why is625 has to be decoded first.
    a.samples = rate.minSamples(system) + (pack[1] & 0x3F);
    // Six bits can express up to 63 samples above the minimum, which may be more than the rate
    // allows.
    if (a.samples > rate.maxSamples(system)) return std::nullopt;
    return a;
}

Pack encodeAauxSource(const AauxSource& a) {
    const DvAudioRate* rate = findDvAudioRate(a.sampleRate);
    // A sample rate that is not in the table is written as the table's first rate.
    if (!rate) rate = &kDvAudioRates[0];
    const int min = rate->minSamples(dvSystem(a.is625));
    // Only six bits are available, so a count below the minimum is written as 0 and one too far
    // above it as 63.
    const int afSize = std::clamp(a.samples - min, 0, 0x3F);
    // The inverse of kQuantization in decodeAauxSource. Any depth other than 12 or 20 is written
    // as 16 bits.
    const int qu = a.quantization == 12 ? 1 : a.quantization == 20 ? 2 : 0;
    return {pack_id::kAauxSource, static_cast<std::uint8_t>((a.locked ? 0 : 0x80) | 0x40 | afSize),
            static_cast<std::uint8_t>((a.chn & 3) << 5 | (a.independent ? 0x10 : 0) |
                                      (a.audioMode & 0x0F)),
            static_cast<std::uint8_t>(0xC0 | (a.is625 ? 0x20 : 0) | (a.stype & 0x1F)),
            // emphasis off, time constant 50/15 us, SMP, QU
            static_cast<std::uint8_t>(0xC0 | rate->code << 3 | qu)};
}

std::optional<AauxSourceControl> decodeAauxSourceControl(const Pack& pack) {
    if (pack[0] != pack_id::kAauxSourceControl) return std::nullopt;
    AauxSourceControl c;
    c.cgms = pack[1] >> 6;
    // Both the start and the end flag are stored inverted, so a pack with data 0xFF claims
    // neither.
    c.recordStart = (pack[2] & 0x80) == 0;
    c.recordEnd = (pack[2] & 0x40) == 0;
    c.recordMode = (pack[2] >> 3) & 7;
    c.forward = (pack[3] & 0x80) != 0;
    c.speed = pack[3] & 0x7F;
    c.genre = pack[4] & 0x7F;
    return c;
}

Pack encodeAauxSourceControl(const AauxSourceControl& c) {
    return {pack_id::kAauxSourceControl, static_cast<std::uint8_t>((c.cgms & 3) << 6 | 0x3F),
            static_cast<std::uint8_t>((c.recordStart ? 0 : 0x80) | (c.recordEnd ? 0 : 0x40) |
                                      (c.recordMode & 7) << 3 | 0x07),
            static_cast<std::uint8_t>((c.forward ? 0x80 : 0) | (c.speed & 0x7F)),
            static_cast<std::uint8_t>(0x80 | (c.genre & 0x7F))};
}

// ---- A frame's stamps ----

std::int64_t RecordingDateTime::civilSeconds() const {
    // Two-digit years from 70 to 99 belong to the 1900s and those from 0 to 69 to the 2000s, so
    // the range is 1970 to 2069. No time zone is applied.
    const int fullYear = year < 70 ? 2000 + year : 1900 + year;
    return daysFromCivil(fullYear, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

RecordingDateTime RecordingDateTime::fromCivilSeconds(std::int64_t seconds) {
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so a time before 1970 needs a day borrowed: -1 becomes day
    // -1 and second 86399, or 23:59:59 on 31 December 1969.
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    RecordingDateTime r;
    int fullYear = 0;
    civilFromDays(days, fullYear, r.month, r.day);
    // Only two digits are kept, so civilSeconds returns the same count only for the years 1970 to
    // 2069.
    r.year = fullYear % 100;
    r.hour = static_cast<int>(rest / 3600);
    r.minute = static_cast<int>(rest / 60 % 60);
    r.second = static_cast<int>(rest % 60);
    return r;
}

void FrameStampScan::offer(std::optional<Pack>& slot, const Pack& pack) {
    // The first pack seen stays, except that one without data gives way to the first one with
    // data. Later copies never replace a pack that has data.
    if (!slot || (hasNoData(*slot) && !hasNoData(pack))) slot = pack;
}

void FrameStampScan::addSequence(int sequence, std::span<const std::uint8_t> aux) {
    (void)sequence;  // the places are the same in every sequence
    // `aux` starts at a sequence, not at a frame. Cut to the six auxiliary blocks it spans at most
    // one sequence, so forEachPack scans it once with offsets counted from its start.
    forEachPack(aux.first(std::min(aux.size(), kSequenceAuxBytes)), PackArea::Subcode,
                [&](const PackSlot&, const Pack& p) {
                    // Index 1 of date_ and time_ holds the subcode copy and index 0 the VAUX copy.
                    // choose() depends on that order.
                    if (p[0] == pack_id::kRecDate)
                        offer(date_[1], p);
                    else if (p[0] == pack_id::kRecTime)
                        offer(time_[1], p);
                    else if (p[0] == pack_id::kTimecode && !timecode_) {
                        timecode_ = decodeTimecode(p, *system_);
                        // Keeps the first timecode pack until one decodes, then the pack that did.
                        // A frame with only unusable timecodes can thus still show what was
                        // recorded.
                        if (timecode_ || !timecodePack_) timecodePack_ = p;
                    }
                    // Returning false keeps the scan going, because a later slot may hold a better
                    // copy.
                    return false;
                });
    forEachPack(aux.first(std::min(aux.size(), kSequenceAuxBytes)), PackArea::Vaux,
                [&](const PackSlot&, const Pack& p) {
                    if (p[0] == pack_id::kRecDate)
                        offer(date_[0], p);
                    else if (p[0] == pack_id::kRecTime)
                        offer(time_[0], p);
                    return false;
                });
}

void FrameStampScan::addFrame(std::span<const std::uint8_t> frame, bool withTimecode) {
    const int sequences = sequencesInBuffer(frame);
    // Tested before each sequence, so an intact frame needs only the first few. sequencesInBuffer
    // counts only sequences the buffer reaches, so the subtraction below cannot wrap.
    for (int s = 0; s < sequences && !complete(withTimecode); ++s) {
        const std::size_t start = kDifSequenceSize * s;
        addSequence(s, frame.subspan(start, std::min(kSequenceAuxBytes, frame.size() - start)));
    }
}

bool FrameStampScan::complete(bool withTimecode) const {
    const auto good = [](const std::optional<Pack>& p) { return p && !hasNoData(*p); };
    // Subcode stamps do not end the scan, since a VAUX copy further on would take precedence over
    // them. Without VAUX stamps every sequence is read.
    return good(date_[0]) && good(time_[0]) && (!withTimecode || timecode_);
}

namespace {
/// VAUX with data, subcode with data, then whichever header was seen.
std::optional<Pack> choose(const std::optional<Pack> (&packs)[2]) {
    for (const auto& p : packs)
        if (p && !hasNoData(*p)) return p;
    // Neither copy has data here. Returning the empty pack lets the caller tell a stamp without
    // data from no stamp at all.
    return packs[0] ? packs[0] : packs[1];
}
}  // namespace

std::optional<Pack> FrameStampScan::datePack() const { return choose(date_); }
std::optional<Pack> FrameStampScan::timePack() const { return choose(time_); }

std::optional<RecordingDateTime> FrameStampScan::recordingDateTime() const {
    // Date and time are chosen separately, so the date may come from VAUX and the time from
    // subcode.
    const auto datePk = datePack();
    const auto timePk = timePack();
    if (!datePk || !timePk) return std::nullopt;
    const auto d = decodeRecDate(*datePk);
    const auto t = decodeRecTime(*timePk);
    // A chosen pack with data but impossible numbers ends in no result; the other copy is not
    // tried.
    if (!d || !t || !d->valid() || !t->valid()) return std::nullopt;
    return RecordingDateTime{d->year, d->month, d->day, t->hour, t->minute, t->second};
}

std::optional<RecordingDateTime> readRecordingDateTime(std::span<const std::uint8_t> frame) {
    // frameSystem also accepts a whole frame with a damaged header block, so stamps in its other
    // sequences can still be read.
    const DvSystem* system = frameSystem(frame);
    if (!system) return std::nullopt;
    FrameStampScan scan(*system);
    scan.addFrame(frame, false);
    return scan.recordingDateTime();
}

std::optional<Timecode> readTimecode(std::span<const std::uint8_t> frame) {
    const DvSystem* system = frameSystem(frame);
    if (!system) return std::nullopt;
    std::optional<Timecode> found;
    forEachPack(frame, PackArea::Subcode, [&](const PackSlot&, const Pack& p) {
        // Each timecode that fails to decode resets `found`, so after a scan without success the
        // result is empty.
        found = decodeTimecode(p, *system);
        return found.has_value();
    });
    return found;
}

void fillVauxArea(std::span<const std::uint8_t> frame,
                  std::span<std::uint8_t, kVauxAreaSize> area) {
    // Places that receive no pack must read as absent, so the area is filled before the first
    // possible return.
    std::fill(area.begin(), area.end(), std::uint8_t{0xFF});
    const DvSystem* system = frameSystem(frame);
    if (!system) return;
    const auto put = [&](std::size_t at, const std::optional<Pack>& p) {
        if (p) std::copy(p->begin(), p->end(), area.begin() + at);
    };
    put(kVauxArea.source, findVauxPack(frame, pack_id::kVauxSource));
    put(kVauxArea.sourceControl, findVauxPack(frame, pack_id::kVauxSourceControl));

    // Every sequence: the subcode copies sit in the second half of the frame.
    FrameStampScan scan(*system);
    // Does not stop early as addFrame does: complete() would be satisfied by the VAUX stamps
    // before the subcode copies were reached.
    for (int s = 0; s < sequencesInBuffer(frame); ++s) {
        const std::size_t start = kDifSequenceSize * s;
        scan.addSequence(s,
                         frame.subspan(start, std::min(kSequenceAuxBytes, frame.size() - start)));
    }
    // A VAUX pack without data would hide a good subcode copy from the reader's fallback.
    const auto first = [](const std::optional<Pack>& vaux, const std::optional<Pack>& subcode) {
        // Leaving the VAUX place at 0xFF makes vauxAreaPack skip it, as the ID does not match, and
        // take the subcode copy from the second place.
        if (vaux && hasNoData(*vaux) && subcode && !hasNoData(*subcode))
            return std::optional<Pack>{};
        return vaux;
    };
    put(kVauxArea.recDate[0], first(scan.vauxDate(), scan.subcodeDate()));
    put(kVauxArea.recTime[0], first(scan.vauxTime(), scan.subcodeTime()));
    put(kVauxArea.timecode, scan.timecodePack());
    put(kVauxArea.recDate[1], scan.subcodeDate());
    put(kVauxArea.recTime[1], scan.subcodeTime());
}

std::optional<Pack> vauxAreaPack(std::span<const std::uint8_t, kVauxAreaSize> area,
                                 std::uint8_t id) {
    // Only recording date and time have two places to choose from. Any other ID yields no pack.
    const std::size_t* places = id == pack_id::kRecDate   ? kVauxArea.recDate
                                : id == pack_id::kRecTime ? kVauxArea.recTime
                                                          : nullptr;
    if (!places) return std::nullopt;
    for (int i = 0; i < 2; ++i) {
        // The first place holds the VAUX copy and so wins over the subcode copy. A place left at
        // 0xFF fails this test.
        if (area[places[i]] != id) continue;
        Pack pack;
        std::copy_n(area.begin() + static_cast<std::ptrdiff_t>(places[i]), kPackSize, pack.begin());
        return pack;
    }
    return std::nullopt;
}

std::optional<DvFrameInfo> readFrameInfo(std::span<const std::uint8_t> frame) {
    const DvSystem* system = findDvSystem(frame);
    // The header itself is required here, not just a matching size, because the APT is read from
    // its fifth byte. findDvSystem vouches for four bytes only.
    if (!system || frame.size() < 5) return std::nullopt;
    DvFrameInfo info;
    info.system = system;
    info.apt = frame[4] & 7;
    // Returns the first pack in the area that `decode` accepts, going on past those it refuses.
    // The decoder's own return type supplies the optional.
    const auto first = [&](PackArea area, auto decode) {
        decltype(decode(Pack{})) found;
        forEachPack(frame, area, [&](const PackSlot&, const Pack& p) {
            found = decode(p);
            return found.has_value();
        });
        return found;
    };
    info.vauxSource = first(PackArea::Vaux, decodeVauxSource);
    info.vauxControl = first(PackArea::Vaux, decodeVauxSourceControl);
    // Without a VAUX control pack the picture counts as not wide.
    info.wide = info.vauxControl && info.vauxControl->isWide(info.apt);
    info.audio = first(PackArea::Aaux, decodeAauxSource);
    info.audioControl = first(PackArea::Aaux, decodeAauxSourceControl);
    return info;
}

}  // namespace formats
