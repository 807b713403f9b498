/*
 * Drives the configuration commands for limits, gantry, ground plate, brake, external axes, tool,
 * referencing and virtual box through a connected client and checks the text replies, the robot's
 * state and the written XML. A typical test builds a ConfigSystem, connects, sends a numbered
 * frame and takes the CONFIG replies in order, so a reply left unread would be mistaken for the
 * answer to the next frame. Frames that get no answer are followed by a query whose reply marks
 * the end of the silence. The operation mode and the gripper name live in StateSingleton, outside
 * the ConfigSystem a test creates.
 */
#include "app/tests/OvixConfigTestSupport.h"
#include "interface/tests/OvixProgramTestSupport.h"

#include "testsupport/SetPointJudge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::ConfigClients;
using Test::ConfigSystem;
using Test::ExpectConfigReplies;
using Test::NextConfig;
using Test::Words;
using Limit = Kinematic::RobotKinematic::Limit;

// Copies the nine limit pairs out of the kinematic, so a result taken before a frame stays
// comparable after it. Entries 0 to 5 are the robot joints and the rest the external axes, which
// makes E1 entry 6.
std::vector<Limit> Limits(RobotMaster const& robot) {
    Limit limits[9];
    robot.kinematic->GetMinMaxValues(limits);
    return {std::begin(limits), std::end(limits)};
}

TEST(OvixConfigLimits, LimitsTheFrameCarriesChangeAndTheOthersStay) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    std::vector<Limit> const before = Limits(robot);

    client->Send(1, "CONFIG SetKinematicLimits -100 100 -45.5 120.25");
    std::vector<std::string> const words = Words(NextConfig(*client));
    // CONFIG and KinematicLimits are the two leading words. The twelve numbers are the pairs of
    // all six robot joints, although the frame carried only two pairs.
    ASSERT_EQ(words.size(), 2u + 12u);
    EXPECT_EQ(words[1], "KinematicLimits");
    // The report prints values without padding zeros, so the words can be compared as text with
    // what was sent.
    EXPECT_EQ((std::vector<std::string>(words.begin() + 2, words.begin() + 6)),
              (std::vector<std::string>{"-100", "100", "-45.5", "120.25"}));
    std::vector<Limit> const after = Limits(robot);
    EXPECT_EQ(after[0], Limit(-100.0f, 100.0f));
    EXPECT_EQ(after[1], Limit(-45.5f, 120.25f));
    for (int i = 2; i < 9; ++i) {
        EXPECT_EQ(after[i], before[i]) << "joint " << i;
    }
    // Written to the robot ini file.
    tinyxml2::XMLElement const* ini = system.WrittenRobotIni();
    // The ASSERT forms stop the test here, because the next lines go through these pointers.
    ASSERT_NE(ini, nullptr);
    ASSERT_NE(ini->FirstChildElement("SoftwareMinMax"), nullptr);
    EXPECT_FLOAT_EQ(ini->FirstChildElement("SoftwareMinMax")->FloatAttribute("A2Max"), 120.25f);

    // Pairs after the six robot joints are E1 and E2; five significant digits in the report.
    client->Send(2, "CONFIG SetKinematicLimits 1 2 3 4 5 6 7 8 9 10 11 12 -500 2500 -7 7 123.456789");
    std::vector<std::string> const report = Words(NextConfig(*client));
    // The report stays at 14 words although the frame also set external axes: their limits are
    // stored but not listed.
    ASSERT_EQ(report.size(), 14u);
    EXPECT_EQ(report[2], "1");
    // Seventeen values make eight pairs, which fill entries 0 to 7. The seventeenth value has no
    // partner, so entry 8 keeps the limit from before the first frame.
    std::vector<Limit> const external = Limits(robot);
    EXPECT_EQ(external[6], Limit(-500.0f, 2500.0f));
    EXPECT_EQ(external[7], Limit(-7.0f, 7.0f));
    EXPECT_EQ(external[8], before[8]); // the odd last value is ignored

    // One value is not enough: nothing changes and nothing is answered.
    client->Send(3, "CONFIG SetKinematicLimits 5");
    // The query marks the end of the wait. Had the single-value frame been answered, NextConfig
    // would return that answer first and the prefix check would fail.
    client->Send(4, "CONFIG GetGantryLength");
    // rfind with position 0 can match only at the start of the text, so a result of 0 means that
    // the reply begins with this prefix.
    EXPECT_EQ(NextConfig(*client).rfind("CONFIG GantryLength ", 0), 0u);
    EXPECT_EQ(Limits(robot), external);
}

// Values are taken from the left and absent ones keep their stored length: after 100 200 300, a
// lone 150 gives 150 200 300. A frame without values changes nothing, yet it is still answered
// with the stored lengths and logs an error.
TEST(OvixConfigGantry, LengthsKeepWhatTheFrameDoesNotCarry) {
    ConfigSystem system;
    auto client = system.Connect();
    // Created before the frames are sent, so that the error raised by the third one falls within
    // its lifetime.
    Tarvik::Test::LogCapture log;
    ExpectConfigReplies(*client, 1,
                        {{"CONFIG SetGantryLength 100 200 300", "CONFIG GantryLength 100.000000 200.000000 300.000000"},
                         {"CONFIG SetGantryLength 150", "CONFIG GantryLength 150.000000 200.000000 300.000000"},
                         {"CONFIG SetGantryLength", "CONFIG GantryLength 150.000000 200.000000 300.000000"}});
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Ovix-Server: Got gantry axis lengths message without parameters"));
}

