// The cyclic exchange of the axis-module protocol on an in-memory bus:
// frames sent, replies evaluated, bus watch, error state and module states.

#include "hardware/HardwareStateCANV2.h"
#include "hardware/tests/BvkExchangeFixture.h"

#include <gtest/gtest.h>

#include <thread>
#include <typeinfo>

namespace Tarvik::Hardware::BvkTest {
namespace {

using Status::HardwareStateCANV2;
using Bytes8 = std::vector<unsigned char>;

TEST_F(BvkExchange, MessageCounterRunsThrough255Values) {
    AddRobotAxis(0x10);
    std::vector<int> counters;
    // Counters run 1 to 254, then 0, then 1 again, so 255 is left out: entry 253 is 254 and entry
    // 254 is 0. 257 exchanges are enough to see the wrap.
    for (int i = 0; i < 257; ++i) {
        Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0}); // the axis answers: keeps the bus watch quiet
        Exchange();
        auto const frames = SentTo(Sent(), 0x10);
        ASSERT_EQ(frames.size(), 1u);
        // Byte 6 of a position frame carries the message counter.
        counters.push_back(frames[0][6]);
    }
    EXPECT_EQ(counters[0], 1);
    EXPECT_EQ(counters[253], 254);
    EXPECT_EQ(counters[254], 0);
    EXPECT_EQ(counters[255], 1);
}

TEST_F(BvkExchange, FramesOfEachControlModeAndModule) {
    auto position = AddRobotAxis(0x10, 100.0, 1000.0);
    auto velocity = AddRobotAxis(0x20, 100.0, 0.0);
    velocity->motionMode = AxisModule::MotionModeVelocity;
    // The target becomes 15, which is 50 percent of 30: of the two values of 50 below just one
    // takes effect, as both would give 7.5. With scale 100 that is 1500 = 0x05DC in the frame.
    velocity->maxVelocity = 30.0;
    auto torque = AddRobotAxis(0x30);
    torque->motionMode = 2; // zero torque
    torque->gearPlay = 0.5f;
    torque->gearPlayIncrement = 0.1f;
    auto io = AddIOModule(0x40);
    AddBase(0x04);
    state.posJointSetPoint[0] = 10.0f;
    state.jointVelSetPoint[1] = 50.0f;
    state.posJointSetPoint[2] = 3.0f;
    state.velocityOverride = 50.0f;
    // Outputs 0 and 3 land in the first axis as 0x01 + 0x08 = 0x09. Outputs 20 and 27 are bits 0
    // and 7 of the first IO module, 0x81.
    bool outputs[64]{};
    outputs[0] = outputs[3] = true;
    outputs[20] = outputs[27] = true;
    protocol->SetDigitalOutputs(outputs);

    Exchange();
    auto const frames = Sent();
    // Frames go out in the order robot axes, IO modules, base module. More may follow, so the test
    // asks for at least five and checks these by index; all of them carry the same counter value
    // 1.
    ASSERT_GE(frames.size(), 5u);
    EXPECT_EQ(frames[0].GetId().GetValue(), 0x10);
    EXPECT_EQ(Bytes(frames[0]), (Bytes8{0x14, 0x80, 0x00, 0x00, 0x07, 0xD0, 0x01, 0x09}));
    EXPECT_EQ(frames[1].GetId().GetValue(), 0x20);
    EXPECT_EQ(Bytes(frames[1]), (Bytes8{0x25, 0x05, 0xDC, 0x01}));
    EXPECT_DOUBLE_EQ(velocity->targetVelocity, 15.0);
    EXPECT_EQ(frames[2].GetId().GetValue(), 0x30);
    EXPECT_EQ(Bytes(frames[2]), (Bytes8{0x16, 0x00, 0x00, 0x01}));
    EXPECT_FLOAT_EQ(torque->gearPlayOffset, 0.0f); // no compensation outside position mode
    EXPECT_EQ(frames[3].GetId().GetValue(), 0x40);
    EXPECT_EQ(Bytes(frames[3]), (Bytes8{0x14, 0, 0, 0, 0, 0, 0x01, 0x81}));
    EXPECT_EQ(frames[4].GetId().GetValue(), 0x04);
    EXPECT_EQ(Bytes(frames[4]), (Bytes8{0x14, 0, 0, 0, 0, 0, 0x01, 0x00}));
    (void)position;
    (void)io;
}

