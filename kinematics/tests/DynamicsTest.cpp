// The Lagrangian joint models and the collision monitor: static forces,
// the stop threshold, the dead band and limits of the force jog, the start
// of monitoring, the CSV file and the robot ini section.

#include "state/StateSingleton.h"
#include "kinematics/dynamics/DynamicControl.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <thread>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Tarvik::Dynamics {
namespace {

using Joints = double[DynamicState::JointCount];
using namespace std::chrono_literals;
using Logging::LogLevel;

constexpr double Pi = 3.14159265358979323846;

// Set point and measured position are the same, so there is no following error. Joints that are
// not given keep the defaults of RobotState, and the list must not be longer than its joint
// arrays. The default text is one that the monitor accepts.
DataTypes::RobotState StateAt(std::vector<double> const& setPoints, std::string const& text = "NoError") {
    DataTypes::RobotState state;
    for (std::size_t i = 0; i < setPoints.size(); ++i) {
        state.posJointSetPoint[i] = static_cast<float>(setPoints[i]);
        state.posJointCurrent[i] = static_cast<float>(setPoints[i]);
    }
    state.hardwareStateText = text;
    return state;
}

// The elements belong to the document, so the caller has to keep the returned pointer for as long
// as it uses an element from it.
std::unique_ptr<tinyxml2::XMLDocument> Parse(std::string const& xml) {
    auto document = std::make_unique<tinyxml2::XMLDocument>();
    EXPECT_EQ(document->Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
    return document;
}

// --- models ---

struct StaticForceCase {
    std::string name;
    std::string dynamic; // the Dynamic element
    std::string type;    // "1Axis" or "3Axis" or "none"
    std::vector<double> positions;
    std::vector<double> forces; // expected model force per joint, at rest
};

// A type other than the two named ones gives the model without forces, which takes no parameters.
std::shared_ptr<Lagrangian> Build(std::string const& type, tinyxml2::XMLElement const* dynamic) {
    if (type == "1Axis") {
        return std::make_shared<Lagrangian1Axis>(dynamic);
    }
    if (type == "3Axis") {
        return std::make_shared<Lagrangian3Axes>(dynamic);
    }
    return std::make_shared<NoLagrangian>();
}

TEST(LagrangianModels, StaticForcesAreThePerDegreeSlopeOfThePotential) {
    double const g = 9.807;
    // Worked values: one axis at 90 degrees gives 9.807 * 0.2 * pi / 180 = 0.0342, negative. On
    // joint 2 at -30 degrees, 2 kg at 0.1 m and a sine of 0.5 give +0.0171. The two default links
    // held out level give -9.807 * 0.4 = -3.92 at the shoulder and -0.98 at the elbow. The longer
    // link lying level gives -1.84 at both joints, since the upright first link adds nothing.
    std::vector<StaticForceCase> const cases{
        {"none", "<Dynamic/>", "none", {10, 20, 30}, {0, 0, 0, 0, 0, 0, 0, 0, 0}},
        // -d/dq (g r m cos q) per degree at 90 degrees
        {"one axis at 90", "<Dynamic><Lagrangian1Axis Radius='200' Mass='1' Gravity='9.807'/></Dynamic>", "1Axis",
         {90}, {-g * 0.2 * Pi / 180.0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"one axis on joint 2", "<Dynamic><Lagrangian1Axis Radius='100' Mass='2' Axis='2'/></Dynamic>", "1Axis",
         {90, 90, -30}, {0, 0, g * 0.2 * 0.5 * Pi / 180.0, 0, 0, 0, 0, 0, 0}},
        {"two links upright", "<Dynamic><Lagrangian3Axes/></Dynamic>", "3Axis", {45, 0, 0}, {0, 0, 0}},
        // 180/pi cancels the per-degree step: -g (L1 (m1/2 + m2) sin t1 + m2 L2/2 sin t2)
        {"shoulder horizontal", "<Dynamic><Lagrangian3Axes/></Dynamic>", "3Axis", {0, 90, 0},
         {0, -g * (0.2 * 1.5 + 0.1), -g * 0.1}},
        {"elbow horizontal",
         "<Dynamic><Lagrangian3Axes JointLength1='300' Mass1='2' JointLength2='250' Mass2='1.5'/></Dynamic>", "3Axis",
         {30, 0, 90}, {0, -g * 1.5 * 0.25 / 2.0, -g * 1.5 * 0.25 / 2.0}},
    };
    for (StaticForceCase const& c : cases) {
        SCOPED_TRACE(c.name);
        auto document = Parse(c.dynamic);
        auto model = Build(c.type, document->FirstChildElement("Dynamic"));
        DynamicState state;
        std::vector<double> p = c.positions;
        // Fills up to nine joints with zeros, so that a case just has to name the leading ones.
        p.resize(9, 0.0);
        DataTypes::RobotState robot = StateAt(p);
        auto const now = SystemClock::now();
        // Three updates are needed for a state at rest. The first sees a jump from 0 to the given
        // position, the second sees that speed fall back to 0, and the third finds neither speed
        // nor acceleration, which leaves the static force alone.
        model->UpdateDynamicState(state, robot, now, 10ms);
        model->UpdateDynamicState(state, robot, now + 10ms, 10ms);
        model->UpdateDynamicState(state, robot, now + 20ms, 10ms);
        for (std::size_t i = 0; i < c.forces.size(); ++i) {
            EXPECT_NEAR(state.modelForces[i], c.forces[i], 2e-3) << "joint " << i;
        }
        // Compared exactly: without a model the energies must stay at 0 and not merely come close
        // to it.
        if (c.type == "none") {
            EXPECT_EQ(state.kineticEnergy, 0.0);
            EXPECT_EQ(state.potentialEnergy, 0.0);
        }
    }
}

// Lengths are given in millimetres and kept in metres, offsets are given in degrees and kept in
// radians. JointLength2 is absent from the element and so shows its default of 0.2 m.
TEST(LagrangianModels, ReadsTheirParametersInFileUnits) {
    auto document = Parse("<Dynamic><Lagrangian1Axis Radius='200' Mass='3' Gravity='9.81' Axis='4'/>"
                          "<Lagrangian3Axes JointLength1='350' Offset1='90' Offset2='-45' AxisScale2='-1' "
                          "Friction1='0.5'/></Dynamic>");
    Lagrangian1Axis const one(document->FirstChildElement("Dynamic"));
    EXPECT_DOUBLE_EQ(one.Radius, 0.2);
    EXPECT_DOUBLE_EQ(one.Mass, 3.0);
    EXPECT_EQ(one.Axis, 4);
    EXPECT_EQ(one.FirstRelevantAxis(), 4u);
    Lagrangian3Axes const three(document->FirstChildElement("Dynamic"));
    EXPECT_DOUBLE_EQ(three.JointLength1, 0.35);
    EXPECT_DOUBLE_EQ(three.JointLength2, 0.2);
    EXPECT_NEAR(three.Offset1, Pi / 2.0, 1e-12);
    EXPECT_NEAR(three.Offset2, -Pi / 4.0, 1e-12);
    EXPECT_EQ(three.AxisScale2, -1.0);
    // Not initialised on purpose of the check on joint 3: its 0 has to be written by
    // ComputeFriction, although the arm model has no friction there.
    Joints out;
    Joints const velocities{1, 2, 3, 4, 0, 0, 0, 0, 0};
    Joints const positions{};
    three.ComputeFriction(out, positions, velocities, SystemClock::now());
    // Friction works against the motion: a coefficient of 0.5 at a speed of 2 gives -1.
    EXPECT_EQ(out[1], -1.0);
    EXPECT_EQ(out[3], 0.0);
}

TEST(LagrangianModels, AnAxisOutsideTheJointsIsRefused) {
    // 9 is the first index past the nine joints, -1 the first below them. The model falls back to
    // axis 0 and logs a single error.
    for (char const* axis : {"9", "-1", "100"}) {
        Tarvik::Test::LogCapture log;
        auto document = Parse(std::string("<Dynamic><Lagrangian1Axis Axis='") + axis + "'/></Dynamic>");
        Lagrangian1Axis const one(document->FirstChildElement("Dynamic"));
        EXPECT_EQ(one.Axis, 0) << axis;
        EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 1) << axis;
    }
}

TEST(LagrangianModels, TheStateNeedsTwoUpdatesAndStartsFromZero) {
    // Built without an element, so it works with its defaults; the energy at the end of the test
    // shows them as 9.807 and 0.2.
    Lagrangian1Axis const model;
    DynamicState state;
    EXPECT_FALSE(state.get_IsDataValid());
    auto const now = SystemClock::now();
    DataTypes::RobotState robot = StateAt({90});
    model.UpdateDynamicState(state, robot, now, 10ms);
    EXPECT_FALSE(state.get_IsDataValid());
    // The first update sees a jump from 0 to 90 degrees within one cycle.
    EXPECT_DOUBLE_EQ(state.velocities[0], 9000.0);
    // The joint has not moved since the first update, so the speed drops to 0, and the second
    // update makes the data valid.
    model.UpdateDynamicState(state, robot, now + 10ms, 10ms);
    EXPECT_TRUE(state.get_IsDataValid());
    EXPECT_EQ(state.velocities[0], 0.0);

    // A restart without history forgets the jump and the count.
    model.InitializeDynamicState(state, StateAt({45}), now);
    EXPECT_FALSE(state.get_IsDataValid());
    EXPECT_EQ(state.positions[0], 45.0);
    EXPECT_EQ(state.velocities[0], 0.0);
    // The energy is there straight after initialising, before an update: 1.9614 * cos(45 degrees)
    // = 1.387.
    EXPECT_NEAR(state.potentialEnergy, 9.807 * 0.2 * std::cos(Pi / 4.0), 1e-12);
}

// --- the monitor ---

class DynamicsMonitor : public ::testing::Test {
protected:
    // The root path decides where relative log files end up, so it is turned to the temporary
    // directory. The clock returns a member that moves when a test moves it, which makes times and
    // row stamps repeatable.
    void SetUp() override {
        m_OldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = dir.Path();
        monitor.SetClock([this] { return now; });
    }
    // The singleton outlives the test, so the old path has to be put back for the tests that
    // follow.
    void TearDown() override { StateSingleton::m_Instance.rootPath = m_OldRoot; }

    // Writes a robot ini file with this Dynamic element and initialises the monitor with it.
    void Configure(std::string const& dynamic, std::string const& extra = "") {
        std::string const path = (dir / "robot.xml").string();
        // The stream is a temporary: it is destroyed at the end of this statement, which closes
        // the file before Initialize opens it. The cycle time of 10 ms matches the step that Cycle
        // makes.
        std::ofstream(path) << "<Robot><BusConfiguration CycleTimeMS='10'/>" << extra << dynamic << "</Robot>";
        monitor.Initialize(path, DataTypes::RobotState());
    }

    // One cycle 10 ms after the last, long after enabling.
    bool Cycle(DataTypes::RobotState const& robot, std::chrono::nanoseconds sinceEnable = 10s) {
        // The clock is moved first, so that Update sees a full cycle time since the call before.
        now += 10ms;
        return monitor.Update(robot, jog, sinceEnable);
    }

    // The start cycle and the two updates the data need: the third cycle is
    // the first compared one.
    bool ThreeCycles(DataTypes::RobotState const& robot) {
        bool result = true;
        // Ends at the first refusal, so that a later cycle can't hide it.
        for (int i = 0; i < 3 && result; ++i) {
            result = Cycle(robot);
        }
        return result;
    }

    // A file that can't be opened gives an empty text, which then fails in the comparison of the
    // caller.
    std::string ReadFile(std::string const& name) {
        std::ifstream in(dir / name);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }

    // Declared before the monitor and therefore destroyed after it, so the monitor has closed its
    // file when the directory goes.
    Tarvik::Test::TempDir dir;
    Kinematic::ArmTest::SystemStateGuard guard;
    DynamicControl monitor;
    SystemClock::time_point now{SystemClock::now()};
    float jog[9]{};

private:
    std::filesystem::path m_OldRoot;
};

// A massless model predicts no force at all, so the deviation is the
// measured force alone.
std::string const MasslessOneAxis =
    "<Dynamic DynamicType='1Axis' LogIntervalFile='-1' StartDelay='1'><Lagrangian1Axis Mass='0'/>";

TEST_F(DynamicsMonitor, StopsOnlyBeyondTheAllowedDeviation) {
    struct Case {
        double scale;
        int current;
        bool stops;
    };
    // The limit itself is still allowed: 1.0 * 10 = 10 passes, 1.01 * 10 = 10.1 stops. The sign
    // does not matter, as -10.1 and -11 stop too. The currents are integers, so the step just past
    // the limit is made with the scale.
    for (Case const& c : std::vector<Case>{{1.0, 10, false}, {1.01, 10, true}, {-1.01, 10, true}, {1.0, -10, false},
                                           {1.0, -11, true}, {1.0, 0, false}}) {
        SCOPED_TRACE(std::to_string(c.scale) + " x " + std::to_string(c.current));
        // MasslessOneAxis leaves its Dynamic element open. The axis elements and the closing tag
        // have to be added by the test.
        Configure(MasslessOneAxis + "<DynamicAxis AxisIndex='0' StopEnabled='true' StopForce='10' ScaleCurrToForce='" +
                  std::to_string(c.scale) + "'/></Dynamic>");
        Tarvik::Test::LogCapture log;
        DataTypes::RobotState robot = StateAt({0});
        robot.currentJoints[0] = c.current;
        EXPECT_EQ(ThreeCycles(robot), !c.stops);
        if (c.stops) {
            char line[160];
            // Expects the size of the deviation without its sign, so for -1.01 * 10 the line reads
            // 10.1 Nm > 10.0 Nm.
            std::snprintf(line, sizeof line,
                          "DynamicControl: Joint 0 exceeded allowed torque deviation from model: %.1lf Nm > 10.0 Nm",
                          std::fabs(c.scale * c.current));
            EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, line));
        }
    }
}