// Each pair of plate bounds is put in order, so 10 -10 is stored as minimum -10 and maximum 10.
// The plate needs five values and the offset six. A shorter frame is answered with the stored
// values, which is why the second reply of each kind equals the first.
TEST(OvixConfigView, GroundPlateAndRobotOffsetRoundTripAndPersist) {
    ConfigSystem system;
    auto client = system.Connect();
    ExpectConfigReplies(
        *client, 1,
        {{"CONFIG SetGroundPlate 10 -10 5 -5 2.5",
          "CONFIG GroundPlate -10.000000 10.000000 -5.000000 5.000000 2.500000"},
         {"CONFIG SetGroundPlate 1 2 3", "CONFIG GroundPlate -10.000000 10.000000 -5.000000 5.000000 2.500000"},
         {"CONFIG SetRobotOffset 100 -50.5 0 0 0 90",
          "CONFIG RobotOffset 100.000000 -50.500000 0.000000 0.000000 0.000000 90.000000"},
         {"CONFIG SetRobotOffset 1 2 3 4 5",
          "CONFIG RobotOffset 100.000000 -50.500000 0.000000 0.000000 0.000000 90.000000"}});

    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    tinyxml2::XMLElement const* robot = root->FirstChildElement("Robot");
    ASSERT_NE(robot, nullptr);
    // OffsetY is the second value of the complete SetRobotOffset frame, so the five-value frame
    // that came later did not reach the file either.
    EXPECT_DOUBLE_EQ(robot->DoubleAttribute("OffsetY"), -50.5);
    tinyxml2::XMLElement const* environment = root->FirstChildElement("Environment");
    ASSERT_NE(environment, nullptr);
    ASSERT_NE(environment->FirstChildElement("GroundPlate"), nullptr);
    // The file holds the sorted bound: xMin is -10 although the frame named 10 first.
    EXPECT_DOUBLE_EQ(environment->FirstChildElement("GroundPlate")->DoubleAttribute("xMin"), -10.0);
}

// Channels may run from -1 to 63 and delays may not be negative. Completeness counts before range:
// 70 alone would be out of range as a channel, but the frame lacks three values and is answered
// with the stored brake and no error. With all four values present, a single bad one, such as
// channel 64 or delay -1, refuses the whole frame.
TEST(OvixConfigBrake, AllFourValuesInRangeAreNeededAndPersist) {
    struct Case {
        char const* values;
        char const* reply;
        bool refused; // a value out of range: "CONFIGERROR SetBrake value_out_of_range" comes first
    };
    // The robot starts with brake -1, delay 500, E-stop -1, delay 0.
    Case const cases[] = {
        {"5 200 7 10", "CONFIG Brake 5 200 7 10", false},   {"-1 0 -1 0", "CONFIG Brake -1 0 -1 0", false},
        {"63 0 63 0", "CONFIG Brake 63 0 63 0", false},     {"70", "CONFIG Brake -1 500 -1 0", false},
        {"5 200 7", "CONFIG Brake -1 500 -1 0", false},     {"64 200 7 10", "CONFIG Brake -1 500 -1 0", true},
        {"5 200 -2 10", "CONFIG Brake -1 500 -1 0", true},  {"5 -1 7 10", "CONFIG Brake -1 500 -1 0", true},
        {"5 200 7 -10", "CONFIG Brake -1 500 -1 0", true},  {"", "CONFIG Brake -1 500 -1 0", false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.values);
        // A new system for each case, so that every frame meets the starting values -1 500 -1 0.
        // With a shared one, the accepted 5 200 7 10 would show up in the replies of later
        // refusals.
        ConfigSystem system;
        auto client = system.Connect();
        std::string const frame = std::string("CONFIG SetBrake ") + c.values;
        if (c.refused) {
            client->Send(1, frame);
            // A refused frame gives two replies, the error and then the unchanged brake. Both have
            // to be read before the query below, or its expected reply would be compared with a
            // leftover.
            EXPECT_EQ(NextConfig(*client), "CONFIGERROR SetBrake value_out_of_range");
            EXPECT_EQ(NextConfig(*client), c.reply);
            ExpectConfigReplies(*client, 2, {{"CONFIG GetBrake", c.reply}});
        } else {
            ExpectConfigReplies(*client, 1, {{frame, c.reply}, {"CONFIG GetBrake", c.reply}});
        }
    }
    // The loop checks replies only. This system takes the accepted frame once more to see which
    // XML element and attribute each of the four values ends up in.
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(3, "CONFIG SetBrake 5 200 7 10");
    EXPECT_EQ(NextConfig(*client), "CONFIG Brake 5 200 7 10");
    tinyxml2::XMLElement const* ini = system.WrittenRobotIni();
    ASSERT_NE(ini, nullptr);
    ASSERT_NE(ini->FirstChildElement("Brake"), nullptr);
    ASSERT_NE(ini->FirstChildElement("EStopMonitoring"), nullptr);
    EXPECT_EQ(ini->FirstChildElement("Brake")->IntAttribute("DOutChannel"), 5);
    EXPECT_EQ(ini->FirstChildElement("Brake")->IntAttribute("DelayMS"), 200);
    EXPECT_EQ(ini->FirstChildElement("EStopMonitoring")->IntAttribute("DInChannel"), 7);
    EXPECT_EQ(ini->FirstChildElement("EStopMonitoring")->IntAttribute("Delay"), 10);
}

