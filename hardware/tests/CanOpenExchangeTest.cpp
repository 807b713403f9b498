// The CANopen protocol against simulated drives and IO nodes: bringing the
// nodes up, enabling, jogging in each transport and profile, homing, the
// IO nodes, and the failures of a silent or foreign bus.

#include "hardware/tests/CanOpenExchangeFixture.h"

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace Tarvik::Hardware::CanOpenTest {
namespace {

using Profile = AxisModuleCanOpen::CANopenProfile;
using State = Peer::State;

// Addresses are hex with or without 0x. Three entries must be rejected: one has no value, one
// names node 200, beyond the highest CANopen node id 127, and one has a size of 3 bytes.
constexpr char const* Parameters =
    "<CANopenParameter>"
    "<Parameter NodeID=\"1\" Name=\"Home offset\" AdressHex=\"607C\" SubAdressHex=\"0\" SizeInByte=\"4\" "
    "ValueDec=\"250\"/>"
    "<Parameter NodeID=\"2\" Name=\"Method\" AdressHex=\"0x6098\" SubAdressHex=\"0\" SizeInByte=\"1\" ValueDec=\"35\"/>"
    "<Parameter NodeID=\"1\" Name=\"No value\" AdressHex=\"6081\" SubAdressHex=\"0\" SizeInByte=\"4\"/>"
    "<Parameter NodeID=\"200\" Name=\"Far node\" AdressHex=\"6081\" SubAdressHex=\"0\" SizeInByte=\"4\" "
    "ValueDec=\"9\"/>"
    "<Parameter NodeID=\"1\" Name=\"Odd size\" AdressHex=\"6081\" SubAdressHex=\"0\" SizeInByte=\"3\" ValueDec=\"9\"/>"
    "<Parameter NodeID=\"1\" Name=\"Speed\" AdressHex=\"6081\" SubAdressHex=\"0\" SizeInByte=\"4\" ValueDec=\"1200\"/>"
    "</CANopenParameter>";

TEST_F(CanOpenExchange, ConnectBringsEveryNodeUp) {
    Start(Profile::IPO, 2, true, Parameters);
    // The node is added both to the simulated bus and to the protocol, and before Connect, which
    // asks for it and maps its PDOs.
    peer.AddIO(20, 2, 1);
    protocol->AddDIOModule(DeviceID(20), 16, 8, -1);
    protocol->Connect();
    ASSERT_TRUE(protocol->GetConnectionStatus());
    for (int id : {1, 2}) {
        // 0x1017 is the heartbeat interval in ms, and NMT state 5 is operational.
        EXPECT_EQ(peer.Object(id, 0x1017, 0), 1000u) << id;
        EXPECT_EQ(peer.Get(id).nmt, 5) << id;
        EXPECT_EQ(peer.Object(id, 0x1A00, 0), 4u) << id;
        // A mapping entry holds object, subindex and length in bits: 0x60640020 is 0x6064,
        // subindex 0, 32 bits.
        EXPECT_EQ(peer.Object(id, 0x1A00, 2), 0x60640020u) << id;
        EXPECT_EQ(peer.Object(id, 0x1600, 1), 0x60C10120u) << id;
        EXPECT_EQ(peer.Object(id, 0x1400, 1), 0x200u + static_cast<unsigned>(id)) << id;
        EXPECT_EQ(peer.Get(id).mode, 7) << id;
        // Connecting prepares the drives but does not enable them; that is left to EnableMotors.
        EXPECT_EQ(peer.Get(id).state, State::ReadyToSwitchOn) << id;
    }
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(protocol->GetRobotAxis(0));
    EXPECT_EQ(axis->DeviceName(), "PD4-C");
    // The name is asked for up to its 0 byte: subindices 1 to 6, no further.
    int nameRequests = 0;
    for (auto const& written : bus->GetWrittenFrames()) {
        unsigned char const* d = written.frame.GetData();
        // Counts upload requests for object 0x1008 to node 1. The name has five characters, and
        // the sixth request fetches the 0 that ends it.
        nameRequests += written.frame.GetId().GetValue() == 0x601 && d[0] == 0x40 && d[1] == 0x08 && d[2] == 0x10;
    }
    EXPECT_EQ(nameRequests, 6);
    EXPECT_EQ(axis->SoftwareVersion(), "FIR-v2213");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: Device ID: 0x14 Name: 'IO-8' Firmware '1.0'"));
    // The parameter file: valid entries written and copied, invalid ones not sent.
    EXPECT_EQ(peer.Object(1, 0x607C, 0), 250u);
    EXPECT_EQ(axis->homeOffset, 250);
    EXPECT_EQ(peer.Object(2, 0x6098, 0), 35u);
    EXPECT_EQ(peer.Object(1, 0x6081, 0), 1200u);
    // A missing ValueDec shows up as -1 in the message.
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "INVALID Parameter - ID: 1 Adr: 0x6081:0x00 Size: 4 Name: No value Value: -1"));
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "INVALID Parameter - ID: 200 Adr: 0x6081:0x00 Size: 4 Name: Far node Value: 9"));
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "INVALID Parameter - ID: 1 Adr: 0x6081:0x00 Size: 3 Name: Odd size Value: 9"));
    // The IO node: block counts read and both PDOs mapped with as many entries.
    auto const io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(protocol->GetDigitalIOModule(0));
    EXPECT_EQ(io->inputBlocks, 2);
    EXPECT_EQ(peer.Object(20, 0x1A00, 0), 2u);
    EXPECT_EQ(peer.Object(20, 0x1A00, 2), 0x60000208u);
    EXPECT_EQ(peer.Object(20, 0x1600, 0), 1u);
    EXPECT_EQ(peer.Get(20).nmt, 5);
}

