// A steady-state tick of the simulated six-axis arm, idle, jogging, jogging
// with the collision monitor's file on, running a repeating blended program
// or taking over the scans of a
// platform's simulated contour sensor, makes no heap allocation. This binary replaces the global operator new with one
// that counts, per thread, the allocations made while a counted tick runs on
// that thread; everything else allocates as usual. It also stops another
// thread inside an allocation, to show that no tick waits for a thread that
// holds a lock of the cycle's across one.

#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "navigation/NavigationMaster.h"
#include "programs/IPO.h"
#include "sensors/SensorMaster.h"
#include "testsupport/CountingAllocator.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <stdlib.h>
#include <string>
#include <thread>

namespace Tarvik {
namespace {

// A thread that arms the gate stops in its n-th allocation from then on
// until the gate opens: as a thread of ordinary priority that the scheduler
// or the memory holds up there, whatever locks it holds meanwhile.
struct AllocationGate {
    std::mutex mutex;
    std::condition_variable changed;
    bool open{true};
    bool stopped{false};  // a thread waits in its allocation
    bool finished{false}; // the armed thread's work has ended
};
AllocationGate g_Gate;
thread_local int t_StopAtAllocation = 0; // 0: not armed
thread_local int t_AllocationsSinceArmed = 0;

void StopAtTheGate() {
    if (t_StopAtAllocation == 0 || ++t_AllocationsSinceArmed != t_StopAtAllocation) {
        return;
    }
    std::unique_lock<std::mutex> lock(g_Gate.mutex);
    g_Gate.stopped = true;
    g_Gate.changed.notify_all();
    g_Gate.changed.wait(lock, [] { return g_Gate.open; });
    g_Gate.stopped = false;
}

// Installed before any thread starts.
[[maybe_unused]] bool const g_GateInstalled = (Tarvik::Test::g_AllocationHook = &StopAtTheGate, true);

class TickAllocationTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarvik-tickalloc-XXXXXX";
        root = mkdtemp(pattern);
        std::filesystem::create_directories(root / "Data" / "Robots");
        std::filesystem::create_directories(root / "Data" / "Programs");
        std::ofstream(root / "Data" / "Robots" / "Sim6Axis.xml") << Tarvik::Test::SimulatedSixAxisIni;
        std::ofstream(root / "Data" / "Programs" / "Blended.xml") << BlendedProgram;
        StateSingleton::m_Instance.rootPath = root;
        robot = std::make_unique<RobotMaster>(0, true);
        robot->sleepFor = [](std::chrono::milliseconds) {};
        robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
        robot->SetHomePos(0, 30, 60, 0, 45, 0, 0, 0, 0);
        // The initialisation's steps before the timer would start, which the
        // interpreter needs.
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        robot->hardwareProtocol->Connect();
        robot->hardwareProtocol->EnableMotors(true);
        robot->hardwareBusy = false;
        robot->tick();
    }

    void TearDown() override {
        robot.reset();
        std::filesystem::remove_all(root);
    }

    // One tick, with the allocations it made on this thread.
    std::uint64_t CountedTick() {
        std::uint64_t const before = Tarvik::Test::t_AllocationCount;
        robot->tick();
        return Tarvik::Test::t_AllocationCount - before;
    }

    // Blended lines around a square after a joint move into the work area.
    static constexpr char const* BlendedProgram = R"(<?xml version="1.0" encoding="UTF-8"?>
<Program>
  <Joint Nr="1" Source="numerical" a1="0" a2="10" a3="20" a4="0" a5="60" a6="0" e1="0" e2="0" e3="0" velPercent="100" acc="100" smooth="0" AbortCondition="false"/>
  <Linear Nr="2" Source="numerical" x="450" y="-100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="400" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="3" Source="numerical" x="550" y="-100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="400" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="4" Source="numerical" x="550" y="100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="400" acc="100" smooth="30" AbortCondition="false"/>
  <Linear Nr="5" Source="numerical" x="450" y="100" z="300" a="180" b="0" c="180" e1="0" e2="0" e3="0" vel="400" acc="100" smooth="30" AbortCondition="false"/>
</Program>
)";

    std::filesystem::path root;
    std::unique_ptr<RobotMaster> robot;
};

