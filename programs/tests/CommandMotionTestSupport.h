#pragma once
// Shared pieces of the motion-command tests: elements parsed from text, the
// interpreter's offsets, user frames in a temporary data folder, a variable
// store, a kinematic model whose capabilities a test chooses and the real
// six-axis arm of the kinematics tests.

#include "programs/commands/CommandLinear.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "testsupport/LogCapture.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>
#include <tinyxml2.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace Tarvik::Programs::MotionTest {

using DataTypes::Matrix44;
using DataTypes::RobotState;
using DataTypes::Vector3;

// One element parsed from its text.
class Element {
public:
    explicit Element(std::string const& text) {
        if (m_Document.Parse(text.c_str()) != tinyxml2::XML_SUCCESS) {
            throw std::runtime_error("test element does not parse: " + text);
        }
    }
    tinyxml2::XMLElement* operator->() { return m_Document.RootElement(); }
    tinyxml2::XMLElement* get() { return m_Document.RootElement(); }

private:
    tinyxml2::XMLDocument m_Document;
};

// The interpreter's offsets, all 0 until a test sets them.
struct Offsets {
    std::shared_ptr<OffsetStore> store{std::make_shared<OffsetStore>()};
    ProgramOffsets Ref() const { return ProgramOffsets(store); }
    void Set(std::array<float, 9> const& joint, std::array<float, 6> const& cartesian = {}) {
        store->Set({joint, cartesian});
    }
};

// A model that only answers what the robot can move: the directions x, y, z
// and whether the tool orientation can be set, with a default orientation.
class CapabilityKinematic : public Kinematic::RobotKinematic {
public:
    CapabilityKinematic(bool x, bool y, bool z, bool orientation) : m_X(x), m_Y(y), m_Z(z) {
        hasOrientation = orientation;
    }
    std::unique_ptr<RobotKinematic> clone() const override {
        return std::unique_ptr<RobotKinematic>(new CapabilityKinematic(*this));
    }
    void GetMoveDirections(bool& x, bool& y, bool& z) const override {
        x = m_X;
        y = m_Y;
        z = m_Z;
    }
    Vector3 GetDefaultOrientation() override { return {-1.0f, 1.0f, -1.0f}; }

private:
    bool m_X;
    bool m_Y;
    bool m_Z;
};

inline std::unique_ptr<Kinematic::RobotKinematic> FullKinematic() {
    return std::make_unique<CapabilityKinematic>(true, true, true, true);
}

// The user frame "turned": origin (100, 50, 0), its x axis along base +y,
// its y axis along base -x, z as in the base. A point (x, y, z) of the frame
// is (100 - y, 50 + x, z) in the base, and its A is the base's A - 90.
inline DataTypes::UserFrame TurnedFrame() { return DataTypes::UserFrame({100, 50, 0}, {100, 150, 0}, {0, 50, 0}); }
inline Vector3 TurnedToBase(Vector3 const& p) { return {100.0f - p.y, 50.0f + p.x, p.z}; }

// User frames in a temporary data folder, with "turned" defined; every other
// frame is gone again after the test.
class UserFramesFixture {
public:
    UserFramesFixture() {
        UserFramesSingleton::SetRootPath(m_Dir.Path());
        UserFramesSingleton::Instance().DefineUserFrame("turned", TurnedFrame());
    }
    ~UserFramesFixture() {
        for (auto const& [name, frame] : UserFramesSingleton::Instance().CloneFrames()) {
            UserFramesSingleton::Instance().DeleteUserFrame(name);
        }
    }
    UserFramesFixture(UserFramesFixture const&) = delete;
    UserFramesFixture& operator=(UserFramesFixture const&) = delete;

private:
    Test::TempDir m_Dir;
};

// A robot state at a pose: translation (mm) and A, B, C (degrees).
inline RobotState StateAt(Vector3 const& position, Vector3 const& abc = {}) {
    RobotState state;
    state.posCartRobot.SetTranslation(position);
    state.SetABC(abc.x, abc.y, abc.z);
    return state;
}

inline void ExpectNear(Vector3 const& actual, Vector3 const& expected, float tolerance) {
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// A case's expected error was logged at ERROR; a case that expects none
// (null) logged no error at all.
inline void ExpectReadError(Tarvik::Test::LogCapture& logs, char const* error) {
    if (error != nullptr) {
        EXPECT_TRUE(logs.Contains(Logging::LogLevel::ERROR, error)) << error;
    } else {
        EXPECT_EQ(logs.Count(Logging::LogLevel::ERROR), 0);
    }
}

// The text of the exception that the call throws, or "" when it throws none.
template <typename F>
std::string ErrorOf(F&& call) {
    try {
        call();
    } catch (std::exception const& e) {
        return e.what();
    }
    return "";
}

// The speeds a target computation hands back.
struct Speeds {
    float vel{-1.0f};
    float velPercent{-1.0f};
    float acc{-1.0f};
    float smooth{-1.0f};
};

// GetTargetPosition from `previous` into a fresh state.
inline RobotState TargetOf(MotionCommand& command, RobotState const& previous = {}, Speeds* speeds = nullptr) {
    RobotState target;
    Speeds s;
    command.GetTargetPosition(previous, target, s.vel, s.velPercent, s.acc, s.smooth);
    if (speeds != nullptr) {
        *speeds = s;
    }
    return target;
}

// The six-axis arm of the kinematics tests, read from its robot ini fixture.
class SixAxisArm {
public:
    SixAxisArm() {
        arm.Init("Robot", "MyRobots/Arm", Kinematic::ArmTest::WriteRobotIni(m_Dir, "ArticulatedArm6Axis.xml"), 4);
        Kinematic::ArmTest::OpenRobotLimits(arm);
    }
    // The flange pose of these joints.
    Matrix44 PoseOf(float const (&joints)[9]) {
        arm.SetJoints(joints, false);
        return arm.pose;
    }

    Test::TempDir m_Dir;
    Kinematic::ArmTest::SystemStateGuard m_State;
    Kinematic::RobotKinematicArticulatedArm6Axis arm;
};

} // namespace Tarvik::Programs::MotionTest
