#pragma once
// What every protocol's reader of its robot ini sections shares: the failure
// that stops the set-up, and the loading of the file.

#include "foundation/Log.h"

#include <string>

namespace tinyxml2 {
class XMLDocument;
} // namespace tinyxml2

namespace Tarvik::Hardware::ProtocolIni {

// The most robot joints a robot ini may name: the modules of one CAN bus
// (standard identifiers, 16 apart). A larger count is refused like a missing
// one instead of making millions of modules.
constexpr int MaxJoints = 128;

// Logs `line` at `level`, records `reason` as the system's failure reason and
// puts the system into its serious-failure mode.
void Fail(std::string const& reason, std::string const& line, Logging::LogLevel level = Logging::LogLevel::FATAL);

// Loads the robot ini file `path` into `document`. A file that is not there
// fails with `notFoundReason` and "<owner>: File <path> not available!", one
// that is no readable XML with `notValidReason` and "<owner>: could not read
// ini correctly: <path>", both logged at `level`; false then.
bool Load(tinyxml2::XMLDocument& document, std::string const& path, std::string const& owner,
          std::string const& notFoundReason, std::string const& notValidReason,
          Logging::LogLevel level = Logging::LogLevel::FATAL);

} // namespace Tarvik::Hardware::ProtocolIni
