/*
 * Tests the SocketCAN back end without CAN hardware by replacing its system calls with a local
 * socket pair: the interface holds one end, and the test plays the bus on the other. One test uses
 * the real calls and expects them to fail. Connect runs socket, ioctl and bind, sends a greeting
 * frame and leaves a thread reading, so most tests take the greeting off first. Injected errors
 * and a clock moved by hand make failure handling and log throttling repeatable without real
 * waiting.
 */
#include "hardware/CANInterfaceSocketCAN.h"

#include "testsupport/LogCapture.h"
#include "hardware/tests/CanTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <linux/can/raw.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace Tarvik::Hardware {
namespace {

using CanTest::Bytes;
using CanTest::FrameCollector;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Clock = std::chrono::steady_clock;

// Listing /proc/self/fd opens a descriptor that is itself counted. It is there at every call, so
// two counts can still be compared.
std::size_t CountEntries(char const* folder) {
    auto const it = std::filesystem::directory_iterator(folder);
    return static_cast<std::size_t>(std::distance(begin(it), end(it)));
}

// Returns the messages of one level that start with `prefix`; the empty default matches them all.
// Fetching does not empty the capture, so counts grow until a test calls Clear.
std::vector<std::string> Lines(LogCapture& log, LogLevel level, std::string const& prefix = "") {
    std::vector<std::string> lines;
    for (auto const& entry : log.Fetch()) {
        if (entry.level == level && entry.message.rfind(prefix, 0) == 0) {
            lines.push_back(entry.message);
        }
    }
    return lines;
}

can_frame RawFrame(canid_t id, std::vector<unsigned char> const& data) {
    can_frame frame;
    // Clears the unused data bytes too, because the tests compare or log all 8. `data` may hold at
    // most 8 bytes, the size of the frame's data array.
    std::memset(&frame, 0, sizeof frame);
    frame.can_id = id;
    frame.can_dlc = static_cast<__u8>(data.size());
    std::copy(data.begin(), data.end(), frame.data);
    return frame;
}

// The socket calls over a socket pair of sequenced packets, which keeps every
// 16-byte frame whole as a CAN socket does. The test speaks for the bus
// through the peer end. Failures of single calls can be switched on.
class SocketPairApi : public SystemCanSocketApi {
public:
    // Closes just the bus ends. The other end of each pair belongs to the interface, which has to
    // close it through Close.
    ~SocketPairApi() override {
        for (int fd : m_Peers) {
            ::close(fd);
        }
    }

    int Socket(int domain, int type, int protocol) override {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // Recorded before the injected failure, so the arguments are known even when the call is
        // made to fail.
        socketArgs = {domain, type, protocol};
        if (socketError != 0) {
            errno = socketError;
            return -1;
        }
        int fds[2];
        if (::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds) != 0) {
            return -1;
        }
        // One end is kept as the bus side and the other is returned as if it were the CAN socket.
        // `opened` lists the returned ends in order, to be compared with Closed().
        m_Peers.push_back(fds[1]);
        opened.push_back(fds[0]);
        return fds[0];
    }

    int Ioctl(int, unsigned long request, ifreq* data) override {
        ioctlRequest = request;
        ioctlName = data->ifr_name;
        if (ioctlError != 0) {
            errno = ioctlError;
            return -1;
        }
        // An arbitrary index that Bind should see again, which proves that the looked-up value is
        // the one used.
        data->ifr_ifindex = 7;
        return 0;
    }

    // Nothing is really bound, since the pair is already connected. The address is only taken
    // apart for the test to check.
    int Bind(int, sockaddr const* address, socklen_t) override {
        auto const* can = reinterpret_cast<sockaddr_can const*>(address);
        boundFamily = can->can_family;
        boundIndex = can->can_ifindex;
        if (bindError != 0) {
            errno = bindError;
            return -1;
        }
        return 0;
    }

