#include "fieldbus/PositionInterface.h"

#include "foundation/Log.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cmath>
#include <charconv>
#include <cstring>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace Tarvik::Network::PositionInterface {

namespace {

using Logging::LogLevel;

std::string ErrorText(int error) { return std::strerror(error); }

constexpr char StartToken[] = "MSGSTART";
constexpr char EndToken[] = "MSGEND";
constexpr std::size_t StartLength = sizeof(StartToken) - 1;
constexpr std::size_t EndLength = sizeof(EndToken) - 1;

// Whitespace-separated decimal numbers from `at`, '.' as decimal point in
// every locale; at most `count`. Returns how many were read; `used`, when
// given, receives the position behind the last one.
int ReadNumbers(std::string const& text, std::size_t at, float* out, int count, std::size_t* used = nullptr) {
    int read = 0;
    char const* p = text.data() + at;
    char const* const end = text.data() + text.size();
    while (read < count) {
        while (p < end && (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n')) {
            ++p;
        }
        char const* start = p;
        if (start < end && *start == '+') {
            ++start;
        }
        float value = 0.0f;
        auto const [next, error] = std::from_chars(start, end, value, std::chars_format::general);
        if (error != std::errc() || (next < end && *next != ' ' && *next != '\t' && *next != '\r' && *next != '\n')) {
            break;
        }
        out[read++] = value;
        p = next;
    }
    if (used != nullptr) {
        *used = static_cast<std::size_t>(p - text.data());
    }
    return read;
}

void AppendNumber(std::string& text, float value) {
    char buffer[32];
    auto const result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 6);
    text.append(buffer, result.ptr);
}

} // namespace

PositionInterface::PositionInterface(std::unique_ptr<Kinematic::RobotKinematic> model, Interpolator::Clock clock)
    : m_Interpolator(std::move(model), std::move(clock)) {
    m_ReceiveBuffer.reserve(2 * BufferLimit);
}

PositionInterface::~PositionInterface() { Stop(); }

void PositionInterface::Start() {
    std::lock_guard lock(m_StartStopMutex);
    bool const running = m_ListenerThread.joinable() || m_PublisherThread.joinable();
    m_StopFlag = true;
    if (running) {
        Log::addInfo("Position Interface: Stopping");
        m_ListenerThread.join();
        m_PublisherThread.join();
    }
    Log::addInfo("Position Interface: Starting");
    m_StopFlag = false;
    m_ListenerThread = std::thread([this] { Listener(); });
    m_PublisherThread = std::thread([this] { Publisher(); });
}

void PositionInterface::Stop() {
    std::lock_guard lock(m_StartStopMutex);
    m_StopFlag = true;
    if (m_ListenerThread.joinable() || m_PublisherThread.joinable()) {
        Log::addInfo("Position Interface: Stopping");
        if (m_ListenerThread.joinable()) {
            m_ListenerThread.join();
        }
        if (m_PublisherThread.joinable()) {
            m_PublisherThread.join();
        }
    }
}

void PositionInterface::SetPort(unsigned port) {
    if (port < 1 || port > 65535) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Tried to set invalid port %d",
                                     static_cast<int>(port));
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Position Interface: Setting port %d", static_cast<int>(port));
    if (port == m_Port.load()) {
        return;
    }
    m_Port = port;
    if (IsRunning()) {
        Start();
    }
}

void PositionInterface::SetListenAddress(std::string address) {
    std::lock_guard lock(m_SettingsMutex);
    m_ListenAddress = std::move(address);
}

void PositionInterface::SetAllowedClients(std::vector<std::string> addresses) {
    std::vector<uint32_t> allowed;
    for (std::string const& text : addresses) {
        in_addr address{};
        if (inet_pton(AF_INET, text.c_str(), &address) == 1) {
            allowed.push_back(address.s_addr);
        } else {
            Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Invalid client address '%s' ignored",
                                         text);
        }
    }
    std::lock_guard lock(m_SettingsMutex);
    m_AllowedClients = std::move(allowed);
}

