// The error state of the axis-module bus: one flag word over all modules,
// its texts, the tolerance of short error bursts, the module-state snapshot
// and the motors-enabled query.

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareStateCANV2.h"

#include <chrono>
#include <exception>
#include <shared_mutex>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;
using Status::HardwareStateCANV2;

struct FlagText {
    uint32_t bit;
    char const* longText;
    char const* shortText;
};

// Row order sets the order of the joined texts. A bit without a row adds no text, so a word made
// of such bits alone decodes as "no error".
constexpr FlagText FlagTexts[] = {
    {0x01, " - temp", "TEMP"},
    {0x02, " - estop / low supply", "_ESTOP"},
    {0x04, " - motor not enabled", "_MNE"},
    {0x08, " - comm watch dog", "_COM"},
    {0x10, " - position lag", "_LAG"},
    {0x20, " - encoder error", "_ENC"},
    {0x40, " - over current", "_OC"},
    {0x80, " - driver/svm", "_DRV"},
    {0x100, " - bus dead", "_BUS"},
    {0x200, " - module dead", "_DEAD"},
    {0x1000, " - not ready", "_NOTREADY"},
};

// The comparison is a strict "greater than": after a line at second 100 the next can come at
// second 111.
constexpr int64_t LowSupplyLogPeriod = 10; // s between two low-supply lines of one source

std::shared_ptr<Status::IHardwareState const> StateOf(HardwareModule const& module) { return module.GetState(); }

// Flag word of a module's state; -1 when it has none.
int64_t FlagsOf(HardwareModule const& module) {
    auto const state = StateOf(module);
    // The 64-bit result keeps -1 apart from every possible 32-bit flag word.
    return state != nullptr ? static_cast<int64_t>(state->GetStatusCodeCANV2()) : -1;
}

std::shared_ptr<Status::IHardwareState const> SnapshotState(HardwareModule const& module, bool connected) {
    // A lost connection outranks whatever the module last reported, so every module then shows
    // BusDead. ModuleDead is left for a module without a state on a live bus.
    if (!connected) {
        return std::make_shared<HardwareStateCANV2 const>(HardwareStateCANV2::BusDead);
    }
    auto const state = StateOf(module);
    if (state == nullptr) {
        return std::make_shared<HardwareStateCANV2 const>(HardwareStateCANV2::ModuleDead);
    }
    return std::make_shared<HardwareStateCANV2 const>(state);
}

} // namespace

// Joins the texts of the set bits: 0x1004 gives " - motor not enabled - not ready" and
// "_MNE_NOTREADY". UpdateErrorState compares the long text with "no error", so that wording has to
// stay the same in both places.
void HardwareProtocolBvkCANV2::DecodeErrorCode(int flags, std::string& longText, std::string& shortText) {
    longText.clear();
    shortText.clear();
    for (FlagText const& entry : FlagTexts) {
        if ((static_cast<uint32_t>(flags) & entry.bit) != 0) {
            longText += entry.longText;
            shortText += entry.shortText;
        }
    }
    if (longText.empty()) {
        longText = "no error";
        shortText = "NoError";
    }
}