TEST_F(DynamicsMonitor, ForceJogHasADeadBandAGainAndLimits) {
    struct Case {
        int deviation; // model - measured force
        double maxJog;
        bool active;
        float jogBefore;
        float jogAfter;
    };
    // Beyond the dead band of 2, the excess is multiplied by JogScale and limited to MaxJog. A
    // deviation of 5 gives (5 - 2) * 5 = 15, or 10 with MaxJog 10, and -30 gives -140, cut to -50.
    // The result is added to the jog and the sum kept within 100: 95 + 15 becomes 100. With force
    // control off nothing is added, but the limit still holds, so 150 becomes 100.
    std::vector<Case> const cases{
        {1, 50, true, 0, 0},      {2, 50, true, 0, 0},     {-2, 50, true, 0, 0},      {5, 50, true, 0, 15},
        {-5, 50, true, 0, -15},   {5, 10, true, 0, 10},    {-30, 50, true, 0, -50},   {5, 50, true, 95, 100},
        {-5, 50, true, -90, -100}, {5, 50, false, 0, 0},   {5, 50, false, 150, 100},  {0, 50, false, -120, -100},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.deviation) + " max " + std::to_string(c.maxJog) + (c.active ? " on" : " off"));
        // ScaleCurrToForce -1: the deviation equals the current.
        Configure("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0'>"
                  "<Lagrangian3Axes Mass1='0' Mass2='0'/>"
                  "<DynamicAxis AxisIndex='1' JogEnabled='true' MinJogForce='2' JogScale='5' MaxJog='" +
                  std::to_string(c.maxJog) + "' ScaleCurrToForce='-1'/></Dynamic>");
        // Allowed follows from the JogEnabled of an axis in the ini file, while active is the
        // switch used at run time.
        EXPECT_TRUE(monitor.forceControlAllowed);
        monitor.forceControlActive = c.active;
        DataTypes::RobotState robot = StateAt({0, 0, 0});
        robot.currentJoints[1] = c.deviation;
        // The jog array belongs to the fixture and still holds the values of the case before.
        std::fill(std::begin(jog), std::end(jog), 0.0f);
        jog[1] = c.jogBefore;
        // 250 is also beyond the limit of 100, so its survival shows that this joint is not even
        // clamped.
        jog[4] = 250.0f; // not a monitored joint: left alone
        Cycle(robot);
        Cycle(robot);
        // This covers the clamping too: a jog of 150 is still 150 after the first two cycles and
        // becomes 100 in the third.
        EXPECT_EQ(jog[1], c.jogBefore); // nothing compared before two updates
        jog[1] = c.jogBefore;
        EXPECT_TRUE(Cycle(robot));
        EXPECT_FLOAT_EQ(jog[1], c.jogAfter);
        EXPECT_EQ(jog[4], 250.0f);
    }
}

