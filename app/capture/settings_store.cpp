/// Loading and saving the capture window's settings.
#include "app/capture/settings_store.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QScrollBar>
#include <cmath>
#include <limits>

#include "app/capture/main_form.h"
#include "app/catalogue/settings.h"
#include "app/services/registry_values.h"

namespace kt::app {

namespace {

using kt::services::GetRegValue;
using kt::services::SetRegValue;

// The key is fixed here, so callers pass only a value name. LoadSettings takes an empty result in
// different ways: the first page set, zero timecodes, a cleared file name, or the present value
// kept for numbers.
std::string Read(const char* name) {
    return GetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name).text;
}
void Write(const char* name, const std::string& text) {
    SetRegValue(HKEY_LOCAL_MACHINE, kSettingsKey, name, text);
}

/// Makes index the list's selection when the list has it.
void SelectIndex(QComboBox* list, const std::string& stored) {
    const std::optional<LONG> index = WholeNumber(stored);
    // A list with nothing selected is saved as -1. That text converts but fails this test, so the
    // selection stays as it was.
    if (index && *index >= 0 && *index < list->count())
        list->setCurrentIndex(static_cast<int>(*index));
}

/// A check box takes 0 (off), 1 (on) and 2 (greyed).
void SetCheckValue(QCheckBox* box, const std::string& stored) {
    const std::optional<LONG> value = WholeNumber(stored);
    if (!value || *value < 0 || *value > 2) return;
    if (*value == 2) box->setTristate(true);
    box->setCheckState(*value == 0   ? Qt::Unchecked
                       : *value == 1 ? Qt::Checked
                                     : Qt::PartiallyChecked);
}

// The inverse of SetCheckValue, so that a greyed box survives saving and loading as 2.
int CheckValue(const QCheckBox* box) {
    switch (box->checkState()) {
        case Qt::Unchecked:
            return 0;
        case Qt::Checked:
            return 1;
        default:
            return 2;
    }
}

// Text that does not convert leaves the global as it was. Limits narrower than 32 bits are the
// caller's to apply.
void SetNumber(LONG& global, const std::string& stored) {
    if (const std::optional<LONG> value = WholeNumber(stored)) global = *value;
}

/// Characters 1-2, 3-4, 5-6 and 7-8 go to the four boxes (a shorter text leaves boxes empty).
void SplitTimecode(const std::string& stored, QLineEdit* h, QLineEdit* m, QLineEdit* s,
                   QLineEdit* f) {
    // "01020304" fills the boxes with 01, 02, 03 and 04. "012" gives 01, 2 and two empty boxes,
    // since mid() past the end returns an empty string.
    const QString text = QString::fromStdString(stored.empty() ? "00000000" : stored);
    int from = 0;
    for (QLineEdit* box : {h, m, s, f}) {
        box->setText(text.mid(from, 2));
        from += 2;
    }
}

/// The four boxes joined; "00000000" unless that makes exactly 8 characters.
std::string JoinTimecode(const QLineEdit* h, const QLineEdit* m, const QLineEdit* s,
                         const QLineEdit* f) {
    // Only the total length counts: 01, 02, 3 and 04 join to 7 characters, so zeros are stored
    // instead.
    const QString joined = h->text() + m->text() + s->text() + f->text();
    return joined.size() == 8 ? joined.toStdString() : "00000000";
}

}  // namespace

// The form is checked by hand before strtod converts it, because strtod alone would also take
// exponents, hexadecimal, "inf" and a number followed by other text. " 2.5 " gives 2, and "3.5"
// gives 4.
std::optional<LONG> WholeNumber(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    // Leaving here on empty or blank text also guarantees that number has a first character to
    // test for a sign.
    if (first == std::string::npos) return std::nullopt;
    const std::size_t last = text.find_last_not_of(" \t");
    const std::string number = text.substr(first, last - first + 1);
    std::size_t i = 0;
    if (number[i] == '+' || number[i] == '-') ++i;
    const std::size_t digits = i;
    while (i < number.size() && std::isdigit(static_cast<unsigned char>(number[i]))) ++i;
    // One digit on either side of the point is enough: "5." and ".5" pass, while "+", "." and "-."
    // do not.
    bool any = i > digits;
    if (i < number.size() && number[i] == '.') {
        const std::size_t fraction = ++i;
        while (i < number.size() && std::isdigit(static_cast<unsigned char>(number[i]))) ++i;
        any = any || i > fraction;
    }
    // The scan must have reached the end: "1e3" stops at the e and "12 34" at the inner blank, so
    // both are refused.
    if (!any || i != number.size()) return std::nullopt;
    const double value = std::nearbyint(std::strtod(number.c_str(), nullptr));  // half to even
    // The range is tested after rounding and before the cast, which would be undefined for a value
    // that does not fit. 2147483647.4 rounds down and passes; 2147483647.5 rounds up to 2147483648
    // and is refused. An overlong number that strtod turns into infinity fails too.
    if (!(value >= std::numeric_limits<LONG>::min() && value <= std::numeric_limits<LONG>::max()))
        return std::nullopt;
    return static_cast<LONG>(value);
}

