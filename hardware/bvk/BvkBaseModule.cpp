// The base module's reply, the axis temperatures, the main DIO message and
// the two-stage shutdown request of an external panel.

#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/bvk/BvkCyclicFrames.h"
#include "hardware/bvk/BvkFrames.h"

#include <chrono>
#include <exception>
#include <stdexcept>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;
using Status::HardwareStateCANV2;

// From this age on, a base reply or main DIO message counts as absent.
constexpr std::chrono::seconds MessageMaxAge{2};
// Applies to the polled frame only: an old request that is still the last message held must not
// count as a new one.
constexpr std::chrono::milliseconds ShutdownFrameMaxAge{50};
constexpr int64_t StageWindowNs = 999'999'999; // stage 2 must follow stage 1 within this

constexpr uint8_t ShutdownStage1 = 0x0C;
constexpr uint8_t ShutdownStage2 = 0x29;

// Time stamps as plain integers, so that the last shutdown stamp can be kept in an atomic and
// compared without a lock.
int64_t Nanos(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

// Checks only the two marker bytes; the stage in byte 1 is left to the callers, which log an
// unexpected one.
bool IsShutdownFrame(CanMessage const& frame) { return frame[0] == 0x01 && frame[2] == 0x71; }

} // namespace

// Looks at the last message held for the base module's identifier plus one and does not wait for a
// new one. Without a fresh reply the result is false and the module's state is overwritten with a
// dead flag; voltage and current keep their last values.
bool HardwareProtocolBvkCANV2::ReadBaseResponse() {
    try {
        if (baseModule == nullptr) {
            return false;
        }
        CanMessage frame;
        bool const present = m_CanInterface->GetLastMessage(CanId(static_cast<unsigned>(baseModule->canId + 1)), frame);
        if (!present || Now() - frame.GetTimeStamp() >= MessageMaxAge) {
            // Silence on a connected interface is put down to the module, silence on a
            // disconnected one to the bus.
            uint32_t const flags =
                m_CanInterface->IsConnected() ? HardwareStateCANV2::ModuleDead : HardwareStateCANV2::BusDead;
            baseModule->SetCANV2State(flags);
            return false;
        }
        // Tested before decoding, so that the bytes of a start-up frame are not taken for status,
        // voltage and current.
        if (Bvk::IsStartupFrame(frame.GetData(), frame.GetLength())) {
            return true; // the answer to a ping: the state stays as it was
        }
        Bvk::BaseReply const reply = Bvk::DecodeBaseReply(frame.GetData());
        baseModule->SetCANV2State(reply.status);
        baseModule->SetBaseInputVoltage(reply.inputVoltage);
        baseModule->SetBaseInputCurrent(reply.inputCurrent);
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while reading base response: %s",
                                     std::string(e.what()));
        return false;
    }
}

// Temperatures come from the axis identifier plus three and have no age limit: the last message
// held counts. Without one, the axis gets the values of a default-constructed Temperatures, not
// its previous readings.
void HardwareProtocolBvkCANV2::ReadTemp() {
    try {
        unsigned int const count = GetAllAxisCount();
        for (unsigned int i = 0; i < count; ++i) {
            std::shared_ptr<AxisModuleCanV2> axis;
            try {
                axis = std::dynamic_pointer_cast<AxisModuleCanV2>(GetAxis(i));
            } catch (std::out_of_range const&) {
                continue; // the lists changed meanwhile
            }
            if (axis == nullptr) {
                continue;
            }
            CanMessage frame;
            Bvk::Temperatures temperatures;
            if (m_CanInterface->GetLastMessage(CanId(static_cast<unsigned>(axis->canId + 3)), frame)) {
                // The scale and zero belong to the axis, so equal raw values can mean different
                // temperatures on different axes.
                temperatures = Bvk::DecodeTemperatures(frame.GetData(), axis->temperatureScale, axis->temperatureZero);
            }
            axis->boardTemperature = temperatures.first;
            axis->motorTemperature = temperatures.second;
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while reading temperatures: %s",
                                     std::string(e.what()));
    }
}