bool PositionInterface::IsAllowed(uint32_t address) const {
    std::lock_guard lock(m_SettingsMutex);
    return m_AllowedClients.empty() ||
           std::find(m_AllowedClients.begin(), m_AllowedClients.end(), address) != m_AllowedClients.end();
}

void PositionInterface::SetPublishCycleTime(unsigned milliseconds) {
    Log::instance()->addInternal(LogLevel::INFO, "Position Interface: Changing publish cycle time to %d ms",
                                 static_cast<int>(milliseconds));
    m_PublishCycleTime = milliseconds;
}

void PositionInterface::SetKinematics(std::unique_ptr<Kinematic::RobotKinematic> model) {
    m_Interpolator.SetKinematics(model);
    // The old model is destroyed here, outside the interpolator's lock.
}

void PositionInterface::SetCurrentPosition(DataTypes::RobotState const& state) {
    {
        std::lock_guard lock(m_PositionMutex);
        std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), m_Current.joints);
        for (int i = 0; i < 3; ++i) {
            m_Current.position[i] = state.posCartRobot(i, 3);
        }
        m_Current.orientation[0] = state.a;
        m_Current.orientation[1] = state.b;
        m_Current.orientation[2] = state.c;
        m_Generation.fetch_add(1, std::memory_order_release);
    }
}

std::array<float, 9> PositionInterface::GetJoints(DataTypes::RobotState const& state) {
    return m_Interpolator.GetJoints(state);
}

std::array<float, 9> PositionInterface::Interpolate(DataTypes::RobotState const& state) {
    return m_Interpolator.InterpolateLinear(state);
}

bool PositionInterface::OpenListenerSocket() {
    if (m_ListenerSocket.load() != -1) {
        Log::addError("Position Interface: Could not connect, socket is not closed!");
        return false;
    }
    unsigned const port = m_Port.load();
    if (port < 1 || port > 65535) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "Position Interface: Invalid port number %d, must be within 0 - 65535",
                                     static_cast<int>(port));
        return false;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    {
        std::lock_guard lock(m_SettingsMutex);
        if (!m_ListenAddress.empty() && inet_pton(AF_INET, m_ListenAddress.c_str(), &address.sin_addr) != 1) {
            Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Invalid listen address '%s'",
                                         m_ListenAddress);
            return false;
        }
    }
    int const fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Could not create socket: %s",
                                     ErrorText(errno));
        return false;
    }
    int const one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (::bind(fd, reinterpret_cast<sockaddr const*>(&address), sizeof address) != 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Failed to bind socket: %s",
                                     ErrorText(errno));
        ::close(fd);
        return false;
    }
    if (::listen(fd, 1) != 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Failed to set socket to listen mode: %s",
                                     ErrorText(errno));
        ::close(fd);
        return false;
    }
    m_ListenerSocket = fd;
    Log::addDebug("Position Interface: listener socket is open");
    return true;
}

void PositionInterface::CloseListenerSocket() {
    int const fd = m_ListenerSocket.load();
    if (fd == -1) {
        return;
    }
    Log::addDebug("Position Interface: Closing listener socket...");
    if (::close(fd) != 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Could not close listen socket: %s",
                                     ErrorText(errno));
    }
    m_ListenerSocket = -1;
}

void PositionInterface::CloseClientSocket() {
    // Only the listener thread closes; the send lock keeps the publisher off
    // the descriptor while it goes away.
    std::lock_guard lock(m_SendMutex);
    int const fd = m_ClientSocket.load();
    if (fd == -1) {
        return;
    }
    Log::addInfo("Position Interface: Closing client socket");
    m_ClientSocket = -1;
    // A connection the peer has reset is no longer connected: nothing to shut down.
    if (::shutdown(fd, SHUT_RDWR) != 0 && errno != ENOTCONN) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Could not shutdown client socket: %s",
                                     ErrorText(errno));
    }
    if (::close(fd) != 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Could not close client socket: %s",
                                     ErrorText(errno));
    }
    m_ClientBroken = false;
}