TEST_F(DynamicsMonitor, ACollisionLeavesTheJogOfLaterJointsAlone) {
    Configure("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0'><Lagrangian3Axes Mass1='0' "
              "Mass2='0'/>"
              "<DynamicAxis AxisIndex='0' JogEnabled='true' ScaleCurrToForce='-1'/>"
              "<DynamicAxis AxisIndex='1' StopEnabled='true' StopForce='10'/>"
              "<DynamicAxis AxisIndex='2' JogEnabled='true' ScaleCurrToForce='-1'/></Dynamic>");
    monitor.forceControlActive = true;
    DataTypes::RobotState robot = StateAt({0, 0, 0});
    robot.currentJoints[0] = 5;
    robot.currentJoints[1] = 20;
    robot.currentJoints[2] = 5;
    // The joints are handled in rising order. Joint 0 gets its (5 - 2) * 5 = 15, then joint 1 goes
    // beyond its StopForce of 10 and ends the cycle, so joint 2 keeps 0 although it deviates just
    // as much as joint 0.
    EXPECT_FALSE(ThreeCycles(robot));
    EXPECT_FLOAT_EQ(jog[0], 15.0f);
    EXPECT_EQ(jog[2], 0.0f);
}

TEST_F(DynamicsMonitor, OnlyHealthyRobotsPastTheDelayAreMonitored) {
    Configure(MasslessOneAxis + "<DynamicAxis AxisIndex='0' StopEnabled='true'/></Dynamic>");
    // The texts are compared exactly: a different case or a trailing blank makes a robot count as
    // not healthy.
    for (char const* text : {"NoError", "operation_enabled", "_DEAD", "", "Error", "noerror", "NoError "}) {
        bool const accepted = std::string(text) == "NoError" || std::string(text) == "operation_enabled" ||
                              std::string(text) == "_DEAD";
        DataTypes::RobotState robot = StateAt({0}, text);
        robot.currentJoints[0] = 50;
        // The current of 50 would stop a monitored robot. A true result therefore means that the
        // cycle was skipped, not that the comparison went well.
        EXPECT_EQ(ThreeCycles(robot), !accepted) << '"' << text << '"';
        // Skipped cycles end the monitoring; the next start begins afresh.
        Cycle(StateAt({0}, "Error"));
    }
    // Within the start delay nothing is compared.
    DataTypes::RobotState robot = StateAt({0});
    robot.currentJoints[0] = 50;
    // 999 ms is just short of the StartDelay of 1 s. Ten cycles are well past the three after
    // which a monitored robot would have been stopped.
    for (int i = 0; i < 10; ++i) {
        EXPECT_TRUE(Cycle(robot, 999ms));
    }
}

