// The receive path of the axis-module protocol: foreign-master check, write
// acknowledgements, module events with their throttling, base-module
// messages and the two-stage shutdown request.

#include "hardware/tests/BvkExchangeFixture.h"

#include <gtest/gtest.h>

namespace Tarvik::Hardware::BvkTest {
namespace {

class BvkReceive : public BvkExchange {
protected:
    // An error event 07 00 00 code word1 word2 from `id`.
    void Event(int id, unsigned char code, uint16_t word1, uint16_t word2) {
        // Both words go out high byte first: 23000 is 0x59D8 and becomes 59 D8.
        Inject(id, {0x07, 0x00, 0x00, code, static_cast<unsigned char>(word1 >> 8),
                    static_cast<unsigned char>(word1 & 0xFF), static_cast<unsigned char>(word2 >> 8),
                    static_cast<unsigned char>(word2 & 0xFF)});
    }

    // Counts error lines that contain the text anywhere, so a line with a "(repeated ...)" ending
    // counts as well. Fetch leaves the entries in place, so repeated calls count the same lines
    // again until the log is cleared.
    int ErrorLinesContaining(std::string const& text) {
        int count = 0;
        for (auto const& entry : logs.Fetch()) {
            if (entry.level == LogLevel::ERROR && entry.message.find(text) != std::string::npos) {
                ++count;
            }
        }
        return count;
    }
};

TEST_F(BvkReceive, ForeignMasterFrameIsASeriousFailure) {
    AddRobotAxis(0x10);
    Inject(0x11, {0x14, 0, 0, 0, 0, 0, 0, 0}); // on the reply identifier: nothing
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
    StateSingleton::m_Instance.opMode.store(CAN_BRIDGE);
    Inject(0x10, {0x14, 0, 0, 0, 0, 0, 0, 0}); // bridge mode: nothing
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), CAN_BRIDGE);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");

    // Back to normal mode, where the same command on the axis's own identifier counts as coming
    // from another master. The reply identifier 0x11 and bridge mode were checked first, because
    // this last frame changes the mode to SERIOUS_FAIL.
    StateSingleton::m_Instance.opMode.store(NORMAL);
    Inject(0x10, {0x14, 0x80, 0, 0, 0, 0, 0, 0});
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "ERROR - alien CAN command detected - ABORT!"));
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "79 alien CAN msg");
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), SERIOUS_FAIL);
}

TEST_F(BvkReceive, ForeignMasterCheckCoversIOModulesButNotTheBase) {
    AddIOModule(0x40);
    AddBase(0x04);
    // The base comes first because the frame to the IO module ends normal mode, after which the
    // check for NORMAL could no longer succeed.
    Inject(0x04, {0xFE, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), NORMAL);
    Inject(0x40, {0xBB, 0, 0, 0, 0, 0, 0, 0});
    EXPECT_EQ(StateSingleton::m_Instance.opMode.load(), SERIOUS_FAIL);
}

