#include "programs/commands/CommandCamera.h"
#include "programs/commands/CommandCameraTrigger.h"
#include "programs/ProgramMemory.h"

#include "vision/CameraIFMO2D.h"
#include "vision/CameraManager.h"
#include "vision/CameraBinPicking.h"
#include "vision/testpeers/BinPickingPeer.h"
#include "vision/testpeers/IfmO2DPeer.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <functional>
#include <stdexcept>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// The operations every camera kind has, with nothing behind them.
class StubCamera : public Camera::CameraInterface {
public:
    explicit StubCamera(std::string name) : CameraInterface("Stub", std::move(name)) {}
    void Start() override {}
    void Stop() override {}
    int Read(tinyxml2::XMLElement const*) override { return 0; }
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument*) const override { return nullptr; }
    std::string GetOvixConfigString(int) const override { return {}; }
    // Reports a connection at all times, so the connection state plays no part in the tests with
    // these cameras.
    int GetStatus() const override { return Camera::CameraConnected; }
};

// A camera that reports the target it is given and counts its triggers.
class TargetCamera : public StubCamera {
public:
    using StubCamera::StubCamera;
    // The target lies in plain members without a lock, so set it before another thread can read
    // it. Just the trigger counter is atomic.
    void SetTargetPos(DataTypes::Vector3 const& p, DataTypes::Vector3 const& o, int m) {
        m_Position = p;
        m_Orientation = o;
        m_Model = m;
    }
    // Succeeds even if no target was set; the class is then 0.
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& modelClass) const override {
        position = m_Position;
        orientation = m_Orientation;
        modelClass = m_Model;
        return true;
    }
    void TriggerImageRecognition() override { ++m_Triggers; }
    int GetTriggerCount() const { return m_Triggers; }

private:
    DataTypes::Vector3 m_Position;
    DataTypes::Vector3 m_Orientation;
    int m_Model{0};
    std::atomic<int> m_Triggers{0};
};

// Camera kinds without a result: network sensors write zeros and class -1,
// USB cameras leave the outputs as they were.
class NoResultCamera : public StubCamera {
public:
    NoResultCamera(std::string name, bool writesZeros) : StubCamera(std::move(name)), m_WritesZeros(writesZeros) {}
    // Returns false in both modes. The return value, not the content of the outputs, tells the
    // caller that there is no result.
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& modelClass) const override {
        if (m_WritesZeros) {
            position = {};
            orientation = {};
            modelClass = -1;
        }
        return false;
    }

private:
    bool m_WritesZeros;
};

// The element is read with the quiet flag set. Memory and successor stay unset, which is enough
// for reading and printing; a test that evaluates the command sets what it needs.
template <typename T>
std::shared_ptr<T> Read(std::string const& xml) {
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    auto command = std::make_shared<T>();
    command->ReadXML(document.RootElement(), true);
    return command;
}

