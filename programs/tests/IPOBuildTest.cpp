/*
 * Checks how an interpreter builds commands, either by appending them to program zero or by
 * replacing the programs with a single motion. Builder prepares the interpreter, and its Command
 * accessor hands the built objects back as their concrete class, so the tests compare stored
 * fields rather than executed motion. Two kinematic models matter here: the published one, which
 * the builders copy, and the path generator's working copy, which is used under kinematicMutex.
 * The last two tests run building or target planning against other threads that change the model
 * or the offsets.
 */
#include "programs/tests/IPOTestSupport.h"

#include "programs/commands/CommandDIO.h"
#include "programs/commands/CommandJoint.h"
#include "programs/commands/CommandLinear.h"
#include "programs/commands/CommandRelative.h"
#include "programs/commands/CommandWait.h"

#include "testsupport/LogCapture.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicCartesian.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using Test::Linked;
using Test::LogicCommands;
using Test::TestInterpreter;
using Test::TestLogic;

// An interpreter with a published kinematic model to copy.
struct Builder : TestInterpreter {
    // The 250 set here is the bound that linear moves meet: a MoveLinear with velocity 500 ends up
    // with 250.
    explicit Builder(IPO::IpoType type = IPO::Main) : TestInterpreter(type) {
        ipo.InitPathGen(1, 100.0f, 10.0f, 3);
        ipo.SetKinematics(std::make_shared<Kinematic::RobotKinematicCartesian1Axis>());
        ipo.maxCartVelocity = 250.0;
    }
    // at() throws for a missing program or command, and the null check turns a wrong class into an
    // exception, so the test fails instead of reading through a bad pointer. Fetch the reference
    // again after a Move call, because that replaces the programs that hold the command.
    template <typename T>
    T& Command(std::size_t index) {
        auto* command = dynamic_cast<T*>(ipo.programs.at(0).commands.at(index).get());
        if (command == nullptr) {
            throw std::logic_error("command of another class");
        }
        return *command;
    }
};

class IPOBuild : public ::testing::Test {
protected:
    Tarvik::Test::LogCapture logs;
};

TEST_F(IPOBuild, OnTheFlyCommandsExtendProgramZero) {
    Builder b;
    b.ipo.AddCommandWait(1, 250);
    ASSERT_EQ(b.ipo.GetMainProgramFile(), "new.xml");
    EXPECT_EQ(b.Command<CommandWait>(0).m_Duration, 250);
    // While it is the only command, its successor is the end of the program; appending the next
    // one relinks it to index 1.
    EXPECT_EQ(b.Command<CommandWait>(0).m_Successor[0], ResultEndOfProgram);
    b.ipo.AddCommandDIO(2, 4, true);
    EXPECT_EQ(b.Command<CommandWait>(0).m_Successor[0], 1);
    EXPECT_EQ(b.Command<CommandDIO>(1).m_Channel, 4);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:     Added CommandDIO ch: 4 state: 1"));

    // A loaded program is extended after its last command.
    Builder loaded;
    // The two loaded commands have indices 0 and 1, so the appended wait becomes index 2 and
    // command 1 must now lead there. The program keeps its own file name instead of becoming
    // "new.xml".
    loaded.ipo.programs.push_back(Linked("pick.xml", LogicCommands(2)));
    loaded.ipo.AddCommandWait(1, 10);
    ASSERT_EQ(loaded.ipo.programs[0].commands.size(), 3u);
    EXPECT_EQ(loaded.ipo.GetMainProgramFile(), "pick.xml");
    EXPECT_EQ(loaded.ipo.programs[0].commands[1]->m_Successor[0], 2);
}

TEST_F(IPOBuild, OnTheFlyMotionValuesAreBounded) {
    Builder b;
    // Three values lie outside their ranges: velocity -20 is raised to 0, acceleration 150 is cut
    // to 100 and smoothing -5 is raised to 0. The log line reports the bounded velocity, not the
    // requested one.
    b.ipo.AddCommandLinear(1, 1, 2, 3, 4, 5, 6, 0, 0, 0, -20, "#base", 150, -5);
    EXPECT_FLOAT_EQ(b.Command<CommandLinear>(0).m_Velocity, 0.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandLinear>(0).m_Acceleration, 100.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandLinear>(0).m_Smooth, 0.0f);
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "IPO:     Added Command Linear: 1.0 2.0 3.0 --  4.0 5.0 6.0  with 0.0 mm/s"));

    // The velocity of 250 percent is cut to 100. Index 8 is the last of the nine values, so
    // checking it shows that the array is taken over to its end.
    b.ipo.AddCommandJoint(2, 9, std::array<float, 9>{1, 2, 3, 4, 5, 6, 7, 8, 9}, 250, 40, 20);
    EXPECT_FLOAT_EQ(b.Command<CommandJoint>(1).m_VelocityPercent, 100.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandJoint>(1).m_Target.posJointSetPoint[8], 9.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandJoint>(1).m_JointMaxVelocity[0], 10.0f);

    // Appended this way, the tool motion carries the frame "#base"; MoveRelativeTool stores
    // "#tool" for the same motion type.
    b.ipo.AddCommandRelativeTool(3, 0, 0, 5, 50, 30, 30);
    EXPECT_EQ(b.Command<CommandRelative>(2).m_MoType, CommandRelative::carttool);
    EXPECT_EQ(b.Command<CommandRelative>(2).m_UserFrame, "#base");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:     Added relative linear motion 0.0 0.0 5.0"));
}

