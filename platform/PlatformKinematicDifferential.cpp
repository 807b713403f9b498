/*
 * Drives a platform with two wheels whose values run in opposite directions when it goes straight.
 * Init fills geometry, limits and thresholds from the platform file. After that MovePlatform turns
 * the commanded speeds into wheel set-points and odometry, while ReconstructPoseFromTics works the
 * same relation backwards from reported wheel positions to the second pose.
 */
#include "platform/PlatformKinematicDifferential.h"

#include "foundation/Log.h"
#include "foundation/Vector3.h"
#include "platform/PlatformFile.h"

#include <cmath>

namespace Tarvik::MobilePlatform {

namespace {

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;
constexpr double Pi = 3.141592653589793;

using Logging::LogLevel;
using tinyxml2::XMLElement;

} // namespace

int PlatformKinematicDifferential::Init(std::string const&, CollisionOverrideSource* sensors,
                                        std::string const& platformName, float cycleTimeMs) {
    Log::addInfo("PlatformKinematic::Init()");
    sensorMaster = sensors;
    tinyxml2::XMLDocument document;
    if (int const loaded = LoadPlatformFile(platformName, "Differential", cycleTimeMs, document);
        loaded != PlatformFile::Loaded) {
        return loaded;
    }
    XMLElement const* root = nullptr;
    // PlatformLength is not in this list and keeps its earlier value; the file's length goes to
    // BodyLength only.
    if (int const read =
            ReadDrive(document, {{"PlatformWidth", 300.0, &PlatformWidth}, {"WheelRadius", 50.0, &WheelRadius}}, root);
        read != PlatformFile::Loaded) {
        return read;
    }
    if (int const read = ReadWheelCanIds(root, 2); read != PlatformFile::Loaded) {
        return read;
    }

    float const halfLength = PlatformLength / 2000.0f;
    // These defaults must be in place before ReadCollisionStop, which leaves a threshold untouched
    // when the file does not give it. A PlatformLength of 363 mm yields 0.4815 and 0.7815 m.
    InnerThreshold = 0.3f + halfLength;
    OuterThreshold = 0.6f + halfLength;
    PlatformFile::ReadCollisionStop(root, halfLength, InnerThreshold, OuterThreshold);

    if (XMLElement const* velocities = root->FirstChildElement("Velocities")) {
        // A limit that is missing or unreadable keeps its present value, as the query writes only
        // on success.
        velocities->QueryFloatAttribute("MaxForward", &MaxForward);
        velocities->QueryFloatAttribute("MaxRotation", &MaxRotation);
    } else {
        Log::addWarn("PlatformKinematic: line Velocities not found in platform file! Using default values.");
    }

    Log::instance()->addInternal(LogLevel::INFO, "PlatformKinematic: PlatformWidth %0.1lf, PlatformLength %0.1lf",
                                 static_cast<double>(PlatformWidth), static_cast<double>(PlatformLength));
    Log::instance()->addInternal(LogLevel::INFO, "PlatformKinematic: WheelRadius %0.1lf, GearScale %0.1lf",
                                 static_cast<double>(WheelRadius), static_cast<double>(GearScale));
    Log::instance()->addInternal(LogLevel::INFO, "PlatformKinematic: CANID1 %d, CANID2 %d", GetCanId(0), GetCanId(1));
    Log::instance()->addInternal(LogLevel::INFO,
                                 "PlatformKinematic: Maximum Velocities: Forward: %0.2f m/s Rotation %0.2f °/s",
                                 static_cast<double>(MaxForward), static_cast<double>(MaxRotation));
    // Has to follow ReadDrive, because MovePlatform divides by the wheel circumference computed
    // from the radius read there.
    ComputeCircumferences();
    return PlatformFile::Loaded;
}

std::array<float, 4> PlatformKinematicDifferential::InvKin(float, float, float) { return {0.0f, 0.0f, 0.0f, 0.0f}; }

DataTypes::Pose PlatformKinematicDifferential::FwdKin(float const (&)[4]) { return DataTypes::Pose(); }

void PlatformKinematicDifferential::MovePlatform(float vx, float, float omega, bool) {
    float const maxForward = MaxForward * 1000.0f;
    // Limits the speed but keeps its sign, so set-points and odometry below are built from the
    // same limited motion.
    if (std::fabs(vx) > maxForward) {
        vx = std::copysign(maxForward, vx);
    }
    if (std::fabs(omega) > MaxRotation) {
        omega = std::copysign(MaxRotation, omega);
    }
    float const dt = TimeStep();
    float const d = vx * dt;
    float const a = omega * dt;
    // With 500 mm/s, 30 degrees/s, a 10 ms cycle, radius 76.2 and width 271.14, d is 5 mm and a
    // 0.3 degrees. That makes wf about 3.76 and wr about 0.53, so the set-points change by about
    // +3.23 and -4.29 degrees.
    float const wf = d * 360.0f / wheelCircumference;
    float const wr = static_cast<float>(a * 0.5 * PlatformWidth / WheelRadius);
    wheelSetPoints[0] += wf - wr;
    wheelSetPoints[1] += -wf - wr;
    AdvanceOdometry(d, 0.0f, a);
}

void PlatformKinematicDifferential::ReconstructPoseFromTics(float const (&p)[4]) {
    // The differences are old minus new, so driving forward gives a negative s, and the position
    // is subtracted below to make up for it. Wheel changes of +3.76 and -3.76 give s = -3.76 and,
    // at radius 76.2, about 5 mm forward. In a pure turn d0 equals d1 and s is 0.
    float const d0 = lastWheelPositions[0] - p[0];
    float const d1 = lastWheelPositions[1] - p[1];
    float const s = (d0 - d1) * 0.5f;
    float const forward = static_cast<float>(s * WheelRadius * Pi / 180.0);
    float const dTheta = (d0 + d1) * 0.5f * 2.0f * WheelRadius / PlatformWidth;
    DataTypes::Vector3 step{forward, 0.0f, 0.0f};
    // Dividing by 360 instead of 180 adds half the turn, so the step follows the mean heading of
    // the interval, unlike the odometry, which uses the final one.
    step.RotateZRad(static_cast<float>(poseReconstructed.heading + dTheta * Pi / 360.0));
    poseReconstructed.x -= step.x / 1000.0f;
    poseReconstructed.y -= step.y / 1000.0f;
    poseReconstructed.heading =
        static_cast<float>((poseReconstructed.heading * DegreesPerRadian + dTheta) * RadiansPerDegree);
    // Stored last, since the differences above need the old positions; the next call then measures
    // only the new movement.
    lastWheelPositions[0] = p[0];
    lastWheelPositions[1] = p[1];
}

} // namespace Tarvik::MobilePlatform