TEST_F(DynamicsMonitor, EnablingAfterMotionDoesNotStopTheRobot) {
    // The two-link arm held with its shoulder horizontal: the motor carries
    // the static force of about -3.92.
    Configure("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='3'><Lagrangian3Axes/>"
              "<DynamicAxis AxisIndex='0' StopEnabled='true'/><DynamicAxis AxisIndex='1' StopEnabled='true'/>"
              "<DynamicAxis AxisIndex='2' StopEnabled='true'/></Dynamic>");
    DataTypes::RobotState robot = StateAt({40, 90, 0});
    // The measured currents are whole numbers close to the model's static forces of -3.92 and
    // -0.98, so a settled comparison deviates by less than 0.1.
    robot.currentJoints[1] = -4;
    robot.currentJoints[2] = -1;
    // The arm was moved there while the motors were off or within the delay.
    for (int i = 0; i < 100; ++i) {
        EXPECT_TRUE(Cycle(robot, std::chrono::milliseconds(10 * i)));
    }
    // Monitoring begins at exactly 3 s. If it started from a state at zero, the shoulder's 90
    // degrees would look like a jump within one cycle, and the forces predicted from it would stop
    // the robot. The start has to take over the present position.
    for (int i = 0; i < 200; ++i) {
        ASSERT_TRUE(Cycle(robot, 3s + std::chrono::milliseconds(10 * i))) << "cycle " << i;
    }
    DynamicState const state = monitor.GetState();
    // After 200 cycles at rest the filter has to have settled on the static force, -9.807 * 0.4 =
    // -3.92.
    EXPECT_NEAR(state.modelForceFilters[1].GetAverage(), -9.807 * 0.4, 1e-2);
}

TEST_F(DynamicsMonitor, TheOneAxisModelIsComparedOnItsAxis) {
    Configure("<Dynamic DynamicType='1Axis' LogIntervalFile='-1' StartDelay='0'><Lagrangian1Axis Axis='2'/>"
              "<DynamicAxis AxisIndex='0' StopEnabled='true'/><DynamicAxis AxisIndex='2' StopEnabled='true' "
              "StopForce='1'/></Dynamic>");
    // Joint 0 carries a large current but is not covered; joint 2 matches its model.
    DataTypes::RobotState robot = StateAt({0, 0, 90});
    // StopEnabled is set for joint 0 as well, so the model's range of axes is what keeps this
    // current out of the comparison.
    robot.currentJoints[0] = 500;
    robot.currentJoints[2] = 0; // model force -0.034
    EXPECT_TRUE(ThreeCycles(robot));
    // One more cycle is enough here, because the monitoring is already running and its data are
    // valid.
    robot.currentJoints[2] = 5;
    EXPECT_FALSE(Cycle(robot));
}

