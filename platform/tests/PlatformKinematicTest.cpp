/*
 * Writes small platform XML files into a test data root, initialises the differential and mecanum
 * drives from them, and checks the loaded values, the failure paths and the motion. The motion
 * tests run a closed loop without hardware: a fraction of the maximum speed goes in, a filter
 * smooths it, the wheel set-points advance, and those set-points are fed back as measured wheels.
 * Each drive therefore carries two poses, one integrated from the command and one from the wheels,
 * which should agree. StateSingleton is shared by the whole process, so what one test leaves there
 * is visible to the next.
 */
#include "platform/PlatformKinematicDifferential.h"
#include "platform/PlatformKinematicMecanum.h"
#include "platform/tests/PlatformTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::MobilePlatform {
namespace {

using Logging::LogLevel;
using Test::LogCapture;
using Test::PlatformDataRoot;

// The IDs cover two parsing cases: one is written in hex, the other does not fit in a byte. There
// is no PlatformLength, which this drive accepts because it has a length of its own.
constexpr char kDifferential[] = R"(<MobilePlatform>
  <Drive PlatformWidth="400" WheelRadius="80" GearScale="10"/>
  <Velocities MaxForward="0.5" MaxRotation="30"/>
  <CANids ID1="0x21" ID2="290"/>
  <CollisionStop InnerThreshold="0.4" OuterThreshold="1.0"/>
</MobilePlatform>)";

// The four gains all differ, so a mix-up between them shows in the loading test. The mecanum drive
// needs PlatformLength and all four IDs.
constexpr char kMecanum[] = R"(<MobilePlatform>
  <Drive PlatformWidth="400" PlatformLength="500" WheelRadius="80" GearScale="10"/>
  <Velocities MaxForward="0.5" MaxLateral="0.2" MaxRotation="30"/>
  <CANids ID1="1" ID2="2" ID3="3" ID4="4"/>
  <CollisionStop InnerThreshold="0.4" OuterThreshold="1.0"/>
  <MissionControl kP_ori="2" kP_pos="3" kI_ori="0.5" kI_pos="0.25"/>
</MobilePlatform>)";

// Exact arc integration of a constant forward speed and turn rate, the
// reference for the drives' poses.
DataTypes::Pose Arc(double forwardMmPerS, double turnDegPerS, double seconds) {
    // The turn rate must not be zero, because the radius divides by omega. For 100 mm/s and 15
    // degrees/s, omega is 0.2618 rad/s and the radius 0.382 m; after 6 s theta is a quarter turn,
    // so x and y are both 0.382.
    double const omega = turnDegPerS * M_PI / 180.0;
    double const theta = omega * seconds;
    double const radius = forwardMmPerS / omega / 1000.0;
    DataTypes::Pose pose;
    // The heading is in radians and is not wrapped, so a full circle gives 2 pi rather than 0.
    pose.heading = static_cast<float>(theta);
    pose.x = static_cast<float>(radius * std::sin(theta));
    pose.y = static_cast<float>(radius * (1.0 - std::cos(theta)));
    return pose;
}

// Moves the drive for `cycles` with the fractions, the wheels following
// their set-points exactly as simulated wheels do.
void Drive(PlatformKinematic& drive, float forward, float lateral, float rotation, int cycles) {
    // The wheels are read before the new command is applied, so each pass reconstructs the motion
    // of the pass before it.
    for (int i = 0; i < cycles; ++i) {
        float wheels[4]{};
        drive.GetJoints(wheels);
        drive.ReconstructPoseFromTics(wheels);
        float const fractions[3]{forward, lateral, rotation};
        drive.JogPlatformVelocities(fractions);
        drive.UpdatePlatform(true, false);
    }
    // The last UpdatePlatform in the loop has moved the set-points once more. Without this final
    // read the reconstructed pose would lag the odometry by one cycle.
    float wheels[4]{};
    drive.GetJoints(wheels);
    drive.ReconstructPoseFromTics(wheels);
}

// Fills the filters with the command, then starts both poses at zero.
void SettleAt(PlatformKinematic& drive, float forward, float lateral, float rotation) {
    // Sixty cycles are twice the 30-cycle length of the forward filter, so it holds nothing but
    // the command afterwards and the measured stretch starts at full speed, without a ramp.
    Drive(drive, forward, lateral, rotation, 60);
    drive.UpdatePoseToSensorPose(DataTypes::Pose());
    // Both headings are set directly, so the comparison with the arc starts at exactly zero for
    // either pose.
    drive.poseOdometry.heading = 0.0f;
    drive.poseReconstructed.heading = 0.0f;
}

