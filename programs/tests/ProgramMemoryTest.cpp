/*
 * Tests the robot programs' store of named variables and matrix definitions, mostly through its
 * public calls and in places by taking its locks directly. The fixture gives each of its tests a
 * new store, a list of the names the change callback reported, and a log capture. All stores share
 * the process-wide system state, so the fixture empties that mirror around each test. Tests that
 * need a conversion between joints and pose first hand the store a simple gantry whose results can
 * be read off the input. The last tests build their own stores and use them from several threads.
 */
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// A gantry whose first three joints are x, y, z (mm) and whose next three
// are the A, B, C angles of the TCP. Poses with x beyond 1000 mm and joints
// beyond 1000 are out of reach. It remembers the joints it was set to last
// before an inverse solution, i.e. the start configuration.
class GantryKinematic : public Kinematic::RobotKinematic {
public:
    // Copies the whole object, including the pointer to the recorded start joint, so a clone
    // writes to the same float as its original.
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<GantryKinematic>(*this); }

    // The limit is checked before anything is written, so a refused call leaves the previous
    // joints and pose in place. The unnamed flag has no effect here.
    void SetJoints(float const (&q)[JointCount], bool) override {
        // Only the first joint is checked, and only upwards: 1000 still passes, 5000 throws.
        if (q[0] > 1000.0f) {
            throw std::runtime_error("joint 1 beyond its limit");
        }
        std::copy(std::begin(q), std::end(q), joints);
        pose.SetRotationABCDeg(q[3], q[4], q[5]);
        // The translation sits in the last column of the matrix, so joints 0 to 2 read back
        // directly as x, y and z.
        pose(0, 3) = q[0];
        pose(1, 3) = q[1];
        pose(2, 3) = q[2];
    }

    // Notes the first joint before it is overwritten and before the reach check, so the start
    // configuration is recorded even for a pose that is refused. The pose member is not updated
    // here.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&q)[JointCount]) override {
        *startJoint0 = joints[0];
        // Throwing before the joints are assigned keeps the old solution intact. Only x is
        // checked.
        if (target(0, 3) > 1000.0f) {
            throw std::runtime_error("pose out of reach");
        }
        joints[0] = target(0, 3);
        joints[1] = target(1, 3);
        joints[2] = target(2, 3);
        target.GetABCDeg(&joints[3], &joints[4], &joints[5]);
        // A pose says nothing about the joints from index 6 on, so they are taken from q; the
        // first six values of q are not used.
        std::copy(std::begin(q) + 6, std::end(q), joints + 6);
    }

    // Held by pointer so that copies share it: a test that keeps a reference to the original
    // gantry also sees the start joint of a solution that ran on a clone.
    std::shared_ptr<float> startJoint0 = std::make_shared<float>(0.0f);
};

// Fills the joint set points from index 0 and leaves the rest of the state at its defaults, so
// JointState({5, 6, 7}) sets joints 0 to 2. The index is not checked: pass no more values than
// there are joints.
DataTypes::RobotState JointState(std::initializer_list<float> values) {
    DataTypes::RobotState state;
    int i = 0;
    for (float value : values) {
        state.posJointSetPoint[i++] = value;
    }
    return state;
}

// The store mirrors persistent variables into the process-wide system state;
// every test starts and ends with an empty mirror.
class ProgramMemoryTest : public ::testing::Test {
protected:
    ProgramMemoryTest() {
        ResetState();
        // Keeps one entry per call, in call order and with repeats, so tests can compare counts as
        // well as the sequence. The vector has no lock, so this callback suits only tests that use
        // the store from one thread; the threaded tests that count reports use an atomic.
        store.variableChangedCallback = [this](std::shared_ptr<MemoryPosition const> variable) {
            reported.push_back(variable->name);
        };
    }
    ~ProgramMemoryTest() override { ResetState(); }

    // The parts counters are set to zero separately because they are values of their own beside
    // the persistent user variables.
    static void ResetState() {
        StateSingleton::m_Instance.DeletePersistentUserVars();
        StateSingleton::m_Instance.SetPartsGood(0.0);
        StateSingleton::m_Instance.SetPartsBad(0.0);
    }

    // Gives the store the gantry and the robot's working state.
    GantryKinematic& Attach() {
        auto kinematic = std::make_unique<GantryKinematic>();
        // The reference has to be taken before the move, because afterwards the local pointer is
        // empty. The store owns the gantry from then on, so use the reference only while the store
        // still keeps it.
        GantryKinematic& raw = *kinematic;
        store.Initialize(std::move(kinematic), &working);
        // Drops anything reported during initialization, so the counts in a test start at zero.
        reported.clear();
        return raw;
    }

    // The comparison is exact, and the store reports names in lower case, so ask for "x" even if
    // the test stored "X".
    int Reports(std::string const& name) const {
        return static_cast<int>(std::count(reported.begin(), reported.end(), name));
    }

    ProgramMemory store;
    DataTypes::RobotState working;
    std::vector<std::string> reported;
    Tarvik::Test::LogCapture logs;
};

TEST_F(ProgramMemoryTest, FreshStoreHoldsTheSystemVariablesInOrder) {
    std::vector<std::string> const expected = {
        "#position",    "#programrunning", "#logicprogramrunning", "#parts-good",         "#parts-bad",
        "#userframe-a", "#userframe-b",    "#userframe-c",         "#position-userframe", "#path_index"};
    // Other tests build on this number and order: the Modbus test expects its variables from index
    // 10 on, and the Clear test slices the list at index 9.
    EXPECT_EQ(store.GetVariableNames(), expected);
    EXPECT_DOUBLE_EQ(store.GetVariable("#PATH_INDEX").value, -1.0);
    EXPECT_DOUBLE_EQ(store.GetVariable("#programrunning").value, 0.0);
    EXPECT_EQ(store.GetVariableType("#position"), Position);
    // Asking for the type of an absent name gives Undefined, while asking for the variable itself
    // throws.
    EXPECT_EQ(store.GetVariableType("nothing"), Undefined);
    EXPECT_TRUE(store.GetVariable("#userframe-a").isStatic);
    // Caught by hand instead of with EXPECT_THROW because the content matters: the message and
    // Name() keep the caller's spelling "Foo", not the lower-case form used for the lookup.
    try {
        store.GetVariable("Foo");
        FAIL() << "no exception";
    } catch (ProgramMemory::VariableNotDefined const& e) {
        EXPECT_STREQ(e.what(), "Variable name \"Foo\" not defined!");
        EXPECT_EQ(e.Name(), "Foo");
    }
}

