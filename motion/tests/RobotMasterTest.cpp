/*
 * Exercises the robot master: how settings are clamped or refused, in which order start and enable
 * checks answer, how tools, axes and IO modules are replaced, and what other threads see while the
 * cycle runs. The single-threaded cases never call FinishInit(); they call one step and look at
 * members and captured log lines. The concurrency cases either call tick() themselves or let
 * FinishInit() start the timer and stop it again at the end. StateSingleton is shared by the whole
 * process, so cases that change its root path save it first and put it back.
 */
#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <limits>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace Tarvik {
namespace {

using Logging::LogLevel;

class RobotMasterTest : public ::testing::Test {
protected:
    // Declared before the robot, so it already captures while the robot is constructed and is
    // destroyed after it. Swapping the two members would lose the log lines of the constructor.
    Tarvik::Test::LogCapture logs;
    RobotMaster robot{0, true};
};

// The CAN ID follows from the number, 40 for axis 0 and 42 for axis 2, so two axes never share one
// and a refusal in a test comes from the number, not from the ID.
Hardware::ExternalAxis Axis(int number) {
    Hardware::ExternalAxis axis;
    axis.number = number;
    axis.type = "Linear";
    axis.canId = 40 + number;
    return axis;
}

TEST(RobotMaster, ConstructionChoosesTheVoltageClassAndASimulatedRobot) {
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(3, false);
    // An unknown setting falls back to 0 with a warning instead of failing: 3 and -1 both end as
    // 0, while 2 is kept.
    EXPECT_EQ(robot.velocitySetting, 0);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "            Configured for 24V (unknown VelocitySetting 3)"));
    EXPECT_EQ(RobotMaster(2, false).velocitySetting, 2);
    EXPECT_EQ(ValidateVelocitySetting(-1), 0);

    EXPECT_EQ(robot.displayPort, "/dev/ttyO1");
    EXPECT_EQ(robot.FunctionButtonRefAll, "refall");
    EXPECT_FLOAT_EQ(robot.velocityOverride, 100.0f);
    EXPECT_EQ(robot.timerPrecision, Timer::Default);
    EXPECT_EQ(robot.kinematic->kinematicType, "RobotKinematicCartesian1Axis");
    EXPECT_EQ(robot.hardwareProtocol->GetDigitalInputCntDefault(), 7u);
    // The platform kinematic is null here, so a caller has to check the pointer before using it.
    EXPECT_EQ(robot.GetPlatformKinematic(), nullptr);
}

TEST_F(RobotMasterTest, OverrideAndJogValuesAreClamped) {
    robot.SetOverride(150.0f);
    EXPECT_FLOAT_EQ(robot.velocityOverride, 100.0f);
    robot.SetOverride(-5.0f);
    EXPECT_FLOAT_EQ(robot.velocityOverride, 0.0f);
    // A value that is not a number is refused and the override stays.
    robot.SetOverride(40.0f);
    // The override of 40 set before lies between both limits, so a clamp to 0 or 100 would show.
    // Infinity is refused like NaN, not clamped to 100 as 150 is.
    for (float const refused : {std::nanf(""), std::numeric_limits<float>::infinity()}) {
        robot.SetOverride(refused);
        EXPECT_FLOAT_EQ(robot.velocityOverride, 40.0f) << refused;
    }
    // One value above the range, one below, one inside and one exactly on the limit: 150 becomes
    // 100, -150 becomes -100, and 10 passes unchanged.
    float const jog[9] = {150, -150, 10, 0, 0, 0, 0, 0, -100};
    robot.SetJogValues(jog);
    // The cycle takes them over at its jog check, which counts the first of
    // the 30 cycles they hold.
    robot.CheckJogValues();
    EXPECT_FLOAT_EQ(robot.jogValues[0], 100.0f);
    EXPECT_FLOAT_EQ(robot.jogValues[1], -100.0f);
    EXPECT_FLOAT_EQ(robot.jogValues[2], 10.0f);
    EXPECT_EQ(robot.jogWatchdog, 29);
}

TEST_F(RobotMasterTest, ExternalAxesAreAddedChangedAndRefused) {
    robot.SetExternalAxis(Axis(3));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "RobotMaster: External axis number out of range"));
    EXPECT_EQ(robot.GetExternalAxisCount(), 0);

    robot.SetExternalAxis(Axis(0));
    // Setting the same number again must not count as a second add; the axis is identified by its
    // number, and the third call changes it in place.
    robot.SetExternalAxis(Axis(0));
    Hardware::ExternalAxis changed = Axis(0);
    changed.maximum = 500.0;
    robot.SetExternalAxis(changed);
    auto const& entries = logs.Fetch();
    int adds = 0;
    int changes = 0;
    for (auto const& entry : entries) {
        // rfind() with position 0 can match only at the start, which makes it a prefix test; the
        // resulting bool adds 0 or 1 to the sum.
        adds += entry.message.rfind("Adding external axis: ", 0) == 0;
        changes += entry.message == "Changing external axis: " + changed.ToString();
    }
    EXPECT_EQ(adds, 1);
    EXPECT_EQ(changes, 1);
    EXPECT_DOUBLE_EQ(robot.GetExternalAxis(0).maximum, 500.0);

    // Axes are filled without gaps: with only axis 0 present, number 2 is not taken and the count
    // stays at 1.
    robot.SetExternalAxis(Axis(2));
    EXPECT_EQ(robot.GetExternalAxisCount(), 1); // E2 is missing
    // The two exceptions differ on purpose for callers: index 1 is a possible axis that is not
    // there, index 3 lies outside the range altogether. A reader that races with a removal catches
    // only the first kind.
    EXPECT_THROW(robot.GetExternalAxis(1), std::invalid_argument);
    EXPECT_THROW(robot.GetExternalAxis(3), std::out_of_range);
}

TEST_F(RobotMasterTest, AnExternalAxisWithoutACanIdentifierIsRefused) {
    robot.hardwareProtocol = std::make_shared<Hardware::HardwareProtocolBvkCANV2>();
    Hardware::ExternalAxis axis = Axis(0);
    axis.canId = -1;
    // The refusal is reported through the log, not by an exception, and must leave neither the
    // master nor its protocol with an entry.
    EXPECT_NO_THROW(robot.SetExternalAxis(axis));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "RobotMaster: External axis CAN ID out of range"));
    EXPECT_EQ(robot.GetExternalAxisCount(), 0);
    EXPECT_EQ(robot.hardwareProtocol->GetExternalAxisCount(), 0u);

    // The same number is accepted once its ID is valid, so the refused attempt did not occupy the
    // place.
    robot.SetExternalAxis(Axis(0));
    EXPECT_EQ(robot.GetExternalAxisCount(), 1);
}

TEST_F(RobotMasterTest, AtMostTenPLCTriggers) {
    using T = PLCTrigger::PLCInterfaceTrigger;
    // Eleven attempts, i from 0 to 10: the last one is dropped with a log line and the ten before
    // it stay.
    for (int i = 0; i < 11; ++i) {
        robot.AddPLCTrigger(T(true, T::DIn, i, T::Program, "p.xml"));
    }
    EXPECT_EQ(robot.GetPLCTriggers().size(), 10u);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Can not add more than 10 PLC triggers"));
    robot.ClearPLCTriggers();
    EXPECT_TRUE(robot.GetPLCTriggers().empty());
}

TEST_F(RobotMasterTest, SettingsAreLogged) {
    robot.SetReferencingProgram("ref.xml", true);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Setting referencing program to \"ref.xml\", run after ref all: true"));
    robot.EnableDebugMode(false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Enabling debug mode: false"));
    robot.SetReferencingMandatory(false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Setting referencing mandatory: false"));
    // The flag has to arrive in the hardware protocol as well; the log line alone would not show
    // that.
    EXPECT_FALSE(robot.hardwareProtocol->referencingMandatory);
}

TEST_F(RobotMasterTest, MotionModesStepThroughTheFourModes) {
    // Toggling runs 1, 2, 3 and then wraps to 0, so four calls visit each mode once.
    for (int expected : {1, 2, 3, 0}) {
        robot.ToggleMotionMode();
        EXPECT_EQ(robot.GetMotionMode(), expected);
    }
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster:  Changing motion mode to PLATFORM-CART"));
    logs.Clear();
    // A mode outside the four is stored as given and without a log line. Its name reads "na", and
    // toggling does not leave it, since 7 has no successor in the ring.
    robot.SetMotionMode(7);
    EXPECT_EQ(robot.GetMotionMode(), 7);
    EXPECT_EQ(robot.GetMotionModeString(), "na");
    EXPECT_TRUE(logs.Fetch().empty());
    robot.ToggleMotionMode();
    EXPECT_EQ(robot.GetMotionMode(), 7);
}

TEST_F(RobotMasterTest, OutputsOutsideTheRangeAreIgnored) {
    // 63 is the last valid output. Writes to 64 and -1 have no effect, and reading 64 gives false
    // rather than an error.
    robot.SetManualDOut(63, true);
    robot.SetManualDOut(64, true);
    robot.SetManualDOut(-1, true);
    EXPECT_TRUE(robot.GetDOut(63));
    EXPECT_FALSE(robot.GetDOut(64));
    robot.ReferenceJoint(9);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Tried referencing but joint index 9 is out of range"));
}

TEST_F(RobotMasterTest, StartRefusalsComeInTheirOrder) {
    robot.hardwareProtocol->Connect();
    robot.brakeDOutChannel = 3; // brake applied while output 3 is 0
    // Brake and referencing now both forbid the start, so the log tells which check comes first
    // and that the call ends at its first refusal.
    robot.referenceAllRunning = true;
    robot.StartProgram();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Can not start program while brake is enabled"));
    EXPECT_FALSE(logs.Contains(LogLevel::ERROR, "Can not start program while referencing"));

    // Setting output 3 releases the brake, which removes the first obstacle and lets the next
    // check answer. Each further step clears one more obstacle in the same way.
    robot.SetManualDOut(3, true);
    robot.StartProgram();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Can not start program while referencing"));

    robot.referenceAllRunning = false;
    robot.StartProgram();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "Can not start program, not enabled and not in simulation/debug mode. Error state: n/a"));

    logs.Clear();
    // Debug mode takes the place of enabled motors. The start then passes the master's own checks
    // and is stopped only by the interpolator, which has no program.
    robot.EnableDebugMode(true);
    robot.StartProgram();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Starting Program"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "IPO: Cannot start, no program loaded"));
}

TEST_F(RobotMasterTest, EnablingIsRefusedWhileTheEStopIsDetected) {
    // The fixture's robot is simulated, and simulation bypasses the e-stop check, so it has to be
    // switched off for the refusal to appear.
    robot.simulation = false;
    robot.eStopDInChannel = 3;
    robot.eStopLastLevel = false;
    robot.jointsMeasured = true; // as a cycle on a connected bus has read them
    robot.jointsEverMeasured = true;
    robot.EnableMotors(true);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "RobotMaster: Can not enable motors, e-stop is detected!"));
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));
    // The e-stop inputs are unchanged; simulation alone makes the same call succeed.
    robot.simulation = true;
    robot.EnableMotors(true);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Enabling Motors"));
    robot.EnableMotors(false);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "RobotMaster: Disabling Motors"));
}

TEST_F(RobotMasterTest, ToolNamesReachTheKinematicAndTheSystemState) {
    Tarvik::Test::TempDir root;
    std::filesystem::create_directories(root / "Data/Tools/Grippers");
    // The stream is a temporary that is flushed and closed at the end of this statement, so the
    // file is complete before SetTool() reads it.
    std::ofstream(root / "Data/Tools/Grippers/Vacuum.xml")
        << R"(<Tool><OFFSET/><KINEMATIC Motion="digital"/><INTERFACE Protocol="none"/></Tool>)";
    std::filesystem::path const oldRoot = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = root.Path();

    // Starts in a mode other than Joint so that the fall back to Joint on a tool change can be
    // seen.
    robot.SetMotionMode(MotionTypes::CartTool);
    robot.SetTool("Grippers/Vacuum.xml");
    EXPECT_EQ(robot.GetMotionMode(), MotionTypes::Joint);
    EXPECT_EQ(robot.kinematic->tool->filename, "Grippers/Vacuum.xml");
    EXPECT_EQ(StateSingleton::GetRobotGripper(), "Grippers/Vacuum.xml");
    robot.SetTool("");
    EXPECT_EQ(StateSingleton::GetRobotGripper(), "");
    StateSingleton::m_Instance.rootPath = oldRoot;
}

// A protocol whose digital-IO modules the robot master may replace.
class IOProtocol : public Hardware::HardwareProtocolBvkCANV2 {
public:
    // Records the request and also appends a real module, because the next SetDIOModules() call
    // compares its list with the modules present.
    void AddDIOModule(Hardware::DeviceID const& id, int inputs, int outputs, int) override {
        added.push_back({static_cast<unsigned>(id.GetValue()), inputs, outputs});
        digitalIOModules.push_back(std::make_shared<Hardware::DigitalIOModuleCanV2>(
            Hardware::CanId(static_cast<unsigned>(id.GetValue())), inputs, outputs, 0, 0));
    }
    // The index is ignored and the last module goes, which fits a caller that removes from the
    // end. At least one module must exist, as pop_back() on an empty vector is undefined.
    void RemoveDIOModule(int) override {
        ++removed;
        digitalIOModules.pop_back();
    }
    unsigned int GetDigitalInputCntDefault() const override { return 16; }

    struct Added {
        unsigned id;
        int inputs;
        int outputs;
    };
    std::vector<Added> added;
    // Counts over the whole test, whereas `added` is cleared between the steps.
    int removed{0};
};

TEST_F(RobotMasterTest, DigitalIOModulesAreReplacedFromTheFirstDifference) {
    auto protocol = std::make_shared<IOProtocol>();
    robot.hardwareProtocol = protocol;
    using Config = RobotMaster::DIOModuleConfiguration;
    // A negative input count asks for the protocol's default, so -1 turns into 16 for the second
    // module.
    robot.SetDIOModules({Config{Hardware::CanId(0x30), 8, 8}, Config{Hardware::CanId(0x34), -1, 4}});
    ASSERT_EQ(protocol->added.size(), 2u);
    EXPECT_EQ(protocol->added[1].inputs, 16); // the protocol's default

    protocol->added.clear();
    // Spells out the 16 that -1 stood for. The list therefore equals what is installed, and
    // nothing may be removed or added.
    robot.SetDIOModules({Config{Hardware::CanId(0x30), 8, 8}, Config{Hardware::CanId(0x34), 16, 4}});
    EXPECT_TRUE(protocol->added.empty());
    EXPECT_EQ(protocol->removed, 0);

    // The first entry still matches and is kept. The second differs in its ID, 0x38 instead of
    // 0x34, so exactly one module is removed and one added.
    robot.SetDIOModules({Config{Hardware::CanId(0x30), 8, 8}, Config{Hardware::CanId(0x38), 2, 2}});
    EXPECT_EQ(protocol->removed, 1);
    ASSERT_EQ(protocol->added.size(), 1u);
    EXPECT_EQ(protocol->added[0].id, 0x38u);
}

TEST_F(RobotMasterTest, DigitalIOModulesWithoutIdentifiersAreNotChanged) {
    // Derives from the general module class and not from the CAN one, so there is no message ID by
    // which the master could compare it.
    struct PlainIO : Hardware::DigitalIOModule {
        PlainIO() : Hardware::DigitalIOModule(4, 4, 0, 0) {}
    };
    // Reports one module through the two getters, which is what makes the master meet a module
    // without an ID. AddDIOModule() stays inherited, so an unwanted add would be recorded.
    struct PlainProtocol : IOProtocol {
        std::shared_ptr<Hardware::DigitalIOModule> GetDigitalIOModule(unsigned int) override { return module; }
        unsigned int GetDigitalIOModuleCount() const override { return 1; }
        std::shared_ptr<Hardware::DigitalIOModule> module = std::make_shared<PlainIO>();
    };
    auto protocol = std::make_shared<PlainProtocol>();
    robot.hardwareProtocol = protocol;
    robot.SetDIOModules({RobotMaster::DIOModuleConfiguration{Hardware::CanId(0x30), 8, 8}});
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not change digital IO modules via SetDIOModules(): message IDs "
                                               "are not supported by the hardware protocol"));
    EXPECT_TRUE(protocol->added.empty());
}

TEST(RobotMasterConcurrency, WaitersWakeOnPublicationAndOnStop) {
    RobotMaster robot(0, true);
    robot.cycleTimeMs = 5;
    // Written before FinishInit() starts the timer, as the cycle owns the working state from then
    // on. The signal reaches `copy` only through a publication.
    robot.workingState.globalSignals[12] = true;
    robot.FinishInit();
    robot.WaitForNewRobotState();
    DataTypes::RobotState copy;
    robot.UpdateRobotState(copy);
    EXPECT_TRUE(copy.globalSignals[12]);
    // With the timer stopped no further publication can wake the waiter below, so its return is
    // due to StopPublishing().
    robot.timer->Stop();

    // It does not matter whether the thread is already waiting when publication ends: a wait begun
    // afterwards returns too.
    std::thread waiter([&] { robot.WaitForNewRobotState(); });
    robot.StopPublishing();
    waiter.join();
    robot.WaitForNewRobotState(); // returns at once once publication ended
}

// Publishes one state with the kinematic state given. While the hardware is
// busy the cycle leaves the working state as it is.
void PublishKinematicState(RobotMaster& robot, int32_t state) {
    // Needs a robot whose timer is not running. The working state is written without a lock and
    // tick() runs on the calling thread, so a timer-driven cycle would race with both.
    robot.workingState.kinematicState = state;
    robot.tick();
}

TEST(RobotMasterConcurrency, TimedWaitsEndPublishedTimedOutOrEnded) {
    // The mode outlives a single test, so it is set here rather than taken over from whichever
    // test ran before.
    StateSingleton::m_Instance.opMode = NORMAL;
    RobotMaster robot(0, true);
    using namespace std::chrono_literals;
    EXPECT_EQ(robot.WaitForNewRobotState(1ms), RobotMaster::NewStateWait::TimedOut);
    std::atomic<bool> returned{false};
    // Not atomic, and therefore read only after join(), which makes the thread's write visible.
    RobotMaster::NewStateWait result = RobotMaster::NewStateWait::TimedOut;
    std::thread waiter([&] {
        // The 30 seconds are only an upper bound that keeps a missed wake-up from hanging the
        // test; it would then show as TimedOut.
        result = robot.WaitForNewRobotState(std::chrono::seconds(30));
        returned = true;
    });
    // Publications until the waiter has woken: one it slept through would
    // keep it waiting until it times out.
    while (!returned) {
        PublishKinematicState(robot, 0);
        std::this_thread::yield();
    }
    waiter.join();
    EXPECT_EQ(result, RobotMaster::NewStateWait::Published);

    returned = false;
    std::thread ended([&] {
        result = robot.WaitForNewRobotState(std::chrono::seconds(30));
        returned = true;
    });
    // Nobody calls tick() any more, so Ended is the only outcome besides a timeout, whether the
    // thread began waiting before or after this call.
    robot.StopPublishing();
    ended.join();
    EXPECT_EQ(result, RobotMaster::NewStateWait::Ended);
}

TEST(RobotMasterConcurrency, KinematicStatesSinceAMarkAreReportedOnce) {
    StateSingleton::m_Instance.opMode = NORMAL;
    RobotMaster robot(0, true);
    // Published before the mark is taken, so this 13 must not be reported to a reader that starts
    // at the mark.
    PublishKinematicState(robot, 13);
    uint64_t mark = robot.KinematicStatesMark();
    EXPECT_TRUE(robot.KinematicStatesSince(mark).none());
    struct Case {
        std::vector<int32_t> published;
        std::vector<int> slots;
    };
    // States up to 126 have a slot of their own here, while -1, 127 and 5000 share the common one.
    // Slots are flags and not counters: 0, 13, 0 sets two of them, and 127 with 5000 sets one.
    Case const cases[] = {
        {{22}, {22}},
        {{0, 13, 0}, {0, 13}},
        {{-1}, {RobotMaster::OtherKinematicStates}},
        {{126, 127, 5000}, {126, RobotMaster::OtherKinematicStates}},
        {{}, {}},
    };
    for (Case const& c : cases) {
        for (int32_t const state : c.published) {
            PublishKinematicState(robot, state);
        }
        RobotMaster::KinematicStates expected;
        for (int const slot : c.slots) {
            expected.set(static_cast<std::size_t>(slot));
        }
        // The call moves `mark` forward, so each case sees just its own states and the last one,
        // which publishes nothing, gets an empty set.
        EXPECT_EQ(robot.KinematicStatesSince(mark), expected) << "after " << c.published.size() << " states";
    }
    // A second reader with its own mark sees everything from its start.
    uint64_t fromStart = 0;
    RobotMaster::KinematicStates const all = robot.KinematicStatesSince(fromStart);
    // 5 is the one slot in this list that was never published and serves as the counter-check. 13
    // is found here as well because this reader starts before the first mark.
    for (int const slot : {0, 5, 13, 22, 126, RobotMaster::OtherKinematicStates}) {
        EXPECT_EQ(all.test(static_cast<std::size_t>(slot)), slot != 5) << slot;
    }
}

