/*
 * Turns a robot ini that is missing or unparsable into a stop of the whole system: Load looks for
 * the file first and parses it second, and each refusal passes through Fail before false is
 * returned.
 */
#include "hardware/ProtocolIni.h"

#include "state/StateSingleton.h"

#include <tinyxml2.h>

#include <filesystem>
#include <system_error>

namespace Tarvik::Hardware::ProtocolIni {

void Fail(std::string const& reason, std::string const& line, Logging::LogLevel level) {
    Log::instance()->addInternal(level, line);
    // The reason is set before the mode, so whoever sees SERIOUS_FAIL finds the matching reason
    // already recorded.
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL);
}

bool Load(tinyxml2::XMLDocument& document, std::string const& path, std::string const& owner,
          std::string const& notFoundReason, std::string const& notValidReason, Logging::LogLevel level) {
    std::error_code error;
    // With the error_code overload a failed lookup counts as not available instead of throwing; a
    // directory is refused here too.
    if (!std::filesystem::is_regular_file(path, error)) {
        Fail(notFoundReason, owner + ": File " + path + " not available!", level);
        return false;
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        Fail(notValidReason, owner + ": could not read ini correctly: " + path, level);
        return false;
    }
    return true;
}

} // namespace Tarvik::Hardware::ProtocolIni
