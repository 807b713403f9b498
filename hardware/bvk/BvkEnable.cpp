// Motor enabling (at once or axis by axis), motor alignment and the error
// reset of the axis, IO and base modules.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/bvk/BvkFrames.h"

#include <chrono>
#include <exception>
#include <thread>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;
using Status::HardwareStateCANV2;

// Blocks the calling thread, and with it any mutex the caller holds.
void PauseMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// A module without a state reads as 0 here, the same as one with no flag set.
uint32_t FlagWord(HardwareModule const& module) {
    auto const state = module.GetState();
    return state != nullptr ? state->GetStatusCodeCANV2() : 0;
}

} // namespace

// Switches the modules on or off. With sequencedEnable set, enabling reaches just the IO and base
// modules here and arms sequenceIndex; SequencedEnable then takes one axis further per call.
// Otherwise each axis gets its command at once, 2 ms apart.
void HardwareProtocolBvkCANV2::EnableMotors(bool enable) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Without the bus no module hears it.
    if (!GetConnectionStatus()) {
        // A disable cancels a running sequence even without a bus, so that it cannot carry on
        // enabling axes after a reconnect.
        if (!enable) {
            sequenceIndex = -1;
        }
        return;
    }
    if (enable && sequencedEnable) {
        EnableDIOModules(true);
        sequenceIndex = 0;
    } else {
        if (!enable) {
            sequenceIndex = -1;
        }
        for (auto const* list : AxisLists()) {
            for (auto const& axis : *list) {
                EnableModule(axis, enable);
                PauseMs(2);
            }
        }
        EnableDIOModules(enable);
    }
    if (baseModule != nullptr) {
        EnableModule(baseModule, enable);
        PauseMs(2);
    }
}

void HardwareProtocolBvkCANV2::EnableDIOModules(bool enable) {
    // Outside DOutAlways a disable leaves the IO modules as they are.
    if (!enable && dOutBehavior != DOutAlways) {
        return;
    }
    int number = 0;
    for (auto const& module : digitalIOModules) {
        ++number;
        if (module == nullptr) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: Could not enable or disable DIO module %d, wrong type", number);
            continue;
        }
        // Disabling goes to each module, enabling just to those whose flag word is not 0. A module
        // without a state counts as 0 and is skipped.
        if (!enable || FlagWord(*module) != 0) {
            Log::instance()->addInternal(LogLevel::INFO, enable ? "Enabling DIO module %d" : "Disabling DIO module %d",
                                         number);
            EnableModule(module, enable);
            PauseMs(2);
        }
    }
}

