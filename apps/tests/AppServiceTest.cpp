// The app service over real loopback connections: the C++ client and a
// Python app (a child process) against the simulated six-axis arm.

#include "apps/tests/AppServiceTestSupport.h"

#include "apps/AppConversions.h"
#include "foundation/Version.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>
#include <limits>
#include <thread>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;
using Test::AppSystem;
using Test::PythonCall;
using Test::PythonResult;

// Each test gets an arm and service of its own, and calls the service from the test's thread. The
// apps the tests name are "calc", which is enabled, and "idle", which is known but disabled.
class AppServiceThread : public ::testing::Test {
protected:
    // The request and response types are deduced from the member pointer, so one helper serves
    // every unary method of the stub. Without `through` the call goes to the fixture's own
    // service; tests that start a second manager pass that manager's stub.
    template <typename Request, typename Response>
    grpc::Status Call(grpc::Status (tarvikapp::TarvikApp::Stub::*method)(grpc::ClientContext*, Request const&,
                                                                         Response*),
                      Request const& request, Response& response, tarvikapp::TarvikApp::Stub* through = nullptr) {
        // gRPC allows a client context for one call only, so each call makes its own.
        grpc::ClientContext context;
        // The deadline is a point in time, not a duration. A call that hangs comes back as
        // DEADLINE_EXCEEDED and fails the check on its status instead of blocking the test run.
        context.set_deadline(std::chrono::system_clock::now() + Apps::Test::Deadline);
        return ((through != nullptr ? *through : *stub).*method)(&context, request, &response);
    }

    // Has to stay above `stub`: members are initialised in the order of declaration, and the stub
    // is made from the system. On the way out the stub goes first.
    AppSystem system;
    std::unique_ptr<tarvikapp::TarvikApp::Stub> stub{system.Stub()};
};

// Three ways of not being enabled: no name, an unknown name, and a known app that is disabled. The
// client gets the same code and text for all three; only the log tells them apart.
TEST_F(AppServiceThread, CallsOfAppsThatAreNotEnabledAreRefusedBeforeAnythingHappens) {
    struct Case {
        std::string app;
        // The whole expected log message. An empty name and an unknown one share a wording, a
        // disabled app has another.
        std::string log;
    };
    std::vector<Case> const cases = {
        {"", "AppManager: App '' is not known! Closing connection."},
        {"nobody", "AppManager: App 'nobody' is not known! Closing connection."},
        {"idle", "AppManager: App 'idle' is disabled! Closing connection."},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.app);
        // The log is emptied per case, so a match can only come from the call made in this round.
        system.logs.Clear();
        tarvikapp::SetVelocityOverrideRequest request;
        request.set_app_name(c.app);
        // 10 is a valid override and differs from the 100 the robot starts with, so a call that
        // was carried out in spite of the refusal would show in the last check of the loop.
        request.set_velocity_override(10.0f);
        tarvikapp::SetVelocityOverrideResponse response;
        grpc::Status const status = Call(&tarvikapp::TarvikApp::Stub::SetVelocityOverride, request, response);
        EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
        EXPECT_EQ(status.error_message(), "app is not installed or enabled");
        EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR, c.log));
        EXPECT_FLOAT_EQ(system.robot->velocityOverride, 100.0f);
    }
    // An app disabled a moment ago is refused at once.
    system.manager.GetApp("calc")->Stop();
    // The enable flag stays unset, as the refusal depends on the name alone. The same app name is
    // accepted in other tests, so it is the Stop just before that makes the difference.
    tarvikapp::EnableMotorsRequest request;
    request.set_app_name("calc");
    tarvikapp::EnableMotorsResponse response;
    EXPECT_EQ(Call(&tarvikapp::TarvikApp::Stub::EnableMotors, request, response).error_code(),
              grpc::StatusCode::CANCELLED);
}

// A reset or an enable an app asks for while the bus is still coming up
// waits for the joints: carried out once they are measured, from where the
// arm stands; refused with the reason when they are not measured within the
// wait, and then nothing is done.
TEST(AppServiceBusStart, AResetOrAnEnableBeforeTheBusIsUpWaitsForTheJointsOrIsRefused) {
    // Two calls times two outcomes. `enable` picks the call, `busComesUp` picks both the wait
    // limit and whether a thread connects the bus.
    struct Case {
        char const* name;
        bool enable;
        bool busComesUp;
        // The same line serves both outcomes: it has to be in the log when the bus comes up, and
        // must be missing when it stays down.
        char const* done; // logged when carried out
    };
    for (Case const& c : {Case{"reset, the bus comes up", false, true, "RobotMaster: Resetting Joints"},
                          Case{"reset, the bus stays down", false, false, "RobotMaster: Resetting Joints"},
                          Case{"enable, the bus comes up", true, true, "RobotMaster: Enabling Motors"},
                          Case{"enable, the bus stays down", true, false, "RobotMaster: Enabling Motors"}}) {
        SCOPED_TRACE(c.name);
        // A system per case: once the bus has come up, the joints are measured and a later case
        // could no longer show the wait.
        AppSystem system(false, false);
        // With the bus coming up after about 150 ms, a limit of 5000 ms leaves wide room on a slow
        // machine. Where it stays down the whole limit is waited out, so 300 ms keeps the case
        // short.
        system.robot->jointsWaitLimit = std::chrono::milliseconds(c.busComesUp ? 5000 : 300);
        std::unique_ptr<tarvikapp::TarvikApp::Stub> const stub = system.Stub();
        system.logs.Clear();
        // Stays empty when the bus is to stay down; a thread without a function is not joinable,
        // which the check after the call relies on.
        std::thread bus;
        if (c.busComesUp) {
            bus = std::thread([&] {
                // The pause lets the call below arrive while the bus is still down. Were the bus
                // up first, the call would succeed without having waited, and the case would prove
                // less.
                std::this_thread::sleep_for(std::chrono::milliseconds(150));
                system.robot->hardwareProtocol->Connect();
                // The cycles have to run on this thread, because the test's thread is blocked in
                // the call, which waits for the joints these cycles measure.
                system.Tick(3);
            });
        }
        grpc::ClientContext context;
        context.set_deadline(std::chrono::system_clock::now() + Apps::Test::Deadline);
        // Declared outside the branches, as both calls leave their result here and the checks
        // below are shared.
        grpc::Status status;
        if (c.enable) {
            tarvikapp::EnableMotorsRequest request;
            request.set_app_name("calc");
            // Set explicitly: an unset bool reads as false in proto3 and would ask for the motors
            // to be switched off.
            request.set_enable(true);
            tarvikapp::EnableMotorsResponse response;
            status = stub->EnableMotors(&context, request, &response);
        } else {
            tarvikapp::ResetErrorsRequest request;
            request.set_app_name("calc");
            tarvikapp::ResetErrorsResponse response;
            status = stub->ResetErrors(&context, request, &response);
        }
        // Joined before the ticks that follow, so that two threads never run the cycle at once. A
        // thread destroyed while still joinable would also terminate the process.
        if (bus.joinable()) {
            bus.join();
        }
        // Further cycles before the checks: anything a refused call had left behind to be done
        // later gets the chance to run and to show in the log.
        system.Tick(3);
        if (c.busComesUp) {
            EXPECT_TRUE(status.ok()) << status.error_message();
            EXPECT_TRUE(system.logs.Contains(LogLevel::INFO, c.done));
        } else {
            EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
            // The text names the call that was asked for, for example "can not enable motors, the
            // joints are not measured yet".
            EXPECT_EQ(status.error_message(), std::string("can not ") + (c.enable ? "enable motors" : "reset") +
                                                  ", the joints are not measured yet");
            EXPECT_FALSE(system.logs.Contains(LogLevel::INFO, c.done));
        }
        EXPECT_FALSE(system.logs.Contains(LogLevel::INFO, "RobotMaster: No joints measured yet, the set-points stay"));
        // The set-points are checked in both outcomes: carried out or refused, the request must
        // leave them where the arm stands.
        DataTypes::RobotState state;
        system.robot->UpdateRobotState(state);
        // The angles of A1 to A6 at which the simulated arm stands. Set-points of all zeros would
        // fail at A2, A3 and A5.
        float const home[6] = {0, 30, 60, 0, 45, 0};
        for (int i = 0; i < 6; ++i) {
            EXPECT_NEAR(state.posJointSetPoint[i], home[i], 0.001) << "A" << i + 1;
        }
    }
}

