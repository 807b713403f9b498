/*
 * Converts between joint values and tool poses for three SCARA arm variants and stores each
 * accepted set-point. SetJoints turns user joints into internal values, runs the forward
 * kinematics and records the elbow side. SetPosition strips the linear-axis shift and the tool
 * from a target, solves the inverse on that recorded side, turns the rotary joints into their
 * limits and checks them before anything is stored. The variants differ in having a lift or not
 * and in how the tool is mounted, while SolvePlanar, LinkEnd and the ScaraKinematic steps serve
 * them all. Init runs in a fixed order: defaults, ini file, then EndInit.
 */
#include "kinematics/RobotKinematicSCARA.h"

#include "foundation/Log.h"
#include "kinematics/MachineFrame.h"

#include <cmath>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

using DataTypes::Matrix44;
using DataTypes::Vector3;
using Machine::DegToRad;
using Machine::Mul;
using Machine::RadToDeg;

float LimitTo180(float angle) {
    // fmod keeps the sign of its dividend, so a negative sum can leave r below -180 and need one
    // more turn: 190 gives -170 at once, while -190 gives -190 first and then 170. Exactly 180
    // comes out as -180, so the elbow-side tests in SetJoints count it as negative.
    double r = std::fmod(static_cast<double>(angle) + 180.0, 360.0) - 180.0;
    if (r < -180.0) {
        r += 360.0;
    }
    return static_cast<float>(r);
}

namespace {

// The angle in degrees reduced into (-180, 180].
double IntoHalfTurn(double degrees) {
    // remainder rounds to the nearest turn and sends ties to the even one, so 180 stays 180 but
    // 540 gives -180. The step below folds that lower end onto 180.
    double r = std::remainder(degrees, 360.0);
    if (r <= -180.0) {
        r += 360.0;
    }
    return r;
}

// Constructor values every SCARA model shares.
void SetUpScara(RobotKinematic& model, char const* className, int axes, int const (&kinds)[4]) {
    model.kinematicType = className;
    model.robotJointCount = axes;
    for (int i = 0; i < 4; ++i) {
        // Kind 2 marks a lift and 1 a turning joint; the three-joint model passes 0 for the slot
        // it has no joint in.
        model.jointTypes[i] = kinds[i];
    }
    float const start[4] = {100.0f, 30.0f, -40.0f, 0.0f};
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        model.joints[i] = i < 4 ? start[i] : 0.0f;
        model.brandTrafoJointOffsets[i] = 0.0f;
        model.brandTrafoJointDirections[i] = 1.0f;
    }
    // Has to follow the loop, which zeroes every offset. With direction 1, a user value of -90 in
    // this slot is then an internal 0.
    model.brandTrafoJointOffsets[2] = 90.0f;
}

[[noreturn]] void OutOfReach(bool& logged) {
    // The caller's flag limits the log to one line while targets stay out of reach, but the
    // exception is thrown on every call.
    if (!logged) {
        Log::addInfo("InvKin: OutofReach");
        logged = true;
    }
    throw OutOfReachException();
}