TEST_F(CanOpenExchange, ParameterFileStaysBelowTheRobotsFolder) {
    Start(Profile::IPO, 1);
    WriteFile(dir / "Outside" / "CANopenParameter.xml",
              "<CANopenParameter><Parameter NodeID=\"1\" AdressHex=\"6081\" SubAdressHex=\"0\" SizeInByte=\"4\" "
              "ValueDec=\"77\"/></CANopenParameter>");
    // Set after Start, so only the lookup of the parameter file in Connect sees it. The file
    // outside exists and is well formed; were it read, the drive would hold 77.
    protocol->robotType = "../Outside";
    protocol->Connect();
    EXPECT_EQ(peer.Object(1, 0x6081, 0), 0u);
    // The refusal costs only the parameters: the connection goes on and the system stays in its
    // normal mode.
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    bool refused = false;
    for (auto const& entry : logs.Fetch()) {
        // Compares the beginning only, as the rest of the message is not fixed here.
        refused =
            refused || (entry.level == LogLevel::ERROR &&
                        entry.message.rfind("CANopen ERROR: robot type '../Outside' names no folder below", 0) == 0);
    }
    EXPECT_TRUE(refused);
}

TEST_F(CanOpenExchange, IoNodeMapsUpToEightBlocks) {
    Start(Profile::CSP, 0);
    // Eight blocks of eight bits fill the 8 bytes of one PDO, the most a CAN frame can carry. The
    // last entry, 0x60000808, is 0x6000, subindex 8, 8 bits.
    peer.AddIO(30, 8, 8);
    protocol->AddDIOModule(DeviceID(30), 64, 64, -1);
    protocol->Connect();
    EXPECT_EQ(peer.Object(30, 0x1A00, 0), 8u);
    EXPECT_EQ(peer.Object(30, 0x1A00, 8), 0x60000808u);
    EXPECT_EQ(peer.Object(30, 0x1600, 8), 0x62000808u);
    for (auto const& entry : logs.Fetch()) {
        EXPECT_EQ(entry.message.find("could not find SDO"), std::string::npos) << entry.message;
    }
}

struct ProfileCase {
    // Becomes part of the test's name, so it has to be unique and limited to letters, digits and
    // underscores.
    char const* name;
    Profile profile;
    bool usePDOs;
    int mode;
};

class CanOpenJog : public CanOpenExchange, public ::testing::WithParamInterface<ProfileCase> {};

