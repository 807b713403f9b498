// The drive state machine, the mode and homing set-ups and the cycle's
// details, frame by frame on a bus without nodes.

#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/tests/CanOpenTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

namespace Tarvik::Hardware {
namespace {

using CanOpenTest::Bytes;
using CanOpenTest::Frame;
using CanOpenTest::Written;
using Logging::LogLevel;
using Profile = AxisModuleCanOpen::CANopenProfile;
using P = HardwareProtocolCANopen;

// The SDO download expected for a control word: 0x2B writes two bytes to object 0x6040, low byte
// first. ControlWord(5, 0x010F) is id 0x605 with 0F 01 as its value bytes.
Written ControlWord(int node, unsigned word) {
    return {
        0x600 + node,
        {0x2B, 0x40, 0x60, 0x00, static_cast<unsigned char>(word & 0xFF), static_cast<unsigned char>(word >> 8), 0, 0}};
}

// One axis on node 5 with neither Init nor Connect run, so a test sees just the frames its own
// calls write. No node answers; Report supplies the statusword a drive would have sent.
class CanOpenFrames : public ::testing::Test {
protected:
    void Make(Profile profile = Profile::IPO) {
        protocol = std::make_unique<HardwareProtocolCANopen>(rec.iface, profile);
        // Pauses are recorded instead of waited for. The number of frames written by then is kept
        // beside each duration, which shows between which frames a pause falls.
        protocol->sleep = [this](std::chrono::milliseconds time) {
            sleeps.push_back(static_cast<int>(time.count()));
            frameCountAtSleep.push_back(rec.bus->GetWrittenFrames().size());
        };
        axis = std::make_shared<AxisModuleCanOpen>(CanId(5u));
        axis->gearScale = 100.0;
        // The axis is put into the list directly, so the id map has to be brought up to date by
        // hand.
        protocol->robotAxes.push_back(axis);
        protocol->UpdateIdMap();
    }
    void SetUp() override { Make(); }

    // The axis reports this statusword as its last answer.
    void Report(uint16_t statusWord) { protocol->SDO().ParseStatusWord(axis, statusWord); }

