/*
 * Turns the state of the running controller into log lines for diagnosis. The work is split into
 * three steps: the Print functions take the robot master and check that the needed protocol
 * exists, the Collect functions copy the live module values into plain view structures, and the
 * Format functions build text from those views alone. Formatting therefore touches no hardware
 * object and can be run on views filled by hand. A report whose source is absent is left out
 * without a message.
 */
#include "app/StatusReports.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "hardware/CanOpenModules.h"
#include "hardware/CanV2Modules.h"
#include "hardware/HardwareProtocol.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/SystemSupport.h"
#include "motion/RobotMaster.h"

#include <atomic>
#include <cstdio>
#include <iomanip>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <vector>

namespace Tarvik {

using Logging::LogLevel;

namespace StatusReport {

namespace {

// The width is a minimum: 0x42 gives "0042", while 0x12345 keeps its five digits, so no error bit
// is lost. The prefix 0x is added by the caller.
std::string Hex4(uint64_t value) {
    std::ostringstream text;
    text << std::hex << std::setw(4) << std::setfill('0') << value;
    return text.str();
}

// One decimal in at least six characters, padded with blanks, so that columns line up from one
// report to the next: 41.5 gives two blanks and "41.5".
std::string Temperature(double value) {
    std::ostringstream text;
    text << std::fixed << std::setprecision(1) << std::setw(6) << std::setfill(' ') << value;
    return text.str();
}

// An unknown mode gives an empty text, so the caller can append the result without a check.
char const* OperationModeText(int mode) {
    switch (mode) {
    case 0:
        return " - OpMode: NoLimit";
    case 1:
        return " - OpMode: VelocityLimited";
    case 2:
        return " - OpMode: NoMotion";
    default:
        return "";
    }
}

// ms, from ns cut to whole microseconds.
double CycleTimeMs(int64_t nanoseconds) { return static_cast<float>(nanoseconds / 1000) * 0.001; }

// Appends nothing for an empty list, not even the label. Axis 2 with the state bytes 1 and 0 and
// the prefix " A" gives " A2: 1 0".
void AppendExtendedAxes(std::string& text, char const* label, char const* prefix,
                        std::vector<ExtendedAxisView> const& axes) {
    if (axes.empty()) {
        return;
    }
    text += label;
    for (ExtendedAxisView const& axis : axes) {
        text += prefix + std::to_string(axis.number) + ":";
        for (uint8_t byte : axis.state) {
            text += " " + std::to_string(static_cast<unsigned>(byte));
        }
    }
}

} // namespace

// Several texts grow side by side in one pass over the modules, so an axis has the same place in
// the error, temperature and reference lists. The result has three lines, or five with CANopen.
std::vector<std::string> FormatHardwareStatus(HardwareStatusView const& view, DataTypes::RobotState const& state) {
    std::string errors = "Error Codes";
    std::string boardTemps = "Temps Board";
    std::string motorTemps = "Temps Motor";
    std::string referenced = std::string("Ref State: Overall ") + (state.isReferenced ? "1" : "0") + " Detailed: ";
    std::string ready = "Ready State: ";
    std::ostringstream controlwords;
    controlwords << "CANopen controlword (hex):" << std::hex;
    std::ostringstream statuswords;
    // Starts with a blank because this text is appended directly to the controlwords in the same
    // line. std::hex stays in force for the numbers that follow.
    statuswords << " statusword (hex):" << std::hex;
    std::string profiles;
    bool anyReadyValid = false;
    bool profileMismatch = false;

    for (AxisGroupView const& group : view.groups) {
        // CollectHardwareStatus can deliver a group whose slots were all free. Skipping it here
        // keeps a label without values out of every line.
        if (group.modules.empty()) {
            continue;
        }
        errors += group.label;
        boardTemps += group.label;
        motorTemps += group.label;
        referenced += group.label;
        ready += group.label;
        if (view.canOpen) {
            controlwords << group.label;
            statuswords << group.label;
            profiles += group.label;
        }
        for (AxisModuleView const& module : group.modules) {
            errors += " 0x" + Hex4(module.statusCode);
            boardTemps += " " + Temperature(module.boardTemperature);
            motorTemps += " " + Temperature(module.motorTemperature);
            referenced += module.referenced ? " 1" : " 0";
            // A flag in brackets comes from a module whose ready state is not checked. Such flags
            // alone do not make the ready list appear.
            if (module.readyValid) {
                ready += module.ready ? " 1" : " 0";
                anyReadyValid = true;
            } else {
                ready += module.ready ? " (1)" : " (0)";
            }
            // Both tests are needed: a module of another type under a CANopen protocol has no
            // controlword, statusword or profile to show.
            if (view.canOpen && module.isCanOpen) {
                controlwords << module.controlword;
                statuswords << module.statusword;
                profiles += module.actualProfile;
                if (module.profileMismatch) {
                    // Marks the drive concerned, while the flag changes the heading of the whole
                    // line, so a mismatch is seen without reading all profiles.
                    profiles += " (!)";
                    profileMismatch = true;
                }
            }
        }
    }

    if (!view.digitalIOStatusCodes.empty()) {
        errors += " DIO:";
        for (uint64_t code : view.digitalIOStatusCodes) {
            errors += " 0x" + Hex4(code);
        }
    }
    if (view.baseStatusCode) {
        errors += " Base: 0x" + Hex4(*view.baseStatusCode);
    }

    std::ostringstream supply;
    supply << std::setw(4) << std::setfill('0') << state.supplyVoltage / 1000.0;
    // Without std::fixed the precision counts significant digits: 1234 gives "1.2" and 12345 gives
    // "12".
    std::ostringstream current;
    current << std::setprecision(2) << state.currentAll / 1000.0;
    errors += " - Supply: " + supply.str() + " - Current: " + current.str() + " - EStop bits: ";
    // The three lowest bits are written from high to low, as in a binary number: a value of 5
    // gives "101".
    errors += (state.eStop & 4) != 0 ? '1' : '0';
    errors += (state.eStop & 2) != 0 ? '1' : '0';
    errors += (state.eStop & 1) != 0 ? '1' : '0';
    if (view.operationModesUsed) {
        errors += OperationModeText(view.operationMode);
    }

    // The ready flags are shown only when some module reports them validly.
    if (anyReadyValid) {
        referenced += " " + ready;
    }

    std::ostringstream temperatures;
    temperatures << boardTemps << " " << motorTemps << " Temp CPU: " << std::fixed << std::setprecision(1)
                 << state.temperatureCpu;

    std::vector<std::string> lines{errors, temperatures.str(), referenced};
    if (view.canOpen) {
        lines.push_back(controlwords.str() + statuswords.str());
        lines.push_back((profileMismatch ? "CANopen profiles (MISMATCH!): " : "CANopen profiles: ") + profiles);
    }
    return lines;
}

// The cycle times come in as nanoseconds. The workload is a fraction, so 0.25 is printed as 25.0%.
std::string FormatCycleTiming(CycleTimingView const& view) {
    return StringUtils::Format(
        "RobotThread Frequency: %.2lf Hz,  min CycleTime: %.2lf ms,  max CycleTime: %.2lf ms,  Workload %.1lf%%",
        view.frequency, CycleTimeMs(view.minCycleTime), CycleTimeMs(view.maxCycleTime), view.workload * 100.0);
}

// No value means that no axis has an extended state; PrintExtendedStatus then logs nothing instead
// of a bare heading.
std::optional<std::string> FormatExtendedStatus(ExtendedStatusView const& view) {
    if (view.robotAxes.empty() && view.externalAxes.empty()) {
        return std::nullopt;
    }
    std::string text = "Extended Axis State:";
    AppendExtendedAxes(text, " Robot:", " A", view.robotAxes);
    AppendExtendedAxes(text, " External:", " E", view.externalAxes);
    return text;
}

// Voltages and the temperature are printed as they come, while currents are divided by 1000 to
// give amperes: an average input current of 2500 is shown as 2.50A. The order of the arguments
// must follow the format text exactly.
std::string FormatBaseStatus(BaseStatusView const& view) {
    return StringUtils::Format(
        "Base stats: LowVoltErr=%s (0x%02X), OCErr=%s (0x%02X), Temp=%.1fC, Input Volt avg=%.2fV Current avg=%.2fA "
        "max=%.2fA, Motor Volt avg=%.2fV Current avg=%.2fA, DIO Current max=%.2fA",
        view.lowVoltageErrorText.c_str(), static_cast<unsigned>(view.lowVoltageErrors),
        view.overCurrentErrorText.c_str(), static_cast<unsigned>(view.overCurrentErrors), view.temperatureAvg,
        view.inputVoltageAvg, view.inputCurrentAvg / 1000.0, view.inputCurrentMax / 1000.0, view.motorBusVoltageAvg,
        view.motorCurrentMax / 1000.0, view.digitalIOCurrentMax / 1000.0);
}

namespace {

using Hardware::AxisModule;
using Hardware::HardwareProtocol;

// The module's status code; 0 while it has not reported. The protocol
// replaces the state object as a whole, so one atomic load gives one
// consistent state.
uint64_t StatusCodeOf(Hardware::HardwareModule const& module) {
    std::shared_ptr<Hardware::Status::IHardwareState const> const state = module.GetState();
    return state != nullptr ? state->GetStatusCode() : 0;
}

// Copies each value once, so the formatter later works with fixed numbers even if the module is
// updated meanwhile.
AxisModuleView ViewOf(AxisModule const& module) {
    AxisModuleView view;
    view.statusCode = StatusCodeOf(module);
    view.boardTemperature = module.boardTemperature;
    view.motorTemperature = module.motorTemperature;
    view.referenced = module.referenced;
    view.ready = module.ready;
    view.readyValid = module.checkReady;
    // The cast gives a null pointer for other kinds of drive. Their view then keeps its default
    // CANopen fields, and isCanOpen is not set.
    if (auto const* drive = dynamic_cast<Hardware::AxisModuleCanOpen const*>(&module)) {
        view.isCanOpen = true;
        view.controlword = drive->controlword;
        view.statusword = drive->statusword;
        view.actualProfile = Hardware::AxisModuleCanOpen::CANopenProfileToString(drive->actualProfile);
        view.profileMismatch = drive->actualProfile != drive->targetProfile;
    }
    return view;
}

// The modules of one group as a list: counted, then each fetched; one that
// is gone by then ends the list.
template <unsigned int (HardwareProtocol::*Count)() const,
          std::shared_ptr<AxisModule> (HardwareProtocol::*Get)(unsigned int)>
std::vector<std::shared_ptr<AxisModule>> CountedModules(HardwareProtocol& protocol) {
    std::vector<std::shared_ptr<AxisModule>> modules;
    // The count is read once, but the modules are fetched one after the other, so the list may
    // shrink in between. The exception for an index that is no longer valid is the expected end in
    // that case, and what was fetched before is kept.
    unsigned int const count = (protocol.*Count)();
    for (unsigned int i = 0; i < count; ++i) {
        try {
            modules.push_back((protocol.*Get)(i));
        } catch (std::out_of_range const&) {
            break;
        }
    }
    return modules;
}

// The external axes by slot, read at once (a free slot is none).
std::vector<std::shared_ptr<AxisModule>> ExternalModules(HardwareProtocol& protocol) {
    return protocol.GetExternalAxes();
}

struct AxisGroup {
    char const* label;
    std::vector<std::shared_ptr<AxisModule>> (*modules)(HardwareProtocol&);
};

// The order of this table is the order of the groups in the report. The getters are template
// arguments, so each entry is a plain function pointer of the same type. External axes need their
// own function because the protocol returns them as a complete list.
AxisGroup const axisGroups[] = {
    {" Robot:", &CountedModules<&HardwareProtocol::GetRobotAxisCount, &HardwareProtocol::GetRobotAxis>},
    {" Grp:", &CountedModules<&HardwareProtocol::GetToolAxisCount, &HardwareProtocol::GetToolAxis>},
    {" Ext:", &ExternalModules},
    {" Pltf:", &CountedModules<&HardwareProtocol::GetPlatformAxisCount, &HardwareProtocol::GetPlatformAxis>},
};

// Picks the axes that speak protocol version CANV3 and leaves out the rest, free slots included,
// since casting a null pointer gives null again.
std::vector<ExtendedAxisView> VersionThreeAxes(std::vector<std::shared_ptr<AxisModule>> const& axes) {
    std::vector<ExtendedAxisView> views;
    for (std::size_t i = 0; i < axes.size(); ++i) {
        auto const* module = dynamic_cast<Hardware::AxisModuleCanV2 const*>(axes[i].get());
        if (module == nullptr || module->protocolVersion != Hardware::CANV3) {
            continue;
        }
        ExtendedAxisView view;
        // Numbered by place in the list passed in and not by the number of matches: a match at
        // index 1 is reported as axis 2 even if index 0 was left out.
        view.number = static_cast<int>(i) + 1;
        // Runs over the module's bytes, so the state array of the view must be at least as long as
        // the module's.
        for (std::size_t b = 0; b < module->extendedState.size(); ++b) {
            view.state[b] = module->extendedState[b];
        }
        views.push_back(view);
    }
    return views;
}

} // namespace

// Groups without a module are left out. The operation mode is passed in by the caller because it
// belongs to the robot master and not to the protocol.
HardwareStatusView CollectHardwareStatus(HardwareProtocol& protocol, bool operationModesUsed, int operationMode) {
    HardwareStatusView view;
    view.canOpen = dynamic_cast<Hardware::HardwareProtocolCANopen const*>(&protocol) != nullptr;
    for (AxisGroup const& group : axisGroups) {
        std::vector<std::shared_ptr<AxisModule>> const modules = group.modules(protocol);
        if (modules.empty()) {
            continue;
        }
        AxisGroupView groupView{group.label, {}};
        for (std::shared_ptr<AxisModule> const& module : modules) {
            // Free slots are dropped here, so the values of a group stand one after the other and
            // their position does not give the slot number.
            if (module != nullptr) {
                groupView.modules.push_back(ViewOf(*module));
            }
        }
        view.groups.push_back(std::move(groupView));
    }
    for (unsigned int i = 0; i < protocol.GetDigitalIOModuleCount(); ++i) {
        std::shared_ptr<Hardware::DigitalIOModule> const module = protocol.GetDigitalIOModule(i);
        // A missing module is entered as 0 instead of being dropped, so the position in the list
        // stays the module's index.
        view.digitalIOStatusCodes.push_back(module != nullptr ? StatusCodeOf(*module) : 0);
    }
    // Only this protocol is asked for a base module. In other cases baseStatusCode stays empty and
    // the formatter leaves out the base part.
    if (auto* bvk = dynamic_cast<Hardware::HardwareProtocolBvkCANV2*>(&protocol)) {
        if (std::shared_ptr<Hardware::BaseModuleCanV2> const base = bvk->GetBaseModule()) {
            view.baseStatusCode = StatusCodeOf(*base);
        }
    }
    view.operationModesUsed = operationModesUsed;
    view.operationMode = operationMode;
    return view;
}

// Robot axes are fetched by index and external ones as a slot list; VersionThreeAxes numbers both
// by position.
ExtendedStatusView CollectExtendedStatus(Hardware::HardwareProtocolBvkCANV2& protocol) {
    std::vector<std::shared_ptr<AxisModule>> robotAxes;
    for (unsigned int i = 0; i < protocol.GetRobotAxisCount(); ++i) {
        robotAxes.push_back(protocol.GetRobotAxis(i));
    }
    // By slot, so that E2 reports as E2 also without E1.
    return {VersionThreeAxes(robotAxes), VersionThreeAxes(protocol.GetExternalAxes())};
}

BaseStatusView CollectBaseStatus(Hardware::BaseModuleCanV2& base) {
    BaseStatusView view;
    view.lowVoltageErrorText = base.GetBaseLowVoltageErrorStr();
    view.lowVoltageErrors = base.GetBaseLowVoltageErrorBits();
    view.overCurrentErrorText = base.GetBaseOverCurrentErrorStr();
    view.overCurrentErrors = base.GetBaseOverCurrentErrorBits();
    view.temperatureAvg = base.GetBaseTemperatureFilteredAvg();
    view.inputVoltageAvg = base.GetBaseInputVoltageFilteredAvg();
    view.inputCurrentAvg = base.GetBaseInputCurrentFilteredAvg();
    view.inputCurrentMax = base.GetBaseInputCurrentMaxFiltered();
    view.motorBusVoltageAvg = base.GetBaseMotorBusVoltageFilteredAvg();
    view.motorCurrentMax = base.GetBaseMotorCurrentMaxFiltered();
    view.digitalIOCurrentMax = base.GetBaseDIOCurrentMaxFiltered();
    return view;
}

} // namespace StatusReport

// Without a timer the frequency and the cycle times stay at the defaults of the view, and the line
// is still logged with the workload.
void PrintRobotStateFrequencyStatus(RobotMaster const& robotMaster) {
    StatusReport::CycleTimingView view;
    if (robotMaster.timer != nullptr) {
        // One consistent set: all four from the same block of cycles.
        Timer::CycleStatistics const statistics = robotMaster.timer->GetCycleStatistics();
        view.frequency = statistics.frequency;
        view.minCycleTime = statistics.minCycleTime;
        view.maxCycleTime = statistics.maxCycleTime;
    }
    view.workload = robotMaster.cycleWorkload;
    Log::addInfo(StatusReport::FormatCycleTiming(view));
}

void PrintHardwareStatus(RobotMaster const& robotMaster, DataTypes::RobotState const& state) {
    // The local copy of the shared pointer keeps the protocol alive until the report is done, even
    // if the robot master gets another one meanwhile.
    std::shared_ptr<Hardware::HardwareProtocol> const protocol = robotMaster.hardwareProtocol;
    if (protocol == nullptr) {
        return;
    }
    StatusReport::HardwareStatusView const view =
        StatusReport::CollectHardwareStatus(*protocol, robotMaster.operationModesActive, robotMaster.operationMode);
    for (std::string const& line : StatusReport::FormatHardwareStatus(view, state)) {
        Log::addInfo(line);
    }
}

void PrintExtendedStatus(RobotMaster const& robotMaster) {
    if (robotMaster.simulation) {
        return;
    }
    // Gives null both when there is no protocol and when it is of another type, so one check
    // covers the two cases.
    auto const protocol = std::dynamic_pointer_cast<Hardware::HardwareProtocolBvkCANV2>(robotMaster.hardwareProtocol);
    if (protocol == nullptr) {
        return;
    }
    if (std::optional<std::string> const line =
            StatusReport::FormatExtendedStatus(StatusReport::CollectExtendedStatus(*protocol))) {
        Log::addInfo(*line);
    }
}

void PrintBaseStatus(RobotMaster const& robotMaster) {
    auto const protocol = std::dynamic_pointer_cast<Hardware::HardwareProtocolBvkCANV2>(robotMaster.hardwareProtocol);
    if (protocol == nullptr) {
        return;
    }
    // The base module is held by the shared pointer while its values are read; without one nothing
    // is logged.
    if (std::shared_ptr<Hardware::BaseModuleCanV2> const base = protocol->GetBaseModule()) {
        Log::addInfo(StatusReport::FormatBaseStatus(StatusReport::CollectBaseStatus(*base)));
    }
}

void PrintPlatformInfo() {
    Log::addInfo("Platform: Linux");
    Log::instance()->addInternal(LogLevel::INFO, "Host system type: %s",
                                 Hardware::SystemSupport::SystemTypeToString(Hardware::SystemSupport::GetSystemType()));
}

// The list is fixed when the program is built: each name is present only if its macro was defined
// for this source file. A new feature needs its own block here to show up.
void PrintAvailableFeatures() {
    std::string features;
#ifdef TARVIK_FEATURE_APPS
    features += "APPS ";
#endif
#ifdef TARVIK_FEATURE_AUDIO
    features += "AUDIO ";
#endif
#ifdef TARVIK_FEATURE_CAMERA_USB
    features += "CAMERA_USB ";
#endif
#ifdef TARVIK_FEATURE_CLOUD
    features += "CLOUD ";
#endif
#ifdef TARVIK_FEATURE_FAIRINO
    features += "FAIRINO ";
#endif
#ifdef TARVIK_FEATURE_GZ_COMPRESSION
    features += "GZ_COMPRESSION ";
#endif
#ifdef TARVIK_FEATURE_JPEG_COMPRESSION
    features += "JPEG_COMPRESSION ";
#endif
#ifdef TARVIK_FEATURE_MODBUS
    features += "MODBUS ";
#endif
#ifdef TARVIK_FEATURE_PHIDGETS
    features += "PHIDGETS ";
#endif
#ifdef TARVIK_FEATURE_SLAMTEC_LIDAR
    features += "SLAMTEC_LIDAR ";
#endif
    Log::addInfo("Available features: " + features);
}

// The quotes show where each argument begins and ends, so an argument with blanks can be told from
// two arguments. A null entry is shown as an empty pair, since appending a null pointer to a
// string is not allowed.
void PrintCommandLineArguments(int argc, char const* const* argv) {
    std::string arguments;
    for (int i = 0; i < argc; ++i) {
        arguments += " \"";
        arguments += argv[i] != nullptr ? argv[i] : "";
        arguments += "\"";
    }
    Log::instance()->addInternal(LogLevel::INFO, "Executed as: %s", arguments);
}

// A legend for the codes in the hardware status line: 0x000C there means 0x0004 and 0x0008,
// MotorNotEnabled together with ComWatchdog. The empty entries set the block apart in the log.
void PrintErrorCodes() {
    static char const* const lines[] = {
        "",
        "Error codes are a bitwise combination of:",
        "  Overtemp         0x0001",
        "  EStop            0x0002",
        "  MotorNotEnabled  0x0004",
        "  ComWatchdog      0x0008",
        "  PositionLag      0x0010",
        "  Encoder          0x0020",
        "  Overcurrent      0x0040",
        "  DriverError      0x0080",
        "  BusDead          0x0100",
        "  ModuleDead       0x0200",
        "",
    };
    for (char const* line : lines) {
        Log::addInfo(line);
    }
}

} // namespace Tarvik