// One request mixes valid ids, ids one past the end and contradictory values. The published state
// is then read back both through the service and directly from the robot, and the two have to
// agree.
TEST_F(AppServiceThread, TheRobotStateCarriesEveryListAndThePublishedValues) {
    tarvikapp::IOStateRequest io;
    io.set_app_name("calc");
    auto* output = io.add_douts();
    // Ids count from 0 and are also the index in the published list, so id 3 is read back as
    // douts(3).
    output->set_id(3);
    output->set_state(tarvikapp::LOW);
    output->set_target_state(tarvikapp::HIGH);
    auto* off = io.add_douts();
    off->set_id(4);
    off->set_state(tarvikapp::HIGH); // only the target counts
    off->set_target_state(tarvikapp::LOW);
    io.add_douts()->set_id(64); // out of range: ignored
    auto* signal = io.add_gsigs();
    // The last valid signal, as the list has 100 entries; the id 100 added below is the first one
    // beyond it.
    signal->set_id(99);
    signal->set_target_state(tarvikapp::HIGH);
    io.add_gsigs()->set_id(100);
    auto* input = io.add_dins();
    input->set_id(5);
    // Proto3 enums are open: a number without a name travels unchanged, so the service really
    // receives the 2 and has to decide what it means.
    input->set_state(static_cast<tarvikapp::DIOState>(2)); // not HIGH: off
    // Output 4 is switched on beforehand. Its LOW further down is then the effect of the request,
    // and not merely the value it would have had anyway.
    system.robot->SetManualDOut(4, true);
    tarvikapp::IOStateResponse ioResponse;
    // The call as a whole succeeds although it holds ids out of range; these do not spoil the
    // valid entries beside them.
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::SetIOState, io, ioResponse).ok());
    // The reads below see the published state, which changes with the cycle, so the new outputs
    // and signals need cycles to get there.
    system.Tick(2);

    tarvikapp::RobotStateRequest request;
    request.set_app_name("calc");
    tarvikapp::RobotState state;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::GetRobotState, request, state).ok());
    // The sizes are asserted and not just expected, since the indexed reads below would be out of
    // bounds on a shorter list. The nine joints are A1 to A6 and E1 to E3.
    ASSERT_EQ(state.joints_size(), 9);
    ASSERT_EQ(state.dins_size(), 64);
    ASSERT_EQ(state.douts_size(), 64);
    ASSERT_EQ(state.gsigs_size(), 100);
    EXPECT_TRUE(state.has_platform_pose());
    EXPECT_EQ(state.tcp().data_size(), 16);
    EXPECT_EQ(state.douts(3).state(), tarvikapp::HIGH);
    EXPECT_EQ(state.douts(3).target_state(), tarvikapp::HIGH);
    EXPECT_EQ(state.douts(4).state(), tarvikapp::LOW);
    EXPECT_EQ(state.gsigs(99).state(), tarvikapp::HIGH);
    EXPECT_EQ(state.dins(5).state(), tarvikapp::LOW);
    // No cycle runs between the call and this direct read, so both show the same published state
    // and can be compared value by value.
    DataTypes::RobotState published;
    system.robot->UpdateRobotState(published);
    // The order of the names is the order of the ids: 0 to 5 are the arm's joints, 6 to 8 the
    // external ones.
    char const* const names[9] = {"A1", "A2", "A3", "A4", "A5", "A6", "E1", "E2", "E3"};
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(state.joints(i).id(), static_cast<uint32_t>(i));
        EXPECT_EQ(state.joints(i).name(), names[i]);
        EXPECT_DOUBLE_EQ(state.joints(i).position().target_position(), published.posJointSetPoint[i]);
    }
    // The arm has six axis modules: the external joints have none.
    EXPECT_TRUE(state.joints(0).is_enabled());
    // Index 6 is E1, the first joint beyond the arm. It is still listed, but as not enabled and
    // with a state code of 0.
    EXPECT_FALSE(state.joints(6).is_enabled());
    EXPECT_EQ(state.joints(6).state_code(), 0u);
    // The 16 numbers run row by row, so data(3) is row 0, column 3, the x position.
    EXPECT_DOUBLE_EQ(state.tcp().data(3), published.posCartRobot(0, 3));
    EXPECT_FLOAT_EQ(state.velocity_override(), published.velocityOverride);

    tarvikapp::GetTCPRequest tcpRequest;
    tcpRequest.set_app_name("calc");
    tarvikapp::Matrix44 tcp;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::GetTCP, tcpRequest, tcp).ok());
    // Comparing the serialised bytes covers all 16 numbers at once. It holds because no cycle runs
    // between the two calls.
    EXPECT_EQ(tcp.SerializeAsString(), state.tcp().SerializeAsString());
}

