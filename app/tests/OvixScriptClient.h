#pragma once
// A scripted PC client of a running Tarvik program on loopback: it keeps its
// connection alive with ALIVEJOG frames while it waits for replies, as a PC
// client does.

#include "interface/tests/OvixTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test::Script {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Match = std::function<bool(std::string const&)>;

// One reply, on an instrumented build of a busy machine.
constexpr auto ReplyDeadline = std::chrono::duration_cast<Clock::duration>(60s);
// The clients' ALIVEJOG period, well inside the server's 2 s watchdog.
constexpr auto KeepAlivePeriod = std::chrono::duration_cast<Clock::duration>(100ms);

inline bool StartsWith(std::string const& text, std::string const& prefix) { return text.rfind(prefix, 0) == 0; }

// A PC client of the script on its own loopback connection. All its waits
// read the server's frames and send an ALIVEJOG frame with the client's jog
// values every KeepAlivePeriod, as a PC client does. One thread uses it.
class ScriptClient {
public:
    ScriptClient(int port, std::string name) : m_Name(std::move(name)), m_Client(port) {}

    std::string const& Name() const { return m_Name; }
    std::vector<ServerFrame> const& Frames() const { return m_Client.Received(); }

    // Waits for the connection's snapshot, whose last line names the role.
    std::optional<bool> AwaitRole() {
        auto const role =
            AwaitFrom(0, [](std::string const& t) { return t == "CMD Active true" || t == "CMD Active false"; });
        if (!role) {
            return std::nullopt;
        }
        return role->text == "CMD Active true";
    }

    // The jog values of the following ALIVEJOG frames; one is sent at once.
    void Jog(std::array<float, 9> const& values) {
        m_Jog = values;
        SendAlive();
    }

    // Reads for the time given, keeping the connection alive.
    void Idle(Clock::duration duration) {
        AwaitFrom(
            Frames().size(), [](std::string const&) { return false; }, duration);
    }

    // The first frame from index `mark` on that matches, or none when the
    // time runs out or the server closes the connection.
    std::optional<ServerFrame> AwaitFrom(std::size_t mark, Match const& match, Clock::duration limit = ReplyDeadline) {
        auto const end = Clock::now() + limit;
        std::size_t next = mark;
        while (true) {
            std::vector<ServerFrame> const& frames = m_Client.Received();
            for (; next < frames.size(); ++next) {
                if (match(frames[next].text)) {
                    return frames[next];
                }
            }
            auto const now = Clock::now();
            if (now >= end || m_Client.Closed()) {
                return std::nullopt;
            }
            if (now >= m_NextAlive) {
                SendAlive();
            }
            auto const slice = std::min({end - now, m_NextAlive - Clock::now(), Clock::duration(20ms)});
            auto const wait = std::max(std::chrono::duration_cast<std::chrono::milliseconds>(slice), 1ms);
            m_Client.WaitFor([](std::string const&) { return false; }, wait);
        }
    }

    // A command answered with "CMDACK <id>" or "CMDERROR <id> <reason>":
    // "CMDACK", "CMDERROR <reason>" or "<no reply>".
    std::string Command(std::string const& body) {
        int const id = ++m_Id;
        std::size_t const mark = Frames().size();
        Send(id, body);
        std::string const ack = "CMDACK " + std::to_string(id);
        std::string const error = "CMDERROR " + std::to_string(id) + " ";
        auto const reply = AwaitFrom(mark, [&](std::string const& t) { return t == ack || StartsWith(t, error); });
        if (!reply) {
            return "<no reply>";
        }
        return reply->text == ack ? "CMDACK" : "CMDERROR " + reply->text.substr(error.size());
    }

    // A query answered with a frame that starts with `answer`, or with an
    // error of its group: that frame's text, or "<no reply>".
    std::string Query(std::string const& body, std::string const& answer) {
        int const id = ++m_Id;
        std::size_t const mark = Frames().size();
        Send(id, body);
        auto const reply = AwaitFrom(mark, [&](std::string const& t) {
            return StartsWith(t, answer) || StartsWith(t, "CONFIGERROR ") || StartsWith(t, "VARERROR ") ||
                   StartsWith(t, "CMDERROR " + std::to_string(id) + " ");
        });
        return reply ? reply->text : "<no reply>";
    }

    // A frame whose answer the script does not wait for; its message id.
    int Post(std::string const& body) {
        int const id = ++m_Id;
        Send(id, body);
        return id;
    }

    // True once the server has closed the connection.
    bool Closed() const { return m_Client.Closed(); }

    // Bytes as they are, outside the frame format.
    void SendRaw(std::string const& bytes) { m_Client.SendRaw(bytes); }
    void Close() { m_Client.Close(); }

    // The joint set-points of the newest STATUS frame from `mark` on.
    std::optional<std::array<double, 6>> LatestSetPoints(std::size_t mark = 0) const {
        std::vector<ServerFrame> const& frames = m_Client.Received();
        for (std::size_t i = frames.size(); i > mark; --i) {
            std::string const& text = frames[i - 1].text;
            std::size_t const at = text.find(" POSJOINTSETPOINT ");
            if (!StartsWith(text, "STATUS ") || at == std::string::npos) {
                continue;
            }
            std::istringstream values(text.substr(at + std::strlen(" POSJOINTSETPOINT ")));
            std::array<double, 6> joints{};
            for (double& joint : joints) {
                values >> joint;
            }
            if (values) {
                return joints;
            }
        }
        return std::nullopt;
    }

private:
    void Send(int id, std::string const& body) {
        try {
            m_Client.Send(id, body);
        } catch (std::exception const& e) {
            ADD_FAILURE() << m_Name << ": could not send '" << body << "': " << e.what();
        }
    }

    void SendAlive() {
        std::string body = "ALIVEJOG";
        for (float value : m_Jog) {
            char number[32];
            std::snprintf(number, sizeof(number), " %g", static_cast<double>(value));
            body += number;
        }
        m_NextAlive = Clock::now() + KeepAlivePeriod;
        if (m_Client.Closed()) {
            return;
        }
        try {
            m_Client.Send(++m_Id, body);
        } catch (std::exception const&) {
            // The server closed the connection; the next wait reports it.
        }
    }

    std::string m_Name;
    OvixTestClient m_Client;
    int m_Id{0};
    std::array<float, 9> m_Jog{};
    Clock::time_point m_NextAlive{};
};

// Waits for a STATUS frame that shows the hardware ready.
inline bool AwaitReady(ScriptClient& client, Clock::duration limit = ReplyDeadline) {
    return client
        .AwaitFrom(
            client.Frames().size(),
            [](std::string const& t) { return StartsWith(t, "STATUS ") && t.find(" NoError ") != std::string::npos; },
            limit)
        .has_value();
}

// Enables the hardware as a PC client does, sending CMD Enable (each one
// acknowledged) until a STATUS frame shows it ready: false when it is not
// ready within the limit or the server closes the connection.
inline bool EnableUntilReady(ScriptClient& client, Clock::duration limit = ReplyDeadline) {
    bool ready = false;
    for (auto const end = Clock::now() + limit; !ready && Clock::now() < end && !client.Closed();) {
        EXPECT_EQ(client.Command("CMD Enable"), "CMDACK");
        ready = AwaitReady(client, 5s);
    }
    return ready;
}

} // namespace Tarvik::Test::Script
