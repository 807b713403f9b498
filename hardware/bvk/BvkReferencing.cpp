// Referencing of the axis modules: the referencing run, zero positions, the
// referencing offsets kept in the modules' non-volatile memory, and the
// robot-wide ready, aligned and referenced flags.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/bvk/BvkFrames.h"

#include <algorithm>
#include <chrono>
#include <exception>
#include <shared_mutex>
#include <thread>
#include <vector>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Limit for each wait on a module's answer. SetReferencingOffset waits twice, once for the write
// and once for the read-back, so a silent module holds its caller for about two seconds.
constexpr std::chrono::seconds AnswerTimeout{1};
// Time between two looks at the axis fields while waiting. The deadline is tested between the
// sleeps, so a wait may overrun it by about one period.
constexpr std::chrono::milliseconds PollPeriod{50};

// Short pause between frames. It really sleeps and does not go through PollSleep, so a pollSleep
// function has no influence on it.
void PauseMicros(int us) { std::this_thread::sleep_for(std::chrono::microseconds(us)); }

Bvk::Frame ReferenceFrame() { return Bvk::ModuleCommand(Bvk::CmdReference); }

// Only the first four bytes are sent; the zeros behind them just fill the array.
Bvk::Frame SetZeroFrame() {
    Bvk::Frame frame;
    frame.length = 4;
    frame.data = {0x01, Bvk::CmdSetZero, 0x7D, 0x00, 0, 0, 0, 0};
    return frame;
}

// The two versions answer with different frames: ReceiveCallback takes the offset from a reply
// starting with 0x63, or from a 0x96 reply with address 2, 2. Both end in SetReferencingOffset of
// the axis, so the waiting code need not know the version.
Bvk::Frame OffsetRequestFrame(BvkCANVersion version) {
    if (version == CANV2) {
        Bvk::Frame frame;
        frame.length = 2;
        frame.data = {0x03, 0x63, 0, 0, 0, 0, 0, 0};
        return frame;
    }
    return Bvk::ParameterReadFrame(2, 2);
}

Bvk::Frame OffsetWriteFrame(BvkCANVersion version, int32_t offset) {
    if (version == CANV2) {
        Bvk::Frame frame;
        frame.length = 7;
        frame.data = {0x02, 0x82, 0, 0, 0, 0, 0x92, 0};
        // The offset fills bytes 2 to 5 and so has to leave the 0x92 in byte 6 intact. That makes
        // the seven bytes given as the length.
        Bvk::PutBE32(&frame.data[2], static_cast<uint32_t>(offset));
        return frame;
    }
    return Bvk::ParameterWriteFrame(2, 2, offset);
}

} // namespace

// A pollSleep function, if one is set, replaces the real sleep in the waiting loops of
// SetReferencingOffset and GetReferencingOffsets.
void HardwareProtocolBvkCANV2::PollSleep(std::chrono::milliseconds time) const {
    if (pollSleep) {
        pollSleep(time);
    } else {
        std::this_thread::sleep_for(time);
    }
}

// Starts the run and returns without waiting for its end. The axis needs a state with status code
// 0; a missing state is refused as well and logged as code -1. A null module fails the cast and is
// reported as a wrong type. The command goes out twice with pauses, so the protocol lock is held
// for at least 4 ms.
void HardwareProtocolBvkCANV2::ReferenceSingleJoint(std::shared_ptr<AxisModule> module) {
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanV2>(module);
    if (axis == nullptr) {
        Log::addError("BvkCANv2: Could not reference axis: wrong module type");
        return;
    }
    auto const state = axis->GetState();
    if (state == nullptr || state->GetStatusCodeCANV2() != 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Can not reference joint with ID %s, error code %d",
                                     axis->canId.ToString(),
                                     state != nullptr ? static_cast<int>(state->GetStatusCode()) : -1);
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Starting to reference joint with ID %s",
                                 axis->canId.ToString());
    // Under the lock: the cycle's reply evaluation writes the same flag.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Set before the first frame is sent, so that the axis already counts as referencing when the
    // module's reply is evaluated.
    axis->referencing = true;
    axis->referencingKeptSince = 0; // a new run, watched until its own end
    Bvk::Frame const reference = ReferenceFrame();
    SendFrame(axis->canId, reference.length, reference.data.data());
    // Read by ReferenceReset to recognise a command sent during the reset, and therefore taken
    // from the same clock in the same unit as the time noted there.
    axis->referenceSentTicks = CanMessage::Clock::now().time_since_epoch().count();
    PauseMicros(2000);
    SendFrame(axis->canId, reference.length, reference.data.data());
    PauseMicros(2000);
}

