// One request of an app per input, sent over an in-process channel to the
// app service of the simulated six-axis arm: the first byte picks the method
// (its top bit names the enabled app instead of the app the bytes give), the
// rest is the request's wire form.

#include "apps/AppManager.h"
#include "apps/tarvikapp.grpc.pb.h"

#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include <grpcpp/grpcpp.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Stub = tarvikapp::TarvikApp::Stub;
using Call = std::function<void(Stub&, std::string const&, bool)>;

// The request from its wire form, naming the enabled app when asked to;
// false for bytes that are no such request.
bool ParseRequest(google::protobuf::Message& request, std::string const& bytes, bool enabledApp) {
    // Empty bytes parse as a request with all fields at their defaults, so an input of one byte
    // still makes a call.
    if (!request.ParseFromString(bytes)) {
        return false;
    }
    if (enabledApp) {
        // Relies on field 1 of every request in the table being a single string, the app's name;
        // reflection ends the process on a field of another type.
        request.GetReflection()->SetString(&request, request.GetDescriptor()->FindFieldByNumber(1), "fuzz");
    }
    return true;
}

// Limits a call to five seconds, so one that hangs ends with an error status instead of stopping
// the run. Returns the pointer so that it can stand directly in the call's arguments.
grpc::ClientContext* Bounded(grpc::ClientContext& context) {
    context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(5));
    return &context;
}

// Wraps a stub method in the common Call signature. The request and response types are deduced
// from the method pointer, so methods with different messages fit into one table.
template <typename Request, typename Response>
Call Unary(grpc::Status (Stub::*method)(grpc::ClientContext*, Request const&, Response*)) {
    return [method](Stub& stub, std::string const& bytes, bool enabledApp) {
        Request request;
        if (!ParseRequest(request, bytes, enabledApp)) {
            return;
        }
        grpc::ClientContext context;
        // The returned status is dropped, as a refusal is a normal outcome here.
        Response response;
        (stub.*method)(Bounded(context), request, &response);
    };
}

// The counterpart of Unary for methods that answer with a stream.
template <typename Request, typename Response>
Call Stream(std::unique_ptr<grpc::ClientReader<Response>> (Stub::*method)(grpc::ClientContext*, Request const&)) {
    return [method](Stub& stub, std::string const& bytes, bool enabledApp) {
        Request request;
        if (!ParseRequest(request, bytes, enabledApp)) {
            return;
        }
        // Declared before the reader, which uses it until it is destroyed.
        grpc::ClientContext context;
        auto reader = (stub.*method)(Bounded(context), request);
        Response response;
        int count = 0;
        // Reads at most four messages: the fourth raises count to 4 and ends the loop, so an
        // endless stream cannot hold up the input.
        while (reader->Read(&response) && ++count < 4) {
        }
        // Finish waits for the stream's end; cancelling first keeps it from waiting for messages
        // nobody reads.
        context.TryCancel();
        reader->Finish();
    };
}

struct Harness {
    Harness() {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::filesystem::create_directories(dir / "Data" / "Programs");
        // Must be there before Init below, which is given this file's name.
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        robot = std::make_shared<Tarvik::RobotMaster>(0, true);
        // Waits that go through sleepFor return at once, which keeps the inputs fast.
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->hardwareBusy = false;
        manager = std::make_unique<Tarvik::Apps::AppManager>();
        manager->m_pickFreePort = true;
        std::weak_ptr<Tarvik::RobotMaster> const weak = robot;
        // No cycle publishes here: a state stream sends one state and ends.
        manager->StartGrpcServer(
            "127.0.0.1", 5000,
            [weak](DataTypes::RobotState& state) {
                // If the robot is gone, the state stays as it was passed in.
                if (auto const owner = weak.lock()) {
                    owner->UpdateRobotState(state);
                }
            },
            [](std::chrono::milliseconds) { return Tarvik::Apps::AppManager::NewState::Ended; },
            [weak](std::string_view const& name) { return weak.lock()->programMemory.GetVariable(name); }, robot, {});
        // The name must match the one ParseRequest writes, or the top bit would no longer select
        // an enabled app. The app goes straight into the map, so it needs no description files.
        auto app = std::make_shared<Tarvik::Apps::App>("fuzz", "1.0", dir / "Data" / "Apps" / "fuzz");
        app->Start();
        manager->m_apps["fuzz"] = app;
        stub = tarvikapp::TarvikApp::NewStub(manager->m_server->InProcessChannel(grpc::ChannelArguments()));
        // The position in this table is what the first byte selects, so reordering or inserting
        // entries changes what stored inputs call.
        calls = {
            Unary(&Stub::GetTCP),
            Stream(&Stub::GetRobotStateStream),
            Unary(&Stub::GetRobotState),
            Stream(&Stub::GetProgramVariables),
            Unary(&Stub::SetProgramVariables),
            Unary(&Stub::EnableMotors),
            Unary(&Stub::ResetErrors),
            Unary(&Stub::ReferenceJoints),
            Unary(&Stub::GetMotionState),
            Unary(&Stub::SetMotionInterpolator),
            Unary(&Stub::SetLogicInterpolator),
            Unary(&Stub::SetPositionInterface),
            Unary(&Stub::MoveTo),
            Unary(&Stub::SetTargetVelocity),
            Unary(&Stub::TranslateJointToCart),
            Unary(&Stub::TranslateCartToJoint),
            Unary(&Stub::SetIOState),
            Unary(&Stub::GetSystemInfo),
            Unary(&Stub::SetVelocityOverride),
            Unary(&Stub::GetStatistics),
            Unary(&Stub::SetCapabilities),
            Unary(&Stub::ShowDialog),
            Unary(&Stub::ListFiles),
            Unary(&Stub::RemoveFiles),
        };
    }
    // Members are destroyed in reverse order: the stub goes before the manager whose server it
    // talks to, and the folder goes last.
    Tarvik::Test::TempDir dir;
    std::shared_ptr<Tarvik::RobotMaster> robot;
    std::unique_ptr<Tarvik::Apps::AppManager> manager;
    std::unique_ptr<Stub> stub;
    std::vector<Call> calls;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    // Built at the first input and kept for the whole run, so robot and manager state carries over
    // from one input to the next.
    static Harness harness;
    // An empty input has no method byte, and size - 1 below would wrap around.
    if (size == 0 || harness.manager->m_server == nullptr) {
        return 0;
    }
    bool const enabledApp = (data[0] & 0x80) != 0;
    // With 24 entries, 0x8d selects index 13, SetTargetVelocity, for the enabled app; 0x1a is 26
    // and wraps to index 2, GetRobotState.
    Call const& call = harness.calls[(data[0] & 0x7f) % harness.calls.size()];
    call(*harness.stub, std::string(reinterpret_cast<char const*>(data + 1), size - 1), enabledApp);
    // The queued variable writes reach the store as the cycle would apply them.
    harness.manager->UpdateProgramMemory(harness.robot->programMemory);
    // Keeps a motion begun by this request from running on into the next input.
    harness.robot->ipoMoveTo.Stop(Tarvik::Programs::IPO::USER, "");
    return 0;
}