// Compares the position only; a test that cares about the heading checks it separately.
void ExpectNear(DataTypes::Pose const& actual, DataTypes::Pose const& expected, double metres) {
    EXPECT_NEAR(actual.x, expected.x, metres);
    EXPECT_NEAR(actual.y, expected.y, metres);
}

class PlatformKinematicTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for each test, so each one has its own data root object. A
    // platform must be written to it before Init is called with the same name.
    PlatformDataRoot data;
};

TEST_F(PlatformKinematicTest, DifferentialLoadsItsSectionsAndDerivesTheRest) {
    data.WritePlatform("Diff", kDifferential);
    LogCapture log;
    PlatformKinematicDifferential drive;
    // The last argument is the cycle time in milliseconds: 10 here is the 0.01 s used in the
    // increment calculations below.
    ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
    EXPECT_EQ(drive.CountPlatformAxes(), 2u);
    EXPECT_EQ(drive.GetCanId(0), 0x21);
    // Only the low byte of an ID is kept: 290 - 256 = 34, which is also the value expected in the
    // log line.
    EXPECT_EQ(drive.GetCanId(1), 290 & 0xFF);
    EXPECT_FLOAT_EQ(drive.GearScale, 10.0f);
    // The differential drive keeps its own length for the thresholds.
    EXPECT_NEAR(drive.InnerThreshold, 0.5815f, 1e-5);
    EXPECT_NEAR(drive.OuterThreshold, 1.1815f, 1e-5);
    EXPECT_NEAR(drive.wheelCircumference, 2 * M_PI * 80, 1e-3);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "PlatformKinematic: CANID1 33, CANID2 34"));
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "PlatformKinematic: Maximum Velocities: Forward: 0.50 m/s Rotation 30.00 °/s"));
    // Two axes mean indices 0 and 1; an index past the end or below zero has to throw.
    EXPECT_THROW(drive.GetCanId(2), std::out_of_range);
    EXPECT_THROW(drive.SetCanIDs(-1, 1), std::out_of_range);
}

TEST_F(PlatformKinematicTest, MecanumLoadsItsSectionsAndThresholds) {
    data.WritePlatform("Mec", kMecanum);
    PlatformKinematicMecanum drive;
    ASSERT_EQ(drive.Init("Mecanum", nullptr, "Mec", 10.0f), 0);
    EXPECT_EQ(drive.CountPlatformAxes(), 4u);
    EXPECT_EQ(drive.GetCanId(3), 4);
    // Here the length from the file counts: half of 500 mm is 0.25 m, so 0.4 becomes 0.65 and 1.0
    // becomes 1.25.
    EXPECT_NEAR(drive.InnerThreshold, 0.65f, 1e-5);
    EXPECT_NEAR(drive.OuterThreshold, 1.25f, 1e-5);
    double kPOri = 0, kIOri = 0, kPPos = 0, kIPos = 0;
    drive.GetMissionControlParams(kPOri, kIOri, kPPos, kIPos);
    EXPECT_EQ(kPOri, 2.0);
    EXPECT_EQ(kIOri, 0.5);
    EXPECT_EQ(kPPos, 3.0);
    EXPECT_EQ(kIPos, 0.25);
    EXPECT_FLOAT_EQ(drive.MaxLateral, 0.2f);
    // The circle runs through the corners of the platform, with the diagonal as its diameter:
    // about 640.3 mm, giving about 2011.6 mm.
    EXPECT_NEAR(drive.rotationCircumference, M_PI * std::sqrt(500.0 * 500.0 + 400.0 * 400.0), 1e-2);
}

