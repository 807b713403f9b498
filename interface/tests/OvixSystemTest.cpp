// The SYSTEM, CANBridge, AUDIO, KINEMATIC, INFO and QUIT groups over a real
// loopback connection with the simulated arm behind the server.

#include "interface/tests/OvixTestSupport.h"

#include "project/ProjectManager.h"
#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "peripherals/SoundSingleton.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::OvixSystem;
using Test::OvixTestClient;
using Test::WaitUntil;

// The second connection sends every request while the first merely keeps the active role, so each
// answer shows that reading needs no role.
TEST(OvixSystemGroup, QueriesAnswerEveryClient) {
    OvixSystem system;
    auto active = system.Connect();
    auto passive = system.Connect();
    DataTypes::RobotState state;
    // Board values differ per module (20.5, 21.5 and so on), so a swapped or repeated module would
    // show in the reply. The motor value is negative to check that the sign is kept.
    for (int i = 0; i < DataTypes::RobotState::ModuleCount; ++i) {
        state.temperatureBoard[i] = 20.5f + static_cast<float>(i);
        state.temperatureMotor[i] = -1.25f;
    }
    // The temperatures reach the server only through this published state, so it has to be handed
    // over before the first request is sent.
    system.manager->CallSetCurrentPos(state);
    std::string board = "INFO BoardTemp ";
    std::string motor = "INFO MotorTemp ";
    for (int i = 0; i < DataTypes::RobotState::ModuleCount; ++i) {
        std::ostringstream value;
        // Fixed notation prints six decimals, so the first board value becomes "20.500000 ". The
        // trailing blank counts, because WaitForText compares the whole text.
        value << std::fixed << (20.5 + i) << ' ';
        board += value.str();
        motor += "-1.250000 ";
    }
    passive->Send(1, "SYSTEM GetBoardTemp");
    EXPECT_TRUE(passive->WaitForText(board));
    passive->Send(2, "SYSTEM GetMotorTemp");
    EXPECT_TRUE(passive->WaitForText(motor));
    passive->Send(3, "SYSTEM GetDataDirectory");
    EXPECT_TRUE(passive->WaitForText("INFO DataDirectory " + (system.dir / "Data").string()));
    passive->Send(4, "SYSTEM GetPlatform");
    EXPECT_TRUE(passive->WaitForPrefix("INFO Platform Linux "));

    // Index 1 is the server side of the second connection. Four answered requests have not marked
    // it as identified, because none of them was a Hello.
    auto const server = system.manager->GetInstances().at(1);
    EXPECT_FALSE(server->helloReceived);
    // Asking for the project file marks the client as identified without a Hello and sets its
    // major version to 14. No reply is awaited here, so the flag, which the server sets on its own
    // time, has to be polled.
    passive->Send(5, "SYSTEM GetProjectFile");
    EXPECT_TRUE(WaitUntil([&] { return server->helloReceived.load(); }));
    EXPECT_EQ(server->clientVersionMajor.load(), 14);
}

// The CAN bridge belongs to the client that switched it on: only that one
// receives bridged frames, and only its frames that the bus can carry are sent.
class OvixCanBridge : public ::testing::Test {
protected:
    // The memory-backed CAN protocol takes the place of the simulated one before any client
    // connects, so no connection ever works with the old one. The bus stays reachable for the
    // tests, which read from it the frames that were written.
    OvixCanBridge() {
        bus = std::make_shared<Hardware::CanBusMemory>();
        can = std::make_shared<Hardware::CANInterfaceMemory>(bus);
        can->Connect();
        simulated = system.robot->hardwareProtocol;
        system.robot->hardwareProtocol = std::make_shared<Hardware::HardwareProtocolBvkCANV2>(can);
        first = system.Connect();
        second = system.Connect();
    }
    // Both clients go first, and the wait lets the server drop their connections before the
    // protocol is exchanged. Otherwise a connection still handling a message could use the pointer
    // while it changes.
    ~OvixCanBridge() override {
        first.reset();
        second.reset();
        WaitUntil([&] { return system.Registered() == 0; });
        system.robot->hardwareProtocol = simulated;
    }
    // The mode is one value for the whole process, not one per connection, so it tells that some
    // client has the bridge on but not which.
    static bool BridgeOn() { return StateSingleton::m_Instance.opMode.load() == CAN_BRIDGE; }

