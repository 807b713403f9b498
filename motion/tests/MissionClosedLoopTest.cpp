// A mission on the running robot in the simulated hall, closed loop. The
// robot master's cycle drives a mecanum platform whose wheels slip: the true
// pose follows the motion the wheel encoders report, shrunk by the slip and
// disturbed by seeded noise. A lidar (the real sensor code on a scripted
// driver) sees the hall's walls and a docking target from the true pose, the
// navigation master localises the platform on the hall's wall map on its own
// thread, and the robot's background jobs (route planning, target fits) run
// on a worker thread. The mission moves to two poses on the map and docks at
// the target; the true pose is measured against each command's goal.
//
// The test keeps the threads in step with the cycle, so that nothing depends
// on the machine's speed: a scan is handed to the lidar and computed before
// the cycle that takes it over, the navigation finishes its step before the
// next cycle (which takes the corrected pose), and every background job
// asked for in one cycle has run before the next.

#include "motion/RobotMaster.h"
#include "motion/tests/FreshPlatformMasters.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "state/StateSingleton.h"
#include "navigation/NavigationMaster.h"
#include "navigation/TargetDetection.h"
#include "sensors/SensorMaster.h"
#include "sensors/testpeers/FakeLidarDriver.h"
#include "testsupport/Emulation.h"
#include "testsupport/HallDrive.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WallScan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using DataTypes::Pose;
using DataTypes::Vector3;
using Tarvik::Test::FreshSensorMaster;

constexpr double Pi = 3.14159265358979323846;
constexpr double DegToRad = Pi / 180.0;
constexpr char const* LidarPort = "/dev/ttyHallLidar";

// Where the platform starts (left room, lower corner), the two poses of the
// mission on the map (in the door, facing the right room, and in front of
// the docking target), and the target: a V-shaped board standing 0.6 m in
// front of the lower wall of the right room, facing into the room. Both
// moves have a straight way that keeps clear of the walls by more than the
// platform's safety radius plus the localisation's error: a way past a
// corner within the radius is blocked for the moves' straight-path test,
// and the move then replans from where it stands, again and again.
Pose const Start(-4.0f, -2.0f, 0.0f);
Pose const FirstGoal(1.0f, 2.0f, static_cast<float>(-60 * DegToRad));
Pose const SecondGoal(3.0f, -1.75f, static_cast<float>(-90 * DegToRad));
Pose const Target(3.0f, -2.4f, static_cast<float>(-90 * DegToRad));
// Docked, the target is seen 0.6 m straight ahead: the platform stands at
// the target moved back by 0.6 m along its heading.
Pose const Docked(3.0f, -1.8f, static_cast<float>(-90 * DegToRad));

// A mecanum platform of 0.4 m x 0.4 m with the lidar at its centre. The
// SLAM section is the one the navigation tests use for this lidar, on the
// hall's wall map, except the motion noise: the filter draws it once per
// scan, and at ten scans a second the spread those tests use for 5 cm steps
// (StandardDeviation 1.0, 5 mm and 5 mrad a step) lets the particles wander
// off as fast as the scans pull them back (measured: the navigation pose
// 0.3 to 0.6 m off in the right room, and the target outside the docking
// window, in two or three of the five seeds). 0.2 (1 mm and 1 mrad a scan)
// still covers the slip of a 2.4 cm step.
constexpr char const* PlatformFile = R"(<MobilePlatform>
<Drive PlatformWidth="400" PlatformLength="400" WheelRadius="75" GearScale="100"/>
<Velocities MaxForward="0.4" MaxLateral="0.2" MaxRotation="45"/>
<CANids ID1="112" ID2="113" ID3="114" ID4="115"/>
<CollisionStop InnerThreshold="0.1" OuterThreshold="0.3"/>
<MissionControl kP_ori="1.0" kI_ori="0.2" kP_pos="1.0" kI_pos="0.2"/>
<Interface><Lidar Name="HallLidar" ComPort="/dev/ttyHallLidar" SensorRange_low="0.05" SensorRange_high="10"/></Interface>
<SLAM active="1" NrOfSLAMParticles="30" NrOfSearchParticles="100" UpdatePeriod="0" MapFilename="SimHallLines.xml">
<FeatureExtraction minPointsPerFeature="15" lineMaxNeighbourDist="1.05" ResidualFactor="0.05" lambda="0.03"
 AngularResolution="0.36"/>
