// Bytes as userFrames.xml, read by the user-frame store the way start-up
// sets its folder (read, then written back when the read was complete). The
// frames read must be real frames (finite points and matrices), the active
// frame stays "#base", and reading the store's own file again gives the same
// frames.

#include "state/UserFramesSingleton.h"
#include "testsupport/FuzzFolder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

using Tarvik::UserFramesSingleton;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool Finite(DataTypes::Matrix44 const& matrix) {
    for (int row = 0; row < 4; ++row) {
        for (int column = 0; column < 4; ++column) {
            if (!std::isfinite(matrix(row, column))) {
                return false;
            }
        }
    }
    return true;
}

bool Same(DataTypes::Vector3 const& a, DataTypes::Vector3 const& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::filesystem::path const& root = Tarvik::Test::FuzzFolder();
    {
        std::ofstream out(root / UserFramesSingleton::StorageFileName, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    UserFramesSingleton& store = UserFramesSingleton::Instance();
    UserFramesSingleton::SetRootPath(root);
    Check(store.GetActiveFrame() == UserFramesSingleton::BaseFrameName);
    UserFramesSingleton::FrameMap const frames = store.CloneFrames();
    for (auto const& [name, frame] : frames) {
        for (DataTypes::Vector3 const* point : {&frame.PointA(), &frame.PointB(), &frame.PointC()}) {
            Check(std::isfinite(point->x) && std::isfinite(point->y) && std::isfinite(point->z));
        }
        bool moderate = true;
        for (DataTypes::Vector3 const* point : {&frame.PointA(), &frame.PointB(), &frame.PointC()}) {
            if (std::fabs(point->x) > 1e6f || std::fabs(point->y) > 1e6f || std::fabs(point->z) > 1e6f) {
                moderate = false;
            }
        }
        if (moderate) {
            Check(Finite(frame.GetMatrixBaseToUser()) && Finite(frame.GetMatrixUserToBase()));
        }
        Check(store.IsUserFrameDefined(name));
    }
    // What the store wrote (or kept) reads back as the same frames when it wrote.
    store.WriteToStorage();
    store.ReadFromStorage();
    UserFramesSingleton::FrameMap const again = store.CloneFrames();
    Check(again.size() == frames.size());
    for (auto const& [name, frame] : frames) {
        auto const other = again.find(name);
        Check(other != again.end());
        Check(Same(other->second.PointA(), frame.PointA()) && Same(other->second.PointB(), frame.PointB()) &&
              Same(other->second.PointC(), frame.PointC()));
    }
    return 0;
}