TEST_F(ProgramMemoryTest, NamesAreCaseInsensitiveAndStoredInLowerCase) {
    // The result tells whether the name existed before the call, so creating a variable returns
    // false and the later write to it returns true.
    EXPECT_FALSE(store.SetVariableSingle("Counter", 1.0, true, false));
    EXPECT_TRUE(store.HasVariable("COUNTER"));
    EXPECT_EQ(store.GetVariableNames().back(), "counter");
    EXPECT_TRUE(store.SetVariable(MemoryPosition("CoUnTeR", 2.0, false), StoreContentType::Number, true));
    EXPECT_DOUBLE_EQ(store.GetVariable("counter").value, 2.0);
    // Ten system variables plus one: the three spellings met the same entry.
    EXPECT_EQ(store.GetVariableNames().size(), 11u);
}

TEST_F(ProgramMemoryTest, NumberChangesAreReportedOnlyAboveTheTolerance) {
    EXPECT_FALSE(store.SetVariableSingle("X", 1.0, true, false));
    EXPECT_EQ(Reports("x"), 1);
    // A step of 0.005 is stored but not reported. The tolerance only silences the callback and
    // must never drop the value, which is why the stored 1.005 is checked as well.
    EXPECT_TRUE(store.SetVariableSingle("x", 1.005, true, false));
    EXPECT_EQ(Reports("x"), 1);
    EXPECT_DOUBLE_EQ(store.GetVariable("x").value, 1.005);
    // From 1.005 to 1.02 the step is 0.015, which is enough for a second report.
    EXPECT_TRUE(store.SetVariableSingle("x", 1.02, true, false));
    EXPECT_EQ(Reports("x"), 2);

    // The same rule through SetVariable, which replaces the record.
    EXPECT_TRUE(store.SetVariable(MemoryPosition("x", 1.025, false), StoreContentType::Number, true));
    EXPECT_EQ(Reports("x"), 2);
    EXPECT_TRUE(store.SetVariable(MemoryPosition("x", 2.0, false), StoreContentType::Number, true));
    EXPECT_EQ(Reports("x"), 3);

    // With the third argument false an absent name is not created, and the result is false just as
    // it is for a creation. Only HasVariable tells the two apart.
    EXPECT_FALSE(store.SetVariableSingle("absent", 3.0, false, false));
    EXPECT_FALSE(store.HasVariable("absent"));
}

TEST_F(ProgramMemoryTest, ReplacingKeepsTheStoredFlagsAndGivesHoldersTheirOldRecord) {
    // The last argument makes the record static. The replacement below passes false, yet the
    // variable stays static, because the flags already stored win over those of the new record.
    MemoryPosition logic("kept", 1.0, true);
    store.SetVariable(logic, StoreContentType::Number, true);
    // Get is called with memoryMutex held. The lambda limits the lock to the lookup, so it is
    // released before the store is used again below.
    auto const before = [&] {
        std::lock_guard lock(store.memoryMutex);
        return store.Get("kept");
    }();
    store.SetVariable(MemoryPosition("kept", 5.0, false), StoreContentType::Number, true);
    EXPECT_TRUE(store.GetVariable("kept").isStatic);
    EXPECT_DOUBLE_EQ(store.GetVariable("kept").value, 5.0);
    // A replacement puts a new record in place of the old one instead of writing into it. Whoever
    // still holds the old pointer keeps reading 1.0 and never sees a half-changed record.
    EXPECT_DOUBLE_EQ(before->value, 1.0);
}

TEST_F(ProgramMemoryTest, PersistentVariablesAreReplacedOnlyWhenAskedAndReachTheSystemState) {
    // The name is returned in mixed case, but the store and the system state key it in lower case,
    // hence the "unnamedvariable" used for the lookups in the mirror.
    std::string const name = store.AddNewPersistentVariable("Number");
    ASSERT_EQ(name, "unnamedVariable");
    EXPECT_TRUE(reported.empty()); // a new persistent variable goes only to the system state
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.persistentNumVars.at("unnamedvariable"), 0.0);

    // With the last argument false an existing persistent value is left alone: 3.0 is dropped and
    // 0.0 stays. The result is still true, because it says that the name exists, not that the
    // value was taken.
    EXPECT_TRUE(store.SetVariable(MemoryPosition(name, 3.0, false), StoreContentType::Number, false));
    EXPECT_DOUBLE_EQ(store.GetVariable(name).value, 0.0);

    // A program's Store command.
    EXPECT_TRUE(store.SetVariable(MemoryPosition(name, 4.0, false), StoreContentType::Number, true));
    EXPECT_DOUBLE_EQ(store.GetVariable(name).value, 4.0);
    // The record passed in was not marked persistent; the mark comes from the stored variable, as
    // with the static flag.
    EXPECT_TRUE(store.GetVariable(name).isPersistent);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.persistentNumVars.at("unnamedvariable"), 4.0);

    // A client's edit.
    store.ChangeNumVariable("UNNAMEDVARIABLE", 6.5);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.persistentNumVars.at("unnamedvariable"), 6.5);
    // Neither the program's store nor the client's edit calls the callback for a persistent
    // variable; both changes show only in the system state.
    EXPECT_TRUE(reported.empty());
}

TEST_F(ProgramMemoryTest, ClientEditsOfNumbersAndPositions) {
    store.SetVariablePos("p", JointState({1, 2, 3}), true, StoreContentType::JointsAndCartesian, false);
    store.SetVariableSingle("n", 1.0, true, false);
    reported.clear();

    // The layout is x, y, z, then A, B, C, then nine joints. Index 6 is therefore joint 0 with the
    // value 1, and index 14 is joint 8 with the value 9.
    std::array<float, 15> const values{10, 20, 30, 90, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9};
    store.ChangePositionVariable("P", values);
    MemoryPosition const p = store.GetVariable("p");
    EXPECT_FLOAT_EQ(p.position.posCartRobot(0, 3), 10.0f);
    EXPECT_FLOAT_EQ(p.position.posCartRobot(2, 3), 30.0f);
    EXPECT_FLOAT_EQ(p.position.a, 90.0f);
    EXPECT_NEAR(p.position.posCartRobot(1, 0), 1.0f, 1e-6f); // rotation rebuilt from A = 90
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[0], 1.0f);
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[8], 9.0f);
    // An edit of a position through this call is not reported, unlike the edit of a number that
    // follows.
    EXPECT_TRUE(reported.empty());

    store.ChangeNumVariable("n", 1.5);
    EXPECT_EQ(Reports("n"), 1);
    // Writing a number to a position variable is accepted and turns it into a number variable.
    store.ChangeNumVariable("p", 2.0);
    EXPECT_EQ(store.GetVariableType("p"), Number);

    // An absent name is reported to the caller, who can say so.
    EXPECT_FALSE(store.ChangeNumVariable("absent", 1.0));
    EXPECT_FALSE(store.ChangePositionVariable("absent", values));
    EXPECT_FALSE(store.HasVariable("absent"));
    EXPECT_TRUE(store.ChangeNumVariable("n", 2.5));
    // By now "p" is a number, and the position edit still succeeds: the result depends on the name
    // being present, not on its kind.
    EXPECT_TRUE(store.ChangePositionVariable("P", values));
}

