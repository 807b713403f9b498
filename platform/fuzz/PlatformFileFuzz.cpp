// Bytes as the drive sections of a platform file: reading them must never
// crash, and a drive that loaded must move and reconstruct finite poses.

#include "state/StateSingleton.h"
#include "platform/PlatformKinematicDifferential.h"
#include "platform/PlatformKinematicMecanum.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    std::string const text(reinterpret_cast<char const*>(data), size);
    tinyxml2::XMLDocument document;
    if (document.Parse(text.c_str(), text.size()) != tinyxml2::XML_SUCCESS) {
        return 0;
    }
    Tarvik::MobilePlatform::PlatformKinematicMecanum drive;
    drive.cycleTime = 10.0f;
    drive.wheelPositionsValid = true;
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    if (drive.ReadConfig(document) != 0) {
        return 0;
    }
    float const fractions[3]{0.5f, -0.3f, 0.2f};
    for (int i = 0; i < 50; ++i) {
        drive.JogPlatformVelocities(fractions);
        drive.UpdatePlatform(true, true);
        float wheels[4]{};
        drive.GetJoints(wheels);
        drive.ReconstructPoseFromTics(wheels);
    }
    // Finite limits and geometry give finite poses.
    if (std::isfinite(drive.MaxForward) && std::isfinite(drive.MaxLateral) && std::isfinite(drive.MaxRotation) &&
        std::fabs(drive.MaxForward) < 1e6f && std::fabs(drive.MaxLateral) < 1e6f &&
        std::fabs(drive.MaxRotation) < 1e6f && drive.WheelRadius > 1e-3f &&
        drive.PlatformWidth + drive.PlatformLength < 1e7f && !std::isfinite(drive.poseOdometry.x)) {
        std::abort();
    }
    return 0;
}