// All three values are taken from one frame. If it is absent or two seconds old, they stay as they
// were and only the false result tells the caller.
bool HardwareProtocolBvkCANV2::ReadMainDIO() {
    try {
        CanMessage frame;
        if (!m_CanInterface->GetLastMessage(CanId(Bvk::MainDioId), frame) ||
            Now() - frame.GetTimeStamp() >= MessageMaxAge) {
            return false;
        }
        Bvk::MainDIO const dio = Bvk::DecodeMainDIO(frame.GetData());
        supplyVoltage = dio.supplyVoltage;
        supplyCurrent = dio.supplyCurrent;
        eStopBits = dio.eStopBits;
        return true;
    } catch (std::exception const&) {
        Log::addError("BvkCANv2: Exception while reading main DIO");
        return false;
    }
}

// The polling half of the shutdown evaluation; HandleShutdownMessage is handed its frame directly.
// Both share m_ShutdownStamp, the time against which a second stage is measured.
void HardwareProtocolBvkCANV2::ReadShutdownMessage() {
    try {
        CanMessage frame;
        if (!m_CanInterface->GetLastMessage(CanId(Bvk::ShutdownId), frame)) {
            return;
        }
        auto const now = Now();
        if (now - frame.GetTimeStamp() > ShutdownFrameMaxAge || !IsShutdownFrame(frame)) {
            return;
        }
        int64_t const stamp = Nanos(frame.GetTimeStamp());
        int64_t const previous = m_ShutdownStamp.load();
        // The same frame can remain the last message over several calls, and the stamp keeps it
        // from being evaluated again. A stage 1 that HandleShutdownMessage has recorded is skipped
        // here in the same way.
        if (stamp <= previous) {
            return; // evaluated already
        }
        // The window runs from the recorded stamp to the current time, not to the frame's own
        // stamp. With stage 1 at 10.0 s, a stage 2 evaluated at 10.9 s is accepted, and one
        // evaluated at 11.0 s is an error.
        uint8_t const stage = frame[1];
        if (stage == ShutdownStage1) {
            Log::addInfo("BvkCANv2: Shutdown request stage 1");
        } else if (stage == ShutdownStage2 && Nanos(now) - previous <= StageWindowNs) {
            Log::addInfo("BvkCANv2: Shutdown request stage 2 final");
            RequestSystemShutdown();
        } else {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: Shutdown request - error in sequence, received 0x%02X",
                                         static_cast<unsigned>(stage));
        }
        // Written last, because the check of stage 2 needs the previous stamp.
        m_ShutdownStamp = stamp;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while reading shutdown message: %s",
                                     std::string(e.what()));
    }
}

// Only stage 1 moves the stamp here. A stage 2 frame thus stays newer than the stamp, and
// ReadShutdownMessage can evaluate it as well; RequestSystemShutdown absorbs the second request.
void HardwareProtocolBvkCANV2::HandleShutdownMessage(CanMessage const& frame) {
    if (!IsShutdownFrame(frame)) {
        return;
    }
    uint8_t const stage = frame[1];
    if (stage == ShutdownStage1) {
        Log::addInfo("BvkCANv2: Shutdown request stage 1");
        m_ShutdownStamp = Nanos(frame.GetTimeStamp());
    } else if (stage == ShutdownStage2 && Nanos(Now()) - m_ShutdownStamp.load() <= StageWindowNs) {
        Log::addInfo("BvkCANv2: Shutdown request stage 2 final");
        RequestSystemShutdown();
    } else {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Shutdown request - error in sequence, received 0x%02X",
                                     static_cast<unsigned>(stage));
    }
}

// An empty function removes the action; a later request is then only logged.
void HardwareProtocolBvkCANV2::SetShutdownHook(std::function<void()> hook) {
    std::lock_guard<std::mutex> lock(m_ShutdownHookMutex);
    m_ShutdownHook = std::move(hook);
}

void HardwareProtocolBvkCANV2::RequestSystemShutdown() {
    // A second stage normally reaches both evaluations (reading thread and
    // control cycle); the system is asked to shut down only once.
    if (m_ShutdownRequested.exchange(true)) {
        return;
    }
    // The hook is copied under the lock and called after its release, so it may call
    // SetShutdownHook itself without a deadlock, and a slow hook does not block other callers.
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> lock(m_ShutdownHookMutex);
        hook = m_ShutdownHook;
    }
    if (hook) {
        hook();
    } else {
        Log::addError("BvkCANv2: Shutdown requested, but no shutdown action is installed");
    }
}

} // namespace Tarvik::Hardware
