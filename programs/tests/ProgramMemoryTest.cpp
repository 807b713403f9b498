#include "programs/ProgramMemory.h"

#include "app/StateSingleton.h"
#include "app/tests/LogCapture.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// The store mirrors persistent variables into the process-wide system state;
// every test starts and ends with an empty mirror.
class ProgramMemoryTest : public ::testing::Test {
protected:
    ProgramMemoryTest() { ResetState(); }
    ~ProgramMemoryTest() override { ResetState(); }

    static void ResetState() {
        StateSingleton::m_Instance.DeletePersistentUserVars();
        StateSingleton::m_Instance.SetPartsGood(0.0);
        StateSingleton::m_Instance.SetPartsBad(0.0);
    }

    ProgramMemory store;
    Tarvik::Test::LogCapture logs;
};

TEST_F(ProgramMemoryTest, FreshStoreHoldsTheSystemVariablesInOrder) {
    std::vector<std::string> const expected = {
        "#position",    "#programrunning", "#logicprogramrunning", "#parts-good",         "#parts-bad",
        "#userframe-a", "#userframe-b",    "#userframe-c",         "#position-userframe", "#path_index"};
    EXPECT_EQ(store.GetVariableNames(), expected);
    EXPECT_DOUBLE_EQ(store.GetVariable("#PATH_INDEX").value, -1.0);
    EXPECT_EQ(store.GetVariableType("#position"), Position);
    EXPECT_EQ(store.GetVariableType("nothing"), Undefined);
    try {
        store.GetVariable("Foo");
        FAIL() << "no exception";
    } catch (ProgramMemory::VariableNotDefined const& e) {
        EXPECT_STREQ(e.what(), "Variable name \"Foo\" not defined!");
    }
}

TEST_F(ProgramMemoryTest, NumberChangesBelowTheToleranceAreNotReported) {
    int reports = 0;
    store.variableChangedCallback = [&](std::shared_ptr<MemoryPosition const>) { ++reports; };
    EXPECT_FALSE(store.SetVariableSingle("X", 1.0, true, false));
    EXPECT_EQ(reports, 1);
    EXPECT_TRUE(store.SetVariableSingle("x", 1.005, true, false));
    EXPECT_EQ(reports, 1);
    EXPECT_DOUBLE_EQ(store.GetVariable("x").value, 1.005);
    EXPECT_TRUE(store.SetVariableSingle("x", 1.02, true, false));
    EXPECT_EQ(reports, 2);
    EXPECT_FALSE(store.SetVariableSingle("absent", 3.0, false, false));
    EXPECT_FALSE(store.HasVariable("absent"));
}

TEST_F(ProgramMemoryTest, PartsCountersReachTheSystemState) {
    store.SetVariableSingle("#parts-good", 5.0, false, false);
    store.SetVariableSingle("#parts-bad", 2.0, false, false);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.GetPartsGood(), 5.0);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.GetPartsBad(), 2.0);
}

TEST_F(ProgramMemoryTest, NewPersistentVariablesGetTheSmallestFreeName) {
    EXPECT_EQ(store.AddNewPersistentVariable("Number"), "unnamedVariable");
    EXPECT_EQ(store.AddNewPersistentVariable("Position"), "unnamedVariable1");
    EXPECT_EQ(store.AddNewPersistentVariable("Number"), "unnamedVariable2");
    EXPECT_TRUE(store.GetVariable("unnamedvariable1").isPersistent);
    EXPECT_EQ(store.GetVariableType("unnamedvariable1"), Position);
    EXPECT_EQ(StateSingleton::m_Instance.persistentNumVars.count("unnamedvariable"), 1u);
    EXPECT_EQ(StateSingleton::m_Instance.persistentPosVars.count("unnamedvariable1"), 1u);

    store.DeletePersistentVariable("unnamedvariable1");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ProgramMemory: Deleted persistent variable \"unnamedvariable1\""));
    EXPECT_EQ(store.AddNewPersistentVariable("Number"), "unnamedVariable1");

    // Another type word stores nothing but still answers a free name.
    EXPECT_EQ(store.AddNewPersistentVariable("number"), "unnamedVariable3");
    EXPECT_FALSE(store.HasVariable("unnamedVariable3"));
}

