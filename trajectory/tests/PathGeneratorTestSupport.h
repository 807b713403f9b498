#pragma once
// Planned motions for the path generator tests and a generator set up with
// the limits of the element tests.

#include "trajectory/MotionCommand.h"
#include "trajectory/PathGenerator_02Linear.h"

#include "PathElementTestSupport.h"

#include "foundation/RobotState.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace Tarvik::Programs::Test {

// A command with a fixed target and fixed speeds; `onTarget` runs first when
// set (to block, throw or record).
class TestCommand : public PlannedMotion {
public:
    TestCommand(int motionType_, DataTypes::RobotState target_, float vel_, float velPercent_, float acc_,
                float smooth_)
        : motionType(motionType_), target(std::move(target_)), vel(vel_), velPercent(velPercent_), acc(acc_),
          smooth(smooth_) {}

    int GetMotionType() const override { return motionType; }
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& out, float& vel_,
                           float& velPercent_, float& acc_, float& smooth_) override {
        if (onTarget) {
            onTarget(previous);
        }
        out = target;
        vel_ = vel;
        velPercent_ = velPercent;
        acc_ = acc;
        smooth_ = smooth;
    }

    int motionType;
    DataTypes::RobotState target;
    float vel;
    float velPercent;
    float acc;
    float smooth;
    std::function<void(DataTypes::RobotState const&)> onTarget;
};

// A circular command: the arc from the previous target through `via` to the
// target, built when the generator asks for the target.
class TestCircle : public TestCommand {
public:
    TestCircle(DataTypes::Vector3 via_, DataTypes::RobotState target_, float vel_, float smooth_)
        : TestCommand(MotionTypeCartesian, std::move(target_), vel_, 0.0f, 100.0f, smooth_), via(via_) {}

    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& out, float& vel_,
                           float& velPercent_, float& acc_, float& smooth_) override {
        circle = std::make_shared<CircleParameters>(previous.posCartRobot.GetTranslation(), via,
                                                    target.posCartRobot.GetTranslation());
        TestCommand::GetTargetPosition(previous, out, vel_, velPercent_, acc_, smooth_);
    }
    std::shared_ptr<CircleParameters> GetCircleParameters() const override { return circle; }

    DataTypes::Vector3 via;
    std::shared_ptr<CircleParameters> circle;
};

inline std::shared_ptr<TestCommand> LineTo(DataTypes::RobotState const& target, float vel, float smooth,
                                           float acc = 100.0f) {
    return std::make_shared<TestCommand>(PlannedMotion::MotionTypeCartesian, target, vel, 0.0f, acc, smooth);
}

inline std::shared_ptr<TestCommand> JointTo(DataTypes::RobotState const& target, float velPercent, float smooth,
                                            float acc = 100.0f) {
    return std::make_shared<TestCommand>(PlannedMotion::MotionTypeJoint, target, 0.0f, velPercent, acc, smooth);
}

// Exposes the cancellation for the lifetime tests.
class TestGenerator : public PathGenerator_02Linear {
public:
    using PathGenerator::StopPlanning;
    using PathGenerator_02Linear::PathGenerator_02Linear;
};

inline void ApplyLimits(PathGenerator& generator, Limits limits = Limits()) {
    generator.Init(false, 50, true);
    generator.InitVelAcc(limits.jointVel, limits.jointAcc, limits.jointAccInc, limits.velCart, limits.accCart,
                         limits.accIncCart, limits.velOri, limits.accOri, limits.accIncOri);
}

} // namespace Tarvik::Programs::Test
