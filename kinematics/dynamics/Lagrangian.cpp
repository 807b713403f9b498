/*
 * Computes the joint forces a mechanical model needs for the commanded motion, by differentiating
 * the Lagrangian (kinetic minus potential energy) numerically. A model supplies energies and
 * friction; the shared code turns them into forces through gradients and the Euler-Lagrange
 * equation. InitializeDynamicState seeds a DynamicState from the robot, then UpdateDynamicState is
 * called once per cycle and uses the values left by the call before it. The methods are const and
 * keep the motion history in the caller's DynamicState, so a model changes only during
 * construction, when it reads its ini element.
 */
#include "kinematics/dynamics/Lagrangian.h"

#include "foundation/Log.h"

#include <cmath>
#include <tinyxml2.h>

namespace Tarvik::Dynamics {

namespace {

constexpr double DegToRad = 0.017453292519943295;
constexpr double RadToDeg = 57.29577951308232;
// Difference step of both gradients, in the units of the perturbed value: degrees for positions,
// degrees per second for velocities.
constexpr double Step = 1e-5;
constexpr int Count = DynamicState::JointCount;

// Converts to double before dividing, so fractions of a second survive: 10 ms is 10000000 ns and
// gives 0.01.
double Seconds(std::chrono::nanoseconds d) { return static_cast<double>(d.count()) / 1e9; }

// Leaves value untouched when the attribute is missing or not a number, so callers preload it with
// the default.
void ReadDouble(tinyxml2::XMLElement const& element, char const* name, double& value) {
    double parsed = value;
    if (element.QueryDoubleAttribute(name, &parsed) == tinyxml2::XML_SUCCESS) {
        value = parsed;
    }
}

} // namespace

DynamicState::DynamicState() : time(SystemClock::now()) {
    for (int i = 0; i < JointCount; ++i) {
        modelForceFilters[i].SetFilterSize(DefaultWindow);
        measuredForceFilters[i].SetFilterSize(DefaultWindow);
        currentFilters[i].SetFilterSize(DefaultWindow);
        jogFilters[i].SetFilterSize(DefaultWindow);
    }
}

// The base energies and friction are zero, so a model overrides only the terms it has; a term left
// out contributes no force.
double Lagrangian::KineticEnergy(Joints const&, Joints const&, SystemClock::time_point) const { return 0.0; }

double Lagrangian::PotentialEnergy(Joints const&, Joints const&, SystemClock::time_point) const { return 0.0; }

void Lagrangian::ComputeFriction(Joints& out, Joints const&, Joints const&, SystemClock::time_point) const {
    for (double& value : out) {
        value = 0.0;
    }
}

double Lagrangian::EvaluateAction(Joints const& positions, Joints const& velocities,
                                  SystemClock::time_point time) const {
    return KineticEnergy(positions, velocities, time) - PotentialEnergy(positions, velocities, time);
}

// Forward difference of the action for each joint velocity, which gives the generalized momentum.
// Nine joints cost ten evaluations: one unperturbed base and one per joint. A joint the energies
// do not depend on gets exactly 0, because both evaluations are equal.
void Lagrangian::ComputeVelocityGradient(Joints& out, Joints const& positions, Joints const& velocities,
                                         SystemClock::time_point time) const {
    double const base = EvaluateAction(positions, velocities, time);
    Joints perturbed;
    for (int i = 0; i < Count; ++i) {
        perturbed[i] = velocities[i];
    }
    for (int i = 0; i < Count; ++i) {
        perturbed[i] = velocities[i] + Step;
        out[i] = (EvaluateAction(positions, perturbed, time) - base) / Step;
        // Put the joint back before the next one is changed; otherwise the steps would add up and
        // out[i] would mix the slopes of several joints.
        perturbed[i] = velocities[i];
    }
}

// Same scheme as the velocity gradient, with the velocities held fixed and one position shifted at
// a time.
void Lagrangian::ComputePositionGradient(Joints& out, Joints const& positions, Joints const& velocities,
                                         SystemClock::time_point time) const {
    double const base = EvaluateAction(positions, velocities, time);
    Joints perturbed;
    for (int i = 0; i < Count; ++i) {
        perturbed[i] = positions[i];
    }
    for (int i = 0; i < Count; ++i) {
        perturbed[i] = positions[i] + Step;
        out[i] = (EvaluateAction(perturbed, velocities, time) - base) / Step;
        perturbed[i] = positions[i];
    }
}

// Euler-Lagrange equation between two instants: the change of momentum over dt, minus the position
// gradient and the friction, both taken at the later instant. time1 must be later than time0,
// since dt is a divisor.
void Lagrangian::ExternalForces(Joints& out, Joints const& positions0, Joints const& velocities0,
                                SystemClock::time_point time0, Joints const& positions1, Joints const& velocities1,
                                SystemClock::time_point time1) const {
    double const dt = Seconds(time1 - time0);
    Joints p0;
    Joints p1;
    Joints g1;
    Joints f1;
    ComputeVelocityGradient(p0, positions0, velocities0, time0);
    ComputeVelocityGradient(p1, positions1, velocities1, time1);
    ComputePositionGradient(g1, positions1, velocities1, time1);
    ComputeFriction(f1, positions1, velocities1, time1);
    for (int i = 0; i < Count; ++i) {
        // Friction comes in as a force against the motion, so subtracting it raises the force
        // needed. With a coefficient of 0.5 at 10 degrees per second, f1 is -5 and adds 5 to the
        // result.
        out[i] = (p1[i] - p0[i]) / dt - g1[i] - f1[i];
    }
}

// Advances the state by one cycle. Velocities are differences to the positions stored by the
// previous call, so the state must be initialized first and cycleTime must match the real call
// interval and not be zero. The measured forces, currents and filters are not touched here.
void Lagrangian::UpdateDynamicState(DynamicState& state, DataTypes::RobotState const& robot,
                                    SystemClock::time_point now, std::chrono::nanoseconds cycleTime) const {
    state.time = now;
    // The system clock's tick may be coarser than a nanosecond, so the cycle time is cast to its
    // duration before the subtraction.
    SystemClock::time_point const previous = now - std::chrono::duration_cast<SystemClock::duration>(cycleTime);
    double const c = Seconds(cycleTime);
    Joints oldPositions;
    Joints oldVelocities;
    for (int i = 0; i < Count; ++i) {
        // Save the old values before they are overwritten below; ExternalForces needs both ends of
        // the cycle.
        oldPositions[i] = state.positions[i];
        oldVelocities[i] = state.velocities[i];
        double const position = robot.posJointSetPoint[i];
        // Must run before positions[i] is replaced. A set point going from 20.0 to 20.1 degrees in
        // a 10 ms cycle gives 10 degrees per second.
        state.velocities[i] = (position - state.positions[i]) / c;
        state.positions[i] = position;
        double const measured = robot.posJointCurrent[i];
        state.measuredVelocities[i] = (measured - state.measuredPositions[i]) / c;
        state.measuredPositions[i] = measured;
    }
    ExternalForces(state.modelForces, oldPositions, oldVelocities, previous, state.positions, state.velocities, now);
    state.potentialEnergy = PotentialEnergy(state.positions, state.velocities, state.time);
    state.kineticEnergy = KineticEnergy(state.positions, state.velocities, state.time);
    // Stops at 2, enough for get_IsDataValid, so the counter cannot overflow in a long run. Two
    // updates are needed because the force uses two velocities, and the first update still starts
    // from the initial velocity of zero.
    if (state.updateCount < 2) {
        ++state.updateCount;
    }
}

// Restarts the history at the robot's present position and at rest, so the first update sees no
// jump from stale positions. Starting from 0 instead, an axis at 90 degrees would appear to move
// at 9000 degrees per second in a 10 ms cycle. The per-axis stop and jog settings are kept.
void Lagrangian::InitializeDynamicState(DynamicState& state, DataTypes::RobotState const& robot,
                                        SystemClock::time_point time) const {
    state.time = time;
    for (int i = 0; i < Count; ++i) {
        state.positions[i] = robot.posJointSetPoint[i];
        state.velocities[i] = 0.0;
        state.measuredPositions[i] = robot.posJointCurrent[i];
        state.measuredVelocities[i] = 0.0;
        state.modelForces[i] = 0.0;
        state.measuredForces[i] = 0.0;
        state.currents[i] = 0.0;
        state.modelForceFilters[i].ResetFilter();
        state.measuredForceFilters[i].ResetFilter();
        state.currentFilters[i].ResetFilter();
    }
    state.potentialEnergy = PotentialEnergy(state.positions, state.velocities, state.time);
    state.kineticEnergy = KineticEnergy(state.positions, state.velocities, state.time);
    // No history: the next update is the first of the two that make the data valid.
    state.updateCount = 0;
}

// --- one axis ---

Lagrangian1Axis::Lagrangian1Axis() : Lagrangian(1) {}

// A null pointer or a missing child element is logged as an error, yet the object is still usable
// with its default values.
Lagrangian1Axis::Lagrangian1Axis(tinyxml2::XMLElement const* dynamic) : Lagrangian(1) {
    tinyxml2::XMLElement const* const element =
        dynamic != nullptr ? dynamic->FirstChildElement("Lagrangian1Axis") : nullptr;
    if (element == nullptr) {
        Log::addError("Lagrangian1Axis: tag Lagrangian1Axis not found in robot ini file - using default values of 1kg "
                      "and 20cm and 9.807N");
        return;
    }
    // The ini file gives the radius in millimetres and the field holds metres. Preloading the
    // default in millimetres lets a missing attribute convert back to the same value; an entry of
    // 200 becomes 0.2.
    double radius = Radius * 1000.0;
    ReadDouble(*element, "Radius", radius);
    Radius = radius / 1000.0;
    ReadDouble(*element, "Mass", Mass);
    ReadDouble(*element, "Gravity", Gravity);
    int axis = Axis;
    element->QueryIntAttribute("Axis", &axis);
    // Axis indexes the nine-element joint arrays in both energy methods, so only 0 to 8 may be
    // stored. An entry of 9 is logged and the default axis stays.
    if (axis < 0 || axis >= Count) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Lagrangian1Axis: Axis %i outside 0..8 refused, using %i", axis, Axis);
    } else {
        Axis = axis;
    }
    Log* const log = Log::instance();
    log->addInternal(Logging::LogLevel::INFO, "Lagrangian1Axis: Radius = %4.2f m", Radius);
    log->addInternal(Logging::LogLevel::INFO, "Lagrangian1Axis: Mass = %4.2f kg", Mass);
    log->addInternal(Logging::LogLevel::INFO, "Lagrangian1Axis: Gravity = %4.2f N", Gravity);
    log->addInternal(Logging::LogLevel::INFO, "Lagrangian1Axis: Axis = %i", Axis);
}