TEST_F(BvkExchange, GearPlayFollowsTheSetPointDirection) {
    auto axis = AddRobotAxis(0x10);
    axis->gearPlay = 0.5f;
    axis->gearPlayIncrement = 0.1f;
    // The offset is added to the set-point only while the protocol reports no error, so the flag
    // is set by hand here.
    protocol->noError = true;
    std::vector<float> offsets;
    // The offset grows by 0.1 per call from 0 and stops at the full play of 0.5, reached with the
    // fifth call (x = 4). The first call already counts as a positive movement.
    for (int x = 0; x <= 10; ++x) {
        protocol->CompensateGearPlay(axis, x);
        offsets.push_back(axis->gearPlayOffset);
    }
    EXPECT_NEAR(offsets[0], 0.1f, 1e-6);
    EXPECT_NEAR(offsets[3], 0.4f, 1e-6);
    EXPECT_NEAR(offsets[4], 0.5f, 1e-6);
    EXPECT_NEAR(offsets[10], 0.5f, 1e-6);
    // Within 0.01 of the turning point the direction holds.
    protocol->CompensateGearPlay(axis, 9.995);
    EXPECT_TRUE(axis->movingPositive);
    double sent = protocol->CompensateGearPlay(axis, 9.9);
    EXPECT_FALSE(axis->movingPositive);
    EXPECT_NEAR(axis->gearPlayOffset, 0.4f, 1e-6);
    EXPECT_NEAR(sent, 9.9 + 0.4, 1e-6);
    // From 0.4 down to -0.5 takes nine steps of 0.1; twelve calls show that the offset also stops
    // at the negative limit.
    for (int i = 0; i < 12; ++i) {
        protocol->CompensateGearPlay(axis, 9.0 - i);
    }
    EXPECT_NEAR(axis->gearPlayOffset, -0.5f, 1e-6);
    // Without "no error" the set-point goes out unchanged; the offset still moves.
    protocol->noError = false;
    // The movement is positive again, so the offset goes from -0.5 to -0.4 even though the
    // returned value is the plain set-point.
    EXPECT_DOUBLE_EQ(protocol->CompensateGearPlay(axis, 20.0), 20.0);
    EXPECT_NEAR(axis->gearPlayOffset, -0.4f, 1e-6);
}

TEST_F(BvkExchange, DigitalOutputsAndInputsMapOntoModules) {
    AddRobotAxis(0x10);
    AddRobotAxis(0x20);
    auto io0 = AddIOModule(0x40);
    auto io1 = AddIOModule(0x44);
    auto io2 = AddIOModule(0x48);
    bool outputs[64]{};
    for (int i = 0; i < 64; ++i) {
        outputs[i] = true;
    }
    // Outputs 0 to 9 go to the first axis. IO modules take ten numbers each from 20 on, so the
    // third one gets 40 to 49, starting at bit 0 of its image.
    protocol->SetDigitalOutputs(outputs);
    EXPECT_EQ(protocol->robotAxes[0]->outputImage, 0x3FFu);
    EXPECT_EQ(protocol->robotAxes[1]->outputImage, 0u); // two axes: out[10..19] have no target
    EXPECT_EQ(io0->outputImage, 0x3FFu);
    EXPECT_EQ(io2->outputImage, 0x3FFu);

    AddRobotAxis(0x30);
    AddRobotAxis(0x50);
    // The images are filled during this call, so it is repeated after axes were added. The fourth
    // axis takes outputs 10 to 19 and keeps them at bits 10 to 19 of its image.
    protocol->SetDigitalOutputs(outputs);
    EXPECT_EQ(protocol->robotAxes[3]->outputImage, 0x3FFull << 10);

    // The input byte is the last one. 0xFF on the first module sets inputs 20 to 27, 0x81 on the
    // second sets 30 and 37, and 0x01 on the third sets 40.
    Inject(0x41, {0, 0, 0, 0, 0, 0, 0, 0xFF});
    Inject(0x45, {0, 0, 0, 0, 0, 0, 0, 0x81});
    Inject(0x49, {0, 0, 0, 0, 0, 0, 0, 0x01});
    Exchange();
    // Deliberately checked in full: GetDigitalInputs has to write all 64 entries, also those
    // without a module.
    bool inputs[64];
    protocol->GetDigitalInputs(inputs);
    for (int i = 0; i < 64; ++i) {
        bool const expected = (i >= 20 && i <= 27) || i == 30 || i == 37 || i == 40;
        EXPECT_EQ(inputs[i], expected) << i;
    }
    (void)io1;
}