TEST_F(PlatformKinematicTest, DefaultThresholdsDifferPerDrive) {
    // Both CollisionStop and Velocities are left out. Unlike a missing Drive line, that only
    // produces warnings and Init still returns 0.
    std::string const withoutStop = R"(<MobilePlatform>
  <Drive PlatformWidth="400" PlatformLength="500" WheelRadius="80" GearScale="10"/>
  <CANids ID1="1" ID2="2" ID3="3" ID4="4"/>
</MobilePlatform>)";
    data.WritePlatform("P", withoutStop);
    LogCapture log;
    PlatformKinematicMecanum mecanum;
    ASSERT_EQ(mecanum.Init("Mecanum", nullptr, "P", 10.0f), 0);
    // The mecanum defaults are used as they are, without half the length being added, unlike
    // thresholds read from a file.
    EXPECT_FLOAT_EQ(mecanum.InnerThreshold, 0.3f);
    EXPECT_FLOAT_EQ(mecanum.OuterThreshold, 0.6f);
    PlatformKinematicDifferential differential;
    ASSERT_EQ(differential.Init("Differential", nullptr, "P", 10.0f), 0);
    // The differential drive does add its half length to the defaults: 0.3 + 0.1815 = 0.4815 and
    // 0.6 + 0.1815 = 0.7815.
    EXPECT_NEAR(differential.InnerThreshold, 0.4815f, 1e-5);
    EXPECT_NEAR(differential.OuterThreshold, 0.7815f, 1e-5);
    EXPECT_TRUE(log.Contains(
        LogLevel::WARN, "PlatformKinematic: line CollisionStop not found in platform file! Using default values."));
    EXPECT_TRUE(log.Contains(LogLevel::WARN,
                             "PlatformKinematic: line Velocities not found in platform file! Using default values."));
}

// The body's size is what the file gives, also where the differential
// drive's kinematics keep their own length; the moves on the map keep the
// circle round it clear of the walls.
TEST_F(PlatformKinematicTest, TheBodyRadiusIsHalfTheDiagonalOfTheFilesWidthAndLength) {
    struct Body {
        char const* kind;
        char const* drive;
        float kinematicLength; // mm
        double radius;         // m
    };
    // In the first row the file's 420 by 560 mm has a 700 mm diagonal, hence 0.35 m, while the
    // kinematics stay at 363 mm. In the next two rows the length is absent or unreadable, so the
    // body falls back to 363 mm as well, giving about 0.270 m.
    Body const cases[] = {
        {"Differential", R"(PlatformWidth="420" PlatformLength="560")", 363.0f, 0.35},
        {"Differential", R"(PlatformWidth="400")", 363.0f, std::hypot(400.0, 363.0) / 2000.0},
        {"Differential", R"(PlatformWidth="400" PlatformLength="abc")", 363.0f, std::hypot(400.0, 363.0) / 2000.0},
        {"Mecanum", R"(PlatformWidth="400" PlatformLength="500")", 500.0f, std::hypot(400.0, 500.0) / 2000.0},
    };
    for (Body const& c : cases) {
        SCOPED_TRACE(std::string(c.kind) + " " + c.drive);
        // Every case overwrites the same platform name, so the file has to be written before that
        // case's Init.
        data.WritePlatform("P", std::string("<MobilePlatform><Drive ") + c.drive +
                                    R"( WheelRadius="80" GearScale="10"/>
  <CANids ID1="1" ID2="2" ID3="3" ID4="4"/></MobilePlatform>)");
        std::unique_ptr<PlatformKinematic> drive;
        if (std::string(c.kind) == "Mecanum") {
            drive = std::make_unique<PlatformKinematicMecanum>();
        } else {
            drive = std::make_unique<PlatformKinematicDifferential>();
        }
        ASSERT_EQ(drive->Init(c.kind, nullptr, "P", 10.0f), 0);
        EXPECT_FLOAT_EQ(drive->PlatformLength, c.kinematicLength);
        EXPECT_NEAR(drive->BodyRadius(), c.radius, 1e-6);
    }
}

// A width that is present but unreadable is replaced by a default, whereas a missing or negative
// width makes Init fail with code 6, as the failure cases below show.
TEST_F(PlatformKinematicTest, AWidthThatIsNoNumberFallsBackTo300) {
    data.WritePlatform("P", R"(<MobilePlatform><Drive PlatformWidth="abc" WheelRadius="80" GearScale="1"/>
      <CANids ID1="1" ID2="2"/></MobilePlatform>)");
    PlatformKinematicDifferential drive;
    ASSERT_EQ(drive.Init("Differential", nullptr, "P", 10.0f), 0);
    EXPECT_FLOAT_EQ(drive.PlatformWidth, 300.0f);
}

