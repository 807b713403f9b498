#pragma once
// "MatrixDefinition": computes a grid of positions from three position
// variables (corner A, the last point towards B, the last point towards C)
// and keeps it in the variable store under a name, for "MatrixQuery".
//
// Grid point (i, j) is A moved by i/(CntX - 1) of the way from A to B and by
// j/(CntY - 1) of the way from A to C; the TCP translation, the stored angles
// A, B, C and all nine joints are interpolated alike. Angles are plain
// differences of the stored degrees: corners at 170 and -170 degrees
// interpolate through 0, not through 180.

#include "programs/commands/Command.h"
#include "programs/MatrixDefinition.h"

#include <string>

namespace Tarvik::Programs {

// The grid spanned by the corners a, b and c with the given point counts. A
// count of 1 gives a step of 0; a count of 0 or less a negative step, with
// which only index 0 is used.
MatrixDefinition ComputeMatrixGrid(DataTypes::RobotState const& a, DataTypes::RobotState const& b,
                                   DataTypes::RobotState const& c, int countX, int countY);
// Grid point (i, j): a copy of base with the interpolated TCP translation,
// angles (and the matching rotation) and joint set-points.
DataTypes::RobotState MatrixGridPoint(MatrixDefinition const& grid, int i, int j, DataTypes::RobotState const& base);

class CommandMatrixDefinition : public LogicCommand {
public:
    CommandMatrixDefinition();

    // "Nr", "CntX", "CntY", "Name", "VarPointA", "VarPointB" and "VarPointC"
    // are all required. Always logs its line.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Stores a snapshot of the grid; a grid defined by the logic program is
    // static and survives the clearing of the store. A missing corner
    // variable throws the store's VariableNotDefined.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    std::string m_MatrixName{"MyMatrix"};
    std::string m_VarPointA{"myPosVar1"};
    std::string m_VarPointB{"myPosVar2"};
    std::string m_VarPointC{"myPosVar3"};
    int m_CountX{0};
    int m_CountY{0};
};

} // namespace Tarvik::Programs
