/// The settings store: stored values as the controls show them, defaults, caps and refusals, and
/// what a shutdown writes.
#include "app/catalogue/settings.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <functional>

#include "app/capture/settings_store.h"
#include "app/capture/tests/capture_test_support.h"
#include "app/services/registry_values.h"

namespace kt::app::testing {
namespace {

using kt::services::GetRegValue;
using kt::services::SetRegValue;

// Tests put text in the registry with Store, build a window from it with Loaded, and read back
// what SaveSettings wrote with Stored and StoredNames. A value has to be stored before Loaded
// runs, since the window reads the store only then. Some settings live in the globals of
// kt::catalogue and not in a control, so they outlast a window.
class SettingsTest : public CaptureWindowTest {
protected:
    /// A window with its lists and defaults, the store's values loaded (no engine).
    MainForm& Loaded() {
        // The new window replaces the one held before, so a reference from an earlier Loaded call
        // is dead after this line.
        form_ = std::make_unique<MainForm>();
        // Defaults come before the load because a refused or absent value leaves what is already
        // there. The globals need this too: in the table below a maxNumSnapshots of 0 is followed
        // by the refused "12abc", which must show 10 and not the 0 left behind.
        form_->SetDefaults();
        LoadSettings(*form_);
        return *form_;
    }
    static void Store(const char* name, const std::string& text) {
        SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, text);
    }
    static std::string Stored(const char* name) {
        const auto value = GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name);
        // The marker keeps a value that was never written apart from one written as empty text.
        return value.found ? value.text : "<absent>";
    }
    /// The value names under the key, in the order they were first written.
    static std::vector<std::string> StoredNames() {
        std::vector<std::string> names;
        HKEY key = nullptr;
        // A key that does not exist yet counts as a store without values, so the list comes back
        // empty.
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
            return names;
        for (DWORD i = 0;; ++i) {
            char name[256];
            // The call overwrites size with the length of the name it returns, so the full buffer
            // size has to be set again for each value.
            DWORD size = sizeof name;
            if (RegEnumValueA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            // On return size counts the characters without the closing null, which is exactly the
            // length the string needs.
            names.emplace_back(name, size);
        }
        RegCloseKey(key);
        return names;
    }
};

// Nothing is stored before the load, so what shows is the defaults alone, both in the controls and
// in the catalogue's globals. The tests of refused values below rely on the same numbers, such as
// 10 snapshots, a height of 60 and file name option 2.
TEST_F(SettingsTest, ACleanStoreGivesEveryDefault) {
    MainForm& f = Loaded();
    EXPECT_EQ(f.combThumbnail->currentIndex(), 0);
    EXPECT_EQ(f.VolSlider->value(), kDefaultVolume);
    EXPECT_EQ(f.combDvType->currentText().toStdString(), "DV-T2");
    EXPECT_EQ(f.CombFilenameOption->currentText().toStdString(), "撮影日時");
    EXPECT_TRUE(f.chkLogSave->isChecked());
    EXPECT_TRUE(f.chkThumbnail->isChecked());
    EXPECT_EQ(kt::catalogue::maxNumSnapshots, 10);
    EXPECT_EQ(kt::catalogue::minNumSnapshots, 10);
    EXPECT_EQ(kt::catalogue::snapshotWidth, 90);
    EXPECT_EQ(kt::catalogue::snapshotHeight, 60);
    EXPECT_EQ(f.OutputFilenameText->text().toStdString(), "");
    EXPECT_EQ(kt::catalogue::xslFilename, "sample.xsl");
    EXPECT_EQ(kt::catalogue::staticXslFilename, "sample_static.xsl");
    EXPECT_EQ(kt::catalogue::asxXslFilename, "sample_asx.xsl");
    EXPECT_EQ(kt::catalogue::videoXslFilename, "sample_video.xsl");
    // Joined, the four boxes of each time give the "00000000" that a first shutdown stores.
    for (QLineEdit* box : {f.txtInHour, f.txtInMinute, f.txtInSecond, f.txtInFrame, f.txtOutHour,
                           f.txtOutMinute, f.txtOutSecond, f.txtOutFrame})
        EXPECT_EQ(box->text().toStdString(), "00");
}

// Bad values meet different rules. A choice outside its list is refused and the default stays:
// Thumbnail "3" gives 0, filenameOption "7" gives 2. Snapshot counts above 100 are capped instead,
// so 500 becomes 100, while 0 is kept. Widths have no such limits: -5 and 4000 both pass. Text
// that is no number, or too large for a LONG as 99999999999 is, leaves the default.
TEST_F(SettingsTest, StoredValuesReachTheControlsOrLeaveTheirDefault) {
    const std::string japanese = "/録画/運動会の日 テープ";
    // The check box rows compare Qt's own states, which are numbered differently from the stored
    // ones: a stored 2 means greyed, which Qt calls 1, and Qt's 2 means checked. That is why the
    // refused "3" is expected to show "2", the default of on.
    const struct {
        const char* name;
        std::string stored;
        std::function<std::string(MainForm&)> shown;
        std::string expected;
    } cases[] = {
        {"Thumbnail", "2",
         [](MainForm& f) { return std::to_string(f.combThumbnail->currentIndex()); }, "2"},
        {"Thumbnail", "3",
         [](MainForm& f) { return std::to_string(f.combThumbnail->currentIndex()); }, "0"},
        {"volume", "40", [](MainForm& f) { return std::to_string(f.VolSlider->value()); }, "40"},
        {"volume", "abc", [](MainForm& f) { return std::to_string(f.VolSlider->value()); }, "100"},
        {"volume", "101", [](MainForm& f) { return std::to_string(f.VolSlider->value()); }, "100"},
        {"volume", " 7 ", [](MainForm& f) { return std::to_string(f.VolSlider->value()); }, "7"},
        {"dvType", "0", [](MainForm& f) { return f.combDvType->currentText().toStdString(); },
         "DV-T1"},
        {"dvType", "2", [](MainForm& f) { return f.combDvType->currentText().toStdString(); },
         "DV-T2"},
        {"filenameOption", "1",
         [](MainForm& f) { return std::to_string(f.CombFilenameOption->currentIndex()); }, "1"},
        {"filenameOption", "7",
         [](MainForm& f) { return std::to_string(f.CombFilenameOption->currentIndex()); }, "2"},
        {"filenameOption", "-1",
         [](MainForm& f) { return std::to_string(f.CombFilenameOption->currentIndex()); }, "2"},
        {"chkLogSave", "0", [](MainForm& f) { return std::to_string(f.chkLogSave->checkState()); },
         "0"},
        {"chkLogSave", "2", [](MainForm& f) { return std::to_string(f.chkLogSave->checkState()); },
         "1"},  // greyed
        {"chkLogSave", "3", [](MainForm& f) { return std::to_string(f.chkLogSave->checkState()); },
         "2"},  // refused: on
        {"chkThumbnail", "0",
         [](MainForm& f) { return std::to_string(f.chkThumbnail->isChecked()); }, "0"},
        {"maxNumSnapshots", "500",
         [](MainForm&) { return std::to_string(kt::catalogue::maxNumSnapshots); }, "100"},
        {"maxNumSnapshots", "0",
         [](MainForm&) { return std::to_string(kt::catalogue::maxNumSnapshots); }, "0"},
        {"maxNumSnapshots", "12abc",
         [](MainForm&) { return std::to_string(kt::catalogue::maxNumSnapshots); }, "10"},
        {"minNumSnapshots", "101",
         [](MainForm&) { return std::to_string(kt::catalogue::minNumSnapshots); }, "100"},
        {"minNumSnapshots", "3",
         [](MainForm&) { return std::to_string(kt::catalogue::minNumSnapshots); }, "3"},
        {"snapshotWidth", "-5",
         [](MainForm&) { return std::to_string(kt::catalogue::snapshotWidth); }, "-5"},
        {"snapshotWidth", "4000",
         [](MainForm&) { return std::to_string(kt::catalogue::snapshotWidth); }, "4000"},
        {"snapshotHeight", "12.5",
         [](MainForm&) { return std::to_string(kt::catalogue::snapshotHeight); }, "12"},
        {"snapshotHeight", "99999999999",
         [](MainForm&) { return std::to_string(kt::catalogue::snapshotHeight); }, "60"},
        {"xslFilename", "", [](MainForm&) { return kt::catalogue::xslFilename; }, "sample.xsl"},
        {"xslFilename", "mine.xsl", [](MainForm&) { return kt::catalogue::xslFilename; },
         "mine.xsl"},
        {"videoXslFilename", "v.xsl", [](MainForm&) { return kt::catalogue::videoXslFilename; },
         "v.xsl"},
        {"inTime", "01020304",
         [](MainForm& f) {
             // The stored text is cut into pairs from the left: hour, minute, second, frame.
             return (f.txtInHour->text() + "|" + f.txtInMinute->text() + "|" +
                     f.txtInSecond->text() + "|" + f.txtInFrame->text())
                 .toStdString();
         },
         "01|02|03|04"},
        {"inTime", "1234",
         [](MainForm& f) {
             // A short text is not refused. Its four characters fill hour and minute, and the
             // other two boxes end up empty rather than keeping their "00".
             return (f.txtInHour->text() + "|" + f.txtInMinute->text() + "|" +
                     f.txtInSecond->text() + "|" + f.txtInFrame->text())
                 .toStdString();
         },
         "12|34||"},
        {"outTime", "",
         [](MainForm& f) {
             // Empty text, unlike a short one, counts as nothing stored, so the boxes keep "00".
             return (f.txtOutHour->text() + "|" + f.txtOutFrame->text()).toStdString();
         },
         "00|00"},
        {"outTime", "23595929",
         [](MainForm& f) {
             return (f.txtOutHour->text() + "|" + f.txtOutFrame->text()).toStdString();
         },
         "23|29"},
        {"siteBaseUrl", "https://mirror.example",
         [](MainForm&) { return kt::catalogue::siteBaseUrl; }, "https://mirror.example"},
        {"siteBaseUrl", "", [](MainForm&) { return kt::catalogue::siteBaseUrl; },
         kt::catalogue::kDefaultSiteBaseUrl},
        {"OutputFilenameText", japanese,
         [](MainForm& f) { return f.OutputFilenameText->text().toStdString(); }, japanese},
        {"OutputFilenameText", std::string(1100, 'a'),
         [](MainForm& f) { return f.OutputFilenameText->text().toStdString(); }, ""},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty key and a fresh window, so only the one value named in it
        // can differ from the defaults and the order of the cases does not matter.
        RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
        Store(c.name, c.stored);
        // The message shows at most 20 characters of the stored text, which keeps the case of 1100
        // letters readable.
        EXPECT_EQ(c.shown(Loaded()), c.expected)
            << c.name << " = \"" << c.stored.substr(0, 20) << "\"";
    }
}

// The other tests store numbers as text; this one writes the binary type directly, so loading has
// to accept both forms.
TEST_F(SettingsTest, ANumberStoredAsADwordLoads) {
    HKEY key = nullptr;
    // The key may not exist yet, so it is created rather than opened.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    // A REG_DWORD is stored with its lowest byte first, so these four bytes are the number 30.
    const BYTE thirty[4] = {30, 0, 0, 0};
    RegSetValueExA(key, "volume", 0, REG_DWORD, thirty, 4);
    RegCloseKey(key);
    EXPECT_EQ(Loaded().VolSlider->value(), 30);
}

TEST_F(SettingsTest, TheFirstShutdownWritesEveryValueInOrder) {
    MainForm& f = Loaded();
    SaveSettings(f);
    // The registry lists values in the order they were first created, so this list pins the order
    // in which SaveSettings writes them. Adding or moving a setting there means changing it here
    // as well.
    const std::vector<std::string> order = {
        "Thumbnail",       "volume",           "chkLogSave",    "chkThumbnail",
        "maxNumSnapshots", "minNumSnapshots",  "snapshotWidth", "snapshotHeight",
        "filenameOption",  "dvType",           "xslFilename",   "staticXslFilename",
        "asxXslFilename",  "videoXslFilename", "inTime",        "outTime"};
    EXPECT_EQ(StoredNames(), order);  // no output name was typed
    // Choices are stored as list positions, not as their text: 1 stands for "DV-T2", the default.
    EXPECT_EQ(Stored("dvType"), "1");
    EXPECT_EQ(Stored("filenameOption"), "2");
    EXPECT_EQ(Stored("volume"), "100");
    EXPECT_EQ(Stored("inTime"), "00000000");

    // Values that already exist keep their place when written again, so without clearing the key
    // the output name would be listed last instead of in its own place.
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, kSettingsKey);
    f.OutputFilenameText->setText(QStringLiteral("/v/dv"));
    SaveSettings(f);
    std::vector<std::string> withName = order;
    // Ten values, Thumbnail to dvType, come before the output name, and xslFilename follows it.
    withName.insert(withName.begin() + 10, "OutputFilenameText");
    EXPECT_EQ(StoredNames(), withName);
}