    // Declared first and so destroyed last: the process-wide system state is guarded for the whole
    // life of the protocol. rec likewise precedes the protocol that uses its interface.
    CanOpenTest::SystemStateGuard guard;
    CanOpenTest::RecordingBus rec;
    std::unique_ptr<HardwareProtocolCANopen> protocol;
    std::shared_ptr<AxisModuleCanOpen> axis;
    std::vector<int> sleeps;
    std::vector<std::size_t> frameCountAtSleep;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CanOpenFrames, FaultResetWritesTwoWordsFiftyMillisecondsApart) {
    Report(0x0218);
    EXPECT_TRUE(protocol->SetControlWordApplyState(axis, P::fault, P::switch_on_disabled));
    // A drive resets its fault on the rising edge of bit 7. Writing 0x0000 first makes sure there
    // is an edge even if the bit was still set from an earlier attempt.
    EXPECT_EQ(rec.Take(), (std::vector<Written>{ControlWord(5, 0x0000), ControlWord(5, 0x0080)}));
    EXPECT_EQ(sleeps, (std::vector<int>{50, 50}));
    // One frame was out at the first pause and two at the second, so a pause follows each word.
    EXPECT_EQ(frameCountAtSleep, (std::vector<std::size_t>{1, 2}));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: Joint 0x05: Fault reset from status word 0x218"));
    EXPECT_EQ(axis->controlword, 0x0080);
}

TEST_F(CanOpenFrames, RefusedTransitionWritesNothing) {
    EXPECT_FALSE(protocol->SetControlWordApplyState(axis, P::switched_on, P::switched_on));
    EXPECT_TRUE(rec.Take().empty());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: tried invalid state change from switched_on to switched_on"));
}

TEST_F(CanOpenFrames, LeavingOperationEnabledDependsOnProfileAndFirmware) {
    // 0x0007 disables operation and leaves the drive switched on, 0x0000 takes the voltage away.
    // Only IPO together with the first firmware gets 0x0000; changing either the profile or the
    // firmware gives 0x0007.
    struct {
        Profile profile;
        char const* firmware;
        unsigned word;
    } const cases[] = {
        {Profile::IPO, "FIR-v2213", 0x0000}, {Profile::CSP, "FIR-v2213", 0x0007}, {Profile::IPO, "FIR-v1650", 0x0007}};
    for (auto const& c : cases) {
        axis->targetProfile = c.profile;
        // The version is a fixed array of characters; filling the rest with 0 ends the text and
        // removes what an earlier case left behind.
        for (std::size_t i = 0; i < CanOpenModule::IdentityLength; ++i) {
            axis->softwareVersion[i] = i < std::strlen(c.firmware) ? c.firmware[i] : 0;
        }
        EXPECT_TRUE(protocol->SetControlWordApplyState(axis, P::operation_enabled, P::switched_on));
        EXPECT_EQ(rec.Take(), (std::vector<Written>{ControlWord(5, c.word)})) << c.firmware;
    }
    // Bit 2 is the quick stop bit and works inverted: 0x000B still has it cleared and 0x000F sets
    // it. The way back needs one word, 0x0002, with the bit cleared.
    EXPECT_TRUE(protocol->SetControlWordApplyState(axis, P::quick_stop_active, P::operation_enabled));
    EXPECT_EQ(rec.Take(), (std::vector<Written>{ControlWord(5, 0x000B), ControlWord(5, 0x000F)}));
    EXPECT_TRUE(protocol->SetControlWordApplyState(axis, P::operation_enabled, P::quick_stop_active));
    EXPECT_EQ(rec.Take(), (std::vector<Written>{ControlWord(5, 0x0002)}));
}

TEST_F(CanOpenFrames, StateTextsBothWays) {
    EXPECT_EQ(P::ControlWordStatusToString(P::operation_enabled), "operation_enabled");
    EXPECT_EQ(P::ControlWordStatusToString(static_cast<P::ControlWordStatus>(9)), "unknown");
    // The way back from text is not one to one: the fault reaction is folded into fault, and an
    // unknown text becomes fault too, not a state in which a drive could be moved.
    EXPECT_EQ(P::ControlWordStringToStatus("fault_reaction_active"), P::fault);
    EXPECT_EQ(P::ControlWordStringToStatus("whatever"), P::fault);
    EXPECT_EQ(P::ControlWordStringToStatus("ready_to_switch_on"), P::ready_to_switch_on);
}

TEST_F(CanOpenFrames, HaltTouchesOnlyVelocityAxes) {
    axis->targetProfile = Profile::Velocity;
    axis->controlword = 0x000F;
    auto position = std::make_shared<AxisModuleCanOpen>(CanId(6u));
    position->targetProfile = Profile::IPO;
    protocol->robotAxes.push_back(position);
    protocol->HaltVelocityModeJoints();
    // The halt keeps the last control word and adds bit 8, 0x000F | 0x0100 = 0x010F, then sets the
    // target velocity 0x60FF to 0. Node 6 is in IPO and gets no frame.
    EXPECT_EQ(rec.Take(),
              (std::vector<Written>{ControlWord(5, 0x010F), {0x605, {0x23, 0xFF, 0x60, 0x00, 0, 0, 0, 0}}}));
}

TEST_F(CanOpenFrames, LegacyErrorCodes) {
    // Without a connection the result would be 0x100 whatever the axis reports, as the end of the
    // test shows.
    rec.iface->Connect();
    struct {
        Profile profile;
        uint16_t statusWord;
        uint8_t errorRegister;
        unsigned code;
    } const cases[] = {{Profile::Position, 0x2027, 0x08, 0x11}, {Profile::IPO, 0x2027, 0x00, 0x00},
                       {Profile::CSP, 0x0000, 0x00, 0x200},     {Profile::CSP, 0x0218, 0x02, 0xC4},
                       {Profile::CSP, 0x0023, 0x00, 0x00},      {Profile::CSP, 0x0007, 0x10, 0x0E},
                       {Profile::Homing, 0x0237, 0x00, 0x04}};
    for (auto const& c : cases) {
        axis->targetProfile = c.profile;
        // The fields are set directly, so that profile, statusword and error register can be
        // combined freely and no parsing acts on the axis in between.
        axis->statusword = c.statusWord;
        axis->errorRegister = c.errorRegister;
        EXPECT_EQ(protocol->TranslateJointErrorCode(axis), c.code) << std::hex << c.statusWord;
    }
    rec.iface->Disconnect();
    axis->targetProfile = Profile::CSP;
    EXPECT_EQ(protocol->TranslateJointErrorCode(axis), 0x100u);
}

TEST_F(CanOpenFrames, HomingSetUps) {
    // Method 35 takes the current position as home and needs no movement, so the general homing
    // set-up ends in the set-to-zero profile.
    axis->homingMethod = 35;
    protocol->InitJointForHoming(axis);
    EXPECT_EQ(axis->targetProfile, Profile::HomingSetToZero);
    // This start value makes the first statusword after the set-up count as a change, so its
    // homing phase is evaluated.
    EXPECT_EQ(axis->homingStatusBits, 0xFFFF);
    std::vector<Written> frames = rec.Take();
    bool wroteLimitOption = false;
    for (auto const& f : frames) {
        // Bytes 1 and 2 hold the object number low byte first, so this looks for a write to the
        // limit switch option, 0x3701.
        wroteLimitOption = wroteLimitOption || (f.data[1] == 0x01 && f.data[2] == 0x37);
    }
    EXPECT_FALSE(wroteLimitOption);
    // The method goes out before the mode: 0x6098 is the last but one frame, and mode 6, homing,
    // comes last.
    EXPECT_EQ(frames[frames.size() - 2], (Written{0x605, {0x2F, 0x98, 0x60, 0x00, 35, 0, 0, 0}}));
    EXPECT_EQ(frames.back(), (Written{0x605, {0x2F, 0x60, 0x60, 0x00, 6, 0, 0, 0}}));

    // The limits move with the home offset of 200: -1000 becomes -800 and 5000 becomes 5200. A
    // lower limit of 0 makes both go out as 0, without the offset.
    struct {
        int32_t low;
        int32_t high;
        uint32_t writtenLow;
        uint32_t writtenHigh;
    } const limits[] = {{-1000, 5000, static_cast<uint32_t>(-800), 5200}, {0, 5000, 0, 0}};
    for (auto const& l : limits) {
        axis->positionLimitMin = l.low;
        axis->positionLimitMax = l.high;
        axis->homeOffset = 200;
        protocol->InitJointForHomingSetToZero(axis);
        frames = rec.Take();
        // The limits are read by position as the second and third frame, so a different frame
        // count has to end the test here.
        ASSERT_EQ(frames.size(), 5u);
        // Puts the four value bytes together, low byte first. -800 comes back as 0xFFFFFCE0, which
        // is why the table holds it as an unsigned number.
        auto const value = [](Written const& f) {
            return static_cast<uint32_t>(f.data[4] | (f.data[5] << 8) | (f.data[6] << 16) | (f.data[7] << 24));
        };
        EXPECT_EQ(value(frames[1]), l.writtenLow);
        EXPECT_EQ(value(frames[2]), l.writtenHigh);
    }
}

TEST_F(CanOpenFrames, IpoSetUpMapsItsReceivePdoOnce) {
    protocol->InitJointForInterpolatedPositionMode(axis);
    std::vector<Written> frames = rec.Take();
    EXPECT_EQ(frames.front(), (Written{0x000, {0x80, 0x05}}));
    // Bit 31 of the PDO's COB-ID marks it invalid: 0x80000205 switches it off and 0x00000205,
    // 0x200 + node 5, switches it on again. The mapping may be changed only while the PDO is off.
    Written const invalid{0x605, {0x23, 0x00, 0x14, 0x01, 0x05, 0x02, 0x00, 0x80}};
    Written const valid{0x605, {0x23, 0x00, 0x14, 0x01, 0x05, 0x02, 0x00, 0x00}};
    // A frame that is absent yields the size of the list, so the two comparisons below prove
    // together that both frames exist and stand in this order.
    auto const at = [&](Written const& w) { return std::find(frames.begin(), frames.end(), w) - frames.begin(); };
    EXPECT_LT(at(invalid), at(valid));
    EXPECT_LT(at(valid), static_cast<std::ptrdiff_t>(frames.size()));
    EXPECT_EQ(frames.back(), (Written{0x605, {0x2F, 0x60, 0x60, 0x00, 7, 0, 0, 0}}));
    EXPECT_EQ(axis->targetProfile, Profile::IPO);
    // The second set-up must not take the node out of operation, hence no NMT frame, nor write the
    // PDO's objects 0x14xx and 0x16xx, recognised by the high byte in data[2].
    protocol->InitJointForInterpolatedPositionMode(axis);
    for (auto const& f : rec.Take()) {
        EXPECT_NE(f.id, 0x000);
        EXPECT_FALSE(f.data[2] == 0x14 || f.data[2] == 0x16) << f;
    }
}

TEST_F(CanOpenFrames, InitProfileKeepsADriveThatWasOn) {
    axis->targetProfile = Profile::IPO;
    Report(0x0237);
    axis->controlword = 0x000F;
    // No drive answers here, so waiting for a state would only use up its time.
    protocol->stateWaitMS = 0;
    protocol->InitProfile(axis, false);
    EXPECT_TRUE(rec.Take().empty()); // already in operation enabled
    // The statusword still says operation enabled, but the last control word no longer asks for
    // it. InitProfile goes by that word and steers towards ready to switch on.
    axis->controlword = 0x0006;
    protocol->InitProfile(axis, false);
    EXPECT_TRUE(
        logs.Contains(LogLevel::INFO, "CANopen: Joint 5: Changing state from operation_enabled to ready_to_switch_on"));
}

TEST_F(CanOpenFrames, NmtFrames) {
    protocol->SendNMT(CanId(0u), P::ENTER_OPERATIONAL);
    protocol->SendNMT(CanId(5u), P::RESET_NODE);
    // An NMT frame has id 0 and two bytes, the command and the node; node 0 addresses all nodes.
    // Each request is followed by a pause of 50 ms.
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x000, {0x01, 0x00}}, {0x000, {0x81, 0x05}}}));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: NMT-Request ENTER_OPERATIONAL for all devices"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CANopen: NMT-Request RESET_NODE for device 0x05"));
    EXPECT_EQ(sleeps, (std::vector<int>{50, 50}));
    EXPECT_EQ(P::NMTFunctionToString(0x33), "UNKNOWN");
    protocol->SendSync();
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x080, {}}}));
}

