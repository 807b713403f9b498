/*
 * Checks the shutdown sequence, the pending request and the final configuration write, mostly by
 * comparing a recorded list of calls with the expected one. The fixture installs fake components
 * and swaps the exit, system command and sleep actions for ones that add text to one mutex-guarded
 * log, to which the fake robot also adds its own release. A parameterised table covers the four
 * ways to start a shutdown, and single tests cover requests, re-entry and error lines. Later tests
 * put the controller's own components back but keep the recorded actions, and a gate holds one run
 * in mid-sequence to test overlapping entries. The shutdown module's state outlives a test, so the
 * fixture resets it before each one.
 */
#include "app/ProjectOwnersLive.h"
#include "app/Shutdown.h"

#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"
#include "motion/RobotMaster.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Shutdown::ProjectWrite;
using Shutdown::Request;
using Test::LogCapture;
using Calls = std::vector<std::string>;

// The calls in the order made, from every thread.
class CallLog {
public:
    void Add(std::string call) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Calls.push_back(std::move(call));
    }
    // Returns a copy taken under the lock, so a test can compare or index the result while other
    // threads go on adding calls.
    Calls Get() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Calls;
    }

private:
    mutable std::mutex m_Mutex;
    Calls m_Calls;
};

// The case table fills this by position, so {true, true, 0, false} means a robot that exists, has
// a platform, has a zero cycle time and is not simulated. A field inserted in the middle would
// silently shift those values. {} gives the defaults, and {false} stands for no robot at all.
struct RobotSettings {
    bool exists{true};
    bool platform{false};
    // The expected wait is five cycles: 10 gives "Sleep 50" and 20 gives "Sleep 100". Zero and
    // negative values give no sleep call at all.
    int cycleTimeMs{10}; // ms
    bool simulation{false};
    bool recordStatistics{false}; // LogCycleStatistics is recorded as a call
};

class FakeRobot : public Shutdown::Robot {
public:
    FakeRobot(CallLog& log, RobotSettings settings, std::function<void()> onStopProgram)
        : m_Log(log), m_Settings(settings), m_OnStopProgram(std::move(onStopProgram)) {}
    // The sequence owns the robot through a unique_ptr, so this entry marks the moment it lets go.
    // Its place in the log shows which steps ran while the robot was still held.
    ~FakeRobot() override { m_Log.Add("ReleaseRobot"); }

    void StopProgram() override {
        // Logged before the callback runs, so that "StopProgram" is already visible while a
        // callback blocks here. The overlap test relies on this when it reads the log with the
        // first run held at the gate.
        m_Log.Add("StopProgram");
        if (m_OnStopProgram) {
            m_OnStopProgram();
        }
    }
    void Reset() override { m_Log.Add("Reset"); }
    bool HasPlatformKinematic() const override { return m_Settings.platform; }
    int CycleTimeMs() const override { return m_Settings.cycleTimeMs; }
    bool IsSimulation() const override { return m_Settings.simulation; }
    void LogCycleStatistics() override {
        if (m_Settings.recordStatistics) {
            m_Log.Add("LogCycleStatistics");
        }
    }

private:
    CallLog& m_Log;
    RobotSettings m_Settings;
    std::function<void()> m_OnStopProgram;
};

class FakeComponents : public Shutdown::Components {
public:
    explicit FakeComponents(CallLog& log) : m_Log(log) {}

    // The call is logged even when there is no robot, so "LockRobot" with no "ReleaseRobot" after
    // it is the mark of a missing robot. Each successful call makes a new FakeRobot with a copy of
    // the current settings, and a power-off or reboot therefore shows two lock and release pairs.
    std::unique_ptr<Shutdown::Robot> LockRobot() override {
        m_Log.Add("LockRobot");
        if (!robot.exists) {
            return nullptr;
        }
        return std::make_unique<FakeRobot>(m_Log, robot, onStopProgram);
    }
    void ShutdownNavigation() override { m_Log.Add("ShutdownNavigation"); }
    void StopSensors() override { m_Log.Add("StopSensors"); }
    void StopAllApps() override {
        m_Log.Add("StopAllApps");
        if (onStopAllApps) {
            onStopAllApps();
        }
    }
    void WriteVariables() override { m_Log.Add("WriteVariables"); }
    ProjectWrite WriteProjectFile() override {
        m_Log.Add("WriteProjectFile");
        // A missing robot overrides projectWrite, so a case with exists set to false gets
        // NoRobotMaster whatever result it asked for.
        return robot.exists ? projectWrite : ProjectWrite::NoRobotMaster;
    }