TEST_F(TickAllocationTest, AnIdleTickAllocatesNothing) {
    for (int i = 0; i < 200; ++i) {
        robot->tick();
    }
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
    }
}

TEST_F(TickAllocationTest, AJoggingTickAllocatesNothing) {
    float forth[9] = {5.0f, -5.0f};
    float back[9] = {-5.0f, 5.0f};
    int n = 0;
    // Back and forth, so the arm stays inside its limits.
    auto const jog = [&] { robot->SetJogValues((n++ / 200) % 2 == 0 ? forth : back); };
    for (int i = 0; i < 500; ++i) {
        jog();
        robot->tick();
    }
    for (int i = 0; i < 400; ++i) {
        jog();
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
    }
}

TEST_F(TickAllocationTest, ARepeatingBlendedProgramAllocatesNothingInItsTicksAndRestarts) {
    using Programs::IPO;
    robot->ipo.replayMode = IPO::REPEAT;
    ASSERT_EQ(robot->LoadProgramAndStart("Blended.xml"), IPO::LoadAccepted);
    ASSERT_TRUE(robot->ipo.running);
    auto const starts = [] { return StateSingleton::m_Instance.GetSystemVar(SystemVar::ProgramStarts); };
    // The planning thread works beside the ticks; a short pause per tick
    // keeps it ahead, as the real cycle's period does.
    auto const pause = [] { std::this_thread::sleep_for(std::chrono::microseconds(100)); };
    // The first round runs uncounted: buffers reach their working sizes.
    int const first = starts();
    for (int i = 0; i < 100000 && starts() == first; ++i) {
        robot->tick();
        pause();
    }
    ASSERT_GT(starts(), first) << "the program did not restart";
    // The next two rounds, each ending in a restart on the cycle, are counted.
    int const counted = starts();
    std::uint64_t ticks = 0;
    for (; ticks < 200000 && starts() < counted + 2; ++ticks) {
        ASSERT_EQ(CountedTick(), 0u) << "tick " << ticks;
        pause();
    }
    EXPECT_EQ(starts(), counted + 2);
    EXPECT_TRUE(robot->ipo.running);
    robot->StopProgram(IPO::USER);
}

// The collision monitor of the first three joints watching every tick, with
// its CSV file on as without LogIntervalFile (a row every tick): handing the
// rows to the file's writer allocates nothing, and the rows reach the file.
TEST_F(TickAllocationTest, ATickWithTheCollisionMonitorsFileAllocatesNothing) {
    std::string ini = Tarvik::Test::SimulatedSixAxisIni;
    ini.insert(ini.rfind("</Robot>"),
               R"(<Dynamic DynamicType="3Axis" LogInterval="-1" StartDelay="0"><Lagrangian3Axes/>)"
               R"(<DynamicAxis AxisIndex="1" StopEnabled="true" StopForce="100000"/></Dynamic>)");
    std::filesystem::path const file = root / "Data" / "Robots" / "Monitored.xml";
    std::ofstream(file) << ini;
    robot->dynamicControl.Initialize(file.string(), robot->workingState);
    ASSERT_TRUE(robot->dynamicControl.IsFileOutputOn());
    float forth[9] = {5.0f, -5.0f};
    float back[9] = {-5.0f, 5.0f};
    int n = 0;
    auto const jog = [&] { robot->SetJogValues((n++ / 200) % 2 == 0 ? forth : back); };
    for (int i = 0; i < 500; ++i) {
        jog();
        robot->tick();
    }
    ASSERT_TRUE(robot->dynamicControl.GetState().get_IsDataValid()) << "the monitor does not watch the ticks";
    for (int i = 0; i < 400; ++i) {
        jog();
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
    }
    robot->dynamicControl.FlushRows();
    std::ifstream in(root / "dynamics.csv");
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, 1 + 900 - static_cast<int>(robot->dynamicControl.GetLostRows()));
    EXPECT_GT(lines, 1);
}