// The cases build on each other: the two refused values expect 42.5 because the case before them
// set it. A new case between them has to keep that in mind.
TEST_F(AppServiceThread, OverrideIsLimitedAndNonFiniteValuesAreRefused) {
    struct Case {
        float requested;
        grpc::StatusCode code;
        // The override the robot has after the call. For an accepted value the reply has to carry
        // the same number; for a refused one it is what was set before.
        float answered;
    };
    float const nan = std::numeric_limits<float>::quiet_NaN();
    float const inf = std::numeric_limits<float>::infinity();
    // 150 is cut to 100 and -5 is raised to 0, both with status OK. Infinity is not cut to 100
    // like other large values but refused.
    std::vector<Case> const cases = {
        {150.0f, grpc::StatusCode::OK, 100.0f},    {-5.0f, grpc::StatusCode::OK, 0.0f},
        {42.5f, grpc::StatusCode::OK, 42.5f},      {nan, grpc::StatusCode::CANCELLED, 42.5f},
        {inf, grpc::StatusCode::CANCELLED, 42.5f},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.requested);
        tarvikapp::SetVelocityOverrideRequest request;
        request.set_app_name("calc");
        request.set_velocity_override(c.requested);
        tarvikapp::SetVelocityOverrideResponse response;
        grpc::Status const status = Call(&tarvikapp::TarvikApp::Stub::SetVelocityOverride, request, response);
        EXPECT_EQ(status.error_code(), c.code);
        // Checked for refused values too: the refusal has to leave the robot's override untouched.
        EXPECT_FLOAT_EQ(system.robot->velocityOverride, c.answered);
        if (status.ok()) {
            EXPECT_FLOAT_EQ(response.velocity_override(), c.answered);
        } else {
            EXPECT_EQ(status.error_message(), "velocity override must be a finite number");
        }
    }
}

// Translates joints to a pose and that pose back to joints, then tries a pose out of reach and a
// joint that is not a number. The robot's set-points from before and after have to match, which
// shows that none of this reaches the arm.
TEST_F(AppServiceThread, TranslationsWorkOnACopyOfThePublishedModel) {
    system.Tick(2);
    DataTypes::RobotState before;
    system.robot->UpdateRobotState(before);

    tarvikapp::JointToCartRequest forward;
    forward.set_app_name("calc");
    // Twelve values where the robot has nine joints: six for the arm, 7, 8 and 9 for E1 to E3, and
    // three more. The surplus ones do not make the call fail.
    for (double joint : {10.0, 40.0, 50.0, 0.0, 45.0, 0.0, 7.0, 8.0, 9.0, 99.0, 99.0, 99.0}) {
        forward.add_joints(joint);
    }
    tarvikapp::JointToCartResponse pose;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::TranslateJointToCart, forward, pose).ok());
    EXPECT_EQ(pose.kinematicstate(), tarvikapp::KINEMATIC_NORMAL);
    ASSERT_EQ(pose.position().data_size(), 16);

    // Back from that pose, starting near the joints: the same joints, E1 to E3 carried over.
    DataTypes::Matrix44 matrix;
    Utils::convert_from_grpc_type(pose.position(), matrix);
    // The pose comes back as a matrix but the inverse request takes a position and three angles,
    // so the angles are taken out of the matrix first.
    float a = 0.0f;
    float b = 0.0f;
    float c = 0.0f;
    matrix.GetABCDeg(&a, &b, &c);
    tarvikapp::CartToJointRequest inverse;
    inverse.set_app_name("calc");
    // The starting joints are one degree off in A1, A2, A3 and A5, so a result that merely
    // repeated them would miss the tolerance of 0.05. Only E1 is given of the external joints,
    // with E2 and E3 left out.
    for (double joint : {11.0, 41.0, 49.0, 0.0, 44.0, 0.0, 7.0}) {
        inverse.add_joints(joint);
    }
    // Column 3 of the matrix holds the position: rows 0, 1 and 2 are x, y and z.
    inverse.mutable_position()->set_x(matrix(0, 3));
    inverse.mutable_position()->set_y(matrix(1, 3));
    inverse.mutable_position()->set_z(matrix(2, 3));
    inverse.mutable_orientation()->set_x(a);
    inverse.mutable_orientation()->set_y(b);
    inverse.mutable_orientation()->set_z(c);
    tarvikapp::CartToJointResponse joints;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::TranslateCartToJoint, inverse, joints).ok());
    EXPECT_EQ(joints.kinematicstate(), tarvikapp::KINEMATIC_NORMAL);
    ASSERT_EQ(joints.joints_size(), 9);
    // A1 to A6 are the joints the forward translation started from. E1 is the 7 sent as a starting
    // value, and E2 and E3 are 0 as the inverse request did not hold them.
    double const expected[9] = {10, 40, 50, 0, 45, 0, 7, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_NEAR(joints.joints(i), expected[i], 0.05) << i;
    }

    // Out of reach: a result, not a call error, and no joints.
    inverse.mutable_position()->set_x(5000.0);
    // Emptied, so that the joints of the earlier answer can not be taken for part of this one.
    joints.Clear();
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::TranslateCartToJoint, inverse, joints).ok());
    EXPECT_NE(joints.kinematicstate(), tarvikapp::KINEMATIC_NORMAL);
    EXPECT_EQ(joints.joints_size(), 0);

    // A joint that is not a number.
    forward.set_joints(1, std::nan(""));
    pose.Clear();
    // As with the pose out of reach, the call itself succeeds and the reason is in the kinematic
    // state. A client has to look at both.
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::TranslateJointToCart, forward, pose).ok());
    EXPECT_EQ(pose.kinematicstate(), tarvikapp::KINEMATIC_ERROR_JOINT_NAN);
    EXPECT_FALSE(pose.has_position());

    // The robot did not move.
    system.Tick();
    // Read after one more cycle, so that a set-point changed by the translations would have been
    // published by now.
    DataTypes::RobotState after;
    system.robot->UpdateRobotState(after);
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(after.posJointSetPoint[i], before.posJointSetPoint[i]);
    }
}

