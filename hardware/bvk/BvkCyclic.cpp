// The cyclic exchange: set-point and output frames of every control cycle,
// the evaluation of the replies, the bus watch and the periodic reads.

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/bvk/BvkCyclicFrames.h"

#include <algorithm>
#include <exception>
#include <shared_mutex>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Used as a case label in WriteAxis beside the modes of AxisModule, so it must differ from them or
// the switch does not compile.
constexpr int32_t ControlModeZeroTorque = 2;
constexpr int NoReplyLimit = 100; // silent exchanges tolerated before disconnecting
constexpr std::size_t JointSlots = DataTypes::RobotState::JointCount;
constexpr std::size_t ToolSlots = DataTypes::RobotState::ToolAxisCount;
constexpr std::size_t PlatformSlots = DataTypes::RobotState::PlatformAxisCount;

} // namespace

// Runs one complete exchange: first the frames to the axes, IO modules and base, then the
// evaluation of the replies, then the bus watch and the slower periodic reads. It does nothing
// while the bus is disconnected or cyclic messages are blocked.
void HardwareProtocolBvkCANV2::SetJoints(DataTypes::RobotState const& state) {
    if (m_CanInterface == nullptr || !m_CanInterface->IsConnected()) {
        return;
    }
    if (cyclicMessagesBlocked.load()) {
        return;
    }
    // Tries the lock instead of waiting for it, so that a long operation elsewhere costs this
    // cycle its exchange but does not stall the control loop. The skipped exchanges are counted.
    std::unique_lock<std::recursive_mutex> lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        ++skippedExchanges;
        return;
    }
    try {
        // The lists change only under the protocol lock, which this exchange
        // holds, so they are walked directly.
        previousExchange = thisExchange;
        // Taken before the first frame of the cycle goes out, so replies to this cycle's frames
        // are later than this time. The old value has to be saved first, or the start of the
        // previous exchange would be lost.
        thisExchange = CanMessage::Clock::now();
        SequencedEnable();
        // Runs from 0 to 254 and then back to 0 (254 + 1 = 255, remainder 0), so it fits the one
        // byte the frames give it. All frames of a cycle carry the same number.
        messageCounter = (messageCounter + 1) % 255;

        double const override = state.velocityOverride;
        for (std::size_t n = 0; n < robotAxes.size(); ++n) {
            // Axes beyond the arrays of the robot state get zero, which prevents a read past their
            // end.
            double const setPoint = n < JointSlots ? state.posJointSetPoint[n] : 0.0;
            double const velocity = n < JointSlots ? state.jointVelSetPoint[n] : 0.0;
            auto const& axis = robotAxes[n];
            WriteAxis(axis, CompensateGearPlay(axis, setPoint), velocity, override);
        }
        // An external axis follows joint 6 + its slot (E1 joint 6), whichever other slots are configured.
        for (std::size_t e = 0; e < externalAxes.size(); ++e) {
            std::size_t const j = 6 + static_cast<std::size_t>(ExternalSlotAt(e));
            double const setPoint = j < JointSlots ? state.posJointSetPoint[j] : 0.0;
            double const velocity = j < JointSlots ? state.jointVelSetPoint[j] : 0.0;
            auto const& axis = externalAxes[e];
            WriteAxis(axis, CompensateGearPlay(axis, setPoint), velocity, override);
        }
        // Tool and platform axes are sent position frames whatever their motion mode, and without
        // gear play compensation.
        for (std::size_t k = 0; k < toolAxes.size(); ++k) {
            WriteAxisPosition(toolAxes[k], k < ToolSlots ? state.toolSetPoint[k] : 0.0);
        }
        for (std::size_t m = 0; m < platformAxes.size(); ++m) {
            WriteAxisPosition(platformAxes[m], m < PlatformSlots ? state.platformJointSetPoint[m] : 0.0);
        }
        for (auto const& module : digitalIOModules) {
            WriteDigitalOutputs(module);
        }
        // The base module's response is read here and does not count as a reply for the bus watch
        // below.
        if (baseModule != nullptr) {
            WriteDigitalOutputs(baseModule);
            ReadBaseResponse();
        }

        // The joints' positions are available while every robot axis has a
        // fresh reply and a cyclic one since connecting. (An external axis
        // that stops answering shows as a dead module, which stops the
        // motion; one added without a module does not take the arm's.)
        int replies = 0;
        bool available = !robotAxes.empty();
        // Goes through every list even once available is false, because each response still has to
        // be read and counted. Robot axes are recognised by the address of their list.
        for (auto const* list : AxisLists()) {
            bool const joint = list == &robotAxes;
            for (auto const& axis : *list) {
                bool const fresh = axis != nullptr && ReadAxisResponse(axis);
                if (fresh) {
                    ++replies;
                }
                // The order of the conditions matters: a null axis is never fresh, so the axis is
                // not dereferenced in that case.
                if (joint && (!fresh || !axis->cyclicReplySeen)) {
                    available = false;
                }
            }
        }
        positionAvailable = available && m_CanInterface->IsConnected();
        for (auto const& module : digitalIOModules) {
            if (module != nullptr && ReadDigitalIOResponse(module)) {
                ++replies;
            }
        }

        if (replies > 0) {
            noReplyCounter = 0;
        } else {
            ++noReplyCounter;
            // One reply from any axis or IO module clears the counter, so only complete silence
            // adds up. The limit is exceeded on the 101st silent exchange in a row. In CAN bridge
            // mode the count goes on but does not disconnect.
            if (noReplyCounter > NoReplyLimit && StateSingleton::m_Instance.opMode.load() != CAN_BRIDGE) {
                Log::instance()->addInternal(
                    LogLevel::ERROR, "BvkCANv2: Did not receive any reply in %d cycles, disconnecting", noReplyCounter);
                Disconnect();
                // Gives the next connection the full allowance again.
                noReplyCounter = 0;
            }
        }

        ++cycleCounter;
        // Counted from zero, this runs at 10, 20 and so on up to 100. The counter returns to zero
        // on reaching 101, so temperatures are read every 101 exchanges and the step from 100 to
        // the next 10 takes 11 exchanges instead of 10.
        if (cycleCounter % 10 == 0) {
            CheckReferencingStatus();
        }
        if (cycleCounter > 100) {
            cycleCounter = 0;
            ReadTemp();
        }

        // The base module's measurements are the fallback when ReadMainDIO returns false. The
        // voltage is multiplied by 1000 before the cast, so 24.5 becomes 24500; the current is
        // only cut to a whole number.
        if (!ReadMainDIO() && baseModule != nullptr) {
            supplyVoltage = static_cast<int32_t>(baseModule->inputVoltage * 1000.0);
            supplyCurrent = static_cast<int32_t>(baseModule->inputCurrent);
        }
        ReadShutdownMessage();
        // Comes last so that it works with the replies and messages read in this cycle.
        UpdateErrorState();
    } catch (std::exception const& e) {
        // An exception drops the rest of this cycle but does not reach the caller. The lock is
        // released on leaving, and the next call starts a new exchange.
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception in SetJoints: %s", std::string(e.what()));
    }
}

