/*
 * Wires a simulated RobotMaster, its interpreters and an AppManager together in one process, with
 * the manager's server calling back into the robot through weak pointers. Robot time is a counter
 * that moves on with each Tick, so tests decide how far the robot gets, by hand or through the
 * ticker thread. Requests travel over real gRPC, from a stub in this process or from RunPython,
 * which hands serialised messages to a child process in a JSON file and reads the results from its
 * standard output. Apps go straight into the manager's map, under its mutex because the server is
 * already running.
 */
#pragma once
// Shared pieces of the app service's tests: the simulated six-axis arm with
// an app manager whose gRPC server listens on a free loopback port, apps
// registered by their records, a C++ client and a Python app as a child
// process.

#include "apps/AppManager.h"
#include "apps/tarvikapp.grpc.pb.h"

#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "foundation/Base64.h"
#include "motion/RobotMaster.h"
#include "motion/RobotServices.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <google/protobuf/struct.pb.h>
#include <google/protobuf/util/json_util.h>
#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Apps::Test {

using namespace std::chrono_literals;

using Tarvik::Test::Deadline;
using Tarvik::Test::WaitUntil;

// The robot master's services with the manager's variable queue behind them.
class ManagerServices : public RobotServices {
public:
    // Keeps only a reference, so the manager must still exist whenever the robot calls these
    // services.
    explicit ManagerServices(AppManager& manager_) : manager(manager_) {}
    // Returns false without writing to the float, so the argument keeps whatever the caller put
    // there.
    bool GetExternalJointVelocity(int, float&) override { return false; }
    void ResetExternalJointVelocities() override {}
    void UpdateProgramMemory(Programs::ProgramMemory& memory) override { manager.UpdateProgramMemory(memory); }
    AppManager& manager;
};

// One call of the Python app: the status code's name, its message and the
// responses received, serialised.
struct PythonResult {
    std::string code;
    std::string details;
    std::vector<std::string> responses;

    // The caller names the message type, since the bytes do not carry it. An index past the end
    // gives a default message instead of failing, so a test that cares about absence has to check
    // the size of responses as well.
    template <typename Message>
    Message Response(std::size_t index = 0) const {
        Message message;
        if (index < responses.size()) {
            message.ParseFromString(responses[index]);
        }
        return message;
    }
};

// One call the Python app makes.
struct PythonCall {
    std::string method;
    std::vector<std::string> requests; // serialised
    bool raw{false};
    int limit{0}; // server streams: cancel after this many messages (0: read to the end)
    double timeout{10.0};

    // Covers the common call with a single request and leaves raw, limit and timeout at their
    // defaults. The caller can change those on the returned object or append further requests.
    template <typename Request>
    static PythonCall Of(std::string method, Request const& request) {
        PythonCall call;
        call.method = std::move(method);
        call.requests.push_back(request.SerializeAsString());
        return call;
    }
};

inline std::string Encode(std::string const& bytes) {
    return Base64::Encode(bytes.data(), static_cast<unsigned>(bytes.size()));
}

inline std::string Decode(std::string const& text) {
    // Reserves three bytes for each started group of four characters, then cuts the string to the
    // count that Decode returns. A text of 8 characters gets 3 * (11 / 4) = 6 bytes, and padding
    // makes the final size smaller.
    std::string out(3 * ((text.size() + 3) / 4), '\0');
    out.resize(static_cast<std::size_t>(Base64::Decode(text, out.data())));
    return out;
}

