// The Tarvik program with a fault in its start-up, for the whole-program
// tests: once the start-up has enabled the app "Linger" and its process
// runs, the next wait of the robot master on the main thread (the first
// step of finishing its initialisation) throws. Everything else is the
// normal program, so the test sees what an exception during the start-up
// leaves behind once the apps have started.

#include "app/ProgramEntry.h"
#include "apps/AppManager.h"
#include "motion/RobotMaster.h"

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

std::string ReadText(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// True when a child of this process runs a program whose command line holds `word`.
bool ChildRuns(std::string const& word) {
    std::error_code error;
    for (auto const& entry : std::filesystem::directory_iterator("/proc", error)) {
        std::string const stat = ReadText(entry.path() / "stat");
        std::size_t const close = stat.rfind(')');
        if (close == std::string::npos || close + 2 >= stat.size()) {
            continue;
        }
        std::istringstream fields(stat.substr(close + 2));
        char state = 0;
        pid_t parent = 0;
        fields >> state >> parent;
        if (parent == ::getpid() && state != 'Z' && ReadText(entry.path() / "cmdline").find(word) != std::string::npos) {
            return true;
        }
    }
    return false;
}

// True once the Linger app is enabled and, within a generous limit, its process runs.
bool LingerRuns() {
    Tarvik::Apps::AppManager* const apps = Tarvik::Apps::AppManager::m_instance.get();
    std::shared_ptr<Tarvik::Apps::App> const linger = apps != nullptr ? apps->GetApp("Linger") : nullptr;
    if (linger == nullptr || !linger->IsRunning()) {
        return false;
    }
    auto const end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!ChildRuns("linger.py") && std::chrono::steady_clock::now() < end) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

} // namespace

int main(int argc, char* argv[]) {
    std::thread::id const mainThread = std::this_thread::get_id();
    return Tarvik::RunProgram(argc, argv, [mainThread](Tarvik::RobotMaster& robot) {
        auto const thrown = std::make_shared<std::atomic<bool>>(false);
        robot.sleepFor = [mainThread, thrown, sleep = robot.sleepFor](std::chrono::milliseconds time) {
            if (std::this_thread::get_id() == mainThread && !thrown->load() && LingerRuns()) {
                thrown->store(true);
                throw std::runtime_error("start-up fault of the test program");
            }
            sleep(time);
        };
    });
}
