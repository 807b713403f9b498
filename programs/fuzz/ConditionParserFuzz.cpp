// Feeds arbitrary bytes to the condition language as a condition and
// evaluates what it accepts against a small store and robot state. Every
// failure must be one of the documented exceptions; anything else (another
// exception, a crash, a sanitizer report, a result that changes between two
// evaluations of the same state, a refused condition that still evaluates)
// is a fault.

#include "programs/BooleanLogicParser.h"
#include "programs/ProgramMemory.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <stdexcept>
#include <string>

namespace {

using namespace Tarvik;

struct Fixture {
    Fixture() {
        memory.SetVariableSingle("x", 1.0, true, false);
        memory.SetVariableSingle("y", -2.5, true, false);
        memory.SetVariableSingle("count_1", 10.0, true, false);
        DataTypes::RobotState pose;
        pose.posCartRobot(0, 3) = 150.0f;
        pose.a = 30.0f;
        pose.posJointSetPoint[0] = 10.0f;
        pose.posJointSetPoint[7] = -5.0f;
        memory.SetVariablePos("p", pose, true, Programs::StoreContentType::JointsAndCartesian, false);
        state.digitalInputs[0] = true;
        state.digitalInputs[63] = true;
        state.globalSignals[1] = true;
        state.globalSignals[99] = true;
    }

    Programs::ProgramMemory memory;
    DataTypes::RobotState state;
};

// The outcome of one evaluation: 0 false, 1 true, 2 a documented failure.
int Evaluate(BooleanLogicParser::BooleanLogicParserFrontend& condition, Fixture& fixture) {
    try {
        return condition.GetCurrentResult(&fixture.memory, &fixture.state) ? 1 : 0;
    } catch (std::invalid_argument const&) {
        return 2;
    } catch (std::runtime_error const&) {
        return 2;
    }
}

} // namespace

// The logger's console lines (one per refused condition) would bury the
// fuzzer's own report; libFuzzer and the sanitizers write past these streams.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Fixture* const fixture = new Fixture();
    std::string const text(reinterpret_cast<char const*>(data), size);

    BooleanLogicParser::BooleanLogicParserFrontend condition;
    try {
        condition.SetExpression(text);
    } catch (std::invalid_argument const&) {
        // A refused condition must stay refused.
        if (Evaluate(condition, *fixture) != 2) {
            std::abort();
        }
        return 0;
    }
    int const first = Evaluate(condition, *fixture);
    if (Evaluate(condition, *fixture) != first) {
        std::abort();
    }
    return 0;
}
