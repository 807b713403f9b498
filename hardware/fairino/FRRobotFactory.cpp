/*
 * Chooses the controller implementation at compile time: TARVIK_FAIRINO_SDK decides which header
 * is included and which class the caller receives and owns.
 */
#include "hardware/fairino/FRRobot.h"

#ifdef TARVIK_FAIRINO_SDK
#include "hardware/fairino/sdk/FRRobotVendor.h"
#else
#include "hardware/fairino/FRRobotUnavailable.h"
#endif

namespace Tarvik::Hardware::Fairino {

std::unique_ptr<FRRobot> CreateFRRobot() {
#ifdef TARVIK_FAIRINO_SDK
    return std::make_unique<FRRobotVendor>();
#else
    return std::make_unique<FRRobotUnavailable>();
#endif
}

} // namespace Tarvik::Hardware::Fairino