// Saving is not a plain copy of the controls. An empty output name is skipped, so the old one
// survives, but an IN or OUT time that does not come to 8 characters is overwritten with zeros.
// Values of 0 are real settings and have to be written like others.
TEST_F(SettingsTest, SaveConditions) {
    Store("OutputFilenameText", "/v/old");
    Store("inTime", "01020304");
    MainForm& f = Loaded();
    // A cleared output name keeps the stored one; an empty IN field makes IN "00000000".
    f.OutputFilenameText->clear();
    // The boxes hold 01, 02, 03 and 04 from the load, so clearing one leaves 6 characters, and the
    // stored time must not survive as the output name does.
    f.txtInFrame->clear();
    f.txtOutHour->setText(QStringLiteral("12"));
    // "12", "3", "00" and "00" join to 7 characters. Cut into pairs again, they would put the
    // digits in the wrong boxes.
    f.txtOutMinute->setText(QStringLiteral("3"));  // 7 characters in all
    f.VolSlider->setValue(0);
    f.chkThumbnail->setChecked(false);
    f.combThumbnail->setCurrentIndex(2);
    // This setting is saved from the global, so the test changes it there and not through a
    // control.
    kt::catalogue::maxNumSnapshots = 0;
    SaveSettings(f);
    EXPECT_EQ(Stored("OutputFilenameText"), "/v/old");
    EXPECT_EQ(Stored("inTime"), "00000000");
    EXPECT_EQ(Stored("outTime"), "00000000");
    EXPECT_EQ(Stored("volume"), "0");
    EXPECT_EQ(Stored("chkThumbnail"), "0");
    EXPECT_EQ(Stored("Thumbnail"), "2");
    EXPECT_EQ(Stored("maxNumSnapshots"), "0");

    // Japanese text survives a save and a load.
    const std::string name = "/home/利用者/ビデオ/運動会";
    f.OutputFilenameText->setText(QString::fromStdString(name));
    f.txtInHour->setText(QStringLiteral("01"));
    // Minute and second still hold the loaded 02 and 03, because saving zeros did not touch the
    // boxes. Complete again, the four give "01020329".
    f.txtInFrame->setText(QStringLiteral("29"));
    SaveSettings(f);
    EXPECT_EQ(Stored("inTime"), "01020329");
    // Loaded destroys the window behind f, so f must not be used after this line.
    EXPECT_EQ(Loaded().OutputFilenameText->text().toStdString(), name);
}