TEST_F(ProgramMemoryTest, APersistentVariableThatChangesItsKindKeepsOneEntryInTheSystemState) {
    std::string const name = ToLowerCase(store.AddNewPersistentVariable("Position"));
    // The braces zero all fifteen values, so only x has to be set.
    std::array<float, 15> values{};
    values[0] = 12.0f;
    store.ChangePositionVariable(name, values);
    EXPECT_FLOAT_EQ(StateSingleton::m_Instance.persistentPosVars.at("unnamedvariable").posCartRobot(0, 3), 12.0f);

    store.ChangeNumVariable(name, 3.0);
    // The system state keeps numbers and positions in separate maps. The old entry must go when
    // the kind changes, otherwise the same name would stand in both.
    EXPECT_EQ(StateSingleton::m_Instance.persistentPosVars.count("unnamedvariable"), 0u);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.persistentNumVars.at("unnamedvariable"), 3.0);
}

TEST_F(ProgramMemoryTest, PersistentValuesSurviveARestart) {
    Tarvik::Test::TempDir folder;
    StateSingleton& state = StateSingleton::m_Instance;
    // The system state outlives this test, so the path is remembered here and put back at the end.
    auto const oldRoot = state.rootPath;
    state.rootPath = folder.Path();
    state.ReadVariablesFromStorage(); // no file yet: it may be written

    {
        ProgramMemory first;
        // No kinematic is needed here, as none of the calls below has to compute joints from a
        // pose or a pose from joints.
        first.Initialize(nullptr, &working);
        std::string const speed = first.AddNewPersistentVariable("Number");
        std::string const pick = first.AddNewPersistentVariable("Position");
        std::string const spare = first.AddNewPersistentVariable("Number");
        first.ChangeNumVariable(speed, 42.0);
        std::array<float, 15> values{};
        values[0] = 250.0f;
        // The last of the fifteen values is joint 8, which is read back from that index after the
        // restart.
        values[14] = 7.5f;
        first.ChangePositionVariable(pick, values);
        // Written through SetVariable where the first number used the client's edit, so both ways
        // into the system state have to end up in the file.
        first.SetVariable(MemoryPosition(spare, 9.0, false), StoreContentType::Number, true);
        first.SetVariableSingle("#parts-good", 5.0, false, false);
        // Not persistent, so it must be absent after the restart.
        first.SetVariableSingle("plain", 1.0, true, false);
        ASSERT_TRUE(state.WriteVariablesToStorage());
    }
    ASSERT_TRUE(std::filesystem::exists(folder / "variableStorage.xml"));

    // A new process: the system state reads the file, then the store loads it.
    state.DeletePersistentUserVars();
    // Together with deleting the user variables, this empties the mirror in memory, so whatever
    // the second store finds can only have come from the file.
    state.SetPartsGood(0.0);
    state.ReadVariablesFromStorage();
    ProgramMemory second;
    second.Initialize(nullptr, &working);
    // The names were given in order of creation: speed is "unnamedVariable", pick has the suffix 1
    // and spare the suffix 2.
    EXPECT_DOUBLE_EQ(second.GetVariable("unnamedVariable").value, 42.0);
    EXPECT_TRUE(second.GetVariable("unnamedVariable").isPersistent);
    MemoryPosition const pick = second.GetVariable("unnamedvariable1");
    EXPECT_EQ(pick.type, Position);
    EXPECT_FLOAT_EQ(pick.position.posCartRobot(0, 3), 250.0f);
    EXPECT_FLOAT_EQ(pick.position.posJointSetPoint[8], 7.5f);
    EXPECT_DOUBLE_EQ(second.GetVariable("unnamedvariable2").value, 9.0);
    EXPECT_DOUBLE_EQ(second.GetVariable("#parts-good").value, 5.0);
    EXPECT_FALSE(second.HasVariable("plain"));

    state.rootPath = oldRoot;
}

TEST_F(ProgramMemoryTest, PartsCountersReachTheSystemState) {
    store.SetVariableSingle("#parts-good", 5.0, false, false);
    // The good counter went through SetVariableSingle and the bad one goes through SetVariable,
    // since each setter has to pass the counters on.
    store.SetVariable(MemoryPosition("#parts-bad", 2.0, true), StoreContentType::Number, true);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.GetPartsGood(), 5.0);
    EXPECT_DOUBLE_EQ(StateSingleton::m_Instance.GetPartsBad(), 2.0);
}

TEST_F(ProgramMemoryTest, NewPersistentVariablesGetTheSmallestFreeName) {
    EXPECT_EQ(store.AddNewPersistentVariable("Number"), "unnamedVariable");
    EXPECT_EQ(store.AddNewPersistentVariable("Position"), "unnamedVariable1");
    EXPECT_EQ(store.AddNewPersistentVariable("Number"), "unnamedVariable2");
    EXPECT_TRUE(store.GetVariable("unnamedvariable1").isPersistent);
    EXPECT_EQ(store.GetVariableType("unnamedvariable1"), Position);
    EXPECT_EQ(StateSingleton::m_Instance.persistentPosVars.count("unnamedvariable1"), 1u);

    store.DeletePersistentVariable("unnamedvariable1");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ProgramMemory: Deleted persistent variable \"unnamedvariable1\""));
    // Suffix 1 was freed by the deletion and is used again, although 2 is still taken; numbering
    // goes by the first gap and not by a running counter.
    EXPECT_EQ(store.AddNewPersistentVariable("Number"), "unnamedVariable1");

    // Another type word stores nothing but still answers a free name.
    EXPECT_EQ(store.AddNewPersistentVariable("number"), "unnamedVariable3");
    EXPECT_FALSE(store.HasVariable("unnamedVariable3"));
}

