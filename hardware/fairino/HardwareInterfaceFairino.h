#pragma once
// The bus interface of the Fairino cobot protocol. It owns the controller
// handle, opens the controller connection on a thread of its own (so that
// Connect never blocks its caller) and closes it again. The protocol calls
// every other controller operation directly on the handle.

#include "hardware/IHardwareInterface.h"
#include "hardware/fairino/FRRobot.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik::Hardware {

class HardwareInterfaceFairino : public IHardwareInterface {
public:
    // Used until the robot ini file names the controller's address.
    static constexpr char const* DefaultAddress = "192.168.58.2";

    // The handle of this build (Fairino::CreateFRRobot).
    HardwareInterfaceFairino();
    // The given handle, e.g. a simulated controller.
    explicit HardwareInterfaceFairino(std::unique_ptr<Fairino::FRRobot> robot);
    // Waits for a running attempt, then closes an open connection.
    ~HardwareInterfaceFairino() override;

    HardwareInterfaceFairino(HardwareInterfaceFairino const&) = delete;
    HardwareInterfaceFairino& operator=(HardwareInterfaceFairino const&) = delete;

    // Starts a connection attempt in the background and answers true at once;
    // IsConnected tells whether the controller is connected.
    bool Connect() override;
    // Waits for a running attempt, then closes the connection if it is open.
    void Disconnect() override;
    // True once the controller has accepted the connection, until Disconnect.
    bool IsConnected() const override { return m_Connected; }

    // The connection keeps no message dump.
    void WriteMessageDump() override {}
    unsigned int GetMessageDumpSize() const override { return 0; }
    void SetMessageDumpSize(unsigned int) override {}

    // From Connect until its attempt has ended.
    bool IsConnecting() const { return m_Connecting; }
    // The controller handle; it lives as long as this object.
    Fairino::FRRobot& GetRobot() { return *m_Robot; }

    std::string GetAddress() const;
    // Taken by the next connection attempt.
    void SetAddress(std::string const& address);

private:
    // One attempt, on the connection thread.
    void RunAttempt();
    // Joins a running or finished connection thread; m_ThreadMutex held.
    void JoinAttempt();
    // Closes an open connection; m_ThreadMutex held, no attempt running.
    void CloseConnection();

    std::unique_ptr<Fairino::FRRobot> m_Robot;
    std::atomic<bool> m_Connected{false};
    std::atomic<bool> m_Connecting{false};

    mutable std::mutex m_AddressMutex;
    std::string m_Address{DefaultAddress};

    std::mutex m_ThreadMutex; // guards m_Thread between Connect, Disconnect and the destructor
    std::thread m_Thread;
    std::mutex m_ConnectionMutex; // held by an attempt from start to end
};

} // namespace Tarvik::Hardware