    int Poll(pollfd* fds, nfds_t count, int timeout) override {
        // A poll without descriptors is how the interface pauses, so the count separates pauses
        // from read waits, and each kind gets its own list.
        if (count == 0) {
            // A pause: recorded and passed to the test's clock, not slept.
            {
                std::lock_guard<std::mutex> lock(m_Mutex);
                pauses.push_back(timeout);
            }
            if (onPause) {
                // Called after the lock is released, so the callback may use the accessors that
                // take the same mutex.
                onPause(timeout);
            }
            return 0;
        }
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            pollTimeouts.push_back(timeout);
        }
        return SystemCanSocketApi::Poll(fds, count, timeout);
    }

    ssize_t Read(int fd, void* buffer, size_t count) override {
        // Fails before the real read, so the waiting frame stays in the socket and the next poll
        // reports it again. Each failure uses up one count, and the frame gets through once the
        // count is 0.
        if (readFailures.load() > 0) {
            --readFailures;
            ++failedReads;
            errno = EIO;
            return -1;
        }
        return SystemCanSocketApi::Read(fd, buffer, count);
    }

    ssize_t Write(int fd, void const* buffer, size_t count) override {
        // Counts the attempt before a possible failure, so an unchanged counter means that the
        // interface did not even try to write.
        ++writeCalls;
        // Unlike `readFailures`, this error stays in force until the test sets it back to 0.
        if (int const error = writeError.load(); error != 0) {
            errno = error;
            return -1;
        }
        return SystemCanSocketApi::Write(fd, buffer, count);
    }

    int Close(int fd) override {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            // The system may hand out a closed descriptor number again, so after a reconnect the
            // list can hold the same number twice.
            closed.push_back(fd);
        }
        return SystemCanSocketApi::Close(fd);
    }

    // --- the bus side ---
    int Peer() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The newest peer is the current connection: after a reconnect, Send and Receive use the
        // new pair without further setup.
        return m_Peers.empty() ? -1 : m_Peers.back();
    }
    void Send(can_frame const& frame) const {
        ASSERT_EQ(::write(Peer(), &frame, sizeof frame), static_cast<ssize_t>(sizeof frame));
    }
    // False when nothing arrived within `waitMs`.
    bool Receive(can_frame& frame, int waitMs = 5000) const {
        // Without a socket the descriptor is -1, which poll ignores, so the call runs into its
        // timeout and returns false.
        pollfd wait{Peer(), POLLIN, 0};
        if (::poll(&wait, 1, waitMs) != 1) {
            return false;
        }
        return ::read(Peer(), &frame, sizeof frame) == static_cast<ssize_t>(sizeof frame);
    }
    std::vector<int> Closed() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return closed;
    }
    std::vector<int> PollTimeouts() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return pollTimeouts;
    }
    std::vector<int> Pauses() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return pauses;
    }

    // What the back end asked for.
    std::vector<int> socketArgs;
    std::vector<int> opened;
    unsigned long ioctlRequest{0};
    std::string ioctlName;
    int boundFamily{-1};
    int boundIndex{-1};
    // Atomic because the reading thread and the test thread may use these counters at the same
    // time.
    std::atomic<int> writeCalls{0};
    std::atomic<int> failedReads{0};
    // Called with each pause in ms; set before the connect.
    std::function<void(int)> onPause;

    // Failures to produce.
    int socketError{0};
    // The connect errors are plain integers, so they have to be set before Connect.
    int ioctlError{0};
    int bindError{0};
    std::atomic<int> readFailures{0};
    std::atomic<int> writeError{0};

private:
    // Mutable so that the const accessors can lock it. They return copies, which stay valid while
    // the reading thread adds entries.
    mutable std::mutex m_Mutex;
    std::vector<int> m_Peers;
    std::vector<int> closed;
    std::vector<int> pollTimeouts;
    std::vector<int> pauses;
};

// --- this machine: no CAN sockets, no can0 ---

TEST(CANInterfaceSocketCAN, ConnectOnThisMachineFailsWithoutThreadOrLeak) {
    // With a real can0 the connect could succeed, and this test expects it to fail.
    if (std::filesystem::exists("/sys/class/net/can0")) {
        GTEST_SKIP() << "this machine has a can0 interface";
    }
    CANInterfaceSocketCAN can(2048);
    LogCapture log;
    // The logger opens its file with its first line: bring it up before the
    // counts are taken.
    Log::addInfo("SocketCAN test: counting threads and descriptors");
    std::size_t const threads = CountEntries("/proc/self/task");
    std::size_t const descriptors = CountEntries("/proc/self/fd");

    // Repeated so that a thread or descriptor left behind by a failed attempt would add up and
    // show in the counts.
    for (int attempt = 0; attempt < 3; ++attempt) {
        EXPECT_FALSE(can.Connect());
        EXPECT_FALSE(can.IsConnected());
    }
    EXPECT_EQ(CountEntries("/proc/self/task"), threads);
    EXPECT_EQ(CountEntries("/proc/self/fd"), descriptors);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "....... SocketCAN connecting ......"));
    auto const errors = Lines(log, LogLevel::ERROR);
    ASSERT_EQ(errors.size(), 3u);
    // Checked just up to "Could not ", because the step that fails depends on the machine: the
    // socket may be refused, or the interface may not be found.
    EXPECT_EQ(errors[0].rfind("Could not connect to CAN module via SocketCAN! (1): Could not ", 0), 0u) << errors[0];
    EXPECT_TRUE(Lines(log, LogLevel::INFO, "Starting SocketCAN ReadLoop").empty());

    CanMessage out;
    EXPECT_FALSE(can.GetLastMessage(CanId(0x10), out));
    can.WriteMessage(CanId(0x10), 1, 1, 0, 0, 0, 0, 0, 0, 0); // nothing to write to: must not crash
    can.Disconnect();
}