TEST_F(BvkExchange, AxisReplyIsDecodedIntoTheModule) {
    auto axis = AddRobotAxis(0x10, 100.0, 0.0);
    axis->currentScale = 2.0;
    axis->currentZero = 1.0;
    // 0x1000 = 4096 counts at scale 100 give 40.96; the raw current 0x20 = 32 gives 32 * 2 + 1 =
    // 65. The last byte serves as the input image as a whole and also yields the three status
    // flags.
    Inject(0x11, {0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x20, 0xD0});
    Exchange();
    EXPECT_DOUBLE_EQ(axis->actualPosition, 40.96);
    EXPECT_DOUBLE_EQ(axis->motorCurrent, 65.0);
    EXPECT_EQ(axis->inputImage, 0xD0u);
    EXPECT_TRUE(axis->referenced);
    EXPECT_TRUE(axis->aligned);
    EXPECT_TRUE(axis->ready);
    EXPECT_EQ(Flags(*axis), 0u);
    protocol->GetJoints(&state);
    EXPECT_FLOAT_EQ(state.posJointCurrent[0], 40.96f);

    // Ready expected but not reported: "not ready"; an error byte stays as it is.
    axis->checkReady = true;
    Inject(0x11, {0x00, 0, 0, 0, 0, 0, 0, 0x00});
    Exchange();
    EXPECT_EQ(Flags(*axis), HardwareStateCANV2::NotReady);
    // With error byte 0x04 the flag word stays 0x04: "not ready" is put in only when the module
    // reports no error of its own.
    Inject(0x11, {0x04, 0, 0, 0, 0, 0, 0, 0x00});
    Exchange();
    EXPECT_EQ(Flags(*axis), 0x04u);

    // In velocity mode an axis counts as referenced and ends its referencing.
    axis->motionMode = AxisModule::MotionModeVelocity;
    axis->referencing = true;
    Exchange();
    EXPECT_TRUE(axis->referenced);
    EXPECT_FALSE(axis->referencing);
}

