#pragma once
// The one place through which the system reaches the sensors of a mobile
// platform. This build has no sensors yet: the loop never runs and the
// platform file's sensor part is left as it is.

#include <atomic>
#include <string>

namespace Tarvik {

class SensorMaster {
public:
    // Stops the sensor loop and every sensor thread.
    void Stop();
    // Rewrites the sensor part of the platform file.
    void Configure(std::string const& platformFile);

    bool contourActive{false};
    bool lidarActive{false};
    bool pointcloudActive{false};
    std::atomic<bool> running{false};

    static SensorMaster m_Instance;
};

} // namespace Tarvik
