/*
 * Handles robots whose joints move independently, with no link geometry between them: a set-point
 * is converted, checked if asked and stored joint by joint. The base class does all the work, and
 * the linear and rotational classes only pass it their name, log tag, joint kind and number of
 * logged lines. Init writes defaults first, lets the ini file replace them and passes the limits
 * to SetMinMaxValues last.
 */
#include "kinematics/RobotKinematicSeparateJoints.h"

#include "foundation/Log.h"
#include "kinematics/MachineFrame.h"

#include <tinyxml2.h>

namespace Tarvik::Kinematic {

namespace {
constexpr int RobotSlots = 6;
}

RobotKinematicSeparateJoints::RobotKinematicSeparateJoints(char const* className, char const* tag, int kind,
                                                           bool sixJointLines)
    : m_Tag(tag), m_SixJointLines(sixJointLines) {
    kinematicType = className;
    // Stands until ReadIniFile finds a NrOfJoints attribute, while the kind is set for all six
    // robot slots so that a sixth joint has one too.
    robotJointCount = 5;
    for (int i = 0; i < RobotSlots; ++i) {
        jointTypes[i] = kind;
    }
    for (int i = 0; i < JointCount; ++i) {
        joints[i] = 0.0f;
        brandTrafoJointOffsets[i] = 0.0f;
        brandTrafoJointDirections[i] = 1.0f;
    }
}

void RobotKinematicSeparateJoints::Init(std::string const& name_, std::string const& path_, std::string const& iniFile,
                                        int cycleTime) {
    RobotKinematic::Init(name_, path_, iniFile, cycleTime);
    Machine::LogBanner(*this, m_Tag);
    for (int i = 0; i < JointCount; ++i) {
        maxJointVelocities[i] = 20.0f;
        maxJointAccelerations[i] = 100.0f;
        jointLimits[i] = {-100.0f, 100.0f};
    }
    accLin = 1000.0;
    accLinInc = 2000.0;
    // Must sit between the defaults above, which it may replace, and SetMinMaxValues, which needs
    // the final limits. Its early returns do not stop Init.
    ReadIniFile(iniFile);
    Machine::LogJointLines(*this, m_SixJointLines ? RobotSlots : robotJointCount, Machine::JointLines::Narrow);
    SetMinMaxValues(jointLimits);
    Log::addInfo(" ");
}

void RobotKinematicSeparateJoints::ReadIniFile(std::string const& iniFile) {
    Machine::IniReader ini(kinematicType);
    if (ini.Open(iniFile) == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* const bus = ini.Section("BusConfiguration", "59 Robot Ini not complete");
    if (bus == nullptr) {
        return;
    }
    tinyxml2::XMLElement const* const jointsElement = ini.Child(bus, "Joints", "60 Robot Ini not complete");
    if (jointsElement == nullptr) {
        return;
    }
    // Starts from the present count, which also stays in robotJointCount when the attribute is
    // missing or is not a number.
    unsigned count = static_cast<unsigned>(robotJointCount);
    if (jointsElement->QueryUnsignedAttribute("NrOfJoints", &count) == tinyxml2::XML_SUCCESS) {
        // The joint vector has six robot slots; more cannot be carried.
        if (count > static_cast<unsigned>(RobotSlots)) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         "%s: NrOfJoints %u is more than 6 robot joints, using 6", kinematicType,
                                         count);
            // Loops and arrays here rely on at most six robot joints: NrOfJoints 8 is logged and
            // becomes 6, while 0 to 6 pass unchanged.
            count = RobotSlots;
        }
        robotJointCount = static_cast<int>(count);
    }
    // Asks for all six slots, whatever the joint count.
    ini.ReadJointSections(*this, RobotSlots);
}

void RobotKinematicSeparateJoints::SetJoints(float const (&newJoints)[JointCount], bool check) {
    float q[JointCount];
    for (int i = 0; i < JointCount; ++i) {
        // Covers every slot, external axes included, and fills a local copy, so an exception from
        // CheckJoints leaves the stored joints as they were.
        q[i] = ToInternal(i, newJoints[i]);
    }
    if (check) {
        CheckJoints(q);
    }
    for (int i = 0; i < JointCount; ++i) {
        joints[i] = q[i];
    }
}

RobotKinematicSeparateJointsLinear::RobotKinematicSeparateJointsLinear()
    : RobotKinematicSeparateJoints("RobotKinematicSeparateJointsLinear", "RKSeperateJointsLinear", 2, false) {}
std::unique_ptr<RobotKinematic> RobotKinematicSeparateJointsLinear::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicSeparateJointsLinear(*this));
}

RobotKinematicSeparateJointsRotational::RobotKinematicSeparateJointsRotational()
    : RobotKinematicSeparateJoints("RobotKinematicSeparateJointsRotational", "RKSeperateJointsRotational", 1, true) {}
std::unique_ptr<RobotKinematic> RobotKinematicSeparateJointsRotational::clone() const {
    return std::unique_ptr<RobotKinematic>(new RobotKinematicSeparateJointsRotational(*this));
}

} // namespace Tarvik::Kinematic