// A module references and travels on its own; a reply of it may come in
// after the exchange has read the replies, so the cycle's set-point for it is
// a reply behind. Its frame carries the position of its newest reply, so that
// a module whose run has just ended is held where it stands; once the end of
// its run is read, the cycle's set-points go out again.
TEST_F(BvkExchange, AReferencingAxisIsSentThePositionOfItsNewestReply) {
    auto axis = AddRobotAxis(0x10, 100.0, 0.0);
    // Reads the target from bytes 2 to 5, high byte first. The shifts are done unsigned, and the
    // cast to signed then gives negative counts.
    auto counts = [](CanMessage const& frame) {
        return static_cast<int32_t>((static_cast<uint32_t>(frame[2]) << 24) | (static_cast<uint32_t>(frame[3]) << 16) |
                                    (static_cast<uint32_t>(frame[4]) << 8) | static_cast<uint32_t>(frame[5]));
    };
    axis->referencing = true;
    state.posJointSetPoint[0] = -12.40f;
    // 0xFFFFFB23 is -1245. The set-point -12.40 would have been sent as -1240, so the check tells
    // the two sources apart.
    Inject(0x11, {0x00, 0xFF, 0xFF, 0xFB, 0x23, 0, 0, 0x10}); // -1245, still referencing
    Exchange();
    auto frames = SentTo(Sent(), 0x10);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(counts(frames[0]), -1245);
    EXPECT_TRUE(axis->referencing);

    // The cycle took -12.45; the module has ended its run at -1250 since.
    state.posJointSetPoint[0] = -12.45f;
    // 0x90 adds the bit 0x80, referenced, to the ready bit. The exchange that reads this reply
    // still sends the module's own -1250 and clears referencing, so the module is not pulled back
    // to -1245.
    Inject(0x11, {0x00, 0xFF, 0xFF, 0xFB, 0x1E, 0, 0, 0x90}); // -1250, referenced
    Exchange();
    frames = SentTo(Sent(), 0x10);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(counts(frames[0]), -1250);
    EXPECT_DOUBLE_EQ(axis->targetPosition, -12.5);
    EXPECT_FALSE(axis->referencing);

    // Referencing is over now, so the cycle's set-point counts again: -12.30 is sent as -1230
    // although the axis reports -1250.
    state.posJointSetPoint[0] = -12.30f;
    Inject(0x11, {0x00, 0xFF, 0xFF, 0xFB, 0x1E, 0, 0, 0x90});
    Exchange();
    frames = SentTo(Sent(), 0x10);
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(counts(frames[0]), -1230);
}

// A module's start-up message arrives on its reply identifier (at every
// connect, as the answer to the ping, and when it restarts): it is no cyclic
// reply, so the axis keeps the position and error state of its last one and
// its position stays available; the IO and base modules keep their states.
TEST_F(BvkExchange, AStartUpMessageLeavesTheModulesPositionsAndStatesAsTheyWere) {
    auto axis = AddRobotAxis(0x10, 100.0, 0.0);
    auto io = AddIOModule(0x40);
    auto base = AddBase(0x04);
    // Gives each module a known, non-zero state first, so that a reset to defaults would be
    // noticed as well.
    Inject(0x11, {0x04, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x10});
    Inject(0x41, {0x04, 0, 0, 0, 0, 0, 0, 0x03});
    Inject(0x05, {0x04, 0x5D, 0xC0, 0x01, 0xF4, 0, 0, 0});
    Exchange();
    ASSERT_EQ(Flags(*axis), 0x04u);
    ASSERT_DOUBLE_EQ(axis->actualPosition, 40.96);
    EXPECT_TRUE(protocol->IsPositionAvailable());

    // Taken for a cyclic reply this would mean error 0x01 and 0x02030400 = 33752064 counts, a
    // position of 337520.64 at scale 100.
    std::vector<unsigned char> const startup = {0x01, 0x02, 0x03, 0x04, 0x00, 0x50, 0x03, 0x01};
    Inject(0x11, startup);
    Inject(0x41, startup);
    Inject(0x05, startup);
    Exchange();
    EXPECT_EQ(Flags(*axis), 0x04u);
    EXPECT_DOUBLE_EQ(axis->actualPosition, 40.96);
    // A new local state, so the position checked below must have been written by this GetJoints
    // call.
    DataTypes::RobotState state;
    protocol->GetJoints(&state);
    EXPECT_FLOAT_EQ(state.posJointCurrent[0], 40.96f);
    EXPECT_TRUE(protocol->IsPositionAvailable());
    EXPECT_EQ(Flags(*io), 0x04u);
    EXPECT_EQ(io->inputImage, 0x03u);
    EXPECT_EQ(Flags(*base), 0x04u);
    EXPECT_DOUBLE_EQ(base->inputVoltage, 24.0);
}

