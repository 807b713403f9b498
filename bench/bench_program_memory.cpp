// The variable store and the condition language on the control-cycle thread:
// the cycle writes "#position" and "#path_index" every cycle, and logic
// commands evaluate conditions over the store.

#include "programs/BooleanLogicParser.h"
#include "programs/ProgramMemory.h"

#include <benchmark/benchmark.h>

#include <string>

namespace {

using namespace Tarvik;

// A store as a program leaves it: the system variables, the Modbus variables
// and some program variables.
void Fill(Programs::ProgramMemory& store, int count) {
    store.SetModbusVariablesEnabled(true);
    for (int i = 0; i < count; ++i) {
        store.SetVariableSingle("var" + std::to_string(i), i, true, false);
    }
}

void BM_CyclePositionUnchanged(benchmark::State& bench) {
    Programs::ProgramMemory store;
    Fill(store, 50);
    DataTypes::RobotState state;
    for (auto _ : bench) {
        store.SetVariablePos("#position", state, true, Programs::StoreContentType::JointsAndCartesian, false);
        store.SetVariableSingle("#path_index", -1.0, true, false);
    }
}
BENCHMARK(BM_CyclePositionUnchanged);

void BM_CyclePositionMoving(benchmark::State& bench) {
    Programs::ProgramMemory store;
    Fill(store, 50);
    int reports = 0;
    store.variableChangedCallback = [&](std::shared_ptr<Programs::MemoryPosition const>) { ++reports; };
    DataTypes::RobotState state;
    float joint = 0.0f;
    for (auto _ : bench) {
        state.posJointSetPoint[0] = joint += 0.1f;
        store.SetVariablePos("#position", state, true, Programs::StoreContentType::JointsAndCartesian, false);
    }
    benchmark::DoNotOptimize(reports);
}
BENCHMARK(BM_CyclePositionMoving);

void BM_ConditionEvaluation(benchmark::State& bench) {
    Programs::ProgramMemory store;
    Fill(store, 50);
    DataTypes::RobotState pose;
    pose.posCartRobot(0, 3) = 150.0f;
    store.SetVariablePos("p", pose, true, Programs::StoreContentType::JointsAndCartesian, false);
    DataTypes::RobotState state;
    state.digitalInputs[2] = true;
    BooleanLogicParser::BooleanLogicParserFrontend condition;
    condition.SetExpression("(var49 >= 10 and p.x > 100) or not din3 and gsig7");
    for (auto _ : bench) {
        benchmark::DoNotOptimize(condition.GetCurrentResult(&store, &state));
    }
}
BENCHMARK(BM_ConditionEvaluation);

} // namespace
