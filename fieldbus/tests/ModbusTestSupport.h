/*
 * Lets a test act as a PLC against a real server socket while it decides when the robot's control
 * cycle runs. PlcSystem builds the robot, points the shared server at it and reports the port a
 * Plc connects to. Simulated time moves only with its Tick, called by the test itself or by
 * HeldCycle's thread, but not by both at once. Since the server and the system state are
 * process-wide, only one PlcSystem may exist at a time, and its destructor puts the defaults back
 * for the next test.
 */
#pragma once
// Shared pieces of the Modbus server's tests: the simulated six-axis arm in a
// temporary data root, driven by tick() from the test, the process-wide
// server listening on an ephemeral loopback port, and a PLC on libmodbus's
// client API.

#include "fieldbus/ModbusServer.h"

#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <modbus.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {

using namespace std::chrono_literals;

inline constexpr std::chrono::milliseconds PlcDeadline = Deadline;

// Waits until the condition holds or the deadline passes; the last result.
inline bool PlcWaitUntil(std::function<bool()> const& condition, std::chrono::milliseconds deadline = PlcDeadline) {
    return WaitUntil(condition, deadline);
}

// A PLC: libmodbus's TCP client connected to the server.
class Plc {
public:
    explicit Plc(int port) {
        m_Context = modbus_new_tcp("127.0.0.1", port);
        if (m_Context == nullptr) {
            throw std::runtime_error("no modbus context");
        }
        // Ten seconds and zero microseconds.
        modbus_set_response_timeout(m_Context, 10, 0);
        if (modbus_connect(m_Context) != 0) {
            // The destructor does not run when the constructor throws, so the context is freed
            // here.
            modbus_free(m_Context);
            throw std::runtime_error("connect failed");
        }
    }
    ~Plc() {
        modbus_close(m_Context);
        modbus_free(m_Context);
    }
    // A copy would close and free the same context twice.
    Plc(Plc const&) = delete;
    Plc& operator=(Plc const&) = delete;

    modbus_t* Context() { return m_Context; }

    // Gives one byte per coil, 0 or 1, and throws unless exactly `count` coils were read.
    std::vector<uint8_t> Coils(int address, int count) {
        std::vector<uint8_t> bits(static_cast<std::size_t>(count));
        Check(modbus_read_bits(m_Context, address, count, bits.data()), count, "read coils");
        return bits;
    }
    std::vector<uint8_t> Inputs(int address, int count) {
        std::vector<uint8_t> bits(static_cast<std::size_t>(count));
        Check(modbus_read_input_bits(m_Context, address, count, bits.data()), count, "read inputs");
        return bits;
    }
    // The server answers a request before its write handlers act; the next
    // request is served after them. A read of one input register waits for that.
    void Sync() { InputRegisters(0, 1); }
    uint8_t Coil(int address) { return Coils(address, 1)[0]; }
    uint8_t Input(int address) { return Inputs(address, 1)[0]; }
    std::vector<uint16_t> Holding(int address, int count) {
        std::vector<uint16_t> registers(static_cast<std::size_t>(count));
        Check(modbus_read_registers(m_Context, address, count, registers.data()), count, "read holding");
        return registers;
    }
    std::vector<uint16_t> InputRegisters(int address, int count) {
        std::vector<uint16_t> registers(static_cast<std::size_t>(count));
        Check(modbus_read_input_registers(m_Context, address, count, registers.data()), count, "read input registers");
        return registers;
    }
    uint16_t HoldingAt(int address) { return Holding(address, 1)[0]; }
    uint16_t InputAt(int address) { return InputRegisters(address, 1)[0]; }
    void WriteCoil(int address, bool value) {
        Check(modbus_write_bit(m_Context, address, value ? 1 : 0), 1, "write coil");
        Sync();
    }
    void WriteCoils(int address, std::vector<uint8_t> const& values) {
        Check(modbus_write_bits(m_Context, address, static_cast<int>(values.size()), values.data()),
              static_cast<int>(values.size()), "write coils");
        Sync();
    }
    // A rising edge: 0, then 1.
    void Pulse(int address) {
        // Writing 0 first gives an edge even when the coil was left at 1. Each WriteCoil syncs, so
        // the handlers have acted on the 0 before the 1 is sent.
        WriteCoil(address, false);
        WriteCoil(address, true);
    }
    void WriteRegister(int address, uint16_t value) {
        Check(modbus_write_register(m_Context, address, value), 1, "write register");
        Sync();
    }
    void WriteRegisters(int address, std::vector<uint16_t> const& values) {
        Check(modbus_write_registers(m_Context, address, static_cast<int>(values.size()), values.data()),
              static_cast<int>(values.size()), "write registers");
        Sync();
    }
    // A signed 32-bit value in two registers, low half first.
    void WritePair(int address, int32_t value) {
        // Going through unsigned keeps the bit pattern for the split: -2 is 0xFFFFFFFE and is sent
        // as 0xFFFE, 0xFFFF; 100000 is 0x000186A0 and is sent as 0x86A0, 0x0001.
        auto const v = static_cast<uint32_t>(value);
        WriteRegisters(address, {static_cast<uint16_t>(v & 0xFFFFu), static_cast<uint16_t>(v >> 16)});
    }
    // The inverse of WritePair: 0xFFFE, 0xFFFF at `at` gives -2 again. Both `at` and `at + 1` must
    // lie inside the vector, as the access is unchecked.
    static int32_t PairOf(std::vector<uint16_t> const& r, std::size_t at) {
        return static_cast<int32_t>((static_cast<uint32_t>(r[at + 1]) << 16) | r[at]);
    }
    void WriteText(int address, std::string const& text, bool swapped = false) {
        // All 32 registers are sent whatever the length of the text, so the whole field is written
        // in one request.
        std::vector<uint16_t> registers(32);
        Modbus::ModbusServer::StringToRegisters(text, registers.data(), 32, swapped);
        WriteRegisters(address, registers);
    }

private:
    // The libmodbus calls return the number of items handled, or -1 on failure; comparing with the
    // expected count catches a short result as well.
    static void Check(int result, int expected, char const* what) {
        if (result != expected) {
            throw std::runtime_error(std::string(what) + " failed: " + modbus_strerror(errno));
        }
    }
    modbus_t* m_Context{nullptr};
};

