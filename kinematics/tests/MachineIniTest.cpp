// Reading the robot ini file of the gantry, delta, SCARA, separate-joint and
// special models: every gap gives its numbered reason and a line naming the
// class, Init completes and the model stays callable. Also the separate-joint
// and the special four-axis models.

#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/RobotKinematicSeparateJoints.h"
#include "kinematics/RobotKinematicSpecial001.h"
#include "kinematics/tests/MachineTestSupport.h"
#include "testsupport/LogCapture.h"

#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace Tarvik::Kinematic {
namespace {

using namespace MachineTest;

// One kinematic class under test, with the sections its ini file needs and the way it reports a
// missing SoftwareMinMax.
struct Model {
    // Has to be declared because the constructor below suppresses the implicit one; the "no
    // Joints" gap uses an empty Model.
    Model() = default;
    // The defaults describe the common case, so a row in AllModels names only what differs. The
    // arguments are positional: to give the last one, a row must spell out those before it.
    Model(std::function<std::unique_ptr<RobotKinematic>()> make_, std::string className_, bool separate_ = false,
          bool linkage_ = false, Logging::LogLevel minMaxLevel_ = Logging::LogLevel::FATAL, std::string kinematic_ = "")
        : make(std::move(make_)), className(std::move(className_)), separate(separate_), linkage(linkage_),
          minMaxLevel(minMaxLevel_), kinematic(std::move(kinematic_)) {}

