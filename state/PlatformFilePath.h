#pragma once
// Where the file of a mobile platform lies. The project's platform name may
// name the file itself below Data/MobilePlatforms ("Rover" for Rover.xml,
// "Rover/Rover" for Rover/Rover.xml) or the platform's own folder ("Rover"
// for Rover/Rover.xml). The drive, the sensors, the navigation and the
// project writer all read and write the one file this finds.

#include <filesystem>
#include <string>

namespace Tarvik {

// "<name>.xml" when that file exists or neither exists, else
// "<name>/<last part of name>.xml" when that one does. Resolved below
// Data/MobilePlatforms; throws Filesystem::PathOutsideFolderException when
// the name leaves that folder.
std::filesystem::path PlatformFilePath(std::string const& name);

} // namespace Tarvik