TEST_F(ProgramMemoryTest, RenameRefusesTakenNamesAndReportsVariablesThatAreNotPersistent) {
    store.SetVariableSingle("a", 1.0, true, false);
    store.SetVariableSingle("b", 2.0, true, false);
    store.ChangeVariableName("A", "B");
    EXPECT_DOUBLE_EQ(store.GetVariable("a").value, 1.0);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);

    store.ChangeVariableName("A", "C");
    EXPECT_FALSE(store.HasVariable("a"));
    EXPECT_DOUBLE_EQ(store.GetVariable("c").value, 1.0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "Could not change name of variable a: Variable does not exist in variable storage."));

    std::string const name = store.AddNewPersistentVariable("Number");
    logs.Clear();
    store.ChangeVariableName(name, "Kept");
    EXPECT_TRUE(store.GetVariable("kept").isPersistent);
    EXPECT_EQ(StateSingleton::m_Instance.persistentNumVars.count("kept"), 1u);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(ProgramMemoryTest, DeleteAllRemovesTheSystemStatesPersistentVariables) {
    store.DeleteAllPersistentVariables();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "No Variables defined.."));

    store.AddNewPersistentVariable("Number");
    store.SetVariableSingle("plain", 1.0, true, false);
    store.DeleteAllPersistentVariables();
    EXPECT_FALSE(store.HasVariable("unnamedvariable"));
    EXPECT_TRUE(store.HasVariable("plain"));
    EXPECT_TRUE(StateSingleton::m_Instance.persistentNumVars.empty());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ProgramMemory: Reset persistent variables!"));
}

TEST_F(ProgramMemoryTest, InitializeLoadsThePersistentVariablesAndCounters) {
    StateSingleton::m_Instance.SetPersistentUserNumVar("speed", 42.0);
    DataTypes::RobotState pick;
    pick.posJointSetPoint[7] = 12.5f;
    StateSingleton::m_Instance.SetPersistentUserPosVar("pick", pick);
    StateSingleton::m_Instance.SetPartsGood(7.0);

    DataTypes::RobotState working;
    store.Initialize(nullptr, &working);
    EXPECT_DOUBLE_EQ(store.GetVariable("speed").value, 42.0);
    EXPECT_TRUE(store.GetVariable("speed").isPersistent);
    EXPECT_FLOAT_EQ(store.GetVariable("pick").position.posJointSetPoint[7], 12.5f);
    EXPECT_DOUBLE_EQ(store.GetVariable("#parts-good").value, 7.0);
}

TEST_F(ProgramMemoryTest, ClearKeepsStaticAndPersistentVariables) {
    store.SetVariableSingle("temp", 1.0, true, false);
    store.AddNewPersistentVariable("Number");
    store.SetModbusVariablesEnabled(true);
    EXPECT_TRUE(store.HasVariable("mb_pos_r16"));
    store.Clear();
    EXPECT_FALSE(store.HasVariable("temp"));
    EXPECT_TRUE(store.HasVariable("unnamedvariable"));
    EXPECT_TRUE(store.HasVariable("mb_num_w1"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ProgramMemory: 75 static variables remained"));

    store.SetModbusVariablesEnabled(false);
    store.Clear();
    EXPECT_FALSE(store.HasVariable("mb_num_w1"));
}

TEST_F(ProgramMemoryTest, RunStateChangesAreReportedOnce) {
    int reports = 0;
    store.variableChangedCallback = [&](std::shared_ptr<MemoryPosition const> variable) {
        if (variable->name == "#programrunning") {
            ++reports;
        }
    };
    store.OnProgramRunStateChanged(true);
    store.OnProgramRunStateChanged(true);
    EXPECT_EQ(reports, 1);
    EXPECT_DOUBLE_EQ(store.GetVariable("#programrunning").value, 1.0);
}

TEST_F(ProgramMemoryTest, JointsToCartesianNeedsAKinematic) {
    DataTypes::RobotState state;
    EXPECT_THROW(store.SetVariablePos("p", state, true, StoreContentType::Joints, false), std::logic_error);
    // The new record was stored before the conversion failed.
    EXPECT_TRUE(store.HasVariable("p"));
}

} // namespace
} // namespace Tarvik::Programs
