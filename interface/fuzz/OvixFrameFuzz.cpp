// Arbitrary byte streams through the frame reader and the command
// interpreter of one connection, against the simulated six-axis arm. The
// connection is not started, so replies only queue; the queue bound keeps
// them small.

#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "interface/OvixFrameReader.h"
#include "interface/OvixServer.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

struct Harness {
    Harness() {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        // The user-frame commands save the frames' file there too.
        Tarvik::UserFramesSingleton::SetRootPath(dir.Path());
        robot = std::make_shared<Tarvik::RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->hardwareBusy = false;
        server = std::make_shared<Tarvik::OvixServer>(1, robot, std::weak_ptr<Tarvik::ProjectManager>(),
                                                      std::weak_ptr<Tarvik::Cloud::MqttClient>(), -1);
        server->maxQueuedMessages = 64;
        server->SetActive(true, false);
    }
    Tarvik::Test::TempDir dir;
    std::shared_ptr<Tarvik::RobotMaster> robot;
    std::shared_ptr<Tarvik::OvixServer> server;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Harness harness;
    Tarvik::OvixFrameReader reader;
    for (size_t i = 0; i < size; ++i) {
        if (reader.Feed(static_cast<char>(data[i])) == Tarvik::OvixFrameReader::Result::Frame) {
            try {
                harness.server->ParseMessage(reader.Frame(), reader.FrameLength());
            } catch (std::exception const&) {
                // A handler failure ends the connection; the next input starts afresh.
            }
        }
    }
    while (harness.server->TakePendingCommand().code != 0) {
        // What the input left for the main loop goes with it.
    }
    return 0;
}
