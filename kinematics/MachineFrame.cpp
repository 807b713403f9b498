/*
 * Builds and combines the poses that kinematic models calculate with, and fills a model from its
 * robot ini file. Reading runs through IniReader: Open loads the document and remembers its Robot
 * element, Section and Child look up elements from there, and the Read overloads copy attributes
 * into model fields. A gap is logged and set as a serious failure in StateSingleton instead of
 * being thrown, so callers test the returned pointer or bool. Those elements belong to the
 * reader's document and live no longer than it.
 */
#include "kinematics/MachineFrame.h"

#include "state/StateSingleton.h"
#include "kinematics/RobotKinematic.h"

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <system_error>

namespace Tarvik::Kinematic::Machine {

using DataTypes::Matrix44;

// Column 3 also takes a's translation because b's last row is taken as (0, 0, 0, 1) and is not
// read. With a = Rz(90) moved to (10, 0, 0) and b a shift by (5, 0, 0), the result's translation
// is (10, 5, 0).
Matrix44 Mul(Matrix44 const& a, Matrix44 const& b) {
    Matrix44 r;
    for (int i = 0; i < 3; ++i) {
        double const a0 = a(i, 0);
        double const a1 = a(i, 1);
        double const a2 = a(i, 2);
        for (int k = 0; k < 4; ++k) {
            r(i, k) = static_cast<float>(a0 * b(0, k) + a1 * b(1, k) + a2 * b(2, k) + (k == 3 ? a(i, 3) : 0.0f));
        }
    }
    // Row 3 was not written above, so it is what the Matrix44 constructor set; RigidInverse relies
    // on the same.
    return r;
}

// The transpose undoes a pure rotation only; a scaled or sheared matrix does not give its inverse
// here.
Matrix44 RigidInverse(Matrix44 const& m) {
    Matrix44 r;
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 3; ++j) {
            r(i, j) = m(j, i);
        }
    }
    // The rotation part of r must be complete before this loop, which multiplies its rows with m's
    // translation. For Rz(90) with translation (10, 0, 0), row 1 of r is (-1, 0, 0) and the
    // inverse translation becomes (0, 10, 0).
    for (int i = 0; i < 3; ++i) {
        r(i, 3) = -(r(i, 0) * m(0, 3) + r(i, 1) * m(1, 3) + r(i, 2) * m(2, 3));
    }
    return r;
}

Matrix44 RotZ(double degrees) {
    Matrix44 r;
    r.SetRotationDeg(Matrix44::Z, degrees);
    return r;
}

Matrix44 RotY(double degrees) {
    Matrix44 r;
    r.SetRotationDeg(Matrix44::Y, degrees);
    return r;
}

Matrix44 Translation(float x, float y, float z) { return Matrix44::CreateTranslation(x, y, z); }

Matrix44 TranslatedRotZ(float x, float y, float z, double degrees) {
    Matrix44 r = RotZ(degrees);
    r.SetTranslation(x, y, z);
    return r;
}

Matrix44 RotABC(double a, double b, double c) {
    Matrix44 r;
    r.SetRotationABCDeg(a, b, c);
    return r;
}

void TakeExternalAxes(float const (&given)[RobotKinematic::JointCount], float (&q)[RobotKinematic::JointCount]) {
    for (int i = 6; i < RobotKinematic::JointCount; ++i) {
        q[i] = given[i];
    }
}

// The values are copied without the joint transform, so q must already hold internal values. With
// robotSlots = 4, slots 0 to 3 and 6 to 8 are written, while 4 and 5 stay.
void StoreJoints(RobotKinematic& model, float const (&q)[RobotKinematic::JointCount], int robotSlots) {
    for (int i = 0; i < robotSlots && i < 6; ++i) {
        model.joints[i] = q[i];
    }
    for (int i = 6; i < RobotKinematic::JointCount; ++i) {
        model.joints[i] = q[i];
    }
}

void LogBanner(RobotKinematic const& model, char const* tag) {
    Log::addInfo(" ");
    Log::instance()->addInternal(Logging::LogLevel::INFO, std::string(tag) + " %s / %s  - Kinematic Data: ", model.name,
                                 model.path);
}

