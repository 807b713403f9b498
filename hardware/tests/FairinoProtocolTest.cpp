/*
 * Tests the cobot protocol on a simulated controller: reading the ini, the servo mode, module
 * states, external axes, digital IO and use from several threads. A test writes an ini, calls Init
 * and Connect, scripts the controller's answers and runs control cycles through SetJoints, then
 * compares the recorded calls, the modules and the log. The order matters: modules exist from Init
 * on, a cycle calls nothing until the link is up, and the servo mode starts with the set-points at
 * the cobot's joints. The system mode is process-wide, so the fixture sets it back when it goes.
 */
#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "hardware/HardwareStateFairino.h"
#include "hardware/fairino/HardwareProtocolFairino.h"
#include "hardware/tests/FairinoTestSupport.h"
#include "hardware/tests/WorkerChecks.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <thread>

namespace Tarvik::Hardware {
namespace {

using Call = Fairino::FRRobotSimulated::Call;
using Level = Logging::LogLevel;
using Write = Fairino::FRRobotSimulated::OutputWrite;
using Status::HardwareStateFairino;

// Gives the ini that most tests start from. The fixed values come back in later checks: ComType 1
// and CycleTimeMS 8 reach the servo call as communication type 1 and a period of 0.008. Both
// arguments are pasted in unescaped, so dOutBehavior must not hold characters that are special in
// XML.
std::string BusIni(int joints, char const* dOutBehavior) {
    return std::string(R"(<Robot Type="FR5"><BusConfiguration Protocol="Fairino" Address="cobot.test" ComType="1" )"
                       R"(CycleTimeMS="8" DOutBehavior=")") +
           dOutBehavior + R"("><Joints NrOfJoints=")" + std::to_string(joints) + R"("/></BusConfiguration></Robot>)";
}

// A protocol on a simulated controller, configured from a robot ini file in
// a temporary folder.
class FairinoProtocol : public ::testing::Test {
protected:
    FairinoProtocol() { Rebuild(); }
    // The fail reason and the system mode live in a process-wide singleton; left as a failure test
    // sets them, they would leak into the tests that run afterwards in the same process.
    ~FairinoProtocol() override {
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.opMode = NORMAL;
    }

    // A fresh controller and protocol.
    void Rebuild() {
        // The old protocol is destroyed while the fixture still holds its controller. The new pair
        // starts without recorded calls or scripted results, but the log capture, the set-points
        // in `state` and the temporary folder carry over, so a test that loops over cases has to
        // clear the log itself.
        protocol.reset();
        controller = std::make_shared<Fairino::FRRobotSimulated>();
        protocol = std::make_unique<HardwareProtocolFairino>(FairinoTest::HandleOnto(controller));
    }

    std::string WriteIni(std::string const& text) {
        std::string const path = (dir / "robot.ini").string();
        // Truncating replaces the text of an earlier case. The temporary stream closes at the end
        // of the statement, so the file is complete before its path is handed on.
        std::ofstream(path, std::ios::trunc) << text;
        return path;
    }

    // Init from the standard bus configuration, then connect.
    void Start(int joints = 6, char const* dOutBehavior = "reenable") {
        protocol->Init("Robbie", "FR5", WriteIni(BusIni(joints, dOutBehavior)));
        Connect();
    }

    // The attempt runs in the background, so the helper waits for its end before it checks the
    // link. A failed ASSERT in here leaves just this helper; the test that called it goes on.
    void Connect() {
        protocol->Connect();
        ASSERT_TRUE(FairinoTest::WaitForAttemptEnd(*protocol->GetConnection()));
        ASSERT_TRUE(protocol->GetConnectionStatus());
    }

    // One SetJoints call is one control cycle, run on the calling thread: it reads the
    // controller's state and joints, serves the servo mode and then exchanges the digital IO.
    // Because nothing runs in between, the call counts after it are exact.
    void Cycle(int count = 1) {
        for (int i = 0; i < count; ++i) {
            protocol->SetJoints(state);
        }
    }

    // Starts the servo mode as the control cycle does: with the set-points
    // at the cobot's joints and at the external axes' reported positions;
    // then forgets the records, so that the next cycle streams what the test
    // sets.
    void StartServo(std::initializer_list<float> external = {0, 0, 0}) {
        // A start is refused while the set-points stand away from the cobot's joints, so the six
        // joint set-points are copied from the simulated controller rather than assumed to be 0.
        Fairino::JointPos const joints = controller->GetJoints();
        for (int i = 0; i < 6; ++i) {
            state.posJointSetPoint[i] = static_cast<float>(joints.jointsDeg[i]);
        }
        // The external axes follow the six joints in the set-point array, from index 6 on. A test
        // that changes their reported positions passes the same numbers here, such as 10, 20, 30
        // for the positions 10 * (k + 1).
        std::copy(external.begin(), external.end(), state.posJointSetPoint + 6);
        protocol->EnableMotors(true);
        Cycle();
        ASSERT_TRUE(protocol->IsServoActive());
        // The starting cycle already streams once; without this a test that runs one more cycle
        // would count two ServoJ calls instead of one.
        controller->ClearRecords();
    }

    // The copy has no bound of its own, so the list must not be longer than the cobot's six
    // joints.
    void SetActualJoints(std::initializer_list<double> joints) {
        Fairino::JointPos pos;
        std::copy(joints.begin(), joints.end(), pos.jointsDeg);
        controller->SetJoints(pos);
    }

    // Gives null when the module carries a state of another type, so a test can assert on the type
    // before it reads the Fairino codes.
    std::shared_ptr<HardwareStateFairino const> StateOf(std::shared_ptr<AxisModule> const& axis) {
        return std::dynamic_pointer_cast<HardwareStateFairino const>(axis->GetState());
    }