TEST_P(CanOpenJog, EnableJogAndDisable) {
    ProfileCase const& c = GetParam();
    Start(c.profile, 2, c.usePDOs);
    protocol->Connect();
    protocol->EnableMotors(true);
    EXPECT_EQ(peer.Get(1).state, State::OperationEnabled);
    EXPECT_EQ(peer.Get(2).mode, c.mode);
    DataTypes::RobotState state;
    // IsMotorsEnabled goes by the states the drives have reported, so a few cycles have to pass
    // after enabling.
    Cycles(3, state);
    EXPECT_TRUE(protocol->IsMotorsEnabled());

    state.posJointSetPoint[0] = 1.5f;
    state.posJointSetPoint[1] = -0.25f;
    // By SDO the set-points and answers need more cycles than by PDO, where each cycle carries
    // them.
    Cycles(c.usePDOs ? 3 : 30, state);
    EXPECT_EQ(peer.Get(1).position, 2000); // 1.5 * 1000 + 500
    EXPECT_EQ(peer.Get(2).position, 250);
    // The position is asked for explicitly and Settle lets the answer arrive; the next cycle
    // copies it into state. Reading back gives (2000 - 500) / 1000 = 1.5.
    protocol->RequestPosition();
    Settle();
    Cycle(state);
    EXPECT_FLOAT_EQ(state.posJointCurrent[0], 1.5f);
    EXPECT_FLOAT_EQ(state.posJointCurrent[1], -0.25f);

    protocol->EnableMotors(false);
    for (int id : {1, 2}) {
        EXPECT_NE(peer.Get(id).state, State::OperationEnabled) << id;
    }
    Cycles(2, state);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    // No set-points while disabled.
    state.posJointSetPoint[0] = 3.0f;
    // Had the set-point gone out, the drive would stand at 3.0 * 1000 + 500 = 3500.
    Cycles(3, state);
    EXPECT_EQ(peer.Get(1).position, 2000);
}

// The modes are the values of object 0x6060: 7 interpolated position, 8 cyclic synchronous
// position, 1 profile position. The position profile is run by SDO only.
INSTANTIATE_TEST_SUITE_P(Profiles, CanOpenJog,
                         ::testing::Values(ProfileCase{"IpoPdo", Profile::IPO, true, 7},
                                           ProfileCase{"CspPdo", Profile::CSP, true, 8},
                                           ProfileCase{"IpoSdo", Profile::IPO, false, 7},
                                           ProfileCase{"CspSdo", Profile::CSP, false, 8},
                                           ProfileCase{"PositionSdo", Profile::Position, false, 1}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(CanOpenExchange, HomingReferencesTheAxisAndTheRobotOnce) {
    Start(Profile::IPO, 1);
    // The simulated drive finishes homing after three SYNC frames. Each cycle sends one, so the
    // six cycles below leave room for the result to be read as well.
    peer.Change(1, [](Peer::Node& node) { node.homingSyncs = 3; });
    protocol->Connect();
    DataTypes::RobotState state;
    Cycle(state);
    EXPECT_FALSE(protocol->IsReferenced());
    protocol->ReferenceSingleJoint(protocol->GetRobotAxis(0));
    EXPECT_TRUE(protocol->IsReferencing());
    Cycles(6, state);
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(protocol->GetRobotAxis(0));
    EXPECT_TRUE(axis->referenced);
    EXPECT_EQ(axis->homingState, 5);
    EXPECT_FALSE(protocol->IsReferencing());
    // Further cycles with the axis already referenced, to show that the message is not repeated.
    Cycles(3, state);
    int referencedLines = 0;
    for (auto const& e : logs.Fetch()) {
        referencedLines += e.message == "CANopen: robot is referenced now" ? 1 : 0;
    }
    EXPECT_EQ(referencedLines, 1);
    // Enabling after homing brings the axis back into its profile.
    protocol->EnableMotors(true);
    EXPECT_EQ(peer.Get(1).mode, 7);
    EXPECT_EQ(axis->targetProfile, Profile::IPO);
    EXPECT_EQ(peer.Get(1).state, State::OperationEnabled);
}

TEST_F(CanOpenExchange, SetToZeroMarksReferencedOnlyWhenTheDriveConfirms) {
    Start(Profile::IPO, 2);
    peer.Change(2, [](Peer::Node& node) { node.homingError = true; });
    protocol->Connect();
    // The result is checked straight after the calls with no cycle in between, so SetToZeroPos
    // itself has to wait for the drive's answer.
    protocol->SetToZeroPos(protocol->GetRobotAxis(0));
    protocol->SetToZeroPos(protocol->GetRobotAxis(1));
    EXPECT_TRUE(protocol->GetRobotAxis(0)->referenced);
    EXPECT_EQ(peer.Object(1, 0x6098, 0), 35u);
    EXPECT_FALSE(protocol->GetRobotAxis(1)->referenced);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Joint 0x02: Homing error, motor stopped"));
}

TEST_F(CanOpenExchange, ResetClearsAFault) {
    Start(Profile::CSP, 1);
    protocol->Connect();
    protocol->EnableMotors(true);
    peer.InjectFault(1);
    Settle();
    DataTypes::RobotState state;
    // The fault reaches the protocol through the drive's frames, and the cycles bring it into the
    // motors' state.
    Cycles(2, state);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "Received EMERGENCY message from joint 0x01: err reg 'GEN', err code "
                              "'error in position monitoring: position lag too large', manufacturer err '0x00'"));
    // ResetError alone takes the drive from the fault back to operation enabled; no second
    // EnableMotors is needed.
    protocol->ResetError();
    EXPECT_EQ(peer.Get(1).state, State::OperationEnabled);
    Cycles(2, state);
    EXPECT_TRUE(protocol->IsMotorsEnabled());
}