// The record starts with the slot number and ends with the controller type. The checks below read
// 40 as the CAN id and 90 as the direction angle. The count of axes is not part of it and is put
// in front by the sender.
constexpr char const* TrackRecord = "0 na Independent Position 40 1000 0 2500 500 1000 5000 90 0 1 0 0.01 0 1 0 BLDC";

TEST(OvixConfigExternalAxes, RecordRoundTripsThroughTheReport) {
    ConfigSystem system;
    auto client = system.Connect();
    // The 1 is the count, followed by slot 0 from the record. A count of 1 leaves room for slot 0
    // only.
    client->Send(1, std::string("CONFIG SetExternalAxis 1 ") + TrackRecord);
    // A set frame is answered with a line starting with CONFIG Axes. It is read here so that the
    // next NextConfig returns the report.
    EXPECT_EQ(NextConfig(*client).rfind("CONFIG Axes", 0), 0u);
    client->Send(2, "CONFIG GetExternalAxes2");
    std::string const line = NextConfig(*client);
    // The whole line is compared as text, so the order of the fields, the number format and the
    // type word must all survive storing and reporting.
    EXPECT_EQ(line, std::string("CONFIG ExternalAxis 1 ") + TrackRecord);
    Hardware::ExternalAxis const& axis = system.robot->GetExternalAxis(0);
    EXPECT_EQ(axis.canId, 40);
    EXPECT_EQ(axis.kinematic, Hardware::ExternalAxis::Independent);
    EXPECT_EQ(axis.controllerType, Hardware::ExternalAxis::BLDC);
    EXPECT_EQ(axis.directionAngleToY, 90);

    // The report after its count can be sent back unchanged.
    client->Send(3, "CONFIG SetExternalAxis " + line.substr(std::strlen("CONFIG ExternalAxis ")));
    EXPECT_EQ(NextConfig(*client).rfind("CONFIG Axes", 0), 0u);
    EXPECT_EQ(system.robot->GetExternalAxis(0), axis);

    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("ExternalAxis"), nullptr);
    EXPECT_EQ(root->FirstChildElement("ExternalAxis")->IntAttribute("ID"), 40);
}

// The first number of the frame is the count of slots to keep and the second the slot being
// written. Going from count 2 to count 1 drops slot 1 while slot 0 takes the new record, so one
// axis with id 42 remains.
TEST(OvixConfigExternalAxes, CountRemovesSurplusAxesAndZeroClears) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    // Takes one reply from the queue with each call, so it has to be called exactly once after
    // every accepted set frame.
    auto axes = [&client] { return NextConfig(*client).rfind("CONFIG Axes", 0) == 0; };
    client->Send(1, "CONFIG SetExternalAxis 2 0 na Dependent Position 40 1000 0 100 10 10 10 0 0 1 0");
    ASSERT_TRUE(axes());
    client->Send(2, "CONFIG SetExternalAxis 2 1 na Dependent Position 41 1000 0 100 10 10 10 0 0 1 0");
    ASSERT_TRUE(axes());
    EXPECT_EQ(robot.GetExternalAxisCount(), 2);
    client->Send(3, "CONFIG SetExternalAxis 1 0 na Dependent Velocity 42 1000 0 100 10 10 10 0 0 1 0");
    ASSERT_TRUE(axes());
    EXPECT_EQ(robot.GetExternalAxisCount(), 1);
    EXPECT_EQ(robot.GetExternalAxis(0).canId, 42);
    EXPECT_EQ(robot.GetExternalAxis(0).jointMode, Hardware::ExternalAxis::Velocity);

    Tarvik::Test::LogCapture log;
    // A count that is not 0 needs a complete record, and a negative count is no count.
    client->Send(4, "CONFIG SetExternalAxis 1 0 na");
    client->Send(4, "CONFIG SetExternalAxis -1 0 na Dependent Velocity 43 1000 0 100 10 10 10 0 0 1 0");
    // Neither of the two invalid frames is answered, so the next reply belongs to this query. It
    // still shows id 42 in velocity mode; 43 would mean that the record with count -1 had been
    // stored.
    client->Send(4, "CONFIG GetExternalAxes2");
    ASSERT_EQ(NextConfig(*client).rfind("CONFIG ExternalAxis 1 0 na Dependent Velocity 42 ", 0), 0u);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Ovix-Server: Invalid SetExternalAxis message"));

    // With a count of 0 no record is needed after the slot number.
    client->Send(5, "CONFIG SetExternalAxis 0 0");
    ASSERT_TRUE(axes());
    EXPECT_EQ(robot.GetExternalAxisCount(), 0);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Ovix-Server: Clearing external axes"));
    client->Send(6, "CONFIG GetExternalAxes2");
    EXPECT_EQ(NextConfig(*client), "CONFIG ExternalAxis 0 0");
}

