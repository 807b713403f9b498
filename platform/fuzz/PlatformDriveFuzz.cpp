// Bytes as the platform file of a mobile platform, read by both drives
// (differential and mecanum) the way the robot master sets its platform up:
// by the platform's name, below Data/MobilePlatforms. A drive that read the
// file is jogged, driven by velocity and reconstructed from its wheels for a
// few cycles. Refusing the file is fine; a crash or sanitizer report is a
// fault, and so is a non-finite pose from a file with finite, usable limits
// and geometry.

#include "state/StateSingleton.h"
#include "platform/PlatformKinematicDifferential.h"
#include "platform/PlatformKinematicMecanum.h"
#include "testsupport/FuzzFolder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

using Tarvik::MobilePlatform::PlatformKinematic;

bool Moderate(float value, float limit) { return std::isfinite(value) && std::fabs(value) < limit; }

void Drive(PlatformKinematic& drive) {
    drive.wheelPositionsValid = true;
    float const fractions[3]{0.5f, -0.3f, 0.2f};
    for (int cycle = 0; cycle < 40; ++cycle) {
        drive.JogPlatformVelocities(fractions);
        drive.UpdatePlatform(cycle % 2 == 0, cycle % 3 == 0);
        drive.JogPlatform(60.0f, -20.0f, 35.0f, 80.0f);
        drive.UpdatePlatform(false, false);
        float wheels[4]{};
        drive.GetJoints(wheels);
        drive.ReconstructPoseFromTics(wheels);
        (void)drive.FwdKin(wheels);
    }
    DataTypes::Pose odometry;
    drive.GetPoseOdo(odometry);
    bool const usable = Moderate(drive.MaxForward, 1e3f) && Moderate(drive.MaxLateral, 1e3f) &&
                        Moderate(drive.MaxRotation, 1e4f) && drive.WheelRadius > 1e-3f &&
                        Moderate(drive.WheelRadius, 1e6f) && drive.PlatformWidth > 1e-3f &&
                        Moderate(drive.PlatformWidth, 1e6f) && Moderate(drive.PlatformLength, 1e6f) &&
                        Moderate(drive.GearScale, 1e6f);
    if (usable && !(std::isfinite(odometry.x) && std::isfinite(odometry.y) && std::isfinite(odometry.heading))) {
        __builtin_trap();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::filesystem::path const file = [] {
        std::filesystem::path const folder = Tarvik::Test::FuzzFolder() / "Data" / "MobilePlatforms" / "Fuzz";
        std::filesystem::create_directories(folder);
        return folder / "Fuzz.xml";
    }();
    Tarvik::StateSingleton::m_Instance.rootPath = Tarvik::Test::FuzzFolder();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    {
        Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
        Tarvik::MobilePlatform::PlatformKinematicDifferential drive;
        if (drive.Init("Differential", nullptr, "Fuzz", 10.0f) == 0) {
            Drive(drive);
        }
    }
    {
        Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
        Tarvik::MobilePlatform::PlatformKinematicMecanum drive;
        if (drive.Init("Mecanum", nullptr, "Fuzz", 10.0f) == 0) {
            Drive(drive);
        }
    }
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    return 0;
}
