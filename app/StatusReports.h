#pragma once
// Reports for the operator and for service staff, written into the log at
// INFO. Four describe the installation once at start-up; four describe the
// running hardware and are repeated by the main loop. They only read: the one
// side effect is that reading the base board's filtered values restarts their
// averaging.
//
// The periodic reports first take a snapshot of what they show (the view
// structs below) and then format it, so the formatting can be checked without
// hardware.

#include "foundation/RobotState.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace Tarvik {

class RobotMaster;

namespace Hardware {
class BaseModuleCanV2;
class HardwareProtocol;
class HardwareProtocolBvkCANV2;
} // namespace Hardware

void PrintPlatformInfo();
void PrintAvailableFeatures();
void PrintCommandLineArguments(int argc, char const* const* argv);
void PrintErrorCodes();

void PrintRobotStateFrequencyStatus(RobotMaster const& robotMaster);
// `state` is the robot state the main loop copied in this pass.
void PrintHardwareStatus(RobotMaster const& robotMaster, DataTypes::RobotState const& state);
void PrintExtendedStatus(RobotMaster const& robotMaster);
void PrintBaseStatus(RobotMaster const& robotMaster);

namespace StatusReport {

// What the report shows of one axis module.
struct AxisModuleView {
    uint64_t statusCode{0};       // 0 while the module has no hardware state
    double boardTemperature{0.0}; // degrees Celsius
    double motorTemperature{0.0}; // degrees Celsius
    bool referenced{false};
    bool ready{false};
    bool readyValid{false};
    // CANopen drives only.
    bool isCanOpen{false};
    uint16_t controlword{0};
    uint16_t statusword{0};
    std::string actualProfile; // name of the profile the drive reports
    bool profileMismatch{false};
};

struct AxisGroupView {
    std::string label; // " Robot:", " Grp:", " Ext:", " Pltf:"
    std::vector<AxisModuleView> modules;
};

struct HardwareStatusView {
    bool canOpen{false};
    std::vector<AxisGroupView> groups; // only the groups that have modules
    std::vector<uint64_t> digitalIOStatusCodes;
    std::optional<uint64_t> baseStatusCode; // Bvk CAN protocol with a base board
    bool operationModesUsed{false};
    int operationMode{0}; // 0 no limit, 1 velocity limited, 2 no motion
};

struct CycleTimingView {
    double frequency{0.0};   // Hz
    int64_t minCycleTime{0}; // ns
    int64_t maxCycleTime{0}; // ns
    double workload{0.0};    // share of the cycle time, 0 to 1
};

// One axis module of the Bvk CAN protocol that speaks version 3.
struct ExtendedAxisView {
    int number{0}; // counted from 1
    uint8_t state[7]{};
};

struct ExtendedStatusView {
    std::vector<ExtendedAxisView> robotAxes;
    std::vector<ExtendedAxisView> externalAxes;
};

struct BaseStatusView {
    std::string lowVoltageErrorText;
    uint8_t lowVoltageErrors{0};
    std::string overCurrentErrorText;
    uint8_t overCurrentErrors{0};
    double temperatureAvg{0.0};      // degrees Celsius
    double inputVoltageAvg{0.0};     // V
    double inputCurrentAvg{0.0};     // mA
    double inputCurrentMax{0.0};     // mA
    double motorBusVoltageAvg{0.0};  // V
    double motorCurrentMax{0.0};     // mA
    double digitalIOCurrentMax{0.0}; // mA
};

// What the periodic reports show of a protocol and its modules. Reading the
// base board restarts the averaging of its filtered values.
HardwareStatusView CollectHardwareStatus(Hardware::HardwareProtocol& protocol, bool operationModesUsed,
                                         int operationMode);
ExtendedStatusView CollectExtendedStatus(Hardware::HardwareProtocolBvkCANV2& protocol);
BaseStatusView CollectBaseStatus(Hardware::BaseModuleCanV2& base);

// The log lines of the periodic reports.
std::vector<std::string> FormatHardwareStatus(HardwareStatusView const& view, DataTypes::RobotState const& state);
std::string FormatCycleTiming(CycleTimingView const& view);
// Empty when no module is listed.
std::optional<std::string> FormatExtendedStatus(ExtendedStatusView const& view);
std::string FormatBaseStatus(BaseStatusView const& view);

} // namespace StatusReport

} // namespace Tarvik
