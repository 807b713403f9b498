// A PC client changes settings of the robot ini file while the file cannot
// be written (a folder in the way of the temporary file stands for a full or
// read-only disk, even as root): each change is answered "CONFIGERROR
// <command> not_saved" before its report, and the periodic retry writes them
// all once the disk takes the file again.

#include "app/tests/OvixConfigTestSupport.h"
#include "foundation/Filesystem.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace Tarvik {
namespace {

using Test::ConfigSystem;
using Test::NextConfig;

TEST(OvixRobotIniWrite, ASettingThatCouldNotBeWrittenIsNotReportedAsStoredAndIsWrittenLater) {
    ConfigSystem system;
    auto client = system.Connect();
    std::filesystem::path const blocker = Filesystem::AtomicTemporaryOf(system.RobotIniPath());
    std::filesystem::create_directory(blocker);

    struct Exchange {
        char const* frame;
        char const* report;
    };
    Exchange const exchanges[] = {
        {"CONFIG SetBrake -1 333 -1 0", "CONFIG Brake -1 333 -1 0"},
        {"CONFIG SetPathGeneration 7", "CONFIG PathGeneration 7"},
        {"CONFIG SetGantryLength 10 20 30", "CONFIG GantryLength 10.000000 20.000000 30.000000"},
        {"CONFIG SetKinematicLimits -100 100", nullptr},
    };
    int id = 0;
    for (Exchange const& exchange : exchanges) {
        SCOPED_TRACE(exchange.frame);
        std::string const frame = exchange.frame;
        std::string const command = frame.substr(7, frame.find(' ', 7) - 7);
        client->Send(++id, frame);
        EXPECT_EQ(NextConfig(*client), "CONFIGERROR " + command + " not_saved");
        std::string const report = NextConfig(*client);
        if (exchange.report != nullptr) {
            EXPECT_EQ(report, exchange.report);
        }
    }
    EXPECT_TRUE(system.robot->IsRobotFileWritePending());
    tinyxml2::XMLElement const* ini = system.WrittenRobotIni();
    ASSERT_NE(ini, nullptr);
    EXPECT_NE(ini->FirstChildElement("Brake")->IntAttribute("DelayMS"), 333);

    // Space again: the main loop's periodic call writes what is pending.
    std::filesystem::remove(blocker);
    system.robot->UpdateConfiguration();
    EXPECT_FALSE(system.robot->IsRobotFileWritePending());
    ini = system.WrittenRobotIni();
    ASSERT_NE(ini, nullptr);
    EXPECT_EQ(ini->FirstChildElement("Brake")->IntAttribute("DelayMS"), 333);
    EXPECT_FLOAT_EQ(ini->FirstChildElement("SoftwareMinMax")->FloatAttribute("A1Max"), 100.0f);

    // Written, a change is reported as stored without an error.
    client->Send(++id, "CONFIG SetBrake -1 334 -1 0");
    EXPECT_EQ(NextConfig(*client), "CONFIG Brake -1 334 -1 0");
}

} // namespace
} // namespace Tarvik