TEST_F(BvkExchange, StaleRepliesMarkModulesDeadOrTheBusDead) {
    auto axis = AddRobotAxis(0x10);
    auto io = AddIOModule(0x40);
    auto base = AddBase(0x04);
    Inject(0x11, {0x00, 0, 0, 0, 0, 0, 0, 0});
    Inject(0x41, {0x00, 0, 0, 0, 0, 0, 0, 0});
    Inject(0x05, {0x00, 0x5D, 0xC0, 0x01, 0xF4, 0, 0, 0});

    // Replies are stamped by the real clock when they are read, the protocol's
    // clock is the real one plus the offset: 100 ms below the limit leave room
    // for a slow machine between the reading and the exchange.
    clockOffset = std::chrono::milliseconds(1900);
    Exchange();
    EXPECT_EQ(Flags(*axis), 0u);
    EXPECT_EQ(Flags(*io), 0u);
    EXPECT_EQ(Flags(*base), 0u);
    EXPECT_DOUBLE_EQ(base->inputVoltage, 24.0);
    EXPECT_DOUBLE_EQ(base->inputCurrent, 500.0);

    // At an age of 2 s a reply is stale. The bus is still connected, so the modules are marked
    // dead one by one rather than the bus.
    clockOffset = std::chrono::seconds(2);
    Exchange();
    EXPECT_EQ(Flags(*axis), HardwareStateCANV2::ModuleDead);
    EXPECT_EQ(Flags(*io), HardwareStateCANV2::ModuleDead);
    EXPECT_EQ(Flags(*base), HardwareStateCANV2::ModuleDead);
    // Without main DIO the supply comes from the base module.
    EXPECT_EQ(protocol->supplyVoltage, 24000);
    EXPECT_EQ(protocol->supplyCurrent, 500);

    iface->Disconnect();
    // Without a connection the read functions return false and replace the "module dead" state by
    // "bus dead".
    EXPECT_FALSE(protocol->ReadAxisResponse(axis));
    EXPECT_FALSE(protocol->ReadDigitalIOResponse(io));
    EXPECT_FALSE(protocol->ReadBaseResponse());
    EXPECT_EQ(Flags(*axis), HardwareStateCANV2::BusDead);
    EXPECT_EQ(Flags(*io), HardwareStateCANV2::BusDead);
    EXPECT_EQ(Flags(*base), HardwareStateCANV2::BusDead);
}

TEST_F(BvkExchange, SilentBusDisconnectsOnThe101stExchange) {
    AddRobotAxis(0x10);
    // One hundred exchanges without a reply are tolerated; the next one disconnects and sets the
    // counter back to 0.
    Exchange(100);
    EXPECT_TRUE(iface->IsConnected());
    EXPECT_EQ(protocol->noReplyCounter, 100);
    Exchange();
    EXPECT_FALSE(iface->IsConnected());
    EXPECT_EQ(protocol->noReplyCounter, 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Did not receive any reply in 101 cycles, disconnecting"));
    // The same exchange's error update already shows the lost connection.
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "CAN status changed: not connected, cntHWError: 2147483647"));
    Sent();
    Exchange();
    EXPECT_TRUE(Sent().empty());
}

TEST_F(BvkExchange, CanBridgeModeNeverDisconnects) {
    AddRobotAxis(0x10);
    // This mode is global state; the fixture sets it back to NORMAL in TearDown.
    StateSingleton::m_Instance.opMode.store(CAN_BRIDGE);
    Exchange(150);
    EXPECT_TRUE(iface->IsConnected());
    // Missing replies are still counted in this mode; it is the disconnecting that is left out.
    EXPECT_EQ(protocol->noReplyCounter, 150);
}

TEST_F(BvkExchange, AnyReplyResetsTheBusWatch) {
    AddRobotAxis(0x10);
    Exchange(60);
    // A single reply after 60 silent exchanges puts the counter back to 0, so the limit applies to
    // consecutive silent exchanges.
    Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0});
    Exchange();
    EXPECT_EQ(protocol->noReplyCounter, 0);
}

