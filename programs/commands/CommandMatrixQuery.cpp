/*
 * Looks up one point of a stored grid, in one call or over several. The first call checks grid and
 * index, splits the index into column and row and hands the point to the store; while m_Storing is
 * set, later calls only poll it through AfterStoring. Column and row are kept in members
 * meanwhile, so a change of the index variable during the wait does not alter what is written.
 */
#include "programs/commands/CommandMatrixQuery.h"

#include "programs/commands/CommandMatrixDefinition.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/XmlUtils.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <exception>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs {

CommandMatrixQuery::CommandMatrixQuery() { m_Name = "CommandMatrixQuery"; }

void CommandMatrixQuery::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    try {
        int const nr = XmlUtils::ReadInt(*element, "Nr");
        m_MatrixName = XmlUtils::ReadString(*element, "Name");
        m_VarIndex = XmlUtils::ReadString(*element, "VarIndex");
        m_VarTarget = XmlUtils::ReadString(*element, "VarTargetPos");
        m_VarCountX = XmlUtils::ReadString(*element, "VarCntX");
        m_VarCountY = XmlUtils::ReadString(*element, "VarCntY");
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "   Nr. %d: MatrixQuery: %s, Index: %s, Target: %s, cntX: %s, cntY: %s", nr,
                                     m_MatrixName, m_VarIndex, m_VarTarget, m_VarCountX, m_VarCountY);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not read MatrixQuery: %s",
                                     std::string(e.what()));
    }
}

void CommandMatrixQuery::Init() {
    LogicCommand::Init();
    m_Storing.reset();
}

int CommandMatrixQuery::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    // Tested before the lookup, so that a waiting cycle neither reads the index again nor queues a
    // second conversion.
    if (m_Storing != nullptr) {
        return AfterStoring();
    }
    if (!m_Memory->HasMatrixDefinition(m_MatrixName))
        throw std::runtime_error("Command MatrixQuery: Matrix " + m_MatrixName + " is not defined");
    MatrixDefinition const grid = m_Memory->GetMatrixDefinition(m_MatrixName);
    if (!m_Memory->HasVariable(m_VarIndex))
        throw std::runtime_error("Command MatrixQuery: Index variable " + m_VarIndex + " is not defined");

    std::string const outOfRange = "Command MatrixQuery : Index for matrix " + m_MatrixName + " is out of range: ";
    char detail[64];
    float const value = GetVariableNumberValue(m_VarIndex);
    // Values that do not fit an index (NaN, beyond the int range) are refused
    // before they are converted.
    if (!(std::fabs(value) < 2147483520.0f)) {
        std::snprintf(detail, sizeof(detail), "%g", static_cast<double>(value));
        throw std::runtime_error(outOfRange + detail);
    }
    int const index = static_cast<int>(value);
    // The product is formed in 64 bits: 50000 by 50000 points would overflow an int.
    int64_t const size = static_cast<int64_t>(grid.countX) * grid.countY;
    // The test of countX guards the division and remainder below against 0, and refuses two
    // negative counts, whose product would be positive. The index is already truncated, so -0.5
    // counts as 0 and is accepted.
    if (index < 0 || grid.countX <= 0 || index >= size) {
        if (size <= index)
            std::snprintf(detail, sizeof(detail), "%d >= %dx%d", index, grid.countX, grid.countY);
        else
            std::snprintf(detail, sizeof(detail), "%d < 0", index);
        throw std::runtime_error(outOfRange + detail);
    }
    // Points are numbered row by row: with 4 columns, index 7 is column 3 of row 1.
    m_Column = index % grid.countX;
    m_Row = index / grid.countX;
    DataTypes::RobotState const point = MatrixGridPoint(grid, m_Column, m_Row, *state);
    // The joints are computed from the pose as the robot stands in this cycle.
    m_Storing = m_Memory->SetVariableCartesianOnWorker(MemoryPosition(m_VarTarget, point, false), true);
    return AfterStoring();
}

int CommandMatrixQuery::AfterStoring() {
    if (!m_Storing->Done()) {
        return ResultSameCommand;
    }
    // The member is emptied before a failure is thrown, so the next evaluation starts a new lookup
    // instead of meeting the old failure again.
    auto const stored = std::move(m_Storing);
    m_Storing.reset();
    stored->RethrowFailure();
    m_Memory->SetVariableSingle(m_VarCountX, m_Column, true, false);
    m_Memory->SetVariableSingle(m_VarCountY, m_Row, true, false);
    return m_Successor[0];
}

std::string CommandMatrixQuery::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "Command MatrixQuery %s, Index: %s, Target: %s, cntX: %s, cntY: %s - Pre: %d - Succ: %d %d %d",
                  m_MatrixName.c_str(), m_VarIndex.c_str(), m_VarTarget.c_str(), m_VarCountX.c_str(),
                  m_VarCountY.c_str(), m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