class CanOpenCycleFrames : public CanOpenFrames {
protected:
    // Replaces the base set-up. With PDOs off, set-points and requests appear as SDO frames that
    // can be compared, and the fresh answer time keeps the cycles from counting the bus as stale.
    void SetUp() override {
        Make(Profile::CSP);
        protocol->usePDOs = false;
        rec.iface->Connect();
        protocol->lastAnswerTime = std::chrono::steady_clock::now().time_since_epoch().count();
    }
};

TEST_F(CanOpenCycleFrames, StatuswordRequestsRotateOverTheAxes) {
    for (int id : {6, 7}) {
        protocol->robotAxes.push_back(std::make_shared<AxisModuleCanOpen>(CanId(static_cast<unsigned>(id))));
    }
    DataTypes::RobotState state;
    std::vector<int> asked;
    for (int cycle = 0; cycle < 4; ++cycle) {
        protocol->SetJoints(state);
        for (auto const& f : rec.Take()) {
            // An upload request (0x40) for the statusword 0x6041. There is one per cycle, so with
            // three axes the fourth cycle is back at node 5.
            if (f.data[0] == 0x40 && f.data[1] == 0x41 && f.data[2] == 0x60) {
                asked.push_back(f.id - 0x600);
            }
        }
    }
    EXPECT_EQ(asked, (std::vector<int>{5, 6, 7, 5}));
}