TEST_F(DynamicsMonitor, AxisIndicesOutsideTheJointsAreRefused) {
    Tarvik::Test::LogCapture log;
    Configure(MasslessOneAxis +
              "<DynamicAxis AxisIndex='9' JogEnabled='true'/><DynamicAxis AxisIndex='-1' StopEnabled='true'/>"
              "<DynamicAxis AxisIndex='0' StopEnabled='true'/><DynamicAxis AxisIndex='0'/></Dynamic>");
    // One error for index 9 and one for -1. The JogEnabled of the refused element must not count
    // either, so force control stays disallowed.
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 2);
    EXPECT_FALSE(monitor.forceControlAllowed);
    // The later element for joint 0 replaces the earlier one.
    EXPECT_FALSE(monitor.GetState().StopEnabled[0]);
}

TEST_F(DynamicsMonitor, WritesTheCsvHeaderAndARowPerMonitoredCycle) {
    // The directory has to exist beforehand: the monitor reports a missing one as an error and
    // switches the output off.
    std::filesystem::create_directories(dir / "logs");
    Configure("<Dynamic DynamicType='3Axis' StartDelay='0' LogFile='logs/dyn.csv'><Lagrangian3Axes/>"
              "<DynamicAxis AxisIndex='1' ScaleCurrToForce='2'/></Dynamic>");
    ASSERT_TRUE(monitor.IsFileOutputOn());
    DataTypes::RobotState robot = StateAt({10, 20, 30});
    robot.currentJoints[1] = 7;
    for (int i = 0; i < 4; ++i) {
        Cycle(robot);
    }
    // Moves the clock without a cycle, so the last row shows that the stamp follows the clock and
    // not the number of cycles.
    now += 2s;
    Cycle(robot);
    // Without this the file could be read before the waiting rows have reached it.
    monitor.FlushRows(); // the writer thread writes them now
    std::string const text = ReadFile("logs/dyn.csv");
    std::istringstream lines(text);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line, "time; SetPos1; RealPos1; Current1; MeasF1; PredF1; SetPos2; RealPos2; Current2; MeasF2; PredF2; "
                    "SetPos3; RealPos3; Current3; MeasF3; PredF3; KinEn; PotEn;");
    std::vector<std::string> rows;
    while (std::getline(lines, line)) {
        rows.push_back(line);
    }
    // Four cycles and the one after the pause. The first two also write a row, although nothing is
    // compared in them yet.
    ASSERT_EQ(rows.size(), 5u);
    // time, five values for each of the three joints, two energies
    std::string const& last = rows.back();
    EXPECT_EQ(std::count(last.begin(), last.end(), ';'), 1 + 3 * 5 + 2);
    // The stamp is 4 * 0.01 + 2 + 0.01 = 2.05 s after Initialize. A match at position 0 means that
    // the row begins with this text.
    EXPECT_EQ(last.rfind("2.0500 ;10.000000 ;10.000000 ;0.000000 ;0.000000 ;", 0), 0u) << last;
    // Joint 1 carries a current of 7 and a scale of 2, hence the measured force of 14.
    EXPECT_NE(last.find(";20.000000 ;20.000000 ;7.000000 ;14.000000 ;"), std::string::npos) << last;
}

// The row as the monitor has always formatted it, from the state after the
// cycle: the seconds since the start, five values per joint of the model,
// the two energies.
std::string ExpectedRow(DynamicState const& s, double seconds, unsigned joints) {
    std::string row;
    char value[64];
    // Appends one value. Each format passed in must take exactly one double, and the buffer is
    // reused from call to call.
    auto add = [&](char const* format, double v) {
        std::snprintf(value, sizeof value, format, v);
        row += value;
    };
    add("%4.4f ;", seconds);
    for (unsigned i = 0; i < joints; ++i) {
        add("%lf ;", s.positions[i]);
        add("%lf ;", s.measuredPositions[i]);
        add("%lf ;", static_cast<double>(s.currentFilters[i].GetAverage()));
        add("%lf ;", static_cast<double>(s.measuredForceFilters[i].GetAverage()));
        add("%lf ;", static_cast<double>(s.modelForceFilters[i].GetAverage()));
    }
    add("%lf ;", s.kineticEnergy);
    add("%lf ;", s.potentialEnergy);
    return row;
}