// Shoulder and elbow (degrees) that put the end of the second link on the
// wrist point (wx, wy), on the given elbow side.
void SolvePlanar(float wx, float wy, float distx1, float radius1, float radius2, bool elbowNegative, bool& logged,
                 float& shoulder, float& elbow) {
    // The first link turns about a point distx1 away from the base axis, so the triangle is
    // measured from there.
    float const dx = wx - distx1;
    float const d = std::sqrt(dx * dx + wy * wy);
    // Stops 5 mm short of the stretched arm, where the two elbow solutions meet. With links of 120
    // and 100 the limit is 215, which keeps the elbow bent by at least about 25 degrees.
    if (radius1 + radius2 - 5.0f < d) {
        OutOfReach(logged);
    }
    double const dd = static_cast<double>(d);
    double const r1 = radius1;
    double const r2 = radius2;
    // alpha is the angle at the shoulder between the first link and the line to the wrist point,
    // phi the direction of that line, beta the inner angle at the elbow. For dx = 120, wy = 100
    // and links of 120 and 100, d is about 156.2, beta is 90 and alpha and phi are both about
    // 39.8. That gives shoulder 0 with elbow 90, or shoulder 79.6 with elbow -90.
    float const alpha = static_cast<float>(std::acos((dd * dd + r1 * r1 - r2 * r2) / (2.0 * dd * r1)) * RadToDeg);
    float const phi = static_cast<float>(std::atan2(static_cast<double>(wy), static_cast<double>(dx)) * RadToDeg);
    float const beta = static_cast<float>(std::acos((r1 * r1 + r2 * r2 - dd * dd) / (2.0 * r1 * r2)) * RadToDeg);
    float const e = beta - 180.0f;
    // acos gives NaN outside [-1, 1], which is how a point too close to the shoulder shows up: any
    // d below 20 for links of 120 and 100. A d of 0 divides by zero and ends here too.
    if (std::isnan(e) || std::isnan(alpha) || std::isnan(phi)) {
        OutOfReach(logged);
    }
    // φ ± α spans up to a full turn either way: the shoulder is reduced
    // into (-180, 180] like every other angle the inverse gives.
    if (elbowNegative) {
        shoulder = static_cast<float>(IntoHalfTurn(static_cast<double>(phi) + alpha));
        elbow = e;
    } else {
        shoulder = static_cast<float>(IntoHalfTurn(static_cast<double>(phi) - alpha));
        elbow = -e;
    }
}

// The wrist angle of the tool's heading `psi` (degrees) behind the reduced
// shoulder and elbow, in [-180, 180).
float WristBehind(float psi, float shoulder, float elbow) { return LimitTo180(psi - shoulder - elbow); }

// A rotary joint angle moved by whole turns to where the joint can go: the
// turn nearest the joint's current value, or, when that one lies outside the
// software limits, the turn within them nearest the current value. When no
// turn fits between the limits the angle stays as it is, for the joint check
// to refuse.
float IntoLimitsByTurns(float angle, float current, RobotKinematic::Limit const& limit) {
    if (!std::isfinite(angle) || !std::isfinite(current)) {
        return angle;
    }
    // Works on the difference to the current value, so a joint passing the half turn keeps going
    // the same way: angle -170 with current 175 differs by -345, which reduces to 15 and gives
    // 190.
    double const nearest = current + IntoHalfTurn(static_cast<double>(angle) - current);
    // Two limits within 0.001 of zero mean that none are set, and the nearest turn is then taken
    // unchecked.
    bool const configured = std::fabs(limit.first) > 0.001f || std::fabs(limit.second) > 0.001f;
    double const lo = limit.first;
    double const hi = limit.second;
    if (!configured || (nearest >= lo && nearest <= hi)) {
        return static_cast<float>(nearest);
    }
    // The lowest and the highest turn between the limits.
    double const lowest = angle - 360.0 * std::floor((static_cast<double>(angle) - lo) / 360.0);
    if (lowest > hi) {
        return angle;
    }
    double const highest = lowest + 360.0 * std::floor((hi - lowest) / 360.0);
    double const c = current;
    // The nearest turn lies outside the limits here, so the best one inside must be at an end of
    // the range and comparing the two ends is enough.
    return static_cast<float>(std::fabs(lowest - c) <= std::fabs(highest - c) ? lowest : highest);
}

// The shoulder, the elbow and the wrist of a solution turned into their
// limits (the elbow follows the shoulder's slot; a wrist slot below 0 has
// none). A whole turn leaves the elbow on its side: an elbow offset of 90,
// the default, puts elbows beyond a quarter turn past the half turn that
// the inverse gives.
void TurnIntoLimits(RobotKinematic const& model, float (&q)[RobotKinematic::JointCount], int shoulder, int wrist) {
    // Takes model.joints as the current position, so it must run before StoreSolution overwrites
    // them. The lift is left out, since whole turns have no meaning for a distance.
    for (int slot : {shoulder, shoulder + 1, wrist}) {
        if (slot >= 0) {
            q[slot] = IntoLimitsByTurns(q[slot], model.joints[slot], model.jointLimits[slot]);
        }
    }
}

