// The app service's costs: the per-cycle application of the apps' variable
// queue when it is empty, a published robot state turned into its message
// and serialised (once per state and stream), and a loopback GetRobotState.

#include "apps/AppConversions.h"
#include "apps/AppManager.h"
#include "apps/tarvikapp.grpc.pb.h"

#include "state/StateSingleton.h"
#include "hardware/HardwareStateCANV2.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <benchmark/benchmark.h>
#include <grpcpp/grpcpp.h>

#include <fstream>
#include <memory>

namespace {

// Times three costs, each with its setup ahead of the loop so that it stays out of the
// measurement. The first two call the conversion or the queue handling directly, while the
// loopback one runs a real server and client in this process. That one also redirects the
// singleton's root path for its duration and puts it back afterwards.
void BM_UpdateProgramMemoryEmptyQueue(benchmark::State& state) {
    Tarvik::Apps::AppManager manager;
    Tarvik::Programs::ProgramMemory memory;
    for (auto _ : state) {
        manager.UpdateProgramMemory(memory);
    }
}
BENCHMARK(BM_UpdateProgramMemoryEmptyQueue);

void BM_RobotStateToMessageAndWire(benchmark::State& state) {
    DataTypes::RobotState robotState;
    // Six axes with distinct positions, 0 to 50 in steps of 10, so that the message carries filled
    // axis data.
    for (int i = 0; i < 6; ++i) {
        robotState.moduleStates.robotAxes.push_back(std::make_shared<Tarvik::Hardware::Status::HardwareStateCANV2>());
        robotState.posJointCurrent[i] = 10.0f * static_cast<float>(i);
    }
    std::string wire;
    for (auto _ : state) {
        // The message is built anew in each pass, so its construction and destruction count, while
        // the string outside the loop can reuse its memory.
        tarvikapp::RobotState message;
        Tarvik::Utils::convert_to_grpc_type(robotState, message, nullptr);
        message.SerializeToString(&wire);
        benchmark::DoNotOptimize(wire.data());
    }
    state.counters["bytes"] = static_cast<double>(wire.size());
}
BENCHMARK(BM_RobotStateToMessageAndWire);

void BM_GetRobotStateLoopback(benchmark::State& state) {
    Tarvik::Test::TempDir dir;
    std::filesystem::create_directories(dir.Path() / "Data" / "Robots");
    std::ofstream(dir.Path() / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
    auto const oldRoot = Tarvik::StateSingleton::m_Instance.rootPath;
    // Has to precede Init, which is given only a file name and finds the robot file through this
    // root.
    Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
    {
        auto robot = std::make_shared<Tarvik::RobotMaster>(0, true);
        // Waits that the robot makes through this hook return at once.
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->hardwareProtocol->Connect();
        robot->hardwareBusy = false;
        robot->tick();
        Tarvik::Apps::AppManager manager;
        // The port is then read from m_port for the client, not assumed to be the 5000 passed
        // below.
        manager.m_pickFreePort = true;
        manager.StartGrpcServer(
            "127.0.0.1", 5000, [robot](DataTypes::RobotState& s) { robot->UpdateRobotState(s); },
            [](std::chrono::milliseconds) { return Tarvik::Apps::AppManager::NewState::Ended; }, nullptr, robot, {});
        auto app = std::make_shared<Tarvik::Apps::App>("bench", "1.0", dir.Path());
        app->Start();
        // The key matches the app name that the request carries.
        manager.m_apps["bench"] = app;
        auto stub = tarvikapp::TarvikApp::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(manager.m_port), grpc::InsecureChannelCredentials()));
        tarvikapp::RobotStateRequest request;
        request.set_app_name("bench");
        for (auto _ : state) {
            // A gRPC client context serves a single call, so each pass needs a new one.
            grpc::ClientContext context;
            tarvikapp::RobotState response;
            if (!stub->GetRobotState(&context, request, &response).ok()) {
                state.SkipWithError("call failed");
                break;
            }
        }
    }
    // Restored after the block above, so the server and robot are destroyed while the path still
    // points to the temporary folder.
    Tarvik::StateSingleton::m_Instance.rootPath = oldRoot;
}
BENCHMARK(BM_GetRobotStateLoopback)->Unit(benchmark::kMicrosecond);

} // namespace
