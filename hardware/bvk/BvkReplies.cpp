// Evaluation of the cyclic replies of the axis and IO modules, and the
// automatic re-enabling of IO modules after errors.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/bvk/BvkCyclicFrames.h"
#include "hardware/bvk/BvkFrames.h"

#include <chrono>
#include <exception>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;
using Status::HardwareStateCANV2;

// A reply of this age counts as no reply, whatever the missed-reply counter says. The axis and IO
// evaluation and NewestReportedCounts share this limit.
constexpr std::chrono::seconds ReplyMaxAge{2};
// An axis whose last reply is older than ReplyStaleAge and that left more
// than MissedReplyLimit exchanges unanswered is lost: both, so that neither a
// burst of exchanges in quick succession nor one late cycle counts as a loss.
constexpr int32_t MissedReplyLimit = 10;
constexpr std::chrono::milliseconds ReplyStaleAge{250};
// Applies to each step on its own, because reenableTimeStamp is renewed at each change of step:
// resetting and enabling may take 5 s each.
constexpr std::chrono::seconds ReenableTimeout{5};

// Steps of the automatic re-enabling, kept per module in reenableStep. ReadDigitalIOResponse makes
// at most one change of step per call: Idle to Resetting to Enabling and back to Idle, or straight
// back to Idle on a timeout.
enum ReenableStep : int32_t { ReenableIdle = 0, ReenableResetting = 1, ReenableEnabling = 2 };

void SetState(HardwareModule& module, uint32_t flags) { module.SetCANV2State(flags); }

// Turns a steady-clock time into a plain integer that fits fields such as reenableTimeStamp. Only
// differences between two such values mean something, as the steady clock has no relation to the
// time of day.
int64_t Nanos(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// A frame on an axis's reply identifier that is not its cyclic reply: the
// start-up message, or the answer to the parameter read or write that is
// pending right now.
bool IsEventOnReplyIdentifier(AxisModuleCanV2 const& axis, CanMessage const& frame) {
    unsigned char const* const d = frame.GetData();
    if (Bvk::IsStartupFrame(d, frame.GetLength())) {
        return true;
    }
    // Without a pending read or write, the byte patterns below are not looked at, so cyclic data
    // that happens to equal one of them is still decoded as a cyclic reply.
    bool const parameterPending = axis.parameterWriteState.load() != AxisModuleCanV2::ParameterIdle ||
                                  axis.parameterReplyState.load() != AxisModuleCanV2::ParameterIdle;
    if (!parameterPending) {
        return false;
    }
    // The acknowledgement is a fixed pattern, while a parameter reply must also repeat the two
    // address bytes held by the axis. A reply for another address is therefore not taken as an
    // event.
    bool const acknowledgement = d[0] == 0x06 && d[1] == 0x00 && d[2] == 0x00 && d[3] == 0x68;
    bool const parameterReply =
        d[0] == 0x96 && d[1] == axis.parameterAddress[0].load() && d[2] == axis.parameterAddress[1].load();
    return acknowledgement || parameterReply;
}

} // namespace

