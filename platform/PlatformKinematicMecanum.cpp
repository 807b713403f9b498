/*
 * Turns a commanded velocity into set points for four mecanum wheels and measured wheel positions
 * back into a pose. Init loads the platform file and passes it to ReadConfig, which has to succeed
 * first, since the kinematics divide by the geometry it fills in. MovePlatform then scales the
 * speeds by the collision factors, adds the wheel steps from InvKin to the set points and advances
 * the odometry by the same motion. ReconstructPoseFromTics goes the other way, through FwdKin,
 * from the change against the wheel positions it kept last.
 */
#include "platform/PlatformKinematicMecanum.h"

#include "foundation/Log.h"
#include "foundation/Vector3.h"
#include "platform/PlatformFile.h"

#include <cmath>
#include <tuple>

namespace Tarvik::MobilePlatform {

namespace {

constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;

using Logging::LogLevel;
using tinyxml2::XMLElement;

} // namespace

int PlatformKinematicMecanum::Init(std::string const&, CollisionOverrideSource* sensors,
                                   std::string const& platformName, float cycleTimeMs) {
    Log::addInfo("PlatformKinematic::Init()");
    // Stored before the file is read, so it is set even when loading fails. Null is allowed:
    // MovePlatform then drives unscaled.
    sensorMaster = sensors;
    tinyxml2::XMLDocument document;
    if (int const loaded = LoadPlatformFile(platformName, "Mecanum", cycleTimeMs, document);
        loaded != PlatformFile::Loaded) {
        return loaded;
    }
    return ReadConfig(document);
}

int PlatformKinematicMecanum::ReadConfig(tinyxml2::XMLDocument const& document) {
    XMLElement const* root = nullptr;
    if (int const read = ReadDrive(document,
                                   {{"PlatformWidth", 300.0, &PlatformWidth},
                                    {"PlatformLength", 300.0, &PlatformLength},
                                    {"WheelRadius", 50.0, &WheelRadius}},
                                   root);
        read != PlatformFile::Loaded) {
        return read;
    }

    if (XMLElement const* velocities = root->FirstChildElement("Velocities")) {
        // tinyxml2 leaves the target untouched when an attribute is missing or unreadable, so that
        // maximum keeps the value it had.
        velocities->QueryFloatAttribute("MaxForward", &MaxForward);
        velocities->QueryFloatAttribute("MaxLateral", &MaxLateral);
        velocities->QueryFloatAttribute("MaxRotation", &MaxRotation);
    } else {
        Log::addWarn("PlatformKinematic: line Velocities not found in platform file! Using default values.");
    }

    if (int const read = ReadWheelCanIds(root, 4); read != PlatformFile::Loaded) {
        return read;
    }

    // Half the length, from millimetres to metres: 300 gives 0.15.
    float const halfLength = PlatformLength / 2000.0f;
    InnerThreshold = 0.3f;
    OuterThreshold = 0.6f;
    PlatformFile::ReadCollisionStop(root, halfLength, InnerThreshold, OuterThreshold);

    if (XMLElement const* control = root->FirstChildElement("MissionControl")) {
        control->QueryDoubleAttribute("kP_ori", &kP_ori);
        control->QueryDoubleAttribute("kP_pos", &kP_pos);
        control->QueryDoubleAttribute("kI_ori", &kI_ori);
        control->QueryDoubleAttribute("kI_pos", &kI_pos);
    }

    Log::instance()->addInternal(LogLevel::INFO, "PlatformKinematic: PlatformWidth %0.1lf, PlatformLength %0.1lf",
                                 static_cast<double>(PlatformWidth), static_cast<double>(PlatformLength));
    Log::instance()->addInternal(LogLevel::INFO, "PlatformKinematic: WheelRadius %0.1lf, GearScale %0.1lf",
                                 static_cast<double>(WheelRadius), static_cast<double>(GearScale));
    Log::instance()->addInternal(
        LogLevel::INFO,
        "PlatformKinematic: Max Velocities: Forward: %0.1f m/s, Lateral: %0.1f m/s, Rotation: %0.1f °/s",
        static_cast<double>(MaxForward), static_cast<double>(MaxLateral), static_cast<double>(MaxRotation));
    Log::instance()->addInternal(LogLevel::INFO,
                                 "PlatformKinematic: CANID1 %0.1lf, CANID2 %0.1lf, CANID3 %0.1lf, CANID4 %0.1lf",
                                 static_cast<double>(GetCanId(0)), static_cast<double>(GetCanId(1)),
                                 static_cast<double>(GetCanId(2)), static_cast<double>(GetCanId(3)));
    // Has to follow the geometry read above; FwdKin divides by the rotation circumference.
    ComputeCircumferences();
    return PlatformFile::Loaded;
}

// Wheel angles in degrees for a motion in millimetres and degrees. With radius 50, 10 forward
// gives 11.46, -11.46, -11.46, 11.46. With length and width 300, a turn of 90 gives k = 471.2 and
// -540 on all four wheels.
std::array<float, 4> PlatformKinematicMecanum::InvKin(float vx, float vy, float omega) {
    float const turn = (PlatformLength + PlatformWidth) * omega * 0.5f;
    double const k = turn * RadiansPerDegree;
    double const r = WheelRadius;
    return {static_cast<float>(((vx - vy) - k) / r * DegreesPerRadian),
            static_cast<float>(((-vx - vy) - k) / r * DegreesPerRadian),
            static_cast<float>(((vy - vx) - k) / r * DegreesPerRadian),
            static_cast<float>(((vx + vy) - k) / r * DegreesPerRadian)};
}

// Expects deltas with the mounting signs already evened out: 360 on all four wheels is one wheel
// circumference in x, with y and heading zero.
DataTypes::Pose PlatformKinematicMecanum::FwdKin(float const (&w)[4]) {
    float const a = w[0];
    float const b = w[1];
    float const c = w[2];
    float const e = w[3];
    DataTypes::Pose pose;
    pose.x = (a + b + (c + e)) * 0.25f * wheelCircumference / 360.0f;
    pose.y = ((a - e) - (b - c)) * 0.25f * wheelCircumference / 360.0f;
    pose.heading = static_cast<float>(((a - b) + (e - c)) * 0.25f * wheelCircumference / rotationCircumference /
                                      1.41421f * RadiansPerDegree);
    return pose;
}

void PlatformKinematicMecanum::MovePlatform(float vx, float vy, float omega, bool ignoreCollision) {
    std::array<double, 4> factors{1.0, 1.0, 1.0, 1.0};
    if (!ignoreCollision && sensorMaster != nullptr) {
        factors = sensorMaster->GetCollisionOverrides();
    }
    // Factors 0 and 2 act on forward and backward, 1 and 3 on positive and negative vy; omega is
    // not scaled. With factor 0 at 0.5, 200 becomes 100, while -200 uses factor 2.
    vx = static_cast<float>(vx * (vx > 0.0f ? factors[0] : factors[2]));
    vy = static_cast<float>(vy * (vy > 0.0f ? factors[1] : factors[3]));
    float const dt = TimeStep();
    float const d = vx * dt;
    float const l = vy * dt;
    float const a = dt * omega;
    std::array<float, 4> const increments = InvKin(d, l, a);
    unsigned const count = CountPlatformAxes() < MaxWheels ? CountPlatformAxes() : MaxWheels;
    for (unsigned i = 0; i < count; ++i) {
        wheelSetPoints[i] += increments[i];
    }
    AdvanceOdometry(d, l, a);
}

void PlatformKinematicMecanum::ReconstructPoseFromTics(float const (&p)[4]) {
    if (!wheelPositionsValid) {
        return;
    }
    // A forward step from InvKin has the signs +, -, -, +, which become four negative deltas here;
    // subtracting the step from the pose below turns them back.
    float const deltas[4] = {lastWheelPositions[0] - p[0], p[1] - lastWheelPositions[1], p[2] - lastWheelPositions[2],
                             lastWheelPositions[3] - p[3]};
    DataTypes::Pose const q = FwdKin(deltas);
    DataTypes::Vector3 step{q.x, -q.y, 0.0f};
    // Rotated by the heading halfway through the step, so it must run before the heading is
    // advanced: heading 0.2 and a turn of 0.1 give 0.25.
    step.RotateZRad(poseReconstructed.heading + q.heading * 0.5f);
    poseReconstructed.x -= step.x / 1000.0f;
    poseReconstructed.y -= step.y / 1000.0f;
    poseReconstructed.heading = static_cast<float>(
        (poseReconstructed.heading * DegreesPerRadian + q.heading * DegreesPerRadian) * RadiansPerDegree);
    // The next call measures from here; without this the same travel would be counted again.
    for (int i = 0; i < 4; ++i) {
        lastWheelPositions[i] = p[i];
    }
}

} // namespace Tarvik::MobilePlatform
