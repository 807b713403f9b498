/*
 * Drives the simulation protocol through its add and remove calls and checks the resulting lists,
 * module fields and log lines. The fixture reads the identifiers back through the public count and
 * get calls, so a test compares a whole list at once. An add with an index either updates the
 * module already there, when the identifier matches, or replaces it; a negative index or one past
 * the end appends. Removal differs by group: external axes keep their slots, while tools and IO
 * modules close the gap.
 */
#include "testsupport/LogCapture.h"
#include "hardware/tests/SimulationTestSupport.h"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using Logging::LogLevel;
using namespace Hardware::Test;

// Sets the fields these tests look at and leaves the rest of the ExternalAxis at its defaults.
ExternalAxis External(int canId, ExternalAxis::JointMode mode, double gearScale, double maxVelocity = 10.0) {
    ExternalAxis axis;
    axis.canId = canId;
    axis.jointMode = mode;
    axis.gearScale = gearScale;
    axis.maxVelocity = maxVelocity;
    return axis;
}

// The count is passed as a pointer to a member of the base class, so one loop serves all groups,
// and the call still reaches the simulation's override of a virtual function. The count is read
// again in each round. An empty external slot appears as -1.
std::vector<int> Ids(HardwareProtocolSimulation& protocol, unsigned int (HardwareProtocol::*count)() const,
                     std::function<std::shared_ptr<HardwareModule>(unsigned int)> const& get) {
    std::vector<int> ids;
    for (unsigned int i = 0; i < (protocol.*count)(); ++i) {
        ids.push_back(IdOf(get(i)));
    }
    return ids;
}

class SimulatedModuleLists : public ::testing::Test {
protected:
    std::vector<int> ExternalIds() {
        return Ids(protocol, &HardwareProtocol::GetExternalAxisCount,
                   [this](unsigned int i) { return protocol.GetExternalAxis(i); });
    }
    std::vector<int> ToolIds() {
        return Ids(protocol, &HardwareProtocol::GetToolAxisCount,
                   [this](unsigned int i) { return protocol.GetToolAxis(i); });
    }
    std::vector<int> IOIds() {
        return Ids(protocol, &HardwareProtocol::GetDigitalIOModuleCount,
                   [this](unsigned int i) { return protocol.GetDigitalIOModule(i); });
    }
    // Also checks on the way that input and output offsets agree, so a single list can stand for
    // both.
    std::vector<uint32_t> IOOffsets() {
        std::vector<uint32_t> offsets;
        for (unsigned int i = 0; i < protocol.GetDigitalIOModuleCount(); ++i) {
            auto const module = protocol.GetDigitalIOModule(i);
            EXPECT_EQ(module->inputOffset, module->outputOffset);
            offsets.push_back(module->inputOffset);
        }
        return offsets;
    }

    // Declared before the protocol so that it is constructed first and destroyed last. Messages
    // from the protocol's constructor and destructor fall into its lifetime.
    Tarvik::Test::LogCapture log;
    HardwareProtocolSimulation protocol{7, 7};
};

