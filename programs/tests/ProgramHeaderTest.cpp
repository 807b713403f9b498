// The header check compares a program's "Header" with the robot it is
// loaded on.

#include "programs/tests/LoaderTestSupport.h"

namespace Tarvik::Programs::LoaderTest {
namespace {

using Logging::LogLevel;

// One row per test. The header attributes are pasted into the program as they stand, and the two
// expected texts are looked for only when the row names a refusal.
struct HeaderCase {
    char const* name;
    char const* attributes; // of the Header element
    int velocitySetting;    // of the interpreter
    char const* gripper;    // of the controller
    char const* refusal;    // empty: accepted
    char const* shown;      // shown with the refusal
};

// Serves a wrong name and a wrong type alike. Of the type only the last part of the path counts,
// with either slash: "Other\Grendle6" matches "MyRobots/Folder/Grendle6", "Folder/Grendle4"
// doesn't.
char const* const kDifferentRobot = "Consistency check failed: program was created for a different robot type!";
// Takes precedence over a wrong velocity setting: the row with both faults expects this text.
char const* const kOlder =
    "Version check failed: program was created with older version of Ludvale/Pemrose (need V15-XXX)";
char const* const kNewer =
    "Version check failed: program was created with newer version of Ludvale/Pemrose (need V15-XXX)";

// The controller is robot "Arm1" of type "MyRobots/Folder/Grendle6" with
// velocity setting 0 unless the case says otherwise.
HeaderCase const kCases[] = {
    {"OnlySoftwareSkipsTheCheck", "Software=\"T614-14-001\"", 0, "Gripper1", "", ""},
    {"NoAttributesSkipTheCheck", "", 0, "Gripper1", "", ""},
    {"NegativeVelocityCountsAsAbsent", "VelocitySetting=\"-4\" Software=\"T614-14\"", 0, "Gripper1", "", ""},
    {"MatchingHeaderIsAccepted",
     "Software=\"T614-15-100\" RobotName=\"Arm1\" RobotType=\"Other\\Grendle6\" GripperType=\"Gripper1\" "
     "VelocitySetting=\"0\"",
     0, "Gripper1", "", ""},
    {"OlderVersion", "RobotName=\"Arm1\" Software=\"T614-14-001\"", 0, "", kOlder, "Error: wrong program version"},
    {"NewerVersion", "RobotName=\"Arm1\" Software=\"T614-16-001\"", 0, "", kNewer, "Error: wrong program version"},
    {"SoftwareWithoutMarkerIsVersion15", "RobotName=\"Arm1\" Software=\"Editor 3\"", 0, "", "", ""},
    {"UnreadableVersionIsVersion15", "RobotName=\"Arm1\" Software=\"T614-x\"", 0, "", "", ""},
    {"OtherVelocitySettingSameRobot", "RobotName=\"Arm1\" VelocitySetting=\"1\"", 0, "",
     "Consistency check failed: program was created for a different velocity/voltage setting!",
     "Error: prog uses wrong config"},
    {"OtherVelocitySettingOtherRobot", "RobotName=\"Arm2\" VelocitySetting=\"1\"", 0, "", kDifferentRobot,
     "Error: prog for different robot"},
    {"OtherVelocitySettingOldVersion", "VelocitySetting=\"1\" Software=\"T614-14\"", 0, "", kOlder,
     "Error: wrong program version"},
    {"VelocitySettingThatIsNoNumberReadsAsZero", "VelocitySetting=\"fast\"", 0, "", "", ""},
    {"OtherRobotName", "RobotName=\"Arm2\"", 0, "", kDifferentRobot, "Error: prog for different robot"},
    {"OtherRobotType", "RobotType=\"Folder/Grendle4\"", 0, "", kDifferentRobot, "Error: prog for different robot"},
    {"RobotNameIsCaseSensitive", "RobotName=\"arm1\"", 0, "", kDifferentRobot, "Error: prog for different robot"},
    {"NoGripperOnAControllerWithOne", "RobotName=\"Arm1\"", 0, "Gripper1",
     "Consistency check failed: program was created for a different gripper type!", "Error: prog uses wrong gripper"},
    {"NoGripperOnAControllerWithout", "RobotName=\"Arm1\"", 0, "", "", ""},
    {"AnyGripperOnAControllerWithout", "RobotName=\"Arm1\" GripperType=\"Gripper2\"", 0, "", "", ""},
};

class ProgramHeader : public ProgramFolder, public ::testing::WithParamInterface<HeaderCase> {
protected:
    // The robot's data sits in a singleton that outlives the test, so the old values are kept
    // before they are overwritten. Loading happens later in the test body, which then sees the
    // case's values.
    ProgramHeader() {
        auto& state = StateSingleton::m_Instance;
        m_Old = {state.robotName, state.robotType, state.robotGripper};
        state.robotName = "Arm1";
        state.robotType = "MyRobots/Folder/Grendle6";
        state.robotGripper = GetParam().gripper;
        ipo.velocitySetting = GetParam().velocitySetting;
    }
    // Restores in the destructor, which also runs when an assertion ends the test early. The
    // indices must follow the order in which the constructor filled m_Old.
    ~ProgramHeader() override {
        auto& state = StateSingleton::m_Instance;
        state.robotName = m_Old[0];
        state.robotType = m_Old[1];
        state.robotGripper = m_Old[2];
    }