// One way for Connect to fail. Each case sets one of the three errors to a nonzero errno;
// `socketOpened` is false where the socket call itself fails and there is nothing to close.
struct ConnectFailure {
    char const* name;
    int socketError;
    int ioctlError;
    int bindError;
    char const* line;
    bool socketOpened;
};

// GoogleTest finds this overload by argument type and prints the case's name instead of its raw
// bytes.
void PrintTo(ConnectFailure const& c, std::ostream* os) { *os << c.name; }

class CANInterfaceSocketCANConnectFailure : public ::testing::TestWithParam<ConnectFailure> {};

TEST_P(CANInterfaceSocketCANConnectFailure, FailsTheConnectAndClosesTheSocket) {
    ConnectFailure const& c = GetParam();
    auto api = std::make_shared<SocketPairApi>();
    api->socketError = c.socketError;
    api->ioctlError = c.ioctlError;
    api->bindError = c.bindError;
    CANInterfaceSocketCAN can(2048, api);
    LogCapture log;

    EXPECT_FALSE(can.Connect());
    EXPECT_FALSE(can.IsConnected());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.line)) << (log.Fetch().empty() ? "" : log.Fetch().back().message);
    // Compares descriptors, not just their number. Where no socket was opened, both lists are
    // empty and equal.
    EXPECT_EQ(api->Closed(), api->opened) << "every socket opened is closed again";
    EXPECT_EQ(api->opened.size(), c.socketOpened ? 1u : 0u);
    EXPECT_TRUE(api->PollTimeouts().empty()) << "no reading thread";
    can.WriteMessage(CanId(0x10), 1, 1, 0, 0, 0, 0, 0, 0, 0);
    // Covers the greeting as well as the write above: a failed connect sends nothing.
    EXPECT_EQ(api->writeCalls.load(), 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, CANInterfaceSocketCANConnectFailure,
    ::testing::Values(
        ConnectFailure{"NoCanSockets", EAFNOSUPPORT, 0, 0,
                       "Could not connect to CAN module via SocketCAN! (1): Could not create socket: Address family "
                       "not supported by protocol",
                       false},
        ConnectFailure{"NoCan0", 0, ENODEV, 0,
                       "Could not connect to CAN module via SocketCAN! (1): Could not find CAN interface can0: No "
                       "such device",
                       true},
        ConnectFailure{"BindRefused", 0, 0, EADDRNOTAVAIL,
                       "Could not connect to CAN module via SocketCAN! (1): Could not bind CAN socket: Cannot assign "
                       "requested address",
                       true}),
    [](auto const& info) { return std::string(info.param.name); });

// --- over the socket pair: a reading thread runs ---

class CANInterfaceSocketCANThread : public ::testing::Test {
protected:
    // Connects and takes the greeting frame off the bus.
    void ConnectAndGreet() {
        // A failed assertion in this helper returns from the helper alone; the calling test
        // continues.
        ASSERT_TRUE(can->Connect());
        can_frame greeting;
        // Unless it is taken off here, the greeting would be the first frame a later Receive
        // returns.
        ASSERT_TRUE(api->Receive(greeting));
        ASSERT_EQ(greeting.can_id, 0x010u);
    }

