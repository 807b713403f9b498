/*
 * Opens the bus, brings every axis into a known disabled state and collects the identity that
 * modules announce when they start. Connecting clears the per-axis reply marks, disables the axes,
 * then pings the modules. Start-up messages take the other direction: they are matched by CAN
 * identifier to an axis or IO module, which then stores board type and firmware version. Pings,
 * restarts and the disabling hold the protocol lock, while the start-up parser takes only the list
 * mutex, shared.
 */
#include "hardware/HardwareProtocolBvkCANV2.h"

#include "foundation/Log.h"
#include "hardware/bvk/BvkFrames.h"

#include <chrono>
#include <cstdio>
#include <exception>
#include <map>
#include <thread>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

void SleepMs(int ms) {
    // sleep_for resumes after a signal until the whole time has passed.
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

} // namespace

// No bus traffic happens here, and a null interface is accepted.
HardwareProtocolBvkCANV2::HardwareProtocolBvkCANV2(std::shared_ptr<CANInterface> canInterface, BvkCANVersion version)
    : ModuleListProtocol(AxisGroups::All, RangeText::WithLibraryText), defaultVersion(version),
      lastShutdownStage(SteadyClock::now() - std::chrono::seconds(60)), m_CanInterface(std::move(canInterface)) {
    aligned = false;
    referenced = true;
    axesReady = true;
    positionAvailable = false;
    reportsPositionAvailability = true;
    referencingMandatory = true;
    eStopBits = 3;
}

HardwareProtocolBvkCANV2::HardwareProtocolBvkCANV2() : HardwareProtocolBvkCANV2(nullptr, CANV2) {}

HardwareProtocolBvkCANV2::~HardwareProtocolBvkCANV2() {
    // The interface may outlive this object (it is shared, and a frame may be
    // in the reading thread's hands right now): cut the callback off first.
    m_ReceiveTarget->Clear();
}

// The null test comes first, so an object built without an interface reports "not connected"
// instead of dereferencing it.
bool HardwareProtocolBvkCANV2::GetConnectionStatus() const {
    return m_CanInterface != nullptr && m_CanInterface->IsConnected();
}

void HardwareProtocolBvkCANV2::Connect() {
    Log::addInfo("BvkCANv2: Connecting...");
    noError = false;
    positionAvailable = false;
    // An interface that is already open is kept as it is; the steps after this still run, so
    // calling Connect again disables all axes.
    if (m_CanInterface != nullptr && !m_CanInterface->IsConnected()) {
        m_CanInterface->Connect();
    }
    if (!GetConnectionStatus()) {
        Log::addInfo("BvkCANv2: No connection!");
        // Set on both paths only once the outcome is known, so the flag is still false while the
        // first attempt is running.
        m_ConnectTried = true;
        return;
    }
    Log::addInfo("BvkCANv2: Connection succeeded");
    m_ConnectTried = true;

    {
        // Until each axis has answered in this connection nothing is known
        // of its position; an axis still enabled from before a bus loss is
        // disabled, so that it is driven again only after an enable.
        std::lock_guard lock(mutex);
        for (auto const& axis : GetAllAxes()) {
            axis->cyclicReplySeen = false;
        }
        Log::addInfo("BvkCANv2: Disabling every axis after connecting");
        for (auto const& axis : GetAllAxes()) {
            EnableModule(axis, false);
        }
    }
    PingModules();

    if (GetBaseModule() != nullptr) {
        SetLED(150, 0, 0);
    }

    if (logAbsEnc) {
        // Wall-clock start of the log in nanoseconds, taken before the file is opened.
        connectionTime =
            std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
                .count();
        // Mode "w" empties an existing log, so each successful connect with logging on starts a
        // new one. If the file cannot be opened, the header is skipped and the connection stands.
        if (std::FILE* file = std::fopen(absEncLogPath.c_str(), "w")) {
            std::fputs("time; MotorPos1; AbsEncPos1; Delta1; MotorPos2; AbsEncPos2; Delta2; MotorPos3; AbsEncPos3; "
                       "Delta3; MotorPos4; AbsEncPos4; Delta4; MotorPos5; AbsEncPos5; Delta5; MotorPos6; AbsEncPos6; "
                       "Delta6; \n",
                       file);
            std::fflush(file);
            std::fclose(file);
        }
    }
}

// Both flags drop even when the bus is already gone, so no stale position stays marked as
// available.
void HardwareProtocolBvkCANV2::Disconnect() {
    noError = false;
    positionAvailable = false;
    if (GetConnectionStatus()) {
        m_CanInterface->Disconnect();
    }
}

// The pauses run under the protocol lock, so the control cycle skips its exchange meanwhile: eight
// modules and a base take at least 9 * 5 = 45 ms.
void HardwareProtocolBvkCANV2::PingModules() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<CanV2Module>> const modules = GetAllModules();
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Sending Ping to %d modules...",
                                 static_cast<int>(modules.size()));
    Bvk::Frame const ping = Bvk::ModuleCommand(Bvk::CmdPing);
    for (auto const& module : modules) {
        if (module == nullptr) {
            continue;
        }
        SleepMs(5);
        SendFrame(module->canId, ping.length, ping.data.data());
    }
    // GetAllModules leaves the base module out, so it gets its own ping.
    if (auto const base = GetBaseModule()) {
        SleepMs(5);
        SendFrame(base->canId, ping.length, ping.data.data());
    }
}