TEST_F(CanOpenExchange, IoInputsAndOutputsTravelByPdo) {
    Start(Profile::CSP, 0);
    peer.AddIO(21, 1, 2);
    protocol->AddDIOModule(DeviceID(21), 8, 16, -1);
    protocol->Connect();
    peer.Change(21, [](Peer::Node& node) { node.inputs[0] = 0xFF; });
    bool outputs[64]{};
    // The module's slots begin at 20. Slot 20 is bit 0 of the first block, 0x01; slot 29 is the
    // tenth output, bit 1 of the second block, 0x02.
    outputs[20] = true;
    outputs[29] = true;
    protocol->SetDigitalOutputs(outputs);
    DataTypes::RobotState state;
    Cycles(2, state);
    bool inputs[64]{};
    protocol->GetDigitalInputs(inputs);
    // The node has one input block, so its eight set bits fill slots 20 to 27, and 28 and 29 stay
    // off.
    for (int slot = 20; slot < 30; ++slot) {
        EXPECT_EQ(inputs[slot], slot < 28) << slot;
    }
    EXPECT_EQ(peer.Get(21).outputs[0], 0x01);
    EXPECT_EQ(peer.Get(21).outputs[1], 0x02);
}

TEST_F(CanOpenExchange, ForeignMasterIsASeriousFailure) {
    Start(Profile::IPO, 1);
    protocol->Connect();
    // An SDO request to node 1 that this protocol did not send: only a second master on the bus
    // would do so. 0x601 is the 1537 of the message.
    bus->Inject(CanId(0x601u), 8, 0x40, 0x41, 0x60);
    Settle();
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "79 alien CAN msg");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: Received alien PDO or SDO (ID 1537) - ABORT!"));
}

TEST_F(CanOpenExchange, ForeignFramesAreToleratedWhenAllowed) {
    Start(Profile::IPO, 1, true, "", "AllowAlienMessages=\"true\"");
    protocol->Connect();
    // A request to a drive and an NMT start for all nodes, both of which only a master sends. The
    // attribute in the robot ini lets them pass.
    bus->Inject(CanId(0x605u), 8, 0x40, 0x41, 0x60);
    bus->Inject(CanId(0x000u), 2, 0x01, 0x00);
    Settle();
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
}

TEST_F(CanOpenExchange, SilentBusDisconnectsAfterItsStaleCycles) {
    Start(Profile::IPO, 1);
    protocol->Connect();
    peer.Change(1, [](Peer::Node& node) { node.silent = true; });
    // Moves the protocol's clock so far ahead that the last answer is out of date. The drive is
    // silent, so nothing can renew it.
    clockOffset = std::chrono::seconds(3);
    DataTypes::RobotState state;
    for (int cycle = 1; cycle <= 100; ++cycle) {
        protocol->SetJoints(state);
    }
    EXPECT_TRUE(protocol->GetConnectionStatus());
    // The hundredth stale cycle still leaves the connection up; the next one closes it.
    protocol->SetJoints(state);
    EXPECT_FALSE(protocol->GetConnectionStatus());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: Connection timed out, disconnecting"));
}

TEST_F(CanOpenExchange, AFrameOfAConfiguredNodeRestartsTheStaleCount) {
    Start(Profile::IPO, 1);
    protocol->Connect();
    clockOffset = std::chrono::seconds(3);
    DataTypes::RobotState state;
    for (int cycle = 0; cycle < 60; ++cycle) {
        protocol->SetJoints(state);
    }
    bus->Inject(CanId(0x77u + 0x700u), 1, 5); // node 0x77 is not configured
    Settle();
    // Traffic alone does not help: the heartbeat of an unknown node leaves the count at 60. Only a
    // configured node shows that this robot's bus is alive.
    EXPECT_EQ(protocol->answerTimeoutCount, 60);
    peer.SendHeartbeat(1);
    Settle();
    EXPECT_EQ(protocol->answerTimeoutCount, 0);
}