// Axes with a free slot below them: the report lists every present slot with
// its number (the count is the slots in use), the project file keeps each at
// its number, a line of the report sent back keeps its slot, and a count of 0
// clears them.
TEST(OvixConfigExternalAxes, AxesBehindAFreeSlotKeepTheirSlotsInTheReportAndTheProjectFile) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    auto axes = [&client] { return NextConfig(*client).rfind("CONFIG Axes", 0) == 0; };
    // Starts with a space because it is appended directly behind the CAN id.
    constexpr char const* Tail = " 1000 0 100 10 10 10 0 0 1 0";
    int id = 1;
    // Collects a report of unknown length by asking twice and reading until the first line comes
    // round again. With E1 and E3 the replies are 40, 44, 40, 44: the third equals the first and
    // ends the loop, leaving one line to drain. This relies on the lines of a report differing
    // from each other, which their slot numbers ensure.
    auto report = [&] {
        client->Send(id++, "CONFIG GetExternalAxes2");
        std::vector<std::string> lines{NextConfig(*client)};
        // The lines of one report follow each other: a second one is asked
        // for to mark its end.
        client->Send(id++, "CONFIG GetExternalAxes2");
        for (std::string line = NextConfig(*client); line != lines.front(); line = NextConfig(*client)) {
            lines.push_back(line);
        }
        // Starts at 1 because the loop above has already taken the first line of the second
        // report. Lines left behind would be read as the answer to the next set frame.
        for (std::size_t i = 1; i < lines.size(); ++i) {
            NextConfig(*client); // the rest of the second report
        }
        return lines;
    };
    // Lists the axes in the order of the file. The default of -1 makes a missing attribute
    // visible, as no expected pair contains it. Without a document the list is empty.
    auto slotsInFile = [&] {
        std::vector<std::pair<int, int>> numbers; // (Number, ID)
        tinyxml2::XMLElement const* root = system.WrittenProject();
        for (auto const* e = root != nullptr ? root->FirstChildElement("ExternalAxis") : nullptr; e != nullptr;
             e = e->NextSiblingElement("ExternalAxis")) {
            numbers.emplace_back(e->IntAttribute("Number", -1), e->IntAttribute("ID", -1));
        }
        return numbers;
    };

    // E2 alone.
    client->Send(id++, std::string("CONFIG SetExternalAxis 2 1 na Independent Position 128") + Tail);
    ASSERT_TRUE(axes());
    std::vector<std::string> const e2 = report();
    ASSERT_EQ(e2.size(), 1u);
    EXPECT_EQ(e2[0].rfind("CONFIG ExternalAxis 2 1 na Independent Position 128 ", 0), 0u) << e2[0];
    EXPECT_EQ(robot.GetExternalAxes()[1]->canId, 128);
    EXPECT_EQ(slotsInFile(), (std::vector<std::pair<int, int>>{{1, 128}}));
    // Sent back, the line keeps E2 at E2.
    client->Send(id++, "CONFIG SetExternalAxis " + e2[0].substr(std::strlen("CONFIG ExternalAxis ")));
    ASSERT_TRUE(axes());
    // Slots are optional values. E1 has to stay empty, which shows that the resent line was not
    // moved down to the first free slot.
    EXPECT_FALSE(robot.GetExternalAxes()[0].has_value());
    EXPECT_EQ(robot.GetExternalAxes()[1]->canId, 128);

    // A count of 0 clears E2 alone too.
    client->Send(id++, "CONFIG SetExternalAxis 0 0");
    ASSERT_TRUE(axes());
    EXPECT_EQ(RobotMaster::ExternalSlotCount(robot.GetExternalAxes()), 0);
    EXPECT_EQ(report(), std::vector<std::string>{"CONFIG ExternalAxis 0 0"});
    EXPECT_TRUE(slotsInFile().empty());

    // E1 and E3.
    client->Send(id++, std::string("CONFIG SetExternalAxis 3 2 na Dependent Position 44") + Tail);
    ASSERT_TRUE(axes());
    client->Send(id++, std::string("CONFIG SetExternalAxis 3 0 na Dependent Position 40") + Tail);
    ASSERT_TRUE(axes());
    std::vector<std::string> const e1e3 = report();
    ASSERT_EQ(e1e3.size(), 2u);
    EXPECT_EQ(e1e3[0].rfind("CONFIG ExternalAxis 3 0 na Dependent Position 40 ", 0), 0u) << e1e3[0];
    EXPECT_EQ(e1e3[1].rfind("CONFIG ExternalAxis 3 2 na Dependent Position 44 ", 0), 0u) << e1e3[1];
    EXPECT_EQ(slotsInFile(), (std::vector<std::pair<int, int>>{{0, 40}, {2, 44}}));
    // A count of 1 leaves E1 only: E3 goes although E2 is free.
    client->Send(id++, std::string("CONFIG SetExternalAxis 1 0 na Dependent Position 40") + Tail);
    ASSERT_TRUE(axes());
    // The slot count reaches up to the highest slot in use, so it falls from 3 to 1 once E3 is
    // gone. A count of 1 covers slot number 0 and nothing above it.
    EXPECT_EQ(RobotMaster::ExternalSlotCount(robot.GetExternalAxes()), 1);
    EXPECT_EQ(slotsInFile(), (std::vector<std::pair<int, int>>{{0, 40}}));
}