bool PositionInterface::Send(std::string const& text) {
    std::lock_guard lock(m_SendMutex);
    int const fd = m_ClientSocket.load();
    if (fd == -1 || m_ClientBroken.load()) {
        return false;
    }
    std::string frame;
    frame.reserve(text.size() + StartLength + EndLength + 2);
    frame.append(StartToken).append(" ").append(text).append(" ").append(EndToken);
    std::size_t sent = 0;
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (sent < frame.size()) {
        ssize_t const count = ::send(fd, frame.data() + sent, frame.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        int const error = count < 0 ? errno : EPIPE;
        if (error == EINTR) {
            continue;
        }
        bool const wouldBlock = error == EAGAIN || error == EWOULDBLOCK;
        if (wouldBlock && sent > 0 && std::chrono::steady_clock::now() < deadline) {
            continue; // the rest of a started frame within the time-out
        }
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Send failed: %s", ErrorText(error));
        if (wouldBlock && sent == 0) {
            // Nothing of the frame went out: it is dropped and the connection kept.
            Log::addError("Position Interface: EAGAIN not implemented");
        } else {
            // A part of a frame or another error: the stream cannot go on.
            m_ClientBroken = true;
        }
        return false;
    }
    return true;
}

void PositionInterface::AcceptClient() {
    sockaddr_in peer{};
    socklen_t length = sizeof peer;
    int const fd = ::accept4(m_ListenerSocket.load(), reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
    if (fd < 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Error on accept: %s", ErrorText(errno));
        return;
    }
    if (m_ClientSocket.load() != -1) {
        ::close(fd);
        Log::addWarn("Position Interface: Client refused: already connected");
        return;
    }
    if (!IsAllowed(peer.sin_addr.s_addr)) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &peer.sin_addr, text, sizeof text);
        ::close(fd);
        Log::instance()->addInternal(LogLevel::WARN, "Position Interface: Client refused: %s is not allowed",
                                     std::string(text));
        return;
    }
    timeval timeout{1, 0};
    if (setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0) {
        Log::addError("Position Interface: setsockopt failed (1)");
    }
    if (setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout) != 0) {
        Log::addError("Position Interface: setsockopt failed (2)");
    }
    // A new client starts a new stream: no old targets, no old intervals.
    m_ReceiveBuffer.clear();
    m_SkippingFrame = false;
    m_Interpolator.Restart();
    {
        std::lock_guard lock(m_SendMutex);
        m_ClientBroken = false;
        m_ClientSocket = fd;
    }
    Log::addInfo("Position Interface: Client accepted");
}

void PositionInterface::Listener() {
    OpenListenerSocket();
    if (m_ListenerSocket.load() == -1) {
        Log::addError("Position Interface: Could not open listener socket");
        m_StopFlag = true;
        return;
    }
    char buffer[256];
    while (!m_StopFlag.load()) {
        try {
            if (m_ClientBroken.load()) {
                CloseClientSocket();
            }
            pollfd fds[2]{};
            fds[0].fd = m_ListenerSocket.load();
            fds[0].events = POLLIN;
            int const client = m_ClientSocket.load();
            nfds_t count = 1;
            if (client != -1) {
                fds[1].fd = client;
                fds[1].events = POLLIN;
                count = 2;
            }
            int const ready = ::poll(fds, count, 250);
            if (ready < 0) {
                if (errno != EINTR) {
                    Log::instance()->addInternal(LogLevel::ERROR, "TCP Server: Poll error: %s", ErrorText(errno));
                }
                continue;
            }
            if (ready == 0) {
                continue;
            }
            if (fds[0].revents != 0) {
                AcceptClient();
            }
            if (count == 2 && fds[1].revents != 0) {
                if ((fds[1].revents & POLLIN) != 0) {
                    ssize_t const read = ::recv(client, buffer, sizeof buffer, 0);
                    int const error = read < 0 ? errno : 0;
                    if (read == 0 || error == ECONNRESET) {
                        // The client's ordinary end; one that leaves data
                        // unread resets the connection as it closes.
                        Log::addInfo("Position Interface: Client closed the connection");
                        CloseClientSocket();
                    } else if (read < 0 && error != EINTR && error != EAGAIN && error != EWOULDBLOCK) {
                        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Error during read: %s",
                                                     ErrorText(error));
                        CloseClientSocket();
                    } else if (read > 0) {
                        Consume(std::string(buffer, static_cast<std::size_t>(read)));
                    }
                } else {
                    Log::addError("Position Interface: Client poll received an error");
                    CloseClientSocket();
                }
            }
        } catch (std::exception const& e) {
            Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Exception in listener: %s",
                                         std::string(e.what()));
            break;
        }
    }
    CloseClientSocket();
    CloseListenerSocket();
    Log::addInfo("Position Interface stopped");
}

