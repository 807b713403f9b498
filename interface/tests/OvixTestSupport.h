#pragma once
// Shared pieces of the Ovix tests: a PC client on a real loopback socket that
// reads the server's frames, and a running server manager of its own on an
// ephemeral port with the simulated six-axis arm behind it.

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "interface/OvixServerManager.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "testsupport/LoopbackSocket.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {

using namespace std::chrono_literals;

// One frame the server sent: its message id and its text.
struct ServerFrame {
    int id{0};
    std::string text;
};

class OvixTestClient : public LoopbackConnection {
public:
    // receiveBuffer > 0 shrinks the client's receive buffer before connecting.
    explicit OvixTestClient(int port, int receiveBuffer = 0) : LoopbackConnection(port, receiveBuffer) {}

    // "OVIXSTART <id> <body> OVIXEND".
    void Send(int id, std::string const& body) { SendRaw("OVIXSTART " + std::to_string(id) + " " + body + " OVIXEND"); }

    // The next frame whose text satisfies the predicate; frames before it
    // are kept in Received(). Empty when the deadline passes or the server
    // closed the connection.
    std::optional<ServerFrame> WaitFor(std::function<bool(std::string const&)> const& match,
                                       std::chrono::milliseconds deadline = Deadline) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        while (true) {
            while (m_Next < m_Frames.size()) {
                ServerFrame const& frame = m_Frames[m_Next++];
                if (match(frame.text)) {
                    return frame;
                }
            }
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            std::size_t const before = m_Frames.size();
            if (!ReadSome(std::max(left, std::chrono::milliseconds(0)))) {
                return std::nullopt;
            }
            if (left.count() <= 0 && m_Frames.size() == before) {
                return std::nullopt;
            }
        }
    }
    std::optional<ServerFrame> WaitForText(std::string const& text) {
        return WaitFor([&](std::string const& t) { return t == text; });
    }
    std::optional<ServerFrame> WaitForPrefix(std::string const& prefix, std::chrono::milliseconds deadline = Deadline) {
        return WaitFor([&](std::string const& t) { return t.rfind(prefix, 0) == 0; }, deadline);
    }
    // The texts of the next `count` frames that satisfy the predicate; fewer
    // where the deadline of one passes first.
    std::vector<std::string> NextTexts(std::size_t count, std::function<bool(std::string const&)> const& match) {
        std::vector<std::string> texts;
        while (texts.size() < count) {
            std::optional<ServerFrame> const frame = WaitFor(match);
            if (!frame) {
                break;
            }
            texts.push_back(frame->text);
        }
        return texts;
    }
    // True when the server closes the connection before the deadline.
    bool WaitForClose(std::chrono::milliseconds deadline = Deadline) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        while (!m_Closed) {
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            ReadSome(left);
        }
        return true;
    }

    std::vector<ServerFrame> const& Received() const { return m_Frames; }
    std::string const& RawBytes() const { return m_Raw; }
    // True once the server has closed the connection (as far as read).
    bool Closed() const { return m_Closed; }

private:
    bool ReadSome(std::chrono::milliseconds wait) {
        if (m_Closed) {
            return false;
        }
        pollfd p{m_Fd, POLLIN, 0};
        int const ready = ::poll(&p, 1, static_cast<int>(std::min<long long>(wait.count(), 100)));
        if (ready <= 0) {
            return true;
        }
        char chunk[65536];
        ssize_t const n = ::recv(m_Fd, chunk, sizeof(chunk), 0);
        if (n <= 0) {
            m_Closed = true;
            return false;
        }
        m_Pending.append(chunk, static_cast<std::size_t>(n));
        m_Raw.append(chunk, static_cast<std::size_t>(n));
        Split();
        return true;
    }
    void Split() {
        static std::string const end = " OVIXEND\n";
        while (true) {
            std::size_t const stop = m_Pending.find(end);
            if (stop == std::string::npos) {
                return;
            }
            std::string frame = m_Pending.substr(0, stop);
            m_Pending.erase(0, stop + end.size());
            // "OVIXSTART <id> <text>"
            std::size_t const idStart = std::strlen("OVIXSTART ");
            std::size_t const idEnd = frame.find(' ', idStart);
            ServerFrame parsed;
            parsed.id = std::stoi(frame.substr(idStart, idEnd - idStart));
            parsed.text = idEnd == std::string::npos ? "" : frame.substr(idEnd + 1);
            m_Frames.push_back(parsed);
        }
    }

    bool m_Closed{false};
    std::string m_Pending;
    std::string m_Raw;
    std::vector<ServerFrame> m_Frames;
    std::size_t m_Next{0};
};

