/*
 * Runs platform missions through the interpreter against a recorded robot and checks what comes
 * out: velocity fractions, run state, events, log lines and the calls made to the host. A test
 * writes an XML file into a temporary data folder, loads it, starts the mission and steps it in
 * cycles of 10 ms, feeding poses, fits, routes or markers between the steps. The fixture's state
 * is shared by the interpreter, the fake host and the test, so a value written after Start is what
 * the next cycle sees. The order is load, start, step; a start clears velocities set before it.
 */
#include "platform/CommandPltfMoveTo.h"
#include "platform/CommandPltfTargetAlignment.h"
#include "platform/CommandPltfTrackFollow.h"
#include "platform/IPOPltf.h"
#include "platform/MissionCommands.h"
#include "platform/tests/PlatformTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>
#include <thread>
#include <tuple>

namespace Tarvik::ProgramsPltf {
namespace {

using Logging::LogLevel;
using Test::LogCapture;
using Test::PlatformDataRoot;

// A robot around the missions that records what they ask of it; work for
// the control cycle runs in place.
class FakeHost : public MissionHost {
public:
    void RunOnCycle(std::function<void()> job) override { job(); }
    // Writes into the state the test steps the mission with, so the pointer must be set before the
    // host is handed to a mission.
    void ZeroPlatformVelocities() override {
        for (float& f : state->platformVelocity) {
            f = 0.0f;
        }
    }
    // Hands out tickets 1, 2, 3 and so on. A ticket counts as settled once the test raises the
    // settled number to it, so the first start stays open until settled is 1.
    uint64_t LoadRobotProgramAndStartAsync(std::string const& name) override {
        calls.push_back("LoadAndStart " + name);
        return ++tickets;
    }
    bool RobotProgramStartSettled(uint64_t ticket) const override { return ticket <= settled; }
    // Run states as the tests use them: 0 is paused, 1 is stopped, 2 is running.
    bool IsRobotProgramRunning() const override { return programRunState == 2; }
    int RobotProgramRunState() const override { return programRunState; }
    void StartRobotProgram() override {
        calls.push_back("StartProgram");
        programRunState = 2;
    }
    void SetIgnoreCollisionFlag(bool ignore) override { calls.push_back(ignore ? "Ignore" : "Avoid"); }
    void SaveMapAndGrid(std::string const& name) override { calls.push_back("Save " + name); }
    void FreezeMapping(bool frozen) override { calls.push_back(frozen ? "Freeze" : "Release"); }
    // std::to_string writes six decimals, so the pose (1, 2) is recorded as "Pose 1.000000
    // 2.000000". The heading is not recorded.
    void ResetParticlesToPose(DataTypes::Pose const& pose) override {
        calls.push_back("Pose " + std::to_string(pose.x) + " " + std::to_string(pose.y));
    }

    void BeginTargetFits(DataTypes::Pose const& expected) override {
        calls.push_back("BeginFits");
        fitsExpected = expected;
    }
    // Gives out the queued fits in order, one per call. False stands for a cycle without a new
    // scan, in which both outputs stay as they were.
    bool TakeTargetFit(double& result, DataTypes::Pose& measured) override {
        if (fits.empty()) {
            return false;
        }
        result = fits.front().first;
        measured = fits.front().second;
        fits.erase(fits.begin());
        return true;
    }
    void EndTargetFits() override { calls.push_back("EndFits"); }
    void CloseLoopWithKnownPosition(DataTypes::Pose const& measured, DataTypes::Pose const& known,
                                    bool knownDefined) override {
        // Keeps the measured position, whether a known pose was given, and the known x. A docking
        // without a known pose, seen at (0.49, 0.01), reads "CloseLoop 0.49 0.01 0 0.00".
        char text[128];
        std::snprintf(text, sizeof(text), "CloseLoop %.2f %.2f %d %.2f", measured.x, measured.y, knownDefined ? 1 : 0,
                      known.x);
        calls.push_back(text);
    }
    bool TrackSensorActive() const override { return trackActive; }
    bool TrackSensorOnTrack() const override { return onTrack; }
    std::pair<bool, bool> TrackSensorMarkers() const override { return markers; }
    double TrackSensorSteering() const override { return steering; }
    void SetTrackSelectionMode(int mode) override { selectionMode = mode; }

    bool IsSlamActive() const override { return slamActive; }
    bool IsPoseInMapKnown() const override { return poseKnown; }
    void RequestRoute(DataTypes::Pose const& start, DataTypes::Pose const& target, float width) override {
        char text[128];
        // The width is the whole corridor, not half of it: a clearance of 0.3 m on each side is
        // recorded as 0.60.
        std::snprintf(text, sizeof(text), "Route %.2f %.2f to %.2f %.2f width %.2f", start.x, start.y, target.x,
                      target.y, width);
        calls.push_back(text);
        routeRequested = true;
    }
    // A route is handed over once per request and not before the test marks it ready. The planned
    // route is copied, so a later request gets the same one again. An empty planned route is still
    // handed over and stands for a target without a path.
    bool TakeRoute(std::deque<DataTypes::Pose>& route) override {
        if (!routeRequested || !routeReady) {
            return false;
        }
        routeRequested = false;
        route = plannedRoute;
        return true;
    }
    float InnerSafetyRadius() const override { return safetyRadius; }
    float PlatformRadius() const override { return platformRadius; }
    void LatestContour(std::vector<DataTypes::Vector3>& out) override { out = contour; }

    DataTypes::RobotState* state{nullptr};
    std::vector<std::string> calls;
    bool slamActive{true};
    bool poseKnown{true};
    bool routeRequested{false};
    bool routeReady{true};
    std::deque<DataTypes::Pose> plannedRoute;
    float safetyRadius{0.3f};
    float platformRadius{0.0f};
    std::vector<DataTypes::Vector3> contour;
    std::vector<std::pair<double, DataTypes::Pose>> fits; // handed out one per call
    DataTypes::Pose fitsExpected;
    bool trackActive{true};
    bool onTrack{true};
    std::pair<bool, bool> markers{false, false};
    double steering{0.0};
    int selectionMode{-1};
    uint64_t tickets{0};
    uint64_t settled{0};
    int programRunState{1};
};

struct Event {
    int event;
    int command;
    std::string name;
    std::string text;
    // Lets the tests compare whole event lists, so a missing, extra or reordered event fails as
    // well as a wrong one.
    bool operator==(Event const& o) const {
        return std::tie(event, command, name, text) == std::tie(o.event, o.command, o.name, o.text);
    }
};
// The recorder is a free function and cannot see the fixture, so the list is reached through this
// pointer. It is null outside a fixture, and events are then dropped.
std::vector<Event>* g_Events = nullptr;
void RecordEvent(MissionEvent event, int32_t command, int32_t, std::string const& name, std::string const& text) {
    if (g_Events != nullptr) {
        g_Events->push_back({event, command, name, text});
    }
}

// Lets a failed comparison print the events in readable form.
std::ostream& operator<<(std::ostream& out, Event const& e) {
    return out << e.event << " " << e.command << " " << e.name << " " << e.text;
}

// A command that throws in its step, or stops the mission itself.
class Failing : public CommandPltf {
public:
    explicit Failing(bool stopItself_) : stopItself(stopItself_) { name = "Failing"; }
    int Interpolate(int, float, DataTypes::RobotState* state) override {
        // Written before the throw, so a test can tell that the interpreter brought the platform
        // to rest and did not merely leave it there.
        state->platformVelocity[2] = 0.7f;
        if (stopItself) {
            interpreter->Stop(IPOPltf::MOVETO, "No path found. Aborting mission!");
            return EndOfMission;
        }
        throw std::runtime_error("sensor not connected");
    }
    std::string ToString() override { return ""; }
    void ReadXMLSpecific(tinyxml2::XMLElement const*, bool) override {}
    bool stopItself;
};

// The base of the mission tests. The members are built in the order they are declared, so the data
// folder, host and state exist before the mission that refers to the host, and they are destroyed
// after it.
class MissionTest : public ::testing::Test {
protected:
    MissionTest() {
        // Set before the host is given to the mission, as the host writes velocities through it.
        host.state = &state;
        mission.SetHost(&host);
        mission.eventCallback = &RecordEvent;
        mission.replayMode = 0; // runs once unless a test repeats it
        g_Events = &events;
    }
    // Runs before the members are destroyed, so an event sent while the mission is torn down
    // cannot reach the list.
    ~MissionTest() override { g_Events = nullptr; }

    // Writes the file and loads it in the calling thread. A result of 0 does not prove that the
    // mission was taken: refused files return 0 too, so a test that depends on the content has to
    // look at the commands or the program file.
    int Load(std::string const& name, std::string const& body) {
        data.WriteMission(name, body);
        return mission.LoadProgramSynchronous(name, false);
    }
    // Cycles of 10 ms.
    void Cycles(int count) {
        // Ends early when the mission does, so a count larger than needed does not step a finished
        // mission.
        for (int i = 0; i < count && mission.running; ++i) {
            mission.GetNextPosition(10, override, &state);
        }
    }