    // A factory and not an object, because every pairing of model and gap needs a fresh instance
    // without values left from an earlier Init.
    std::function<std::unique_ptr<RobotKinematic>()> make;
    // Must match the class's own kinematicType text and the prefix of its log lines; both are
    // compared with it.
    std::string className;
    // The class reads the joint count from BusConfiguration and can do without a Kinematic line,
    // so the "no Kinematic" gap is skipped for it.
    bool separate = false;
    // The class needs a Linkage line; its absence is a gap only for these models.
    bool linkage = false;
    // Affects the level of the log line only: the reason and the SERIOUS_FAIL mode are expected to
    // be the same for every model.
    Logging::LogLevel minMaxLevel = Logging::LogLevel::FATAL;
    std::string kinematic; // attributes a complete file needs
};

// Wraps the creation of T so that models of different types fit into one table; the unique_ptr to
// T converts to one to the base class on return.
template <typename T>
std::function<std::unique_ptr<RobotKinematic>()> Maker() {
    return [] { return std::make_unique<T>(); };
}

// A new kinematic class gets a row here and is then covered by both the gap test and the
// complete-file test. Neighbours can differ: two delta models need a Linkage line,
// RobotKinematicDelta2Linear does not.
std::vector<Model> AllModels() {
    return {
        {Maker<RobotKinematicCartesian1Axis>(), "RobotKinematicCartesian1Axis"},
        {Maker<RobotKinematicCartesian2AxisLine>(), "RobotKinematicCartesian2AxisLine", false, false,
         Logging::LogLevel::FATAL, "dirA2=\"0 0 1\""},
        {Maker<RobotKinematicCartesian2AxisPlane>(), "RobotKinematicCartesian2AxisPlane"},
        {Maker<RobotKinematicCartesian3Axis>(), "RobotKinematicCartesian3Axis"},
        {Maker<RobotKinematicDeltaRot>(), "RobotKinematicDeltaRot", false, true},
        {Maker<RobotKinematicDeltaLinear>(), "RobotKinematicDeltaLinear", false, true},
        {Maker<RobotKinematicDelta2Linear>(), "RobotKinematicDelta2Linear"},
        {Maker<RobotKinematicSCARALRRR>(), "RobotKinematicSCARALRRR", false, false, Logging::LogLevel::ERROR},
        {Maker<RobotKinematicSCARARRLR>(), "RobotKinematicSCARARRLR"},
        {Maker<RobotKinematicSCARARRR>(), "RobotKinematicSCARARRR"},
        {Maker<RobotKinematicSeparateJointsLinear>(), "RobotKinematicSeparateJointsLinear", true},
        {Maker<RobotKinematicSeparateJointsRotational>(), "RobotKinematicSeparateJointsRotational", true},
        {Maker<RobotKinematicSpecial001>(), "RobotKinematicSpecial001"},
    };
}

// One way in which an ini file can fall short, with the models it concerns and the reason, log
// line and level expected from them.
struct Gap {
    char const* name;
    // Prepares the file and returns its path. The same path goes to Init and to the expected line,
    // so the log must name exactly that file.
    std::function<std::string(TempDir const&, Model const&)> file;
    std::function<bool(Model const&)> applies;
    std::string reason;
    std::function<std::string(Model const&, std::string const&)> line;
    // Rows may leave this out and then expect FATAL; the SoftwareMinMax row sets it, because there
    // the level depends on the model.
    std::function<Logging::LogLevel(Model const&)> level = [](Model const&) { return Logging::LogLevel::FATAL; };
};

// Builds the text of a file that has everything the model needs, then lets the caller take
// something away.
std::string Complete(Model const& m, std::function<void(Ini&)> const& change = {}) {
    Ini ini;
    ini.kinematic = m.kinematic;
    if (m.linkage) {
        ini.extra += "  <Linkage MaxAngle=\"30\"/>\n";
    }
    if (m.separate) {
        ini.extra += "  <BusConfiguration><Joints NrOfJoints=\"4\"/></BusConfiguration>\n";
    }
    // Runs last, so a change can override what was filled in above. A default-constructed function
    // tests as false and is skipped.
    if (change) {
        change(ini);
    }
    return ini.Text();
}

// Each gap is applied to each model it concerns. A failing Init reports through the system state
// and the log and not by throwing.
TEST(MachineIni, EveryGapGivesItsReasonAndAClassNamedLine) {
    auto always = [](Model const&) { return true; };
    std::vector<Gap> const gaps = {
        {"directory", [](TempDir const& d, Model const&) { return d.Path().string(); }, always,
         "51 Robot Ini not found",
         [](Model const& m, std::string const& path) {
             // The path exists but is a directory, and it is reported like an absent file.
             return m.className + ": could not find robot ini file: " + path;
         }},
        {"missing", [](TempDir const& d, Model const&) { return (d / "absent.xml").string(); }, always,
         "51 Robot Ini not found",
         [](Model const& m, std::string const& path) {
             return m.className + ": could not find robot ini file: " + path;
         }},
        {"broken", [](TempDir const& d, Model const&) { return WriteIni(d, "<Robot><Kinematic>"); }, always,
         "52 Robot Ini not correct",
         [](Model const& m, std::string const& path) {
             // The tags are never closed: the file is found but cannot be parsed, hence reason 52
             // and not 51.
             return m.className + ": could not read robot ini file correctly: " + path;
         }},
        {"no Robot", [](TempDir const& d, Model const&) { return WriteIni(d, "<Other/>"); }, always,
         "53 Robot Ini not complete",
         [](Model const& m, std::string const&) { return m.className + ": line Robot not found in robot ini file!"; }},
        {"no Kinematic",
         [](TempDir const& d, Model const& m) {
             return WriteIni(d, Complete(m, [](Ini& i) { i.withKinematic = false; }));
         },
         [](Model const& m) { return !m.separate; }, "54 Robot Ini not complete",
         [](Model const& m, std::string const&) {
             return m.className + ": line Kinematic not found in robot ini file!";
         }},
        {"no SoftwareMinMax",
         [](TempDir const& d, Model const& m) {
             return WriteIni(d, Complete(m, [](Ini& i) { i.withMinMax = false; }));
         },
         always, "55 Robot Ini not complete",
         [](Model const& m, std::string const&) {
             return m.className + ": line SoftwareMinMax not found in robot ini file!";
         },
         [](Model const& m) { return m.minMaxLevel; }},
        {"no Linkage", [](TempDir const& d, Model const&) { return WriteIni(d, Ini{}.Text()); },
         [](Model const& m) { return m.linkage; }, "55 Robot Ini not complete",
         [](Model const& m, std::string const&) {
             // Reason 55 also stands for a missing SoftwareMinMax, so only the log line tells the
             // two gaps apart.
             return m.className + ": line Linkage not found in robot ini file!";
         }},
        {"no BusConfiguration", [](TempDir const& d, Model const&) { return WriteIni(d, Ini{}.Text()); },
         [](Model const& m) { return m.separate; }, "59 Robot Ini not complete",
         [](Model const& m, std::string const&) {
             return m.className + ": line BusConfiguration not found in robot ini file!";
         }},
        {"no Joints",
         [](TempDir const& d, Model const&) {
             // An empty Model adds no sections, so this childless BusConfiguration is the only
             // one. It is found, and the failure moves on from 59 to 60.
             return WriteIni(d, Complete(Model{}, [](Ini& i) { i.extra = "<BusConfiguration/>"; }));
         },
         [](Model const& m) { return m.separate; }, "60 Robot Ini not complete",
         [](Model const& m, std::string const&) { return m.className + ": line Joints not found in robot ini file!"; }},
    };
    float const zero[9]{};
    for (Model const& model : AllModels()) {
        for (Gap const& gap : gaps) {
            if (!gap.applies(model)) {
                continue;
            }
            // State guard, log capture and directory are created anew for each pairing, so that a
            // reason or line from one pairing is not taken for the result of the next.
            ArmTest::SystemStateGuard state;
            Tarvik::Test::LogCapture log;
            TempDir dir;
            std::string const path = gap.file(dir, model);
            std::unique_ptr<RobotKinematic> kinematic = model.make();
            EXPECT_NO_THROW(kinematic->Init("Robot", "Type", path, 4)) << model.className << " " << gap.name;
            EXPECT_EQ(state.Reason(), gap.reason) << model.className << " " << gap.name;
            EXPECT_EQ(state.Mode(), SERIOUS_FAIL);
            EXPECT_TRUE(log.Contains(gap.level(model), gap.line(model, path))) << model.className << " " << gap.name;
            // The model stays callable; whatever it answers, it does not crash.
            try {
                // Nothing is asserted about the outcome. If SetJoints throws, SetPosition is
                // skipped; an exception not derived from std::exception would still fail the test.
                kinematic->SetJoints(zero, true);
                kinematic->SetPosition(kinematic->pose, zero);
            } catch (std::exception const&) {
            }
        }
    }
}

// The counterpart to the gap test: the same builder without a change must succeed, which shows
// that the failures above stem from the part left out and not from the base file.
TEST(MachineIni, CompleteFilesReadWithoutFailure) {
    for (Model const& model : AllModels()) {
        ArmTest::SystemStateGuard state;
        Tarvik::Test::LogCapture log;
        TempDir dir;
        std::unique_ptr<RobotKinematic> kinematic = model.make();
        kinematic->Init("Robot", "Type", WriteIni(dir, Complete(model)), 4);
        EXPECT_EQ(state.Mode(), NORMAL) << model.className << " " << state.Reason();
        EXPECT_EQ(kinematic->kinematicType, model.className);
        // Only FATAL lines are counted; warnings do not matter here.
        EXPECT_EQ(log.Count(Logging::LogLevel::FATAL), 0) << model.className;
    }
}

TEST(MachineIni, MissingUnrefIgnoreOnlyWarnsAndReadingGoesOn) {
    ArmTest::SystemStateGuard state;
    Tarvik::Test::LogCapture log;
    TempDir dir;
    RobotKinematicSCARARRR model;
    Ini ini;
    ini.withUnref = false;
    InitFrom(model, dir, ini);
    EXPECT_EQ(state.Mode(), NORMAL);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::WARN,
                             "RobotKinematicSCARARRR: line 'UnrefMinMaxIgnore' not found in robot ini file!"));
    // The velocity is there although the warning was logged, so the gap did not end the reading.
    EXPECT_FLOAT_EQ(model.maxJointVelocities[0], 500.0f);
}

