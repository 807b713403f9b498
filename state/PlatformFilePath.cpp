/*
 * Maps a platform name to its XML file by testing two candidates below Data/MobilePlatforms in a
 * fixed order, the direct file before the one in a folder.
 */
#include "state/PlatformFilePath.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"

#include <system_error>

namespace Tarvik {

std::filesystem::path PlatformFilePath(std::string const& name) {
    std::filesystem::path const folder = StateSingleton::m_Instance.rootPath / "Data" / "MobilePlatforms";
    std::filesystem::path const asFile = Filesystem::ResolveBelow(folder, name + ".xml");
    std::error_code error;
    if (std::filesystem::is_regular_file(asFile, error)) {
        return asFile;
    }
    // For "Lab/Rover" the leaf is "Rover", which makes the second candidate "Lab/Rover/Rover.xml".
    std::string const leaf = std::filesystem::path(name).filename().string();
    std::filesystem::path const inFolder = Filesystem::ResolveBelow(folder, name + "/" + leaf + ".xml");
    if (std::filesystem::is_regular_file(inFolder, error)) {
        return inFolder;
    }
    return asFile;
}

} // namespace Tarvik
