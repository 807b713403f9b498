#pragma once
// The owner of localisation and mapping of a mobile platform. This build has
// no navigation yet: no navigation thread runs and the platform file's SLAM
// part is left as it is.

#include <atomic>
#include <string>

namespace Tarvik::Navigation {

class NavigationMaster {
public:
    // Stops the navigation thread and clears the SLAM buffers.
    void Shutdown();
    // Writes the current SLAM parameters back into the platform file.
    void UpdateConfiguration(std::string const& platformFile);

    std::atomic<bool> running{false};
    bool slamActive{false};

    static NavigationMaster m_Instance;
};

} // namespace Tarvik::Navigation
