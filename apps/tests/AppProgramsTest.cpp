// Program variables and the interpreters over the app interface, with the
// control cycle of the simulated arm running.

#include "apps/tests/AppServiceTestSupport.h"

#include "apps/AppConversions.h"

#include <cmath>
#include <limits>

namespace Tarvik::Apps {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Test::AppSystem;
using Test::WaitUntil;
using PV = tarvikapp::ProgramVariable;

tarvikapp::ProgramVariable Number(std::string const& name, double value) {
    PV variable;
    variable.set_name(name);
    variable.set_number(value);
    return variable;
}

// Sends a position as joints only, without a Cartesian pose. Fewer than six robot joints may be
// given, and without external values that list stays empty in the message.
tarvikapp::ProgramVariable Joints(std::string const& name, std::vector<double> const& joints,
                                  std::vector<double> const& external = {}) {
    PV variable;
    variable.set_name(name);
    auto& position = *variable.mutable_position();
    for (double joint : joints) {
        position.mutable_robot_joints()->add_joints(joint);
    }
    for (double joint : external) {
        position.add_external_joints(joint);
    }
    return variable;
}

// Writes and reads program variables through a real client stub. A write only queues its
// variables; they reach the store in a control cycle, which a test runs with Tick or with the
// ticker.
class AppProgramMemoryThread : public ::testing::Test {
protected:
    void Write(std::vector<PV> const& variables) {
        tarvikapp::SetProgramVariablesRequest request;
        request.set_app_name("calc");
        for (PV const& variable : variables) {
            *request.add_variables() = variable;
        }
        grpc::ClientContext context;
        tarvikapp::SetProgramVariablesResponse response;
        // Success means that the request was accepted, not that the store has changed. The
        // assertion leaves only this helper: after a failure the calling test goes on.
        ASSERT_TRUE(stub->SetProgramVariables(&context, request, &response).ok());
    }
    std::vector<PV> Read(std::vector<std::string> const& names, grpc::Status* status = nullptr) {
        tarvikapp::ProgramVariablesRequest request;
        request.set_app_name("calc");
        for (std::string const& name : names) {
            request.add_variable_names(name);
        }
        grpc::ClientContext context;
        // A read can wait for a control cycle. The deadline makes it fail instead of hanging when
        // none runs.
        context.set_deadline(std::chrono::system_clock::now() + Apps::Test::Deadline);
        auto reader = stub->GetProgramVariables(&context, request);
        std::vector<PV> variables;
        PV variable;
        // The stream has to be read to its end before Finish gives the status. Names that cannot
        // be answered are left out, so an answer's index may differ from that of its name in the
        // request.
        while (reader->Read(&variable)) {
            variables.push_back(variable);
        }
        grpc::Status const finished = reader->Finish();
        if (status != nullptr) {
            *status = finished;
        }
        return variables;
    }
    Programs::ProgramMemory& Store() { return system.robot->programMemory; }

