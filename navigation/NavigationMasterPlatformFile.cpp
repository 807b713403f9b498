// The navigation master's section of the platform file: Init reads the SLAM
// element and configures the components from it, UpdateConfiguration writes
// the current parameters back.

#include "navigation/NavigationMaster.h"
#include "navigation/NavigationMasterSettings.h"

#include "state/PlatformFileLoad.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <tinyxml2.h>

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>

namespace Tarvik::Navigation {

namespace {

using Logging::LogLevel;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

// Storing the reason before the mode changes means the text is in place once the mode reads
// SERIOUS_FAIL. This neither throws nor ends the caller's work, so the caller must return its own
// error result afterwards.
void FailSeriously(std::string const& line, std::string const& reason) {
    Log::addFatal(line);
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode = SERIOUS_FAIL;
}

// True when the whole text (blanks around it allowed) is a finite number.
bool ParseNumber(char const* text, double& out) {
    // tinyxml2 returns null for an attribute that does not exist, so null is the ordinary case of
    // a setting left out of the file.
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    // strtod reports a range error only through errno and never resets it, so a value left by an
    // earlier call would reject a good number.
    errno = 0;
    double const value = std::strtod(text, &end);
    // No digits at all leaves end at text. The finite check is needed because strtod also accepts
    // the words "nan" and "inf".
    if (end == text || errno == ERANGE || !std::isfinite(value)) {
        return false;
    }
    // strtod skips blanks in front by itself but stops at those behind. With this loop "0.5 "
    // passes, while "0.5m" stops at the m and is refused below.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    if (*end != '\0') {
        return false;
    }
    // The only write to out: a refused text leaves the caller's value as it was.
    out = value;
    return true;
}

// Each reader changes the value only when the attribute is present and a
// number of the expected type.
void Read(XMLElement const& e, char const* name, int32_t& value) {
    char const* const text = e.Attribute(name);
    if (text == nullptr) {
        return;
    }
    char* end = nullptr;
    errno = 0;
    // The fixed base 10 reads "010" as ten rather than as octal eight. "12.5" parses as 12 with
    // end on the point, so the check for the end of the text drops it and the old value stays.
    long const parsed = std::strtol(text, &end, 10);
    // The width of long depends on the platform. Where it has 64 bits, 3000000000 parses without
    // ERANGE and only the comparison with INT32_MAX stops it; where it has 32 bits, errno does.
    if (end == text || errno == ERANGE || parsed < INT32_MIN || parsed > INT32_MAX) {
        return;
    }
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    if (*end == '\0') {
        value = static_cast<int32_t>(parsed);
    }
}

void Read(XMLElement const& e, char const* name, double& value) {
    double parsed = 0.0;
    if (ParseNumber(e.Attribute(name), parsed)) {
        value = parsed;
    }
}

void Read(XMLElement const& e, char const* name, float& value) {
    double parsed = 0.0;
    // A finite double can still be too large for a float: 1e39 parses, but float ends near 3.4e38,
    // so the value is dropped instead of being stored as infinity.
    if (ParseNumber(e.Attribute(name), parsed) && std::isfinite(static_cast<float>(parsed))) {
        value = static_cast<float>(parsed);
    }
}

// The platform file holds angles in degrees, while SlamSettings and the components use radians.
// The product is formed in double, so rounding to float happens once, at the end: 10 degrees
// become about 0.1745.
float ToRadians(float degrees) { return static_cast<float>(static_cast<double>(degrees) * RadiansPerDegree); }
float ToDegrees(float radians) { return static_cast<float>(static_cast<double>(radians) * DegreesPerRadian); }

// A particle count from the file; one outside the allowed range keeps the default.
void ReadParticleCount(XMLElement const& e, char const* name, int32_t& value) {
    // Starting from the current value makes a missing or unreadable attribute fall back to it.
    // "abc" therefore keeps the default without a range message about the text, while "0" is
    // parsed, logged and refused.
    int32_t read = value;
    Read(e, name, read);
    if (!ParticleCountAllowed(read)) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "NavigationMaster: %s %d in the platform file lies outside 1..%d. Using %d!",
                                     std::string(name), read, MaxParticleCount, value);
        return;
    }
    value = read;
}

// The child of that name, created (first or last) when there is none.
XMLElement* Child(XMLElement& parent, char const* name, bool first) {
    // Reusing an existing element keeps the attributes and children in it that the save does not
    // set.
    if (XMLElement* const found = parent.FirstChildElement(name)) {
        return found;
    }
    // The document owns the new element, so nothing is deleted here. It becomes part of the file's
    // tree only through the insertion.
    XMLElement* const created = parent.GetDocument()->NewElement(name);
    return first ? parent.InsertFirstChild(created)->ToElement() : parent.InsertEndChild(created)->ToElement();
}

} // namespace