// The position log on while the arm jogs: the tick hands each row to the
// log's writer thread, so it allocates nothing and writes nothing itself,
// not even while the file is busy (its lock held here, as a slow disk
// would); every row it handed over reaches the file.
TEST_F(TickAllocationTest, ATickWithThePositionLogOnAllocatesAndWritesNothing) {
    std::filesystem::path const file = root / "positionLog.csv";
    robot->positionLogFileName = file.string();
    robot->StartPositionLogging();
    float forth[9] = {5.0f, -5.0f};
    float back[9] = {-5.0f, 5.0f};
    int n = 0;
    auto const jog = [&] { robot->SetJogValues((n++ / 200) % 2 == 0 ? forth : back); };
    for (int i = 0; i < 500; ++i) {
        jog();
        robot->tick();
    }
    robot->positionLog.Flush();
    std::uintmax_t const written = std::filesystem::file_size(file);
    {
        std::lock_guard<std::recursive_mutex> busy(robot->positionLog.GetMutex());
        for (int i = 0; i < 400; ++i) {
            jog();
            ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
        }
        EXPECT_EQ(std::filesystem::file_size(file), written) << "the ticks wrote to the file";
    }
    robot->StopPositionLogging();
    EXPECT_FALSE(robot->positionLog.IsOpen());
    std::ifstream in(file);
    int lines = 0;
    for (std::string line; std::getline(in, line);) {
        ++lines;
    }
    EXPECT_EQ(lines, 1 + 900 - static_cast<int>(robot->positionLog.GetLostRecords()));
    EXPECT_EQ(robot->positionLog.GetLostRecords(), 0u) << "the ring holds the rows of the busy file";
}

// A project that names a platform whose simulated contour sensor delivers
// new scans while the ticks run, and whose navigation maps them: taking the
// scans over, handing them to the navigation and taking its corrected pose
// allocate nothing either.
class TickAllocationThread : public TickAllocationTest {
protected:
    void TearDown() override {
        Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
        navigation.Shutdown();
        navigation.DeactivateSLAM();
        navigation.SetScanSource(nullptr);
        SensorMaster::m_Instance.Stop();
        SensorMaster::m_Instance.contourActive = false;
        TickAllocationTest::TearDown();
    }
};

