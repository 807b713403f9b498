// The shipped sample runs end to end in simulation: the robot is built from
// a copy of the shipped StartUp.xml, project and robot ini file, and the
// sample program Demo.xml is loaded, started and driven through the control
// cycle with a clock the test advances, up to its end on its last target.

#include "app/ProjectOwnersLive.h"
#include "app/StartupConfig.h"
#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "programs/ProgramMemory.h"
#include "programs/tests/IPOTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include "vision/CameraManager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;
using Programs::ExecAck;
using Programs::ExecEnd;
using Programs::IPO;
using Programs::Test::Event;
using Programs::Test::EventRecorder;

fs::path const Source = TARVIK_SOURCE_DIR;

// The end of Demo.xml: its last motion, a line to (400, 0, 350) with the
// tool pointing down, after it has closed the gripper on output 2.
constexpr float kLastTarget[3] = {400.0f, 0.0f, 350.0f};
constexpr float kLastOrientation[3] = {180.0f, 0.0f, 180.0f};
constexpr int kGripperCloseOutput = 1;

float AngleDifference(float a, float b) {
    float d = std::fmod(a - b, 360.0f);
    if (d > 180.0f) {
        d -= 360.0f;
    } else if (d < -180.0f) {
        d += 360.0f;
    }
    return d;
}

// The controller as the program starts it in simulation from the shipped
// data, without its timer: the control cycle is driven by tick().
class SampleProgram : public ::testing::Test {
protected:
    SampleProgram() : m_Cwd(dir.Path()) {
        fs::copy(Source / "Data", dir.Path() / "Data", fs::copy_options::recursive);
        fs::copy_file(Source / "StartUp.xml", dir.Path() / "StartUp.xml");
        StateSingleton& state = StateSingleton::m_Instance;
        m_OldRoot = state.rootPath;
        state.rootPath = dir.Path();
        state.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
        // A fresh process has no gripper until a project mounts a tool; the
        // sample project mounts none.
        m_OldGripper = state.robotGripper;
        state.robotGripper.clear();
        EventRecorder::Clear();
    }
    ~SampleProgram() override {
        if (robot) {
            robot->StopProgram(IPO::USER);
        }
        Camera::CameraManager* const cameras = Camera::CameraManager::Instance();
        cameras->SetProjectSaveRequest([] { return true; });
        // The sample project's camera does not reach the next test: a project
        // without a camera list keeps the cameras it finds.
        cameras->Clear();
        EXPECT_TRUE(Tarvik::Test::WaitUntil([cameras] {
            std::lock_guard lock(cameras->camerasMutex);
            return cameras->cameras.empty();
        }));
        StateSingleton& state = StateSingleton::m_Instance;
        state.rootPath = m_OldRoot;
        state.robotGripper = m_OldGripper;
        state.opMode.store(NORMAL);
        StateSingleton::SetSeriousFailReason("");
    }

