#pragma once
// "MatrixQuery": takes a grid stored by "MatrixDefinition" and a point index
// from a number variable, and writes that point into a position variable and
// its column and row indices into two number variables.

#include "programs/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandMatrixQuery : public LogicCommand {
public:
    CommandMatrixQuery();

    // "Nr", "Name", "VarIndex", "VarTargetPos", "VarCntX" and "VarCntY" are
    // all required. Always logs its line.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Index n selects column n mod CntX and row n div CntX (the index value is
    // truncated toward zero). Throws std::runtime_error for an unknown grid,
    // an unknown index variable or an index outside the grid; nothing is
    // written then.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }
    std::string ToString() const override;

    std::string m_MatrixName{"MyMatrix"};
    std::string m_VarIndex{"Index"};
    std::string m_VarTarget{"myTargetPos"};
    std::string m_VarCountX{"myCounterX"};
    std::string m_VarCountY{"myCounterY"};
};

} // namespace Tarvik::Programs