class CanOpenSilentDrive : public CanOpenExchange, public ::testing::WithParamInterface<bool> {};

TEST_P(CanOpenSilentDrive, ShowsModuleDeadAndStopsSetPoints) {
    Start(Profile::CSP, 2, GetParam());
    protocol->Connect();
    protocol->EnableMotors(true);
    DataTypes::RobotState state;
    Cycles(3, state);
    ASSERT_TRUE(protocol->IsMotorsEnabled());
    peer.Change(2, [](Peer::Node& node) { node.silent = true; });
    // Cycles before the clock moves let the frames still under way arrive. After it, drive 1 goes
    // on answering and stays fresh while drive 2 has been quiet for more than 2 s.
    Cycles(3, state);
    clockOffset = std::chrono::milliseconds(2500);
    state.posJointSetPoint[0] = 1.0f;
    Cycles(3, state);
    auto const states = protocol->GetModuleStates();
    EXPECT_TRUE(states.robotAxes[1]->IsModuleDead());
    EXPECT_TRUE(states.robotAxes[0]->IsEnabled());
    Status::ModuleStates kept;
    protocol->ReadModuleStates(kept);
    // The second read goes into an object that is already filled and must give the same states.
    protocol->ReadModuleStates(kept);
    EXPECT_TRUE(kept.robotAxes[1]->IsModuleDead());
    EXPECT_EQ(kept.robotAxes[0]->GetStatusCode(), states.robotAxes[0]->GetStatusCode());
    // One dead axis is enough to count the motors as not enabled, and it stops the set-points of
    // the healthy drive too: 1.0 would have moved drive 1 to 1500.
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    EXPECT_EQ(peer.Get(1).position, 500); // no set-point went out
}

INSTANTIATE_TEST_SUITE_P(Transports, CanOpenSilentDrive, ::testing::Values(true, false),
                         [](auto const& info) { return std::string(info.param ? "Pdo" : "Sdo"); });

TEST_F(CanOpenExchange, ExternalAxisFollowsItsOwnSlot) {
    Start(Profile::CSP, 2);
    peer.AddDrive(9);
    ExternalAxis external;
    external.canId = 9;
    external.gearScale = 10.0;
    protocol->AddExternalJoint(external, 0);
    protocol->Connect();
    protocol->EnableMotors(true);
    DataTypes::RobotState state;
    // The robot has two joints, so index 2 follows them directly. External axes do not close up to
    // the joints but begin at index 6.
    state.posJointSetPoint[2] = 7.0f; // a slot no axis of this robot follows
    state.posJointSetPoint[6] = 4.0f; // E1
    Cycles(4, state);
    // 4.0 * 10 with no zero offset.
    EXPECT_EQ(peer.Get(9).position, 40);
    EXPECT_FLOAT_EQ(state.posJointCurrent[6], 4.0f);
}

// The node id of external axis `slot`, -1 for none, -2 past the end.
int NodeOfSlot(HardwareProtocolCANopen& protocol, int slot) {
    // A free slot below the highest used one gives a null pointer; a slot past the end throws. The
    // two cases are kept apart so that a test can tell a gap from the end.
    try {
        auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(protocol.GetExternalAxis(slot));
        return axis != nullptr ? axis->canId.GetValue() : -1;
    } catch (std::out_of_range const&) {
        return -2;
    }
}

// External axes configured without the slots below them: each drive
// follows the set-point of its own slot and reports under it, a remove by
// slot takes that drive (a free slot removes nothing), and adding an axis
// again at its slot updates it instead of adding a second module on the
// node.
struct SlotCase {
    char const* name;
    // Must be in ascending order: the test takes the last entry as the highest slot.
    std::vector<int> slots; // E1 to E3 as 0 to 2; the drive of slot s is node 9 + s
};

class CanOpenExternalSlots : public CanOpenExchange, public ::testing::WithParamInterface<SlotCase> {};

