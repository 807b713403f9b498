/*
 * Runs two endpoints, and a third where a test needs one, on one shared in-memory bus, so frames
 * cross real threads instead of being passed in by a direct call. Frames enter through an
 * endpoint's WriteMessage or the bus's Inject, come out in the receive callbacks, and are gathered
 * by collectors that the test thread waits on. An expected arrival is awaited with WaitFor. An
 * expected absence is checked after a wait for idle or for a later frame, since a count of zero
 * proves nothing while a frame may still be under way.
 */
#include "hardware/CANInterfaceMemory.h"

#include "testsupport/LogCapture.h"
#include "hardware/tests/CanTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Tarvik::Hardware {
namespace {

using CanTest::Bytes;
using CanTest::FrameCollector;
using CanTest::SystemModeGuard;
using Clock = std::chrono::steady_clock;
using Logging::LogLevel;

constexpr std::chrono::seconds BOUND{5}; // only reached when a frame is lost

// Both callbacks are set before a test connects, but no endpoint is connected here: each test
// connects the ones it needs, and a test may replace a callback first.
class CANInterfaceMemoryThread : public ::testing::Test {
protected:
    CANInterfaceMemoryThread() {
        a.m_ReceiveCallback = atA.Callback();
        b.m_ReceiveCallback = atB.Callback();
    }

