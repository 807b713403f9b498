#pragma once
// The configuration record of one external axis (E1, E2 or E3): an axis driven
// beside the robot's own joints. A plain value: the project file, the PC
// clients and the robot master build, compare, log and hand it on; the
// kinematics and the hardware protocols read it.

#include <cstdint>
#include <string>

namespace Tarvik::Hardware {

class ExternalAxis {
public:
    // How the axis relates to the robot's kinematics: a dependent axis moves
    // the robot (its lz0 counts), an independent one does not.
    enum ExternalAxisKinematic : int32_t {
        Dependent = 0,
        Independent = 1,
    };

    // How the axis is commanded; the position limits apply in Position mode only.
    enum JointMode : int32_t {
        Velocity = 2,
        Position = 4,
        Torque = 10,
    };

    enum ControllerType : int32_t {
        Stepper = 0,
        BLDC = 1,
        Other = 2,
    };

    int32_t number{0}; // 0 = E1, 1 = E2, 2 = E3
    std::string type;  // axis type name from the configuration
    ExternalAxisKinematic kinematic{Dependent};
    JointMode jointMode{Position};
    int32_t canId{0};                  // bus identifier of the axis module
    double gearScale{0.0};             // hardware counts per axis unit
    double minimum{-1000.0};           // lower position limit
    double maximum{1000.0};            // upper position limit
    double maxVelocity{0.0};           // per second
    double acceleration{0.0};          // per second squared
    double accelerationIncrement{0.0}; // acceleration build-up (jerk)
    float temperatureScale{0.3125f};   // raw-to-degrees-Celsius factor
    float temperatureZero{-25.6f};     // degrees Celsius
    float currentScale{1.0f};          // raw-to-current factor
    float currentZero{0.0f};           // raw-to-current offset
    ControllerType controllerType{Stepper};
    bool named{false}; // the axis is identified by its name only
    std::string name;
    int32_t directionAngleToY{0}; // degrees, mounting direction against the robot's Y axis
    double lz0{0.0};              // mm, length the kinematics add for a dependent axis
    double direction{1.0};        // direction factor
    double offset{0.0};           // position offset

    // "independent" in any letter case gives Independent, every other text Dependent.
    static ExternalAxisKinematic KinematicFromString(std::string const& text);
    // "Independent" for any non-zero value, else "Dependent".
    static std::string KinematicToString(ExternalAxisKinematic kinematic);
    // "velocity" and "torque" in any letter case; every other text gives Position.
    static JointMode MotionModeFromString(std::string const& text);
    // "Velocity", "Torque", and "Position" for every other value.
    static std::string MotionModeToString(JointMode mode);
    // "stepper" and "bldc" in any letter case; every other text gives Other.
    static ControllerType ControllerTypeFromString(std::string const& text);
    // "Stepper", "BLDC", and "Other" for every other value.
    static std::string ControllerTypeToString(ControllerType type);

    // Sets the controller type from the temperature scale: within 0.001 of
    // 0.01 BLDC, else within 0.01 of 0.3125 Stepper, else Other.
    void DetectControllerType();

    // Every field equal; numbers by numeric equality (0.0 equals -0.0, a NaN
    // makes two records unequal).
    bool operator==(ExternalAxis const& other) const;
    bool operator!=(ExternalAxis const& other) const { return !(*this == other); }

    // One line for the log, e.g. "ID=0, CAN-ID=40, Mode=Position, Type=Independent, Min=-1000, Max=1000".
    std::string ToString() const;
};

} // namespace Tarvik::Hardware
