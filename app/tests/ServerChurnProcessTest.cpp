// The whole Tarvik program on a copy of the sample project while clients
// connect and drop on every server it runs on loopback: the Ovix listener
// (with more clients at once than it serves, so that some wait in the
// backlog, and clients that vanish in the middle of a frame or right after
// taking the active role), the Modbus TCP server, the app service (the
// sample app's robot-state stream) and the position interface. Afterwards
// the program's descriptors and threads must come back to what they were
// after a warm-up round, its memory must stay within a margin of it, the
// active role must not be left with a client that is gone, and every server
// must still answer. A flooding Ovix client, which sends frames of the
// largest size without reading a reply, is dropped by the server's bounded
// queue while another client's requests are answered.
//
// Short by default. TARVIK_CHURN_CYCLES (cycles per server) and
// TARVIK_CHURN_CLIENTS (clients at once) give the long mode, e.g. 10000 and
// 64; the long mode also requires zero control-cycle overruns, which the
// short mode reports only (a loaded CI machine or an instrumented build
// cannot promise them; TARVIK_CHECK_OVERRUNS=1 asks for the check).

#include "app/tests/OvixScriptClient.h"
#include "app/tests/ProgramProcess.h"
#include "apps/tarvikapp.grpc.pb.h"
#include "interface/tests/OvixTestSupport.h"
#include "testsupport/LoopbackSocket.h"
#include "testsupport/TempDir.h"

#include <grpcpp/grpcpp.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::OvixTestClient;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;
using Tarvik::Test::Script::ScriptClient;
using Tarvik::Test::Script::StartsWith;
using Clock = std::chrono::steady_clock;

#if defined(__SANITIZE_THREAD__)
constexpr bool ThreadSanitizerBuild = true;
#else
constexpr bool ThreadSanitizerBuild = false;
#endif

#if defined(__SANITIZE_ADDRESS__)
constexpr bool AddressSanitizerBuild = true;
#else
constexpr bool AddressSanitizerBuild = false;
#endif

// How far the resident memory may grow (kB); the shadow memory of
// ThreadSanitizer grows with every allocation several times over, that of
// AddressSanitizer with its red zones (its quarantine of freed memory is made
// small for the program, see Environment).
constexpr long MemoryMargin = (ThreadSanitizerBuild ? 4 : AddressSanitizerBuild ? 2 : 1) * 64 * 1024;

constexpr auto StartDeadline = 120s;
constexpr auto SettleDeadline = 60s;

int Setting(char const* name, int fallback) {
    char const* const value = std::getenv(name);
    return value != nullptr && *value != '\0' ? std::max(1, std::atoi(value)) : fallback;
}

// Cycles per server and clients at once; the short mode is smaller under
// ThreadSanitizer, which slows the program down many times.
struct Load {
    int cycles;
    int clients;
    bool longMode;
};

Load ChurnLoad() {
    bool const longMode = std::getenv("TARVIK_CHURN_CYCLES") != nullptr;
    return {Setting("TARVIK_CHURN_CYCLES", ThreadSanitizerBuild ? 40 : 200), Setting("TARVIK_CHURN_CLIENTS", 8),
            longMode};
}

// --- what the program holds, read from /proc ---

std::size_t EntryCount(fs::path const& folder) {
    std::error_code error;
    std::size_t count = 0;
    for (fs::directory_iterator it(folder, error), end; !error && it != end; it.increment(error)) {
        ++count;
    }
    return count;
}

std::size_t Descriptors(pid_t pid) { return EntryCount("/proc/" + std::to_string(pid) + "/fd"); }
std::size_t Threads(pid_t pid) { return EntryCount("/proc/" + std::to_string(pid) + "/task"); }

// The process's threads by name, with their counts.
std::map<std::string, std::size_t> ThreadCounts(pid_t pid) {
    std::map<std::string, std::size_t> counts;
    std::error_code error;
    fs::path const tasks = "/proc/" + std::to_string(pid) + "/task";
    for (fs::directory_iterator it(tasks, error), end; !error && it != end; it.increment(error)) {
        std::string name = ReadText(it->path() / "comm");
        while (!name.empty() && (name.back() == '\n' || name.back() == '\r')) {
            name.pop_back();
        }
        ++counts[name];
    }
    return counts;
}