    // Declared before the interface, whose reading thread uses them until it ends.
    FrameCollector protocol;
    std::shared_ptr<SocketPairApi> api = std::make_shared<SocketPairApi>();
    // The interface's clock, kept as raw ticks in an atomic because the reading thread may read it
    // while the test moves it. It stands still until a test advances it.
    std::atomic<Clock::rep> now{Clock::now().time_since_epoch().count()};
    // Held by pointer so that a test can destroy the interface early and check what its destructor
    // does.
    std::unique_ptr<CANInterfaceSocketCAN> can = std::make_unique<CANInterfaceSocketCAN>(
        2048, api, [this] { return Clock::time_point(Clock::duration(now.load())); });
};

TEST_F(CANInterfaceSocketCANThread, ConnectBindsCan0AndSendsTheGreeting) {
    LogCapture log;
    ASSERT_TRUE(can->Connect());
    EXPECT_TRUE(can->IsConnected());
    EXPECT_EQ(api->socketArgs, (std::vector<int>{AF_CAN, SOCK_RAW, CAN_RAW}));
    EXPECT_EQ(api->ioctlRequest, static_cast<unsigned long>(SIOCGIFINDEX));
    EXPECT_EQ(api->ioctlName, "can0");
    EXPECT_EQ(api->boundFamily, AF_CAN);
    EXPECT_EQ(api->boundIndex, 7) << "bound to the index the lookup found";

    can_frame greeting;
    ASSERT_TRUE(api->Receive(greeting));
    EXPECT_EQ(greeting.can_id, 0x010u);
    EXPECT_EQ(greeting.can_dlc, 8);
    EXPECT_EQ(std::vector<unsigned char>(greeting.data, greeting.data + 8),
              (std::vector<unsigned char>{0x42, 0x43, 0, 0, 0, 0, 0, 0}));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Connected to CAN module via SocketCAN..."));

    // Returns true although it opens nothing: being connected already counts as success, with a
    // warning.
    EXPECT_TRUE(can->Connect()) << "a second connect keeps the connection";
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Tried to connect to CAN bus but already connected"));
    EXPECT_EQ(api->opened.size(), 1u);

    // Disconnect waits for the reading thread, so its start line is sure to be in the log before
    // the lines are counted.
    can->Disconnect();
    EXPECT_EQ(Lines(log, LogLevel::INFO, "Starting SocketCAN ReadLoop..").size(), 1u) << "one thread only";
}

TEST_F(CANInterfaceSocketCANThread, FramesReachTheReceivePathOnTheReadingThread) {
    // Set before the connect so that the greeting is recorded as the first entry of the dump.
    can->SetMessageDumpSize(8);
    can->m_ReceiveCallback = protocol.Callback();
    ConnectAndGreet();
    LogCapture log;

    api->Send(RawFrame(0x123, {0x01, 0xab, 0xff}));
    api->Send(RawFrame(0x055, {}));                          // no data: dropped
    api->Send(RawFrame(0x123 | CAN_EFF_FLAG, {0x01, 0x02})); // extended: refused
    api->Send(RawFrame(0x124, {1, 2, 3, 4, 5, 6, 7, 8}));
    // The socket pair keeps the order of the frames. When 0x124, sent last, has arrived, the two
    // unwanted frames before it have been dealt with, so their absence can be checked at once.
    ASSERT_TRUE(protocol.WaitFor(2));

    auto const frames = protocol.Frames();
    ASSERT_EQ(frames.size(), 2u);
    EXPECT_EQ(frames[0].GetId(), 0x123);
    EXPECT_EQ(Bytes(frames[0]), (std::vector<unsigned char>{0x01, 0xab, 0xff}));
    EXPECT_EQ(frames[1].GetId(), 0x124);
    EXPECT_EQ(frames[1].GetLength(), 8u);
    for (auto const& thread : protocol.Threads()) {
        EXPECT_NE(thread, std::this_thread::get_id());
    }

    CanMessage out;
    ASSERT_TRUE(can->GetLastMessage(CanId(0x123), out));
    EXPECT_EQ(Bytes(out), (std::vector<unsigned char>{0x01, 0xab, 0xff}));
    EXPECT_FALSE(can->GetLastMessage(CanId(0x055), out)) << "a frame without data is not kept";

    // The extended flag is the top bit, so 0x123 becomes 0x80000123. That is above INT_MAX
    // (0x7fffffff), and the id is refused before a message is built.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "SocketCAN: Exception while parsing CAN message (ID=0x80000123 "
                                              "DLC=0x02 data=0x01 0x02 0x00 0x00 0x00 0x00 0x00 0x00): given "
                                              "device ID exceeds INT_MAX"));

    log.Clear();
    can->WriteMessageDump();
    auto const dump = Lines(log, LogLevel::INFO);
    // Five frames passed the socket and the dump has room for 8, so the two missing ones were
    // never recorded rather than pushed out.
    ASSERT_EQ(dump.size(), 3u) << "greeting and the two frames; the dropped ones are not dumped";
    EXPECT_NE(dump[0].find("O <--   0"), std::string::npos) << dump[0];
    EXPECT_NE(dump[0].find("ID: 0x10 DLC: 8 MSG: 42 43 00 00 00 00 00 00"), std::string::npos) << dump[0];
    EXPECT_NE(dump[1].find("I -->   1"), std::string::npos) << dump[1];
    EXPECT_NE(dump[1].find("ID: 0x123 DLC: 3 MSG: 01 ab ff"), std::string::npos) << dump[1];
    EXPECT_NE(dump[2].find("ID: 0x124 DLC: 8"), std::string::npos) << dump[2];
}

