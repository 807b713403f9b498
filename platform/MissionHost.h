#pragma once
// What the missions need of the robot around them: its robot programs, its
// collision handling, its navigation and its control cycle. The mission
// interpreter owns this interface; the robot master implements it.

#include "foundation/Pose.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

    // Docking target. BeginTargetFits forgets earlier fits and searches
    // around `expected` from now on; each range scan newer than the last
    // one fitted is fitted off the control cycle. TakeTargetFit hands over
    // a finished fit once (its result as the detector gives it and the
    // target pose it found, in platform coordinates); false while none is
    // ready. EndTargetFits stops fitting.
    virtual void BeginTargetFits(DataTypes::Pose const& expected) = 0;
    virtual bool TakeTargetFit(double& result, DataTypes::Pose& measured) = 0;
    virtual void EndTargetFits() = 0;
    // Tells the navigation where the docking target was seen (platform
    // coordinates) and, when `knownDefined`, where it truly is on the map.
    virtual void CloseLoopWithKnownPosition(DataTypes::Pose const& measured, DataTypes::Pose const& known,
                                            bool knownDefined) = 0;

    // The magnetic track sensor: present, on the track, its two marker
    // signals, its steering value (-100 to 100), and which branch it
    // follows at a fork (1 the left, 0 the right).
    virtual bool TrackSensorActive() const = 0;
    virtual bool TrackSensorOnTrack() const = 0;
    virtual std::pair<bool, bool> TrackSensorMarkers() const = 0;
    virtual double TrackSensorSteering() const = 0;
    virtual void SetTrackSelectionMode(int mode) = 0;

    // Moves on the map. The navigation's SLAM runs; a route from `start` to
    // `target` around the map's walls, thickened by half `width` on each
    // side (the route's points keep at least that from every wall), is
    // planned off the control cycle; TakeRoute hands it over once (empty: no
    // route) and is false while it is being planned.
    virtual bool IsSlamActive() const = 0;
    // Whether the navigation knows where in its map the platform is (false
    // while it looks for itself in a loaded map).
    virtual bool IsPoseInMapKnown() const { return true; }
    virtual void RequestRoute(DataTypes::Pose const& start, DataTypes::Pose const& target, float width) = 0;
    virtual bool TakeRoute(std::deque<DataTypes::Pose>& route) = 0;
    // The sensors' inner safety radius (m) and the newest range contour in
    // platform coordinates (replaces `out`).
    virtual float InnerSafetyRadius() const = 0;
    // The radius of the circle round the platform's body (m), 0 when not known.
    virtual float PlatformRadius() const { return 0.0f; }
    virtual void LatestContour(std::vector<DataTypes::Vector3>& out) = 0;
};

} // namespace Tarvik::ProgramsPltf
