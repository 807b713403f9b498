// Enabling, alignment, error reset and referencing of the axis-module
// protocol against simulated modules on the in-memory bus.

#include "hardware/HardwareStateCANV2.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "hardware/tests/BvkExchangeFixture.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace Tarvik::Hardware::BvkTest {
namespace {

using Bytes8 = std::vector<unsigned char>;

// Adds simulated modules that sit on the same bus as the protocol and answer its frames from their
// own state. A test registers an address twice, in the protocol's lists and with the peer; an
// address that the peer does not know stays silent.
class BvkWithPeer : public BvkExchange {
protected:
    void SetUp() override {
        // The base set-up creates the bus that the peer is attached to, so it has to run first.
        BvkExchange::SetUp();
        peer = std::make_unique<Hardware::Test::BvkModulePeer>(bus);
    }
    void TearDown() override {
        // The peer goes before the base class disconnects the interface, so no simulated module
        // answers during the tear-down.
        peer.reset();
        BvkExchange::TearDown();
    }

    // One exchange, then wait until the bus is quiet: the modules' replies
    // were stored, and whatever the protocol sent on receiving them (and the
    // modules' answers to that) went round as well.
    void Cycle(int times = 1) {
        for (int i = 0; i < times; ++i) {
            Exchange();
            // Each round first lets the modules work off what was sent and then lets the
            // protocol's endpoint take in their answers. The second round covers frames sent from
            // the receive callback. A failed ASSERT here leaves Cycle but not the calling test.
            for (int round = 0; round < 2; ++round) {
                ASSERT_TRUE(peer->WaitUntilIdle());
                ASSERT_TRUE(iface->WaitUntilIdle(std::chrono::seconds(5)));
            }
        }
    }

    // Picks the frames to one module whose first byte is 0x01, which drops the cyclic set-points
    // (0x14, 0x25, 0x16) in between. Order and repetitions are kept, so tests can tell a command
    // sent once from one sent twice.
    std::vector<Bytes8> CommandsTo(std::vector<CanMessage> const& frames, int id) {
        std::vector<Bytes8> result;
        for (auto const& frame : SentTo(frames, id)) {
            if (frame[0] == 0x01) {
                result.push_back(Bytes(frame));
            }
        }
        return result;
    }

    std::unique_ptr<Hardware::Test::BvkModulePeer> peer;
};

Bytes8 const Enable{0x01, 0x09};
Bytes8 const Disable{0x01, 0x0A};
Bytes8 const Reset{0x01, 0x06};

TEST_F(BvkWithPeer, EnableDisableAndMoveASixAxisRobot) {
    for (int i = 1; i <= 6; ++i) {
        // Addresses run from 0x10 to 0x60. The protocol and the peer must be given the same ones,
        // or the axis gets no replies.
        AddRobotAxis(0x10 * i);
        peer->AddAxis(0x10 * i);
    }
    AddBase(0x04);
    peer->AddBase(0x04);
    // Two cycles because an exchange evaluates replies that have already arrived: the first one
    // provokes them, the second one reads them.
    Cycle(2);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    protocol->EnableMotors(true);
    Cycle(2);
    EXPECT_TRUE(protocol->IsMotorsEnabled());
    EXPECT_EQ(protocol->statusText, "no error");

    for (int i = 0; i < 6; ++i) {
        // Set-points 10 to 60. With the fixture's scale of 100 counts per unit one count is 0.01,
        // which is also the tolerance allowed below.
        state.posJointSetPoint[i] = 10.0f * static_cast<float>(i + 1);
    }
    Cycle(2);
    protocol->GetJoints(&state);
    for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(state.posJointCurrent[i], 10.0f * static_cast<float>(i + 1), 0.01f) << i;
    }

    // Discards the frames of the earlier cycles, so that the next call returns just what disabling
    // sent.
    Sent();
    protocol->EnableMotors(false);
    auto const frames = Sent();
    for (int i = 1; i <= 6; ++i) {
        EXPECT_EQ(CommandsTo(frames, 0x10 * i), std::vector<Bytes8>{Disable}) << i;
    }
    EXPECT_EQ(CommandsTo(frames, 0x04), std::vector<Bytes8>{Disable});
    Cycle(2);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
}

