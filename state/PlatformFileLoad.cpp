#include "state/PlatformFileLoad.h"

#include "state/PlatformFilePath.h"
#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <exception>
#include <filesystem>
#include <system_error>

namespace Tarvik {

namespace {

LoadedPlatformFile Fail(PlatformFileLoadResult result, std::string const& line, std::string const& reason) {
    Log::addFatal(line);
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    return {result, nullptr};
}

} // namespace

LoadedPlatformFile LoadPlatformFile(std::string const& platformName, std::string const& reader,
                                    tinyxml2::XMLDocument& document) {
    std::string const leaf = std::filesystem::path(platformName).filename().string();
    std::filesystem::path path =
        StateSingleton::m_Instance.rootPath / "Data" / "MobilePlatforms" / (platformName + "/" + leaf + ".xml");
    bool inside = true;
    std::error_code error;
    try {
        // The one file the drive, the sensors and the navigation read; a
        // missing one is reported by the platform's own folder, something
        // else in the file's place (a folder) by its own name.
        std::filesystem::path const found = PlatformFilePath(platformName);
        if (std::filesystem::symlink_status(found, error).type() != std::filesystem::file_type::not_found) {
            path = found;
        }
    } catch (std::exception const&) {
        inside = false; // a name leaving the platforms folder names no platform file
    }
    if (!inside || !std::filesystem::is_regular_file(path, error)) {
        bool const other = inside && std::filesystem::exists(path, error);
        return Fail(PlatformFileNotFound,
                    reader + ": could not find platform ini file: " + path.string() + (other ? " is no file" : ""),
                    "101 Platform Ini file not found");
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return Fail(PlatformFileNotValid,
                    reader + ": could not read platform ini file XML code correctly: " + path.string(),
                    "102 Platform Ini file not valid");
    }
    tinyxml2::XMLElement* const platform = document.FirstChildElement("MobilePlatform");
    if (platform == nullptr) {
        return Fail(PlatformFileNoPlatform, reader + ": line MobilePlatform not found in platform file!",
                    "103 Platform Ini file not complete");
    }
    return {PlatformFileLoaded, platform};
}

} // namespace Tarvik