    AppSystem system;
    // Declared after the system, so it is created from a complete one and destroyed before it.
    std::unique_ptr<tarvikapp::TarvikApp::Stub> stub{system.Stub()};
};

TEST_F(AppProgramMemoryThread, WritesWaitForTheCycleAndAreAppliedInNameOrder) {
    DataTypes::RobotState pose;
    // A value other than the 1 that is sent later, so that the overwriting shows.
    pose.posJointSetPoint[0] = 5.0f;
    Store().SetVariable(Programs::MemoryPosition("p", pose, false), Programs::StoreContentType::JointsAndCartesian,
                        true);
    Store().SetVariableSingle("cnt", 1.0, true, false);

    PV whole = Joints("p", {1, 2, 3});
    // One request mixes valid and invalid names to show that they are judged one by one: each bad
    // name is logged and skipped while the others are applied. "p.x" stands before "p", so
    // applying them in the order sent would lose the 77.
    Write({Number("speed", 1.0), Number("speed", 2.0), Number("p.x", 77.0), whole, Number("Speed", 9.0),
           Number("new", 4.5), Number("ghost.x", 1.0), Number("p.q", 1.0), Number("p.x.y", 1.0), Number("cnt.x", 1.0),
           Number("a\\.b", 3.0)});
    // Nothing reaches the store before the cycle.
    EXPECT_DOUBLE_EQ(Store().GetVariable("cnt").value, 1.0);
    EXPECT_THROW(Store().GetVariable("new"), Programs::ProgramMemory::VariableNotDefined);
    system.Tick();

    // "Speed" sorts before "speed": the later name wins in the case-blind store.
    EXPECT_DOUBLE_EQ(Store().GetVariable("speed").value, 2.0);
    EXPECT_DOUBLE_EQ(Store().GetVariable("new").value, 4.5);
    // The backslash escapes the dot, which makes it part of a plain name instead of the separator
    // before a component.
    EXPECT_DOUBLE_EQ(Store().GetVariable("a\\.b").value, 3.0);
    DataTypes::RobotState const p = Store().GetVariable("p").position;
    EXPECT_FLOAT_EQ(p.posJointSetPoint[0], 1.0f);
    EXPECT_FLOAT_EQ(p.posJointSetPoint[2], 3.0f);
    // Only three joints were sent; the remaining robot joints and the external ones end up at 0.
    EXPECT_FLOAT_EQ(p.posJointSetPoint[3], 0.0f);
    EXPECT_FLOAT_EQ(p.posJointSetPoint[6], 0.0f);
    EXPECT_FLOAT_EQ(p.posCartRobot(0, 3), 77.0f); // p is applied before p.x
    // Writing a component does not create the position it belongs to.
    EXPECT_THROW(Store().GetVariable("ghost"), Programs::ProgramMemory::VariableNotDefined);
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR,
                                     "App failed to write to position variable component 'p.q': invalid position "
                                     "component 'q'"));
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR, "App requested write to invalid variable name 'p.x.y'"));
    EXPECT_TRUE(system.logs.Contains(
        LogLevel::ERROR, "App requested write to position variable component 'x' but 'cnt' is no position variable"));
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR, "App failed to write to position variable component 'ghost.x': "
                                                      "Variable name \"ghost\" not defined!"));
}

// A request that carries one value which is no finite number is refused
// whole: no variable of it is written.
TEST_F(AppProgramMemoryThread, AWriteWithANumberThatIsNotFiniteWritesNothing) {
    // Each request starts with a valid 2.0 for this variable, so a request that was applied in
    // part would show here.
    Store().SetVariableSingle("cnt", 1.0, true, false);
    PV cartesian;
    cartesian.set_name("c");
    DataTypes::Matrix44 pose;
    pose(0, 3) = std::numeric_limits<float>::infinity();
    Utils::convert_to_grpc_type(pose, *cartesian.mutable_position()->mutable_cartesian());
    // The bad value sits in a number, a robot joint, an external joint or a Cartesian pose. 1e40
    // is finite as a double but beyond the range of a float, about 3.4e38, so it is refused as
    // well.
    std::vector<std::vector<PV>> const requests = {
        {Number("cnt", 2.0), Number("speed", std::nan(""))},
        {Number("cnt", 2.0), Number("speed", -std::numeric_limits<double>::infinity())},
        {Number("cnt", 2.0), Joints("j", {1, std::nan(""), 3})},
        {Number("cnt", 2.0), Joints("j", {1, 2, 3}, {1e40})},
        {Number("cnt", 2.0), cartesian},
    };
    for (std::vector<PV> const& variables : requests) {
        // The second variable carries the bad value and so tells the cases apart in a failure
        // message.
        SCOPED_TRACE(variables[1].DebugString());
        tarvikapp::SetProgramVariablesRequest request;
        request.set_app_name("calc");
        for (PV const& variable : variables) {
            *request.add_variables() = variable;
        }
        grpc::ClientContext context;
        tarvikapp::SetProgramVariablesResponse response;
        grpc::Status const status = stub->SetProgramVariables(&context, request, &response);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
        EXPECT_EQ(status.error_message(), "program variable values must be finite numbers");
        // Runs a cycle so that anything wrongly queued would reach the store before the checks.
        system.Tick();
        EXPECT_DOUBLE_EQ(Store().GetVariable("cnt").value, 1.0);
        EXPECT_FALSE(Store().HasVariable("speed"));
        EXPECT_FALSE(Store().HasVariable("j"));
        EXPECT_FALSE(Store().HasVariable("c"));
    }
}

