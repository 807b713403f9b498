#pragma once
// The software's version in its three text forms.

#include <string>

#ifndef TARVIK_VERSION_SUFFIX
#define TARVIK_VERSION_SUFFIX ""
#endif

namespace Tarvik::Version {

inline constexpr char const* ArticleCode = "T655";
inline constexpr int Major = 15;
inline constexpr int Minor = 1;
inline constexpr int Patch = 1;
// Build-time tag (for example a pre-release); empty in the standard build.
inline constexpr char const* Suffix = TARVIK_VERSION_SUFFIX;

// "15.1.1"
std::string GetVersionSemVer();
// "T655-15-001-1"
std::string GetVersionMajorMinorPatch();
// "T655-15-001"
std::string GetVersionMajorMinor();

// The forms above for given numbers and suffix (the functions above call these).
std::string FormatSemVer(int major, int minor, int patch, std::string const& suffix);
std::string FormatMajorMinorPatch(int major, int minor, int patch, std::string const& suffix);
std::string FormatMajorMinor(int major, int minor, std::string const& suffix);

} // namespace Tarvik::Version
