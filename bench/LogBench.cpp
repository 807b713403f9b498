// Cost of a log line on the calling thread: the control cycle logs through the
// same path, so formatting and the flushed file write are what it pays.
#include "foundation/Log.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace {

using Tarvik::Log;
using Tarvik::Logging::LogLevel;

void BM_FormatToOvixRing(benchmark::State& state) {
    auto ovix = std::make_shared<Tarvik::Logging::OvixLogWriter>();
    Log log({ovix}, ovix);
    for (auto _ : state) {
        log.addInternal(LogLevel::INFO, "axis %d at %.3f mm, %s", 3, 12.5f, std::string("moving"));
    }
}
BENCHMARK(BM_FormatToOvixRing);

void BM_DroppedBelowMinimum(benchmark::State& state) {
    auto ovix = std::make_shared<Tarvik::Logging::OvixLogWriter>();
    Log log({ovix}, ovix);
    for (auto _ : state) {
        log.addInternal(static_cast<LogLevel>(-1), "axis %d at %.3f mm", 3, 12.5f);
    }
}
BENCHMARK(BM_DroppedBelowMinimum);

// One flushed line per call, with a rotation every 10000 lines.
void BM_FileWriterLine(benchmark::State& state) {
    namespace fs = std::filesystem;
    std::string dir = (fs::temp_directory_path() / "tarvik-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
        state.SkipWithError("mkdtemp failed");
        return;
    }
    auto const old = fs::current_path();
    fs::current_path(dir);
    {
        Tarvik::Logging::FileLogWriter writer;
        std::string const message = "Cycle overrun: 1234 us";
        for (auto _ : state) {
            writer.Write(message, LogLevel::WARN);
        }
    }
    fs::current_path(old);
    fs::remove_all(dir);
}
BENCHMARK(BM_FileWriterLine);

} // namespace