// Rz(theta)·Rx(180) at (x, y, z): the tool points down.
Matrix44 PoseDown(double x, double y, double z, double theta) {
    double const c = std::cos(theta * DegToRad);
    double const s = std::sin(theta * DegToRad);
    // The x axis carries the heading; at theta 0 it is (1, 0, 0) and y is (0, -1, 0). The
    // SCARA-LRRR inverse reads heading and last link from this axis, so both must change together.
    Vector3 const ax{static_cast<float>(c), static_cast<float>(s), 0.0f};
    Vector3 const ay{static_cast<float>(s), static_cast<float>(-c), 0.0f};
    Vector3 const az{0.0f, 0.0f, -1.0f};
    return Matrix44(ax, ay, az, Vector3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}

// Rz(theta)·Ry(90) at (x, y, z): the tool axis along the last link.
Matrix44 PoseSide(double x, double y, double z, double theta) {
    double const c = std::cos(theta * DegToRad);
    double const s = std::sin(theta * DegToRad);
    // Here z carries the heading and x points down; at theta 90, z is (0, 1, 0) and y is (-1, 0,
    // 0). The SCARA-RRLR and SCARA-RRR inverses step back along this z axis.
    Vector3 const ax{0.0f, 0.0f, -1.0f};
    Vector3 const ay{static_cast<float>(-s), static_cast<float>(c), 0.0f};
    Vector3 const az{static_cast<float>(c), static_cast<float>(s), 0.0f};
    return Matrix44(ax, ay, az, Vector3{static_cast<float>(x), static_cast<float>(y), static_cast<float>(z)});
}

// The planar position of the link ends: distx1 + r1·cos a1 + r2·cos(a1 + a2) + r3·cos(a1 + a2 + a3).
void LinkEnd(double distx1, double r1, double r2, double r3, double a1, double a2, double a3, double& x, double& y) {
    double const t1 = a1 * DegToRad;
    // Each joint angle is relative to the link before it, so directions add up. With distx1 70,
    // links of 120 and 100, r3 0 and angles 0 and 90, the end is at (190, 100), the same triangle
    // that SolvePlanar solves.
    double const t2 = (a1 + a2) * DegToRad;
    double const t3 = (a1 + a2 + a3) * DegToRad;
    x = distx1 + r1 * std::cos(t1) + r2 * std::cos(t2) + r3 * std::cos(t3);
    y = r1 * std::sin(t1) + r2 * std::sin(t2) + r3 * std::sin(t3);
}

} // namespace

// ------------------------------------------------------------ shared steps

void ScaraKinematic::BeginInit(std::string const& name_, std::string const& path_, std::string const& iniFile,
                               int cycleTime, char const* tag) {
    RobotKinematic::Init(name_, path_, iniFile, cycleTime);
    Machine::LogBanner(*this, tag);
    pose = Matrix44::CreateTranslation(400.0f, 50.0f, 300.0f);
    for (int i = 0; i < JointCount; ++i) {
        // These defaults go in before ReadIniFile runs, so they stay in force where reading stops
        // early.
        maxJointVelocities[i] = 20.0f;
        maxJointAccelerations[i] = 100.0f;
        jointLimits[i] = {-150.0f, 150.0f};
    }
}

tinyxml2::XMLElement const* ScaraKinematic::ReadLinks(Machine::IniReader& ini, std::string const& iniFile) {
    tinyxml2::XMLElement const* const kinematic = ini.OpenKinematic(iniFile);
    if (kinematic != nullptr) {
        Machine::Read(*kinematic, {{"hbase", &hbase},
                                   {"distx1", &distx1},
                                   {"radius1", &radius1},
                                   {"radius2", &radius2},
                                   {"radius3", &radius3}});
    }
    return kinematic;
}

void ScaraKinematic::EndInit() {
    // Joint count, limits and lengths are final only after ReadIniFile, so this cannot move ahead
    // of it.
    Log::addInfo("Nr of joints: " + std::to_string(robotJointCount + externalAxisCount));
    Machine::LogJointLines(*this, robotJointCount, Machine::JointLines::Narrow);
    SetMinMaxValues(jointLimits);
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "Kinematic length: hbase %.1lf, distx1 %.1lf, radius1 %.1lf, radius2 %.1lf, radius3 "
                                 "%.1lf",
                                 hbase, distx1, radius1, radius2, radius3);
    Log::addInfo(" ");
    m_OutOfReachLogged = false;
}