// The angles fit rounding down to a quarter turn with one degree of slack: 88.9 gives 0 but 89
// gives 90, and 269 gives 270. A negative angle wraps round, so -45 goes down to -90 and is stored
// as 270.
TEST(OvixConfigExternalAxes, DirectionAngleAndControllerTypeFromTheRecord) {
    struct Case {
        char const* tail; // after Offset
        float angle;
        int direction;
        Hardware::ExternalAxis::ControllerType controller;
    };
    // The tail decides the controller type. Nothing at all gives Stepper, a lone 0.01 gives BLDC,
    // and a closing word that names no known type gives Other. The last case shows that the type
    // word may be written in lower case.
    Case const cases[] = {
        {"", -45.0f, 270, Hardware::ExternalAxis::Stepper}, // detected from the default scale
        {"", 88.9f, 0, Hardware::ExternalAxis::Stepper},
        {"", 89.0f, 90, Hardware::ExternalAxis::Stepper},
        {"", 180.0f, 180, Hardware::ExternalAxis::Stepper},
        {"", 269.0f, 270, Hardware::ExternalAxis::Stepper},
        {" 0.01 0 1 0", 0.0f, 0, Hardware::ExternalAxis::Other}, // the closing word as the type word
        {" 0.01", 0.0f, 0, Hardware::ExternalAxis::BLDC},
        {" 0.3125 -25.6 1 0 stepper", 0.0f, 0, Hardware::ExternalAxis::Stepper},
    };
    // One system can serve all cases, because each frame carries a full record for slot 0 and so
    // replaces the axis of the case before.
    ConfigSystem system;
    auto client = system.Connect();
    for (Case const& c : cases) {
        std::ostringstream frame;
        frame << "CONFIG SetExternalAxis 1 0 na Dependent Position 40 1000 0 100 10 10 10 " << c.angle << " 0 1 0"
              << c.tail;
        SCOPED_TRACE(frame.str());
        client->Send(1, frame.str());
        ASSERT_EQ(NextConfig(*client).rfind("CONFIG Axes", 0), 0u);
        Hardware::ExternalAxis const& axis = system.robot->GetExternalAxis(0);
        EXPECT_EQ(axis.directionAngleToY, c.direction);
        EXPECT_EQ(axis.controllerType, c.controller);
    }
}

TEST(OvixConfigTool, ToolNamesResolveBelowTheToolsFolder) {
    ConfigSystem system;
    // The folder must exist first, since ofstream creates files but no directories. The streams
    // below are temporaries that close at the end of their statement, so the content is on disk
    // before a client asks for the tool.
    std::filesystem::create_directories(system.dir / "Data" / "Tools");
    std::ofstream(system.dir / "Data" / "Tools" / "Gripper2F")
        << "<Tool><OFFSET OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"95\" OffsetA=\"0\" OffsetB=\"0\" OffsetC=\"0\"/>"
           "<KINEMATIC Motion=\"Digital\" MotionVel=\"3\"/>"
           "<INTERFACE Protocol=\"Digital1Channel\" ChannelEnable=\"4\" ChannelOpenClose=\"3\"/></Tool>";
    // A valid tool file outside the tools folder.
    std::ofstream(system.dir / "Data" / "Outside")
        << "<Tool><INTERFACE Protocol=\"Digital1Channel\" ChannelEnable=\"4\" ChannelOpenClose=\"3\"/></Tool>";
    auto client = system.Connect();

    client->Send(1, "CONFIG SetTool none false");
    EXPECT_EQ(NextConfig(*client), "CONFIG Tool none false");

    client->Send(2, "CONFIG SetTool Gripper2F true");
    EXPECT_EQ(NextConfig(*client), "CONFIG Tool Gripper2F true");
    // The reply alone would not show that the tool is in use, so the name in the shared state and
    // the one in the project file are checked as well.
    EXPECT_EQ(StateSingleton::GetRobotGripper(), "Gripper2F");
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->FirstChildElement("Robot")->Attribute("Tool"), "Gripper2F");

    // The first name does not exist and the others point out of the tools folder with either kind
    // of slash or an absolute path. Outside is a valid tool file, so its refusal comes from where
    // it lies and not from its content.
    for (char const* name : {"Missing", "..\\Outside", "../Outside", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        client->Send(3, std::string("CONFIG SetTool ") + name + " true");
        EXPECT_EQ(NextConfig(*client), "CONFIGERROR Tool invalid_file");
        // After such a failure the tool is none and no longer Gripper2F, while the flag from the
        // frame is still taken. The error line comes before the state line.
        EXPECT_EQ(NextConfig(*client), "CONFIG Tool none true");
        EXPECT_EQ(StateSingleton::GetRobotGripper(), "");
    }
    // The mode belongs to the process-wide state and would otherwise carry over into tests that
    // run later.
    StateSingleton::m_Instance.opMode = NORMAL;
}

