/*
 * Computes joints from tool positions and back for three delta robots: three carriages on rails,
 * three rotary drives, and two carriages in the x-z plane. Init reads the ini file first, because
 * the vectors used by the kinematics are derived from its lengths. SetJoints turns user values
 * into internal ones, checks them, solves the forward kinematics and stores joints and pose at the
 * end. SetPosition checks the target, solves the arms one by one, checks the resulting joints and
 * then stores. The checks compare with the stored joints and pose, so storing has to stay the last
 * step in both directions.
 */
#include "kinematics/RobotKinematicDelta.h"

#include "foundation/Log.h"
#include "kinematics/MachineFrame.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <stdexcept>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;
using Machine::Mul;
using Machine::RadToDeg;

namespace Trilateration {

namespace {
// Centres whose z values differ by less than this count as level. DifferentZHeight divides by
// height differences and would lose its accuracy on such small ones.
constexpr double SameHeight = 0.001;

Vector3 ToFloat(double x, double y, double z) {
    return {static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)};
}
} // namespace

// Finds the lower of the two points that lie at distances r1, r2 and r3 from the three centres.
// When two centres are level, the third is passed as the last one, because DifferentZHeight
// divides by the height of its last centre above or below the other two. For heights 0, 5, 0 the
// call is therefore made with p2 at the end, and each radius moves with its centre.
Vector3 Solve(Vector3 p1, Vector3 p2, Vector3 p3, float r1, float r2, float r3) {
    bool const z12 = std::fabs(static_cast<double>(p1.z) - p2.z) < SameHeight;
    bool const z13 = std::fabs(static_cast<double>(p1.z) - p3.z) < SameHeight;
    bool const z23 = std::fabs(static_cast<double>(p2.z) - p3.z) < SameHeight;
    if (z12 && z13) {
        return SameZHeight(p1, p2, p3, r1, r2, r3);
    }
    if (z13) {
        return DifferentZHeight(p3, p1, p2, r3, r1, r2);
    }
    if (z23) {
        // The solver needs different x values for two level centres. With arms at 0, 120 and 240
        // degrees and a radius of 100, p2 and p3 both have x = -50, which would make its divisor
        // zero. After a turn of 240 degrees their x values are 100 and -50. A turn about z changes
        // neither heights nor distances, so turning the result back gives the point looked for.
        p1.RotateZDeg(240.0f);
        p2.RotateZDeg(240.0f);
        p3.RotateZDeg(240.0f);
        Vector3 result = DifferentZHeight(p2, p3, p1, r2, r3, r1);
        result.RotateZDeg(-240.0f);
        return result;
    }
    return DifferentZHeight(p1, p2, p3, r1, r2, r3);
}

// Subtracting the sphere equation of c from those of a and b removes the squares, and at equal
// height also z, which leaves two linear equations for x and y. The sphere around a then gives z.
// For centres at radius 100, 120 degrees apart, with z = 0 and rods of 125, x and y are 0 and z is
// -75.
Vector3 SameZHeight(Vector3 const& a, Vector3 const& b, Vector3 const& c, float ra, float rb, float rc) {
    double const ax = a.x, ay = a.y, az = a.z;
    double const bx = b.x, by = b.y;
    double const cx = c.x, cy = c.y;
    double const a1 = 2.0 * (cx - ax);
    double const b1 = 2.0 * (cy - ay);
    double const a2 = 2.0 * (cx - bx);
    double const b2 = 2.0 * (cy - by);
    double const k1 = double(ra) * ra - double(rc) * rc - ax * ax - ay * ay + cx * cx + cy * cy;
    double const k2 = double(rb) * rb - double(rc) * rc - bx * bx - by * by + cx * cx + cy * cy;
    double const det = a1 * b2 - a2 * b1;
    // Centres on one line leave the position across that line open.
    if (det == 0.0) {
        throw TrilaterationException();
    }
    double const x = (k1 * b2 - k2 * b1) / det;
    double const y = (a1 * k2 - a2 * k1) / det;
    // The rest of the sphere around a is the quadratic z * z - 2 * az * z + cc = 0, and d is its
    // discriminant.
    double const cc = (x - ax) * (x - ax) + (y - ay) * (y - ay) + az * az - double(ra) * ra;
    double const d = 4.0 * az * az - 4.0 * cc;
    // A negative value means that the spheres have no common point. The negated comparison also
    // catches NaN.
    if (!(d >= 0.0)) {
        throw TrilaterationException();
    }
    // The smaller root is the point below the centres, where the effector hangs.
    double const z = (2.0 * az - std::sqrt(d)) / 2.0;
    return ToFloat(x, y, z);
}