TEST_F(BvkExchange, ExchangeIsSkippedWhileTheLockIsHeldOrFramesAreBlocked) {
    AddRobotAxis(0x10);
    // The lock is recursive: an exchange on the thread that already holds it goes through, and
    // this is the one exchange counted below.
    std::thread holder([this] {
        std::lock_guard<std::recursive_mutex> lock(protocol->mutex);
        Exchange();
    });
    holder.join();
    // The recursive lock is free again here; holding it on another thread:
    std::mutex started;
    // The gate keeps the second thread inside its locked section: it takes the protocol's lock
    // first and then blocks on the gate until the test opens it.
    std::unique_lock<std::mutex> gate(started);
    std::thread other([this, &started] {
        std::lock_guard<std::recursive_mutex> lock(protocol->mutex);
        std::lock_guard<std::mutex> wait(started);
    });
    // Spins until try_lock fails, which proves that the other thread holds the lock. A lock
    // obtained here is given back at once, or that thread could not get it.
    while (protocol->mutex.try_lock()) {
        protocol->mutex.unlock();
        std::this_thread::yield();
    }
    Sent();
    // Has to return at once instead of waiting for the lock; since the gate is opened on the next
    // line, a blocking exchange would hang the test.
    Exchange();
    gate.unlock();
    other.join();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(protocol->messageCounter, 1); // only the exchange on the holding thread ran
    EXPECT_EQ(protocol->noReplyCounter, 1);

    // With cyclic messages blocked the exchange also ends early: nothing is sent and the message
    // counter does not move.
    protocol->cyclicMessagesBlocked = true;
    Exchange();
    EXPECT_TRUE(Sent().empty());
    EXPECT_EQ(protocol->messageCounter, 1);
}

TEST_F(BvkExchange, ErrorToleranceMasksShortBursts) {
    auto axis = AddRobotAxis(0x10);
    auto reply = [&](unsigned char error) { Inject(0x11, {error, 0, 0, 0, 0, 0, 0, 0x10}); };
    reply(0);
    // The tolerance applies only after an error-free exchange, which sets the counter to 0.
    Exchange();
    EXPECT_EQ(protocol->statusText, "no error");
    EXPECT_TRUE(protocol->noError.load());
    EXPECT_EQ(protocol->errorToleranceCounter, 0);

    // Injected once: the stored reply is evaluated again in each exchange, so the counter goes up
    // by one each time while the status still shows no error.
    reply(0x20);
    for (int n = 1; n <= 3; ++n) {
        Exchange();
        EXPECT_EQ(protocol->errorToleranceCounter, n);
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: allowing NoError, cntHWError: " + std::to_string(n) +
                                                      "/5 - Error:  - encoder error"));
        EXPECT_EQ(protocol->statusText, "no error");
        EXPECT_TRUE(protocol->noError.load());
    }
    // One error-free exchange clears the count, so the following burst starts from 1 again.
    reply(0);
    Exchange();
    EXPECT_EQ(protocol->errorToleranceCounter, 0);
    EXPECT_EQ(protocol->statusText, "no error");

    reply(0x20);
    // Four erroneous exchanges are still hidden. The fifth reaches the threshold of 5, and the
    // error shows in the status text and in noError; the logged code 32 is 0x20.
    Exchange(4);
    EXPECT_EQ(protocol->statusText, "no error");
    Exchange();
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: allowing NoError, cntHWError: 5/5 - Error:  - encoder error"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "CAN status changed:  - encoder error, cntHWError: 5, codes: 32"));
    EXPECT_EQ(protocol->statusText, " - encoder error");
    EXPECT_FALSE(protocol->noError.load());
    Exchange();
    // The counter stays at the threshold while the error lasts.
    EXPECT_EQ(protocol->errorToleranceCounter, 5);
    (void)axis;
}