    PlatformDataRoot data;
    FakeHost host;
    DataTypes::RobotState state;
    IPOPltf mission{*reinterpret_cast<RobotMaster*>(&host)};
    std::vector<Event> events;
    float override{100.0f};
};

constexpr char kForward[] = R"(  <Forward Nr="2" Type="Odometry" Velocity="50" Distance="1.0"/>
)";

// The header adds no command, so two elements remain and are numbered from 0. The first has
// predecessor 0, as nothing comes before it, and unused successors are -2, which also marks the
// end of the mission behind the last command. 0.5 s is shown as 500 ms.
TEST_F(MissionTest, CommandsAreChainedInFileOrder) {
    ASSERT_EQ(
        Load("two.xml", "  <Header Author='x'><Anything/></Header>\n  <Wait Nr='1' Type='Time' Seconds='0.5'/>\n" +
                            std::string(kForward)),
        0);
    EXPECT_EQ(mission.getProgramFile(), "two.xml");
    ASSERT_EQ(mission.commands.size(), 2u);
    EXPECT_EQ(mission.commands[0]->predecessor, 0);
    EXPECT_EQ(mission.commands[0]->successors[0], 1);
    EXPECT_EQ(mission.commands[1]->predecessor, 0);
    EXPECT_EQ(mission.commands[1]->successors[0], -2);
    EXPECT_EQ(mission.commands[1]->successors[1], -2);
    EXPECT_EQ(mission.commands[0]->ToString(), "CommandPltf Wait duration: 500 ms - Pre: 0 - Succ: 1 -2 -2");
    EXPECT_EQ(mission.getActiveProgramCommandCount(), 2);
}

// One mission file that must be refused, with the exact reason expected both in the failure text
// and in the log.
struct BadMission {
    char const* label;
    char const* name;
    char const* body; // nullptr: no file written
    char const* error;
};

class MissionLoadFailureTest : public MissionTest, public ::testing::WithParamInterface<BadMission> {};

// Loads a good mission, runs it for one cycle and then tries the bad file. The refused load must
// leave the program name, the command list, the run state and the current command as they were.
TEST_P(MissionLoadFailureTest, LoadsNothingAndKeepsTheMissionLoadedRunning) {
    BadMission const& c = GetParam();
    if (c.body != nullptr) {
        data.WriteMission(c.name, c.body);
    }
    // A mission loaded before stays loaded, and runs on.
    ASSERT_EQ(Load("good.xml", kForward), 0);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    ASSERT_EQ(mission.getCurrentCommand(), 0);
    // Holding the command itself lets the test compare pointers below: an equal pointer shows that
    // the list was kept, and not rebuilt with equal content.
    std::shared_ptr<CommandPltf> const running = mission.commands.at(0);
    // Drops the events of the start, so an empty list below speaks for the refused load alone.
    events.clear();
    LogCapture log;
    std::string failure;
    // The result is 0 although nothing was loaded; the reason comes back through the third
    // argument.
    EXPECT_EQ(mission.LoadProgramSynchronous(c.name, false, &failure), 0);
    EXPECT_EQ(failure, c.error);
    EXPECT_EQ(mission.getProgramFile(), "good.xml");
    ASSERT_EQ(mission.commands.size(), 1u);
    EXPECT_EQ(mission.commands[0], running);
    EXPECT_EQ(mission.getActiveProgramCommandCount(), 1);
    // Two lines are expected: an error with the reason and a warning that names the mission still
    // loaded.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, std::string("Could not parse mission ") + c.name + ": " + c.error))
        << c.error;
    EXPECT_TRUE(log.Contains(LogLevel::WARN, std::string("IPOPltf: ") + c.name + " not loaded (" + c.error +
                                                 "), good.xml stays loaded"));
    EXPECT_TRUE(mission.running);
    EXPECT_EQ(mission.GetRunState(), 2);
    EXPECT_EQ(mission.getCurrentCommand(), 0);
    EXPECT_TRUE(events.empty()) << "the run was not ended";
    // Stopped, it starts again.
    mission.Stop(IPOPltf::USER, "");
    // The kept mission is usable and not just still listed: it can be stopped and started once
    // more.
    EXPECT_FALSE(mission.running);
    EXPECT_TRUE(mission.Start());
}

// The names are compared by case, so the wait type 'time' is refused where 'Time' is accepted. A
// path that climbs out of the folder or is absolute is reported as not found. 1e39 is a valid
// double but exceeds the largest float, about 3.4e38, so it is refused like nan and inf. The
// labels become part of the test names, for which GoogleTest wants letters and digits.
INSTANTIATE_TEST_SUITE_P(
    Files, MissionLoadFailureTest,
    ::testing::Values(
        BadMission{"UnknownElement", "sleep.xml", "<Sleep Nr='1'/>", "Unknown or invalid command 'Sleep' in program"},
        BadMission{"BadWait", "wait.xml", "<Wait Nr='1' Type='time' Seconds='1'/>",
                   "Unknown or invalid command 'Wait' in program"},
        BadMission{"Disabled", "off.xml", "<Wait Nr='1' Type='Time' Seconds='1' Disabled='true'/>",
                   "Disabled commands are not supported yet, please update the Grendle software!"},
        BadMission{"ShortName", "a.x", "<Wait Nr='1' Type='Time' Seconds='1'/>", "Empty filename!"},
        BadMission{"Missing", "none.xml", nullptr, "Program file none.xml not found!"},
        BadMission{"LeavesTheFolder", "../Robots/r.xml", nullptr, "Program file ../Robots/r.xml not found!"},
        BadMission{"Absolute", "/etc/hostname", nullptr, "Program file /etc/hostname not found!"},
        BadMission{"NoEntries", "empty.xml", "", "No entries in program"},
        BadMission{"MissingVelocity", "fw.xml", "<Forward Nr='1' Type='Time' Distance='1'/>",
                   "Unknown or invalid command 'Forward' in program"},
        BadMission{"AlignmentWithoutDy", "dock.xml", "<TargetAlignment Nr='1' dx='0.5' dr='0'/>",
                   "Unknown or invalid command 'TargetAlignment' in program"},
        BadMission{"AlignmentTargetNotANumber", "dock2.xml", "<TargetAlignment Nr='1' dx='0.5' dy='x' dr='0'/>",
                   "Unknown or invalid command 'TargetAlignment' in program"},
        BadMission{"MapMoveWithoutHeading", "map.xml", "<MoveTo Nr='1' X='1' Y='2'/>",
                   "Unknown or invalid command 'MoveTo' in program"},
        BadMission{"MapMoveTargetNotANumber", "map2.xml", "<MoveTo Nr='1' X='1' Y='two' Heading='0'/>",
                   "Unknown or invalid command 'MoveTo' in program"},
        // Values that read as numbers but are not finite.
        BadMission{"VelocityNan", "nan.xml", "<Forward Nr='1' Type='Odometry' Velocity='nan' Distance='0.6'/>",
                   "Unknown or invalid command 'Forward' in program"},
        BadMission{"VelocityInfinite", "inf.xml", "<Rotate Nr='1' Type='Time' Velocity='-inf' Angle='90'/>",
                   "Unknown or invalid command 'Rotate' in program"},
        BadMission{"DistanceBeyondTheFloatRange", "far.xml",
                   "<Lateral Nr='1' Type='Odometry' Velocity='20' Distance='1e39'/>",
                   "Unknown or invalid command 'Lateral' in program"},
        BadMission{"MapMoveVelocityNan", "map3.xml",
                   "<MoveTo Nr='1' X='1' Y='2' Heading='0' Velocity_lin='nan' Velocity_ang='20'/>",
                   "Unknown or invalid command 'MoveTo' in program"},
        BadMission{"TrackVelocityInfinite", "track.xml", "<TrackFollow Nr='1' Velocity='inf' VelocityRotation='5'/>",
                   "Unknown or invalid command 'TrackFollow' in program"},
        BadMission{"MappingPoseNan", "mapping.xml",
                   "<ConfigureMapping Nr='1' InitX='nan' InitY='0' InitHeading='0'/>",
                   "Unknown or invalid command 'ConfigureMapping' in program"}),
    [](auto const& info) { return std::string(info.param.label); });

TEST_F(MissionTest, ALinkOutOfTheFolderIsNotFollowed) {
    // The target exists and can be read, so the refusal comes from where the link leads and not
    // from a missing file.
    std::filesystem::path const outside =
        data.Write("Robots", "arm.xml", "<Program><Wait Nr='1' Type='Time'/></Program>");
    std::filesystem::create_directories(data.Root() / "Data" / "Missions");
    std::filesystem::create_symlink(outside, data.Root() / "Data" / "Missions" / "link.xml");
    LogCapture log;
    // Refused with 0, like a file that is not there, and with no mission left as none was loaded
    // before.
    EXPECT_EQ(mission.LoadProgramSynchronous("link.xml", false), 0);
    EXPECT_EQ(mission.getProgramFile(), "");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "IPOPltf - Program not found: link.xml"));
}

TEST_F(MissionTest, ABlankInTheNameIsRefusedBeforeAnyFileAccess) {
    LogCapture log;
    // The result is 2, unlike the 0 of the other refusals. No such file was written, yet the
    // message speaks of the blank, so the name is checked before the file is looked for.
    EXPECT_EQ(mission.LoadProgramSynchronous("my mission.xml", false), 2);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "IPOPltf: Cannot load \"my mission.xml\" program, whitespace in filename not allowed!"));
    EXPECT_EQ(mission.getProgramFile(), "");
}

// A header gives no command, and a mission without commands is not kept: the program name is empty
// and a start fails with an information line, not an error.
TEST_F(MissionTest, AMissionOfHeadersOnlyIsDeleted) {
    EXPECT_EQ(Load("head.xml", "<Header/>"), 0);
    EXPECT_EQ(mission.getProgramFile(), "");
    LogCapture log;
    EXPECT_FALSE(mission.Start());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: No Mission loaded!"));
}

TEST_F(MissionTest, ForwardDrivesUntilTheOdometryShowsTheDistance) {
    ASSERT_EQ(Load("fw.xml", kForward), 0);
    // Velocity 50 % at an override of 80 % gives the fraction 0.4 expected in each cycle.
    override = 80.0f;
    ASSERT_TRUE(mission.Start());
    for (int i = 0; i < 5; ++i) {
        // Runs through 0, 0.2, 0.4, 0.6 and 0.8 m. The first cycle sees 0 and so sets the start of
        // the measurement.
        state.platformPoseOdometry.x = 0.2f * i;
        mission.GetNextPosition(10, override, &state);
        EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.4f);
    }
    // The full metre: the cycle that sees it writes zero velocity and ends the mission, with no
    // further cycle at speed.
    state.platformPoseOdometry.x = 1.0f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetRunState(), 1);
}

// One straight move or turn. Axis 0 is forward, 1 lateral and 2 rotation; the expected fraction
// carries the direction in its sign.
struct StraightCase {
    char const* label;
    char const* element;
    int axis;
    float expectedFraction; // at override 100
};

class StraightMoveTest : public MissionTest, public ::testing::WithParamInterface<StraightCase> {};

TEST_P(StraightMoveTest, WritesItsOwnAxisWithTheSignRule) {
    StraightCase const& c = GetParam();
    ASSERT_EQ(Load("m.xml", c.element), 0);
    // Filled with values from before, so the zeros checked after the start can only come from the
    // start itself.
    state.platformVelocity[0] = state.platformVelocity[1] = state.platformVelocity[2] = 0.3f;
    ASSERT_TRUE(mission.Start());
    // The start leaves no stale component behind.
    for (int axis = 0; axis < 3; ++axis) {
        EXPECT_FLOAT_EQ(state.platformVelocity[axis], 0.0f);
    }
    mission.GetNextPosition(10, override, &state);
    EXPECT_FLOAT_EQ(state.platformVelocity[c.axis], c.expectedFraction);
    EXPECT_TRUE(mission.running);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, StraightMoveTest,
    ::testing::Values(
        StraightCase{"TimeBackward", "<Forward Nr='1' Type='Time' Distance='-0.5' Velocity='20'/>", 0, -0.2f},
        StraightCase{"OdometryKeepsTheSign", "<Forward Nr='1' Type='Odometry' Distance='-0.5' Velocity='20'/>", 0,
                     0.2f},
        StraightCase{"Lateral", "<Lateral Nr='1' Type='Odometry' Distance='0.5' Velocity='-40'/>", 1, -0.4f},
        StraightCase{"RotateTime", "<Rotate Nr='1' Type='Time' Angle='-90' Velocity='10'/>", 2, -0.1f},
        // More than the maximum speed is the maximum speed.
        StraightCase{"ForwardAbove100", "<Forward Nr='1' Type='Odometry' Distance='0.6' Velocity='1000'/>", 0, 1.0f},
        StraightCase{"RotateFarAbove100", "<Rotate Nr='1' Type='Odometry' Angle='90' Velocity='-1e30'/>", 2, -1.0f},
        StraightCase{"BackwardAbove100", "<Forward Nr='1' Type='Time' Distance='-0.6' Velocity='100000'/>", 0,
                     -1.0f}),
    [](auto const& info) { return std::string(info.param.label); });

