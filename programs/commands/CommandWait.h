#pragma once
// "Wait": holds the program for a time or until a condition holds.

#include "programs/commands/Command.h"

#include <cstdint>

namespace Tarvik::Programs {

class CommandWait : public LogicCommand {
public:
    static constexpr int32_t TypeTimed = 0;
    static constexpr int32_t TypeConditional = 1;

    CommandWait() { m_Name = "CommandWait"; }
    // A timed wait of `milliseconds`.
    explicit CommandWait(int32_t milliseconds) : m_Duration(milliseconds) { m_Name = "CommandWait"; }

    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The time of a timed wait.
    bool NeedsNumber(char const* attribute) const override {
        return m_Type == TypeTimed && IsAmong(attribute, {"Seconds"});
    }
    // -1 while waiting; the next command once the time has passed or the
    // condition holds. A paused program keeps the time already waited.
    int EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) override;
    bool IsCombinable() const override { return false; }

    int32_t m_Duration{0}; // ms
    int32_t m_Elapsed{0};  // ms
    int32_t m_Type{TypeTimed};
    std::string m_Condition;
};

} // namespace Tarvik::Programs