// Runs the Python app against the address and returns one result per call.
inline std::vector<PythonResult> RunPython(std::string const& address, std::vector<PythonCall> const& calls,
                                           std::filesystem::path const& folder) {
    // Lists only: the map of a JSON object is not needed.
    google::protobuf::ListValue list;
    for (PythonCall const& call : calls) {
        // Each call becomes a list whose fields are known by position alone: method, raw, limit,
        // timeout, requests. The Python app must read them in this same order, so a new field has
        // to be added on both sides.
        google::protobuf::ListValue& entry = *list.add_values()->mutable_list_value();
        entry.add_values()->set_string_value(call.method);
        entry.add_values()->set_bool_value(call.raw);
        entry.add_values()->set_number_value(call.limit);
        entry.add_values()->set_number_value(call.timeout);
        google::protobuf::ListValue& requests = *entry.add_values()->mutable_list_value();
        for (std::string const& request : call.requests) {
            // Serialised messages are arbitrary bytes, while a JSON string must be valid Unicode,
            // hence the Base64 step here and the Decode on the way back.
            requests.add_values()->set_string_value(Encode(request));
        }
    }
    std::string json;
    if (!google::protobuf::util::MessageToJsonString(list, &json).ok()) {
        throw std::runtime_error("calls not written");
    }
    std::filesystem::path const file = folder / "calls.json";
    // The temporary stream is flushed and closed at the end of this statement, so the file is
    // complete before Python starts. A further run in the same folder overwrites it.
    std::ofstream(file) << json;
    // The two directories are macros joined to the text by the compiler, so the build must define
    // them as string literals.
    std::string const command = "PYTHONPATH='" TARVIK_APP_PYTHON_DIR "' /usr/bin/python3 '" TARVIK_APP_TEST_DIR
                                "/app_client.py' " +
                                address + " '" + file.string() + "'";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        throw std::runtime_error("python not started");
    }
    std::string output;
    char buffer[65536];
    std::size_t n = 0;
    // Reads to the end of the pipe before pclose waits for the child. Waiting first could hang,
    // because a child with much output blocks once the pipe is full.
    while ((n = std::fread(buffer, 1, sizeof(buffer), pipe)) > 0) {
        output.append(buffer, n);
    }
    int const status = ::pclose(pipe);
    if (status != 0) {
        throw std::runtime_error("python app failed: " + output);
    }
    google::protobuf::ListValue parsed;
    // The whole output has to be one JSON array. Anything else the app prints to standard output
    // makes the parse fail, and the exception then shows that text.
    if (!google::protobuf::util::JsonStringToMessage(output, &parsed).ok()) {
        throw std::runtime_error("python output not read: " + output);
    }
    std::vector<PythonResult> results;
    for (google::protobuf::Value const& value : parsed.values()) {
        google::protobuf::ListValue const& fields = value.list_value();
        // Three fields per call are expected: code, details and the list of Base64 responses. A
        // failed gRPC call is an ordinary result here, and exceptions are kept for a broken run of
        // the app itself.
        if (fields.values_size() != 3) {
            throw std::runtime_error("python output not understood: " + output);
        }
        PythonResult result;
        result.code = fields.values(0).string_value();
        result.details = fields.values(1).string_value();
        for (google::protobuf::Value const& response : fields.values(2).list_value().values()) {
            result.responses.push_back(Decode(response.string_value()));
        }
        results.push_back(std::move(result));
    }
    return results;
}

