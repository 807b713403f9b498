#pragma once
// Reading a mobile-platform file: where it lies, loading it, and the
// failures that stop the drive's set-up.

#include <tinyxml2.h>

#include <filesystem>
#include <string>

namespace Tarvik::MobilePlatform::PlatformFile {

// The result codes of a drive's Init.
enum Result : int { Loaded = 0, NotFound = 2, NotValid = 3, NoRoot = 4, NoDrive = 5, Incomplete = 6 };

// The platform's file below Data/MobilePlatforms (app/state/PlatformFilePath.h);
// empty when the name leaves that folder.
std::filesystem::path PathOf(std::string const& platformName);

// Logs `fatalLine` at FATAL, records the failure's reason and puts the system
// into its serious failure mode; returns `code`.
int Fail(int code, std::string const& fatalLine);

// Loads the file into `document`: Loaded, NotFound or NotValid (failure
// already reported).
int Load(std::filesystem::path const& path, tinyxml2::XMLDocument& document);

// A geometry value that the drive can divide by: finite and positive.
bool UsableLength(double value);

} // namespace Tarvik::MobilePlatform::PlatformFile