// The reader reads at the cycle's priority: on a board busy with other work
// the replies are still read (and stamped) when they arrive.
TEST_F(CANInterfaceSocketCANThread, TheReadingThreadHasTheCyclesPriority) {
    std::mutex mutex;
    std::optional<CanTest::Scheduling> reading;
    auto collect = protocol.Callback();
    can->m_ReceiveCallback = [&mutex, &reading, collect](CanMessage const& frame) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            reading = CanTest::ThisThreadScheduling();
        }
        // The scheduling is stored before the frame goes to the collector, so once WaitFor(1)
        // succeeds, `reading` has been set.
        return collect(frame);
    };
    ConnectAndGreet();
    api->Send(RawFrame(0x123, {0x01}));
    ASSERT_TRUE(protocol.WaitFor(1));
    std::lock_guard<std::mutex> lock(mutex);
    ASSERT_TRUE(reading.has_value());
    EXPECT_TRUE(*reading == CanTest::CycleScheduling())
        << "reading thread: policy " << reading->policy << ", priority " << reading->priority;
}

TEST_F(CANInterfaceSocketCANThread, WrittenFramesCarryTheLengthAndOnlyTheGivenBytes) {
    ConnectAndGreet();
    // Eight bytes are given but the length is 3, so 4 to 8 must not reach the bus: the frame
    // carries 1, 2, 3 and five zeros.
    can->WriteMessage(CanId(0x20), 3, 1, 2, 3, 4, 5, 6, 7, 8);
    // A length of 0 is still written as a frame, although a received frame without data is
    // dropped.
    can->WriteMessage(CanId(0x21), 0, 9, 9, 9, 9, 9, 9, 9, 9);
    unsigned char const data[] = {0xaa, 0xbb};
    can->WriteMessage(CanMessage(CanId(0x7ff), 2, data, Clock::now()));

    struct Expected {
        canid_t id;
        unsigned int length;
        std::vector<unsigned char> data;
    };
    for (Expected const& e : {Expected{0x20, 3, {1, 2, 3, 0, 0, 0, 0, 0}}, Expected{0x21, 0, {0, 0, 0, 0, 0, 0, 0, 0}},
                              Expected{0x7ff, 2, {0xaa, 0xbb, 0, 0, 0, 0, 0, 0}}}) {
        can_frame frame;
        ASSERT_TRUE(api->Receive(frame));
        EXPECT_EQ(frame.can_id, e.id);
        EXPECT_EQ(frame.can_dlc, e.length);
        EXPECT_EQ(std::vector<unsigned char>(frame.data, frame.data + 8), e.data);
    }
}

