#include "foundation/TcpClient.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace Tarvik {
namespace {

using namespace std::chrono_literals;

// Sole owner of a descriptor, with -1 for none. A move leaves -1 behind, so two objects do not
// close the same descriptor.
class Fd {
public:
    explicit Fd(int fd = -1) : m_Fd(fd) {}
    ~Fd() { Reset(); }
    Fd(Fd&& other) noexcept : m_Fd(std::exchange(other.m_Fd, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        Reset();
        m_Fd = std::exchange(other.m_Fd, -1);
        return *this;
    }
    int Get() const { return m_Fd; }
    void Reset() {
        if (m_Fd >= 0) {
            close(m_Fd);
        }
        // Makes a second Reset, or the destructor after an early Reset, do nothing; otherwise a
        // number the system has since given out again could be closed.
        m_Fd = -1;
    }

private:
    int m_Fd;
};

// A socket bound to an ephemeral loopback port, listening or not.
Fd BindLoopback(int& port, bool listening) {
    Fd fd(socket(AF_INET, SOCK_STREAM, 0));
    if (fd.Get() < 0) {
        throw std::runtime_error("socket failed");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel pick a free port; getsockname below reads back the number it chose.
    address.sin_port = 0;
    if (bind(fd.Get(), reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0) {
        throw std::runtime_error("bind failed");
    }
    if (listening && listen(fd.Get(), 8) != 0) {
        throw std::runtime_error("listen failed");
    }
    socklen_t length = sizeof(address);
    getsockname(fd.Get(), reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
    return fd;
}

void WriteAll(Fd const& fd, std::string const& data) {
    std::size_t done = 0;
    while (done < data.size()) {
        // send may take only part of the data, so the loop goes on from done. MSG_NOSIGNAL turns a
        // write to a closed connection into an error return instead of a SIGPIPE.
        ssize_t const n = send(fd.Get(), data.data() + done, data.size() - done, MSG_NOSIGNAL);
        if (n <= 0) {
            throw std::runtime_error("peer write failed");
        }
        done += static_cast<std::size_t>(n);
    }
}

std::string ReadToEnd(Fd const& fd) {
    std::string result;
    char buffer[65536];
    for (;;) {
        ssize_t const n = recv(fd.Get(), buffer, sizeof(buffer), 0);
        // Both the end of the stream (0) and an error (negative) end the loop; the caller gets
        // what had arrived by then.
        if (n <= 0) {
            return result;
        }
        result.append(buffer, static_cast<std::size_t>(n));
    }
}

class TcpClientTest : public ::testing::Test {
protected:
    void SetUp() override { m_Listener = BindLoopback(m_Port, true); }

    // The peer's end of the next connection.
    Fd Accept() {
        pollfd entry{m_Listener.Get(), POLLIN, 0};
        // Waits at most 10 s, so a connection that does not come fails the test instead of
        // blocking in accept.
        if (poll(&entry, 1, 10'000) != 1) {
            throw std::runtime_error("no connection to accept");
        }
        return Fd(accept(m_Listener.Get(), nullptr, nullptr));
    }

    // Connects the client and answers the peer's end.
    Fd ConnectClient() {
        // The kernel completes the handshake for a listening socket, so Connect can return before
        // accept is called and one thread can play both sides. ASSERT is not possible here because
        // it needs a function returning void.
        EXPECT_TRUE(m_Client.Connect("127.0.0.1", m_Port));
        EXPECT_TRUE(m_Client.IsConnected());
        return Accept();
    }

    Fd m_Listener;
    int m_Port = 0;
    TcpClient m_Client;
};

TEST_F(TcpClientTest, OperationsWithoutAConnectionFailQuietly) {
    EXPECT_FALSE(m_Client.IsConnected());
    EXPECT_FALSE(m_Client.Send("data"));
    EXPECT_EQ(m_Client.Receive(8), "");
    EXPECT_EQ(m_Client.ReadLine(), "");
    char buffer[8];
    EXPECT_EQ(m_Client.ReadBytes(buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(m_Client.DataAvailable(0ns));
    m_Client.Disconnect(false);
    m_Client.Disconnect(false);
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, LargeSendArrivesCompleteAndInOrder) {
    Fd peer = ConnectClient();
    std::string data(16 * 1024 * 1024, '\0');
    for (std::size_t i = 0; i < data.size(); ++i) {
        // The pattern repeats every 251 bytes, which does not divide a power-of-two block size, so
        // swapped blocks show up. Bytes 0, 1 and 2 are 0, 138 and 25.
        data[i] = static_cast<char>((i * 7919) % 251);
    }
    std::string received;
    // Has to run beside Send: 16 MiB can exceed what the socket buffers hold, and Send would then
    // wait for a reader not yet started. Disconnect precedes join because the reader ends at the
    // end of the stream.
    std::thread reader([&] { received = ReadToEnd(peer); });
    EXPECT_TRUE(m_Client.Send(data));
    m_Client.Disconnect();
    reader.join();
    EXPECT_EQ(received.size(), data.size());
    // Compared as a bool so that a failure does not print both 16 MiB strings.
    EXPECT_TRUE(received == data);
}

TEST_F(TcpClientTest, SendToAPeerThatClosesMidwayFailsWithoutSignal) {
    // With the default action a SIGPIPE would end the test binary here.
    auto const previous = std::signal(SIGPIPE, SIG_DFL);
    Fd peer = ConnectClient();
    std::thread closer([&] {
        // Waiting for the first bytes puts the close in the middle of the send; the peer takes at
        // most 1024 bytes of the 64 MiB.
        char buffer[1024];
        (void)recv(peer.Get(), buffer, sizeof(buffer), 0);
        peer.Reset(); // unread data: the peer answers with a reset
    });
    std::string const data(64 * 1024 * 1024, 'x');
    EXPECT_FALSE(m_Client.Send(data));
    closer.join();
    EXPECT_FALSE(m_Client.IsConnected());
    EXPECT_FALSE(m_Client.Send("again"));
    std::signal(SIGPIPE, previous);
}

TEST_F(TcpClientTest, ReadLineSplitsAtLineFeeds) {
    Fd peer = ConnectClient();
    WriteAll(peer, "OK\r\nsecond line\n");
    EXPECT_EQ(m_Client.ReadLine(), "OK\r\n");
    EXPECT_EQ(m_Client.ReadLine(), "second line\n");

    WriteAll(peer, "AB");
    peer.Reset();
    // The stream ends without a line feed, so ReadLine answers the unfinished rest.
    EXPECT_EQ(m_Client.ReadLine(), "AB");
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, ReceiveAnswersTheBytesOfOneRead) {
    Fd peer = ConnectClient();
    // The explicit length keeps the embedded zero bytes; without it the string would end after the
    // first letter.
    std::string const payload("a\0b\0c", 5);
    WriteAll(peer, payload);
    ASSERT_TRUE(m_Client.DataAvailable(5s));
    EXPECT_EQ(m_Client.Receive(16), payload);

    EXPECT_THROW(m_Client.Receive(-1), std::length_error);

    peer.Reset();
    EXPECT_EQ(m_Client.Receive(16), "");
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, ReadBytesReadsAtMostTheGivenCount) {
    Fd peer = ConnectClient();
    WriteAll(peer, "hello");
    ASSERT_TRUE(m_Client.DataAvailable(5s));
    char buffer[16] = {};
    ASSERT_EQ(m_Client.ReadBytes(buffer, 3), 3);
    EXPECT_EQ(std::string(buffer, 3), "hel");
    EXPECT_EQ(m_Client.ReadBytes(buffer, -1), -1);
    EXPECT_TRUE(m_Client.IsConnected());
    // Two of the five bytes are left: the first read took three, and the refused count of -1
    // consumed nothing.
    ASSERT_EQ(m_Client.ReadBytes(buffer, sizeof(buffer)), 2);
    EXPECT_EQ(std::string(buffer, 2), "lo");

    peer.Reset();
    EXPECT_EQ(m_Client.ReadBytes(buffer, sizeof(buffer)), 0);
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, DataAvailableReportsDataAndTheClose) {
    Fd peer = ConnectClient();
    EXPECT_FALSE(m_Client.DataAvailable(0ns));
    EXPECT_FALSE(m_Client.DataAvailable(1500us));

    WriteAll(peer, "x");
    EXPECT_TRUE(m_Client.DataAvailable(5s));
    EXPECT_EQ(m_Client.Receive(1), "x");

    peer.Reset();
    EXPECT_TRUE(m_Client.DataAvailable(5s)) << "a close is readable";
    char byte = 0;
    EXPECT_EQ(m_Client.receive(&byte, 1, 0), 0);
    EXPECT_FALSE(m_Client.IsConnected());
}

TEST_F(TcpClientTest, ConnectWhileConnectedReplacesTheConnection) {
    Fd first = ConnectClient();
    Fd second = ConnectClient();
    // This read would block if the client had kept the first connection open.
    EXPECT_EQ(ReadToEnd(first), "") << "the old connection is closed";
    ASSERT_TRUE(m_Client.Send("to second"));
    m_Client.Disconnect();
    EXPECT_EQ(ReadToEnd(second), "to second");
}

TEST_F(TcpClientTest, ConnectsByHostName) {
    ASSERT_TRUE(m_Client.Connect("localhost", m_Port));
    Fd peer = Accept();
    ASSERT_TRUE(m_Client.Send("hi"));
    m_Client.Disconnect();
    EXPECT_EQ(ReadToEnd(peer), "hi");
}

TEST_F(TcpClientTest, FailedConnectLeavesTheClientDisconnectedAndReusable) {
    int closedPort = 0;
    Fd notListening = BindLoopback(closedPort, false); // bound, so nobody else takes the port
    EXPECT_FALSE(m_Client.Connect("127.0.0.1", closedPort));
    EXPECT_FALSE(m_Client.IsConnected());

    // Names under .invalid are reserved not to resolve, so this attempt fails at the lookup
    // although the port has a listener.
    EXPECT_FALSE(m_Client.Connect("no-such-host.invalid", m_Port));
    EXPECT_FALSE(m_Client.IsConnected());

    Fd peer = ConnectClient();
    ASSERT_TRUE(m_Client.Send("after failures"));
    m_Client.Disconnect();
    EXPECT_EQ(ReadToEnd(peer), "after failures");
}

TEST_F(TcpClientTest, MovingHandsOverTheConnection) {
    Fd peer = ConnectClient();
    TcpClient moved(std::move(m_Client));
    EXPECT_FALSE(m_Client.IsConnected());
    ASSERT_TRUE(moved.IsConnected());
    ASSERT_TRUE(moved.Send("moved"));
    moved.Disconnect();
    EXPECT_EQ(ReadToEnd(peer), "moved");
}

} // namespace
} // namespace Tarvik
