#pragma once
// Reading a mobile-platform file: where it lies, loading it, and the
// failures that stop the drive's set-up.

#include <tinyxml2.h>

#include <filesystem>
#include <string>

namespace Tarvik::MobilePlatform::PlatformFile {

// The result codes of a drive's Init.
enum Result : int { Loaded = 0, NotFound = 2, NotValid = 3, NoRoot = 4, NoDrive = 5, Incomplete = 6 };

// The platform's file below Data/MobilePlatforms (state/PlatformFilePath.h);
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

// The failures of a missing attribute and of one that is not a usable
// number (Fail with Incomplete); return Incomplete.
int MissingAttribute(char const* attribute, char const* element);
int Unusable(char const* attribute, char const* element);

// A required length of the Drive element into `target`: Loaded, or the failure.
int ReadLength(tinyxml2::XMLElement const* drive, char const* name, double fallback, float& target);

// A required wheel identifier of the CANids element (which may be missing)
// into `id`: Loaded, or the failure.
int ReadCanId(tinyxml2::XMLElement const* ids, char const* name, int& id);

// The CollisionStop element: each threshold given is 0.3 m (inner) or 0.6 m
// (outer) unless the attribute's number reads, plus `halfLength`; a threshold
// not given keeps the value it has, with a warning, as does a missing element.
void ReadCollisionStop(tinyxml2::XMLElement const* root, float halfLength, float& inner, float& outer);

} // namespace Tarvik::MobilePlatform::PlatformFile