TEST_F(AppProgramMemoryThread, PositionsInEveryFormAndReadsOfWholeVariablesAndComponents) {
    PV cartesian;
    cartesian.set_name("c");
    DataTypes::Matrix44 target;
    DataTypes::RobotState probe;
    // The target is the arm's own present pose, read from the robot, and not an invented matrix.
    system.robot->UpdateRobotState(probe);
    target = probe.posCartRobot;
    Utils::convert_to_grpc_type(target, *cartesian.mutable_position()->mutable_cartesian());
    cartesian.mutable_position()->add_external_joints(11.0);
    PV both;
    both.set_name("b");
    Utils::convert_to_grpc_type(target, *both.mutable_position()->mutable_both()->mutable_cartesian());
    // Nine values: six robot joints and three that fall on the external joints. The separate
    // external value 70 replaces the first of those three, which gives 70, 8, 9.
    for (double joint : {1, 2, 3, 4, 5, 6, 7, 8, 9}) {
        both.mutable_position()->mutable_both()->mutable_robot_joints()->add_joints(joint);
    }
    both.mutable_position()->add_external_joints(70);
    Write({Joints("j", {10, 20, 30}, {5, 6}), cartesian, both});
    system.Tick();

    // Ten names but seven answers: "j.w", "cnt.x" and "nothing" are left out without an error. The
    // answers are therefore j, j.A1, j.e2, b, b.x, c.e1 and j again.
    std::vector<PV> const read = Read({"j", "j.A1", "j.e2", "j.w", "cnt.x", "nothing", "b", "b.x", "c.e1", "j"});
    ASSERT_EQ(read.size(), 7u);
    EXPECT_EQ(read[0].name(), "j");
    ASSERT_EQ(read[0].value_case(), PV::kPosition);
    auto const& whole = read[0].position();
    // Although j was written as joints only, it is read back with both forms: six robot joints,
    // three external ones and the 16 numbers of a 4x4 matrix. Joints that were not sent read as 0.
    ASSERT_EQ(whole.value_case(), tarvikapp::ProgramVariable_ProgramVariablePosition::kBoth);
    ASSERT_EQ(whole.both().robot_joints().joints_size(), 6);
    ASSERT_EQ(whole.external_joints_size(), 3);
    EXPECT_EQ(whole.both().cartesian().data_size(), 16);
    EXPECT_DOUBLE_EQ(whole.both().robot_joints().joints(1), 20.0);
    EXPECT_DOUBLE_EQ(whole.both().robot_joints().joints(3), 0.0);
    EXPECT_DOUBLE_EQ(whole.external_joints(0), 5.0);
    EXPECT_DOUBLE_EQ(whole.external_joints(1), 6.0);
    EXPECT_DOUBLE_EQ(whole.external_joints(2), 0.0);
    EXPECT_EQ(read[1].name(), "j.A1");
    EXPECT_DOUBLE_EQ(read[1].number(), 10.0);
    EXPECT_DOUBLE_EQ(read[2].number(), 6.0);
    EXPECT_EQ(read[3].name(), "b");
    EXPECT_DOUBLE_EQ(read[3].position().both().robot_joints().joints(5), 6.0);
    EXPECT_DOUBLE_EQ(read[3].position().external_joints(0), 70.0); // the external joints replace entry 7
    EXPECT_DOUBLE_EQ(read[3].position().external_joints(1), 8.0);
    // Compared with a tolerance, as the pose is held in floats and converted on its way.
    EXPECT_NEAR(read[4].number(), target(0, 3), 1e-3);
    EXPECT_DOUBLE_EQ(read[5].number(), 11.0);
    EXPECT_EQ(read[6].name(), "j"); // a name asked for twice is answered twice

    grpc::Status status;
    // An empty list of names asks for nothing. It does not mean all variables, and it is no error.
    EXPECT_TRUE(Read({}, &status).empty());
    EXPECT_TRUE(status.ok());
}

