#pragma once
// Mechanical joint models for the dynamics monitor. A model is a Lagrangian
// L = kinetic - potential energy of the joint positions (degrees) and
// velocities (degrees per second); the generalised joint forces of a step
// come from the Euler-Lagrange equation, with forward differences for the
// gradients:
//
//   force_i = (dL/dv_i(1) - dL/dv_i(0)) / dt - dL/dq_i(1) - friction_i(1)
//
// Three models: none (no dynamics), one rotating point mass, and a vertical
// base axis carrying a two-link arm. Models are immutable once built; lengths
// are metres inside (millimetres in the robot ini file).

#include "foundation/RobotState.h"
#include "kinematics/dynamics/DynamicState.h"

#include <chrono>

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::Dynamics {

class Lagrangian {
public:
    using Joints = double[DynamicState::JointCount];

    explicit Lagrangian(unsigned relevantAxes) : m_RelevantAxes(relevantAxes) {}
    virtual ~Lagrangian() = default;

    virtual double KineticEnergy(Joints const& positions, Joints const& velocities, SystemClock::time_point time) const;
    virtual double PotentialEnergy(Joints const& positions, Joints const& velocities,
                                   SystemClock::time_point time) const;
    virtual void ComputeFriction(Joints& out, Joints const& positions, Joints const& velocities,
                                 SystemClock::time_point time) const;

    // How many joints the model covers, and the first of them.
    unsigned CountRelevantAxes() const { return m_RelevantAxes; }
    virtual unsigned FirstRelevantAxis() const { return 0; }

    double EvaluateAction(Joints const& positions, Joints const& velocities, SystemClock::time_point time) const;
    void ComputeVelocityGradient(Joints& out, Joints const& positions, Joints const& velocities,
                                 SystemClock::time_point time) const;
    void ComputePositionGradient(Joints& out, Joints const& positions, Joints const& velocities,
                                 SystemClock::time_point time) const;
    // The generalised forces of the step from sample 0 to sample 1.
    void ExternalForces(Joints& out, Joints const& positions0, Joints const& velocities0, SystemClock::time_point time0,
                        Joints const& positions1, Joints const& velocities1, SystemClock::time_point time1) const;

    // One control cycle: set-points and measured positions from the
    // robot's joint values, velocities over the configured cycle time, the
    // model forces and the energies.
    void UpdateDynamicState(DynamicState& state, DataTypes::RobotState const& robot, SystemClock::time_point now,
                            std::chrono::nanoseconds cycleTime) const;
    // A start without history: velocities, forces and filters cleared, no
    // update counted.
    void InitializeDynamicState(DynamicState& state, DataTypes::RobotState const& robot,
                                SystemClock::time_point time) const;

private:
    unsigned m_RelevantAxes;
};

class NoLagrangian : public Lagrangian {
public:
    NoLagrangian() : Lagrangian(0) {}
    double KineticEnergy(Joints const&, Joints const&, SystemClock::time_point) const override { return 0.0; }
    double PotentialEnergy(Joints const&, Joints const&, SystemClock::time_point) const override { return 0.0; }
};

// A point mass on an arm turning about joint `Axis`; angle 0 points up.
class Lagrangian1Axis : public Lagrangian {
public:
    Lagrangian1Axis();
    // From the child element "Lagrangian1Axis" of the Dynamic element; an
    // Axis outside 0..8 is refused with an ERROR line and 0 kept.
    explicit Lagrangian1Axis(tinyxml2::XMLElement const* dynamic);

    double KineticEnergy(Joints const& positions, Joints const& velocities,
                         SystemClock::time_point time) const override;
    double PotentialEnergy(Joints const& positions, Joints const& velocities,
                           SystemClock::time_point time) const override;
    // The joint the model covers.
    unsigned FirstRelevantAxis() const override { return static_cast<unsigned>(Axis); }

    double Mass{1.0};     // kg
    double Radius{0.2};   // m
    double Gravity{9.807};
    int Axis{0};
};

// Joint 0 turns a two-link arm about the vertical; joints 1 and 2 are its
// shoulder and elbow in the vertical plane, angles from the vertical.
class Lagrangian3Axes : public Lagrangian {
public:
    Lagrangian3Axes();
    // From the child element "Lagrangian3Axes" of the Dynamic element.
    explicit Lagrangian3Axes(tinyxml2::XMLElement const* dynamic);

    double KineticEnergy(Joints const& positions, Joints const& velocities,
                         SystemClock::time_point time) const override;
    double PotentialEnergy(Joints const& positions, Joints const& velocities,
                           SystemClock::time_point time) const override;
    void ComputeFriction(Joints& out, Joints const& positions, Joints const& velocities,
                         SystemClock::time_point time) const override;

    double Mass1{1.0};
    double JointLength1{0.2}; // m
    double Mass2{1.0};
    double JointLength2{0.2}; // m
    double Gravity{9.807};
    double Offset1{0.0}; // rad
    double Offset2{0.0}; // rad
    double AxisScale1{1.0};
    double AxisScale2{1.0};
    double Friction0{0.0};
    double Friction1{0.0};
    double Friction2{0.0};
};

} // namespace Tarvik::Dynamics
