// A client cannot rotate the log's history away: the whole Tarvik program on
// a copy of the sample data, and a PC client that sends tens of thousands of
// frames the server cannot take (unknown commands, unknown apps, words
// that are no message), each of which logs a line. The rotating log files still
// hold the start-up lines afterwards, and the flood left only a few lines of
// each kind.

#include "app/tests/ProgramProcess.h"
#include "testsupport/LoopbackSocket.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Tarvik::Test::Program;
using Tarvik::Test::ReadText;

// Every rotated log file of the program's folder, oldest first.
std::string AllLogFiles(fs::path const& folder) {
    std::string text;
    for (int i = 5; i >= 1; --i) {
        char name[16];
        std::snprintf(name, sizeof(name), "log%02d.txt", i);
        text += ReadText(folder / name);
    }
    return text;
}

std::size_t Occurrences(std::string const& text, std::string const& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) {
        ++count;
    }
    return count;
}

// A client that sends and drains what it is sent, so that the server never
// drops it for not reading; it notes when the reply to message 7777 came.
class FloodClient {
public:
    explicit FloodClient(int port) : m_Fd(Tarvik::Test::ConnectLoopback(port)) {
        if (m_Fd >= 0) {
            m_Drain = std::thread([this] {
                char buffer[65536];
                std::string tail;
                ssize_t got = 0;
                while ((got = ::recv(m_Fd, buffer, sizeof(buffer), 0)) > 0) {
                    tail.append(buffer, static_cast<std::size_t>(got));
                    if (tail.find("CMDERROR 7777 ") != std::string::npos) {
                        m_Answered = true;
                    }
                    tail.erase(0, tail.size() > 32 ? tail.size() - 32 : 0);
                }
                m_Closed = true;
            });
        }
    }
    bool Answered() const { return m_Answered; }
    ~FloodClient() {
        if (m_Fd >= 0) {
            ::shutdown(m_Fd, SHUT_RDWR);
            m_Drain.join();
            ::close(m_Fd);
        }
    }
    bool Send(std::string const& bytes) { return m_Fd >= 0 && Tarvik::Test::SendAll(m_Fd, bytes); }
    bool Closed() const { return m_Closed; }

private:
    int m_Fd{-1};
    std::atomic<bool> m_Closed{false};
    std::atomic<bool> m_Answered{false};
    std::thread m_Drain;
};

TEST(LogFloodProcess, AFloodingClientLeavesTheStartUpLinesInTheLogFiles) {
    Tarvik::Test::TempDir temp;
    fs::path const folder = temp.Path();
    Tarvik::Test::CopySampleData(folder);
    Program program(folder, {"-s", "--port", "0"});
    ASSERT_TRUE(program.WaitForOutput("Connecting CAN bus...")) << program.All();
    int const port = Tarvik::Test::OvixListeningPort(program, Tarvik::Test::ProgramStartTimeout);
    ASSERT_GT(port, 0) << program.All();
    std::string const startUp = "Connecting CAN bus...";
    ASSERT_EQ(Occurrences(AllLogFiles(folder), startUp), 1u);

    // More frames than the five files hold lines, one log line each.
    constexpr int Frames = 60000;
    {
        FloodClient client(port);
        std::string batch;
        for (int i = 0; i < Frames && !client.Closed(); ++i) {
            switch (i % 3) {
            case 0:
                batch += "OVIXSTART 1 CMD Nonsense" + std::to_string(i) + " OVIXEND";
                break;
            case 1:
                batch += "OVIXSTART 1 APP NoSuchApp" + std::to_string(i) + " x OVIXEND";
                break;
            default:
                batch += "OVIXSTART 1 GARBAGE" + std::to_string(i) + " OVIXEND";
                break;
            }
            if (i % 200 == 0) {
                batch += "OVIXSTART 1 ALIVEJOG 0 0 0 0 0 0 0 0 0 OVIXEND"; // the connection's watchdog
            }
            if (batch.size() > 32768) {
                ASSERT_TRUE(client.Send(batch)) << "the server dropped the client at frame " << i;
                batch.clear();
            }
        }
        ASSERT_TRUE(client.Send(batch));
        // Every frame has been read once the one behind them is answered.
        ASSERT_TRUE(client.Send("OVIXSTART 7777 CMD Nonsense OVIXEND"));
        auto const end = std::chrono::steady_clock::now() + 180s;
        while (!client.Answered() && !client.Closed() && std::chrono::steady_clock::now() < end) {
            client.Send("OVIXSTART 1 ALIVEJOG 0 0 0 0 0 0 0 0 0 OVIXEND");
            std::this_thread::sleep_for(100ms);
        }
        ASSERT_TRUE(client.Answered()) << "the flood was not read";
    }
    program.Type("exit");
    ASSERT_EQ(program.WaitForExit(), 0) << program.All();

    std::string const log = AllLogFiles(folder);
    EXPECT_EQ(Occurrences(log, startUp), 1u) << "the start-up lines rotated away";
    // Of each kind of line, the first ones are written and the rest counted.
    EXPECT_LT(Occurrences(log, "Nonsense"), 100u);
    EXPECT_LT(Occurrences(log, "NoSuchApp"), 100u);
    EXPECT_LT(Occurrences(log, "GARBAGE"), 100u);
}

} // namespace