// ---------------------------------------------------------- separate joints

TEST(SeparateJoints, NrOfJointsSetsTheAxesAtMostSix) {
    struct Case {
        std::string joints;
        int axes;
        bool error;
    };
    // Without the attribute the count is 5, a 3 is taken as it is, and 9 is cut to 6 with an error
    // line.
    Case const cases[] = {
        {"<Joints/>", 5, false}, {"<Joints NrOfJoints=\"3\"/>", 3, false}, {"<Joints NrOfJoints=\"9\"/>", 6, true}};
    for (Case const& c : cases) {
        Tarvik::Test::LogCapture log;
        TempDir dir;
        RobotKinematicSeparateJointsLinear model;
        Ini ini;
        ini.extra = "<BusConfiguration>" + c.joints + "</BusConfiguration>";
        InitFrom(model, dir, ini);
        EXPECT_EQ(model.robotJointCount, c.axes) << c.joints;
        // Compared with the flag and not just expected to be true, so the rows with 5 and 3 joints
        // also prove that no such error appears.
        EXPECT_EQ(log.Contains(Logging::LogLevel::ERROR,
                               "RobotKinematicSeparateJointsLinear: NrOfJoints 9 is more than 6 robot joints, using 6"),
                  c.error);
    }
}

TEST(SeparateJoints, JointLinesPerClass) {
    for (bool rotary : {false, true}) {
        Tarvik::Test::LogCapture log;
        TempDir dir;
        std::unique_ptr<RobotKinematic> model;
        if (rotary) {
            model = std::make_unique<RobotKinematicSeparateJointsRotational>();
        } else {
            model = std::make_unique<RobotKinematicSeparateJointsLinear>();
        }
        Ini ini;
        ini.extra = "<BusConfiguration><Joints NrOfJoints=\"2\"/></BusConfiguration>";
        model->Init("Robot", "Type", WriteIni(dir, ini.Text()), 4);
        int lines = 0;
        for (auto const& e : log.Fetch()) {
            // Searching backwards from position 0 can match only at the start, which makes this a
            // test for the prefix.
            lines += e.message.rfind("   Joint ", 0) == 0 ? 1 : 0;
        }
        // Two joints are configured: the linear class logs just these, the rotational one logs all
        // six slots.
        EXPECT_EQ(lines, rotary ? 6 : 2);
    }
}

