#pragma once
// The relative motion command: the robot moves by a displacement from where
// the motion starts, in joint space, in a user frame or in tool coordinates.
// Program element "Relative".
//
// The start is known only when the motion is planned. The command remembers
// the start of each planning, so that a motion interrupted by a pause and
// resumed still ends where it would have ended without the pause.

#include "programs/commands/CommandLinear.h"

#include "kinematics/RobotKinematic.h"

#include <array>
#include <memory>
#include <string>

namespace Tarvik::Programs {

class CommandRelative : public MotionCommand {
public:
    enum RelMoType : int {
        joint = 0,    // added to the nine joint values
        cartbase = 1, // x, y, z and A, B, C added in the user frame
        carttool = 2, // the start pose moved in its own tool coordinates
    };

    // For the program reader: the user frame until "UserFrame" is read and
    // the command's own copy of the kinematic model. The interpreter's offsets
    // are taken for uniform construction; a relative move starts where the
    // robot is, which already carries them, so they are not added again.
    CommandRelative(ProgramOffsets const& offsets, std::string const& userFrame,
                    std::unique_ptr<Kinematic::RobotKinematic> kinematic);
    // For the builders: a joint move by the nine displacements.
    CommandRelative(ProgramOffsets const& offsets, std::array<float, 9> const& joints,
                    std::unique_ptr<Kinematic::RobotKinematic> kinematic);
    // For the builders: a Cartesian move (cartbase or carttool) by a
    // translation (mm), angles A, B, C (degrees) and external displacements.
    // Throws std::logic_error for the joint type.
    CommandRelative(ProgramOffsets const& offsets, DataTypes::Vector3 const& translation, DataTypes::Vector3 const& abc,
                    std::array<float, 3> const& externalAxes, RelMoType type, std::string const& userFrame,
                    std::unique_ptr<Kinematic::RobotKinematic> kinematic);

    void StoreStateForResume() override {}
    void RestoreStateForResume() override { m_ResumeRequested = true; }
    void ClearStateForResume() override { m_ResumeRequested = false; }
    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int GetMotionType() const override { return m_MoType == joint ? MotionTypeJoint : MotionTypeCartesian; }
    // The start (previous, or the remembered start while a resume is
    // requested) moved by the displacement. Throws for an unknown user frame.
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                           float& velPercent, float& acc, float& smooth) override;
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) override;

    void EliminateNonExistentOrientation(DataTypes::Matrix44& pose) const;

    std::string m_AbortCondition{"false"};
    RelMoType m_MoType{cartbase};
    // Joint type: its nine joint values. Cartesian types: translation of its
    // matrix (mm), stored A, B, C (degrees), E1..E3 in its joint values.
    DataTypes::RobotState m_Relative;
    std::string m_UserFrame;
    bool m_ResumeRequested{false};
    bool m_StartStored{false};
    float m_StartJoints[9]{};
    DataTypes::Matrix44 m_StartMatrix;
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    AbortConditionEvaluator m_Abort; // control-cycle thread only
};

} // namespace Tarvik::Programs