TEST_F(BvkWithPeer, IOModulesFollowTheOutputBehaviour) {
    AddRobotAxis(0x10);
    AddIOModule(0x40);
    AddIOModule(0x44);
    AddBase(0x04);
    // Replies come on the module's identifier plus one. Error byte 0 stands for an enabled module,
    // 0x04 for "motor not enabled"; the two modules thus start in different states.
    Inject(0x41, {0x00, 0, 0, 0, 0, 0, 0, 0});
    Inject(0x45, {0x04, 0, 0, 0, 0, 0, 0, 0});
    // Reading the replies directly sets the module states without running an exchange, which would
    // add cyclic frames.
    protocol->ReadDigitalIOResponse(protocol->digitalIOModules[0]);
    protocol->ReadDigitalIOResponse(protocol->digitalIOModules[1]);
    Sent();

    protocol->EnableMotors(true); // an IO module that reports 0 is not enabled again
    auto frames = Sent();
    EXPECT_TRUE(CommandsTo(frames, 0x40).empty());
    EXPECT_EQ(CommandsTo(frames, 0x44), std::vector<Bytes8>{Enable});
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Enabling DIO module 2"));

    // With this behaviour, disabling the motors leaves the outputs of the IO modules alone; the
    // axis and the base module are still disabled.
    protocol->dOutBehavior = HardwareProtocolBvkCANV2::DOutReenable;
    protocol->EnableMotors(false);
    frames = Sent();
    EXPECT_EQ(CommandsTo(frames, 0x10), std::vector<Bytes8>{Disable});
    EXPECT_EQ(CommandsTo(frames, 0x04), std::vector<Bytes8>{Disable});
    EXPECT_TRUE(CommandsTo(frames, 0x40).empty());
    EXPECT_TRUE(CommandsTo(frames, 0x44).empty());

    // Now the IO modules follow the motors, and both get the command whatever state they reported.
    // The log counts modules from 1, so module 1 is the one at 0x40.
    protocol->dOutBehavior = HardwareProtocolBvkCANV2::DOutAlways;
    protocol->EnableMotors(false);
    frames = Sent();
    EXPECT_EQ(CommandsTo(frames, 0x40), std::vector<Bytes8>{Disable});
    EXPECT_EQ(CommandsTo(frames, 0x44), std::vector<Bytes8>{Disable});
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Disabling DIO module 1"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Disabling DIO module 2"));
}

TEST_F(BvkWithPeer, ResetErrorResetsIOModulesOnlyWithBehaviourAlways) {
    auto axis = AddRobotAxis(0x10);
    AddIOModule(0x40);
    AddBase(0x04);
    // Puts a referencing run and an enabling sequence in progress by hand, so that the reset has
    // something to cancel. A sequenceIndex of -1 means that no sequence is running.
    axis->referencing = true;
    protocol->sequenceIndex = 0;
    protocol->ResetError();
    auto frames = Sent();
    EXPECT_EQ(CommandsTo(frames, 0x10), std::vector<Bytes8>{Reset});
    EXPECT_EQ(CommandsTo(frames, 0x04), std::vector<Bytes8>{Reset});
    EXPECT_TRUE(CommandsTo(frames, 0x40).empty());
    EXPECT_FALSE(axis->referencing);
    EXPECT_EQ(protocol->sequenceIndex, -1);

    protocol->dOutBehavior = HardwareProtocolBvkCANV2::DOutAlways;
    protocol->ResetError();
    EXPECT_EQ(CommandsTo(Sent(), 0x40), std::vector<Bytes8>{Reset});
}