    // Declared before the system, so it is built first and destroyed last, and lines logged while
    // the server starts or stops are captured too.
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    std::shared_ptr<Hardware::CanBusMemory> bus;
    std::shared_ptr<Hardware::CANInterfaceMemory> can;
    std::shared_ptr<Hardware::HardwareProtocol> simulated;
    std::unique_ptr<OvixTestClient> first;
    std::unique_ptr<OvixTestClient> second;
};

TEST_F(OvixCanBridge, FramesGoOnlyToTheClientThatSwitchedItOn) {
    // The second, later connection takes the active role and the bridge.
    first->Send(1, "CMD SetActive false");
    // The two connections send independently of each other. Waiting for this reply makes sure that
    // the role is free before the second client asks for it.
    ASSERT_TRUE(first->WaitForText("CMD Active false"));
    second->Send(1, "CMD SetActive true");
    ASSERT_TRUE(second->WaitForText("CMD Active true"));
    first->Send(2, "CANBridge SwitchOn");
    // The refusal has to arrive before the mode is checked; an earlier look could find the bridge
    // off only because the request was still on its way.
    EXPECT_TRUE(first->WaitForText("CMDERROR 2 client is passive"));
    EXPECT_FALSE(BridgeOn());
    second->Send(2, "CANBridge SwitchOn");
    ASSERT_TRUE(WaitUntil(BridgeOn));

    unsigned char const data[2]{7, 8};
    // The identifier 0x301 is 769 in decimal, which is how the bridged text shows it.
    Hardware::CanMessage const frame(Hardware::CanId(0x301), 2, data, std::chrono::steady_clock::now());
    // The return value tells whether the bridge took the frame: true here, false for the same
    // frame once the bridge is off.
    EXPECT_TRUE(system.manager->OnCANMessageReceived(frame));
    auto const bridged = second->WaitForPrefix("CANBridge Msg ");
    ASSERT_TRUE(bridged);
    // The text lists eight data bytes whatever the length, so the two real ones, 7 and 8, are
    // followed by six zeros. Only the start is compared; what follows the data is left open.
    EXPECT_EQ(bridged->text.rfind("CANBridge Msg ID 769 Len 2 Data 7 8 0 0 0 0 0 0 ", 0), 0u);
    // This request serves as a fence. Once its reply is in, a frame bridged to this client earlier
    // would have been read as well, so the search through Received() is conclusive.
    first->Send(3, "CMD GetVersion");
    ASSERT_TRUE(first->WaitForPrefix("INFO Version "));
    for (auto const& received : first->Received()) {
        EXPECT_EQ(received.text.rfind("CANBridge", 0), std::string::npos);
    }

    second->Send(3, "CANBridge SwitchOff");
    // Switching is not confirmed by a frame that the test waits for, so the mode itself is polled
    // before the next frame is offered.
    ASSERT_TRUE(WaitUntil([] { return !BridgeOn(); }));
    EXPECT_FALSE(system.manager->OnCANMessageReceived(frame)); // back to the protocol
}