// Chooses the frame by the axis's motion mode. Exceptions are caught per axis, so that a failure
// on one does not keep the set-points from the others.
void HardwareProtocolBvkCANV2::WriteAxis(std::shared_ptr<AxisModuleCanV2> const& axis, double position, double velocity,
                                         double override) {
    try {
        switch (axis->motionMode) {
        case AxisModule::MotionModePosition: {
            // A module that runs its referencing ignores the set-points and
            // travels on its own. The cycle's set-point for it was taken from
            // an older reply (the newest may have come in after the cycle read
            // the replies), so the frame that reaches the module just after
            // its run would pull it back by the last bit of its travel. It is
            // sent the position of its newest reply instead: where it stands.
            int32_t counts = 0;
            // Without a reported position to hold, the axis gets its ordinary set-point even while
            // it is referencing.
            if (axis->referencing && NewestReportedCounts(*axis, counts)) {
                WriteAxisCounts(axis, counts);
            } else {
                WriteAxisPosition(axis, position);
            }
            break;
        }
        // Both modes send the same torque frame; position and velocity of the cycle are ignored.
        case AxisModule::MotionModeTorque:
        case ControlModeZeroTorque:
            WriteAxisTorque(axis, 0.0);
            break;
        case AxisModule::MotionModeVelocity:
            WriteAxisVelocity(axis, velocity, override);
            break;
        // An axis in any other mode is sent no frame in this cycle.
        default:
            break;
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while writing axis with ID %d: %s",
                                     axis != nullptr ? axis->canId.GetValue() : -1, std::string(e.what()));
    }
}