    Tarvik::Test::TempDir dir;
    Tarvik::Test::LogCapture logs;
    DataTypes::RobotState state;
    std::shared_ptr<Fairino::FRRobotSimulated> controller;
    // Declared last and so destroyed first, while the controller and the log capture still exist.
    std::unique_ptr<HardwareProtocolFairino> protocol;
};

// --- configuration -----------------------------------------------------------

TEST_F(FairinoProtocol, InitReadsTheBusConfigurationAndMakesTheModules) {
    // No Connect follows, so what is checked below comes from the ini and from defaults, not from
    // the controller.
    protocol->Init("Robbie", "FR5", WriteIni(BusIni(6, "reenable")));

    EXPECT_EQ(protocol->robotName, "Robbie");
    EXPECT_EQ(protocol->robotType, "FR5");
    EXPECT_EQ(protocol->GetConnection()->GetAddress(), "cobot.test");
    EXPECT_EQ(protocol->GetComType(), 1);
    EXPECT_DOUBLE_EQ(protocol->GetCycleTimeMs(), 8.0);
    // With "reenable" the outputs stay inactive until the motors are enabled for the first time;
    // "Always" makes them active from the start.
    EXPECT_FALSE(protocol->IsOutputsActive());
    ASSERT_EQ(protocol->GetRobotAxisCount(), 6u);
    for (unsigned i = 0; i < 6; ++i) {
        auto const axis = std::dynamic_pointer_cast<AxisModuleFairino>(protocol->GetRobotAxis(i));
        ASSERT_NE(axis, nullptr);
        // Identifiers count from 1, indices from 0. The cobot's own joints are marked referenced
        // as soon as they are made, before the controller has reported anything.
        EXPECT_EQ(axis->canId, static_cast<int>(i + 1));
        EXPECT_TRUE(axis->referenced);
    }
    ASSERT_EQ(protocol->GetDigitalIOModuleCount(), 2u);
    auto const controllerIO = protocol->GetDigitalIOModule(0);
    auto const toolIO = protocol->GetDigitalIOModule(1);
    EXPECT_EQ(dynamic_cast<FairinoModule&>(*controllerIO).canId, 1);
    EXPECT_EQ(controllerIO->inputCount, 16u);
    EXPECT_EQ(controllerIO->outputCount, 16u);
    EXPECT_EQ(controllerIO->inputOffset, 0u);
    EXPECT_EQ(dynamic_cast<FairinoModule&>(*toolIO).canId, 2);
    EXPECT_EQ(toolIO->inputCount, 2u);
    // The tool's channels begin at 20, not at 16 where the controller's 16 channels end, so
    // channels 16 to 19 belong to no module. The output and input tests further down rely on this
    // gap.
    EXPECT_EQ(toolIO->outputOffset, 20u);
    EXPECT_EQ(protocol->GetDigitalInputCntDefault(), 16u);
    EXPECT_EQ(protocol->GetDigitalOutputCntDefault(), 16u);

    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: Communication type 1"));
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: cycle time: 8.000000 ms"));
    EXPECT_TRUE(logs.Contains(Level::INFO, "Protocol Fairino: 6 joints:"));
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
}

TEST_F(FairinoProtocol, OutputBehaviourAndCommunicationTypeKeepOrReplaceTheirValues) {
    struct Case {
        char const* attributes;
        bool outputsActive;
        int comType;
    };
    // The cases share one protocol and depend on their order, as an attribute that is missing or
    // not a number leaves the value from the case before. The communication type runs 3, 3, 3, 0,
    // 2, 2: "x" and the missing attribute both keep the 3, and 0 is a value like any other, not a
    // sign for "not given". "Always" and "ALWAYS" mean the same.
    Case const cases[] = {
        {R"(ComType="3" DOutBehavior="Always")", true, 3},
        {R"(ComType="x" DOutBehavior="ALWAYS")", true, 3}, // not an integer: the previous value stays
        {R"(DOutBehavior="reenable")", false, 3},
        {R"(ComType="0" DOutBehavior="Always")", true, 0},
        {R"(ComType="2")", true, 2}, // missing: not read
        {R"(DOutBehavior="")", false, 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.attributes);
        tinyxml2::XMLDocument document;
        std::string const text = std::string(R"(<Robot><BusConfiguration CycleTimeMS="4" )") + c.attributes +
                                 R"(><Joints NrOfJoints="2"/></BusConfiguration></Robot>)";
        ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS);
        // The document is parsed in memory and handed over directly, so neither a file nor Init
        // takes part, and the protocol keeps its values from one case to the next.
        protocol->ReadConfig(document);
        EXPECT_EQ(protocol->IsOutputsActive(), c.outputsActive);
        EXPECT_EQ(protocol->GetComType(), c.comType);
        // None of the texts has an Address attribute, so the default address stands.
        EXPECT_EQ(protocol->GetConnection()->GetAddress(), HardwareInterfaceFairino::DefaultAddress);
    }
}

TEST_F(FairinoProtocol, EachGapInTheRobotIniGivesItsSeriousFailure) {
    struct Case {
        char const* name;
        char const* text; // nullptr: no file
        std::string fatal;
        char const* reason;
    };
    // The path is part of two expected messages, so it is fixed before the table is built; it
    // names the same file that WriteIni writes.
    std::string const path = (dir / "robot.ini").string();
    // The cases go down the ini in the order in which it is nested: file, XML, Robot,
    // BusConfiguration, CycleTimeMS, Joints, NrOfJoints. A count that is negative, not a number or
    // as large as 200000000 is treated like a missing one and gives reason 67, so no modules are
    // made from it.
    Case const cases[] = {
        {"no file", nullptr, "Fairino: File " + path + " not available!", "61 Robot ini file not found"},
        {"not XML", "<Robot><BusConfiguration>", "Fairino: could not read ini correctly: " + path,
         "62 Robot ini file not valid"},
        {"no Robot", "<Machine/>", "Fairino: line Robot not found in robot ini file!",
         "63 Robot ini file not complete"},
        {"no bus", "<Robot><Joints NrOfJoints=\"6\"/></Robot>",
         "Fairino: line BusConfiguration not found in robot ini file!", "64 Robot ini file not complete"},
        {"no cycle time", "<Robot><BusConfiguration><Joints NrOfJoints=\"6\"/></BusConfiguration></Robot>",
         "Fairino: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
         "36 Robot ini file not complete"},
        {"cycle time not a number",
         "<Robot><BusConfiguration CycleTimeMS=\"fast\"><Joints NrOfJoints=\"6\"/></BusConfiguration></Robot>",
         "Fairino: attribute CycleTimeMS not found in line BusConfiguration of robot ini file!",
         "36 Robot ini file not complete"},
        {"no joints", "<Robot><BusConfiguration CycleTimeMS=\"8\"/></Robot>",
         "Fairino: line Joints not found in robot ini file!", "66 Robot ini file not complete"},
        {"no joint count", "<Robot><BusConfiguration CycleTimeMS=\"8\"><Joints/></BusConfiguration></Robot>",
         "Fairino: attribute NrOfJoints not found in line Joints of robot ini file!", "67 Robot ini file not complete"},
        {"negative joint count",
         "<Robot><BusConfiguration CycleTimeMS=\"8\"><Joints NrOfJoints=\"-1\"/></BusConfiguration></Robot>",
         "Fairino: attribute NrOfJoints not found in line Joints of robot ini file!", "67 Robot ini file not complete"},
        {"joint count not a number",
         "<Robot><BusConfiguration CycleTimeMS=\"8\"><Joints NrOfJoints=\"six\"/></BusConfiguration></Robot>",
         "Fairino: attribute NrOfJoints not found in line Joints of robot ini file!", "67 Robot ini file not complete"},
        {"joint count beyond the bus",
         "<Robot><BusConfiguration CycleTimeMS=\"8\"><Joints NrOfJoints=\"200000000\"/></BusConfiguration></Robot>",
         "Fairino: attribute NrOfJoints not found in line Joints of robot ini file!", "67 Robot ini file not complete"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A new protocol and a mode set back to NORMAL: otherwise the SERIOUS_FAIL of the previous
        // case would already satisfy the check below.
        Rebuild();
        StateSingleton::m_Instance.opMode = NORMAL;
        // The case without a text needs the file to be absent, wherever it stands in the table.
        std::filesystem::remove(path);
        if (c.text != nullptr) {
            WriteIni(c.text);
        }
        logs.Clear();
        protocol->Init("Robbie", "FR5", path);
        EXPECT_TRUE(logs.Contains(Level::FATAL, c.fatal));
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason);
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
        // A failure leaves no robot axes behind, even where the cycle time had already been read.
        EXPECT_EQ(protocol->GetRobotAxisCount(), 0u);
        EXPECT_EQ(protocol->GetDigitalIOModuleCount(), 2u); // made also after a failure
    }
}

// --- the servo mode ----------------------------------------------------------

