#pragma once
// "Store": writes a number variable, or a position variable with the position
// given in the program or, when the program gives none, the robot's position
// at the moment the command runs.

#include "programs/commands/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandStoreData : public LogicCommand {
public:
    CommandStoreData();

    // "Type" ("number" or "position", exact) and "Name" are required;
    // "Persistent" is "true" or absent; "Value" is a number, or six numbers
    // x y z A B C; "ValueJoints" nine joint values. A number store whose
    // "Value" is not a number a variable can hold (IsStorableNumber), and a
    // position store whose six or nine values hold one that is not finite,
    // are refused. Always logs its line.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Variables stored by the logic program are static: they survive the
    // clearing of the variables.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    std::string m_VariableName; // lower case
    std::string m_Type;         // "number" or "position"
    bool m_Persistent{false};
    bool m_UseCurrentPosition{true}; // a position store without six values in the program
    float m_Position[6]{};           // x, y, z (mm), A, B, C (degrees)
    float m_Joints[9]{};             // A1 to A6, E1 to E3
    double m_Value{0.0};             // of a number store, kept whole
};

} // namespace Tarvik::Programs