TEST(CommandCameraReading, ElementsAndTheirLogLines) {
    struct Case {
        char const* xml;
        bool trigger;
        bool valid;
        LogLevel level;
        char const* line;
    };
    // Variable names are put into lower case while the camera name keeps its spelling: "PickPos"
    // is listed as pickpos, "TopCam" stays. A missing Nr counts as 0 and leaves the command valid,
    // but each of the names is required.
    Case const cases[] = {
        {"<Camera Nr=\"5\" CameraName=\"TopCam\" VarTargetPos=\"PickPos\" VarModelClass=\"PartClass\"/>", false, true,
         LogLevel::INFO, "   Nr. 5: Camera: TopCam PosVariable: pickpos ClassVariable: partclass"},
        {"<Camera CameraName=\"c\" VarTargetPos=\"p\" VarModelClass=\"k\"/>", false, true, LogLevel::INFO,
         "   Nr. 0: Camera: c PosVariable: p ClassVariable: k"},
        {"<Camera Nr=\"1\" CameraName=\"c\" VarTargetPos=\"p\"/>", false, false, LogLevel::ERROR,
         "Could not read CommandCamera, incomplete arguments"},
        {"<Camera Nr=\"1\" CameraName=\"c\" VarModelClass=\"k\"/>", false, false, LogLevel::ERROR,
         "Could not read CommandCamera, incomplete arguments"},
        {"<Camera Nr=\"1\" VarTargetPos=\"p\" VarModelClass=\"k\"/>", false, false, LogLevel::ERROR,
         "Could not read CommandCamera, incomplete arguments"},
        {"<CameraTrigger Nr=\"9\" CameraName=\"TopCam\"/>", true, true, LogLevel::INFO,
         "   Nr. 9: CameraTrigger: TopCam"},
        {"<CameraTrigger Nr=\"9\"/>", true, false, LogLevel::ERROR,
         "Could not read CommandCamera, incomplete arguments"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        Tarvik::Test::LogCapture logs;
        std::shared_ptr<LogicCommand> command;
        if (c.trigger) {
            command = Read<CommandCameraTrigger>(c.xml);
        } else {
            command = Read<CommandCamera>(c.xml);
        }
        EXPECT_EQ(command->m_Valid, c.valid);
        EXPECT_TRUE(command->IsCombinable());
        // The quiet flag does not silence the line.
        EXPECT_TRUE(logs.Contains(c.level, c.line));
    }
}

// Links that were not set are printed with their defaults, -42 for the predecessor and -2 for each
// successor. Setting just the first successor to 4 therefore gives "4 -2 -2".
TEST(CommandCameraReading, LinesShowCameraVariablesAndLinks) {
    auto camera = Read<CommandCamera>("<Camera CameraName=\"Top\" VarTargetPos=\"P\" VarModelClass=\"K\"/>");
    camera->m_Predecessor = 2;
    camera->m_Successor[0] = 4;
    EXPECT_EQ(camera->ToString(), "Command Camera Top PosVariable: p ClassVariable: k - Pre: 2 - Succ: 4 -2 -2");
    auto trigger = Read<CommandCameraTrigger>("<CameraTrigger CameraName=\"Top\"/>");
    EXPECT_EQ(trigger->ToString(), "Command CameraTrigger Top - Pre: -42 - Succ: -2 -2 -2");
}

// A store with the position variable "pickpos" at (1, 2, 3) A=10 B=20 C=30
// and the number "partclass" at 7, and cameras registered in the manager.
class CommandCameraEvaluation : public ::testing::Test {
protected:
    CommandCameraEvaluation() {
        // Persistent variables left by an earlier test are removed before the store is filled.
        StateSingleton::m_Instance.DeletePersistentUserVars();
        DataTypes::RobotState pose;
        pose.posCartRobot(0, 3) = 1.0f;
        pose.posCartRobot(1, 3) = 2.0f;
        pose.posCartRobot(2, 3) = 3.0f;
        pose.SetABC(10.0f, 20.0f, 30.0f);
        // A marker: joint values are not part of a camera result, so this 11 shows whether the
        // stored position was replaced as a whole.
        pose.posJointSetPoint[0] = 11.0f;
        store.SetVariable(MemoryPosition("pickpos", pose, false), StoreContentType::JointsAndCartesian, true);
        store.SetVariable(MemoryPosition("partclass", 7.0, false), StoreContentType::Number, true);
        command = Read<CommandCamera>(
            "<Camera Nr=\"5\" CameraName=\"TopCam\" VarTargetPos=\"PickPos\" VarModelClass=\"PartClass\"/>");
        command->m_Memory = &store;
        command->m_Successor[0] = 6;
    }
    // The manager outlives the test, so a camera left in it would be found by the next one. Its
    // map is touched under its mutex, here and wherever a test changes it.
    ~CommandCameraEvaluation() override {
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        manager->cameras.clear();
    }

    // The key is the name in lower case, which lets commands find the camera in any spelling.
    // Adding a second camera of the same name replaces the first.
    void AddCamera(std::shared_ptr<Camera::CameraInterface> const& camera) {
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        manager->cameras[Camera::toLower(camera->GetName())] = camera;
    }

    // Returned by value, so a result taken before a command runs can be compared with one taken
    // afterwards.
    MemoryPosition Pose() const { return store.GetVariable("pickpos"); }

    ProgramMemory store;
    std::shared_ptr<CommandCamera> command;
    DataTypes::RobotState state;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandCameraEvaluation, TheRecognisedTargetIsWrittenIntoBothVariables) {
    auto camera = std::make_shared<TargetCamera>("topcam");
    camera->SetTargetPos({100.0f, -50.0f, 20.0f}, {90.0f, 0.0f, 180.0f}, 3);
    AddCamera(camera);

    EXPECT_EQ(command->EvaluateLogic(4, &state), 6);
    MemoryPosition const pose = Pose();
    EXPECT_FLOAT_EQ(pose.position.posCartRobot(0, 3), 100.0f);
    EXPECT_FLOAT_EQ(pose.position.posCartRobot(1, 3), -50.0f);
    EXPECT_FLOAT_EQ(pose.position.posCartRobot(2, 3), 20.0f);
    EXPECT_FLOAT_EQ(pose.position.a, 90.0f);
    EXPECT_FLOAT_EQ(pose.position.b, 0.0f);
    EXPECT_FLOAT_EQ(pose.position.c, 180.0f);
    // The rotation follows the angles.
    DataTypes::RobotState expected;
    // Builds the rotation expected for the new angles. Had the command written a, b and c alone,
    // the matrix would still hold the rotation for 10, 20 and 30.
    expected.SetABC(90.0f, 0.0f, 180.0f);
    for (int row = 0; row < 3; ++row) {
        for (int column = 0; column < 3; ++column) {
            EXPECT_NEAR(pose.position.posCartRobot(row, column), expected.posCartRobot(row, column), 1e-6);
        }
    }
    EXPECT_DOUBLE_EQ(store.GetVariable("PARTCLASS").value, 3.0);
}

TEST_F(CommandCameraEvaluation, WithoutAResultThePoseStaysAndTheClassTellsNoModel) {
    // The two kinds go wrong in different ways. Zeros must not end up in the pose, and untouched
    // outputs must not let an old class pass for a result; both have to give -1.
    for (bool writesZeros : {true, false}) {
        SCOPED_TRACE(writesZeros ? "camera writes zeros" : "camera leaves its outputs");
        // Takes the place of the camera from the previous round, since the name is the same.
        AddCamera(std::make_shared<NoResultCamera>("TopCam", writesZeros));
        MemoryPosition const before = Pose();
        EXPECT_EQ(command->EvaluateLogic(4, &state), 6);
        MemoryPosition const after = Pose();
        EXPECT_EQ(after, before);
        EXPECT_FLOAT_EQ(after.position.posJointSetPoint[0], 11.0f);
        EXPECT_DOUBLE_EQ(store.GetVariable("partclass").value, -1.0);
        // Back to 7, so that the -1 of the next round has to be written by that round.
        store.SetVariableSingle("partclass", 7.0, false, false);
    }
}

// The camera offers the target (5, 5, 5), so an unchanged pose means that nothing was written and
// not that there was nothing to write.
TEST_F(CommandCameraEvaluation, FailuresThrowAndChangeNoVariable) {
    auto camera = std::make_shared<TargetCamera>("TopCam");
    camera->SetTargetPos({5.0f, 5.0f, 5.0f}, {}, 1);
    std::string const longName(140, 'n');
    struct Case {
        char const* name;
        std::function<void()> setup;
        std::string error;
    };
    Case const cases[] = {
        {"camera not configured", [] {}, "CommandCamera: Camera TopCam does not exist"},
        {"long camera name", [&] { command->m_CameraName = longName; },
         ("CommandCamera: Camera " + longName).substr(0, 127)},
        {"position variable missing",
         [&] {
             AddCamera(camera);
             command->m_PosVariable = "nowhere";
         },
         "Command: Could not find variable \"nowhere\"!"},
        {"class variable missing",
         [&] {
             AddCamera(camera);
             // The position variable exists here and the camera has a target. The pose must still
             // not change, so the class variable has to be found before the pose is written.
             command->m_ClassVariable = "noclass";
         },
         "Command: Could not find variable \"noclass\"!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Read again for each case because the setups change names inside the command. This has to
        // come before setup(), which works on whatever command the fixture holds at that moment.
        command =
            Read<CommandCamera>("<Camera CameraName=\"TopCam\" VarTargetPos=\"PickPos\" VarModelClass=\"PartClass\"/>");
        command->m_Memory = &store;
        c.setup();
        logs.Clear();
        MemoryPosition const before = Pose();
        try {
            command->EvaluateLogic(4, &state);
            ADD_FAILURE() << "no exception";
        } catch (std::invalid_argument const& e) {
            EXPECT_EQ(e.what(), c.error);
        }
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error));
        EXPECT_EQ(Pose(), before);
        EXPECT_DOUBLE_EQ(store.GetVariable("partclass").value, 7.0);
        auto* manager = Camera::CameraManager::Instance();
        std::lock_guard lock(manager->camerasMutex);
        // Each case starts with no camera registered; the first two depend on that.
        manager->cameras.clear();
    }
}