TEST_P(CanOpenExternalSlots, EachAxisKeepsItsSlot) {
    std::vector<int> const& slots = GetParam().slots;
    auto configured = [&](int slot) { return std::find(slots.begin(), slots.end(), slot) != slots.end(); };
    Start(Profile::CSP, 2);
    ExternalAxis external;
    external.gearScale = 10.0;
    for (int slot : slots) {
        peer.AddDrive(9 + slot);
        external.canId = 9 + slot;
        protocol->AddExternalJoint(external, slot);
    }
    // The count reaches up to the highest slot and includes the gaps: slots 0 and 2 give 3, slot 1
    // alone gives 2.
    unsigned const count = static_cast<unsigned>(slots.back() + 1);
    EXPECT_EQ(protocol->GetExternalAxisCount(), count);
    for (int slot = 0; slot < static_cast<int>(count); ++slot) {
        EXPECT_EQ(NodeOfSlot(*protocol, slot), configured(slot) ? 9 + slot : -1) << slot;
    }
    EXPECT_THROW(protocol->GetExternalAxis(count), std::out_of_range);

    protocol->Connect();
    protocol->EnableMotors(true);
    DataTypes::RobotState state;
    for (int slot = 0; slot < 3; ++slot) {
        state.posJointSetPoint[6 + slot] = 4.0f + static_cast<float>(slot);
        // A marker no drive reports here. Still finding it after the cycles proves that nothing
        // was written for a free slot.
        state.posJointCurrent[6 + slot] = -1.0f;
    }
    Cycles(4, state);
    for (int slot = 0; slot < 3; ++slot) {
        if (configured(slot)) {
            // Slot s gets the set-point 4 + s, and with a gear scale of 10 its drive goes to 40 +
            // 10 * s. Every slot has its own value, so a mix-up of slots would show.
            EXPECT_EQ(peer.Get(9 + slot).position, 40 + 10 * slot) << slot;
            EXPECT_FLOAT_EQ(state.posJointCurrent[6 + slot], 4.0f + static_cast<float>(slot)) << slot;
        } else {
            EXPECT_FLOAT_EQ(state.posJointCurrent[6 + slot], -1.0f) << "a free slot reports nothing: " << slot;
        }
    }
    // The module states and the referencing flags keep the free slot's place.
    Status::ModuleStates states;
    protocol->ReadModuleStates(states);
    // Stops the test on a wrong size, since the loop below indexes by slot.
    ASSERT_EQ(states.externalAxes.size(), count);
    for (int slot = 0; slot < static_cast<int>(count); ++slot) {
        EXPECT_EQ(states.externalAxes[static_cast<std::size_t>(slot)] != nullptr, configured(slot)) << slot;
    }
    // Only the last axis is marked. The flags hold the two joints first and then the external
    // slots, gaps included: with slots 0 and 2, the flag is at index 4.
    std::dynamic_pointer_cast<AxisModuleCanOpen>(protocol->GetExternalAxis(slots.back()))->referenced = true;
    bool referenced[HardwareProtocol::ModuleSlots]{};
    bool all = false;
    protocol->GetReferenceStatus(referenced, all);
    for (int k = 0; k < 2 + static_cast<int>(count); ++k) {
        EXPECT_EQ(referenced[k], k == 2 + slots.back()) << k;
    }

    // Added again at its slot, the axis is updated: the same module, no second one.
    protocol->EnableMotors(false);
    // Kept to compare the pointer after the update. The changed motion mode shows that the new
    // configuration reached this same module.
    auto const last = protocol->GetExternalAxis(slots.back());
    external.canId = 9 + slots.back();
    external.jointMode = ExternalAxis::Velocity;
    protocol->AddExternalJoint(external, slots.back());
    EXPECT_EQ(protocol->GetExternalAxisCount(), count);
    EXPECT_EQ(protocol->GetExternalAxis(slots.back()), last);
    EXPECT_EQ(last->motionMode, AxisModule::MotionModeVelocity);
    // The total counts free slots as well, like the external count.
    EXPECT_EQ(protocol->GetAllAxisCount(), 2 + count);

    // A free slot removes nothing; the axis's own slot removes it.
    for (int slot = 0; slot < static_cast<int>(count); ++slot) {
        if (!configured(slot)) {
            protocol->RemoveExternalJoint(slot);
            EXPECT_EQ(protocol->GetExternalAxisCount(), count) << slot;
        }
    }
    protocol->RemoveExternalJoint(slots.back());
    // Removing the highest axis also drops the free slots below it, down to the next axis. From
    // slots 0 and 2 one slot is left, and from slot 1 alone none.
    unsigned const rest = slots.size() > 1 ? static_cast<unsigned>(slots[slots.size() - 2] + 1) : 0u;
    EXPECT_EQ(protocol->GetExternalAxisCount(), rest);
    for (int slot : slots) {
        if (slot != slots.back()) {
            EXPECT_EQ(NodeOfSlot(*protocol, slot), 9 + slot) << slot;
        }
    }
    // Added again after the remove, it takes its slot once more.
    external.jointMode = ExternalAxis::Position;
    // The slot now lies past the end, so the list has to grow again and restore the gaps before
    // it.
    protocol->AddExternalJoint(external, slots.back());
    EXPECT_EQ(protocol->GetExternalAxisCount(), count);
    EXPECT_EQ(NodeOfSlot(*protocol, slots.back()), 9 + slots.back());
    EXPECT_EQ(protocol->GetAllAxisCount(), 2 + count);
}

