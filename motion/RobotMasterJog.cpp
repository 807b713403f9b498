// Jogging: the jog values with their watchdog and the jog computation of the
// joint and Cartesian modes, run by the control cycle when no program, move-to
// motion or position stream has the robot.

#include "motion/RobotMaster.h"

#include "state/StateSingleton.h"
#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "kinematics/KinematicException.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <limits>

namespace Tarvik {

namespace {

// A joint stops this far inside its limit, so that rounding between user and
// internal values never puts it beyond.
constexpr double LimitMargin = 0.001;

bool IsConfigured(Kinematic::RobotKinematic::Limit const& limit) {
    return std::fabs(limit.first) > 0.001f || std::fabs(limit.second) > 0.001f;
}

double Length3(double const (&v)[3]) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace

bool IsJogRequested(float const (&values)[9]) {
    for (float value : values) {
        if (std::fabs(value) > 0.001f) {
            return true;
        }
    }
    return false;
}

void RobotMaster::CheckJogValues() {
    {
        std::lock_guard lock(m_JogInputMutex);
        if (m_JogInputNew) {
            std::copy(std::begin(m_JogInput), std::end(m_JogInput), std::begin(jogValues));
            m_JogInputNew = false;
            jogWatchdog = 30;
        }
    }
    if (jogWatchdog != 0) {
        --jogWatchdog;
        return;
    }
    for (float& value : jogValues) {
        if (value > 0.05f) {
            value -= 0.05f;
        }
        if (value < -0.05f) {
            value += 0.05f;
        }
        if (std::fabs(value) < 0.05f) {
            value = 0.0f;
        }
    }
}

bool RobotMaster::IsMoving() const {
    if (ipo.running || ipoMoveTo.running || IsJogRequested(jogValues)) {
        return true;
    }
    // A connected stream moves the robot while it is the motion source.
    return usePositionInterface && positionStream != nullptr && positionStream->IsAvailable();
}

void RobotMaster::StoreProgramVelocities() {
    if (ipo.GetRunState() != Programs::IPO::RUNNING) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        m_SavedProgramVelocities[i] = workingState.jointVelSetPoint[6 + i];
    }
}

void RobotMaster::RestoreProgramVelocities() {
    if (ipo.GetRunState() != Programs::IPO::PAUSED) {
        return;
    }
    for (int i = 0; i < 3; ++i) {
        workingState.jointVelSetPoint[6 + i] = m_SavedProgramVelocities[i];
        m_SavedProgramVelocities[i] = 0.0f;
    }
}

void RobotMaster::Jog(bool cartesianAllowed) {
    bool const limited = operationModesActive && operationResult == OperationResult::VelocityLimited;
    switch (motionMode) {
    case MotionTypes::Joint:
        JogJoint(limited);
        break;
    case MotionTypes::CartBase:
    case MotionTypes::CartTool:
        if (cartesianAllowed) {
            JogCartesian(limited);
        }
        break;
    case MotionTypes::Platform:
        JogPlatform();
        break;
    default:
        // Any other mode moves nothing.
        break;
    }
}

void RobotMaster::JogJoint(bool limited) {
    DataTypes::RobotState& state = workingState;
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    if (m_JogModeChanged) {
        // The ramps go on from the joints' speeds, not from rest.
        m_JogModeChanged = false;
        for (int i = 0; i < 9; ++i) {
            jogAccelControlJoint.currentVelocity[i] = m_SetPointVelocity[i];
        }
    }
    float start[9];
    double target[9];
    for (int i = 0; i < 9; ++i) {
        start[i] = state.posJointSetPoint[i];
        target[i] = 0.0;
        int const external = i - 6;
        if (IsWorkingExternalAxis(external, Hardware::ExternalAxis::Velocity)) {
            // A velocity-controlled external axis gets its velocity directly,
            // from a Modbus client or from the jog; its position does not ramp.
            bool const commanded = services->GetExternalJointVelocity(external, state.jointVelSetPoint[i]);
            if (std::fabs(jogValues[i]) > 0.0001f) {
                if (commanded) {
                    services->ResetExternalJointVelocities();
                }
                state.jointVelSetPoint[i] = static_cast<float>(
                    std::clamp(jogValues[i] / 100.0 * jogVelocityJoint * jointVelocityLimits[i],
                               -std::fabs(jointVelocityLimits[i]), std::fabs(jointVelocityLimits[i])));
            }
            continue;
        }
        state.jointVelSetPoint[i] = 0.0f;
        target[i] = jogValues[i] / 100.0 * jogVelocityJoint * (velocityOverride / 100.0) * jointVelocityLimits[i];
        if (jointVelocityLimits[i] > 0.0) {
            target[i] = std::clamp(target[i], -jointVelocityLimits[i], jointVelocityLimits[i]);
        }
    }
    double ramped[9];
    jogAccelControlJoint.SetTargetVel(target, ramped);

    if (limited) {
        float trial[9];
        for (int i = 0; i < 9; ++i) {
            trial[i] = static_cast<float>(start[i] + ramped[i] * dt);
        }
        try {
            DataTypes::RobotState before;
            kinematic->GetPosition(before);
            kinematic->SetJoints(trial, true);
            DataTypes::RobotState after;
            kinematic->GetPosition(after);
            double const dx = after.posCartRobot(0, 3) - before.posCartRobot(0, 3);
            double const dy = after.posCartRobot(1, 3) - before.posCartRobot(1, 3);
            double const dz = after.posCartRobot(2, 3) - before.posCartRobot(2, 3);
            double const speed = std::sqrt(dx * dx + dy * dy + dz * dz) * 1000.0 / cycleTimeMs;
            double const limit = manualMaxVelMMPerSec;
            if (speed > limit) {
                for (int i = 0; i < 6; ++i) {
                    ramped[i] *= limit / speed;
                }
                if (speedReductionMessage) {
                    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                                 "Safety speed reduction getting active: %.2lf mm/s maximum!", limit);
                    speedReductionMessage = false;
                }
            } else {
                speedReductionMessage = true;
            }
        } catch (Kinematic::KinematicException const&) {
            // The trial step left the limits; the real step below reports it.
        }
    }

