// A client of a cobot whose controller this build cannot reach: the
// commands that would move it are refused with the reason.

#include "hardware/fairino/FRRobotUnavailable.h"
#include "interface/tests/OvixTestSupport.h"
#include "motion/tests/FairinoCycleSupport.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

using Level = Logging::LogLevel;
using Logs = Tarvik::Test::LogCapture;

TEST(OvixCobot, WithoutTheControllerLibraryEnableAndStartAreRefusedWithTheReason) {
    Tarvik::Test::TempDir dir;
    std::filesystem::create_directories(dir / "Data" / "Robots");
    std::ofstream(dir / "Data" / "Robots" / "FR5Cobot.xml") << Tarvik::Test::FairinoCobotIni();
    std::filesystem::path const oldRoot = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = dir.Path();
    StateSingleton::m_Instance.opMode = NORMAL;
    Logs logs;
    {
        auto robot = std::make_shared<RobotMaster>(0, false);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->cobotControllerFactory = [] { return std::make_unique<Hardware::Fairino::FRRobotUnavailable>(); };
        robot->Init("FR5Cobot", "FR5Cobot", "FR5Cobot.xml");
        ASSERT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
        auto const protocol = std::dynamic_pointer_cast<Hardware::HardwareProtocolFairino>(robot->hardwareProtocol);
        ASSERT_NE(protocol, nullptr);
        protocol->Connect();
        ASSERT_TRUE(Hardware::FairinoTest::WaitForAttemptEnd(*protocol->GetConnection()));
        robot->hardwareBusy = false;
        robot->tick();
        int port = 0;
        auto manager = Tarvik::Test::StartTestManager(robot, {}, {}, {}, port);
        auto client = Tarvik::Test::ConnectWithSnapshot(port);

        std::string const reason = Hardware::Fairino::FRRobotUnavailable::Reason;
        client->Send(1, "CMD Enable");
        EXPECT_TRUE(client->WaitForText("CMDERROR 1 can not enable motors, " + reason));
        client->Send(2, "CMD StartProgram");
        EXPECT_TRUE(client->WaitForText("CMDERROR 2 can not start program, " + reason));
        robot->tick();

        EXPECT_TRUE(logs.Contains(Level::WARN, "Fairino: Can not enable motors, " + reason));
        EXPECT_FALSE(logs.ContainsPrefix(Level::ERROR, "Fairino: Could not enable robot"));
        EXPECT_TRUE(logs.Contains(Level::ERROR, "Can not start program, " + reason));
        EXPECT_FALSE(protocol->IsMotionRequested());
        EXPECT_FALSE(robot->ipo.running);
        for (Tarvik::Test::ServerFrame const& frame : client->Received()) {
            EXPECT_NE(frame.text.rfind("EXEC", 0), 0u) << frame.text;
        }
        client.reset();
        manager.reset();
    }
    Tarvik::Test::RestoreSystemState(oldRoot);
}

} // namespace
} // namespace Tarvik
