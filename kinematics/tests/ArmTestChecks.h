#pragma once
// Checks shared by the arm model tests beside ArmTestSupport.h: the log
// lines written during a call, the error code of a kinematic exception,
// joint values printed for a failure message, the failures of robot ini
// files with a gap, and the round trips of a configuration table and of
// random joints.

#include "foundation/Log.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Kinematic::ArmTest {

// The lines logged while `call` ran, each as "LEVEL:\tmessage\n".
template <typename Call>
std::vector<std::string> LogOf(Call&& call) {
    Tarvik::Test::LogCapture capture;
    std::forward<Call>(call)();
    std::vector<std::string> lines;
    for (Tarvik::Test::LogCapture::Entry const& entry : capture.Fetch()) {
        lines.push_back(Logging::LogLevelToString(entry.level) + ":\t" + entry.message + "\n");
    }
    return lines;
}

// How many of the lines hold `part`.
inline int CountOf(std::vector<std::string> const& lines, std::string const& part) {
    int count = 0;
    for (std::string const& line : lines) {
        count += line.find(part) != std::string::npos ? 1 : 0;
    }
    return count;
}

inline bool Contains(std::vector<std::string> const& lines, std::string const& part) {
    return CountOf(lines, part) > 0;
}

inline std::string Text(std::vector<std::string> const& lines) {
    std::string text;
    for (std::string const& line : lines) {
        text += line;
    }
    return text;
}

// An edit of a robot ini fixture that leaves out the named element below
// "Robot"; for "Robot" itself the root element gets another name.
inline std::function<void(tinyxml2::XMLDocument&, tinyxml2::XMLElement&)> Without(std::string const& name) {
    return [name](tinyxml2::XMLDocument& document, tinyxml2::XMLElement& robot) {
        if (name == "Robot") {
            robot.SetName("Machine");
        } else {
            RemoveElement(document, robot, name.c_str());
        }
    };
}

// The error code of a kinematic exception thrown by the call, 0 when it
// returns normally.
template <typename Call>
int KinematicErrorOf(Call&& call) {
    try {
        std::forward<Call>(call)();
    } catch (KinematicException const& e) {
        return e.GetErrorCode();
    }
    return 0;
}

// "(a, b, ...)" of the first `count` joints, with every digit a float has.
inline std::string JointText(float const (&q)[RobotKinematic::JointCount], int count) {
    std::string text = "(";
    for (int i = 0; i < count; ++i) {
        char buffer[32];
        std::snprintf(buffer, sizeof buffer, "%s%.9g", i > 0 ? ", " : "", static_cast<double>(q[i]));
        text += buffer;
    }
    return text + ")";
}

// One gap of a robot ini test: the element left out (see Without), the
// failure reason (empty: none), a line that must be logged
// ("LEVEL:\tmessage\n"), and for the tests that look at them whether the
// lengths and the velocities were read before reading stopped.
struct IniGap {
    char const* skip;
    char const* reason;
    char const* logLine;
    bool lengthsRead{true};
    bool velocitiesRead{true};
};

// The row's line is logged, and the system state holds its failure: the
// reason in serious-failure mode, or no reason in normal mode.
inline void ExpectGapFailure(IniGap const& row, std::vector<std::string> const& log) {
    EXPECT_TRUE(Contains(log, row.logLine)) << row.skip << "\n" << Text(log);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), row.reason) << row.skip;
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), *row.reason != '\0' ? SERIOUS_FAIL : NORMAL) << row.skip;
}

// A robot ini file that cannot be read: missing, or (`exists`) not XML; the
// failure reason and the start of the line logged, which ends in the path.
struct FileFailure {
    bool exists;
    char const* reason;
    char const* logStart;
};

inline void ExpectFileFailure(FileFailure const& row, std::string const& file, std::vector<std::string> const& log) {
    EXPECT_TRUE(Contains(log, row.logStart + file + "\n")) << Text(log);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), row.reason);
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), SERIOUS_FAIL);
}

// Joints of one configuration, with the flags SetJoints derives from them.
struct Configuration {
    char const* name;
    float q[RobotKinematic::JointCount];
    bool front;
    bool elbowUp;
};

// For every row, without and then with the skewed tool: SetJoints gives the
// row's flags, and the inverse of the pose it reached gives the first
// `count` joints back within `tolerance` (degrees). `more` checks the joints
// that came back further.
template <typename Arm, std::size_t Rows, typename More>
void ExpectConfigurationRoundTrips(Arm& arm, Configuration const (&table)[Rows], int count, double tolerance,
                                   More&& more) {
    for (bool withTool : {false, true}) {
        if (withTool) {
            arm.SetTool(SkewedTool());
        }
        for (Configuration const& c : table) {
            float out[RobotKinematic::JointCount];
            RoundTrip(arm, c.q, out);
            EXPECT_EQ(arm.m_Front, c.front) << c.name;
            EXPECT_EQ(arm.m_ElbowUp, c.elbowUp) << c.name;
            EXPECT_LE(MaxJointDifference(c.q, out, count), tolerance)
                << c.name << (withTool ? " with tool: " : ": ") << JointText(out, count);
            more(out);
        }
    }
}