TEST_F(FairinoProtocol, ServoStateTable) {
    // The reaches build on one another: Requested enables the motors, Streaming adds a cycle in
    // which the servo mode starts, and Ending then withdraws the request while the mode is still
    // active.
    enum class Reach { Off, Requested, Streaming, Ending };
    struct Case {
        char const* name;
        Reach reach; // how R (requested) and A (servo active) are set before the cycle
        int starts;
        int ends;
        int servoCalls;
        bool activeAfter;
    };
    // Two marks give four combinations. With R set and A clear a single cycle both starts the mode
    // and streams its first target, hence one start and one servo call. With R clear and A set the
    // cycle ends the mode and streams nothing.
    Case const cases[] = {
        {"R clear, A clear", Reach::Off, 0, 0, 0, false},
        {"R set, A clear", Reach::Requested, 1, 0, 1, true},
        {"R set, A set", Reach::Streaming, 0, 0, 1, true},
        {"R clear, A set", Reach::Ending, 0, 1, 0, false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Rebuild();
        Start();
        if (c.reach != Reach::Off) {
            protocol->EnableMotors(true);
        }
        if (c.reach == Reach::Streaming || c.reach == Reach::Ending) {
            Cycle();
        }
        if (c.reach == Reach::Ending) {
            protocol->EnableMotors(false);
        }
        // The observed cycle begins here. Calls made on the way to the state, such as the
        // ServoMoveStart of the Streaming case, must not count.
        controller->ClearRecords();
        Cycle();
        EXPECT_EQ(controller->CallCount(Call::ServoMoveStart), c.starts);
        EXPECT_EQ(controller->CallCount(Call::ServoMoveEnd), c.ends);
        EXPECT_EQ(controller->CallCount(Call::ServoJ), c.servoCalls);
        // The protocol's own mark and the simulated controller's must agree after the cycle, or
        // later cycles would start or end the mode at the wrong time.
        EXPECT_EQ(protocol->IsServoActive(), c.activeAfter);
        EXPECT_EQ(controller->IsServoActive(), c.activeAfter);
        EXPECT_EQ(controller->CallCount(Call::GetDO), 1); // the IO exchange follows in every case
    }
}

TEST_F(FairinoProtocol, ServoCallCarriesSetPointsPeriodAndTheHeldPositions) {
    // Four axes on a cobot of six joints: joints 5 and 6 get no module, but the servo call still
    // needs a value for them.
    protocol->Init("Robbie", "FR5", WriteIni(BusIni(4, "reenable")));
    ExternalAxis positionAxis;
    positionAxis.canId = 0x40;
    positionAxis.jointMode = ExternalAxis::Position;
    ExternalAxis velocityAxis;
    velocityAxis.canId = 0x41;
    velocityAxis.jointMode = ExternalAxis::Velocity;
    // An index of -1 appends, so the position axis takes slot 0 and the velocity axis slot 1.
    protocol->AddExternalJoint(positionAxis, -1);
    protocol->AddExternalJoint(velocityAxis, -1);
    Connect();

    SetActualJoints({1, 2, 3, 4, 5, 6});
    controller->UpdateState([](Fairino::ROBOT_STATE_PKG& package) {
        for (int k = 0; k < 4; ++k) {
            package.externalAxes[k].position = 10.0 * (k + 1);
        }
    });
    StartServo({10, 20, 30});
    // These differ from the reported values in each slot, so a target tells where it came from: 11
    // is a set-point, 5 is a reported joint; 100 is a set-point, 20 a reported external position.
    float const setPoints[9] = {11, 12, 13, 14, 15, 16, 100, 200, 300};
    std::copy(std::begin(setPoints), std::end(setPoints), state.posJointSetPoint);
    Cycle();

    ASSERT_EQ(controller->CallCount(Call::ServoJ), 1);
    auto const servo = controller->LastServoCommand();
    double const joints[6] = {11, 12, 13, 14, 5, 6}; // joints 5 and 6 are no robot axes: actual positions
    for (int i = 0; i < 6; ++i) {
        EXPECT_DOUBLE_EQ(servo.target.jointsDeg[i], joints[i]) << i;
    }
    EXPECT_DOUBLE_EQ(servo.external.positions[0], 100.0); // position mode: the set-point
    EXPECT_DOUBLE_EQ(servo.external.positions[1], 20.0);  // velocity mode: holds its position
    EXPECT_DOUBLE_EQ(servo.external.positions[2], 30.0);  // not configured
    EXPECT_DOUBLE_EQ(servo.external.positions[3], 40.0);  // never streamed
    // The period goes out in seconds: the 8 ms of the ini become 0.008.
    EXPECT_FLOAT_EQ(servo.cmdT, 0.008f);
    EXPECT_EQ(servo.acc, 0.0f);
    EXPECT_EQ(servo.vel, 0.0f);
    EXPECT_EQ(servo.filterT, 0.0f);
    EXPECT_EQ(servo.gain, 0.0f);
    EXPECT_EQ(servo.id, 0);
    EXPECT_EQ(servo.comType, 1);
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(0)->targetPosition, 11.0);
    EXPECT_DOUBLE_EQ(protocol->GetExternalAxis(0)->targetPosition, 100.0);
    // The set-point of 200 is not taken over for the velocity axis, whose target stays at 0 while
    // the servo call sends the held position 20.
    EXPECT_DOUBLE_EQ(protocol->GetExternalAxis(1)->targetPosition, 0.0);
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Adding external axis in velocity mode is not supported"));

    // A failed state read leaves the held axes at their last reported positions, not at 0.
    controller->SetResult(Call::GetRobotRealTimeState, -3);
    Cycle();
    // The second cycle still streams: a state read that fails does not stop the servo mode.
    ASSERT_EQ(controller->CallCount(Call::ServoJ), 2);
    auto const held = controller->LastServoCommand();
    EXPECT_DOUBLE_EQ(held.external.positions[0], 100.0);
    EXPECT_DOUBLE_EQ(held.external.positions[1], 20.0);
    EXPECT_DOUBLE_EQ(held.external.positions[2], 30.0);
    EXPECT_DOUBLE_EQ(held.external.positions[3], 40.0);
}

// E2 alone: it is streamed and reported as the controller's external axis 2,
// while E1 and E3, which have no axis, hold the controller's positions.
TEST_F(FairinoProtocol, AnExternalAxisWithAFreeSlotBelowKeepsItsSlot) {
    protocol->Init("Robbie", "FR5", WriteIni(BusIni(6, "reenable")));
    ExternalAxis e2;
    // Numbers count from 0 here, so 1 stands for E2, matching the slot index passed below.
    e2.number = 1;
    e2.canId = 0x41;
    e2.jointMode = ExternalAxis::Position;
    protocol->AddExternalJoint(e2, 1);
    // One axis, but a count of 2: slot 0 is kept free so that the axis stays at index 1. A free
    // slot gives null, whereas an index past the list throws, so code that walks the list has to
    // check for null.
    ASSERT_EQ(protocol->GetExternalAxisCount(), 2u);
    EXPECT_EQ(protocol->GetExternalAxis(0), nullptr);
    EXPECT_TRUE(logs.Contains(Level::INFO, "   External Joint 1: Type position"));
    Connect();

    SetActualJoints({1, 2, 3, 4, 5, 6});
    controller->UpdateState([](Fairino::ROBOT_STATE_PKG& package) {
        for (int k = 0; k < 4; ++k) {
            package.externalAxes[k].position = 10.0 * (k + 1);
            package.externalAxes[k].referenced = 1;
        }
    });
    // The set-points of the free slots are given too; the reported positions are 10, 20 and 30,
    // and the start is made with the same numbers.
    StartServo({10, 20, 30});
    float const setPoints[9] = {11, 12, 13, 14, 15, 16, 100, 200, 300};
    std::copy(std::begin(setPoints), std::end(setPoints), state.posJointSetPoint);
    Cycle();

    ASSERT_EQ(controller->CallCount(Call::ServoJ), 1);
    auto const servo = controller->LastServoCommand();
    EXPECT_DOUBLE_EQ(servo.external.positions[0], 10.0);  // no E1: holds its position
    EXPECT_DOUBLE_EQ(servo.external.positions[1], 200.0); // E2's own set-point
    EXPECT_DOUBLE_EQ(servo.external.positions[2], 30.0);  // no E3
    auto const axis = protocol->GetExternalAxis(1);
    EXPECT_DOUBLE_EQ(axis->targetPosition, 200.0);
    EXPECT_DOUBLE_EQ(axis->actualPosition, 20.0); // the controller's external axis 2
    DataTypes::RobotState measured;
    protocol->GetJoints(&measured);
    // Slot 1 lands at index 6 + 1 = 7. Index 6 belongs to the free slot and keeps its 0, although
    // the controller reports 10 for that axis.
    EXPECT_EQ(measured.posJointCurrent[7], 20.0f);
    EXPECT_EQ(measured.posJointCurrent[6], 0.0f);

    protocol->RemoveExternalJoint(0); // a free slot: nothing
    EXPECT_EQ(protocol->GetExternalAxis(1), axis);
    protocol->RemoveExternalJoint(1);
    // Removing the axis also drops the free slot below it: the count falls from 2 to 0, not to 1.
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
}

