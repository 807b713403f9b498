/*
 * Runs a request loop on a background thread that sends operator messages and the current mode and
 * error texts, and stores two numbers from the reply. MainLoop supplies the steps as lambdas and
 * RunRequestLoop drives them. Texts and address are guarded by textMutex, the parsed numbers by
 * dataMutex, so setters and getters can be called while the loop runs.
 */
#include "sensors/SensorClientDisplay.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/TcpClient.h"
#include "sensors/RequestLoop.h"
#include "sensors/SensorThread.h"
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
    // Calling an empty std::function would throw, so the system state's queue takes its place.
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
    StartSensorLoop(mainThread, running, m_Stop, [this] { MainLoop(); });
}

void SensorClientDisplay::Stop() {
    // The name is copied in its own block so that textMutex is free during StopSensorLoop: the
    // loop's server and request steps take it too.
    std::string clientName;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        clientName = name;
    }
    Log::instance()->addInternal(LogLevel::INFO, "SensorClientDisplay %s stopping", clientName);
    StopSensorLoop(mainThread, running, m_Stop);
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
        // Copies at most ReceiveSize bytes and cuts at the first zero byte, so the scan works on
        // one terminated string.
        std::string reply(text, std::min(static_cast<std::size_t>(length), ReceiveSize));
        reply.resize(std::strlen(reply.c_str()));
        char const* p = reply.c_str();
        // "DisplaySTART 24100 7 DisplayEND" gives 24100 and 7. Without the start word or the first
        // number, the second is not tried.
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
        // Clears the values of an earlier run, so they cannot pass for current ones before the
        // first reply.
        std::lock_guard<std::mutex> lock(dataMutex);
        voltageMV = -1;
        secondValue = -1;
    }
    std::string clientName;
    RequestLoop loop;
    // Reads the settings on each call, so an Init during the loop is picked up at the next one.
    // clientName is kept for the message in the connected step.
    loop.server = [&] {
        RequestLoop::Server server;
        {
            std::lock_guard<std::mutex> lock(textMutex);
            clientName = name;
            server = {serverAddress, serverPort};
        }
        log->addInternal(LogLevel::INFO, "SensorClientDisplay %s connecting on IP %s port %d...", clientName,
                         server.address, server.port);
        return server;
    };
    loop.connected = [&] {
        log->addInternal(LogLevel::INFO, "SensorClientDisplay %s Connection successful!", clientName);
    };
    // One call passes on at most one operator message, in a send of its own; false reports that
    // the send failed.
    loop.beforeRequest = [this](TcpClient& client) {
        std::string message;
        if (m_Messages(&message)) {
            if (!client.Send("MSG " + message)) {
                return false;
            }
            m_Stop.WaitFor(10ms);
        }
        return true;
    };
    // Built from the texts set last; until a setter is called, the request is "REQ na na".
    loop.request = [this] {
        std::lock_guard<std::mutex> lock(textMutex);
        return "REQ " + motionMode + " " + errorState;
    };
    loop.endToken = "DisplayEND";
    // ParseMessage cuts at the same size, so the two limits belong together.
    loop.replySize = ReceiveSize;
    loop.parse = [this](std::string const& reply) { ParseMessage(reply.c_str(), static_cast<int>(reply.size())); };
    loop.clock = m_Clock;
    RunRequestLoop(loop, running, connected, m_Stop);
}

} // namespace Tarvik::Sensors