TEST_F(MissionTest, RotateMeasuresTheTurnWithoutWrapping) {
    // 400 degrees is more than a full turn. Were the heading folded into one turn, the target
    // would be taken for 40 degrees or not be reached at all.
    ASSERT_EQ(Load("r.xml", "<Rotate Nr='1' Type='Odometry' Angle='400' Velocity='50'/>"), 0);
    ASSERT_TRUE(mission.Start());
    for (float degrees : {0.0f, 180.0f, 359.0f, 399.0f}) {
        state.platformPoseOdometry.heading = degrees * 0.017453292519943295f;
        mission.GetNextPosition(10, override, &state);
        EXPECT_TRUE(mission.running) << degrees;
    }
    // Half a degree beyond the target keeps the float rounding of the conversion to radians out of
    // the test.
    state.platformPoseOdometry.heading = 400.5f * 0.017453292519943295f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
}

// No distance means no time to drive, so the mission ends in the first cycle without having set a
// velocity.
TEST_F(MissionTest, AZeroDistanceEndsInItsFirstCycle) {
    ASSERT_EQ(Load("z.xml", "<Forward Nr='1' Type='Time' Distance='0' Velocity='50'/>"), 0);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
}

TEST_F(MissionTest, TheSecondPassOfAMoveMeasuresFromItsNewStart) {
    // Replay mode 1 starts the mission over after its last command.
    mission.replayMode = 1;
    ASSERT_EQ(Load("loop.xml", kForward), 0);
    ASSERT_TRUE(mission.Start());
    state.platformPoseOdometry.x = 0.0f;
    mission.GetNextPosition(10, override, &state);
    state.platformPoseOdometry.x = 1.0f;
    mission.GetNextPosition(10, override, &state); // done, restarts
    EXPECT_TRUE(mission.running);
    EXPECT_EQ(mission.getCurrentCommand(), 0);
    mission.GetNextPosition(10, override, &state); // the second pass starts at 1.0
    // Half of the second metre, as the second pass began at 1.0. Measured from the first start it
    // would be 1.5 m of 1.0 and the move would end here.
    state.platformPoseOdometry.x = 1.5f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_TRUE(mission.running);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.5f);
}

TEST_F(MissionTest, AWaitLastsItsDurationInCycles) {
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='0.0155'/>"), 0);
    auto const& wait = dynamic_cast<CommandPltfWait const&>(*mission.commands[0]);
    // 15.5 ms is cut to 15, not rounded. After one cycle 10 ms have been counted and the wait goes
    // on; after two it is 20 and the wait ends.
    EXPECT_EQ(wait.duration, 15);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    EXPECT_TRUE(mission.running);
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
}

// 50 ms take six cycles, as the wait ends once the counted time has passed the duration and not
// when it equals it. Three cycles run before the pause and three after it; a wait that began again
// would still be running at the last check.
TEST_F(MissionTest, APausedWaitContinuesWhereItWas) {
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='0.05'/>"), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(3);
    mission.Pause(IPOPltf::USER);
    EXPECT_EQ(mission.GetRunState(), 0);
    LogCapture log;
    ASSERT_TRUE(mission.Start());
    // The log counts the points from 1, while the current command is counted from 0.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Resuming program at point 1 of 1"));
    mission.GetNextPosition(10, override, &state);
    mission.GetNextPosition(10, override, &state);
    EXPECT_TRUE(mission.running);
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
}

TEST_F(MissionTest, AConditionalWaitNeverEndsByItself) {
    ASSERT_EQ(Load("c.xml", "<Wait Nr='1' Type='Conditional' Condition='DIn1 == 1'/>"), 0);
    ASSERT_TRUE(mission.Start());
    // 500 cycles are 5 s. The condition text is accepted when loading, but the command keeps
    // returning without an end.
    Cycles(500);
    EXPECT_TRUE(mission.running);
}

TEST_F(MissionTest, EventsFollowTheRunAndTheRepeatRestarts) {
    mission.replayMode = 1;
    // Each wait of 10 ms takes two cycles: the count reaches 10 in the first and passes it in the
    // second. Three waits therefore fill exactly the six cycles below, and the last of them starts
    // the mission over.
    ASSERT_EQ(Load("ev.xml", "<Wait Nr='1' Type='Time' Seconds='0.01'/><Wait Nr='2' Type='Time' Seconds='0.01'/>"
                             "<Wait Nr='3' Type='Time' Seconds='0.01'/>"),
              0);
    LogCapture log;
    ASSERT_TRUE(mission.Start());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Starting program with 3 points"));
    // Read after the start and compared as a difference: the counter lives in a process-wide
    // object and may hold counts from other tests. The one added later is the restart.
    int32_t const starts = StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts);
    Cycles(6);
    // Command 0 gets no acknowledgement at the start; 1 gets one, once.
    std::vector<Event> const expected{{ExecAck, 1, "ev.xml", "PLAN"},
                                      {ExecAck, 2, "ev.xml", "PLAN"},
                                      {ExecEnd, 0, "ev.xml", "PLAN"},
                                      {ExecAck, 0, "ev.xml", "PLAN"}};
    EXPECT_EQ(events, expected);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts), starts + 1);
    events.clear();
    mission.Stop(IPOPltf::USER, "");
    EXPECT_EQ(events, (std::vector<Event>{{ExecEnd, -1, "ev.xml", "PLAN"}}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf:    Stopping Program by USER"));
    events.clear();
    mission.Stop(IPOPltf::USER, "");
    // A second stop finds the mission stopped and sends nothing, so clients see one end for each
    // run.
    EXPECT_TRUE(events.empty()) << "a stopped mission is not stopped again";
}

// A wait of 0 s ends in its first cycle. Without a repeat the end is reported with command -1 and
// the run state goes to 1.
TEST_F(MissionTest, ASingleRunEndsStopped) {
    mission.replayMode = 0;
    ASSERT_EQ(Load("once.xml", "<Wait Nr='1' Type='Time' Seconds='0'/>"), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    EXPECT_EQ(events, (std::vector<Event>{{ExecEnd, -1, "once.xml", "PLAN"}}));
    EXPECT_EQ(mission.GetRunState(), 1);
}

TEST_F(MissionTest, TheRunDurationComesFromTheInjectedClock) {
    auto now = std::chrono::system_clock::time_point(std::chrono::hours(1000));
    // The lambda holds a reference to the local time, so moving that variable moves the mission's
    // clock without any real waiting.
    mission.clock = [&] { return now; };
    ASSERT_EQ(Load("d.xml", "<Wait Nr='1' Type='Time' Seconds='0.03'/>"), 0);
    ASSERT_TRUE(mission.Start());
    // The clock moves 10 ms before each cycle. A wait of 30 ms takes four cycles, as it ends when
    // the count passes 30, which makes a duration of 40 ms.
    for (int i = 0; i < 10 && mission.running; ++i) {
        now += std::chrono::milliseconds(10);
        mission.GetNextPosition(10, override, &state);
    }
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetLastProgramDuration(), std::chrono::milliseconds(40));
}

TEST_F(MissionTest, StepModePausesAfterEachChange) {
    // Replay mode 2 pauses at each change of command. The end of the first wait leaves the mission
    // paused at command 1; the end of the last one stops it, as there is no command to pause at.
    mission.replayMode = 2;
    ASSERT_EQ(Load("step.xml", "<Wait Nr='1' Type='Time' Seconds='0'/><Wait Nr='2' Type='Time' Seconds='0'/>"), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    EXPECT_EQ(mission.GetRunState(), 0);
    EXPECT_EQ(mission.getCurrentCommand(), 1);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    EXPECT_EQ(mission.GetRunState(), 1);
}

TEST_F(MissionTest, AThrowingStepStopsTheMissionAtRest) {
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='1'/>"), 0);
    auto failing = std::make_shared<Failing>(false);
    // The loader sets this for commands from a file; a command put in by hand needs it from the
    // test.
    failing->interpreter = &mission;
    // Takes the place of the loaded wait, which serves only to give the mission a command 0.
    mission.commands[0] = failing;
    ASSERT_TRUE(mission.Start());
    LogCapture log;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetRunState(), 1);
    for (float fraction : state.platformVelocity) {
        EXPECT_FLOAT_EQ(fraction, 0.0f);
    }
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "IPOPltf Error in 0: sensor not connected"));
    // The clients learn of the end as of any other: EXECEND -1, "Mission done".
    EXPECT_EQ(events, (std::vector<Event>{{ExecEnd, -1, "w.xml", "PLAN"}}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Mission done"));
    // A step on a stopped mission does nothing: the failing command is not called again, as the
    // error count below shows.
    mission.GetNextPosition(10, override, &state);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 1) << "logged once";
}

// A command that stops its mission ends it in the done branch, in every
// replay mode and whatever the command returns after its stop: "Mission done"
// is shown, EXECEND -1 sent, the command's reason stays in the log.
struct SelfStop {
    int replayMode;
    // What the command returns after its own stop. The interpreter must not follow it as a next
    // command.
    int result;
};

class MissionSelfStopTest : public MissionTest, public ::testing::WithParamInterface<SelfStop> {};

class StoppingItself : public CommandPltf {
public:
    explicit StoppingItself(int result_) : result(result_) { name = "StoppingItself"; }
    int Interpolate(int, float, DataTypes::RobotState* state) override {
        // A rotation left behind by the stopping command. The interpreter has to clear it, or the
        // platform would go on turning.
        state->platformVelocity[2] = 0.7f;
        interpreter->Stop(IPOPltf::MOVETO, "No path found. Aborting mission!");
        return result;
    }
    std::string ToString() override { return ""; }
    void ReadXMLSpecific(tinyxml2::XMLElement const*, bool) override {}
    int result;
};

TEST_P(MissionSelfStopTest, ACommandThatStopsTheMissionEndsIt) {
    mission.replayMode = GetParam().replayMode;
    // The second wait gives the result 1 a real command to point at, so the test would notice if
    // the mission moved on to it.
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='1'/><Wait Nr='2' Type='Time' Seconds='1'/>"), 0);
    auto stopping = std::make_shared<StoppingItself>(GetParam().result);
    stopping->interpreter = &mission;
    mission.commands[0] = stopping;
    ASSERT_TRUE(mission.Start());
    LogCapture log;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetRunState(), 1);
    EXPECT_FLOAT_EQ(state.platformVelocity[2], 0.0f);
    EXPECT_EQ(events, (std::vector<Event>{{ExecEnd, -1, "w.xml", "PLAN"}}));
    // The reason handed to Stop is kept in the log only; the event sent to the clients is the one
    // of any other end.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf:    Stopping Program by PROGRAM, reason: No path found. Aborting mission!"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Mission done"));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "IPOPltf: Mission done, restarting"));
    // One more cycle after the end must not send a second end event.
    mission.GetNextPosition(10, override, &state);
    EXPECT_EQ(events.size(), 1u) << "one end only";
}