    bool all = false;
    hardwareProtocol->GetReferenceStatus(kinematic->referenced, all);
    bool pushing[9]{};
    BrakeAheadOfLimits(start, ramped, pushing);
    // Whatever the ramps and the braking ask, no joint steps faster than its
    // velocity limit, nor changes its speed by more than its acceleration
    // allows in one cycle.
    for (int i = 0; i < 9; ++i) {
        if (i >= 6 && IsWorkingExternalAxis(i - 6, Hardware::ExternalAxis::Velocity)) {
            continue;
        }
        double v = ramped[i];
        double const a = jointAccelerationLimits[i];
        double const previous = m_JogJointRanBefore ? m_JogJointVelocity[i] : m_SetPointVelocity[i];
        if (a > 0.0) {
            v = std::clamp(v, previous - a * dt, previous + a * dt);
        }
        if (jointVelocityLimits[i] > 0.0) {
            v = std::clamp(v, -jointVelocityLimits[i], jointVelocityLimits[i]);
        }
        if (v != ramped[i]) {
            ramped[i] = v;
            if (jogAccelControlJoint.enabled) {
                jogAccelControlJoint.currentVelocity[i] = v;
            }
        }
    }

    try {
        float joints[9];
        for (int i = 0; i < 9; ++i) {
            joints[i] = static_cast<float>(start[i] + ramped[i] * dt);
        }
        kinematic->SetJoints(joints, true);
        state.kinematicState = 0;
        std::copy(std::begin(ramped), std::end(ramped), std::begin(m_JogJointVelocity));
        if (!IsJogRequested(jogValues) ||
            std::any_of(std::begin(ramped), std::end(ramped), [](double v) { return v != 0.0; })) {
            m_JogLimitShown = false;
        }
    } catch (Kinematic::KinematicException const& e) {
        // The step was not taken: the ramps start again from rest, so a jog
        // away from the limit moves at once.
        state.kinematicState = e.GetErrorCode();
        if (!m_JogLimitShown && IsJogRequested(jogValues)) {
            m_JogLimitShown = true;
            StateSingleton::DisplayAndServerSetMessage(std::string("Jog refused: ") + e.what());
        }
        std::fill(std::begin(m_JogJointVelocity), std::end(m_JogJointVelocity), 0.0);
        jogAccelControlJoint.Reset();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error during joint motion: %s", std::string(e.what()));
        state.kinematicState = -1;
        std::fill(std::begin(m_JogJointVelocity), std::end(m_JogJointVelocity), 0.0);
    }
    m_JogJointRan = true;
}

