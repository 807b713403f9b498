// A PC client sends the CONFIG setters values that are no number, beyond
// any reach, the wrong way round, negative where a count or a length is
// meant, or beyond the integer they are stored in: each is refused with
// "CONFIGERROR <command> <reason>", the setter's report (where it has one)
// still shows the stored values, and after "CMD SaveConfig" the robot ini
// file and the project file are as they were.

#include "app/tests/OvixConfigTestSupport.h"
#include "fieldbus/ModbusServer.h"
#include "interface/tests/OvixProgramTestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using Test::ConfigSystem;
using Test::NextConfig;

// Reads in binary mode, so no line ending is translated and two results compare byte for byte. A
// file that cannot be opened gives an empty string rather than an error.
std::string FileText(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// One frame to send and the refusal it must get. The word after "CONFIG " has to be the name of an
// entry in Setters, otherwise SetterOf throws.
struct BadValue {
    char const* frame;  // "CONFIG <setter> ..."
    char const* reason; // the reason word of the refusal
};

// The report line a setter answers with, by the query that shows the same.
struct Setter {
    // Serves twice: it is matched against the frame and copied into the expected "CONFIGERROR
    // <name> <reason>" line, so it must be spelled as in the protocol.
    char const* name;
    char const* query; // nullptr: the setter sends no report
};

// The order matters: the reports in `before` are stored in this order, one for each entry with a
// query, and are found again by counting those entries.
Setter const Setters[] = {
    {"SetKinematicLimits", "CONFIG GetKinematicLimits"},
    {"SetGantryLength", "CONFIG GetGantryLength"},
    // Without its values each of these two only reports.
    {"SetGroundPlate", "CONFIG SetGroundPlate"},
    {"SetRobotOffset", "CONFIG SetRobotOffset"},
    {"SetVBox", "CONFIG GetVBox"},
    {"SetBrake", "CONFIG GetBrake"},
    {"SetPathGeneration", "CONFIG GetPathGeneration"},
    {"SetModbus", nullptr},
    {"SetView", nullptr},
    {"SetPLCInterface", nullptr},
    {"SetDIOModules", "CONFIG GetDIOModules"},
    {"SetCamera", nullptr},
    {"SetRefOffset", nullptr},
};

// The frames go one after another to the same system, so a value wrongly taken would also show in
// later reports. Some frames have several faults and fix which reason wins: limits of 1e30 and
// -1e30 are out of range, not the wrong way round, and a camera port of 99999 is reported ahead of
// the nan values after it. The size of a number matters too: 1e40 fits a double but no float and
// is out of range, while 1e400 exceeds even a double and counts as not finite.
BadValue const BadValues[] = {
    {"CONFIG SetKinematicLimits nan nan", "value_not_finite"},
    {"CONFIG SetKinematicLimits inf -inf", "value_not_finite"},
    {"CONFIG SetKinematicLimits -170 170 -90 nan", "value_not_finite"},
    {"CONFIG SetKinematicLimits 1e30 -1e30", "value_out_of_range"},
    {"CONFIG SetKinematicLimits -1e40 1e40", "value_out_of_range"},
    {"CONFIG SetKinematicLimits 100 -100", "minimum_above_maximum"},
    {"CONFIG SetGantryLength nan", "value_not_finite"},
    {"CONFIG SetGantryLength 100 inf 300", "value_not_finite"},
    {"CONFIG SetGantryLength 1e40", "value_out_of_range"},
    {"CONFIG SetGantryLength -5", "value_out_of_range"},
    {"CONFIG SetGroundPlate nan 1 0 1 0", "value_not_finite"},
    {"CONFIG SetGroundPlate 0 inf 0 1 0", "value_not_finite"},
    {"CONFIG SetGroundPlate 0 1 0 1 -1e40", "value_out_of_range"},
    {"CONFIG SetRobotOffset nan 0 0 0 0 0", "value_not_finite"},
    {"CONFIG SetRobotOffset 0 0 0 0 0 -inf", "value_not_finite"},
    {"CONFIG SetRobotOffset 1e40 0 0 0 0 0", "value_out_of_range"},
    {"CONFIG SetVBox True nan 100 0 100 0 100", "value_not_finite"},
    {"CONFIG SetVBox True 0 inf 0 100 0 100", "value_not_finite"},
    {"CONFIG SetVBox True 0 100 0 100 0 1e40", "value_out_of_range"},
    {"CONFIG SetVBox True 0 100 50 -50 0 100", "minimum_above_maximum"},
    {"CONFIG SetBrake 5 99999999999 7 10", "value_out_of_range"},
    {"CONFIG SetBrake 99999999999 200 7 10", "value_out_of_range"},
    {"CONFIG SetBrake 5 -1 7 10", "value_out_of_range"},
    {"CONFIG SetBrake 5 200 7 -10", "value_out_of_range"},
    {"CONFIG SetBrake 64 200 7 10", "value_out_of_range"},
    {"CONFIG SetPathGeneration -5", "value_out_of_range"},
    {"CONFIG SetPathGeneration 0", "value_out_of_range"},
    {"CONFIG SetPathGeneration 2147483647", "value_out_of_range"},
    {"CONFIG SetPathGeneration 99999999999", "value_out_of_range"},
    {"CONFIG SetModbus True 70000 -3", "value_out_of_range"},
    {"CONFIG SetModbus True -1 5", "value_out_of_range"},
    {"CONFIG SetModbus True 1502 -3", "value_out_of_range"},
    {"CONFIG SetModbus False 1502 99999999999 True", "value_out_of_range"},
    {"CONFIG SetView nan 0 0 0 0 0", "value_not_finite"},
    {"CONFIG SetView 0 0 0 0 inf", "value_not_finite"},
    {"CONFIG SetView 1e40 0 0 0 0 -1", "value_out_of_range"},
    {"CONFIG SetPLCInterface 1 99999999999 3", "value_out_of_range"},
    {"CONFIG SetPLCInterface 64", "value_out_of_range"},
    {"CONFIG SetPLCInterface 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 -2", "value_out_of_range"},
    {"CONFIG SetDIOModules 5 99999999999", "value_out_of_range"},
    {"CONFIG SetDIOModules 2048", "value_out_of_range"},
    // Port 0 would let the system choose a port that no PLC finds.
    {"CONFIG SetModbus true 0 5", "value_out_of_range"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 99999 0 0 0 1 0 0 0 0 1 100 True", "value_out_of_range"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 0 0 0 0 1 0 0 0 0 1 100 True", "value_out_of_range"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 99999 nan nan nan inf -inf 0 0 0 1 1e400 True",
     "value_out_of_range"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 5000 nan 0 0 1 0 0 0 0 1 100 True", "value_not_finite"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 5000 0 0 0 inf -inf 0 0 0 1 100 True", "value_not_finite"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 5000 0 0 0 1 0 0 0 0 1 1e400 True", "value_not_finite"},
    {"CONFIG SetCamera SolutionBinPicking BP1 True 127.0.0.1 5000 0 0 0 1 0 0 0 0 0 100 True", "value_out_of_range"},
    {"CONFIG SetCamera IFMO2D O1 True 127.0.0.1 5000 1 nan 0 0 0 1 0 0 0 0 1 100 True 1", "value_not_finite"},
    {"CONFIG SetCamera IFMO2D O1 True 127.0.0.1 5000 1 1 0 0 0 0 0 0 0 0 1 100 True 1", "value_out_of_range"},
    {"CONFIG SetCamera IFMO2D O1 True 127.0.0.1 80x 1 1 0 0 0 1 0 0 0 0 1 100 True 1", "value_not_a_number"},
    {"CONFIG SetCamera USB U1 True 999 False", "value_out_of_range"},
    {"CONFIG SetRefOffset A1 99999999999", "value_out_of_range"},
    {"CONFIG SetRefOffset A1 12abc", "value_not_a_number"},
};

// Returns a reference into Setters itself, not a copy, because the test finds the setter's report
// by comparing addresses.
Setter const& SetterOf(std::string const& frame) {
    for (Setter const& setter : Setters) {
        // With start position 0, rfind only tests the beginning of the frame. The space after the
        // name keeps a setter from matching a longer name that begins the same way.
        if (frame.rfind(std::string("CONFIG ") + setter.name + " ", 0) == 0) {
            return setter;
        }
    }
    throw std::logic_error("no setter for " + frame);
}

// Works in three stages: record files, reports and members; send every bad frame and check its
// refusal; then query, read and save again and compare with the record. A change that a setter's
// own report does not show can still be caught by the last stage.
TEST(OvixConfigValueChecks, BadValuesAreRefusedAndChangeNothingInMemoryOrOnDisk) {
    ConfigSystem system;
    auto client = system.Connect();
    int id = 0;
    // The files as a save writes them before any refused value.
    client->Send(++id, "CMD SaveConfig");
    ASSERT_EQ(Tarvik::Test::NextCmdReply(*client), Tarvik::Test::Ack(id));
    std::string const robotIni = FileText(system.RobotIniPath());
    std::filesystem::path const projectPath = system.dir / "Data" / "Projects" / "Test.prj";
    std::string const project = FileText(projectPath);
    // Proves that the ini was really read and holds the limits. Without this, an unreadable file
    // would give two empty texts that compare equal at the end.
    ASSERT_NE(robotIni.find("SoftwareMinMax"), std::string::npos);

    // What the reports show before.
    std::vector<std::string> before;
    for (Setter const& setter : Setters) {
        if (setter.query != nullptr) {
            client->Send(++id, setter.query);
            before.push_back(NextConfig(*client));
        }
    }
    // These two settings can be queried, but their setters send no report after a refusal. They
    // are therefore recorded apart: with a query in Setters, the loop over the bad values would
    // wait for a report that does not come.
    client->Send(++id, "CONFIG GetModbus");
    std::string const modbusBefore = NextConfig(*client);
    client->Send(++id, "CONFIG GetPLCInterface");
    std::string const plcBefore = NextConfig(*client);
    Modbus::ModbusServer const& modbus = *Modbus::ModbusServer::Instance();
    int const portBefore = modbus.m_port;
    auto const model = system.robot->PublishedModel();
    ASSERT_NE(model, nullptr);
    // The limits are copied out of the model, so the later comparison does not rest on this model
    // object staying unchanged.
    DataTypes::Vector3 const boxMinimum = model->virtualBoxMin;
    DataTypes::Vector3 const boxMaximum = model->virtualBoxMax;
    bool const boxActive = model->virtualBoxEnabled;
    int const lookAheadBefore = system.robot->lookAhead;

    for (BadValue const& bad : BadValues) {
        SCOPED_TRACE(bad.frame);
        std::string const frame = bad.frame;
        Setter const& setter = SetterOf(frame);
        client->Send(++id, frame);
        // For "CONFIG SetBrake 64 200 7 10" this expects "CONFIGERROR SetBrake
        // value_out_of_range". The refusal comes before the report, and both begin with "CONFIG",
        // so both must be read in this order or the next frame would be checked against a leftover
        // line.
        EXPECT_EQ(NextConfig(*client), std::string("CONFIGERROR ") + setter.name + " " + bad.reason);
        if (setter.query != nullptr) {
            // The setter's report follows with the values as they were.
            std::size_t index = 0;
            for (Setter const& s : Setters) {
                if (&s == &setter) {
                    break;
                }
                // Counts only setters that have a query, as the recording loop did. For SetBrake
                // five such entries come first, giving before[5]; for SetDIOModules the count
                // skips SetModbus, SetView and SetPLCInterface and gives before[7].
                index += s.query != nullptr ? 1 : 0;
            }
            EXPECT_EQ(NextConfig(*client), before[index]);
        }
    }
    // Nothing changed in memory.
    std::size_t index = 0;
    for (Setter const& setter : Setters) {
        if (setter.query != nullptr) {
            SCOPED_TRACE(setter.query);
            client->Send(++id, setter.query);
            // The index advances only together with a query, which keeps it in step with `before`.
            // Asking again after all frames also finds a setter that changed a value belonging to
            // another one.
            EXPECT_EQ(NextConfig(*client), before[index++]);
        }
    }
    client->Send(++id, "CONFIG GetModbus");
    EXPECT_EQ(NextConfig(*client), modbusBefore);
    client->Send(++id, "CONFIG GetPLCInterface");
    EXPECT_EQ(NextConfig(*client), plcBefore);
    EXPECT_EQ(modbus.m_port, portBefore);
    EXPECT_EQ(system.robot->lookAhead, lookAheadBefore);
    // The model is fetched anew, since a change could have been published as a new object. Every
    // refused SetVBox frame says True, so a box switched on despite bad limits would show in the
    // enabled flag if it was off before.
    auto const after = system.robot->PublishedModel();
    EXPECT_EQ(after->virtualBoxEnabled, boxActive);
    EXPECT_EQ(after->virtualBoxMin.x, boxMinimum.x);
    EXPECT_EQ(after->virtualBoxMax.z, boxMaximum.z);

    // Nor on disk, after a save.
    client->Send(++id, "CMD SaveConfig");
    ASSERT_EQ(Tarvik::Test::NextCmdReply(*client), Tarvik::Test::Ack(id));
    // For SetView, SetCamera and SetRefOffset, which have no query here, the refusal and these
    // file comparisons are the only checks.
    EXPECT_EQ(FileText(system.RobotIniPath()), robotIni);
    EXPECT_EQ(FileText(projectPath), project);
}

// An override that is no number or not finite is answered with the reason
// and changes nothing.
TEST(OvixConfigValueChecks, AnOverrideThatIsNoFiniteNumberIsRefusedWithTheReason) {
    ConfigSystem system;
    auto client = system.Connect();
    // Sets a known value first, so that the final check can tell an unchanged override from one
    // that was reset.
    client->Send(1, "CMD Override 30");
    ASSERT_EQ(Tarvik::Test::NextCmdReply(*client), Tarvik::Test::Ack(1));
    client->Send(2, "CMD Override nan");
    EXPECT_EQ(Tarvik::Test::NextCmdReply(*client), "CMDERROR 2 value_not_finite");
    client->Send(3, "CMD Override abc");
    EXPECT_EQ(Tarvik::Test::NextCmdReply(*client), "CMDERROR 3 value_not_a_number");
    // Exact comparison works because a float holds 30 exactly. A stored nan would fail it too, as
    // nan equals nothing.
    EXPECT_EQ(system.robot->velocityOverride, 30.0f);
}

// The values at the ends of each range are taken, and stored as sent.
TEST(OvixConfigValueChecks, ValuesAtTheEndsOfTheirRangesAreTaken) {
    ConfigSystem system;
    auto client = system.Connect();
    // These are the counterparts of refused values: look-ahead 1 is taken where 0 is not, and
    // brake 63 where 64 is not. The pair 5 5 shows that a minimum equal to its maximum is allowed.
    // Only two pairs of limits are sent, and the reply still lists the other axes with their own
    // values. Replies are compared as text, so the number format counts as well.
    Tarvik::Test::ExpectConfigReplies(*client, 1,
                              {{"CONFIG SetPathGeneration 100", "CONFIG PathGeneration 100"},
                               {"CONFIG SetPathGeneration 1", "CONFIG PathGeneration 1"},
                               {"CONFIG SetBrake 63 60000 -1 60000", "CONFIG Brake 63 60000 -1 60000"},
                               {"CONFIG SetGantryLength 0 1000000 0",
                                "CONFIG GantryLength 0.000000 1000000.000000 0.000000"},
                               {"CONFIG SetKinematicLimits -1000000 1000000 5 5",
                                "CONFIG KinematicLimits -1e+06 1e+06 5 5 -130 140 -180 180 -120 120 -350 350"}});
    // No save command is sent before this, so the setters themselves must have brought the file up
    // to date. The element belongs to a document inside `system` and is valid only until the next
    // WrittenRobotIni call clears it.
    tinyxml2::XMLElement const* ini = system.WrittenRobotIni();
    ASSERT_NE(ini, nullptr);
    // Look-ahead 100 was sent first and 1 after it, so the file must hold the later value.
    EXPECT_EQ(ini->FirstChildElement("PathGeneration")->IntAttribute("LookAhead"), 1);
    EXPECT_EQ(ini->FirstChildElement("Brake")->IntAttribute("DelayMS"), 60000);
    EXPECT_FLOAT_EQ(ini->FirstChildElement("SoftwareMinMax")->FloatAttribute("A1Min"), -1e6f);
}

} // namespace
} // namespace Tarvik