TEST_F(FairinoProtocol, WithoutRobotAxesOnlyTheExternalAxesMove) {
    protocol->Init("Robbie", "FR5", WriteIni(BusIni(0, "reenable")));
    ExternalAxis axis;
    axis.canId = 0x40;
    protocol->AddExternalJoint(axis, -1);
    Connect();
    SetActualJoints({1, 2, 3, 4, 5, 6});
    // With robot axes a robotState of 4 makes the protocol report a dragged cobot. Here no robot
    // axis exists to carry that state, so IsDragged stays false.
    controller->UpdateState([](Fairino::ROBOT_STATE_PKG& package) { package.robotState = 4; });
    StartServo();
    std::fill(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), 50.0f);
    Cycle();

    auto const servo = controller->LastServoCommand();
    for (int i = 0; i < 6; ++i) {
        // The joints hold their reported 1 to 6 although the six set-points were filled with 50;
        // just the external axis follows its set-point.
        EXPECT_DOUBLE_EQ(servo.target.jointsDeg[i], i + 1.0);
    }
    EXPECT_DOUBLE_EQ(servo.external.positions[0], 50.0);
    EXPECT_FALSE(protocol->IsDragged());
}

// A set-point away from the cobot's joints never starts the servo stream:
// the set-points are asked to take the joints, and a start that still finds
// them away after its waiting cycles is refused.
TEST_F(FairinoProtocol, AServoStartWaitsForTheSetPointsAtTheCobotsJointsOrIsRefused) {
    Start();
    // The last joint is 36 away from its set-point, the largest of the gaps: A1 to A4 are off by 1
    // to 4 and A5 by 0. The messages below name A6.
    SetActualJoints({1, 2, 3, 4, 5, 36});
    std::fill(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), 0.0f);
    state.posJointSetPoint[4] = 5.0f;
    protocol->EnableMotors(true);
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: Enabling motors: the servo mode starts at the cobot's own joints"));
    // In these cycles the protocol keeps the request and asks, through TakeSetPointsFromPosition,
    // that the set-points be moved to the joints. The test leaves them where they are, so the gap
    // is still there when the waiting ends.
    for (int i = 0; i < HardwareProtocolFairino::ServoStartWaitCycles; ++i) {
        Cycle();
        EXPECT_TRUE(protocol->TakeSetPointsFromPosition()) << i;
        EXPECT_TRUE(protocol->IsMotionRequested()) << i;
    }
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: The set-point of A6 is 36.00 away from the cobot's joints: the "
                                           "set-points take the cobot's joints before the servo mode starts"));
    // One cycle more than the waiting allows. The request is dropped together with the wish for
    // new set-points, and neither ServoMoveStart nor ServoJ has reached the controller, so the
    // cobot has not been moved.
    Cycle();
    EXPECT_FALSE(protocol->TakeSetPointsFromPosition());
    EXPECT_FALSE(protocol->IsMotionRequested());
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Servo start refused: the set-point of A6 stays 36.00 away from "
                                            "the cobot's joints"));
    EXPECT_EQ(controller->CallCount(Call::ServoMoveStart), 0);
    EXPECT_EQ(controller->CallCount(Call::ServoJ), 0);

    // Once the set-points stand at the joints the start goes ahead, streaming them.
    float const joints[6] = {1, 2, 3, 4, 5, 36};
    std::copy(std::begin(joints), std::end(joints), state.posJointSetPoint);
    // The refusal dropped the request, so correct set-points alone are not enough: the motors have
    // to be enabled again.
    protocol->EnableMotors(true);
    Cycle();
    EXPECT_EQ(controller->CallCount(Call::ServoMoveStart), 1);
    ASSERT_EQ(controller->CallCount(Call::ServoJ), 1);
    EXPECT_DOUBLE_EQ(controller->LastServoCommand().target.jointsDeg[5], 36.0);
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: Servo mode started at the cobot's joints 1.00 2.00 3.00 4.00 "
                                           "5.00 36.00"));
}

TEST_F(FairinoProtocol, FailedServoCallStopsTheExchangeAndEndsTheServoModeNextCycle) {
    Start();
    SetActualJoints({1, 2, 3, 4, 5, 6});
    StartServo();
    // The offsets in the debug line are set-point minus reported joint: 11 - 1 = 10.00 for the
    // first joint and 3.5 - 3 = 0.50 for the third.
    float const setPoints[6] = {11, 2, 3.5f, 4, 5, 6};
    std::copy(std::begin(setPoints), std::end(setPoints), state.posJointSetPoint);
    controller->SetResult(Call::ServoJ, -15);
    controller->ClearRecords();
    logs.Clear();
    Cycle();

    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not set target position: socket send failed"));
    EXPECT_TRUE(logs.Contains(Level::DEBUG, "Fairino: Offsets: 10.00 0.00 0.50 0.00 0.00 0.00"));
    EXPECT_EQ(controller->CallCount(Call::GetDO), 0); // no IO exchange in the failing cycle
    EXPECT_FALSE(protocol->IsMotionRequested());
    // The failing cycle clears the request but leaves the mode active; that is the combination for
    // which the next cycle ends the mode.
    EXPECT_TRUE(protocol->IsServoActive());
    EXPECT_TRUE(protocol->IsCommunicationError());
    // Code -15 is a communication failure, and while that mark is set the protocol reports no
    // connection, although nothing was disconnected.
    EXPECT_FALSE(protocol->GetConnectionStatus());

    controller->SetResult(Call::ServoJ, 0);
    Cycle();
    EXPECT_EQ(controller->CallCount(Call::ServoMoveEnd), 1);
    // Still the one failed call: the records were not cleared, and the ending cycle streams
    // nothing.
    EXPECT_EQ(controller->CallCount(Call::ServoJ), 1);
    EXPECT_FALSE(protocol->IsServoActive());
    EXPECT_EQ(controller->CallCount(Call::GetDO), 1);
    // The successful reads of that cycle cleared the communication-error mark.
    EXPECT_TRUE(protocol->GetConnectionStatus());
    EXPECT_FALSE(protocol->IsMotorsEnabled());
}

TEST_F(FairinoProtocol, FailedServoStartDropsTheRequestUntilTheMotorsAreSwitchedOnAgain) {
    Start();
    protocol->EnableMotors(true);
    controller->SetResult(Call::ServoMoveStart, 14);
    logs.Clear();
    // Three cycles, yet one start and one error: the failed start drops the request, so the two
    // cycles after it do not try again or fill the log.
    Cycle(3);
    EXPECT_EQ(controller->CallCount(Call::ServoMoveStart), 1);
    EXPECT_EQ(controller->CallCount(Call::ServoJ), 0);
    EXPECT_EQ(logs.Count(Level::ERROR), 1);
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not enable servo motion: execution failed"));
    EXPECT_FALSE(protocol->IsMotionRequested());
    // Code 14 is not one of the communication codes, so the link still counts as up, unlike after
    // the failed servo call.
    EXPECT_TRUE(protocol->GetConnectionStatus());

    controller->SetResult(Call::ServoMoveStart, 0);
    protocol->EnableMotors(true);
    Cycle();
    // The failed start and the new one make 2; no call is made until EnableMotors has set the
    // request again.
    EXPECT_EQ(controller->CallCount(Call::ServoMoveStart), 2);
    EXPECT_EQ(controller->CallCount(Call::ServoJ), 1);
    EXPECT_TRUE(protocol->IsMotorsEnabled());
}