TEST_F(ProgramMemoryTest, RenameRefusesTakenNamesAndReportsVariablesThatAreNotPersistent) {
    store.SetVariableSingle("a", 1.0, true, false);
    store.SetVariableSingle("b", 2.0, true, false);
    // A non-empty answer is the reason for the refusal, with the names in lower case. Both
    // variables keep their values, and the refusal is not logged as an error.
    EXPECT_EQ(store.ChangeVariableName("A", "B"), "a variable b exists already");
    EXPECT_DOUBLE_EQ(store.GetVariable("a").value, 1.0);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
    EXPECT_EQ(store.ChangeVariableName("Nosuch", "D"), "no variable nosuch");
    EXPECT_FALSE(store.HasVariable("d"));

    // An empty answer means the store renamed the variable. The error logged as well only says
    // that the system state had no entry for "a", because it was never persistent.
    EXPECT_EQ(store.ChangeVariableName("A", "C"), "");
    EXPECT_FALSE(store.HasVariable("a"));
    EXPECT_DOUBLE_EQ(store.GetVariable("c").value, 1.0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "Could not change name of variable a: Variable does not exist in variable storage."));

    std::string const name = store.AddNewPersistentVariable("Number");
    // Clears the error from the previous rename, so that the count of zero below speaks for the
    // persistent variable alone.
    logs.Clear();
    store.ChangeVariableName(name, "Kept");
    EXPECT_TRUE(store.GetVariable("kept").isPersistent);
    // For a persistent variable the entry in the system state is renamed too; otherwise it would
    // return under its old name after a restart.
    EXPECT_EQ(StateSingleton::m_Instance.persistentNumVars.count("kept"), 1u);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
}

TEST_F(ProgramMemoryTest, DeleteAllRemovesTheSystemStatesPersistentVariables) {
    store.SetVariableSingle("flagged", 1.0, true, true);
    // Empties the system state without telling the store, so "flagged" is now marked persistent in
    // the store but missing from the mirror.
    StateSingleton::m_Instance.DeletePersistentUserVars();
    store.DeleteAllPersistentVariables();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "No Variables defined.."));
    // The names to delete come from the system state and not from the flags in the store, so with
    // an empty mirror this variable stays.
    EXPECT_TRUE(store.HasVariable("flagged"));

    store.AddNewPersistentVariable("Number");
    store.SetVariableSingle("plain", 1.0, true, false);
    store.DeleteAllPersistentVariables();
    EXPECT_FALSE(store.HasVariable("unnamedvariable"));
    EXPECT_TRUE(store.HasVariable("plain"));
    EXPECT_TRUE(StateSingleton::m_Instance.persistentNumVars.empty());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ProgramMemory: Reset persistent variables!"));
}

TEST_F(ProgramMemoryTest, ModbusVariablesFollowTheSystemVariablesInTheirOrder) {
    store.SetModbusVariablesEnabled(true);
    // Enabling twice must not add the variables twice; the total below would then exceed 74.
    store.SetModbusVariablesEnabled(true);
    std::vector<std::string> const names = store.GetVariableNames();
    // Sixteen sets of four make 64: a number and a position to write, then a number and a position
    // to read.
    ASSERT_EQ(names.size(), 10u + 64u);
    // Five names instead of four, to show that the order runs through one whole set before the
    // next number begins.
    std::vector<std::string> const firstSet(names.begin() + 10, names.begin() + 15);
    EXPECT_EQ(firstSet, (std::vector<std::string>{"mb_num_w1", "mb_pos_w1", "mb_num_r1", "mb_pos_r1", "mb_num_w2"}));
    EXPECT_EQ(names.back(), "mb_pos_r16");
    EXPECT_EQ(store.GetVariableType("mb_pos_w3"), Position);
    EXPECT_EQ(store.GetVariableType("mb_num_r16"), Number);

    store.SetVariableSingle("mb_num_w1", 8.0, false, false);
    store.SetModbusVariablesEnabled(false);
    // The Modbus variables are static and would survive Clear while enabled. Once they are
    // disabled, the list is back to the ten system variables.
    store.Clear();
    EXPECT_EQ(store.GetVariableNames().size(), 10u);
    store.SetModbusVariablesEnabled(true);
    // The 8.0 written before is gone: enabling again creates new variables instead of bringing the
    // old ones back.
    EXPECT_DOUBLE_EQ(store.GetVariable("mb_num_w1").value, 0.0);
    EXPECT_TRUE(store.GetVariable("mb_num_w1").isStatic);
}