// A moving arm with changing currents, a row every cycle (no LogIntervalFile),
// and the models of three, one and no joints: the file holds the header and
// then exactly the rows of the monitored cycles, in order, each as formatted
// before.
TEST_F(DynamicsMonitor, TheCsvRowsKeepTheirFormatRowByRow) {
    struct Case {
        std::string dynamic;
        unsigned joints;
    };
    // LogInterval switches off the output to the log, not the file. The number of joints sets how
    // many groups of five values a row has; for the model without joints just the time and the two
    // energies remain.
    std::vector<Case> const cases{
        {"<Dynamic DynamicType='3Axis' LogInterval='-1' StartDelay='0'><Lagrangian3Axes Mass1='2' Mass2='1.5'/>"
         "<DynamicAxis AxisIndex='0' ScaleCurrToForce='0.5'/><DynamicAxis AxisIndex='1' ScaleCurrToForce='2'/>"
         "<DynamicAxis AxisIndex='2' ScaleCurrToForce='-1.25'/></Dynamic>",
         3},
        {"<Dynamic DynamicType='1Axis' LogInterval='-1' StartDelay='0'><Lagrangian1Axis Mass='0.7'/>"
         "<DynamicAxis AxisIndex='0' ScaleCurrToForce='3'/></Dynamic>",
         1},
        {"<Dynamic DynamicType='none' LogInterval='-1' StartDelay='0'/>", 0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.dynamic);
        std::string const path = (dir / "robot.xml").string();
        std::ofstream(path, std::ios::trunc) << "<Robot><BusConfiguration CycleTimeMS='10'/>" << c.dynamic << "</Robot>";
        // Taken right before Initialize while the clock stands still, so it equals the zero point
        // of the row stamps.
        SystemClock::time_point const start = now;
        std::vector<std::string> expected;
        {
            // The monitor lives in this block so that its end writes the waiting rows and closes
            // the file before it is read below.
            DynamicControl local;
            local.SetClock([this] { return now; });
            local.Initialize(path, DataTypes::RobotState());
            ASSERT_TRUE(local.IsFileOutputOn());
            for (int cycle = 0; cycle < 300; ++cycle) {
                now += 10ms;
                double const t = cycle * 0.01;
                // Curves with different speeds make velocities, accelerations and energies differ
                // from row to row, so a row that is lost, repeated or out of order can't go
                // unnoticed.
                DataTypes::RobotState robot = StateAt({40.0 * std::sin(t), -25.0 + 10.0 * std::cos(2.0 * t),
                                                       60.0 * std::sin(0.5 * t) + 0.123456789});
                for (int j = 0; j < 3; ++j) {
                    // A lag of 0.01, 0.02 and 0.03 degrees keeps the columns for set and measured
                    // position apart, so swapping them would show.
                    robot.posJointCurrent[j] = robot.posJointSetPoint[j] + static_cast<float>(0.01 * (j + 1));
                    robot.currentJoints[j] = static_cast<int>(800.0 * std::sin(3.0 * t + j)) - 17 * j;
                }
                ASSERT_TRUE(local.Update(robot, jog, 10s));
                // The state has to be read directly after its cycle, since the next Update
                // overwrites it.
                expected.push_back(ExpectedRow(local.GetState(), std::chrono::duration<double>(now - start).count(),
                                               c.joints));
            }
        }
        std::istringstream lines(ReadFile("dynamics.csv"));
        std::string line;
        std::getline(lines, line);
        // The header names three joints for each of the cases, including the models with one joint
        // and with none.
        EXPECT_EQ(line, "time; SetPos1; RealPos1; Current1; MeasF1; PredF1; SetPos2; RealPos2; Current2; MeasF2; "
                        "PredF2; SetPos3; RealPos3; Current3; MeasF3; PredF3; KinEn; PotEn;");
        std::size_t row = 0;
        while (std::getline(lines, line)) {
            // Guards the access to expected. The count after the loop finds the opposite fault,
            // rows that are missing.
            ASSERT_LT(row, expected.size()) << "an extra row: " << line;
            EXPECT_EQ(line, expected[row]) << "row " << row;
            ++row;
        }
        EXPECT_EQ(row, expected.size());
    }
}

TEST_F(DynamicsMonitor, CsvOutputCanBeSwitchedOffOrRefused) {
    // A negative interval for the file switches it off, so that not even the header is written.
    Configure("<Dynamic DynamicType='3Axis' LogIntervalFile='-1' StartDelay='0'/>");
    EXPECT_FALSE(monitor.IsFileOutputOn());
    ThreeCycles(StateAt({0, 0, 0}));
    EXPECT_FALSE(std::filesystem::exists(dir / "dynamics.csv"));

    // One name leaves the root path upwards, the other is absolute. Neither may be used, and the
    // monitor carries on without a file.
    for (char const* name : {"../outside.csv", "/tmp/absolute.csv"}) {
        Tarvik::Test::LogCapture log;
        Configure(std::string("<Dynamic DynamicType='3Axis' StartDelay='0' LogFile='") + name +
                  "'><Lagrangian3Axes/></Dynamic>");
        EXPECT_FALSE(monitor.IsFileOutputOn()) << name;
        // The model's element is present in this ini text because leaving it out would log an
        // error of its own and upset the count.
        EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 1) << name;
        EXPECT_TRUE(log.Contains(Logging::LogLevel::INFO, "DynamicControl: writing to .csv file is DISABLED"));
    }
    EXPECT_FALSE(std::filesystem::exists(dir.Path().parent_path() / "outside.csv"));

    // A file that cannot be created is reported once.
    Tarvik::Test::LogCapture log;
    Configure("<Dynamic DynamicType='3Axis' StartDelay='0' LogFile='missing/dyn.csv'><Lagrangian3Axes/></Dynamic>");
    EXPECT_FALSE(monitor.IsFileOutputOn());
    // The cycles have to go on without trying to open the file again, or the number of errors
    // would grow.
    for (int i = 0; i < 5; ++i) {
        Cycle(StateAt({0, 0, 0}));
    }
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 1);
}