    // Start-up in the order of the program: start-up file, project with its
    // robot ini file, the robot master's initialisation, the bus connected and
    // the motors on.
    void StartUp() {
        Configuration::StartupConfig config;
        ASSERT_TRUE(config.ReadFromFile((dir.Path() / "StartUp.xml").string()));
        ASSERT_TRUE(config.simulation);
        robot = std::make_shared<RobotMaster>(config.velocitySetting, config.simulation);
        robot->clock = [this] { return now; };
        robot->sleepFor = [](std::chrono::milliseconds) {};
        for (IPO* interpreter : {&robot->ipo, &robot->ipoLogic, &robot->ipoMoveTo}) {
            interpreter->eventCallback = EventRecorder::Record;
            interpreter->sleepFor = [](std::chrono::milliseconds) {};
            interpreter->clock = [this] { return now; };
        }
        project = std::make_unique<ProjectManager>("Data/Projects/" + config.projectFile);
        InstallLiveProjectOwners(*project);
        // As at start-up: the camera manager asks this project for its saves.
        Camera::CameraManager::Instance()->SetProjectSaveRequest([this] {
            project->QueueUpdateProjectFile();
            return true;
        });
        ASSERT_EQ(project->ReadProjectFile(robot), 0) << StateSingleton::m_Instance.GetSeriousFailReason();
        ASSERT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
        robot->SetReferencingMandatory(false);
        // The initialisation's steps before the timer would start.
        robot->SyncJointVelData();
        robot->UpdateKinematics();
        robot->programMemory.Initialize(robot->kinematic->clone(), &robot->workingState);
        robot->SetOverride(project->override);
        robot->ipo.replayMode = project->repeat ? IPO::REPEAT : IPO::SINGLE;
        robot->hardwareBusy = false; // as the start of the timer leaves it
        // The main loop connects the bus; then the motors go on.
        robot->hardwareProtocol->Connect();
        robot->EnableMotors(true);
        Tick(10);
    }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }

    // Loads Demo.xml, starts it and ticks up to its end; `onTick` sees the
    // robot after every cycle.
    template <typename OnTick>
    void RunDemo(OnTick onTick, char const* program = "Demo.xml") {
        robot->LoadProgramAndStartAsync(program, IPO::USER);
        auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (!robot->ipo.running && logs.Count(LogLevel::ERROR) == 0 && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::yield();
        }
        ASSERT_TRUE(robot->ipo.running) << program << " did not start";
        // The path is planned on its own thread: tick until the end, at most
        // five simulated minutes, within a generous real deadline.
        int const maxTicks = 5 * 60 * 1000 / robot->cycleTimeMs;
        int ticks = 0;
        while (robot->ipo.GetRunState() != IPO::STOPPED && ticks < maxTicks &&
               std::chrono::steady_clock::now() < deadline + std::chrono::seconds(120)) {
            Tick();
            onTick();
            ++ticks;
            std::this_thread::yield();
        }
        ASSERT_EQ(robot->ipo.GetRunState(), IPO::STOPPED) << "after " << ticks << " cycles";
        Tick();
        onTick();
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
    std::shared_ptr<RobotMaster> robot;
    std::unique_ptr<ProjectManager> project;
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};

private:
    Tarvik::Test::ScopedCwd m_Cwd;
    fs::path m_OldRoot;
    std::string m_OldGripper;
};

TEST_F(SampleProgram, DemoRunsToItsEndOnItsLastTarget) {
    ASSERT_NO_FATAL_FAILURE(StartUp());
    ASSERT_EQ(robot->workingState.hardwareStateText, "NoError") << "the motors are not enabled";

    // The load runs on a thread of its own; the program starts when it is done.
    ASSERT_NO_FATAL_FAILURE(RunDemo([] {}));

    // One acknowledgement per command reached, the loop's two passes
    // included, then the end, and nothing else.
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, 0, "Demo.xml", "PLAN"}));
    std::vector<int> acknowledged;
    for (size_t i = 0; i + 1 < events.size(); ++i) {
        EXPECT_EQ(events[i].type, ExecAck) << "event " << i << ": " << events[i].text;
        EXPECT_EQ(events[i].program, 0) << "event " << i;
        acknowledged.push_back(events[i].command);
    }
    // 0 comment, 1 output, 2 joint, 3 line, 4 arc, 5 loop, 6 and 7 the dips,
    // 8 wait, 9 output, 10 the last line.
    EXPECT_EQ(acknowledged, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 5, 6, 7, 5, 8, 9, 10}));
    EXPECT_EQ(robot->ipo.programs.at(0).commands.back()->m_Name, "CommandLinear");
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);

    // The arm stands on the last target: the pose of its joints is the
    // target, and the joints are the ones the arm's model gives for it.
    float joints[9];
    std::copy(std::begin(robot->workingState.posJointSetPoint), std::end(robot->workingState.posJointSetPoint), joints);
    auto model = robot->kinematic->clone();
    model->SetJoints(joints, false);
    DataTypes::Vector3 const position = model->pose.GetTranslation();
    EXPECT_NEAR(position.x, kLastTarget[0], 0.05);
    EXPECT_NEAR(position.y, kLastTarget[1], 0.05);
    EXPECT_NEAR(position.z, kLastTarget[2], 0.05);
    float abc[3];
    model->pose.GetABCDeg(&abc[0], &abc[1], &abc[2]);
    for (int i = 0; i < 3; ++i) {
        EXPECT_NEAR(AngleDifference(abc[i], kLastOrientation[i]), 0.0f, 0.05) << "ABC"[i];
    }
    float solved[9]{};
    robot->kinematic->TranslateCartBaseToJoints({kLastTarget[0], kLastTarget[1], kLastTarget[2]},
                                                {kLastOrientation[0], kLastOrientation[1], kLastOrientation[2]},
                                                solved);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(joints[i], solved[i], 0.01) << "A" << i + 1;
    }
    EXPECT_TRUE(robot->workingState.digitalOutputs[kGripperCloseOutput]) << "the gripper was not closed";
}