double RobotMaster::BrakingDeceleration(int joint) const {
    double deceleration = jointAccelerationLimits[joint] > 0.0 ? jointAccelerationLimits[joint]
                                                               : std::numeric_limits<double>::infinity();
    if (jogAccelControlJoint.enabled && jogAccelControlJoint.fastDeceleration[joint] > 0.0) {
        deceleration = std::min(deceleration, jogAccelControlJoint.fastDeceleration[joint]);
    }
    return deceleration;
}

void RobotMaster::BrakeAheadOfLimits(float const (&start)[9], double (&ramped)[9], bool (&pushing)[9]) {
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    Kinematic::RobotKinematic::Limit limits[9];
    kinematic->GetMinMaxValues(limits);
    bool othersMove = false;
    for (int i = 0; i < 9; ++i) {
        if (ramped[i] == 0.0 || !IsConfigured(limits[i]) ||
            (i < 6 && !kinematic->referenced[i] && kinematic->unrefMinMaxIgnore[i]) ||
            (i >= 6 && IsWorkingExternalAxis(i - 6, Hardware::ExternalAxis::Velocity))) {
            othersMove = othersMove || ramped[i] != 0.0;
            continue;
        }
        double const room = (ramped[i] > 0.0 ? limits[i].second - start[i] : start[i] - limits[i].first) - LimitMargin;
        double const bound = Kinematic::BrakingSpeed(room, BrakingDeceleration(i), dt);
        if (std::fabs(ramped[i]) > bound) {
            if (room <= 0.5 * LimitMargin) {
                // At the limit and pushed on: the step is tried and refused.
                pushing[i] = true;
            } else {
                ramped[i] = std::copysign(bound, ramped[i]);
            }
        }
        othersMove = othersMove || (!pushing[i] && ramped[i] != 0.0);
        if (jogAccelControlJoint.enabled) {
            jogAccelControlJoint.currentVelocity[i] = pushing[i] ? 0.0 : ramped[i];
        }
    }
    if (!othersMove) {
        return;
    }
    // Other joints move on: a joint at its limit rests there instead of
    // having the whole step refused.
    for (int i = 0; i < 9; ++i) {
        if (pushing[i]) {
            ramped[i] = 0.0;
            pushing[i] = false;
        }
    }
}

double RobotMaster::JointLimitedShare(float const (&from)[9], float const (&to)[9], bool creeping) const {
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    Kinematic::RobotKinematic::Limit limits[9];
    kinematic->GetMinMaxValues(limits);
    double hard = 1.0;
    double low = 0.0;
    double high = std::numeric_limits<double>::infinity();
    int const count = std::min(9, std::max(0, kinematic->robotJointCount));
    for (int i = 0; i < count; ++i) {
        double const step = static_cast<double>(to[i]) - static_cast<double>(from[i]);
        if (std::fabs(step) < 1e-9) {
            continue;
        }
        double const qd = step / dt;
        if (jointVelocityLimits[i] > 0.0) {
            hard = std::min(hard, jointVelocityLimits[i] / std::fabs(qd));
        }
        double const a = jointAccelerationLimits[i];
        if (creeping && a > 0.0) {
            hard = std::min(hard, a * dt / std::fabs(qd));
        }
        if (IsConfigured(limits[i]) && !(!kinematic->referenced[i] && kinematic->unrefMinMaxIgnore[i])) {
            double const room = (qd > 0.0 ? limits[i].second - from[i] : from[i] - limits[i].first) - LimitMargin;
            hard = std::min(hard, Kinematic::BrakingSpeed(room, a, dt) / std::fabs(qd));
        }
        if (a > 0.0) {
            double const p = m_SetPointVelocity[i];
            double lo = (p - a * dt) / qd;
            double hi = (p + a * dt) / qd;
            if (qd < 0.0) {
                std::swap(lo, hi);
            }
            low = std::max(low, lo);
            high = std::min(high, hi);
        }
    }
    double share = low <= high ? std::clamp(1.0, low, high) : 0.5 * (low + high);
    // Without a way to meet every acceleration, the velocities and limits hold.
    return std::clamp(share, 0.0, std::max(0.0, hard));
}