// A second manager is started without a robot. Reading the state and setting velocities still
// succeed, with empty answers; the other calls here are cancelled, and the log names the call that
// was asked for.
TEST_F(AppServiceThread, WithoutTheRobotMasterEachMethodAnswersAsItsOwn) {
    auto const bare = system.StartManager({}, system.project);
    // The stub leads to the bare manager. A call without it would go to the fixture's service,
    // which has a robot, and the checks would fail.
    auto const through = AppSystem::StubOf(*bare);
    tarvikapp::RobotStateRequest stateRequest;
    stateRequest.set_app_name("calc");
    tarvikapp::RobotState state;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::GetRobotState, stateRequest, state, through.get()).ok());
    EXPECT_EQ(state.joints_size(), 0);

    tarvikapp::TargetVelocityRequest velocity;
    velocity.set_app_name("calc");
    // E1 is requested on purpose: its absence in the reply then comes from the missing robot and
    // not from an empty request.
    velocity.set_velocity_e1(3.0f);
    tarvikapp::TargetVelocityResponse velocityResponse;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::SetTargetVelocity, velocity, velocityResponse, through.get()).ok());
    EXPECT_FALSE(velocityResponse.has_velocity_e1());

    tarvikapp::ReferenceJointsRequest reference;
    reference.set_app_name("calc");
    tarvikapp::ReferenceJointsResponse referenceResponse;
    grpc::Status const status =
        Call(&tarvikapp::TarvikApp::Stub::ReferenceJoints, reference, referenceResponse, through.get());
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(status.error_message(), "robot master not available");
    // The bare manager writes to the log the system captures, so its messages are looked up there.
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR, "AppManager: No RobotMaster in ReferenceJoint request from app "
                                                      "'calc'"));

    // No joints are filled in: without a robot the call is cancelled whatever the request holds.
    tarvikapp::JointToCartRequest forward;
    forward.set_app_name("calc");
    tarvikapp::JointToCartResponse pose;
    EXPECT_EQ(Call(&tarvikapp::TarvikApp::Stub::TranslateJointToCart, forward, pose, through.get()).error_code(),
              grpc::StatusCode::CANCELLED);
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR,
                                     "AppManager: Joint-To-Cart conversion requested but RobotMaster is invalid"));

    tarvikapp::GetMotionStateRequest motion;
    motion.set_app_name("calc");
    tarvikapp::MotionState motionState;
    EXPECT_EQ(Call(&tarvikapp::TarvikApp::Stub::GetMotionState, motion, motionState, through.get()).error_code(),
              grpc::StatusCode::CANCELLED);
    EXPECT_TRUE(
        system.logs.Contains(LogLevel::ERROR, "AppManager: No RobotMaster in GetMotionState request from app 'calc'"));

    tarvikapp::SystemInfoRequest info;
    info.set_app_name("calc");
    tarvikapp::SystemInfo infoResponse;
    EXPECT_EQ(Call(&tarvikapp::TarvikApp::Stub::GetSystemInfo, info, infoResponse, through.get()).error_message(),
              "robot master not available");
    EXPECT_TRUE(
        system.logs.Contains(LogLevel::ERROR, "AppManager: No RobotMaster in GetSystemInfo request from app 'calc'"));
}

// The counterpart to the test above: here the robot is there and the project is missing. The error
// text tells a client which of the two it was.
TEST_F(AppServiceThread, SystemInformationNeedsTheProjectManager) {
    auto const bare = system.StartManager(system.robot, {});
    auto const through = AppSystem::StubOf(*bare);
    tarvikapp::SystemInfoRequest request;
    request.set_app_name("calc");
    tarvikapp::SystemInfo info;
    grpc::Status const status = Call(&tarvikapp::TarvikApp::Stub::GetSystemInfo, request, info, through.get());
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(status.error_message(), "project manager not available");
    EXPECT_TRUE(system.logs.Contains(LogLevel::ERROR,
                                     "AppManager: No ProjectManager in GetSystemInfo request from app 'calc'"));
}

// E1 is in velocity mode, E2 in position mode, and E3 is not set up at all. Only E1 may appear in
// the reply, which is how a client learns which targets count.
TEST_F(AppServiceThread, TargetVelocitiesAnswerOnlyForAxesInVelocityMode) {
    Hardware::ExternalAxis e1;
    // The numbers count from 0: 0 is E1 and 1 is E2.
    e1.number = 0;
    e1.jointMode = Hardware::ExternalAxis::Velocity;
    e1.maxVelocity = 50.0;
    Hardware::ExternalAxis e2;
    e2.number = 1;
    e2.jointMode = Hardware::ExternalAxis::Position;
    system.robot->SetExternalAxis(e1);
    system.robot->SetExternalAxis(e2);
    system.Tick();

    tarvikapp::TargetVelocityRequest request;
    request.set_app_name("calc");
    request.set_velocity_e1(80.0f);
    // A value is sent for E2 as well, so its absence in the reply is due to its mode and not to a
    // missing request.
    request.set_velocity_e2(5.0f);
    tarvikapp::TargetVelocityResponse response;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::SetTargetVelocity, request, response).ok());
    // The field's presence is checked before its value: reading an absent field gives 0 without
    // any error.
    ASSERT_TRUE(response.has_velocity_e1());
    EXPECT_FLOAT_EQ(response.velocity_e1(), 50.0f); // limited to the axis' maximum
    EXPECT_FALSE(response.has_velocity_e2());
    EXPECT_FALSE(response.has_velocity_e3());

    // An absent field leaves the target as it was; a non-finite one is refused.
    tarvikapp::TargetVelocityRequest none;
    none.set_app_name("calc");
    response.Clear();
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::SetTargetVelocity, none, response).ok());
    EXPECT_FLOAT_EQ(response.velocity_e1(), 50.0f);
    // The same request, no longer without a velocity: it now carries one that is not a number.
    none.set_velocity_e1(std::numeric_limits<float>::quiet_NaN());
    grpc::Status const status = Call(&tarvikapp::TarvikApp::Stub::SetTargetVelocity, none, response);
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(status.error_message(), "velocities must be finite numbers");
    // Read on the cycle, where the service wrote it: the reply reached this
    // thread through the socket, which orders nothing between the threads.
    float velocity = 0.0f;
    // Asserted, because `velocity` would keep its initial 0 if the function had not been run.
    ASSERT_TRUE(system.robot->RunOnCycle("GetVelocityE1", [&] { velocity = system.robot->GetVelocityE1(); }));
    // Still the limited value of the first request: neither the empty request nor the refused one
    // has changed it.
    EXPECT_FLOAT_EQ(velocity, 50.0f);
}

// Enables and then disables the interface. Each reply has to show the new state and report
// success.
TEST_F(AppServiceThread, ThePositionInterfaceIsSwitchedAndReported) {
    tarvikapp::PositionInterfaceRequest request;
    request.set_app_name("calc");
    request.set_is_enabled(true);
    request.set_is_in_use(false);
    tarvikapp::MotionState state;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::SetPositionInterface, request, state).ok());
    // Presence is checked apart from the value, so that an answer lacking the field is told from
    // one that says false.
    ASSERT_TRUE(state.has_request_successful());
    EXPECT_TRUE(state.request_successful());
    EXPECT_TRUE(state.position_interface().is_enabled());
    EXPECT_FALSE(state.position_interface().is_in_use());
    request.set_is_enabled(false);
    request.set_is_in_use(true); // not read when disabling
    // The same message object takes the second answer, so the first one is removed before.
    state.Clear();
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::SetPositionInterface, request, state).ok());
    EXPECT_FALSE(state.position_interface().is_enabled());
    EXPECT_TRUE(state.request_successful());
}