// Converts the position to counts with the gear scale and zero. The axis's output image travels in
// the same frame, so its digital outputs are refreshed along with the set-point.
void HardwareProtocolBvkCANV2::WriteAxisPosition(std::shared_ptr<AxisModuleCanV2> const& axis, double position) {
    axis->targetPosition = position;
    Bvk::CyclicFrame const frame = Bvk::PositionFrame(Bvk::PositionVelocityByte(axis->targetVelocity),
                                                      Bvk::PositionCounts(position, axis->gearScale, axis->gearZero),
                                                      static_cast<uint8_t>(messageCounter), axis->outputImage);
    SendFrame(axis->canId, frame.length, frame.data.data());
    WaitCycleGap();
}

// Sends the counts unchanged, which avoids a rounding error from converting there and back, and
// derives targetPosition from them: 10500 counts with zero 500 and scale 100 give 100. The scale
// must not be zero.
void HardwareProtocolBvkCANV2::WriteAxisCounts(std::shared_ptr<AxisModuleCanV2> const& axis, int32_t counts) {
    axis->targetPosition = (static_cast<double>(counts) - axis->gearZero) / axis->gearScale;
    Bvk::CyclicFrame const frame = Bvk::PositionFrame(Bvk::PositionVelocityByte(axis->targetVelocity), counts,
                                                      static_cast<uint8_t>(messageCounter), axis->outputImage);
    SendFrame(axis->canId, frame.length, frame.data.data());
    WaitCycleGap();
}

// Limits the velocity first and then applies the override as a percentage: 45 with a limit of 30
// and an override of 50 gives 15. The result stays in targetVelocity, which the position frames
// also use. The output image is not part of this frame.
void HardwareProtocolBvkCANV2::WriteAxisVelocity(std::shared_ptr<AxisModuleCanV2> const& axis, double velocity,
                                                 double override) {
    double const limit = axis->maxVelocity;
    double const clamped = std::max(-limit, std::min(limit, velocity));
    axis->targetVelocity = override * clamped / 100.0;
    Bvk::CyclicFrame const frame = Bvk::VelocityFrame(Bvk::VelocityField(axis->targetVelocity, axis->gearScale),
                                                      static_cast<uint8_t>(messageCounter));
    SendFrame(axis->canId, frame.length, frame.data.data());
    WaitCycleGap();
}

// The torque argument is ignored; the frame is built from the message counter alone.
void HardwareProtocolBvkCANV2::WriteAxisTorque(std::shared_ptr<AxisModuleCanV2> const& axis, double /*torque*/) {
    Bvk::CyclicFrame const frame = Bvk::TorqueFrame(static_cast<uint8_t>(messageCounter));
    SendFrame(axis->canId, frame.length, frame.data.data());
    WaitCycleGap();
}

// Catches its own exceptions so that the remaining modules still get their outputs.
void HardwareProtocolBvkCANV2::WriteDigitalOutputs(std::shared_ptr<DigitalIOModuleCanV2> const& module) {
    try {
        Bvk::CyclicFrame const frame = Bvk::OutputFrame(static_cast<uint8_t>(messageCounter), module->outputImage);
        SendFrame(module->canId, frame.length, frame.data.data());
        WaitCycleGap();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while writing to IO module with ID %d: %s",
                                     module != nullptr ? module->canId.GetValue() : -1, std::string(e.what()));
    }
}