TEST_F(CanOpenCycleFrames, BusyLockSkipsTheCycle) {
    DataTypes::RobotState state;
    // The lock can be taken again by the thread that holds it, so both calls run and move pollStep
    // to 2.
    std::thread holder([&] {
        std::lock_guard lock(protocol->mutex);
        protocol->SetJoints(state); // the holder's own call is not blocked
        protocol->SetJoints(state);
    });
    holder.join();
    EXPECT_EQ(protocol->pollStep, 2);
    uint32_t const axisIndex = protocol->pollAxisIndex;
    int32_t const timeouts = protocol->answerTimeoutCount;
    rec.Take();
    std::unique_lock lock(protocol->mutex);
    // The cycle needs a thread of its own, since the lock would let this one in. SetJoints and
    // SendSync must give up at once: if either waited for the lock, join would not return.
    std::thread cycle([&] {
        protocol->SetJoints(state);
        protocol->SendSync();
    });
    cycle.join();
    EXPECT_EQ(protocol->pollStep, 2);
    EXPECT_EQ(protocol->pollAxisIndex, axisIndex);
    EXPECT_EQ(protocol->answerTimeoutCount, timeouts);
    EXPECT_TRUE(rec.Take().empty());
    lock.unlock();
}

TEST_F(CanOpenCycleFrames, VelocityOfAnExternalAxisIsClampedAndScaled) {
    protocol->robotAxes.clear();
    for (int k = 0; k < 2; ++k) {
        auto external = std::make_shared<AxisModuleCanOpen>(CanId(static_cast<unsigned>(10 + k)));
        external->motionMode = AxisModule::MotionModeVelocity;
        external->targetProfile = Profile::Velocity;
        external->maxVelocity = 30.0;
        // An enabled state and a recent frame are what an answering drive would have left behind;
        // the protocol sends set-points only to such an axis.
        external->SetState(
            std::make_shared<Status::HardwareStateCANopenLegacy const>(Profile::Velocity, 0x0237, 0, true));
        external->lastFrameTime = std::chrono::steady_clock::now().time_since_epoch().count();
        protocol->externalAxes.push_back(external);
    }
    DataTypes::RobotState state;
    state.velocityOverride = 50.0f;
    // External axes start at index 6, so 7 is the second one, node 11 (0x60B). 50 is clamped to
    // its maximum of 30 and halved by the override of 50 percent, which gives 15.
    state.jointVelSetPoint[7] = 50.0f; // E2
    protocol->SetJoints(state);
    EXPECT_DOUBLE_EQ(protocol->externalAxes[1]->targetVelocity, 15.0);
    EXPECT_DOUBLE_EQ(protocol->externalAxes[0]->targetVelocity, 0.0);
    bool sent = false;
    for (auto const& f : rec.Take()) {
        sent = sent || f == Written{0x60B, {0x23, 0xFF, 0x60, 0x00, 15, 0, 0, 0}};
    }
    EXPECT_TRUE(sent);
}