// One broken platform file with everything Init should leave behind: its return code, the reason
// in the shared state and, where given, the fatal log line.
struct FileFailure {
    // Becomes the suffix of the test's name, so it must be unique and limited to the letters,
    // digits and underscores GoogleTest accepts.
    char const* name;
    // Selects the drive class, which decides what is mandatory: PlatformLength and ID4 are
    // reported missing only for the mecanum cases.
    bool mecanum;
    char const* content; // nullptr: no file
    int code;
    char const* reason;
    char const* fatalLine; // nullptr: not checked
};

class PlatformFileFailureTest : public ::testing::TestWithParam<FileFailure> {
protected:
    PlatformDataRoot data;
};

TEST_P(PlatformFileFailureTest, StopsWithItsReasonAndLine) {
    FileFailure const& c = GetParam();
    if (c.content != nullptr) {
        data.WritePlatform("P", c.content);
    }
    // Capturing has to begin before Init, which is where the fatal line is written.
    LogCapture log;
    std::unique_ptr<PlatformKinematic> drive;
    if (c.mecanum) {
        drive = std::make_unique<PlatformKinematicMecanum>();
    } else {
        drive = std::make_unique<PlatformKinematicDifferential>();
    }
    EXPECT_EQ(drive->Init("", nullptr, "P", 8.0f), c.code);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    // The cycle time is taken over even when loading fails.
    EXPECT_FLOAT_EQ(drive->cycleTime, 8.0f);
    // 100 is the value the member still has when no radius has been applied.
    EXPECT_FLOAT_EQ(drive->wheelCircumference, 100.0f); // not derived after a failure
    if (c.fatalLine != nullptr) {
        EXPECT_TRUE(log.Contains(LogLevel::FATAL, c.fatalLine)) << c.fatalLine;
    }
}

// Shared by all the cases with code 6, so only the fatal line tells which attribute was at fault.
constexpr char kIncomplete[] = "105 Platform Ini file not complete";

// The codes follow how far loading gets: 2 for no file, 3 for invalid XML, 4 for no root, 5 for no
// Drive line, 6 for a missing or unusable attribute. The Drive attributes are checked before the
// CAN IDs: ZeroRadius has no CANids line either, yet the radius is what gets reported.
INSTANTIATE_TEST_SUITE_P(
    Reasons, PlatformFileFailureTest,
    ::testing::Values(
        FileFailure{"Missing", false, nullptr, 2, "101 Platform Ini file not found", nullptr},
        FileFailure{"NotXml", true, "<MobilePlatform><Drive", 3, "102 Platform Ini file not valid", nullptr},
        FileFailure{"NoRoot", false, "<Robot/>", 4, "103 Platform Ini file not complete",
                    "PlatformKinematic: line MobilePlatform not found in platform file!"},
        FileFailure{"NoDrive", true, "<MobilePlatform/>", 5, "104 Platform Ini file not complete",
                    "PlatformKinematic: line Drive not found in platform file!"},
        FileFailure{"NoWidth", false, "<MobilePlatform><Drive WheelRadius='1' GearScale='1'/></MobilePlatform>", 6,
                    kIncomplete,
                    "PlatformKinematic: attribute PlatformWidth not found in line Drive of platform file!"},
        FileFailure{"NoLength", true,
                    "<MobilePlatform><Drive PlatformWidth='1' WheelRadius='1' GearScale='1'/></MobilePlatform>", 6,
                    kIncomplete,
                    "PlatformKinematic: attribute PlatformLength not found in line Drive of platform file!"},
        FileFailure{"NoRadius", false, "<MobilePlatform><Drive PlatformWidth='1' GearScale='1'/></MobilePlatform>", 6,
                    kIncomplete, "PlatformKinematic: attribute WheelRadius not found in line Drive of platform file!"},
        FileFailure{"NoGearScale", true,
                    "<MobilePlatform><Drive PlatformWidth='1' PlatformLength='1' WheelRadius='1'/></MobilePlatform>", 6,
                    kIncomplete, "PlatformKinematic: attribute GearScale not found in line Drive of platform file!"},
        FileFailure{"NoCANids", false,
                    "<MobilePlatform><Drive PlatformWidth='1' WheelRadius='1' GearScale='1'/></MobilePlatform>", 6,
                    kIncomplete, "PlatformKinematic: attribute ID1 not found in line CANids of platform file!"},
        FileFailure{"NoID2", false,
                    "<MobilePlatform><Drive PlatformWidth='1' WheelRadius='1' GearScale='1'/><CANids "
                    "ID1='1'/></MobilePlatform>",
                    6, kIncomplete, "PlatformKinematic: attribute ID2 not found in line CANids of platform file!"},
        FileFailure{"NoID4", true,
                    "<MobilePlatform><Drive PlatformWidth='1' PlatformLength='1' WheelRadius='1' "
                    "GearScale='1'/><CANids ID1='1' ID2='2' ID3='3'/></MobilePlatform>",
                    6, kIncomplete, "PlatformKinematic: attribute ID4 not found in line CANids of platform file!"},
        // Geometry the drive would divide by zero with, or a gear scale that is no number.
        FileFailure{"ZeroRadius", false,
                    "<MobilePlatform><Drive PlatformWidth='1' WheelRadius='0' GearScale='1'/></MobilePlatform>", 6,
                    kIncomplete,
                    "PlatformKinematic: attribute WheelRadius in line Drive of platform file is not a usable number!"},
        FileFailure{"NegativeWidth", true,
                    "<MobilePlatform><Drive PlatformWidth='-3' PlatformLength='1' WheelRadius='1' "
                    "GearScale='1'/></MobilePlatform>",
                    6, kIncomplete, nullptr},
        FileFailure{"InfiniteLength", true,
                    "<MobilePlatform><Drive PlatformWidth='3' PlatformLength='inf' WheelRadius='1' "
                    "GearScale='1'/></MobilePlatform>",
                    6, kIncomplete, nullptr},
        FileFailure{"GearScaleText", false,
                    "<MobilePlatform><Drive PlatformWidth='3' WheelRadius='1' GearScale='x'/></MobilePlatform>", 6,
                    kIncomplete, nullptr}),
    [](auto const& info) { return std::string(info.param.name); });