TEST_F(BvkWithPeer, SequencedEnableWaitsForEachAxisToBeReady) {
    for (int i = 1; i <= 3; ++i) {
        // Without checkReady the sequence would have no ready flag to wait for; with the simulated
        // modules set to not ready, each step stays open until the test releases it.
        AddRobotAxis(0x10 * i)->checkReady = true;
        peer->AddAxis(0x10 * i);
        peer->Change(0x10 * i, [](auto& m) { m.ready = false; });
    }
    AddBase(0x04);
    peer->AddBase(0x04);
    protocol->sequencedEnable = true;
    Cycle(2); // the first replies arrive
    Sent();

    // In sequenced mode this call enables the base module and merely starts the sequence; the axes
    // are enabled one by one by the exchanges that follow.
    protocol->EnableMotors(true);
    auto frames = Sent();
    EXPECT_EQ(CommandsTo(frames, 0x04), std::vector<Bytes8>{Enable}); // the base module at once
    EXPECT_TRUE(CommandsTo(frames, 0x10).empty());
    Cycle();
    frames = Sent();
    EXPECT_EQ(CommandsTo(frames, 0x10), std::vector<Bytes8>{Enable});
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Enabling axis 1"));
    // The error state shows the running sequence as "not enabled, not ready".
    Cycle(3);
    // Axis 1 has been enabled but has not reported ready, so three further exchanges must not move
    // the sequence on to axis 2.
    EXPECT_TRUE(CommandsTo(Sent(), 0x20).empty());
    peer->Change(0x10, [](auto& m) { m.ready = true; });
    // Two exchanges until axis 1's reply with the ready bit is evaluated; the
    // next one enables axis 2.
    Cycle(3);
    EXPECT_EQ(CommandsTo(Sent(), 0x20), std::vector<Bytes8>{Enable});
    peer->Change(0x20, [](auto& m) { m.ready = true; });
    // Exchange by exchange until the last axis is enabled (how soon the ready
    // reply is evaluated depends on when it arrives): the sequence ends on the
    // exchange after that, not before.
    std::vector<Bytes8> lastEnable;
    // Sent() empties the list in each pass, so lastEnable holds the commands of one exchange and
    // the loop stops right at the one that enabled axis 3. The limit of 5 makes a stuck sequence
    // fail in the comparison instead of looping for ever.
    for (int i = 0; i < 5 && lastEnable.empty(); ++i) {
        Cycle();
        lastEnable = CommandsTo(Sent(), 0x30);
    }
    EXPECT_EQ(lastEnable, std::vector<Bytes8>{Enable});
    // Checked before the next cycle because the end of the sequence is reported one exchange after
    // the last enable command, even though axis 3 never turns ready here.
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "BvkCANv2: Sequenced enable finished"));
    Cycle();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Sequenced enable finished"));
    EXPECT_EQ(protocol->sequenceIndex, -1);
}

TEST_F(BvkWithPeer, SequencedEnableAbortsOnAHardwareErrorAndOnDisable) {
    for (int i = 1; i <= 3; ++i) {
        AddRobotAxis(0x10 * i)->checkReady = true;
        peer->AddAxis(0x10 * i);
        peer->Change(0x10 * i, [](auto& m) { m.ready = false; });
    }
    protocol->sequencedEnable = true;
    Cycle(2);
    protocol->EnableMotors(true);
    Cycle(); // axis 1
    // The fault is on axis 2 while the sequence is still waiting for axis 1: an error on an axis
    // whose turn has not come ends the sequence too. The logged 0x24 is the 0x20 set here plus
    // 0x04 for "motor not enabled".
    peer->Change(0x20, [](auto& m) { m.errorBits = 0x20; });
    Cycle(3);
    EXPECT_TRUE(logs.Contains(
        LogLevel::ERROR, "BvkCANv2: Hardware error 0x24 occured on axis 2 during sequenced enable; aborting enable."));
    EXPECT_EQ(protocol->sequenceIndex, -1);

    // Second part: with the fault gone a new sequence is started, and disabling it after the first
    // step must stop it as well.
    peer->Change(0x20, [](auto& m) { m.errorBits = 0; });
    Cycle();
    protocol->EnableMotors(true);
    Cycle();
    protocol->EnableMotors(false);
    // Drops everything up to and including the disable commands; what is left to check is whether
    // later exchanges still enable axis 2 or 3.
    Sent();
    Cycle(3);
    auto const frames = Sent();
    EXPECT_TRUE(CommandsTo(frames, 0x20).empty());
    EXPECT_TRUE(CommandsTo(frames, 0x30).empty());
}