TEST_F(OvixCanBridge, MessagesAreSentOnlyInBridgeModeAndWithinTheBusLimits) {
    // The message is well formed and the sender is active, so the mode alone is the reason for the
    // refusal. It shows in the log, under connection number 1.
    first->Send(1, "CANBridge Msg ID 1537 Len 2 Data 1 2 0 0 0 0 0 0");
    EXPECT_TRUE(WaitUntil([&] {
        return logs.Contains(LogLevel::ERROR,
                             "Ovix-Server 1: Request to send CAN message: switch to CANBridge mode first!");
    }));
    first->Send(2, "CANBridge SwitchOn");
    ASSERT_TRUE(WaitUntil(BridgeOn));
    first->Send(3, "CANBridge SwitchOn"); // no effect the second time
    // The fields id, length and data are compared only where sent is true; the refused cases leave
    // them at zero and empty.
    struct Case {
        char const* message;
        bool sent;
        unsigned id;
        unsigned length;
        std::vector<unsigned> data;
    };
    // Data values are cut to their low byte: 257 becomes 1 and -1 becomes 255. The identifier may
    // reach 2047, the largest 11-bit value, and 2048 is refused. Length 0 is a valid frame, while
    // 9, -1 and a missing ID send nothing.
    Case const cases[] = {
        {"ID 1537 Len 2 Data 1 2 0 0 0 0 0 0", true, 1537, 2, {1, 2}},
        {"ID 16 Len 8 Data 257 2 3 4 5 6 7 -1", true, 16, 8, {1, 2, 3, 4, 5, 6, 7, 255}},
        {"ID 2047 Len 0 Data", true, 2047, 0, {}},
        {"ID 2048 Len 2 Data 1 2 0 0 0 0 0 0", false, 0, 0, {}},
        {"ID 5 Len 9 Data 1 2 3 4 5 6 7 8", false, 0, 0, {}},
        {"ID 5 Len -1 Data 1", false, 0, 0, {}},
        {"Len 2 Data 1 2", false, 0, 0, {}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.message);
        // Cleared for each case, so that the count below covers this message alone and not the
        // frames of earlier cases.
        bus->ClearWrittenFrames();
        first->Send(4, std::string("CANBridge Msg ") + c.message);
        // A query after the message: once it is answered, the message was handled.
        first->Send(5, "AUDIO Status");
        ASSERT_TRUE(first->WaitForPrefix("AUDIO IsMuted "));
        auto const written = bus->GetWrittenFrames();
        // An assertion that ends the test, because the next step reads the first element.
        ASSERT_EQ(written.size(), c.sent ? 1u : 0u);
        if (c.sent) {
            Hardware::CanMessage const& sent = written[0].frame;
            EXPECT_EQ(sent.GetId().GetValue(), c.id);
            ASSERT_EQ(sent.GetLength(), c.length);
            // Only the bytes within the length are compared. The first case lists eight values in
            // its request but sends just 1 and 2.
            for (unsigned i = 0; i < c.length; ++i) {
                EXPECT_EQ(sent.GetData()[i], c.data[i]);
            }
        }
    }
    // An unknown word is logged with the whole frame, including its id and the start and end
    // markers.
    first->Send(6, "CANBridge Bogus");
    EXPECT_TRUE(WaitUntil([&] {
        return logs.Contains(LogLevel::ERROR, "Ovix-Server 1: Could not parse CANBridge command: 'OVIXSTART 6 "
                                              "CANBridge Bogus OVIXEND'");
    }));
}

TEST(OvixCanBridgeUnsupported, AProtocolWithoutCanClosesTheBridge) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system; // the simulated protocol has no CAN interface
    auto client = system.Connect();
    client->Send(1, "CANBridge SwitchOn");
    // Switching on succeeds even without a CAN interface; only the first message to be sent closes
    // the bridge. This wait is needed because NORMAL is also the mode at the start, so the next
    // wait could otherwise end before anything had happened.
    ASSERT_TRUE(WaitUntil([] { return StateSingleton::m_Instance.opMode.load() == CAN_BRIDGE; }));
    client->Send(2, "CANBridge Msg ID 1 Len 1 Data 1");
    EXPECT_TRUE(WaitUntil([] { return StateSingleton::m_Instance.opMode.load() == NORMAL; }));
    // Polled separately from the mode, so the test does not depend on which of the two the server
    // does first.
    EXPECT_TRUE(WaitUntil([&] {
        return logs.Contains(LogLevel::ERROR,
                             "Ovix-Server 1: Hardware protocol is not supported by CAN bridge, closing bridge");
    }));
}

TEST(OvixAudio, ListsAndMute) {
    OvixSystem system;
    auto active = system.Connect();
    auto passive = system.Connect();
    Tarvik::Test::TempDir library;
    // The stream is a temporary, so the file is written and closed at the end of this statement,
    // before the sound library is pointed at its directory. The names are given as "Beep" and
    // "Hum" but listed in lower case.
    std::ofstream(library / "audio.xml") << "<Audio><WaveFile Name=\"Beep\" Filename=\"beep.wav\"/>"
                                            "<AudioLoop Name=\"Hum\" Filename=\"hum.wav\"/></Audio>";
    PkgSound::SoundSingleton::SetRootPath(library.Path());
    // Muting is static state that outlives a test, so a known start is set here.
    PkgSound::SoundSingleton::SetMute(false);
    struct Case {
        char const* request;
        std::string reply;
    };
    // The order matters: Status reports what the SetMute before it left behind, and the last case
    // leaves the sound on, which the passive client's attempt below relies on.
    Case const cases[] = {
        {"AUDIO ListWaves", "AUDIO Waves #none beep"},
        {"AUDIO ListLoops", "AUDIO Loops #none hum"},
        {"AUDIO ListNoises", "AUDIO Noises #none #blue #brown #pink #white"},
        {"AUDIO SetMute 1", "AUDIO IsMuted 1"},
        {"AUDIO Status", "AUDIO IsMuted 1"},
        {"AUDIO SetMute 2", "AUDIO IsMuted 0"}, // only 1 mutes
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.request);
        active->Send(1, c.request);
        // Taking any AUDIO frame and comparing it afterwards shows the actual text on a mismatch,
        // where waiting for the exact text would only run into the deadline.
        auto const reply = active->WaitForPrefix("AUDIO ");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->text, c.reply);
    }
    passive->Send(2, "AUDIO SetMute 1");
    // Waiting for the refusal means that the request has been handled when the mute state is read.
    EXPECT_TRUE(passive->WaitForText("CMDERROR 2 client is passive"));
    EXPECT_FALSE(PkgSound::SoundSingleton::IsMute());
    // The root path is static as well, and the temporary directory it names disappears when this
    // test ends.
    PkgSound::SoundSingleton::SetRootPath({});
}