TEST_F(CommandCameraEvaluation, TriggerAsksTheNamedCameraForARecognition) {
    auto camera = std::make_shared<TargetCamera>("TopCam");
    AddCamera(camera);
    auto trigger = Read<CommandCameraTrigger>("<CameraTrigger CameraName=\"TOPCAM\"/>");
    trigger->m_Successor[0] = 2;
    EXPECT_EQ(trigger->EvaluateLogic(4, &state), 2);
    EXPECT_EQ(camera->GetTriggerCount(), 1);

    auto unknown = Read<CommandCameraTrigger>("<CameraTrigger CameraName=\"SideCam\"/>");
    // The inner handler checks the text and throws the exception on, so that EXPECT_THROW can
    // check its type.
    EXPECT_THROW(
        {
            try {
                unknown->EvaluateLogic(4, &state);
            } catch (std::invalid_argument const& e) {
                EXPECT_STREQ(e.what(), "CommandCameraTrigger: Camera SideCam does not exist");
                throw;
            }
        },
        std::invalid_argument);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "CommandCameraTrigger: Camera SideCam does not exist"));
    // Still 1: an unknown name must not trigger the camera that happens to be there.
    EXPECT_EQ(camera->GetTriggerCount(), 1);
}

// A program's CameraTrigger and Camera against an ifm sensor camera that
// talks to the simulated sensor over TCP.
class CameraClientProgramCommands : public CommandCameraEvaluation {};

