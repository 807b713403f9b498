#pragma once
// What the robot master needs of the services above it: the fieldbus
// server's commanded values and the apps' queued variable writes; later the
// position interface and the missions. The robot master owns this interface; the
// program binds the implementation at start-up (app/RobotServicesLive.cpp).
// Without a binding nothing is commanded from outside.

namespace Tarvik {

namespace Programs {
class ProgramMemory;
} // namespace Programs

class RobotServices {
public:
    virtual ~RobotServices() = default;

    // The velocity (units/s) a fieldbus client commanded for the
    // velocity-controlled external axis 0 to 2; false when none was commanded.
    virtual bool GetExternalJointVelocity(int axis, float& velocity) = 0;
    // Forgets the commanded external-axis velocities.
    virtual void ResetExternalJointVelocities() = 0;
    // Applies the variable writes that apps queued since the last call;
    // called once per cycle on its normal path. Takes one lock and returns
    // when nothing is queued.
    virtual void UpdateProgramMemory(Programs::ProgramMemory& memory) = 0;
};

// The services of a robot master that nobody bound: nothing is commanded.
class NoRobotServices : public RobotServices {
public:
    bool GetExternalJointVelocity(int, float&) override { return false; }
    void ResetExternalJointVelocities() override {}
    void UpdateProgramMemory(Programs::ProgramMemory&) override {}
};

} // namespace Tarvik
