#pragma once
// Checks shared by the arm model tests beside ArmTestSupport.h: the log
// lines written during a call, the error code of a kinematic exception, and
// joint values printed for a failure message.

#include "app/tests/LogCapture.h"
#include "foundation/Log.h"
#include "kinematics/KinematicException.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/tests/ArmTestSupport.h"

#include <cstdio>
#include <functional>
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

} // namespace Tarvik::Kinematic::ArmTest