TEST_F(SampleProgram, PathDemoFollowsThePlateAndVisitsTheDrillPoints) {
    ASSERT_NO_FATAL_FAILURE(StartUp());
    int contourTicks = 0;
    int drillVisits = 0;
    bool drilling = false;
    double lastIndex = -1.0;
    int indexSteps = 0;
    ASSERT_NO_FATAL_FAILURE(RunDemo(
        [&] {
            DataTypes::RobotState const& state = robot->workingState;
            if (state.digitalOutputs[3]) {
                ++contourTicks;
                // Along a contour the tool stays on the plate's height; the
                // output follows one cycle late, by at most one travel step.
                EXPECT_NEAR(state.posCartRobot.GetTranslation().z, 300.0f, 0.4f);
            }
            if (state.digitalOutputs[4] && !drilling) {
                ++drillVisits;
            }
            drilling = state.digitalOutputs[4];
            double const index = robot->programMemory.GetVariable(Programs::SYSTEM_VARIABLE_PATH_INDEX).value;
            if (index != lastIndex) {
                ++indexSteps;
                lastIndex = index;
            }
        },
        "PathDemo.xml"));
    std::vector<Event> const events = EventRecorder::Take();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back(), (Event{ExecEnd, -1, 0, "PathDemo.xml", "PLAN"}));
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
    // Plate and hole at 40 mm/s: well over a thousand cycles with the output on.
    EXPECT_GT(contourTicks, 1000);
    EXPECT_EQ(drillVisits, 3);
    EXPECT_GT(indexSteps, 10);
    EXPECT_DOUBLE_EQ(lastIndex, -1.0);
    EXPECT_FALSE(robot->workingState.digitalOutputs[3]);
    EXPECT_FALSE(robot->workingState.digitalOutputs[4]);
}

using Point = DataTypes::Vector3;
using JointValues = std::array<float, 9>;

