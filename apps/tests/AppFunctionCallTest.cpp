/*
 * Checks the two exchanges between a robot program and an app: function calls that are started,
 * queued as events and answered by id, and variable writes that wait in AppManager until
 * UpdateProgramMemory applies them to a store. The call tests share one App whose stream count is
 * set by hand; Start registers a call, and the callback adds a line to `results` when the call
 * ends. A table test in between checks the text form of parameter values.
 */
#include "apps/App.h"
#include "apps/AppConversions.h"
#include "apps/AppManager.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;

class AppFunctionCallTest : public ::testing::Test {
protected:
    // StartAppFunction throws while no stream is connected, so the count is raised here;
    // EachCallEndsAtMostOnce lowers it again to see that exception.
    AppFunctionCallTest() : app("Gripper", "1.0", "Data/Apps/Gripper") { app.m_connectedStreams = 1; }

    // Starts a call that records its results into `results`.
    int Start(std::shared_ptr<tarvikapp::AppFunction const> const& call) {
        // Returns the call id. The callback puts the result number first, so a finished call reads
        // "0 ", an aborted one "1 " and a failed one "2 jammed".
        return app.StartAppFunction(call, [this](App::AppFunctionResult result, std::string const& message) {
            results.push_back(std::to_string(result) + " " + message);
        });
    }

    App app;
    std::vector<std::string> results;
};

// Ids count up and are never given twice, so that an answer that comes
// late (or twice) for a call that ended cannot end the call after it.
TEST_F(AppFunctionCallTest, CallIdsAreNeverReusedSoALateAnswerEndsNoOtherCall) {
    auto const a = std::make_shared<tarvikapp::AppFunction>();
    auto const b = std::make_shared<tarvikapp::AppFunction>();
    auto c = std::make_shared<tarvikapp::AppFunction>();
    EXPECT_EQ(Start(a), 0);
    EXPECT_EQ(Start(b), 1);
    app.FunctionIsDone(0);
    // Asking for an id does not use it up: the next Start still gets 2. Only one call is running
    // at this point, so an id taken from the number of running calls would be 1 and clash with
    // `b`.
    EXPECT_EQ(app.CreateUniqueCallId(), 2);
    EXPECT_EQ(Start(c), 2);
    // The first call's answer comes again, late: the third call runs on.
    app.FunctionIsDone(0);
    EXPECT_TRUE(app.IsAppFunctionRunning(2));
    c.reset(); // its caller dropped the call: the record is stale
    EXPECT_FALSE(app.IsAppFunctionRunning(2));
    // The same function object may be started again once its call ended; it gets a new id, not its
    // old 0.
    EXPECT_EQ(Start(a), 3);
    {
        std::lock_guard lock(app.m_functionsMutex);
        // The event of the call that ended left the queue with it.
        ASSERT_EQ(app.m_events.size(), 3u);
        // Four starts less the ended call 0 leave the events of 1, 2 and 3. The dropped call 2
        // still has its event in the queue.
        EXPECT_EQ(app.m_events[0]->event.function().call_id(), 1);
    }
    // One entry only: the repeated answer for 0 added nothing, and neither did dropping `c`.
    EXPECT_EQ(results, std::vector<std::string>{"0 "});
}

TEST_F(AppFunctionCallTest, EachCallEndsAtMostOnce) {
    auto const a = std::make_shared<tarvikapp::AppFunction>();
    auto const b = std::make_shared<tarvikapp::AppFunction>();
    auto dropped = std::make_shared<tarvikapp::AppFunction>();
    int const ia = Start(a);
    int const ib = Start(b);
    int const id = Start(dropped);
    app.FunctionIsFailed(ia, "jammed");
    app.FunctionIsFailed(ia, "again");
    dropped.reset();
    // A call whose owner let go of it gets no callback, and an id that was never given (99) is
    // ignored.
    app.FunctionIsDone(id);
    app.FunctionIsDone(99);
    app.AbortRunningFunctions();
    // The abort has already ended `ib` with "1 ", so this answer comes too late to add a "0 ".
    app.FunctionIsDone(ib);
    EXPECT_EQ(results, (std::vector<std::string>{"2 jammed", "1 "}));

    app.m_connectedStreams = 0;
    try {
        Start(a);
        FAIL() << "no exception";
    } catch (std::runtime_error const& e) {
        EXPECT_STREQ(e.what(), "app \"Gripper\" is not connected");
    }
    EXPECT_FALSE(app.IsAppFunctionRunning(0));
}