int64_t HardwareProtocolBvkCANV2::NowSeconds() const {
    // A wallSeconds function, when set, replaces the system clock for the log intervals.
    if (wallSeconds) {
        return wallSeconds();
    }
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Reports changes alone, as UpdateErrorState calls it on each connected pass. The value 3 means
// both circuits are closed; 0, 1 and 2 all count as pressed, so going from 0 to 1 sends no second
// message.
void HardwareProtocolBvkCANV2::ReportEStop(int32_t circuits) {
    bool const pressed = circuits != 3;
    if (pressed == eStopReported) {
        return;
    }
    eStopReported = pressed;
    std::string const text = pressed ? "E-stop: the base module reports the E-stop circuits open (" +
                                           std::to_string(circuits) + "), the motors are off"
                                     : "E-stop released: the base module reports the E-stop circuits closed";
    if (pressed) {
        Log::addWarn("BvkCANv2: " + text);
    } else {
        Log::addInfo("BvkCANv2: " + text);
    }
    StateSingleton::DisplayAndServerSetMessage(text);
}

// Folds the flags of all modules and the protocol's own conditions into one word, turns it into
// text, hides short error bursts and acts when the text differs from statusText. noError starts as
// false and turns true just for a clean or tolerated word.
void HardwareProtocolBvkCANV2::UpdateErrorState() {
    try {
        noError = false;
        std::string longText;
        std::string shortText;
        uint32_t w = 0;
        // Without a connection the tolerance is bypassed: the text changes at once and
        // errorToleranceCounter keeps its value.
        if (m_CanInterface == nullptr || !m_CanInterface->IsConnected()) {
            longText = "not connected";
            shortText = "NotConnected";
        } else {
            // While a sequenced enable runs, both bits are preset, so the word cannot look clean
            // before the last axis is done.
            w = sequenceIndex >= 0 ? (HardwareStateCANV2::MotorNotEnabled | HardwareStateCANV2::NotReady) : 0;
            int moduleNumber = 0;
            // Callers pass the same object twice, once as the CanV2Module that keeps the log time
            // and once as the HardwareModule that gives the state. Numbering runs on from the axes
            // into the IO modules: with 6 axes, module 7 is the first IO module. A module without
            // a state is counted but adds no flags.
            auto fold = [&](CanV2Module& bus, HardwareModule const& module) {
                ++moduleNumber;
                int64_t const flags = FlagsOf(module);
                if (flags < 0) {
                    return;
                }
                w |= static_cast<uint32_t>(flags);
                if ((flags & HardwareStateCANV2::EStopOrLowSupply) != 0) {
                    int64_t const now = NowSeconds();
                    if (now - bus.lastErrorLogTime > LowSupplyLogPeriod) {
                        bus.lastErrorLogTime = static_cast<int32_t>(now);
                        Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: low supply in module %d", moduleNumber);
                    }
                }
            };
            for (auto const* list : AxisLists()) {
                for (auto const& axis : *list) {
                    fold(*axis, *axis);
                }
            }
            for (auto const& module : digitalIOModules) {
                fold(*module, *module);
            }
            if (baseModule != nullptr) {
                int64_t const flags = FlagsOf(*baseModule);
                if (flags >= 0) {
                    if ((flags & HardwareStateCANV2::EStopOrLowSupply) != 0) {
                        int64_t const now = NowSeconds();
                        if (now - baseModule->lastErrorLogTime > LowSupplyLogPeriod) {
                            baseModule->lastErrorLogTime = static_cast<int32_t>(now);
                            Log::addInfo("BvkCANv2: low supply in base");
                        }
                    }
                    w |= static_cast<uint32_t>(flags);
                }
            }
            if (!axesReady) {
                w |= HardwareStateCANV2::MotorNotEnabled;
            }
            // One copy serves both the flag and the report, so the two cannot disagree within a
            // pass.
            int32_t const circuits = eStopBits;
            if (circuits != 3) {
                w |= HardwareStateCANV2::EStopOrLowSupply;
            }
            ReportEStop(circuits);
            // A minimum of 1 or less turns the voltage check off.
            if (minSupplyVoltage > 1 && supplyVoltage < minSupplyVoltage) {
                w |= HardwareStateCANV2::EStopOrLowSupply;
                int64_t const now = NowSeconds();
                if (now - lastLowSupplyLogTime > LowSupplyLogPeriod) {
                    lastLowSupplyLogTime = now;
                    Log::addInfo("BvkCANv2: low supply due to supply voltage: " + std::to_string(supplyVoltage));
                }
            }

            DecodeErrorCode(static_cast<int>(w), longText, shortText);
            bool const clean = longText == "no error";
            if (clean) {
                errorToleranceCounter = 0;
            } else if (errorToleranceCounter < ignoreErrors) {
                ++errorToleranceCounter;
                Log::instance()->addInternal(LogLevel::INFO,
                                             "BvkCANv2: allowing NoError, cntHWError: %d/%d - Error: %s",
                                             errorToleranceCounter, ignoreErrors, longText);
                // Dumps the messages once per burst, at its first bad pass.
                if (errorToleranceCounter == 1) {
                    m_CanInterface->WriteMessageDump();
                }
            }
            if (clean || errorToleranceCounter < ignoreErrors) {
                // The texts are replaced, but w keeps its bits.
                longText = "no error";
                shortText = "NoError";
                noError = true;
            }
        }

        // An unchanged text ends the pass here, so the log line and the LED command follow changes
        // and not each cycle.
        if (longText == statusText) {
            return;
        }
        std::string codes;
        if (w != 0) {
            codes = ", codes:";
            for (auto const* list : AxisLists()) {
                for (auto const& axis : *list) {
                    int64_t const flags = FlagsOf(*axis);
                    // Flag words are listed in decimal, with -1 for a module without a state.
                    codes += flags >= 0 ? " " + std::to_string(flags) : " -1 ";
                }
            }
            for (auto const& module : digitalIOModules) {
                int64_t const flags = FlagsOf(*module);
                codes += flags >= 0 ? " " + std::to_string(flags) : " -1 ";
            }
            if (baseModule != nullptr) {
                int64_t const flags = FlagsOf(*baseModule);
                if (flags >= 0) {
                    codes += ", base " + std::to_string(flags);
                }
            }
        }
        if (errorToleranceCounter != 0) {
            Log::instance()->addInternal(LogLevel::WARN, "CAN status changed: %s, cntHWError: %d%s", longText,
                                         errorToleranceCounter, codes);
        } else {
            Log::instance()->addInternal(LogLevel::WARN, "CAN status changed: %s", longText);
        }
        SetLED(static_cast<int>(w));
        // Stored last: if SetLED throws, the old text stays and the next pass tries the change
        // again.
        statusText = longText;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while updating error state: %s",
                                     std::string(e.what()));
        throw;
    }
}

