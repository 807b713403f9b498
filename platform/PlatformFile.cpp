#include "platform/PlatformFile.h"

#include "app/state/PlatformFilePath.h"
#include "app/state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <cmath>
#include <system_error>

namespace Tarvik::MobilePlatform::PlatformFile {

std::filesystem::path PathOf(std::string const& platformName) {
    try {
        return PlatformFilePath(platformName);
    } catch (std::exception const&) {
        return {};
    }
}

int Fail(int code, std::string const& fatalLine) {
    static char const* const reasons[] = {"101 Platform Ini file not found", "102 Platform Ini file not valid",
                                          "103 Platform Ini file not complete", "104 Platform Ini file not complete",
                                          "105 Platform Ini file not complete"};
    Log::addFatal(fatalLine);
    StateSingleton::SetSeriousFailReason(reasons[code - NotFound]);
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    return code;
}

int Load(std::filesystem::path const& path, tinyxml2::XMLDocument& document) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        return Fail(NotFound, "PlatformKinematic: could not find robot ini file: " + path.string());
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return Fail(NotValid, "PlatformKinematic: could not read robot ini file XML code correctly: " + path.string());
    }
    return Loaded;
}

bool UsableLength(double value) { return std::isfinite(value) && value > 0.0; }

} // namespace Tarvik::MobilePlatform::PlatformFile