bool RobotMaster::BrakeInJointSpace(float const (&joints)[9], double ratio, double const (&trans)[3],
                                     double const (&rot)[3]) {
    // Braking follows the joints' last direction: a few cycles on which that
    // line and the Cartesian one part only to second order, and no inverse
    // kinematics near an edge to turn a tiny step into a jerk.
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    Kinematic::RobotKinematic::Limit limits[9];
    kinematic->GetMinMaxValues(limits);
    int const count = std::min(9, std::max(0, kinematic->robotJointCount));
    double share = std::max(0.0, ratio);
    double room = std::numeric_limits<double>::infinity();
    bool moving = false;
    for (int i = 0; i < count; ++i) {
        double const p = m_SetPointVelocity[i];
        if (std::fabs(p) < 1e-9) {
            continue;
        }
        moving = true;
        double const a = jointAccelerationLimits[i];
        if (a > 0.0) {
            share = std::max(share, 1.0 - a * dt / std::fabs(p));
        }
        if (IsConfigured(limits[i]) && !(!kinematic->referenced[i] && kinematic->unrefMinMaxIgnore[i])) {
            double const towards = (p > 0.0 ? limits[i].second - joints[i] : joints[i] - limits[i].first) - LimitMargin;
            room = std::min(room, Kinematic::BrakingSpeed(towards, a, dt) / std::fabs(p));
        }
    }
    if (!moving) {
        return false;
    }
    share = std::clamp(std::min(share, room), 0.0, 1.0);
    DataTypes::RobotState& state = workingState;
    float next[9];
    for (int i = 0; i < 9; ++i) {
        next[i] = i < count ? static_cast<float>(joints[i] + m_SetPointVelocity[i] * share * dt) : joints[i];
    }
    try {
        kinematic->SetJoints(next, true);
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
        jogAccelControlCart.Reset();
        return true;
    }
    double t[3];
    double r[3];
    for (int i = 0; i < 3; ++i) {
        t[i] = trans[i] * share;
        r[i] = rot[i] * share;
    }
    if (share * (Length3(trans) + Length3(rot)) < 1e-6) {
        jogAccelControlCart.Reset();
    } else {
        jogAccelControlCart.SetCurrent(t, r);
    }
    return true;
}

bool RobotMaster::JointBrakeEndsInside(float const (&joints)[9], double scale, double trans, double rot) {
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    int const count = std::min(9, std::max(0, kinematic->robotJointCount));
    double p[9]{};
    double q[9];
    bool moving = false;
    for (int i = 0; i < 9; ++i) {
        q[i] = joints[i];
        if (i < count) {
            p[i] = m_SetPointVelocity[i] * scale;
            moving = moving || std::fabs(p[i]) > 1e-9;
        }
    }
    if (!moving) {
        return true;
    }
    // This cycle's step, and one more should the brake begin a cycle late.
    for (int i = 0; i < count; ++i) {
        q[i] += 2.0 * p[i] * dt;
    }
    double seconds = 2.0 * dt;
    double const slowTrans = jogAccelControlCart.fastDecelerationTrans * dt;
    double const slowRot = jogAccelControlCart.fastDecelerationRot * dt;
    // Each cycle the joint limited most loses its acceleration's share: the
    // count is bounded by the speeds, this bound only guards against none.
    for (int k = 0; k < 1000 && moving; ++k) {
        double const before = trans + rot;
        double share = before > 0.0 ? (std::max(0.0, trans - slowTrans) + std::max(0.0, rot - slowRot)) / before : 0.0;
        for (int i = 0; i < count; ++i) {
            if (std::fabs(p[i]) > 1e-9 && jointAccelerationLimits[i] > 0.0) {
                share = std::max(share, 1.0 - jointAccelerationLimits[i] * dt / std::fabs(p[i]));
            }
        }
        share = std::clamp(share, 0.0, 1.0);
        trans *= share;
        rot *= share;
        moving = false;
        for (int i = 0; i < count; ++i) {
            p[i] *= share;
            q[i] += p[i] * dt;
            moving = moving || std::fabs(p[i]) > 1e-6;
        }
        seconds += dt;
    }
    Kinematic::RobotKinematic* const copy = SpareModel();
    if (copy == nullptr) {
        return true;
    }
    float rest[9];
    for (int i = 0; i < 9; ++i) {
        rest[i] = static_cast<float>(q[i]);
    }
    DataTypes::Matrix44 pose;
    try {
        copy->ResetLastJoints(joints);
        copy->SetJoints(rest, false);
        DataTypes::RobotState reached;
        copy->GetPosition(reached);
        pose = reached.posCartRobot;
    } catch (std::exception const&) {
        return false;
    }
    return StoppingPoseReachable(pose, joints, seconds);
}