Status::ModuleStates HardwareProtocolBvkCANV2::GetModuleStates() const {
    // Read once for the whole set, so one snapshot cannot mix connected and disconnected modules.
    bool const connected = m_CanInterface != nullptr && m_CanInterface->IsConnected();
    // The shared lock lets other readers in while it keeps out a writer that takes listMutex
    // exclusively.
    std::shared_lock<std::shared_mutex> lists(listMutex);
    Status::ModuleStates states =
        CollectStates([connected](HardwareModule const& module) { return SnapshotState(module, connected); });
    if (baseModule != nullptr) {
        states.baseModule = SnapshotState(*baseModule, connected);
    }
    return states;
}

void HardwareProtocolBvkCANV2::ReadModuleStates(Status::ModuleStates& into) const {
    // The snapshots GetModuleStates gives, each made in one kept object and
    // copied into the set's entry.
    bool const connected = m_CanInterface != nullptr && m_CanInterface->IsConnected();
    HardwareStateCANV2 snapshot;
    // Each call overwrites the one snapshot object and returns its address, so a result must be
    // copied before the next call.
    auto const snapshotOf = [connected, &snapshot](HardwareModule const& module) -> Status::IHardwareState const* {
        if (!connected) {
            snapshot = HardwareStateCANV2(HardwareStateCANV2::BusDead);
        } else if (auto const state = StateOf(module); state == nullptr) {
            snapshot = HardwareStateCANV2(HardwareStateCANV2::ModuleDead);
        } else {
            snapshot = HardwareStateCANV2(state);
        }
        return &snapshot;
    };
    std::shared_lock<std::shared_mutex> lists(listMutex);
    CollectStatesInto(into, snapshotOf);
    if (baseModule != nullptr) {
        // The entry is created on first use and assigned to in later calls with the same set.
        if (!into.baseModule) {
            into.baseModule.emplace();
        }
        Status::ModuleStates::AssignEntry(*into.baseModule, snapshotOf(*baseModule));
    }
}

// True needs at least one axis, and every axis and IO module enabled. IO modules alone give false,
// and the base module is not asked.
bool HardwareProtocolBvkCANV2::IsMotorsEnabled() {
    std::shared_lock<std::shared_mutex> lists(listMutex);
    if (robotAxes.empty() && externalAxes.empty() && toolAxes.empty() && platformAxes.empty()) {
        return false;
    }
    auto enabled = [](HardwareModule const& module) {
        auto const state = StateOf(module);
        return state != nullptr && state->IsEnabled();
    };
    for (auto const* list : AxisLists()) {
        for (auto const& axis : *list) {
            // An axis in motionMode 2 counts as not enabled, whatever its state says.
            if (!enabled(*axis) || axis->motionMode == 2) {
                return false;
            }
        }
    }
    for (auto const& module : digitalIOModules) {
        if (!enabled(*module)) {
            return false;
        }
    }
    return true;
}

} // namespace Tarvik::Hardware