void ScaraKinematic::ToInternalJoints(float const (&user)[JointCount], float (&q)[JointCount]) const {
    for (int i = 0; i < JointCount; ++i) {
        q[i] = ToInternal(i, user[i]);
    }
}

void ScaraKinematic::StoreForward(float const (&q)[JointCount], Matrix44 newPose, bool check) {
    // The stored pose includes the linear-axis shift, so the new one gets it before the box check;
    // otherwise the two ends of the move would lie in different frames.
    AddLinearAxisPositionOffset(q, newPose);
    if (check) {
        CheckVirtualBox(newPose.GetTranslation(), pose.GetTranslation());
    }
    // Joints and pose are written last, so an exception from a check leaves the previous state
    // whole.
    Machine::StoreJoints(*this, q, JointCount);
    pose = newPose;
}

Matrix44 ScaraKinematic::UnshiftedTarget(Matrix44 const& target, float const (&given)[JointCount]) {
    // Checked with the shift still in the target, because `pose` holds it as well. Only the copy
    // is then unshifted for the inverse.
    CheckVirtualBox(target.GetTranslation(), pose.GetTranslation());
    Matrix44 copy = target;
    SubtractLinearAxisPositionOffset(given, copy);
    return copy;
}

void ScaraKinematic::StoreSolution(float const (&q)[JointCount], Matrix44 const& reached) {
    pose = reached;
    Machine::StoreJoints(*this, q, JointCount);
    m_OutOfReachLogged = false;
}

// ---------------------------------------------------------------- SCARA-LRRR

RobotKinematicSCARALRRR::RobotKinematicSCARALRRR() { SetUpScara(*this, "RobotKinematicSCARALRRR", 4, {2, 1, 1, 1}); }

std::unique_ptr<RobotKinematic> RobotKinematicSCARALRRR::clone() const {
    // Uses new directly because the copy constructor is protected, which std::make_unique could
    // not call.
    return std::unique_ptr<RobotKinematic>(new RobotKinematicSCARALRRR(*this));
}

void RobotKinematicSCARALRRR::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                   int cycleTime) {
    BeginInit(name_, path_, iniFile, cycleTime, "ScaraLRRR");
    ReadIniFile(iniFile);
    EndInit();
}

void RobotKinematicSCARALRRR::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = ReadLinks(ini, iniFile);
    // Init still goes on to EndInit after this return, with the values set so far.
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(
        *kinematic,
        {{"distz1", &distz1}, {"distz2", &distz2}, {"distz3", &distz3}, {"distA2A4Singularity", &distA2A4Singularity}});
    Machine::Read(*kinematic, "FourthAxis", fourthAxis);
    // The joint count follows the wrist flag, and SetPosition later uses the count to decide
    // whether q[3] is turned into its limits.
    robotJointCount = fourthAxis ? 4 : 3;
    ini.ReadJointSections(*this, 4, Logging::LogLevel::ERROR);
}

Matrix44 RobotKinematicSCARALRRR::ForwardKin(float const (&q)[JointCount]) const {
    double x = 0.0;
    double y = 0.0;
    // Without a fourth axis both the wrist angle and radius3 drop out, so a value left in q[3]
    // cannot move the pose.
    double const wrist = fourthAxis ? q[3] : 0.0;
    double const r3 = fourthAxis ? radius3 : 0.0;
    LinkEnd(distx1, radius1, radius2, r3, q[1], q[2], wrist, x, y);
    double z = static_cast<double>(hbase) + q[0] + distz1 + distz2;
    if (fourthAxis) {
        z += distz3;
    }
    // The tool is multiplied from the right, as an offset in the flange's own frame; SetPosition
    // undoes it with inverseTransform on the same side.
    return Mul(PoseDown(x, y, z, static_cast<double>(q[1]) + q[2] + wrist), tool->transform);
}