TEST(RobotMasterConcurrency, APollingReaderMissesNoStatePublishedForOneCycle) {
    StateSingleton::m_Instance.opMode = NORMAL;
    RobotMaster robot(0, true);
    std::atomic<bool> stop{false};
    // Touched by the reader alone until it is joined; `mark` is likewise advanced only there.
    // Neither needs a lock for that reason.
    RobotMaster::KinematicStates collected;
    uint64_t mark = robot.KinematicStatesMark();
    std::thread reader([&] {
        while (!stop) {
            collected |= robot.KinematicStatesSince(mark);
        }
        // Fetches what was published between the last pass of the loop and the stop. As `stop` is
        // set after the final publication, nothing can follow this read.
        collected |= robot.KinematicStatesSince(mark);
    });
    RobotMaster::KinematicStates expected;
    expected.set(0);
    // Each error for one cycle between runs of normal cycles, so that a
    // reader passing between them would lose it.
    for (int round = 0; round < 20; ++round) {
        for (int32_t state = 1; state < RobotMaster::KinematicStateSlots; ++state) {
            // Takes every seventh state, shifted by one each round: 7, 14, 21 in round 0 and 6,
            // 13, 20 in round 1. Seven rounds cover all states, so twenty are more than enough.
            if ((state + round) % 7 != 0) {
                continue;
            }
            // The shared slot stands for no single state, so a value outside the range, -7, is
            // published to set it.
            PublishKinematicState(robot, state == RobotMaster::OtherKinematicStates ? -7 : state);
            expected.set(static_cast<std::size_t>(state));
            // Zero, one or two normal cycles follow an error depending on the round, so errors
            // also come directly after one another.
            for (int i = 0; i < round % 3; ++i) {
                PublishKinematicState(robot, 0);
            }
        }
    }
    stop = true;
    reader.join();
    EXPECT_EQ(collected, expected);
}

// Clients, the project writer and the apps read the external axes off the
// cycle, from the robot master and from its hardware protocol, while a
// reconfiguration has the cycle add, change and remove them.
TEST(RobotMasterConcurrency, ExternalAxesAreReadOffTheCycleWhileTheCycleChangesThem) {
    StateSingleton::m_Instance.opMode = NORMAL;
    Tarvik::Test::LogCapture logs;
    RobotMaster robot(0, true);
    robot.cycleTimeMs = 5;
    // The pointer is copied before the threads start, so the reader uses its own shared reference
    // and never reads the robot's member.
    std::shared_ptr<Hardware::HardwareProtocol> const protocol = robot.hardwareProtocol;
    ASSERT_NE(protocol, nullptr);
    // ID and acceleration are derived from the number, 41 and 101 for axis 1, so a reader that got
    // a mixture of two axes would notice.
    auto axis = [](int number, Hardware::ExternalAxis::JointMode mode) {
        Hardware::ExternalAxis a;
        a.number = number;
        a.type = "Linear";
        a.canId = 40 + number;
        a.jointMode = mode;
        a.acceleration = 100.0 + number;
        return a;
    };
    robot.FinishInit();
    std::atomic<bool> done{false};
    std::thread reconfiguration([&] {
        // Each round goes from no axes to two and back to none, which bounds the count a reader
        // may see to 0 to 2.
        for (int round = 0; round < 40; ++round) {
            robot.SetExternalAxis(axis(0, Hardware::ExternalAxis::Position));
            robot.SetExternalAxis(
                axis(1, round % 2 == 0 ? Hardware::ExternalAxis::Velocity : Hardware::ExternalAxis::Position));
            robot.RemoveExternalAxis(1);
            robot.ClearExternalAxes();
        }
        done = true;
    });
    int reads = 0;
    std::thread reader([&] {
        while (!done) {
            // The count may be outdated by the time an axis is fetched, which is why a missing
            // axis inside the loop is accepted and wrong contents are not.
            int const count = robot.GetExternalAxisCount();
            EXPECT_TRUE(count >= 0 && count <= 2) << count;
            for (int k = 0; k < count; ++k) {
                try {
                    Hardware::ExternalAxis const& a = robot.GetExternalAxis(k);
                    EXPECT_EQ(a.number, k);
                    EXPECT_EQ(a.canId, 40 + k);
                    EXPECT_EQ(a.type, "Linear");
                    EXPECT_EQ(a.acceleration, 100.0 + k);
                } catch (std::invalid_argument const&) {
                    // removed since the count was read
                }
            }
            unsigned const modules = protocol->GetExternalAxisCount();
            EXPECT_LE(modules, 2u);
            for (unsigned k = 0; k < modules; ++k) {
                try {
                    std::shared_ptr<Hardware::AxisModule> const module = protocol->GetExternalAxis(k);
                    // The ID is compared only if the protocol's module is a CAN module; any other
                    // kind passes without this check.
                    if (auto const* can = dynamic_cast<Hardware::CanModule const*>(module.get())) {
                        EXPECT_EQ(can->canId.GetValue(), static_cast<int32_t>(40 + k));
                    }
                } catch (std::out_of_range const&) {
                    // removed since the count was read
                }
            }
            ++reads;
        }
    });
    // Joined first, since this thread sets `done` and the reader loops until then.
    reconfiguration.join();
    reader.join();
    // Guards against a run in which the reader never got a turn and so checked nothing.
    EXPECT_GT(reads, 0);
    robot.SetExternalAxis(axis(0, Hardware::ExternalAxis::Position));
    robot.SetExternalAxis(axis(1, Hardware::ExternalAxis::Velocity));
    EXPECT_EQ(robot.GetExternalAxisCount(), 2);
    EXPECT_EQ(robot.GetExternalAxis(1).jointMode, Hardware::ExternalAxis::Velocity);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 2u);
    robot.timer->Stop();
}

