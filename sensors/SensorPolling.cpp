#include "sensors/SensorPolling.h"

#include "foundation/Log.h"
#include "foundation/TcpClient.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <ctime>
#include <thread>
#include <vector>

namespace Tarvik::Sensors {

namespace {

using Logging::LogLevel;
using namespace std::chrono_literals;

bool EndsReply(char const* buffer, std::size_t size, std::string const& token) {
    if (token.empty() || size < token.size()) {
        return false;
    }
    return std::search(buffer, buffer + size, token.begin(), token.end()) != buffer + size;
}

} // namespace

SecondsClock WallClockSeconds() {
    return [] { return static_cast<int64_t>(std::time(nullptr)); };
}

void PauseWhileRunning(std::atomic<bool> const& running, int ms) {
    auto const end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (running) {
        auto const now = std::chrono::steady_clock::now();
        if (now >= end) {
            return;
        }
        std::this_thread::sleep_for(std::min<std::chrono::steady_clock::duration>(end - now, 10ms));
    }
}

void RunPollingLoop(PollingSettings const& settings, std::atomic<bool>& running,
                    std::function<void(char const*, std::size_t)> const& onReply) {
    Log* const log = Log::instance();
    SecondsClock const clock = settings.clock ? settings.clock : WallClockSeconds();
    std::vector<char> buffer(ReceiveBufferSize, 0);
    TcpClient client;
    bool connected = false;
    while (running) {
        if (settings.contourMessages) {
            log->addInternal(LogLevel::INFO, "SensorClientContour %s connecting on IP %s port %d...", settings.name,
                             settings.host, settings.port);
        }
        if (!client.Connect(settings.host, settings.port)) {
            for (int step = 0; step < 50 && running; ++step) {
                PauseWhileRunning(running, 100);
            }
            client.Disconnect();
            connected = false;
            continue;
        }
        if (settings.contourMessages) {
            log->addInternal(LogLevel::INFO, "SensorClientContour %s Connection successful", settings.name);
        } else {
            log->addInternal(LogLevel::INFO, "SensorClientPointcloud %s connected to Server!", settings.name);
        }
        connected = true;
        int64_t lastReply = clock();
        int outstanding = 0;
        std::size_t filled = 0;
        while (running && connected) {
            if (clock() > lastReply + 4) {
                if (settings.contourMessages) {
                    log->addInternal(LogLevel::WARN, "SensorClientContour timeout");
                }
                break;
            }
            if (outstanding == 0) {
                client.Send("REQUEST");
                outstanding = 1;
            }
            bool answered = false;
            for (int wait = 0; wait < 10 && running && client.IsConnected(); ++wait) {
                if (client.DataAvailable(100ms)) {
                    int const n = client.receive(buffer.data() + filled, static_cast<unsigned>(buffer.size() - filled),
                                                 0);
                    if (n <= 0) {
                        break; // closed or failed: the client is disconnected now
                    }
                    filled += static_cast<std::size_t>(n);
                    if (!EndsReply(buffer.data(), filled, settings.endToken) && filled < buffer.size()) {
                        continue; // the rest of the reply is still to come
                    }
                } else if (filled == 0) {
                    PauseWhileRunning(running, 100);
                    continue;
                }
                outstanding = 0;
                onReply(buffer.data(), filled);
                filled = 0;
                lastReply = clock();
                answered = true;
                PauseWhileRunning(running, 100);
                break;
            }
            if (!client.IsConnected()) {
                // The peer closed the connection: connect again at once
                // instead of failing every send and wait until the silence
                // limit has passed.
                break;
            }
            if (!answered && running && settings.contourMessages) {
                log->addInternal(LogLevel::INFO, "SensorClientContour: no data available!");
            }
        }
        client.Disconnect();
        connected = false;
    }
    running = false;
    client.Disconnect();
}

} // namespace Tarvik::Sensors