TEST_F(PlatformKinematicTest, AFilterFullOfACommandGivesTheWheelIncrementPerCycle) {
    data.WritePlatform("Diff", kDifferential);
    PlatformKinematicDifferential drive;
    ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
    // A command of one cycle spreads over the next 30 cycles of the forward filter.
    float const once[3]{0.6f, 0.0f, 0.0f};
    drive.JogPlatformVelocities(once);
    drive.UpdatePlatform(true, false);
    // 0.6 of 500 mm/s is 300 mm/s; a thirtieth of that over 0.01 s is 0.1 mm, or about 0.0716
    // degrees of a wheel with a circumference of 502.65 mm.
    float const perCycle = 0.6f * 500.0f / 30.0f * 0.01f * 360.0f / drive.wheelCircumference;
    EXPECT_NEAR(drive.wheelSetPoints[0], 0.6f * 500.0f * 0.01f * 360.0f / drive.wheelCircumference, 1e-4)
        << "right after construction the filter averages only what it has";
    drive = PlatformKinematicDifferential();
    ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
    // Thirty cycles of standstill fill the filter, so the single command is averaged over 30
    // entries instead of being the only one.
    Drive(drive, 0.0f, 0.0f, 0.0f, 30);
    float before[4]{};
    drive.GetJoints(before);
    drive.JogPlatformVelocities(once);
    drive.UpdatePlatform(true, false);
    // With the update above this makes 30 cycles, exactly the time the command spends in the
    // filter. The sum is the undivided command: 3 mm, or about 2.15 degrees.
    for (int i = 0; i < 29; ++i) {
        drive.UpdatePlatform(true, false);
    }
    float after[4]{};
    drive.GetJoints(after);
    EXPECT_NEAR(after[0] - before[0], 30 * perCycle, 1e-4);
    // The second wheel counts the opposite way, so driving straight ahead gives the two wheels
    // opposite signs.
    EXPECT_NEAR(after[1] - before[1], -30 * perCycle, 1e-4);
    drive.UpdatePlatform(true, false);
    float later[4]{};
    drive.GetJoints(later);
    EXPECT_NEAR(later[0], after[0], 1e-5) << "the command has left the filter";
}