// A client of the server on `port` that has received its snapshot: the
// connection id first, the role last. Throws where the snapshot does not come.
inline std::unique_ptr<OvixTestClient> ConnectWithSnapshot(int port) {
    auto client = std::make_unique<OvixTestClient>(port);
    if (!client->WaitForPrefix("MESSAGE Connection ID ") || !client->WaitForPrefix("CMD Active ")) {
        throw std::runtime_error("no snapshot");
    }
    return client;
}

// A server manager of the test's own for `robot`, with the short test
// timings and no client time-out (tests that want the watchdog clear it),
// listening on an ephemeral port, which it writes into `port`. `configure`
// runs before it starts.
inline std::unique_ptr<OvixServerManager> StartTestManager(std::shared_ptr<RobotMaster> const& robot,
                                                           std::weak_ptr<ProjectManager> project,
                                                           std::weak_ptr<Cloud::MqttClient> cloud,
                                                           std::function<void(OvixServerManager&)> const& configure,
                                                           int& port) {
    auto manager = std::make_unique<OvixServerManager>();
    manager->Init(robot, std::move(project), std::move(cloud), 0, false);
    manager->m_ignoreTimeout = true;
    manager->m_closeDelay = std::chrono::milliseconds(0);
    manager->m_pollTimeout = std::chrono::milliseconds(5);
    manager->m_fullPause = std::chrono::milliseconds(5);
    if (configure) {
        configure(*manager);
    }
    manager->Start();
    port = manager->WaitForListening(Deadline);
    return manager;
}

// The system state as the test systems found it.
inline void RestoreSystemState(std::filesystem::path const& oldRoot) {
    StateSingleton::m_Instance.serverMessageHook = nullptr;
    StateSingleton::m_Instance.rootPath = oldRoot;
    StateSingleton::m_Instance.opMode = NORMAL;
    StateSingleton::SetSeriousFailReason("");
}

// A data root with the simulated six-axis arm, a robot master on it driven
// by tick(), and a server manager of the test's own, listening on an
// ephemeral port. The system state is restored afterwards.
class OvixSystem {
public:
    explicit OvixSystem(std::function<void(OvixServerManager&)> const& configure = {}) : cwd(dir.Path()) {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << SimulatedSixAxisIni;
        oldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = dir.Path();
        StateSingleton::m_Instance.opMode = NORMAL;
        robot = std::make_shared<RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->clock = [this] { return now; };
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        Tick();

        manager = StartTestManager(robot, {}, {}, configure, port);
    }
    ~OvixSystem() {
        manager.reset();
        RestoreSystemState(oldRoot);
    }
    OvixSystem(OvixSystem const&) = delete;
    OvixSystem& operator=(OvixSystem const&) = delete;

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }
    // Ticks until the interpreter has stopped or the deadline passes; whether it stopped.
    bool TickUntilStopped(Programs::IPO const& interpreter) {
        auto const end = std::chrono::steady_clock::now() + Deadline;
        while (interpreter.GetRunState() != Programs::IPO::STOPPED && std::chrono::steady_clock::now() < end) {
            Tick();
            std::this_thread::yield();
        }
        return interpreter.GetRunState() == Programs::IPO::STOPPED;
    }

    // One pass of the main loop's client side: the published state to every
    // client, their cyclic status and their server messages.
    void Publish() {
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        manager->CallSetCurrentPos(state);
        manager->CallPublishData();
        manager->CallSendServerMessage();
    }

    // A client that has received its snapshot (the role is its last line).
    std::unique_ptr<OvixTestClient> Connect() { return ConnectWithSnapshot(port); }

    std::size_t Registered() { return manager->GetInstances().size(); }

    TempDir dir;
    ScopedCwd cwd;
    std::filesystem::path oldRoot;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    std::shared_ptr<RobotMaster> robot;
    std::unique_ptr<OvixServerManager> manager;
    int port{-1};
};

} // namespace Tarvik::Test