TEST(OvixKinematic, TranslationsBetweenJointAndCartesianSpace) {
    OvixSystem system;
    auto client = system.Connect();
    float const joints[DataTypes::RobotState::JointCount]{10, 20, 30, 5, 45, -15, 0, 0, 0};
    // The expected pose is computed on a clone, so the joints held by the robot's own kinematic
    // are not moved by the test.
    auto model = system.robot->kinematic->clone();
    model->SetJoints(joints, false);
    DataTypes::RobotState expected;
    model->GetPosition(expected);
    // Comes after GetPosition, so that the angles compared below belong to the pose just computed.
    expected.UpdateABC();

    client->Send(41, "KINEMATIC TranslateToCart 10 20 30 5 45 -15");
    auto const cart = client->WaitForPrefix("KINEMATIC Translate ");
    ASSERT_TRUE(cart);
    // The reply carries the id of its request, by which a client can match the two.
    EXPECT_EQ(cart->id, 41);
    // Six pose numbers follow the prefix, x, y, z and then the three angles, and the joints come
    // after them.
    std::istringstream values(cart->text.substr(std::strlen("KINEMATIC Translate Result ")));
    double pose[6];
    for (double& v : pose) {
        values >> v;
    }
    EXPECT_NEAR(pose[0], expected.posCartRobot(0, 3), 1e-3);
    EXPECT_NEAR(pose[1], expected.posCartRobot(1, 3), 1e-3);
    EXPECT_NEAR(pose[2], expected.posCartRobot(2, 3), 1e-3);
    EXPECT_NEAR(pose[3], expected.a, 1e-3);
    EXPECT_NEAR(pose[4], expected.b, 1e-3);
    EXPECT_NEAR(pose[5], expected.c, 1e-3);
    // Six joints were sent and the reply goes on with a seventh, 0.000000, so joints left out
    // count as zero. The leading blank keeps 10.000000 from matching the end of a longer number
    // such as 110.000000.
    EXPECT_NE(cart->text.find(" 10.000000 20.000000 30.000000 5.000000 45.000000 -15.000000 0.000000"),
              std::string::npos);

    // Back again: the pose gives the same joints.
    std::ostringstream request;
    // A stream prints six significant digits by default, so a coordinate such as 1234.5678 is sent
    // as 1234.57. The joints that come back are therefore compared with the wider tolerance of
    // 0.05.
    request << "KINEMATIC TranslateToJoint";
    for (double v : pose) {
        request << ' ' << v;
    }
    client->Send(42, request.str());
    auto const joint = client->WaitForPrefix("KINEMATIC Translate ");
    ASSERT_TRUE(joint);
    EXPECT_EQ(joint->id, 42);
    ASSERT_EQ(joint->text.rfind("KINEMATIC Translate Result ", 0), 0u) << joint->text;
    std::istringstream back(joint->text.substr(std::strlen("KINEMATIC Translate Result ")));
    double ignored;
    // Skips the six pose numbers that stand before the joints.
    for (int i = 0; i < 6; ++i) {
        back >> ignored;
    }
    for (int i = 0; i < 6; ++i) {
        double value = 0;
        back >> value;
        EXPECT_NEAR(value, joints[i], 0.05) << "joint " << i;
    }

    struct Case {
        char const* request;
        char const* prefix;
    };
    // Too few numbers and none at all give the parse error. The pose with x at 9000 can be parsed
    // but has no solution, so only the common start of the error text is checked.
    Case const errors[] = {
        {"KINEMATIC TranslateToJoint 1 2 3", "KINEMATIC Translate Error could not parse request"},
        {"KINEMATIC TranslateToCart", "KINEMATIC Translate Error could not parse request"},
        {"KINEMATIC TranslateToJoint 9000 0 0 0 0 0", "KINEMATIC Translate Error "},
    };
    for (Case const& c : errors) {
        SCOPED_TRACE(c.request);
        client->Send(43, c.request);
        auto const reply = client->WaitForPrefix("KINEMATIC Translate ");
        ASSERT_TRUE(reply);
        EXPECT_EQ(reply->id, 43);
        EXPECT_EQ(reply->text.rfind(c.prefix, 0), 0u) << reply->text;
    }
}