// Does at most one step per call and has to be called repeatedly. sequenceIndex is the state: -1
// means idle, otherwise it is the zero-based number of the next axis to enable.
void HardwareProtocolBvkCANV2::SequencedEnable() {
    if (sequenceIndex < 0) {
        return;
    }
    if (!sequencedEnable) {
        sequenceIndex = -1;
        return;
    }
    try {
        int const count =
            static_cast<int>(robotAxes.size() + externalAxes.size() + toolAxes.size() + platformAxes.size());
        if (sequenceIndex >= count) {
            Log::addInfo("BvkCANv2: Sequenced enable finished");
            sequenceIndex = -1;
            return;
        }
        // Maps one running number onto the axis lists laid end to end. If the first list holds 6
        // axes, index 7 becomes entry 1 of the second.
        auto axisAt = [this](int index) -> std::shared_ptr<AxisModuleCanV2> {
            auto i = static_cast<std::size_t>(index);
            for (auto const* list : AxisLists()) {
                if (i < list->size()) {
                    return (*list)[i];
                }
                i -= list->size();
            }
            return nullptr;
        };
        // Each step checks every axis, not just the next one, so a fault on an axis enabled
        // earlier also stops the sequence. The two masked bits are normal for axes still waiting
        // their turn: 0x1004 passes, 0x1024 leaves 0x20 and aborts.
        for (int i = 0; i < count; ++i) {
            auto const axis = axisAt(i);
            uint32_t const flags = axis != nullptr ? FlagWord(*axis) : 0;
            uint32_t const masked = flags & ~(HardwareStateCANV2::MotorNotEnabled | HardwareStateCANV2::NotReady);
            if (masked != 0) {
                Log::instance()->addInternal(
                    LogLevel::ERROR,
                    "BvkCANv2: Hardware error 0x%02X occured on axis %i during sequenced enable; aborting enable.",
                    flags, i + 1);
                sequenceIndex = -1;
                return;
            }
        }
        auto const axis = axisAt(sequenceIndex);
        if (axis == nullptr) {
            Log::addError("BvkCANv2: Tried to enable invalid axis type during sequenced enable. Bug?");
            // Stepping past the empty entry keeps the sequence from sticking on it.
            ++sequenceIndex;
            return;
        }
        if (sequenceIndex == 0) {
            Log::addInfo("BvkCANv2: Enabling axis 1");
        } else {
            auto const previous = axisAt(sequenceIndex - 1);
            // Returning with sequenceIndex unchanged makes the next call test the previous axis
            // again. An axis without checkReady is not waited for.
            if (previous != nullptr && previous->checkReady && !previous->ready) {
                return;
            }
            Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Enabling axis %d", sequenceIndex + 1);
        }
        EnableModule(axis, true);
        // Moves on after the command has been sent; an exception in EnableModule ends the sequence
        // below instead.
        ++sequenceIndex;
    } catch (std::exception const&) {
        Log::addError("BvkCANv2: Exception during sequenced enable");
        sequenceIndex = -1;
    }
}

void HardwareProtocolBvkCANV2::AlignMotor(std::shared_ptr<AxisModuleCanV2> const& axis) {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // The frame is 01 0C 3C 96 64 32 and goes out twice, 10 ms apart.
    Bvk::Frame const align = Bvk::ModuleCommand(Bvk::CmdAlign, 0x3C, 0x96, 0x64, 0x32);
    SendFrame(axis->canId, align.length, align.data.data());
    PauseMs(10);
    SendFrame(axis->canId, align.length, align.data.data());
}

void HardwareProtocolBvkCANV2::AlignMotors() {
    // AlignMotor locks the same mutex again, which works because it is recursive. Tool and
    // platform axes are not aligned here.
    std::lock_guard<std::recursive_mutex> lock(mutex);
    Log::addInfo("BvkCANv2: Starting to align motors");
    for (std::size_t n = 0; n < robotAxes.size(); ++n) {
        Log::addInfo("BvkCANv2: Aligning robot axis motor " + std::to_string(n));
        AlignMotor(robotAxes[n]);
        PollSleep(std::chrono::seconds(2));
    }
    for (std::size_t n = 0; n < externalAxes.size(); ++n) {
        Log::addInfo("BvkCANv2: Aligning external axis motor " + std::to_string(n));
        AlignMotor(externalAxes[n]);
        PollSleep(std::chrono::seconds(2));
    }
}

void HardwareProtocolBvkCANV2::ResetError() {
    std::lock_guard<std::recursive_mutex> lock(mutex);
    // Stops a sequenced enable, or its next step would enable another axis after the reset.
    sequenceIndex = -1;
    Bvk::Frame const reset = Bvk::ModuleCommand(Bvk::CmdReset);
    for (auto const* list : AxisLists()) {
        for (auto const& axis : *list) {
            // The reset also drops the referencing marks kept for the axis.
            axis->referencing = false;
            axis->referencingKeptSince = 0;
            SendFrame(axis->canId, reset.length, reset.data.data());
            PauseMs(2);
        }
    }
    // The IO modules are reset under the same condition that lets EnableDIOModules switch them
    // off.
    if (dOutBehavior == DOutAlways) {
        for (auto const& module : digitalIOModules) {
            SendFrame(module->canId, reset.length, reset.data.data());
            PauseMs(2);
        }
    }
    if (baseModule != nullptr) {
        SendFrame(baseModule->canId, reset.length, reset.data.data());
        PauseMs(2);
    }
}

} // namespace Tarvik::Hardware