// Covers a single and a repeating run with the end result, a repeating run with -1, and a single
// run whose result names the existing second command.
INSTANTIATE_TEST_SUITE_P(Modes, MissionSelfStopTest,
                         ::testing::Values(SelfStop{0, CommandPltf::EndOfMission}, SelfStop{1, CommandPltf::EndOfMission},
                                           SelfStop{1, -1}, SelfStop{0, 1}));

TEST_F(MissionTest, PauseAndStopLeaveThePlatformAtRest) {
    ASSERT_EQ(Load("fw.xml", kForward), 0);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.5f);
    // A pause clears the velocity that the move wrote in its last cycle; the start after it lets
    // the move write again.
    mission.Pause(IPOPltf::PLAN);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    mission.Stop(IPOPltf::ERROR, "bumper");
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
    // Neither the pause nor the stop for an error sends an event here, unlike a stop by the user,
    // which reports an end with command -1.
    EXPECT_TRUE(events.empty());
}

TEST_F(MissionTest, StartAtLeavesTheMissionPausedAtTheCommand) {
    ASSERT_EQ(Load("three.xml", "<Wait Nr='1' Type='Time' Seconds='1'/><Wait Nr='2' Type='Time' Seconds='1'/>"
                                "<Wait Nr='3' Type='Time' Seconds='1'/>"),
              0);
    // The index counts from 0, so 2 is the third wait. The mission is left paused there and needs
    // a start of its own to go on.
    mission.StartAtInternal(0, 2);
    EXPECT_EQ(mission.GetRunState(), 0);
    EXPECT_EQ(mission.getCurrentCommand(), 2);
    LogCapture log;
    // Three commands have the indexes 0 to 2. An index beyond them stops the mission, and the
    // pause at command 2 is lost.
    mission.StartAtInternal(0, 5);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not set start command, command index is not in program"));
    EXPECT_EQ(mission.GetRunState(), 1);
}

// The work of the control cycle runs on a cycle thread of its own, as the
// robot master's timer runs it, and that thread steps the mission between
// the jobs.
class CycleThreadHost : public FakeHost {
public:
    explicit CycleThreadHost(IPOPltf& mission_) : mission(mission_) { state = &cycleState; }
    // The flag is set under the lock, so the cycle thread cannot miss it between its check and its
    // wait. The join must come before the members go, as the thread uses them to the end, and a
    // std::thread destroyed while joinable ends the program.
    ~CycleThreadHost() override {
        {
            std::lock_guard lock(mutex);
            ending = true;
        }
        wake.notify_all();
        cycle.join();
    }
    void RunOnCycle(std::function<void()> job) override {
        // Work asked for by the cycle thread itself runs at once. Queued, it would wait for a
        // thread that is waiting for it.
        if (std::this_thread::get_id() == cycle.get_id()) {
            job();
            return;
        }
        std::unique_lock lock(mutex);
        // Only the address is handed over. It stays good because the caller does not return before
        // the cycle thread has set it back to null. There is one slot, so one outside caller at a
        // time.
        pending = &job;
        wake.notify_all();
        wake.wait(lock, [&] { return pending == nullptr; });
    }

private:
    void Run() {
        std::unique_lock lock(mutex);
        while (!ending) {
            // The job runs with the lock held and is cleared afterwards, so the caller wakes only
            // after the work is done.
            if (pending != nullptr) {
                (*pending)();
                pending = nullptr;
                wake.notify_all();
            }
            // Given up while the mission is stepped, so another thread can hand in a job
            // meanwhile; the job is then run at the top of the next round.
            lock.unlock();
            mission.GetNextPosition(10, 100.0f, &cycleState);
            lock.lock();
            // Paces the cycle at about 1 ms, but wakes at once for a job or the end. The mission
            // is told 10 ms each time, so it runs faster than real time.
            wake.wait_for(lock, std::chrono::milliseconds(1), [&] { return pending != nullptr || ending; });
        }
    }

    IPOPltf& mission;
    DataTypes::RobotState cycleState;
    std::mutex mutex;
    std::condition_variable wake;
    std::function<void()>* pending{nullptr};
    bool ending{false};
    // Declared last on purpose: the thread starts in this initialiser and uses the state, lock,
    // condition and flags above, which must exist by then.
    std::thread cycle{[this] { Run(); }};
};

class MissionStartAtOnCycleThread : public MissionTest {
protected:
    MissionStartAtOnCycleThread() { mission.SetHost(&cycleHost); }

    // A member of the derived fixture, so it is destroyed before the mission in the base. Its
    // thread has ended by the time the mission goes.
    CycleThreadHost cycleHost{mission};
};

TEST_F(MissionStartAtOnCycleThread, TheMissionIsStartedAndPausedAtTheCommandOrStoppedForABadIndex) {
    // The first two waits last 100 s, so they cannot end while the test looks at them. The third
    // ends as soon as it is resumed.
    ASSERT_EQ(Load("three.xml", "<Wait Nr='1' Type='Time' Seconds='100'/><Wait Nr='2' Type='Time' Seconds='100'/>"
                                "<Wait Nr='3' Type='Time' Seconds='0'/>"),
              0);
    ASSERT_EQ(mission.commands.size(), 3u);
    for (auto const& command : mission.commands) {
        // False is what a finished first cycle leaves. The start has to set the flag for all
        // commands, also those it skips, or a later pass would carry on with old values.
        command->firstCycle = false; // as a run before would have left them
    }
    LogCapture log;
    mission.StartAtInternal(0, 2);
    EXPECT_EQ(mission.GetRunState(), 0);
    EXPECT_EQ(mission.getCurrentCommand(), 2);
    EXPECT_FALSE(log.Contains(LogLevel::ERROR, "IPOPltf: Cannot start while loading!"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Starting program with 3 points"));
    for (std::size_t i = 0; i < mission.commands.size(); ++i) {
        EXPECT_TRUE(mission.commands[i]->firstCycle) << "command " << i << " not initialised";
    }
    // Started again, it resumes at the chosen command and ends after it.
    ASSERT_TRUE(mission.Start());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Resuming program at point 3 of 3"));
    // Waits for the log line, as the last command is stepped on the other thread and nothing here
    // tells when.
    EXPECT_TRUE(Tarvik::Test::WaitUntil([&] { return log.Contains(LogLevel::INFO, "IPOPltf: Mission done"); }));
    EXPECT_EQ(mission.GetRunState(), 1);

    // Without this the lines of the first part could satisfy the checks below.
    log.Clear();
    mission.StartAtInternal(0, 5);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not set start command, command index is not in program"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf:    Stopping Program by ERROR, reason: Could not set start "
                                             "command, command index is not in program"));
    EXPECT_EQ(mission.GetRunState(), 1);
    // After a bad index no command is current, so the value is -1 and not the command chosen
    // before.
    EXPECT_EQ(mission.getCurrentCommand(), -1);
}

TEST_F(MissionTest, ARobotProgramStepWaitsForItsStartAndItsEnd) {
    ASSERT_EQ(Load("rp.xml", "<RobotProg Nr='1' ProgName='pick.xml'/>"), 0);
    ASSERT_TRUE(mission.Start());
    // The first cycle asks for the program once; the later cycles only wait, as the call list
    // shows.
    Cycles(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"LoadAndStart pick.xml"});
    // The host reports state 1, stopped, in these cycles. The command must not take that for the
    // end of its own program, as ticket 1 is above the settled 0.
    Cycles(3);
    EXPECT_TRUE(mission.running) << "the program before the start is stopped, but the start has not settled";
    // The start is now settled and the program runs, so from here the run state is that of the
    // requested program.
    host.settled = 1;
    host.programRunState = 2;
    Cycles(2);
    EXPECT_TRUE(mission.running);
    host.programRunState = 0; // an operator paused it: resumed at once
    Cycles(1);
    EXPECT_EQ(host.calls.back(), "StartProgram");
    // Stopped after a settled start: this is the end of the program, and the mission ends with it.
    host.programRunState = 1;
    Cycles(1);
    EXPECT_FALSE(mission.running);
}

TEST_F(MissionTest, ConfigureMappingTalksToTheNavigation) {
    // The file holds four elements, but the calls show one save, one release, one pose and one
    // freeze. The element with the file name 'x' has no number and leaves no "Save x" behind.
    ASSERT_EQ(Load("map.xml", "<ConfigureMapping Nr='1' Filename='hall' InitX='1' InitY='2' InitHeading='90'/>"
                              "<ConfigureMapping Nr='2' InitX='1' InitY='2'/>"
                              "<ConfigureMapping Nr='3' InitX='1' InitY='2' InitHeading='90' FreezeMapping='true'/>"
                              "<ConfigureMapping Filename='x'/>"),
              0);
    ASSERT_TRUE(mission.Start());
    Cycles(4);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Save hall", "Release", "Pose 1.000000 2.000000", "Freeze"}));
    auto const& first = dynamic_cast<CommandPltfConfigureMapping const&>(*mission.commands[0]);
    // The file gives degrees, the command holds radians: 90 becomes 1.5708.
    EXPECT_NEAR(first.initialPose.heading, 1.5707963f, 1e-6);
}

TEST_F(MissionTest, TheStationRunsLastStepSavesTheMapAndStartsOver) {
    CommandPltfSaveAndFreezeMap save("hall");
    // The command is used without a mission here, so the host is set by hand.
    save.host = &host;
    // The result 0 names the first command as the next one. The map is saved before it is frozen,
    // and the order is part of the check.
    EXPECT_EQ(save.Interpolate(10, 100.0f, &state), 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Save hall", "Freeze"}));
}

TEST_F(MissionTest, TheStationMappingRunVisitsEveryStationAndEndsWithTheMap) {
    // A mission loaded before, so that the station run has something to replace.
    ASSERT_EQ(Load("good.xml", kForward), 0);
    std::vector<DataTypes::Pose> const stations{{1.0f, 2.0f, 0.0f}, {4.0f, 5.0f, 90.0f}};
    std::vector<DataTypes::Pose> const targets{{0.5f, 0.0f, 0.0f}, {0.6f, 0.1f, 0.0f}};
    mission.InitializeMapWithStations(stations, targets, "hall");
    EXPECT_EQ(mission.GetMissionName(), "InitialMappingRun");
    // Two stations give a move and an alignment each, and the saving of the map closes the list: 2
    // * 2 + 1 = 5.
    ASSERT_EQ(mission.commands.size(), 5u);
    std::vector<std::string> names;
    for (auto const& command : mission.commands) {
        names.push_back(command->name);
        EXPECT_EQ(command->interpreter, &mission);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"CommandPltfMoveTo", "CommandPltfTargetAlignment", "CommandPltfMoveTo",
                                               "CommandPltfTargetAlignment", "CommandPltfSaveAndFreezeMap"}));
    // The chain runs in list order: each command points to its neighbours, the first has
    // predecessor 0 and the last has the end mark -2 as its successor.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(mission.commands[static_cast<std::size_t>(i)]->predecessor, i == 0 ? 0 : i - 1) << i;
        EXPECT_EQ(mission.commands[static_cast<std::size_t>(i)]->successors[0], i < 4 ? i + 1 : -2) << i;
    }
    // With one station it only warns and leaves no mission.
    LogCapture log;
    mission.InitializeMapWithStations({stations[0]}, {targets[0]}, "hall");
    EXPECT_TRUE(log.Contains(LogLevel::WARN,
                             "IPOpltf: InitializeMapWithStations not possible. At least 2 stations must be defined!"));
    // The run with two stations is gone as well: the refused call leaves no commands, so the start
    // below fails.
    EXPECT_TRUE(mission.commands.empty());
    EXPECT_FALSE(mission.Start());
}

