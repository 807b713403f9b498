#include "sensors/SensorClientDisplay.h"

#include "app/state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/TcpClient.h"
#include "sensors/ReplyWait.h"
#include "sensors/TextScan.h"

#include <chrono>
#include <cstring>

namespace Tarvik::Sensors {

using namespace std::chrono_literals;
using Logging::LogLevel;

namespace {

constexpr std::size_t ReceiveSize = 8192;

int64_t WallClockSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

} // namespace

SensorClientDisplay::SensorClientDisplay() : SensorClientDisplay(WallClockSeconds) {}

SensorClientDisplay::SensorClientDisplay(SecondsClock clock, MessageSource messages)
    : m_Clock(std::move(clock)), m_Messages(std::move(messages)) {
    if (!m_Messages) {
        m_Messages = [](std::string* out) { return StateSingleton::m_Instance.DisplayGetMessage(out); };
    }
}

SensorClientDisplay::~SensorClientDisplay() { Stop(); }

int SensorClientDisplay::Init(std::string const& clientName, std::string const& address, int port) {
    std::lock_guard<std::mutex> lock(textMutex);
    name = clientName;
    serverAddress = address;
    serverPort = port;
    return 0;
}

void SensorClientDisplay::Start() {
    if (running) {
        return;
    }
    if (mainThread.joinable()) {
        mainThread.join();
    }
    m_Stop.Reset();
    running = true;
    mainThread = std::thread([this] { MainLoop(); });
}

void SensorClientDisplay::Stop() {
    std::string clientName;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        clientName = name;
    }
    Log::instance()->addInternal(LogLevel::INFO, "SensorClientDisplay %s stopping", clientName);
    running = false;
    m_Stop.Raise();
    if (mainThread.joinable()) {
        mainThread.join();
    }
}

void SensorClientDisplay::SetErrorState(std::string text) {
    std::lock_guard<std::mutex> lock(textMutex);
    errorState = std::move(text);
}

void SensorClientDisplay::SetMotionMode(std::string text) {
    std::lock_guard<std::mutex> lock(textMutex);
    motionMode = std::move(text);
}

int32_t SensorClientDisplay::GetVoltageMV() {
    std::lock_guard<std::mutex> lock(dataMutex);
    return voltageMV;
}

int32_t SensorClientDisplay::GetSecondValue() {
    std::lock_guard<std::mutex> lock(dataMutex);
    return secondValue;
}

int SensorClientDisplay::ParseMessage(char const* text, int length) {
    int32_t first = 0;
    int32_t second = 0;
    if (text != nullptr && length > 0) {
        std::string reply(text, std::min(static_cast<std::size_t>(length), ReceiveSize));
        reply.resize(std::strlen(reply.c_str()));
        char const* p = reply.c_str();
        if (TextScan::Literal(p, "DisplaySTART") && TextScan::Int(p, 10, first)) {
            TextScan::Int(p, 10, second);
        }
    }
    std::lock_guard<std::mutex> lock(dataMutex);
    voltageMV = first;
    secondValue = second;
    return 0;
}

void SensorClientDisplay::MainLoop() {
    Log* const log = Log::instance();
    connected = false;
    {
        std::lock_guard<std::mutex> lock(dataMutex);
        voltageMV = -1;
        secondValue = -1;
    }
    while (running) {
        std::string clientName;
        std::string address;
        int port = 0;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            clientName = name;
            address = serverAddress;
            port = serverPort;
        }
        log->addInternal(LogLevel::INFO, "SensorClientDisplay %s connecting on IP %s port %d...", clientName, address,
                         port);
        TcpClient client;
        if (!client.Connect(address, port)) {
            for (int i = 0; i < 50 && running; ++i) {
                if (m_Stop.WaitFor(100ms)) {
                    break;
                }
            }
            client.Disconnect();
            connected = false;
            continue;
        }
        log->addInternal(LogLevel::INFO, "SensorClientDisplay %s Connection successful!", clientName);
        connected = true;
        int64_t lastReply = m_Clock();
        while (running && connected) {
            if (m_Clock() - lastReply > 4) {
                break;
            }
            std::string message;
            if (m_Messages(&message)) {
                if (!client.Send("MSG " + message)) {
                    break;
                }
                m_Stop.WaitFor(10ms);
            }
            std::string request;
            {
                std::lock_guard<std::mutex> lock(textMutex);
                request = "REQ " + motionMode + " " + errorState;
            }
            if (!client.Send(request)) {
                break;
            }
            ReplyWaitResult const result = AwaitReply(
                client, "DisplayEND", ReceiveSize,
                [&](std::string const& reply) {
                    ParseMessage(reply.c_str(), static_cast<int>(reply.size()));
                    lastReply = m_Clock();
                },
                m_Stop, running);
            if (result == ReplyWaitResult::Closed) {
                break;
            }
        }
        client.Disconnect();
        connected = false;
    }
}

} // namespace Tarvik::Sensors