TEST_F(PlatformKinematicTest, TheDifferentialDriveLimitsToItsMaximumSpeeds) {
    data.WritePlatform("Diff", kDifferential);
    PlatformKinematicDifferential drive;
    ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
    // Twice the maximum is requested; at the limit of 0.5 m/s, the second driven below covers 0.5
    // m.
    SettleAt(drive, 2.0f, 0.0f, 0.0f);
    Drive(drive, 2.0f, 0.0f, 0.0f, 100); // one second
    EXPECT_NEAR(drive.poseOdometry.x, 0.5f, 1e-4);
    // Jog 100 % at override 100 % is exactly the maximum, not limited.
    drive.JogPlatform(100.0f, 0.0f, 0.0f, 100.0f);
    EXPECT_FLOAT_EQ(drive.jogCommand[0], 500.0f);
    drive.JogPlatform(0.0f, 0.0f, -50.0f, 50.0f);
    // The percentages multiply: -50 % at 50 % override is a quarter of 30 degrees/s, backwards.
    EXPECT_FLOAT_EQ(drive.jogCommand[2], -7.5f);
}

// The wheel increments of each cycle while the drive is given `fraction`
// on one axis for `cycles` and then nothing for as long again.
std::vector<float> Increments(PlatformKinematic& drive, int axis, float fraction, int cycles) {
    // Only the first wheel is recorded. Entries 0 to cycles - 1 belong to the command and the rest
    // to the run-out, so with 60 cycles entry 59 is the last one at full speed.
    std::vector<float> increments;
    float before[4]{};
    drive.GetJoints(before);
    for (int i = 0; i < 2 * cycles; ++i) {
        float fractions[3]{};
        fractions[axis] = i < cycles ? fraction : 0.0f;
        drive.JogPlatformVelocities(fractions);
        drive.UpdatePlatform(true, false);
        float after[4]{};
        drive.GetJoints(after);
        increments.push_back(after[0] - before[0]);
        before[0] = after[0];
    }
    return increments;
}

TEST_F(PlatformKinematicTest, ACommandBeyondTheMaximumOrNotANumberStillRamps) {
    data.WritePlatform("Diff", kDifferential);
    struct Case {
        int axis;
        float fraction;
    };
    // Axis 0 is forward and axis 2 rotation. The finite values run at or far beyond the maximum in
    // both directions; the last two are not finite and must produce no motion at all.
    Case const cases[] = {{0, 1.0f},  {0, 10.0f},  {0, 1e30f}, {0, -1000.0f},
                          {2, 10.0f}, {2, -1e30f}, {0, NAN},   {2, INFINITY}};
    for (Case const& c : cases) {
        PlatformKinematicDifferential drive;
        ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
        Drive(drive, 0.0f, 0.0f, 0.0f, 30);
        // The full-speed increment of the axis, and the most one cycle may
        // add to it or take from it: one thirtieth of it (the filter's ramp).
        std::vector<float> const full = Increments(drive, c.axis, 1.0f, 60);
        float const top = std::fabs(full[59]);
        ASSERT_GT(top, 0.0f);
        std::vector<float> const increments = Increments(drive, c.axis, c.fraction, 60);
        float previous = 0.0f;
        float largest = 0.0f;
        for (std::size_t i = 0; i < increments.size(); ++i) {
            ASSERT_TRUE(std::isfinite(increments[i])) << c.fraction << " cycle " << i;
            // For forward motion the full increment is 5 mm, or about 3.58 degrees, so
            // neighbouring cycles may differ by about 0.119. A huge value limited only after the
            // filter would jump to full speed in one cycle and break this. The extra 0.1 % absorbs
            // float rounding.
            EXPECT_LE(std::fabs(increments[i] - previous), top / 30.0f * 1.001f) << c.fraction << " cycle " << i;
            previous = increments[i];
            largest = std::max(largest, std::fabs(increments[i]));
        }
        EXPECT_FLOAT_EQ(increments.back(), 0.0f) << c.fraction;
        // A finite command has to reach the axis maximum and not exceed it; a non-finite one has
        // to leave the wheel still.
        EXPECT_NEAR(largest, std::isfinite(c.fraction) ? top : 0.0f, top * 1e-3) << c.fraction;
        // Nothing of it is left behind: the next command moves as usual.
        std::vector<float> const after = Increments(drive, c.axis, 1.0f, 60);
        EXPECT_NEAR(after[59], full[59], top * 1e-3) << c.fraction;
        EXPECT_TRUE(std::isfinite(drive.poseOdometry.x) && std::isfinite(drive.poseOdometry.heading)) << c.fraction;
    }
}