TEST_F(AppProgramMemoryThread, AReadAfterAWriteWaitsForTheCycleThatAppliesIt) {
    Write({Number("late", 8.0)});
    std::vector<PV> read;
    // On a thread of its own because the call blocks until a cycle has run, and this thread has to
    // start the cycles.
    std::thread reader([&] { read = Read({"late"}); });
    // The read waits while the write is queued; the cycle then applies it.
    std::this_thread::sleep_for(20ms);
    system.StartTicker();
    // After the join the result belongs to this thread alone, so it needs no lock.
    reader.join();
    system.StopTicker();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_DOUBLE_EQ(read[0].number(), 8.0);
}

TEST_F(AppProgramMemoryThread, StatisticsAnswerWhileTheCycleDoesNotApplyWrites) {
    system.robot->programMemory.SetVariableSingle("#parts-good", 3, true, true);
    Write({Number("#parts-good", 9.0)});
    // In this mode the cycle goes on but leaves queued writes where they are. The statistics must
    // answer all the same, with the stored 3 and not the queued 9.
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    system.StartTicker();
    tarvikapp::StatisticsRequest request;
    request.set_app_name("calc");
    grpc::ClientContext context;
    context.set_deadline(std::chrono::system_clock::now() + Apps::Test::Deadline);
    tarvikapp::StatisticsResponse response;
    grpc::Status const status = stub->GetStatistics(&context, request, &response);
    // The ticker stops before the mode goes back, so that no cycle applies the write early. The
    // mode is global and is restored before the assertion, which could otherwise leave it changed
    // for later tests.
    system.StopTicker();
    StateSingleton::m_Instance.opMode = NORMAL;
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_FLOAT_EQ(response.parts_good(), 3.0f); // the queued write is still queued
    // Back in the normal mode one cycle applies the write: it was held back, not dropped.
    system.Tick();
    EXPECT_DOUBLE_EQ(system.robot->programMemory.GetVariable("#parts-good").value, 9.0);
}

class AppIPOThread : public AppProgramMemoryThread {
protected:
    // The caller fills in just the fields it wants to set. The others stay unset, which the
    // service takes as not asked for, unlike a field set to an empty or zero value.
    tarvikapp::MotionState Motion(std::function<void(tarvikapp::MotionInterpolatorRequest&)> const& fill) {
        tarvikapp::MotionInterpolatorRequest request;
        request.set_app_name("calc");
        fill(request);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + Apps::Test::Deadline);
        tarvikapp::MotionState state;
        grpc::Status const status = stub->SetMotionInterpolator(&context, request, &state);
        // Not an assertion, since those cannot be used in a function that returns a value. After a
        // failure the state comes back as it is.
        EXPECT_TRUE(status.ok()) << status.error_message();
        return state;
    }
    // Only asks and changes nothing, so the tests can call it repeatedly while they wait for a run
    // state.
    tarvikapp::MotionState State() {
        tarvikapp::GetMotionStateRequest request;
        request.set_app_name("calc");
        grpc::ClientContext context;
        tarvikapp::MotionState state;
        EXPECT_TRUE(stub->GetMotionState(&context, request, &state).ok());
        return state;
    }
};

