#pragma once
// A small TCP server through which one client streams target positions that
// the control cycle follows, and receives the robot's position after every
// cycle. Messages in both directions are "MSGSTART <text> MSGEND".

#include "fieldbus/PositionInterpolator.h"
#include "motion/PositionStream.h"

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Network::PositionInterface {

class PositionInterface : public Tarvik::PositionStream {
public:
    static constexpr std::size_t BufferLimit = 512;

    explicit PositionInterface(std::unique_ptr<Kinematic::RobotKinematic> model,
                               Interpolator::Clock clock = {});
    ~PositionInterface() override;
    PositionInterface(PositionInterface const&) = delete;
    PositionInterface& operator=(PositionInterface const&) = delete;

    void Start() override;
    void Stop() override;
    bool IsRunning() const override { return m_ListenerSocket.load() != -1; }
    bool IsAvailable() const override { return m_ClientSocket.load() != -1; }
    void SetPort(unsigned port) override;
    unsigned GetPort() const { return m_Port.load(); }
    // Empty: any local address. Takes effect at the next start.
    void SetListenAddress(std::string address);
    // Empty: any client. Otherwise only peers with one of these IPv4 addresses.
    void SetAllowedClients(std::vector<std::string> addresses);
    void SetPublishCycleTime(unsigned milliseconds);
    void SetKinematics(std::unique_ptr<Kinematic::RobotKinematic> model) override;
    void SetCurrentPosition(DataTypes::RobotState const& state) override;
    std::array<float, 9> GetJoints(DataTypes::RobotState const& state) override;
    std::array<float, 9> Interpolate(DataTypes::RobotState const& state) override;

    // Frames and sends one message to the client; false when none is
    // connected or the frame could not be sent whole.
    bool Send(std::string const& text);
    // The receive path; public for the fuzzer and the benchmark.
    void Consume(std::string const& received);
    void Parse(std::string const& message);
    void ParsePosition(std::string const& message);
    // The position message of the last robot state.
    std::string PositionText() const;

    Interpolator& GetInterpolator() { return m_Interpolator; }
    std::size_t BufferedText() const { return m_ReceiveBuffer.size(); }

private:
    struct Position {
        float joints[9]{};
        float position[3]{};
        float orientation[3]{};
    };

    bool OpenListenerSocket();
    void CloseListenerSocket();
    void CloseClientSocket();
    void Listener();
    void Publisher();
    void PublishCurrentPosition(Position const& position);
    static std::string FormatPosition(Position const& position);
    void AcceptClient();
    bool IsAllowed(uint32_t address) const;

    unsigned m_PublishCycleTime{20};
    Position m_Current;
    std::atomic<uint64_t> m_Generation{0}; // counts the robot states handed over
    mutable std::mutex m_PositionMutex;

    std::atomic<unsigned> m_Port{3940};
    std::string m_ListenAddress;
    std::vector<uint32_t> m_AllowedClients; // network byte order
    mutable std::mutex m_SettingsMutex;
    std::mutex m_StartStopMutex;
    std::atomic<bool> m_StopFlag{true};
    std::thread m_ListenerThread;
    std::thread m_PublisherThread;
    std::string m_ReceiveBuffer;
    bool m_SkippingFrame{false}; // inside a frame too long to keep (listener thread)
    std::atomic<int> m_ListenerSocket{-1};
    std::atomic<int> m_ClientSocket{-1};
    // Sends and the closing of the client descriptor; a failed send only
    // marks the connection broken and the listener closes it.
    std::mutex m_SendMutex;
    std::atomic<bool> m_ClientBroken{false};
    Interpolator m_Interpolator;
};

} // namespace Tarvik::Network::PositionInterface