void HardwareProtocolBvkCANV2::ReferenceReset() {
    // Has to be taken before the base class resets anything. An axis whose reference command was
    // sent at this time or later may have started its run while the reset was under way, and its
    // flag is set again below. Axes with an older command stay as the reset left them.
    int64_t const before = CanMessage::Clock::now().time_since_epoch().count();
    HardwareProtocol::ReferenceReset();
    // The reset need not end a module's referencing run: a module told to
    // reference just before may travel on in that run and report referenced
    // at its end. Its axis stays referencing, so that the cycle follows it.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    int64_t const now = std::chrono::duration_cast<std::chrono::nanoseconds>(Now().time_since_epoch()).count();
    for (auto const* list : {&robotAxes, &externalAxes}) {
        for (auto const& axis : *list) {
            if (axis->referenceSentTicks.load() >= before) {
                axis->referencing = true;
                // Zero means that the run is not a kept one, which is what ReferenceSingleJoint
                // writes for a new run. The lower bound of 1 keeps a clock reading of 0 from being
                // taken for that.
                axis->referencingKeptSince = std::max<int64_t>(now, 1);
            }
        }
    }
}

// Sends the command twice without waiting for a confirmation, so returning does not mean that the
// module has taken the new zero. A module of another type is ignored silently, and a lost
// connection is logged.
void HardwareProtocolBvkCANV2::SetToZeroPos(std::shared_ptr<AxisModule> module) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanV2>(module);
    if (axis == nullptr) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Setting joint with ID %s to zero...",
                                 axis->canId.ToString());
    if (!GetConnectionStatus()) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Could not set joint with ID %s to zero: not connected",
                                     axis->canId.ToString());
        return;
    }
    Bvk::Frame const zero = SetZeroFrame();
    SendFrame(axis->canId, zero.length, zero.data.data());
    PauseMicros(500);
    SendFrame(axis->canId, zero.length, zero.data.data());
    PauseMicros(1000);
}

// Does for every platform axis what SetToZeroPos does for one, with the connection checked once at
// the start. The protocol lock is held throughout, at least 1.5 ms for each axis, so four axes
// take 6 ms or more.
void HardwareProtocolBvkCANV2::SetPlatformJointsToZeroPos() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Log::addInfo("BvkCANv2: Setting platform joints to zero pos...");
    if (!GetConnectionStatus()) {
        Log::addError("BvkCANv2: Could not set platform to zero: not connected");
        return;
    }
    Bvk::Frame const zero = SetZeroFrame();
    for (auto const& axis : platformAxes) {
        SendFrame(axis->canId, zero.length, zero.data.data());
        PauseMicros(500);
        SendFrame(axis->canId, zero.length, zero.data.data());
        PauseMicros(1000);
    }
}

// The stored offset is reset before the request is sent. IsReferencingOffsetSet then becomes true
// only through a value received after this point, and a fast answer cannot be wiped by a late
// reset.
void HardwareProtocolBvkCANV2::RequestReferencingOffset(std::shared_ptr<AxisModuleCanV2> const& axis) {
    axis->ResetReferencingOffset();
    Bvk::Frame const request = OffsetRequestFrame(axis->protocolVersion);
    SendFrame(axis->canId, request.length, request.data.data());
}

// Address and state are set before the frame is sent, because the answer is handled on the reading
// thread and may arrive at once. ReceiveCallback accepts it only in the state ParameterWriteSent
// and compares a refusal with the stored address. The address comes before the state, so that it
// is valid as soon as the state says a write is pending.
void HardwareProtocolBvkCANV2::WriteReferencingOffset(std::shared_ptr<AxisModuleCanV2> const& axis, int32_t offset) {
    axis->ResetReferencingOffset();
    if (axis->protocolVersion != CANV2) {
        axis->parameterAddress[0] = 2;
        axis->parameterAddress[1] = 2;
    }
    axis->parameterWriteState = AxisModuleCanV2::ParameterWriteSent;
    Bvk::Frame const write = OffsetWriteFrame(axis->protocolVersion, offset);
    SendFrame(axis->canId, write.length, write.data.data());
}

