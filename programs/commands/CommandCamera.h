#pragma once
// Takes the latest recognition result of a camera into two program
// variables: the target pose into a position variable and the model class
// into a number variable. Both variables must exist. The store's worker
// computes the target's joints; the command stays until they are stored, so
// that a following move finds them, and writes the class after them.

#include "programs/commands/Command.h"
#include "programs/ProgramMemory.h"

#include <memory>
#include <string>

namespace Tarvik::Programs {

class CommandCamera : public LogicCommand {
public:
    CommandCamera();

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    // Not while the target is being stored: the cycle comes back next time.
    bool IsCombinable() const override { return m_Storing == nullptr; }
    void Init() override;

    std::string m_PosVariable;   // lower case
    std::string m_ClassVariable; // lower case
    std::string m_CameraName;    // as written in the program

private:
    // Once the target is stored: writes the class and goes on; a failure of
    // the store is thrown. ResultSameCommand until then.
    int PassAfterStoring();

    std::shared_ptr<ProgramMemory::PendingConversion const> m_Storing; // the target being stored
    MemoryPosition m_ModelClass; // the class variable to write once the target is stored
};

} // namespace Tarvik::Programs