// A joint translation starts from the robot's joints, whatever joints the
// connection translated before.
TEST(OvixKinematic, TranslationsToJointsStartFromTheRobotsJoints) {
    OvixSystem system;
    auto client = system.Connect();
    float const standing[DataTypes::RobotState::JointCount]{10, 10, 20, 20, 60, 10, 0, 0, 0};
    // Set points and kinematic get the same joints before the tick, so the cycle starts from one
    // consistent stance.
    std::copy(std::begin(standing), std::end(standing), system.robot->workingState.posJointSetPoint);
    system.robot->kinematic->SetJoints(standing, false);
    system.Tick();
    DataTypes::RobotState published;
    system.robot->UpdateRobotState(published);
    // A precondition of the test: A4, at index 3, must be published as 20 before a conversion can
    // be expected to start from it.
    ASSERT_FLOAT_EQ(published.posJointSetPoint[3], 20.0f);

    // A pose 3 degrees of A4 from where the robot stands.
    float near[DataTypes::RobotState::JointCount];
    std::copy(std::begin(standing), std::end(standing), near);
    // A4 becomes 23 and all other joints stay, so the expected solution lies close to the stance.
    near[3] += 3.0f;
    auto model = system.robot->kinematic->clone();
    model->SetJoints(near, false);
    DataTypes::RobotState nearPose;
    model->GetPosition(nearPose);
    nearPose.UpdateABC();

    // Far joints first: the wrist turned by half a turn.
    client->Send(1, "KINEMATIC TranslateToCart 10 10 20 -150 60 150");
    auto const far = client->WaitForPrefix("KINEMATIC Translate ");
    ASSERT_TRUE(far);
    // Only a successful conversion leaves the far joints behind as a possible start, so an error
    // here would make the rest meaningless.
    ASSERT_EQ(far->text.rfind("KINEMATIC Translate Result ", 0), 0u) << far->text;

    std::ostringstream request;
    request << "KINEMATIC TranslateToJoint " << nearPose.posCartRobot(0, 3) << ' ' << nearPose.posCartRobot(1, 3) << ' '
            << nearPose.posCartRobot(2, 3) << ' ' << nearPose.a << ' ' << nearPose.b << ' ' << nearPose.c;
    client->Send(2, request.str());
    auto const reply = client->WaitForPrefix("KINEMATIC Translate ");
    ASSERT_TRUE(reply);
    ASSERT_EQ(reply->text.rfind("KINEMATIC Translate Result ", 0), 0u) << reply->text;
    std::istringstream values(reply->text.substr(std::strlen("KINEMATIC Translate Result ")));
    std::vector<double> numbers{std::istream_iterator<double>(values), {}};
    // Six pose numbers and nine joints make 15, so the joints begin at index 6 and A4 is number 9
    // in the list.
    ASSERT_EQ(numbers.size(), 15u) << reply->text;
    for (std::size_t i = 0; i < 6; ++i) {
        EXPECT_NEAR(numbers[6 + i], near[i], 0.05) << "joint " << i + 1 << ": " << reply->text;
    }
}

TEST(OvixInfo, HelloIdentifiesCurrentClients) {
    struct Case {
        char const* hello;
        bool identified;
        int major;
        int minor;
    };
    // Version 15 identifies the client, while 13 is read but does not. The third name is
    // identified with 1.0 and gets version 14.0; another name with the same 1.0 stays at 0.0. The
    // escaped quotes check that the name does not end at the first inner quote.
    Case const cases[] = {
        {"INFO Hello \"MyClient\" T614-15-2 2024-05-01", true, 15, 2},
        {"INFO Hello \"Old\" T614-13-9 2024-05-01", false, 13, 9},
        {"INFO Hello \"Delvquarin_CL\" 1.0 2024-05-01", true, 14, 0},
        {"INFO Hello \"Some \\\"quoted\\\" tool\" 1.0 2024-05-01", false, 0, 0},
    };
    OvixSystem system;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.hello);
        Tarvik::Test::LogCapture logs;
        auto client = system.Connect();
        // Each pass ends with no connection registered, so the last instance is the one just made.
        auto const server = system.manager->GetInstances().back();
        client->Send(1, c.hello);
        // The requests of a connection are handled in order, so the answer to this one shows that
        // the Hello has been processed.
        client->Send(2, "SYSTEM GetDataDirectory");
        ASSERT_TRUE(client->WaitForPrefix("INFO DataDirectory "));
        EXPECT_EQ(server->helloReceived.load(), c.identified);
        EXPECT_EQ(server->clientVersionMajor.load(), c.major);
        EXPECT_EQ(server->clientVersionMinor.load(), c.minor);
        client.reset();
        // The next pass must not begin while the old connection is still in the list.
        ASSERT_TRUE(WaitUntil([&] { return system.Registered() == 0; }));
    }
}

