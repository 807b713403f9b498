// Arbitrary bytes as a platform file: the navigation master reads its SLAM
// section (with and without force) and, when that succeeded, writes the
// section back. Whatever the file holds, the values taken must be usable
// (particle counts in range, finite numbers, weights that sum to one) and
// nothing may crash or hang.

#include "state/StateSingleton.h"
#include "navigation/NavigationMaster.h"
#include "navigation/NavigationMasterSettings.h"
#include "testsupport/TempDir.h"

#include <tinyxml2.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>

namespace {

struct Harness {
    Harness() {
        Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(dir.Path() / "Data" / "Maps");
        std::filesystem::create_directories(file.parent_path());
    }
    Tarvik::Test::TempDir dir;
    std::filesystem::path file = dir.Path() / "Data" / "MobilePlatforms" / "Fuzz" / "Fuzz.xml";
};

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

void CheckSettings(Tarvik::Navigation::SlamSettings const& s) {
    using Tarvik::Navigation::ParticleCountAllowed;
    Check(ParticleCountAllowed(s.nrOfSLAMParticles) && ParticleCountAllowed(s.nrOfSearchParticles));
    for (float v : {s.lineMaxNeighbourDist, s.residualFactor, s.lambda, s.angularResolution, s.fitMaxAverageLineDist,
                    s.fitMaxAngleDiff, s.localMapSize, s.minimumFeatureLength, s.pruneMaxAverageLineDist,
                    s.pruneMaxAngleDiff}) {
        Check(std::isfinite(v));
    }
    for (double v : {s.standardDeviation, s.xBias, s.yBias, s.thetaBias}) {
        Check(std::isfinite(v));
    }
    Check(s.weightRho >= 0.0f && s.weightTheta >= 0.0f);
    Check(std::fabs(s.weightRho + s.weightTheta - 1.0f) < 1e-3f || (s.weightRho == 0.5f && s.weightTheta == 0.5f));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Harness const harness;
    using namespace Tarvik::Navigation;

    tinyxml2::XMLDocument document;
    if (document.Parse(reinterpret_cast<char const*>(data), size) == tinyxml2::XML_SUCCESS) {
        if (tinyxml2::XMLElement const* platform = document.FirstChildElement("MobilePlatform")) {
            SlamSettings settings;
            if (ReadSlamSection(*platform, settings) == SlamSectionResult::Read) {
                CheckSettings(settings);
            }
        }
    }
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;

    // The whole path through a file, kept small enough to stay quick: the
    // filters build every particle the section asks for.
    if (size > 4096) {
        return 0;
    }
    {
        std::ofstream file(harness.file, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    NavigationMaster master;
    for (bool force : {false, true}) {
        if (master.Init("Fuzz", nullptr, force) == 0) {
            try {
                static_cast<void>(master.UpdateConfiguration(harness.file.string()));
            } catch (std::exception const&) {
                // A refused rewrite is reported to the caller; the old file stays.
            }
        }
        Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    }
    return 0;
}