// Each pair with c gives a plane, and the two planes meet in a line. The line is written with y as
// its parameter, x = x0 + xs * y and z = z0 + zs * y, and put into the sphere around a. That
// leaves a quadratic in y with up to two solutions.
Vector3 DifferentZHeight(Vector3 const& a, Vector3 const& b, Vector3 const& c, float ra, float rb, float rc) {
    double const ax = a.x, ay = a.y, az = a.z;
    double const bx = b.x, by = b.y, bz = b.z;
    double const cx = c.x, cy = c.y, cz = c.z;
    double const k1 = 2.0 * (cz - az);
    double const k2 = 2.0 * (cz - bz);
    if (k1 == 0.0 || k2 == 0.0) {
        return {0.0f, 0.0f, 0.0f};
    }
    double const a2 = ax * ax + ay * ay + az * az;
    double const b2 = bx * bx + by * by + bz * bz;
    double const c2 = cx * cx + cy * cy + cz * cz;
    double const h1 = double(ra) * ra - double(rc) * rc - a2 + c2;
    double const h2 = double(rb) * rb - double(rc) * rc - b2 + c2;
    double const e = 2.0 * (cx - ax) / k1 - 2.0 * (cx - bx) / k2;
    // The two planes then give no single x for a given y. Level centres a and b with the same x
    // lead here, which is why Solve turns the centres in one of its cases.
    if (e == 0.0) {
        throw TrilaterationException();
    }
    double const x0 = (h1 / k1 - h2 / k2) / e;
    double const xs = -(2.0 * (cy - ay) / k1 - 2.0 * (cy - by) / k2) / e;
    double const z0 = (h2 - 2.0 * (cx - bx) * x0) / k2;
    double const zs = (-2.0 * (cy - by) - 2.0 * (cx - bx) * xs) / k2;
    double const alpha = 1.0 + xs * xs + zs * zs;
    double const beta = 2.0 * xs * (x0 - ax) - 2.0 * ay + 2.0 * zs * (z0 - az);
    double const gamma = (x0 - ax) * (x0 - ax) + ay * ay + (z0 - az) * (z0 - az) - double(ra) * ra;
    if (alpha == 0.0) {
        throw TrilaterationException();
    }
    double const d = beta * beta - 4.0 * alpha * gamma;
    if (!(d >= 0.0)) {
        throw TrilaterationException();
    }
    // Which root is the lower point depends on the sign of zs, so both heights are worked out and
    // compared.
    double const y1 = (std::sqrt(d) - beta) / (2.0 * alpha);
    double const y2 = (-beta - std::sqrt(d)) / (2.0 * alpha);
    double const z1 = z0 + zs * y1;
    double const z2 = z0 + zs * y2;
    if (z1 > z2 || std::isnan(z1) || std::isnan(z2)) {
        return ToFloat(x0 + xs * y2, y2, z2);
    }
    return ToFloat(x0 + xs * y1, y1, z1);
}

} // namespace Trilateration

namespace {

// Constructor values of the delta models.
void SetUpDelta(RobotKinematic& model, char const* className, int axes, int const (&kinds)[6]) {
    // Shared by the three constructors, so a change here reaches every delta model. Kind 1 marks
    // the joints that CheckRollover tests, and the kinds are given for six slots even where fewer
    // are counted.
    model.kinematicType = className;
    model.robotJointCount = axes;
    for (int i = 0; i < 6; ++i) {
        model.jointTypes[i] = kinds[i];
    }
    // With this off, the rollover test also covers rotary joints whose limits lie inside (-180,
    // 180).
    model.skipRolloverWithinLimits = false;
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        model.maxJointVelocities[i] = 100.0f;
        model.maxJointAccelerations[i] = 100.0f;
        model.jointAccelerationIncs[i] = 100.0f;
        model.joints[i] = 0.0f;
    }
    model.accLin = 1000.0;
    model.accLinInc = 2000.0;
    // Slots 4 and 5 are left out and keep the limits they have from the base class.
    model.jointLimits[0] = {-5.0f, 500.0f};
    model.jointLimits[1] = {-5.0f, 500.0f};
    model.jointLimits[2] = {-5.0f, 300.0f};
    model.jointLimits[3] = {-179.5f, 179.5f};
    for (int i = 6; i < RobotKinematic::JointCount; ++i) {
        model.jointLimits[i] = {-179.5f, 179.5f};
    }
}

// The fixed orientation of the effector: x (1, 0, 0), y (0, -1, 0), z (0, 0, -1).
Matrix44 DownPose(Vector3 const& position) {
    // This is a half turn about x, so x of the flange agrees with x of the base, unlike in
    // StartPose, which is a half turn about y.
    return Matrix44(Vector3{1.0f, 0.0f, 0.0f}, Vector3{0.0f, -1.0f, 0.0f}, Vector3{0.0f, 0.0f, -1.0f}, position);
}

// The start pose of Init: diagonal (-1, 1, -1) at (0, 0, 300).
Matrix44 StartPose() {
    // Until another pose is stored, the box checks take (0, 0, 300) as the old position when they
    // decide which way the robot moves.
    return Matrix44(Vector3{-1.0f, 0.0f, 0.0f}, Vector3{0.0f, 1.0f, 0.0f}, Vector3{0.0f, 0.0f, -1.0f},
                    Vector3{0.0f, 0.0f, 300.0f});
}

// The first steps of ReadIniFile of a delta: the file opened with `ini`, then
// "FourthAxis" of "Kinematic"; given as true, the model has `axesWithIt`
// robot axes. The "Kinematic" element, or nullptr after the failure that
// stopped the reading.
tinyxml2::XMLElement const* OpenWithFourthAxis(Machine::IniReader& ini, std::string const& iniFile,
                                               RobotKinematic& model, bool& fourthAxis, int axesWithIt) {
    tinyxml2::XMLElement const* const kinematic = ini.OpenKinematic(iniFile);
    // Without the attribute the flag and the joint count stay as they are, and a value of false
    // leaves the count alone too.
    if (kinematic != nullptr && kinematic->Attribute("FourthAxis") != nullptr) {
        Machine::Read(*kinematic, "FourthAxis", fourthAxis);
        if (fourthAxis) {
            model.robotJointCount = axesWithIt;
        }
    }
    return kinematic;
}

void ToInternalAll(RobotKinematic const& model, float const (&user)[RobotKinematic::JointCount],
                   float (&q)[RobotKinematic::JointCount]) {
    // Internal value = user value * direction + offset. SetJoints needs this step; the results of
    // the inverse kinematics are internal already and must not pass through it a second time.
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        q[i] = user[i] * model.brandTrafoJointDirections[i] + model.brandTrafoJointOffsets[i];
    }
}