// Distance of p from the segment a-b, mm.
double SegmentDistance(Point const& p, Point const& a, Point const& b) {
    double const abx = b.x - a.x, aby = b.y - a.y, abz = b.z - a.z;
    double const apx = p.x - a.x, apy = p.y - a.y, apz = p.z - a.z;
    double const len2 = abx * abx + aby * aby + abz * abz;
    double f = len2 > 0.0 ? (apx * abx + apy * aby + apz * abz) / len2 : 0.0;
    f = std::clamp(f, 0.0, 1.0);
    double const dx = apx - f * abx, dy = apy - f * aby, dz = apz - f * abz;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// The tool centre points of a run of joint set-points, densified: between
// two set-points the joints are interpolated in steps that move the tool at
// most 0.05 mm, so that the polyline follows the curve the run passed (a
// joint move is a straight line in joint space, and within one cycle of a
// Cartesian move the joints are nearly so).
std::vector<Point> DenseTcpPath(Kinematic::RobotKinematic& model, std::vector<JointValues> const& run) {
    std::vector<Point> path;
    auto tcp = [&model](JointValues const& q) {
        float joints[9];
        std::copy(q.begin(), q.end(), joints);
        model.SetJoints(joints, false);
        return model.pose.GetTranslation();
    };
    for (size_t i = 0; i < run.size(); ++i) {
        Point const end = tcp(run[i]);
        if (i > 0) {
            int const steps = static_cast<int>(std::ceil((end - path.back()).Length() / 0.05));
            for (int k = 1; k < steps; ++k) {
                JointValues q;
                float const f = static_cast<float>(k) / static_cast<float>(steps);
                for (int j = 0; j < 9; ++j) {
                    q[static_cast<size_t>(j)] =
                        run[i - 1][static_cast<size_t>(j)] +
                        f * (run[i][static_cast<size_t>(j)] - run[i - 1][static_cast<size_t>(j)]);
                }
                path.push_back(tcp(q));
            }
        }
        path.push_back(end);
    }
    return path;
}

// Largest distance of the points of `run` from the polyline `path`, which
// they follow in order: each point is matched within a window around the
// last match, so that the dips, which pass the same places twice, are
// compared with their own pass.
double LargestDeviation(std::vector<Point> const& run, std::vector<Point> const& path) {
    double largest = 0.0;
    size_t cursor = 0;
    for (Point const& p : run) {
        double best = 1e30;
        size_t bestIndex = cursor;
        size_t const from = cursor > 50 ? cursor - 50 : 0;
        size_t const to = std::min(path.size() - 1, cursor + 4000);
        for (size_t i = from; i < to; ++i) {
            double const d = SegmentDistance(p, path[i], path[i + 1]);
            if (d < best) {
                best = d;
                bestIndex = i;
            }
        }
        cursor = bestIndex;
        largest = std::max(largest, best);
    }
    return largest;
}

// The joint set-points of every cycle in which the demo moved, recorded
// when it was planned with the path generator's original blend tables. The
// blends and joint moves may be timed differently now, but the tool must
// follow the same curves.
TEST_F(SampleProgram, DemoFollowsItsRecordedPath) {
    // The recording starts where the sample arm then started, folded with
    // its wrist above the base; the demo's first joint move leaves from there.
    fs::path const projectFile = dir.Path() / "Data" / "Projects" / "Grendle.prj";
    std::string project;
    {
        std::ifstream in(projectFile, std::ios::binary);
        project.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    std::string const home = "Homepos=\"0 0 0 0 90 0 0 0 0\"";
    std::size_t const at = project.find(home);
    ASSERT_NE(at, std::string::npos);
    project.replace(at, home.size(), "Homepos=\"0 -90 90 0 90 0 0 0 0\"");
    std::ofstream(projectFile, std::ios::trunc) << project;
    ASSERT_NO_FATAL_FAILURE(StartUp());
    std::vector<JointValues> run;
    ASSERT_NO_FATAL_FAILURE(RunDemo([&] {
        JointValues q;
        std::copy(std::begin(robot->workingState.posJointSetPoint), std::end(robot->workingState.posJointSetPoint),
                  q.begin());
        if (run.empty() || q != run.back()) {
            run.push_back(q);
        }
    }));

    fs::path const fixture = Source / "app" / "tests" / "fixtures" / "DemoJointPath.txt";
    if (char const* out = std::getenv("TARVIK_RECORD_DEMO_PATH")) {
        std::ofstream file(out);
        file.precision(5);
        file << std::fixed;
        for (JointValues const& q : run) {
            for (size_t j = 0; j < q.size(); ++j) {
                file << (j > 0 ? " " : "") << q[j];
            }
            file << '\n';
        }
        GTEST_SKIP() << "recorded " << run.size() << " set-points into " << out;
    }
    std::vector<JointValues> recorded;
    std::ifstream file(fixture);
    ASSERT_TRUE(file) << fixture;
    JointValues q;
    while (file >> q[0] >> q[1] >> q[2] >> q[3] >> q[4] >> q[5] >> q[6] >> q[7] >> q[8]) {
        recorded.push_back(q);
    }
    ASSERT_GT(recorded.size(), 100u);

    auto model = robot->kinematic->clone();
    std::vector<Point> const now = DenseTcpPath(*model, run);
    std::vector<Point> const before = DenseTcpPath(*model, recorded);
    // Every point of the run lies on the recorded path, and the run covers
    // all of it up to the same end.
    EXPECT_LE(LargestDeviation(now, before), 0.01);
    EXPECT_LE(LargestDeviation(before, now), 0.01);
    EXPECT_LE((now.back() - before.back()).Length(), 0.01);
}

} // namespace
} // namespace Tarvik