    // Set before the sequence runs.
    RobotSettings robot;
    ProjectWrite projectWrite{ProjectWrite::Done};
    std::function<void()> onStopProgram;
    std::function<void()> onStopAllApps;

private:
    CallLog& m_Log;
};

// Installs recording components and actions, so that nothing ends the test
// process or reaches the service manager. Afterwards it leaves actions that
// fail any test that reaches them.
class ShutdownTest : public ::testing::Test {
protected:
    // The components keep a reference to log, so log must stay declared before them: it is then
    // built first and destroyed last.
    ShutdownTest() : components(std::make_shared<FakeComponents>(log)) {
        // Clears what an earlier test may have left in the module: the two owner pointers here,
        // and with TakeRequest a request that was recorded but not carried out. A leftover request
        // would win over the first one a test makes.
        Shutdown::Init({}, {});
        Shutdown::TakeRequest();
        Shutdown::SetComponents(components);
        Shutdown::Actions actions;
        actions.exit = [this](int code) { log.Add("Exit " + std::to_string(code)); };
        // Joins the words with spaces, so a command of "systemctl" and "poweroff" is logged as
        // "Run systemctl poweroff". The result is read from commandResult at the time of the call,
        // which lets a test change it between runs.
        actions.runCommand = [this](std::vector<std::string> const& command) {
            std::string text = "Run";
            for (std::string const& word : command) {
                text += " " + word;
            }
            log.Add(text);
            return commandResult;
        };
        // Records the duration without waiting, so the tests can check the length of a pause
        // without spending that time.
        actions.sleep = [this](std::chrono::milliseconds duration) {
            log.Add("Sleep " + std::to_string(duration.count()));
        };
        Shutdown::SetActions(actions);
        // Drops lines logged up to this point, so that tests which count error lines start from
        // zero.
        logs.Clear();
    }

    ~ShutdownTest() override {
        // The installed actions capture this fixture, and the components refer to its log. Both
        // have to be replaced while the fixture still exists, or a later call into the module
        // would reach destroyed members.
        Shutdown::TakeRequest();
        Shutdown::SetComponents(nullptr);
        Shutdown::Actions refusing;
        refusing.exit = [](int code) { ADD_FAILURE() << "the process would have ended with " << code; };
        refusing.runCommand = [](std::vector<std::string> const& command) {
            ADD_FAILURE() << "a system command would have run: " << command.back();
            return -1;
        };
        refusing.sleep = [](std::chrono::milliseconds) {};
        Shutdown::SetActions(refusing);
    }

    CallLog log;
    std::shared_ptr<FakeComponents> components;
    int commandResult{0};
    LogCapture logs;
};

// The robot steps of a robot without a platform and with a 10 ms cycle.
Calls const RobotSteps{"LockRobot", "StopProgram", "Reset", "Sleep 50", "ReleaseRobot"};

// Joins the lists in the order given, which lets an expected sequence mix the shared step lists
// with literal ones in braces.
Calls Join(std::initializer_list<Calls> parts) {
    Calls all;
    for (Calls const& part : parts) {
        all.insert(all.end(), part.begin(), part.end());
    }
    return all;
}

enum class Operation { Internal, Software, PowerOff, Reboot };

// One row of the table. The name becomes part of the test name, so it must be unique and made of
// characters that GoogleTest accepts there. A null line skips the check of the log output, and
// level then has no effect.
struct SequenceCase {
    char const* name;
    Operation operation;
    RobotSettings robot;
    bool writeConfiguration;
    Calls expected;
    LogLevel level; // of the line below
    char const* line;
};

// GoogleTest uses this to print the parameter of a failing case. Without it the output would be a
// dump of the struct's bytes.
std::ostream& operator<<(std::ostream& out, SequenceCase const& c) { return out << c.name; }

class ShutdownSequenceTest : public ShutdownTest, public ::testing::WithParamInterface<SequenceCase> {};

TEST_P(ShutdownSequenceTest, CallsTheStepsInOrderAndEndsAsAsked) {
    SequenceCase const& c = GetParam();
    components->robot = c.robot;
    switch (c.operation) {
    case Operation::Internal:
        Shutdown::ShutdownInternal(c.writeConfiguration);
        break;
    case Operation::Software:
        Shutdown::ShutdownSoftware(c.writeConfiguration);
        break;
    case Operation::PowerOff:
        Shutdown::ShutdownSystem(c.writeConfiguration);
        break;
    case Operation::Reboot:
        Shutdown::RestartSystem(c.writeConfiguration);
        break;
    }
    // Compares the whole list, so an extra, missing or misplaced call fails the case, not just a
    // wrong ending.
    EXPECT_EQ(log.Get(), c.expected);
    if (c.line != nullptr) {
        EXPECT_TRUE(logs.Contains(c.level, c.line)) << c.line;
    }
}

// These steps follow the release of the robot and run even when there is none. Without
// writeConfiguration the last one drops out, while the variables are still written.
Calls const Stores{"StopAllApps", "WriteVariables", "WriteProjectFile"};

// Power-off and reboot lock the robot a second time after the stores, and a simulated robot turns
// the command into "Exit 0". With no robot, as in PowerOffBeforeInitGoesStraightToTheCommand, the
// first lock gives null, so no stop, reset, sleep or release is logged. The stores still run, the
// second lock gives null as well, and the system command runs because nothing reports a
// simulation.
INSTANTIATE_TEST_SUITE_P(
    Cases, ShutdownSequenceTest,
    ::testing::Values(SequenceCase{"SoftwareEndsWithExitCodeZero",
                                   Operation::Software,
                                   {},
                                   true,
                                   Join({RobotSteps, Stores, {"Exit 0"}}),
                                   LogLevel::INFO,
                                   "Shutdown complete"},
                      SequenceCase{"PlatformStopsNavigationThenSensorsAndZeroCycleDoesNotWait",
                                   Operation::Software,
                                   {true, true, 0, false},
                                   true,
                                   Join({{"LockRobot", "StopProgram", "Reset", "ShutdownNavigation", "StopSensors",
                                          "ReleaseRobot"},
                                         Stores,
                                         {"Exit 0"}}),
                                   LogLevel::INFO,
                                   "Software shutdown..."},
                      SequenceCase{"NegativeCycleTimeDoesNotWait",
                                   Operation::Internal,
                                   {true, false, -1, false},
                                   true,
                                   Join({{"LockRobot", "StopProgram", "Reset", "ReleaseRobot"}, Stores}),
                                   LogLevel::INFO,
                                   nullptr},
                      SequenceCase{"WithoutConfigurationTheProjectIsNotWritten",
                                   Operation::Internal,
                                   {},
                                   false,
                                   Join({RobotSteps, {"StopAllApps", "WriteVariables"}}),
                                   LogLevel::INFO,
                                   nullptr},
                      SequenceCase{"PowerOffRunsSystemctl",
                                   Operation::PowerOff,
                                   {},
                                   true,
                                   Join({RobotSteps, Stores, {"LockRobot", "ReleaseRobot", "Run systemctl poweroff"}}),
                                   LogLevel::INFO,
                                   "Shutting down the system..."},
                      SequenceCase{"RebootRunsSystemctl",
                                   Operation::Reboot,
                                   {},
                                   true,
                                   Join({RobotSteps, Stores, {"LockRobot", "ReleaseRobot", "Run systemctl reboot"}}),
                                   LogLevel::INFO,
                                   "Rebooting the system..."},
                      SequenceCase{"PowerOffInSimulationExitsInstead",
                                   Operation::PowerOff,
                                   {true, false, 10, true},
                                   true,
                                   Join({RobotSteps, Stores, {"LockRobot", "ReleaseRobot", "Exit 0"}}),
                                   LogLevel::WARN,
                                   "System shutdown prevented due to simulation mode!"},
                      SequenceCase{"RebootInSimulationExitsInstead",
                                   Operation::Reboot,
                                   {true, false, 10, true},
                                   true,
                                   Join({RobotSteps, Stores, {"LockRobot", "ReleaseRobot", "Exit 0"}}),
                                   LogLevel::WARN,
                                   "System shutdown prevented due to simulation mode!"},
                      SequenceCase{"SoftwareBeforeInitStopsAppsAndWritesStores",
                                   Operation::Software,
                                   {false},
                                   true,
                                   Join({{"LockRobot"}, Stores, {"Exit 0"}}),
                                   LogLevel::ERROR,
                                   "Shutdown: Could not write configuration, no robot master"},
                      SequenceCase{"PowerOffBeforeInitGoesStraightToTheCommand",
                                   Operation::PowerOff,
                                   {false},
                                   true,
                                   Join({{"LockRobot"}, Stores, {"LockRobot", "Run systemctl poweroff"}}),
                                   LogLevel::ERROR,
                                   "Shutdown: Could not write configuration, no robot master"}),
    [](::testing::TestParamInfo<SequenceCase> const& info) { return std::string(info.param.name); });

// The statistics must come after the pause and before the release. Recording them is off by
// default, so the other expected lists do not have to carry this call.
TEST_F(ShutdownTest, TheRobotLogsItsCycleStatisticsAtRestBeforeItIsReleased) {
    components->robot.recordStatistics = true;
    Shutdown::ShutdownSoftware(true);
    EXPECT_EQ(log.Get(), Join({{"LockRobot", "StopProgram", "Reset", "Sleep 50", "LogCycleStatistics", "ReleaseRobot"},
                               Stores,
                               {"Exit 0"}}));
}

TEST_F(ShutdownTest, SimulationLineIsNotLoggedOnARealSystem) {
    Shutdown::ShutdownSystem(true);
    EXPECT_FALSE(logs.Contains(LogLevel::WARN, "System shutdown prevented due to simulation mode!"));
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

// Both a result of -1 and a positive one count as failure. Every pass runs a full sequence, which
// also shows that a finished shutdown does not block the next one. Clearing the logs first makes
// the count of one error apply to a single case.
TEST_F(ShutdownTest, CommandThatFailsOrCannotRunIsReported) {
    struct Case {
        int result;
        bool reboot;
        char const* line;
    };
    for (Case const& c : {Case{-1, false, "Could not execute shutdown"}, Case{-1, true, "Could not execute reboot"},
                          Case{1, false, "Could not execute shutdown"}, Case{1, true, "Could not execute reboot"}}) {
        SCOPED_TRACE(c.line + std::string(" for ") + std::to_string(c.result));
        logs.Clear();
        commandResult = c.result;
        if (c.reboot) {
            Shutdown::RestartSystem(true);
        } else {
            Shutdown::ShutdownSystem(true);
        }
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.line));
        EXPECT_EQ(logs.Count(LogLevel::ERROR), 1);
    }
}

// A missing owner gives exactly one error line that names it. A write that was tried and failed
// adds none here.
TEST_F(ShutdownTest, ConfigurationWriteReportsAMissingOwner) {
    struct Case {
        bool robot;
        ProjectWrite result;
        char const* line; // nullptr: no error line
    };
    for (Case const& c :
         {Case{false, ProjectWrite::Done, "Shutdown: Could not write configuration, no robot master"},
          Case{true, ProjectWrite::NoProjectManager, "Shutdown: Could not write configuration, no project manager"},
          Case{true, ProjectWrite::Done, nullptr}, Case{true, ProjectWrite::Failed, nullptr}}) {
        logs.Clear();
        components->robot.exists = c.robot;
        components->projectWrite = c.result;
        Shutdown::WriteConfiguration();
        if (c.line != nullptr) {
            EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.line)) << c.line;
            EXPECT_EQ(logs.Count(LogLevel::ERROR), 1);
        } else {
            EXPECT_EQ(logs.Count(LogLevel::ERROR), 0) << "the project manager reports its own failures";
        }
    }
    // The count and value form of the vector constructor: four cases, each making a single
    // WriteProjectFile call and no other.
    EXPECT_EQ(log.Get(), Calls(4, "WriteProjectFile"));
}

// The local shared_ptr is the sole owner left to drop, so the stored pointer must expire as soon
// as it is reset. Code that calls Init has to keep its objects alive for as long as the shutdown
// needs them.
TEST_F(ShutdownTest, InitStoresWeakPointersOnly) {
    auto projectManager = std::make_shared<ProjectManager>("Data/Projects/Shutdown.prj");
    InstallLiveProjectOwners(*projectManager);
    Shutdown::Init(projectManager, {});
    EXPECT_EQ(Shutdown::GetProjectManager().lock(), projectManager);
    EXPECT_TRUE(Shutdown::GetRobotMaster().expired());
    projectManager.reset();
    EXPECT_TRUE(Shutdown::GetProjectManager().expired()) << "the module keeps nothing alive";
}

// The nested call comes from the thread that is already running the sequence. It has to return
// without doing anything: waiting would block the thread on itself, and running again would reach
// StopAllApps and recurse. The single "Exit 0" shows that the nested call did not end the process
// either.
TEST_F(ShutdownTest, CallFromWithinTheSequenceDoesNotRunItAgain) {
    components->onStopAllApps = [] { Shutdown::ShutdownSoftware(true); };
    Shutdown::ShutdownSoftware(true);
    EXPECT_EQ(log.Get(), Join({RobotSteps, Stores, {"Exit 0"}}));
}

TEST_F(ShutdownTest, RequestIsOnlyRecordedUntilCarriedOut) {
    struct Case {
        Request request;
        char const* last; // the final call of the sequence carried out
    };
    for (Case const& c : {Case{Request::Software, "Exit 0"}, Case{Request::PowerOff, "Run systemctl poweroff"},
                          Case{Request::Reboot, "Run systemctl reboot"}}) {
        SCOPED_TRACE(c.last);
        Shutdown::RequestShutdown(c.request);
        EXPECT_EQ(Shutdown::PendingRequest(), c.request);
        EXPECT_EQ(Shutdown::PendingRequest(), c.request) << "looking does not take it";
        // The log grows across the cases, so its size before the run is the index of the first
        // call that the run adds.
        Calls const before = log.Get();
        EXPECT_TRUE(Shutdown::CarryOutRequest());
        Calls const after = log.Get();
        // Has to be an ASSERT, because the lines after it index into the list. Requiring more than
        // one new call also makes the first and the last of them different entries.
        ASSERT_GT(after.size(), before.size() + 1);
        EXPECT_EQ(after[before.size()], "LockRobot");
        EXPECT_EQ(after.back(), c.last);
        EXPECT_EQ(Shutdown::PendingRequest(), Request::None);
        EXPECT_FALSE(Shutdown::CarryOutRequest());
    }
}

// Requesting None leaves nothing pending. After that the earlier request wins: Reboot followed by
// Software yields Reboot, and the second one is dropped, not queued, so the next take gives None.
TEST_F(ShutdownTest, FirstRequestStaysUntilTaken) {
    Shutdown::RequestShutdown(Request::None);
    EXPECT_EQ(Shutdown::PendingRequest(), Request::None);
    Shutdown::RequestShutdown(Request::Reboot);
    Shutdown::RequestShutdown(Request::Software);
    EXPECT_EQ(Shutdown::TakeRequest(), Request::Reboot);
    EXPECT_EQ(Shutdown::TakeRequest(), Request::None);
    EXPECT_TRUE(log.Get().empty()) << "recording runs nothing";
}

// ---- the controller's own components ----

class ShutdownControllerTest : public ShutdownTest {
protected:
    // The old root is saved here, before the body points rootPath at the temporary directory. The
    // base fixture has already installed its fakes; passing nullptr brings back the controller's
    // own components, while exit, command and sleep stay recorded. The log in these tests
    // therefore holds those three kinds of entry alone.
    ShutdownControllerTest() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        Shutdown::SetComponents(nullptr);
        StateSingleton::m_Instance.rootPath = dir.Path();
    }
    // Runs before the members are destroyed, so the root is restored while the temporary directory
    // still exists.
    ~ShutdownControllerTest() override {
        Shutdown::Init({}, {});
        StateSingleton::m_Instance.rootPath = m_OldRoot;
    }

    // A file that cannot be opened yields an empty string, the same as an empty file.
    static std::string Read(std::filesystem::path const& path) {
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    Tarvik::Test::TempDir dir;

private:
    std::filesystem::path m_OldRoot;
};

