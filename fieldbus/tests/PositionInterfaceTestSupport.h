#pragma once
// A plain TCP client of the position interface and a small arm model whose
// inverse kinematics returns the target pose itself, for exact checks.

#include "fieldbus/PositionInterface.h"

#include "testsupport/LoopbackSocket.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>

namespace Tarvik::Test {

// A port no one listens on at the moment.
inline unsigned FreePort() {
    int const fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

class PositionClient : public LoopbackConnection {
public:
    explicit PositionClient(unsigned port, int receiveBuffer = 0)
        : LoopbackConnection(static_cast<int>(port), receiveBuffer) {}

    void SendFrame(std::string const& text) { SendRaw("MSGSTART " + text + " MSGEND"); }

    // The next frame's text; empty optional when the server closed the
    // connection or nothing came within the deadline.
    std::optional<std::string> NextFrame(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        while (true) {
            std::size_t const start = m_Buffer.find("MSGSTART ");
            if (start != std::string::npos) {
                std::size_t const stop = m_Buffer.find(" MSGEND", start + 9);
                if (stop != std::string::npos) {
                    std::string text = m_Buffer.substr(start + 9, stop - start - 9);
                    m_Buffer.erase(0, stop + 7);
                    return text;
                }
            }
            auto const left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return std::nullopt;
            }
            pollfd fd{m_Fd, POLLIN, 0};
            if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) {
                continue;
            }
            char buffer[4096];
            ssize_t const n = ::recv(m_Fd, buffer, sizeof buffer, 0);
            if (n <= 0) {
                m_Closed = true;
                return std::nullopt;
            }
            m_Buffer.append(buffer, static_cast<std::size_t>(n));
        }
    }
    // The next frame that is not a position publication.
    std::optional<std::string> NextReply(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
        while (true) {
            std::optional<std::string> frame = NextFrame(deadline);
            if (!frame || frame->rfind("Pos J ", 0) != 0) {
                return frame;
            }
        }
    }
    // True once the server has closed the connection (publications read and dropped).
    bool WaitClosed(std::chrono::milliseconds deadline = std::chrono::milliseconds(10000)) {
        auto const end = std::chrono::steady_clock::now() + deadline;
        while (!m_Closed && std::chrono::steady_clock::now() < end) {
            NextFrame(std::chrono::milliseconds(50));
        }
        return m_Closed;
    }
    bool Closed() const { return m_Closed; }

private:
    std::string m_Buffer;
    bool m_Closed{false};
};

// Inverse kinematics that puts x, y, z, A, B, C of the target into the six
// joints, so a test reads the blended pose directly.
class PoseEchoArm : public Kinematic::RobotKinematic {
public:
    PoseEchoArm() {
        cycleTimeMs = 1;
        cycleTimeForVelocities = 1.0;
        for (float& limit : maxJointVelocities) {
            limit = 1e9f;
        }
    }
    std::unique_ptr<Kinematic::RobotKinematic> clone() const override { return std::make_unique<PoseEchoArm>(*this); }
    void SetPosition(DataTypes::Matrix44 const& target, float const (&)[JointCount]) override {
        DataTypes::RobotState state;
        state.posCartRobot = target;
        state.UpdateABC();
        pose = {target(0, 3), target(1, 3), target(2, 3), state.a, state.b, state.c};
    }
    void GetJoints(float (&out)[JointCount]) const override {
        for (int i = 0; i < 6; ++i) {
            out[i] = pose[static_cast<std::size_t>(i)];
        }
    }
    std::array<float, 6> pose{};
};

} // namespace Tarvik::Test