TEST_F(SimulatedModuleLists, ExternalAxesAppendInOrderReadyToRun) {
    protocol.AddExternalJoint(External(0x28, ExternalAxis::Position, 2.5), -1);
    protocol.AddExternalJoint(External(0x29, ExternalAxis::Velocity, 3.0, 50.0), -1);
    protocol.AddExternalJoint(External(0x2A, ExternalAxis::Torque, 4.0), 7); // past the end appends too
    EXPECT_EQ(ExternalIds(), (std::vector<int>{0x28, 0x29, 0x2A}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   External Joint 0: CAN ID 0x28 - GearScale 2.500 - Type position"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   External Joint 1: CAN ID 0x29 - GearScale 3.000 - Type velocity"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   External Joint 2: CAN ID 0x2A - GearScale 4.000 - Type torque"));

    // In the order in which the axes were added, so modes[i] belongs to external axis i.
    int const modes[] = {AxisModule::MotionModePosition, AxisModule::MotionModeVelocity, AxisModule::MotionModeTorque};
    for (unsigned int i = 0; i < 3; ++i) {
        auto const axis = protocol.GetExternalAxis(i);
        EXPECT_EQ(axis->motionMode, modes[i]) << i;
        EXPECT_EQ(Flags(axis->GetState()), HardwareProtocolSimulation::StateEnabled);
        EXPECT_TRUE(axis->referenced);
        EXPECT_DOUBLE_EQ(axis->actualPosition, 0.0);
    }
    EXPECT_DOUBLE_EQ(protocol.GetExternalAxis(1)->maxVelocity, 50.0);
    EXPECT_DOUBLE_EQ(protocol.GetExternalAxis(1)->gearScale, 3.0);
}

TEST_F(SimulatedModuleLists, AnExternalAxisWithAnUnknownModeIsAPositionAxisWithoutTypeText) {
    // The unknown mode has no name, so the log line ends after "Type ". The axis itself falls back
    // to position mode.
    protocol.AddExternalJoint(External(0x28, static_cast<ExternalAxis::JointMode>(99), 1.0), -1);
    EXPECT_EQ(protocol.GetExternalAxis(0)->motionMode, AxisModule::MotionModePosition);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   External Joint 0: CAN ID 0x28 - GearScale 1.000 - Type "));
}

TEST_F(SimulatedModuleLists, TheSameExternalAxisIsUpdatedAnotherReplacesIt) {
    protocol.AddExternalJoint(External(0x28, ExternalAxis::Position, 2.5, 10.0), -1);
    // Holding the old module keeps it alive through the replacement further down. Its address can
    // not be reused, so the later inequality is meaningful.
    auto const e1 = protocol.GetExternalAxis(0);
    // Gives the axis a position, a state and a referencing status that differ from those of a new
    // one. An update that recreated the module would reset them.
    e1->actualPosition = 120.0;
    e1->SetState(std::make_shared<Status::HardwareStateSimulation>(HardwareProtocolSimulation::StateMotorNotEnabled));
    e1->referenced = false;

    // The same identifier at an occupied index is an update: mode and gear scale are taken over,
    // while position, state and referencing stay.
    protocol.AddExternalJoint(External(0x28, ExternalAxis::Velocity, 5.0, 99.0), 0);
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "   Updating External Joint 0: CAN ID 0x28 - GearScale 5.000 - Type velocity"));
    ASSERT_EQ(protocol.GetExternalAxis(0), e1);
    EXPECT_EQ(e1->motionMode, AxisModule::MotionModeVelocity);
    EXPECT_DOUBLE_EQ(e1->gearScale, 5.0);
    EXPECT_DOUBLE_EQ(e1->actualPosition, 120.0);
    EXPECT_EQ(Flags(e1->GetState()), HardwareProtocolSimulation::StateMotorNotEnabled);
    EXPECT_FALSE(e1->referenced);
    // The update does not carry the maximum velocity over: it stays at 10 although the call passed
    // 99. An add that creates the axis does set it, as the append test shows with 50.
    EXPECT_DOUBLE_EQ(e1->maxVelocity, 10.0);

    // Another identifier at the same index puts a new module into the slot. It starts at position
    // 0 and enabled, and the count remains 1.
    protocol.AddExternalJoint(External(0x30, ExternalAxis::Position, 1.0), 0);
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "   Replacing External Joint 0: CAN ID 0x30 - GearScale 1.000 - Type position"));
    auto const replaced = protocol.GetExternalAxis(0);
    EXPECT_NE(replaced, e1);
    EXPECT_EQ(IdOf(replaced), 0x30);
    EXPECT_DOUBLE_EQ(replaced->actualPosition, 0.0);
    EXPECT_EQ(Flags(replaced->GetState()), HardwareProtocolSimulation::StateEnabled);
    EXPECT_EQ(protocol.GetExternalAxisCount(), 1u);
}

TEST_F(SimulatedModuleLists, GripperAxesAppendUpdateOnlyOnChangeAndReplace) {
    protocol.AddTool(CanId(0x50), 2.0f, 0.5f, -1);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Gripper Joint: CAN ID 0x50 - GearScale 2.000 - GearZero 0.500"));
    auto const gripper = protocol.GetToolAxis(0);
    EXPECT_EQ(gripper->motionMode, AxisModule::MotionModePosition);
    EXPECT_DOUBLE_EQ(gripper->gearZero, 0.5);
    EXPECT_TRUE(gripper->referenced);

    // Repeats the call with identical values. Nothing has changed, so neither a log line nor a new
    // module may result.
    log.Clear();
    gripper->actualPosition = 7.0;
    protocol.AddTool(CanId(0x50), 2.0f, 0.5f, 0);
    EXPECT_TRUE(log.Fetch().empty());
    EXPECT_EQ(protocol.GetToolAxis(0), gripper);
    EXPECT_DOUBLE_EQ(gripper->actualPosition, 7.0);

    // A changed zero position alone is enough for an update. The object and its measured position
    // are kept.
    protocol.AddTool(CanId(0x50), 2.0f, -1.25f, 0);
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "   Updating Gripper Joint 0: CAN ID 0x50 - GearScale 2.000 - GearZero -1.250"));
    EXPECT_EQ(protocol.GetToolAxis(0), gripper);
    EXPECT_DOUBLE_EQ(gripper->gearZero, -1.25);
    EXPECT_DOUBLE_EQ(gripper->actualPosition, 7.0);

    protocol.AddTool(CanId(0x51), 3.0f, 0.0f, 0);
    EXPECT_TRUE(
        log.Contains(LogLevel::INFO, "   Replacing Gripper Joint 0: CAN ID 0x51 - GearScale 3.000 - GearZero 0.000"));
    EXPECT_EQ(ToolIds(), std::vector<int>{0x51});
}