TEST_F(FairinoProtocol, EnablingCallsRobotEnableOnlyWhileTheControllerReportsDisabled) {
    Start();
    Cycle(); // the controller reports disabled
    protocol->EnableMotors(true);
    // Enabling goes by the state read in the last cycle, which was disabled, hence this call.
    EXPECT_EQ(controller->CallCount(Call::RobotEnable), 1);
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: Robot is not enabled, enabling..."));
    EXPECT_TRUE(controller->IsEnabled());
    EXPECT_TRUE(protocol->IsOutputsActive());
    // This cycle also reads the enabled state back; the second EnableMotors below relies on that
    // reading to leave out RobotEnable.
    Cycle();
    EXPECT_TRUE(protocol->IsMotorsEnabled());

    // Enabled as reported: no second RobotEnable.
    protocol->ResetError();
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: Resetting errors"));
    // ResetError withdraws the motion request, and the cycle after it ends the servo mode.
    Cycle();
    EXPECT_FALSE(protocol->IsServoActive());
    EXPECT_TRUE(controller->IsEnabled()); // the robot itself stays enabled
    protocol->EnableMotors(true);
    // Still the call from the first enabling: the servo mode is started anew without touching the
    // robot's own enable.
    EXPECT_EQ(controller->CallCount(Call::RobotEnable), 1);
    Cycle();
    EXPECT_TRUE(protocol->IsServoActive());
}

TEST_F(FairinoProtocol, FailedRobotEnableIsLoggedAndTheRequestStandsAllTheSame) {
    Start();
    controller->SetResult(Call::RobotEnable, 99);
    protocol->EnableMotors(true);
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not enable robot: safety stop"));
    // A failed enable does not take the request back, so the next cycle may still try to start the
    // servo mode. The outputs become active through the call to EnableMotors, not through its
    // success.
    EXPECT_TRUE(protocol->IsMotionRequested());
    EXPECT_TRUE(protocol->IsOutputsActive());
}

// --- states and positions ----------------------------------------------------

TEST_F(FairinoProtocol, RealTimeStateBecomesTheModuleStatesAndValues) {
    Start(6);
    ExternalAxis axis;
    axis.canId = 0x40;
    protocol->AddExternalJoint(axis, -1);
    // The fields get different numbers, so that two of them mixed up on the way into the module
    // states would show.
    controller->UpdateState([](Fairino::ROBOT_STATE_PKG& package) {
        package.robotState = 4;
        package.mainCode = 5;
        package.subCode = 2;
        package.controllerValue = 7;
        package.servoErrorCode = 3;
        package.externalAxes[0] = {250.0, 9, 1, 1};
        for (int i = 0; i < 6; ++i) {
            package.driverTemperatures[i] = 30.0 + i;
            package.jointValues[i] = 0.5 * i;
        }
    });
    controller->SetEnabled(true);
    Cycle();

    auto const joint = StateOf(protocol->GetRobotAxis(2));
    ASSERT_NE(joint, nullptr);
    EXPECT_TRUE(joint->IsConnected());
    EXPECT_TRUE(joint->IsDragged());
    EXPECT_EQ(joint->GetMainErrorCode(), 5);
    EXPECT_EQ(joint->GetSubErrorCode(), 2);
    EXPECT_EQ(joint->GetControllerValue(), 7);
    EXPECT_EQ(joint->GetServoErrorCode(), 3);
    // The extension axis code 9 belongs to the external axis alone; a robot axis reports 0 for it.
    EXPECT_EQ(joint->GetExtensionAxisErrorCode(), 0);
    // Index 2 shows the per-joint values: temperature 30 + 2 = 32 and joint value 0.5 * 2 = 1.0.
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(2)->boardTemperature, 32.0);
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(2)->protocolValues[0], 1.0);
    EXPECT_TRUE(protocol->GetRobotAxis(2)->ready);
    EXPECT_TRUE(protocol->IsDragged());

    auto const external = protocol->GetExternalAxis(0);
    EXPECT_EQ(StateOf(external)->GetExtensionAxisErrorCode(), 9);
    EXPECT_DOUBLE_EQ(external->actualPosition, 250.0);
    EXPECT_TRUE(external->referenced);
    EXPECT_TRUE(external->ready);

    // Sized by ModuleSlots because the values are placed by module slot; the robot axes come
    // first, so index 5 holds the sixth joint with 30 + 5 = 35.
    float board[HardwareProtocol::ModuleSlots];
    float motor[HardwareProtocol::ModuleSlots];
    protocol->GetTemperatures(board, motor);
    EXPECT_FLOAT_EQ(board[5], 35.0f);

    auto const states = protocol->GetModuleStates();
    EXPECT_EQ(states.robotAxes.size(), 6u);
    EXPECT_EQ(states.externalAxes.size(), 1u);
    EXPECT_EQ(states.ioModules.size(), 2u);
    EXPECT_TRUE(states.toolAxes.empty());
    EXPECT_FALSE(states.baseModule.has_value());
    EXPECT_EQ(states.robotAxes[0]->GetStatusCode(), protocol->GetRobotAxis(0)->GetState()->GetStatusCode());
}

TEST_F(FairinoProtocol, WhileDisconnectedEveryModuleReportsNotConnectedAndTheCycleCallsNothing) {
    protocol->Init("Robbie", "FR5", WriteIni(BusIni(6, "reenable")));
    EXPECT_FALSE(protocol->GetConnectionStatus());
    // The modules exist from Init on, so the lists have their full length without a connection,
    // and the entries then say that the bus is dead.
    auto const states = protocol->GetModuleStates();
    ASSERT_EQ(states.robotAxes.size(), 6u);
    ASSERT_EQ(states.ioModules.size(), 2u);
    for (auto const& entry : states.robotAxes) {
        EXPECT_TRUE(entry->IsBusDead());
    }
    EXPECT_TRUE(states.ioModules[1]->IsBusDead());
    EXPECT_FALSE(protocol->IsDragged());
    Cycle();
    // The cycle stops before its first read, so an unconnected controller sees no traffic.
    EXPECT_EQ(controller->CallCount(Call::GetRobotRealTimeState), 0);
}

TEST_F(FairinoProtocol, FailedReadsKeepTheStatesOrEndTheCycle) {
    Start();
    SetActualJoints({1, 2, 3, 4, 5, 6});
    Cycle();
    auto const before = protocol->GetRobotAxis(0)->GetState();

    // A failed state read keeps the states; the cycle goes on.
    controller->SetResult(Call::GetRobotRealTimeState, 14);
    controller->ClearRecords();
    Cycle();
    // This compares pointers, not contents: after a failed read the very same state object must
    // still be in place.
    EXPECT_EQ(protocol->GetRobotAxis(0)->GetState(), before);
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not get robot state: execution failed"));
    // The joints and the outputs are still read in this cycle: unlike the joint read below, a
    // failed state read does not cut it short.
    EXPECT_EQ(controller->CallCount(Call::GetActualJointPosDegree), 1);
    EXPECT_EQ(controller->CallCount(Call::GetDO), 1);
    controller->SetResult(Call::GetRobotRealTimeState, 0);

    // A failed joint read ends the cycle and marks a communication failure.
    controller->SetResult(Call::GetActualJointPosDegree, -2);
    controller->ClearRecords();
    // New joints while the read fails: the 1.0 checked below shows that the old position was kept,
    // and the 9.0 after the recovery that the new one was then taken.
    SetActualJoints({9, 9, 9, 9, 9, 9});
    // With the request set, a cycle that went on after the failed read would call ServoMoveStart;
    // a count of 0 shows that it stopped before the servo step.
    protocol->EnableMotors(true);
    Cycle();
    // A communication failure is logged once, as the loss of the link.
    EXPECT_TRUE(logs.ContainsPrefix(Level::ERROR, "Fairino: Lost the link to the cobot controller (Could not get "
                                                  "actual joint positions socket communication failed)"));
    EXPECT_EQ(controller->CallCount(Call::ServoMoveStart), 0);
    EXPECT_EQ(controller->CallCount(Call::GetDO), 0);
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(0)->actualPosition, 1.0);
    EXPECT_FALSE(protocol->GetConnectionStatus());
    auto const states = protocol->GetModuleStates();
    EXPECT_TRUE(states.robotAxes[0]->IsBusDead());

    // The next successful reads clear the mark.
    controller->SetResult(Call::GetActualJointPosDegree, 0);
    Cycle();
    EXPECT_TRUE(protocol->GetConnectionStatus());
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(0)->actualPosition, 9.0);
}