void LogFourthAxis(RobotKinematic& model, bool fourthAxis) {
    Log::addInfo(fourthAxis ? "Fourth Axis is available" : "Fourth Axis is NOT available");
    model.hasOrientation = fourthAxis;
}

// Init of a delta on rails: the interface's Init and the banner with `tag`,
// the start pose, the ini file, the joint lines and limits, then the
// geometry derived from them (a geometry that cannot be used is reported,
// not thrown).
template <typename RailDelta>
void InitRails(RailDelta& model, std::string const& name, std::string const& path, std::string const& iniFile,
               int cycleTime, char const* tag) {
    // The qualified call is needed: an unqualified Init would reach the model's own override,
    // which calls this function again without end.
    model.RobotKinematic::Init(name, path, iniFile, cycleTime);
    Machine::LogBanner(model, tag);
    model.pose = StartPose();
    model.ReadIniFile(iniFile);
    LogFourthAxis(model, model.fourthAxis);
    Machine::LogJointLines(model, model.robotJointCount, Machine::JointLines::Wide);
    // Comes after the reading so that limits taken from the ini file are the ones passed on.
    model.SetMinMaxValues(model.jointLimits);
    try {
        model.PrepareKinematic();
    } catch (std::invalid_argument const& e) {
        Machine::ReportSetupFault(model.kinematicType, e.what());
    }
    Log::addInfo(" ");
}

} // namespace

// ------------------------------------------------------------- linear delta

RobotKinematicDeltaLinear::RobotKinematicDeltaLinear() {
    // Slot 3 is marked rotary from the start but lies outside the count of 3. It comes under the
    // joint checks once the ini file switches the fourth axis on and the count becomes 4.
    SetUpDelta(*this, "RobotKinematicDeltaLinear", 3, {2, 2, 2, 1, 0, 0});
}

std::unique_ptr<RobotKinematic> RobotKinematicDeltaLinear::clone() const {
    // Copied as the concrete type, so a caller who holds just the base pointer still reaches the
    // delta's own methods.
    return std::unique_ptr<RobotKinematic>(new RobotKinematicDeltaLinear(*this));
}

void RobotKinematicDeltaLinear::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                     int cycleTime) {
    InitRails(*this, name_, path_, iniFile, cycleTime, "RKCartesian");
}

void RobotKinematicDeltaLinear::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = OpenWithFourthAxis(ini, iniFile, *this, fourthAxis, 4);
    // A missing section ends the reading here or further down, and the values not reached keep
    // what they had before.
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(*kinematic, {{"mountZ", &mountZ},
                               {"distZ1", &distZ1},
                               {"distZ2", &distZ2},
                               {"radius1", &radius1},
                               {"radius2", &radius2},
                               {"lengthJoint", &lengthJoint},
                               {"distJoint", &distJoint},
                               {"tcpRadius", &tcpRadius},
                               {"tcpHeight", &tcpHeight}});
    tinyxml2::XMLElement const* const linkage = ini.Section("Linkage", "55 Robot Ini not complete");
    if (linkage == nullptr) {
        return;
    }
    Machine::Read(*linkage, "MaxAngle", maxAngle);
    // The fourth axis has a joint section of its own, so the flag must have been read before this
    // point.
    int const count = fourthAxis ? 4 : 3;
    ini.ReadJointSections(*this, count);
}

void RobotKinematicDeltaLinear::PrepareKinematic() {
    // Lays out each arm in the x-z plane and then turns it to 0, 120 or 240 degrees. Heights are
    // measured downwards from mountZ: with mountZ 500, distZ1 50 and distZ2 100, a rail runs from
    // z = 450 to z = 350.
    for (int i = 0; i < 3; ++i) {
        railStart[i] = {radius1, 0.0f, mountZ - distZ1};
        railEnd[i] = {radius2, 0.0f, mountZ - distZ1 - distZ2};
        std::optional<Vector3> const direction = (railEnd[i] - railStart[i]).Normalized();
        // Equal radii together with a distZ2 of 0 give a rail without length and so without a
        // direction. The arms that follow are then not laid out.
        if (!direction) {
            railDirection[i] = {0.0f, 0.0f, 0.0f};
            throw std::invalid_argument("could not prepare kinematic, vector 'linAxisDirection[" + std::to_string(i) +
                                        "]' has length 0");
        }
        railDirection[i] = *direction;
        effectorOffset[i] = {tcpRadius, 0.0f, tcpHeight};
        float const angle = 120.0f * static_cast<float>(i);
        // The direction was computed before the turn, so it has to be turned along with the two
        // rail ends. Leaving out one of these four vectors would mix the planes of different arms.
        railStart[i].RotateZDeg(angle);
        railEnd[i].RotateZDeg(angle);
        railDirection[i].RotateZDeg(angle);
        effectorOffset[i].RotateZDeg(angle);
    }
}

void RobotKinematicDeltaLinear::ForwardKin(float const (&q)[JointCount], Matrix44* out) const {
    // Each rod ends at its own joint on the effector, not at the centre. Moving the carriages
    // inwards by the effector offsets makes the three rods meet in one point, so the centre can be
    // found as the common point of three spheres of equal radius. The carriages are read from the
    // members, not from q, and have to be set beforehand.
    Vector3 const p = Trilateration::Solve(carriage[0] - effectorOffset[0], carriage[1] - effectorOffset[1],
                                           carriage[2] - effectorOffset[2], lengthJoint, lengthJoint, lengthJoint);
    Matrix44 flange = DownPose(p);
    if (fourthAxis) {
        // Multiplied from the right, so the turn is about the flange's own z axis. That axis
        // points down, and SetPosition has to allow for this when it reads the angle back.
        flange = Mul(flange, Machine::RotZ(q[3]));
    }
    *out = Mul(flange, tool->transform);
}

