#pragma once
// One installed app. An app is enabled exactly while its run flag is set.
// This build has no app processes yet: starting an app only sets the flag.

#include <atomic>
#include <filesystem>
#include <string>

namespace Tarvik::Apps {

class App {
public:
    App(std::string name, std::string version, std::filesystem::path folder);

    // Sets the run flag (the app's processes are supervised once they exist).
    void Start();
    // Clears the run flag.
    void Stop();
    bool IsRunning() const { return m_running; }

    std::string m_name;
    std::string m_version;
    std::filesystem::path m_folder;
    bool m_splitScreen{false};
    std::atomic<bool> m_running{false};
};

} // namespace Tarvik::Apps
