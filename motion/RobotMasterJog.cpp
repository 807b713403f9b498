// Jogging: the jog values with their watchdog and the jog computation of the
// joint and Cartesian modes, run by the control cycle when no program, move-to
// motion or position stream has the robot.

#include "motion/RobotMaster.h"

#include "state/UserFramesSingleton.h"
#include "foundation/Log.h"
#include "kinematics/KinematicException.h"

#include <algorithm>
#include <cmath>
#include <iterator>

namespace Tarvik {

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
                state.jointVelSetPoint[i] =
                    static_cast<float>(jogValues[i] / 100.0 * jogVelocityJoint * jointVelocityLimits[i]);
            }
            continue;
        }
        state.jointVelSetPoint[i] = 0.0f;
        target[i] = jogValues[i] / 100.0 * jogVelocityJoint * (velocityOverride / 100.0) * jointVelocityLimits[i];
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

    try {
        float joints[9];
        for (int i = 0; i < 9; ++i) {
            joints[i] = static_cast<float>(start[i] + ramped[i] * dt);
        }
        bool all = false;
        hardwareProtocol->GetReferenceStatus(kinematic->referenced, all);
        kinematic->SetJoints(joints, true);
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error during joint motion: %s", std::string(e.what()));
        state.kinematicState = -1;
    }
}

void RobotMaster::JogCartesian(bool limited) {
    DataTypes::RobotState& state = workingState;
    double const dt = static_cast<double>(cycleTimeMs) / 1000.0;
    bool const toolFrame = motionMode == MotionTypes::CartTool;

    DataTypes::RobotState current;
    kinematic->GetPosition(current);
    float joints[9];
    kinematic->GetJoints(joints);

    float v[3];
    float w[3];
    for (int i = 0; i < 3; ++i) {
        v[i] = velocityOverride * (jogValues[i] / 100.0f * jogVelocityCart[i]) / 100.0f;
        w[i] = velocityOverride * (jogValues[3 + i] / 100.0f * jogVelocityOri[i]) / 100.0f;
    }
    double s = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    double const r = std::sqrt(double(w[0]) * w[0] + double(w[1]) * w[1] + double(w[2]) * w[2]);
    if (limited) {
        s = std::min(s, static_cast<double>(manualMaxVelMMPerSec));
    }
    double rampedS = 0.0;
    double rampedR = 0.0;
    jogAccelControlCart.SetTargetVel(s, r, rampedS, rampedR);
    // The ramp scales the requested direction; without a limit s is |v|.
    double const vLength = std::sqrt(double(v[0]) * v[0] + double(v[1]) * v[1] + double(v[2]) * v[2]);
    double const linearScale = vLength > 0.00001 ? rampedS / vLength : 0.0;
    double const rotationScale = r > 0.00001 ? rampedR / r : 0.0;

    try {
        DataTypes::Matrix44 const& tcp = current.posCartRobot;
        DataTypes::Matrix44 target;
        if (toolFrame) {
            DataTypes::Vector3 const d{static_cast<float>(v[0] * linearScale * dt),
                                       static_cast<float>(v[1] * linearScale * dt),
                                       static_cast<float>(v[2] * linearScale * dt)};
            DataTypes::Vector3 const p = tcp * d;
            DataTypes::Matrix44 step;
            step.SetRotationABCDeg(w[0] * rotationScale * dt, w[1] * rotationScale * dt, w[2] * rotationScale * dt);
            target = tcp * step;
            target.SetTranslation(p);
        } else {
            std::string frameName;
            DataTypes::UserFrame const frame = UserFramesSingleton::Instance().GetActiveUserFrame(frameName);
            DataTypes::Matrix44 m;
            m.SetRotationABCDeg(w[0], w[1], w[2]);
            m.SetTranslation(v[0], v[1], v[2]);
            DataTypes::Matrix44 const inBase = frame.GetMatrixUserToBase() * m * frame.GetMatrixBaseToUser();
            double wb[3];
            inBase.GetABCDeg(&wb[0], &wb[1], &wb[2]);
            DataTypes::Matrix44 step;
            step.SetRotationABCDeg(wb[0] * rotationScale * dt, wb[1] * rotationScale * dt, wb[2] * rotationScale * dt);
            target = step * tcp;
            target.SetTranslation(static_cast<float>(tcp(0, 3) + inBase(0, 3) * linearScale * dt),
                                  static_cast<float>(tcp(1, 3) + inBase(1, 3) * linearScale * dt),
                                  static_cast<float>(tcp(2, 3) + inBase(2, 3) * linearScale * dt));
        }
        kinematic->SetPosition(target, joints);
        state.kinematicState = 0;
    } catch (Kinematic::KinematicException const& e) {
        state.kinematicState = e.GetErrorCode();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     toolFrame ? "Error during cart-tool motion: %s"
                                               : "Error during cart-base motion: %s",
                                     std::string(e.what()));
        state.kinematicState = -1;
    }

    for (int k = 0; k < 3; ++k) {
        if (IsWorkingExternalAxis(k, Hardware::ExternalAxis::Velocity)) {
            services->GetExternalJointVelocity(k, state.jointVelSetPoint[6 + k]);
        }
    }
}

} // namespace Tarvik