// Unlike the other adds, AddPlatform takes no index and sets the whole group at once.
TEST_F(SimulatedModuleLists, APlatformReplacesTheWheelAxesAndAtMostFourAreTaken) {
    protocol.AddPlatform(PlatformAxes{{0x61, 0x162}, 12.5f});
    ASSERT_EQ(protocol.GetPlatformAxisCount(), 2u);
    EXPECT_EQ(IdOf(protocol.GetPlatformAxis(0)), 0x61);
    EXPECT_EQ(IdOf(protocol.GetPlatformAxis(1)), 0x62); // the wheel's low byte
    EXPECT_DOUBLE_EQ(protocol.GetPlatformAxis(1)->gearScale, 12.5);
    EXPECT_DOUBLE_EQ(protocol.GetPlatformAxis(1)->gearZero, 0.0);
    EXPECT_EQ(protocol.GetPlatformAxis(1)->motionMode, AxisModule::MotionModePosition);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "   Platform Joint 1: CAN ID 0x62 - GearScale 12.500 - GearZero 0.000"));

    // One wheel too many. The call throws, and the two wheels from before are gone afterwards, so
    // a caller that catches the exception has no platform axes left.
    PlatformAxes const five{{1, 2, 3, 4, 5}, 1.0f};
    try {
        protocol.AddPlatform(five);
        FAIL() << "no exception";
    } catch (std::out_of_range const& e) {
        EXPECT_STREQ(e.what(), "Can not add more than 4 platform axes");
    }
    EXPECT_EQ(protocol.GetPlatformAxisCount(), 0u);

    // Four is the limit and is accepted after the failed call.
    protocol.AddPlatform(PlatformAxes{{1, 2, 3, 4}, 1.0f});
    EXPECT_EQ(protocol.GetPlatformAxisCount(), 4u);
}

TEST_F(SimulatedModuleLists, IOModulesAreNumberedFromTwentyInStepsOfTen) {
    protocol.AddDIOModule(CanId(0x70), 16, 8, -1);
    // A negative channel count is taken as 0, both in the module and in the log line.
    protocol.AddDIOModule(CanId(0x71), 4, -2, -1);
    EXPECT_EQ(IOIds(), (std::vector<int>{0x70, 0x71}));
    EXPECT_EQ(IOOffsets(), (std::vector<uint32_t>{20, 30}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: Adding DIO module with CAN ID 0x70, 16 inputs, 8 outputs"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: Adding DIO module with CAN ID 0x71, 4 inputs, 0 outputs"));
    auto const second = protocol.GetDigitalIOModule(1);
    EXPECT_EQ(second->inputCount, 4u);
    EXPECT_EQ(second->outputCount, 0u);
    EXPECT_EQ(Flags(second->GetState()), HardwareProtocolSimulation::StateEnabled);

    protocol.RemoveDIOModule(0);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: Removing DIO module with ID 0x70"));
    EXPECT_EQ(IOIds(), std::vector<int>{0x71});
    // The remaining module moves to the front and is numbered again: 0x71 had offset 30 as the
    // second module and now has 20. Offsets follow the position and are not tied to a module for
    // good.
    EXPECT_EQ(IOOffsets(), std::vector<uint32_t>{20});
}

TEST_F(SimulatedModuleLists, AnIOModuleWithTheSameIdentifierStaysAsItIs) {
    protocol.AddDIOModule(CanId(0x70), 16, 8, -1);
    auto const module = protocol.GetDigitalIOModule(0);
    log.Clear();
    // With the identifier already at index 0, the new channel counts 2 and 2 are ignored and
    // nothing is logged. Changing the counts takes another identifier or a removal first.
    protocol.AddDIOModule(CanId(0x70), 2, 2, 0);
    EXPECT_EQ(protocol.GetDigitalIOModule(0), module);
    EXPECT_EQ(module->inputCount, 16u);
    EXPECT_EQ(module->outputCount, 8u);
    EXPECT_TRUE(log.Fetch().empty());

    protocol.AddDIOModule(CanId(0x72), 2, 3, 0);
    // The message counts modules from 1, so index 0 appears as "module 1".
    EXPECT_TRUE(log.Contains(LogLevel::INFO,
                             "Simulation: Replacing DIO module 1, CAN ID old: 0x70 new: 0x72, 2 inputs, 3 outputs"));
    EXPECT_EQ(IOIds(), std::vector<int>{0x72});
    EXPECT_EQ(IOOffsets(), std::vector<uint32_t>{20});
    EXPECT_EQ(protocol.GetDigitalIOModule(0)->outputCount, 3u);
}