TEST_F(BvkReceive, WriteAcknowledgementsAndRefusals) {
    auto axis = AddRobotAxis(0x10);
    // An acknowledgement with no write outstanding must leave the state idle. The next step sets
    // the state by hand, which stands in for a write without putting a frame on the bus.
    Inject(0x12, {0x06, 0x00, 0x00, 0x68});
    EXPECT_EQ(axis->parameterWriteState.load(), AxisModuleCanV2::ParameterIdle); // nothing outstanding
    axis->parameterWriteState = AxisModuleCanV2::ParameterWriteSent;
    Inject(0x12, {0x06, 0x00, 0x00, 0x68});
    EXPECT_EQ(axis->parameterWriteState.load(), AxisModuleCanV2::ParameterWriteAcknowledged);

    axis->parameterWriteState = AxisModuleCanV2::ParameterWriteSent;
    logs.Clear();
    // Code AA with 0x94, the command byte of a parameter write, means the write was refused
    // because the memory was locked. It settles the pending write and is not logged as an error
    // event.
    Inject(0x11, {0x07, 0x00, 0x00, 0xAA, 0x00, 0x94, 0x00, 0x00});
    EXPECT_EQ(axis->parameterWriteState.load(), AxisModuleCanV2::ParameterWriteNotUnlocked);
    EXPECT_TRUE(logs.Fetch().empty());

    axis->parameterWriteState = AxisModuleCanV2::ParameterWriteSent;
    // The refusal with code 0x68 carries the parameter address in bytes 5 and 6, so the axis must
    // have the same address, 2 and 2, for it to be matched.
    axis->parameterAddress[0] = 2;
    axis->parameterAddress[1] = 2;
    Inject(0x11, {0x07, 0x00, 0x00, 0x68, 0x00, 0x02, 0x02, 0x00});
    EXPECT_EQ(axis->parameterWriteState.load(), AxisModuleCanV2::ParameterWriteFailed);

    // Byte 1 not 0: an unknown event, not a refusal.
    axis->parameterWriteState = AxisModuleCanV2::ParameterWriteSent;
    Inject(0x11, {0x07, 0x01, 0x00, 0xAA, 0x00, 0x94, 0x00, 0x00});
    EXPECT_EQ(axis->parameterWriteState.load(), AxisModuleCanV2::ParameterWriteSent);
    EXPECT_EQ(ErrorLinesContaining("BvkCANv2: unknown error message 0xAA from ID 0x11 (axis 1)!"), 1);
}

TEST_F(BvkReceive, OffsetAndParameterReplies) {
    auto axis = AddRobotAxis(0x20);
    // Bytes 1 to 4 are the offset, 0x000186A0 = 100000, and bytes 6 and 7 the signed speed, 0xFF38
    // = -200.
    Inject(0x21, {0x63, 0x00, 0x01, 0x86, 0xA0, 0x00, 0xFF, 0x38});
    EXPECT_TRUE(axis->IsReferencingOffsetSet());
    EXPECT_EQ(axis->GetReferencingOffset(), 100000);
    EXPECT_TRUE(logs.Contains(
        LogLevel::INFO, "BvkCANv2: Got referencing offset 100000 and referencing speed -200 for axis with ID 0x21"));

    // The reply on base+3 answers a request for exactly this address. Parameter 2, 2 is the
    // referencing offset, so the value FFFFFFFE, read as signed, replaces 100000 with -2.
    axis->parameterAddress[0] = 2;
    axis->parameterAddress[1] = 2;
    Inject(0x23, {0x96, 0x02, 0x02, 0xFF, 0xFF, 0xFF, 0xFE});
    EXPECT_EQ(axis->GetReferencingOffset(), -2);
    EXPECT_EQ(axis->parameterReplyState.load(), AxisModuleCanV2::ParameterReplyReceived);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Got referencing offset -2 for axis with ID 0x23"));
}

TEST_F(BvkReceive, EventTextsDependOnTheAxisVersion) {
    auto v2 = AddRobotAxis(0x10);
    auto v3 = AddRobotAxis(0x20);
    // From here on the two axes differ in version, and the same code 0x72 means low voltage for
    // the first and motor temperature for the second. An identifier without an axis is read as
    // version 2.
    v3->protocolVersion = CANV3;
    Event(0x11, 0x72, 23000, 24000);
    Event(0x21, 0x72, 80, 70);
    Event(0x31, 0x72, 1, 2); // no axis: version 2
    Event(0x21, 0x80, 5, 100);
    Event(0x5A, 0x74, 9, 8);
    EXPECT_TRUE(logs.Contains(
        LogLevel::ERROR, "BvkCANv2: Low voltage on ID 0x11 (axis 1)! actSupplyVoltage : 23000 - VoltageMin: 24000"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: TempMotor on ID 0x21 (axis 2)! acttemp : 80 - Max: 70"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "BvkCANv2: Low voltage on ID 0x31 (axis 3)! actSupplyVoltage : 1 - VoltageMin: 2"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Position lag! actual: 5 max: 100"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "BvkCANv2: Overtemperature board (0x74) on ID 0x5A (axis 6)! acttemp : 9 - Max: 8"));
    // The same code 0x80 from the same axis gave a position lag for the words 5 and 100. With 1
    // and 7 it is a collision during the free rotation check, and it is logged as a warning
    // instead of an error.
    Event(0x21, 0x80, 1, 7);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "BvkCANv2: Collision during free rotation check (positive dir) on ID "
                                              "0x21 (axis 2)! word1: 1 position diff: 7"));
    // The second word selects the mode named in the text, here 2 for "02 Sinus".
    Event(0x21, 0x81, 0x10, 2);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Referencing aborted in mode 02 Sinus on ID 0x21 (axis 2)! "
                                               "word1: 0x10 word2 0x02"));
    Event(0x11, 0x71, 1, 2); // no text in version 2
    EXPECT_EQ(ErrorLinesContaining("unknown error message 0x71 from ID 0x11"), 1);
    (void)v2;
}