    // The collectors outlive the endpoints, whose reading threads feed them.
    FrameCollector atA;
    FrameCollector atB;
    std::shared_ptr<CanBusMemory> bus = std::make_shared<CanBusMemory>();
    CANInterfaceMemory a{bus};
    CANInterfaceMemory b{bus};
};

// An endpoint reads at the cycle's priority: neither the controller's replies
// nor a simulated module's answers wait behind other work on the machine.
TEST_F(CANInterfaceMemoryThread, TheReadingThreadHasTheCyclesPriority) {
    std::mutex mutex;
    std::optional<CanTest::Scheduling> reading;
    // The scheduling has to be read inside the callback, because it is a property of the calling
    // thread and the callback runs on the reading thread.
    a.m_ReceiveCallback = [&](CanMessage const&) {
        std::lock_guard<std::mutex> lock(mutex);
        reading = CanTest::ThisThreadScheduling();
        return true;
    };
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    b.WriteMessage(CanId(0x11), 1, 0x01, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(a.WaitUntilIdle(BOUND));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(*reading == CanTest::CycleScheduling())
        << "reading thread: policy " << reading->policy << ", priority " << reading->priority;
}

TEST_F(CANInterfaceMemoryThread, AWrittenFrameReachesTheOtherEndpointsButNeverTheSender) {
    // Declared before `c`, so it is destroyed after it, as in the fixture.
    FrameCollector atC;
    CANInterfaceMemory c{bus};
    c.m_ReceiveCallback = atC.Callback();
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    ASSERT_TRUE(c.Connect());

    Clock::time_point const before = Clock::now();
    a.WriteMessage(CanId(0x12), 3, 0x01, 0xab, 0xff, 0, 0, 0, 0, 0);
    ASSERT_TRUE(atB.WaitFor(1));
    ASSERT_TRUE(atC.WaitFor(1));
    // The two collectors say nothing about the sender's own queue, so `a` has to be idle before
    // its zero count means something.
    ASSERT_TRUE(a.WaitUntilIdle(BOUND));
    EXPECT_EQ(atA.Count(), 0u) << "the sender does not hear itself";

    auto const received = atB.Frames()[0];
    EXPECT_EQ(received.GetId(), 0x12);
    EXPECT_EQ(Bytes(received), (std::vector<unsigned char>{0x01, 0xab, 0xff}));
    EXPECT_NE(atB.Threads()[0], std::this_thread::get_id()) << "delivered on the reading thread";
    EXPECT_NE(atB.Threads()[0], atC.Threads()[0]) << "one reading thread per endpoint";

    CanMessage out;
    // The last-message table holds what an endpoint received, not what it sent: `b` finds 0x12,
    // while `a`, which wrote it, does not.
    EXPECT_TRUE(b.GetLastMessage(CanId(0x12), out));
    EXPECT_FALSE(a.GetLastMessage(CanId(0x12), out));

    auto const written = bus->GetWrittenFrames();
    ASSERT_EQ(written.size(), 1u);
    EXPECT_EQ(written[0].sender, &a);
    EXPECT_EQ(written[0].frame.GetId(), 0x12);
    // The order checked is before <= written <= received, so the bus stamps at the write and the
    // reading endpoint stamps afresh.
    EXPECT_GE(written[0].frame.GetTimeStamp(), before);
    EXPECT_LE(written[0].frame.GetTimeStamp(), received.GetTimeStamp()) << "stamped again when read";
}

TEST_F(CANInterfaceMemoryThread, InjectedFramesReachEveryConnectedEndpointAsSocketCanDelivers) {
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    a.SetMessageDumpSize(4);
    Tarvik::Test::LogCapture log;

    bus->Inject(CanId(0x55), 0);     // no data: dropped, as SocketCAN drops it
    bus->Inject(CanId(0x300), 1, 9); // above the table: still handed on
    bus->Inject(CanId(0x21), 2, 1, 2);
    // Three frames are injected but two are awaited. Once `a` is idle as well, a count of exactly
    // 2 shows that 0x55 was dropped rather than late.
    ASSERT_TRUE(atA.WaitFor(2));
    ASSERT_TRUE(atB.WaitFor(2));
    ASSERT_TRUE(a.WaitUntilIdle(BOUND));
    EXPECT_EQ(atA.Count(), 2u);
    EXPECT_EQ(atA.Frames()[0].GetId(), 0x300);
    EXPECT_EQ(atA.Frames()[1].GetId(), 0x21);
    CanMessage out;
    EXPECT_FALSE(a.GetLastMessage(CanId(0x55), out));
    EXPECT_TRUE(a.GetLastMessage(CanId(0x21), out));
    EXPECT_TRUE(bus->GetWrittenFrames().empty()) << "injected frames are not written by an endpoint";

    log.Clear();
    a.WriteMessageDump();
    // The dump has room for 4 entries, so two lines mean that the frame without data was not
    // recorded, not that it was pushed out.
    EXPECT_EQ(log.Count(LogLevel::INFO), 2);
}

TEST_F(CANInterfaceMemoryThread, DisconnectedEndpointsNeitherReceiveNorWrite) {
    ASSERT_TRUE(a.Connect());
    // `b` has not connected yet, so its write leaves no trace on the bus, not even in the list of
    // written frames.
    b.WriteMessage(CanId(0x10), 1, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_TRUE(bus->GetWrittenFrames().empty());

    ASSERT_TRUE(b.Connect());
    a.WriteMessage(CanId(0x10), 1, 2, 0, 0, 0, 0, 0, 0, 0);
    ASSERT_TRUE(atB.WaitFor(1));
    b.Disconnect();
    EXPECT_FALSE(b.IsConnected());
    // The data byte tells the frames apart: 2 arrives before the disconnect, 3 and 4 are sent
    // during the gap, and 5 follows the reconnect.
    a.WriteMessage(CanId(0x10), 1, 3, 0, 0, 0, 0, 0, 0, 0);
    bus->Inject(CanId(0x10), 1, 4);

    ASSERT_TRUE(b.Connect());
    CanMessage out;
    EXPECT_FALSE(b.GetLastMessage(CanId(0x10), out)) << "a frame of the earlier connection";
    a.WriteMessage(CanId(0x10), 1, 5, 0, 0, 0, 0, 0, 0, 0);
    // The collector keeps counting across the reconnect, so the second frame overall is awaited.
    // Had 3 or 4 got through, it would stand at index 1 instead of 5.
    ASSERT_TRUE(atB.WaitFor(2));
    ASSERT_TRUE(b.WaitUntilIdle(BOUND));
    auto const frames = atB.Frames();
    ASSERT_EQ(frames.size(), 2u) << "nothing reached it while disconnected";
    EXPECT_EQ(frames[1][0], 5);
    ASSERT_TRUE(b.GetLastMessage(CanId(0x10), out));
    EXPECT_EQ(out[0], 5);

    Tarvik::Test::LogCapture log;
    EXPECT_TRUE(b.Connect());
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Tried to connect to CAN bus but already connected"));
}

TEST_F(CANInterfaceMemoryThread, AnEndpointAnswersFromItsReadingThread) {
    // A module that answers every request, as the protocols' peers do.
    b.m_ReceiveCallback = [this](CanMessage const& request) {
        // Writes from inside the receive callback, so an endpoint must not hold a lock there that
        // its own WriteMessage needs. A request on 0x100 is answered on 0x101 with the same first
        // byte.
        b.WriteMessage(CanId(static_cast<unsigned>(request.GetId().GetValue() + 1)), 1, request[0], 0, 0, 0, 0, 0, 0,
                       0);
        return true;
    };
    ASSERT_TRUE(a.Connect());
    ASSERT_TRUE(b.Connect());
    for (unsigned char i = 0; i < 20; ++i) {
        a.WriteMessage(CanId(0x100), 1, i, 0, 0, 0, 0, 0, 0, 0);
    }
    // 20 requests and 20 answers make 40 written frames. The bus lists a frame when it is written,
    // so the arrival of the answers at `a` is awaited separately.
    ASSERT_TRUE(bus->WaitForWrittenFrames(40, BOUND));
    ASSERT_TRUE(atA.WaitFor(20));
    auto const answers = atA.Frames();
    for (unsigned char i = 0; i < 20; ++i) {
        EXPECT_EQ(answers[i].GetId(), 0x101);
        EXPECT_EQ(answers[i][0], i) << "in order";
    }
    auto const written = bus->GetWrittenFrames();
    // Requests and answers may interleave freely, but the first frame must be a request, as no
    // answer can precede it. The rest is therefore checked by count.
    EXPECT_EQ(written[0].sender, &a);
    EXPECT_EQ(std::count_if(written.begin(), written.end(), [&](auto const& w) { return w.sender == &b; }), 20);
}

TEST_F(CANInterfaceMemoryThread, BridgeModeRoutesOnTheReadingThread) {
    SystemModeGuard mode(CAN_BRIDGE);
    FrameCollector bridge;
    // The callback's return value decides the route: true keeps the frame from the normal receive
    // callback, false lets it pass on.
    a.m_BridgeReceiveCallback = bridge.Callback(true);
    ASSERT_TRUE(a.Connect());
    bus->Inject(CanId(0x21), 1, 1);
    ASSERT_TRUE(bridge.WaitFor(1));
    ASSERT_TRUE(a.WaitUntilIdle(BOUND));
    EXPECT_EQ(atA.Count(), 0u) << "the bridge took the frame";

    a.m_BridgeReceiveCallback = bridge.Callback(false); // replaced while the thread runs
    bus->Inject(CanId(0x21), 1, 2);
    ASSERT_TRUE(atA.WaitFor(1));
    // The bridge saw both frames, the one it took and the one it passed on.
    EXPECT_EQ(bridge.Count(), 2u);
    a.Disconnect(); // before `bridge` goes
}

TEST_F(CANInterfaceMemoryThread, EndpointsComeAndGoWhileTheBusCarriesFrames) {
    ASSERT_TRUE(a.Connect());
    std::thread writer([&] {
        for (unsigned int i = 0; i < 200; ++i) {
            a.WriteMessage(CanId(0x10 + i % 8), 1, static_cast<unsigned char>(i), 0, 0, 0, 0, 0, 0, 0);
            bus->Inject(CanId(0x20), 1, 1);
        }
    });
    for (int round = 0; round < 5; ++round) {
        FrameCollector seen;
        // Created and destroyed in each round while the writer may still be sending, so joining
        // and leaving the bus overlap with delivery.
        CANInterfaceMemory passing{bus};
        passing.m_ReceiveCallback = seen.Callback();
        ASSERT_TRUE(passing.Connect());
        passing.WriteMessage(CanId(0x30), 1, 0, 0, 0, 0, 0, 0, 0, 0);
    }
    writer.join();
    EXPECT_TRUE(a.WaitUntilIdle(BOUND));
    // 200 writes by `a` and one by each of the 5 passing endpoints give 205. The 200 injected
    // frames are not listed as written.
    EXPECT_EQ(bus->GetWrittenFrames().size(), 205u);
}

} // namespace
} // namespace Tarvik::Hardware