// All zeros is a pose of the cobot (the arm stretched): a controller that
// answered its state and its joints has reported it.
TEST_F(FairinoProtocol, PositionIsAvailableOnceTheControllerAnsweredItsStateAndJoints) {
    Start();
    // The joint read succeeds and gives zeros while the state read fails, so zeros alone do not
    // count as a reported pose.
    controller->SetResult(Call::GetRobotRealTimeState, 14);
    Cycle();
    EXPECT_FALSE(protocol->IsPositionAvailable()); // all zeros without a state: no answer yet
    // The state read still fails here. A joint away from zero, even by 0.001, is enough on its own
    // to show that the controller answered.
    SetActualJoints({0, 0, 0, 0, 0, -0.001});
    Cycle();
    EXPECT_TRUE(protocol->IsPositionAvailable());

    Rebuild();
    Start();
    // Here the joints are all zero, but both reads succeed, which makes the zero pose a reported
    // one.
    Cycle();
    EXPECT_TRUE(protocol->IsPositionAvailable());
    controller->SetResult(Call::GetActualJointPosDegree, -2);
    Cycle();
    EXPECT_TRUE(protocol->IsPositionAvailable()); // never marked unavailable again
}

TEST_F(FairinoProtocol, GetJointsCopiesSixJointsAndThreeExternalAxes) {
    Start();
    // Four axes, while the joint array has room for three behind the six joints. The fourth is
    // updated in its module, to 103, but not copied into the robot state.
    for (int id = 0; id < 4; ++id) {
        ExternalAxis axis;
        axis.canId = 0x40 + id;
        protocol->AddExternalJoint(axis, -1);
    }
    SetActualJoints({1, 2, 3, 4, 5, 6});
    controller->UpdateState([](Fairino::ROBOT_STATE_PKG& package) {
        for (int k = 0; k < 4; ++k) {
            package.externalAxes[k].position = 100.0 + k;
        }
    });
    Cycle();
    protocol->GetJoints(&state);
    float const expected[9] = {1, 2, 3, 4, 5, 6, 100, 101, 102};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(state.posJointCurrent[i], expected[i]) << i;
    }
    EXPECT_DOUBLE_EQ(protocol->GetExternalAxis(3)->actualPosition, 103.0);
}

// --- external axes and referencing -------------------------------------------

TEST_F(FairinoProtocol, ExternalAxesAreAppendedUpdatedReplacedAndRemoved) {
    Start();
    ExternalAxis first;
    first.canId = 0x40;
    first.gearScale = 10.0;
    first.maxVelocity = 90.0;
    ExternalAxis second = first;
    second.canId = 0x41;
    protocol->AddExternalJoint(first, -1);
    // Slot 7 is not created: the axis lands right behind the first one, at index 1, as the log
    // line and the count of 2 show.
    protocol->AddExternalJoint(second, 7);
    EXPECT_TRUE(logs.Contains(Level::INFO, "   External Joint 0: Type position"));
    EXPECT_TRUE(logs.Contains(Level::INFO, "   External Joint 1: Type position"));
    ASSERT_EQ(protocol->GetExternalAxisCount(), 2u);
    EXPECT_DOUBLE_EQ(protocol->GetExternalAxis(0)->maxVelocity, 90.0);

    // Same identifier: the module, its state and values stay; mode and gear scale change.
    auto const kept = protocol->GetExternalAxis(0);
    // Set by hand as a marker. No cycle runs in this test, so 42 is still there later only if the
    // module object itself was kept.
    kept->actualPosition = 42.0;
    auto const keptState = kept->GetState();
    ExternalAxis update = first;
    update.jointMode = ExternalAxis::Torque;
    update.gearScale = 20.0;
    update.maxVelocity = 5.0;
    protocol->AddExternalJoint(update, 0);
    EXPECT_TRUE(logs.Contains(Level::INFO, "   Updating External Joint 0: Type torque"));
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Adding external axis in torque mode is not supported"));
    // Pointer comparison: the identifier 0x40 is the same, so the module is updated in place and
    // code that holds on to it keeps a valid view.
    EXPECT_EQ(protocol->GetExternalAxis(0), kept);
    EXPECT_EQ(kept->GetState(), keptState);
    EXPECT_DOUBLE_EQ(kept->actualPosition, 42.0);
    EXPECT_EQ(kept->motionMode, AxisModule::MotionModeTorque);
    EXPECT_DOUBLE_EQ(kept->gearScale, 20.0);
    // The update asked for 5, but the maximum velocity is not taken over; the value from adding
    // the axis stays.
    EXPECT_DOUBLE_EQ(kept->maxVelocity, 90.0);

    // Another identifier: replaced.
    ExternalAxis other = first;
    other.canId = 0x50;
    other.jointMode = ExternalAxis::Velocity;
    protocol->AddExternalJoint(other, 0);
    EXPECT_TRUE(logs.Contains(Level::INFO, "   Replacing External Joint 0: Type velocity"));
    EXPECT_NE(protocol->GetExternalAxis(0), kept);
    EXPECT_EQ(protocol->GetExternalAxis(0)->motionMode, AxisModule::MotionModeVelocity);

    // Out of range removes nothing and says nothing; -1 removes the last.
    logs.Clear();
    protocol->RemoveExternalJoint(5);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 2u);
    EXPECT_TRUE(logs.Fetch().empty());
    protocol->RemoveExternalJoint(-1);
    // After the replacement the list is 0x50, 0x41, so the last one is 0x41.
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: Removing external axis with ID 0x41"));
    ASSERT_EQ(protocol->GetExternalAxisCount(), 1u);
    protocol->RemoveExternalJoint(0);
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
    protocol->RemoveExternalJoint(-1); // none left: nothing
    EXPECT_THROW(protocol->GetExternalAxis(0), std::out_of_range);
    // A plain try block instead of EXPECT_THROW, because the text is checked as well. Six axes
    // have the indices 0 to 5, so 6 is the first invalid one.
    try {
        protocol->GetRobotAxis(6);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "tried to access invalid robot axis number");
    }
    EXPECT_THROW(protocol->GetDigitalIOModule(2), std::out_of_range);
}

TEST_F(FairinoProtocol, ReferencingOnlyReportsAndLogsEachChangeOnce) {
    Start();
    ExternalAxis axis;
    axis.canId = 0x40;
    protocol->AddExternalJoint(axis, -1);
    logs.Clear();
    protocol->ReferenceSingleJoint(protocol->GetRobotAxis(0));
    EXPECT_TRUE(
        logs.Contains(Level::INFO, "Fairino: Referencing for main axes is not possible, check the robot's manual."));
    // The request on a main axis gives two entries. The change to referenced adds the third, and
    // the second CheckReferencingStatus, which finds no change, adds none.
    EXPECT_EQ(logs.Count(Level::INFO), 2); // not referenced, as the mark already says
    controller->UpdateState([](Fairino::ROBOT_STATE_PKG& package) { package.externalAxes[0].referenced = 1; });
    Cycle();
    protocol->CheckReferencingStatus();
    protocol->CheckReferencingStatus();
    EXPECT_TRUE(logs.Contains(Level::INFO, "Fairino: robot is referenced now"));
    EXPECT_EQ(logs.Count(Level::INFO), 3);
    // One cycle reads the controller's 16 inputs one by one. Start runs no cycle, so 16 shows that
    // the referencing calls caused no further reads.
    EXPECT_EQ(controller->CallCount(Call::GetDI), 16); // nothing but the cycle talked to the cobot
}