TEST_F(PlatformKinematicTest, DrivenCirclesStayOnTheArcReference) {
    data.WritePlatform("Diff", kDifferential);
    PlatformKinematicDifferential drive;
    ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
    // 100 mm/s and 15 degrees/s: a circle in 24 s.
    SettleAt(drive, 0.2f, 0.0f, 0.5f);
    for (int quarter = 1; quarter <= 4; ++quarter) {
        // 600 cycles of 10 ms are 6 s, which at 15 degrees/s is a quarter of the circle.
        Drive(drive, 0.2f, 0.0f, 0.5f, 600);
        DataTypes::Pose const reference = Arc(100.0, 15.0, 6.0 * quarter);
        ExpectNear(drive.poseOdometry, reference, 0.001);
        ExpectNear(drive.poseReconstructed, reference, 0.001);
        // The reference keeps growing to 2 pi, so the odometry heading must not be wrapped either.
        EXPECT_NEAR(drive.poseOdometry.heading, reference.heading, 1e-4);
    }
}

TEST_F(PlatformKinematicTest, TheReconstructedPoseFollowsTheWheelsNotTheCommand) {
    data.WritePlatform("Diff", kDifferential);
    PlatformKinematicDifferential drive;
    ASSERT_EQ(drive.Init("Differential", nullptr, "Diff", 10.0f), 0);
    float wheels[4]{};
    // Sets the reference reading to zero, since the reconstruction works on the difference from
    // the last reading.
    drive.ResetLastJoints(wheels);
    // Both wheels turn one wheel circumference the forward way: one wheel
    // circumference of forward motion.
    wheels[0] = 360.0f;
    wheels[1] = -360.0f;
    drive.ReconstructPoseFromTics(wheels);
    // 360 degrees count as one wheel turn, about 0.503 m, even with a GearScale of 10, so the
    // readings are wheel angles and not motor angles.
    EXPECT_NEAR(drive.poseReconstructed.x, drive.wheelCircumference / 1000.0f, 1e-5);
    EXPECT_FLOAT_EQ(drive.poseOdometry.x, 0.0f);
    drive.ResetOdometry();
    EXPECT_FLOAT_EQ(drive.poseReconstructed.x, 0.0f);
}

TEST_F(PlatformKinematicTest, MecanumWheelsForEachAxis) {
    data.WritePlatform("Mec", kMecanum);
    PlatformKinematicMecanum drive;
    ASSERT_EQ(drive.Init("Mecanum", nullptr, "Mec", 10.0f), 0);
    // The arguments are forward, lateral and rotation. Turning drives all four wheels with the
    // same sign and value, while going forward needs opposite signs for the two sides.
    std::array<float, 4> const turn = drive.InvKin(0.0f, 0.0f, 10.0f);
    EXPECT_FLOAT_EQ(turn[0], turn[1]);
    EXPECT_FLOAT_EQ(turn[1], turn[2]);
    EXPECT_FLOAT_EQ(turn[2], turn[3]);
    std::array<float, 4> const forward = drive.InvKin(10.0f, 0.0f, 0.0f);
    EXPECT_GT(forward[0], 0.0f);
    EXPECT_LT(forward[1], 0.0f);
    EXPECT_LT(forward[2], 0.0f);
    EXPECT_GT(forward[3], 0.0f);
}

TEST_F(PlatformKinematicTest, MecanumRoundTripReturnsToItsStart) {
    data.WritePlatform("Mec", kMecanum);
    PlatformKinematicMecanum drive;
    ASSERT_EQ(drive.Init("Mecanum", nullptr, "Mec", 10.0f), 0);
    // Until this flag is set the mecanum drive ignores wheel readings and the reconstructed pose
    // would stay at zero.
    drive.wheelPositionsValid = true;
    // A rectangle driven forward, left, backward and right, each leg ramped
    // in and out by the filters (full of standstill first).
    Drive(drive, 0.0f, 0.0f, 0.0f, 60);
    for (auto [forward, lateral] : {std::pair{0.4f, 0.0f}, {0.0f, 0.5f}, {-0.4f, 0.0f}, {0.0f, -0.5f}}) {
        // 200 cycles are 2 s: 0.4 of 0.5 m/s covers 0.4 m, and 0.5 of 0.2 m/s covers 0.2 m. The
        // ramps do not change this, because what the filter holds back at the start comes out
        // during the standstill that follows.
        Drive(drive, forward, lateral, 0.0f, 200);
        Drive(drive, 0.0f, 0.0f, 0.0f, 60);
        if (forward > 0.0f) {
            EXPECT_NEAR(drive.poseOdometry.x, 0.4f, 1e-3);
            EXPECT_NEAR(drive.poseReconstructed.x, 0.4f, 1e-3);
        }
        if (lateral > 0.0f) {
            EXPECT_NEAR(drive.poseOdometry.y, 0.2f, 1e-3);
            EXPECT_NEAR(drive.poseReconstructed.y, 0.2f, 1e-3);
        }
    }
    ExpectNear(drive.poseOdometry, DataTypes::Pose(), 0.001);
    ExpectNear(drive.poseReconstructed, DataTypes::Pose(), 0.001);
    EXPECT_NEAR(drive.poseReconstructed.heading, 0.0f, 1e-5);
}