TEST_F(AppIPOThread, TheMotionInterpreterTakesTheRequestsInTheirOrder) {
    // Two short commands, a joint move and a wait of 8 ms, so that the program ends by itself.
    system.WriteProgram("move.xml", "  <Joint Nr=\"1\" a1=\"20\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" "
                                    "acc=\"100\" smooth=\"0\" AbortCondition=\"false\"/>\n"
                                    "  <Wait Nr=\"2\" Type=\"Time\" Seconds=\"0.008\"/>\n");
    tarvikapp::MotionState state = State();
    ASSERT_TRUE(state.has_request_successful());
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.current_source(), tarvikapp::MotionState::JOG);
    EXPECT_EQ(state.motion_ipo().runstate(), tarvikapp::NOT_RUNNING);
    EXPECT_EQ(state.motion_ipo().program_count(), 0u);
    // Without a loaded program there is no current command, which is reported as -1 because 0 is
    // the first one.
    EXPECT_EQ(state.motion_ipo().current_command_idx(), -1);

    // Nothing asked: nothing changes, and that succeeds.
    EXPECT_TRUE(Motion([](auto&) {}).request_successful());
    // A file that is not there, or a name outside the program folder, starts nothing.
    for (std::string const name : {"missing.xml", "../Robots/Sim6Axis.xml", "/etc/passwd"}) {
        SCOPED_TRACE(name);
        // Asks for loading and running together. When the loading fails, the run request must not
        // take effect either.
        state = Motion([&name](auto& r) {
            r.set_main_program(name);
            r.set_runstate(tarvikapp::RUNNING);
        });
        EXPECT_FALSE(state.request_successful());
        EXPECT_FALSE(system.robot->ipo.running);
    }
    // Replay mode 3 is not one of the interface's: SINGLE.
    system.robot->ipo.replayMode = Programs::IPO::REPEAT;
    // The cast sends a number outside the named values. The mode was set to REPEAT before, so the
    // change to SINGLE proves that the number was not just ignored.
    Motion([](auto& r) { r.set_replay_mode(static_cast<tarvikapp::ReplayMode>(3)); });
    EXPECT_EQ(system.robot->ipo.replayMode, Programs::IPO::SINGLE);

    // The interpreters advance only in the control cycle, so a program needs the ticker in order
    // to run and end.
    system.StartTicker();
    // The run state is set before the name here, but the program is loaded first and then started:
    // the order of the fields does not matter.
    state = Motion([](auto& r) {
        r.set_runstate(tarvikapp::RUNNING);
        r.set_main_program("move.xml");
        r.set_replay_mode(tarvikapp::SINGLE);
    });
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.motion_ipo().main_program_name(), "move.xml");
    EXPECT_EQ(state.motion_ipo().program_count(), 1u);
    EXPECT_EQ(state.motion_ipo().command_count(), 2u);
    ASSERT_TRUE(WaitUntil([&] { return State().motion_ipo().runstate() == tarvikapp::NOT_RUNNING; }, 60s));
    // The cycles are stopped before the working state is read directly, as the ticker would
    // otherwise change it at the same time.
    system.StopTicker();
    EXPECT_NEAR(system.robot->workingState.posJointSetPoint[0], 20.0f, 0.01f);

    // An empty name unloads everything.
    state = Motion([](auto& r) { r.set_main_program(""); });
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.motion_ipo().main_program_name(), "");
    EXPECT_FALSE(system.robot->ipo.IsProgramLoaded());
}

TEST_F(AppIPOThread, StartingAtACommandAndTheReplayModesAsReported) {
    system.WriteProgram("two.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"0.008\"/>\n"
                                   "  <Wait Nr=\"2\" Type=\"Time\" Seconds=\"0.008\"/>\n");
    // Commands count from 0, so 1 is the second of the two. Positioning does not start the
    // program: it stands paused there.
    tarvikapp::MotionState state = Motion([](auto& r) {
        r.set_main_program("two.xml");
        r.mutable_start_at()->set_command(1);
    });
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.motion_ipo().current_command_idx(), 1);
    EXPECT_EQ(state.motion_ipo().runstate(), tarvikapp::PAUSED);
    // No command of that index: positioning fails.
    state = Motion([](auto& r) { r.mutable_start_at()->set_command(7); });
    EXPECT_FALSE(state.request_successful());
    // FAST is not one of the interface's modes.
    system.robot->ipo.replayMode = Programs::IPO::FAST;
    EXPECT_EQ(State().motion_ipo().replay_mode(), tarvikapp::SINGLE);
    system.robot->ipo.replayMode = Programs::IPO::STEP;
    // STEP passes unchanged, while FAST is reported as SINGLE. The translation concerns only the
    // answer.
    EXPECT_EQ(State().motion_ipo().replay_mode(), tarvikapp::STEP);
    // NOT_RUNNING acts although it is the zero value: the program stops.
    state = Motion([](auto& r) { r.set_runstate(tarvikapp::NOT_RUNNING); });
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.motion_ipo().runstate(), tarvikapp::NOT_RUNNING);
}

