#pragma once
// What the missions need of the robot around them: its robot programs, its
// collision handling, its navigation and its control cycle. The mission
// interpreter owns this interface; the robot master implements it.

#include "foundation/Pose.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Tarvik::ProgramsPltf {

class MissionHost {
public:
    virtual ~MissionHost() = default;

    // Runs `job` as work of the control cycle and returns once it has run
    // (at once when called on the cycle, or while no cycle runs).
    virtual void RunOnCycle(std::function<void()> job) = 0;
    // The three platform velocity fractions of the cycle's robot state
    // become 0; called on the cycle.
    virtual void ZeroPlatformVelocities() = 0;

    // Stops the robot programs, then loads and starts the named one on a
    // thread of its own. Returns a ticket that RobotProgramStartSettled
    // reports on once the start has taken effect or failed.
    virtual uint64_t LoadRobotProgramAndStartAsync(std::string const& name) = 0;
    virtual bool RobotProgramStartSettled(uint64_t ticket) const = 0;
    // The main robot program: its running flag, its run state (2 running,
    // 1 stopped, 0 paused), and its start or resume.
    virtual bool IsRobotProgramRunning() const = 0;
    virtual int RobotProgramRunState() const = 0;
    virtual void StartRobotProgram() = 0;

    // True: the platform's collision avoidance is off.
    virtual void SetIgnoreCollisionFlag(bool ignore) = 0;

    // Navigation: saves the map under its name, freezes or releases
    // mapping, and places the platform at a pose on the map.
    virtual void SaveMapAndGrid(std::string const& name) = 0;
    virtual void FreezeMapping(bool frozen) = 0;
    virtual void ResetParticlesToPose(DataTypes::Pose const& pose) = 0;
};

} // namespace Tarvik::ProgramsPltf