TEST_F(ShutdownControllerTest, BeforeInitAStoreThatWasNeverReadKeepsItsFile) {
    // As after a failed project read: no robot master, no project manager,
    // and the persistent variables were never read.
    std::filesystem::path const storage = dir / "variableStorage.xml";
    // The stream is a temporary that closes at the end of this statement, so the text is on disk
    // before the shutdown starts.
    std::ofstream(storage) << "<Counters kept=\"yes\"/>\n";
    Shutdown::ShutdownSoftware(true);
    EXPECT_EQ(Read(storage), "<Counters kept=\"yes\"/>\n");
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Shutdown: Could not write configuration, no robot master"));
    EXPECT_EQ(log.Get(), Calls({"Exit 0"}));
}

TEST_F(ShutdownControllerTest, SimulatedRobotIsStoppedAndTheProcessExitsInsteadOfPoweringOff) {
    auto robotMaster = std::make_shared<RobotMaster>(0, true);
    robotMaster->cycleTimeMs = 20;
    robotMaster->ipoMoveTo.lastStopReason = Programs::IPO::USER;
    robotMaster->ipoMoveTo.currentCommandIdx = 0; // a move stands paused, so the stop reaches it
    // The module holds the robot master weakly, so the local shared_ptr must live until the
    // shutdown has run.
    Shutdown::Init({}, robotMaster);
    Shutdown::ShutdownSystem(true);
    EXPECT_EQ(robotMaster->ipoMoveTo.lastStopReason, Programs::IPO::SHUTDOWN);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Shutdown: Could not write configuration, no project manager"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "System shutdown prevented due to simulation mode!"));
    EXPECT_EQ(log.Get(), Calls({"Sleep 100", "Exit 0"}));
}

// Both owners exist, so neither missing-owner error may appear. No project was read or changed,
// and the absence of a Data directory under the temporary root shows that the call did not create
// the project's folder there.
TEST_F(ShutdownControllerTest, NothingPendingWritesNothingAndReportsNothing) {
    auto robotMaster = std::make_shared<RobotMaster>(0, true);
    auto projectManager = std::make_shared<ProjectManager>("Data/Projects/Shutdown.prj");
    InstallLiveProjectOwners(*projectManager);
    Shutdown::Init(projectManager, robotMaster);
    Shutdown::WriteConfiguration();
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
    EXPECT_FALSE(std::filesystem::exists(dir / "Data"));
}

// ---- threads ----

using ShutdownThreadTest = ShutdownTest;

TEST_F(ShutdownThreadTest, RequestFromAnotherThreadRunsOnTheMainThread) {
    std::thread::id stoppedOn;
    // A default thread id matches no running thread, so the comparison further down also fails if
    // the callback was not reached.
    components->onStopProgram = [&] { stoppedOn = std::this_thread::get_id(); };
    std::thread cycle([] { Shutdown::RequestShutdown(Request::PowerOff); });
    cycle.join();
    EXPECT_TRUE(log.Get().empty()) << "the requesting thread runs nothing";

    EXPECT_TRUE(Shutdown::CarryOutRequest());
    EXPECT_EQ(stoppedOn, std::this_thread::get_id());
    EXPECT_EQ(log.Get(), Join({RobotSteps, Stores, {"LockRobot", "ReleaseRobot", "Run systemctl poweroff"}}));
}

// Which thread comes first is not fixed, so either kind of request is accepted. The point is the
// second take: the seven later requests must have left nothing behind.
TEST_F(ShutdownThreadTest, RequestsFromManyThreadsKeepTheFirst) {
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([i] { Shutdown::RequestShutdown(i % 2 == 0 ? Request::PowerOff : Request::Software); });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    Request const taken = Shutdown::TakeRequest();
    EXPECT_TRUE(taken == Request::PowerOff || taken == Request::Software);
    EXPECT_EQ(Shutdown::TakeRequest(), Request::None);
}