// Unlocks the module's memory, writes the offset, then reads it back. The read-back alone decides
// the result: a refused or unanswered write is not the end, and the value the module then reports
// is compared. For offset 1200 an answer of 1200 gives true, while 1100 or no answer within a
// second gives false. The motors are disabled first and stay off.
bool HardwareProtocolBvkCANV2::SetReferencingOffset(std::shared_ptr<AxisModule> module, int offset) {
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanV2>(module);
    if (axis == nullptr) {
        Log::addError("BvkCANv2: Could not write offsets to axis, invalid type");
        return false;
    }
    bool result = false;
    std::string const id = axis->canId.ToString();
    try {
        Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Writing referencing offset to axis with ID %s...", id);
        if (IsMotorsEnabled()) {
            EnableMotors(false);
        }
        // Keeps the cyclic messages off the bus during the exchange. Every path from here has to
        // reach the release at the end, which is why the block contains no return and an exception
        // leads there too.
        BlockCyclicMessages(true);
        Bvk::Frame const unlock = Bvk::ModuleCommand(Bvk::CmdUnlockEeprom);
        SendFrame(axis->canId, unlock.length, unlock.data.data());
        PollSleep(std::chrono::milliseconds(50));
        WriteReferencingOffset(axis, offset);

        // Waits until the receive path replaces ParameterWriteSent with a verdict. While that
        // state lasts, the default branch keeps polling. Without any answer the loop ends at the
        // deadline with no message of its own, and the read-back shows what the module holds.
        auto deadline = Now() + AnswerTimeout;
        bool waiting = true;
        while (waiting && Now() < deadline) {
            PollSleep(PollPeriod);
            switch (axis->parameterWriteState.load()) {
            case AxisModuleCanV2::ParameterIdle:
                Log::instance()->addInternal(
                    LogLevel::ERROR, "BvkCANv2: Failed to write referencing offset to axis with ID %s: Not started",
                    id);
                waiting = false;
                break;
            case AxisModuleCanV2::ParameterWriteAcknowledged:
                waiting = false;
                break;
            case AxisModuleCanV2::ParameterWriteNotUnlocked:
                Log::instance()->addInternal(
                    LogLevel::ERROR, "BvkCANv2: Failed to write referencing offset to axis with ID %s: Not unlocked",
                    id);
                waiting = false;
                break;
            case AxisModuleCanV2::ParameterWriteFailed:
                Log::instance()->addInternal(
                    LogLevel::ERROR, "BvkCANv2: Failed to write referencing offset to axis with ID %s: Could not write",
                    id);
                waiting = false;
                break;
            default:
                break;
            }
        }

        RequestReferencingOffset(axis);
        deadline = Now() + AnswerTimeout;
        while (Now() < deadline) {
            PollSleep(PollPeriod);
            if (axis->IsReferencingOffsetSet()) {
                break;
            }
        }

        if (!axis->IsReferencingOffsetSet()) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: Could not read referencing offset from axis with ID %s", id);
        } else if (axis->GetReferencingOffset() != offset) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: Got wrong offset value from axis with ID %s: expected %d, got %d",
                                         id, offset, axis->GetReferencingOffset());
        } else {
            Log::instance()->addInternal(
                LogLevel::ERROR, "BvkCANv2: Referencing offset of axis with ID %s successfully set to %d", id, offset);
            result = true;
        }
    } catch (std::exception const&) {
        Log::addError("BvkCANv2: Exception while writing referencing offset");
        result = false;
    }
    BlockCyclicMessages(false);
    return result;
}

// Fills positions 0 to 5 with A1 to A6 and 6 to 8 with E1 to E3. Positions without an axis are not
// written, so the caller should initialise the array. After a timeout the result is false, yet the
// offsets that did arrive are still stored.
bool HardwareProtocolBvkCANV2::GetReferencingOffsets(int (&offsets)[9]) {
    bool result = false;
    try {
        Log::addInfo("BvkCANv2: Reading referencing offsets...");
        if (IsMotorsEnabled()) {
            EnableMotors(false);
        }
        BlockCyclicMessages(true);

        std::vector<std::shared_ptr<AxisModuleCanV2>> robot;
        std::vector<std::shared_ptr<AxisModuleCanV2>> external;
        {
            // The lists are copied so that the lock is not held during a wait of up to a second.
            // The copied pointers also keep the axes alive if a list changes meanwhile.
            std::shared_lock<std::shared_mutex> lists(listMutex);
            robot = robotAxes;
            external = externalAxes;
        }
        std::vector<std::shared_ptr<AxisModuleCanV2>> collected;
        for (auto const* list : {&robot, &external}) {
            for (auto const& axis : *list) {
                // Asks each axis only once even if it is listed twice. A second request would
                // reset an offset that may already have been received.
                if (axis != nullptr && std::find(collected.begin(), collected.end(), axis) == collected.end()) {
                    collected.push_back(axis);
                }
            }
        }
        for (auto const& axis : collected) {
            RequestReferencingOffset(axis);
        }
        auto const deadline = Now() + AnswerTimeout;
        while (true) {
            if (Now() >= deadline) {
                result = false;
                break;
            }
            PollSleep(PollPeriod);
            // All requests are already out, so the axes answer in parallel and one deadline covers
            // them together. If no axis is configured, the condition holds at once and the result
            // is true after the first poll.
            if (std::all_of(collected.begin(), collected.end(),
                            [](auto const& axis) { return axis->IsReferencingOffsetSet(); })) {
                result = true;
                break;
            }
        }
        auto store = [&](std::vector<std::shared_ptr<AxisModuleCanV2>> const& list, std::size_t slots,
                         std::size_t first, char const* prefix) {
            for (std::size_t position = 0; position < list.size(); ++position) {
                auto const& axis = list[position];
                if (axis == nullptr) {
                    continue;
                }
                // An external axis keeps its slot (E2 stays E2 without E1).
                std::size_t const j = axis->externalSlot >= 0 ? static_cast<std::size_t>(axis->externalSlot) : position;
                if (j >= slots) {
                    continue;
                }
                // For E2, first is 6 and j is 1, so its offset goes to position 7 whether or not
                // E1 exists. The value is stored even if none was received; the warning that
                // follows marks that case.
                offsets[first + j] = axis->GetReferencingOffset();
                if (!axis->IsReferencingOffsetSet()) {
                    Log::instance()->addInternal(LogLevel::WARN,
                                                 std::string("BvkCANv2: Got no referencing offset for axis ") + prefix +
                                                     "%d ID %s",
                                                 static_cast<int>(j + 1), axis->canId.ToString());
                }
            }
        };
        store(robot, 6, 0, "A");
        store(external, 3, 6, "E");
    } catch (std::exception const&) {
        Log::addError("BvkCANv2: Exception while getting referencing offsets");
        result = false;
    }
    BlockCyclicMessages(false);
    return result;
}

// Combines the flags of the robot and external axes; tool and platform axes do not count. One axis
// that is not referenced makes the whole robot not referenced, while with no axes at all every
// flag comes out true. An axis without checkReady cannot hold back the ready flag but still counts
// for the other two.
void HardwareProtocolBvkCANV2::CheckReferencingStatus() {
    bool ready = true;
    bool allAligned = true;
    bool allReferenced = true;
    for (auto const* list : {&robotAxes, &externalAxes}) {
        for (auto const& axis : *list) {
            if (axis->checkReady && !axis->ready) {
                ready = false;
            }
            if (!axis->aligned) {
                allAligned = false;
            }
            if (!axis->referenced) {
                allReferenced = false;
            }
        }
    }
    // Flags are written and logged only when they change, so the method can run repeatedly without
    // repeating its messages.
    if (ready != axesReady) {
        axesReady = ready;
        Log::addInfo(ready ? "BvkCANv2: axes are ready now" : "BvkCANv2: axes are NOT ready");
    }
    if (allAligned != aligned) {
        aligned = allAligned;
        Log::addInfo(allAligned ? "BvkCANv2: robot is aligned now" : "BvkCANv2: robot is NOT aligned");
    }
    if (allReferenced != referenced) {
        referenced = allReferenced;
        Log::addInfo(allReferenced ? "BvkCANv2: robot is referenced now" : "BvkCANv2: robot is NOT referenced");
    }
}

} // namespace Tarvik::Hardware