// First single joints by their index, then the program flag alone. The index lists hold joints the
// six-axis arm does not have, and the call still succeeds for the one that exists.
TEST_F(AppServiceThread, ReferencingFollowsTheFlagsAndSkipsJointsThatDoNotExist) {
    auto const& protocol = system.robot->hardwareProtocol;
    // All flags are cleared first, so one that is set at the end can only come from the request.
    for (unsigned i = 0; i < protocol->GetRobotAxisCount(); ++i) {
        protocol->GetRobotAxis(i)->referenced = false;
    }
    tarvikapp::ReferenceJointsRequest request;
    request.set_app_name("calc");
    request.add_reference_robot_joints(0);
    // The arm has the indices 0 to 5, so 7 names no joint; neither does external joint 0 below, as
    // no external axis is set up here.
    request.add_reference_robot_joints(7);
    request.add_reference_external_joints(0);
    tarvikapp::ReferenceJointsResponse response;
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::ReferenceJoints, request, response).ok());
    // The referencing is carried out over the cycles that follow the call, so the flags are read
    // only after some have run.
    system.Tick(3);
    EXPECT_TRUE(protocol->GetRobotAxis(0)->referenced);
    for (unsigned i = 1; i < protocol->GetRobotAxisCount(); ++i) {
        EXPECT_FALSE(protocol->GetRobotAxis(i)->referenced) << i;
    }

    // Only the referencing-program flag: all joints, through the program.
    system.robot->SetReferencingProgram("ref.xml", true);
    // Both joint lists stay empty here, so whatever starts is started by the flag.
    tarvikapp::ReferenceJointsRequest all;
    all.set_app_name("calc");
    all.set_referencing_program(true);
    ASSERT_TRUE(Call(&tarvikapp::TarvikApp::Stub::ReferenceJoints, all, response).ok());
    EXPECT_TRUE(system.robot->referenceAllRunning);
    EXPECT_TRUE(system.robot->programAfterSequence);
}

// The Python app: a real client of another language and runtime.
class AppPythonProcess : public ::testing::Test {
protected:
    // There is no stub here: the calls are handed to a child process, which reports code, details
    // and serialised responses for each of them.
    AppSystem system;
};

// Five calls run in one Python process and their results come back in the order of the calls. The
// checks go by that index, though not from first to last.
TEST_F(AppPythonProcess, RefusalsSystemInformationAndStatistics) {
    tarvikapp::SystemInfoRequest info;
    info.set_app_name("calc");
    tarvikapp::SystemInfoRequest unknown;
    unknown.set_app_name("ghost");
    tarvikapp::StatisticsRequest statistics;
    statistics.set_app_name("calc");
    statistics.set_reset_parts_counter(true);
    // Set to 7 beforehand, so that the 0 in the statistics shows that the reset took effect and
    // came before the answer was filled in.
    system.robot->programMemory.SetVariableSingle("#parts-good", 7, true, true);
    tarvikapp::SetVelocityOverrideRequest high;
    high.set_app_name("calc");
    high.set_velocity_override(150.0f);
    // A copy of the other request, so the app name is already set and only the value is replaced.
    tarvikapp::SetVelocityOverrideRequest low = high;
    low.set_velocity_override(-5.0f);
    // The order matters for the robot's final state: the low override comes last, so the robot has
    // to end at 0 and not at 100.
    std::vector<PythonResult> const results = system.Python({
        PythonCall::Of("GetSystemInfo", info),
        PythonCall::Of("GetSystemInfo", unknown),
        PythonCall::Of("GetStatistics", statistics),
        PythonCall::Of("SetVelocityOverride", high),
        PythonCall::Of("SetVelocityOverride", low),
    });
    // Everything below reads the results by index, so the test stops here if one is missing.
    ASSERT_EQ(results.size(), 5u);
    ASSERT_EQ(results[3].code, "OK");
    EXPECT_FLOAT_EQ(results[3].Response<tarvikapp::SetVelocityOverrideResponse>().velocity_override(), 100.0f);
    ASSERT_EQ(results[4].code, "OK");
    // One response of zero length is an answer; a refused call has no response at all. The count
    // keeps the two apart.
    ASSERT_EQ(results[4].responses.size(), 1u);
    EXPECT_TRUE(results[4].responses[0].empty()); // 0 is not on the wire
    EXPECT_FLOAT_EQ(system.robot->velocityOverride, 0.0f);
    ASSERT_EQ(results[0].code, "OK") << results[0].details;
    auto const answer = results[0].Response<tarvikapp::SystemInfo>();
    // The three numbers are written out here, while the text below is compared with what the
    // program reports itself. A new version has to be entered in these lines.
    EXPECT_EQ(answer.version_major(), 15);
    EXPECT_EQ(answer.version_minor(), 1);
    EXPECT_EQ(answer.version_patch(), 1);
    EXPECT_EQ(answer.version(), Version::GetVersionMajorMinorPatch());
    EXPECT_EQ(answer.system_type(), tarvikapp::SystemInfo::Linux_x86);
    EXPECT_TRUE(answer.is_simulation());
    EXPECT_EQ(answer.voltage(), tarvikapp::SystemInfo::Voltage24V);
    EXPECT_EQ(answer.robot_type(), "Sim6Axis");
    EXPECT_FLOAT_EQ(answer.cycle_time_target(), 4.0f);
    EXPECT_EQ(answer.robot_axis_count(), 6u);
    // No external axis is set up, so the count is 0, although the statistics below still hold
    // three entries for external axes.
    EXPECT_EQ(answer.external_axis_count(), 0u);
    EXPECT_FALSE(answer.device_id().empty());

    EXPECT_EQ(results[1].code, "CANCELLED");
    // The Python client sees the same text as the C++ client does for an unknown app.
    EXPECT_EQ(results[1].details, "app is not installed or enabled");
    EXPECT_TRUE(results[1].responses.empty());

    ASSERT_EQ(results[2].code, "OK") << results[2].details;
    auto const counters = results[2].Response<tarvikapp::StatisticsResponse>();
    EXPECT_FLOAT_EQ(counters.parts_good(), 0.0f);
    EXPECT_FLOAT_EQ(counters.parts_bad(), 0.0f);
    // The lists have a fixed place for each joint, six for the arm and three for E1 to E3, whether
    // or not an external axis exists.
    EXPECT_EQ(counters.robot_axis_direction_changes_size(), 6);
    EXPECT_EQ(counters.external_axis_direction_changes_size(), 3);
    EXPECT_TRUE(system.logs.Contains(LogLevel::INFO, "AppManager: Resetting parts counters"));
}

