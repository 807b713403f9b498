#pragma once
// Pieces of the tests that drive the navigation and the sensors through a
// server: a platform drive that only has to exist, and putting the
// process-wide navigation and sensor masters back to idle.

#include "navigation/NavigationMaster.h"
#include "platform/PlatformKinematic.h"
#include "sensors/SensorMaster.h"

#include <array>
#include <atomic>
#include <string>

namespace Tarvik::Test {

// A platform drive that only has to exist.
class FakePlatform : public MobilePlatform::PlatformKinematic {
public:
    int Init(std::string const&, MobilePlatform::CollisionOverrideSource*, std::string const&, float) override {
        return 0;
    }
    std::array<float, 4> InvKin(float, float, float) override { return {}; }
    void MovePlatform(float, float, float, bool) override {}
    void ReconstructPoseFromTics(float const (&)[4]) override {}
    float GetCollisionOverride() override { return 100.0f; }
    DataTypes::Pose FwdKin(float const (&)[4]) override { return {}; }
};

// The navigation and sensor masters idle: SLAM off and no map, no scan
// source, the sensors stopped and every sensor group inactive.
inline void ResetNavigationAndSensors() {
    Navigation::NavigationMaster& n = Navigation::NavigationMaster::m_Instance;
    if (n.slamActive) {
        n.ClearMap();
    }
    n.Shutdown();
    n.DeactivateSLAM();
    n.FreezeMapping(false);
    n.integrateScansIntoGrid = false;
    n.SetScanSource(nullptr);
    SensorMaster& s = SensorMaster::m_Instance;
    s.Stop();
    s.DeactivateLidar();
    for (std::atomic<bool>* flag : {&s.contourActive, &s.displayActive, &s.pointcloudActive, &s.trackSensorActive,
                                    &s.tofActive, &s.lidarActive, &s.currentActive, &s.voltageActive}) {
        *flag = false;
    }
}

} // namespace Tarvik::Test
