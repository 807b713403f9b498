#pragma once
// "MatrixQuery": takes a grid stored by "MatrixDefinition" and a point index
// from a number variable, and writes that point into a position variable and
// its column and row indices into two number variables.
//
// The joints of the position are computed from its pose by the variable
// store's worker, not in the control cycle: while they are computed the
// program stays at the query.

#include "programs/commands/Command.h"
#include "programs/ProgramMemory.h"

#include <memory>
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
    // written then. While the store computes the point's joints the result is
    // ResultSameCommand; a failed computation is thrown at the next call and
    // writes nothing more.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    // Not while the point's joints are computed: the program waits for them.
    bool IsCombinable() const override { return m_Storing == nullptr; }
    // A fresh start forgets a point still being stored.
    void Init() override;
    std::string ToString() const override;

    std::string m_MatrixName{"MyMatrix"};
    std::string m_VarIndex{"Index"};
    std::string m_VarTarget{"myTargetPos"};
    std::string m_VarCountX{"myCounterX"};
    std::string m_VarCountY{"myCounterY"};

private:
    // Once the point is stored: writes its indices and returns the next
    // command; a failure of the store is thrown. ResultSameCommand until then.
    int AfterStoring();

    std::shared_ptr<ProgramMemory::PendingConversion const> m_Storing; // the queried point
    int m_Column{0};
    int m_Row{0};
};

} // namespace Tarvik::Programs