void RobotKinematicDeltaLinear::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ToInternalAll(*this, newJoints, q);
    if (check) {
        CheckJoints(q);
    }
    // A joint value of 0 puts the carriage at the start of the rail, and positive values move it
    // towards the end. ForwardKin works from these positions, so this loop must come first.
    for (int i = 0; i < 3; ++i) {
        carriage[i] = railStart[i] + railDirection[i] * q[i];
    }
    Matrix44 newPose;
    ForwardKin(q, &newPose);
    // Added after the forward kinematics, just as SetPosition takes the offset off before the
    // inverse one. The stored pose therefore includes it in both cases.
    AddLinearAxisPositionOffset(q, newPose);
    if (check) {
        CheckVirtualBox(newPose.GetTranslation(), pose.GetTranslation());
    }
    // Everything that can refuse the move has run by now, so a failed check leaves the stored
    // joints and pose at the last accepted set-point.
    Machine::StoreJoints(*this, q, robotJointCount);
    pose = newPose;
}

float RobotKinematicDeltaLinear::ComputeOneJoint(int arm, Vector3 const& flangePoint) {
    // Works on one rail at a time: p is the rod's end on the effector, v leads from the rail end
    // to p, and w from the rail end back to the rail start.
    Vector3 const p = flangePoint + effectorOffset[arm];
    Vector3 const v = p - railEnd[arm];
    Vector3 const w = railStart[arm] - railEnd[arm];
    double const d = v.Length();
    double const length = w.Length();
    std::string const index = std::to_string(arm);
    if (d == 0.0) {
        throw std::invalid_argument("targetPos[" + index + "] - linAxisEnd[" + index + "] is 0");
    }
    if (length == 0.0) {
        throw std::invalid_argument("linAxisStart[" + index + "] - linAxisEnd[" + index + "] is 0");
    }
    double const rod = lengthJoint;
    // A point farther from the rail end than the rod is long is refused, whatever the rest of the
    // rail could reach.
    if (rod < d) {
        throw OutOfReachException();
    }
    float q;
    if (Vector3::Dot(v, w) > 0.0f) {
        // An acute angle at the rail end: the carriage lies where the rod
        // sphere around the effector joint meets the rail, on the upper one
        // of the two meeting points.
        Vector3 const fromStart = p - railStart[arm];
        // The distance condition gives a quadratic in q with the solutions along - root and along
        // + root; the smaller one lies nearer to the rail start. If p lies 200 along the rail and
        // 60 beside it and the rod is 100 long, disc is 40000 - 43600 + 10000 = 6400, and q is 200
        // - 80 = 120.
        double const along = Vector3::Dot(railDirection[arm], fromStart);
        double const squared = Vector3::Dot(fromStart, fromStart);
        double const disc = along * along - squared + rod * rod;
        // Negative when the rod is shorter than the distance between the point and the line of the
        // rail.
        if (!(disc >= 0.0)) {
            throw OutOfReachException();
        }
        q = static_cast<float>(along - std::sqrt(disc));
    } else {
        float const cosTheta = Vector3::Cos(v, w);
        float const phi = static_cast<float>(M_PI - std::acos(static_cast<double>(cosTheta)));
        float const psi = std::asin(std::sin(phi) * static_cast<float>(d) / static_cast<float>(rod));
        float const chi = static_cast<float>(M_PI) - psi - phi;
        double const e2 = d * d + rod * rod - 2.0 * d * rod * std::cos(static_cast<double>(chi));
        if (e2 <= 0.0) {
            throw OutOfReachException();
        }
        q = static_cast<float>(length - std::sqrt(e2));
    }
    // Keeps the carriage in step with the joint value, as SetJoints does, because Fitness measures
    // from these positions.
    carriage[arm] = railStart[arm] + railDirection[arm] * q;
    return q;
}

void RobotKinematicDeltaLinear::InverseKin(Matrix44 const& target, float (&q)[JointCount]) {
    // The target is flange times tool, so multiplying by the inverse tool from the right leaves
    // the flange. The rails depend on its position alone; the fourth axis is worked out in
    // SetPosition.
    Vector3 const p = Mul(target, tool->inverseTransform).GetTranslation();
    for (int i = 0; i < 3; ++i) {
        q[i] = ComputeOneJoint(i, p);
    }
}

void RobotKinematicDeltaLinear::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());
    float r[JointCount]{};
    Matrix44 copy = target;
    // The offset is removed from a copy because the target itself is stored as the pose further
    // down.
    SubtractLinearAxisPositionOffset(given, copy);
    InverseKin(copy, r);
    // The external axes are taken over before CheckJoints so that their limits and speeds are
    // checked together with the robot joints.
    Machine::TakeExternalAxes(given, r);
    if (fourthAxis) {
        // Undoes the turn from ForwardKin, where DownPose times RotZ(q) puts cos q at (0, 0) and
        // -sin q at (1, 0). For q = 30 and a tool without rotation, the call is atan2(0.5, -0.866)
        // = 150, and 180 - 150 gives 30. For q = -30 it is -150, and the other branch gives -30.
        double const a0 = std::atan2(-static_cast<double>(copy(1, 0)), -static_cast<double>(copy(0, 0))) * RadToDeg;
        r[3] = static_cast<float>(a0 >= 0.0 ? 180.0 - a0 : -(a0 + 180.0));
    }
    CheckJoints(r);
    pose = target;
    Machine::StoreJoints(*this, r, 4);
}

