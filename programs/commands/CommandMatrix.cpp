/*
 * Runs a two-index loop that is spread over many calls of EvaluateLogic. The first call of a block
 * reads the corners and builds the grid; each pass then hands one target to the store and parks
 * the pending result in m_Storing. PassAfterStoring polls that result and, once it is done,
 * publishes the indices and moves them on before the body runs. Indices, grid and m_Storing live
 * in the object between calls, so the order of pending result, block entry, end check and next
 * point has to stay.
 */
#include "programs/commands/CommandMatrix.h"
#include "foundation/StringUtils.h"

#include "programs/commands/CommandMatrixDefinition.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"

#include <cstdio>
#include <exception>
#include <stdexcept>

namespace Tarvik::Programs {

CommandMatrix::CommandMatrix() { m_Name = "CommandMatrix"; }

void CommandMatrix::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    try {
        int nr = 0;
        // The Query calls leave their variable untouched when the attribute is missing, so Nr is
        // logged as 0 and the counts keep the values they had.
        element->QueryIntAttribute("Nr", &nr);
        element->QueryIntAttribute("CntX", &m_CountX);
        element->QueryIntAttribute("CntY", &m_CountY);
        char const* names[6] = {element->Attribute("VarPointA"), element->Attribute("VarPointB"),
                                element->Attribute("VarPointC"), element->Attribute("VarTargetPos"),
                                element->Attribute("VarCntX"),   element->Attribute("VarCntY")};
        // All six names are checked before the first is assigned: a null pointer must not reach
        // the std::string members.
        for (char const* name : names) {
            if (name == nullptr) {
                m_Valid = false;
                Log::addError("Could not read CommandMatrix, incomplete arguments");
                return;
            }
        }
        m_VarPointA = names[0];
        m_VarPointB = names[1];
        m_VarPointC = names[2];
        m_VarTarget = names[3];
        m_VarCountX = names[4];
        m_VarCountY = names[5];
        Log::instance()->addInternal(
            Logging::LogLevel::INFO, "   Nr. %d: Matrix: [%i,%i] A: %s, B: %s, C: %s, Target: %s, cntX: %s, cntY: %s",
            nr, m_CountX, m_CountY, m_VarPointA, m_VarPointB, m_VarPointC, m_VarTarget, m_VarCountX, m_VarCountY);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read Matrix command: %s",
                                     std::string(e.what()));
    }
}

void CommandMatrix::StoreMemory(std::string name, double value) {
    m_Memory->SetVariableSingle(name, value, true, false);
}

void CommandMatrix::StoreMemory(std::string name, DataTypes::RobotState const& state) {
    m_Memory->SetVariable(MemoryPosition(name, state, false), StoreContentType::Cartesian, true);
}

MemoryPosition CommandMatrix::GetMemory(std::string const& name) {
    if (m_Memory->HasVariable(name))
        return m_Memory->GetVariable(name);
    std::string const text = "CommandMatrix: Variable '" + StringUtils::Excerpt(name) + "' is not defined.";
    Log::addInfo(text);
    throw std::invalid_argument(text);
}

void CommandMatrix::Init() {
    LogicCommand::Init();
    m_Storing.reset();
}

int CommandMatrix::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    // A pending point comes before everything else; otherwise a waiting cycle would hand the same
    // point to the store again.
    if (m_Storing != nullptr) {
        return PassAfterStoring();
    }
    if (m_FirstCall) {
        // Block entry: the corners as they are now hold until the block ends.
        m_FirstCall = false;
        m_IndexX = 0;
        m_IndexY = 0;
        m_PointA = GetMemory(m_VarPointA).position;
        m_PointB = GetMemory(m_VarPointB).position;
        m_PointC = GetMemory(m_VarPointC).position;
        m_Grid = ComputeMatrixGrid(m_PointA, m_PointB, m_PointC, m_CountX, m_CountY);
    }
    if (m_IndexY >= m_CountY) {
        m_FirstCall = true;
        return m_Successor[0];
    }
    // The joints are computed from the pose as the robot stands in this cycle.
    m_Storing = m_Memory->SetVariableCartesianOnWorker(
        MemoryPosition(m_VarTarget, MatrixGridPoint(m_Grid, m_IndexX, m_IndexY, *state), false), true);
    return PassAfterStoring();
}

int CommandMatrix::PassAfterStoring() {
    if (!m_Storing->Done()) {
        return ResultSameCommand;
    }
    // Emptied before a failure is thrown: the indices have not moved yet, so a further call starts
    // the same point again instead of polling the failed result.
    auto const stored = std::move(m_Storing);
    m_Storing.reset();
    stored->RethrowFailure();
    // Written before the increment, so the body sees the indices of the point just stored.
    StoreMemory(m_VarCountX, m_IndexX);
    StoreMemory(m_VarCountY, m_IndexY);
    ++m_IndexX;
    // For a 3 by 2 grid the passes are (0,0), (1,0), (2,0), (0,1), (1,1), (2,1); the last one sets
    // m_IndexY to 2 and the next call leaves the block. A CntX of 0 wraps after each pass, like a
    // CntX of 1.
    if (m_IndexX >= m_CountX) {
        m_IndexX = 0;
        ++m_IndexY;
    }
    return m_Successor[1];
}

std::string CommandMatrix::ToString() const {
    char text[1024];
    std::snprintf(
        text, sizeof(text),
        "Command Matrix [%i,%i] A: %s, B: %s, C: %s, Target: %s, cntX: %s, cntY: %s - Pre: %d - Succ: %d %d %d",
        m_CountX, m_CountY, m_VarPointA.c_str(), m_VarPointB.c_str(), m_VarPointC.c_str(), m_VarTarget.c_str(),
        m_VarCountX.c_str(), m_VarCountY.c_str(), m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
