// Arbitrary Modbus TCP byte streams through the library's receive step and
// the server's reply step with every table handler, against the simulated
// six-axis arm. The stream comes from one end of a socket pair whose writing
// side is shut, so an incomplete frame ends the input at once.

#include "fieldbus/ModbusServer.h"

#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <modbus.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

namespace {

struct Harness {
    Harness() {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::filesystem::create_directories(dir / "Data" / "Programs");
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        std::ofstream(dir / "Data" / "Programs" / "a.xml")
            << "<?xml version=\"1.0\"?>\n<Program>\n  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"1\"/>\n</Program>\n";
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        robot = std::make_shared<Tarvik::RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->hardwareProtocol->Connect();
        robot->hardwareBusy = false;
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        for (Tarvik::Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        robot->tick();
        server.Init(robot, {});
        server.requestShutdown = [](Tarvik::Shutdown::Request) {};
        server.CreateTables();
        context = modbus_new_tcp_pi("127.0.0.1", "0");
    }
    Tarvik::Test::TempDir dir;
    std::shared_ptr<Tarvik::RobotMaster> robot;
    Tarvik::Modbus::ModbusServer& server = *Tarvik::Modbus::ModbusServer::Instance();
    modbus_t* context{nullptr};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Harness harness;
    if (size > 4096) {
        return 0;
    }
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, pair) != 0) {
        return 0;
    }
    int const bufferSize = 1 << 20;
    ::setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &bufferSize, sizeof(bufferSize));
    ::setsockopt(pair[1], SOL_SOCKET, SO_RCVBUF, &bufferSize, sizeof(bufferSize));
    if (size > 0 && ::write(pair[1], data, size) != static_cast<ssize_t>(size)) {
        ::close(pair[0]);
        ::close(pair[1]);
        return 0;
    }
    ::shutdown(pair[1], SHUT_WR);
    modbus_set_socket(harness.context, pair[0]);
    modbus_set_indication_timeout(harness.context, 0, 100000);
    modbus_set_byte_timeout(harness.context, 0, 100000);
    // The library pauses this long before flushing after a bad request.
    modbus_set_response_timeout(harness.context, 0, 1000);
    uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
    for (int frames = 0; frames < 64; ++frames) {
        int const length = modbus_receive(harness.context, query);
        if (length <= 0) {
            break;
        }
        // The reply step sees exactly the bytes of the query.
        std::vector<uint8_t> const exact(query, query + length);
        if (Tarvik::Modbus::Reply(harness.context, exact.data(), length, harness.server.Mapping()) < 0) {
            break;
        }
        // The answers are not read; keep the other end's buffer from filling.
        uint8_t sink[4096];
        while (::recv(pair[1], sink, sizeof(sink), MSG_DONTWAIT) > 0) {
        }
    }
    ::close(pair[0]);
    ::close(pair[1]);
    return 0;
}