TEST(SeparateJoints, JointsOnlyAndRolloverOnlyWhenRotary) {
    TempDir dir;
    Ini ini;
    ini.extra = "<BusConfiguration><Joints NrOfJoints=\"2\"/></BusConfiguration>";
    ini.minMax = "A1Min=\"-180\" A1Max=\"180\"";
    ini.jointConfig = "A2Dir=\"-1\" A2Offset=\"10\"";
    RobotKinematicSeparateJointsRotational rotary;
    InitFrom(rotary, dir, ini);
    RobotKinematicSeparateJointsLinear linear;
    InitFrom(linear, dir, ini);
    float const start[9]{};
    float const step[9] = {120, 0, 0, 0, 0, 0, 0, 0, 0};
    rotary.SetJoints(start, true);
    linear.SetJoints(start, true);
    // The step from 0 to 120 lies within the limits of -180 to 180, so the refusal comes from the
    // rollover test; the linear class takes the same step.
    EXPECT_EQ(SetJointsCode(rotary, step, true), ErrJointRollover);
    EXPECT_EQ(SetJointsCode(linear, step, true), 0);
    // Slot 2 keeps (-100, 100): exempt from the rollover test.
    float const second[9] = {0, 95, 0, 0, 0, 0, 0, 0, 0};
    rotary.SetJoints(start, true);
    float const fromStart[9] = {0, -95, 0, 0, 0, 0, 0, 0, 0};
    // Placed without a check. The following step from -95 to 95 covers 190, more than the 120
    // refused above, and still passes because this slot is exempt.
    rotary.SetJoints(fromStart, false);
    EXPECT_EQ(SetJointsCode(rotary, second, true), 0);

    float const five[9] = {0, 5, 0, 0, 0, 0, 0, 0, 0};
    linear.SetJoints(five, false);
    EXPECT_FLOAT_EQ(linear.joints[1], 5.0f);
    float back[9];
    linear.GetJoints(back);
    EXPECT_FLOAT_EQ(back[1], 5.0f);

    Matrix44 const poseBefore = linear.pose;
    // The Cartesian target is neither followed nor refused: no exception, the pose stays as it was
    // and the joint still reads 5.
    linear.SetPosition(Pose(100, 200, 300), five);
    EXPECT_EQ(linear.pose, poseBefore);
    EXPECT_FLOAT_EQ(linear.joints[1], 5.0f);
}

// ------------------------------------------------------------- Special001

struct Special : ::testing::Test {
    void SetUp() override { Init(Ini{}); }
    // Takes the ini by value because it overwrites minMax, so limits set by a test have no effect.
    // A test may call it again to load other settings into the same model.
    void Init(Ini ini) {
        // The ranges are wide enough for the poses below and for rotary joints near a full turn,
        // such as 355.
        ini.minMax = "A1Min=\"-1000\" A1Max=\"1000\" A2Min=\"-1000\" A2Max=\"1000\" A3Min=\"-720\" A3Max=\"720\" "
                     "A4Min=\"-720\" A4Max=\"720\"";
        InitFrom(model, dir, ini);
    }
    TempDir dir;
    RobotKinematicSpecial001 model;
    float zero[9]{};
};

