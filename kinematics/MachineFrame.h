#pragma once
// What the gantry, delta, SCARA, separate-joint and special models share:
// pose arithmetic written in the order of the formulas, the start-up log
// lines, and the reading of their robot ini file with its numbered failure
// reasons. Every message of a model starts with its class name.

#include "foundation/Log.h"
#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "kinematics/RobotKinematic.h"

#include <functional>
#include <initializer_list>
#include <string>
#include <tinyxml2.h>
#include <utility>

namespace Tarvik::Kinematic::Machine {

constexpr double RadToDeg = 57.29577951308232;
constexpr double DegToRad = 0.017453292519943295;

// The product a·b in the usual notation (b applied first, then a) of two
// poses, whose last row is (0, 0, 0, 1); summed in double precision.
DataTypes::Matrix44 Mul(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b);
inline DataTypes::Matrix44 Mul(DataTypes::Matrix44 const& a, DataTypes::Matrix44 const& b,
                               DataTypes::Matrix44 const& c) {
    return Mul(Mul(a, b), c);
}

// The inverse of a rotation with a translation: (Rᵀ, -Rᵀ·t).
DataTypes::Matrix44 RigidInverse(DataTypes::Matrix44 const& m);
// Elementary rotations (degrees) and a translation.
DataTypes::Matrix44 RotZ(double degrees);
DataTypes::Matrix44 RotY(double degrees);
DataTypes::Matrix44 Translation(float x, float y, float z);
// T(x, y, z)·Rz(degrees), as one matrix holding both.
DataTypes::Matrix44 TranslatedRotZ(float x, float y, float z, double degrees);
// Rot(A, B, C) = Rz(A)·Ry(B)·Rx(C).
DataTypes::Matrix44 RotABC(double a, double b, double c);

// The external axes E1 to E3 (slots 7 to 9) of the given joints into a solution.
void TakeExternalAxes(float const (&given)[RobotKinematic::JointCount], float (&q)[RobotKinematic::JointCount]);
// Stores the first `robotSlots` joints of `q` (at most six) and its external
// axes as the model's joints; the slots between keep their values.
void StoreJoints(RobotKinematic& model, float const (&q)[RobotKinematic::JointCount], int robotSlots);

// The blank line and the banner "<tag> <name> / <path>  - Kinematic Data: ".
void LogBanner(RobotKinematic const& model, char const* tag);

// The start-up line of each robot joint (the first `robotLines`) and of each
// external axis present. The wide form (Cartesian, delta and special models)
// has the maximum acceleration as well; so has the narrow form with it (the
// six-axis arm), in the narrow spacing.
enum class JointLines { Wide, Narrow, NarrowWithAcceleration };
void LogJointLines(RobotKinematic const& model, int robotLines, JointLines style);

// A fault found while the model is set up (singular axes, a rail without
// length): "<class>: <what>" at FATAL and the serious failure with that
// text, unless a serious failure is already in force, whose reason stays.
// The model stays usable for display; the system does not move it.
void ReportSetupFault(std::string const& className, std::string const& what);

// Loads the robot ini file at `path` into `document` and returns its "Robot"
// element. Each gap goes to `fail(message, reason)` and gives nullptr: a path
// that is not a regular file ("could not find robot ini file: <path>", 51), a
// file that does not load ("could not read robot ini file correctly: <path>",
// `invalidReason`), no "Robot" element ("line Robot not found in robot ini
// file!", 53).
using FailReport = std::function<void(std::string const& message, std::string const& reason)>;
tinyxml2::XMLElement const* LoadRobotIni(tinyxml2::XMLDocument& document, std::string const& path,
                                         std::string const& invalidReason, FailReport const& fail);
// "A1Min", "A1Max" ... of a "SoftwareMinMax" element for the first `count`
// joints (at most six) into the model's limits (user values).
void ReadSoftwareMinMax(tinyxml2::XMLElement const& element, int count, RobotKinematic& model);
// "A1" ... of an "UnrefMinMaxIgnore" element for the first `count` joints (at
// most six).
void ReadUnrefMinMaxIgnore(tinyxml2::XMLElement const& element, int count, RobotKinematic& model);

// One reading of a robot ini file. Each gap is logged as
// "<class>: line <name> not found in robot ini file!" and becomes a serious
// failure with its reason; the caller then stops reading.
class IniReader {
public:
    explicit IniReader(std::string const& className);
    IniReader(IniReader const&) = delete;
    IniReader& operator=(IniReader const&) = delete;

    // The "Robot" element of the file, or nullptr after reason 51 (no
    // regular file), 52 (not readable XML) or 53 (no "Robot").
    tinyxml2::XMLElement const* Open(std::string const& path);
    // The element below "Robot"; nullptr after the failure with `reason`.
    tinyxml2::XMLElement const* Section(char const* name, char const* reason,
                                        Logging::LogLevel level = Logging::LogLevel::FATAL);
    // The element `name` below `parent`, likewise.
    tinyxml2::XMLElement const* Child(tinyxml2::XMLElement const* parent, char const* name, char const* reason,
                                      Logging::LogLevel level = Logging::LogLevel::FATAL);
    // "Kinematic", reason 54.
    tinyxml2::XMLElement const* Kinematic() { return Section("Kinematic", "54 Robot Ini not complete"); }
    // Open, then Kinematic: nullptr after the failure of either.
    tinyxml2::XMLElement const* OpenKinematic(std::string const& path) {
        return Open(path) != nullptr ? Kinematic() : nullptr;
    }
    // "SoftwareMinMax" (reason 55): "A1Min", "A1Max" ... for the first `count`
    // joints into the model's limits (user values). False when it is missing.
    bool ReadMinMax(RobotKinematic& model, int count, Logging::LogLevel level = Logging::LogLevel::FATAL);
    // "UnrefMinMaxIgnore": "A1" ... for the first `count` joints; a missing
    // element only warns.
    void ReadUnrefIgnore(RobotKinematic& model, int count);
    // The velocity elements and the joint transform.
    void ReadVelocitiesAndJointTrafo(RobotKinematic& model);
    // The joint sections at the end of a model's file: ReadMinMax (a gap
    // logged at `level` stops the reading there), then ReadUnrefIgnore and
    // ReadVelocitiesAndJointTrafo.
    void ReadJointSections(RobotKinematic& model, int count, Logging::LogLevel level = Logging::LogLevel::FATAL);
    // "<class>: <message>" at WARN.
    void Warn(std::string const& message) const;

    tinyxml2::XMLElement const* Robot() const { return m_Robot; }

private:
    void Fail(std::string const& message, char const* reason, Logging::LogLevel level) const;

    std::string m_Prefix;
    tinyxml2::XMLDocument m_Document;
    tinyxml2::XMLElement const* m_Robot{nullptr};
};

// Typed attributes: a missing or unreadable one keeps the value.
void Read(tinyxml2::XMLElement const& element, char const* name, float& value);
void Read(tinyxml2::XMLElement const& element, char const* name, double& value);
void Read(tinyxml2::XMLElement const& element, char const* name, bool& value);
void Read(tinyxml2::XMLElement const& element, std::initializer_list<std::pair<char const*, float*>> values);
// A text of three blank-separated numbers; reading stops at the first that
// does not parse, the components not read keep their values.
void ReadTriple(tinyxml2::XMLElement const& element, char const* name, DataTypes::Vector3& value);

} // namespace Tarvik::Kinematic::Machine