void RobotKinematicSCARALRRR::InverseKin(Matrix44 const& flange, float (&q)[JointCount]) {
    Vector3 w = flange.GetTranslation();
    float lift;
    if (fourthAxis) {
        // Steps back from the flange to the wrist axis along the last link. With radius3 = 30 and
        // the x axis at (1, 0, 0), a flange at x = 220 puts the wrist at 190.
        w -= Vector3{flange(0, 0), flange(1, 0), flange(2, 0)} * radius3;
        lift = w.z - hbase - distz1 - distz2 - distz3;
    } else {
        lift = w.z - hbase - distz1 - distz2;
    }
    float shoulder = 0.0f;
    float elbow = 0.0f;
    SolvePlanar(w.x, w.y, distx1, radius1, radius2, m_ElbowNegative, m_OutOfReachLogged, shoulder, elbow);

    double const r1 = radius1;
    double const r2 = radius2;
    // cos(elbow + 180) is -cos(elbow), so a is r1 + r2·cos(elbow), the wrist's distance along the
    // first link, and b its distance to the side. The measure falls to 0 when the arm is straight
    // or folded; with links of 120 and 100 an elbow of 90 gives 120² · 100², far above the default
    // threshold of 25.
    double const a = r1 - r2 * std::cos((static_cast<double>(elbow) + 180.0) * DegToRad);
    double const b = r2 * std::sin(static_cast<double>(elbow) * DegToRad);
    double const measure = a * a * (b * b);
    if (static_cast<double>(distA2A4Singularity) > measure) {
        throw GenericSingularity();
    }
    float wrist = 0.0f;
    if (fourthAxis) {
        float const heading = static_cast<float>(std::atan2(flange(1, 0), flange(0, 0)) * RadToDeg);
        wrist = static_cast<float>(IntoHalfTurn(heading - shoulder - elbow));
    }
    // The slots are written only after the last possible throw.
    q[0] = lift;
    q[1] = shoulder;
    q[2] = elbow;
    q[3] = wrist;
}

void RobotKinematicSCARALRRR::CheckJointsSCARALRRR(float const (&q)[JointCount], bool rollover) {
    CheckNAN(q);
    float u[JointCount];
    float last[JointCount];
    Limit limits[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        u[i] = q[i];
        last[i] = joints[i];
        limits[i] = jointLimits[i];
    }
    for (int i = 2; i < 4; ++i) {
        u[i] = ToUser(i, u[i]);
        last[i] = ToUser(i, last[i]);
        // Limits near zero mean unset and stay as they are, since an offset would turn them into
        // real-looking ones.
        if (std::fabs(limits[i].first) > 0.001f || std::fabs(limits[i].second) > 0.001f) {
            float const a = ToUser(i, limits[i].first);
            float const b = ToUser(i, limits[i].second);
            // A negative direction swaps the ends: with direction -1 and offset 90, internal
            // limits -10 and 190 become user values 100 and -100, which must be reordered.
            limits[i] = a <= b ? Limit{a, b} : Limit{b, a};
        }
    }
    // Comes before the suspension test, so the joint velocities are still worked out while checks
    // are suspended.
    CalculateLastJointVel(u, last);
    if (checksSuspended) {
        return;
    }
    CheckJointLimitsRobot(u, limits);
    if (rollover) {
        CheckRollover(u, last);
    }
    // Takes q rather than u: the copy has slots 3 and 4 in user values.
    CheckJointLimitsExternal(q);
}

void RobotKinematicSCARALRRR::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ToInternalJoints(newJoints, q);
    if (check) {
        CheckJointsSCARALRRR(q, false);
    }
    StoreForward(q, ForwardKin(q), check);
    // Set only after StoreForward, so a refused set-point keeps the old side. SetPosition does not
    // write it, which keeps a series of targets on one elbow side. An internal elbow of 270
    // reduces to -90 and counts as negative.
    m_ElbowNegative = LimitTo180(q[2]) < 0.0f;
}