// The simulated six-axis arm, enabled, ticked by hand (or by a ticker
// thread), with an app manager serving it on a free loopback port. Apps:
// "calc" enabled, "idle" installed but disabled. With `asInstance` the
// manager is the process's one (AppManager::Instance()), which the program
// commands reach; it is dropped again with the system.
class AppSystem {
public:
    // `busUp` false: the simulated bus is not connected yet (the test
    // connects it).
    explicit AppSystem(bool asInstance = false, bool busUp = true)
        : m_OwnManager(asInstance ? nullptr : std::make_unique<AppManager>()),
          manager(asInstance ? *(AppManager::m_instance = std::make_unique<AppManager>()) : *m_OwnManager),
          m_AsInstance(asInstance) {
        // Init below names this file, so it has to be written first.
        root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
        std::filesystem::create_directories(ProgramsFolder());
        robot = std::make_shared<RobotMaster>(0, true);
        // Robot time comes from m_NowMs and the sleeps do nothing, so a test neither waits for nor
        // depends on the wall clock. The lambda holds this, which is one reason why the system
        // cannot be copied.
        robot->clock = [this] { return Now(); };
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        // Needs the kinematic model, so it comes after Init. The program memory gets a clone of
        // that model but a pointer to the robot's own working state.
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        for (Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        robot->ipo.replayMode = Programs::IPO::SINGLE;
        if (busUp) {
            robot->hardwareProtocol->Connect();
            robot->hardwareProtocol->EnableMotors(true);
        }
        robot->hardwareBusy = false;
        robot->SetServices(std::make_shared<ManagerServices>(manager));
        Tick();
        project = std::make_shared<ProjectManager>("Data/Projects/cell.xml");

        // With this set, the port that counts is the one in m_port after the start, not the 5000
        // passed below.
        manager.m_pickFreePort = true;
        // The data folder of the apps registered below, set before the server's threads start.
        manager.m_dataDir = root.RobotsFolder().parent_path();
        manager.m_appsDir = manager.m_dataDir / "Apps";
        manager.m_tempDir = manager.m_appsDir / "Temp";
        // The callbacks hold the robot weakly, so the server does not keep it alive. Once it is
        // gone, the state callback leaves its argument alone, the wait reports Ended and the
        // variable lookup throws.
        std::weak_ptr<RobotMaster> const weak = robot;
        manager.StartGrpcServer(
            "127.0.0.1", 5000,
            [weak](DataTypes::RobotState& state) {
                if (auto const owner = weak.lock()) {
                    owner->UpdateRobotState(state);
                }
            },
            [weak](std::chrono::milliseconds timeout) {
                auto const owner = weak.lock();
                if (owner == nullptr) {
                    return AppManager::NewState::Ended;
                }
                switch (owner->WaitForNewRobotState(timeout)) {
                case RobotMaster::NewStateWait::Published:
                    return AppManager::NewState::Published;
                case RobotMaster::NewStateWait::TimedOut:
                    return AppManager::NewState::TimedOut;
                default:
                    return AppManager::NewState::Ended;
                }
            },
            [weak](std::string_view const& name) {
                auto const owner = weak.lock();
                if (owner == nullptr) {
                    throw std::runtime_error("no robot master");
                }
                return owner->programMemory.GetVariable(name);
            },
            robot, project);
        if (manager.m_port <= 0) {
            throw std::runtime_error("no app server");
        }
        address = "127.0.0.1:" + std::to_string(manager.m_port);
        AddApp("calc", true);
        AddApp("idle", false);
    }
    ~AppSystem() {
        // The ticker uses the robot and the clock, so it has to be joined before any member is
        // destroyed.
        StopTicker();
        if (m_AsInstance) {
            AppManager::m_instance.reset();
        }
    }
    AppSystem(AppSystem const&) = delete;
    AppSystem& operator=(AppSystem const&) = delete;

    std::filesystem::path ProgramsFolder() const { return root.RobotsFolder().parent_path() / "Programs"; }
    void WriteProgram(std::string const& name, std::string const& body) const {
        std::ofstream(ProgramsFolder() / name) << "<?xml version=\"1.0\"?>\n<Program>\n" << body << "</Program>\n";
    }

    std::shared_ptr<App> AddApp(std::string const& name, bool enabled) {
        auto app = std::make_shared<App>(name, "1.0", root.RobotsFolder().parent_path() / "Apps" / name);
        if (enabled) {
            // Started before it enters the map, so a server thread that finds the app sees it
            // enabled. An app already registered under the same name is replaced.
            app->Start();
        }
        std::unique_lock lock(manager.m_appsMutex);
        manager.m_apps[name] = app;
        return app;
    }

    std::chrono::steady_clock::time_point Now() const {
        return std::chrono::steady_clock::time_point(std::chrono::milliseconds(m_NowMs.load()));
    }
    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            // Time moves after the tick, so a tick sees the time left by the one before. With a
            // cycle of 10 ms, five ticks advance the clock by 50 ms however long they really take.
            m_NowMs += robot->cycleTimeMs;
        }
    }
    // Ticks on a thread of its own until StopTicker, once a millisecond.
    void StartTicker() {
        m_Ticking = true;
        // StopTicker must come before a second start, because assigning to a std::thread that is
        // still joinable ends the process.
        m_Ticker = std::thread([this] {
            while (m_Ticking) {
                Tick();
                std::this_thread::sleep_for(1ms);
            }
        });
    }
    void StopTicker() {
        // The flag is cleared before the join, otherwise the loop would never end. Calling this
        // without a running ticker does nothing, which lets the destructor call it every time.
        m_Ticking = false;
        if (m_Ticker.joinable()) {
            m_Ticker.join();
        }
    }

    // A second manager serving the enabled app "calc", started with the given
    // robot master and project manager (empty ones: none is available).
    std::unique_ptr<AppManager> StartManager(std::weak_ptr<RobotMaster> robotMaster,
                                             std::weak_ptr<ProjectManager> projectManager) const {
        // This manager still fills in robot states from this system's robot, but its wait reports
        // Ended at once and it has no variable lookup. The two pointers passed in are therefore
        // what differs between tests.
        auto other = std::make_unique<AppManager>();
        other->m_pickFreePort = true;
        std::weak_ptr<RobotMaster> const weak = robot;
        other->StartGrpcServer(
            "127.0.0.1", 5000,
            [weak](DataTypes::RobotState& state) {
                if (auto const owner = weak.lock()) {
                    owner->UpdateRobotState(state);
                }
            },
            [](std::chrono::milliseconds) { return AppManager::NewState::Ended; }, nullptr, std::move(robotMaster),
            std::move(projectManager));
        auto app = std::make_shared<App>("calc", "1.0", scratch.Path());
        app->Start();
        std::unique_lock lock(other->m_appsMutex);
        other->m_apps["calc"] = app;
        return other;
    }
    static std::unique_ptr<tarvikapp::TarvikApp::Stub> StubOf(AppManager const& other) {
        return tarvikapp::TarvikApp::NewStub(
            grpc::CreateChannel("127.0.0.1:" + std::to_string(other.m_port), grpc::InsecureChannelCredentials()));
    }

    std::unique_ptr<tarvikapp::TarvikApp::Stub> Stub() const {
        return tarvikapp::TarvikApp::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
    }
    std::vector<PythonResult> Python(std::vector<PythonCall> const& calls) const {
        return RunPython(address, calls, scratch.Path());
    }

    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::TempDir scratch;
    std::shared_ptr<RobotMaster> robot;
    std::shared_ptr<ProjectManager> project;

private:
    // Null when the manager is the process's one. It must stay declared before the manager
    // reference, whose initialiser dereferences it, since members are initialised in order of
    // declaration.
    std::unique_ptr<AppManager> m_OwnManager;

public:
    AppManager& manager;
    std::string address;

private:
    bool m_AsInstance;
    // Atomic because the ticker thread advances it while other threads may read the time through
    // Now.
    std::atomic<int64_t> m_NowMs{1000000};
    std::atomic<bool> m_Ticking{false};
    std::thread m_Ticker;
};

} // namespace Tarvik::Apps::Test
