/*
 * Turns a Cartesian target in a user frame into joint values for a joint-space motion.
 * GetTargetPosition converts the pose to base coordinates, adds the offsets and then solves the
 * joints on the command's own kinematic model; reading and abort handling come from
 * CartesianTargetCommand.
 */
#include "programs/commands/CommandJointToCart.h"

#include "programs/ProgramMemory.h"

#include "state/UserFramesSingleton.h"

#include <stdexcept>

namespace Tarvik::Programs {

using DataTypes::RobotState;
using DataTypes::Vector3;

CommandJointToCart::CommandJointToCart(ProgramOffsets const& offsets, std::string const& userFrame,
                                       std::unique_ptr<Kinematic::RobotKinematic> kinematic)
    : CartesianTargetCommand("JointToCart", Speed::Percent, offsets, userFrame, std::move(kinematic)) {}

// previous and target have to be different objects: target is overwritten first, and previous's
// joints are still needed as the start of the solution.
void CommandJointToCart::GetTargetPosition(RobotState const& previous, RobotState& target, float& vel,
                                           float& velPercent, float& acc, float& smooth) {
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetUserFrame(m_UserFrame);
    Vector3 position;
    Vector3 abc;
    if (m_Source == MotionTargets::SourceVariable) {
        RobotState const variable = ReadPositionVariable();
        frame.GetInversePose(variable.posCartRobot, position, abc);
        target = variable;
    } else {
        frame.GetInversePose(m_Target.posCartRobot, position, abc);
        target = m_Target;
    }
    // Checks the external axes as programmed, before offsets change them.
    RefuseAbsentExternalAxes(target.posJointSetPoint, "to");
    MotionTargets::ApplyCartesianOffsets(m_Offsets.Current(), position, abc, target.posJointSetPoint);
    target.posCartRobot.SetTranslation(position);
    target.SetABC(abc.x, abc.y, abc.z);
    vel = m_Velocity;
    velPercent = m_VelocityPercent;
    acc = m_Acceleration;
    smooth = m_Smooth;

    // A command may be constructed without a model, and the lack of one shows only here, after
    // target and the motion values have been written.
    if (!m_Kinematic) {
        throw std::runtime_error("CommandJointToCart: no kinematic model to compute the target joints");
    }
    // The solution (elbow, wrist, side) depends on where the arm starts:
    // put the model at the joints at which this motion begins, unchecked, and
    // solve from there.
    m_Kinematic->SetJoints(previous.posJointSetPoint, false);
    // Uses the offset position and angles in base coordinates, so it has to come after the frame
    // conversion and the offsets.
    m_Kinematic->TranslateCartBaseToJoints(position, abc, target.posJointSetPoint);
    EliminateNonexistentJoints(target.posJointSetPoint);
}

} // namespace Tarvik::Programs