TEST_F(BvkReceive, UnknownEventsAreThrottledPerSeries) {
    AddRobotAxis(0x10);
    // Of 25 equal events, the first ten and the twentieth are logged, which makes 11 lines. The
    // first has no ending; the number in the others includes the first event, so the second event
    // reads "repeated 2 times".
    for (int i = 0; i < 25; ++i) {
        Event(0x11, 0x90, 1, 2);
    }
    EXPECT_EQ(ErrorLinesContaining("BvkCANv2: unknown error message 0x90 from ID 0x11 (axis 1)! word1: 1 - word2: 2"),
              11);
    for (int n : {2, 9, 10, 20}) {
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: unknown error message 0x90 from ID 0x11 (axis 1)! word1: "
                                                   "1 - word2: 2 (repeated " +
                                                       std::to_string(n) + " times, omitting further messages)"))
            << n;
    }
    EXPECT_EQ(ErrorLinesContaining("(repeated 11 times"), 0);
    // Another code starts a new series at once.
    logs.Clear();
    Event(0x11, 0x91, 1, 2);
    // 0x90 had been reported 25 times, but the 0x91 in between ended that series. It therefore
    // starts from one again and is logged without the ending.
    Event(0x11, 0x90, 1, 2);
    EXPECT_EQ(ErrorLinesContaining("repeated"), 0);
    EXPECT_EQ(ErrorLinesContaining("unknown error message"), 2);
}