TEST_F(IPOBuild, MoveToCommandsReplaceTheProgramsByOneMotion) {
    Builder b(IPO::MoveTo);
    b.ipo.MoveJoint({10}, 150, 150);
    ASSERT_EQ(b.ipo.programs.size(), 1u);
    EXPECT_EQ(b.ipo.GetMainProgramFile(), "MoveTo");
    EXPECT_FLOAT_EQ(b.Command<CommandJoint>(0).m_VelocityPercent, 100.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandJoint>(0).m_Acceleration, 100.0f);
    EXPECT_EQ(b.Command<CommandJoint>(0).m_NrRobotJoints, b.ipo.GetNrRobotJoints());

    // Replacing leaves one command, not two. The relative move keeps its 250 percent where
    // MoveJoint cuts 150 to 100, and an acceleration of 0 means that none is given. The expected
    // default is read from a newly constructed command, so the test holds if that default changes.
    b.ipo.MoveRelativeJoint({1}, 250, 0);
    ASSERT_EQ(b.ipo.programs[0].commands.size(), 1u);
    EXPECT_FLOAT_EQ(b.Command<CommandRelative>(0).m_VelocityPercent, 250.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandRelative>(0).m_Acceleration,
                    CommandRelative(b.ipo.SharedOffsets(), "", nullptr)
                        .m_Acceleration); // the default stays

    b.ipo.MoveLinear({1, 2, 3}, {0, 0, 0}, {}, 500, "#base", 40);
    EXPECT_FLOAT_EQ(b.Command<CommandLinear>(0).m_Velocity, 250.0f);
    EXPECT_FLOAT_EQ(b.Command<CommandLinear>(0).m_Acceleration, 40.0f);

    b.ipo.MoveRelativeTool({0, 0, 1}, {0, 0, 0}, {}, 20, 40);
    EXPECT_EQ(b.Command<CommandRelative>(0).m_MoType, CommandRelative::carttool);
    EXPECT_EQ(b.Command<CommandRelative>(0).m_UserFrame, "#tool");
    b.ipo.MoveRelativeBase({0, 0, 1}, {0, 0, 0}, {}, 20, "uf1", 40);
    EXPECT_EQ(b.Command<CommandRelative>(0).m_MoType, CommandRelative::cartbase);
    EXPECT_EQ(b.Command<CommandRelative>(0).m_UserFrame, "uf1");
}

TEST_F(IPOBuild, CommandsCopyThePublishedModelNotThePathGeneratorsWorkingCopy) {
    Builder b;
    auto const published = b.ipo.GetPublishedKinematic();
    ASSERT_NE(published, nullptr);
    {
        // The control cycle moves the path generator's working copy.
        std::lock_guard lock(b.ipo.pathGenerator->kinematicMutex);
        // The 42 marks the working copy: a command built from it would show 42 in joint 0, while
        // the published model still has 0.
        b.ipo.pathGenerator->kinematic->joints[0] = 42.0f;
    }
    b.ipo.AddCommandRelativeJoint(1, 6, std::array<float, 9>{1}, 50, 50, 0);
    b.ipo.AddCommandLinear(2, 1, 2, 3, 0, 0, 0, 0, 0, 0, 50, "#base", 50, 0);
    for (Kinematic::RobotKinematic const* model :
         {b.Command<CommandRelative>(0).m_Kinematic.get(), b.Command<CommandLinear>(1).m_Kinematic.get()}) {
        ASSERT_NE(model, nullptr);
        EXPECT_NE(model, published.get()); // each command has a copy of its own
        EXPECT_EQ(model->joints[0], published->joints[0]);
    }

    // A newly published model reaches the commands built after it and the
    // path generator's working copy; the published one itself stays as it was.
    auto next = std::make_shared<Kinematic::RobotKinematicCartesian1Axis>();
    // The changed joint count makes this model recognizable in whatever is copied from it, so it
    // has to be set before the model is published.
    next->robotJointCount = 4;
    b.ipo.SetKinematics(next);
    EXPECT_EQ(b.ipo.GetNrRobotJoints(), 4);
    // This replaces the commands built above, so index 0 now names a motion built after the new
    // model was published.
    b.ipo.MoveRelativeJoint({1}, 20, 0);
    EXPECT_EQ(b.Command<CommandRelative>(0).m_Kinematic->robotJointCount, 4);
    EXPECT_EQ(b.Command<CommandRelative>(0).m_NrRobotJoints, 4);
    {
        std::lock_guard lock(b.ipo.pathGenerator->kinematicMutex);
        EXPECT_EQ(b.ipo.pathGenerator->kinematic->robotJointCount, 4);
        EXPECT_NE(b.ipo.pathGenerator->kinematic.get(), next.get());
    }
    EXPECT_EQ(published->joints[0], 0.0f);
}