void PositionInterface::Consume(std::string const& received) {
    m_ReceiveBuffer.append(received);
    try {
        while (!m_ReceiveBuffer.empty()) {
            if (m_SkippingFrame) {
                // A frame too long to keep ends at its end token, or where the
                // next frame begins; either way it is answered once.
                std::size_t const end = m_ReceiveBuffer.find(EndToken);
                std::size_t const next = m_ReceiveBuffer.find(StartToken);
                if (end == std::string::npos && next == std::string::npos) {
                    // Keep only what could still begin one of the tokens.
                    if (m_ReceiveBuffer.size() > StartLength) {
                        m_ReceiveBuffer.erase(0, m_ReceiveBuffer.size() - StartLength);
                    }
                    return;
                }
                m_SkippingFrame = false;
                m_ReceiveBuffer.erase(0, next < end ? next : end + EndLength);
                Send("ERROR FORMAT");
                continue;
            }
            std::size_t const start = m_ReceiveBuffer.find(StartToken);
            if (start == std::string::npos) {
                // Keep only what could still be the beginning of a start token.
                if (m_ReceiveBuffer.size() > StartLength) {
                    m_ReceiveBuffer.erase(0, m_ReceiveBuffer.size() - StartLength);
                }
                return;
            }
            m_ReceiveBuffer.erase(0, start);
            std::size_t const end = m_ReceiveBuffer.find(EndToken, StartLength);
            std::size_t const next = m_ReceiveBuffer.find(StartToken, StartLength);
            if (next != std::string::npos && (end == std::string::npos || next < end)) {
                // Cut off by the next frame: answered, and nothing of it runs.
                m_ReceiveBuffer.erase(0, next);
                Send("ERROR FORMAT");
                continue;
            }
            if (end == std::string::npos) {
                if (m_ReceiveBuffer.size() > BufferLimit) {
                    // Longer than any message: skipped to its end and refused.
                    m_ReceiveBuffer.erase(0, m_ReceiveBuffer.size() - StartLength);
                    m_SkippingFrame = true;
                }
                return;
            }
            std::size_t const textStart = StartLength + 1;
            std::string message;
            if (end >= textStart + 1) {
                message = m_ReceiveBuffer.substr(textStart, end - textStart - 1);
            }
            m_ReceiveBuffer.erase(0, end + EndLength);
            if (end + EndLength > BufferLimit) {
                Send("ERROR FORMAT");
                continue;
            }
            Parse(message);
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Position Interface: Exception while consuming message: %s",
                                     std::string(e.what()));
    }
}

void PositionInterface::Parse(std::string const& message) {
    if (message.compare(0, 3, "Pos") == 0) {
        ParsePosition(message);
    } else if (message.compare(0, 4, "QUIT") == 0) {
        // The listener closes the connection in its next round.
        m_ClientBroken = true;
    } else {
        Send("ERROR UNKNOWN");
    }
}

