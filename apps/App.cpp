#include "apps/App.h"

namespace Tarvik::Apps {

App::App(std::string name, std::string version, std::filesystem::path folder)
    : m_name(std::move(name)), m_version(std::move(version)), m_folder(std::move(folder)) {}

void App::Start() { m_running = true; }

void App::Stop() { m_running = false; }

} // namespace Tarvik::Apps