// Limits and offsets are printed as the model stores them, without conversion to user values.
void LogJointLines(RobotKinematic const& model, int robotLines, JointLines style) {
    Log* const log = Log::instance();
    for (int i = 0; i < robotLines && i < RobotKinematic::JointCount; ++i) {
        if (style != JointLines::Narrow) {
            char const* const format =
                style == JointLines::Wide
                    ? "   Joint %d:  Min %.1lf  Max %.1lf   MaxVel %.1lf   MaxAcc %.1lf   JointOffset %.1lf   "
                      "JointDirection %.1lf"
                    : "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf MaxAcc %.1lf JointOffset %.1lf JointDirection "
                      "%.1lf";
            log->addInternal(Logging::LogLevel::INFO, format, i, model.jointLimits[i].first,
                             model.jointLimits[i].second, model.maxJointVelocities[i], model.maxJointAccelerations[i],
                             model.brandTrafoJointOffsets[i], model.brandTrafoJointDirections[i]);
        } else {
            log->addInternal(Logging::LogLevel::INFO,
                             "   Joint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", i,
                             model.jointLimits[i].first, model.jointLimits[i].second, model.maxJointVelocities[i],
                             model.brandTrafoJointOffsets[i], model.brandTrafoJointDirections[i]);
        }
    }
    for (int k = 0; k < RobotKinematic::ExternalAxisSlots; ++k) {
        if (!model.externalAxisPresent[k]) {
            continue;
        }
        int const j = 6 + k;
        log->addInternal(Logging::LogLevel::INFO,
                         "   ExtJoint %d: Min %.1lf Max %.1lf MaxVel %.1lf JointOffset %.1lf JointDirection %.1lf", k,
                         model.jointLimits[j].first, model.jointLimits[j].second, model.maxJointVelocities[j],
                         model.brandTrafoJointOffsets[j], model.brandTrafoJointDirections[j]);
    }
}

void ReportSetupFault(std::string const& className, std::string const& what) {
    std::string const text = className + ": " + what;
    Log::addFatal(text);
    // A fault found earlier while reading is the cause; its reason stays.
    if (StateSingleton::m_Instance.opMode.load() != SERIOUS_FAIL) {
        StateSingleton::SetOpModeSeriousFail(text);
    }
}

tinyxml2::XMLElement const* LoadRobotIni(tinyxml2::XMLDocument& document, std::string const& path,
                                         std::string const& invalidReason, FailReport const& fail) {
    // With an error code the query does not throw: a path that cannot be examined counts as not
    // found and takes the same failure as a missing file.
    std::error_code error;
    if (!std::filesystem::is_regular_file(path, error)) {
        fail("could not find robot ini file: " + path, "51 Robot Ini not found");
        return nullptr;
    }
    // Elements obtained from an earlier load of this document become invalid here.
    document.Clear();
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        fail("could not read robot ini file correctly: " + path, invalidReason);
        return nullptr;
    }
    tinyxml2::XMLElement const* const robot = document.FirstChildElement("Robot");
    if (robot == nullptr) {
        fail("line Robot not found in robot ini file!", "53 Robot Ini not complete");
    }
    return robot;
}

// The numbers go in as the file has them, without ToInternal. Names count from 1, so index 0 reads
// A1Min and A1Max; a missing attribute leaves that one bound alone.
void ReadSoftwareMinMax(tinyxml2::XMLElement const& element, int count, RobotKinematic& model) {
    for (int i = 0; i < count && i < 6; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        Read(element, (axis + "Min").c_str(), model.jointLimits[i].first);
        Read(element, (axis + "Max").c_str(), model.jointLimits[i].second);
    }
}

void ReadUnrefMinMaxIgnore(tinyxml2::XMLElement const& element, int count, RobotKinematic& model) {
    for (int i = 0; i < count && i < 6; ++i) {
        Read(element, ("A" + std::to_string(i + 1)).c_str(), model.unrefMinMaxIgnore[i]);
    }
}

IniReader::IniReader(std::string const& className) : m_Prefix(className + ": ") {}

// A failed load sets m_Robot to nullptr, so an element of a previously opened file is not used by
// later lookups. Opening again invalidates the elements handed out before.
tinyxml2::XMLElement const* IniReader::Open(std::string const& path) {
    m_Robot = LoadRobotIni(m_Document, path, "52 Robot Ini not correct",
                           [this](std::string const& message, std::string const& reason) {
                               Fail(message, reason.c_str(), Logging::LogLevel::FATAL);
                           });
    return m_Robot;
}