TEST_F(SimulatedModuleLists, RemovingTakesTheIndexedOrTheLastModuleAndNothingPastTheEnd) {
    // The groups get separate identifier ranges: external axes 0x28 to 0x2A, tools 0x48 to 0x4A
    // and IO modules 0x68 to 0x6A. A module in the wrong list would be recognised.
    for (int id : {0x28, 0x29, 0x2A}) {
        protocol.AddExternalJoint(External(id, ExternalAxis::Position, 1.0), -1);
        protocol.AddTool(CanId(static_cast<unsigned>(id + 0x20)), 1.0f, 0.0f, -1);
        protocol.AddDIOModule(CanId(static_cast<unsigned>(id + 0x40)), 8, 8, -1);
    }
    log.Clear();

    // An external axis is removed by its slot; the others keep theirs (E1
    // free, E2 and E3 stay), while tools and IO modules behind move up.
    protocol.RemoveExternalJoint(0);
    protocol.RemoveTool(1);
    protocol.RemoveDIOModule(1);
    EXPECT_EQ(ExternalIds(), (std::vector<int>{-1, 0x29, 0x2A}));
    // A freed slot counts towards GetExternalAxisCount and reads as a null pointer, so code that
    // walks the external axes must check for it.
    EXPECT_EQ(protocol.GetExternalAxis(0), nullptr);
    EXPECT_EQ(ToolIds(), (std::vector<int>{0x48, 0x4A}));
    EXPECT_EQ(IOIds(), (std::vector<int>{0x68, 0x6A}));
    EXPECT_EQ(IOOffsets(), (std::vector<uint32_t>{20, 30}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Simulation: Removing external axis with ID 0x28"));

    // -1 takes the last module of each group, here 0x2A, 0x4A and 0x6A. The external list becomes
    // shorter this time, because the freed slot is at its end.
    protocol.RemoveExternalJoint(-1);
    protocol.RemoveTool(-1);
    protocol.RemoveDIOModule(-1);
    EXPECT_EQ(ExternalIds(), (std::vector<int>{-1, 0x29}));
    EXPECT_EQ(ToolIds(), std::vector<int>{0x48});
    EXPECT_EQ(IOIds(), std::vector<int>{0x68});

    // Clears the lines of the successful removals so that the final count of INFO lines covers the
    // failed ones alone.
    log.Clear();
    protocol.RemoveExternalJoint(0); // a free slot
    protocol.RemoveTool(1);
    protocol.RemoveDIOModule(5);
    EXPECT_EQ(ExternalIds(), (std::vector<int>{-1, 0x29}));
    EXPECT_EQ(ToolIds(), std::vector<int>{0x48});
    EXPECT_EQ(IOIds(), std::vector<int>{0x68});
    // The warning counts axes and not slots: the list has two slots, but just one holds an axis.
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Simulation: No external axis 0 to remove, 1 external axes present"));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Simulation: No gripper axis 1 to remove, 1 gripper axes present"));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Simulation: No DIO module 5 to remove, 1 DIO modules present"));
    EXPECT_EQ(log.Count(LogLevel::INFO), 0);
}

TEST_F(SimulatedModuleLists, RemovingFromEmptyListsDoesNothing) {
    // Last, first and past the end. On an empty list none of them logs a warning, in contrast to a
    // missing index in a list that has modules.
    for (int index : {-1, 0, 3}) {
        protocol.RemoveExternalJoint(index);
        protocol.RemoveTool(index);
        protocol.RemoveDIOModule(index);
    }
    EXPECT_TRUE(log.Fetch().empty());
    EXPECT_EQ(protocol.GetAllAxisCount(), 0u);
}

TEST_F(SimulatedModuleLists, AddedModulesFollowTheGlobalOrder) {
    // The modules are added in the reverse of the expected order, so the result can not come from
    // the order of the calls.
    protocol.AddDIOModule(CanId(0x70), 8, 8, -1);
    protocol.AddPlatform(PlatformAxes{{0x61}, 1.0f});
    protocol.AddTool(CanId(0x50), 1.0f, 0.0f, -1);
    protocol.AddExternalJoint(External(0x28, ExternalAxis::Position, 1.0), -1);
    // Three axes, because the IO module is not an axis. GetModule does include it, behind the
    // axes, so its valid indexes run from 0 to 3 and 4 throws.
    ASSERT_EQ(protocol.GetAllAxisCount(), 3u);
    EXPECT_EQ(IdOf(protocol.GetModule(0)), 0x28);
    EXPECT_EQ(IdOf(protocol.GetModule(1)), 0x50);
    EXPECT_EQ(IdOf(protocol.GetModule(2)), 0x61);
    EXPECT_EQ(IdOf(protocol.GetModule(3)), 0x70);
    EXPECT_THROW(protocol.GetModule(4), std::out_of_range);
}

} // namespace
} // namespace Tarvik::Hardware