TEST_F(CANInterfaceSocketCANThread, RepeatedWriteFailuresAreThrottled) {
    ConnectAndGreet();
    can->SetMessageDumpSize(2);
    LogCapture log;
    api->writeError = ENOBUFS;
    // Of 60 failures in a row, the 1st, 10th, 25th and 50th are logged. The later three carry
    // their number in brackets.
    for (int i = 0; i < 60; ++i) {
        can->WriteMessage(CanId(0x21), 1, 7, 0, 0, 0, 0, 0, 0, 0);
    }
    std::string const first = "CAN write failed on ID 0x21 (first byte 7): No buffer space available";
    EXPECT_EQ(Lines(log, LogLevel::INFO, "CAN write failed"),
              (std::vector<std::string>{first, first + " (10)", first + " (25)", first + " (50)"}));

    log.Clear();
    can->WriteMessageDump();
    // Only the dump's own lines: the reader thread may log its start meanwhile.
    auto const dump = Lines(log, LogLevel::INFO, "O <-- ");
    // Throttling affects the log alone. Failed writes still go into the dump with their error
    // text, and its size of 2 keeps the last two.
    ASSERT_EQ(dump.size(), 2u);
    EXPECT_NE(dump[1].find("O <--   1"), std::string::npos) << dump[1];
    EXPECT_NE(dump[1].find("ID: 0x21 DLC: 1 MSG: 07 ERROR: No buffer space available"), std::string::npos) << dump[1];

    // A successful write ends the run: the same error is new again.
    api->writeError = 0;
    can->WriteMessage(CanId(0x22), 1, 8, 0, 0, 0, 0, 0, 0, 0);
    api->writeError = ENOBUFS;
    // Cleared after the successful write, so the one line expected below can come from the next
    // failure alone.
    log.Clear();
    can->WriteMessage(CanId(0x23), 1, 9, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(Lines(log, LogLevel::INFO, "CAN write failed"),
              (std::vector<std::string>{"CAN write failed on ID 0x23 (first byte 9): No buffer space available"}));
}

TEST_F(CANInterfaceSocketCANThread, DumpFailuresAreLoggedOncePerPeriod) {
    ConnectAndGreet();
    can->SetMessageDumpSize(4);
    LogCapture log;
    // The pair takes a length the kernel would refuse; the dump cannot keep it.
    auto const write = [&] { can->WriteMessage(CanId(0x21), 9, 1, 2, 3, 4, 5, 6, 7, 8); };
    std::string const line = "SocketCAN: Could not add CAN message (ID=0x21 DLC=0x09 data=0x01 0x02 0x03 0x04 0x05 "
                             "0x06 0x07 0x08) to dump: invalid CAN message length";
    write();
    EXPECT_EQ(Lines(log, LogLevel::WARN), (std::vector<std::string>{line}));
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::seconds(15)).count();
    write();
    // At exactly 15 s the line is still held back; the next one needs more than 15 s.
    EXPECT_EQ(Lines(log, LogLevel::WARN).size(), 1u) << "not more than 15 s later";
    now += std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(1)).count();
    write();
    // One millisecond later, at 15.001 s after the first line, it is logged again. The period
    // therefore runs from the last line logged, and the write held back at 15 s did not restart
    // it.
    EXPECT_EQ(Lines(log, LogLevel::WARN).size(), 2u);
}

TEST_F(CANInterfaceSocketCANThread, DisconnectEndsTheThreadAndAReconnectWorks) {
    can->m_ReceiveCallback = protocol.Callback();
    ConnectAndGreet();
    api->Send(RawFrame(0x30, {1}));
    ASSERT_TRUE(protocol.WaitFor(1));
    int const firstSocket = api->opened.at(0);

    LogCapture log;
    can->Disconnect();
    EXPECT_FALSE(can->IsConnected());
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "SocketCAN ReadLoop stopped")) << "the thread ended before the return";
    EXPECT_EQ(api->Closed(), (std::vector<int>{firstSocket}));
    auto const timeouts = api->PollTimeouts();
    // Needed because all_of is true for an empty list, so the check below would pass even if the
    // thread had never polled.
    ASSERT_FALSE(timeouts.empty());
    EXPECT_TRUE(std::all_of(timeouts.begin(), timeouts.end(), [](int t) { return t == 250; }))
        << "each wait is bounded, so a disconnect returns within one wait";

    // Taken after the disconnect, so it includes the greeting and the test can look for a change
    // instead of a fixed number.
    int const writes = api->writeCalls.load();
    can->WriteMessage(CanId(0x31), 1, 1, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(api->writeCalls.load(), writes) << "nothing is written while disconnected";
    CanMessage out;
    // Disconnecting already empties the last-message table; the same check after the reconnect
    // shows that nothing brings the old frame back.
    EXPECT_FALSE(can->GetLastMessage(CanId(0x30), out));

    ConnectAndGreet();
    EXPECT_EQ(api->opened.size(), 2u);
    EXPECT_FALSE(can->GetLastMessage(CanId(0x30), out)) << "a frame of the earlier connection";
    api->Send(RawFrame(0x30, {2}));
    // The collector still holds the frame of the first connection, so the new one is the second.
    ASSERT_TRUE(protocol.WaitFor(2));
    ASSERT_TRUE(can->GetLastMessage(CanId(0x30), out));
    EXPECT_EQ(out[0], 2);

    can.reset(); // the destructor disconnects
    // Compares the count because the second socket may have been given the same descriptor number
    // as the first.
    EXPECT_EQ(api->Closed().size(), 2u);
}

