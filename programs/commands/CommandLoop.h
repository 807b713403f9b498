#pragma once
// "Loop" with its marker "EndLoop": a counting loop (Mode "Count", Times
// passes) or a conditional one (Mode "DIn", runs while the condition does
// not hold). The loader links slot 1 to the body (the Loop itself when
// empty), slot 0 to the command after the block, and the end of the body
// back to the Loop.

#include "programs/commands/Command.h"

#include <cstdint>

namespace Tarvik::Programs {

class CommandLoop : public LogicCommand {
public:
    static constexpr int32_t ModeCounting = 0;
    static constexpr int32_t ModeConditional = 1;

    CommandLoop() { m_Name = "CommandLoop"; }

    std::string ToString() const override;
    // Logs its line also when quiet.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // Slot 1 for another pass, slot 0 when the loop ends. Throws when the
    // storage variable does not exist.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return true; }

    std::string m_Condition;
    int32_t m_Count{0};   // passes of the counting loop
    int32_t m_Counter{0}; // passes done so far
    int32_t m_Mode{ModeCounting};
    std::string m_StorageVariable; // number variable receiving the pass counter; empty for none

private:
    void StoreCounter(int32_t value) const;
};

} // namespace Tarvik::Programs
