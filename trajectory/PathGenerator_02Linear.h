#pragma once
// The path generator of every program interpreter. A run of joint moves or of
// Cartesian moves (lines and arcs) becomes one chain of path elements: one
// main element per command and, between two commands, a blending spline that
// cuts the corner, timed so that the speeds meet where the elements join:
//
//   main 0, spline into 1, main 1, spline into 2, ..., main n-1
//
// The main element of command k sits at index 2k, the spline into it at 2k-1.
// Planning runs on the planning thread (ComputePath); sampling on the control
// cycle (GetJointPosition), through inverse kinematics on the generator's own
// kinematic copy for Cartesian runs and forward kinematics for joint runs.

#include "trajectory/CircleParameters.h"
#include "trajectory/PathElement.h"
#include "trajectory/PathGenerator.h"

#include "foundation/RobotState.h"

#include <memory>
#include <vector>

namespace Tarvik::Programs {

class PathElementSpline;

class PathGenerator_02Linear : public PathGenerator {
public:
    PathGenerator_02Linear(float smoothDistCart_, float smoothDistJoint_, int lookAhead_);
    ~PathGenerator_02Linear() override;

    // tPrev, tNext: path times in µs of the last sample and of the one wanted
    // now; velMax: Cartesian speed limit in mm/s, negative for none. Writes
    // nine joints, the command index being executed and the path time
    // actually covered (µs; shorter than tNext - tPrev when the speed limit
    // cut the step). Returns -1 while the path goes on, at its end the
    // command where the program continues. Throws std::runtime_error when no
    // path is available or a sample cannot be converted into joints.
    int GetJointPosition(long tPrev, long tNext, long cycleMs, DataTypes::RobotState const& current, double velMax,
                         float* joints, int& cmdIndex, long& advanced) override;
    bool SampleFrame(double tMs, float const* seed, PathFrame& frame) const override;
    void InitVelAcc(float* jointVel_, float* jointAcc_, float* jointAccInc_, double velCart_, double accCart_,
                    double accIncCart_, double velOri_, double accOri_, double accIncOri_) override;
    void Init(bool optimize_, int slicing, bool quiet_) override;
    // Throws std::logic_error while a plan holds the compute lock.
    void SetFirstCmd(std::shared_ptr<PlannedMotion> cmd, DataTypes::RobotState* state, int cmdIndex,
                     int successor) override;
    // Throws std::logic_error while a plan holds the compute lock; a command of
    // the other motion type ends the run.
    void SetNextCmd(std::shared_ptr<PlannedMotion> cmd, int cmdIndex, int successor) override;
    void ComputePath() override;
    void DeleteElements();
    // A joint run's speeds where its moves meet their blends: each move
    // passes a blend no faster than the blend can be entered and left with
    // every joint within its speed and acceleration, and no faster than the
    // blends before and after it let it reach or leave. Sets the moves'
    // start and end limits before they are planned.
    void PlanJointRunSpeeds();
    // A Cartesian run's speeds where its moves meet their blends, before the
    // moves are planned: each move starts and ends at speeds it can change
    // between within its own distance and accelerations, each blend changes
    // its speed from entry to exit within the tool's acceleration (the
    // command's share of it) at every point of its curve, and the last move
    // comes to rest on its end point. Backwards from the rest at the end,
    // then forwards from the rest at the start, every junction as fast as
    // its moves and its blend asked for where that leaves room.
    void PlanCartesianRunSpeeds();