TEST(AppFunctionText, ParameterValuesAsProgramText) {
    struct Case {
        std::function<void(tarvikapp::AppFunction_Parameter&)> set;
        char const* text;
    };
    // Each row fills an empty parameter and names the expected text. A plain double is written
    // with six decimals, while vector components drop trailing zeros; the last row sets no value
    // at all.
    Case const cases[] = {
        {[](tarvikapp::AppFunction_Parameter& p) { p.set_bool_value(true); }, "true"},
        {[](tarvikapp::AppFunction_Parameter& p) { p.set_int64_value(-12); }, "-12"},
        {[](tarvikapp::AppFunction_Parameter& p) { p.set_double_value(1.5); }, "1.500000"},
        {[](tarvikapp::AppFunction_Parameter& p) { p.set_string_value("a \"b\""); }, "\"a \"b\"\""},
        {[](tarvikapp::AppFunction_Parameter& p) {
             tarvikapp::Vector3& v = *p.mutable_vector3_value();
             v.set_x(1.0);
             v.set_y(2.5);
             v.set_z(-3.0);
         },
         "(X=1 Y=2.5 Z=-3)"},
        {[](tarvikapp::AppFunction_Parameter& p) {
             // A 3x4 matrix, row by row: the rotation part is the identity, so A, B and C are 0,
             // and the fourth value of each row (10, 20, 30) gives X, Y and Z.
             for (double value : {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30}) {
                 p.mutable_cartesian_value()->add_data(value);
             }
         },
         "(X=10 Y=20 Z=30 A=0 B=0 C=0)"},
        {[](tarvikapp::AppFunction_Parameter&) {}, "invalid type"},
    };
    for (auto const& c : cases) {
        tarvikapp::AppFunction_Parameter parameter;
        c.set(parameter);
        EXPECT_EQ(Utils::grpc_to_string(parameter), c.text);
    }
}

TEST(AppVariableWrites, QueuedWritesReachTheStoreInNameOrder) {
    // The singleton outlives a single test, so variables kept by an earlier one are removed first.
    StateSingleton::m_Instance.DeletePersistentUserVars();
    Tarvik::Test::LogCapture logs;
    Programs::ProgramMemory store;
    DataTypes::RobotState pose;
    pose.posJointSetPoint[0] = 5.0f;
    store.SetVariable(Programs::MemoryPosition("p1", pose, false), Programs::StoreContentType::JointsAndCartesian,
                      true);
    AppManager manager;
    // SetVariable only queues the write; the store sees nothing before UpdateProgramMemory.
    auto const write = [&manager](std::string const& name, double number) {
        tarvikapp::ProgramVariable variable;
        variable.set_name(name);
        variable.set_number(number);
        manager.SetVariable(variable);
    };
    write("count", 1.0);
    write("count", 2.0); // replaces the first write
    write("p1.X", 12.5);
    write("p1.b", 30.0);
    // This write and the two after it must fail, each with its own log line: a component of a
    // plain number, an unknown component and a name with too many dots. The good writes still
    // land.
    write("count.x", 1.0);
    write("p1.a7", 1.0);
    write("a.b.c", 1.0);
    manager.UpdateProgramMemory(store);

    EXPECT_DOUBLE_EQ(store.GetVariable("count").value, 2.0);
    auto const p1 = store.GetVariable("p1").position;
    // Row 0, column 3 of the pose matrix holds the X translation.
    EXPECT_FLOAT_EQ(p1.posCartRobot(0, 3), 12.5f);
    EXPECT_FLOAT_EQ(p1.b, 30.0f);
    EXPECT_FLOAT_EQ(p1.posJointSetPoint[0], 5.0f); // the joints are not recomputed
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "App requested write to position variable component 'x' but 'count' "
                                               "is no position variable"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "App failed to write to position variable component 'p1.a7': invalid "
                                               "position component 'a7'"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "App requested write to invalid variable name 'a.b.c'"));

    // The queue is empty after each run.
    store.SetVariableSingle("count", 0.0, false, false);
    // Had the queue kept its entries, this second run would set `count` back to 2.
    manager.UpdateProgramMemory(store);
    EXPECT_DOUBLE_EQ(store.GetVariable("count").value, 0.0);
}

} // namespace
} // namespace Tarvik::Apps
