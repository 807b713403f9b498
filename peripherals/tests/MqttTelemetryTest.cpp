/*
 * Checks what is gathered for publishing over MQTT: a row of texts about hardware and program, and
 * camera pictures. A fake source holds the input; each test fills it, lets a collector read it and
 * compares the result. TelemetryData puts its texts at fixed positions, 0 to 3 for hardware, 4 to
 * 6 for the program and 7 for the running time. CameraData remembers what it collected last, so
 * its result depends on the order of the calls.
 */
#include "peripherals/MqttTelemetry.h"

#include "state/StateSingleton.h"
#include "foundation/tests/TestHardwareState.h"
#include "peripherals/tests/FakeTelemetrySource.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

using Hardware::Status::Test::MakeState;

// A state whose short text is given.
class NamedState : public Hardware::Status::Test::TestHardwareState {
public:
    explicit NamedState(std::string text) : TestHardwareState(0), m_Text(std::move(text)) {}
    // Clones as NamedState, so that the given text survives wherever the state is copied through
    // its interface.
    std::unique_ptr<IHardwareState> Clone() const override { return std::make_unique<NamedState>(*this); }
    std::string ToShortString() const override { return m_Text; }

private:
    std::string m_Text;
};

TEST(MqttTelemetry, HardwareTextsBecomeReadableWords) {
    struct Case {
        char const* raw;
        char const* readable;
    };
    // A leading "Status: " is dropped, underscores become blanks and known abbreviations are
    // written out one by one, so "LAG ENC OC" gives three phrases in the same order. A comma
    // between them is kept.
    for (Case const c : {Case{"Status: No_Error", "No error"}, Case{"Status: VLAG", "Velocity lag"},
                         Case{"Remote_disconnected", "Remote disconnected"}, Case{"no error", "No error"},
                         Case{"LAG ENC OC", "Position lag Encoder error Overcurrent"},
                         Case{"BUS DEAD", "Bus dead Module dead"}, Case{"MNE, COM", "Motors not enabled, Comm. watchdog"}}) {
        EXPECT_EQ(Cloud::TranslateHwError(c.raw), c.readable) << c.raw;
    }
    EXPECT_EQ(Cloud::ShortRobotType("MyRobots/Arm6"), "Arm6");
    EXPECT_EQ(Cloud::ShortRobotType("MyRobots\\Arm6"), "Arm6");
    // Nothing follows the last separator, so the name is returned whole instead of empty.
    EXPECT_EQ(Cloud::ShortRobotType("MyRobots/"), "MyRobots/");
    EXPECT_EQ(Cloud::ShortRobotType("Arm6"), "Arm6");
}

TEST(MqttTelemetry, CollectedTextsFollowTheirFormats) {
    Tarvik::Test::FakeTelemetrySource source;
    for (int i = 0; i < 6; ++i) {
        source.states.robotAxes.push_back(MakeState(i == 2 ? 1 : 0));
    }
    source.states.ioModules.push_back(std::make_shared<NamedState>("na"));
    // The eleven values not listed are zero, and each of the 16 appears in the joined text.
    float const temperatures[16] = {23.456f, 0.0f, 1234.5f, 22.47f, 100.0f};
    std::copy(std::begin(temperatures), std::end(temperatures), std::begin(source.temperatures));
    source.program.files = {"Programs/sub/pick.xml", "a.xml", "b.xml"};
    source.program.loadedName = "Programs/sub/pick.xml";
    source.program.activeIndex = 0;
    source.program.currentCommand = -1;
    source.program.activeCommandCount = 12;

    Cloud::TelemetryData data;
    data.CollectData(&source);
    EXPECT_EQ(data.texts[0], "error"); // the merged long text
    EXPECT_EQ(data.texts[1], "ERR");
    // Always 16 places: six axes, then the IO module, whose "na" is written "n/a", then nine
    // unused places filled with "n/a".
    EXPECT_EQ(data.texts[2], "NoError-NoError-ERR-NoError-NoError-NoError-n/a-n/a-n/a-n/a-n/a-n/a-n/a-n/a-n/a-n/a");
    // Three significant digits: 23.456 becomes 23.5, and 1234.5 needs an exponent, 1.23e+03.
    EXPECT_EQ(data.texts[3], "23.5 0 1.23e+03 22.5 100 0 0 0 0 0 0 0 0 0 0 0");
    EXPECT_EQ(data.texts[4], "pick.xml");
    EXPECT_EQ(data.texts[5], "a.xml;b.xml");
    // The command is shown counted from one, so -1, no command, becomes 0 and 4 further below
    // becomes 5. The program index is shown as it is.
    EXPECT_EQ(data.texts[6], "Cmd 0 of 12 in Prog 0");
    EXPECT_EQ(data.texts[7], std::to_string(StateSingleton::m_Instance.GetSystemVar(SystemVar::UpTimeComplete)));

    struct Case {
        std::string loaded;
        std::string shown;
    };
    // Both kinds of path separator are cut, and both spellings of "not available" become "none",
    // while an empty name stays empty.
    for (Case const& c : {Case{"C:\\progs\\pick.xml", "pick.xml"}, Case{"n/a", "none"}, Case{"na", "none"},
                          Case{"", ""}}) {
        source.program.loadedName = c.loaded;
        Cloud::TelemetryData again;
        again.CollectData(&source);
        EXPECT_EQ(again.texts[4], c.shown) << c.loaded;
    }

    // More than 16 modules are cut to the first 16.
    for (int i = 0; i < 12; ++i) {
        // Makes 6 axes, 12 external axes and one IO module, 19 entries for 16 places.
        source.states.externalAxes.push_back(MakeState(0));
    }
    // Resets the whole program block, so the file list is empty and the command count is 0 in the
    // texts below.
    source.program = {};
    source.program.currentCommand = 4;
    source.program.activeIndex = 3;
    Cloud::TelemetryData many;
    many.CollectData(&source);
    std::string expected = "NoError-NoError-ERR-NoError-NoError-NoError";
    for (int i = 0; i < 10; ++i) {
        expected += "-NoError"; // the first ten external axes; the IO module is beyond 16
    }
    EXPECT_EQ(many.texts[2], expected);
    EXPECT_EQ(many.texts[5], "");
    EXPECT_EQ(many.texts[6], "Cmd 5 of 0 in Prog 3");
}