// The shipped gantry sample moved by a client's Cartesian move-to: a tool
// change asked for while it moves is refused with its reason, the tool and
// the project stay as they are, and the move goes on to its end within every
// joint's limits; at rest the same change is taken, saved, and moves no joint.
TEST(OvixConfigTool, AToolChangeWhileTheGantryMovesIsRefusedAndTakenAtRest) {
    ConfigSystem system(
        {},
        [](std::filesystem::path const& data) {
            // The callback fills the data folder with the repository's tools, so that
            // Grippers/Vacuum.xml can be loaded from the temporary project.
            std::filesystem::copy(std::filesystem::path(TARVIK_SOURCE_DIR) / "Data" / "Tools", data / "Tools",
                                  std::filesystem::copy_options::recursive);
        },
        "Gantry2Wrist");
    RobotMaster& robot = *system.robot;
    Tarvik::Test::PrepareInterpreters(robot);
    auto client = system.Connect();
    ASSERT_NE(system.WrittenProject(), nullptr);
    // Asking also resets the mark. Without this call the check after the move would report the
    // write made just above.
    system.project->IsProjectFileUpdateNotificationScheduled(); // forgets that write
    auto projectText = [&] {
        std::ifstream in(system.dir / "Data" / "Projects" / "Test.prj");
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::string const savedBefore = projectText();
    // Copies the set points of the sample's five joints, so earlier samples do not change with the
    // working state.
    auto setPoints = [&] {
        return std::vector<double>(robot.workingState.posJointSetPoint, robot.workingState.posJointSetPoint + 5);
    };
    // The client's frames of interest, read between cycles without waiting.
    auto poll = [&](std::vector<std::string>& seen) {
        while (auto frame = client->WaitFor(
                   [](std::string const& t) {
                       return t.rfind("CONFIG", 0) == 0 || t.rfind("MOVETOEXEC", 0) == 0 ||
                              t.rfind("INFO Version ", 0) == 0;
                   },
                   std::chrono::milliseconds(0))) {
            seen.push_back(frame->text);
        }
    };
    // Runs the control cycle by hand until the condition holds or the deadline passes. The judge
    // gets one sample per tick, so no step between set points escapes it. The condition is
    // evaluated once before each tick and once more for the return value, which matters for
    // conditions that count their calls.
    auto runUntil = [&](std::vector<std::string>& seen, std::function<bool()> const& done,
                        Tarvik::Test::SetPointJudge* judge) {
        auto const end = std::chrono::steady_clock::now() + Tarvik::Test::Deadline;
        while (!done() && std::chrono::steady_clock::now() < end) {
            system.Tick();
            if (judge != nullptr) {
                judge->Add(setPoints());
            }
            poll(seen);
            // Gives other threads a chance to run between cycles, as this loop never blocks.
            std::this_thread::yield();
        }
        return done();
    };
    auto has = [](std::vector<std::string> const& seen, std::string const& prefix) {
        return std::any_of(seen.begin(), seen.end(), [&](std::string const& t) { return t.rfind(prefix, 0) == 0; });
    };

    // To the start of the move.
    std::vector<std::string> seen;
    client->Send(1, "CMD Move Joint 200 300 200 10 30 0 0 0 0 50");
    ASSERT_TRUE(runUntil(
        seen, [&] { return has(seen, "MOVETOEXECEND "); }, nullptr))
        << ::testing::PrintToString(seen);

    // 300 mm along x at 150 mm/s; the change is asked for 1 s into it.
    DataTypes::Matrix44 const& tcp = robot.workingState.posCartRobot;
    std::ostringstream move;
    move << "CMD Move Cart " << tcp(0, 3) + 300.0f << ' ' << tcp(1, 3) << ' ' << tcp(2, 3) << ' '
         << robot.workingState.a << ' ' << robot.workingState.b << ' ' << robot.workingState.c << " 0 0 0 150";
    // The end message of the first move must go, or the later check for MOVETOEXECEND would pass
    // without the second move having finished.
    seen.clear();
    client->Send(2, move.str());
    // Both lists have one entry per joint, in the order of the set points. The cycle time is
    // converted from milliseconds to seconds.
    Tarvik::Test::SetPointJudge judge({200, 200, 150, 90, 90}, {800, 800, 600, 300, 300}, robot.cycleTimeMs / 1000.0);
    int cycles = 0;
    ASSERT_TRUE(runUntil(
        seen,
        [&] {
            // The call count stands for the cycles: the hundredth call comes after 99 ticks. The
            // whole path takes about 2 s (300 mm at 150 mm/s), so the request lands near the
            // middle, and IsMoving confirms it.
            if (++cycles == 100) {
                EXPECT_TRUE(robot.IsMoving());
                client->Send(3, "CONFIG SetTool Grippers/Vacuum.xml true");
            }
            // The count guards the run state, which can still be STOPPED before the move has
            // begun. Waiting for the Tool reply as well makes sure that the answer has been read
            // when the run ends.
            return cycles > 100 && robot.ipoMoveTo.GetRunState() == Programs::IPO::STOPPED && has(seen, "CONFIG Tool ");
        },
        &judge))
        << ::testing::PrintToString(seen);
    std::vector<std::string> const expected{"CONFIGERROR Tool arm_moving", "CONFIG Tool none false"};
    std::vector<std::string> configs;
    // The move's own messages arrive among the replies, so only the CONFIG lines are compared.
    // Exact equality also rules out a second answer to the change.
    std::copy_if(seen.begin(), seen.end(), std::back_inserter(configs),
                 [](std::string const& t) { return t.rfind("CONFIG", 0) == 0; });
    EXPECT_EQ(configs, expected);
    // Everything the move reported has arrived once a later reply has.
    system.Tick(2);
    client->Send(5, "CMD GetVersion");
    ASSERT_TRUE(runUntil(
        seen, [&] { return has(seen, "INFO Version "); }, nullptr))
        << ::testing::PrintToString(seen);
    EXPECT_TRUE(has(seen, "MOVETOEXECEND ")) << ::testing::PrintToString(seen);
    EXPECT_FALSE(has(seen, "MOVETOEXECERROR ")) << ::testing::PrintToString(seen);
    EXPECT_TRUE(judge.Passed()) << judge.Report();
    EXPECT_EQ(StateSingleton::GetRobotGripper(), "");
    // Nothing is left to save: a forced write of what is pending writes nothing.
    system.project->UpdateConfiguration(system.robot, true);
    EXPECT_FALSE(system.project->IsProjectFileUpdateNotificationScheduled()) << "nothing saved";
    // Comparing the file's text catches any difference, not just one in the Tool attribute.
    EXPECT_EQ(projectText(), savedBefore);

    // At rest the change is taken and saved, and no joint moves.
    std::vector<double> const rest = setPoints();
    seen.clear();
    client->Send(4, "CONFIG SetTool Grippers/Vacuum.xml true");
    ASSERT_TRUE(runUntil(
        seen, [&] { return has(seen, "CONFIG Tool "); }, nullptr));
    // Comparing the full list means that an error line ahead of the reply would fail the test too.
    EXPECT_EQ(seen, (std::vector<std::string>{"CONFIG Tool Grippers/Vacuum.xml true"}));
    // A few more cycles, so that a joint movement caused by the new tool would have time to appear
    // in the set points.
    system.Tick(5);
    EXPECT_EQ(setPoints(), rest);
    EXPECT_EQ(StateSingleton::GetRobotGripper(), "Grippers/Vacuum.xml");
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    EXPECT_STREQ(root->FirstChildElement("Robot")->Attribute("Tool"), "Grippers/Vacuum.xml");
}

TEST(OvixConfigReferencing, ProgramRoundTripsAndMustStayBelowData) {
    ConfigSystem system;
    auto client = system.Connect();
    RobotMaster& robot = *system.robot;
    struct Case {
        char const* arguments;
        char const* reply;
    };
    // The cases build on each other and their order matters. A refused path changes neither part:
    // after the second case the flag is false, and the two frames with TRUE still report false.
    // n/a clears the program, which is stored as an empty string and reported as n/a again. The
    // flag is read without regard to case.
    Case const cases[] = {
        {"Programs/home.xml true", "CONFIG ReferencingProgram Programs/home.xml true"},
        {"Programs/home.xml", "CONFIG ReferencingProgram Programs/home.xml false"}, // closing word as the flag
        {"../../etc/passwd TRUE", "CONFIG ReferencingProgram Programs/home.xml false"},
        {"/etc/passwd TRUE", "CONFIG ReferencingProgram Programs/home.xml false"},
        {"", "CONFIG ReferencingProgram Programs/home.xml false"},
        {"n/a TRUE", "CONFIG ReferencingProgram n/a true"},
    };
    // All cases run on the same system, since the replies to refused frames show what an earlier
    // case stored.
    for (Case const& c : cases) {
        SCOPED_TRACE(c.arguments);
        client->Send(1, std::string("CONFIG SetReferencingProgram ") + c.arguments);
        EXPECT_EQ(NextConfig(*client), c.reply);
    }
    EXPECT_EQ(robot.referencingProgram, "");
    EXPECT_TRUE(robot.referencingProgramAfterRefAll);
    client->Send(2, "CONFIG GetReferencingProgram");
    EXPECT_EQ(NextConfig(*client), "CONFIG ReferencingProgram n/a true");
}

// The box needs its flag and six bounds. The second frame has only five, so even its false is not
// applied and the box stays enabled. That frame gets no answer, so the next CONFIG reply is the
// one to GetVBox.
TEST(OvixConfigVirtualBox, BoxRoundTripsAndAnIncompleteFrameChangesNothing) {
    ConfigSystem system;
    auto client = system.Connect();
    client->Send(1, "CONFIG SetVBox TRUE -800 800 -700 700 -100 1200.5");
    EXPECT_EQ(NextConfig(*client), "CONFIG VBox True -800 800 -700 700 -100 1200.5");
    EXPECT_TRUE(system.robot->kinematic->virtualBoxEnabled);
    client->Send(2, "CONFIG SetVBox false 1 2 3 4 5");
    client->Send(3, "CONFIG GetVBox");
    EXPECT_EQ(NextConfig(*client), "CONFIG VBox True -800 800 -700 700 -100 1200.5");
    tinyxml2::XMLElement const* root = system.WrittenProject();
    ASSERT_NE(root, nullptr);
    ASSERT_NE(root->FirstChildElement("VirtualBox"), nullptr);
    // yMin is the third bound of the frame and is written in the same short form as in the reply.
    EXPECT_STREQ(root->FirstChildElement("VirtualBox")->Attribute("yMin"), "-700");
}

TEST(OvixConfigReferencing, OffsetRequestsAnswerWithTheirOwnMessageId) {
    ConfigSystem system;
    auto client = system.Connect();
    struct Case {
        char const* body;
        char const* reply;
    };
    // The simulation has no referencing offsets.
    Case const cases[] = {
        {"CONFIG GetRefOffsets", "CONFIG GetRefOffsets FAILED"},
        {"CONFIG SetRefOffset X1 5", "CONFIG SetRefOffset INVALID_TYPE"},
        {"CONFIG SetRefOffset A9 5", "CONFIG SetRefOffset IDX_OUT_OF_RANGE"},
        {"CONFIG SetRefOffset a0 5", "CONFIG SetRefOffset IDX_OUT_OF_RANGE"},
        {"CONFIG SetRefOffset e1 5", "CONFIG SetRefOffset IDX_OUT_OF_RANGE"},
        {"CONFIG SetRefOffset A1 5", "CONFIG SetRefOffset FAILED"},
    };
    int id = 500;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.body);
        client->Send(++id, c.body);
        // Waits on the client directly because the id of the reply is needed, and NextConfig is
        // used here only for text.
        auto const reply = client->WaitFor([](std::string const& t) { return t.rfind("CONFIG", 0) == 0; });
        ASSERT_TRUE(reply.has_value());
        EXPECT_EQ(reply->text, c.reply);
        EXPECT_EQ(reply->id, id);
    }
    // The same A1 request that ended in FAILED above is now answered with the mode, so the mode is
    // checked before the attempt.
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    client->Send(601, "CONFIG SetRefOffset A1 5");
    EXPECT_EQ(NextConfig(*client), "CONFIG SetRefOffset OPERATION_MODE_NOT_SUPPORTED");
    client->Send(602, "CONFIG GetRefOffsets");
    EXPECT_EQ(NextConfig(*client), "CONFIG GetRefOffsets OPERATION_MODE_NOT_SUPPORTED");
    // Restores the shared mode for the tests that follow in this process.
    StateSingleton::m_Instance.opMode = NORMAL;
}