// The simulated arm behind the process-wide server, listening on 127.0.0.1
// at an ephemeral port. The server's settings and the system state are
// restored afterwards.
class PlcSystem {
public:
    // `busUp` false: the simulated bus is not connected yet (the test
    // connects it).
    explicit PlcSystem(std::function<void(Modbus::ModbusServer&)> const& configure = {}, bool busUp = true)
        : cwd(dir.Path()) {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::filesystem::create_directories(ProgramsFolder());
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << SimulatedSixAxisIni;
        // Saved before it is overwritten, for the destructor to restore.
        oldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = dir.Path();
        StateSingleton::m_Instance.opMode = NORMAL;
        robot = std::make_shared<RobotMaster>(0, true);
        // Waits in the robot code return at once, so they cost a test no real time.
        robot->sleepFor = [](std::chrono::milliseconds) {};
        // The robot reads the simulated time, which stands still between ticks. The lambda keeps
        // `this`, so the object must stay where it is; the deleted copy operations ensure that.
        robot->clock = [this] { return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(now.load())); };
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        // Without the bus the motors are not enabled either, so a test that connects it has to do
        // both.
        if (busUp) {
            robot->hardwareProtocol->Connect();
            robot->hardwareProtocol->EnableMotors(true);
        }
        robot->hardwareBusy = false;
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        for (Programs::IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
        }
        robot->SetOverride(100.0f);
        robot->ipo.replayMode = Programs::IPO::SINGLE;
        Tick();