TEST_F(CameraClientProgramCommands, TriggerThenCameraReadsTheSensorResultIntoTheVariables) {
    Camera::Test::IfmO2DPeer sensor;
    // The simulated sensor answers the trigger "t" with an acknowledgement followed by the result.
    // Of the fields after PASS, the third is the class 4 and the sixth the angle 30, which the
    // variables hold at the end.
    sensor.Reply("t", {Camera::Test::IfmO2DPeer::Frame(1000, "*\r\n") + "0000startPASS#1#2#4#330#250#30#1\r\n"});
    auto camera = std::make_shared<Camera::CameraIFMO2D>("TopCam");
    camera->ipAddress = "127.0.0.1";
    camera->port = sensor.Port();
    camera->scaleX = 2;
    camera->scaleY = 1;
    camera->up = DataTypes::Vector3(1, 0, 0);
    camera->look = DataTypes::Vector3(0, 0, 1);
    camera->origin = DataTypes::Vector3(100, 200, 300);
    camera->active = true;
    AddCamera(camera);
    camera->Start();
    // Waits for both ends of the connection, so that the trigger is not sent before there is
    // anyone to receive it.
    ASSERT_TRUE(sensor.WaitUntil([&] { return camera->IsConnected() && sensor.HasClient(); }));

    auto trigger = Read<CommandCameraTrigger>("<CameraTrigger CameraName=\"TopCam\"/>");
    trigger->m_Successor[0] = 5;
    EXPECT_EQ(trigger->EvaluateLogic(4, &state), 5);
    // The trigger command goes on without waiting for the recognition. Running the Camera command
    // before the result is in would read the state from before it.
    ASSERT_TRUE(sensor.WaitUntil([&] { return camera->CurrentResult().model == 4; }));
    // The 7 in the header is the length of what follows it: "1000t" and the line end, five
    // characters and two.
    EXPECT_NE(sensor.Received().find("1000L000000007\r\n1000t\r\n"), std::string::npos);

    EXPECT_EQ(command->EvaluateLogic(5, &state), 6);
    MemoryPosition const pose = Pose();
    // Positions are given from the camera's origin (100, 200, 300): the part lies 20 along x and
    // 10 along y, and z stays at 300.
    EXPECT_FLOAT_EQ(pose.position.posCartRobot(0, 3), 120.0f);
    EXPECT_FLOAT_EQ(pose.position.posCartRobot(1, 3), 210.0f);
    EXPECT_FLOAT_EQ(pose.position.posCartRobot(2, 3), 300.0f);
    EXPECT_FLOAT_EQ(pose.position.a, 30.0f);
    EXPECT_DOUBLE_EQ(store.GetVariable("partclass").value, 4.0);
    // The manager holds the camera until the fixture ends, which is after the local sensor is
    // gone, so the camera is stopped while its peer still exists.
    camera->Stop();
}