TEST_F(BvkWithPeer, AlignSendsTheAlignFrameTwiceToRobotAndExternalAxes) {
    AddRobotAxis(0x10);
    AddRobotAxis(0x20);
    // External and tool axes are put into their lists directly. They have no simulated module, as
    // aligning is judged by the frames sent.
    auto external = std::make_shared<AxisModuleCanV2>(CanId(0x18));
    protocol->externalAxes.push_back(external);
    auto tool = std::make_shared<AxisModuleCanV2>(CanId(0x60));
    protocol->toolAxes.push_back(tool);
    protocol->AlignMotors();
    auto const frames = Sent();
    // Compared as a whole and expected twice per axis, so a changed byte, a single send or a third
    // one fails.
    Bytes8 const align{0x01, 0x0C, 0x3C, 0x96, 0x64, 0x32};
    for (int id : {0x10, 0x20, 0x18}) {
        EXPECT_EQ(CommandsTo(frames, id), (std::vector<Bytes8>{align, align})) << id;
    }
    EXPECT_TRUE(CommandsTo(frames, 0x60).empty());
    // Three aligned axes at 2 s each make 6 s. The fixture's pollSleep advances the clock offset
    // instead of sleeping, so the test itself does not wait.
    EXPECT_GE(clockOffset, std::chrono::seconds(6)); // 2 s after each aligned axis
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Aligning external axis motor 0"));
}

TEST_F(BvkWithPeer, ReferencingStartsOnlyOnAnEnabledReadyAxis) {
    auto axis = AddRobotAxis(0x10);
    peer->AddAxis(0x10);
    Cycle(2);
    // The simulated axis starts disabled and reports 0x04, "motor not enabled". That is the error
    // code 4 in the refusal below.
    EXPECT_EQ(Flags(*axis), 0x04u);
    protocol->ReferenceSingleJoint(axis);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Can not reference joint with ID 0x10, error code 4"));
    EXPECT_TRUE(CommandsTo(Sent(), 0x10).empty());
    // An axis without a state is refused as well; the message then gives -1 in place of a flag
    // word.
    axis->SetState(nullptr);
    protocol->ReferenceSingleJoint(axis);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Can not reference joint with ID 0x10, error code -1"));

    protocol->EnableMotors(true);
    Cycle(2);
    Sent();
    protocol->ReferenceSingleJoint(axis);
    EXPECT_TRUE(axis->referencing);
    Bytes8 const reference{0x01, 0x0B};
    // The command goes out twice within the call, and the axis counts as referencing at once,
    // before the module has answered.
    EXPECT_EQ(CommandsTo(Sent(), 0x10), (std::vector<Bytes8>{reference, reference}));
    // The simulated run is over within these two exchanges: the reported referenced flag sets
    // referenced and ends referencing.
    Cycle(2);
    EXPECT_TRUE(axis->referenced);
    EXPECT_FALSE(axis->referencing);

    // Passes an axis that is in none of the protocol's lists, then a null pointer. Both calls have
    // to return normally, and the wrong-type message must be in the log.
    protocol->ReferenceSingleJoint(std::make_shared<AxisModuleCanV2>(CanId(0x70)));
    protocol->ReferenceSingleJoint(nullptr);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Could not reference axis: wrong module type"));
}

