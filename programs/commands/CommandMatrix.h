#pragma once
// "Matrix" ... "MatrixEnd": a loop block over the points of a grid spanned by
// three position variables. Before each pass of the body it writes the next
// point into the target position variable and the point's column and row
// indices into two number variables; the points are visited row by row, the
// column index running fastest. After the last point the program continues
// behind "MatrixEnd".
//
// The program reader links the block: m_Successor[1] is the first command of
// the body (the matrix command itself for an empty body), the body's last
// command leads back to the matrix command, and m_Successor[0] is the
// command behind "MatrixEnd".
//
// The joints of the target position are computed from its pose by the
// variable store's worker, not in the control cycle: while they are computed
// the program stays at the matrix command.

#include "programs/commands/Command.h"
#include "programs/MatrixDefinition.h"
#include "programs/ProgramMemory.h"

#include <memory>
#include <string>

namespace Tarvik::Programs {

class CommandMatrix : public LogicCommand {
public:
    CommandMatrix();

    // "CntX" and "CntY" are optional (0; a CntY of 0 or less skips the body);
    // "VarPointA", "VarPointB", "VarPointC", "VarTargetPos", "VarCntX" and
    // "VarCntY" are required. Always logs its line.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // On block entry reads the corners afresh (a missing one throws
    // std::invalid_argument); then either writes the next point and enters
    // the body, or leaves the block and starts anew at its next entry. While
    // the store computes the point's joints the result is ResultSameCommand;
    // a failed computation is thrown at the next call and writes nothing more.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    // Not while the point's joints are computed: the program waits for them.
    bool IsCombinable() const override { return m_Storing == nullptr; }
    // A fresh start forgets a point still being stored.
    void Init() override;
    std::string ToString() const override;

    // Sets (creating it when missing) a non-persistent number variable.
    void StoreMemory(std::string name, double value);
    // Stores a position variable; the store computes its joints from the pose.
    void StoreMemory(std::string name, DataTypes::RobotState const& state);
    // A copy of the variable; std::invalid_argument when there is none.
    MemoryPosition GetMemory(std::string const& name);

    // Corners as read at block entry, and the grid computed from them.
    DataTypes::RobotState m_PointA;
    DataTypes::RobotState m_PointB;
    DataTypes::RobotState m_PointC;
    MatrixDefinition m_Grid;
    int m_IndexX{0}; // column of the next point
    int m_IndexY{0}; // row of the next point
    int m_CountX{0};
    int m_CountY{0};
    std::string m_VarPointA{"myPosVar1"};
    std::string m_VarPointB{"myPosVar2"};
    std::string m_VarPointC{"myPosVar3"};
    std::string m_VarTarget{"myTargetPos"};
    std::string m_VarCountX{"myCounterX"};
    std::string m_VarCountY{"myCounterY"};

private:
    // Once the target of this pass is stored: writes the point's indices and
    // enters the body; a failure of the store is thrown. ResultSameCommand
    // until then.
    int PassAfterStoring();

    std::shared_ptr<ProgramMemory::PendingConversion const> m_Storing; // the target of this pass
};

} // namespace Tarvik::Programs