double Lagrangian1Axis::KineticEnergy(Joints const&, Joints const& velocities, SystemClock::time_point) const {
    double const omega = velocities[Axis] * DegToRad;
    return 0.5 * Mass * Radius * Radius * omega * omega;
}

double Lagrangian1Axis::PotentialEnergy(Joints const& positions, Joints const&, SystemClock::time_point) const {
    return Gravity * Radius * Mass * std::cos(positions[Axis] * DegToRad);
}

// --- three axes ---

Lagrangian3Axes::Lagrangian3Axes() : Lagrangian(3) {}

Lagrangian3Axes::Lagrangian3Axes(tinyxml2::XMLElement const* dynamic) : Lagrangian(3) {
    tinyxml2::XMLElement const* const element =
        dynamic != nullptr ? dynamic->FirstChildElement("Lagrangian3Axes") : nullptr;
    if (element == nullptr) {
        Log::addError("Lagrangian3Axes: tag Lagrangian3Axes not found in robot ini file - using default values of 1kg "
                      "and 20cm and 9.807N");
        return;
    }
    // Lengths are millimetres and offsets degrees in the ini file, but metres and radians in the
    // fields. The defaults are converted to ini units first, so absent attributes survive the
    // conversion back.
    double length1 = JointLength1 * 1000.0;
    double length2 = JointLength2 * 1000.0;
    double offset1 = Offset1 * RadToDeg;
    double offset2 = Offset2 * RadToDeg;
    ReadDouble(*element, "JointLength1", length1);
    ReadDouble(*element, "Mass1", Mass1);
    ReadDouble(*element, "JointLength2", length2);
    ReadDouble(*element, "Mass2", Mass2);
    ReadDouble(*element, "Gravity", Gravity);
    ReadDouble(*element, "Offset1", offset1);
    ReadDouble(*element, "Offset2", offset2);
    ReadDouble(*element, "AxisScale1", AxisScale1);
    ReadDouble(*element, "AxisScale2", AxisScale2);
    ReadDouble(*element, "Friction0", Friction0);
    ReadDouble(*element, "Friction1", Friction1);
    ReadDouble(*element, "Friction2", Friction2);
    JointLength1 = length1 / 1000.0;
    JointLength2 = length2 / 1000.0;
    Offset1 = offset1 * DegToRad;
    Offset2 = offset2 * DegToRad;

    Log* const log = Log::instance();
    log->addInternal(Logging::LogLevel::INFO, "Lagrangian3Axes: Friction = %4.2f", Friction0);
    // Shared by both links, so its five placeholders must match the argument order of the two
    // calls below. Joint 0 has no link and logs only its friction.
    char const* const link =
        "Lagrangian3Axes: Friction = %4.2f   JointLength = %4.2f m   Mass = %4.2f kg   Offset = %4.2f°   AxisScale = "
        "%4.2f";
    log->addInternal(Logging::LogLevel::INFO, link, Friction1, JointLength1, Mass1, Offset1 * RadToDeg, AxisScale1);
    log->addInternal(Logging::LogLevel::INFO, link, Friction2, JointLength2, Mass2, Offset2 * RadToDeg, AxisScale2);
    log->addInternal(Logging::LogLevel::INFO, "Lagrangian3Axes: Gravity = %4.2f N", Gravity);
}

