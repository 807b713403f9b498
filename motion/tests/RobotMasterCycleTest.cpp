#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "foundation/CSVLogger.h"
#include "hardware/simulation/HardwareProtocolSimulation.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Clock = std::chrono::steady_clock;

// A robot master on the fixture robot, enabled, driven by tick() with a
// clock that the test advances.
class RobotMasterCycleTest : public ::testing::Test {
protected:
    RobotMasterCycleTest() : cwd(dir.Path()) {
        std::filesystem::create_directories(dir / "Data" / "Robots");
        std::ofstream(dir / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        oldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = dir.Path();
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::m_Instance.serverMessageHook = [this](std::string const& text) { messages.push_back(text); };
        robot.sleepFor = [](std::chrono::milliseconds) {};
        robot.clock = [this] { return now; };
        robot.Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot.SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        robot.hardwareProtocol->Connect();
        robot.hardwareProtocol->EnableMotors(true);
        robot.hardwareBusy = false;
        Tick(); // adopts the initial position
    }
    ~RobotMasterCycleTest() override {
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        StateSingleton::m_Instance.rootPath = oldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot.tick();
            now += std::chrono::milliseconds(robot.cycleTimeMs);
        }
    }
    void Jog(int axis, float value) {
        float values[9]{};
        values[axis] = value;
        robot.SetJogValues(values);
    }
    DataTypes::RobotState Published() const {
        DataTypes::RobotState state;
        robot.UpdateRobotState(state);
        return state;
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::ScopedCwd cwd;
    std::filesystem::path oldRoot;
    Tarvik::Test::LogCapture logs;
    std::vector<std::string> messages;
    Clock::time_point now{std::chrono::hours(1000)};
    RobotMaster robot{0, true};
};

TEST_F(RobotMasterCycleTest, EachTickPublishesAndJogMovesTheJoint) {
    EXPECT_EQ(robot.cycleTimeMs, 4);
    EXPECT_EQ(robot.kinematic->kinematicType, "ArticulatedArm6Axis");
    EXPECT_FLOAT_EQ(Published().posJointSetPoint[1], 30.0f);

    Jog(0, 50.0f); // 50 % of the jog factor 1 times 60 degrees/s
    float previous = Published().posJointSetPoint[0];
    for (int i = 0; i < 5; ++i) {
        Tick();
        DataTypes::RobotState const published = Published();
        // Without jog ramps in the ini the jog ramps on A1's own 300 degrees/s2.
        EXPECT_NEAR(published.posJointSetPoint[0] - previous, (i + 1) * 300.0 * 0.004 * 0.004, 1e-4);
        EXPECT_EQ(published.kinematicState, 0);
        EXPECT_EQ(published.hardwareStateText, "NoError");
        previous = published.posJointSetPoint[0];
    }
    // The TCP follows the joints and the Cartesian speed is measured between cycles.
    EXPECT_GT(Published().cartSpeed, 0.0f);
}

// E2 and E3 without E1: jogging takes each by its slot (E2 a velocity axis
// that gets a velocity, E3 a position axis that ramps), and the simulated
// module of each slot follows its own joint.
TEST_F(RobotMasterCycleTest, ExternalAxesBehindAFreeSlotAreJoggedByTheirSlots) {
    auto axis = [](int number, Hardware::ExternalAxis::JointMode mode) {
        Hardware::ExternalAxis a;
        a.number = number;
        a.type = "Linear";
        a.canId = 0x40 + number;
        a.jointMode = mode;
        a.kinematic = Hardware::ExternalAxis::Independent;
        a.gearScale = 100.0;
        a.maxVelocity = 40.0;
        a.acceleration = 100000.0;
        a.accelerationIncrement = 1000000.0;
        return a;
    };
    robot.SetExternalAxis(axis(1, Hardware::ExternalAxis::Velocity));
    robot.SetExternalAxis(axis(2, Hardware::ExternalAxis::Position));
    auto const protocol = robot.hardwareProtocol;
    ASSERT_EQ(protocol->GetExternalAxisCount(), 3u);
    std::shared_ptr<Hardware::AxisModule> const modules[3] = {
        protocol->GetExternalAxis(0), protocol->GetExternalAxis(1), protocol->GetExternalAxis(2)};
    EXPECT_EQ(modules[0], nullptr);
    ASSERT_NE(modules[1], nullptr);
    ASSERT_NE(modules[2], nullptr);
    Tick();

    Jog(7, 50.0f);
    Tick(3);
    DataTypes::RobotState const velocity = Published();
    EXPECT_GT(velocity.jointVelSetPoint[7], 0.0f) << "E2 gets a velocity";
    EXPECT_EQ(velocity.posJointSetPoint[7], 0.0f) << "E2's position does not ramp";
    EXPECT_GT(modules[1]->targetVelocity, 0.0);
    EXPECT_EQ(velocity.posJointSetPoint[6], 0.0f);
    EXPECT_EQ(velocity.posJointSetPoint[8], 0.0f);

    Jog(8, 50.0f);
    Tick(10);
    DataTypes::RobotState const position = Published();
    EXPECT_GT(position.posJointSetPoint[8], 0.0f) << "E3 ramps";
    EXPECT_EQ(position.jointVelSetPoint[8], 0.0f);
    EXPECT_EQ(position.posJointSetPoint[6], 0.0f);
    // The set-point of the last tick reaches the module in the next one.
    Tick();
    EXPECT_NEAR(modules[2]->actualPosition, Published().posJointSetPoint[8], 0.5);
    EXPECT_GT(modules[2]->actualPosition, 0.0);
    EXPECT_EQ(Published().posJointCurrent[6], 0.0f);
}

TEST_F(RobotMasterCycleTest, BlockedMotionSourcesSetTheirStateAndText) {
    struct Case {
        char const* name;
        std::function<void(RobotMaster&)> block;
        int kinematicState;
        char const* message; // shown once, or nullptr
    };
    std::vector<Case> const cases = {
        {"brake applied",
         [](RobotMaster& r) {
             r.brakeDOutChannel = 5;
             r.workingState.digitalOutputs[5] = false;
         },
         98, nullptr},
        {"hardware not enabled", [](RobotMaster& r) { r.hardwareProtocol->EnableMotors(false); }, 99, nullptr},
        {"program paused", [](RobotMaster& r) { r.ipo.currentCommandIdx = 3; }, 0,
         "Cannot jog while program is paused"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        robot.brakeDOutChannel = -1;
        robot.ipo.currentCommandIdx = -1;
        robot.hardwareProtocol->EnableMotors(true);
        Tick(2);
        messages.clear();

        c.block(robot);
        float const before = Published().posJointSetPoint[0];
        Jog(0, 100.0f);
        Tick(3);
        EXPECT_FLOAT_EQ(Published().posJointSetPoint[0], before);
        EXPECT_EQ(Published().kinematicState, c.kinematicState);
        if (c.message != nullptr) {
            EXPECT_EQ(messages, std::vector<std::string>{c.message});
        } else {
            EXPECT_TRUE(messages.empty());
        }
        Jog(0, 0.0f);
    }
    // Unblocked, the same jog moves the joint again.
    robot.ipo.currentCommandIdx = -1;
    float const before = Published().posJointSetPoint[0];
    Jog(0, 100.0f);
    Tick(2);
    EXPECT_GT(Published().posJointSetPoint[0], before);
}

TEST_F(RobotMasterCycleTest, JogWatchdogHoldsThirtyCyclesThenDecays) {
    float values[9] = {10.0f, 0.04f, -10.0f};
    robot.SetJogValues(values);
    Tick(30);
    EXPECT_FLOAT_EQ(robot.jogValues[0], 10.0f);
    EXPECT_FLOAT_EQ(robot.jogValues[1], 0.04f);
    Tick();
    EXPECT_FLOAT_EQ(robot.jogValues[0], 9.95f);
    EXPECT_FLOAT_EQ(robot.jogValues[1], 0.0f);
    EXPECT_FLOAT_EQ(robot.jogValues[2], -9.95f);
    float const edge[9] = {0.001f, -0.001f};
    EXPECT_FALSE(IsJogRequested(edge));
    float const tiny[9] = {0.0011f};
    EXPECT_TRUE(IsJogRequested(tiny));
}

TEST_F(RobotMasterCycleTest, VelocityLimitedModeCapsTheTcpSpeed) {
    robot.operationModesActive = true; // both mode inputs -1: velocity limited
    robot.manualMaxVelMMPerSec = 20.0f;
    Jog(1, 100.0f); // A2 at 60 degrees/s moves the TCP far faster than 20 mm/s
    Tick(5);        // ramping up on A2's acceleration
    EXPECT_EQ(robot.operationMode, 1);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Operation mode changed to velocity limited (20.0 mm/s)"));
    for (int i = 0; i < 10; ++i) {
        Tick();
        EXPECT_LE(Published().cartSpeed, 20.0f * 1.02f);
        EXPECT_GT(Published().cartSpeed, 10.0f);
    }
    int reductions = 0;
    for (auto const& entry : logs.Fetch()) {
        reductions += entry.message == "Safety speed reduction getting active: 20.00 mm/s maximum!";
    }
    EXPECT_EQ(reductions, 1);

    // Automatic mode lifts the limit.
    robot.dInOpModeAuto = 3;
    robot.SetSimulatedDIn(3, true);
    Tick(20); // ramping up on A2's acceleration
    EXPECT_EQ(robot.operationMode, 0);
    EXPECT_GT(Published().cartSpeed, 100.0f);
}

TEST_F(RobotMasterCycleTest, EStopMarksTheStatusText) {
    robot.simulation = false;
    robot.eStopDInChannel = 4;
    robot.eStopDelayMs = 100;
    struct Case {
        std::string in;
        std::string out;
    };
    for (Case const& c : std::vector<Case>{{"NoError", "ESTOP"}, {"_MNE", "_MNE_ESTOP"}, {"X_ESTOP", "X_ESTOP"}}) {
        std::string text = c.in;
        robot.AddRMErrorCodes(text);
        EXPECT_EQ(text, c.out);
    }
    robot.eStopLastLevel = true;
    robot.eStopChangeTime = now;
    EXPECT_TRUE(robot.IsEStopDetected()); // within the extra delay
    now += std::chrono::milliseconds(100);
    EXPECT_FALSE(robot.IsEStopDetected());
    std::string text = "NoError";
    robot.AddRMErrorCodes(text);
    EXPECT_EQ(text, "NoError");
    robot.simulation = true;
    robot.eStopLastLevel = false;
    EXPECT_FALSE(robot.IsEStopDetected());
}

TEST_F(RobotMasterCycleTest, DelayedBrakeReleaseWaitsForTheDelayAndAReadyHardware) {
    robot.brakeDOutChannel = 7;
    robot.brakeDelayMs = 500;
    robot.workingState.digitalOutputs[7] = false;
    robot.brakeReleasePending = true;
    robot.brakeReleaseRequest = now;
    Tick(125); // exactly 500 ms have passed at the last of these cycles
    EXPECT_TRUE(robot.IsBrakeActive());
    robot.hardwareProtocol->EnableMotors(false); // status text no longer ready
    Tick(3);
    EXPECT_TRUE(robot.IsBrakeActive());
    robot.hardwareProtocol->EnableMotors(true);
    Tick(2);
    EXPECT_FALSE(robot.IsBrakeActive());
    EXPECT_FALSE(robot.brakeReleasePending);
}

TEST_F(RobotMasterCycleTest, PositionLogHasFortyOneColumnsWithDecimalCommas) {
    robot.StartPositionLogging();
    Jog(0, 50.0f);
    Tick(3);
    robot.StopPositionLogging();
    Tick();
    EXPECT_FALSE(robot.positionLog.IsOpen());

    std::ifstream file(dir / "positionLog.csv");
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header.rfind("time (s);X (mm);Y (mm);Z (mm);VX (mm/s);VY (mm/s);VZ (mm/s);Vonpath (mm/s);A (degrees);"
                           "B (degrees);C (degrees);A1 target;A1 actual;A2 target",
                           0),
              0u)
        << header;
    EXPECT_NE(header.find("A6 actual;A1 Vel-Setpoint"), std::string::npos);
    EXPECT_NE(header.find("A6 Acc-Setpoint;A1 Pos-Setpoint"), std::string::npos);
    std::vector<std::vector<std::string>> lines;
    for (std::string line; std::getline(file, line);) {
        std::vector<std::string> fields;
        std::stringstream stream(line);
        for (std::string field; std::getline(stream, field, ';');) {
            fields.push_back(field);
        }
        lines.push_back(fields);
    }
    ASSERT_EQ(lines.size(), 3u);
    for (auto const& fields : lines) {
        ASSERT_EQ(fields.size(), 41u);
        for (auto const& field : fields) {
            EXPECT_EQ(field.find('.'), std::string::npos) << field;
            EXPECT_NE(field.find(','), std::string::npos) << field;
        }
    }
    EXPECT_EQ(lines[0][0], "0,000000"); // the first line starts the time
    EXPECT_EQ(lines[0][7], "0,000000"); // and has no velocity yet
    EXPECT_EQ(lines[1][0], "0,004000");
    EXPECT_NE(lines[1][7], "0,000000");
}

// A protocol whose serial-message log is active: each cycle it hands the
// log one line of its messages.
class LoggingProtocol : public Hardware::HardwareProtocolSimulation {
public:
    LoggingProtocol() : HardwareProtocolSimulation(7, 7) {}
    bool IsLogActive() override { return active; }
    void LogLastCmds(Logging::CSVLogger& log) override {
        log.AddLine(std::to_string(sent) + ".000000;frame " + std::to_string(sent));
        ++sent;
    }
    std::atomic<bool> active{true};
    int sent{0};
};

// Until the logger has closed its file, at most five seconds.
bool ClosesSoon(Logging::CSVLogger const& log) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (log.IsOpen() || log.RequestPending()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

// The logs' writer threads beside the cycle.
class RobotMasterLogWriterThread : public RobotMasterCycleTest {};

// The serial-message log of a protocol that keeps one: the cycle hands the
// lines over and neither opens nor writes the file itself, not even while
// the file is busy (its lock held here, as a slow disk would); the file
// "../SerialMessages.csv" (beside the working directory) gets its header and
// every line, and is closed once the protocol's log is no longer active.
TEST_F(RobotMasterLogWriterThread, TheSerialMessageLogGetsTheProtocolsLinesFromItsWriter) {
    std::filesystem::create_directories(dir / "work");
    Tarvik::Test::ScopedCwd inner(dir / "work");
    auto protocol = std::make_shared<LoggingProtocol>();
    robot.hardwareProtocol = protocol;
    {
        std::lock_guard<std::recursive_mutex> busy(robot.serialMessageLog.GetMutex());
        Tick(10);
        EXPECT_FALSE(std::filesystem::exists(dir / "SerialMessages.csv")) << "the ticks opened the file";
    }
    protocol->active = false;
    Tick();
    ASSERT_TRUE(ClosesSoon(robot.serialMessageLog));
    std::ifstream file(dir / "SerialMessages.csv");
    std::vector<std::string> lines;
    for (std::string line; std::getline(file, line);) {
        lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[0], "time(s);SerialMessage");
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(lines[static_cast<std::size_t>(i) + 1], std::to_string(i) + ".000000;frame " + std::to_string(i));
    }
    EXPECT_EQ(robot.serialMessageLog.GetLostRecords(), 0u);
}

// A log file whose opening waits (a FIFO without a reader) does not hold up
// the cycle: the log's writer opens it. Once a reader comes, the header and
// the rows arrive.
TEST_F(RobotMasterLogWriterThread, TheLogsOpenTheirFilesOffTheCycle) {
    std::filesystem::create_directories(dir / "work");
    Tarvik::Test::ScopedCwd inner(dir / "work");
    struct Case {
        char const* name;
        std::filesystem::path file;
        bool serial;
        std::string header;
    };
    std::vector<Case> const cases{
        {"position log", dir / "positions.fifo", false, "time (s);X (mm);Y (mm);Z (mm)"},
        {"serial-message log", dir / "SerialMessages.csv", true, "time(s);SerialMessage"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(mkfifo(c.file.c_str(), 0600), 0) << std::strerror(errno);
        auto protocol = std::make_shared<LoggingProtocol>();
        Logging::CSVLogger& log = c.serial ? robot.serialMessageLog : robot.positionLog;
        if (c.serial) {
            robot.hardwareProtocol = protocol;
        } else {
            robot.positionLogFileName = c.file.string();
            robot.StartPositionLogging();
        }
        std::atomic<int> ticks{0};
        std::thread cycle([&] {
            for (int i = 0; i < 50; ++i) {
                robot.tick();
                ++ticks;
            }
        });
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (ticks < 50 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        EXPECT_EQ(ticks, 50) << "the cycle waited for the file to open";
        // The reader: the opening completes, the rows flow.
        int const reader = open(c.file.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        cycle.join();
        if (c.serial) {
            protocol->active = false;
            robot.tick();
        } else {
            robot.StopPositionLogging();
        }
        std::string text;
        char buffer[4096];
        auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (std::chrono::steady_clock::now() < end) {
            ssize_t const n = read(reader, buffer, sizeof buffer);
            if (n > 0) {
                text.append(buffer, static_cast<std::size_t>(n));
            } else if (n == 0 && !log.IsOpen() && !log.RequestPending()) {
                break; // the writer has closed its end
            } else {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
        close(reader);
        EXPECT_EQ(text.rfind(c.header, 0), 0u) << text.substr(0, 80);
        EXPECT_EQ(std::count(text.begin(), text.end(), '\n'), 51) << "the header and a row per tick";
        std::filesystem::remove(c.file);
    }
}

TEST_F(RobotMasterCycleTest, CycleLoadOfAWorkedCase) {
    // Each cycle is busy 1 ms of its 4 ms period.
    robot.clock = [this] {
        Clock::time_point const t = now;
        now += std::chrono::milliseconds(1);
        return t;
    };
    robot.cycleCounter = 0;
    robot.busyTimeNs = 0;
    robot.lastEvaluation = now - std::chrono::seconds(1);
    for (int i = 0; i < 50; ++i) {
        robot.tick();
        now += std::chrono::milliseconds(2);
    }
    EXPECT_FLOAT_EQ(robot.cycleWorkload, 0.25f);

    // After a long pause the evaluation only re-arms; the busy time carries over.
    now += std::chrono::seconds(60);
    for (int i = 0; i < 100; ++i) {
        robot.tick();
        now += std::chrono::milliseconds(2);
    }
    EXPECT_FLOAT_EQ(robot.cycleWorkload, 0.5f);
}

TEST_F(RobotMasterCycleTest, TheLongestCycleIsKeptAndLoggedOnceWithTheCycleTime) {
    // Each reading of the clock moves it on by `busy`: a cycle reads it at
    // its start and at its end, so it takes `busy`.
    auto busy = std::chrono::microseconds(0);
    robot.clock = [this, &busy] {
        Clock::time_point const t = now;
        now += busy;
        return t;
    };
    for (auto const took : {1000, 3250, 2000, 500}) {
        busy = std::chrono::microseconds(took);
        robot.tick();
        now += std::chrono::milliseconds(1);
    }
    EXPECT_EQ(robot.GetLongestCycle(), std::chrono::microseconds(3250));

    // The timer's overrun count goes with it.
    ASSERT_NE(robot.timer, nullptr);
    robot.timer->m_Overruns = 3;
    robot.timer->m_LongestStartInterval = 106'000'000;
    logs.Clear();
    robot.LogLongestCycle();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: longest cycle 3.250 ms of 4 ms, 3 overruns, longest "
                                              "interval between two cycle starts 106.000 ms"));
    robot.LogLongestCycle();
    EXPECT_EQ(logs.Count(LogLevel::INFO), 1);
}

TEST_F(RobotMasterCycleTest, SeriousFailureStopsTheCycleAndResetsAfterwards) {
    robot.hardwareProtocol->Connect();
    Tick();
    DataTypes::RobotState const before = Published();
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    robot.workingState.globalSignals[3] = true;
    Tick();
    EXPECT_FALSE(robot.hardwareProtocol->GetConnectionStatus());
    EXPECT_FALSE(Published().globalSignals[3]); // nothing published
    StateSingleton::m_Instance.opMode = NORMAL;
    logs.Clear();
    Tick();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
    EXPECT_TRUE(Published().globalSignals[3]);
}

using RobotMasterCycleConcurrency = RobotMasterCycleTest;

TEST_F(RobotMasterCycleConcurrency, ReadersSeeWholePublications) {
    std::atomic<bool> stop{false};
    std::atomic<int> inconsistent{0};
    std::atomic<int> wakes{0};
    std::vector<std::thread> readers;
    for (int r = 0; r < 3; ++r) {
        readers.emplace_back([&] {
            DataTypes::RobotState copy;
            while (!stop) {
                robot.UpdateRobotState(copy);
                if (copy.auxDoubles[0] != copy.auxDoubles[1] || copy.auxDoubles[0] != copy.auxDoubles[2]) {
                    ++inconsistent;
                }
                std::this_thread::yield();
            }
        });
    }
    std::thread waiter([&] {
        while (!stop) {
            robot.WaitForNewRobotState();
            ++wakes;
        }
    });
    Jog(0, 20.0f);
    for (int i = 1; i <= 100; ++i) {
        robot.workingState.auxDoubles[0] = i;
        robot.workingState.auxDoubles[1] = i;
        robot.workingState.auxDoubles[2] = i;
        Tick();
        if (i % 30 == 0) {
            Jog(0, 20.0f);
        }
    }
    // The waiter wakes for a publication that comes after it started waiting.
    int const seen = wakes;
    while (wakes == seen) {
        Tick();
        std::this_thread::yield();
    }
    stop = true;
    robot.StopPublishing();
    waiter.join();
    for (auto& reader : readers) {
        reader.join();
    }
    EXPECT_EQ(inconsistent, 0);
    EXPECT_GT(wakes, 0);
}

// The program starts with the bus down, and a client's Enable resets the
// joints of a robot in error. Until the joints have been read from a
// connected bus, the protocol reports zeros: a reset then keeps the
// set-points (here the home position), or the arm is sent to zero once the
// bus is up. Both moments: the bus still down, and the bus just up with no
// cycle yet that read it.
TEST(RobotMasterCycleReset, AResetBeforeTheJointsAreMeasuredKeepsTheSetPoints) {
    struct Case {
        char const* name;
        bool connectBeforeReset;
    };
    for (Case const& c : {Case{"bus down", false}, Case{"bus just up", true}}) {
        SCOPED_TRACE(c.name);
        Tarvik::Test::RobotDataRoot root;
        root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
        Tarvik::Test::LogCapture logs;
        Tarvik::Test::ClockedRobot robot;
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 90, 0, 0, 0, 0);
        robot->hardwareBusy = false;
        robot->tick(); // the bus is down: the joints read are the protocol's zeros
        if (c.connectBeforeReset) {
            robot->hardwareProtocol->Connect();
        }
        robot->ResetEnableMotors(); // the modules as the last cycle read them: bus dead, an error
        // Held until a cycle has measured the joints.
        EXPECT_TRUE(
            logs.Contains(LogLevel::INFO, "RobotMaster: The joints are not measured yet, the enable waits for them"));
        EXPECT_FALSE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
        robot->hardwareProtocol->Connect();
        robot->hardwareBusy = false;
        for (int i = 0; i < 3; ++i) {
            robot->tick();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));
        float const home[6] = {0, 30, 60, 0, 90, 0};
        for (int i = 0; i < 6; ++i) {
            EXPECT_FLOAT_EQ(robot->workingState.posJointSetPoint[i], home[i]) << "A" << i + 1;
            EXPECT_FLOAT_EQ(robot->workingState.posJointCurrent[i], home[i]) << "A" << i + 1;
        }
    }
}

// The same on the running cycle, as the program has it: the Enable is
// carried out by the cycle while the bus is down, the main loop connects the
// bus afterwards, and the arm stands at its home position.
TEST(RobotMasterCycleThread, AnEnableBeforeTheBusConnectsLeavesTheArmAtHome) {
    Tarvik::Test::RobotDataRoot root;
    root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, true);
    robot.sleepFor = [](std::chrono::milliseconds) {};
    robot.Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
    robot.SetHomePos(0, 30, 60, 0, 90, 0, 0, 0, 0);
    robot.FinishInit();
    robot.WaitForNewRobotState();
    ASSERT_FALSE(robot.hardwareProtocol->GetConnectionStatus());
    robot.ResetEnableMotors();
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints")) << "held for the joints";
    robot.hardwareProtocol->Connect();
    for (int i = 0; i < 5; ++i) {
        robot.WaitForNewRobotState();
    }
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Resetting Joints"));
    DataTypes::RobotState state;
    robot.UpdateRobotState(state);
    float const home[6] = {0, 30, 60, 0, 90, 0};
    for (int i = 0; i < 6; ++i) {
        EXPECT_FLOAT_EQ(state.posJointSetPoint[i], home[i]) << "A" << i + 1;
        EXPECT_FLOAT_EQ(state.posJointCurrent[i], home[i]) << "A" << i + 1;
    }
    robot.timer->Stop();
}

} // namespace
} // namespace Tarvik