// The return value tells whether the given pair was accepted. Either way the references hold a
// usable pair afterwards, so a caller may go on without handling false.
bool CheckWeights(float& weightRho, float& weightTheta) {
    // The sum is checked as well as the two weights because ReadSlamSection divides by it: 0 and 0
    // would divide by zero, and two finite weights of 3e38 would add up to infinity.
    bool const valid = std::isfinite(weightRho) && std::isfinite(weightTheta) && weightRho >= 0.0f &&
                       weightTheta >= 0.0f && weightRho + weightTheta > 0.0f &&
                       std::isfinite(weightRho + weightTheta);
    if (!valid) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "NavigationMaster: Refusing the match weights weightRho %g and weightTheta %g: "
                                     "they must not be negative and their sum must be positive. Using 0.5 and 0.5!",
                                     weightRho, weightTheta);
        weightRho = 0.5f;
        weightTheta = 0.5f;
    }
    return valid;
}

// Fills s step by step from defaults, so an Incomplete result leaves s partly read.
// FeatureExtraction and Mapfitting are required; MapPruning and MotionModel may be missing.
SlamSectionResult ReadSlamSection(XMLElement const& platform, SlamSettings& s) {
    XMLElement const* const slam = platform.FirstChildElement("SLAM");
    if (slam == nullptr) {
        return SlamSectionResult::NoSection;
    }
    Log::addInfo("NavigationMaster: found SLAM configuration.");
    Read(*slam, "active", s.active);
    ReadParticleCount(*slam, "NrOfSLAMParticles", s.nrOfSLAMParticles);
    ReadParticleCount(*slam, "NrOfSearchParticles", s.nrOfSearchParticles);
    // Read before the required children are looked up, because Init evaluates hasMapFilename even
    // when the result is Incomplete.
    if (char const* const map = slam->Attribute("MapFilename")) {
        s.hasMapFilename = true;
        s.mapFilename = map;
    }

    XMLElement const* const extraction = slam->FirstChildElement("FeatureExtraction");
    if (extraction == nullptr) {
        FailSeriously("NavigationMaster: line 'FeatureExtraction' not found in Platform ini file!",
                      "103 Platform Ini file not complete");
        return SlamSectionResult::Incomplete;
    }
    Read(*extraction, "minPointsPerFeature", s.minPointsPerFeature);
    Read(*extraction, "lineMaxNeighbourDist", s.lineMaxNeighbourDist);
    Read(*extraction, "ResidualFactor", s.residualFactor);
    Read(*extraction, "lambda", s.lambda);
    // The default is in the file's unit, degrees, so that a value from the file and the default go
    // through the same conversion. Without the attribute the result is about 0.00628 radians.
    float angularResolution = 0.36f;
    Read(*extraction, "AngularResolution", angularResolution);
    s.angularResolution = ToRadians(angularResolution);

    XMLElement const* const fitting = slam->FirstChildElement("Mapfitting");
    if (fitting == nullptr) {
        FailSeriously("NavigationMaster: line 'Mapfitting' not found in Platform ini file!",
                      "103 Platform Ini file not complete");
        return SlamSectionResult::Incomplete;
    }
    float fitAngleDegrees = 10.0f;
    Read(*fitting, "maxAverageLineDist", s.fitMaxAverageLineDist);
    Read(*fitting, "maxAngleDiff", fitAngleDegrees);
    Read(*fitting, "localMapSize", s.localMapSize);
    Read(*fitting, "weightRho", s.weightRho);
    Read(*fitting, "weightTheta", s.weightTheta);
    Read(*fitting, "minimumFeatureLength", s.minimumFeatureLength);
    // Pruning defaults to twice the fitting limits. This has to stand after the Mapfitting values
    // are read and before MapPruning overrides them. Each attribute falls back separately: with a
    // fitting angle of 10 degrees and no pruning angle, pruning uses 20 degrees, about 0.349
    // radians, even if MapPruning gives a distance.
    s.pruneMaxAverageLineDist = 2.0f * s.fitMaxAverageLineDist;
    float pruneAngleDegrees = 2.0f * fitAngleDegrees;

    if (XMLElement const* const pruning = slam->FirstChildElement("MapPruning")) {
        Read(*pruning, "maxAverageLineDist", s.pruneMaxAverageLineDist);
        Read(*pruning, "maxAngleDiff", pruneAngleDegrees);
    } else {
        Log::addWarn("NavigationMaster: line 'MapPruning' not found in Platform ini file! Using default parameters!");
    }
    s.pruneMaxAngleDiff = ToRadians(pruneAngleDegrees);

    if (XMLElement const* const motion = slam->FirstChildElement("MotionModel")) {
        Read(*motion, "StandardDeviation", s.standardDeviation);
        Read(*motion, "xBias", s.xBias);
        Read(*motion, "yBias", s.yBias);
        Read(*motion, "thetaBias", s.thetaBias);
    }
    s.fitMaxAngleDiff = ToRadians(fitAngleDegrees);
    if (CheckWeights(s.weightRho, s.weightTheta)) {
        // The weights are scaled to add up to 1: 3 and 1 become 0.75 and 0.25. The sum is kept in
        // a variable because the first division already changes weightRho. A refused pair needs no
        // scaling, being 0.5 and 0.5 by now.
        float const sum = s.weightRho + s.weightTheta;
        s.weightRho /= sum;
        s.weightTheta /= sum;
    }
    return SlamSectionResult::Read;
}