Kinematic::RobotKinematic* RobotMaster::SpareModel() {
    std::shared_ptr<Kinematic::RobotKinematic const> const published = PublishedModel();
    if (published == nullptr) {
        return nullptr;
    }
    if (published.get() != m_JogLookaheadSource || m_JogLookahead == nullptr) {
        // Only when the model changed (a tool, limits, a frame): not in steady state.
        m_JogLookahead = published->clone();
        m_JogLookaheadSource = published.get();
        m_JogLookaheadKeep = published;
    }
    return m_JogLookahead.get();
}

bool RobotMaster::StoppingPoseReachable(DataTypes::Matrix44 const& pose, float const (&joints)[9],
                                        double stopSeconds) {
    Kinematic::RobotKinematic* const copy = SpareModel();
    if (copy == nullptr) {
        return true;
    }
    Kinematic::RobotKinematic& model = *copy;
    std::copy(std::begin(kinematic->referenced), std::end(kinematic->referenced), std::begin(model.referenced));
    model.ResetLastJoints(joints);
    // The joints' speeds are judged over the whole stop, not one cycle.
    model.cycleTimeForVelocities = std::max(stopSeconds * 1000.0, static_cast<double>(cycleTimeMs));
    try {
        model.SetPosition(pose, joints);
    } catch (Kinematic::KinematicException const&) {
        return false;
    } catch (std::exception const&) {
        return false;
    }
    return true;
}