// Adds an offset that moves towards plus or minus the gear play, depending on the direction of
// travel. The turning position follows the furthest point reached, and the direction changes only
// when x lies more than 0.01 behind it: after rising to 10.00, 9.995 still counts as rising, while
// 9.98 reverses and becomes the new turning position.
double HardwareProtocolBvkCANV2::CompensateGearPlay(std::shared_ptr<AxisModuleCanV2> const& axis, double x) {
    if (axis->motionMode != AxisModule::MotionModePosition) {
        return x;
    }
    float const g = axis->gearPlay;
    float const i = axis->gearPlayIncrement;
    if (g > 0.05f) {
        float& o = axis->gearPlayOffset;
        float& t = axis->gearPlayTurningPosition;
        bool rising;
        if (axis->movingPositive) {
            rising = !(static_cast<double>(t) - 0.01 > x);
        } else {
            rising = static_cast<double>(t) + 0.01 < x;
        }
        axis->movingPositive = rising;
        if (rising) {
            if (x > t) {
                t = static_cast<float>(x);
            }
            // The offset changes by one increment per call, so that a reversal causes no jump.
            // With play 0.2 and increment 0.05, going from +0.2 to -0.2 takes 8 calls. It goes on
            // moving while x stands still.
            o = std::min(o + i, g);
        } else {
            if (x < t) {
                t = static_cast<float>(x);
            }
            o = std::max(o - i, -g);
        }
    }
    axis->targetPosition = x;
    // While there is an error the plain position is returned, although the offset above is still
    // updated.
    return noError.load() ? x + axis->gearPlayOffset : x;
}

// Takes only the list lock, not the protocol lock, so it need not wait for a running exchange. The
// state pointer must not be null.
void HardwareProtocolBvkCANV2::GetJoints(DataTypes::RobotState* state) {
    std::shared_lock<std::shared_mutex> lists(listMutex);
    WriteMeasuredPositions(*state);
}

// Only stores the output images; the next exchange sends them. Outputs 0 to 9 go to robot axis 0,
// outputs 10 to 19 to robot axis 3 at bits 10 to 19, and each IO module takes the next ten from 20
// on. The fifth module gets only 60 to 63, and any further one gets zero.
void HardwareProtocolBvkCANV2::SetDigitalOutputs(bool const (&outputs)[64]) {
    auto word = [&](unsigned first, unsigned bitOffset) {
        uint64_t value = 0;
        for (unsigned b = 0; b < 10 && first + b < 64; ++b) {
            if (outputs[first + b]) {
                value |= uint64_t{1} << (bitOffset + b);
            }
        }
        return value;
    };
    std::shared_lock<std::shared_mutex> lists(listMutex);
    if (!robotAxes.empty()) {
        robotAxes[0]->outputImage = word(0, 0);
    }
    if (robotAxes.size() > 3) {
        robotAxes[3]->outputImage = word(10, 10);
    }
    for (std::size_t k = 0; k < digitalIOModules.size(); ++k) {
        std::size_t const first = 20 + 10 * k;
        digitalIOModules[k]->outputImage = first < 64 ? word(static_cast<unsigned>(first), 0) : 0;
    }
}

// Inputs 0 to 19 stay false here. Each IO module fills the first eight of its ten places, so bit 3
// of module 1 becomes input 33, while 28 and 29 stay false.
void HardwareProtocolBvkCANV2::GetDigitalInputs(bool (&inputs)[64]) const {
    std::fill(std::begin(inputs), std::end(inputs), false);
    std::shared_lock<std::shared_mutex> lists(listMutex);
    for (std::size_t k = 0; k < digitalIOModules.size() && k < 5; ++k) {
        uint64_t const word = digitalIOModules[k]->inputImage;
        // The fifth module starts at input 60, so only four bits fit before the end of the array.
        unsigned const bits = k == 4 ? 4 : 8;
        for (unsigned b = 0; b < bits; ++b) {
            inputs[20 + 10 * k + b] = ((word >> b) & 1u) != 0;
        }
    }
}

} // namespace Tarvik::Hardware
