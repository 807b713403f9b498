/*
 * Builds the version texts by joining numbers with fixed separators, with one shared step that
 * appends the optional suffix.
 */
#include "foundation/Version.h"

#include <cstdio>

namespace Tarvik::Version {

namespace {

// An empty suffix adds no hyphen either: "15.1.1" stays as it is, while the suffix "rc1" gives
// "15.1.1-rc1".
std::string WithSuffix(std::string text, std::string const& suffix) {
    if (!suffix.empty()) {
        text += "-" + suffix;
    }
    return text;
}

std::string ArticleMajorMinor(int major, int minor) {
    char buffer[64];
    // Only the minor number is padded, to at least three digits: 1 becomes 001, and 1000 keeps its
    // four digits.
    std::snprintf(buffer, sizeof buffer, "%s-%d-%03d", ArticleCode, major, minor);
    return buffer;
}

} // namespace

std::string FormatSemVer(int major, int minor, int patch, std::string const& suffix) {
    return WithSuffix(std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch), suffix);
}

std::string FormatMajorMinorPatch(int major, int minor, int patch, std::string const& suffix) {
    return WithSuffix(ArticleMajorMinor(major, minor) + "-" + std::to_string(patch), suffix);
}

std::string FormatMajorMinor(int major, int minor, std::string const& suffix) {
    return WithSuffix(ArticleMajorMinor(major, minor), suffix);
}

std::string GetVersionSemVer() { return FormatSemVer(Major, Minor, Patch, Suffix); }
std::string GetVersionMajorMinorPatch() { return FormatMajorMinorPatch(Major, Minor, Patch, Suffix); }
std::string GetVersionMajorMinor() { return FormatMajorMinor(Major, Minor, Suffix); }

} // namespace Tarvik::Version
