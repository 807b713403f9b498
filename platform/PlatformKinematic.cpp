/*
 * Holds what the drives share: taking commands, keeping the two poses and reading the common part
 * of the platform file. In a cycle a Jog method stores a command, then UpdatePlatform filters it,
 * hands it to the drive's own MovePlatform and clears it, so a command lasts one cycle. During
 * Init the file is loaded first, then ReadDrive supplies the geometry and the root element that
 * the CAN ids and the circumferences depend on.
 */
#include "platform/PlatformKinematic.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/Vector3.h"
#include "platform/PlatformFile.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>

namespace Tarvik::MobilePlatform {

namespace {

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;

// The heading passed through degrees and back in single precision.
float ThroughDegrees(float heading) {
    float const degrees = static_cast<float>(heading * DegreesPerRadian);
    return static_cast<float>(degrees * RadiansPerDegree);
}

} // namespace

void PlatformKinematic::AdvanceOdometry(float forward, float lateral, float turn) {
    // Theta is the complete new heading in degrees, so the step points along the heading reached
    // at the end of the cycle. It is not wrapped, and the stored heading can grow past a full
    // turn.
    float const theta = static_cast<float>(poseOdometry.heading * DegreesPerRadian + turn);
    DataTypes::Vector3 step{forward, lateral, 0.0f};
    step.RotateZDeg(theta);
    step = step / 1000.0f;
    poseOdometry.x += step.x;
    poseOdometry.y += step.y;
    poseOdometry.z += step.z;
    poseOdometry.heading = static_cast<float>(theta * RadiansPerDegree);
}

void PlatformKinematic::GetJoints(float (&out)[4]) const {
    // The smaller count keeps the loop inside both arrays. Entries beyond the drive's axes are not
    // written: with two wheels, out[2] and out[3] keep the caller's values.
    unsigned const count = CountPlatformAxes() < MaxWheels ? CountPlatformAxes() : MaxWheels;
    for (unsigned i = 0; i < count; ++i) {
        out[i] = wheelSetPoints[i];
    }
}

// Reading the pose also drives the distance counter: each call adds the straight line from the
// position at the previous call, so rare calls cut corners off a curved path.
void PlatformKinematic::GetPoseOdo(DataTypes::Pose& out) {
    out = poseOdometry;
    out.heading = ThroughDegrees(poseOdometry.heading);
    float const dx = poseOdometry.x - distancePose.x;
    float const dy = poseOdometry.y - distancePose.y;
    distanceRemainder += std::sqrt(dx * dx + dy * dy);
    distancePose = poseOdometry;
    // Whole metres go to the system variable and the rest is carried over. A remainder of 2.5
    // counts one metre now and leaves 1.5, which the next call counts down further.
    if (distanceRemainder >= 1.0f) {
        StateSingleton::m_Instance.IncreaseSystemVariables(SystemVar::PlatformDist, 1);
        distanceRemainder -= 1.0f;
    }
}

void PlatformKinematic::GetPoseReconstructed(DataTypes::Pose& out) const {
    out = poseReconstructed;
    out.heading = ThroughDegrees(poseReconstructed.heading);
}

void PlatformKinematic::GetMissionControlParams(double& kPOri, double& kIOri, double& kPPos, double& kIPos) const {
    kPOri = kP_ori;
    kIOri = kI_ori;
    kPPos = kP_pos;
    kIPos = kI_pos;
}

// Set-points and last positions get the same values, so the next set-point step and the next
// reconstruction both start from joints instead of seeing a jump from the old ones.
void PlatformKinematic::ResetLastJoints(float const (&joints)[4]) {
    for (int i = 0; i < MaxWheels; ++i) {
        wheelSetPoints[i] = joints[i];
        lastWheelPositions[i] = joints[i];
    }
}

void PlatformKinematic::UpdatePoseToSensorPose(DataTypes::Pose const& pose) {
    for (DataTypes::Pose* target : {&poseReconstructed, &poseOdometry}) {
        target->heading = DataTypes::Pose::NormalizeAngle(pose.heading);
        target->x = pose.x;
        target->y = pose.y;
    }
}

void PlatformKinematic::JogPlatformVelocities(float const (&fractions)[3]) {
    // A fraction beyond the maximum speed would fill the filters faster than
    // their ramp; one that is no number would stay in them for good.
    float limited[3];
    for (int i = 0; i < 3; ++i) {
        limited[i] = std::isfinite(fractions[i]) ? std::clamp(fractions[i], -1.0f, 1.0f) : 0.0f;
    }
    // The two linear maxima are in m/s and need the factor 1000 to give mm/s, while the rotation
    // is in degrees/s already. With MaxForward 0.5, a fraction of 0.5 gives 250 mm/s.
    velocityCommand[0] = MaxForward * 1000.0f * limited[0];
    velocityCommand[1] = MaxLateral * 1000.0f * limited[1];
    velocityCommand[2] = limited[2] * MaxRotation;
}

void PlatformKinematic::JogPlatform(float jx, float jy, float jr, float override) {
    // The factor 0.1 is 1000 mm per m divided by 100 twice, for the two percentages. With
    // MaxForward 0.5, jx 100 and override 50 give 250 mm/s. The rotation needs no mm, hence the
    // plain 10000.
    jogCommand[0] = MaxForward * 0.1f * override * jx;
    jogCommand[1] = MaxLateral * 0.1f * override * jy;
    jogCommand[2] = override * MaxRotation * jr / 10000.0f;
}

void PlatformKinematic::UpdatePlatform(bool velocityMode_, bool ignoreCollision) {
    velocityMode = velocityMode_;
    float const(&command)[3] = velocityMode ? velocityCommand : jogCommand;
    // A value that is no number would stay in the filter's sum for good.
    auto const finite = [](float value) { return std::isfinite(value) ? value : 0.0f; };
    // Both modes share these filters, so a change of mode blends from the old speed instead of
    // jumping.
    float const forward = forwardFilter.GetNewAverage(finite(command[0]));
    float const lateral = lateralFilter.GetNewAverage(finite(command[1]));
    float const rotation = rotationFilter.GetNewAverage(finite(command[2]));
    MovePlatform(forward, lateral, rotation, ignoreCollision);
    // Without a new Jog call the next cycle feeds zeros into the filters, and the platform slows
    // down over their length instead of driving on with the old command.
    for (int i = 0; i < 3; ++i) {
        jogCommand[i] = 0.0f;
        velocityCommand[i] = 0.0f;
    }
}

float PlatformKinematic::BodyRadius() const {
    // Dividing by 2000 halves the diagonal and turns mm into m: 271.14 by 363 has a diagonal of
    // about 453.1 mm and gives about 0.227 m.
    float const radius = std::hypot(PlatformWidth, BodyLength) / 2000.0f;
    return std::isfinite(radius) ? radius : 0.0f;
}

void PlatformKinematic::ComputeCircumferences() {
    // The root is the diagonal of width by length, so the rotation circumference belongs to the
    // circle through the corners. Call this again whenever the geometry changes, as neither value
    // follows by itself.
    float const root = std::sqrt(PlatformLength * PlatformLength + PlatformWidth * PlatformWidth);
    rotationCircumference = static_cast<float>(0.5 * root * 2.0 * M_PI);
    wheelCircumference = static_cast<float>((WheelRadius + WheelRadius) * M_PI);
}

int PlatformKinematic::LoadPlatformFile(std::string const& platformName, char const* driveKind, float cycleTimeMs,
                                        tinyxml2::XMLDocument& document) {
    cycleTime = cycleTimeMs;
    std::filesystem::path const path = PlatformFile::PathOf(platformName);
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 std::string("PlatformKinematic: Loading ") + driveKind + " platform from '%s'",
                                 path.string());
    return PlatformFile::Load(path, document);
}