TEST_F(MissionTest, StrictAttributeHelpers) {
    tinyxml2::XMLDocument document;
    document.Parse("<Wait A='abc' B='7'/>");
    tinyxml2::XMLElement const* element = document.RootElement();
    // An attribute that is not a number gives the default. For B the default is 0, so its 7 can
    // only come from the file.
    EXPECT_EQ(CommandPltf::QueryInt(element, "A", 7), 7);
    EXPECT_EQ(CommandPltf::QueryInt(element, "B", 0), 7);
    try {
        // The Read functions have no default: an unreadable value and a missing attribute throw
        // different exceptions, each with the attribute's name in its text.
        CommandPltf::ReadInt(element, "A");
        ADD_FAILURE();
    } catch (XMLAttribParseException const& e) {
        EXPECT_STREQ(e.what(), "Could not parse attribute 'A'");
    }
    try {
        CommandPltf::ReadFloat(element, "C");
        ADD_FAILURE();
    } catch (XMLAttribNotFoundException const& e) {
        EXPECT_STREQ(e.what(), "Could not find attribute 'C'");
    }
    EXPECT_EQ(CommandPltf::ReadString(element, "A"), "abc");
}

// --- docking at a target ---

constexpr char kDock[] = "<TargetAlignment Nr='1' dx='0.5' dy='0' dr='0' FilterSize='1' vel_forward='5'/>\n";

// A sighting of the target with its heading given in degrees; the pose holds radians.
DataTypes::Pose Seen(float x, float y, float headingDegrees) {
    return DataTypes::Pose(x, y, headingDegrees * 0.017453292519943295f);
}

TEST_F(MissionTest, AlignmentReadsItsTargetAndDefaults) {
    LogCapture log;
    ASSERT_EQ(Load("dock.xml", "<TargetAlignment Nr='3' dx='0.5' dy='-0.1' dr='90' knownX='1' knownY='2' "
                               "vel_forward='5'/>\n"
                               "<TargetAlignment Nr='4' dx='1' dy='0' dr='0' knownX='1' knownY='2' knownHeading='30' "
                               "FilterSize='7' vel_forward='abc'/>\n"),
              0);
    auto const& first = dynamic_cast<CommandPltfTargetAlignment const&>(*mission.commands[0]);
    EXPECT_NEAR(first.expectedTarget.heading, 1.5707963f, 1e-6);
    EXPECT_FLOAT_EQ(first.expectedTarget.y, -0.1f);
    EXPECT_FALSE(first.knownDefined); // the known pose needs all three values
    // The filter size and lateral velocity are not in the file, so 25 and 0.1 are the defaults.
    // The second command shows that an unreadable vel_forward falls back to 0.1 as well, and
    // loading goes on.
    EXPECT_EQ(first.filterSize, 25);
    EXPECT_FLOAT_EQ(first.velForward, 5.0f);
    EXPECT_FLOAT_EQ(first.velLateral, 0.1f);
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "\"vel_lateral\"-Attribute in TargetAlingment command missing. Using default value."));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Nr. 3: TargetAlignment: Target distance: (0.5 m, -0.1 m)@90.0°"));
    auto const& second = dynamic_cast<CommandPltfTargetAlignment const&>(*mission.commands[1]);
    // X, y and heading are all given here, so the known pose counts; its 30 degrees become 0.5236.
    EXPECT_TRUE(second.knownDefined);
    EXPECT_NEAR(second.knownTarget.heading, 0.5235988f, 1e-6);
    EXPECT_EQ(second.filterSize, 7);
    EXPECT_FLOAT_EQ(second.velForward, 0.1f);
    EXPECT_EQ(mission.commands[1]->ToString(), "CommandPltf TargetAlignment - Pre: 0 - Succ: -2 -2 -2");
}

TEST_F(MissionTest, AMissingDyNamesItsAttribute) {
    LogCapture log;
    data.WriteMission("dock.xml", "<TargetAlignment Nr='1' dx='0.5' dr='0'/>");
    mission.LoadProgramSynchronous("dock.xml", false);
    // The refusal itself only says that the command is invalid; this line tells which attribute
    // was missing.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not read TargetAlignmet Cmd! \"dy\"-Attribute missing!"));
}

TEST_F(MissionTest, AlignmentStepsUntilTheAveragedDifferenceIsWithinTolerance) {
    ASSERT_EQ(Load("dock.xml", std::string(kDock) + "<Wait Nr='2' Type='Time' Seconds='10'/>\n"), 0);
    state.platformVelocity[2] = 0.7f;
    ASSERT_TRUE(mission.Start());
    EXPECT_EQ(state.platformVelocity[2], 0.0f); // the start leaves the platform at rest
    Cycles(1);                                  // the first cycle writes nothing and only prepares
    // The fits are begun before collision avoidance is switched off, and both happen once, in the
    // first cycle.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"BeginFits", "Ignore"}));
    EXPECT_FLOAT_EQ(host.fitsExpected.x, 0.5f);
    Cycles(3); // no new scan: nothing changes
    EXPECT_EQ(mission.getCurrentCommand(), 0);
    EXPECT_EQ(state.platformVelocity[0], 0.0f);

    // Seen 3 cm too near, 5 cm to the left and turned by 5 degrees.
    host.fits.push_back({0.01, Seen(0.47f, 0.05f, 5.0f)});
    Cycles(1);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], -0.05f);
    EXPECT_FLOAT_EQ(state.platformVelocity[1], 0.001f);
    EXPECT_FLOAT_EQ(state.platformVelocity[2], 0.001f);
    // Within 2 cm on x and y, 1 degree: forward stops, the others too.
    host.fits.push_back({0.0, Seen(0.49f, 0.01f, 1.0f)}); // a perfect fit counts
    Cycles(1);
    EXPECT_EQ(mission.getCurrentCommand(), 1);
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_EQ(state.platformVelocity[1], 0.0f);
    EXPECT_EQ(state.platformVelocity[2], 0.0f);
    // The closing order: the fits end, avoidance comes back on, and then the loop is closed with
    // the last measured pose. No known pose was given, hence the 0.
    EXPECT_EQ(host.calls,
              (std::vector<std::string>{"BeginFits", "Ignore", "EndFits", "Avoid", "CloseLoop 0.49 0.01 0 0.00"}));
}

// The rotation is a velocity fraction: vel_rotational 10 gives 0.1, with the sign of the seen
// heading minus the expected one.
struct TurnCase {
    char const* label;
    float expectedDegrees;
    float seenDegrees;
    float rotation;
};

class AlignmentTurnTest : public MissionTest, public ::testing::WithParamInterface<TurnCase> {};

// The turn closes the heading difference, also for a target expected at an
// angle.
TEST_P(AlignmentTurnTest, TurnsAgainstTheAveragedHeadingDifference) {
    TurnCase const& c = GetParam();
    ASSERT_EQ(Load("dock.xml", "<TargetAlignment Nr='1' dx='0.5' dy='0' dr='" + std::to_string(c.expectedDegrees) +
                                   "' FilterSize='1' vel_rotational='10'/>\n"),
              0);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    // Seen exactly at the expected position, so the heading is the only difference and forward
    // must stay zero.
    host.fits.push_back({0.01, Seen(0.5f, 0.0f, c.seenDegrees)});
    Cycles(1);
    EXPECT_FLOAT_EQ(state.platformVelocity[2], c.rotation);
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
}

// The difference counts and not the seen heading: 25 against 20 turns one way, 15 against 20 the
// other. 21.5 against 20 is 1.5 degrees and brings no turn.
INSTANTIATE_TEST_SUITE_P(Headings, AlignmentTurnTest,
                         ::testing::Values(TurnCase{"SeenTurnedLeft", 0.0f, 5.0f, 0.1f},
                                           TurnCase{"SeenTurnedRight", 0.0f, -5.0f, -0.1f},
                                           TurnCase{"ExpectedAtAnAngleSeenBeyond", 20.0f, 25.0f, 0.1f},
                                           TurnCase{"ExpectedAtAnAngleSeenShort", 20.0f, 15.0f, -0.1f},
                                           TurnCase{"WithinTheDeadBand", 20.0f, 21.5f, 0.0f}),
                         [](auto const& info) { return std::string(info.param.label); });

TEST_F(MissionTest, AlignmentAveragesOverItsWindow) {
    ASSERT_EQ(Load("dock.xml", "<TargetAlignment Nr='1' dx='0.5' dy='0' dr='0' FilterSize='4'/>\n"), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    // One sighting 5 cm too near, then on-target ones: the average falls
    // to 2.5 cm, then to 1.7 cm.
    host.fits.push_back({0.01, Seen(0.45f, 0.0f, 0.0f)});
    host.fits.push_back({0.01, Seen(0.5f, 0.0f, 0.0f)});
    Cycles(2);
    EXPECT_EQ(mission.getCurrentCommand(), 0);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], -0.001f);
    // The third sighting brings the average to 5 / 3 = 1.7 cm, inside the tolerance, before the
    // window is full.
    host.fits.push_back({0.01, Seen(0.5f, 0.0f, 0.0f)});
    Cycles(1);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, "dock.xml", "PLAN"}));
}

TEST_F(MissionTest, ARejectedFitStopsTheMissionAndEndsIt) {
    ASSERT_EQ(Load("dock.xml", kDock), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    // A negative result marks a fit that was rejected. It stops the mission, while an empty queue
    // only means waiting for the next scan.
    host.fits.push_back({-1.0, DataTypes::Pose()});
    LogCapture log;
    Cycles(1);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetRunState(), 1);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Initial Position invalid for Scan Matching."));
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, "dock.xml", "PLAN"}));
    // Avoidance is back on although the alignment did not reach its target.
    EXPECT_EQ(host.calls.back(), "Avoid");
}

// Collision avoidance comes back whenever the alignment is not stepped,
// and goes off again when a paused one resumes.
TEST_F(MissionTest, CollisionAvoidanceIsOnAfterEveryExitOfTheAlignment) {
    ASSERT_EQ(Load("dock.xml", kDock), 0);
    // Replays the recorded calls from the beginning, so the last "Ignore" or "Avoid" decides; with
    // neither recorded, avoidance counts as on.
    auto ignoring = [this] {
        bool ignore = false;
        for (auto const& call : host.calls) {
            if (call == "Ignore") {
                ignore = true;
            } else if (call == "Avoid") {
                ignore = false;
            }
        }
        return ignore;
    };
    ASSERT_TRUE(mission.Start());
    Cycles(2);
    EXPECT_TRUE(ignoring());
    mission.Pause(IPOPltf::USER);
    EXPECT_FALSE(ignoring());
    // The resumed alignment has to switch avoidance off once more, since the pause switched it on.
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    EXPECT_TRUE(ignoring());
    mission.Stop(IPOPltf::USER, "");
    EXPECT_FALSE(ignoring());

    ASSERT_TRUE(mission.Start());
    Cycles(2);
    EXPECT_TRUE(ignoring());
    // Deleting the running mission is one more way out of the alignment, and must restore
    // avoidance too.
    mission.DeleteAll();
    EXPECT_FALSE(ignoring());

    // A throwing step: the host fails while handing over the fit.
    class ThrowingHost : public FakeHost {
    public:
        bool TakeTargetFit(double&, DataTypes::Pose&) override { throw std::runtime_error("scan lost"); }
    } throwing;
    throwing.state = &state;
    mission.SetHost(&throwing);
    ASSERT_EQ(Load("dock.xml", kDock), 0);
    ASSERT_TRUE(mission.Start());
    // The first cycle prepares, the second asks for a fit and gets the exception. The interpreter
    // stops there, so the third is not run.
    Cycles(3);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(throwing.calls, (std::vector<std::string>{"BeginFits", "Ignore", "EndFits", "Avoid"}));
    // The throwing host is local to this test and is destroyed before the fixture's mission, so
    // the mission must not keep pointing to it.
    mission.SetHost(&host);
}

// --- following a track ---

struct MarkerCase {
    char const* label;
    std::vector<std::pair<bool, bool>> signals; // (A, B) per cycle
    int code;
};

class TrackMarkerTest : public MissionTest, public ::testing::WithParamInterface<MarkerCase> {};

TEST_P(TrackMarkerTest, DecodesTheCodeOnceBothSignalsHaveDropped) {
    MarkerCase const& c = GetParam();
    CommandPltfTrackFollow track;
    track.host = &host;
    LogCapture log;
    for (auto const& signal : c.signals) {
        host.markers = signal;
        ASSERT_EQ(track.Interpolate(10, 100.0f, &state), CommandPltf::Continue);
        // Compares addresses and not values, as an earlier cycle can hold the same pair as the
        // last one: the first case begins and ends with both signals low.
        if (&signal != &c.signals.back()) {
            EXPECT_FALSE(log.Contains(LogLevel::INFO, "Found Marker")) << "decoded too early";
        }
    }
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Found Marker: ID=" + std::to_string(c.code)));
    EXPECT_EQ(track.lastCode, c.code);
    EXPECT_EQ(track.markers.at(c.code), Left); // unknown codes join the table as the left branch
    // Mode 1 selects the left branch. The fake starts with -1, so the command must have set it.
    EXPECT_EQ(host.selectionMode, 1);
}

// The codes are complete only when both signals are low. Where one signal drops first, the other
// keeps the count open, as in the second and third case; the last shows both dropping in one
// cycle.
INSTANTIATE_TEST_SUITE_P(
    Codes, TrackMarkerTest,
    ::testing::Values(MarkerCase{"PulseOnAAlone", {{false, false}, {true, false}, {false, false}}, 10},
                      MarkerCase{
                          "TwoPulsesOfAWhileBHeld",
                          {{false, true}, {true, true}, {false, true}, {true, true}, {false, true}, {false, false}},
                          21},
                      MarkerCase{"ThreePulsesOfBWhileAHeld",
                                 {{true, false},
                                  {true, true},
                                  {true, false},
                                  {true, true},
                                  {true, false},
                                  {true, true},
                                  {true, false},
                                  {false, false}},
                                 13},
                      MarkerCase{"BothDropTogether", {{true, true}, {false, false}}, 11}),
    [](auto const& info) { return std::string(info.param.label); });

TEST_F(MissionTest, TrackFollowSteersByTheTrackPosition) {
    CommandPltfTrackFollow track;
    track.host = &host;
    track.velocity = 0.4f;
    track.velocityRotation = 0.2f;
    // Steering is taken in percent of the rotation speed: 0.30 * 0.2 at an override of 50 % gives
    // 0.03. Forward is 0.4 * 0.5 = 0.2.
    host.steering = 30.0;
    // A lateral value from before; the command has to clear it, as it steers by forward and
    // rotation alone.
    state.platformVelocity[1] = 0.5f;
    EXPECT_EQ(track.Interpolate(10, 50.0f, &state), CommandPltf::Continue);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.2f);
    EXPECT_EQ(state.platformVelocity[1], 0.0f);
    EXPECT_FLOAT_EQ(state.platformVelocity[2], 0.03f);
    host.onTrack = false;
    LogCapture log;
    EXPECT_EQ(track.Interpolate(10, 50.0f, &state), -2);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "End of Track reached!"));
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_EQ(state.platformVelocity[2], 0.0f);
    // Set back at the end of the track, so a repeated mission prepares the command afresh.
    EXPECT_TRUE(track.firstCycle);
}

TEST_F(MissionTest, TrackFileInstructionsSteerTheForksAndStop) {
    data.Write("Tracks", "Hall.xml",
               "<Track>\n"
               "  <Entry Name='fork' Marker='10' instruction='Right'/>\n"
               "  <Entry Marker='21' instruction='Left'/>\n"
               "  <Entry Marker='21' instruction='Stop'/>\n" // the later entry wins
               "  <Entry Marker='30' instruction='left'/>\n" // not an instruction
               "  <Entry Marker='40'/>\n"
               "</Track>\n");
    ASSERT_EQ(Load("track.xml", "<TrackFollow Nr='1' Velocity='0.5' VelocityRotation='0.1' TrackFile='Hall.xml'/>\n"
                                "<Wait Nr='2' Type='Time' Seconds='10'/>\n"),
              0);
    auto& track = dynamic_cast<CommandPltfTrackFollow&>(*mission.commands[0]);
    // Two of the entries remain: 21 holds the later Stop, and the entries with 'left' in lower
    // case and without an instruction are dropped without spoiling the rest.
    EXPECT_EQ(track.markers, (std::map<int, MARKER_INSTRUCTIONS>{{10, Right}, {21, Stop}}));
    EXPECT_EQ(track.ToString(), "CommandPltfTrackFollow: VelFwd: 0.50 VelRot: 0.10  - Pre: 0 - Succ: 1 -2 -2");
    ASSERT_TRUE(mission.Start());
    // One pulse on A and then both low: code 10, decoded in the second cycle.
    for (auto signal : std::vector<std::pair<bool, bool>>{{true, false}, {false, false}}) {
        host.markers = signal;
        Cycles(1);
    }
    EXPECT_EQ(host.selectionMode, 0); // marker 10: the right branch
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.5f);
    // B stays high while A pulses twice. The code is still open after these five cycles, so the
    // command is still current.
    for (auto signal :
         std::vector<std::pair<bool, bool>>{{false, true}, {true, true}, {false, true}, {true, true}, {false, true}}) {
        host.markers = signal;
        Cycles(1);
    }
    EXPECT_EQ(mission.getCurrentCommand(), 0);
    host.markers = {false, false};
    Cycles(1); // marker 21 decoded: stops in the same cycle
    EXPECT_EQ(mission.getCurrentCommand(), 1);
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
    // A stop marker leaves the branch selection of the fork before it as it was.
    EXPECT_EQ(host.selectionMode, 0);
}

TEST_F(MissionTest, AnUnreadableTrackFileLeavesTheCommandValid) {
    struct Case {
        char const* file;
        char const* text; // nullptr: not written
        bool parseError;
    };
    // A real track file with a valid entry, but in another folder. If the path were followed, the
    // marker table would not be empty.
    data.Write("Robots", "arm.xml", "<Track><E Marker='1' instruction='Stop'/></Track>");
    // The first three cannot be opened or parsed. The last is well-formed XML with the wrong root,
    // so it brings no parse error, but the line about the unreadable file is logged in all four
    // cases.
    for (Case const c : {Case{"none.xml", nullptr, true}, Case{"../Robots/arm.xml", nullptr, true},
                         Case{"bad.xml", "<Track>", true}, Case{"other.xml", "<Route/>", false}}) {
        if (c.text != nullptr) {
            data.Write("Tracks", c.file, c.text);
        }
        LogCapture log;
        CommandPltfTrackFollow track;
        tinyxml2::XMLDocument document;
        document.Parse(("<TrackFollow Nr='1' TrackFile='" + std::string(c.file) + "'/>").c_str());
        track.ReadXMLSpecific(document.RootElement(), true);
        // A bad track file does not refuse the mission; the command runs with an empty marker
        // table.
        EXPECT_TRUE(track.valid) << c.file;
        EXPECT_TRUE(track.markers.empty()) << c.file;
        EXPECT_EQ(log.Contains(LogLevel::ERROR, "XML parsing failed!"), c.parseError) << c.file;
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, std::string("Error - IPO: could not read File: ") + c.file));
    }
}

TEST_F(MissionTest, TrackFollowWithoutItsSensorStopsTheMissionAtRest) {
    ASSERT_EQ(Load("track.xml", "<TrackFollow Nr='1' Velocity='0.5'/>\n"), 0);
    host.trackActive = false;
    ASSERT_TRUE(mission.Start());
    // Set after the start, which would have cleared it, so the zero below comes from the stop in
    // the first cycle.
    state.platformVelocity[0] = 0.3f;
    LogCapture log;
    Cycles(3);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
    // The command logs its own line, and the interpreter adds one for the exception with the
    // command's index.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "CommandPltfTrackFollow: Sensor not connected! Aborting!"));
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "IPOPltf Error in 0: Command TrackFollow: Sensor not connected"));
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, "track.xml", "PLAN"}));
}

// --- moving to a map pose ---

std::vector<DataTypes::Pose>* g_Goals = nullptr;
// -99 is not reported by the checked calls, which give 0 or -1, so it shows that the callback has
// not run.
int g_GoalsPassed = -99;
// Takes over the list it is given. The number is stored even when no test is listening for the
// goals.
void RecordGoals(std::vector<DataTypes::Pose> goals, int passed) {
    if (g_Goals != nullptr) {
        *g_Goals = std::move(goals);
    }
    g_GoalsPassed = passed;
}

class MoveToTest : public MissionTest {
protected:
    MoveToTest() {
        g_Goals = &goals;
        g_GoalsPassed = -99;
        mission.intermediateGoalsCallback = &RecordGoals;
    }
    // Runs before the goals member goes, so a late callback finds null.
    ~MoveToTest() override { g_Goals = nullptr; }

    // One cycle of 10 ms; the platform follows the fractions (1 m/s and
    // 90 deg/s at full scale) on the map and in its odometry.
    void Drive(int count) {
        for (int i = 0; i < count && mission.running; ++i) {
            mission.GetNextPosition(10, override, &state);
            DataTypes::Pose& pose = state.platformPoseNavigation;
            // The heading moves first and the step is then taken along the new heading. 0.01 is
            // the cycle in seconds. Full turn speed is 1.5708 rad/s, so a fraction of 0.5 turns
            // 0.45 degrees a cycle.
            pose.heading += state.platformVelocity[2] * 1.5707963f * 0.01f;
            pose.x += state.platformVelocity[0] * 0.01f * std::cos(pose.heading);
            pose.y += state.platformVelocity[0] * 0.01f * std::sin(pose.heading);
            // Map pose and odometry are kept equal: the simulated platform has no drift.
            state.platformPoseOdometry = pose;
        }
    }

    std::vector<DataTypes::Pose> goals;
};

TEST_F(MoveToTest, DrivesTheRouteAndTurnsToTheTargetHeading) {
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='2' Y='1' Heading='90' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    auto& move = dynamic_cast<CommandPltfMoveTo&>(*mission.commands[0]);
    EXPECT_DOUBLE_EQ(move.kPOri, 1.0); // the interpreter's gains
    EXPECT_EQ(move.ToString(),
              "CommandPltfMoveTo Target-Position: (2.00, 1.00) -Heading: 90.00  - Pre: 0 - Succ: -2 -2 -2");
    host.plannedRoute = {DataTypes::Pose(1.0f, 0.0f, 0.0f), DataTypes::Pose(2.0f, 0.0f, 0.0f),
                         DataTypes::Pose(2.0f, 1.0f, 1.5707963f)};
    // A wall point near the straight path to the target: the goals from the
    // second on remain.
    host.contour = {DataTypes::Vector3(1.5f, 0.5f, 0.0f)};
    host.routeReady = false;
    ASSERT_TRUE(mission.Start());
    LogCapture log;
    Drive(3);
    // Three cycles and one request: the command waits for the answer and does not ask again.
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Route 0.00 0.00 to 2.00 1.00 width 0.60"}));
    EXPECT_EQ(state.platformVelocity[0], 0.0f); // waiting for the route
    host.routeReady = true;
    Drive(1);
    EXPECT_EQ(goals.size(), 2u);
    EXPECT_EQ(g_GoalsPassed, 0);
    EXPECT_EQ(move.goals.front().x, 2.0f);
    // Contour points are in platform coordinates. Left in place, this one would travel along and
    // block the later legs.
    host.contour.clear();
    // At most 30 s. The route is 3 m at 0.5 m/s, plus the turns.
    Drive(3000);
    EXPECT_FALSE(mission.running);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "CommandPLtfMoveTo: Target pose reached!"));
    DataTypes::Pose const& end = state.platformPoseNavigation;
    EXPECT_NEAR(end.x, 2.0f, 0.06f);
    EXPECT_NEAR(end.y, 1.0f, 0.06f);
    EXPECT_NEAR(end.heading, 1.5707963f, 2.0f * 0.0174533f);
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, "move.xml", "PLAN"}));
}

// The platform's centre keeps the larger of the safety radius and the circle
// round its body from the walls, in the route asked of the planner and in
// the corridor looked at in the contour: a 420 x 560 mm body (0.35 m) turned
// across a leg reaches 0.35 m to its side. Before, only the safety radius
// counted, and a wall 0.32 m beside the leg was taken for free.
TEST_F(MoveToTest, TheClearanceIsTheCircleRoundTheBodyWhereItIsWiderThanTheSafetyRadius) {
    struct Clearance {
        float safety;
        float body;
        char const* route;
        float firstGoal; // x: 2 the target in straight reach, 1 the wall in the corridor to it
    };
    // The larger radius decides and is doubled for the width: 0.35 m of body gives 0.70 and puts
    // the wall at 0.32 m inside the corridor, so the nearer goal is chosen. A body radius that is
    // not a number is ignored, and the safety radius of 0.3 holds.
    Clearance const cases[] = {
        {0.3f, 0.0f, "Route 0.00 0.00 to 2.00 0.00 width 0.60", 2.0f},
        {0.3f, 0.2f, "Route 0.00 0.00 to 2.00 0.00 width 0.60", 2.0f},
        {0.3f, 0.35f, "Route 0.00 0.00 to 2.00 0.00 width 0.70", 1.0f},
        {0.5f, 0.35f, "Route 0.00 0.00 to 2.00 0.00 width 1.00", 1.0f},
        {0.3f, std::numeric_limits<float>::quiet_NaN(), "Route 0.00 0.00 to 2.00 0.00 width 0.60", 2.0f},
    };
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='2' Y='0' Heading='0' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    auto& move = dynamic_cast<CommandPltfMoveTo&>(*mission.commands[0]);
    for (Clearance const& c : cases) {
        // Adds the two radii to a failure message, as all cases run in one test.
        SCOPED_TRACE(std::to_string(c.safety) + " " + std::to_string(c.body));
        host.calls.clear();
        host.safetyRadius = c.safety;
        host.platformRadius = c.body;
        host.plannedRoute = {DataTypes::Pose(1.0f, 0.0f, 0.0f), DataTypes::Pose(2.0f, 0.0f, 0.0f)};
        // A wall point 0.32 m beside the leg to the target, beyond the first goal.
        host.contour = {DataTypes::Vector3(1.5f, 0.32f, 0.0f)};
        // The drive of the case before moved the platform; each case has to plan from the origin
        // to match its route text.
        state.platformPoseNavigation = DataTypes::Pose();
        state.platformPoseOdometry = DataTypes::Pose();
        ASSERT_TRUE(mission.Start());
        Drive(1);
        EXPECT_EQ(host.calls, (std::vector<std::string>{c.route}));
        ASSERT_FALSE(move.goals.empty());
        EXPECT_EQ(move.goals.front().x, c.firstGoal);
        // Ends the run, so that the next start asks for a new route with the next radii.
        mission.Stop(IPOPltf::USER, "");
        ASSERT_FALSE(mission.running);
    }
}

// The last leg is looked at too, once the platform has turned onto it: a
// wall that the plan did not know of (the map grows as the platform goes)
// makes it plan again from where it stands, and a target that the new plan
// cannot reach ends the mission; the platform does not drive through.
TEST_F(MoveToTest, AWallOnTheLastLegIsNotDrivenThrough) {
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='1' Y='1' Heading='90' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    auto& move = dynamic_cast<CommandPltfMoveTo&>(*mission.commands[0]);
    host.plannedRoute = {DataTypes::Pose(1.0f, 0.0f, 0.0f), DataTypes::Pose(1.0f, 1.0f, 1.5707963f)};
    // Behind the first goal, out of sight from the start: nothing in the contour.
    ASSERT_TRUE(mission.Start());
    // Drives cycle by cycle until one goal is left, so the wall can be put up at the moment the
    // platform turns to the last leg. The list is empty until the route arrives, which also counts
    // as not yet.
    for (int i = 0; i < 3000 && mission.running && move.goals.size() != 1; ++i) {
        Drive(1);
    }
    ASSERT_EQ(move.goals.size(), 1u) << "the first goal reached";
    // Turned towards the target, the platform sees a wall 0.4 m ahead.
    host.contour = {DataTypes::Vector3(0.4f, 0.0f, 0.0f), DataTypes::Vector3(0.4f, 0.1f, 0.0f),
                    DataTypes::Vector3(0.4f, -0.1f, 0.0f)};
    // An empty route is the planner's answer that there is no way; the plan used so far stays with
    // the command until it asks again.
    host.plannedRoute.clear(); // no way round it
    LogCapture log;
    Drive(3000);
    EXPECT_FALSE(mission.running);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "CommandPltfMoveTo: No path to target location found! Aborting mission!"));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "CommandPLtfMoveTo: Target pose reached!"));
    EXPECT_EQ(host.calls.size(), 2u) << "planned again from where it stood";
    // The last leg runs from y = 0 to 1, so staying below 0.2 shows that the platform gave up near
    // its start.
    EXPECT_LT(state.platformPoseNavigation.y, 0.2f);
}

// A mission stopped from outside while its MoveTo waits for a route starts
// afresh: the next start plans a route from where the platform stands, and
// a route that was still on its way for the old request is not followed.
TEST_F(MoveToTest, AMissionStoppedWhileItWaitsForARoutePlansAgainAtTheNextStart) {
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='2' Y='1' Heading='90' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    host.plannedRoute = {DataTypes::Pose(2.0f, 1.0f, 1.5707963f)};
    // Holds the route back, so the stop falls into the wait for it.
    host.routeReady = false;
    ASSERT_TRUE(mission.Start());
    Drive(3);
    ASSERT_EQ(host.calls, (std::vector<std::string>{"Route 0.00 0.00 to 2.00 1.00 width 0.60"}));
    mission.Stop(IPOPltf::USER, "");
    EXPECT_FALSE(mission.running);
    // Meanwhile the platform was moved; the old route arrives.
    state.platformPoseNavigation = DataTypes::Pose(-1.0f, 0.5f, 0.0f);
    // The fake still has the first request open, so it would hand the old route to a command that
    // merely went on waiting. The second entry in the calls shows that a new request was made
    // first.
    host.routeReady = true;
    ASSERT_TRUE(mission.Start());
    Drive(1);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Route 0.00 0.00 to 2.00 1.00 width 0.60",
                                                    "Route -1.00 0.50 to 2.00 1.00 width 0.60"}));
}

TEST_F(MoveToTest, NearTheTargetItOnlyTurns) {
    // The target is 5 cm away, close enough to count as reached in position, so just the heading
    // of -45 degrees is left to do.
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='0.05' Y='0' Heading='-45' Velocity_lin='50' Velocity_ang='50'/>\n"),
              0);
    ASSERT_TRUE(mission.Start());
    Drive(1);
    EXPECT_TRUE(host.calls.empty()); // no route planned
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_LT(state.platformVelocity[2], 0.0f);
    Drive(500);
    EXPECT_FALSE(mission.running);
    EXPECT_NEAR(state.platformPoseNavigation.heading, -0.785398f, 2.0f * 0.0174533f);
    // Exactly zero, not nearly: any forward fraction, however small, would have moved the
    // simulated platform.
    EXPECT_EQ(state.platformPoseNavigation.x, 0.0f);
}

struct MoveFailure {
    char const* label;
    bool slam;
    char const* warning;
    // Defaults to true, so only the case with the lost pose has to name it.
    bool poseKnown = true;
};

class MoveToFailureTest : public MoveToTest, public ::testing::WithParamInterface<MoveFailure> {};

TEST_P(MoveToFailureTest, StopsTheMissionAndEndsIt) {
    MoveFailure const& c = GetParam();
    host.slamActive = c.slam;
    host.poseKnown = c.poseKnown;
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='2' Y='1' Heading='0' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    ASSERT_TRUE(mission.Start());
    // A rotation written after the start; each way of failing has to bring it back to zero.
    state.platformVelocity[2] = 0.4f;
    LogCapture log;
    Drive(5);
    EXPECT_FALSE(mission.running);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, c.warning));
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, "move.xml", "PLAN"}));
    EXPECT_EQ(state.platformVelocity[2], 0.0f);
    // Only with mapping on and the pose known does the command get as far as a route. The empty
    // answer is then passed on as an empty goal list with -1.
    if (c.slam && c.poseKnown) {
        EXPECT_TRUE(goals.empty());
        EXPECT_EQ(g_GoalsPassed, -1);
    }
    if (!c.poseKnown) {
        EXPECT_TRUE(host.calls.empty()) << "no route planned from a pose not found";
    }
}

// The case without a route needs no setup, as the fake's planned route is empty unless a test
// fills it.
INSTANTIATE_TEST_SUITE_P(
    Cases, MoveToFailureTest,
    ::testing::Values(
        MoveFailure{"MappingOff", false, "CommandPLtfMoveTo: MoveTo Command is only available if mapping is active!"},
        MoveFailure{"NoRoute", true, "CommandPltfMoveTo: No path to target location found! Aborting mission!"},
        MoveFailure{"PoseNotFound", true,
                    "CommandPLtfMoveTo: The platform's pose in the map is not known! Aborting mission!", false}),
    [](auto const& info) { return std::string(info.param.label); });

// Expected reaction to the angle between the platform's heading and the direction to the goal.
struct CourseCase {
    char const* label;
    float headingDegrees; // platform heading; the goal lies straight along +x
    bool turns;
    bool drives;
};

class MoveToCourseTest : public MoveToTest, public ::testing::WithParamInterface<CourseCase> {};

TEST_P(MoveToCourseTest, TurnsAndDrivesByTheOrientationError) {
    CourseCase const& c = GetParam();
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='3' Y='0' Heading='0' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    host.plannedRoute = {DataTypes::Pose(3.0f, 0.0f, 0.0f)};
    state.platformPoseNavigation.heading = c.headingDegrees * 0.0174533f;
    state.platformVelocity[2] = 0.3f; // left from before
    ASSERT_TRUE(mission.Start());
    // Set again because the start cleared it. On course the command must write zero here; leaving
    // the value alone would show up as a turn.
    state.platformVelocity[2] = 0.3f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_EQ(state.platformVelocity[2] != 0.0f, c.turns);
    EXPECT_EQ(state.platformVelocity[0] > 0.0f, c.drives);
}

// An error of 1 degree is small enough to drive without steering, 5 degrees are corrected while
// driving, and at 30 degrees the platform turns on the spot first.
INSTANTIATE_TEST_SUITE_P(Errors, MoveToCourseTest,
                         ::testing::Values(CourseCase{"OnCourse", 1.0f, false, true},
                                           CourseCase{"SlightlyOff", 5.0f, true, true},
                                           CourseCase{"FarOff", 30.0f, true, false}),
                         [](auto const& info) { return std::string(info.param.label); });

TEST_F(MoveToTest, AStillPlatformIsReplannedFromWhereItStands) {
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='3' Y='0' Heading='0' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    host.plannedRoute = {DataTypes::Pose(3.0f, 0.0f, 0.0f)};
    ASSERT_TRUE(mission.Start());
    // Cycles leaves the pose alone, unlike Drive, so a velocity is commanded and no motion
    // follows. Within seven cycles the command notices this and asks for a second route.
    Cycles(7); // the fake never moves the platform
    EXPECT_EQ(host.calls.size(), 2u);
    EXPECT_TRUE(mission.running);
}

// Replans that bring the platform no nearer to the target end the mission
// after 20 s and more than ten of them, with a warning that says why; the
// planning line is repeated at most every 5 s meanwhile.
struct EndlessReplan {
    char const* label;
    bool blocked;    // a wall corner in the corridor of every route goal
    bool moves;      // the platform follows its velocity commands
    char const* why; // the end of the warning
};

class MoveToReplanTest : public MoveToTest, public ::testing::WithParamInterface<EndlessReplan> {};

TEST_P(MoveToReplanTest, ReplansWithoutProgressEndTheMission) {
    EndlessReplan const& c = GetParam();
    ASSERT_EQ(Load("move.xml", "<MoveTo Nr='1' X='3' Y='1' Heading='0' Velocity_lin='50' Velocity_ang='50'/>\n"), 0);
    // The map: a room whose inner corner at (0.5, 0.5) the route passes; the
    // planner's way keeps 0.3 m from the walls.
    host.plannedRoute = {DataTypes::Pose(1.5f, 0.6f, 0.0f), DataTypes::Pose(3.0f, 1.0f, 0.0f)};
    if (c.blocked) {
        // The localisation puts the platform 0.35 m too high on the map: the
        // corner's walls, seen from there, reach into the corridor of each
        // goal (platform coordinates).
        for (float t = 0.0f; t <= 0.6f; t += 0.05f) {
            host.contour.emplace_back(0.5f, 0.15f - t, 0.0f);
            host.contour.emplace_back(0.5f - t / 2.0f, 0.15f, 0.0f);
        }
    }
    ASSERT_TRUE(mission.Start());
    LogCapture log;
    // Drive lets the platform follow its commands, Cycles holds it in place, so one test body
    // serves both causes.
    auto cycles = [&](int count) {
        if (c.moves) {
            Drive(count);
        } else {
            Cycles(count);
        }
    };
    // 19 s: still trying, at rest, as a person may stand in the way.
    cycles(1900);
    ASSERT_TRUE(mission.running);
    // 25 s: given up.
    cycles(600);
    EXPECT_FALSE(mission.running);
    std::string warning;
    for (auto const& e : log.Fetch()) {
        // A search from position 0 that must match at 0 is a test for the beginning of the text. A
        // second warning would fail the check that none was found before.
        if (e.level == LogLevel::WARN && e.message.rfind("CommandPltfMoveTo: No progress towards", 0) == 0) {
            EXPECT_TRUE(warning.empty()) << e.message;
            warning = e.message;
        }
    }
    EXPECT_EQ(warning.rfind("CommandPltfMoveTo: No progress towards (3.00, 1.00) in ", 0), 0u) << warning;
    EXPECT_NE(warning.find(" replans over 20 s: " + std::string(c.why) + "! Aborting mission!"), std::string::npos)
        << warning;
    // Reads the number that follows the fixed beginning; atoi stops at the blank behind it.
    int const replans =
        std::atoi(warning.c_str() + std::strlen("CommandPltfMoveTo: No progress towards (3.00, 1.00) in "));
    EXPECT_GT(replans, 10) << warning;
    // One planning line at the start and one every 5 s after it, not one a round.
    int planningLines = 0;
    for (auto const& e : log.Fetch()) {
        // The comparison is added as 0 or 1, which counts the matching lines.
        planningLines +=
            e.message.rfind("CommandPLtfMoveTo:  Planning sequence of intermediate positions to reach (3.00, 1.00)",
                            0) == 0;
    }
    // One line at the start and one every 5 s: 0, 5, 10 and 15 s make four, and a fifth may fall
    // at 20 s before the mission ends.
    EXPECT_GE(planningLines, 4);
    EXPECT_LE(planningLines, 5);
    // More than ten replans come on top of the first request, so there are at least twelve calls.
    EXPECT_GT(host.calls.size(), 11u); // the route was planned again and again
    // Stopped at rest, the route withdrawn as when there is none.
    EXPECT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_EQ(state.platformVelocity[2], 0.0f);
    EXPECT_TRUE(goals.empty());
    EXPECT_EQ(g_GoalsPassed, -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, MoveToReplanTest,
                         ::testing::Values(EndlessReplan{"CornerInTheCorridor", true, true,
                                                         "no route goal in straight reach inside the safety corridor"},
                                           EndlessReplan{"PlatformHeld", false, false, "the platform does not move"}),
                         [](auto const& info) { return std::string(info.param.label); });

TEST(MoveToPath, TheCorridorHoldsNoContourPoint) {
    using DataTypes::Vector3;
    Vector3 const goal(2.0f, 0.0f, 0.0f);
    // None of the three points counts: one lies 0.35 m to the side of a corridor with 0.3 m on
    // each side, one is beyond the goal and one is behind the platform.
    EXPECT_TRUE(CommandPltfMoveTo::CheckStraightPath(
        goal, 0.3f, {Vector3(1.0f, 0.35f, 0.0f), Vector3(2.5f, 0.0f, 0.0f), Vector3(-0.1f, 0.0f, 0.0f)}));
    // 0.25 m to the side and halfway to the goal: inside the corridor, so the way is blocked.
    EXPECT_FALSE(CommandPltfMoveTo::CheckStraightPath(goal, 0.3f, {Vector3(1.0f, -0.25f, 0.0f)}));
    // A goal at the platform itself has no way to check, so it is free even with a point on the
    // spot.
    EXPECT_TRUE(CommandPltfMoveTo::CheckStraightPath(Vector3(0.0f, 0.0f, 0.0f), 0.3f, {Vector3(0.0f, 0.0f, 0.0f)}));
    EXPECT_FLOAT_EQ(CommandPltfMoveTo::FoldDegrees(350.0), -10.0f);
    // Folding adds or takes away full turns until the angle is within half a turn: 350 - 360 = -10
    // and -540 + 360 = -180, so -180 is a possible result.
    EXPECT_FLOAT_EQ(CommandPltfMoveTo::FoldDegrees(-540.0), -180.0f);
}

// Loads on threads of their own while others start, stop and delete.
class MissionLoaderConcurrency : public MissionTest {};

TEST_F(MissionLoaderConcurrency, LeavesOneConsistentMission) {
    data.WriteMission("a.xml", "<Wait Nr='1' Type='Time' Seconds='0'/><Wait Nr='2' Type='Time' Seconds='0'/>");
    data.WriteMission("b.xml", std::string(kForward));
    std::atomic<bool> stop{false};
    std::mutex cycleMutex; // stands for the control cycle the host would hand the work to
    class LockingHost : public FakeHost {
    public:
        explicit LockingHost(std::mutex& m) : mutex(m) {}
        // Takes the same lock as the cycle thread, so a job and a step exclude each other as they
        // would on a single thread. The lock is not recursive, so a step must not come back here
        // while it holds it.
        void RunOnCycle(std::function<void()> job) override {
            std::lock_guard lock(mutex);
            job();
        }
        std::mutex& mutex;
    } locking(cycleMutex);
    locking.state = &state;
    mission.SetHost(&locking);
    // Steps the mission without pause, so loads, starts and deletions meet it at as many points as
    // possible.
    std::thread cycle([&] {
        while (!stop) {
            std::lock_guard lock(cycleMutex);
            mission.GetNextPosition(10, 100.0f, &state);
        }
    });
    // Results are ignored: a start can fail when no mission is loaded at that moment, which is
    // allowed here.
    std::thread starter([&] {
        while (!stop) {
            mission.Start();
            mission.Pause(IPOPltf::USER);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        // Loads in the background and returns at once. Either answer is fine, as a load may find
        // the one before it still at work.
        int const accepted = mission.LoadDirectoryOrProgram(i % 2 == 0 ? "a.xml" : "b.xml");
        EXPECT_TRUE(accepted == 0 || accepted == 1);
        mission.DeleteAll();
    }
    // Both threads hold references to locals of this test and must have ended before it returns.
    stop = true;
    cycle.join();
    starter.join();
    // Let the last asynchronous loads finish, then load once more.
    while (mission.IsProgramLoading()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(mission.LoadProgramSynchronous("b.xml", false), 0);
    EXPECT_EQ(mission.getProgramFile(), "b.xml");
    EXPECT_EQ(mission.getActiveProgramCommandCount(), 1);
}

} // namespace
} // namespace Tarvik::ProgramsPltf