// One client's flood of Hello frames is held back as its own, not as the
// identification line of every client.
TEST(OvixInfo, AFloodOfHelloFramesLeavesAnotherClientsIdentificationInTheLog) {
    OvixSystem system;
    Tarvik::Test::LogCapture logs;
    auto flooder = system.Connect();
    auto other = system.Connect();
    // Each Hello has a different version, 0 to 99, so the lines are not held back for being
    // identical.
    for (int i = 0; i < 100; ++i) {
        flooder->Send(i, "INFO Hello \"Flood\" T614-15-" + std::to_string(i) + " 2026-12-29");
    }
    flooder->Send(200, "SYSTEM GetDataDirectory");
    ASSERT_TRUE(flooder->WaitForPrefix("INFO DataDirectory "));
    other->Send(1, "INFO Hello \"Cell PC\" T614-15-2 2026-12-29");
    other->Send(2, "SYSTEM GetDataDirectory");
    ASSERT_TRUE(other->WaitForPrefix("INFO DataDirectory "));
    // The second client's line appears although the flood came first, while of the flood the first
    // line is logged and the last is not.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "Ovix-Server 2: Client 'Cell PC' version 'T614-15-2', current date (UTC) '2026-12-29'"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "Ovix-Server 1: Client 'Flood' version 'T614-15-0', current date (UTC) '2026-12-29'"));
    EXPECT_FALSE(logs.Contains(LogLevel::INFO,
                               "Ovix-Server 1: Client 'Flood' version 'T614-15-99', current date (UTC) '2026-12-29'"));
}

TEST(OvixInfo, ProjectInformationAndQuit) {
    Tarvik::Test::LogCapture logs;
    OvixSystem system;
    auto project = std::make_shared<ProjectManager>("Test.prj");
    project->robotName = "Arm \"one\"";
    // The system started its manager without a project, so it is initialised again with one,
    // before a client connects.
    system.manager->Init(system.robot, project, {}, 0, false);
    auto active = system.Connect();
    auto passive = system.Connect();
    passive->Send(1, "INFO GetProjectInfo");
    auto const info = passive->WaitForPrefix("INFO ProjectInfo ");
    ASSERT_TRUE(info);
    // The name comes back with its quotes escaped. The author is read from the project, so the
    // test does not depend on a fixed value.
    EXPECT_EQ(info->text, "INFO ProjectInfo \"Arm \\\"one\\\"\" \"" + project->GetConfigAuthor() + "\"");

    passive->Send(2, "INFO SetProjectInfo \"Intruder\" \"Mallory\"");
    EXPECT_TRUE(passive->WaitForText("CMDERROR 2 client is passive"));
    active->Send(3, "INFO SetProjectInfo \"Cell \\\"7\\\"\" \"Ann\"");
    // Sent right behind the change on the same connection, so its answer already has the new
    // values, and none of those the passive client tried to set.
    active->Send(4, "INFO GetProjectInfo");
    auto const changed = active->WaitForPrefix("INFO ProjectInfo ");
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->text, "INFO ProjectInfo \"Cell \\\"7\\\"\" \"Ann\"");

    // QUIT gives up the active role and ends the connection.
    active->Send(5, "QUIT");
    EXPECT_TRUE(active->WaitForClose());
    // The server drops the registration on its own time after closing, hence the polling. The
    // passive client is the one that remains.
    EXPECT_TRUE(WaitUntil([&] { return system.Registered() == 1; }));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Ovix-Server 1: Client requested disconnect"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Ovix-Server 1: Setting connection passive"));
}

} // namespace
} // namespace Tarvik