TEST_F(BvkExchange, ErrorsFromTheStartShowAtOnceAndThresholdZeroNeverMasks) {
    AddRobotAxis(0x10);
    auto base = AddBase(0x04);
    Inject(0x11, {0x20, 0, 0, 0, 0, 0, 0, 0x10});
    Inject(0x05, {0x00, 0, 0, 0, 0, 0, 0, 0});
    // Since no error-free exchange came before, the counter still has its starting value
    // 2147483647, far above the threshold, and the error shows at once. The message lists the axis
    // codes first and then the base module's.
    Exchange();
    EXPECT_EQ(protocol->statusText, " - encoder error");
    EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                              "CAN status changed:  - encoder error, cntHWError: 2147483647, codes: 32, "
                              "base 0"));
    protocol->ignoreErrors = 0;
    // An error-free exchange in between resets the counter, so that with a higher threshold the
    // next error would be hidden.
    Inject(0x11, {0x00, 0, 0, 0, 0, 0, 0, 0x10});
    Exchange();
    Inject(0x11, {0x08, 0, 0, 0, 0, 0, 0, 0x10});
    // Cleared so that the count below covers one exchange: with threshold 0 there must be no
    // "allowing NoError" message.
    logs.Clear();
    Exchange();
    EXPECT_EQ(protocol->statusText, " - comm watch dog");
    EXPECT_EQ(logs.Count(LogLevel::INFO), 0);
    (void)base;
}

TEST_F(BvkExchange, ProtocolWideConditionsEnterTheFlagWord) {
    auto axis = AddRobotAxis(0x10);
    Inject(0x11, {0x00, 0, 0, 0, 0, 0, 0, 0x10});
    // Without tolerance each update shows its flags directly, so UpdateErrorState can be called
    // alone after a field was changed by hand.
    protocol->ignoreErrors = 0;
    Exchange();
    EXPECT_EQ(protocol->statusText, "no error");
    // A sequenced enabling in progress adds "motor not enabled" and "not ready".
    protocol->sequencedEnable = true;
    protocol->sequenceIndex = 1;
    protocol->UpdateErrorState();
    EXPECT_EQ(protocol->statusText, " - motor not enabled - not ready");
    protocol->sequenceIndex = -1;
    protocol->eStopBits = 1;
    protocol->UpdateErrorState();
    EXPECT_EQ(protocol->statusText, " - estop / low supply");
    protocol->eStopBits = 3;
    // The supply of 19000 is below the limit of 20000 and gives the same text as the emergency
    // stop before it; the log message tells which of the two was the cause.
    protocol->minSupplyVoltage = 20000;
    protocol->supplyVoltage = 19000;
    protocol->UpdateErrorState();
    EXPECT_EQ(protocol->statusText, " - estop / low supply");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: low supply due to supply voltage: 19000"));
    (void)axis;
}

TEST_F(BvkExchange, ReadingModuleStatesIntoASetGivesWhatGetModuleStatesGives) {
    AddRobotAxis(0x10);
    AddRobotAxis(0x20);
    AddIOModule(0x40);
    AddBase(0x04);
    Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0});
    Inject(0x41, {0, 0, 0, 0, 0, 0, 0, 0});
    Exchange();
    // Starts out empty, so this first read has to create the entries. The second read below works
    // on the filled set.
    Status::ModuleStates into;
    protocol->ReadModuleStates(into);
    EXPECT_EQ(into, protocol->GetModuleStates());
    ASSERT_TRUE(into.baseModule.has_value());
    // Modules that have not replied since the start, here the base module, count as dead.
    EXPECT_EQ((*into.baseModule)->GetStatusCodeCANV2(), HardwareStateCANV2::ModuleDead);
    EXPECT_EQ(typeid(*into.robotAxes[0]), typeid(HardwareStateCANV2));

    // The address shows that the second read updates the existing state object instead of
    // replacing it, so a caller can reuse one set.
    auto const* const kept = into.robotAxes[0].get();
    iface->Disconnect();
    protocol->ReadModuleStates(into);
    EXPECT_EQ(into, protocol->GetModuleStates());
    EXPECT_EQ(into.robotAxes[0].get(), kept);
    EXPECT_EQ(into.robotAxes[0]->GetStatusCodeCANV2(), HardwareStateCANV2::BusDead);
    EXPECT_EQ((*into.baseModule)->GetStatusCodeCANV2(), HardwareStateCANV2::BusDead);
}

