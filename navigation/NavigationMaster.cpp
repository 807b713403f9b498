#include "navigation/NavigationMaster.h"

#include "foundation/Log.h"

namespace Tarvik::Navigation {

NavigationMaster NavigationMaster::m_Instance;

void NavigationMaster::Shutdown() { running = false; }

void NavigationMaster::UpdateConfiguration(std::string const& platformFile) {
    Log::instance()->addInternal(Logging::LogLevel::DEBUG,
                                 "NavigationMaster: no SLAM configured, SLAM part of %s left unchanged", platformFile);
}

} // namespace Tarvik::Navigation