TEST(MqttTelemetry, WithoutProtocolOrWithUnmergeableStatesTheHardwareTextsStayEmpty) {
    Tarvik::Test::FakeTelemetrySource source;
    // Without a protocol only the first four texts stay empty; the program texts are still
    // collected.
    source.hasProtocol = false;
    Cloud::TelemetryData data;
    data.CollectData(&source);
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(data.texts[static_cast<std::size_t>(i)], "");
    }
    EXPECT_EQ(data.texts[6], "Cmd 0 of 0 in Prog 0");

    Tarvik::Test::LogCapture logs;
    source.hasProtocol = true;
    source.states.robotAxes = {MakeState(0, 1), MakeState(0, 2)}; // different families
    Cloud::TelemetryData broken;
    // The failed merge does not reach the caller as an exception. It is logged, and the texts due
    // after it stay empty.
    broken.CollectData(&source);
    EXPECT_EQ(broken.texts[0], "");
    EXPECT_EQ(broken.texts[6], ""); // the collection stopped
    EXPECT_TRUE(logs.Contains(Logging::LogLevel::ERROR,
                              "Cloud: Exception while collecting data: can not merge hardware states of different type"));
}

TEST(MqttTelemetry, PictureSlotsPublishOnChangeNewerPicturesAndOnceWhenPicturesStop) {
    Tarvik::Test::FakeTelemetrySource source;
    // Each camera entry pairs a number with the picture's bytes. While the pair stays the same, a
    // slot reports nothing new.
    source.cameras["Bench"] = std::make_pair(int64_t{100}, std::vector<unsigned char>{0xFF, 0xD8, 0xFF, 0xD9});
    Cloud::CameraData slot;
    EXPECT_TRUE(slot.CollectData(&source)); // first time: no camera name, one empty message
    EXPECT_FALSE(slot.hasPicture);
    EXPECT_FALSE(slot.CollectData(&source));
    slot.SetCameraName("Bench");
    EXPECT_TRUE(slot.CollectData(&source));
    EXPECT_TRUE(slot.hasPicture);
    EXPECT_EQ(slot.pictureBytes, (std::vector<unsigned char>{0xFF, 0xD8, 0xFF, 0xD9}));
    EXPECT_FALSE(slot.CollectData(&source)); // same picture
    source.cameras["Bench"] = std::make_pair(int64_t{101}, std::vector<unsigned char>{0xFF, 0xD8, 0x01, 0xFF, 0xD9});
    EXPECT_TRUE(slot.CollectData(&source));
    EXPECT_EQ(slot.pictureBytes.size(), 5u);
    // The camera is still known but has no picture. The slot reports this once, so that the old
    // picture is replaced by an empty message, and is then quiet.
    source.cameras["Bench"] = std::nullopt;
    EXPECT_TRUE(slot.CollectData(&source)); // once empty
    EXPECT_FALSE(slot.hasPicture);
    EXPECT_FALSE(slot.CollectData(&source));
    slot.SetCameraName("Missing");
    EXPECT_TRUE(slot.CollectData(&source)); // changed: one empty message
    EXPECT_FALSE(slot.CollectData(&source));
}

} // namespace
} // namespace Tarvik