TEST_F(AppIPOThread, TheLogicInterpreterNeedsAProgramName) {
    tarvikapp::LogicInterpolatorRequest request;
    request.set_app_name("calc");
    grpc::ClientContext context;
    tarvikapp::MotionState state;
    // The call itself succeeds. The refusal is reported in the answer, so a client has to look at
    // both.
    ASSERT_TRUE(stub->SetLogicInterpolator(&context, request, &state).ok());
    ASSERT_TRUE(state.has_request_successful());
    EXPECT_FALSE(state.request_successful());
}

TEST_F(AppIPOThread, BothInterpretersLoadStartOrEmptyByTheName) {
    // The wait of 60 seconds keeps the program running long enough for the test to see it in that
    // state.
    system.WriteProgram("logic.xml", "  <Wait Nr=\"1\" Type=\"Time\" Seconds=\"60\"/>\n");
    auto const logic = [this](std::string const& name) {
        tarvikapp::LogicInterpolatorRequest request;
        request.set_app_name("calc");
        request.set_main_program(name);
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + Apps::Test::Deadline);
        tarvikapp::MotionState state;
        grpc::Status const status = stub->SetLogicInterpolator(&context, request, &state);
        EXPECT_TRUE(status.ok()) << status.error_message();
        return state;
    };
    // A name that loads nothing fails and is logged with its interpreter.
    EXPECT_FALSE(logic("missing.xml").request_successful());
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR, "AppManager: Could not load logic program 'missing.xml'"));
    // The motion interpreter gets the same missing name, to show that the two log lines differ in
    // the interpreter they name.
    EXPECT_FALSE(Motion([](auto& r) { r.set_main_program("missing.xml"); }).request_successful());
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR, "AppManager: Could not load motion program 'missing.xml'"));

    // A logic program that loads is started at once.
    system.StartTicker();
    tarvikapp::MotionState state = logic("logic.xml");
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.logic_ipo().main_program_name(), "logic.xml");
    // Polled, since the run state is seen as RUNNING only once the cycles have taken up the
    // program.
    EXPECT_TRUE(WaitUntil([&] { return State().logic_ipo().runstate() == tarvikapp::RUNNING; }));
    // Ends the long wait on the robot itself, while the cycles are still running.
    system.robot->ipoLogic.Stop(Programs::IPO::APP, "");
    system.StopTicker();

    // An empty name empties the interpreter, and that succeeds.
    state = logic("");
    // An empty name that is set counts as a request to unload, whereas a request without a name
    // fails.
    EXPECT_TRUE(state.request_successful());
    EXPECT_EQ(state.logic_ipo().main_program_name(), "");
    EXPECT_FALSE(system.robot->ipoLogic.IsProgramLoaded());
}

TEST_F(AppIPOThread, AMoveOfTheAppEndsInTheMotionState) {
    system.StartTicker();
    tarvikapp::MoveToRequest request;
    request.set_app_name("calc");
    auto& joint = *request.mutable_joint();
    // Only three robot joints are given. The other three and the external joints are expected at
    // 0.
    for (double value : {10.0, 35.0, 55.0}) {
        joint.add_robot_joints(value);
    }
    joint.set_velocity(100.0f);
    joint.set_acceleration(100.0f);
    grpc::ClientContext context;
    tarvikapp::MotionState state;
    grpc::Status const status = stub->MoveTo(&context, request, &state);
    ASSERT_TRUE(status.ok()) << status.error_message();
    EXPECT_TRUE(state.request_successful());
    // The move is reported as a program in a part of the state of its own, beside the motion and
    // logic interpreters.
    EXPECT_EQ(state.move_to_ipo().main_program_name(), "MoveTo");
    // The call returns before the arm has arrived, so the end of the move is awaited in the
    // reported state. The limit is long because the move takes many cycles.
    ASSERT_TRUE(WaitUntil([&] { return State().move_to_ipo().runstate() == tarvikapp::NOT_RUNNING; }, 60s));
    system.StopTicker();
    // Nine entries: six robot joints followed by three external ones, compared after the ticker
    // has stopped.
    float const expected[9] = {10, 35, 55, 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(system.robot->workingState.posJointSetPoint[i], expected[i], 0.01f) << i;
    }
}

} // namespace
} // namespace Tarvik::Apps
