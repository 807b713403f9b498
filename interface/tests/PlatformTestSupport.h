#pragma once
// Pieces of the tests that drive the navigation and the sensors through a
// server: a platform drive that only has to exist, and putting the
// process-wide navigation and sensor masters back to idle.

#include "navigation/NavigationMaster.h"
#include "platform/PlatformKinematic.h"
#include "sensors/SensorMaster.h"

#include <array>
#include <atomic>
#include <cstdint>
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

// The global search's acceptance ratios back at the values it starts with:
// a new SLAM configuration leaves them as a client set them.
inline void RestoreAcceptanceRatios(Navigation::NavigationMaster& n) {
    int32_t unused = 0;
    int32_t slamParticles = 0;
    int32_t searchParticles = 0;
    int32_t minPoints = 0;
    std::array<float, 15> f{};
    n.GetSLAMParameters(unused, slamParticles, searchParticles, f[0], minPoints, f[1], f[2], f[3], f[4], f[5], f[6],
                        f[7], f[8], f[9], f[10], f[11], f[12], f[13], f[14]);
    float const lower = 0.5f;
    float const upper = 0.99f;
    if (f[13] != lower || f[14] != upper) {
        n.SetSLAMParameters(unused, slamParticles, searchParticles, f[0], minPoints, f[1], f[2], f[3], f[4], f[5], f[6],
                            f[7], f[8], f[9], f[10], f[11], f[12], lower, upper);
    }
}

// The navigation and sensor masters idle: SLAM off and no map, no scan
// source, the sensors stopped and every sensor group inactive, the contour
// simulation at the origin; no pose or scan of an earlier step waits to be
// taken, and the SLAM parameters that a new configuration keeps are at their
// start values.
inline void ResetNavigationAndSensors() {
    Navigation::NavigationMaster& n = Navigation::NavigationMaster::m_Instance;
    if (n.slamActive) {
        n.ClearMap();
    }
    n.Shutdown();
    DataTypes::Pose pose;
    n.GetSensorPose(pose);
    Navigation::NavigationMaster::PointList scan;
    n.GetLatestScan(scan);
    RestoreAcceptanceRatios(n);
    n.DeactivateSLAM();
    n.FreezeMapping(false);
    n.integrateScansIntoGrid = false;
    n.SetScanSource(nullptr);
    SensorMaster& s = SensorMaster::m_Instance;
    s.Stop();
    // The contour simulation casts from the pose the last platform cycle gave it.
    s.UpdatePose(DataTypes::Pose());
    s.DeactivateLidar();
    for (std::atomic<bool>* flag : {&s.contourActive, &s.displayActive, &s.pointcloudActive, &s.trackSensorActive,
                                    &s.tofActive, &s.lidarActive, &s.currentActive, &s.voltageActive}) {
        *flag = false;
    }
}

} // namespace Tarvik::Test