TEST_F(ProgramMemoryTest, ClearKeepsStaticAndPersistentVariablesAndMatrices) {
    store.SetVariableSingle("temp", 1.0, true, false);
    store.SetVariable(MemoryPosition("logic", 1.0, true), StoreContentType::Number, true);
    store.AddNewPersistentVariable("Number");
    // Removes a system variable on purpose, to see Clear create it again with its default of -1.
    store.DeletePersistentVariable("#path_index");
    MatrixDefinition grid;
    grid.countX = 3;
    store.SetMatrixDefinition("MainGrid", grid, false);
    store.SetMatrixDefinition("LogicGrid", grid, true);

    store.Clear();
    std::vector<std::string> names = store.GetVariableNames();
    // One of the ten system variables was deleted, so nine come first and the others start at
    // index 9. The recreated "#path_index" lands at the end, because new entries are appended.
    EXPECT_EQ(std::vector<std::string>(names.begin() + 9, names.end()),
              (std::vector<std::string>{"logic", "unnamedvariable", "#path_index"}));
    EXPECT_DOUBLE_EQ(store.GetVariable("#path_index").value, -1.0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Clearing variables..."));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "ProgramMemory: 11 static variables remained"));
    EXPECT_FALSE(store.HasMatrixDefinition("maingrid"));
    EXPECT_TRUE(store.HasMatrixDefinition("logicgrid"));
}

TEST_F(ProgramMemoryTest, RunStateChangesAreReportedOnce) {
    store.OnProgramRunStateChanged(true);
    store.OnProgramRunStateChanged(true);
    // The variable is already 0, so false is no change and gives no report. The second true above
    // is silent for the same reason.
    store.OnLogicProgramRunStateChanged(false);
    EXPECT_EQ(Reports("#programrunning"), 1);
    EXPECT_EQ(Reports("#logicprogramrunning"), 0);
    EXPECT_DOUBLE_EQ(store.GetVariable("#programrunning").value, 1.0);

    store.DeletePersistentVariable("#programrunning");
    // The variable may be missing when the run state changes, and the notification has to get by
    // without it.
    EXPECT_NO_THROW(store.OnProgramRunStateChanged(false));
}

TEST_F(ProgramMemoryTest, MatrixDefinitionsByName) {
    MatrixDefinition grid;
    grid.origin.posJointSetPoint[2] = 4.0f;
    grid.vectorAB = {10.0f, 0.0f, 0.0f};
    grid.jointsAC[8] = -2.5;
    grid.countX = 3;
    grid.countY = 5;
    grid.stepX = 0.5;
    grid.stepY = 0.25;
    store.SetMatrixDefinition("Pallet", grid, false);
    EXPECT_TRUE(store.HasMatrixDefinition("pallet"));
    EXPECT_FALSE(store.HasVariable("pallet")); // matrices and variables are apart
    // Returned by value: the later change to countX in the local grid reaches the store only
    // through the next SetMatrixDefinition.
    MatrixDefinition const copy = store.GetMatrixDefinition("PALLET");
    EXPECT_FLOAT_EQ(copy.origin.posJointSetPoint[2], 4.0f);
    EXPECT_EQ(copy.vectorAB, grid.vectorAB);
    EXPECT_EQ(copy.jointsAC, grid.jointsAC);
    EXPECT_EQ(copy.countY, 5);
    EXPECT_DOUBLE_EQ(copy.stepY, 0.25);

    grid.countX = 7;
    // The same name replaces the definition and its static flag, so a matrix first stored as
    // non-static now survives Clear.
    store.SetMatrixDefinition("pallet", grid, true);
    EXPECT_EQ(store.GetMatrixDefinition("pallet").countX, 7);
    store.Clear();
    EXPECT_TRUE(store.HasMatrixDefinition("pallet")); // the flag was replaced too

    try {
        store.GetMatrixDefinition("NoGrid");
        FAIL() << "no exception";
    } catch (ProgramMemory::MatrixNotDefined const& e) {
        EXPECT_STREQ(e.what(), "Matrix name \"NoGrid\" not defined!");
    }
}

// --- position variables ---

TEST_F(ProgramMemoryTest, WithoutAKinematicCartesianValuesKeepTheJointsAndJointValuesAreRefused) {
    store.SetVariablePos("p", JointState({1, 2, 3, 4, 5, 6, 7, 8, 9}), true, StoreContentType::JointsAndCartesian,
                         false);
    // The values are x, y, z, A, B, C and then the three external axes. Without a kinematic the
    // six robot joints stay as they were, while the external axes are taken from the call: joint 0
    // stays 1 and joint 6 becomes 11.
    EXPECT_TRUE(store.SetVariablePosCart("P", 100, 200, 300, 0, 90, 0, 11, 12, 13, false));
    MemoryPosition p = store.GetVariable("p");
    EXPECT_FLOAT_EQ(p.position.posCartRobot(1, 3), 200.0f);
    EXPECT_FLOAT_EQ(p.position.b, 90.0f);
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[0], 1.0f);
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[6], 11.0f);
    EXPECT_FALSE(store.SetVariablePosCart("absent", 1, 2, 3, 0, 0, 0, 0, 0, 0, false));
    EXPECT_FALSE(store.HasVariable("absent"));
    reported.clear();

    // A missing kinematic throws a logic_error and stores nothing. That differs from a kinematic
    // that fails on certain values, where the given form is stored and the other is marked stale.
    try {
        store.SetVariablePosJoint("p", 9, 9, 9, 9, 9, 9, 9, 9, 9, false);
        FAIL() << "no exception";
    } catch (std::logic_error const& e) {
        EXPECT_STREQ(e.what(), "kinematic not set in ProgramMemory");
    }
    EXPECT_THROW(store.SetVariablePos("q", JointState({1}), true, StoreContentType::Joints, false), std::logic_error);
    EXPECT_THROW(store.SetVariable(MemoryPosition("q", JointState({1}), false), StoreContentType::Joints, true),
                 std::logic_error);
    // Nothing was half stored and nothing reported.
    EXPECT_FLOAT_EQ(store.GetVariable("p").position.posJointSetPoint[0], 1.0f);
    // The check for a kinematic has to come before the variable is created, or an entry with a
    // wrong pose would remain after the exception.
    EXPECT_FALSE(store.HasVariable("q"));
    EXPECT_TRUE(reported.empty());
}

