/*
 * Runs each connection attempt on a background thread and reports its outcome through two atomic
 * flags. Connect starts the thread, RunAttempt sets m_Connected and finally clears m_Connecting,
 * and Disconnect or the destructor joins the thread before closing. Joining under m_ThreadMutex
 * can not deadlock, because RunAttempt takes only the connection and the address mutex.
 */
#include "hardware/fairino/HardwareInterfaceFairino.h"

#include "foundation/Log.h"

namespace Tarvik::Hardware {

namespace {

// Re-establish a dropped controller connection: on, for 300 s, every 500 ms.
constexpr bool ReconnectEnabled = true;
constexpr int ReconnectTimeMs = 300000;
constexpr int ReconnectPeriodMs = 500;

} // namespace

HardwareInterfaceFairino::HardwareInterfaceFairino() : HardwareInterfaceFairino(Fairino::CreateFRRobot()) {}

// The handle must not be null: it is used at once and dereferenced without a check afterwards.
HardwareInterfaceFairino::HardwareInterfaceFairino(std::unique_ptr<Fairino::FRRobot> robot)
    : m_Robot(std::move(robot)) {
    // The controller library logs nothing to files of its own.
    m_Robot->LoggerInit(0, "", 5);
    m_Robot->SetLoggerLevel(1);
}

HardwareInterfaceFairino::~HardwareInterfaceFairino() {
    std::lock_guard lock(m_ThreadMutex);
    JoinAttempt();
    CloseConnection();
}

bool HardwareInterfaceFairino::Connect() {
    std::lock_guard lock(m_ThreadMutex);
    // A second call during an attempt starts nothing and still answers true.
    if (m_Connecting) {
        return true;
    }
    // A finished thread stays joinable until it is joined, and assigning to a joinable std::thread
    // terminates the program.
    JoinAttempt();
    // Set before the thread starts, otherwise a quick attempt could clear the flag first and it
    // would stay true.
    m_Connecting = true;
    m_Thread = std::thread([this] { RunAttempt(); });
    return true;
}

void HardwareInterfaceFairino::Disconnect() {
    std::lock_guard lock(m_ThreadMutex);
    JoinAttempt();
    CloseConnection();
}

std::string HardwareInterfaceFairino::GetAddress() const {
    std::lock_guard lock(m_AddressMutex);
    return m_Address;
}

void HardwareInterfaceFairino::SetAddress(std::string const& address) {
    std::lock_guard lock(m_AddressMutex);
    m_Address = address;
}

void HardwareInterfaceFairino::RunAttempt() {
    std::lock_guard lock(m_ConnectionMutex);
    if (!IsConnected()) {
        // A copy, so that SetAddress does not wait for the blocking connect call.
        std::string const address = GetAddress();
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Fairino: connecting to %s...", address);
        int const result = m_Robot->RPC(address.c_str());
        m_Robot->SetReConnectParam(ReconnectEnabled, ReconnectTimeMs, ReconnectPeriodMs);
        if (result != 0) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "Fairino: connecting failed (code %d)", result);
        } else {
            char version[Fairino::SDKVersionSize]{};
            m_Robot->GetSDKVersion(version);
            version[Fairino::SDKVersionSize - 1] = '\0';
            Log::instance()->addInternal(Logging::LogLevel::INFO, "Fairino: connected, SDK version: %s",
                                         static_cast<char const*>(version));
            // Only now: the control cycle uses the controller as soon as this is set.
            m_Connected = true;
        }
    }
    m_Connecting = false;
}

void HardwareInterfaceFairino::JoinAttempt() {
    if (m_Thread.joinable()) {
        m_Thread.join();
    }
}

void HardwareInterfaceFairino::CloseConnection() {
    // Makes a repeated Disconnect harmless, e.g. the destructor after an explicit call.
    if (!m_Connected) {
        return;
    }
    Log::addInfo("Fairino: disconnecting...");
    m_Robot->CloseRPC();
    m_Connected = false;
}

} // namespace Tarvik::Hardware