    std::array<std::string, 3> m_Old;
};

TEST_P(ProgramHeader, AcceptsOrRefusesWithItsText) {
    HeaderCase const& c = GetParam();
    WriteProgram("p.xml", std::string("<Header ") + c.attributes + "/>\n<Comment Descr=\"x\"/>");
    int const result = Load("p.xml", false);
    // Wrapped in a string to compare the text, not the pointer. An accepted header ends here, as
    // there is no message to look for.
    if (std::string(c.refusal).empty()) {
        EXPECT_EQ(result, 0);
        return;
    }
    // The return value of a load refused by the header check.
    EXPECT_EQ(result, -3);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, std::string("Could not parse program p.xml: ") + c.refusal));
    EXPECT_TRUE(Shown(c.shown));
}

// The row's name becomes part of the test name, so it has to be unique and made of letters and
// digits.
INSTANTIATE_TEST_SUITE_P(Cases, ProgramHeader, ::testing::ValuesIn(kCases),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(ProgramFolder, HeaderCheckLogsBothSidesAndCanBeSkipped) {
    auto& state = StateSingleton::m_Instance;
    // Only the name is changed here, so only the name is restored, in the last line. An ASSERT in
    // between would leave the test before that line and pass "Arm1" on to the tests after it.
    std::string const oldName = state.robotName;
    state.robotName = "Arm1";
    // The unreadable version is logged but counts as 15, so the refusal comes from the name
    // "Arm2".
    WriteProgram("other.xml", "<Header RobotName=\"Arm2\" Software=\"T614-x\"/>\n<Comment Descr=\"x\"/>");
    EXPECT_EQ(Load("other.xml", false), -3);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not parse software version number in program"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO.LoadProgram: Consistency check:"));
    // Attributes the header lacks are logged as empty texts, and a missing velocity setting as -1,
    // which is why a negative one counts as absent.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Program:  Robot Name=\"Arm2\"  type=\"\" gripper=\"\" "
                                              "velocitySetting=\"-1\" sw version=\"T614-x\""));
    ipo.programs.clear();
    // The same file as before: with the flag set, the wrong robot name no longer stops the load
    // and leaves only a warning.
    ipo.ignoreConsistencyCheck = true;
    EXPECT_EQ(Load("other.xml", false), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "IPO: Consistency check skipped (flagIgnoreConsistencyCheck in project "
                                              "file is set to true)"));
    state.robotName = oldName;
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest
