#include "platform/IPOPltf.h"
#include "platform/MissionCommands.h"
#include "platform/tests/PlatformTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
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
    void ZeroPlatformVelocities() override {
        for (float& f : state->platformVelocity) {
            f = 0.0f;
        }
    }
    uint64_t LoadRobotProgramAndStartAsync(std::string const& name) override {
        calls.push_back("LoadAndStart " + name);
        return ++tickets;
    }
    bool RobotProgramStartSettled(uint64_t ticket) const override { return ticket <= settled; }
    bool IsRobotProgramRunning() const override { return programRunState == 2; }
    int RobotProgramRunState() const override { return programRunState; }
    void StartRobotProgram() override {
        calls.push_back("StartProgram");
        programRunState = 2;
    }
    void SetIgnoreCollisionFlag(bool ignore) override { calls.push_back(ignore ? "Ignore" : "Avoid"); }
    void SaveMapAndGrid(std::string const& name) override { calls.push_back("Save " + name); }
    void FreezeMapping(bool frozen) override { calls.push_back(frozen ? "Freeze" : "Release"); }
    void ResetParticlesToPose(DataTypes::Pose const& pose) override {
        calls.push_back("Pose " + std::to_string(pose.x) + " " + std::to_string(pose.y));
    }

    DataTypes::RobotState* state{nullptr};
    std::vector<std::string> calls;
    uint64_t tickets{0};
    uint64_t settled{0};
    int programRunState{1};
};

struct Event {
    int event;
    int command;
    std::string name;
    std::string text;
    bool operator==(Event const& o) const {
        return std::tie(event, command, name, text) == std::tie(o.event, o.command, o.name, o.text);
    }
};
std::vector<Event>* g_Events = nullptr;
void RecordEvent(MissionEvent event, int32_t command, int32_t, std::string const& name, std::string const& text) {
    if (g_Events != nullptr) {
        g_Events->push_back({event, command, name, text});
    }
}

std::ostream& operator<<(std::ostream& out, Event const& e) {
    return out << e.event << " " << e.command << " " << e.name << " " << e.text;
}

// A command that throws in its step, or stops the mission itself.
class Failing : public CommandPltf {
public:
    explicit Failing(bool stopItself_) : stopItself(stopItself_) { name = "Failing"; }
    int Interpolate(int, float, DataTypes::RobotState* state) override {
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

class MissionTest : public ::testing::Test {
protected:
    MissionTest() {
        host.state = &state;
        mission.SetHost(&host);
        mission.eventCallback = &RecordEvent;
        mission.replayMode = 0; // runs once unless a test repeats it
        g_Events = &events;
    }
    ~MissionTest() override { g_Events = nullptr; }

    int Load(std::string const& name, std::string const& body) {
        data.WriteMission(name, body);
        return mission.LoadProgramSynchronous(name, false);
    }
    // Cycles of 10 ms.
    void Cycles(int count) {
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

struct BadMission {
    char const* label;
    char const* name;
    char const* body; // nullptr: no file written
    char const* error;
};

class MissionLoadFailureTest : public MissionTest, public ::testing::WithParamInterface<BadMission> {};

TEST_P(MissionLoadFailureTest, LoadsNothing) {
    BadMission const& c = GetParam();
    if (c.body != nullptr) {
        data.WriteMission(c.name, c.body);
    }
    // A mission loaded before is replaced by nothing.
    ASSERT_EQ(Load("good.xml", kForward), 0);
    LogCapture log;
    EXPECT_EQ(mission.LoadProgramSynchronous(c.name, false), 0);
    EXPECT_EQ(mission.getProgramFile(), "");
    EXPECT_TRUE(mission.commands.empty());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, std::string("Could not parse program ") + c.name + ": " + c.error))
        << c.error;
    EXPECT_FALSE(mission.Start());
}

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
        BadMission{"MapMove", "map.xml", "<MoveTo Nr='1' X='1' Y='2'/>",
                   "Command 'MoveTo' is not available in this build"},
        BadMission{"Track", "track.xml", "<TrackFollow Nr='1'/>",
                   "Command 'TrackFollow' is not available in this build"}),
    [](auto const& info) { return std::string(info.param.label); });

TEST_F(MissionTest, ALinkOutOfTheFolderIsNotFollowed) {
    std::filesystem::path const outside =
        data.Write("Robots", "arm.xml", "<Program><Wait Nr='1' Type='Time'/></Program>");
    std::filesystem::create_directories(data.Root() / "Data" / "Missions");
    std::filesystem::create_symlink(outside, data.Root() / "Data" / "Missions" / "link.xml");
    LogCapture log;
    EXPECT_EQ(mission.LoadProgramSynchronous("link.xml", false), 0);
    EXPECT_EQ(mission.getProgramFile(), "");
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "IPOPltf - Program not found: link.xml"));
}

TEST_F(MissionTest, ABlankInTheNameIsRefusedBeforeAnyFileAccess) {
    LogCapture log;
    EXPECT_EQ(mission.LoadProgramSynchronous("my mission.xml", false), 2);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "IPOPltf: Cannot load \"my mission.xml\" program, whitespace in filename not allowed!"));
    EXPECT_EQ(mission.getProgramFile(), "");
}

TEST_F(MissionTest, AMissionOfHeadersOnlyIsDeleted) {
    EXPECT_EQ(Load("head.xml", "<Header/>"), 0);
    EXPECT_EQ(mission.getProgramFile(), "");
    LogCapture log;
    EXPECT_FALSE(mission.Start());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: No Mission loaded!"));
}

TEST_F(MissionTest, ForwardDrivesUntilTheOdometryShowsTheDistance) {
    ASSERT_EQ(Load("fw.xml", kForward), 0);
    override = 80.0f;
    ASSERT_TRUE(mission.Start());
    for (int i = 0; i < 5; ++i) {
        state.platformPoseOdometry.x = 0.2f * i;
        mission.GetNextPosition(10, override, &state);
        EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.4f);
    }
    state.platformPoseOdometry.x = 1.0f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetRunState(), 1);
}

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
        StraightCase{"RotateTime", "<Rotate Nr='1' Type='Time' Angle='-90' Velocity='10'/>", 2, -0.1f}),
    [](auto const& info) { return std::string(info.param.label); });

TEST_F(MissionTest, RotateMeasuresTheTurnWithoutWrapping) {
    ASSERT_EQ(Load("r.xml", "<Rotate Nr='1' Type='Odometry' Angle='400' Velocity='50'/>"), 0);
    ASSERT_TRUE(mission.Start());
    for (float degrees : {0.0f, 180.0f, 359.0f, 399.0f}) {
        state.platformPoseOdometry.heading = degrees * 0.017453292519943295f;
        mission.GetNextPosition(10, override, &state);
        EXPECT_TRUE(mission.running) << degrees;
    }
    state.platformPoseOdometry.heading = 400.5f * 0.017453292519943295f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
}

TEST_F(MissionTest, AZeroDistanceEndsInItsFirstCycle) {
    ASSERT_EQ(Load("z.xml", "<Forward Nr='1' Type='Time' Distance='0' Velocity='50'/>"), 0);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
}

TEST_F(MissionTest, TheSecondPassOfAMoveMeasuresFromItsNewStart) {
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
    state.platformPoseOdometry.x = 1.5f;
    mission.GetNextPosition(10, override, &state);
    EXPECT_TRUE(mission.running);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.5f);
}

TEST_F(MissionTest, AWaitLastsItsDurationInCycles) {
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='0.0155'/>"), 0);
    auto const& wait = dynamic_cast<CommandPltfWait const&>(*mission.commands[0]);
    EXPECT_EQ(wait.duration, 15);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    EXPECT_TRUE(mission.running);
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
}

TEST_F(MissionTest, APausedWaitContinuesWhereItWas) {
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='0.05'/>"), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(3);
    mission.Pause(IPOPltf::USER);
    EXPECT_EQ(mission.GetRunState(), 0);
    LogCapture log;
    ASSERT_TRUE(mission.Start());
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
    Cycles(500);
    EXPECT_TRUE(mission.running);
}

TEST_F(MissionTest, EventsFollowTheRunAndTheRepeatRestarts) {
    mission.replayMode = 1;
    ASSERT_EQ(Load("ev.xml", "<Wait Nr='1' Type='Time' Seconds='0.01'/><Wait Nr='2' Type='Time' Seconds='0.01'/>"
                             "<Wait Nr='3' Type='Time' Seconds='0.01'/>"),
              0);
    LogCapture log;
    ASSERT_TRUE(mission.Start());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "IPOPltf: Starting program with 3 points"));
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
    EXPECT_TRUE(events.empty()) << "a stopped mission is not stopped again";
}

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
    mission.clock = [&] { return now; };
    ASSERT_EQ(Load("d.xml", "<Wait Nr='1' Type='Time' Seconds='0.03'/>"), 0);
    ASSERT_TRUE(mission.Start());
    for (int i = 0; i < 10 && mission.running; ++i) {
        now += std::chrono::milliseconds(10);
        mission.GetNextPosition(10, override, &state);
    }
    EXPECT_FALSE(mission.running);
    EXPECT_EQ(mission.GetLastProgramDuration(), std::chrono::milliseconds(40));
}

TEST_F(MissionTest, StepModePausesAfterEachChange) {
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
    failing->interpreter = &mission;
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
    EXPECT_EQ(events, (std::vector<Event>{{ExecError, -1, "w.xml", "IPOPltf Error in 0: sensor not connected"}}));
    mission.GetNextPosition(10, override, &state);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 1) << "logged once";
}

TEST_F(MissionTest, ACommandThatStopsTheMissionEndsItWithAnError) {
    mission.replayMode = 1;
    ASSERT_EQ(Load("w.xml", "<Wait Nr='1' Type='Time' Seconds='1'/>"), 0);
    auto failing = std::make_shared<Failing>(true);
    failing->interpreter = &mission;
    mission.commands[0] = failing;
    ASSERT_TRUE(mission.Start());
    LogCapture log;
    mission.GetNextPosition(10, override, &state);
    EXPECT_FALSE(mission.running);
    EXPECT_FLOAT_EQ(state.platformVelocity[2], 0.0f);
    EXPECT_EQ(events, (std::vector<Event>{{ExecError, -1, "w.xml", "No path found. Aborting mission!"}}));
    EXPECT_FALSE(log.Contains(LogLevel::INFO, "IPOPltf: Mission done"));
}