TEST_F(ProgramMemoryTest, ConversionsComputeTheMissingForm) {
    Attach();
    // Joints given: the pose is computed.
    EXPECT_FALSE(store.SetVariablePosJoint("p", 100, 200, 300, 30, 0, 0, 1, 2, 3, true));
    // On the gantry the first three joints are x, y and z, so joints 100, 200, 300 must give a
    // pose with exactly these coordinates.
    MemoryPosition p = store.GetVariable("p");
    EXPECT_FLOAT_EQ(p.position.posCartRobot(0, 3), 100.0f);
    EXPECT_FLOAT_EQ(p.position.posCartRobot(2, 3), 300.0f);
    // The angle passes through the rotation matrix and back, so it is compared with a tolerance
    // instead of exactly.
    EXPECT_NEAR(p.position.a, 30.0f, 1e-4f);
    EXPECT_EQ(Reports("p"), 1);

    // Pose given: the robot joints are computed, the external axes taken.
    EXPECT_TRUE(store.SetVariablePosCart("P", 400, 500, 600, 0, 0, 45, 7, 8, 9, true));
    p = store.GetVariable("p");
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[0], 400.0f);
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[1], 500.0f);
    EXPECT_NEAR(p.position.posJointSetPoint[5], 45.0f, 1e-4f);
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[8], 9.0f);
    EXPECT_EQ(Reports("p"), 2);

    // Both given: copied exactly, nothing computed.
    DataTypes::RobotState both = JointState({1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Joint 0 is 1 while the pose says x = 999, which cannot both hold on this gantry. If either
    // form were computed from the other, one of the two checks below would fail.
    both.posCartRobot(0, 3) = 999.0f;
    store.SetVariablePos("p", both, false, StoreContentType::JointsAndCartesian, false);
    p = store.GetVariable("p");
    EXPECT_FLOAT_EQ(p.position.posCartRobot(0, 3), 999.0f);
    EXPECT_FLOAT_EQ(p.position.posJointSetPoint[0], 1.0f);

    // Through SetVariable, as the program commands and the Modbus server store.
    store.SetVariable(MemoryPosition("q", JointState({5, 6, 7}), false), StoreContentType::Joints, true);
    EXPECT_FLOAT_EQ(store.GetVariable("q").position.posCartRobot(1, 3), 6.0f);
}

TEST_F(ProgramMemoryTest, PositionChangesAreReportedOnlyWhenTheyMatter) {
    Attach();
    store.SetVariablePosCart("p", 100, 0, 0, 0, 0, 0, 0, 0, 0, true);
    EXPECT_EQ(Reports("p"), 1);
    // The same pose again: it is stored, but nothing changed, so the count stays at one.
    store.SetVariablePosCart("p", 100, 0, 0, 0, 0, 0, 0, 0, 0, true);
    EXPECT_EQ(Reports("p"), 1);
    // Angles within 0.01 degrees count as equal when nothing else moved.
    DataTypes::RobotState nudged = store.GetVariable("p").position;
    nudged.a += 0.005f;
    store.SetVariablePos("p", nudged, false, StoreContentType::JointsAndCartesian, false);
    EXPECT_EQ(Reports("p"), 1);
    // A move of half a millimetre counts as a change.
    store.SetVariablePosCart("p", 100.5, 0, 0, 0, 0, 0, 0, 0, 0, true);
    EXPECT_EQ(Reports("p"), 2);

    // A number variable takes the pose but stays a number and compares by value.
    store.SetVariableSingle("n", 1.0, true, false);
    store.SetVariablePos("n", JointState({3}), false, StoreContentType::JointsAndCartesian, false);
    // Writing a pose does not change the kind. Since a number is compared by its value, which is
    // still 1.0, the one report is that of its creation.
    EXPECT_EQ(store.GetVariableType("n"), Number);
    EXPECT_FLOAT_EQ(store.GetVariable("n").position.posJointSetPoint[0], 3.0f);
    EXPECT_EQ(Reports("n"), 1);
}

TEST_F(ProgramMemoryTest, AFailedConversionStoresTheGivenFormAndMarksTheOtherStale) {
    Attach();
    store.SetVariablePosCart("p", 100, 0, 0, 0, 0, 0, 0, 0, 0, true);
    MemoryPosition const before = store.GetVariable("p");
    ASSERT_EQ(before.staleForm, StaleForm::None);

    // One entry per setter that converts, with the form that its failing conversion cannot
    // compute.
    struct Case {
        char const* what;
        std::function<void()> store;
        StaleForm stale;
    };
    // Starts from the good record, so its joints still belong to x = 100 while its pose lies
    // beyond the gantry's reach.
    DataTypes::RobotState far = before.position;
    far.posCartRobot(0, 3) = 5000.0f;
    Case const cases[] = {
        {"SetVariablePosCart", [&] { store.SetVariablePosCart("p", 5000, 0, 0, 0, 0, 0, 0, 0, 0, false); },
         StaleForm::Joints},
        {"SetVariablePos", [&] { store.SetVariablePos("p", far, false, StoreContentType::Cartesian, false); },
         StaleForm::Joints},
        {"SetVariable", [&] { store.SetVariable(MemoryPosition("p", far, false), StoreContentType::Cartesian, true); },
         StaleForm::Joints},
        {"SetVariablePosJoint", [&] { store.SetVariablePosJoint("p", 5000, 0, 0, 0, 0, 0, 0, 0, 0, false); },
         StaleForm::Pose},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // Back to the reachable pose first: the mark goes with a good conversion.
        store.SetVariablePosCart("p", 100, 0, 0, 0, 0, 0, 0, 0, 0, false);
        ASSERT_EQ(store.GetVariable("p").staleForm, StaleForm::None);
        // Earlier reports and logs are dropped here, so the exact counts at the end of the loop
        // belong to the failing call alone.
        reported.clear();
        logs.Clear();
        // The exception from the kinematic must end inside the store; the caller learns of the
        // failure only through the mark and the warning.
        EXPECT_NO_THROW(c.store());
        MemoryPosition const after = store.GetVariable("p");
        EXPECT_EQ(after.staleForm, c.stale);
        EXPECT_FALSE(after.staleReason.empty());
        if (c.stale == StaleForm::Joints) {
            // The pose is stored, the joints stay those of the old pose.
            EXPECT_FLOAT_EQ(after.position.posCartRobot(0, 3), 5000.0f);
            EXPECT_FLOAT_EQ(after.position.posJointSetPoint[0], 100.0f);
            EXPECT_TRUE(logs.Contains(LogLevel::WARN, "ProgramMemory: Could not convert variable p to joints, its "
                                                      "pose is stored and its joints are left as they were: " +
                                                          after.staleReason));
            // Only the stale form is refused: a move to the stored pose is still allowed, while a
            // move to the old joints throws with the stored reason.
            EXPECT_NO_THROW(after.CheckFormForMotion(StaleForm::Pose));
            try {
                after.CheckFormForMotion(StaleForm::Joints);
                ADD_FAILURE() << "a move to the stale joints is not refused";
            } catch (std::runtime_error const& e) {
                EXPECT_EQ(e.what(), after.staleReason);
            }
        } else {
            // The mirrored case: joint 0 at 5000 is over the limit, so the joints are stored and
            // the pose keeps the x = 100 of before.
            EXPECT_FLOAT_EQ(after.position.posJointSetPoint[0], 5000.0f);
            EXPECT_FLOAT_EQ(after.position.posCartRobot(0, 3), 100.0f);
            EXPECT_TRUE(logs.Contains(LogLevel::WARN, "ProgramMemory: Could not convert variable p to a Cartesian "
                                                      "pose, its joints are stored and its pose is left as it was: " +
                                                          after.staleReason));
            EXPECT_THROW(after.CheckFormForMotion(StaleForm::Pose), std::runtime_error);
        }
        EXPECT_EQ(logs.Count(LogLevel::WARN), 1);
        EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
        // Half of the record did change, so listeners are told, even though the conversion failed.
        EXPECT_EQ(Reports("p"), 1) << "the variable changed";
    }

    // A new variable is created with its pose and the mark.
    EXPECT_NO_THROW(store.SetVariablePosCart("new", 5000, 0, 0, 0, 0, 0, 0, 0, 0, true));
    ASSERT_TRUE(store.HasVariable("new"));
    EXPECT_FLOAT_EQ(store.GetVariable("new").position.posCartRobot(0, 3), 5000.0f);
    // There are no earlier joints to keep for a new variable, so the mark is the only sign that
    // its joints do not belong to its pose.
    EXPECT_EQ(store.GetVariable("new").staleForm, StaleForm::Joints);
    // Both forms given: the mark is gone.
    DataTypes::RobotState both = JointState({1, 1, 1, 1, 1, 1, 1, 1, 1});
    // Giving both forms leaves nothing to compute, so both the mark and its reason are cleared.
    store.SetVariablePos("new", both, false, StoreContentType::JointsAndCartesian, false);
    EXPECT_EQ(store.GetVariable("new").staleForm, StaleForm::None);
    EXPECT_TRUE(store.GetVariable("new").staleReason.empty());
}

// A kinematic that reaches no pose at all.
class UnreachableKinematic : public GantryKinematic {
public:
    // Has to be overridden again: the inherited version would create a plain gantry, and a clone
    // would then reach poses that this class refuses.
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<UnreachableKinematic>(*this); }
    void SetPosition(DataTypes::Matrix44 const&, float const (&)[JointCount]) override {
        throw std::runtime_error("pose out of reach");
    }
};

TEST_F(ProgramMemoryTest, SystemVariablesAreCreatedEvenWhenTheirDefaultPoseIsOutOfReach) {
    store.Initialize(std::make_unique<UnreachableKinematic>(), &working);
    // Deleted so that Clear has to create it again, this time with a kinematic that throws for
    // every pose.
    store.DeletePersistentVariable("#userframe-a");
    EXPECT_NO_THROW(store.Clear());
    EXPECT_EQ(store.GetVariableType("#userframe-a"), Position);
}