TEST_F(IPOBuild, AMoveTooSlowIsRefusedAndLeavesNothingToStart) {
    Builder b(IPO::MoveTo);
    b.ipo.MoveJoint({10}, 20, 40);
    // The refused move must also remove the motion from the call before it; otherwise Start would
    // run that older target.
    b.ipo.MoveJoint({10}, 0.001f, 40);
    EXPECT_TRUE(b.ipo.programs.empty());
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "IPO: MoveJoint not possible, velocity too low (0.001000)"));
    EXPECT_FALSE(b.ipo.Start());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "MoveToIPO: Cannot start, no program loaded"));
}

// Clients build commands and the robot master publishes new models while the
// control cycle works on the path generator's copy: the builders copy only
// the published model.
TEST(IPOBuildConcurrency, BuildingWhileTheCycleUsesTheWorkingCopyAndModelsArePublished) {
    Builder b;
    b.ipo.SetKinematics(std::make_shared<Kinematic::RobotKinematicArticulatedArm6Axis>());
    std::atomic<bool> stop{false};
    // Plays the control cycle. The lock is taken anew in each pass and released at its end, so the
    // other threads can get in between two passes.
    std::thread cycle([&] {
        float joints[Kinematic::RobotKinematic::JointCount]{};
        DataTypes::RobotState state;
        for (int i = 0; !stop; ++i) {
            joints[0] = static_cast<float>(i % 90);
            std::lock_guard lock(b.ipo.pathGenerator->kinematicMutex);
            b.ipo.pathGenerator->kinematic->SetJoints(joints, false);
            b.ipo.pathGenerator->kinematic->GetPosition(state);
        }
    });
    std::thread publisher([&] {
        for (int i = 0; i < 20; ++i) {
            b.ipo.SetKinematics(std::make_shared<Kinematic::RobotKinematicArticulatedArm6Axis>());
        }
    });
    for (int i = 0; i < 50; ++i) {
        b.ipo.AddCommandLinear(i, 100, 0, 300, 0, 0, 0, 0, 0, 0, 50, "#base", 50, 0);
        ASSERT_NE(b.Command<CommandLinear>(static_cast<std::size_t>(i)).m_Kinematic, nullptr);
    }
    // The publisher is joined before stop is set, so the cycle thread keeps using the working copy
    // during the whole time of building and publishing.
    publisher.join();
    stop = true;
    cycle.join();
    EXPECT_EQ(b.ipo.programs[0].commands.size(), 50u);
}

// A client sets the offsets while the planning thread takes the targets of
// commands already built: every target carries one whole setting.
TEST(IPOBuildConcurrency, OffsetsSetWhileTargetsArePlannedArriveWhole) {
    Builder b;
    // Both commands have targets of zero, so what the planned targets contain comes from the
    // offsets alone.
    b.ipo.AddCommandJoint(1, 9, std::array<float, 9>{}, 50, 50, 0);
    b.ipo.AddCommandLinear(2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 50, "#base", 50, 0);
    auto& joint = b.Command<CommandJoint>(0);
    auto& linear = b.Command<CommandLinear>(1);

    std::atomic<bool> stop{false};
    std::thread client([&] {
        for (int i = 0; !stop; ++i) {
            // Alternates between 1 and 2 and fills both arrays with the same number. A target that
            // mixes two settings would therefore contain a 1 beside a 2.
            float const k = static_cast<float>(1 + i % 2);
            std::array<float, 9> joints;
            std::array<float, 6> cartesian;
            joints.fill(k);
            cartesian.fill(k);
            b.ipo.OffsetSet(joints, cartesian);
        }
    });
    for (int n = 0; n < 2000; ++n) {
        DataTypes::RobotState const previous;
        DataTypes::RobotState target;
        float vel = 0, velPercent = 0, acc = 0, smooth = 0;
        joint.GetTargetPosition(previous, target, vel, velPercent, acc, smooth);
        for (int i = 1; i < 9; ++i) {
            ASSERT_EQ(target.posJointSetPoint[i], target.posJointSetPoint[0]) << "joint " << i;
        }
        linear.GetTargetPosition(previous, target, vel, velPercent, acc, smooth);
        // Element (0, 3) is the x translation, which takes the cartesian offset, while entries 6
        // to 8 take joint offsets. Their equality shows that both arrays come from the same
        // OffsetSet call.
        float const x = target.posCartRobot(0, 3);
        for (int i = 6; i < 9; ++i) {
            ASSERT_EQ(target.posJointSetPoint[i], x) << "external axis " << i;
        }
    }
    stop = true;
    client.join();
}

} // namespace
} // namespace Tarvik::Programs