TEST_F(BvkExchange, ModuleStatesAndMotorsEnabled) {
    auto a = AddRobotAxis(0x10);
    auto b = AddRobotAxis(0x20);
    auto io = AddIOModule(0x40);
    AddBase(0x04);
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    // Error byte 0 from both axes is what makes the motors count as enabled; before any reply they
    // do not.
    Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0});
    Inject(0x21, {0, 0, 0, 0, 0, 0, 0, 0});
    Inject(0x41, {0, 0, 0, 0, 0, 0, 0, 0});
    Exchange();
    EXPECT_TRUE(protocol->IsMotorsEnabled());
    // One axis in motion mode 2 is enough to make the whole robot count as not enabled, even
    // though its module reports no error.
    b->motionMode = 2;
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    b->motionMode = 0;

    auto states = protocol->GetModuleStates();
    ASSERT_EQ(states.robotAxes.size(), 2u);
    ASSERT_EQ(states.ioModules.size(), 1u);
    ASSERT_TRUE(states.baseModule.has_value());
    EXPECT_EQ((*states.baseModule)->GetStatusCodeCANV2(), HardwareStateCANV2::ModuleDead); // no base reply
    EXPECT_EQ(states.robotAxes[0]->GetStatusCodeCANV2(), 0u);
    EXPECT_NE(states.robotAxes[0].get(), a->GetState().get()); // a copy, not the module's state

    iface->Disconnect();
    // The copies are taken anew: after the disconnect each module state reads "bus dead",
    // including that of the base module.
    states = protocol->GetModuleStates();
    for (auto const& entry : states.robotAxes) {
        EXPECT_EQ(entry->GetStatusCodeCANV2(), HardwareStateCANV2::BusDead);
    }
    EXPECT_EQ(states.ioModules[0]->GetStatusCodeCANV2(), HardwareStateCANV2::BusDead);
    EXPECT_EQ((*states.baseModule)->GetStatusCodeCANV2(), HardwareStateCANV2::BusDead);

    // A robot without axes does not count as enabled, so an empty list must not pass as "all axes
    // fine".
    protocol->robotAxes.clear();
    EXPECT_FALSE(protocol->IsMotorsEnabled());
    (void)io;
}

TEST_F(BvkExchange, TemperaturesAndMainDIOAreRead) {
    auto a = AddRobotAxis(0x10);
    auto b = AddRobotAxis(0x20);
    // Temperatures come on the axis identifier plus three. The second axis gets the same data with
    // first byte 0x13 instead of 0x12, which leads to -1 for both values.
    Inject(0x13, {0x12, 0, 0, 0, 0x00, 0xC8, 0x01, 0x2C});
    Inject(0x23, {0x13, 0, 0, 0, 0x00, 0xC8, 0x01, 0x2C});
    Inject(6, {0x00, 0x00, 0x09, 0x60, 0x0D, 0x48, 0x80, 0x00});
    // This reply resets the bus watch in the first exchange. Without it the 101st exchange would
    // disconnect, and that is the very one that reads the temperatures.
    Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0});
    Exchange(100);
    EXPECT_DOUBLE_EQ(a->boardTemperature, 0.0); // not yet read
    Exchange();
    // 300 * 0.3125 - 25.6 = 68.15 for the board and 200 * 0.3125 - 25.6 = 36.9 for the motor, with
    // a small tolerance for rounding.
    EXPECT_NEAR(a->boardTemperature, 68.15, 1e-4);
    EXPECT_NEAR(a->motorTemperature, 36.9, 1e-4);
    EXPECT_DOUBLE_EQ(b->boardTemperature, -1.0);
    EXPECT_DOUBLE_EQ(b->motorTemperature, -1.0);
    // The main DIO message is only read while it is fresh.
    EXPECT_EQ(protocol->supplyVoltage, 24000);
    EXPECT_EQ(protocol->supplyCurrent, 100);
    EXPECT_EQ(protocol->eStopBits, 1);
}

} // namespace
} // namespace Tarvik::Hardware::BvkTest
