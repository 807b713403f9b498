#pragma once
// Loading a mobile platform's file for a reader of one of its sections: the
// file found by PlatformFilePath, read as XML and checked for its
// MobilePlatform root. A failure is a serious failure of the system.

#include <tinyxml2.h>

#include <cstdint>
#include <string>

namespace Tarvik {

// What LoadPlatformFile returns: 0 or the reader's result for the failure.
enum PlatformFileLoadResult : int32_t {
    PlatformFileLoaded = 0,
    PlatformFileNotFound = 2,  // "101 Platform Ini file not found"
    PlatformFileNotValid = 3,  // "102 Platform Ini file not valid"
    PlatformFileNoPlatform = 4 // "103 Platform Ini file not complete"
};

struct LoadedPlatformFile {
    PlatformFileLoadResult result{PlatformFileLoaded};
    tinyxml2::XMLElement* platform{nullptr}; // the MobilePlatform element when loaded
};

// Loads the platform's file into `document`. The file is the one
// PlatformFilePath finds when it exists, else Data/MobilePlatforms/
// <name>/<name>.xml (the path the messages name); a name leaving the
// platforms folder finds none. On a failure it logs at FATAL, prefixed with
// `reader` ("<reader>: could not find platform ini file: <path>",
// "<reader>: could not read platform ini file XML code correctly: <path>",
// "<reader>: line MobilePlatform not found in platform file!"), stores the
// reason and SERIOUS_FAIL and returns the failure's result.
LoadedPlatformFile LoadPlatformFile(std::string const& platformName, std::string const& reader,
                                    tinyxml2::XMLDocument& document);

} // namespace Tarvik
