// Ovix server: the cost of one main-loop pass of status fan-out to five
// clients on a 4 ms robot, and the round trip of one command on loopback.

#include "interface/OvixServerManager.h"
#include "interface/tests/OvixTestSupport.h"

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

namespace {

using Tarvik::Test::OvixSystem;
using Tarvik::Test::OvixTestClient;

// Five connected clients whose frames are read (and dropped) on one thread.
struct FiveReadingClients {
    explicit FiveReadingClients(OvixSystem& system) {
        for (int i = 0; i < 5; ++i) {
            clients.push_back(system.Connect());
        }
        reader = std::thread([this] {
            char buffer[65536];
            while (!done) {
                for (auto& client : clients) {
                    while (::recv(client->Fd(), buffer, sizeof(buffer), MSG_DONTWAIT) > 0) {
                    }
                }
                std::this_thread::sleep_for(std::chrono::microseconds(200));
            }
        });
    }
    ~FiveReadingClients() {
        done = true;
        reader.join();
    }
    std::vector<std::unique_ptr<OvixTestClient>> clients;
    std::atomic<bool> done{false};
    std::thread reader;
};

void BM_StatusFanOutToFiveClients(benchmark::State& state) {
    OvixSystem system;
    FiveReadingClients clients(system);
    for (auto _ : state) {
        system.Tick(); // one 4 ms control cycle of the simulated arm
        system.Publish();
    }
    state.SetLabel("one control cycle and one publishing pass to 5 clients");
}
BENCHMARK(BM_StatusFanOutToFiveClients)->Unit(benchmark::kMicrosecond);

void BM_CommandRoundTrip(benchmark::State& state) {
    OvixSystem system;
    auto client = system.Connect();
    int id = 0;
    for (auto _ : state) {
        ++id;
        client->Send(id, "CMD GetVersion");
        auto const reply = client->WaitForText("INFO Version Tarvik 15001");
        if (!reply) {
            state.SkipWithError("no reply");
            break;
        }
    }
}
BENCHMARK(BM_CommandRoundTrip)->Unit(benchmark::kMicrosecond);

} // namespace