void RobotMaster::JogCartesian(bool limited) {
    DataTypes::RobotState& state = workingState;
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    bool const toolFrame = motionMode == MotionTypes::CartTool;

    DataTypes::RobotState current;
    kinematic->GetPosition(current);
    float joints[9];
    kinematic->GetJoints(joints);

    // The requested velocities in the jog's frame (tool, or the active user frame).
    double v[3];
    double w[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = velocityOverride * (jogValues[i] / 100.0f * jogVelocityCart[i]) / 100.0f;
        w[i] = velocityOverride * (jogValues[3 + i] / 100.0f * jogVelocityOri[i]) / 100.0f;
    }
    double const s = Length3(v);
    if (limited && s > static_cast<double>(manualMaxVelMMPerSec)) {
        for (double& c : v) {
            c *= static_cast<double>(manualMaxVelMMPerSec) / s;
        }
    }
    std::string frameName;
    DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetActiveUserFrame(frameName);
    if (!toolFrame) {
        // The velocities of the active user frame, in the base frame: the
        // ramps act there, so that a change of the frame while moving turns
        // the jog through the ramp, as a new direction does.
        DataTypes::Matrix44 m;
        m.SetRotationABCDeg(w[0], w[1], w[2]);
        m.SetTranslation(static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2]));
        DataTypes::Matrix44 const inBase = frame.GetMatrixUserToBase() * m * frame.GetMatrixBaseToUser();
        inBase.GetABCDeg(&w[0], &w[1], &w[2]);
        for (int i = 0; i < 3; ++i) {
            v[i] = inBase(i, 3);
        }
    }

    if (m_JogModeChanged) {
        // A vector of another frame or mode means nothing here.
        m_JogModeChanged = false;
        m_CartEdgeAhead = false;
        jogAccelControlCart.Reset();
    }
    if (Length3(jogAccelControlCart.currentTransVector) + Length3(jogAccelControlCart.currentRotVector) == 0.0) {
        // The joints still move from another mode or source: they brake to
        // rest before the Cartesian jog starts.
        double const zero[3]{};
        if (BrakeInJointSpace(joints, 0.0, zero, zero)) {
            for (int k = 0; k < 3; ++k) {
                if (IsWorkingExternalAxis(k, Hardware::ExternalAxis::Velocity)) {
                    services->GetExternalJointVelocity(k, state.jointVelSetPoint[6 + k]);
                }
            }
            return;
        }
    }
    // The ramps act on the velocity vectors: a release or override 0 brakes
    // along the direction of travel on the fast decelerations, a reversal or a
    // new direction passes through the ramp.
    double previousTrans[3];
    double previousRot[3];
    std::copy(std::begin(jogAccelControlCart.currentTransVector), std::end(jogAccelControlCart.currentTransVector),
              std::begin(previousTrans));
    std::copy(std::begin(jogAccelControlCart.currentRotVector), std::end(jogAccelControlCart.currentRotVector),
              std::begin(previousRot));
    double vr[3];
    double wr[3];
    jogAccelControlCart.SetTargetVel(v, w, vr, wr);

    DataTypes::Matrix44 const& tcp = current.posCartRobot;
    // The pose after moving `share` cycles at the ramped velocities (of the
    // tool frame, or of the base frame).
    auto poseAfter = [&](double const (&lin)[3], double const (&rot)[3], double share) {
        double const t = dt * share;
        DataTypes::Matrix44 target;
        if (toolFrame) {
            DataTypes::Vector3 const d{static_cast<float>(lin[0] * t), static_cast<float>(lin[1] * t),
                                       static_cast<float>(lin[2] * t)};
            DataTypes::Vector3 const p = tcp * d;
            DataTypes::Matrix44 step;
            step.SetRotationABCDeg(rot[0] * t, rot[1] * t, rot[2] * t);
            target = tcp * step;
            target.SetTranslation(p);
        } else {
            DataTypes::Matrix44 step;
            step.SetRotationABCDeg(rot[0] * t, rot[1] * t, rot[2] * t);
            target = step * tcp;
            target.SetTranslation(static_cast<float>(tcp(0, 3) + lin[0] * t),
                                  static_cast<float>(tcp(1, 3) + lin[1] * t),
                                  static_cast<float>(tcp(2, 3) + lin[2] * t));
        }
        return target;
    };

    double const previousSpeed = Length3(previousTrans) + Length3(previousRot);
    double speed = Length3(vr) + Length3(wr);
    double const requested = Length3(v) + Length3(w);
    if (requested == 0.0) {
        m_CartJogRefusalShown = false;
    }
    bool creeping = false;
    if (m_CartEdgeAhead) {
        // The edge stays ahead while the same direction is asked for.
        double dot = 0.0;
        double lengths[2]{0.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            dot += v[i] * m_CartEdgeRequest[i] + w[i] * m_CartEdgeRequest[3 + i];
            lengths[0] += v[i] * v[i] + w[i] * w[i];
            lengths[1] += m_CartEdgeRequest[i] * m_CartEdgeRequest[i] + m_CartEdgeRequest[3 + i] * m_CartEdgeRequest[3 + i];
        }
        if (requested == 0.0 || dot < 0.999 * std::sqrt(lengths[0] * lengths[1])) {
            m_CartEdgeAhead = false;
        }
    }
    if (jogAccelControlCart.enabled && speed > 0.0) {
        if (!m_CartEdgeAhead) {
            // Looks ahead by the stopping distance (with room for joints that
            // brake slower than the Cartesian ramp): where that pose cannot be
            // reached the jog brakes now and comes to rest before the edge.
            double stop = 0.0;
            if (jogAccelControlCart.fastDecelerationTrans > 0.0) {
                stop = std::max(stop, Length3(vr) / jogAccelControlCart.fastDecelerationTrans);
            }
            if (jogAccelControlCart.fastDecelerationRot > 0.0) {
                stop = std::max(stop, Length3(wr) / jogAccelControlCart.fastDecelerationRot);
            }
            double const share = 2.0 + stop / dt;
            // The brake itself runs in joint space, where the joints may
            // need longer to stop than the Cartesian ramp: its own end is
            // checked as well.
            if (!StoppingPoseReachable(poseAfter(vr, wr, share), joints, stop + 2.0 * dt) ||
                !JointBrakeEndsInside(joints, previousSpeed > 0.0 ? speed / previousSpeed : 0.0, Length3(vr),
                                      Length3(wr))) {
                m_CartEdgeAhead = true;
                for (int i = 0; i < 3; ++i) {
                    m_CartEdgeRequest[i] = v[i];
                    m_CartEdgeRequest[3 + i] = w[i];
                }
            }
        }
        if (m_CartEdgeAhead) {
            bool fast = false;
            int const count = std::min(9, std::max(0, kinematic->robotJointCount));
            for (int i = 0; i < count; ++i) {
                fast = fast || std::fabs(m_SetPointVelocity[i]) > jointAccelerationLimits[i] * dt * 1.0001;
            }
            if (fast) {
                // Brakes on the fast decelerations, within the joints' own.
                double const zero[3]{};
                jogAccelControlCart.SetCurrent(previousTrans, previousRot);
                jogAccelControlCart.SetTargetVel(zero, zero, vr, wr);
            } else {
                // Creeps on towards the edge, each joint no faster than it can
                // stop in one cycle: the step is tried, and refused once it
                // would cross.
                creeping = true;
                double const creepTrans = jogAccelControlCart.fastDecelerationTrans * dt;
                double const creepRot = jogAccelControlCart.fastDecelerationRot * dt;
                double const t = Length3(vr);
                double const r = Length3(wr);
                for (int i = 0; i < 3; ++i) {
                    vr[i] *= t > creepTrans ? creepTrans / t : 1.0;
                    wr[i] *= r > creepRot ? creepRot / r : 1.0;
                }
                jogAccelControlCart.SetCurrent(vr, wr);
            }
            speed = Length3(vr) + Length3(wr);
        }
    }
    // A jog still asked for in the direction it moves in (an override's
    // change) slows along its line on the ramp; released, reversed or turned
    // it brakes in joint space.
    bool sameDirection = false;
    if (requested > 0.0 && previousSpeed > 0.0 && !m_CartEdgeAhead) {
        double dot = 0.0;
        double lengths[2]{0.0, 0.0};
        for (int i = 0; i < 3; ++i) {
            dot += v[i] * previousTrans[i] + w[i] * previousRot[i];
            lengths[0] += v[i] * v[i] + w[i] * w[i];
            lengths[1] += previousTrans[i] * previousTrans[i] + previousRot[i] * previousRot[i];
        }
        sameDirection = dot >= 0.999 * std::sqrt(lengths[0] * lengths[1]);
    }
    bool const braking = speed < previousSpeed && !creeping && !sameDirection;
    if (braking && BrakeInJointSpace(joints, speed / previousSpeed, previousTrans, previousRot)) {
        for (int k = 0; k < 3; ++k) {
            if (IsWorkingExternalAxis(k, Hardware::ExternalAxis::Velocity)) {
                services->GetExternalJointVelocity(k, state.jointVelSetPoint[6 + k]);
            }
        }
        return;
    }

    if (speed > 0.0) {
        try {
            kinematic->SetPosition(poseAfter(vr, wr, 1.0), joints);
            state.kinematicState = 0;
            float reached[9];
            kinematic->GetJoints(reached);
            double const share = JointLimitedShare(joints, reached, creeping);
            if (std::fabs(share - 1.0) > 1e-9) {
                // The step scaled in joint space: every joint within its
                // velocity, its acceleration and the room to its limit.
                float scaled[9];
                for (int i = 0; i < 9; ++i) {
                    scaled[i] = static_cast<float>(joints[i] + (static_cast<double>(reached[i]) - joints[i]) * share);
                }
                kinematic->ResetLastJoints(joints);
                kinematic->SetJoints(scaled, true);
                for (int i = 0; i < 3; ++i) {
                    vr[i] *= share;
                    wr[i] *= share;
                }
            }
            jogAccelControlCart.SetCurrent(vr, wr);
        } catch (Kinematic::KinematicException const& e) {
            // Refused: the ramps start again from rest. The operator is told
            // why, once while the jog is held.
            state.kinematicState = e.GetErrorCode();
            jogAccelControlCart.Reset();
            if (!m_CartJogRefusalShown) {
                m_CartJogRefusalShown = true;
                StateSingleton::DisplayAndServerSetMessage(std::string("Cartesian jog refused: ") + e.what());
            }
        } catch (std::exception const& e) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         toolFrame ? "Error during cart-tool motion: %s"
                                                   : "Error during cart-base motion: %s",
                                         std::string(e.what()));
            state.kinematicState = -1;
            jogAccelControlCart.Reset();
        }
    } else {
        state.kinematicState = 0;
    }

    for (int k = 0; k < 3; ++k) {
        if (IsWorkingExternalAxis(k, Hardware::ExternalAxis::Velocity)) {
            services->GetExternalJointVelocity(k, state.jointVelSetPoint[6 + k]);
        }
    }
}

} // namespace Tarvik