// Holds the first StopProgram until released.
class Gate {
public:
    // Just the first caller blocks. If an overlapping entry did run the sequence, it would pass
    // straight through and show up as a wrong call list, where blocking it would hang the test
    // before Open is reached.
    void Arrive() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        if (m_Used) {
            return;
        }
        m_Used = true;
        m_Arrived = true;
        m_Changed.notify_all();
        // One condition variable serves both the arrival and the opening, so each wait tests its
        // own flag and each change wakes all waiters. The flags also cover a notification sent
        // before the other side began to wait.
        m_Changed.wait(lock, [this] { return m_Open; });
    }
    void WaitForArrival() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Arrived; });
    }
    void Open() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Open = true;
        m_Changed.notify_all();
    }

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    bool m_Used{false};
    bool m_Arrived{false};
    bool m_Open{false};
};

TEST_F(ShutdownThreadTest, SecondEntryNeverRunsTheSequenceAtTheSameTime) {
    Gate gate;
    components->onStopProgram = [&] { gate.Arrive(); };
    std::thread first([] { Shutdown::ShutdownSystem(true); });
    // From here on the first thread is known to be inside StopProgram, in the middle of its
    // sequence. Without this wait the calls below could start first and run the sequence
    // themselves.
    gate.WaitForArrival();

    // While the power-off runs: reboot and the bare sequence give up at once.
    Shutdown::RestartSystem(true);
    Shutdown::ShutdownInternal(true);
    EXPECT_EQ(log.Get(), Calls({"LockRobot", "StopProgram"}));
    // Counts the refusals, one for the reboot and one for the bare sequence. Together with the
    // unchanged call list this shows that both returned without running a step.
    int inProgress = 0;
    for (LogCapture::Entry const& entry : logs.Fetch()) {
        inProgress += entry.level == LogLevel::INFO && entry.message == "Shutdown: already in progress" ? 1 : 0;
    }
    EXPECT_EQ(inProgress, 2);

    // A software shutdown waits and then runs whole, after the power-off.
    std::thread second([] { Shutdown::ShutdownSoftware(true); });
    // The second thread may or may not be waiting already when the gate opens. The expected list
    // is the same in both cases, since its run has to follow the whole power-off, including the
    // system command.
    gate.Open();
    first.join();
    second.join();
    EXPECT_EQ(log.Get(), Join({RobotSteps,
                               Stores,
                               {"LockRobot", "ReleaseRobot", "Run systemctl poweroff"},
                               RobotSteps,
                               Stores,
                               {"Exit 0"}}));
}

TEST_F(ShutdownThreadTest, FinalProjectWriteWaitsForAWriteInProgress) {
    Shutdown::SetComponents(nullptr);
    Tarvik::Test::ProjectFolder folder;
    folder.WriteProject(Tarvik::Test::kFullProject);
    auto robotMaster = std::make_shared<RobotMaster>(0, true);
    auto projectManager = std::make_shared<ProjectManager>("Data/Projects/Test.prj");
    InstallLiveProjectOwners(*projectManager);
    projectManager->SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(projectManager->ReadProjectFile(robotMaster), 0);
    Shutdown::Init(projectManager, robotMaster);

    // Makes a change that exists in memory but not yet in the file, so that the final write has
    // something to store.
    projectManager->SetConfigAuthor("Night shift");
    // Another thread is writing the project when the shutdown comes.
    projectManager->updateMutex.lock();
    std::thread shutdown([] { Shutdown::ShutdownSoftware(true); });
    // Gives the shutdown thread time to reach the held mutex. If it is slower than that, the write
    // simply finds the mutex free and the checks still hold, so a slow machine does not fail the
    // test.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Released by the thread that locked it, as a mutex requires. The shutdown can finish its
    // write only after this, so the join has to come later.
    projectManager->updateMutex.unlock();
    shutdown.join();

    EXPECT_NE(folder.ReadProject().find("Author=\"Night shift\""), std::string::npos) << folder.ReadProject();
    EXPECT_EQ(log.Get().back(), "Exit 0");
    // The base fixture's destructor does not clear the owner pointers, so the test does it itself.
    Shutdown::Init({}, {});
}

} // namespace
} // namespace Tarvik
