#pragma once
// The per-cycle dynamic state of up to nine joints that the dynamics monitor
// keeps: commanded and measured positions and velocities, the model's and
// the measured joint forces with their moving averages, and the per-axis
// configuration of the collision stop and the force jog.
//
// Positions in degrees, velocities in degrees per second, currents in mA.

#include "foundation/FilterAverage.h"

#include <chrono>

namespace Tarvik::Dynamics {

using SystemClock = std::chrono::system_clock;

struct DynamicState {
    static constexpr int JointCount = 9;
    static constexpr int DefaultWindow = 5;

    DynamicState();

    // At least two updates since the start.
    bool get_IsDataValid() const { return updateCount > 1; }

    SystemClock::time_point time;
    double positions[JointCount]{};
    double velocities[JointCount]{};
    double measuredPositions[JointCount]{};
    double measuredVelocities[JointCount]{};
    double modelForces[JointCount]{};
    double measuredForces[JointCount]{};
    double currents[JointCount]{};
    double ScaleCurrToForce[JointCount]{};
    DataTypes::FilterAverage modelForceFilters[JointCount];
    DataTypes::FilterAverage measuredForceFilters[JointCount];
    DataTypes::FilterAverage currentFilters[JointCount];
    DataTypes::FilterAverage jogFilters[JointCount];
    double MinJogForce[JointCount]{};
    double JogScale[JointCount]{};
    double MaxJog[JointCount]{};
    double StopForce[JointCount]{};
    bool JogEnabled[JointCount]{};
    bool StopEnabled[JointCount]{};
    double potentialEnergy{0.0};
    double kineticEnergy{0.0};
    int updateCount{0}; // counted up to 2
};

} // namespace Tarvik::Dynamics