TEST_F(BvkReceive, UnknownEventSeriesEndsAfterTenSeconds) {
    AddRobotAxis(0x10);
    // The series runs on the frames' own stamps: call the path directly.
    auto const start = std::chrono::steady_clock::now();
    // Builds the same unknown event with a chosen receive time, so ten seconds can pass without
    // waiting.
    auto frameAt = [&](std::chrono::nanoseconds after) {
        std::array<unsigned char, 8> data{0x07, 0x00, 0x00, 0x90, 0, 1, 0, 2};
        return CanMessage(CanId(0x11), 8, data, start + after);
    };
    protocol->ReceiveCallback(frameAt(std::chrono::nanoseconds(0)));
    protocol->ReceiveCallback(frameAt(std::chrono::nanoseconds(9'999'999'999)));
    EXPECT_EQ(ErrorLinesContaining("(repeated 2 times"), 1);
    logs.Clear();
    // Ten seconds after the first frame but one nanosecond after the second: the series is
    // measured from its start, not from its latest event. At exactly ten seconds a new one begins.
    protocol->ReceiveCallback(frameAt(std::chrono::seconds(10)));
    EXPECT_EQ(ErrorLinesContaining("repeated"), 0);
    EXPECT_EQ(ErrorLinesContaining("unknown error message 0x90"), 1);
}

TEST_F(BvkReceive, NoCurrentEventsAreLoggedEvery30SecondsAtMost) {
    AddRobotAxis(0x10);
    auto const base = std::chrono::steady_clock::now();
    // Replaces the protocol's clock with a fixed start plus `clockOffset`, so that the loop moves
    // time on in steps of one second.
    protocol->steadyNow = [&] { return base + clockOffset; };
    int logged = 0;
    for (int second = 0; second <= 62; ++second) {
        clockOffset = std::chrono::seconds(second);
        // Cleared in each step, so the count below tells whether this very event was logged.
        logs.Clear();
        Event(0x11, 0x7B, 10, 20);
        if (ErrorLinesContaining("BvkCANv2: No current (EStop?) on ID 0x11 (axis 1)! actCurrent : 10 - threshold: 20") >
            0) {
            ++logged;
            // More than 30 seconds must have passed since the last line: second 30 is still
            // silent, 31 is logged, and counting starts anew from there to 62.
            EXPECT_TRUE(second == 0 || second == 31 || second == 62) << second;
        }
    }
    EXPECT_EQ(logged, 3);
}

TEST_F(BvkReceive, BaseModuleMeasurementsAndErrorBits) {
    auto base = AddBase(0x04);
    // The voltage is sent in thousandths, 0x5DC0 = 24000 for 24.0, and the temperature in
    // hundredths, 0x0BB8 = 3000 for 30.0. With 0xAA in byte 1 the frame holds three currents
    // instead, taken over unscaled.
    Inject(0x07, {0x12, 0x99, 0x5D, 0xC0, 0, 0, 0x0B, 0xB8});
    EXPECT_DOUBLE_EQ(base->motorBusVoltage, 24.0);
    EXPECT_DOUBLE_EQ(base->temperature, 30.0);
    Inject(0x07, {0x12, 0xAA, 0x00, 0x10, 0x00, 0x20, 0x00, 0x30});
    EXPECT_DOUBLE_EQ(base->motorCurrentMax, 16.0);
    EXPECT_DOUBLE_EQ(base->dioCurrentMax, 32.0);
    EXPECT_DOUBLE_EQ(base->inputCurrentMax, 48.0);
    Inject(0x06, {0x12, 0x99, 0x00, 0x00, 0, 0, 0, 0}); // base + 2: not a measurement
    EXPECT_DOUBLE_EQ(base->motorBusVoltage, 24.0);

    // Byte 1 holds the low voltage bits and byte 2 the over current bits. Each is compared with
    // its previous value, so the second frame reports the new 0x02 and stays silent about the
    // unchanged 0x01.
    Inject(0x06, {0xE1, 0x01, 0x00});
    EXPECT_EQ(ErrorLinesContaining("BvkCANv2: Base low voltage error bits changed: 0x01, "), 1);
    EXPECT_EQ(ErrorLinesContaining("over current"), 0);
    Inject(0x06, {0xE1, 0x01, 0x02});
    EXPECT_EQ(ErrorLinesContaining("BvkCANv2: Base low voltage error bits changed"), 1);
    EXPECT_EQ(ErrorLinesContaining("BvkCANv2: Base over current error bits changed: 0x02, "), 1);
}

class BvkShutdown : public BvkExchange {
protected:
    void SetUp() override {
        BvkExchange::SetUp();
        // The hook takes the place of the real shutdown and counts how often it was requested.
        protocol->SetShutdownHook([this] { ++hookCalls; });
        AddRobotAxis(0x10);
        Inject(0x11, {0, 0, 0, 0, 0, 0, 0, 0});
    }

    // A shutdown request is a frame on identifier 255 with 01, the stage and the marker 0x71; the
    // remaining bytes are zero. The receive time is a parameter because the sequence depends on
    // the time between the stages.
    CanMessage Shutdown(unsigned char stage, std::chrono::steady_clock::time_point stamp, unsigned char marker = 0x71) {
        std::array<unsigned char, 8> data{0x01, stage, marker};
        return CanMessage(CanId(255), 8, data, stamp);
    }

    std::atomic<int> hookCalls{0};
};

TEST_F(BvkShutdown, StageTwoWithinOneSecondShutsDownOnce) {
    auto const t0 = std::chrono::steady_clock::now();
    protocol->HandleShutdownMessage(Shutdown(0x0C, t0));
    // The protocol's clock moves along with the frame's stamp, so both agree that 400 ms have
    // passed.
    clockOffset = std::chrono::milliseconds(400);
    protocol->HandleShutdownMessage(Shutdown(0x29, t0 + std::chrono::milliseconds(400)));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Shutdown request stage 1"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "BvkCANv2: Shutdown request stage 2 final"));
    EXPECT_EQ(hookCalls.load(), 1);

    // The same stage-2 frame reaches the cycle's evaluation too: no second request.
    Inject(255, {0x01, 0x29, 0x71});
    // The cycle looks at the last received frame on its own, so one frame can be evaluated on two
    // paths. The hook must still have run just once.
    Exchange();
    EXPECT_EQ(hookCalls.load(), 1);
    EXPECT_TRUE(protocol->IsShutdownRequested());
}

TEST_F(BvkShutdown, LateOrUnknownStagesAreOutOfSequence) {
    auto const t0 = std::chrono::steady_clock::now();
    protocol->HandleShutdownMessage(Shutdown(0x0C, t0));
    // 1200 ms is beyond the one second allowed after stage 1, so the final stage is refused and
    // logged, and the hook isn't called.
    clockOffset = std::chrono::milliseconds(1200);
    protocol->HandleShutdownMessage(Shutdown(0x29, t0 + std::chrono::milliseconds(1200)));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Shutdown request - error in sequence, received 0x29"));
    protocol->HandleShutdownMessage(Shutdown(0x05, t0));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Shutdown request - error in sequence, received 0x05"));
    logs.Clear();
    // Without the marker 0x71 the frame is no shutdown request at all: it is dropped without a log
    // line, even though its stage byte is 0x29.
    protocol->HandleShutdownMessage(Shutdown(0x29, t0, 0x70)); // not a shutdown frame
    EXPECT_TRUE(logs.Fetch().empty());
    EXPECT_EQ(hookCalls.load(), 0);
}

TEST_F(BvkShutdown, StageTwoRightAfterStartIsOutOfSequence) {
    // No stage 1 has been received yet. The initial state must not look like a stage 1 from a
    // moment ago, or a single frame could shut the system down.
    Inject(255, {0x01, 0x29, 0x71});
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Shutdown request - error in sequence, received 0x29"));
    EXPECT_EQ(hookCalls.load(), 0);
}

TEST_F(BvkShutdown, CycleEvaluatesEachFreshFrameOnce) {
    // The receive path is bypassed: the frames only reach the last-frame table.
    iface->m_ReceiveCallback = CANInterface::ReceiveHook::Function();
    Inject(255, {0x01, 0x0C, 0x71});
    // Two cycles see the same stored frame. The first evaluates it, and the second has to
    // recognise it as already handled, so stage 1 is logged once.
    Exchange();
    Exchange();
    int stageOne = 0;
    for (auto const& entry : logs.Fetch()) {
        stageOne += entry.message == "BvkCANv2: Shutdown request stage 1" ? 1 : 0;
    }
    EXPECT_EQ(stageOne, 1);
    Inject(255, {0x01, 0x29, 0x71});
    Exchange();
    EXPECT_EQ(hookCalls.load(), 1);

    // A frame older than 50 ms is not evaluated.
    logs.Clear();
    Inject(255, {0x01, 0x05, 0x71});
    // The clock moves on after the frame was stored, which makes it 60 ms old when the cycle looks
    // at it. Had it been evaluated, stage 0x05 would have left the sequence error in the log.
    clockOffset = std::chrono::milliseconds(60);
    Exchange();
    EXPECT_FALSE(logs.Contains(LogLevel::ERROR, "BvkCANv2: Shutdown request - error in sequence, received 0x05"));
}

} // namespace
} // namespace Tarvik::Hardware::BvkTest