// A gap before the only axis, a gap between two axes, and no gap at all.
INSTANTIATE_TEST_SUITE_P(Slots, CanOpenExternalSlots,
                         ::testing::Values(SlotCase{"E2Alone", {1}}, SlotCase{"E1AndE3", {0, 2}},
                                           SlotCase{"E1E2E3", {0, 1, 2}}),
                         [](auto const& info) { return std::string(info.param.name); });

TEST_F(CanOpenExchange, DestroyedProtocolNoLongerReceives) {
    Start(Profile::IPO, 1);
    protocol->Connect();
    protocol.reset();
    peer.SendHeartbeat(1);
    // Waits until the interface has delivered the heartbeat. The check is that delivery does not
    // call into the destroyed protocol, so reaching the end is the result.
    ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(5)));
    SUCCEED();
}

} // namespace
} // namespace Tarvik::Hardware::CanOpenTest

namespace Tarvik::Hardware::CanOpenTest {
namespace {

TEST_F(CanOpenExchange, DriveAbortsWhatItCannotDo) {
    Start(Profile::IPO, 1);
    protocol->Connect();
    auto& sdo = protocol->SDO();
    sdo.SendSDO(CanId(1u), 0x6041, 0, 5);    // read-only
    sdo.SendSDO(CanId(1u), 0x2222, 0, 4, 5); // not in the dictionary
    sdo.SendSDO(CanId(1u), 0x6040, 3, 2, 5); // no such subindex
    peer.Change(1, [](Peer::Node& node) { node.refuseWrites = true; });
    // The object exists and can normally be written; it is the refusal set just before that makes
    // the drive abort, with a different reason from the three above.
    sdo.SendSDO(CanId(1u), 0x607A, 0, 5);
    Settle();
    for (char const* line :
         {"CANopen SDO ERROR: read only entry (object: 0x6041, subindex: 0, device ID: 1)",
          "CANopen SDO ERROR: object not existing (object: 0x2222, subindex: 0, device ID: 1)",
          "CANopen SDO ERROR: subindex not existing (object: 0x6040, subindex: 3, device ID: 1)",
          "CANopen SDO ERROR: data cannot be read ot stored in this state (could not configure PDO) (object: 0x607a, "
          "subindex: 0, device ID: 1)"}) {
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, line)) << line;
    }
    // An aborted write must leave the object as it was.
    EXPECT_EQ(peer.Object(1, 0x607A, 0), 0u);
}

} // namespace
} // namespace Tarvik::Hardware::CanOpenTest

namespace Tarvik::Hardware::CanOpenTest {
namespace {

// The connection and the cycle with their real pauses and clock: the
// answers arrive within the pauses the sequence gives them.
class CanOpenRealTime : public CanOpenExchange {};

TEST_F(CanOpenRealTime, ConnectEnableAndJogWithRealPauses) {
    Start(AxisModuleCanOpen::CSP, 1);
    // Start has installed the fixture's hooks, so they can only be replaced after it, and before
    // Connect, whose pauses are the point here.
    protocol->sleep = nullptr;
    protocol->steadyNow = [] { return std::chrono::steady_clock::now(); };
    protocol->Connect();
    // A character answered later than its pause ends the name there.
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(protocol->GetRobotAxis(0));
    // True when the name is a beginning of the full one, so a name cut short by a late answer also
    // passes.
    EXPECT_EQ(std::string("PD4-C").rfind(axis->DeviceName(), 0), 0u) << axis->DeviceName();
    EXPECT_EQ(peer.Get(1).nmt, 5);
    protocol->EnableMotors(true);
    EXPECT_EQ(peer.Get(1).state, Peer::State::OperationEnabled);
    DataTypes::RobotState state;
    state.posJointSetPoint[0] = 2.0f;
    Cycles(3, state);
    EXPECT_EQ(peer.Get(1).position, 2500);
    EXPECT_FLOAT_EQ(state.posJointCurrent[0], 2.0f);
}

} // namespace
} // namespace Tarvik::Hardware::CanOpenTest