// The bytes the thread `tid` of this process has read, from /proc.
unsigned long long BytesReadByThread(pid_t tid) {
    // The file holds pairs of name and number. Extraction stops at white space, so the colon stays
    // part of the key. rchar counts bytes handed out by read calls, including those served from
    // the page cache.
    std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/io");
    std::string key;
    unsigned long long value = 0;
    while (in >> key >> value) {
        if (key == "rchar:") {
            return value;
        }
    }
    // Also the result if the file cannot be opened or has no such key.
    return 0;
}

// SetTool while the timer drives the cycle: the tool file (made large here)
// is read on the caller's thread, not by the cycle, which only mounts the
// finished tool; a tool file that cannot be read is still a serious failure.
TEST(RobotMasterConcurrency, SetToolReadsTheToolFileOffTheCycle) {
    StateSingleton::m_Instance.opMode = NORMAL;
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::TempDir dir;
    std::filesystem::path const savedRoot = StateSingleton::m_Instance.rootPath;
    std::string const savedGripper = StateSingleton::m_Instance.robotGripper;
    StateSingleton::m_Instance.rootPath = dir.Path();
    std::filesystem::create_directories(dir.Path() / "Data/Tools");
    // 2 MiB of comment text, 2097152 bytes. The limit below is a quarter of that, 524288, which
    // leaves room for small reads of the cycle but not for the tool file.
    std::string const padding(2 * 1024 * 1024, 'x');
    std::ofstream(dir.Path() / "Data/Tools/Heavy.xml")
        << "<!-- " << padding << " -->\n"
        << R"(<Tool><OFFSET OffsetX="0" OffsetY="0" OffsetZ="95" OffsetA="0" OffsetB="0" OffsetC="0"/>)"
           R"(<KINEMATIC Motion="None"/><INTERFACE Protocol="none"/></Tool>)";
    {
        RobotMaster robot(0, true);
        robot.cycleTimeMs = 5;
        robot.FinishInit();
        robot.WaitForNewRobotState();
        pid_t cycleThread = 0;
        // The lambda runs on the cycle's thread and has finished when the call returns, as the
        // local is read right after it. The kernel's thread number is needed because /proc lists
        // threads by it.
        ASSERT_TRUE(robot.RunOnCycle("test", [&] { cycleThread = static_cast<pid_t>(syscall(SYS_gettid)); }));
        ASSERT_NE(cycleThread, 0);
        unsigned long long const before = BytesReadByThread(cycleThread);
        robot.SetTool("Heavy.xml");
        unsigned long long const read = BytesReadByThread(cycleThread) - before;
        EXPECT_LT(read, padding.size() / 4) << "the cycle read the tool file";
        ASSERT_NE(robot.kinematic->tool, nullptr);
        EXPECT_EQ(robot.kinematic->tool->filename, "Heavy.xml");
        EXPECT_EQ(robot.kinematic->tool->transform.GetTranslation().z, 95.0f);
        EXPECT_EQ(StateSingleton::m_Instance.robotGripper, "Heavy.xml");
        EXPECT_EQ(StateSingleton::m_Instance.opMode, NORMAL);

        // A file the tool cannot be read from mounts no tool.
        std::ofstream(dir.Path() / "Data/Tools/Broken.xml") << "<Tool><INTERFACE/></Tool>";
        // Heavy.xml is still mounted at this point; its name must disappear and not remain as the
        // current gripper.
        robot.SetTool("Broken.xml");
        EXPECT_EQ(StateSingleton::m_Instance.robotGripper, "");
        robot.timer->Stop();
    }
    StateSingleton::m_Instance.rootPath = savedRoot;
    StateSingleton::m_Instance.robotGripper = savedGripper;
    // Put back whatever the unreadable tool did to the mode, so that later tests start normal.
    StateSingleton::m_Instance.opMode = NORMAL;
}