// Turns the newest frame on identifier canId + 1 into the state of the axis. False means that the
// axis counts as lost or that an exception was caught; true also covers a module that reports
// errors, which are found in its state flags.
bool HardwareProtocolBvkCANV2::ReadAxisResponse(std::shared_ptr<AxisModuleCanV2> const& axis) {
    try {
        int64_t const kept = axis->referencingKeptSince.load();
        // A value of 0 in referencingKeptSince means that no time limit is running.
        if (kept != 0 && axis->referencing && std::chrono::nanoseconds(Nanos(Now()) - kept) >= KeptReferencingLimit) {
            // A module that reports no end of its run (it may have stopped
            // it at the reset) must not keep the joint referencing: that
            // would refuse every jog.
            axis->referencing = false;
            axis->referencingKeptSince = 0;
            Log::instance()->addInternal(
                LogLevel::WARN,
                "BvkCANv2: The axis with ID %s reported no end of its referencing run within %d s of the reset, "
                "it is no longer taken as referencing",
                axis->canId.ToString(), static_cast<int>(KeptReferencingLimit.count()));
        }
        CanMessage frame;
        bool const present = m_CanInterface->GetLastMessage(CanId(static_cast<unsigned>(axis->canId + 1)), frame);
        // An answer to one of the recent exchanges, not one from before a
        // pause of the exchanges (a long command holding the protocol lock).
        bool const recent = present && frame.GetTimeStamp() >= previousExchange;
        // Counts calls in a row without a recent answer; one recent frame sets it back to 0. An
        // event frame counts as an answer too, since its kind is checked further down.
        axis->missedReplies = recent ? 0 : axis->missedReplies + 1;
        auto const age = Now() - frame.GetTimeStamp();
        // With a last frame 300 ms old, 11 missed replies mean a lost axis, but with 10 the old
        // frame is evaluated once more. At 2 s the axis is lost whatever the count. The age has no
        // meaning without a frame, so presence is tested first.
        if (!present || age >= ReplyMaxAge || (axis->missedReplies > MissedReplyLimit && age >= ReplyStaleAge)) {
            axis->cyclicReplySeen = false;
            // Silence is blamed on the module while the interface is connected, otherwise on the
            // bus. The last position stays in place.
            SetState(*axis,
                     m_CanInterface->IsConnected() ? HardwareStateCANV2::ModuleDead : HardwareStateCANV2::BusDead);
            return false;
        }
        if (IsEventOnReplyIdentifier(*axis, frame)) {
            return true; // the module lives; its position and state stay as they were
        }
        axis->cyclicReplySeen = true;
        // The version condition must match the one in NewestReportedCounts, or the two methods
        // could read different counts from the same frame.
        Bvk::AxisReply const reply = Bvk::DecodeAxisReply(frame.GetData(), axis->protocolVersion > CANV2);
        uint32_t flags = reply.errorByte;
        axis->inputImage = reply.statusByte;
        axis->aligned = reply.Aligned();
        axis->ready = reply.Ready();
        axis->actualVelocity = 0.0;
        // Counts to axis units: 12000 counts with gearZero 2000 and gearScale 100 give (12000 -
        // 2000) / 100 = 100.0.
        axis->actualPosition = (static_cast<double>(reply.counts) - axis->gearZero) / axis->gearScale;
        axis->motorCurrent = axis->currentZero + axis->currentScale * reply.rawCurrent;
        // An axis in velocity mode counts as referenced whatever the module reports, so it also
        // meets the first condition for ending the referencing below.
        axis->referenced = reply.Referenced() || axis->motionMode == AxisModule::MotionModeVelocity;
        // NotReady is set only when the module reports no error of its own, so it does not hide
        // the real cause.
        if (flags == 0 && axis->checkReady && !axis->ready) {
            flags = HardwareStateCANV2::NotReady;
        }
        SetState(*axis, flags);
        // A reply from before the reference command may still show the result of an earlier run,
        // so only a newer frame ends the referencing. Both sides are raw clock ticks and must stay
        // in the same unit.
        if (axis->referenced && frame.GetTimeStamp().time_since_epoch().count() > axis->referenceSentTicks.load()) {
            axis->referencing = false;
            axis->referencingKeptSince = 0;
        }
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while reading axis response for ID %d: %s",
                                     axis->canId.GetValue(), std::string(e.what()));
        return false;
    }
}

// Reads the raw counts without changing the axis. On false, counts keeps the caller's value: there
// is no frame, it is too old, or it is an event frame without a position.
bool HardwareProtocolBvkCANV2::NewestReportedCounts(AxisModuleCanV2 const& axis, int32_t& counts) const {
    CanMessage frame;
    if (!m_CanInterface->GetLastMessage(CanId(static_cast<unsigned>(axis.canId + 1)), frame) ||
        Now() - frame.GetTimeStamp() >= ReplyMaxAge || IsEventOnReplyIdentifier(axis, frame)) {
        return false;
    }
    counts = Bvk::DecodeAxisReply(frame.GetData(), axis.protocolVersion > CANV2).counts;
    return true;
}

