#pragma once
// A minimal concrete model for testing what the kinematic base class does:
// six rotary robot joints; its inverse kinematics puts the target's x, y, z
// into A1 to A3 and its external axes 1000 beyond the given ones, so a test
// sees which values a caller gets back.

#include "kinematics/RobotKinematic.h"

#include <memory>

namespace Tarvik::Kinematic::Test {

class BaseTestKinematic : public RobotKinematic {
public:
    BaseTestKinematic() {
        kinematicType = "BaseTestKinematic";
        robotJointCount = 6;
        for (int i = 0; i < 6; ++i) {
            jointTypes[i] = 1;
        }
    }

    std::unique_ptr<RobotKinematic> clone() const override {
        return std::unique_ptr<RobotKinematic>(new BaseTestKinematic(*this));
    }

    // Targets beyond x = 10000 mm are out of reach.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&user)[JointCount]) override {
        ++setPositionCalls;
        if (target(0, 3) > 10000.0f) {
            throw OutOfReachException();
        }
        for (int i = 0; i < JointCount; ++i) {
            joints[i] = ToInternal(i, user[i]);
        }
        joints[0] = target(0, 3);
        joints[1] = target(1, 3);
        joints[2] = target(2, 3);
        for (int i = 6; i < JointCount; ++i) {
            joints[i] += 1000.0f;
        }
        pose = target;
    }

    int setPositionCalls{0};

    using RobotKinematic::ToInternal;
    using RobotKinematic::ToUser;
};

} // namespace Tarvik::Kinematic::Test