    // Before a planned path is published: walks it as the control cycle
    // will, one cycle's time per step, on a copy of the kinematic model, and
    // throws when the arm could not follow it to its end: a joint that ends
    // beyond its limit moving further out ("Kinematic error: " and the
    // limit's text, as the cycle reports it), or a pose of a Cartesian run
    // the inverse kinematics cannot reach ("PGLinear exception: '...'", as
    // the sampling reports it). So such a motion is refused before the arm
    // moves instead of being stopped at the limit.
    void CheckPlannedPath();
    // True when the tool's path from `from` over `corner` to `to` turns
    // more sharply than a blend can take within the accelerations: such a
    // corner is not blended, the path comes to rest there.
    static bool TurnsTooSharply(DataTypes::RobotState const& from, DataTypes::RobotState const& corner,
                                DataTypes::RobotState const& to);
    // What the robot joints allow of a Cartesian move from `from` to `to`
    // (a line, or the arc of `circle`) asked for at `vel` (mm/s) and the
    // acceleration share `accFactor`: the tool's speed (mm/s), the
    // orientation's speed (degrees/s) and the acceleration share at which
    // no joint exceeds its velocity or acceleration limit anywhere along
    // it, the bend of the joints' motion on a curve or near a singularity
    // included; from the joints at points along the move (solved on
    // `model`, from the joints `seed` at `from`; `reached` gets the joints
    // at `to`). Infinite speeds, and `accFactor` itself, where no joint
    // limits them.
    struct JointBounds {
        float speed;
        float orientationSpeed;
        float accFactor;
    };
    JointBounds JointBoundsOfMove(Kinematic::RobotKinematic& model, DataTypes::RobotState const& from,
                                  DataTypes::RobotState const& to, CircleParameters const* circle, float vel,
                                  float accFactor, float const* seed, float* reached) const;
    // The largest path speed at which the Cartesian blend `blend` (its
    // curves set by InitSpline) keeps every robot joint within its velocity
    // and leaves the bend of the joints' motion within their accelerations,
    // its position and orientation sampled as the blend itself moves them;
    // infinite where no joint limits it.
    float JointSpeedOfBlend(Kinematic::RobotKinematic& model, PathElementSpline const& blend, float const* seed) const;

    // The recursive sampler: evaluates the path at t1 (ms) and, while the
    // step from t0 moves the tool faster than velMax, retries with a shorter
    // step. elementOut is the element reached, dt the step taken (ms).
    bool CalculatePosition(DataTypes::RobotState const& current, int elementIndex, double t0, double t1, double cycleMs,
                           double velMax, float* joints, int& elementOut, double& dt, int retries) const;
    // Completes a sample: joints from the pose for a Cartesian run, the pose
    // from the joints for a joint run.
    void TransformPosition(int motionType_, DataTypes::RobotState& sample) const;

    float smoothDistCart;                         // mm of blending at smooth 100 %
    float smoothDistJoint;                        // joint units of blending at smooth 100 %
    float jointVel[PathElement::JointCount]{};    // units/s
    float jointAcc[PathElement::JointCount]{};    // units/s²
    float jointAccInc[PathElement::JointCount]{}; // units/s³
    float velCart{0.0f};                          // mm/s
    float accCart{0.0f};                          // mm/s²
    float accIncCart{0.0f};                       // mm/s³
    float velOri{0.0f};                           // degrees/s
    float accOri{0.0f};                           // degrees/s²
    float accIncOri{0.0f};                        // degrees/s³
    std::vector<std::shared_ptr<PathElement>> elements;
    std::vector<float> elementEndTimes;                // ms from the start of the path, one per element
    std::vector<float> elementAccFactors;              // the command's acceleration share, one per element
    std::vector<float> junctionSpeeds;                 // PlanCartesianRunSpeeds: each move's start and end speed
    int currentElement{0};                             // element being sampled
    DataTypes::RobotState startState;                  // robot state at the start of the run
    std::vector<DataTypes::RobotState> plannedTargets; // the run's targets, as its commands gave them
    // The walk of CheckPlannedPath; only the planning benchmark turns it off,
    // to show what it costs.
    bool planningCheck{true};
    int motionType{PlannedMotion::MotionTypeCartesian};
    bool motionTypeChanged{false}; // a command of the other type was offered; the run is closed

private:
    // The control cycle's working state, kept to spare an allocation per cycle.
    mutable DataTypes::RobotState sample;
    // The same for the frames of the playback rate.
    mutable DataTypes::RobotState frameSample;
};

} // namespace Tarvik::Programs