int32_t NavigationMaster::Init(std::string const& platformName,
                               std::shared_ptr<MobilePlatform::PlatformKinematic> const& platformKinematic,
                               bool force) {
    Log::addSeparatorInfo("NavigationMaster");
    XMLDocument document;
    LoadedPlatformFile const loaded = LoadPlatformFile(platformName, "NavigationMaster", document);
    // The loader's result code is handed on unchanged, and at this point no member has been
    // touched.
    if (loaded.result != PlatformFileLoaded) {
        return loaded.result;
    }
    XMLElement const* const platformElement = loaded.platform;
    {
        // The platform must be stored before Configure runs, since the motion model is built from
        // it. The block releases the lock before the section is read.
        std::lock_guard slam(slamMutex);
        platform = platformKinematic;
    }
    SlamSettings settings;
    switch (ReadSlamSection(*platformElement, settings)) {
    case SlamSectionResult::NoSection:
        // Without force the components and slamActive stay as they are, though the new platform is
        // already stored. With force, Configure runs on the untouched defaults in settings;
        // slamActive is left to the caller, as ActivateSLAM does after a result of 0.
        if (!force) {
            return 0;
        }
        break;
    case SlamSectionResult::Incomplete:
        if (settings.hasMapFilename) {
            poseInMapKnown = false;
        }
        return 4;
    case SlamSectionResult::Read:
        // A configured map means the platform still has to find its place in it, so the pose
        // counts as unknown. Configure then passes the file name to the global search.
        if (settings.hasMapFilename) {
            poseInMapKnown = false;
        }
        // Zero or a negative number leaves SLAM off, yet the components are still configured below
        // with the values read.
        slamActive = settings.active > 0;
        if (slamActive) {
            Log::addInfo("NavigationMaster: Activating SLAM.");
        }
        break;
    }
    Configure(settings);
    return 0;
}

void NavigationMaster::Configure(SlamSettings const& s) {
    // Held to the end, so that a navigation step, which needs this mutex, cannot run with some
    // components on new parameters and others on old ones.
    std::lock_guard slam(slamMutex);
    // The filter and the global search share this one motion model object, so both must be
    // initialised again whenever it is replaced.
    motionModel = std::make_shared<SLAM::MotionModel>(platform, s.standardDeviation, s.xBias, s.yBias, s.thetaBias);
    featureExtraction.Initialize(s.minPointsPerFeature, s.lineMaxNeighbourDist, s.residualFactor, s.lambda,
                                 s.angularResolution);
    fastSlam.Init(motionModel, s.nrOfSLAMParticles, s.minPointsPerFeature, s.lineMaxNeighbourDist, s.residualFactor,
                  s.lambda, s.fitMaxAngleDiff, s.fitMaxAverageLineDist, s.weightRho, s.weightTheta, s.localMapSize,
                  s.minimumFeatureLength, s.pruneMaxAngleDiff, s.pruneMaxAverageLineDist);
    globalSearch.Init(motionModel, s.nrOfSearchParticles, s.minimumFeatureLength, s.fitMaxAngleDiff,
                      s.fitMaxAverageLineDist, s.weightRho, s.weightTheta, s.localMapSize, s.pruneMaxAngleDiff,
                      s.pruneMaxAverageLineDist, s.mapFilename);
    // Taken after slamMutex, as the lock order demands, and exclusively, because
    // RefreshBestParticle rewrites the copy that readers look at. Without the refresh they would
    // keep seeing the particle from before the restart.
    std::unique_lock map(mapLock);
    RefreshBestParticle();
}

