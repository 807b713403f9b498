#pragma once
// A vacuum gripper on two digital outputs (protocol "cobotpump"): suction
// holds the part; on release, suction goes off and blow-off runs for a fixed
// time so the part comes free, then both are off.
//
// Phases: 0 released, 1 holding (suction on), 2 blowing off. A grip command
// during blow-off is taken up once the blow-off time has passed. Outputs
// switched by a program or a client are taken over as commands.
//
// The blow-off time is measured on the steady clock; tests replace the clock.

#include "kinematics/Tool.h"

#include <chrono>
#include <functional>
#include <utility>

namespace Tarvik::Kinematic::Tool {

class ToolCobotPump : public Tool {
public:
    using Clock = std::function<std::chrono::steady_clock::time_point()>;

    // Starts released (target and current state 100).
    ToolCobotPump();

    void ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) override;
    void UpdateInternal(DataTypes::RobotState& state) override;
    std::shared_ptr<Tool> Clone() const override { return std::make_shared<ToolCobotPump>(*this); }

    // The time source of the blow-off; the steady clock unless replaced.
    void SetClock(Clock newClock) { clock = std::move(newClock); }

    int channelSuction{-1};                                            // digital output index, -1 not configured
    int channelBlowoff{-1};                                            // digital output index, -1 not configured
    std::chrono::nanoseconds blowoffDuration{std::chrono::seconds(1)}; // how long blow-off runs
    std::chrono::steady_clock::time_point blowoffStart{};              // when the running blow-off began
    bool suctionOutput{false}; // what the tool last wrote (or took over) on the suction output
    bool blowoffOutput{false}; // what the tool last wrote (or took over) on the blow-off output
    bool firstUpdate{true};
    int pumpPhase{0}; // 0 released, 1 holding, 2 blowing off

private:
    Clock clock{[] { return std::chrono::steady_clock::now(); }};
};

} // namespace Tarvik::Kinematic::Tool