TEST_F(CanOpenCycleFrames, PollRotationReadsTheVoltageEvery121Cycles) {
    axis->axisSupplyVoltage = 24.0;
    DataTypes::RobotState state;
    // pollStep runs from 0 to 120. After 120 cycles the voltage is still unread; the next one
    // wraps the step to 0 and stores 24.0 as 24000.
    for (int cycle = 0; cycle < 120; ++cycle) {
        protocol->SetJoints(state);
    }
    EXPECT_EQ(protocol->supplyVoltage, 0);
    protocol->SetJoints(state);
    EXPECT_EQ(protocol->pollStep, 0);
    EXPECT_EQ(protocol->supplyVoltage, 24000);
}

TEST_F(CanOpenCycleFrames, IoOutputsAndInputRequestsBySdo) {
    protocol->robotAxes.clear();
    protocol->AddDIOModule(DeviceID(7), 16, 16, -1);
    auto const io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(protocol->GetDigitalIOModule(0));
    // The block counts are set by hand because no Connect has asked the node for them.
    io->outputBlocks = 2;
    io->inputBlocks = 1;
    io->outputs = 0x0201;
    rec.Take();
    DataTypes::RobotState state;
    protocol->SetJoints(state);
    // Each block of eight outputs has its own subindex: 0x0201 goes out as 0x01 to subindex 1 and
    // 0x02 to subindex 2. The single input block is then asked for with one request.
    EXPECT_EQ(rec.Take(), (std::vector<Written>{{0x607, {0x2F, 0x00, 0x62, 0x01, 0x01, 0, 0, 0}},
                                                {0x607, {0x2F, 0x00, 0x62, 0x02, 0x02, 0, 0, 0}},
                                                {0x607, {0x40, 0x00, 0x60, 0x01, 0, 0, 0, 0}}}));
}