void LoadSettings(MainForm& form) {
    using namespace kt::catalogue;
    // 1. The page set first: an empty value selects the first.
    const std::string thumbnail = Read("Thumbnail");
    // Only an empty value selects the first entry; a bad number or an index beyond the list leaves
    // the selection alone.
    if (thumbnail.empty())
        form.combThumbnail->setCurrentIndex(0);
    else
        SelectIndex(form.combThumbnail, thumbnail);

    // 2. Everything else, in the store's order; stylesheet names fall back at once.
    const std::string volume = Read("volume");
    const std::string dvType = Read("dvType");
    const std::string logSave = Read("chkLogSave");
    const std::string thumbnails = Read("chkThumbnail");
    const std::string maxShots = Read("maxNumSnapshots");
    const std::string minShots = Read("minNumSnapshots");
    const std::string width = Read("snapshotWidth");
    const std::string height = Read("snapshotHeight");
    const std::string filenameOption = Read("filenameOption");
    const std::string outputName = Read("OutputFilenameText");
    for (const StylesheetSetting& setting : kStylesheetSettings)
        SetStylesheetSetting(setting, Read(setting.name));
    const std::string inTime = Read("inTime");
    const std::string outTime = Read("outTime");

    // 3. Into the controls and globals, each on its own.
    SplitTimecode(inTime, form.txtInHour, form.txtInMinute, form.txtInSecond, form.txtInFrame);
    SplitTimecode(outTime, form.txtOutHour, form.txtOutMinute, form.txtOutSecond, form.txtOutFrame);
    // The range is tested here because setValue would pull an outside number to the nearest end;
    // this way the slider keeps its position.
    if (const std::optional<LONG> position = WholeNumber(volume);
        position && *position >= form.VolSlider->minimum() &&
        *position <= form.VolSlider->maximum())
        form.VolSlider->setValue(static_cast<int>(*position));
    SelectIndex(form.combDvType, dvType);
    SelectIndex(form.CombFilenameOption, filenameOption);
    SetCheckValue(form.chkLogSave, logSave);
    SetCheckValue(form.chkThumbnail, thumbnails);
    SetNumber(maxNumSnapshots, maxShots);
    SetNumber(minNumSnapshots, minShots);
    SetNumber(snapshotWidth, width);
    SetNumber(snapshotHeight, height);
    // The cap comes after both sources, so it holds for a stored number and for a value already in
    // the global. A stored 250 becomes 100, and the next save writes 100 back.
    if (maxNumSnapshots > 100) maxNumSnapshots = 100;
    if (minNumSnapshots > 100) minNumSnapshots = 100;
    // Set without a test, so a missing name empties the box.
    form.OutputFilenameText->setText(QString::fromStdString(outputName));
    // The maker's site: a setting of its own, read when present and never written.
    if (const std::string site = Read("siteBaseUrl"); !site.empty()) siteBaseUrl = site;
}

// Numbers go out as plain decimal text, which WholeNumber reads back unchanged.
void SaveSettings(const MainForm& form) {
    using namespace kt::catalogue;
    Write("Thumbnail", std::to_string(form.combThumbnail->currentIndex()));
    Write("volume", std::to_string(form.VolSlider->value()));
    Write("chkLogSave", std::to_string(CheckValue(form.chkLogSave)));
    Write("chkThumbnail", std::to_string(CheckValue(form.chkThumbnail)));
    Write("maxNumSnapshots", std::to_string(maxNumSnapshots));
    Write("minNumSnapshots", std::to_string(minNumSnapshots));
    Write("snapshotWidth", std::to_string(snapshotWidth));
    Write("snapshotHeight", std::to_string(snapshotHeight));
    Write("filenameOption", std::to_string(form.CombFilenameOption->currentIndex()));
    Write("dvType", std::to_string(form.combDvType->currentIndex()));
    // An empty box writes nothing, so a name stored earlier stays and returns at the next load.
    if (const std::string name = form.OutputFilenameText->text().toStdString(); !name.empty())
        Write("OutputFilenameText", name);
    // Walks the same table as LoadSettings, so a stylesheet entry added there is both loaded and
    // saved. Empty values are passed over, leaving what is stored.
    for (const StylesheetSetting& setting : kStylesheetSettings)
        if (!setting.value->empty()) Write(setting.name, *setting.value);
    // JoinTimecode returns exactly 8 characters, so the next load fills all four boxes.
    Write("inTime",
          JoinTimecode(form.txtInHour, form.txtInMinute, form.txtInSecond, form.txtInFrame));
    Write("outTime",
          JoinTimecode(form.txtOutHour, form.txtOutMinute, form.txtOutSecond, form.txtOutFrame));
}

}  // namespace kt::app