// --- return codes ------------------------------------------------------------

TEST(FairinoReturnCodes, TextsAndCommunicationClasses) {
    struct Case {
        int code;
        char const* text;
        bool communication;
    };
    // The communication codes are no plain range: -14 lies between -15 and -4, and -1 is negative
    // too, but neither counts as a loss of communication. Codes without a text of their own, such
    // as 17 and -20, are reported by their number.
    Case const cases[] = {
        {-16, "socket receive failed", true},
        {-15, "socket send failed", true},
        {-14, "could not open file", false},
        {-4, "XMLRPC interface execution failed, please contact after-sales engineer", true},
        {-3, "XMLRPC communication failed, please check the network connection", true},
        {-2, "socket communication failed", true},
        {-1, "other error", false},
        {0, "success", false},
        {30, "non-resettable fault, please power-cycle the control box", false},
        {130, "point table does not exist", false},
        {17, "unknown error 17", false},
        {-20, "unknown error -20", false},
    };
    HardwareProtocolFairino protocol(std::make_unique<Fairino::FRRobotSimulated>());
    for (auto const& c : cases) {
        EXPECT_EQ(HardwareProtocolFairino::TranslateFRAPIReturnCodes(c.code), c.text) << c.code;
        // Marking first makes the check stricter: an ordinary code, even an error such as 30, has
        // to clear the mark, not merely leave it unset.
        protocol.CheckAPIReturnCode(-2); // marked
        protocol.CheckAPIReturnCode(c.code);
        EXPECT_EQ(protocol.IsCommunicationError(), c.communication) << c.code;
    }
}

// --- digital IO --------------------------------------------------------------

TEST_F(FairinoProtocol, InactiveOutputsFollowTheControllerAndAreWrittenOnceEnabled) {
    Start();
    // 0x8001 is 0x8000 + 0x0001, bits 15 and 0.
    controller->SetOutputs(0x8001); // outputs 0 and 15, set by the controller itself
    bool outputs[64]{};
    outputs[3] = true;
    protocol->SetDigitalOutputs(outputs);
    // While the outputs are inactive the cycle copies the controller's outputs over the requests,
    // so the request for output 3 is gone after it.
    Cycle();
    EXPECT_TRUE(controller->OutputWrites().empty());

    // From the first enable on the requests are written; they now mirror the controller.
    protocol->EnableMotors(true);
    Cycle();
    // Writing is now switched on, but the requests equal the controller's 0x8001, so there is no
    // difference to write and the outputs do not jump when the motors are enabled.
    EXPECT_TRUE(controller->OutputWrites().empty());
    EXPECT_EQ(controller->GetOutputs(), 0x8001);

    bool none[64]{};
    protocol->SetDigitalOutputs(none);
    Cycle();
    // The first three fields of a write are the tool mark, the channel and the value. Two outputs
    // were on and are now requested off, so channels 0 and 15 are written with 0, in that order;
    // the other fourteen already agree.
    std::vector<Write> const expected = {{false, 0, 0, 0, 1}, {false, 15, 0, 0, 1}};
    EXPECT_EQ(controller->OutputWrites(), expected);
    EXPECT_EQ(controller->GetOutputs(), 0);
}

TEST_F(FairinoProtocol, ActiveOutputsWriteOnlyTheChangedChannels) {
    // With "Always" the requests are written without the motors having been enabled.
    Start(6, "Always");
    bool outputs[64]{};
    outputs[3] = true;
    outputs[20] = true;
    outputs[17] = true; // no channel of the cobot
    outputs[40] = true;
    protocol->SetDigitalOutputs(outputs);
    Cycle();
    // Output 20 becomes channel 20 - 20 = 0 of the tool. Outputs 17 and 40 lie outside both
    // modules and lead to no write.
    std::vector<Write> const first = {{false, 3, 1, 0, 1}, {true, 0, 1, 0, 1}};
    EXPECT_EQ(controller->OutputWrites(), first);
    EXPECT_EQ(controller->GetOutputs(), 0x0008);
    EXPECT_EQ(controller->GetToolOutputs(), 0x1);

    controller->ClearRecords();
    // The requests stay as they are, but the cycle compares them with what the controller reports
    // and finds nothing to change.
    Cycle(2);
    EXPECT_TRUE(controller->OutputWrites().empty());

    outputs[3] = false;
    outputs[21] = true;
    protocol->SetDigitalOutputs(outputs);
    Cycle();
    // Output 3 goes off on the controller, and output 21 goes on as tool channel 21 - 20 = 1;
    // output 20 did not change and is left out.
    std::vector<Write> const second = {{false, 3, 0, 0, 1}, {true, 1, 1, 0, 1}};
    EXPECT_EQ(controller->OutputWrites(), second);
}

TEST_F(FairinoProtocol, UnreadableOutputsAreWrittenAgainWithoutMarkingTheConnection) {
    Start(6, "always");
    bool outputs[64]{};
    outputs[3] = true;
    outputs[7] = true;
    protocol->SetDigitalOutputs(outputs);
    Cycle();
    controller->ClearRecords();
    // Without a reading the controller's outputs count as off. Outputs 3 and 7 are requested on,
    // so they differ and are written again although they are set; the others are requested off and
    // are not written.
    controller->SetResult(Call::GetDO, -2);
    Cycle();
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not get digital outputs: socket communication failed"));
    std::vector<Write> const expected = {{false, 3, 1, 0, 1}, {false, 7, 1, 0, 1}};
    EXPECT_EQ(controller->OutputWrites(), expected);
    // Code -2 is a communication code, but the IO calls do not feed the communication mark, so the
    // servo exchange is not declared lost because of a failed output read.
    EXPECT_TRUE(protocol->GetConnectionStatus());

    controller->SetResult(Call::SetDO, 75);
    Cycle();
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not set digital outputs: channel error"));
    // Two writes from the cycle before and two from this one: the records were not cleared and
    // GetDO still fails. The error on channel 3 does not keep channel 7 from being tried.
    EXPECT_EQ(controller->OutputWrites().size(), 4u); // each channel tried, failures go on
}

TEST_F(FairinoProtocol, InputsAreMappedAndAFailedChannelKeepsItsValue) {
    Start();
    // 0xA021 is 0x8000 + 0x2000 + 0x0020 + 0x0001, bits 15, 13, 5 and 0. The tool's 0x2 is its bit
    // 1, which maps to channel 20 + 1 = 21.
    controller->SetInputs(0xA021); // inputs 0, 5, 13, 15
    controller->SetToolInputs(0x2);
    Cycle();
    bool inputs[64];
    // Filled with true beforehand, so a channel that GetDigitalInputs left untouched would show:
    // channels without a module have to come back as false.
    std::fill(std::begin(inputs), std::end(inputs), true);
    protocol->GetDigitalInputs(inputs);
    for (int c = 0; c < 64; ++c) {
        bool const expected = c == 0 || c == 5 || c == 13 || c == 15 || c == 21;
        EXPECT_EQ(inputs[c], expected) << c;
    }

    controller->SetInputs(0);
    // One channel fails while the other inputs go to 0, so the kept value of channel 5 stands out
    // from the fresh ones around it.
    controller->SetInputResult(5, -2);
    logs.Clear();
    Cycle();
    protocol->GetDigitalInputs(inputs);
    EXPECT_TRUE(inputs[5]);
    EXPECT_FALSE(inputs[0]);
    EXPECT_FALSE(inputs[15]);
    EXPECT_EQ(logs.Count(Level::ERROR), 1);
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not get digital inputs: socket communication failed"));
    EXPECT_TRUE(protocol->GetConnectionStatus());

    controller->SetResult(Call::GetToolDI, 3);
    Cycle();
    EXPECT_TRUE(logs.Contains(Level::ERROR, "Fairino: Could not get tool digital inputs: incorrect parameter number"));
    protocol->GetDigitalInputs(inputs);
    // The failed tool read keeps the earlier value of channel 21, just as for a single controller
    // input.
    EXPECT_TRUE(inputs[21]);
}