TEST_F(AppPythonProcess, MoveToRefusesWhatItCannotMoveAndStopsWithoutAMember) {
    // Builds one MoveTo call. `fill` chooses the kind of move by touching that member; a `fill`
    // that does nothing sends a request with only the app name.
    auto move = [](std::function<void(tarvikapp::MoveToRequest&)> const& fill) {
        tarvikapp::MoveToRequest request;
        request.set_app_name("calc");
        fill(request);
        return PythonCall::Of("MoveTo", request);
    };
    // Results 0 and 1 have too small a velocity, 2 and 3 a value that is not finite, 4 an explicit
    // stop, 5 no member, and 6 a velocity right at the bound. The checks below use these
    // positions, so a new call belongs at the end.
    std::vector<PythonResult> const results = system.Python({
        move([](auto& r) { r.mutable_joint()->set_velocity(0.0005f); }),
        move([](auto& r) { r.mutable_cart()->set_velocity(0.0f); }),
        move([](auto& r) {
            // The velocity is valid here, so that only the joint value can be the reason for the
            // refusal.
            r.mutable_joint()->set_velocity(10.0f);
            r.mutable_joint()->add_robot_joints(std::nan(""));
        }),
        move([](auto& r) { r.mutable_cart_relative_tool()->set_velocity(std::numeric_limits<float>::infinity()); }),
        move([](auto& r) { r.mutable_stop(); }),
        move([](auto&) {}),
        move([](auto& r) { r.mutable_joint()->set_velocity(0.001f); }),
    });
    ASSERT_EQ(results.size(), 7u);
    // The smallest velocity the call passes on is one the interpreter refuses.
    EXPECT_EQ(results[6].code, "CANCELLED");
    EXPECT_EQ(results[6].details, "exception in MoveTo");
    EXPECT_TRUE(system.logs.Contains(Logging::LogLevel::ERROR, "AppManager: Failed to execute MoveTo request from app "
                                                               "'calc': no MoveTo program loaded"));
    // The bound is checked for joint and Cartesian moves alike: 0.0005 and 0 are both below 0.001.
    for (int i : {0, 1}) {
        EXPECT_EQ(results[i].code, "CANCELLED");
        EXPECT_EQ(results[i].details, "velocity must be larger than 0.001");
        EXPECT_TRUE(results[i].responses.empty());
    }
    // One bad value is a joint, the other the velocity itself. Infinity is above the smallest
    // velocity, yet it is refused as not finite.
    for (int i : {2, 3}) {
        EXPECT_EQ(results[i].code, "CANCELLED");
        EXPECT_EQ(results[i].details, "values must be finite numbers");
    }
    // A request without a member is answered just like an explicit stop: successful, and with
    // nothing running.
    for (int i : {4, 5}) {
        ASSERT_EQ(results[i].code, "OK") << results[i].details;
        auto const state = results[i].Response<tarvikapp::MotionState>();
        ASSERT_TRUE(state.has_request_successful());
        EXPECT_TRUE(state.request_successful());
        EXPECT_EQ(state.move_to_ipo().runstate(), tarvikapp::NOT_RUNNING);
    }
    // After all seven calls no MoveTo program may be left loaded, neither by the refused moves nor
    // by the one the interpreter turned down.
    EXPECT_FALSE(system.robot->ipoMoveTo.IsProgramLoaded());
}

TEST_F(AppPythonProcess, TheStateStreamFollowsTheCycleUntilTheAppCloses) {
    // The stream sends as new states are published, and this thread is blocked while Python runs,
    // so the cycle has to run in the background.
    system.StartTicker();
    tarvikapp::RobotStateRequest request;
    request.set_app_name("calc");
    PythonCall call = PythonCall::Of("GetRobotStateStream", request);
    // The client closes the stream after five messages. That counts as a regular end, hence the OK
    // below.
    call.limit = 5;
    std::vector<PythonResult> const results = system.Python({call});
    ASSERT_EQ(results.size(), 1u);
    EXPECT_EQ(results[0].code, "OK") << results[0].details;
    ASSERT_EQ(results[0].responses.size(), 5u);
    // Each message carries the complete lists, so a client may join or skip at any point without
    // needing an earlier one.
    for (std::size_t i = 0; i < 5; ++i) {
        auto const state = results[0].Response<tarvikapp::RobotState>(i);
        EXPECT_EQ(state.joints_size(), 9);
        EXPECT_EQ(state.gsigs_size(), 100);
    }
}

} // namespace
} // namespace Tarvik::Apps