TEST_F(ProgramMemoryTest, InverseKinematicsStartsFromTheRobotsLatestSetPoints) {
    // Kept to read the recorded start joint after the conversion.
    GantryKinematic& kinematic = Attach();
    DataTypes::RobotState robot = JointState({321});
    // What the control cycle writes every cycle.
    store.SetVariablePos("#position", robot, true, StoreContentType::JointsAndCartesian, false);
    store.SetVariablePosCart("p", 10, 0, 0, 0, 0, 0, 0, 0, 0, true);
    // The gantry itself was never set to 321; the value can only come from the "#position" stored
    // just before, which the store applies as start joints ahead of the inverse solution.
    EXPECT_FLOAT_EQ(*kinematic.startJoint0, 321.0f);
}

TEST_F(ProgramMemoryTest, InitializeLoadsThePersistentVariablesAndCounters) {
    StateSingleton::m_Instance.SetPersistentUserNumVar("speed", 42.0);
    DataTypes::RobotState pick;
    pick.posJointSetPoint[7] = 12.5f;
    StateSingleton::m_Instance.SetPersistentUserPosVar("pick", pick);
    StateSingleton::m_Instance.SetPartsGood(7.0);

    // Loading happens in Initialize, so the values have to be in the system state before this
    // call.
    store.Initialize(nullptr, &working);
    EXPECT_DOUBLE_EQ(store.GetVariable("speed").value, 42.0);
    EXPECT_TRUE(store.GetVariable("speed").isPersistent);
    EXPECT_FLOAT_EQ(store.GetVariable("pick").position.posJointSetPoint[7], 12.5f);
    EXPECT_DOUBLE_EQ(store.GetVariable("#parts-good").value, 7.0);
}

// A persistent position whose joints a failed conversion left stale is
// mirrored with the mark, and a store started afresh from the mirror (as
// after a restart) has it stale again: a move to it is still refused.
TEST_F(ProgramMemoryTest, AStalePersistentPositionIsStaleAgainAfterARestart) {
    Attach();
    std::string const name = ToLowerCase(store.AddNewPersistentVariable("Position"));
    store.SetVariablePosCart(name, 100, 0, 0, 0, 0, 0, 0, 0, 0, false);
    // The reachable pose before this one left joint 0 at 100. This one is stored with x = 5000
    // while the joints stay, which gives the stale record to be mirrored.
    store.SetVariablePosCart(name, 5000, 0, 0, 0, 0, 0, 0, 0, 0, false);
    MemoryPosition const stale = store.GetVariable(name);
    ASSERT_EQ(stale.staleForm, StaleForm::Joints);
    // An assertion, because at() in the following lines would throw if the entry were missing.
    ASSERT_EQ(StateSingleton::m_Instance.persistentPosStale.count(name), 1u);
    EXPECT_EQ(StateSingleton::m_Instance.persistentPosStale.at(name).form, PersistentStale::Joints);
    EXPECT_EQ(StateSingleton::m_Instance.persistentPosStale.at(name).reason, stale.staleReason);

    // The system state is not reset in between, so the new store loads the entry with its mark and
    // reason.
    ProgramMemory restarted;
    restarted.Initialize(std::make_unique<GantryKinematic>(), &working);
    MemoryPosition const again = restarted.GetVariable(name);
    EXPECT_TRUE(again.isPersistent);
    EXPECT_FLOAT_EQ(again.position.posCartRobot(0, 3), 5000.0f);
    EXPECT_FLOAT_EQ(again.position.posJointSetPoint[0], 100.0f);
    EXPECT_EQ(again.staleForm, StaleForm::Joints);
    EXPECT_EQ(again.staleReason, stale.staleReason);
    EXPECT_THROW(again.CheckFormForMotion(StaleForm::Joints), std::runtime_error);

    // A pose that converts clears the mark, in the mirror as well.
    restarted.SetVariablePosCart(name, 200, 0, 0, 0, 0, 0, 0, 0, 0, false);
    EXPECT_EQ(restarted.GetVariable(name).staleForm, StaleForm::None);
    // Were the mark left in the mirror, the next restart would refuse moves to a position that is
    // good again.
    EXPECT_EQ(StateSingleton::m_Instance.persistentPosStale.count(name), 0u);
}

// The cycle's "#position" changes every cycle the robot moves: no report
// of it reaches the servers (whose sends would run on the cycle), while a
// changed position of another name, a new variable and a changed number are
// reported as before.
TEST_F(ProgramMemoryTest, TheCyclesPositionIsStoredWithoutAReport) {
    store.SetVariablePos("#position", JointState({1, 2, 3}), true, StoreContentType::JointsAndCartesian, false);
    store.SetVariablePos("#position", JointState({4, 5, 6}), true, StoreContentType::JointsAndCartesian, false);
    EXPECT_FLOAT_EQ(store.GetVariable("#position").position.posJointSetPoint[2], 6.0f);
    store.SetVariablePos("Pick", JointState({1}), true, StoreContentType::JointsAndCartesian, false);
    store.SetVariablePos("pick", JointState({2}), true, StoreContentType::JointsAndCartesian, false);
    store.SetVariableSingle("count", 1.0, true, false);
    store.SetVariableSingle("count", 2.0, true, false);
    // Both spellings of "pick" are reported in lower case, once for the creation and once for the
    // change; neither write of "#position" appears.
    EXPECT_EQ(reported, (std::vector<std::string>{"pick", "pick", "count", "count"}));
    EXPECT_FLOAT_EQ(store.GetVariable("pick").position.posJointSetPoint[0], 2.0f);
    EXPECT_DOUBLE_EQ(store.GetVariable("count").value, 2.0);
}