// Tells how badly a position fits the present carriages: the root of the summed squares of the
// three rod length errors. It is 0 for an exact fit, and errors of 3, 4 and 0 give 5. The joint
// values passed in are not used.
float RobotKinematicDeltaLinear::Fitness(float const (&)[JointCount], Vector3 const& position) const {
    double sum = 0.0;
    for (int i = 0; i < 3; ++i) {
        double const residual = (position + effectorOffset[i] - carriage[i]).Length() - lengthJoint;
        sum += residual * residual;
    }
    return static_cast<float>(std::sqrt(sum));
}

// ------------------------------------------------------------- rotary delta

RobotKinematicDeltaRot::RobotKinematicDeltaRot() { SetUpDelta(*this, "RobotKinematicDeltaRot", 3, {1, 1, 1, 1, 0, 0}); }

std::unique_ptr<RobotKinematic> RobotKinematicDeltaRot::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicDeltaRot(*this));
}

void RobotKinematicDeltaRot::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                  int cycleTime) {
    RobotKinematic::Init(name_, path_, iniFile, cycleTime);
    Machine::LogBanner(*this, "RKDeltaRot");
    pose = StartPose();
    ReadIniFile(iniFile);
    Machine::LogJointLines(*this, robotJointCount, Machine::JointLines::Wide);
    SetMinMaxValues(jointLimits);
    Log::addInfo(" ");
}

void RobotKinematicDeltaRot::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = OpenWithFourthAxis(ini, iniFile, *this, fourthAxis, 4);
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(*kinematic, {{"mountZ", &mountZ},
                               {"lz0", &lz0},
                               {"lx1", &lx1},
                               {"lx2", &lx2},
                               {"ly1", &ly1},
                               {"lx3", &lx3},
                               {"lx4", &lx4},
                               {"lz5", &lz5}});
    tinyxml2::XMLElement const* const linkage = ini.Section("Linkage", "55 Robot Ini not complete");
    if (linkage == nullptr) {
        return;
    }
    Machine::Read(*linkage, {{"MaxAngle", &maxAngle}, {"MaxReachRemaining", &maxReachRemaining}});
    // Without the joint limits the rest is not read, and the geometry is not derived either.
    if (!ini.ReadMinMax(*this, 3)) {
        return;
    }
    ini.ReadUnrefIgnore(*this, 3);
    // The section is optional, and leaving it out costs just a warning. The check itself is
    // switched off when the cylinder or sphere radius is 0 or below.
    if (tinyxml2::XMLElement const* const space = ini.Robot()->FirstChildElement("WorkingSpace")) {
        Machine::Read(*space, "IgnoreInJointMode", ignoreInJointMode);
        Machine::Read(*space, {{"SphereOffsetZ", &sphereOffsetZ},
                               {"SphereRadius", &sphereRadius},
                               {"CylinderRadius", &cylinderRadius},
                               {"CylinderZMax", &cylinderZMax}});
        Log::instance()->addInternal(Logging::LogLevel::INFO,
                                     "RobotKinematicDeltaRot working space: sphere offset Z %.1f, sphere radius %.1f, "
                                     "cylinder radius %.1f, cylinder Z max %.1f",
                                     sphereOffsetZ, sphereRadius, cylinderRadius, cylinderZMax);
    } else {
        ini.Warn("line WorkingSpace not found in robot ini file!");
    }
    ini.ReadVelocitiesAndJointTrafo(*this);
    // Must stay behind the reading of the lengths. Init of this model does not call it separately,
    // unlike the rail models.
    PrepareKinematic();
}

// The effector offsets are turned to the three arm directions here. Drive axis and upper arm stay
// in the plane of arm 0, since ForwardKin has to bend the arm before it turns it.
void RobotKinematicDeltaRot::PrepareKinematic() {
    for (int i = 0; i < 3; ++i) {
        effectorOffset[i] = {lx4, 0.0f, lz5};
        effectorOffset[i].RotateZDeg(120.0f * static_cast<float>(i));
    }
    driveAxis = {lx1, 0.0f, 0.0f};
    upperArm = {lx2, 0.0f, 0.0f};
}

void RobotKinematicDeltaRot::ForwardKin(float const (&q)[JointCount], Matrix44& out) {
    Vector3 centre[3];
    for (int i = 0; i < 3; ++i) {
        Vector3 arm = upperArm;
        // The order matters: the arm is first bent about y in its own plane, then moved out to the
        // drive axis, and turned about z at the end. Turning about z earlier would bend arms 1 and
        // 2 about the wrong axis.
        arm.RotateYDeg(q[i]);
        elbow[i] = driveAxis + arm;
        elbow[i].RotateZDeg(120.0f * static_cast<float>(i));
        // Moves the elbow inwards by the effector offset, so that the three rods, all lx3 long,
        // meet in the centre of the effector.
        centre[i] = elbow[i] - effectorOffset[i];
    }
    Vector3 const r = Trilateration::Solve(centre[0], centre[1], centre[2], lx3, lx3, lx3);
    // The solution is relative to the plane of the drives, and the z term brings it into the base
    // frame. The orientation is constant because the linkage keeps the effector parallel.
    Matrix44 const flange(Vector3{-1.0f, 0.0f, 0.0f}, Vector3{0.0f, 1.0f, 0.0f}, Vector3{0.0f, 0.0f, -1.0f},
                          Vector3{r.x, r.y, r.z - lz0 + mountZ});
    out = Mul(flange, tool->transform);
}