TEST_F(CANInterfaceSocketCANThread, AReadFailureIsLoggedAndDumpedAndReadingGoesOn) {
    can->SetMessageDumpSize(4);
    can->m_ReceiveCallback = protocol.Callback();
    ConnectAndGreet();
    LogCapture log;
    // Set before the frame is sent: the frame wakes the reading thread, whose first read then
    // fails and whose second gets the frame.
    api->readFailures = 1;
    api->Send(RawFrame(0x40, {4}));
    ASSERT_TRUE(protocol.WaitFor(1));
    EXPECT_EQ(protocol.Frames()[0].GetId(), 0x40);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "SocketCAN ReadLoop: failed to read: Input/output error"));

    log.Clear();
    can->WriteMessageDump();
    auto const dump = Lines(log, LogLevel::INFO);
    // Greeting, failed read, frame. A failed read takes a dump entry of its own, with id 0, no
    // data and the error text, and comes before the frame that was read afterwards.
    ASSERT_EQ(dump.size(), 3u);
    EXPECT_NE(dump[1].find("I -->   1"), std::string::npos) << dump[1];
    EXPECT_NE(dump[1].find("ID: 0x00 DLC: 0 MSG: ERROR: Input/output error"), std::string::npos) << dump[1];
    EXPECT_NE(dump[2].find("ID: 0x40 DLC: 1 MSG: 04"), std::string::npos) << dump[2];
}

TEST_F(CANInterfaceSocketCANThread, AReadThatKeepsFailingBacksOffAndLogsOncePerPeriodWithACount) {
    // Each pause moves the clock on by its length, as a real pause would.
    api->onPause = [this](int ms) {
        now += std::chrono::duration_cast<Clock::duration>(std::chrono::milliseconds(ms)).count();
    };
    can->m_ReceiveCallback = protocol.Callback();
    ConnectAndGreet();
    LogCapture log;
    api->readFailures = 100;
    api->Send(RawFrame(0x41, {1})); // readable all along: the failing read is tried again and again
    ASSERT_TRUE(protocol.WaitFor(1));
    EXPECT_EQ(api->failedReads.load(), 100);

    // Failures come at 0, 10, 30, 70, 150, 310 ms, then every 250 ms: the 45th
    // is the first 10 s after the first line, the 85th 10 s after that.
    std::string const first = "SocketCAN ReadLoop: failed to read: Input/output error";
    // The 45th failure comes at 310 + 39 * 250 = 10060 ms and reports failures 2 to 45, itself
    // included, which makes 44. The 85th comes at 20060 ms, exactly 10 s later, so the limit
    // itself is enough, and reports 40. The last 15 fall within the next period and are not
    // logged.
    EXPECT_EQ(Lines(log, LogLevel::WARN, "SocketCAN ReadLoop"),
              (std::vector<std::string>{first, first + " (44 more failures)", first + " (40 more failures)"}));
    auto const pauses = api->Pauses();
    ASSERT_EQ(pauses.size(), 100u) << "one pause after each failed read";
    // The pause doubles from 10 ms; after 160 it would be 320 but is cut to 250, the length of one
    // read wait.
    EXPECT_EQ(std::vector<int>(pauses.begin(), pauses.begin() + 6), (std::vector<int>{10, 20, 40, 80, 160, 250}));
    EXPECT_TRUE(std::all_of(pauses.begin() + 6, pauses.end(), [](int ms) { return ms == 250; }))
        << "the pause stays within one read wait, so a disconnect is not held up";

    // A good read ends the run: the next failure is logged at once and pauses briefly.
    log.Clear();
    api->readFailures = 1;
    api->Send(RawFrame(0x42, {2}));
    ASSERT_TRUE(protocol.WaitFor(2));
    // The line has no count, although 15 failures of the earlier run were never reported: a good
    // read drops that count as well as the waiting period.
    EXPECT_EQ(Lines(log, LogLevel::WARN, "SocketCAN ReadLoop"), (std::vector<std::string>{first}));
    // The pause is back at 10 ms, so a single failure after a long run does not inherit the 250
    // ms.
    EXPECT_EQ(api->Pauses().back(), 10);
}

} // namespace
} // namespace Tarvik::Hardware
