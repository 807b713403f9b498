/*
 * Implements the two calls of the handle without an SDK that do more than return a code.
 */
#include "hardware/fairino/FRRobotUnavailable.h"

#include "foundation/Log.h"

#include <cstring>
#include <string>

namespace Tarvik::Hardware::Fairino {

int FRRobotUnavailable::RPC(char const* address) {
    Log::addError(std::string("Fairino: this build has no Fairino SDK, the cobot controller at ") +
                  (address != nullptr ? address : "") + " is not available");
    return ResultCode;
}

int FRRobotUnavailable::GetSDKVersion(char* version) {
    // strncpy fills the rest with zeros but leaves the last byte alone; RunAttempt sets that one
    // itself.
    std::strncpy(version, "none", SDKVersionSize - 1);
    return 0;
}

} // namespace Tarvik::Hardware::Fairino
