// The action stream's costs: one writer pass over an empty queue with 100
// saved user-interface elements of which none is new (every 5 ms for every
// stream), and a function call started from the control cycle, also while
// the stream's writer is blocked in a write.

#include "apps/App.h"
#include "apps/AppManager.h"

#include <benchmark/benchmark.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace {

using Tarvik::Apps::App;
using Tarvik::Apps::AppManager;

std::shared_ptr<App> AppWithElements(int count) {
    auto app = std::make_shared<App>("bench", "1", "/tmp");
    App::UiXmlState ui;
    ui.document = std::make_shared<tinyxml2::XMLDocument>();
    std::string xml = "<ui>";
    for (int i = 0; i < count; ++i) {
        xml += "<textbox name=\"e" + std::to_string(i) + "\"/>";
    }
    ui.document->Parse((xml + "</ui>").c_str());
    app->SetUiState(std::move(ui));
    for (int i = 0; i < count; ++i) {
        tarvikapp::AppUIElement change;
        change.set_element_name("e" + std::to_string(i));
        change.mutable_state()->mutable_textfield_state()->set_current_text("v");
        app->SaveUIChange(change);
    }
    return app;
}

void BM_WriterPassNothingNew(benchmark::State& state) {
    auto const app = AppWithElements(100);
    App::LastSentMap lastSent;
    std::mutex uiLock;
    int written = 0;
    auto const write = [&](tarvikapp::Event const&) { ++written; };
    app->ConnectStream(1);
    AppManager::ActionWriterPass(*app, 1, lastSent, uiLock, write); // the stream has every element now
    written = 0;
    for (auto _ : state) {
        AppManager::ActionWriterPass(*app, 1, lastSent, uiLock, write);
    }
    if (written != 0) {
        state.SkipWithError("an element was sent again");
    }
    app->DisconnectStream(1);
}
BENCHMARK(BM_WriterPassNothingNew);

// A call started on the cycle thread; the stream's other call is answered at
// once, so the queue stays short. With `blocked` the writer is stuck in a write.
void StartCalls(benchmark::State& state, bool blocked) {
    auto const app = std::make_shared<App>("bench", "1", "/tmp");
    app->ConnectStream(1);
    std::mutex gate;
    std::condition_variable released;
    bool open = !blocked;
    std::atomic<bool> inWrite{false};
    std::thread writer;
    // The call the writer is stuck delivering stays alive meanwhile.
    auto const first = std::make_shared<tarvikapp::AppFunction>();
    if (blocked) {
        app->StartAppFunction(first, [](App::AppFunctionResult, std::string const&) {});
        writer = std::thread([&] {
            App::LastSentMap lastSent;
            std::mutex uiLock;
            AppManager::ActionWriterPass(*app, 1, lastSent, uiLock, [&](tarvikapp::Event const&) {
                inWrite = true;
                std::unique_lock lock(gate);
                released.wait(lock, [&] { return open; });
            });
        });
        while (!inWrite) {
            std::this_thread::yield();
        }
    }
    auto const call = std::make_shared<tarvikapp::AppFunction>();
    call->set_name("grip");
    call->add_parameters()->set_double_value(1.0);
    for (auto _ : state) {
        App::CallId const id = app->StartAppFunction(call, [](App::AppFunctionResult, std::string const&) {});
        state.PauseTiming();
        app->FunctionIsDone(id);
        state.ResumeTiming();
    }
    {
        std::lock_guard lock(gate);
        open = true;
    }
    released.notify_all();
    if (writer.joinable()) {
        writer.join();
    }
    app->DisconnectStream(1);
}

void BM_StartAppFunction(benchmark::State& state) { StartCalls(state, false); }
BENCHMARK(BM_StartAppFunction);

void BM_StartAppFunctionWhileTheWriterIsBlocked(benchmark::State& state) { StartCalls(state, true); }
BENCHMARK(BM_StartAppFunctionWhileTheWriterIsBlocked);

} // namespace
