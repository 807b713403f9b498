// The settings every kinematic model reads from the robot ini file: joint
// and Cartesian velocity and acceleration limits, and the manufacturer joint
// transform between user and internal joint values.

#include "kinematics/RobotKinematic.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <cmath>
#include <string>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {

namespace {

// The variant of the element for this cycle time ("JointVelocities4"), else the plain one.
tinyxml2::XMLElement const* FindForCycle(tinyxml2::XMLElement const* robot, std::string const& name, int cycleTime) {
    if (robot == nullptr) {
        return nullptr;
    }
    std::string const variant = name + std::to_string(cycleTime);
    tinyxml2::XMLElement const* element = robot->FirstChildElement(variant.c_str());
    return element != nullptr ? element : robot->FirstChildElement(name.c_str());
}

void LogMissing(std::string const& name) {
    Log::addError("RobotKinematic: line " + name + " not found in robot ini file!");
}

// The robot must not move, but the remaining settings are still read so the
// model stays usable for display.
void FailSeriously(std::string const& reason) {
    StateSingleton::SetSeriousFailReason(reason);
    StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL, std::memory_order_release);
}

// Attributes "A1" to "A9"; a missing or unreadable one keeps its value.
void ReadNineJoints(tinyxml2::XMLElement const& element, float (&values)[RobotKinematic::JointCount]) {
    for (int i = 0; i < RobotKinematic::JointCount; ++i) {
        std::string const attribute = "A" + std::to_string(i + 1);
        element.QueryFloatAttribute(attribute.c_str(), &values[i]);
    }
}

// An acceleration increment (the jerk) that is negative or not a number
// would plan a wrong speed profile: it is refused and the value kept.
template <typename Value>
void ReadIncrement(tinyxml2::XMLElement const& element, char const* attribute, Value& value) {
    double read = 0.0;
    if (element.QueryDoubleAttribute(attribute, &read) != tinyxml2::XML_SUCCESS) {
        return;
    }
    if (!(read >= 0.0) || !std::isfinite(static_cast<Value>(read))) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "RobotKinematic: %s %s %.1f in robot ini file refused, increment stays %.1f",
                                     element.Name(), attribute, read, static_cast<double>(value));
        return;
    }
    value = static_cast<Value>(read);
}

} // namespace

void RobotKinematic::ReadIniFileVelocities(tinyxml2::XMLElement const* robot) {
    if (cycleTimeMs < 0) {
        cycleTimeMs = 0;
    }

    if (auto const* element = FindForCycle(robot, "JointVelocities", cycleTimeMs)) {
        ReadNineJoints(*element, maxJointVelocities);
    } else {
        LogMissing("JointVelocities");
        FailSeriously("56 Robot Ini not complete");
    }

    if (auto const* element = FindForCycle(robot, "JointAccelerations", cycleTimeMs)) {
        ReadNineJoints(*element, maxJointAccelerations);
    } else {
        LogMissing("JointAccelerations");
        FailSeriously("57 Robot Ini not complete");
    }

    if (auto const* element = FindForCycle(robot, "JointAccelerationIncs", cycleTimeMs)) {
        for (int i = 0; i < JointCount; ++i) {
            std::string const attribute = "A" + std::to_string(i + 1);
            ReadIncrement(*element, attribute.c_str(), jointAccelerationIncs[i]);
        }
    } else {
        LogMissing("JointAccelerationIncs");
    }

    if (auto const* element = FindForCycle(robot, "CartVelocities", cycleTimeMs)) {
        element->QueryDoubleAttribute("VelTrans", &velTrans);
        element->QueryDoubleAttribute("VelOri", &velOri);
    } else {
        LogMissing("CartVelocities");
    }

    if (auto const* element = FindForCycle(robot, "CartAccelerations", cycleTimeMs)) {
        element->QueryDoubleAttribute("AccLin", &accLin);
        ReadIncrement(*element, "AccLinInc", accLinInc);
        element->QueryDoubleAttribute("AccOri", &accOri);
        ReadIncrement(*element, "AccOriInc", accOriInc);
    } else {
        LogMissing("CartAccelerations");
    }
}

void RobotKinematic::ReadIniFileJointTrafo(tinyxml2::XMLElement const* robot) {
    tinyxml2::XMLElement const* config =
        robot != nullptr ? robot->FirstChildElement("ManufacturerJointConfig") : nullptr;
    if (config == nullptr) {
        Log::addFatal("RobotKinematic: line 'ManufacturerJointConfig' not found in robot ini file!");
        return;
    }
    config->QueryFloatAttribute("zOffset", &zOffset);
    for (int i = 0; i < 6; ++i) {
        std::string const axis = "A" + std::to_string(i + 1);
        config->QueryFloatAttribute((axis + "Offset").c_str(), &brandTrafoJointOffsets[i]);

        float direction = brandTrafoJointDirections[i];
        if (config->QueryFloatAttribute((axis + "Dir").c_str(), &direction) != tinyxml2::XML_SUCCESS) {
            continue;
        }
        // User values are internal values divided by the direction.
        if (direction == 0.0f) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         "RobotKinematic: %sDir 0 in robot ini file refused, direction stays %.1f",
                                         axis, brandTrafoJointDirections[i]);
            continue;
        }
        brandTrafoJointDirections[i] = direction;
    }
}

} // namespace Tarvik::Kinematic