        server.Init(robot, {});
        server.m_interface = "127.0.0.1";
        // Port 0 lets the system choose a free port; the number actually in use comes from
        // WaitForListening below.
        server.SetPort(0);
        server.requestShutdown = [this](Shutdown::Request request) {
            // The request is stored before the counter goes up, so a test that sees the new count
            // also finds the request belonging to it. Nothing is really shut down.
            lastShutdownRequest = static_cast<int>(request);
            ++shutdownRequests;
        };
        // Runs after the defaults and before Start, so a test can override any of the settings
        // above before the server listens.
        if (configure) {
            configure(server);
        }
        server.Start();
        port = server.WaitForListening(PlcDeadline);
        if (port == 0) {
            throw std::runtime_error("the Modbus server does not listen");
        }
    }
    ~PlcSystem() {
        // The server stops first, before the settings, handlers and robot it works with are
        // replaced.
        server.Stop();
        server.m_interface.clear();
        server.m_allowedClients.clear();
        server.m_logging = false;
        server.SetPort(502);
        server.SetMaxConnections(5);
        // The test's handler refers to this object and must not outlive it.
        server.requestShutdown = [](Shutdown::Request r) { Shutdown::RequestShutdown(r); };
        // A test may have installed its own callbacks, so the regular set is registered again.
        Modbus::Callbacks::SetupCallbacks(Modbus::onReadDiscreteInputs, Modbus::onReadCoils,
                                          Modbus::onReadInputRegisters, Modbus::onReadHoldingRegisters,
                                          Modbus::onWriteCoils, Modbus::onWriteHoldingRegisters);
        server.Init(nullptr, {});
        robot->ipo.DeleteAll();
        robot->ipoLogic.DeleteAll();
        robot->ipoMoveTo.DeleteAll();
        StateSingleton::m_Instance.rootPath = oldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    PlcSystem(PlcSystem const&) = delete;
    PlcSystem& operator=(PlcSystem const&) = delete;

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            // Time advances after the tick, so each cycle sees one fixed time. A cycle of 10 ms
            // adds 10,000,000 ns.
            now += std::chrono::nanoseconds(std::chrono::milliseconds(robot->cycleTimeMs)).count();
        }
    }
    // Ticks until the condition holds (or the deadline passes).
    bool TickUntil(std::function<bool()> const& condition) {
        // Each check of the condition is preceded by one cycle, so simulated time moves on while
        // waiting. Not for use while a HeldCycle is released.
        return PlcWaitUntil([&] {
            Tick();
            return condition();
        });
    }
    std::filesystem::path ProgramsFolder() const { return dir.Path() / "Data" / "Programs"; }
    void WriteProgram(std::string const& name, std::string const& body) const {
        std::filesystem::path const path = ProgramsFolder() / name;
        // The name may contain a subfolder, which is created on demand. The body goes into the
        // file unescaped, so it must be valid XML.
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path) << "<?xml version=\"1.0\"?>\n<Program>\n" << body << "</Program>\n";
    }
    DataTypes::RobotState Published() const {
        DataTypes::RobotState state;
        robot->UpdateRobotState(state);
        return state;
    }

    // Declared before `cwd`, which is initialised from its path; destruction runs the other way
    // round, so `cwd` goes before the directory does.
    TempDir dir;
    ScopedCwd cwd;
    std::filesystem::path oldRoot;
    // Starts at 1000 hours, so a default-constructed time point lies far in the past for the
    // robot.
    std::atomic<int64_t> now{std::chrono::nanoseconds(std::chrono::hours(1000)).count()};
    std::shared_ptr<RobotMaster> robot;
    Modbus::ModbusServer& server = *Modbus::ModbusServer::Instance();
    std::atomic<int> shutdownRequests{0};
    std::atomic<int> lastShutdownRequest{0};
    int port{0};
};

// The system's control cycle on a thread of its own, as the timer runs it,
// ticking only while the test lets it: operations handed to the cycle wait
// meanwhile. Starts held; while it runs the test does not tick by hand.
class HeldCycle {
public:
    explicit HeldCycle(PlcSystem& system) : m_System(system) {
        // Announced before the thread exists, so operations handed over from here on wait for the
        // cycle even while it is held.
        system.robot->requests.CycleStarts();
        m_Thread = std::thread([this] { Run(); });
    }
    // What was handed to the cycle and not run yet runs on the caller.
    ~HeldCycle() {
        {
            // The lock is released before the join, because Run needs the mutex to see m_Stop and
            // return. Setting the flag under it means the wait cannot miss the notification.
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Stop = true;
            m_Changed.notify_all();
        }
        m_Thread.join();
        // Comes after the join, so leftover operations do not run on the caller alongside a tick.
        m_System.robot->requests.CycleStopped();
    }
    HeldCycle(HeldCycle const&) = delete;
    HeldCycle& operator=(HeldCycle const&) = delete;

    void Release() { Set(true); }
    // Does not wait for a tick in progress: one tick may still finish, and Ticks() still rise by
    // one, after Hold returns.
    void Hold() { Set(false); }
    int Ticks() const { return m_Ticks.load(); }

private:
    void Set(bool running) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Running = running;
        m_Changed.notify_all();
    }
    void Run() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;) {
            m_Changed.wait(lock, [&] { return m_Stop || m_Running; });
            // Checked before ticking, so destruction ends the thread even when the cycle is
            // released.
            if (m_Stop) {
                return;
            }
            // The tick and the pause run unlocked, so Release, Hold and the destructor are not
            // blocked by them.
            lock.unlock();
            m_System.Tick();
            // Counted after the tick, so a higher value means a completed cycle.
            ++m_Ticks;
            // Paces the loop in real time only; the simulated clock still moves by the robot's
            // cycle time.
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
            lock.lock();
        }
    }
    PlcSystem& m_System;
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Running{false};
    bool m_Stop{false};
    // Atomic because Ticks() reads it without taking the mutex.
    std::atomic<int> m_Ticks{0};
    std::thread m_Thread;
};

} // namespace Tarvik::Test