// A copy of the model handed to another thread reads its own tool while the
// cycle drives the mounted tool: the copy keeps the tool as it was copied.
TEST(RobotMasterConcurrency, AModelCopyOnAnotherThreadHasItsOwnTool) {
    StateSingleton::m_Instance.opMode = NORMAL;
    Tarvik::Test::LogCapture logs;
    Tarvik::Test::TempDir dir;
    std::filesystem::path const savedRoot = StateSingleton::m_Instance.rootPath;
    std::string const savedGripper = StateSingleton::m_Instance.robotGripper;
    StateSingleton::m_Instance.rootPath = dir.Path();
    std::filesystem::create_directories(dir.Path() / "Data/Tools");
    std::ofstream(dir.Path() / "Data/Tools/Gripper.xml")
        << R"(<Tool><OFFSET OffsetX="0" OffsetY="0" OffsetZ="120" OffsetA="0" OffsetB="0" OffsetC="0"/>)"
           R"(<KINEMATIC Motion="Linear" MotionMin="10" MotionMax="60" MotionVel="2.5"/>)"
           R"(<INTERFACE Protocol="Digital" ChannelEnable="4" ChannelOpenClose="3"/></Tool>)";
    {
        RobotMaster robot(0, true);
        robot.cycleTimeMs = 5;
        // Mounted before the timer starts, so the first published model already carries the tool.
        robot.SetTool("Gripper.xml");
        robot.FinishInit();
        robot.WaitForNewRobotState();
        // Open: 100 % at the hardware position 60.
        std::unique_ptr<Kinematic::RobotKinematic> const copy = robot.PublishedModel()->clone();
        ASSERT_NE(copy->tool, nullptr);
        ASSERT_EQ(copy->tool->filename, "Gripper.xml");
        // Taken before the cycle gets new gripper commands and compared by the thread below; any
        // drift would mean that the copy shares its tool with the cycle.
        float const target = copy->tool->targetState;
        float const current = copy->tool->currentState;
        float const position = copy->tool->hwPosition;
        EXPECT_EQ(current, 100.0f);
        EXPECT_EQ(position, 60.0f);
        std::atomic<bool> done{false};
        std::thread user([&] {
            int reads = 0;
            // The second condition guarantees one pass even if `done` is set before this thread
            // gets to run.
            while (!done || reads == 0) {
                EXPECT_EQ(copy->tool->targetState, target);
                EXPECT_EQ(copy->tool->currentState.load(), current);
                EXPECT_EQ(copy->tool->hwPosition, position);
                EXPECT_EQ(copy->tool->transform.GetTranslation().z, 120.0f);
                ++reads;
            }
        });
        for (int round = 0; round < 7; ++round) {
            // Even rounds close and odd ones open. Round 6 is the last, so the sequence ends
            // closed, at 0.
            robot.SetGripperPosition(round % 2 == 0 ? 0.0f : 100.0f);
            robot.WaitForNewRobotState();
            // A second wait, because the first publication may come from a cycle that was already
            // under way when the position was set.
            robot.WaitForNewRobotState();
        }
        done = true;
        user.join();
        // The cycle's tool closed last; the copy stayed open.
        DataTypes::RobotState state;
        robot.WaitForNewRobotState();
        robot.UpdateRobotState(state);
        EXPECT_EQ(state.toolSetPoint[0], 0.0f);
        // Stopped before the model is inspected, so the cycle no longer works on it while its tool
        // pointers are compared.
        robot.timer->Stop();
        EXPECT_NE(robot.kinematic->tool.get(), copy->tool.get());
        // The published model has a tool object of its own too, apart from the one the cycle
        // drives.
        EXPECT_NE(robot.PublishedModel()->tool.get(), robot.kinematic->tool.get());
        EXPECT_EQ(robot.kinematic->tool->filename, "Gripper.xml");
    }
    StateSingleton::m_Instance.rootPath = savedRoot;
    StateSingleton::m_Instance.robotGripper = savedGripper;
}

} // namespace
} // namespace Tarvik