// Solves one arm as a triangle in its own plane, in a frame whose z points down. With dx = 100, dy
// = 0, dz = 200, lx2 = 100 and lx3 = 200, theta is 26.57 and beta 63.43 degrees, so the joint is
// 90 - 90 = 0: the upper arm lies level.
float RobotKinematicDeltaRot::ComputeOneJoint(int arm, Vector3 const& point) const {
    float const dx = point.x - lx1 + lx4;
    float const dy = point.y;
    float const dz = point.z - lz0 - lz5;
    float const distance = std::sqrt(dx * dx + dy * dy + dz * dz);
    // Refuses points before the arm is fully stretched. With lengths of 100 and 200 and a
    // remaining reach of 10, anything farther away than 290 throws.
    if (distance + maxReachRemaining > lx2 + lx3) {
        throw OutOfReachException('a', arm);
    }
    float const theta = std::atan2(dx, dz);
    // The rod may lean sideways by dy, so just its projection into the plane of the arm counts in
    // the triangle.
    float const l3 = std::sqrt(lx3 * lx3 - dy * dy);
    float const dxz = std::sqrt(dx * dx + dz * dz);
    float const numerator = lx2 * lx2 + dxz * dxz - l3 * l3;
    // Law of cosines for the angle between the upper arm and the line to the point. If the
    // triangle cannot be closed, acos returns NaN, and CheckNAN turns that into an exception when
    // SetPosition checks the joints.
    double const beta = std::acos(static_cast<double>(numerator) / (2.0 * static_cast<double>(lx2) * dxz));
    return static_cast<float>(90.0 - (static_cast<double>(theta) + beta) * RadToDeg);
}

void RobotKinematicDeltaRot::InverseKin(Matrix44 const& target, float (&q)[JointCount]) const {
    Vector3 const f = FlangePoint(target);
    // Flips y and z, a half turn about x, and measures z downwards from the mount. The flip also
    // reverses the sense of angles, so arm 1, at +120 degrees in the base, is brought into the
    // plane of arm 0 by turning the point by +120. The turns add up, so arm 2 is solved after 240
    // degrees.
    Vector3 p{f.x, -f.y, mountZ - f.z};
    q[0] = ComputeOneJoint(0, p);
    p.RotateZDeg(120.0f);
    q[1] = ComputeOneJoint(1, p);
    p.RotateZDeg(120.0f);
    q[2] = ComputeOneJoint(2, p);
}

float RobotKinematicDeltaRot::GetWorkingSpaceDistance(Vector3 const& p) const {
    // A radius of 0 or below switches the working space off, as 0 means that the point is allowed.
    if (cylinderRadius <= 0.0f || sphereRadius <= 0.0f) {
        return 0.0f;
    }
    float const dz = p.z - sphereOffsetZ;
    // The results are differences of squares and serve for comparison, not as lengths. With a
    // sphere radius of 500 and offset 0, the point (0, 0, -600) gives 360000 - 250000 = 110000,
    // which is outside.
    float const s = p.x * p.x + p.y * p.y + dz * dz - sphereRadius * sphereRadius;
    float const c = p.x * p.x + p.y * p.y - cylinderRadius * cylinderRadius;
    float const t = p.z >= cylinderZMax ? p.z - cylinderZMax : -(p.z - cylinderZMax) * (p.z - cylinderZMax);
    // The allowed space is the part of the cylinder up to cylinderZMax that also lies inside the
    // sphere. The largest value decides, because breaking one of the bounds is enough, and points
    // inside give 0.
    return std::max({s, std::max(c, t), 0.0f});
}

// Measures how far each rod leans out of the plane of its arm, using the same flipped frame as
// InverseKin. The rod is the vector from the elbow, found from the joint angle, to the joint on
// the effector.
void RobotKinematicDeltaRot::CheckLinkages(float const (&q)[JointCount], Vector3 const& flangePoint) const {
    Vector3 p{flangePoint.x, -flangePoint.y, mountZ - flangePoint.z};
    Vector3 const across{0.0f, 100.0f, 0.0f};
    for (int i = 0; i < 3; ++i) {
        Vector3 const d{p.x - lx1 + lx4, p.y, p.z - lz0 - lz5};
        double const angle = q[i] * Machine::DegToRad;
        Vector3 const e{static_cast<float>(lx2 * std::cos(angle)), 0.0f, static_cast<float>(lx2 * std::sin(angle))};
        Vector3 const rod = d - e;
        // A rod within the plane is at 90 degrees to the y axis and gives 0. A rod of 200 that
        // reaches 100 along y has a cosine of 0.5, so the result is 90 - 60 = 30. The length of
        // the vector across does not matter.
        double const linkage = 90.0 - std::acos(static_cast<double>(Vector3::Cos(rod, across))) * RadToDeg;
        if (maxAngle < linkage) {
            throw LinkageLimitedException('a', i);
        }
        p.RotateZDeg(120.0f);
    }
}

Vector3 RobotKinematicDeltaRot::FlangePoint(Matrix44 const& tcp) const {
    return Mul(tcp, tool->inverseTransform).GetTranslation();
}

Vector3 RobotKinematicDeltaRot::ToolOffset() const { return {tool->offsetX, tool->offsetY, tool->offsetZ}; }

void RobotKinematicDeltaRot::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());
    // Tested before the inverse kinematics, so a target outside the working space is reported as
    // such and not as an arm out of reach.
    if (GetWorkingSpaceDistance(target.GetTranslation() + ToolOffset()) > 0.0f) {
        throw OutOfWorkingSpace();
    }
    float r[JointCount]{};
    InverseKin(target, r);
    Machine::TakeExternalAxes(given, r);
    CheckLinkages(r, FlangePoint(target));
    CheckJoints(r);
    // The orientation in the target is not taken over; the stored one stays, since this effector
    // cannot turn with the three arms.
    pose.SetTranslation(target.GetTranslation());
    Machine::StoreJoints(*this, r, 3);
}