TEST_F(Special, WorkedPoses) {
    float const q[9] = {150, 300, 0, 0, 0, 0, 0, 0, 0};
    model.SetJoints(q, false);
    // The distance from the axis is 100 less than the first joint: 150 gives 50 here, and in the
    // turn count test a distance of 200 gives back 300.
    EXPECT_LT(PositionDistance(model.pose, Pose(50, 0, 90)), 1e-4);
    EXPECT_LT(RotationDifference(model.pose, Pose(0, 0, 0, 180, 0, 0)), 1e-5);
    float const turned[9] = {150, 300, 0, 90, 0, 0, 0, 0, 0};
    model.SetJoints(turned, false);
    // A positive fourth joint turns towards negative y: 90 degrees takes the point from x 50 to y
    // -50.
    EXPECT_LT(PositionDistance(model.pose, Pose(0, -50, 90)), 1e-3);
}

TEST_F(Special, TurnCountFollowsTheArm) {
    struct Case {
        float stored;
        double azimuth;
        float j4;
    };
    Case const cases[] = {{350, -5, 355}, {-350, 5, -355}, {80, -20, 340}, {10, 20, 20}};
    for (Case const& c : cases) {
        // The stored joint decides which full turn the solution belongs to, so it has to be set
        // before InverseKin is called.
        model.joints[3] = c.stored;
        double const rad = c.azimuth * 0.017453292519943295;
        float q[9]{};
        model.InverseKin(
            Pose(static_cast<float>(200 * std::cos(rad)), static_cast<float>(-200 * std::sin(rad)), 50, 0, 0, 180), q);
        // The result is not simply the nearest equivalent angle: with 80 stored, azimuth -20 gives
        // 340 although -20 would be closer. In these rows it stays on the stored value's side of
        // zero, so -350 with azimuth 5 gives -355.
        EXPECT_NEAR(q[3], c.j4, 1e-3) << c.stored << " " << c.azimuth;
        EXPECT_NEAR(q[0], 300.0f, 1e-3);
    }
}

TEST_F(Special, RoundTripWithJointTransformAndLinearAxisShift) {
    Ini ini;
    ini.jointConfig = "A1Dir=\"-1\" A1Offset=\"400\" A2Offset=\"-20\"";
    Init(ini);
    Hardware::ExternalAxis axis;
    axis.number = 0;
    axis.kinematic = Hardware::ExternalAxis::Dependent;
    axis.jointMode = Hardware::ExternalAxis::Position;
    axis.minimum = -1000;
    axis.maximum = 1000;
    // Axis number 0 takes slot 6 of the joint array, and the 250 used below lies within its
    // limits.
    model.AddExternalAxis(axis);
    float const q[9] = {200, 150, 30, 60, 0, 0, 250, 0, 0};
    float back[9];
    ArmTest::RoundTrip(model, q, back);
    EXPECT_LT(ArmTest::MaxJointDifference(back, q, 2), 1e-3);
    EXPECT_NEAR(back[3], 60.0f, 1e-3);
    // The third joint may come back with whole turns added, so only the remainder counts. Adding
    // 720 keeps the value positive: 390 would give 390 - 30 + 720 = 1080, remainder 0.
    EXPECT_NEAR(std::fmod(back[2] - 30.0f + 720.0f, 360.0f), 0.0f, 1e-3);
    EXPECT_FLOAT_EQ(back[6], 250.0f);
}

TEST_F(Special, CapitalFSpellingOfTheHeightOffset) {
    Ini ini;
    ini.kinematic = "zOffset=\"40\"";
    Init(ini);
    // Attribute names in XML are case sensitive, so zOffset is not recognised and the field keeps
    // its 0; only the spelling zOFfset is read.
    EXPECT_EQ(model.zOFfset, 0.0f);
    // A second model, so that its value can come only from the second file.
    RobotKinematicSpecial001 other;
    ini.kinematic = "zOFfset=\"40\"";
    InitFrom(other, dir, ini);
    EXPECT_EQ(other.zOFfset, 40.0f);
}

} // namespace
} // namespace Tarvik::Kinematic