// `cases` round trips of joints drawn by `draw(random, q)` (seeded by
// RandomSeed) that `reachable(q)` accepts once SetJoints has run: each gives
// the first `count` joints back within `tolerance` (degrees). Prints the
// seed and the largest difference.
template <typename Draw, typename Reachable>
void ExpectRandomRoundTrips(RobotKinematic& arm, int cases, int count, double tolerance, Draw&& draw,
                            Reachable&& reachable) {
    std::uint32_t const seed = RandomSeed();
    std::printf("round-trip seed %u\n", static_cast<unsigned>(seed));
    std::mt19937 random(seed);
    int tested = 0;
    double largest = 0.0;
    while (tested < cases) {
        float q[RobotKinematic::JointCount] = {};
        draw(random, q);
        arm.SetJoints(q, false);
        if (!reachable(q)) {
            continue;
        }
        float out[RobotKinematic::JointCount];
        RoundTrip(arm, q, out);
        double const difference = MaxJointDifference(q, out, count);
        largest = std::max(largest, difference);
        ASSERT_LE(difference, tolerance) << JointText(q, count) << " came back as " << JointText(out, count);
        ++tested;
    }
    std::printf("%d round trips, largest difference %.3g degrees\n", tested, largest);
}

// The robot ini gaps of an arm that reads lz0 to lz4 and "SINGULARITIES"
// (the four-axis and the planar arm), one new `Arm` per gap, initialised as
// `name` / `path` from `fixture` without the element: each gives its failure,
// the lengths and velocities are read up to the gap, and the singularity
// thresholds from the file only when nothing is missing (the working
// defaults otherwise). Every line starts with `className`.
template <typename Arm>
void ExpectLz0ToLz4ArmGaps(Tarvik::Test::TempDir const& dir, char const* fixture, std::string const& className,
                           char const* name, char const* path) {
    std::string const lines[] = {
        "FATAL:\t" + className + ": line Robot not found in robot ini file!\n",
        "FATAL:\t" + className + ": line Kinematic not found in robot ini file!\n",
        "FATAL:\t" + className + ": line SoftwareMinMax not found in robot ini file!\n",
        "FATAL:\t" + className + ": line \"SINGULARITIES\" not found in robot ini file!\n",
        "WARN:\t" + className + ": line 'UnrefMinMaxIgnore' not found in robot ini file!\n",
    };
    IniGap const rows[] = {
        {"Robot", "53 Robot Ini not complete", lines[0].c_str(), false, false},
        {"Kinematic", "54 Robot Ini not complete", lines[1].c_str(), false, false},
        {"SoftwareMinMax", "55 Robot Ini not complete", lines[2].c_str(), true, false},
        {"SINGULARITIES", "59 Robot Ini not complete", lines[3].c_str(), true, true},
        {"UnrefMinMaxIgnore", "", lines[4].c_str(), true, true},
    };
    for (IniGap const& row : rows) {
        SystemStateGuard rowState;
        Arm arm;
        auto const log = LogOf([&] { arm.Init(name, path, WriteRobotIni(dir, fixture, Without(row.skip)), 4); });
        ExpectGapFailure(row, log);
        EXPECT_FLOAT_EQ(arm.lz2, row.lengthsRead ? 200.0f : 190.0f) << row.skip;
        EXPECT_FLOAT_EQ(arm.maxJointVelocities[0], row.velocitiesRead ? 77.0f : 100.0f) << row.skip;
        // Thresholds missing or not reached: the working defaults stay.
        bool const singularitiesRead = *row.reason == '\0';
        EXPECT_FLOAT_EQ(arm.m_SingularityCenter, singularitiesRead ? 6.0f : 5.0f) << row.skip;
        EXPECT_FLOAT_EQ(arm.m_SingularityEllbow, singularitiesRead ? 25.0f : 30.0f) << row.skip;
    }
}

// A missing and a broken robot ini file of such an arm: each gives its
// failure, and Init goes on with its working defaults.
template <typename Arm>
void ExpectLz0ToLz4ArmFileFailures(Tarvik::Test::TempDir const& dir, std::string const& className, char const* name,
                                   char const* path) {
    std::string const starts[] = {
        "FATAL:\t" + className + ": could not find robot ini file: ",
        "FATAL:\t" + className + ": could not read robot ini file correctly: ",
    };
    FileFailure const rows[] = {
        {false, "51 Robot Ini not found", starts[0].c_str()},
        {true, "52 Robot Ini not valid", starts[1].c_str()},
    };
    for (FileFailure const& row : rows) {
        SystemStateGuard rowState;
        std::string const file = UnreadableRobotIni(dir, row.exists);
        Arm arm;
        auto const log = LogOf([&] { arm.Init(name, path, file, 4); });
        ExpectFileFailure(row, file, log);
        EXPECT_FLOAT_EQ(arm.lz2, 190.0f);
    }
}

} // namespace Tarvik::Kinematic::ArmTest