TEST_F(PlatformKinematicTest, MecanumTurnsTheWayItIsToldAndStopsAtObstacles) {
    data.WritePlatform("Mec", kMecanum);
    class Blocked : public CollisionOverrideSource {
    public:
        // The first factor scales forward motion, so 0.0 stops it completely while driving
        // backward remains possible.
        std::array<double, 4> GetCollisionOverrides() const override { return {0.0, 1.0, 0.5, 1.0}; }
    } blocked;
    PlatformKinematicMecanum drive;
    ASSERT_EQ(drive.Init("Mecanum", &blocked, "Mec", 10.0f), 0);
    drive.wheelPositionsValid = true;
    Drive(drive, 0.5f, 0.0f, 0.0f, 100);
    EXPECT_FLOAT_EQ(drive.poseOdometry.x, 0.0f) << "forward is blocked";
    Drive(drive, -0.5f, 0.0f, 0.0f, 100);
    EXPECT_LT(drive.poseOdometry.x, 0.0f);
    // Ignoring collisions moves forward all the same.
    drive.UpdatePoseToSensorPose(DataTypes::Pose());
    float const fractions[3]{0.0f, 0.0f, 1.0f};
    // This loop passes true as the second argument of UpdatePlatform, where the other tests pass
    // false, and commands a full positive turn; the heading must grow in the positive direction.
    for (int i = 0; i < 100; ++i) {
        drive.JogPlatformVelocities(fractions);
        drive.UpdatePlatform(true, true);
    }
    EXPECT_GT(drive.poseOdometry.heading, 0.0f);
}

TEST_F(PlatformKinematicTest, MecanumReconstructionWaitsForValidWheels) {
    data.WritePlatform("Mec", kMecanum);
    PlatformKinematicMecanum drive;
    ASSERT_EQ(drive.Init("Mecanum", nullptr, "Mec", 10.0f), 0);
    // The sign pattern of forward motion, which would move the pose if the readings were accepted.
    // Neither the pose nor the stored last positions may change.
    float const wheels[4]{100.0f, -100.0f, -100.0f, 100.0f};
    drive.ReconstructPoseFromTics(wheels);
    EXPECT_EQ(drive.poseReconstructed, DataTypes::Pose());
    EXPECT_FLOAT_EQ(drive.lastWheelPositions[0], 0.0f);
}

TEST_F(PlatformKinematicTest, DistanceIsCountedOneMetrePerCall) {
    PlatformKinematicDifferential drive;
    // Other tests may already have added to this process-wide counter, so only the difference from
    // here is compared.
    int32_t const before = StateSingleton::m_Instance.GetSystemVar(SystemVar::PlatformDist);
    drive.poseOdometry.x = 2.5f;
    DataTypes::Pose pose;
    drive.GetPoseOdo(pose);
    EXPECT_FLOAT_EQ(pose.x, 2.5f);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemVar(SystemVar::PlatformDist), before + 1);
    // The jump of 2.5 m is paid out over the calls: the first counts one metre and leaves 1.5, the
    // second leaves 0.5, and the third finds less than a metre and counts nothing.
    drive.GetPoseOdo(pose);
    drive.GetPoseOdo(pose);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemVar(SystemVar::PlatformDist), before + 2);
    EXPECT_NEAR(drive.distanceRemainder, 0.5f, 1e-6);
    // Resetting the odometry leaves the odometry pose and the count alone.
    drive.ResetOdometry();
    EXPECT_FLOAT_EQ(drive.poseOdometry.x, 2.5f);
}

} // namespace
} // namespace Tarvik::MobilePlatform