// Each link's mass acts at its middle, and link 1 also carries the whole of link 2 at its end.
// With both links at 0.2 m and 1 kg and pointing up, the bracket is 0.2 * 1.5 + 0.1 = 0.4.
double Lagrangian3Axes::PotentialEnergy(Joints const& positions, Joints const&, SystemClock::time_point) const {
    double const theta1 = Offset1 + AxisScale1 * positions[1] * DegToRad;
    // Joint 2 is relative to link 1, so theta2 is the absolute angle of link 2. With scales of 1
    // and no offsets, joints at 30 and 45 degrees put it at 75 degrees.
    double const theta2 = theta1 + Offset2 + AxisScale2 * positions[2] * DegToRad;
    // The gradients are taken per degree, which brings in a factor of DegToRad; RadToDeg cancels
    // it, so the forces come out per radian. KineticEnergy must carry the same factor, as the two
    // are subtracted. The energies stored in the state are therefore scaled by it too.
    return RadToDeg * Gravity *
           (JointLength1 * (Mass1 / 2.0 + Mass2) * std::cos(theta1) + (Mass2 * JointLength2 / 2.0) * std::cos(theta2));
}

double Lagrangian3Axes::KineticEnergy(Joints const& positions, Joints const& velocities,
                                      SystemClock::time_point) const {
    double const theta1 = Offset1 + AxisScale1 * positions[1] * DegToRad;
    double const theta2 = theta1 + Offset2 + AxisScale2 * positions[2] * DegToRad;
    double const w0 = velocities[0] * DegToRad;
    double const w1 = AxisScale1 * velocities[1] * DegToRad;
    // Absolute angular speed of link 2, the counterpart of theta2; it must use the same axis
    // scales as the angles.
    double const w2 = w1 + AxisScale2 * velocities[2] * DegToRad;
    double const s1 = std::sin(theta1);
    double const c1 = std::cos(theta1);
    double const s2 = std::sin(theta2);
    double const c2 = std::cos(theta2);
    double const m1 = Mass1;
    double const m2 = Mass2;
    double const l1 = JointLength1;
    double const l2 = JointLength2;
    // Term by term as the model is defined.
    double const sum = (m1 * l1 * l1 / 8.0) * (w0 * w0 * s1 * s1 + w1 * w1) +
                       (m2 * l1 * l1 / 2.0) * (w0 * w0 * s1 * s1 + w1 * w1 * c1 * c1) +
                       (m2 * l1 * l2 / 2.0) * (w0 * w0 * s1 * s2 + w1 * w2 * c1 * c2) +
                       (m2 * l2 * l2 / 8.0) *
                           (w2 * w2 * s2 + 2.0 * w1 * w2 * s1 * s2 + w1 * w1 * s1 * s1 + w0 * w0 * s2 * s2 +
                            w2 * w2 * c2 * c2);
    return RadToDeg * sum;
}

// Viscous friction opposing each joint's velocity, with coefficients per degree per second as the
// velocities are not converted.
void Lagrangian3Axes::ComputeFriction(Joints& out, Joints const&, Joints const& velocities,
                                      SystemClock::time_point) const {
    // ExternalForces passes an uninitialized array and reads all nine entries, so the joints
    // outside this model need an explicit zero.
    for (double& value : out) {
        value = 0.0;
    }
    out[0] = -Friction0 * velocities[0];
    out[1] = -Friction1 * velocities[1];
    out[2] = -Friction2 * velocities[2];
}

} // namespace Tarvik::Dynamics