void RobotKinematicDeltaRot::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ToInternalAll(*this, newJoints, q);
    if (check) {
        CheckJoints(q);
    }
    Matrix44 newPose;
    ForwardKin(q, newPose);
    if (check) {
        CheckVirtualBox(newPose.GetTranslation(), pose.GetTranslation());
        if (!ignoreInJointMode) {
            float const further = GetWorkingSpaceDistance(newPose.GetTranslation() + ToolOffset());
            // A robot already outside may move as long as it does not get further out: from 110000
            // to 100000 passes, from 100000 to 110000 throws. SetPosition has no such allowance
            // and refuses every target outside.
            if (further > 0.0f && further > GetWorkingSpaceDistance(pose.GetTranslation() + ToolOffset())) {
                throw OutOfWorkingSpace();
            }
        }
    }
    // Runs even when check is false, so a call that skips the other checks can still throw here.
    CheckLinkages(q, FlangePoint(newPose));
    Machine::StoreJoints(*this, q, robotJointCount);
    pose = newPose;
}

// ------------------------------------------------------------ two-rail delta

RobotKinematicDelta2Linear::RobotKinematicDelta2Linear() {
    SetUpDelta(*this, "RobotKinematicDelta2Linear", 2, {2, 2, 1, 0, 0, 0});
}

std::unique_ptr<RobotKinematic> RobotKinematicDelta2Linear::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicDelta2Linear(*this));
}

void RobotKinematicDelta2Linear::GetMoveDirections(bool& x, bool& y, bool& z) const {
    // The two carriages move the tool within the x-z plane, and SetPosition refuses a target off
    // that plane.
    x = true;
    y = false;
    z = true;
}

void RobotKinematicDelta2Linear::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                      int cycleTime) {
    InitRails(*this, name_, path_, iniFile, cycleTime, "RKDelta2Linear");
}

void RobotKinematicDelta2Linear::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = OpenWithFourthAxis(ini, iniFile, *this, fourthAxis, 3);
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(*kinematic, {{"mountZ", &mountZ},
                               {"railLUX", &railLUX},
                               {"railLUZ", &railLUZ},
                               {"railLDX", &railLDX},
                               {"railLDZ", &railLDZ},
                               {"railRUX", &railRUX},
                               {"railRUZ", &railRUZ},
                               {"railRDX", &railRDX},
                               {"railRDZ", &railRDZ},
                               {"distStab", &distStab},
                               {"connDepth", &connDepth},
                               {"lengthJoint", &lengthJoint},
                               {"tcpLeft", &tcpLeft},
                               {"tcpRight", &tcpRight},
                               {"tcpHeight", &tcpHeight}});
    ini.ReadJointSections(*this, 2);
}

void RobotKinematicDelta2Linear::PrepareKinematic() {
    // The x distances of the left rail are given as positive numbers to the left and negated here.
    // With mountZ 500, railLUX 300 and railLUZ 50, the rail starts at (-300, 0, 450). The right
    // rail keeps its signs.
    startLeft = {-railLUX, 0.0f, mountZ - railLUZ};
    endLeft = {-railLDX, 0.0f, mountZ - railLDZ};
    std::optional<Vector3> const left = (endLeft - startLeft).Normalized();
    if (!left) {
        throw std::invalid_argument("could not prepare kinematic, linAxisDirection[0] has length 0");
    }
    directionLeft = *left;
    startRight = {railRUX, 0.0f, mountZ - railRUZ};
    endRight = {railRDX, 0.0f, mountZ - railRDZ};
    std::optional<Vector3> const right = (endRight - startRight).Normalized();
    if (!right) {
        throw std::invalid_argument("could not prepare kinematic, linAxisDirection[1] has length 0");
    }
    directionRight = *right;
    // Both carriages begin at the rail starts, which is where joint values of 0 put them.
    carriageLeft = startLeft;
    carriageRight = startRight;
}

int RobotKinematicDelta2Linear::FindCircleCircleIntersections(Vector3 const& c0, float r0, Vector3 const& c1, float r1,
                                                              Vector3& out1, Vector3& out2) const {
    // Works in the x-z plane and ignores y. Without an intersection both points stay zero, so the
    // returned count has to be tested before they are used.
    out1 = {0.0f, 0.0f, 0.0f};
    out2 = {0.0f, 0.0f, 0.0f};
    double const dx = static_cast<double>(c1.x) - c0.x;
    double const dz = static_cast<double>(c1.z) - c0.z;
    double const d = std::sqrt(dx * dx + dz * dz);
    double const ra = r0;
    double const rb = r1;
    // Covers circles too far apart, one inside the other, and a common centre; the last would also
    // lead to a division by zero below.
    if (ra + rb < d || std::fabs(ra - rb) > d || (d == 0.0 && ra == rb) || !(d > 0.0)) {
        return 0;
    }
    // Here a is the distance from c0 along the line of centres to the chord, and h is half the
    // chord. Two radii of 50 with centres 60 apart give a = 30 and h = 40, so the points lie 40 to
    // either side of the middle.
    double const a = (ra * ra - rb * rb + d * d) / (2.0 * d);
    // Rounding can make the difference slightly negative when the circles just touch, and the
    // lower bound of 0 keeps the root from becoming NaN.
    double const h = std::sqrt(std::max(0.0, ra * ra - a * a));
    double const qx = c0.x + a * dx / d;
    double const qz = c0.z + a * dz / d;
    out1 = {static_cast<float>(qx + h * dz / d), 0.0f, static_cast<float>(qz - h * dx / d)};
    out2 = {static_cast<float>(qx - h * dz / d), 0.0f, static_cast<float>(qz + h * dx / d)};
    return ra + rb == d ? 1 : 2;
}