<Mapfitting maxAverageLineDist="0.07" maxAngleDiff="10" localMapSize="10" weightRho="0.5" weightTheta="0.5"/>
<MapPruning maxAverageLineDist="0.14" maxAngleDiff="20"/>
<MotionModel StandardDeviation="0.2"/>
</SLAM></MobilePlatform>
)";

// The mission: the two map poses, then docking at the target (expected
// 0.6 m ahead), whose pose on the map is known.
constexpr char const* Mission = R"(<Program>
<MoveTo Nr="1" X="1.0" Y="2.0" Heading="-60" Velocity_lin="60" Velocity_ang="50"/>
<MoveTo Nr="2" X="3.0" Y="-1.75" Heading="-90" Velocity_lin="60" Velocity_ang="50"/>
<TargetAlignment Nr="3" dx="0.6" dy="0" dr="0" knownX="3.0" knownY="-2.4" knownHeading="-90" FilterSize="5"
 vel_forward="5" vel_lateral="10" vel_rotational="5"/>
</Program>
)";

// Waits for a state another thread reaches; the deadline only ends a hang.
bool WaitFor(std::function<bool()> const& reached) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!reached()) {
        if (std::chrono::steady_clock::now() > end) {
            return reached();
        }
        std::this_thread::sleep_for(std::chrono::microseconds(100));
    }
    return true;
}

// The robot master's background jobs on a thread of their own.
class BackgroundWorker {
public:
    BackgroundWorker() : m_Thread([this] { Run(); }) {}
    ~BackgroundWorker() {
        {
            std::lock_guard lock(m_Mutex);
            m_Stop = true;
        }
        m_Changed.notify_all();
        m_Thread.join();
    }
    BackgroundWorker(BackgroundWorker const&) = delete;
    BackgroundWorker& operator=(BackgroundWorker const&) = delete;

    void Post(std::function<void()> job) {
        {
            std::lock_guard lock(m_Mutex);
            m_Jobs.push_back(std::move(job));
        }
        m_Changed.notify_all();
    }
    // Returns once every job posted so far has run.
    void WaitIdle() {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [this] { return m_Jobs.empty() && !m_Busy; });
    }