TEST_F(MissionTest, PauseAndStopLeaveThePlatformAtRest) {
    ASSERT_EQ(Load("fw.xml", kForward), 0);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.5f);
    mission.Pause(IPOPltf::PLAN);
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
    ASSERT_TRUE(mission.Start());
    mission.GetNextPosition(10, override, &state);
    mission.Stop(IPOPltf::ERROR, "bumper");
    EXPECT_FLOAT_EQ(state.platformVelocity[0], 0.0f);
    EXPECT_TRUE(events.empty());
}

TEST_F(MissionTest, StartAtLeavesTheMissionPausedAtTheCommand) {
    ASSERT_EQ(Load("three.xml", "<Wait Nr='1' Type='Time' Seconds='1'/><Wait Nr='2' Type='Time' Seconds='1'/>"
                                "<Wait Nr='3' Type='Time' Seconds='1'/>"),
              0);
    mission.StartAtInternal(0, 2);
    EXPECT_EQ(mission.GetRunState(), 0);
    EXPECT_EQ(mission.getCurrentCommand(), 2);
    LogCapture log;
    mission.StartAtInternal(0, 5);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not set start command, command index is not in program"));
    EXPECT_EQ(mission.GetRunState(), 1);
}

TEST_F(MissionTest, ARobotProgramStepWaitsForItsStartAndItsEnd) {
    ASSERT_EQ(Load("rp.xml", "<RobotProg Nr='1' ProgName='pick.xml'/>"), 0);
    ASSERT_TRUE(mission.Start());
    Cycles(1);
    EXPECT_EQ(host.calls, std::vector<std::string>{"LoadAndStart pick.xml"});
    Cycles(3);
    EXPECT_TRUE(mission.running) << "the program before the start is stopped, but the start has not settled";
    host.settled = 1;
    host.programRunState = 2;
    Cycles(2);
    EXPECT_TRUE(mission.running);
    host.programRunState = 0; // an operator paused it: resumed at once
    Cycles(1);
    EXPECT_EQ(host.calls.back(), "StartProgram");
    host.programRunState = 1;
    Cycles(1);
    EXPECT_FALSE(mission.running);
}

TEST_F(MissionTest, ConfigureMappingTalksToTheNavigation) {
    ASSERT_EQ(Load("map.xml", "<ConfigureMapping Nr='1' Filename='hall' InitX='1' InitY='2' InitHeading='90'/>"
                              "<ConfigureMapping Nr='2' InitX='1' InitY='2'/>"
                              "<ConfigureMapping Nr='3' InitX='1' InitY='2' InitHeading='90' FreezeMapping='true'/>"
                              "<ConfigureMapping Filename='x'/>"),
              0);
    ASSERT_TRUE(mission.Start());
    Cycles(4);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Save hall", "Release", "Pose 1.000000 2.000000", "Freeze"}));
    auto const& first = dynamic_cast<CommandPltfConfigureMapping const&>(*mission.commands[0]);
    EXPECT_NEAR(first.initialPose.heading, 1.5707963f, 1e-6);
}

TEST_F(MissionTest, TheStationRunsLastStepSavesTheMapAndStartsOver) {
    CommandPltfSaveAndFreezeMap save("hall");
    save.host = &host;
    EXPECT_EQ(save.Interpolate(10, 100.0f, &state), 0);
    EXPECT_EQ(host.calls, (std::vector<std::string>{"Save hall", "Freeze"}));
}

TEST_F(MissionTest, StrictAttributeHelpers) {
    tinyxml2::XMLDocument document;
    document.Parse("<Wait A='abc' B='7'/>");
    tinyxml2::XMLElement const* element = document.RootElement();
    EXPECT_EQ(CommandPltf::QueryInt(element, "A", 7), 7);
    EXPECT_EQ(CommandPltf::QueryInt(element, "B", 0), 7);
    try {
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
        void RunOnCycle(std::function<void()> job) override {
            std::lock_guard lock(mutex);
            job();
        }
        std::mutex& mutex;
    } locking(cycleMutex);
    locking.state = &state;
    mission.SetHost(&locking);
    std::thread cycle([&] {
        while (!stop) {
            std::lock_guard lock(cycleMutex);
            mission.GetNextPosition(10, 100.0f, &state);
        }
    });
    std::thread starter([&] {
        while (!stop) {
            mission.Start();
            mission.Pause(IPOPltf::USER);
            std::this_thread::yield();
        }
    });
    for (int i = 0; i < 50; ++i) {
        int const accepted = mission.LoadDirectoryOrProgram(i % 2 == 0 ? "a.xml" : "b.xml");
        EXPECT_TRUE(accepted == 0 || accepted == 1);
        mission.DeleteAll();
    }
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
