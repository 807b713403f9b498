// Bytes as variableStorage.xml, read into a fresh system state the way
// start-up reads it. A damaged file must be kept aside exactly as it was.
// When the state may replace the file it writes it, and a
// second fresh state reads that back: the counters, the parts counters and
// the number variables must come back exactly (the same file lines), and
// the position variables with the same names, positions and joints.

#include "state/StateSingleton.h"
#include "testsupport/FuzzFolder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace {

using Tarvik::StateSingleton;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

std::string Read(std::filesystem::path const& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The file without its position variables, whose angles are written from
// the pose matrix and need not repeat the digits they were read from.
std::string WithoutPositions(std::string const& text) {
    std::istringstream in(text);
    std::string line;
    std::string kept;
    bool inPositions = false;
    while (std::getline(in, line)) {
        if (line == "<UserPositionVariables>") {
            inPositions = true;
        } else if (line == "</UserPositionVariables>") {
            inPositions = false;
        } else if (!inPositions) {
            kept += line + "\n";
        }
    }
    return kept;
}

bool Same(float a, float b) { return std::memcmp(&a, &b, sizeof a) == 0 || (std::isnan(a) && std::isnan(b)); }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::filesystem::path const& root = Tarvik::Test::FuzzFolder();
    std::filesystem::path const file = root / "variableStorage.xml";
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    StateSingleton first;
    first.rootPath = root;
    first.ReadVariablesFromStorage();
    // A damaged file is renamed aside unchanged; it goes before the next input.
    int kept = 0;
    for (auto const& entry : std::filesystem::directory_iterator(root)) {
        if (entry.path().filename().string().rfind("variableStorage.xml.damaged-", 0) == 0) {
            ++kept;
            Check(Read(entry.path()) == std::string(reinterpret_cast<char const*>(data), size));
            std::filesystem::remove(entry.path());
        }
    }
    Check(kept <= 1);
    if (!first.WriteVariablesToStorage()) {
        // Kept for repair: the file must be exactly the input still.
        Check(Read(file) == std::string(reinterpret_cast<char const*>(data), size));
        return 0;
    }
    std::string const written = Read(file);
    StateSingleton second;
    second.rootPath = root;
    second.ReadVariablesFromStorage();
    Check(second.WriteVariablesToStorage());
    std::string const again = Read(file);
    Check(WithoutPositions(again) == WithoutPositions(written));
    Check(second.persistentPosVars.size() == first.persistentPosVars.size());
    for (auto const& [name, state] : first.persistentPosVars) {
        auto const other = second.persistentPosVars.find(name);
        Check(other != second.persistentPosVars.end());
        for (int axis = 0; axis < 3; ++axis) {
            Check(Same(other->second.posCartRobot(axis, 3), state.posCartRobot(axis, 3)));
        }
        for (int joint = 0; joint < DataTypes::RobotState::JointCount; ++joint) {
            Check(Same(other->second.posJointSetPoint[joint], state.posJointSetPoint[joint]));
        }
    }
    return 0;
}