TEST_F(DynamicsMonitor, ReadsTheIniFileAndReportsItsGaps) {
    struct Case {
        std::string name;
        std::string content; // whole file, or empty for a missing file
        std::string line;
        LogLevel level;
        std::string reason;
    };
    std::vector<Case> const cases{
        {"missing", "", "DynamicControl: could not find robot ini file: ", LogLevel::ERROR,
         "31 Robot Ini file not found"},
        {"broken", "<Robot><Dynamic>", "DynamicControl: could not read robot ini file XML code correctly: ",
         LogLevel::ERROR, "32 Robot Ini file not valid"},
        {"no robot", "<Roboter/>",
         "DynamicControl: XML-tag \"Robot\" not found in robot ini file - defaulting to empty lagrangian",
         LogLevel::INFO, ""},
        {"no dynamic", "<Robot/>",
         "DynamicControl: XML-tag \"Dynamic\" not found in XML-tag \"Robot\" - defaulting to empty lagrangian",
         LogLevel::INFO, ""},
        {"no type", "<Robot><Dynamic/></Robot>",
         "DynamicControl: \"DynamicType\" attribute to XML-tag  \"Dynamic\" is missing - defaulting to empty lagrangian",
         LogLevel::INFO, ""},
        {"unknown type", "<Robot><Dynamic DynamicType='2Axis'/></Robot>",
         "DynamicControl: \"DynamicType\" attribute to XML-tag  \"Dynamic\" not recognized - defaulting to empty "
         "lagrangian",
         LogLevel::INFO, ""},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        // A guard per case, as the later cases expect an empty reason and the mode NORMAL although
        // the first two have caused a serious failure.
        Kinematic::ArmTest::SystemStateGuard state;
        Tarvik::Test::LogCapture log;
        std::string const path = (dir / (c.name + ".xml")).string();
        // The missing file is the case with no content: its path is passed on without being
        // written.
        if (!c.content.empty()) {
            std::ofstream(path) << c.content;
        }
        monitor.Initialize(path, DataTypes::RobotState());
        // The messages at error level end with the path of the file, the others stand alone.
        std::string const expected = c.level == LogLevel::ERROR ? c.line + path : c.line;
        EXPECT_TRUE(log.Contains(c.level, expected));
        EXPECT_EQ(state.Reason(), c.reason);
        EXPECT_EQ(state.Mode(), c.reason.empty() ? NORMAL : SERIOUS_FAIL);
        // Gaps in the content are no failure. The monitor still gets a model, one that covers no
        // axes, so that its users need not expect a null pointer.
        if (c.reason.empty()) {
            ASSERT_NE(monitor.GetModel(), nullptr);
            EXPECT_EQ(monitor.GetModel()->CountRelevantAxes(), 0u);
        }
    }
}

TEST_F(DynamicsMonitor, LogsItsConfiguration) {
    Tarvik::Test::LogCapture log;
    Configure("<Dynamic DynamicType='3Axis' LogInterval='-1' LogIntervalFile='0.5' StartDelay='2'>"
              "<DynamicAxis AxisIndex='1' JogEnabled='true' StopEnabled='true' ScaleCurrToForce='0.25' "
              "MinJogForce='1.5' JogScale='4' StopForce='12'/></Dynamic>");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "DynamicControl: LogInterval -1.00 s  FileInterval 0.50 s  Delay 2.00 s"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "DynamicControl: writing to Log is DISABLED"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "DynamicControl: writing to Logfile = \"dynamics.csv\" every 0.50 s"));
    // Joint 0 has no DynamicAxis element and is listed all the same, with both functions off.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "DynamicControl: axis 0 ScaleCurrToForce = 0 Jogging=OFF   Stopping=OFF"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "DynamicControl: axis 1 ScaleCurrToForce = 0.25 Jogging=ON with "
                                             "MinForce = 1.5 MaxForce = 4   Stopping=ON with StopForce = 12 "));
    // A missing model element is logged as an error, but the model is kept and runs on its
    // defaults.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Lagrangian3Axes: tag Lagrangian3Axes not found in robot ini file - "
                                              "using default values of 1kg and 20cm and 9.807N"));
    // The file is created by Initialize already, before the first cycle.
    EXPECT_TRUE(std::filesystem::exists(dir / "dynamics.csv"));
}

} // namespace
} // namespace Tarvik::Dynamics