// Threads create the same new names at once, each by another setter, while
// the list grows (its room is allocated without the lock and the variables
// are inserted under it again): each name is stored once, with one of the
// values given for it, and no variable is lost.
TEST(ProgramMemoryConcurrency, ThreadsCreatingTheSameNamesStoreEachOnce) {
    ProgramMemory store;
    // Counted beforehand, so the test does not depend on how many system variables there are.
    std::size_t const before = store.GetVariableNames().size();
    constexpr int Names = 300;
    std::atomic<int> reports{0};
    store.variableChangedCallback = [&](std::shared_ptr<MemoryPosition const>) { ++reports; };
    auto const name = [](int i) { return "shared_" + std::to_string(i); };
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        // The thread number is captured by value because the loop goes on changing it; the other
        // captures outlive the threads, which are joined before the function returns.
        threads.emplace_back([&, t] {
            for (int i = 0; i < Names; ++i) {
                // Adding t makes the threads reach a name through different setters: for i = 0
                // threads 0 to 3 take cases 0, 1, 2 and 0.
                switch ((i + t) % 3) {
                case 0:
                    store.SetVariableSingle(name(i), 5.0, true, false);
                    break;
                case 1:
                    store.SetVariable(MemoryPosition(name(i), 5.0, false), StoreContentType::Number, true);
                    break;
                default:
                    store.SetVariablePos(name(i), JointState({5.0f}), true, StoreContentType::JointsAndCartesian,
                                         false);
                }
            }
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    std::vector<std::string> const names = store.GetVariableNames();
    EXPECT_EQ(names.size(), before + Names);
    for (int i = 0; i < Names; ++i) {
        EXPECT_EQ(std::count(names.begin(), names.end(), name(i)), 1) << name(i);
        MemoryPosition const variable = store.GetVariable(name(i));
        // Which setter came first decides whether the variable holds a number or a position, so
        // the check follows the stored type. Each setter wrote 5, so any other value would come
        // from a lost or mixed write.
        bool const given = variable.type == Number ? variable.value == 5.0
                                                   : variable.position.posJointSetPoint[0] == 5.0f;
        EXPECT_TRUE(given) << name(i);
    }
    // Each name is reported at least when it is created; later writes may add reports, depending
    // on how the threads interleave, so no exact count is possible.
    EXPECT_GE(reports.load(), Names);
}

// The control cycle writes "#position" while clients and programs store
// positions with conversions and read variables.
TEST(ProgramMemoryConcurrency, CycleWritesAndClientConversionsDoNotRace) {
    ProgramMemory store;
    DataTypes::RobotState working;
    store.Initialize(std::make_unique<GantryKinematic>(), &working);
    std::atomic<int> reports{0};
    store.variableChangedCallback = [&](std::shared_ptr<MemoryPosition const>) { ++reports; };
    std::atomic<bool> stop{false};

    std::thread cycle([&] {
        DataTypes::RobotState state;
        for (int i = 0; !stop; ++i) {
            // The remainder keeps joint 0 at or below 499, within the gantry's limit, since this
            // position serves as the start for the client's conversions.
            state.posJointSetPoint[0] = static_cast<float>(i % 500);
            store.SetVariablePos("#position", state, true, StoreContentType::JointsAndCartesian, false);
            store.SetVariableSingle("#path_index", -1.0, true, false);
        }
    });
    std::thread client([&] {
        for (int i = 0; i < 300; ++i) {
            store.SetVariablePosCart("p", i, 0, 0, 0, 0, 0, 0, 0, 0, true);
            store.SetVariablePosJoint("q", i, 0, 0, 0, 0, 0, 0, 0, 0, true);
            store.SetVariable(MemoryPosition("r", JointState({1.0f * i}), false), StoreContentType::Joints, true);
        }
    });
    std::thread reader([&] {
        for (int i = 0; i < 300; ++i) {
            (void)store.GetVariable("#position");
            (void)store.GetVariableNames();
            // Swaps the kinematic while the client may be converting, so a running conversion must
            // not lose the object it works with.
            store.SetKinematics(std::make_unique<GantryKinematic>());
        }
    });
    client.join();
    reader.join();
    // Set only after the other two threads have ended, so the cycle writes during their whole run.
    // It has to precede the join, because the cycle has no other way to finish.
    stop = true;
    cycle.join();
    // The last pass of the client has i = 299, and on the gantry x and joint 0 are the same
    // number.
    EXPECT_FLOAT_EQ(store.GetVariable("p").position.posJointSetPoint[0], 299.0f);
    EXPECT_FLOAT_EQ(store.GetVariable("r").position.posCartRobot(0, 3), 299.0f);
    EXPECT_GT(reports.load(), 0);
}

// A client's conversion runs while the control cycle writes "#position" and
// reads variables: the conversion does not hold the variables' lock.
TEST(ProgramMemoryConcurrency, TheCycleWritesAndReadsWhileAClientsConversionRuns) {
    // Both flags are read and written under the mutex and waited for with a condition, so a
    // notification sent before the other side waits is not lost.
    struct Flags {
        std::mutex mutex;
        std::condition_variable changed;
        bool converting{false};
        bool cycleDone{false};
    };
    // Shared, because each clone of the gantry has to signal and wait on the same flags as the
    // test.
    auto flags = std::make_shared<Flags>();
    // A gantry whose inverse solution waits (at most five seconds) until the
    // cycle has done its part.
    class WaitingGantry : public GantryKinematic {
    public:
        explicit WaitingGantry(std::shared_ptr<Flags> flags_) : flags(std::move(flags_)) {}
        std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<WaitingGantry>(*this); }
        void SetPosition(DataTypes::Matrix44 const& target, float const (&q)[JointCount]) override {
            std::unique_lock lock(flags->mutex);
            flags->converting = true;
            flags->changed.notify_all();
            // The result is the state of cycleDone at the end of the wait: true if the cycle got
            // through, false if the five seconds ran out first.
            seenCycle = flags->changed.wait_for(lock, std::chrono::seconds(5), [this] { return flags->cycleDone; });
            // Released before the actual solution, which does not need the flags.
            lock.unlock();
            GantryKinematic::SetPosition(target, q);
        }
        std::shared_ptr<Flags> flags;
        bool seenCycle{false};
    };
    ProgramMemory store;
    DataTypes::RobotState working;
    store.Initialize(std::make_unique<WaitingGantry>(flags), &working);

    std::thread client([&store] { store.SetVariablePosCart("p", 10, 0, 0, 0, 0, 0, 0, 0, 0, true); });
    {
        std::unique_lock lock(flags->mutex);
        // Waits until the conversion has really begun; without this the write below could finish
        // before it and prove nothing.
        ASSERT_TRUE(flags->changed.wait_for(lock, std::chrono::seconds(5), [&] { return flags->converting; }));
    }
    // If the conversion held the variables' lock, this write would block until the wait in the
    // gantry times out, and seenCycle would be false.
    store.SetVariablePos("#position", JointState({1, 2, 3}), true, StoreContentType::JointsAndCartesian, false);
    (void)store.GetVariable("#position");
    {
        std::lock_guard lock(flags->mutex);
        flags->cycleDone = true;
        flags->changed.notify_all();
    }
    // The client can finish only after cycleDone is set or the time has run out, so the join comes
    // after the signal.
    client.join();
    bool seenCycle = false;
    {
        // The kinematic belongs to the store and is guarded by its own mutex, separate from the
        // one for the variables.
        std::lock_guard lock(store.kinematicMutex);
        // The cast holds because the store was given a WaitingGantry and clone() produces the same
        // type. The flag is an ordinary member, so it is read from the object the store now keeps.
        seenCycle = static_cast<WaitingGantry&>(*store.kinematic).seenCycle;
    }
    EXPECT_TRUE(seenCycle);
    EXPECT_FLOAT_EQ(store.GetVariable("p").position.posJointSetPoint[0], 10.0f);
}

} // namespace
} // namespace Tarvik::Programs