// Spaces around the number and a leading sign are accepted, and a fraction is rounded with halves
// going to the even number: 2.5 gives 2, 3.5 gives 4 and -2.5 gives -2. Letters after the digits,
// a space between them, or a sign alone refuse the whole text instead of converting its start.
TEST(WholeNumber, ConvertsAsTheStoreReadsNumbers) {
    // The optional keeps a refusal apart from a real 0. The last rows mark the ends of a LONG:
    // 2147483647 and -2147483648 convert, and one above the top is refused. The lowest value is
    // written as a subtraction because its digits alone do not fit an int.
    const struct {
        const char* text;
        std::optional<LONG> value;
    } cases[] = {
        {"0", 0},
        {"42", 42},
        {"-3", -3},
        {"+8", 8},
        {" 9 ", 9},
        {"2.5", 2},
        {"3.5", 4},
        {"-2.5", -2},
        {".5", 0},
        {"7.", 7},
        {"", std::nullopt},
        {" ", std::nullopt},
        {"abc", std::nullopt},
        {"12abc", std::nullopt},
        {"1 2", std::nullopt},
        {"-", std::nullopt},
        {"2147483647", 2147483647},
        {"2147483648", std::nullopt},
        {"-2147483648", -2147483647 - 1},
    };
    for (const auto& c : cases) EXPECT_EQ(WholeNumber(c.text), c.value) << '"' << c.text << '"';
}

}  // namespace
}  // namespace kt::app::testing