// The reset before a reference-all ends no referencing run that it started:
// an axis whose module travels on stays referencing until the module reports
// referenced; one whose module reports no end (it stopped its run at the
// reset) is taken as referencing no longer 30 s after the reset, with a
// warning. A reset of its own ends both, as before.
TEST_F(BvkWithPeer, TheResetBeforeAReferenceAllKeepsTheRunsItStarted) {
    auto travels = AddRobotAxis(0x10);
    auto stops = AddRobotAxis(0x20);
    for (int id : {0x10, 0x20}) {
        peer->AddAxis(id);
        // A run of 20 frames with a travel of 10 each ends at 20 * 10 = 200, the position looked
        // for further down. The axis at 0x10 is the one whose run survives a reset.
        peer->Change(id, [id](auto& m) {
            m.referenceFrames = 20;
            m.referenceTravel = 10;
            m.referenceThroughReset = id == 0x10;
        });
    }
    // JointToRef belongs to a process-wide singleton, so a changed order would leak into other
    // tests. The guard saves its nine entries, selects joints 0 and 1 with -1 in the remaining
    // places, and restores them in the destructor, also when an ASSERT leaves the test early.
    struct SequenceGuard {
        int32_t saved[9]{};
        SequenceGuard() {
            auto& joints = StateSingleton::m_Instance.JointToRef;
            std::copy(std::begin(joints), std::end(joints), std::begin(saved));
            std::fill(std::begin(joints), std::end(joints), -1);
            joints[0] = 0;
            joints[1] = 1;
        }
        ~SequenceGuard() {
            std::copy(std::begin(saved), std::end(saved), std::begin(StateSingleton::m_Instance.JointToRef));
        }
    } const sequence;
    protocol->EnableMotors(true);
    Cycle(3);

    // A reset of its own ends the runs for the protocol, as before.
    protocol->ReferenceReset();
    // Both axes count as referencing as soon as the call returns, although its own reset command
    // belongs to the same call.
    EXPECT_TRUE(travels->referencing);
    EXPECT_TRUE(stops->referencing);
    protocol->ResetError();
    EXPECT_FALSE(travels->referencing);
    EXPECT_FALSE(stops->referencing);
    protocol->EnableMotors(true);
    Cycle(3);

    protocol->ReferenceReset();
    EXPECT_TRUE(travels->referencing);
    EXPECT_TRUE(stops->referencing);
    // The motors are enabled again after the reset, as after the separate reset above, before the
    // exchanges go on.
    protocol->EnableMotors(true);
    // Thirty exchanges are more than the 20 frames that the simulated run takes, so the axis at
    // 0x10 has time to finish.
    Cycle(30);
    EXPECT_TRUE(peer->Get(0x10).referenced);
    auto const received = peer->Get(0x10).received;
    EXPECT_TRUE(std::any_of(received.begin(), received.end(), [](auto const& r) { return r.position == 200; }))
        << "the run travels on after the reset";
    EXPECT_FALSE(travels->referencing) << "the module reported the end of its run";
    // The module at 0x20 dropped its run at the reset: it is not referenced and still stands at 0,
    // so it will not report an end by itself.
    EXPECT_FALSE(peer->Get(0x20).referenced);
    EXPECT_EQ(peer->Get(0x20).position, 0);
    EXPECT_TRUE(stops->referencing) << "within the 30 s the run may go on";
    EXPECT_FALSE(logs.ContainsPrefix(LogLevel::WARN, "BvkCANv2: The axis with ID"));
    // Moves the protocol's clock past the limit without waiting. The flag is cleared by the next
    // exchange, not by the passing of time alone.
    clockOffset += std::chrono::seconds(30);
    Cycle(1);
    EXPECT_FALSE(stops->referencing);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "BvkCANv2: The axis with ID 0x20 reported no end of its referencing "
                                              "run within 30 s of the reset, it is no longer taken as referencing"));
}

TEST_F(BvkWithPeer, ReferencingStatusFlagsChangeOnceEach) {
    auto a = AddRobotAxis(0x10);
    auto b = AddRobotAxis(0x20);
    peer->AddAxis(0x10);
    peer->AddAxis(0x20);
    Cycle(10);
    // With no axis referenced, the overall flag is reported as not referenced; it turns true once
    // both simulated axes report it.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: robot is NOT referenced"));
    EXPECT_FALSE(protocol->referenced);
    EXPECT_TRUE(protocol->axesReady); // no axis checks its ready flag
    for (int id : {0x10, 0x20}) {
        // Both axes are changed together, since the robot-wide flags stand for the whole set of
        // axes.
        peer->Change(id, [](auto& m) { m.referenced = m.aligned = true; });
    }
    Cycle(10);
    EXPECT_TRUE(protocol->referenced);
    EXPECT_TRUE(protocol->aligned);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: robot is referenced now"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: robot is aligned now"));
    // From here axis 2 alone has its ready flag checked, and its module reports not ready; that is
    // enough to clear axesReady for the robot.
    b->checkReady = true;
    peer->Change(0x20, [](auto& m) { m.ready = false; });
    Cycle(10);
    EXPECT_FALSE(protocol->axesReady);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: axes are NOT ready"));
    (void)a;
}