namespace Tarvik::Hardware::CanOpenTest {
namespace {

// Counts the NMT frames addressed to this node alone. A request to all nodes carries node 0 and is
// not counted.
int NmtFramesFor(CanBusMemory const& bus, int node) {
    int count = 0;
    for (auto const& written : bus.GetWrittenFrames()) {
        count += written.frame.GetId().GetValue() == 0 && written.frame.GetData()[1] == node;
    }
    return count;
}

TEST_F(CanOpenExchange, IoNodeWithoutPdosGetsOnlyItsCountRequests) {
    Start(AxisModuleCanOpen::CSP, 0, false);
    peer.AddIO(22, 1, 1);
    protocol->AddDIOModule(DeviceID(22), 8, 8, -1);
    protocol->Connect();
    EXPECT_EQ(NmtFramesFor(*bus, 22), 0);
    EXPECT_EQ(peer.Object(22, 0x1A00, 0), 0u);
    auto const io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(protocol->GetDigitalIOModule(0));
    // The counts are needed without PDOs too, since the blocks are then read and written one by
    // one by SDO.
    EXPECT_EQ(io->inputBlocks, 1);
    EXPECT_EQ(io->outputBlocks, 1);
}

TEST_F(CanOpenExchange, ASecondConnectMapsNoPdoAgain) {
    Start(AxisModuleCanOpen::IPO, 1);
    peer.AddIO(23, 1, 1);
    protocol->AddDIOModule(DeviceID(23), 8, 8, -1);
    protocol->Connect();
    EXPECT_EQ(NmtFramesFor(*bus, 1), 2); // pre-operational and start for the mapping
    EXPECT_EQ(NmtFramesFor(*bus, 23), 2);
    // Drops the frames of the first connection, so the counts below belong to the second alone.
    bus->ClearWrittenFrames();
    protocol->Disconnect();
    protocol->Connect();
    EXPECT_EQ(NmtFramesFor(*bus, 1), 0);
    EXPECT_EQ(NmtFramesFor(*bus, 23), 0);
    // The mode set-up runs again, since the connection forgets the profile.
    EXPECT_EQ(std::dynamic_pointer_cast<AxisModuleCanOpen>(protocol->GetRobotAxis(0))->targetProfile,
              AxisModuleCanOpen::IPO);
}

} // namespace
} // namespace Tarvik::Hardware::CanOpenTest

namespace Tarvik::Hardware::CanOpenTest {
namespace {

TEST_F(CanOpenExchange, VelocityAxisGetsItsVelocityByPdo) {
    Start(AxisModuleCanOpen::CSP, 1);
    peer.AddDrive(9);
    ExternalAxis external;
    external.canId = 9;
    external.gearScale = 1.0;
    external.jointMode = ExternalAxis::Velocity;
    external.maxVelocity = 30.0;
    protocol->AddExternalJoint(external, 0);
    protocol->Connect();
    EXPECT_EQ(peer.Get(9).mode, 3);
    // The velocity axis gets the target velocity 0x60FF mapped in place of a position, although
    // the protocol runs with the CSP profile.
    EXPECT_EQ(peer.Object(9, 0x1600, 1), 0x60FF0020u);
    protocol->EnableMotors(true);
    DataTypes::RobotState state;
    state.velocityOverride = 50.0f;
    state.jointVelSetPoint[6] = 50.0f; // clamped to 30, half of it
    Cycles(3, state);
    EXPECT_EQ(peer.Get(9).velocity, 15);
    // The drive does move; that its position does not appear in the state below is due to the
    // axis's velocity mode.
    EXPECT_GT(peer.Get(9).position, 0);
    EXPECT_FLOAT_EQ(state.posJointCurrent[6], 0.0f); // a velocity axis reports no position
    // Disabled, the velocity axis is halted.
    protocol->EnableMotors(false);
    Cycles(2, state);
    EXPECT_EQ(peer.Get(9).velocity, 0);
    // Bit 8 of the control word is halt, so the drive is stopped by it as well as by a velocity of
    // 0.
    EXPECT_NE(peer.Get(9).controlWord & 0x0100, 0);
}

} // namespace
} // namespace Tarvik::Hardware::CanOpenTest