// Loads the file afresh and changes only its SLAM element in memory, so the other settings in it
// are carried over. The file itself is touched only by the write at the end.
int32_t NavigationMaster::UpdateConfiguration(std::string const& platformFile) {
    XMLDocument document;
    if (document.LoadFile(platformFile.c_str()) != tinyxml2::XML_SUCCESS) {
        return 1;
    }
    XMLElement* const platformElement = document.FirstChildElement("MobilePlatform");
    if (platformElement == nullptr) {
        // Read whole at start, the file was changed under the running
        // controller: the save reports it and the controller runs on.
        Log::addError("NavigationMaster: Line 'MobilePlatform' not found in platform file " + platformFile +
                      ", its SLAM settings are not saved");
        return 2;
    }
    // Read once, so that all decisions below agree even if SLAM is switched on or off meanwhile.
    bool const active = slamActive;
    XMLElement* slam = platformElement->FirstChildElement("SLAM");
    // With SLAM off and no section there is nothing to record, and the file is not rewritten.
    if (slam == nullptr && !active) {
        return 0;
    }
    if (slam == nullptr) {
        slam = document.NewElement("SLAM");
        platformElement->InsertEndChild(slam);
    }
    if (active) {
        int32_t unused = 0;
        int32_t nrOfSLAMParticles = 0;
        int32_t nrOfSearchParticles = 0;
        float standardDeviation = 0.0f;
        int32_t minPointsPerFeature = 0;
        float lineMaxNeighbourDist = 0.0f;
        float residualFactor = 0.0f;
        float lambda = 0.0f;
        float angularResolution = 0.0f;
        float fitMaxAngleDiff = 0.0f;
        float fitMaxAverageLineDist = 0.0f;
        float localMapSize = 0.0f;
        float weightTheta = 0.0f;
        float weightRho = 0.0f;
        float pruneMaxAngleDiff = 0.0f;
        float pruneMaxAverageLineDist = 0.0f;
        float minimumFeatureLength = 0.0f;
        float lowerRatio = 0.0f;
        float upperRatio = 0.0f;
        // The arguments go by position and many share a type, so a swapped pair would still
        // compile. Here weightTheta comes before weightRho, the reverse of the order in the Init
        // calls in Configure.
        GetSLAMParameters(unused, nrOfSLAMParticles, nrOfSearchParticles, standardDeviation, minPointsPerFeature,
                          lineMaxNeighbourDist, residualFactor, lambda, angularResolution, fitMaxAngleDiff,
                          fitMaxAverageLineDist, localMapSize, weightTheta, weightRho, pruneMaxAngleDiff,
                          pruneMaxAverageLineDist, minimumFeatureLength, lowerRatio, upperRatio);
        slam->SetAttribute("NrOfSLAMParticles", nrOfSLAMParticles);
        slam->SetAttribute("NrOfSearchParticles", nrOfSearchParticles);
        slam->SetAttribute("UpdatePeriod", 0);
        slam->SetAttribute("active", 1);

        // The position among the children does not matter for reading, as ReadSlamSection finds
        // each child by name.
        XMLElement* const extraction = Child(*slam, "FeatureExtraction", true);
        extraction->SetAttribute("minPointsPerFeature", minPointsPerFeature);
        extraction->SetAttribute("lineMaxNeighbourDist", lineMaxNeighbourDist);
        extraction->SetAttribute("ResidualFactor", residualFactor);
        // Angles go back to degrees, the inverse of the conversion on reading: about 0.1745
        // radians are written as 10.
        extraction->SetAttribute("maxAngleDiff", ToDegrees(fitMaxAngleDiff));
        extraction->SetAttribute("lambda", lambda);
        extraction->SetAttribute("AngularResolution", ToDegrees(angularResolution));

        XMLElement* const fitting = Child(*slam, "Mapfitting", false);
        fitting->SetAttribute("maxAverageLineDist", fitMaxAverageLineDist);
        fitting->SetAttribute("maxAngleDiff", ToDegrees(fitMaxAngleDiff));
        fitting->SetAttribute("localMapSize", localMapSize);
        fitting->SetAttribute("weightRho", weightRho);
        fitting->SetAttribute("weightTheta", weightTheta);

        XMLElement* const pruning = Child(*slam, "MapPruning", false);
        pruning->SetAttribute("maxAverageLineDist", pruneMaxAverageLineDist);
        pruning->SetAttribute("maxAngleDiff", ToDegrees(pruneMaxAngleDiff));

        XMLElement* const motion = Child(*slam, "MotionModel", false);
        motion->SetAttribute("StandardDeviation", standardDeviation);
    } else {
        // Only the switch changes. The parameters already in the section stay, so they are still
        // there when SLAM is activated again.
        slam->SetAttribute("active", 0);
    }

    try {
        Filesystem::WriteFileAtomic(platformFile, [&document](std::FILE* file) {
            // The result of SaveFile is passed on so that a failed write is reported to
            // WriteFileAtomic and not taken for a complete file.
            return document.SaveFile(file) == tinyxml2::XML_SUCCESS;
        });
    } catch (std::exception const& e) {
        // Rethrown as the one type the header promises, with the file name in front of the
        // original cause.
        throw std::runtime_error("NavigationMaster: could not write the SLAM section of " + platformFile + ": " +
                                 e.what());
    }
    return 0;
}

} // namespace Tarvik::Navigation