void PositionInterface::ParsePosition(std::string const& message) {
    // "Pos", then any of the parts "J" with the six robot joints, "E" with
    // the three external axes and "C" with x, y, z, A, B, C, each at most
    // once and each with all its numbers. Anything else refuses the message,
    // and nothing is queued: a value left out would be driven to 0.
    try {
        TargetPosition target;
        target.timestamp = m_Interpolator.Now();
        bool seen[3]{};
        std::size_t at = 3;
        auto const blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
        if (at < message.size() && !blank(message[at])) {
            Send("ERROR FORMAT");
            return;
        }
        while (true) {
            while (at < message.size() && blank(message[at])) {
                ++at;
            }
            if (at == message.size()) {
                break;
            }
            char const marker = message[at];
            int const part = marker == 'J' ? 0 : marker == 'E' ? 1 : marker == 'C' ? 2 : -1;
            if (part < 0 || seen[part] || at + 1 >= message.size() || !blank(message[at + 1])) {
                Send("ERROR FORMAT");
                return;
            }
            seen[part] = true;
            float values[6]{};
            int const wanted = part == 1 ? 3 : 6;
            std::size_t used = 0;
            if (ReadNumbers(message, at + 1, values, wanted, &used) < wanted ||
                !std::all_of(values, values + wanted, [](float v) { return std::isfinite(v); })) {
                Send("ERROR FORMAT");
                return;
            }
            at = used;
            if (part == 0) {
                std::copy(values, values + 6, target.joints);
                target.isJoint = true;
            } else if (part == 1) {
                std::copy(values, values + 3, target.external);
                target.hasExternal = true;
            } else {
                target.position = DataTypes::Vector3(values[0], values[1], values[2]);
                target.orientation = DataTypes::Vector3(values[3], values[4], values[5]);
            }
        }
        m_Interpolator.Push(target);
        Send("OK");
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "Position Interface: Exception while parsing position message: %s",
                                     std::string(e.what()));
        Send("ERROR FORMAT");
    }
}

std::string PositionInterface::PositionText() const {
    Position copy;
    {
        std::lock_guard lock(m_PositionMutex);
        copy = m_Current;
    }
    return FormatPosition(copy);
}

std::string PositionInterface::FormatPosition(Position const& copy) {
    std::string text = "Pos J";
    for (int i = 0; i < 9; ++i) {
        text += i == 6 ? " E " : " ";
        AppendNumber(text, copy.joints[i]);
    }
    text += " C";
    for (float value : copy.position) {
        text += ' ';
        AppendNumber(text, value);
    }
    for (float value : copy.orientation) {
        text += ' ';
        AppendNumber(text, value);
    }
    return text;
}

void PositionInterface::PublishCurrentPosition(Position const& position) {
    if (!IsAvailable()) {
        return;
    }
    Send(FormatPosition(position));
}

void PositionInterface::Publisher() {
    // The publisher looks for a new state every half millisecond instead of
    // being signalled: a wake-up would cost the control cycle a system call.
    constexpr auto Poll = std::chrono::microseconds(500);
    constexpr auto Fallback = std::chrono::milliseconds(200);
    uint64_t seen = 0;
    auto lastSent = std::chrono::steady_clock::now();
    while (!m_StopFlag.load()) {
        if (!IsAvailable()) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            lastSent = std::chrono::steady_clock::now() - Fallback;
            continue;
        }
        auto const now = std::chrono::steady_clock::now();
        if (m_Generation.load(std::memory_order_acquire) == seen && now - lastSent < Fallback) {
            std::this_thread::sleep_for(Poll);
            continue;
        }
        Position copy;
        {
            std::lock_guard lock(m_PositionMutex);
            seen = m_Generation.load(std::memory_order_relaxed);
            copy = m_Current;
        }
        // Sent outside the lock: the control cycle never waits for the network.
        PublishCurrentPosition(copy);
        lastSent = now;
    }
}

} // namespace Tarvik::Network::PositionInterface