// The threads by name as text ("Tarvik x12, event_engine x3"), so that a
// thread left over shows what it is.
std::string ThreadNames(pid_t pid) {
    std::string text;
    for (auto const& [name, count] : ThreadCounts(pid)) {
        text += (text.empty() ? "" : ", ") + name + " x" + std::to_string(count);
    }
    return text;
}

// gRPC's default executor adds a thread when its queue is long, up to twice
// the cores, and keeps it until gRPC shuts down: a busy moment can leave it
// one thread larger than the quiet baseline, which no client holds.
constexpr char const* GrpcExecutorThread = "default-executo";

// True when the threads are those of the baseline: every name as many
// times, except gRPC's default executor, which may have grown within its
// own ceiling.
bool SameThreads(std::map<std::string, std::size_t> const& now, std::map<std::string, std::size_t> const& baseline) {
    long const cores = std::max<long>({1L, static_cast<long>(std::thread::hardware_concurrency()),
                                       ::sysconf(_SC_NPROCESSORS_CONF)});
    std::size_t const executorCeiling = 2 * static_cast<std::size_t>(cores);
    std::set<std::string> names;
    for (auto const& entry : now) {
        names.insert(entry.first);
    }
    for (auto const& entry : baseline) {
        names.insert(entry.first);
    }
    for (std::string const& name : names) {
        auto const count = [&](std::map<std::string, std::size_t> const& counts) {
            auto const it = counts.find(name);
            return it == counts.end() ? std::size_t{0} : it->second;
        };
        std::size_t const is = count(now);
        std::size_t const was = count(baseline);
        bool const same = name == GrpcExecutorThread ? (is >= was && is <= std::max(was, executorCeiling)) : is == was;
        if (!same) {
            return false;
        }
    }
    return true;
}

// Resident memory in kB ("VmRSS:").
long ResidentKb(pid_t pid) {
    std::istringstream status(ReadText("/proc/" + std::to_string(pid) + "/status"));
    for (std::string line; std::getline(status, line);) {
        if (StartsWith(line, "VmRSS:")) {
            return std::stol(line.substr(6));
        }
    }
    return -1;
}

// A listening socket on `port` of every address (0: one the system picks),
// or -1 when the port is taken.
int ListenOn(int port) {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 1) != 0) {
        if (fd >= 0) {
            ::close(fd);
        }
        return -1;
    }
    return fd;
}

// An Ovix port for the program whose position-interface port (20 above it)
// is free as well. With "--port 0" the system picks the Ovix port alone, and
// on a busy machine another process can hold the port 20 above it.
int FreeOvixPort() {
    for (int attempt = 0; attempt < 100; ++attempt) {
        int const first = ListenOn(0);
        if (first < 0) {
            continue;
        }
        sockaddr_in address{};
        socklen_t length = sizeof(address);
        ::getsockname(first, reinterpret_cast<sockaddr*>(&address), &length);
        int const port = ntohs(address.sin_port);
        int const second = port + 20 <= 65535 ? ListenOn(port + 20) : -1;
        ::close(first);
        if (second >= 0) {
            ::close(second);
            return port;
        }
    }
    return 0;
}

// The TCP ports on which the process listens (IPv4 and IPv6).
std::set<int> ListeningPorts(pid_t pid) {
    std::string const base = "/proc/" + std::to_string(pid);
    std::set<std::string> inodes;
    std::error_code error;
    for (fs::directory_iterator it(base + "/fd", error), end; !error && it != end; it.increment(error)) {
        std::string const target = fs::read_symlink(it->path(), error).string();
        if (StartsWith(target, "socket:[")) {
            inodes.insert(target.substr(8, target.size() - 9));
        }
    }
    std::set<int> ports;
    for (char const* table : {"/net/tcp", "/net/tcp6"}) {
        std::istringstream lines(ReadText(base + table));
        std::string line;
        std::getline(lines, line); // heading
        while (std::getline(lines, line)) {
            std::istringstream fields(line);
            std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
            fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
            if (state == "0A" && inodes.count(inode) != 0) {
                ports.insert(std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
            }
        }
    }
    return ports;
}

// --- plain loopback clients ---

// A TCP connection to 127.0.0.1:port; -1 when the connection failed.
int Connect(int port) { return Tarvik::Test::ConnectLoopback(port); }

using Tarvik::Test::SendAll;

// Reads until `enough` holds for what was read, the peer closes or the time
// runs out; what was read.
std::string ReadUntil(int fd, std::function<bool(std::string const&)> const& enough,
                      Clock::duration limit = 10s) {
    std::string received;
    auto const end = Clock::now() + limit;
    while (!enough(received) && Clock::now() < end) {
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, 50) <= 0) {
            continue;
        }
        char chunk[4096];
        ssize_t const n = ::recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) {
            break;
        }
        received.append(chunk, static_cast<std::size_t>(n));
    }
    return received;
}