void RobotKinematicSCARALRRR::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    Matrix44 const flange = Mul(UnshiftedTarget(target, given), tool->inverseTransform);
    // Zeroed because InverseKin fills only the first four slots; TakeExternalAxes follows it with
    // the given joints.
    float q[JointCount]{};
    InverseKin(flange, q);
    Machine::TakeExternalAxes(given, q);
    if (robotJointCount > 2) {
        float const m = brandTrafoJointDirections[2] * brandTrafoJointOffsets[2];
        if (m > 90.0f && q[2] < 0.0f) {
            q[2] += 360.0f;
        } else if (m < -90.0f && q[2] > 0.0f) {
            q[2] -= 360.0f;
        }
    }
    if (robotJointCount >= 4) {
        float const m = brandTrafoJointDirections[3] * brandTrafoJointOffsets[3];
        if (m > 90.0f && q[3] < 0.0f) {
            q[3] += 360.0f;
        } else if (m < -90.0f && q[3] > 0.0f) {
            q[3] -= 360.0f;
        }
    }
    TurnIntoLimits(*this, q, 1, robotJointCount >= 4 ? 3 : -1);
    // Rollover is checked here but not in SetJoints, since these joints come from the inverse and
    // not from the caller.
    CheckJointsSCARALRRR(q, true);
    StoreSolution(q, target);
}

// ---------------------------------------------------------------- SCARA-RRLR

RobotKinematicSCARARRLR::RobotKinematicSCARARRLR() {
    // Slot 1 is the lift, the others turn.
    SetUpScara(*this, "RobotKinematicSCARARRLR", 4, {2, 1, 1, 1});
}

std::unique_ptr<RobotKinematic> RobotKinematicSCARARRLR::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicSCARARRLR(*this));
}

void RobotKinematicSCARARRLR::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                   int cycleTime) {
    BeginInit(name_, path_, iniFile, cycleTime, "ScaraLRRR");
    ReadIniFile(iniFile);
    EndInit();
}

void RobotKinematicSCARARRLR::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = ReadLinks(ini, iniFile);
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(*kinematic, "FourthAxis", fourthAxis);
    robotJointCount = fourthAxis ? 4 : 3;
    ini.ReadJointSections(*this, 4);
}

Matrix44 RobotKinematicSCARARRLR::ForwardKin(float const (&q)[JointCount]) const {
    double x = 0.0;
    double y = 0.0;
    double const wrist = fourthAxis ? q[3] : 0.0;
    LinkEnd(distx1, radius1, radius2, fourthAxis ? radius3 : 0.0f, q[1], q[2], wrist, x, y);
    double const z = static_cast<double>(hbase) + q[0];
    return Mul(PoseSide(x, y, z, static_cast<double>(q[1]) + q[2] + wrist), tool->transform);
}

void RobotKinematicSCARARRLR::InverseKin(Matrix44 const& target, float (&q)[JointCount]) {
    // Removes the tool itself, unlike the other two inverses, so SetPosition must pass the TCP
    // target and not a flange.
    Matrix44 const flange = Mul(target, tool->inverseTransform);
    Vector3 const p = flange.GetTranslation();
    Vector3 w = p;
    if (fourthAxis) {
        // The last link lies along the flange's z axis here, as PoseSide builds it.
        w -= Vector3{flange(0, 2), flange(1, 2), flange(2, 2)} * radius3;
    }
    float const lift = w.z - hbase;
    float shoulder = 0.0f;
    float elbow = 0.0f;
    SolvePlanar(w.x, w.y, distx1, radius1, radius2, m_ElbowNegative, m_OutOfReachLogged, shoulder, elbow);
    float wrist = 0.0f;
    if (fourthAxis) {
        Vector3 const removed = p - w;
        float const psi = static_cast<float>(std::atan2(removed.y, removed.x) * RadToDeg);
        // Removing shoulder and elbow from the heading undoes the sum in ForwardKin: heading 90
        // with shoulder 30 and elbow -40 gives wrist 100.
        wrist = WristBehind(psi, shoulder, elbow);
    }
    q[0] = lift;
    q[1] = shoulder;
    q[2] = elbow;
    q[3] = wrist;
}

void RobotKinematicSCARARRLR::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ToInternalJoints(newJoints, q);
    if (check) {
        CheckJoints(q);
    }
    StoreForward(q, ForwardKin(q), check);
    // The side of the arm: an elbow a whole turn off stands on the same one.
    m_ElbowNegative = LimitTo180(q[2]) < 0.0f;
}

