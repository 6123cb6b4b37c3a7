/// Camdesk on the capture window (simulated clock, virtual deck): the first call opens the
/// window, each method's effect on its control, the values read back, and the run-time errors.
#include "app/automation/camdesk.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVirtualObject>
#include <QLineEdit>
#include <thread>

#include "app/automation/camdesk_bus.h"
#include "app/automation/camdesk_identity.h"
#include "app/capture/tests/capture_test_support.h"

namespace kt::automation {
namespace {

using kt::app::MainForm;

class CamdeskTest : public kt::app::testing::CaptureWindowTest {
protected:
    void SetUp() override {
        CaptureWindowTest::SetUp();
        InsertTape(kt::app::testing::TwoShotTape());
    }
    /// The class as the program makes it: the window opens on the first call.
    Camdesk camdesk_{[this]() -> MainForm* {
        if (!form_) OpenWindow();
        return loaded_ ? form_.get() : nullptr;
    }};
};

TEST_F(CamdeskTest, TheFirstCallOpensAndLoadsTheWindow) {
    EXPECT_FALSE(form_);
    std::string name = "/tmp/somewhere/dv";
    EXPECT_FALSE(camdesk_.SetOutputFilename(name));
    ASSERT_TRUE(form_);
    EXPECT_TRUE(kt::app::engineReady);
    EXPECT_EQ(form_->OutputFilenameText->text().toStdString(), name);
    MainForm* first = form_.get();
    EXPECT_FALSE(camdesk_.SetOutputFilename(name));
    EXPECT_EQ(form_.get(), first);  // one window for every call
}

TEST_F(CamdeskTest, ListsAndCheckBoxesTakeTheValuesTheirControlsDo) {
    std::string name;
    ASSERT_FALSE(camdesk_.SetOutputFilename(name));
    MainForm& f = *form_;
    // The DV type: 0 and 1 select their items, anything else changes nothing.
    const struct {
        LONG value;
        int item;
    } types[] = {{0, 0}, {2, 0}, {-1, 0}, {1, 1}, {7, 1}};
    for (const auto& c : types) {
        LONG value = c.value;
        EXPECT_FALSE(camdesk_.SetOutputDVType(value)) << c.value;
        EXPECT_EQ(f.combDvType->currentIndex(), c.item) << c.value;
        EXPECT_EQ(value, c.value);  // handed back unchanged
    }
    // The check boxes: True (-1) ticks, every other value unticks, 1 included.
    using Setter = CallError (Camdesk::*)(SHORT&);
    const struct {
        Setter set;
        QCheckBox* box;
        const char* name;
    } boxes[] = {
        {&Camdesk::SetAutoDVCAMControl, f.chkTape, "chkTape"},
        {&Camdesk::SetCreateLog, f.chkLogSave, "chkLogSave"},
        {&Camdesk::SetCreateThumbnail, f.chkThumbnail, "chkThumbnail"},
    };
    const struct {
        SHORT value;
        bool ticked;
    } values[] = {{-1, true}, {1, false}, {-1, true}, {0, false},
                  {-1, true}, {2, false}, {-2, false}};
    for (const auto& b : boxes)
        for (const auto& v : values) {
            SHORT value = v.value;
            EXPECT_FALSE((camdesk_.*b.set)(value));
            EXPECT_EQ(b.box->isChecked(), v.ticked) << b.name << " " << v.value;
        }
    // The naming option: its four items; outside them an error, and the selection stays.
    for (LONG option : {0, 3, 1}) {
        EXPECT_FALSE(camdesk_.SetFilenameOption(option));
        EXPECT_EQ(f.CombFilenameOption->currentIndex(), option);
    }
    const struct {
        LONG option;
        const char* error;
    } bad[] = {{4, kInvalidPropertyValue},
               {-1, kInvalidPropertyValue},
               {40000, kOverflow},
               {-32769, kOverflow},
               {65536 + 2, kOverflow}};
    for (const auto& c : bad) {
        LONG option = c.option;
        EXPECT_EQ(camdesk_.SetFilenameOption(option), c.error) << c.option;
        EXPECT_EQ(f.CombFilenameOption->currentIndex(), 1) << c.option;
    }
}

TEST_F(CamdeskTest, ReadsTheTimecodeBoxesAndTheRecordingTime) {
    std::string name;
    ASSERT_FALSE(camdesk_.SetOutputFilename(name));
    MainForm& f = *form_;
    f.txtHour->setText("01");
    f.txtMinute->setText("02");
    f.txtSecond->setText(" 3");
    f.txtFrame->setText("29");
    LONG h = -7, m = -7, s = -7, fr = -7;
    EXPECT_FALSE(camdesk_.GetTimecode(h, m, s, fr));
    EXPECT_EQ(std::vector<LONG>({h, m, s, fr}), std::vector<LONG>({1, 2, 3, 29}));
    // A box that is not a number: the error, with the boxes before it read.
    f.txtSecond->setText("x1");
    h = m = s = fr = -7;
    EXPECT_EQ(camdesk_.GetTimecode(h, m, s, fr), kTypeMismatch);
    EXPECT_EQ(std::vector<LONG>({h, m, s, fr}), std::vector<LONG>({1, 2, -7, -7}));
    f.txtSecond->clear();
    EXPECT_EQ(camdesk_.GetTimecode(h, m, s, fr), kTypeMismatch);

    kt::app::dvYear = 4, kt::app::dvMonth = 5, kt::app::dvDay = 6;
    kt::app::dvHour = 12, kt::app::dvMinute = 34, kt::app::dvSecond = 56;
    LONG y = 0, mo = 0, d = 0;
    EXPECT_FALSE(camdesk_.GetDVDate(y, mo, d));
    EXPECT_EQ(std::vector<LONG>({y, mo, d}), std::vector<LONG>({4, 5, 6}));
    fr = 99;
    EXPECT_FALSE(camdesk_.GetDVTime(h, m, s, fr));
    EXPECT_EQ(std::vector<LONG>({h, m, s, fr}), std::vector<LONG>({12, 34, 56, 0}));

    std::string version = "x";
    EXPECT_FALSE(camdesk_.getVersion(version));
    EXPECT_EQ(version, "3_3_2");
    std::string action = "set_volume", valueStr = "a", retStr = "b";
    LONG value = 5, ret = 6;
    EXPECT_FALSE(camdesk_.SetOptions(action, value, valueStr, ret, retStr));
    EXPECT_EQ(std::make_tuple(action, value, valueStr, ret, retStr),
              std::make_tuple(std::string("set_volume"), 5, std::string("a"), 6, std::string("b")));
}

TEST_F(CamdeskTest, JumpWritesTheBoxesAndTheirFilteredTextIsReadBack) {
    std::string name;
    ASSERT_FALSE(camdesk_.SetOutputFilename(name));
    MainForm& f = *form_;
    // 123 minutes keeps its first two characters; -5 seconds is no number and becomes "00".
    LONG h = 0, m = 123, s = -5, fr = 3;
    EXPECT_FALSE(camdesk_.JumpToTimecode(h, m, s, fr));
    EXPECT_EQ(f.txtMinute->text(), QStringLiteral("12"));
    EXPECT_EQ(f.txtSecond->text(), QStringLiteral("00"));
    // Right after the jump, before a status tick, the boxes hold the filtered target.
    h = m = s = fr = -1;
    EXPECT_FALSE(camdesk_.GetTimecode(h, m, s, fr));
    EXPECT_EQ(std::vector<LONG>({h, m, s, fr}), std::vector<LONG>({0, 12, 0, 3}));
    EXPECT_FALSE(camdesk_.Play());
}

/// A call as the bus hands it over, on a connection that goes nowhere (the reply is dropped).
void Deliver(CamdeskBus& bus, const char* method, const QVariantList& args) {
    QDBusMessage call = QDBusMessage::createMethodCall(kBusName, kObjectPath, kBusInterface,
                                                       QString::fromLatin1(method));
    call.setArguments(args);
    EXPECT_TRUE(bus.Object().handleMessage(call, QDBusConnection(QStringLiteral("nowhere"))));
}

TEST_F(CamdeskTest, BusCallsRunOnTheWindowThreadBetweenItsMessages) {
    std::string name;
    ASSERT_FALSE(camdesk_.SetOutputFilename(name));
    CamdeskBus bus(camdesk_);
    // Delivered on another thread, as the bus's own thread does: nothing runs there.
    std::thread busThread([&] {
        Deliver(bus, "SetOutputFilename", {QStringLiteral("/tmp/a")});
        Deliver(bus, "SetCreateLog", {QVariant::fromValue<qint16>(0)});
    });
    busThread.join();
    EXPECT_EQ(form_->OutputFilenameText->text(), QString());
    EXPECT_TRUE(form_->chkLogSave->isChecked());
    // A handler letting the window process pending events runs the calls to their end, in order.
    kt::window::ProcessPendingEvents();
    EXPECT_EQ(form_->OutputFilenameText->text(), QStringLiteral("/tmp/a"));
    EXPECT_FALSE(form_->chkLogSave->isChecked());
    // A call of the wrong shape is refused at once; one of another interface is not ours.
    Deliver(bus, "SetOutputDVType", {QStringLiteral("1")});
    QDBusMessage other = QDBusMessage::createMethodCall(
        kBusName, kObjectPath, QStringLiteral("org.example.Other"), QStringLiteral("Quit"));
    EXPECT_FALSE(bus.Object().handleMessage(other, QDBusConnection(QStringLiteral("nowhere"))));
    kt::window::ProcessPendingEvents();
    EXPECT_EQ(form_->combDvType->currentIndex(), 1);
}

TEST(TextToLong, ConvertsAsABoxIsRead) {
    const struct {
        const char* text;
        LONG value;
        const char* error;
    } cases[] = {
        {"12", 12, nullptr},       {"00", 0, nullptr},
        {" 7 ", 7, nullptr},       {"-5", -5, nullptr},
        {"+3", 3, nullptr},        {"2.5", 2, nullptr},
        {"3.5", 4, nullptr},       {"2147483647", 2147483647, nullptr},
        {"", 0, kTypeMismatch},    {" ", 0, kTypeMismatch},
        {"1a", 0, kTypeMismatch},  {"-", 0, kTypeMismatch},
        {"1 2", 0, kTypeMismatch}, {"2147483648", 0, kOverflow},
    };
    for (const auto& c : cases) {
        LONG value = 0;
        const CallError error = TextToLong(c.text, value);
        if (c.error) {
            EXPECT_EQ(error, c.error) << c.text;
        } else {
            EXPECT_FALSE(error) << c.text;
            EXPECT_EQ(value, c.value) << c.text;
        }
    }
}

TEST(CamdeskBus, DescribesSixteenMethodsInTheirOrder) {
    const std::string xml = IntrospectionXml();
    const char* order[] = {"Quit",
                           "SetOutputFilename",
                           "SetOutputDVType",
                           "SetAutoDVCAMControl",
                           "CaptureStart",
                           "CaptureStop",
                           "Play",
                           "GetTimecode",
                           "GetDVDate",
                           "GetDVTime",
                           "SetCreateLog",
                           "SetCreateThumbnail",
                           "JumpToTimecode",
                           "SetFilenameOption",
                           "getVersion",
                           "SetOptions"};
    std::size_t at = 0;
    for (const char* name : order) {
        const std::size_t found = xml.find(std::string("<method name=\"") + name + "\"", at);
        ASSERT_NE(found, std::string::npos) << name;
        at = found + 1;
    }
    EXPECT_NE(xml.find(std::string("<interface name=\"") + kBusInterface + "\""),
              std::string::npos);
    // By-reference parameters are in and out arguments; the two results come last.
    EXPECT_NE(xml.find("<arg name=\"bAuto\" type=\"n\" direction=\"in\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<arg name=\"bAuto\" type=\"n\" direction=\"out\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<arg name=\"result\" type=\"v\" direction=\"out\"/>"), std::string::npos);
}

}  // namespace
}  // namespace kt::automation
