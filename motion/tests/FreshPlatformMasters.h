#pragma once
// The process-wide navigation and sensor masters of the robot master's
// platform tests, put back as a process that has set up no platform has
// them. A platform set up by an earlier test in the same process leaves its
// contour simulation running, with a scan cast into that test's map from
// that test's pose waiting to be taken, and its navigation configured: the
// next test's first cycle would take that scan as its own.

#include "navigation/NavigationMaster.h"
#include "sensors/SensorMaster.h"

#include <new>

namespace Tarvik::Test {

// No sensor configured, no sensor thread running and no range scan. Its
// construction binds no port and starts no thread.
inline void FreshSensorMaster() {
    SensorMaster& sensors = SensorMaster::m_Instance;
    sensors.~SensorMaster(); // stops and joins whatever an earlier test started
    new (&sensors) SensorMaster();
}

// The navigation thread ended, SLAM off, no map, no scan source and no pose
// or scan waiting, every parameter at its start value; then a fresh sensor
// master. The navigation goes first, since its thread reads the sensors.
inline void FreshNavigationAndSensors() {
    Navigation::NavigationMaster& navigation = Navigation::NavigationMaster::m_Instance;
    navigation.~NavigationMaster(); // stops and joins its thread
    new (&navigation) Navigation::NavigationMaster();
    FreshSensorMaster();
}

// Fresh masters for the test and again after it, so that no thread the test
// started runs on into later tests.
class FreshPlatformMasters {
public:
    FreshPlatformMasters() { FreshNavigationAndSensors(); }
    ~FreshPlatformMasters() { FreshNavigationAndSensors(); }
    FreshPlatformMasters(FreshPlatformMasters const&) = delete;
    FreshPlatformMasters& operator=(FreshPlatformMasters const&) = delete;
};

} // namespace Tarvik::Test
