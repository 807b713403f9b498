/*
 * Finds a platform's XML file, loads it and reads single values from it for a drive's Init. A
 * required value that is missing or unusable ends in Fail, which logs the line, stores the reason
 * and switches the system to SERIOUS_FAIL, so a caller only has to pass on a code other than
 * Loaded. The collision thresholds are optional: a gap there costs a warning and the set-up goes
 * on.
 */
#include "platform/PlatformFile.h"

#include "state/PlatformFilePath.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <cmath>
#include <string>
#include <system_error>

namespace Tarvik::MobilePlatform::PlatformFile {

std::filesystem::path PathOf(std::string const& platformName) {
    // An exception from the path lookup ends here as an empty path, which Load then reports as
    // NotFound.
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
    // The table starts at NotFound, so code must lie between NotFound (2) and Incomplete (6):
    // NoDrive (5) picks index 3, the 104 text.
    StateSingleton::SetSeriousFailReason(reasons[code - NotFound]);
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
    return code;
}

int Load(std::filesystem::path const& path, tinyxml2::XMLDocument& document) {
    std::error_code error;
    if (path.empty() || !std::filesystem::is_regular_file(path, error)) {
        return Fail(NotFound, "PlatformKinematic: could not find platform file: " + path.string());
    }
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        return Fail(NotValid, "PlatformKinematic: could not read platform file XML code correctly: " + path.string());
    }
    return Loaded;
}

bool UsableLength(double value) { return std::isfinite(value) && value > 0.0; }

int MissingAttribute(char const* attribute, char const* element) {
    return Fail(Incomplete, std::string("PlatformKinematic: attribute ") + attribute + " not found in line " +
                                element + " of platform file!");
}

int Unusable(char const* attribute, char const* element) {
    return Fail(Incomplete, std::string("PlatformKinematic: attribute ") + attribute + " in line " + element +
                                " of platform file is not a usable number!");
}

int ReadLength(tinyxml2::XMLElement const* drive, char const* name, double fallback, float& target) {
    if (drive->Attribute(name) == nullptr) {
        return MissingAttribute(name, "Drive");
    }
    // The attribute exists here, so the fallback comes in only when its text does not parse as a
    // number. The target is written after the check, so a failed read leaves it as it was.
    double const value = drive->DoubleAttribute(name, fallback);
    if (!UsableLength(value)) {
        return Unusable(name, "Drive");
    }
    target = static_cast<float>(value);
    return Loaded;
}

int ReadCanId(tinyxml2::XMLElement const* ids, char const* name, int& id) {
    if (ids == nullptr || ids->Attribute(name) == nullptr) {
        return MissingAttribute(name, "CANids");
    }
    if (ids->QueryIntAttribute(name, &id) != tinyxml2::XML_SUCCESS) {
        return Unusable(name, "CANids");
    }
    return Loaded;
}

void ReadCollisionStop(tinyxml2::XMLElement const* root, float halfLength, float& inner, float& outer) {
    tinyxml2::XMLElement const* stop = root->FirstChildElement("CollisionStop");
    if (stop == nullptr) {
        Log::addWarn("PlatformKinematic: line CollisionStop not found in platform file! Using default values.");
        return;
    }
    if (stop->Attribute("InnerThreshold") != nullptr) {
        // The query leaves its target alone when the text does not parse, so 0.3 stands in then.
        // Assigning first also drops any half length the caller has already put into inner. With
        // halfLength 0.1815, a given 0.5 becomes 0.6815 and an unreadable text gives 0.4815.
        inner = 0.3f;
        stop->QueryFloatAttribute("InnerThreshold", &inner);
        inner += halfLength;
    } else {
        Log::addWarn("PlatformKinematic: Attribute \"InnerThreshold\" not found in platform file! Using default "
                     "value.");
    }
    if (stop->Attribute("OuterThreshold") != nullptr) {
        outer = 0.6f;
        stop->QueryFloatAttribute("OuterThreshold", &outer);
        outer += halfLength;
    } else {
        Log::addWarn("PlatformKinematic: Attribute \"OuterThreshold\" not found in platform file! Using default "
                     "value.");
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "PlatformKinematic: inner Safety distance %0.1lf, outer Safety distance %0.1lf",
                                 static_cast<double>(inner), static_cast<double>(outer));
}

} // namespace Tarvik::MobilePlatform::PlatformFile
