#pragma once
// The snapshot of the whole robot that the control cycle fills once per cycle
// and publishes; every reader takes a copy. Apart from the two texts and the
// module states it is a flat block of numbers.
//
// Joint arrays have nine entries: robot joints A1 to A6, then external axes E1
// to E3; rotary joints in degrees, linear joints and Cartesian positions in mm.
// Module-indexed arrays (16 entries) follow the protocol's global module order.

#include "foundation/Matrix44.h"
#include "foundation/ModuleStates.h"
#include "foundation/Pose.h"

#include <cstdint>
#include <string>

namespace DataTypes {

class RobotState {
public:
    static constexpr int JointCount = 9;
    static constexpr int ToolAxisCount = 3;
    static constexpr int PlatformAxisCount = 4;
    static constexpr int ModuleCount = 16;
    static constexpr int DigitalIOCount = 64;
    static constexpr int GlobalSignalCount = 100;

    Matrix44 posCartRobot;                            // TCP pose in base coordinates (mm)
    float posJointSetPoint[JointCount]{};             // joint set-points of the current cycle
    float posJointCurrent[JointCount]{};              // joint positions reported by the hardware
    float jointPosSetPoint[JointCount]{};             // joint profile: position set-points
    float jointVelSetPoint[JointCount]{};             // joint profile: velocity set-points
    float jointAuxValues[JointCount]{};               // filled by the control cycle
    float jointAccSetPoint[JointCount]{};             // joint profile: acceleration set-points
    float toolSetPoint[ToolAxisCount]{};              // [0]: the gripper's commanded state
    float toolCurrent[ToolAxisCount]{};               // [0]: the gripper's hardware position
    float platformJointSetPoint[PlatformAxisCount]{}; // wheel joints, from the platform kinematics
    float platformJointCurrent[PlatformAxisCount]{};  // wheel joints reported by the hardware
    float platformAuxValues[PlatformAxisCount]{};
    Pose platformPoseNavigation;           // from the navigation's localisation
    Pose platformPoseOdometry;             // from wheel odometry
    Pose platformPoseReconstructed;        // reconstructed by the platform kinematics
    float platformVelocity[3]{};           // command: x, y, rotation
    float temperatureBoard[ModuleCount]{}; // degrees Celsius
    float temperatureMotor[ModuleCount]{}; // degrees Celsius
    bool digitalInputs[DigitalIOCount]{};
    bool digitalOutputs[DigitalIOCount]{};
    bool globalSignals[GlobalSignalCount]{};
    double auxDoubles[4]{};
    float cartSpeed{0.0f};        // mm/s
    float velocityOverride{0.0f}; // percent
    Tarvik::Hardware::Status::ModuleStates moduleStates;
    std::string hardwareStateText{"n/a"}; // combined hardware state, e.g. "NoError"
    int32_t kinematicState{0};            // 0 normal, else the kinematic error number
    int32_t supplyVoltage{0};             // mV
    int32_t currentAll{0};                // total current as the hardware reports it
    int32_t currentJoints[ModuleCount]{}; // per module; the first nine are the joints
    int32_t eStop{0};                     // bits 0 to 2; 0 when no emergency stop is active
    float temperatureCpu{0.0f};           // degrees Celsius
    bool isReferenced{false};             // all axes referenced
    bool auxFlags[16]{};
    int32_t auxStatus[4]{}; // from the main program interpreter
    std::string auxText;    // from the main program interpreter
    float a{0.0f};          // degrees, orientation of posCartRobot
    float b{0.0f};          // degrees
    float c{0.0f};          // degrees

    RobotState() = default;

    // Every member equal: numbers exactly (a NaN anywhere makes two records
    // unequal), module states with the states' own equality.
    bool operator==(RobotState const& other) const;
    bool operator!=(RobotState const& other) const { return !(*this == other); }

    // The record keeps no link between posCartRobot and a, b, c by itself:
    // whoever changes one brings the other up to date with these.
    // Rotation of posCartRobot from a, b, c; the translation stays.
    void UpdateMatrixFromABC();
    // a, b, c from the rotation of posCartRobot (A = 0 near B = ±90 degrees).
    void UpdateABC();
    // Stores the angles and sets the rotation from them.
    void SetABC(float a_, float b_, float c_);
};

} // namespace DataTypes