TEST_F(CanOpenCycleFrames, ReceivePathDispatchAndForeignFrames) {
    // Node 5 is configured. Its answer, heartbeat, PDO and emergency are handled, and 0x186 of the
    // unknown node 6 is merely ignored. 0x205 is a PDO sent to a drive, so it must come from
    // another master; node 0 in 0x580 and 0x700 is foreign as well.
    struct {
        int id;
        bool handled;
        bool foreign;
    } const cases[] = {{0x585, true, false}, {0x580, false, true},  {0x705, true, false}, {0x700, false, true},
                       {0x185, true, false}, {0x186, false, false}, {0x085, true, false}, {0x205, false, true},
                       {0x100, false, true}, {0x7E5, false, false}};
    for (auto const& c : cases) {
        // A serious failure lasts, and nothing is handled after it, so one foreign frame would
        // spoil the cases that follow.
        CanOpenTest::SystemStateGuard::Reset();
        EXPECT_EQ(protocol->ReceiveCallback(Frame(c.id, {0x4B, 0x41, 0x60, 0, 0x37, 0x02, 0, 0})), c.handled)
            << std::hex << c.id;
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode() == SERIOUS_FAIL, c.foreign) << std::hex << c.id;
    }
    // Once the system is in serious failure nothing is handled.
    StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL);
    EXPECT_FALSE(protocol->ReceiveCallback(Frame(0x585, {0x60, 0, 0, 0, 0, 0, 0, 0})));
}

} // namespace
} // namespace Tarvik::Hardware

namespace Tarvik::Hardware {
namespace {

TEST_F(CanOpenFrames, RobotReferencedIsLoggedOnceAndResetSilently) {
    // Fetch leaves the entries in place, so these counts cover the whole test so far.
    auto const count = [this](char const* line) {
        int n = 0;
        for (auto const& entry : logs.Fetch()) {
            n += entry.message == line ? 1 : 0;
        }
        return n;
    };
    protocol->CheckHomingFinished();
    EXPECT_FALSE(protocol->referenced);
    EXPECT_EQ(count("CANopen: robot is NOT referenced"), 1);
    axis->referenced = true;
    axis->referencing = true;
    // The second call finds nothing changed and must not log again. The check also ends the axis's
    // referencing flag.
    protocol->CheckHomingFinished();
    protocol->CheckHomingFinished();
    EXPECT_TRUE(protocol->referenced);
    EXPECT_FALSE(axis->referencing);
    EXPECT_EQ(count("CANopen: robot is referenced now"), 1);
    protocol->ReferenceReset();
    EXPECT_FALSE(protocol->referenced);
    EXPECT_EQ(axis->homingState, 2);
    // The robot has gone from referenced back to unreferenced, yet the count stays at the one line
    // from the start.
    protocol->CheckHomingFinished();
    EXPECT_EQ(count("CANopen: robot is NOT referenced"), 1);
    // Without any axis the robot counts as referenced.
    protocol->robotAxes.clear();
    protocol->CheckHomingFinished();
    EXPECT_TRUE(protocol->referenced);
}

} // namespace
} // namespace Tarvik::Hardware
