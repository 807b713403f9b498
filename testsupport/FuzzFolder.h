#pragma once
// The working folder of a fuzz target: made on first use, once per process,
// and removed with its contents when the process ends (libFuzzer ends a
// campaign with exit, which runs the static destructors).

#include "testsupport/TempDir.h"

#include <filesystem>

namespace Tarvik::Test {

inline std::filesystem::path const& FuzzFolder() {
    static TempDir const folder;
    return folder.Path();
}

} // namespace Tarvik::Test