// The lock is recursive, so RestartMotorController can take it again for each axis. With six axes
// the pauses add up to at least 60 ms. Without a connection each axis logs its own error.
void HardwareProtocolBvkCANV2::RestartModules() {
    std::lock_guard lock(mutex);
    ResetError();
    unsigned int const count = GetAllAxisCount();
    for (unsigned int i = 0; i < count; ++i) {
        RestartMotorController(i);
    }
}

void HardwareProtocolBvkCANV2::RestartMotorController(unsigned int axisIndex) {
    std::lock_guard lock(mutex);
    if (!GetConnectionStatus()) {
        Log::addError("BvkCANv2: Can not restart motor controller before connecting.");
        return;
    }
    std::vector<std::shared_ptr<AxisModuleCanV2>> const axes = GetAllAxes();
    // The index counts through the joined list of all axis groups, so it is checked against that
    // list and not against the robot axes alone.
    if (axisIndex >= axes.size() || axes[axisIndex] == nullptr) {
        return;
    }
    Bvk::Frame const restart = Bvk::ModuleCommand(Bvk::CmdRestart);
    SendFrame(axes[axisIndex]->canId, restart.length, restart.data.data());
    SleepMs(10);
    SendFrame(axes[axisIndex]->canId, restart.length, restart.data.data());
    Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Sent restart request to motor controller %d",
                                 static_cast<int>(axisIndex));
}

// The table is built on the first call and only read afterwards, so calls from several threads can
// share it.
std::string HardwareProtocolBvkCANV2::BoardName(uint8_t hardwareId) {
    // 0x8B and 0x8D are two revisions of the same board.
    static std::map<uint8_t, char const*> const boards = {
        {0x00, "Prototype board"},       {0x0A, "Stepper controller S1"}, {0x0B, "Stepper controller S2"},
        {0x0C, "Stepper controller S3"}, {0x0D, "Stepper controller S4"}, {0x0E, "Stepper controller S5"},
        {0x0F, "Stepper controller S6"}, {0x20, "Digital IO module"},     {0x37, "Gripper controller"},
        {0x42, "Stepper controller XB"}, {0x43, "Stepper controller XC"}, {0x50, "BLDC controller B1"},
        {0x51, "BLDC controller B2"},    {0x52, "BLDC controller B3"},    {0x53, "BLDC controller B4"},
        {0x89, "Integrated joint J1"},   {0x8A, "Integrated joint J2"},   {0x8B, "Integrated joint J3"},
        {0x8C, "Integrated joint J4"},   {0x8D, "Integrated joint J3"},   {0xB0, "Base board"},
    };
    auto const found = boards.find(hardwareId);
    return found != boards.end() ? found->second : "unknown";
}

void HardwareProtocolBvkCANV2::ParseStartUpMessage(CanMessage const& frame) {
    try {
        unsigned char const* const data = frame.GetData();
        uint8_t const hardwareId = data[5];
        int const major = data[6];
        int const minor = data[7];
        // Clears the two lowest bits, so four neighbouring identifiers lead to one module: 0x23
        // becomes 0x20, logged as axis 32 / 16 = 2. A module is found only if its configured
        // identifier is a multiple of four.
        int const blockId = frame.GetId().GetValue() & ~0x3;
        // Logged before the lookup, so a board that is not configured also shows up. Version 2.5
        // gives 2 * 256 + 5 = 517, printed as 0x205.
        Log::instance()->addInternal(
            LogLevel::INFO,
            "BvkCANv2: Received startup message on ID %s (axis %d?): HW-ID '0x%X' '%s', version %d.%d (0x%X)",
            frame.GetId().ToString(), blockId / 16, static_cast<unsigned>(hardwareId), BoardName(hardwareId), major,
            minor, static_cast<unsigned>(major * 256 + minor));
        // Held shared until return, so no list can change during the search. Axes are searched
        // before IO modules and the first match ends it.
        std::shared_lock lists(listMutex);
        for (auto const* list : AxisLists()) {
            for (auto const& axis : *list) {
                if (axis != nullptr && axis->canId.GetValue() == blockId) {
                    axis->hardwareId = hardwareId;
                    axis->firmwareMajor = static_cast<uint8_t>(major);
                    axis->firmwareMinor = static_cast<uint8_t>(minor);
                    axis->startupInfoReceived = 1;
                    return;
                }
            }
        }
        for (auto const& module : digitalIOModules) {
            if (module != nullptr && module->canId.GetValue() == blockId) {
                module->hardwareId = hardwareId;
                module->firmwareMajor = static_cast<uint8_t>(major);
                module->firmwareMinor = static_cast<uint8_t>(minor);
                module->startupInfoReceived = 1;
                return;
            }
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception while parsing startup message %s: %s",
                                     frame.ToString(), std::string(e.what()));
    }
}

} // namespace Tarvik::Hardware
