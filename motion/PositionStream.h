#pragma once
// The robot master's view of the position stream server: a client streams
// targets that the control cycle follows and receives the robot's position.
// The server itself lives in a higher library and is handed in at start-up.

#include "foundation/RobotState.h"

#include <array>
#include <memory>

namespace Tarvik::Kinematic {
class RobotKinematic;
}

namespace Tarvik {

class PositionStream {
public:
    virtual ~PositionStream() = default;

    // A new copy of the robot's model; the old one is destroyed afterwards.
    virtual void SetKinematics(std::unique_ptr<Kinematic::RobotKinematic> model) = 0;
    virtual void SetPort(unsigned port) = 0;
    // Start restarts a running server; Stop waits for its threads.
    virtual void Start() = 0;
    virtual void Stop() = 0;
    // The listening socket is open.
    virtual bool IsRunning() const = 0;
    // A client is connected.
    virtual bool IsAvailable() const = 0;
    // Control cycle: the robot state of this cycle; never waits on the network.
    virtual void SetCurrentPosition(DataTypes::RobotState const& state) = 0;
    // Control cycle: the nine joint set-points of the next cycle; kinematic
    // errors are thrown.
    virtual std::array<float, 9> GetJoints(DataTypes::RobotState const& state) = 0;
    // Control cycle: the same set-points before the velocity check, for a
    // caller that judges the step itself; kinematic errors are thrown.
    virtual std::array<float, 9> Interpolate(DataTypes::RobotState const& state) = 0;
};

} // namespace Tarvik