namespace Tarvik::Dynamics {
namespace {

// The robot master initialises the monitor again (a new robot ini file)
// while the control cycle keeps calling Update, and a command handler
// switches force control: the model and the flags change hands safely.
TEST(DynamicsMonitorThreads, InitialisingAgainWhileTheCycleRuns) {
    Tarvik::Test::TempDir dir;
    std::filesystem::path const oldRoot = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = dir.Path();
    std::string const one = (dir / "one.xml").string();
    std::string const three = (dir / "three.xml").string();
    std::ofstream(one) << "<Robot><Dynamic DynamicType='1Axis' LogIntervalFile='-1' StartDelay='0'><Lagrangian1Axis/>"
                          "<DynamicAxis AxisIndex='0' JogEnabled='true'/></Dynamic></Robot>";
    std::ofstream(three) << "<Robot><Dynamic DynamicType='3Axis' StartDelay='0' LogFile='dyn.csv'><Lagrangian3Axes/>"
                            "<DynamicAxis AxisIndex='1' StopEnabled='true' StopForce='1000'/></Dynamic></Robot>";
    DynamicControl monitor;
    monitor.Initialize(one, DataTypes::RobotState());
    // Both variables are shared between the two threads, hence atomic. The robot state and the jog
    // array belong to the cycle thread alone and need no protection.
    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::thread cycle([&] {
        DataTypes::RobotState robot = StateAt({10, 20, 30});
        float jog[9]{};
        while (!stop) {
            // Neither ini file may stop this robot: the first enables no stop, the second allows a
            // deviation of 1000. A false result would therefore mean that model and limits were
            // mixed up during the change.
            EXPECT_TRUE(monitor.Update(robot, jog, 10s));
            EXPECT_LE(std::fabs(jog[0]), 100.0f);
            monitor.forceControlActive = !monitor.forceControlActive;
            ++cycles;
        }
    });
    for (int i = 0; i < 20; ++i) {
        monitor.Initialize(i % 2 == 0 ? three : one, DataTypes::RobotState());
        // Even rounds load the three-axis file, which enables no jog; odd rounds load the other,
        // which does.
        EXPECT_EQ(monitor.forceControlAllowed.load(), i % 2 != 0);
        int const seen = cycles.load();
        // The cycle goes on with the new model before the next change.
        auto const end = std::chrono::steady_clock::now() + 10s;
        // Waits until the count has risen since Initialize returned. The deadline of 10 s keeps a
        // cycle that hangs from blocking this loop for good.
        while (cycles.load() <= seen && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(1ms);
        }
    }
    // Must come before the join, as the thread runs until it sees this flag.
    stop = true;
    cycle.join();
    EXPECT_GT(cycles.load(), 20);
    StateSingleton::m_Instance.rootPath = oldRoot;
}

// The CSV file is a pipe whose reader does not read: the disk has stalled.
// The cycle goes on all the same (its rows wait for the writer thread, and
// those beyond its ring are lost and counted); once the reader reads, every
// row that was kept arrives.
TEST(DynamicsMonitorThreads, AStalledFileNeverHoldsUpTheCycle) {
    Tarvik::Test::TempDir dir;
    std::filesystem::path const oldRoot = StateSingleton::m_Instance.rootPath;
    StateSingleton::m_Instance.rootPath = dir.Path();
    std::filesystem::path const pipe = dir / "stalled.csv";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    std::string const ini = (dir / "robot.xml").string();
    std::ofstream(ini) << "<Robot><Dynamic DynamicType='3Axis' LogInterval='-1' StartDelay='0' "
                          "LogFile='stalled.csv'><Lagrangian3Axes/></Dynamic></Robot>";

    std::atomic<bool> drain{false};
    std::string received;
    // The reader has to be started before Initialize, because opening a pipe for writing waits
    // until someone opens it for reading.
    std::thread reader([&] {
        int const fd = open(pipe.c_str(), O_RDONLY); // the monitor's open waits for this one
        ASSERT_GE(fd, 0);
        // The pipe is open but not read, so it fills up and the next write to it blocks, as on a
        // stalled disk.
        while (!drain) {
            std::this_thread::sleep_for(1ms);
        }
        char buffer[4096];
        // read returns 0 once the writing end is closed, which ends the loop. A block may end in
        // the middle of a row, so the bytes are collected first and split into lines later.
        for (ssize_t n = 0; (n = read(fd, buffer, sizeof buffer)) > 0;) {
            received.append(buffer, static_cast<std::size_t>(n));
        }
        close(fd);
    });
    // Has to be more than the pipe and the ring can hold together, or no row would be lost and the
    // check on GetLostRows would fail.
    constexpr int Cycles = 3000;
    std::atomic<int> done{0};
    unsigned long long lost = 0;
    std::thread cycle;
    {
        DynamicControl monitor;
        // Atomic, because the cycle thread advances it while the clock function may be called from
        // another thread.
        std::atomic<int64_t> step{0};
        SystemClock::time_point const start = SystemClock::now();
        monitor.SetClock([&] { return start + step.load() * 10ms; });
        monitor.Initialize(ini, DataTypes::RobotState());
        ASSERT_TRUE(monitor.IsFileOutputOn());
        cycle = std::thread([&] {
            DataTypes::RobotState robot = StateAt({10, 20, 30});
            float jog[9]{};
            for (int i = 0; i < Cycles; ++i) {
                ++step; // a second passes every hundred cycles
                // Runs from 10 to 59 and jumps back. No axis has a stop enabled, so Update has to
                // return true in spite of the jumps.
                robot.posJointSetPoint[0] = static_cast<float>(10 + i % 50);
                EXPECT_TRUE(monitor.Update(robot, jog, 10s));
                ++done;
            }
        });
        // The reader is still holding back here, so reaching the full count proves that no cycle
        // waited for the file.
        bool const finished = Tarvik::Test::WaitUntil([&] { return done.load() == Cycles; }, 20s);
        EXPECT_TRUE(finished) << "the cycle waited for the file after " << done.load() << " cycles";
        EXPECT_GT(monitor.GetLostRows(), 0u);
        // Set even when the wait above has failed: a cycle that was blocked by the pipe comes
        // free, and the join below can return.
        drain = true; // the file moves again
        cycle.join();
        // Read after the join, when the count can't grow through further cycles, and before the
        // monitor is gone.
        lost = monitor.GetLostRows();
        EXPECT_LT(lost, static_cast<unsigned long long>(Cycles));
    } // the monitor's end writes the kept rows and closes the file: the reader sees its end
    // Has to follow the end of the block. The reader runs until the monitor closes the pipe, and
    // after the join its text can be read without a lock.
    reader.join();
    std::istringstream lines(received);
    std::string line;
    std::getline(lines, line);
    EXPECT_EQ(line.rfind("time; SetPos1;", 0), 0u);
    int rows = 0;
    while (std::getline(lines, line)) {
        // A full row has 18 semicolons. Another number would mean that a row was cut off or ran
        // into its neighbour when the ring overflowed.
        EXPECT_EQ(std::count(line.begin(), line.end(), ';'), 1 + 3 * 5 + 2) << line;
        ++rows;
    }
    // The header is read beforehand and not counted. Rows received and rows lost have to add up to
    // 3000, so none may vanish without being counted.
    EXPECT_EQ(static_cast<unsigned long long>(rows) + lost, static_cast<unsigned long long>(Cycles));
    StateSingleton::m_Instance.rootPath = oldRoot;
}

} // namespace
} // namespace Tarvik::Dynamics