int RobotKinematicDelta2Linear::FindLineCircleIntersections(Vector3 const& centre, float radius, Vector3 const& a,
                                                            Vector3 const& b, Vector3& out1, Vector3& out2) const {
    out1 = {0.0f, 0.0f, 0.0f};
    out2 = {0.0f, 0.0f, 0.0f};
    double const dx = static_cast<double>(b.x) - a.x;
    double const dz = static_cast<double>(b.z) - a.z;
    double const qa = dx * dx + dz * dz;
    if (qa <= 1e-7) {
        return 0;
    }
    double const ex = static_cast<double>(a.x) - centre.x;
    double const ez = static_cast<double>(a.z) - centre.z;
    double const qb = 2.0 * (ex * dx + ez * dz);
    double const qc = ex * ex + ez * ez - static_cast<double>(radius) * radius;
    // The line is a + t * (b - a), and t is not restricted to 0 to 1, so points beyond the rail
    // ends are found too and are left to the joint limits. For a radius of 5 around the origin and
    // a line from (-10, 3) to (10, 3), t is 0.7 and 0.3, giving x = 4 and x = -4.
    double const disc = qb * qb - 4.0 * qa * qc;
    if (!(disc >= 0.0)) {
        return 0;
    }
    if (disc == 0.0) {
        double const t = -qb / (2.0 * qa);
        out1 = {static_cast<float>(a.x + t * dx), 0.0f, static_cast<float>(a.z + t * dz)};
        return 1;
    }
    double const t1 = (std::sqrt(disc) - qb) / (2.0 * qa);
    double const t2 = (-qb - std::sqrt(disc)) / (2.0 * qa);
    out1 = {static_cast<float>(a.x + t1 * dx), 0.0f, static_cast<float>(a.z + t1 * dz)};
    // The second point has the smaller t, as qa is positive. InverseKin relies on this order when
    // it picks the solution.
    out2 = {static_cast<float>(a.x + t2 * dx), 0.0f, static_cast<float>(a.z + t2 * dz)};
    return 2;
}

void RobotKinematicDelta2Linear::ForwardKin(float const (&)[JointCount], Matrix44* out) const {
    Vector3 out1;
    Vector3 out2;
    // Both rods have the same length and end in one common joint, so that joint lies where two
    // equal circles around the carriages meet.
    if (FindCircleCircleIntersections(carriageLeft, lengthJoint, carriageRight, lengthJoint, out1, out2) == 0) {
        throw OutOfReachException();
    }
    // Of the two crossings, the lower one is where the effector hangs.
    Vector3 const joint = out1.z < out2.z ? out1 : out2;
    *out = Mul(DownPose(joint + Vector3{tcpLeft, 0.0f, -tcpHeight}), tool->transform);
}

void RobotKinematicDelta2Linear::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ToInternalAll(*this, newJoints, q);
    if (check) {
        CheckJoints(q);
    }
    carriageLeft = startLeft + directionLeft * q[0];
    carriageRight = startRight + directionRight * q[1];
    Matrix44 newPose;
    ForwardKin(q, &newPose);
    // A tool with a y offset would move the pose off the plane. SetPosition demands a y of exactly
    // 0, so a pose stored here can be given back to it as a target.
    newPose(1, 3) = 0.0f;
    if (check) {
        CheckVirtualBox(newPose.GetTranslation(), pose.GetTranslation());
    }
    Machine::StoreJoints(*this, q, robotJointCount);
    pose = newPose;
}

void RobotKinematicDelta2Linear::InverseKin(Matrix44 const& target, float (&q)[JointCount]) const {
    Matrix44 const flange = Mul(target, tool->inverseTransform);
    // Takes back the shift that ForwardKin adds, from the flange to the common joint of the rods.
    Vector3 const p{flange(0, 3) - tcpLeft, flange(1, 3), flange(2, 3) + tcpHeight};
    Vector3 const* const starts[2] = {&startLeft, &startRight};
    Vector3 const* const ends[2] = {&endLeft, &endRight};
    for (int i = 0; i < 2; ++i) {
        Vector3 out1;
        Vector3 out2;
        int const n = FindLineCircleIntersections(p, lengthJoint, *starts[i], *ends[i], out1, out2);
        if (n == 0) {
            throw OutOfReachException();
        }
        // With two crossings the one with the smaller t is taken, which lies further towards the
        // start of the rail.
        Vector3 const x = n == 2 ? out2 : out1;
        float value = static_cast<float>((x - *starts[i]).Length());
        // The length has no sign, so the height decides on which side of the start the carriage
        // is. This works for a rail that runs down from its start: a crossing 10 away and above
        // the start gives -10.
        if (x.z > starts[i]->z) {
            value = -value;
        }
        q[i] = value;
    }
}

void RobotKinematicDelta2Linear::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    // The comparison is exact, with no tolerance, and its negated form also refuses a NaN.
    if (!(target(1, 3) == 0.0f)) {
        throw std::runtime_error("Kinematics Error Delta2: Y motion is not allowed");
    }
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());
    float r[JointCount]{};
    InverseKin(target, r);
    Machine::TakeExternalAxes(given, r);
    CheckJoints(r);
    // The target is stored as given rather than recomputed from the joints, once the box, reach
    // and joint checks have accepted it.
    pose = target;
    Machine::StoreJoints(*this, r, 4);
}

} // namespace Tarvik::Kinematic