TEST_F(BvkWithPeer, ZeroPositionNeedsAConnection) {
    auto axis = AddRobotAxis(0x10);
    auto wheel = std::make_shared<AxisModuleCanV2>(CanId(0x70));
    // The wheel is known through the platform list alone, so its frames show that
    // SetPlatformJointsToZeroPos goes through that list.
    protocol->platformAxes.push_back(wheel);
    protocol->SetToZeroPos(axis);
    protocol->SetPlatformJointsToZeroPos();
    Bytes8 const zero{0x01, 0x08, 0x7D, 0x00};
    auto const frames = Sent();
    EXPECT_EQ(CommandsTo(frames, 0x10), (std::vector<Bytes8>{zero, zero}));
    EXPECT_EQ(CommandsTo(frames, 0x70), (std::vector<Bytes8>{zero, zero}));

    // Without a connection both calls log an error naming what could not be set to zero.
    iface->Disconnect();
    protocol->SetToZeroPos(axis);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Setting joint with ID 0x10 to zero..."));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Could not set joint with ID 0x10 to zero: not connected"));
    protocol->SetPlatformJointsToZeroPos();
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Could not set platform to zero: not connected"));
}

TEST_F(BvkWithPeer, ReferencingOffsetOfAVersion3AxisIsWrittenAndReadBack) {
    // Has to be set before AddRobotAxis, which copies the default version into the new axis.
    protocol->defaultVersion = CANV3;
    auto axis = AddRobotAxis(0x10);
    peer->AddAxis(0x10, 3);
    // The answers must arrive while the operation polls: poll in real time.
    protocol->pollSleep = [this](std::chrono::milliseconds time) {
        // The short real pause lets the simulated module answer from its own side; the offset
        // still advances by the full requested time, so a time-out would be reached quickly.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        clockOffset += time;
    };
    EXPECT_TRUE(protocol->SetReferencingOffset(axis, 100000));
    auto const frames = SentTo(Sent(), 0x10);
    // Three frames: a command, the write and the read-back. 100000 is 0x000186A0, found high byte
    // first in the last four bytes of the write.
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(Bytes(frames[0]), (Bytes8{0x01, 0xCD}));
    EXPECT_EQ(Bytes(frames[1]), (Bytes8{0x94, 0x02, 0x02, 0x00, 0x01, 0x86, 0xA0}));
    EXPECT_EQ(Bytes(frames[2]), (Bytes8{0x96, 0x02, 0x02}));
    EXPECT_EQ(axis->parameterWriteState.load(), AxisModuleCanV2::ParameterWriteAcknowledged);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Referencing offset of axis with ID 0x10 successfully set to "
                                               "100000"));
    // Cyclic frames must flow again once the operation is over, or later exchanges would send
    // nothing.
    EXPECT_FALSE(protocol->IsCyclicMessagesBlocked());

    int offsets[9];
    // Filled with 7 so that an entry left alone can be told from one that was written. Entries
    // without an axis keep their value and do not make the call fail.
    std::fill(std::begin(offsets), std::end(offsets), 7);
    EXPECT_TRUE(protocol->GetReferencingOffsets(offsets));
    EXPECT_EQ(offsets[0], 100000);
    EXPECT_EQ(offsets[1], 7); // no such axis: kept
}