// Each setter, and also GetRefOffsets, is refused for the passive client, while GetBrake is
// answered, so reading settings remains possible. That second reply also proves that the refusal
// was the only answer to the frame.
TEST(OvixConfigRoles, PassiveClientCannotChangeTheMechanics) {
    ConfigClients t;
    RobotMaster& robot = t.robot();
    std::vector<Limit> const limits = Limits(robot);
    char const* const setters[] = {
        "CONFIG SetKinematicLimits 1 2 3 4",
        "CONFIG SetGantryLength 100 200 300",
        "CONFIG SetGroundPlate 1 2 3 4 5",
        "CONFIG SetRobotOffset 1 2 3 4 5 6",
        "CONFIG SetBrake 5 200 7 10",
        "CONFIG SetExternalAxis 1 0 na Dependent Position 40 1000 0 100 10 10 10 0 0 1 0",
        "CONFIG SetTool none true",
        "CONFIG SetReferencingProgram Programs/x.xml true",
        "CONFIG SetVBox true 1 2 3 4 5 6",
        "CONFIG GetRefOffsets",
        "CONFIG SetRefOffset A1 5",
    };
    for (char const* body : setters) {
        SCOPED_TRACE(body);
        t.passive->Send(1, body);
        EXPECT_EQ(NextConfig(*t.passive), Tarvik::Test::PassiveRefusal(body));
        t.passive->Send(2, "CONFIG GetBrake");
        EXPECT_EQ(NextConfig(*t.passive), "CONFIG Brake -1 500 -1 0");
    }
    // The replies do not show that nothing was stored, so the state is compared at the end, when
    // all frames have been handled. Every checked value would differ if its frame had been
    // applied: the ground plate frame 1 2 3 4 5, for example, would have made xMax 2.
    EXPECT_EQ(Limits(robot), limits);
    EXPECT_EQ(robot.variableJointX0, 0.0);
    EXPECT_EQ(robot.GetExternalAxisCount(), 0);
    EXPECT_EQ(robot.referencingProgram, "");
    EXPECT_FALSE(robot.kinematic->virtualBoxEnabled);
    EXPECT_FALSE(t.system.project->showGripperButtons);
    EXPECT_EQ(t.system.project->groundPlate.xMax, 0.0);
}

} // namespace
} // namespace Tarvik
