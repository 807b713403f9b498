/*
 * Holds the grid arithmetic that the matrix loop and the matrix query also use, and the command
 * that stores a grid by name. ComputeMatrixGrid reduces three corners to an origin, the full
 * differences along both edges and a fractional step per index; MatrixGridPoint turns these and an
 * index pair back into a robot state. The command reads its corners each time it is evaluated, so
 * a later change of a corner variable reaches the stored grid only when the command runs again.
 */
#include "programs/commands/CommandMatrixDefinition.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/XmlUtils.h"

#include <cstdio>
#include <exception>

namespace Tarvik::Programs {

namespace {

// The fraction of an edge per index: 5 points give 0.25, so index 4 lands on 1.0, the far corner.
// A single point is handled apart because it would divide by zero.
double Step(int count) { return count == 1 ? 0.0 : 1.0 / static_cast<double>(count - 1); }

} // namespace

MatrixDefinition ComputeMatrixGrid(DataTypes::RobotState const& a, DataTypes::RobotState const& b,
                                   DataTypes::RobotState const& c, int countX, int countY) {
    MatrixDefinition grid;
    grid.origin = a;
    for (int k = 0; k < 3; ++k) {
        // Column 3 of the pose matrix is its translation. The whole edge is kept here; the
        // division into steps is applied only in MatrixGridPoint.
        grid.vectorAB[k] = b.posCartRobot(k, 3) - a.posCartRobot(k, 3);
        grid.vectorAC[k] = c.posCartRobot(k, 3) - a.posCartRobot(k, 3);
    }
    grid.rotationAB = {b.a - a.a, b.b - a.b, b.c - a.c};
    grid.rotationAC = {c.a - a.a, c.b - a.b, c.c - a.c};
    for (int k = 0; k < DataTypes::RobotState::JointCount; ++k) {
        grid.jointsAB[k] = static_cast<double>(b.posJointSetPoint[k] - a.posJointSetPoint[k]);
        grid.jointsAC[k] = static_cast<double>(c.posJointSetPoint[k] - a.posJointSetPoint[k]);
    }
    grid.countX = countX;
    grid.countY = countY;
    grid.stepX = Step(countX);
    grid.stepY = Step(countY);
    return grid;
}

DataTypes::RobotState MatrixGridPoint(MatrixDefinition const& grid, int i, int j, DataTypes::RobotState const& base) {
    // What is not overwritten below, such as the inputs and signals, comes from base and not from
    // corner A.
    DataTypes::RobotState point = base;
    DataTypes::RobotState const& a = grid.origin;
    float const stepX = static_cast<float>(grid.stepX);
    float const stepY = static_cast<float>(grid.stepY);
    float const fi = static_cast<float>(i);
    float const fj = static_cast<float>(j);
    for (int k = 0; k < 3; ++k) {
        // With A at x = 100, B at x = 300 and 5 columns, column 3 gives 100 + (3 * 200) * 0.25 =
        // 250. Indices are not clamped: one beyond the count extrapolates past the corner.
        point.posCartRobot(k, 3) =
            a.posCartRobot(k, 3) + (fi * grid.vectorAB[k]) * stepX + (fj * grid.vectorAC[k]) * stepY;
    }
    // The same fractions in double precision, for the angles and joints: column 3 of 5 gives u =
    // 0.75.
    double const u = static_cast<double>(i) * grid.stepX;
    double const v = static_cast<double>(j) * grid.stepY;
    float const angles[3] = {a.a, a.b, a.c};
    float abc[3];
    for (int k = 0; k < 3; ++k) {
        abc[k] = static_cast<float>(static_cast<double>(angles[k]) + u * static_cast<double>(grid.rotationAB[k]) +
                                    v * static_cast<double>(grid.rotationAC[k]));
    }
    point.SetABC(abc[0], abc[1], abc[2]);
    for (int k = 0; k < DataTypes::RobotState::JointCount; ++k) {
        point.posJointSetPoint[k] = static_cast<float>(static_cast<double>(a.posJointSetPoint[k]) +
                                                       u * grid.jointsAB[k] + v * grid.jointsAC[k]);
    }
    return point;
}

CommandMatrixDefinition::CommandMatrixDefinition() { m_Name = "CommandMatrixDefinition"; }

void CommandMatrixDefinition::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    // The members are assigned one by one, so a failure halfway leaves the earlier ones changed;
    // m_Valid tells whether the whole element was read.
    try {
        int const nr = XmlUtils::ReadInt(*element, "Nr");
        m_CountX = XmlUtils::ReadInt(*element, "CntX");
        m_CountY = XmlUtils::ReadInt(*element, "CntY");
        m_MatrixName = XmlUtils::ReadString(*element, "Name");
        m_VarPointA = XmlUtils::ReadString(*element, "VarPointA");
        m_VarPointB = XmlUtils::ReadString(*element, "VarPointB");
        m_VarPointC = XmlUtils::ReadString(*element, "VarPointC");
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "   Nr. %d: MatrixDefinition: %s [%i,%i] A: %s, B: %s, C: %s", nr, m_MatrixName,
                                     m_CountX, m_CountY, m_VarPointA, m_VarPointB, m_VarPointC);
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: Could not read MatrixDefinition: %s",
                                     std::string(e.what()));
    }
}

int CommandMatrixDefinition::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    // All corners are fetched before anything is stored, so a missing one leaves a grid already
    // kept under this name as it was.
    MemoryPosition const a = m_Memory->GetVariable(m_VarPointA);
    MemoryPosition const b = m_Memory->GetVariable(m_VarPointB);
    MemoryPosition const c = m_Memory->GetVariable(m_VarPointC);
    MatrixDefinition const grid = ComputeMatrixGrid(a.position, b.position, c.position, m_CountX, m_CountY);
    // Without an interpreter the grid counts as not static.
    bool const isStatic = m_Ipo != nullptr && m_Ipo->GetType() == IPO::Logic;
    m_Memory->SetMatrixDefinition(m_MatrixName, grid, isStatic);
    return m_Successor[0];
}

std::string CommandMatrixDefinition::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text),
                  "Command MatrixDefinition %s [%i,%i] A: %s, B: %s, C: %s - Pre: %d - Succ: %d %d %d",
                  m_MatrixName.c_str(), m_CountX, m_CountY, m_VarPointA.c_str(), m_VarPointB.c_str(),
                  m_VarPointC.c_str(), m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