tinyxml2::XMLElement const* IniReader::Section(char const* name, char const* reason, Logging::LogLevel level) {
    return Child(m_Robot, name, reason, level);
}

// A null parent is reported like a missing element. Going on after a failed Open therefore reports
// a further gap with its own reason, which is why callers stop at the first nullptr.
tinyxml2::XMLElement const* IniReader::Child(tinyxml2::XMLElement const* parent, char const* name, char const* reason,
                                             Logging::LogLevel level) {
    tinyxml2::XMLElement const* const section = parent != nullptr ? parent->FirstChildElement(name) : nullptr;
    if (section == nullptr) {
        Fail(std::string("line ") + name + " not found in robot ini file!", reason, level);
    }
    return section;
}

bool IniReader::ReadMinMax(RobotKinematic& model, int count, Logging::LogLevel level) {
    tinyxml2::XMLElement const* const minMax = Section("SoftwareMinMax", "55 Robot Ini not complete", level);
    if (minMax == nullptr) {
        return false;
    }
    ReadSoftwareMinMax(*minMax, count, model);
    return true;
}

// The lookup bypasses Section on purpose: Section would turn the missing element into a serious
// failure, while here the flags just keep their values.
void IniReader::ReadUnrefIgnore(RobotKinematic& model, int count) {
    tinyxml2::XMLElement const* const unref =
        m_Robot != nullptr ? m_Robot->FirstChildElement("UnrefMinMaxIgnore") : nullptr;
    if (unref == nullptr) {
        Warn("line 'UnrefMinMaxIgnore' not found in robot ini file!");
        return;
    }
    ReadUnrefMinMaxIgnore(*unref, count, model);
}

void IniReader::ReadVelocitiesAndJointTrafo(RobotKinematic& model) {
    model.ReadIniFileVelocities(m_Robot);
    model.ReadIniFileJointTrafo(m_Robot);
}

// When the limits are missing, the ignore flags, velocities and joint transform are not read
// either and keep what the model had.
void IniReader::ReadJointSections(RobotKinematic& model, int count, Logging::LogLevel level) {
    if (!ReadMinMax(model, count, level)) {
        return;
    }
    ReadUnrefIgnore(model, count);
    ReadVelocitiesAndJointTrafo(model);
}

void IniReader::Warn(std::string const& message) const { Log::addWarn(m_Prefix + message); }

// The level affects only the log entry. A gap logged below FATAL still sets the serious failure.
void IniReader::Fail(std::string const& message, char const* reason, Logging::LogLevel level) const {
    Log::instance()->addInternal(level, m_Prefix + message);
    StateSingleton::SetOpModeSeriousFail(reason);
}

// The write waits for a successful parse, so values set in the model before reading serve as
// defaults for attributes the file omits.
void Read(tinyxml2::XMLElement const& element, char const* name, float& value) {
    float parsed = value;
    if (element.QueryFloatAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

void Read(tinyxml2::XMLElement const& element, char const* name, double& value) {
    double parsed = value;
    if (element.QueryDoubleAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

void Read(tinyxml2::XMLElement const& element, char const* name, bool& value) {
    bool parsed = value;
    if (element.QueryBoolAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

// Each pointer must be valid even if its attribute is absent, as it is dereferenced before the
// lookup. Pairs are read in order, so a later one wins if two share a target.
void Read(tinyxml2::XMLElement const& element, std::initializer_list<std::pair<char const*, float*>> values) {
    for (auto const& [name, member] : values) {
        Read(element, name, *member);
    }
}

void ReadTriple(tinyxml2::XMLElement const& element, char const* name, DataTypes::Vector3& value) {
    char const* const text = element.Attribute(name);
    if (text == nullptr) {
        return;
    }
    // Starting from the current components makes the count returned by sscanf unnecessary: the
    // text "10 20" read over (1, 2, 3) gives (10, 20, 3).
    float parts[3] = {value.x, value.y, value.z};
    std::sscanf(text, "%f %f %f", &parts[0], &parts[1], &parts[2]);
    value = {parts[0], parts[1], parts[2]};
}

} // namespace Tarvik::Kinematic::Machine