// --- threads -----------------------------------------------------------------

class FairinoProtocolThread : public FairinoProtocol {};

TEST_F(FairinoProtocolThread, CycleSkipsWithoutBlockingWhileACommandHoldsTheModuleLists) {
    Start();
    SetActualJoints({1, 2, 3, 4, 5, 6});
    // The two promises fix the order: `locked` says that the other thread holds the mutex, and
    // `release` keeps it held until the cycle and GetJoints have returned. A cycle that waited for
    // the mutex would never reach the release, and the test would hang.
    std::promise<void> locked;
    std::promise<void> release;
    std::thread command([&] {
        std::lock_guard lock(protocol->GetMutex());
        locked.set_value();
        release.get_future().wait();
    });
    locked.get_future().wait();
    // A marker that GetJoints has to leave alone while it cannot get at the module lists.
    state.posJointCurrent[0] = -1.0f;
    Cycle();
    protocol->GetJoints(&state);
    release.set_value();
    command.join();

    EXPECT_EQ(controller->CallCount(Call::GetRobotRealTimeState), 0);
    EXPECT_FLOAT_EQ(state.posJointCurrent[0], -1.0f);
    // With the mutex free again the next cycle reads the joints as usual, so a skipped cycle costs
    // one exchange and nothing more.
    Cycle();
    protocol->GetJoints(&state);
    EXPECT_FLOAT_EQ(state.posJointCurrent[0], 1.0f);
}

TEST_F(FairinoProtocolThread, CommandsAndIOFromOtherThreadsDuringTheCycle) {
    Start();
    SetActualJoints({1, 2, 3, 4, 5, 6});
    std::atomic<bool> running{true};
    std::thread cycle([&] {
        // The cycle thread uses a robot state of its own, because the fixture's `state` has no
        // lock.
        DataTypes::RobotState cycleState;
        for (int i = 0; i < 300; ++i) {
            protocol->SetJoints(cycleState);
            protocol->GetJoints(&cycleState);
            (void)protocol->GetModuleStates();
            (void)protocol->IsDragged();
        }
        running = false;
    });
    bool outputs[64]{};
    bool inputs[64]{};
    ExternalAxis axis;
    axis.canId = 0x40;
    // Stops after 300 rounds or as soon as the cycle thread is done, so the commands run while
    // there is a cycle to disturb.
    for (int i = 0; running && i < 300; ++i) {
        outputs[i % 16] = !outputs[i % 16];
        protocol->SetDigitalOutputs(outputs);
        protocol->GetDigitalInputs(inputs);
        protocol->EnableMotors(i % 2 == 0);
        // The axis is added and removed within one round, so the lists keep changing under the
        // cycle, but the count is back at 0 after any number of rounds.
        protocol->AddExternalJoint(axis, -1);
        protocol->RemoveExternalJoint(-1);
        (void)protocol->GetConnectionStatus();
        (void)protocol->IsMotorsEnabled();
    }
    cycle.join();
    // The one value that is certain after this interleaving. Beyond it the test can fail through a
    // deadlock, a crash or the report of a thread sanitizer.
    EXPECT_EQ(protocol->GetExternalAxisCount(), 0u);
}

// The cycle's exchange against a status reader on another thread: the
// module values and states the cycle writes from the controller's real-time
// state are read whole.
class FairinoProtocolConcurrency : public FairinoProtocol {};

TEST_F(FairinoProtocolConcurrency, StatusReadersMeetTheCycleExchangeWithoutRaces) {
    Start(6);
    ExternalAxis axis;
    axis.canId = 0x40;
    protocol->AddExternalJoint(axis, -1);
    // Two real-time states the controller alternates between.
    auto report = [&](double value, bool referenced) {
        controller->UpdateState([&](Fairino::ROBOT_STATE_PKG& package) {
            package.externalAxes[0] = {value, 0, 1, static_cast<uint8_t>(referenced ? 1 : 0)};
            for (int i = 0; i < 6; ++i) {
                package.driverTemperatures[i] = value;
            }
        });
        // The real-time state and the joints are set in two steps, so a cycle may read 20 from one
        // and 10 from the other. The checks therefore accept a value by itself and do not require
        // the two to match.
        Fairino::JointPos joints;
        std::fill(std::begin(joints.jointsDeg), std::end(joints.jointsDeg), value);
        controller->SetJoints(joints);
    };
    // 10 and 20 are the reported values and 0 is what the modules hold before the first exchange;
    // anything else would be a value read half written.
    auto expected = [](double value) { return value == 0.0 || value == 10.0 || value == 20.0; };
    report(10.0, true);
    controller->SetEnabled(true);

    std::atomic<bool> stop{false};
    std::atomic<int> cycles{0};
    std::atomic<int> readerRounds{0};
    // Collects the failures of both worker threads, to be evaluated on the test's thread after
    // they have been joined.
    Hardware::Test::WorkerChecks checks;
    std::thread cycle([&] {
        DataTypes::RobotState local;
        while (!stop.load()) {
            protocol->SetJoints(local);
            protocol->GetJoints(&local);
            // Index 0 is the first joint and index 6 the first external axis, so both sources of
            // positions are covered.
            TARVIK_WORKER_CHECK(checks, expected(local.posJointCurrent[0]) && expected(local.posJointCurrent[6]));
            ++cycles;
        }
    });
    std::thread reader([&] {
        while (!stop.load()) {
            auto const external = protocol->GetExternalAxis(0);
            TARVIK_WORKER_CHECK(checks, expected(external->actualPosition));
            TARVIK_WORKER_CHECK(checks, expected(protocol->GetRobotAxis(5)->actualPosition));
            float board[HardwareProtocol::ModuleSlots];
            float motor[HardwareProtocol::ModuleSlots];
            protocol->GetTemperatures(board, motor);
            TARVIK_WORKER_CHECK(checks, expected(board[0]) && expected(board[5]));
            bool referenced[HardwareProtocol::ModuleSlots]{};
            bool all = false;
            protocol->GetReferenceStatus(referenced, all);
            // The joints are referenced from the start, so the overall mark depends on the
            // external axis at index 6 alone. Both come from a single call and must agree, even
            // while the controller's report flips between calls.
            TARVIK_WORKER_CHECK(checks, all == referenced[6] && referenced[0]);
            TARVIK_WORKER_CHECK(checks, protocol->GetModuleStates().robotAxes.size() == 6);
            (void)protocol->GetCombinedState();
            (void)protocol->IsReferencing();
            (void)protocol->IsDragged();
            (void)protocol->IsMotorsEnabled();
            ++readerRounds;
        }
    });
    // At least 100 rounds, and on until both threads have made 100 of their own, so a thread that
    // is slow to start still overlaps with the changes.
    for (int round = 0; round < 100 || cycles.load() < 100 || readerRounds.load() < 100; ++round) {
        // Even rounds report 20 and referenced, odd rounds 10 and not referenced; the motors are
        // switched in the same rhythm, so the servo mode starts and ends under the readers too.
        report(round % 2 == 0 ? 20.0 : 10.0, round % 2 == 0);
        protocol->EnableMotors(round % 2 == 0);
        std::this_thread::yield();
    }
    stop = true;
    cycle.join();
    reader.join();

    EXPECT_EQ(checks.Failures(), 0) << "first: " << checks.First();
    // With both threads joined, one last report and one cycle on this thread give fixed values to
    // compare, whatever the interleaving before left behind.
    report(20.0, true);
    Cycle();
    EXPECT_DOUBLE_EQ(protocol->GetExternalAxis(0)->actualPosition, 20.0);
    EXPECT_DOUBLE_EQ(protocol->GetRobotAxis(5)->actualPosition, 20.0);
    EXPECT_TRUE(protocol->IsReferenced());
}

} // namespace
} // namespace Tarvik::Hardware