TEST_F(BvkWithPeer, ReferencingOffsetOfASilentAxisFails) {
    // Two ways of getting no answer: address 0x10 has no simulated module, and the one at 0x20 is
    // set to silent.
    auto a = AddRobotAxis(0x10);
    auto b = AddRobotAxis(0x20);
    peer->AddAxis(0x20, 2);
    peer->Change(0x20, [](auto& m) { m.silent = true; });
    EXPECT_FALSE(protocol->SetReferencingOffset(a, 100000));
    auto const frames = SentTo(Sent(), 0x10);
    ASSERT_EQ(frames.size(), 3u);
    // The version 2 write carries the same value 0x000186A0, here in bytes 2 to 5. The read-back
    // is sent although the write got no answer.
    EXPECT_EQ(Bytes(frames[1]), (Bytes8{0x02, 0x82, 0x00, 0x01, 0x86, 0xA0, 0x92}));
    EXPECT_EQ(Bytes(frames[2]), (Bytes8{0x03, 0x63}));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Could not read referencing offset from axis with ID 0x10"));
    // The time-out is measured on the protocol's clock, which pollSleep moves; at least 2 s pass
    // there, hardly any in reality.
    EXPECT_GE(clockOffset, std::chrono::seconds(2));
    EXPECT_FALSE(protocol->IsCyclicMessagesBlocked());

    int offsets[9]{};
    offsets[0] = 5;
    clockOffset = {};
    EXPECT_FALSE(protocol->GetReferencingOffsets(offsets));
    // An existing axis that does not answer has its entry overwritten with 0, unlike an entry
    // without an axis, which keeps its old value.
    EXPECT_EQ(offsets[0], 0);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "BvkCANv2: Got no referencing offset for axis A1 ID 0x10"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "BvkCANv2: Got no referencing offset for axis A2 ID 0x20"));
    (void)b;
}

TEST_F(BvkWithPeer, ReferencingOffsetReadBackDecidesTheResult) {
    auto axis = AddRobotAxis(0x10);
    // The module refuses the write (not unlocked) and answers the read-back
    // with its old value.
    protocol->pollSleep = [this, axis](std::chrono::milliseconds time) {
        clockOffset += time;
        // Plays the module from inside the polling loop: the refusal is injected while the write
        // is pending, the read-back once the write has been answered. Both come on 0x12, the axis
        // identifier plus two.
        if (axis->parameterWriteState.load() == AxisModuleCanV2::ParameterWriteSent) {
            Inject(0x12, {0x07, 0x00, 0x00, 0xAA, 0x00, 0x94, 0x00, 0x00});
        } else if (!axis->IsReferencingOffsetSet()) {
            // Bytes 1 to 4 are the offset, 0x0000002A = 42, and the last two bytes the speed,
            // 0xFF38 = -200.
            Inject(0x12, {0x63, 0x00, 0x00, 0x00, 0x2A, 0x00, 0xFF, 0x38});
        }
    };
    // The result depends on the value read back: 42 is not 100000, so the call fails.
    EXPECT_FALSE(protocol->SetReferencingOffset(axis, 100000));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "BvkCANv2: Failed to write referencing offset to axis with ID 0x10: Not unlocked"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "BvkCANv2: Got referencing offset 42 and referencing speed -200 for axis with ID 0x12"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "BvkCANv2: Got wrong offset value from axis with ID 0x10: expected 100000, got 42"));
}

TEST_F(BvkWithPeer, OffsetOperationsLeaveTheMotorsDisabled) {
    auto axis = AddRobotAxis(0x10);
    peer->AddAxis(0x10, 3);
    // Set on the axis itself because the protocol's default version is CANV2 here, while the
    // simulated module is a version 3 one.
    axis->protocolVersion = CANV3;
    protocol->EnableMotors(true);
    Cycle(2);
    // Makes sure the motors are on beforehand; otherwise the final check would pass without the
    // operation having disabled anything.
    ASSERT_TRUE(protocol->IsMotorsEnabled());
    protocol->pollSleep = [this](std::chrono::milliseconds time) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        clockOffset += time;
    };
    EXPECT_TRUE(protocol->SetReferencingOffset(axis, -5));
    // Two exchanges bring in and evaluate the replies sent after the operation, so the final check
    // sees the state the module reports now.
    Cycle(2);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
}

} // namespace
} // namespace Tarvik::Hardware::BvkTest