bool HardwareProtocolBvkCANV2::ReadDigitalIOResponse(std::shared_ptr<DigitalIOModuleCanV2> const& module) {
    try {
        CanMessage frame;
        bool const present = m_CanInterface->GetLastMessage(CanId(static_cast<unsigned>(module->canId + 1)), frame);
        auto const now = Now();
        // Leaving here skips the re-enabling steps. A started step is resumed with the next reply,
        // and the silent time counts towards its timeout because the time stamp is not renewed.
        if (!present || now - frame.GetTimeStamp() >= ReplyMaxAge) {
            SetState(*module,
                     m_CanInterface->IsConnected() ? HardwareStateCANV2::ModuleDead : HardwareStateCANV2::BusDead);
            return false;
        }
        if (Bvk::IsStartupFrame(frame.GetData(), frame.GetLength())) {
            return true; // the answer to a ping: the state stays as it was
        }
        // The old flags must be read before SetState overwrites them; the re-enabling needs both
        // to notice a change from 0 to an error.
        auto const current = module->GetState();
        uint32_t const oldFlags = current != nullptr ? current->GetStatusCodeCANV2() : 0;
        uint32_t const newFlags = frame[0];
        SetState(*module, newFlags);
        module->inputImage = frame[7];

        auto id = [&module] { return module->canId.ToString(); };
        auto const since = std::chrono::nanoseconds(Nanos(now) - module->reenableTimeStamp);
        switch (module->reenableStep) {
        case ReenableIdle: {
            if (newFlags == 0 || (dOutBehavior != DOutReenableCom && dOutBehavior != DOutReenable)) {
                break;
            }
            // MotorNotEnabled is masked out, so the watchdog error matches with or without it. One
            // further error bit makes this false.
            bool const comError =
                (newFlags & ~HardwareStateCANV2::MotorNotEnabled) == HardwareStateCANV2::CommunicationWatchdog;
            // A communication error starts a new attempt whenever the step is idle, hence also
            // after a timeout. Other errors start one only under DOutReenable and only on the
            // change from 0, so a lasting error is not retried with each reply.
            if (comError || (dOutBehavior == DOutReenable && oldFlags == 0)) {
                Log::instance()->addInternal(LogLevel::WARN,
                                             "BvkCANv2: DIO module with ID %s changed from state 0x%02X into state "
                                             "0x%02X. Trying to re-enable the module...",
                                             id(), oldFlags, newFlags);
                // If the missing enable is the sole flag, there is nothing to reset. The step is
                // still ReenableResetting, and the next reply with the same flag leads directly to
                // the enable command.
                if (newFlags != HardwareStateCANV2::MotorNotEnabled) {
                    Log::instance()->addInternal(LogLevel::INFO,
                                                 "BvkCANv2: DIO reenable: Resetting DIO module with ID %s...", id());
                    ResetModule(module);
                }
                module->reenableStep = ReenableResetting;
                module->reenableTimeStamp = Nanos(now);
            }
            break;
        }
        case ReenableResetting:
            // The reset is taken as done once MotorNotEnabled is the only flag left; another
            // remaining error keeps the step waiting until the timeout.
            if (newFlags == HardwareStateCANV2::MotorNotEnabled) {
                Log::instance()->addInternal(LogLevel::INFO,
                                             "BvkCANv2: DIO reenable: Enabling DIO module with ID %s...", id());
                Bvk::Frame const enable = Bvk::ModuleCommand(Bvk::CmdEnable);
                // Sent once per attempt, because the step changes right after it. If the command
                // has no effect, the timeout of the next step ends the attempt.
                SendFrame(module->canId, enable.length, enable.data.data());
                module->reenableStep = ReenableEnabling;
                module->reenableTimeStamp = Nanos(now);
            } else if (since > ReenableTimeout) {
                Log::instance()->addInternal(LogLevel::ERROR,
                                             "BvkCANv2: DIO reenable: Resetting DIO module with ID %s timed out", id());
                module->reenableStep = ReenableIdle;
                module->reenableTimeStamp = Nanos(now);
            }
            break;
        case ReenableEnabling:
            if (newFlags == 0) {
                Log::instance()->addInternal(LogLevel::INFO,
                                             "BvkCANv2: DIO reenable: DIO module with ID %s is reenabled", id());
                module->reenableStep = ReenableIdle;
                module->reenableTimeStamp = Nanos(now);
            } else if (since > ReenableTimeout) {
                Log::instance()->addInternal(LogLevel::ERROR,
                                             "BvkCANv2: DIO reenable: Enabling DIO module with ID %s timed out", id());
                module->reenableStep = ReenableIdle;
                module->reenableTimeStamp = Nanos(now);
            }
            break;
        default:
            break;
        }
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "BvkCANv2: Exception while reading IO module response for ID %d: %s",
                                     module->canId.GetValue(), std::string(e.what()));
        return false;
    }
}

} // namespace Tarvik::Hardware