// The bin-picking system's PASS names the part's model and angle, not where
// it lies: the Camera command fails rather than hand on a target at the
// origin, and changes no variable.
TEST_F(CameraClientProgramCommands, ABinPickingPassWithoutItsPositionFailsTheCommand) {
    Camera::Test::BinPickingPeer peer;
    auto camera = std::make_shared<Camera::CameraBinPicking>("TopCam");
    camera->ipAddress = "127.0.0.1";
    camera->port = peer.Port();
    camera->up = DataTypes::Vector3(1, 0, 0);
    camera->look = DataTypes::Vector3(0, 0, 1);
    camera->active = true;
    AddCamera(camera);
    camera->Start();
    // No trigger is sent in this test: the camera sends requests by itself once connected, and the
    // peer counts them.
    ASSERT_TRUE(peer.WaitUntil([&] { return camera->IsConnected() && peer.Requests() > 0; }));
    int const before = peer.Requests();
    peer.Queue({Camera::Test::BinPickingPeer::PassFrame("#0.5#1#4#3#4#12.5#0.9")});
    // An empty queue says that the frame was sent, not that the camera has dealt with it. Two
    // further requests are awaited as well: with before at 3, the count must reach 5.
    ASSERT_TRUE(peer.WaitUntil([&] { return peer.Pending() == 0 && peer.Requests() >= before + 2; }));
    DataTypes::Vector3 position;
    DataTypes::Vector3 orientation;
    int model = -1;
    // The camera itself reports success and class 4. This is checked first, so that the exception
    // below can be put down to the command and not to a missing result.
    ASSERT_TRUE(camera->GetTargetPos(position, orientation, model));
    ASSERT_EQ(model, 4);

    MemoryPosition const pose = Pose();
    std::string const error = "CommandCamera: Camera TopCam reports a part but not its position";
    try {
        command->EvaluateLogic(5, &state);
        ADD_FAILURE() << "the command went on with a target at the origin";
    } catch (std::invalid_argument const& e) {
        EXPECT_EQ(e.what(), error);
    }
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, error));
    EXPECT_EQ(Pose(), pose);
    // Still the 7 from the fixture: the class 4 is known, but it is not stored without a position.
    EXPECT_DOUBLE_EQ(store.GetVariable("partclass").value, 7.0);
    camera->Stop();
}

} // namespace
} // namespace Tarvik::Programs