private:
    void Run() {
        std::unique_lock lock(m_Mutex);
        for (;;) {
            m_Changed.wait(lock, [this] { return m_Stop || !m_Jobs.empty(); });
            if (m_Jobs.empty()) {
                return;
            }
            std::function<void()> job = std::move(m_Jobs.front());
            m_Jobs.pop_front();
            m_Busy = true;
            lock.unlock();
            job();
            lock.lock();
            m_Busy = false;
            m_Changed.notify_all();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::deque<std::function<void()>> m_Jobs;
    bool m_Busy{false};
    bool m_Stop{false};
    std::thread m_Thread;
};

// The platform's true pose. Each cycle's motion, as the wheel encoders
// report it (the reconstructed pose), is taken in the platform frame,
// shrunk by the slip's scales and disturbed by seeded noise; the noise of
// HallDrive's 5 cm step (or 0.08 rad of turn) grows with the root of the
// motion, so that its spread per metre does not depend on the cycle time.
class SlippingPlatform {
public:
    SlippingPlatform(Pose start, unsigned seed) : m_Truth(start), m_Engine(seed) {}

    Tarvik::Test::WheelSlip slip;

    void Follow(Pose const& before, Pose const& now) {
        double const h = before.heading;
        double const dx = static_cast<double>(now.x) - before.x;
        double const dy = static_cast<double>(now.y) - before.y;
        double const forward = std::cos(h) * dx + std::sin(h) * dy;
        double const lateral = -std::sin(h) * dx + std::cos(h) * dy;
        double const turn = std::remainder(static_cast<double>(now.heading) - before.heading, 2 * Pi);
        double const distance = std::hypot(forward, lateral);
        double const spread = std::sqrt(distance / 0.05 + std::fabs(turn) / 0.08);
        std::normal_distribution<double> unit(0.0, 1.0);
        double const distanceNoise = slip.distanceNoise * spread * unit(m_Engine);
        double const turnNoise = slip.turnNoise * spread * unit(m_Engine);
        double const scale = distance > 0.0 ? (distance / slip.distanceScale + distanceNoise) / distance : 0.0;
        double const th = m_Truth.heading;
        m_Truth.x = static_cast<float>(m_Truth.x + scale * (std::cos(th) * forward - std::sin(th) * lateral));
        m_Truth.y = static_cast<float>(m_Truth.y + scale * (std::sin(th) * forward + std::cos(th) * lateral));
        m_Truth.heading = static_cast<float>(th + turn / slip.turnScale + turnNoise);
    }
    Pose const& Truth() const { return m_Truth; }

private:
    Pose m_Truth;
    std::mt19937 m_Engine;
};

// The hall's walls and the four pieces of the docking target.
std::vector<Tarvik::Test::Wall> World() {
    std::vector<Tarvik::Test::Wall> walls = Tarvik::Test::SimHallWalls();
    Navigation::TargetDetection detection;
    std::array<Navigation::Line, 4> pieces;
    detection.TransformTarget(Target, pieces);
    for (Navigation::Line const& piece : pieces) {
        walls.push_back({piece.start, piece.end});
    }
    return walls;
}

// One lidar revolution with these points (platform frame): the device
// counts its angles clockwise, in degrees, and its distances in quarter
// millimetres.
std::vector<Sensors::LidarNode> Revolution(std::vector<Vector3> const& points) {
    std::vector<Sensors::LidarNode> nodes;
    nodes.reserve(points.size());
    for (Vector3 const& p : points) {
        double const degrees = std::fmod(-std::atan2(p.y, p.x) / DegToRad + 360.0, 360.0);
        Sensors::LidarNode node;
        node.angle_z_q14 = static_cast<uint16_t>(std::lround(degrees * 16384.0 / 90.0) % 65536);
        node.dist_mm_q2 = static_cast<uint32_t>(std::lround(std::hypot(p.x, p.y) * 4000.0));
        node.quality = 47;
        nodes.push_back(node);
    }
    return nodes;
}

double Distance(Pose const& a, Pose const& b) { return std::hypot(a.x - b.x, a.y - b.y); }
double HeadingErrorDeg(Pose const& a, Pose const& b) {
    return std::fabs(std::remainder(static_cast<double>(a.heading) - b.heading, 2 * Pi)) / DegToRad;
}

struct MissionRun {
    bool found{false};    // the navigation found the start pose in the map
    bool finished{false}; // the mission ended by itself
    bool docked{false};   // it ended after the docking command completed
    Pose afterFirst;      // true pose when the first move completed
    Pose afterSecond;     // true pose when the second move completed
    Pose end;             // true pose once the platform has come to rest
    Pose navigationEnd;   // the navigation's pose then
    double seconds{0.0};  // simulated time of the mission
};

class MissionClosedLoopThread : public ::testing::Test {
protected:
    MissionClosedLoopThread() {
        fs::path const data = StateSingleton::m_Instance.rootPath / "Data";
        root.Write("Sim6Axis.xml", Tarvik::Test::SimulatedSixAxisIni);
        fs::create_directories(data / "Maps");
        fs::copy_file(fs::path(TARVIK_SOURCE_DIR) / "Data" / "Maps" / "SimHallLines.xml",
                      data / "Maps" / "SimHallLines.xml");
        fs::create_directories(data / "MobilePlatforms" / "Hall");
        std::ofstream(data / "MobilePlatforms" / "Hall" / "Hall.xml") << PlatformFile;
        fs::create_directories(data / "Missions");
        std::ofstream(data / "Missions" / "HallDocking.xml") << Mission;
    }
    ~MissionClosedLoopThread() override {
        Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
        navigation.Shutdown();
        navigation.DeactivateSLAM();
        navigation.SetScanSource(nullptr);
        FreshSensorMaster();
    }

    MissionRun RunMission(unsigned seed);

    Tarvik::Test::RobotDataRoot root;
    Tarvik::Test::LogCapture log;
};

MissionRun MissionClosedLoopThread::RunMission(unsigned seed) {
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    FreshSensorMaster();
    auto lidarDriver = std::make_unique<Sensors::Test::FakeLidarDriver>(std::set<std::string>{LidarPort});
    Sensors::Test::FakeLidarDriver& lidar = *lidarDriver;
    SensorMaster::m_Instance.lidar.SetDriver(std::move(lidarDriver));

    BackgroundWorker worker;
    Tarvik::Test::ClockedRobot robot;
    robot->runInBackground = [&worker](std::function<void()> job) { worker.Post(std::move(job)); };
    robot->Init("Sim6Axis", "Sim6Axis", "Sim6Axis.xml");
    robot->SetMobilePlatform("Mecanum", "Hall", "", "HallDocking.xml", false);
    robot->hardwareProtocol->Connect();
    robot->hardwareProtocol->EnableMotors(true);
    robot->hardwareBusy = false;
    EXPECT_TRUE(navigation.slamActive);
    EXPECT_EQ(robot->ipoPltf.getActiveProgramCommandCount(), 3);

    std::vector<Tarvik::Test::Wall> const world = World();
    Tarvik::Test::WallScanner scanner;
    scanner.engine.seed(seed);
    SlippingPlatform platform(Start, seed);
    DataTypes::RobotState state;
    robot->UpdateRobotState(state);
    Pose reported = state.platformPoseReconstructed;

    // One control cycle; with `scan`, the lidar's revolution from the true
    // pose is taken over by it and the navigation's step on it has finished.
    int const cyclesPerScan = 25; // 10 scans a second at the 4 ms cycle
    int cycle = 0;
    auto Cycle = [&] {
        bool const scan = cycle % cyclesPerScan == 0;
        if (scan) {
            SensorMaster::m_Instance.lidar.pointsReady = false;
            lidar.QueueRevolution(Revolution(scanner.Scan(world, platform.Truth())));
            EXPECT_TRUE(WaitFor([] { return SensorMaster::m_Instance.lidar.pointsReady.load(); }));
        }
        worker.WaitIdle();
        uint64_t const rounds = navigation.FinishedNavigationRounds();
        robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
        robot->tick();
        if (scan) {
            EXPECT_TRUE(WaitFor([&] { return navigation.FinishedNavigationRounds() > rounds; }));
        }
        robot->UpdateRobotState(state);
        platform.Follow(reported, state.platformPoseReconstructed);
        reported = state.platformPoseReconstructed;
        ++cycle;
    };

    MissionRun run;
    // Standing at the start, the navigation looks for the platform in the
    // map around the pose an operator gives it.
    navigation.SetSearchSeed(Pose(Start.x + 0.05f, Start.y - 0.05f, Start.heading + 0.02f));
    for (int k = 0; k < 300 * cyclesPerScan && !navigation.IsPoseInMapKnown(); ++k) {
        Cycle();
    }
    run.found = navigation.IsPoseInMapKnown();
    if (!run.found) {
        return run;
    }
    for (int k = 0; k < cyclesPerScan; ++k) {
        Cycle(); // the found pose reaches the cycle
    }

    robot->StartMission();
    int const maxCycles = 150 * 1000 / robot->cycleTimeMs; // 150 s of simulated time
    int const started = cycle;
    int command = robot->ipoPltf.getCurrentCommand();
    while (robot->ipoPltf.running && cycle - started < maxCycles) {
        Cycle();
        int const now = robot->ipoPltf.getCurrentCommand();
        if (now != command) {
            if (command == 0) {
                run.afterFirst = platform.Truth();
            } else if (command == 1) {
                run.afterSecond = platform.Truth();
            } else if (command == 2 && now == -1) {
                run.docked = true;
            }
            command = now;
        }
    }
    run.seconds = (cycle - started) * robot->cycleTimeMs / 1000.0;
    run.finished = !robot->ipoPltf.running;
    if (!run.finished) {
        robot->StopMission(ProgramsPltf::IPOPltf::USER);
    }
    for (int k = 0; k < 4 * cyclesPerScan; ++k) {
        Cycle(); // the velocity filters run out
    }
    run.end = platform.Truth();
    run.navigationEnd = state.platformPoseNavigation;
    worker.WaitIdle();
    navigation.Shutdown();
    navigation.DeactivateSLAM();
    SensorMaster::m_Instance.Stop();
    return run;
}

// Five seeds of slip and lidar noise. The docking fits the target itself,
// so its end error is that of the alignment (2 cm per axis and 2 degrees on
// the averaged fit). The moves end where the localised pose says the goal
// is, so theirs is the localisation's error plus the moves' own tolerances
// (5 cm, 2 degrees): on this wall map the filter corrects little of the
// slip, and the moves end about as far off as the odometry alone would
// (measured: the first move 0.22 to 0.34 m and 1.3 to 4.3 degrees off, the
// second 0.005 to 0.25 m and 2.2 to 4.5 degrees; docked 0.015 to 0.030 m
// and 0.7 to 1.6 degrees). The bounds hold those figures: a docking whose
// correction moves or turns the wrong way, or moves that steer on a pose
// that is not corrected or turns the wrong way, end far outside them or do
// not end.
TEST_F(MissionClosedLoopThread, MovesToTwoMapPosesAndDocksAtTheTarget) {
#if defined(__SANITIZE_THREAD__)
    int seeds = 1; // the race detector looks at the threads of one run
#else
    int seeds = 5;
#endif
    if (Tarvik::Test::UnderEmulation() && seeds > 1) {
        // A mission takes some 40 s in the emulator; the bounds of each run still hold.
        seeds = 1;
        Tarvik::Test::EmulationNote("one mission instead of five; the means over the five seeds are not checked");
    }
    double sumDocked = 0.0;
    double maxDocked = 0.0;
    double maxDockedDeg = 0.0;
    double sumMoves = 0.0;
    double maxMoves = 0.0;
    for (int k = 0; k < seeds; ++k) {
        unsigned const seed = 5489u + static_cast<unsigned>(k);
        SCOPED_TRACE("seed " + std::to_string(seed));
        MissionRun const run = RunMission(seed);
        ASSERT_TRUE(run.found) << "the start pose was not found in the map";
        double const first = Distance(run.afterFirst, FirstGoal);
        double const second = Distance(run.afterSecond, SecondGoal);
        double const docked = Distance(run.end, Docked);
        double const dockedDeg = HeadingErrorDeg(run.end, Docked);
        std::printf("seed %u: %.1f s; first move ends %.3f m %.2f deg off, second %.3f m %.2f deg, docked %.3f m "
                    "%.2f deg off (navigation %.3f m off the true pose)\n",
                    seed, run.seconds, first, HeadingErrorDeg(run.afterFirst, FirstGoal), second,
                    HeadingErrorDeg(run.afterSecond, SecondGoal), docked, dockedDeg,
                    Distance(run.navigationEnd, run.end));
        EXPECT_TRUE(run.finished) << "the mission did not end";
        EXPECT_TRUE(run.docked) << "the mission did not end with the docking";
        EXPECT_LT(docked, 0.05);
        EXPECT_LT(dockedDeg, 3.0);
        EXPECT_LT(first, 0.45);
        EXPECT_LT(second, 0.40);
        EXPECT_LT(HeadingErrorDeg(run.afterFirst, FirstGoal), 9.0);
        EXPECT_LT(HeadingErrorDeg(run.afterSecond, SecondGoal), 9.0);
        // The navigation's pose at the dock, corrected by the target's known pose.
        EXPECT_LT(Distance(run.navigationEnd, run.end), 0.05);
        sumDocked += docked;
        maxDocked = std::max(maxDocked, docked);
        maxDockedDeg = std::max(maxDockedDeg, dockedDeg);
        sumMoves += (first + second) / 2;
        maxMoves = std::max({maxMoves, first, second});
    }
    std::printf("docked: mean %.3f m, max %.3f m, max %.2f deg; moves: mean %.3f m, max %.3f m\n", sumDocked / seeds,
                maxDocked, maxDockedDeg, sumMoves / seeds, maxMoves);
    if (seeds == 5) {
        EXPECT_LT(sumDocked / seeds, 0.035);
        EXPECT_LT(sumMoves / seeds, 0.30);
    }
}

} // namespace
} // namespace Tarvik