void RobotKinematicSCARARRLR::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    float q[JointCount]{};
    InverseKin(UnshiftedTarget(target, given), q);
    Machine::TakeExternalAxes(given, q);
    TurnIntoLimits(*this, q, 1, fourthAxis ? 3 : -1);
    CheckJoints(q);
    StoreSolution(q, target);
}

// ----------------------------------------------------------------- SCARA-RRR

RobotKinematicSCARARRR::RobotKinematicSCARARRR() { SetUpScara(*this, "RobotKinematicSCARARRR", 3, {1, 1, 1, 0}); }

std::unique_ptr<RobotKinematic> RobotKinematicSCARARRR::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicSCARARRR(*this));
}

void RobotKinematicSCARARRR::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                  int cycleTime) {
    BeginInit(name_, path_, iniFile, cycleTime, "ScaraRRR");
    ReadIniFile(iniFile);
    EndInit();
}

void RobotKinematicSCARARRR::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    tinyxml2::XMLElement const* const kinematic = ReadLinks(ini, iniFile);
    if (kinematic == nullptr) {
        return;
    }
    Machine::Read(*kinematic, {{"h1", &h1}, {"h2", &h2}, {"h3", &h3}});
    ini.ReadJointSections(*this, 3);
}

Matrix44 RobotKinematicSCARARRR::ForwardKin(float const (&q)[JointCount]) const {
    double x = 0.0;
    double y = 0.0;
    LinkEnd(distx1, radius1, radius2, radius3, q[0], q[1], q[2], x, y);
    double const z = static_cast<double>(hbase) + h1 + h2 + h3;
    return Mul(PoseSide(x, y, z, static_cast<double>(q[0]) + q[1] + q[2]), tool->transform);
}

void RobotKinematicSCARARRR::InverseKin(Matrix44 const& flange, float (&q)[JointCount]) {
    Vector3 const p = flange.GetTranslation();
    Vector3 const w = p - Vector3{flange(0, 2), flange(1, 2), flange(2, 2)} * radius3;
    // With no lift the wrist height is fixed, so a target off it by more than 0.001 mm is refused.
    // At hbase 200 and h1 to h3 at 0, a height of 200.01 throws.
    if (std::fabs(w.z - (hbase + h1 + h2 + h3)) > 0.001f) {
        OutOfReach(m_OutOfReachLogged);
    }
    float shoulder = 0.0f;
    float elbow = 0.0f;
    SolvePlanar(w.x, w.y, distx1, radius1, radius2, m_ElbowNegative, m_OutOfReachLogged, shoulder, elbow);
    Vector3 const removed = p - w;
    float const psi = static_cast<float>(std::atan2(removed.y, removed.x) * RadToDeg);
    float const wrist = WristBehind(psi, shoulder, elbow);
    q[0] = shoulder;
    q[1] = elbow;
    q[2] = wrist;
}

void RobotKinematicSCARARRR::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    ToInternalJoints(newJoints, q);
    if (check) {
        CheckJoints(q);
    }
    StoreForward(q, ForwardKin(q), check);
    m_ElbowNegative = LimitTo180(q[1]) < 0.0f;
}

void RobotKinematicSCARARRR::SetPosition(Matrix44 const& target, float const (&given)[JointCount]) {
    Matrix44 const flange = Mul(UnshiftedTarget(target, given), tool->inverseTransform);
    float q[JointCount]{};
    InverseKin(flange, q);
    Machine::TakeExternalAxes(given, q);
    // Without a lift the shoulder is slot index 0 and the wrist index 2, one lower than in the
    // other models.
    TurnIntoLimits(*this, q, 0, 2);
    CheckJoints(q);
    // The pose stored is the one the joints give, not the target, so the height tolerance of the
    // inverse does not build up in it. The shift must be added again because ForwardKin leaves it
    // out.
    Matrix44 reached = ForwardKin(q);
    AddLinearAxisPositionOffset(q, reached);
    StoreSolution(q, reached);
}

} // namespace Tarvik::Kinematic