int PlatformKinematic::ReadDrive(tinyxml2::XMLDocument const& document, std::initializer_list<DriveLength> lengths,
                                 tinyxml2::XMLElement const*& root) {
    root = document.FirstChildElement("MobilePlatform");
    if (root == nullptr) {
        return PlatformFile::Fail(PlatformFile::NoRoot,
                                  "PlatformKinematic: line MobilePlatform not found in platform file!");
    }
    tinyxml2::XMLElement const* drive = root->FirstChildElement("Drive");
    if (drive == nullptr) {
        return PlatformFile::Fail(PlatformFile::NoDrive, "PlatformKinematic: line Drive not found in platform file!");
    }
    // Stops at the first failure, which ReadLength has already reported; lengths read before it
    // stay changed.
    for (auto [name, fallback, target] : lengths) {
        if (int const read = PlatformFile::ReadLength(drive, name, fallback, *target); read != PlatformFile::Loaded) {
            return read;
        }
    }
    float length = 0.0f;
    // Runs after the loop because PlatformLength may be among the lengths just read. A missing or
    // unusable value is no failure here.
    BodyLength = drive->QueryFloatAttribute("PlatformLength", &length) == tinyxml2::XML_SUCCESS &&
                         std::isfinite(length) && length > 0.0f
                     ? length
                     : PlatformLength;
    if (drive->Attribute("GearScale") == nullptr) {
        return PlatformFile::MissingAttribute("GearScale", "Drive");
    }
    if (drive->QueryFloatAttribute("GearScale", &GearScale) != tinyxml2::XML_SUCCESS) {
        return PlatformFile::Unusable("GearScale", "Drive");
    }
    return PlatformFile::Loaded;
}

int PlatformKinematic::ReadWheelCanIds(tinyxml2::XMLElement const* root, int wheels) {
    static char const* const idNames[MaxWheels] = {"ID1", "ID2", "ID3", "ID4"};
    tinyxml2::XMLElement const* ids = root->FirstChildElement("CANids");
    // The second limit keeps idNames in range. SetCanIDs throws for a wheel the drive was not
    // constructed with, so wheels must not exceed the axis count.
    for (int i = 0; i < wheels && i < MaxWheels; ++i) {
        int id = 0;
        if (int const read = PlatformFile::ReadCanId(ids, idNames[i], id); read != PlatformFile::Loaded) {
            return read;
        }
        SetCanIDs(i, static_cast<uint8_t>(id));
    }
    return PlatformFile::Loaded;
}

} // namespace Tarvik::MobilePlatform