namespace Tarvik::Apps {
namespace {

// Reads a state stream on a thread of its own; `ended` once the stream ended.
struct StreamReader {
    // The thread is started in the body and not in its member initialiser, because `received`,
    // `ended` and `status` are declared after it and have to exist before it runs. It keeps
    // `this`, so a reader must stay at its address; lists of readers hold pointers for that
    // reason.
    explicit StreamReader(std::string const& address) {
        stub = tarvikapp::TarvikApp::NewStub(grpc::CreateChannel(address, grpc::InsecureChannelCredentials()));
        thread = std::thread([this] {
            tarvikapp::RobotStateRequest request;
            request.set_app_name("calc");
            auto reader = stub->GetRobotStateStream(&context, request);
            tarvikapp::RobotState state;
            // Read blocks until a message arrives and gives false once the stream is over, whether
            // it was finished, refused or cancelled. Which of these it was is only known from
            // Finish.
            while (reader->Read(&state)) {
                ++received;
            }
            // Stored before `ended` is set, so a thread that sees `ended` can read the status. The
            // other way round it could read it half written.
            status = reader->Finish();
            ended = true;
        });
    }
    // If the test has not joined the thread, the stream may still be open: cancelling makes the
    // blocked Read return, and without that the join could wait for ever. The join also keeps the
    // members alive until the thread has stopped using them.
    ~StreamReader() {
        if (thread.joinable()) {
            context.TryCancel();
            thread.join();
        }
    }
    std::unique_ptr<tarvikapp::TarvikApp::Stub> stub;
    grpc::ClientContext context;
    std::thread thread;
    // Counted on the reader's thread and polled by the test, hence atomic, as is `ended`.
    std::atomic<int> received{0};
    std::atomic<bool> ended{false};
    // Not atomic: to be read only once `ended` is true or the thread has been joined.
    grpc::Status status;
};

class AppStreamThread : public ::testing::Test {
protected:
    // Only the system is shared. Each test opens its own streams, and those declared in a test are
    // closed before the system goes.
    AppSystem system;
};

TEST_F(AppStreamThread, AStreamEndsOncePublishingStops) {
    system.StartTicker();
    StreamReader reader(system.address);
    // Several messages, and not just the first, show that the stream follows the cycle before the
    // cycle is stopped.
    ASSERT_TRUE(Apps::Test::WaitUntil([&] { return reader.received >= 3; }));
    system.StopTicker();
    // No new state: the stream waits on.
    EXPECT_FALSE(reader.ended);
    // This, and not the lack of new states, is what ends the stream: the service stops waiting and
    // finishes it.
    system.robot->StopPublishing();
    ASSERT_TRUE(Apps::Test::WaitUntil([&] { return reader.ended.load(); }));
    // Joined by the test so that the status can be read; the reader's destructor then finds
    // nothing left to cancel.
    reader.thread.join();
    // An end of publishing is a regular end to the client and not an error.
    EXPECT_TRUE(reader.status.ok()) << reader.status.error_message();
}

// Open streams are bounded: one beyond the bound is refused with
// RESOURCE_EXHAUSTED, the open ones are served on, a short call is answered,
// and once a stream has closed a new one is served.
TEST_F(AppStreamThread, StreamsBeyondTheBoundAreRefusedAndTheEarlierOnesServed) {
    system.StartTicker();
    // Held by pointer, because each reader's thread refers to the reader and it must not move when
    // the vector grows.
    std::vector<std::unique_ptr<StreamReader>> open;
    for (int i = 0; i < AppManager::MaxOpenStreams; ++i) {
        open.push_back(std::make_unique<StreamReader>(system.address));
    }
    // Every one of these has to be served before more are opened. Otherwise a later stream could
    // take a slot first and one of these would be refused.
    for (auto const& reader : open) {
        ASSERT_TRUE(Apps::Test::WaitUntil([&] { return reader->received >= 1; }));
    }
    std::vector<std::unique_ptr<StreamReader>> beyond;
    for (int i = 0; i < 3; ++i) {
        beyond.push_back(std::make_unique<StreamReader>(system.address));
    }
    for (auto const& reader : beyond) {
        ASSERT_TRUE(Apps::Test::WaitUntil([&] { return reader->ended.load(); }));
        reader->thread.join();
        EXPECT_EQ(reader->status.error_code(), grpc::StatusCode::RESOURCE_EXHAUSTED)
            << reader->status.error_message();
        // The refusal comes before any state is sent, so a client never gets a few messages and
        // then loses the stream for this reason.
        EXPECT_EQ(reader->received, 0);
    }
    for (auto const& reader : open) {
        // The count is noted only after the refusals, so what is received beyond it shows that the
        // open streams go on.
        int const seen = reader->received;
        EXPECT_TRUE(Apps::Test::WaitUntil([&] { return reader->received > seen; }));
        EXPECT_FALSE(reader->ended);
    }
    grpc::ClientContext context;
    tarvikapp::RobotStateRequest request;
    request.set_app_name("calc");
    tarvikapp::RobotState state;
    // The temporary stub lives until the end of the statement and thus until the blocking call has
    // returned.
    EXPECT_TRUE(system.Stub()->GetRobotState(&context, request, &state).ok());
    EXPECT_EQ(state.joints_size(), 9);

    // Destroying the reader cancels its stream. The service learns of that a little later, so the
    // count is awaited before a new stream is opened; at once it might still be refused.
    open.pop_back();
    ASSERT_TRUE(Apps::Test::WaitUntil([&] { return system.manager.m_openStreams < AppManager::MaxOpenStreams; }));
    StreamReader again(system.address);
    EXPECT_TRUE(Apps::Test::WaitUntil([&] { return again.received >= 1; }));
}

// Streams that nobody reads hold no slot for ever: once a write has waited
// for its reader the stall time, the stream is ended and its slot freed, and
// the app's own stream, opened afterwards, is served.
TEST_F(AppStreamThread, StreamsNobodyReadsAreEndedAndTheirSlotsFreed) {
    Tarvik::Test::LogCapture logs;
    // Set before any stream is opened, and long enough for a stream that is read. The same 500 ms
    // appears in the log text checked below, so the two have to change together.
    system.manager.m_stalledStreams.SetStallTime(std::chrono::milliseconds(500));
    system.StartTicker();
    // Without probing, the transport's windows stay at their first, small size.
    grpc::ChannelArguments arguments;
    // Small windows fill after a few unread messages. Only then does the service's write have to
    // wait, and that wait is what the stall time measures.
    arguments.SetInt(GRPC_ARG_HTTP2_BDP_PROBE, 0);
    auto const stub = tarvikapp::TarvikApp::NewStub(
        grpc::CreateCustomChannel(system.address, grpc::InsecureChannelCredentials(), arguments));
    tarvikapp::RobotStateRequest request;
    request.set_app_name("calc");
    // More than the 32 streams the service holds at once, so every slot is taken even though some
    // are turned away.
    constexpr int Unread = 40;
    // Declared before the readers, so that the contexts outlive them. They are held by pointer
    // because a context can not be moved and the calls refer to its address.
    std::vector<std::unique_ptr<grpc::ClientContext>> contexts;
    std::vector<std::unique_ptr<grpc::ClientReader<tarvikapp::RobotState>>> unread;
    for (int i = 0; i < Unread; ++i) {
        contexts.push_back(std::make_unique<grpc::ClientContext>());
        // Opens the stream and leaves it: nothing here calls Read, so the messages pile up in the
        // transport.
        unread.push_back(stub->GetRobotStateStream(contexts.back().get(), request));
    }
    // The slots have to be seen full first. Waiting only for 0 would succeed at once if no stream
    // had been opened yet.
    EXPECT_TRUE(Apps::Test::WaitUntil([&] { return system.manager.m_openStreams >= AppManager::MaxOpenStreams; }));
    EXPECT_TRUE(Apps::Test::WaitUntil([&] { return system.manager.m_openStreams == 0; }))
        << system.manager.m_openStreams << " streams still open";
    // The watch logs once it has let the streams go.
    EXPECT_TRUE(Apps::Test::WaitUntil([&] {
        return logs.ContainsPrefix(Logging::LogLevel::WARN, "AppManager: GetRobotStateStream ended, its reader has "
                                                            "taken no message for 500 ms");
    }));
    StreamReader app(system.address);
    EXPECT_TRUE(Apps::Test::WaitUntil([&] { return app.received >= 3; }));
    EXPECT_FALSE(app.ended);
    // Each call is cancelled before Finish, which could otherwise wait behind messages nobody has
    // read. Finishing also completes the call before its context is destroyed.
    for (std::size_t i = 0; i < unread.size(); ++i) {
        contexts[i]->TryCancel();
        unread[i]->Finish();
    }
}

// The threads of this process but gRPC's own pools, which add a thread when
// busy and keep it a while: its default executor (up to twice the cores, until
// gRPC shuts down) and its timer threads.
std::size_t ThreadsOfThisProcess() {
    std::size_t count = 0;
    // Linux keeps one directory per thread here. A thread may end between being listed and being
    // read; its name is then empty and it is counted, so callers poll the number instead of
    // trusting a single reading.
    for (auto const& entry : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(entry.path() / "comm");
        std::string name;
        std::getline(comm, name);
        // Linux keeps 15 characters of a thread's name, so the two names are compared in their cut
        // form; the full names would never match.
        count += name != "default-executo" && name != "grpc_global_tim" ? 1 : 0;
    }
    return count;
}

// A Python client that holds streams it never reads: every slot is taken on
// its own connections, one stream or all of them spread over four channels.
// A well-behaved app's stream, opened then, is served at once: the slot of the
// busiest connection's oldest stream goes to it. Once the client has gone,
// the slots and the service's threads come back.
TEST_F(AppStreamThread, StreamsNobodyReadsOnOneClientsConnectionsGiveWayToANewClient) {
    struct Case {
        int streams;
        int channels;
        bool readOnce;
        // With every slot taken, 32 streams on one connection make 32. Over four connections the
        // busiest holds at least 32 / 4 = 8, however unevenly they are spread.
        int held; // at least the streams its busiest connection holds once every slot is taken
    };
    // The second case opens 40 streams for 32 slots, so its connections also compete with each
    // other while the client is still opening them.
    Case const cases[] = {{32, 1, false, 32}, {40, 4, true, 8}};
    system.StartTicker();
    // Runs the well-behaved app as a new Python process that reads three messages. It is used once
    // before the cases and once in each of them.
    auto const stateStream = [&] {
        tarvikapp::RobotStateRequest request;
        request.set_app_name("calc");
        PythonCall call = PythonCall::Of("GetRobotStateStream", request);
        call.limit = 3;
        return system.Python({call});
    };
    // Run once before the threads are counted, so that threads the service starts for its first
    // stream and keeps are part of the count compared with later.
    ASSERT_EQ(stateStream()[0].code, "OK");
    std::size_t const threads = ThreadsOfThisProcess();
    for (Case const& c : cases) {
        SCOPED_TRACE(std::to_string(c.streams) + " streams over " + std::to_string(c.channels) + " channels");
        Tarvik::Test::LogCapture logs;
        // The client makes this file when its streams are open. The number of channels is part of
        // the name, so the second case does not find the file of the first.
        std::filesystem::path const ready = system.scratch.Path() / ("open-" + std::to_string(c.channels));
        std::string const command = "PYTHONPATH='" TARVIK_APP_PYTHON_DIR "' /usr/bin/python3 '" TARVIK_APP_TEST_DIR
                                    "/unread_streams.py' " +
                                    system.address + " " + std::to_string(c.streams) + " " +
                                    std::to_string(c.channels) + (c.readOnce ? " 1 '" : " 0 '") + ready.string() +
                                    "'";
        // Closing its standard input ends the client, on every way out of the case.
        std::unique_ptr<FILE, int (*)(FILE*)> unread(::popen(command.c_str(), "w"), ::pclose);
        // A failed popen gives null, for which the pointer does not call pclose.
        ASSERT_NE(unread, nullptr);
        // Both are needed: the file tells how far the client has got, the count tells what the
        // service holds.
        EXPECT_TRUE(Apps::Test::WaitUntil([&] {
            return std::filesystem::exists(ready) && system.manager.m_openStreams == AppManager::MaxOpenStreams;
        }));
        // Its own streams may have taken each other's slots while it opened them.
        logs.Clear();
        // Served at once: a refused stream is answered RESOURCE_EXHAUSTED.
        auto const results = stateStream();
        // Asserted, because the checks below read the first result.
        ASSERT_EQ(results.size(), 1u);
        EXPECT_EQ(results[0].code, "OK") << results[0].details;
        EXPECT_EQ(results[0].responses.size(), 3u);
        EXPECT_EQ(results[0].Response<tarvikapp::RobotState>().joints_size(), 9);
        // The warning may be written a little after the new stream is served, so it is awaited
        // before the log is read.
        EXPECT_TRUE(Apps::Test::WaitUntil([&] {
            return logs.ContainsPrefix(Logging::LogLevel::WARN, "AppManager: GetRobotStateStream of ipv4:127.0.0.1:");
        }));
        // Collects, from each matching warning, how many streams the connection held when it gave
        // one up.
        std::vector<int> given;
        for (auto const& entry : logs.Fetch()) {
            std::smatch match;
            // The whole message has to match. The port differs from run to run and is left open;
            // the one group takes the number, so "held 9 of the 32 streams" yields 9.
            if (entry.level == Logging::LogLevel::WARN &&
                std::regex_match(entry.message, match,
                                 std::regex("AppManager: GetRobotStateStream of ipv4:127\\.0\\.0\\.1:[0-9]+ ended, its "
                                            "connection held ([0-9]+) of the 32 streams while another connection "
                                            "waited"))) {
                given.push_back(std::stoi(match[1].str()));
            }
        }
        // One new stream needs one slot, so exactly one stream may have been ended for it.
        EXPECT_EQ(given.size(), 1u);
        // An empty list counts as 0, which fails the check without reading past the end.
        EXPECT_GE(given.empty() ? 0 : given[0], c.held);
        // The unread client still holds every slot it had but the one given up.
        EXPECT_TRUE(Apps::Test::WaitUntil(
            [&] { return system.manager.m_openStreams == AppManager::MaxOpenStreams - 1; }));
        // Runs pclose, which closes the client's standard input and waits until the process has
        // ended. What follows then looks only at the service.
        unread.reset();
        EXPECT_TRUE(Apps::Test::WaitUntil([&] { return system.manager.m_openStreams == 0; }))
            << system.manager.m_openStreams << " streams still open";
        // Fewer threads than before are fine, as a pool may have shrunk meanwhile; what must not
        // remain is a thread for a stream that is gone.
        EXPECT_TRUE(Apps::Test::WaitUntil([&] { return ThreadsOfThisProcess() <= threads; }))
            << ThreadsOfThisProcess() << " threads, " << threads << " before";
    }
}

TEST_F(AppStreamThread, AStreamEndsWhenTheManagerGoes) {
    // A manager of its own, held by pointer, so that the test can destroy it while a stream is
    // open and the rest of the system stays.
    auto manager = std::make_unique<AppManager>();
    // The manager picks the port itself, so the 5000 passed below is not what the reader connects
    // to; `m_port` is.
    manager->m_pickFreePort = true;
    // The callback holds the robot weakly, so it does not keep the robot alive, and it leaves the
    // state unchanged once the robot has gone.
    std::weak_ptr<RobotMaster> const weak = system.robot;
    // A waiter that never sees a new state: only the manager's end ends the stream.
    manager->StartGrpcServer(
        "127.0.0.1", 5000,
        [weak](DataTypes::RobotState& state) {
            if (auto const owner = weak.lock()) {
                owner->UpdateRobotState(state);
            }
        },
        [](std::chrono::milliseconds timeout) {
            // Waits out the full time and reports no news, as a robot without a cycle would. The
            // stream gets control back after each timeout and can notice that the manager is
            // ending.
            std::this_thread::sleep_for(timeout);
            return AppManager::NewState::TimedOut;
        },
        nullptr, system.robot, system.project);
    // The app is entered by hand under the name the reader sends; without it the stream would be
    // refused.
    auto app = std::make_shared<App>("calc", "1.0", system.scratch.Path());
    app->Start();
    {
        // The server is already running, so the list of apps is changed under its lock.
        std::unique_lock lock(manager->m_appsMutex);
        manager->m_apps["calc"] = app;
    }
    StreamReader reader("127.0.0.1:" + std::to_string(manager->m_port));
    // The first message comes although no new state is ever reported: a stream starts with the
    // current state.
    ASSERT_TRUE(Apps::Test::WaitUntil([&] { return reader.received >= 1; }));
    auto const before = std::chrono::steady_clock::now();
    // The destructor has to end the open stream and let its thread finish. The time is taken
    // around it, so a shutdown that waits too long for the stream fails the test.
    manager.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, Apps::Test::Deadline);
    ASSERT_TRUE(Apps::Test::WaitUntil([&] { return reader.ended.load(); }));
    reader.thread.join();
    // Still only the first message: the timeouts in between must not send the same state again.
    EXPECT_EQ(reader.received, 1);
}

} // namespace
} // namespace Tarvik::Apps