TEST_F(TickAllocationThread, TakingOverThePlatformsScansAllocatesNothing) {
    std::filesystem::create_directories(root / "Data" / "Maps");
    std::ofstream(root / "Data" / "Maps" / "room.xml")
        << R"(<Map><WallSegment sx="-3" sy="-2" ex="3" ey="-2"/><WallSegment sx="3" sy="-2" ex="3" ey="2"/>)"
           R"(<WallSegment sx="3" sy="2" ex="-3" ey="2"/><WallSegment sx="-3" sy="2" ex="-3" ey="-2"/></Map>)";
    std::filesystem::create_directories(root / "Data" / "MobilePlatforms" / "Rover");
    std::ofstream(root / "Data" / "MobilePlatforms" / "Rover" / "Rover.xml")
        << R"(<MobilePlatform><Drive PlatformWidth="420" PlatformLength="560" WheelRadius="75" GearScale="100"/>)"
           R"(<Velocities MaxForward="0.4" MaxLateral="0.0" MaxRotation="45"/><CANids ID1="112" ID2="113"/>)"
           R"(<CollisionStop InnerThreshold="0.25" OuterThreshold="0.6"/>)"
           R"(<Interface><Contour Name="sim" Simulated="true" MapName="room"/></Interface>)"
           R"(<SLAM active="1"><FeatureExtraction/><Mapfitting/></SLAM></MobilePlatform>)";
    robot->SetMobilePlatform("Differential", "Rover", "", "", false);
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    ASSERT_TRUE(navigation.slamActive);
    SensorMaster& sensors = SensorMaster::m_Instance;
    // Warm-up: a few scans taken over, so the scan lists have their size.
    SensorMaster::TimePoint since{};
    SensorMaster::PointList scan;
    int scans = 0;
    for (int i = 0; i < 20000 && scans < 5; ++i) {
        robot->tick();
        scans += sensors.GetContour(scan, since) ? 1 : 0;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_EQ(scans, 5);
    // The navigation has mapped scans: its results reach the cycle.
    std::vector<DataTypes::Pose> particles;
    for (int i = 0; i < 20000 && particles.empty(); ++i) {
        robot->tick();
        navigation.GetParticles(particles);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ASSERT_FALSE(particles.empty());
    int newScans = 0;
    for (int i = 0; i < 20000 && newScans < 5; ++i) {
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
        newScans += sensors.GetContour(scan, since) ? 1 : 0; // taken over by the tick just counted
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    EXPECT_EQ(newScans, 5);
}

// The sample differential platform under the arm: jogging it, and running
// a repeating mission of straight moves and waits, allocates nothing.
class PlatformTickAllocationTest : public TickAllocationTest {
protected:
    void SetUp() override {
        TickAllocationTest::SetUp();
        std::filesystem::path const source = TARVIK_SOURCE_DIR;
        std::filesystem::copy(source / "Data" / "MobilePlatforms", root / "Data" / "MobilePlatforms",
                              std::filesystem::copy_options::recursive);
        std::filesystem::create_directories(root / "Data" / "Missions");
        std::ofstream(root / "Data" / "Missions" / "Square.xml") << R"(<Program>
  <Forward Nr="1" Type="Odometry" Velocity="50" Distance="0.2"/>
  <Rotate Nr="2" Type="Odometry" Velocity="80" Angle="90"/>
  <Wait Nr="3" Type="Time" Seconds="0.05"/>
  <Lateral Nr="4" Type="Odometry" Velocity="50" Distance="0"/>
</Program>
)";
        robot->runInBackground = [](std::function<void()> job) { job(); };
        robot->SetMobilePlatform("Differential", "SimPlatform/SimPlatform", "", "Square.xml", true);
        ASSERT_NE(robot->GetPlatformKinematic(), nullptr);
        robot->tick();
    }
};

TEST_F(PlatformTickAllocationTest, AJoggingPlatformTickAllocatesNothing) {
    float forth[9] = {40.0f, 0.0f, 20.0f};
    for (int i = 0; i < 300; ++i) {
        robot->SetJogValues(forth);
        robot->tick();
    }
    for (int i = 0; i < 300; ++i) {
        robot->SetJogValues(forth);
        ASSERT_EQ(CountedTick(), 0u) << "tick " << i;
    }
    EXPECT_GT(robot->workingState.platformPoseOdometry.x, 0.1f);
}

TEST_F(PlatformTickAllocationTest, ARepeatingMissionAllocatesNothingInItsSteps) {
    robot->StartMission();
    ASSERT_TRUE(robot->ipoPltf.running);
    // The first round runs uncounted; the rounds after it are counted
    // except the cycles in which a command changes or the mission restarts,
    // which log and report.
    auto const current = [&] { return robot->ipoPltf.getCurrentCommand(); };
    int changes = 0;
    for (int i = 0; i < 20000 && changes < 4; ++i) {
        int const before = current();
        robot->tick();
        changes += current() != before ? 1 : 0;
    }
    ASSERT_EQ(changes, 4) << "the mission did not go round";
    int counted = 0;
    for (int i = 0; i < 20000 && counted < 1500; ++i) {
        int const before = current();
        std::uint64_t const allocations = CountedTick();
        if (current() == before) {
            ASSERT_EQ(allocations, 0u) << "tick " << i << " in command " << before;
            ++counted;
        }
    }
    EXPECT_EQ(counted, 1500);
    EXPECT_TRUE(robot->ipoPltf.running);
}

// Another thread stops in an allocation of what it does with the cycle's
// shared state, at each of its allocations in turn: a client's reader
// copying the published state, a client creating program variables in the
// store whose "#position" the cycle writes, the saver of the persistent variables
// building their text under the counters' lock and writing the file. The
// ticks meanwhile (two evaluations of the operating times among them) run
// on and end without waiting for it.
TEST_F(TickAllocationTest, NoTickWaitsForAThreadStoppedInAnAllocation) {
    struct Case {
        char const* what;
        std::function<void()> work;
    };
    Case const cases[] = {
        {"a reader of the published state",
         [this] {
             DataTypes::RobotState copy;
             robot->UpdateRobotState(copy);
         }},
        {"a client creating program variables",
         [this] {
             // New names each time: each store creates its variable.
             static int created = 0;
             std::string const suffix = std::to_string(++created);
             DataTypes::RobotState pose;
             pose.posJointSetPoint[0] = 12.5f;
             Programs::ProgramMemory& memory = robot->programMemory;
             memory.SetVariablePos("client_position_" + suffix, pose, true,
                                   Programs::StoreContentType::JointsAndCartesian, false);
             memory.SetVariableSingle("client_number_" + suffix, 3.0, true, false);
             memory.SetVariable(Programs::MemoryPosition("client_record_" + suffix, 4.0, false),
                                Programs::StoreContentType::Number, true);
         }},
        {"the saver of the persistent variables",
         [this] {
             // A file this run did not read is kept: each save starts without one.
             std::filesystem::remove(root / "variableStorage.xml");
             StateSingleton::m_Instance.WriteVariablesToStorage();
         }},
    };
    for (int i = 0; i < 200; ++i) {
        robot->tick();
    }
    for (Case const& c : cases) {
        // The allocations the work makes, each one a place to stop in.
        std::uint64_t allocations = 0;
        std::thread([&] {
            std::uint64_t const before = Tarvik::Test::t_AllocationCount;
            c.work();
            allocations = Tarvik::Test::t_AllocationCount - before;
        }).join();
        ASSERT_GT(allocations, 0u) << c.what;
        for (int stopAt = 1; stopAt <= static_cast<int>(std::min<std::uint64_t>(allocations, 40)); ++stopAt) {
            SCOPED_TRACE(std::string(c.what) + ", stopped in allocation " + std::to_string(stopAt));
            {
                std::lock_guard<std::mutex> lock(g_Gate.mutex);
                g_Gate.open = false;
                g_Gate.finished = false;
            }
            std::thread other([&c, stopAt] {
                t_AllocationsSinceArmed = 0;
                t_StopAtAllocation = stopAt;
                c.work();
                t_StopAtAllocation = 0;
                std::lock_guard<std::mutex> lock(g_Gate.mutex);
                g_Gate.finished = true;
                g_Gate.changed.notify_all();
            });
            bool stopped = false;
            {
                std::unique_lock<std::mutex> lock(g_Gate.mutex);
                g_Gate.changed.wait_for(lock, std::chrono::seconds(30),
                                        [] { return g_Gate.stopped || g_Gate.finished; });
                stopped = g_Gate.stopped;
            }
            // The ticks run on a thread of their own, so that one that waits
            // shows as not ending while the gate is shut.
            std::mutex doneMutex;
            std::condition_variable doneChanged;
            bool done = false;
            std::thread cycle([&] {
                for (int i = 0; i < 120; ++i) {
                    robot->tick();
                }
                std::lock_guard<std::mutex> lock(doneMutex);
                done = true;
                doneChanged.notify_all();
            });
            bool endedWhileStopped = false;
            {
                std::unique_lock<std::mutex> lock(doneMutex);
                endedWhileStopped = doneChanged.wait_for(lock, std::chrono::seconds(10), [&] { return done; });
            }
            {
                std::lock_guard<std::mutex> lock(g_Gate.mutex);
                g_Gate.open = true;
            }
            g_Gate.changed.notify_all();
            cycle.join();
            other.join();
            if (stopped) { // else the work made fewer allocations this time
                EXPECT_TRUE(endedWhileStopped) << "the ticks waited for the stopped thread";
            }
        }
    }
}

} // namespace
} // namespace Tarvik
