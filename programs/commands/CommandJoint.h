#pragma once
// The joint motion command: the robot moves in joint space to joint values
// A1..A6 and E1..E3, given as numbers or as a position variable. Program
// element "Joint".

#include "programs/commands/CommandLinear.h"

#include <array>
#include <string>

namespace Tarvik::Programs {

class CommandJoint : public MotionCommand {
public:
    // For the program reader.
    explicit CommandJoint(ProgramOffsets const& offsets);
    // For the builders: the nine target joint values.
    CommandJoint(ProgramOffsets const& offsets, std::array<float, 9> const& joints);

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int GetMotionType() const override { return MotionTypeJoint; }
    // The target joints; previous is not used. Throws for a missing variable
    // or one that is not a position.
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                           float& velPercent, float& acc, float& smooth) override;
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) override;

    std::string m_AbortCondition{"false"};
    DataTypes::RobotState m_Target; // its joint values are the target
    std::string m_Source;           // empty counts as numerical
    std::string m_VariableName;     // lower case
    ProgramOffsets m_Offsets;
    AbortConditionEvaluator m_Abort; // control-cycle thread only
};

} // namespace Tarvik::Programs
