// kinetape-cli's parsers of typed values and options, the scene rule and the JSON writer.
#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <sstream>

#include "tools/cli/args.h"
#include "tools/cli/inspect.h"
#include "tools/cli/json.h"
#include "tools/cli/values.h"

namespace kt::cli {
namespace {

// Runs the command-line tool's text parsers, formatters, option parser and JSON writer against
// fixed inputs. Accepted and refused texts mostly sit side by side in tables of input and expected
// outcome, and one loop per table reports the failing text. Where a parser explains a refusal
// through an error string, the string is cleared before each row and searched for a fragment, so
// the full wording stays free to change. The JSON test instead feeds the writer's output to Qt's
// parser and compares what comes back. Both frame rates below serve several of the tests.
constexpr formats::Rational kNtsc{30000, 1001};
// A denominator of 1 makes a frame exactly 40 ms, so the expected results at this rate can be
// checked by hand.
constexpr formats::Rational kPal{25, 1};

// Each accepted text is parsed and formatted again, so the fields are checked through the round
// trip; the 'T' form comes back with a space.
TEST(CliValues, DateTimes) {
    const struct {
        const char* text;
        bool ok;
        const char* shown;  // formatDateTime of the result
    } cases[] = {
        {"2004-05-06 12:34:56", true, "2004-05-06 12:34:56"},
        {"2004-05-06T12:34:56", true, "2004-05-06 12:34:56"},
        {"1970-01-01 00:00:00", true, "1970-01-01 00:00:00"},
        {"2069-12-31 23:59:59", true, "2069-12-31 23:59:59"},
        {"2004-02-29 00:00:00", true, "2004-02-29 00:00:00"},  // leap year
        {"2000-02-29 00:00:00", true, "2000-02-29 00:00:00"},
        {"2005-02-29 00:00:00", false, ""},
        {"2004-04-31 00:00:00", false, ""},
        {"1969-12-31 23:59:59", false, ""},  // the two-digit year cannot hold it
        {"2070-01-01 00:00:00", false, ""},
        {"2004-13-01 00:00:00", false, ""},
        {"2004-00-10 00:00:00", false, ""},
        {"2004-05-06 24:00:00", false, ""},
        {"2004-05-06 12:60:00", false, ""},
        {"2004-05-06 12:34:60", false, ""},
        {"2004-5-6 12:34:56", false, ""},
        {"2004-05-06 12:34", false, ""},
        {"2004/05/06 12:34:56", false, ""},
        {"2004-05-06 12:34:5x", false, ""},
        {"", false, ""},
    };
    for (const auto& c : cases) {
        const auto when = parseDateTime(c.text);
        // A mismatch ends the whole test here, so the rows after it are not tried.
        ASSERT_EQ(when.has_value(), c.ok) << c.text;
        if (when) {
            EXPECT_EQ(formatDateTime(*when), c.shown);
        }
    }
    // This value is built by hand, without the parser: a two-digit year of 99 is not below 70 and
    // so belongs to the 1900s.
    EXPECT_EQ(formatDateTime({99, 12, 31, 23, 59, 59}), "1999-12-31 23:59:59");
}

TEST(CliValues, Timecodes) {
    const struct {
        const char* text;
        bool ok;
        // The last member is the drop-frame mark, set by any separator other than ':' before the
        // frames. Refused rows leave the value empty because it is not compared.
        formats::Timecode tc;
    } cases[] = {
        {"00:10:00:00", true, {0, 10, 0, 0, false}},
        {"01:02:03;04", true, {1, 2, 3, 4, true}},
        {"01:02:03.04", true, {1, 2, 3, 4, true}},
        {"23:59:59:29", true, {23, 59, 59, 29, false}},
        {"1:02:03:04", false, {}},
        {"01:02:03:4", false, {}},
        {"01-02-03-04", false, {}},
        {"01:02:03:04:", false, {}},
        {"aa:02:03:04", false, {}},
    };
    for (const auto& c : cases) {
        const auto tc = parseTimecode(c.text);
        ASSERT_EQ(tc.has_value(), c.ok) << c.text;
        if (tc) {
            EXPECT_EQ(*tc, c.tc) << c.text;
        }
    }
}

TEST(CliValues, LengthsInFramesOrSeconds) {
    const struct {
        const char* text;
        formats::Rational rate;
        // An empty optional means the text must be refused. At 25 frames a second, "2.5s" is 62.5
        // frames and rounds up to 63, while "0.01s" is a quarter of a frame, rounds to 0 and is
        // refused. "1.0000001s" has seven decimals, one too many.
        std::optional<int> frames;
    } cases[] = {
        {"90", kNtsc, 90},        {"90f", kNtsc, 90},
        {"3s", kNtsc, 90},  // 89.91 rounds up
        {"1s", kPal, 25},         {"2.5s", kPal, 63},
        {"0.04s", kPal, 1},       {".5s", kPal, 13},
        {"1S", kPal, 25},         {"0", kPal, {}},
        {"0s", kPal, {}},         {"0.01s", kPal, {}},
        {"-5", kPal, {}},         {"1.s", kPal, {}},
        {"s", kPal, {}},          {"abc", kPal, {}},
        {"1.0000001s", kPal, {}}, {"2147483647", kPal, 2147483647},
        {"2147483648", kPal, {}}, {"99999999999999999999", kPal, {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseLength(c.text, c.rate), c.frames) << c.text;
}

TEST(CliValues, ByteSizes) {
    const struct {
        const char* text;
        // The last row is refused for its size: with a G suffix the number may be at most 2^32, or
        // 4294967296. "1.5M" fails because what is left after the suffix must be digits only.
        std::optional<std::uint64_t> bytes;
    } cases[] = {
        {"1M", 1 << 20},
        {"256k", 256 << 10},
        {"1GiB", std::uint64_t{1} << 30},
        {"12", 12},
        {"3g", std::uint64_t{3} << 30},
        {"1.5M", {}},
        {"", {}},
        {"M", {}},
        {"-1M", {}},
        {"99999999999G", {}},
    };
    for (const auto& c : cases) EXPECT_EQ(parseByteSize(c.text), c.bytes) << c.text;
}

TEST(CliValues, Shots) {
    std::string error;
    auto shot = parseShot("2004-05-06 12:34:56,3s", kNtsc, error);
    ASSERT_TRUE(shot) << error;
    EXPECT_EQ(shot->frames, 90);
    // The recorded year is held as two digits, so 2004 is compared as 4.
    EXPECT_EQ(shot->recorded, (formats::RecordingDateTime{4, 5, 6, 12, 34, 56}));
    EXPECT_FALSE(shot->timecode);

    // The spaces around the length must not matter, and a timecode of all zeros must still count
    // as given, unlike the missing one above.
    shot = parseShot("none, 10 ,00:00:00:00", kPal, error);
    ASSERT_TRUE(shot) << error;
    EXPECT_EQ(shot->frames, 10);
    EXPECT_FALSE(shot->recorded);
    EXPECT_EQ(shot->timecode, (formats::Timecode{0, 0, 0, 0, false}));

    const struct {
        const char* text;
        const char* reason;
    } bad[] = {
        {"2004-05-06 12:34:56", "needs a length"}, {"yesterday,10", "is not a date and time"},
        {"none,ten", "is not a length"},           {"none,10,", "is not a timecode"},
        {"none,10,10:00", "is not a timecode"},
    };
    for (const auto& c : bad) {
        // Without this, a reason left by the previous row could satisfy the search below.
        error.clear();
        EXPECT_FALSE(parseShot(c.text, kPal, error)) << c.text;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.text << ": " << error;
    }
}

TEST(CliValues, FrameTimes) {
    EXPECT_EQ(formatFrameTime(0, kNtsc), "00:00:00.000");
    EXPECT_EQ(formatFrameTime(40, kNtsc), "00:00:01.335");      // 1334.67 ms
    // 107892 * 1001 / 30000 is 3599.9964 seconds, just short of the hour.
    EXPECT_EQ(formatFrameTime(107892, kNtsc), "00:59:59.996");  // a drop-frame hour
    // 90000 frames are one hour at 25 frames a second, and the 12 extra frames add 480 ms.
    EXPECT_EQ(formatFrameTime(90000 + 12, kPal), "01:00:00.480");
    EXPECT_EQ(formatRate(kNtsc), "30000/1001");
    EXPECT_EQ(formatRate(kPal), "25");
}

TEST(CliArgs, ParsesOptionsAndArguments) {
    // The first flag says that the option takes a value, the second that it may be repeated. The
    // refused rows below rely on this: "type" given twice and "force" given a value are both
    // errors.
    constexpr OptionDef options[] = {{"shot", true, true}, {"type", true}, {"force"}};
    // Both spellings of a value are mixed here, separate and after '='. A lone "-" is an ordinary
    // argument, and after "--" even "--type" is one.
    const std::vector<std::string> args = {"--shot",  "a,1", "--shot=b,2", "--type=2", "-",
                                           "--force", "--",  "--type",     "x"};
    std::string error;
    const auto parsed = parseArgs(args, options, error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_EQ(parsed->values("shot"), (std::vector<std::string>{"a,1", "b,2"}));
    EXPECT_EQ(parsed->value("type"), "2");
    EXPECT_TRUE(parsed->has("force"));
    EXPECT_FALSE(parsed->help());
    EXPECT_EQ(parsed->positional(), (std::vector<std::string>{"-", "--type", "x"}));

    const struct {
        std::vector<std::string> args;
        const char* reason;
    } bad[] = {
        {{"--colour"}, "unknown option --colour"},
        {{"-x"}, "unknown option -x"},
        {{"--type", "1", "--type", "2"}, "given more than once"},
        {{"--type"}, "needs a value"},
        {{"--force=yes"}, "takes no value"},
    };
    for (const auto& c : bad) {
        error.clear();
        EXPECT_FALSE(parseArgs(c.args, options, error)) << c.reason;
        EXPECT_NE(error.find(c.reason), std::string::npos) << error;
    }
    // The help flag must be noticed even when it follows an ordinary argument.
    const std::vector<std::string> help = {"x", "-h"};
    EXPECT_TRUE(parseArgs(help, options, error)->help());
}

TEST(CliJson, WritesValidJsonForAnyText) {
    std::ostringstream out;
    JsonWriter j(out);
    j.beginObject();
    // JSON strings may not hold a raw quote, backslash or control character, so each of these has
    // to be escaped to survive the round trip.
    j.key("quote").value("say \"hi\"\\ now\n\ttab\x01");
    j.key("japanese").value("撮影日時");
    // None of these sequences is valid UTF-8: a stray 0xFF, a lead byte 0xC3 with '(' where its
    // continuation belongs, and a surrogate encoded in three bytes. The expected text has one
    // U+FFFD for each bad byte, six bytes giving five marks and the kept '('.
    j.key("broken").value(std::string_view("a\xff\xc3(b\xed\xa0\x80z"));
    j.key("number").value(std::int64_t{-12});
    // The second argument limits the decimals to three, so 3.0033 is read back as 3.003.
    j.key("seconds").value(3.0033, 3);
    j.key("flag").value(true);
    j.key("nothing").null();
    j.key("empty").beginArray().endArray();
    // Mixes a number and an object in one array, which exercises the commas and the return to the
    // outer level after each end call.
    j.key("list").beginArray().value(1).beginObject().key("k").value("v").endObject().endArray();
    j.endObject();

    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(out.str()), &error);
    ASSERT_EQ(error.error, QJsonParseError::NoError) << error.errorString().toStdString() << "\n"
                                                     << out.str();
    const QJsonObject o = doc.object();
    EXPECT_EQ(o["quote"].toString().toStdString(), "say \"hi\"\\ now\n\ttab\x01");
    EXPECT_EQ(o["japanese"].toString(), QString::fromUtf8("撮影日時"));
    EXPECT_EQ(o["broken"].toString(), QString::fromUtf8("a\uFFFD\uFFFD(b\uFFFD\uFFFD\uFFFDz"));
    EXPECT_EQ(o["number"].toInteger(), -12);
    EXPECT_DOUBLE_EQ(o["seconds"].toDouble(), 3.003);
    EXPECT_TRUE(o["flag"].toBool());
    EXPECT_TRUE(o["nothing"].isNull());
    EXPECT_TRUE(o["empty"].toArray().isEmpty());
    EXPECT_EQ(o["list"].toArray()[1].toObject()["k"].toString(), "v");
    // The finished document ends with a newline.
    EXPECT_EQ(out.str().back(), '\n');
}

}  // namespace
}  // namespace kt::cli