// A Modbus TCP request "read input registers" of `count` registers from 0.
std::string ReadInputRegisters(uint16_t transaction, uint16_t count) {
    unsigned char const bytes[] = {static_cast<unsigned char>(transaction >> 8),
                                   static_cast<unsigned char>(transaction & 0xFF),
                                   0, 0, 0, 6, 1, 4, 0, 0, 0, static_cast<unsigned char>(count)};
    return std::string(reinterpret_cast<char const*>(bytes), sizeof bytes);
}

// True for a complete reply to ReadInputRegisters(_, count).
bool IsRegisterReply(std::string const& reply, uint16_t count) {
    return reply.size() == 9u + 2u * count && static_cast<unsigned char>(reply[7]) == 4 &&
           static_cast<unsigned char>(reply[8]) == 2 * count;
}

// Runs `cycles` numbered cycles on `clients` threads at once; each cycle's
// failure text (empty: none) is collected.
std::vector<std::string> RunCycles(int cycles, int clients, std::function<std::string(int)> const& cycle) {
    std::atomic<int> next{0};
    std::mutex mutex;
    std::vector<std::string> failures;
    std::vector<std::thread> threads;
    for (int t = 0; t < clients; ++t) {
        threads.emplace_back([&] {
            for (int n = next++; n < cycles; n = next++) {
                std::string failure;
                try {
                    failure = cycle(n);
                } catch (std::exception const& e) {
                    failure = e.what();
                }
                if (!failure.empty()) {
                    std::lock_guard lock(mutex);
                    failures.push_back("cycle " + std::to_string(n) + ": " + failure);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    return failures;
}

std::string Summary(std::vector<std::string> const& failures) {
    std::string text = std::to_string(failures.size()) + " failed cycles";
    for (std::size_t i = 0; i < failures.size() && i < 10; ++i) {
        text += "\n  " + failures[i];
    }
    return text;
}

class ServerChurnProcess : public ::testing::Test {
protected:
    // A copy of the sample data with the Modbus server on an ephemeral
    // loopback port, the position interface on and the sample app able to
    // import the app interface's Python modules.
    void PrepareFolder() {
        Tarvik::Test::CopySampleData(folder);
        for (char const* module : {"tarvikapp_pb2.py", "tarvikapp_pb2_grpc.py"}) {
            fs::copy_file(fs::path(TARVIK_APP_PYTHON_DIR) / module, folder / "Data" / "Apps" / "Demo" / module);
        }
        fs::path const project = folder / "Data" / "Projects" / "Grendle.prj";
        std::string text = ReadText(project);
        text = std::regex_replace(text, std::regex(R"(<ModbusServer Active="False"([^/]*)Port="[0-9]+")"),
                                  R"(<ModbusServer Active="True"$1Port="0" Interface="127.0.0.1")");
        text = std::regex_replace(text, std::regex(R"(<PositionInterface Enabled="False")"),
                                  R"(<PositionInterface Enabled="True" Address="127.0.0.1")");
        ASSERT_NE(text.find(R"(Port="0" Interface="127.0.0.1")"), std::string::npos);
        ASSERT_NE(text.find(R"(<PositionInterface Enabled="True")"), std::string::npos);
        std::ofstream(project, std::ios::trunc) << text;
    }

    // The environment of the program: the sample app's interpreter must have
    // the gRPC modules; a ThreadSanitizer build reports every race and goes
    // on; an AddressSanitizer build keeps little freed memory in quarantine,
    // so that the resident memory shows what the program holds.
    static std::vector<Program::Variable> Environment() {
        auto const extended = [](char const* name, std::string const& more) {
            char const* const own = std::getenv(name);
            std::string options = own != nullptr ? own : "";
            return options + (options.empty() ? "" : ":") + more;
        };
        char const* const path = std::getenv("PATH");
        return {{"PATH", std::string("/usr/bin:") + (path != nullptr ? path : "")},
                {"TSAN_OPTIONS", extended("TSAN_OPTIONS", "halt_on_error=0:exitcode=0")},
                {"ASAN_OPTIONS", extended("ASAN_OPTIONS", "quarantine_size_mb=16")}};
    }

    // Starts the program and finds its four ports.
    void Start() {
        PrepareFolder();
        program.emplace(folder, std::vector<std::string>{"-s", "--port", std::to_string(FreeOvixPort())},
                        TARVIK_PROGRAM_PATH, Environment());
        ASSERT_TRUE(program->WaitForOutput("Connecting CAN bus...", StartDeadline)) << program->All().substr(0, 4000);
        ASSERT_TRUE(program->WaitForOutput("Modbus Server started", StartDeadline)) << program->All().substr(0, 4000);
        ASSERT_TRUE(program->WaitForOutput("Demo app connecting to", StartDeadline)) << program->All().substr(0, 4000);
        std::string const out = program->Out();
        std::smatch match;
        ASSERT_TRUE(std::regex_search(out, match, std::regex("OvixServerManager: port ([0-9]+), max")));
        ovixPort = std::stoi(match[1].str());
        ASSERT_TRUE(std::regex_search(out, match, std::regex("gRPC-Server listening on ([0-9.]+):([0-9]+)")));
        appAddress = match[1].str() + ":" + match[2].str();
        appPort = std::stoi(match[2].str());
        positionPort = ovixPort + 20;
        pid_t const pid = program->Pid();
        // The Modbus server's port is the one left over.
        ASSERT_TRUE(Tarvik::Test::WaitUntil(
            [&] {
                std::set<int> ports = ListeningPorts(pid);
                return ports.count(ovixPort) != 0 && ports.count(appPort) != 0 && ports.count(positionPort) != 0 &&
                       ports.size() == 4;
            },
            StartDeadline))
            << "listening ports: " << ListeningPorts(pid).size();
        for (int port : ListeningPorts(pid)) {
            if (port != ovixPort && port != appPort && port != positionPort) {
                modbusPort = port;
            }
        }
    }

    // Ends the program with the console's "exit"; the number of overruns it logged.
    std::optional<unsigned long long> Stop() {
        program->Type("exit");
        EXPECT_EQ(program->WaitForExit(120s), 0) << program->Out().substr(0, 4000);
        std::string const out = program->Out();
        std::string const err = program->Err();
        // A report is shown from its start.
        for (char const* report : {"WARNING: ThreadSanitizer", "ERROR: AddressSanitizer"}) {
            std::size_t const at = err.find(report);
            EXPECT_EQ(at, std::string::npos) << err.substr(at == std::string::npos ? 0 : at, 8000);
        }
        std::smatch match;
        static std::regex const line("RobotMaster: longest cycle ([0-9.]+) ms of ([0-9]+) ms, ([0-9]+) overruns");
        if (!std::regex_search(out, match, line)) {
            ADD_FAILURE() << "the longest cycle and the overruns were not logged";
            return std::nullopt;
        }
        std::printf("[ CYCLES   ] longest %s ms of a %s ms cycle, %s overruns\n", match[1].str().c_str(),
                    match[2].str().c_str(), match[3].str().c_str());
        return std::stoull(match[3].str());
    }

    // --- one cycle per server; an empty text when it went as it should ---

    // Ovix: the connection's snapshot, then one of four ways to leave.
    std::string OvixCycle(int n) {
        std::unique_ptr<OvixTestClient> connection;
        try {
            connection = std::make_unique<OvixTestClient>(ovixPort);
        } catch (std::runtime_error const& e) {
            return std::string(e.what()) + " (" + std::strerror(errno) + ")";
        }
        OvixTestClient& client = *connection;
        switch (n % 4) {
        case 0: // reads its snapshot (waiting in the backlog while the server is full) and leaves
            return client.WaitForPrefix("CMD Active ", 30000ms) ? "" : "no snapshot";
        case 1: // takes the active role and vanishes with it
            if (!client.WaitForPrefix("CMD Active ", 30000ms)) {
                return "no snapshot";
            }
            client.Send(2, "CMD SetActive true");
            return client.WaitForText("CMD Active true") ? "" : "the role was not taken";
        case 2: // vanishes in the middle of a frame
            client.SendRaw("OVIXSTART 7 CMD GetRefer");
            return "";
        default: // leaves at once, perhaps before the server took it from the backlog
            return "";
        }
    }

    // Modbus: a read of ten input registers, a request cut off, or nothing.
    std::string ModbusCycle(int n) {
        int const fd = Connect(modbusPort);
        if (fd < 0) {
            return "connect failed";
        }
        std::string failure;
        switch (n % 3) {
        case 0: {
            // More clients than the server takes: a refused one is closed at once.
            if (SendAll(fd, ReadInputRegisters(static_cast<uint16_t>(n), 10))) {
                std::string const reply =
                    ReadUntil(fd, [](std::string const& r) { return IsRegisterReply(r, 10) || r.size() > 9; });
                if (!reply.empty() && !IsRegisterReply(reply, 10)) {
                    failure = "not a register reply (" + std::to_string(reply.size()) + " bytes)";
                }
            }
            break;
        }
        case 1:
            SendAll(fd, ReadInputRegisters(static_cast<uint16_t>(n), 10).substr(0, 5));
            break;
        default:
            break;
        }
        ::close(fd);
        return failure;
    }

    // App service: the sample app's robot-state stream, read for two states
    // and cancelled, or left with its channel; or a channel that only connects.
    std::string AppCycle(int n) {
        grpc::ChannelArguments arguments;
        // A connection of its own, not one shared with the other channels.
        arguments.SetInt(GRPC_ARG_USE_LOCAL_SUBCHANNEL_POOL, 1);
        auto const channel = grpc::CreateCustomChannel(appAddress, grpc::InsecureChannelCredentials(), arguments);
        if (n % 3 == 2) {
            return channel->WaitForConnected(std::chrono::system_clock::now() + std::chrono::seconds(30))
                       ? ""
                       : "no connection";
        }
        auto const stub = tarvikapp::TarvikApp::NewStub(channel);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + std::chrono::seconds(60));
        tarvikapp::RobotStateRequest request;
        request.set_app_name("Demo");
        auto reader = stub->GetRobotStateStream(&context, request);
        tarvikapp::RobotState state;
        int states = 0;
        while (states < 2 && reader->Read(&state)) {
            ++states;
        }
        context.TryCancel();
        grpc::Status const status = reader->Finish();
        if (states < 2) {
            return "the stream ended after " + std::to_string(states) + " states: " + status.error_message();
        }
        return "";
    }

    // Position interface: one client at a time is served, the others are
    // closed; a served client reads a position, sends half a frame or leaves.
    std::string PositionCycle(int n) {
        int const fd = Connect(positionPort);
        if (fd < 0) {
            return "connect failed";
        }
        switch (n % 3) {
        case 0:
            ReadUntil(fd, [](std::string const& r) { return r.find(" MSGEND") != std::string::npos; }, 5s);
            break;
        case 1:
            SendAll(fd, "MSGSTART 1 2 3");
            break;
        default:
            break;
        }
        ::close(fd);
        return "";
    }

    // Every server still answers a client of its own.
    void CheckServersAnswer() {
        {
            int const fd = Connect(modbusPort);
            ASSERT_GE(fd, 0);
            ASSERT_TRUE(SendAll(fd, ReadInputRegisters(1, 10)));
            EXPECT_TRUE(IsRegisterReply(ReadUntil(fd, [](std::string const& r) { return IsRegisterReply(r, 10); }),
                                        10))
                << "the Modbus server does not answer";
            ::close(fd);
        }
        {
            // The previous client may still be being closed: it is refused then.
            bool streamed = Tarvik::Test::WaitUntil([&] {
                int const fd = Connect(positionPort);
                std::string const got = ReadUntil(
                    fd, [](std::string const& r) { return r.find(" MSGEND") != std::string::npos; }, 2s);
                ::close(fd);
                return got.find("MSGSTART ") != std::string::npos;
            });
            EXPECT_TRUE(streamed) << "the position interface streams no position";
        }
        EXPECT_EQ(AppCycle(0), "") << "the app service does not stream";
    }

    // Waits until the descriptors and threads are back at the baseline; false when they are not in time.
    bool Settled(std::size_t descriptors, std::map<std::string, std::size_t> const& threads) {
        pid_t const pid = program->Pid();
        return Tarvik::Test::WaitUntil(
            [&] { return Descriptors(pid) == descriptors && SameThreads(ThreadCounts(pid), threads); },
            std::chrono::duration_cast<std::chrono::milliseconds>(SettleDeadline));
    }

    Tarvik::Test::TempDir temp;
    fs::path const folder{temp.Path()};
    std::optional<Program> program;
    int ovixPort{-1};
    int modbusPort{-1};
    int appPort{-1};
    int positionPort{-1};
    std::string appAddress;
};

// A long-lived Ovix client on a thread of its own: it keeps its connection
// alive until told to leave.
class KeptClient {
public:
    explicit KeptClient(int port) : m_Client(port, "kept") {
        std::optional<bool> const role = m_Client.AwaitRole();
        m_Role = role.value_or(false);
        m_Connected = role.has_value();
        // The keep-alive thread gives way to every caller that waits for
        // the connection: a mutex alone is no queue, and a thread that takes
        // it again at once can keep a caller out for minutes.
        m_Thread = std::thread([this] {
            std::unique_lock lock(m_Mutex);
            while (!m_Stop) {
                m_Turn.wait(lock, [this] { return m_Waiting == 0 || m_Stop; });
                if (!m_Stop) {
                    m_Client.Idle(50ms);
                }
                lock.unlock();
                lock.lock();
            }
        });
    }
    ~KeptClient() { Leave(); }
    KeptClient(KeptClient const&) = delete;
    KeptClient& operator=(KeptClient const&) = delete;

    bool Connected() const { return m_Connected; }
    bool FirstRole() const { return m_Role; }
    // The role the server reports now; empty when the connection is gone.
    std::optional<bool> Role() {
        Turn turn(*this);
        std::string const reply = m_Client.Query("CMD GetActive", "CMD Active ");
        if (m_Client.Closed() || !StartsWith(reply, "CMD Active ")) {
            return std::nullopt;
        }
        return reply == "CMD Active true";
    }
    bool Closed() {
        Turn turn(*this);
        return m_Client.Closed();
    }
    void Leave() {
        {
            Turn turn(*this);
            m_Stop = true;
        }
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
        m_Client.Close();
    }

private:
    // The connection for one caller; the keep-alive thread waits meanwhile.
    class Turn {
    public:
        explicit Turn(KeptClient& kept) : m_Kept(kept) {
            ++m_Kept.m_Waiting;
            m_Lock = std::unique_lock(m_Kept.m_Mutex);
            --m_Kept.m_Waiting;
        }
        ~Turn() {
            m_Lock.unlock();
            m_Kept.m_Turn.notify_all();
        }
        Turn(Turn const&) = delete;
        Turn& operator=(Turn const&) = delete;

    private:
        KeptClient& m_Kept;
        std::unique_lock<std::mutex> m_Lock;
    };

    ScriptClient m_Client;
    std::mutex m_Mutex;
    std::condition_variable m_Turn;
    std::atomic<int> m_Waiting{0};
    std::atomic<bool> m_Stop{false};
    bool m_Role{false};
    bool m_Connected{false};
    std::thread m_Thread;
};

TEST_F(ServerChurnProcess, ClientsComingAndGoingOnEveryServerLeaveNothingBehind) {
    Load const load = ChurnLoad();
    std::printf("[ CHURN    ] %d cycles per server, %d clients at once%s\n", load.cycles, load.clients,
                load.longMode ? " (long mode)" : "");
    ASSERT_NO_FATAL_FAILURE(Start());
    pid_t const pid = program->Pid();

    struct Server {
        char const* name;
        std::function<std::string(int)> cycle;
        int cycles;
        int clients;
    };
    // The Ovix listener takes a new client from the backlog only every half
    // second while it is full, so its short mode has fewer cycles. It serves
    // five clients with a backlog of five: more at once overflow the kernel's
    // accept queue, whose dropped handshakes come back after doubling
    // retries (some after more than two minutes), which tests the kernel,
    // not the server.
    int const ovixCycles = load.longMode ? load.cycles : std::max(8, load.cycles / 5);
    int const ovixClients = std::min(load.clients, 10);
    std::vector<Server> const servers{
        {"Ovix", [this](int n) { return OvixCycle(n); }, ovixCycles, ovixClients},
        {"Modbus", [this](int n) { return ModbusCycle(n); }, load.cycles, load.clients},
        {"app service", [this](int n) { return AppCycle(n); }, load.cycles, load.clients},
        {"position interface", [this](int n) { return PositionCycle(n); }, load.cycles, load.clients},
    };

    // A warm-up round on every server lets the program create what it keeps
    // (thread pools, buffers); then the baseline is taken once it is quiet.
    for (Server const& server : servers) {
        std::vector<std::string> const failures = RunCycles(12, 4, server.cycle);
        ASSERT_TRUE(failures.empty()) << server.name << " warm-up: " << Summary(failures);
    }
    std::size_t descriptors = 0;
    std::size_t threads = 0;
    ASSERT_TRUE(Tarvik::Test::WaitUntil(
        [&] {
            // Quiet: the same counts twice, half a second apart.
            std::size_t const d = Descriptors(pid);
            std::size_t const t = Threads(pid);
            std::this_thread::sleep_for(500ms);
            descriptors = Descriptors(pid);
            threads = Threads(pid);
            return d == descriptors && t == threads;
        },
        30000ms));
    long const memory = ResidentKb(pid);
    std::map<std::string, std::size_t> const baselineCounts = ThreadCounts(pid);
    std::string const baselineThreads = ThreadNames(pid);
    std::printf("[ BASELINE ] %zu descriptors, %zu threads, %ld kB resident\n", descriptors, threads, memory);

    // A client that stays through all of it; it came first, so it is active
    // until a churning client takes the role.
    KeptClient kept(ovixPort);
    ASSERT_TRUE(kept.Connected());
    EXPECT_TRUE(kept.FirstRole()) << "the first client is not active";

    for (Server const& server : servers) {
        SCOPED_TRACE(server.name);
        auto const start = Clock::now();
        std::vector<std::string> const failures = RunCycles(server.cycles, server.clients, server.cycle);
        double const seconds = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf("[ CHURN    ] %-18s %d cycles, %d at once, in %.1f s; now %zu descriptors, %zu threads, %ld kB\n",
                    server.name, server.cycles, server.clients, seconds, Descriptors(pid), Threads(pid),
                    ResidentKb(pid));
        EXPECT_TRUE(failures.empty()) << Summary(failures);
        ASSERT_TRUE(program->Running()) << "the program ended during the churn";
    }

    // While the kept client stays, the active role is its own or free, never
    // held by a client that left: a new client is active exactly when the
    // kept one is not.
    {
        std::optional<bool> const keptRole = kept.Role();
        ASSERT_TRUE(keptRole.has_value()) << "the kept client was not answered";
        ScriptClient probe(ovixPort, "probe");
        EXPECT_EQ(probe.AwaitRole(), std::optional<bool>(!*keptRole))
            << "the kept client is " << (*keptRole ? "active" : "passive");
        probe.Close();
    }

    // The sixth Ovix client waits in the backlog while five are served and
    // is served as soon as one of them leaves.
    {
        std::vector<std::unique_ptr<OvixTestClient>> served;
        for (int i = 0; i < 4; ++i) {
            served.push_back(std::make_unique<OvixTestClient>(ovixPort));
            ASSERT_TRUE(served.back()->WaitForPrefix("CMD Active ", 30000ms)) << "client " << i + 2;
        }
        OvixTestClient sixth(ovixPort);
        EXPECT_FALSE(sixth.WaitForPrefix("MESSAGE Connection ID ", 500ms)) << "a sixth client was served";
        served.front()->Close();
        EXPECT_TRUE(sixth.WaitForPrefix("CMD Active ", 30000ms)) << "the waiting client was not served";
    }

    // Everything the clients took is given back.
    kept.Leave();
    EXPECT_TRUE(Settled(descriptors, baselineCounts))
        << "descriptors " << Descriptors(pid) << " (baseline " << descriptors << "), threads " << Threads(pid)
        << " (baseline " << threads << "): " << ThreadNames(pid) << " (baseline: " << baselineThreads << ")";
    long const after = ResidentKb(pid);
    // Memory: the allocator keeps some of what the peak needed; a leak of a
    // few kB per cycle shows over the long mode.
    long const margin = MemoryMargin;
    std::printf("[ AFTER    ] %zu descriptors, %zu threads, %ld kB resident (+%ld kB)\n", Descriptors(pid),
                Threads(pid), after, after - memory);
    EXPECT_LT(after, memory + margin) << "resident memory grew from " << memory << " kB to " << after << " kB";

    // The active role is not left with a client that is gone: with no
    // client connected, a new one becomes active, and the next one passive.
    {
        ScriptClient first(ovixPort, "first");
        EXPECT_EQ(first.AwaitRole(), std::optional<bool>(true)) << "the role is held by a client that left";
        ScriptClient second(ovixPort, "second");
        EXPECT_EQ(second.AwaitRole(), std::optional<bool>(false));
        first.Close();
        second.Close();
    }
    CheckServersAnswer();

    std::optional<unsigned long long> const overruns = Stop();
    bool const checkOverruns =
        load.longMode || (std::getenv("TARVIK_CHECK_OVERRUNS") != nullptr &&
                          std::string(std::getenv("TARVIK_CHECK_OVERRUNS")) == "1");
    if (overruns && checkOverruns) {
        EXPECT_EQ(*overruns, 0u) << "control cycles overran during the churn";
    }
}

TEST_F(ServerChurnProcess, AFloodingOvixClientIsDroppedAndCostsTheOthersNothing) {
    ASSERT_NO_FATAL_FAILURE(Start());
    pid_t const pid = program->Pid();
    long const memory = ResidentKb(pid);

    KeptClient other(ovixPort);
    ASSERT_TRUE(other.Connected());

    // The flood: requests that are answered at length (the listing of a
    // folder of 800 files with long names, some 200 kB), each followed by a
    // frame of the largest size the server reads (a command the passive
    // client may not give, which it is not answered) and a keep-alive frame,
    // sent as fast as the server takes them; the client reads nothing, with
    // a small receive buffer.
    fs::path const listed = folder / "Data" / "Flood";
    fs::create_directories(listed);
    for (int i = 0; i < 800; ++i) {
        std::ofstream(listed / (std::to_string(1000 + i) + std::string(240, 'f')));
    }
    std::atomic<bool> dropped{false};
    std::atomic<bool> floodOver{false};
    std::atomic<long> frames{0};
    std::thread flood([&] {
        struct Over {
            std::atomic<bool>& over;
            ~Over() { over = true; }
        } const over{floodOver};
        OvixTestClient client(ovixPort, 4096);
        std::string const request = "OVIXSTART 9 CMD ListFiles Flood OVIXEND";
        // Just inside the server's 204794-byte frame limit.
        std::size_t const size = 204000;
        std::string const padding = "CMD Override 50 ";
        std::string const frame =
            request + "OVIXSTART 11 " + padding + std::string(size - 12 - padding.size() - 8, 'x') + " OVIXEND";
        // It keeps its connection alive, so only the queue can drop it.
        std::string const alive = "OVIXSTART 10 ALIVEJOG 0 0 0 0 0 0 0 0 0 OVIXEND";
        auto const end = Clock::now() + 120s;
        while (Clock::now() < end) {
            if (!SendAll(client.Fd(), frame + alive)) {
                dropped = true; // the server closed the connection
                return;
            }
            ++frames;
        }
    });

    // Meanwhile the other client is answered, again and again.
    int answered = 0;
    while (!floodOver && program->Running() && answered < 100000) {
        ASSERT_TRUE(other.Role().has_value()) << "the other client was not answered during the flood";
        ++answered;
    }
    flood.join();
    std::printf("[ FLOOD    ] %ld frames sent before the drop; %d requests of the other client answered\n",
                frames.load(), answered);
    EXPECT_TRUE(dropped) << "the flooding client was not dropped";
    // Dropped for its full queue ("... client does not read, closing
    // connection") or, where its queue fills slowly, for sends that made no
    // progress ("Client does not read what it is sent ...").
    EXPECT_TRUE(program->WaitForOutput("lient does not read", 10s)) << [&] {
        // The flooding client's connection is the second one.
        std::istringstream lines(program->Out());
        std::string shown;
        for (std::string line; std::getline(lines, line);) {
            if (line.find("Ovix-Server 2") != std::string::npos || line.find("Connection closed") != std::string::npos) {
                shown += line + "\n";
            }
        }
        return shown.substr(0, 4000);
    }();
    EXPECT_TRUE(other.Role().has_value()) << "the other client is not answered after the flood";
    long const after = ResidentKb(pid);
    std::printf("[ FLOOD    ] resident %ld kB before, %ld kB after\n", memory, after);
    EXPECT_LT(after, memory + MemoryMargin) << "the flood's queue grew the server's memory";
    other.Leave();
    Stop();
}

} // namespace
