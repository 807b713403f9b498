#pragma once
// The simulated protocol lives in hardware/simulation/; this header keeps the
// include path that its users have.

#include "hardware/simulation/HardwareProtocolSimulation.h"
