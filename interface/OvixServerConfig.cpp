// The CONFIG group of one Ovix connection (the project settings are in
// OvixServerProjectConfig.cpp): reading and changing the robot's
// axes, IO modules, output defaults, IO names and visibility, limits and
// geometry, tool, virtual box, brake, external axes, referencing, the PLC
// interface and its triggers, the program default state and the project
// settings of the client's view.
//
// CONFIG commands answer only with "CONFIG ..." lines (or "CONFIGERROR");
// failures show in the log. Every command that changes the configuration is
// refused for a passive client with "CONFIGERROR <command> client_is_passive"
// and changes nothing. A setter whose frame carries only some of its values
// keeps the stored values of the others. A setter given a value that is not
// finite or lies outside its range answers "CONFIGERROR <command> <reason>"
// (the reasons of ValueCheck), followed by its usual report of the stored
// values, and changes nothing. A setting of the robot ini file that is taken
// but could not be written answers "CONFIGERROR <command> not_saved" before
// its report; the write stays pending and is tried again.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "kinematics/Tool.h"
#include "motion/RobotMaster.h"

#include <algorithm>
#include <array>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iomanip>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using Limit = Kinematic::RobotKinematic::Limit;
using ValueCheck::Refusal;

char* NextToken(char*& cursor) { return strtok_r(nullptr, " ", &cursor); }

// Default stream notation: six significant digits, no trailing zeros.
template <typename T>
std::string Number(T value) {
    std::ostringstream out;
    out << value;
    return out.str();
}

std::string Fixed6(double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), "%.6f", value);
    return buffer;
}

// The topic followed by the values, each with six decimals.
template <std::size_t N>
std::string FixedLine(char const* topic, double const (&values)[N]) {
    std::string line = topic;
    for (double value : values) {
        line += " " + Fixed6(value);
    }
    return line;
}

char const* TrueFalse(bool value) { return value ? "true" : "false"; }

// The CAN identifier of a module that has one, else the fall-back.
template <typename Module>
int ModuleId(std::shared_ptr<Module> const& module, int fallback) {
    if (auto const* can = dynamic_cast<Hardware::CanModule const*>(module.get())) {
        return can->canId.GetValue();
    }
    return fallback;
}

// The module at `index`, or none when the protocol does not have it.
template <typename Getter>
std::shared_ptr<Hardware::AxisModule> AxisOrNone(Getter const& get, unsigned index) {
    try {
        return get(index);
    } catch (std::out_of_range const&) {
        return nullptr;
    }
}

// An unsigned 64-bit hexadecimal number; a token that does not convert gives 0.
uint64_t ParseHex64(char const* token) {
    uint64_t value = 0;
    if (token == nullptr || std::sscanf(token, "%" SCNx64, &value) != 1) {
        return 0;
    }
    return value;
}

// The quoted strings of the frame, escapes removed.
std::vector<std::string> QuotedStrings(char const* frame) { return StringUtils::SplitIgnoreEscaped(frame, '"', true); }

// The setters of two clients that hand the active role over between them
// must not overlap: the robot master's settings are plain members.
std::mutex configSetterMutex;

} // namespace

void OvixServer::HandleConfig(char const* frame, int id, char*& cursor, std::string& currentToken) {
    using Handler = void (OvixServer::*)(ConfigRequest&);
    struct Entry {
        char const* keyword;
        bool gated;
        Handler handler;
    };
    static Entry const Table[] = {
        {"GetAxes", false, &OvixServer::ConfigGetAxes},
        {"GetDIOModules", false, &OvixServer::ConfigGetDIOModules},
        {"SetDIOModules", true, &OvixServer::ConfigSetDIOModules},
        {"GetDOutDefaults", false, &OvixServer::ConfigGetDOutDefaults},
        {"SetDOutDefaults", true, &OvixServer::ConfigSetDOutDefaults},
        {"GetInputNames", false, &OvixServer::ConfigGetInputNames},
        {"GetOutputNames", false, &OvixServer::ConfigGetOutputNames},
        {"GetGSigNames", false, &OvixServer::ConfigGetGSigNames},
        {"SetInputNames", true, &OvixServer::ConfigSetInputNames},
        {"SetOutputNames", true, &OvixServer::ConfigSetOutputNames},
        {"SetGSigNames", true, &OvixServer::ConfigSetGSigNames},
        {"SetGSigVisibility", true, &OvixServer::ConfigSetGSigVisibility},
        {"SetDIOVisibility", true, &OvixServer::ConfigSetDIOVisibility},
        {"GetDIOVisibility", false, &OvixServer::ConfigGetDIOVisibility},
        {"GetKinematicLimits", false, &OvixServer::ConfigGetKinematicLimits},
        {"SetKinematicLimits", true, &OvixServer::ConfigSetKinematicLimits},
        {"GetGantryLength", false, &OvixServer::ConfigGetGantryLength},
        {"SetGantryLength", true, &OvixServer::ConfigSetGantryLength},
        {"SetGroundPlate", true, &OvixServer::ConfigSetGroundPlate},
        {"SetRobotOffset", true, &OvixServer::ConfigSetRobotOffset},
        {"GetPLCInterface", false, &OvixServer::ConfigGetPLCInterface},
        {"SetPLCInterface", true, &OvixServer::ConfigSetPLCInterface},
        {"GetPLCInterfaceEnabled", false, &OvixServer::ConfigGetPLCInterfaceEnabled},
        {"SetPLCInterfaceEnabled", true, &OvixServer::ConfigSetPLCInterfaceEnabled},
        {"GetPLCTriggers", false, &OvixServer::ConfigGetPLCTriggers},
        {"ClearPLCTriggers", true, &OvixServer::ConfigClearPLCTriggers},
        {"AddPLCTrigger", true, &OvixServer::ConfigAddPLCTrigger},
        {"GetBrake", false, &OvixServer::ConfigGetBrake},
        {"SetBrake", true, &OvixServer::ConfigSetBrake},
        {"GetProgramDefaultState", false, &OvixServer::ConfigGetProgramDefaultState},
        {"SetProgramDefaultState", true, &OvixServer::ConfigSetProgramDefaultState},
        {"SetExternalAxis", true, &OvixServer::ConfigSetExternalAxis},
        {"GetExternalAxes2", false, &OvixServer::ConfigGetExternalAxes2},
        {"GetTool", false, &OvixServer::ConfigGetTool},
        {"SetTool", true, &OvixServer::ConfigSetTool},
        {"SetReferencingProgram", true, &OvixServer::ConfigSetReferencingProgram},
        {"GetReferencingProgram", false, &OvixServer::ConfigGetReferencingProgram},
        {"GetVBox", false, &OvixServer::ConfigGetVBox},
        {"SetVBox", true, &OvixServer::ConfigSetVBox},
        {"GetRefOffsets", true, &OvixServer::ConfigGetRefOffsets},
        {"SetRefOffset", true, &OvixServer::ConfigSetRefOffset},
        {"SetCamera", true, &OvixServer::ConfigSetCamera},
        {"GetCameras", false, &OvixServer::ConfigGetCameras},
        {"ClearCameras", true, &OvixServer::ConfigClearCameras},
        {"SetModbus", true, &OvixServer::ConfigSetModbus},
        {"GetModbus", false, &OvixServer::ConfigGetModbus},
        {"SetCloudConnection", true, &OvixServer::ConfigSetCloudConnection},
        {"SetCloudInfo", true, &OvixServer::ConfigSetCloudInfo},
        {"GetCloud", false, &OvixServer::ConfigGetCloud},
        {"GetPathGeneration", false, &OvixServer::ConfigGetPathGeneration},
        {"SetPathGeneration", true, &OvixServer::ConfigSetPathGeneration},
        {"GetPositionInterface", false, &OvixServer::ConfigGetPositionInterface},
        {"SetPositionInterface", true, &OvixServer::ConfigSetPositionInterface},
        {"SetView", true, &OvixServer::ConfigSetView},
        {"SetJoypad", true, &OvixServer::ConfigSetJoypad},
        {"PROJECT_XML", true, &OvixServer::ConfigProjectXml},
        {"GetOskenetVersion", false, &OvixServer::ConfigGetOskenetVersion},
        {"IsWiFiConfigSupported", false, &OvixServer::ConfigIsWiFiConfigSupported},
        {"IsEthernetConfigSupported", false, &OvixServer::ConfigIsEthernetConfigSupported},
        {"GetWiFiStatus", false, &OvixServer::ConfigGetWiFiStatus},
        {"GetStaticIPConfiguration", false, &OvixServer::ConfigGetStaticIPConfiguration},
    };

    char const* word = NextToken(cursor);
    if (word == nullptr) {
        return;
    }
    currentToken = word;
    for (Entry const& entry : Table) {
        if (std::strcmp(word, entry.keyword) != 0) {
            continue;
        }
        if (!entry.gated) {
            ConfigRequest request{frame, id, cursor};
            (this->*entry.handler)(request);
            return;
        }
        if (m_Passive.load()) {
            SendToClient(std::string("CONFIGERROR ") + entry.keyword + " client_is_passive");
            return;
        }
        std::lock_guard lock(configSetterMutex);
        ConfigRequest request{frame, id, cursor};
        (this->*entry.handler)(request);
        return;
    }
}

// --- axes and IO modules ---

void OvixServer::ConfigGetAxes(ConfigRequest&) {
    SendAxisConfig();
    helloReceived = true;
    if (clientVersionMajor.load() == 0) {
        clientVersionMajor = 14;
    }
}

void OvixServer::SendAxisConfig() {
    std::lock_guard lock(m_KinematicMutex);
    Hardware::HardwareProtocol* const protocol = m_RobotMaster->hardwareProtocol.get();
    if (m_Kinematic == nullptr || protocol == nullptr) {
        return;
    }
    Limit limits[Kinematic::RobotKinematic::JointCount];
    m_Kinematic->GetMinMaxValues(limits);
    float const* const velocities = m_Kinematic->maxJointVelocities;

    std::ostringstream out;
    out << "CONFIG Axes";
    unsigned const robotAxes = protocol->GetRobotAxisCount();
    for (unsigned i = 0; i < robotAxes; ++i) {
        int const id = ModuleId(AxisOrNone([protocol](unsigned k) { return protocol->GetRobotAxis(k); }, i),
                                static_cast<int>(i) + 1);
        out << " A" << i + 1 << ' ' << id;
        if (i < 6) {
            out << ' ' << limits[i].first << ' ' << limits[i].second << ' ' << velocities[i];
        } else {
            out << " 0 0 0"; // the model has no limits for a seventh robot axis
        }
    }
    unsigned const externalAxes = std::min(protocol->GetExternalAxisCount(), 3u);
    for (unsigned i = 0; i < externalAxes; ++i) {
        int const id = ModuleId(AxisOrNone([protocol](unsigned k) { return protocol->GetExternalAxis(k); }, i),
                                static_cast<int>(i) + 1);
        out << " E" << i + 1 << ' ' << id << ' ' << limits[6 + i].first << ' ' << limits[6 + i].second << ' '
            << velocities[6 + i];
    }
    unsigned const toolAxes = protocol->GetToolAxisCount();
    for (unsigned i = 0; i < toolAxes; ++i) {
        out << " T" << i + 1 << ' '
            << ModuleId(AxisOrNone([protocol](unsigned k) { return protocol->GetToolAxis(k); }, i),
                        static_cast<int>(i) + 1);
    }
    unsigned const platformAxes = protocol->GetPlatformAxisCount();
    for (unsigned i = 0; i < platformAxes; ++i) {
        out << " P" << i + 1 << ' '
            << ModuleId(AxisOrNone([protocol](unsigned k) { return protocol->GetPlatformAxis(k); }, i),
                        static_cast<int>(i) + 1);
    }
    SendToClient(out.str());
}

void OvixServer::ConfigGetDIOModules(ConfigRequest&) { SendDIOModulesConfig(); }

void OvixServer::SendDIOModulesConfig() {
    Hardware::HardwareProtocol* const protocol = m_RobotMaster->hardwareProtocol.get();
    unsigned const count = protocol != nullptr ? protocol->GetDigitalIOModuleCount() : 0u;
    std::ostringstream out;
    out << "CONFIG DIOModules " << count;
    for (unsigned i = 0; i < count; ++i) {
        std::shared_ptr<Hardware::DigitalIOModule> const module = protocol->GetDigitalIOModule(i);
        if (module == nullptr) {
            out << " MODULE " << i << " 0 0 0 0";
            continue;
        }
        out << " MODULE " << ModuleId(module, static_cast<int>(i)) << ' ' << module->inputCount << ' '
            << module->outputCount << ' ' << module->inputOffset << ' ' << module->outputOffset;
    }
    SendToClient(out.str());
}

void OvixServer::ConfigSetDIOModules(ConfigRequest& request) {
    int scannedId = 0;
    // Read wide, so that a number beyond int is refused instead of wrapping.
    long long ids[10]{};
    int const count = std::sscanf(request.frame,
                                  "OVIXSTART %d CONFIG SetDIOModules %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld "
                                  "OVIXEND",
                                  &scannedId, &ids[0], &ids[1], &ids[2], &ids[3], &ids[4], &ids[5], &ids[6], &ids[7],
                                  &ids[8], &ids[9]);
    if (count <= 0) {
        Log::addError("Ovix-Server: Received SetDIOModules request but could not parse parameters");
        return;
    }
    // Each identifier is an 11-bit CAN identifier; the list ends at the first below 1.
    for (int i = 0; i < count - 1 && ids[i] >= 1; ++i) {
        if (RefuseConfigValue("SetDIOModules", ValueCheck::InRange(ids[i], 1LL, 2047LL))) {
            SendDIOModulesConfig();
            return;
        }
    }
    std::vector<RobotMaster::DIOModuleConfiguration> modules;
    std::string text;
    for (int i = 0; i < count - 1; ++i) {
        if (ids[i] < 1) {
            break; // the list ends at the first identifier below 1
        }
        char buffer[48];
        std::snprintf(buffer, sizeof(buffer), " %lld (0x%llx)", ids[i], static_cast<unsigned long long>(ids[i]));
        text += buffer;
        RobotMaster::DIOModuleConfiguration module;
        module.canId = Hardware::CanId(static_cast<unsigned>(ids[i]));
        modules.push_back(module);
    }
    if (modules.empty()) {
        Log::addInfo("Ovix-Server: DIO module configuration changed, 0 modules");
    } else {
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Ovix-Server: DIO module configuration changed, %d modules, IDs:%s",
                                     static_cast<int>(modules.size()), text);
    }
    m_RobotMaster->SetDIOModules(modules);
    SaveProjectConfig();
    SendDIOModulesConfig();
}

// --- output defaults ---

void OvixServer::ConfigGetDOutDefaults(ConfigRequest&) { SendDOutDefaults(); }

void OvixServer::SendDOutDefaults() {
    RobotMaster const& robot = *m_RobotMaster;
    uint64_t words[4]{};
    for (int k = 0; k < RobotMaster::DigitalOutputCount; ++k) {
        int const shift = 2 * (k % 32);
        words[k / 32] |= static_cast<uint64_t>(DOutTargetStateToUInt(robot.dOutResetStates[k]) & 3u) << shift;
        words[2 + k / 32] |= static_cast<uint64_t>(DOutTargetStateToUInt(robot.dOutErrorStates[k]) & 3u) << shift;
    }
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "CONFIG DOutDefaults %" PRIx64 " %" PRIx64 " %" PRIx64 " %" PRIx64, words[0],
                  words[1], words[2], words[3]);
    SendToClient(buffer);
}

void OvixServer::ConfigSetDOutDefaults(ConfigRequest& request) {
    RobotMaster& robot = *m_RobotMaster;
    // Reset word 0, reset word 1, error word 0, error word 1. A word the frame
    // does not carry leaves its 32 states as they are; the closing word and
    // anything else that is not a number clears its word to False.
    std::atomic<DOutTargetState>* const targets[4] = {robot.dOutResetStates, robot.dOutResetStates + 32,
                                                      robot.dOutErrorStates, robot.dOutErrorStates + 32};
    DOutTargetState next[4][32];
    bool present[4]{};
    bool ended = false;
    for (int w = 0; w < 4; ++w) {
        char const* token = ended ? nullptr : request.Next();
        if (token == nullptr) {
            ended = true;
            continue;
        }
        if (std::strcmp(token, "OVIXEND") == 0) {
            ended = true; // the frame carries no more words
            continue;
        }
        present[w] = true;
        uint64_t const word = ParseHex64(token);
        for (int k = 0; k < 32; ++k) {
            next[w][k] = DOutTargetStateFromUInt(static_cast<unsigned>((word >> (2 * k)) & 3u));
        }
    }
    // The new states are complete before any of them is stored, and the
    // cycle stores them all between two of its ticks.
    robot.RunOnCycle("SetDOutDefaults", [&] {
        for (int w = 0; w < 4; ++w) {
            if (present[w]) {
                std::copy(std::begin(next[w]), std::end(next[w]), targets[w]);
            }
        }
    });
    Log::addInfo("Ovix-Server: DOut defaults set");
    SaveProjectConfig();
    SendDOutDefaults();
}

// --- IO names ---

void OvixServer::ConfigGetInputNames(ConfigRequest&) { SendInputNames(); }
void OvixServer::ConfigGetOutputNames(ConfigRequest&) { SendOutputNames(); }
void OvixServer::ConfigGetGSigNames(ConfigRequest&) { SendGlobalSignalNames(); }

namespace {

template <std::size_t N>
std::string NamesLine(char const* topic, std::array<std::string, N> const& names) {
    std::string line = topic;
    for (std::string const& name : names) {
        line += " \"" + StringUtils::EscapeBackslash(name) + "\"";
    }
    return line;
}

// The names line of one of the project's name lists, read under its lock.
template <typename Names>
std::string ProjectNamesLine(ProjectManager& project, char const* topic, Names ProjectManager::*names) {
    std::lock_guard lock(project.updateMutex);
    return NamesLine(topic, project.*names);
}

} // namespace

void OvixServer::SendInputNames() {
    if (auto project = m_Project.lock()) {
        SendToClient(ProjectNamesLine(*project, "CONFIG InputNames", &ProjectManager::inputNames));
    }
}

void OvixServer::SendOutputNames() {
    if (auto project = m_Project.lock()) {
        SendToClient(ProjectNamesLine(*project, "CONFIG OutputNames", &ProjectManager::outputNames));
    }
}

void OvixServer::SendGlobalSignalNames() {
    if (auto project = m_Project.lock()) {
        SendToClient(ProjectNamesLine(*project, "CONFIG GSigNames", &ProjectManager::gsigNames));
    }
}

void OvixServer::ConfigSetInputNames(ConfigRequest& request) {
    if (auto project = m_Project.lock()) {
        project->SetInputNames(QuotedStrings(request.frame));
        SendInputNames();
    }
}

void OvixServer::ConfigSetOutputNames(ConfigRequest& request) {
    if (auto project = m_Project.lock()) {
        project->SetOutputNames(QuotedStrings(request.frame));
        SendOutputNames();
    }
}

void OvixServer::ConfigSetGSigNames(ConfigRequest& request) {
    if (auto project = m_Project.lock()) {
        project->SetGSigNames(QuotedStrings(request.frame));
        SendGlobalSignalNames();
    }
}

// --- IO visibility ---

namespace {

// Hands the two hexadecimal words (at most 16 digits each) of the
// visibility frame of `command` to the project's setter; a frame that does
// not carry both changes nothing.
void SetVisibility(std::weak_ptr<ProjectManager> const& owner, char const* frame, char const* command,
                   void (ProjectManager::*set)(uint64_t, uint64_t)) {
    std::string const format = std::string("OVIXSTART %d CONFIG ") + command + " %16" SCNx64 " %16" SCNx64;
    int scannedId = 0;
    uint64_t first = 0;
    uint64_t second = 0;
    int const count = std::sscanf(frame, format.c_str(), &scannedId, &first, &second);
    auto project = owner.lock();
    if (project != nullptr && count == 3) {
        ((*project).*set)(first, second);
    }
}

} // namespace

void OvixServer::ConfigSetDIOVisibility(ConfigRequest& request) {
    SetVisibility(m_Project, request.frame, "SetDIOVisibility", &ProjectManager::SetDIOVisibility);
    SendDIOVisibility();
}

void OvixServer::ConfigSetGSigVisibility(ConfigRequest& request) {
    SetVisibility(m_Project, request.frame, "SetGSigVisibility", &ProjectManager::SetGSigVisibility);
    SendDIOVisibility();
}

void OvixServer::ConfigGetDIOVisibility(ConfigRequest&) { SendDIOVisibility(); }

void OvixServer::SendDIOVisibility() {
    auto project = m_Project.lock();
    if (project == nullptr) {
        return;
    }
    std::pair<uint64_t, uint64_t> io;
    std::pair<uint64_t, uint64_t> signals;
    {
        std::lock_guard lock(project->updateMutex);
        io = project->dioVisibility;
        signals = project->gsigVisibility;
    }
    char buffer[128];
    std::snprintf(buffer, sizeof(buffer), "CONFIG DIOVisibility %08" PRIX64 " %08" PRIX64 " %08" PRIX64 " %08" PRIX64,
                  io.first, io.second, signals.first, signals.second);
    SendToClient(buffer);
}

} // namespace Tarvik

namespace Tarvik {

// --- joint limits and gantry lengths ---

void OvixServer::ConfigGetKinematicLimits(ConfigRequest&) { SendKinematicLimits(); }

void OvixServer::SendKinematicLimits() {
    auto const kinematic = m_RobotMaster->PublishedModel();
    if (kinematic == nullptr) {
        return;
    }
    Limit limits[Kinematic::RobotKinematic::JointCount];
    kinematic->GetMinMaxValues(limits);
    int const joints = std::clamp(kinematic->robotJointCount, 0, 6);
    std::ostringstream out;
    out << std::setprecision(5) << "CONFIG KinematicLimits";
    for (int j = 0; j < joints; ++j) {
        out << ' ' << limits[j].first << ' ' << limits[j].second;
    }
    SendToClient(out.str());
}

void OvixServer::ConfigSetKinematicLimits(ConfigRequest& request) {
    int scannedId = 0;
    double v[18]{};
    int const count = std::sscanf(request.frame,
                                  "OVIXSTART %d CONFIG SetKinematicLimits %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf %lf "
                                  "%lf %lf %lf %lf %lf %lf %lf",
                                  &scannedId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9],
                                  &v[10], &v[11], &v[12], &v[13], &v[14], &v[15], &v[16], &v[17]);
    int const values = count - 1;
    auto const kinematic = m_RobotMaster->PublishedModel();
    if (values < 2 || kinematic == nullptr) {
        return;
    }
    Log::addInfo("Ovix-Server: Setting kinematic limits, number of received values: " + std::to_string(values));
    int const pairs = values / 2; // an odd last value is ignored
    for (int p = 0; p < pairs; ++p) {
        Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Kin limits axis %d: %f %f", p, v[2 * p],
                                     v[2 * p + 1]);
    }
    // A limit that is no number, beyond any reach or the wrong way round
    // would switch the joint's software limit off: the frame changes nothing.
    for (int p = 0; p < pairs; ++p) {
        if (RefuseConfigValue("SetKinematicLimits",
                              ValueCheck::Limits(v[2 * p], v[2 * p + 1], ValueCheck::GeometryBound))) {
            SendKinematicLimits();
            return;
        }
    }
    // The limits the frame does not carry stay as they are. The pairs after
    // the robot joints are those of E1, E2 and E3.
    Limit table[Kinematic::RobotKinematic::JointCount];
    kinematic->GetMinMaxValues(table);
    int const joints = kinematic->robotJointCount;
    for (int p = 0; p < pairs; ++p) {
        int const index = p < joints ? p : p + 6 - joints;
        if (index < 0 || index > 8) {
            continue;
        }
        table[index] = {static_cast<float>(v[2 * p]), static_cast<float>(v[2 * p + 1])};
    }
    m_RobotMaster->SetMinMaxValues(table);
    ReportRobotFileWrite("SetKinematicLimits", m_RobotMaster->QueueUpdateRobotFile());
    SendKinematicLimits();
}

void OvixServer::ConfigGetGantryLength(ConfigRequest&) { SendGantryLengths(); }

void OvixServer::SendGantryLengths() {
    RobotMaster const& robot = *m_RobotMaster;
    SendToClient("CONFIG GantryLength " + Fixed6(robot.variableJointX0) + " " + Fixed6(robot.variableJointY0) + " " +
                 Fixed6(robot.variableJointZ));
}

void OvixServer::ConfigSetGantryLength(ConfigRequest& request) {
    RobotMaster& robot = *m_RobotMaster;
    int scannedId = 0;
    double lengths[3]{};
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetGantryLength %lf %lf %lf", &scannedId,
                                  &lengths[0], &lengths[1], &lengths[2]);
    int const values = count - 1;
    if (values < 1) {
        Log::addError("Ovix-Server: Got gantry axis lengths message without parameters");
        SendGantryLengths();
        return;
    }
    // A length is not negative.
    for (int i = 0; i < values; ++i) {
        if (RefuseConfigValue("SetGantryLength", ValueCheck::InRange(lengths[i], 0.0, ValueCheck::GeometryBound))) {
            SendGantryLengths();
            return;
        }
    }
    // A length the frame does not carry stays as it is.
    double const x0 = values > 0 ? lengths[0] : robot.variableJointX0.load();
    double const y0 = values > 1 ? lengths[1] : robot.variableJointY0.load();
    double const z = values > 2 ? lengths[2] : robot.variableJointZ.load();
    robot.SetVariableJoints(x0, y0, z);
    ReportRobotFileWrite("SetGantryLength", robot.QueueUpdateRobotFile());
    SendGantryLengths();
}

// --- ground plate and robot offset of the client's view ---

void OvixServer::SendGroundPlate() {
    if (auto project = m_Project.lock()) {
        double v[5]{};
        project->GetGroundPlate(v[0], v[1], v[2], v[3], v[4]);
        SendToClient(FixedLine("CONFIG GroundPlate", v));
    }
}

void OvixServer::ConfigSetGroundPlate(ConfigRequest& request) {
    int scannedId = 0;
    double v[5]{};
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetGroundPlate %lf %lf %lf %lf %lf", &scannedId,
                                  &v[0], &v[1], &v[2], &v[3], &v[4]);
    if (count - 1 == 5) {
        for (double value : v) {
            if (RefuseConfigValue("SetGroundPlate",
                                  ValueCheck::InRange(value, -ValueCheck::GeometryBound, ValueCheck::GeometryBound))) {
                SendGroundPlate();
                return;
            }
        }
        if (v[0] > v[1]) {
            std::swap(v[0], v[1]);
        }
        if (v[2] > v[3]) {
            std::swap(v[2], v[3]);
        }
        if (auto project = m_Project.lock()) {
            project->SetGroundPlate(v[0], v[1], v[2], v[3], v[4]);
        } else {
            Log::addError("Ovix-Server: Could not set ground plate, project manager not available!");
        }
    }
    SendGroundPlate();
}

void OvixServer::SendRobotOffset() {
    if (auto project = m_Project.lock()) {
        double v[6]{};
        project->GetRobotOffset(v[0], v[1], v[2], v[3], v[4], v[5]);
        SendToClient(FixedLine("CONFIG RobotOffset", v));
    }
}

void OvixServer::ConfigSetRobotOffset(ConfigRequest& request) {
    int scannedId = 0;
    double v[6]{};
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetRobotOffset %lf %lf %lf %lf %lf %lf",
                                  &scannedId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]);
    if (count - 1 == 6) {
        for (double value : v) {
            if (RefuseConfigValue("SetRobotOffset",
                                  ValueCheck::InRange(value, -ValueCheck::GeometryBound, ValueCheck::GeometryBound))) {
                SendRobotOffset();
                return;
            }
        }
        if (auto project = m_Project.lock()) {
            project->SetRobotOffset(v[0], v[1], v[2], v[3], v[4], v[5]);
        } else {
            Log::addError("Ovix-Server: Could not set robot offset, project manager not available!");
        }
    }
    SendRobotOffset();
}

// --- brake and E-stop monitoring ---

void OvixServer::ConfigGetBrake(ConfigRequest&) { SendBrakeConfig(); }

void OvixServer::SendBrakeConfig() {
    RobotMaster const& robot = *m_RobotMaster;
    char buffer[96];
    std::snprintf(buffer, sizeof(buffer), "CONFIG Brake %d %d %d %d", robot.brakeDOutChannel.load(),
                  robot.brakeDelayMs.load(), robot.eStopDInChannel.load(), robot.eStopDelayMs.load());
    SendToClient(buffer);
}

void OvixServer::ConfigSetBrake(ConfigRequest& request) {
    int scannedId = 0;
    // Read wide, so that a number beyond int is refused instead of wrapping.
    long long brakeDOut = -1;
    long long brakeDelay = 0;
    long long eStopDIn = -1;
    long long eStopDelay = 0;
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetBrake %lld %lld %lld %lld OVIXEND", &scannedId,
                                  &brakeDOut, &brakeDelay, &eStopDIn, &eStopDelay);
    // The brake and the E-stop watch over the robot: a frame that does not
    // carry all four values, or one out of range, changes none of them.
    if (count - 1 < 4) {
        Log::addError("Ovix-Server: Brake configuration not changed: it needs the brake DOut and the E-stop DIn "
                      "(-1 to 63) and two delays that are not negative");
        SendBrakeConfig();
        return;
    }
    if (RefuseConfigValue("SetBrake", ValueCheck::First(ValueCheck::InRange(brakeDOut, -1LL, 63LL),
                                                        ValueCheck::InRange(brakeDelay, 0LL, ValueCheck::DelayMsMaximum),
                                                        ValueCheck::InRange(eStopDIn, -1LL, 63LL),
                                                        ValueCheck::InRange(eStopDelay, 0LL, ValueCheck::DelayMsMaximum)))) {
        SendBrakeConfig();
        return;
    }
    RobotMaster& robot = *m_RobotMaster;
    // All four change between two ticks of the cycle.
    robot.RunOnCycle("SetBrake", [&] {
        robot.brakeDOutChannel = static_cast<int>(brakeDOut);
        robot.brakeDelayMs = static_cast<int>(brakeDelay);
        robot.eStopDInChannel = static_cast<int>(eStopDIn);
        robot.eStopDelayMs = static_cast<int>(eStopDelay);
    });
    Log::addInfo("Ovix-Server: Brake DOut set to " + std::to_string(brakeDOut));
    ReportRobotFileWrite("SetBrake", robot.QueueUpdateRobotFile());
    SendBrakeConfig();
}

// --- external axes ---

namespace {

// The direction of an external axis against the robot's Y axis, in steps of 90 degrees.
int DirectionAngleToY(float angle) {
    if (angle < 0.0f) {
        angle += 360.0f;
    }
    if (angle < 0.0f) {
        return 90;
    }
    if (angle < 89.0f) {
        return 0;
    }
    if (angle < 179.0f) {
        return 90;
    }
    if (angle < 269.0f) {
        return 180;
    }
    return 270;
}

} // namespace

void OvixServer::ConfigSetExternalAxis(ConfigRequest& request) {
    RobotMaster& robot = *m_RobotMaster;
    int scannedId = 0;
    int axisCount = 0;
    int number = 0;
    char file[256]{};
    char kinematic[32]{};
    char mode[32]{};
    int canId = 0;
    double gearScale = 0.0, minimum = -1000.0, maximum = 1000.0, velocity = 0.0, acceleration = 0.0, increment = 0.0;
    float angle = 0.0f;
    double lz0 = 0.0, direction = 1.0, offset = 0.0;
    float temperatureScale = 0.3125f, temperatureZero = -25.6f, currentScale = 1.0f, currentZero = 0.0f;
    char controller[32]{};
    int const count =
        std::sscanf(request.frame,
                    "OVIXSTART %d CONFIG SetExternalAxis %d %d %255s %31s %31s %d %lf %lf %lf %lf %lf %lf %f %lf %lf "
                    "%lf %f %f %f %f %31s",
                    &scannedId, &axisCount, &number, file, kinematic, mode, &canId, &gearScale, &minimum, &maximum,
                    &velocity, &acceleration, &increment, &angle, &lz0, &direction, &offset, &temperatureScale,
                    &temperatureZero, &currentScale, &currentZero, controller);
    if (count <= 2 || axisCount < 0) {
        Log::addError("Ovix-Server: Invalid SetExternalAxis message");
        return;
    }
    if (count <= 16) {
        if (axisCount != 0) {
            Log::addError("Ovix-Server: Invalid SetExternalAxis message");
            return;
        }
        Log::addInfo("Ovix-Server: Clearing external axes");
        if (RobotMaster::ExternalSlotCount(robot.GetExternalAxes()) > 0) {
            robot.ClearExternalAxes();
            SendAxisConfig();
            SaveProjectConfig();
        }
        return;
    }
    Hardware::ExternalAxis axis;
    axis.number = number;
    std::string name = file;
    if (name == "na") {
        name.clear();
    } else {
        std::replace(name.begin(), name.end(), '\\', '/');
    }
    if (!name.empty()) {
        Log::addError("Ovix-Server: Configuration file for external axis is not supported anymore");
    }
    axis.type = name;
    axis.kinematic = Hardware::ExternalAxis::KinematicFromString(kinematic);
    axis.jointMode = Hardware::ExternalAxis::MotionModeFromString(mode);
    axis.canId = canId;
    axis.gearScale = gearScale;
    axis.minimum = minimum;
    axis.maximum = maximum;
    axis.maxVelocity = velocity;
    axis.acceleration = acceleration;
    axis.accelerationIncrement = increment;
    axis.directionAngleToY = DirectionAngleToY(angle);
    axis.lz0 = lz0;
    axis.direction = direction;
    axis.offset = offset;
    axis.temperatureScale = temperatureScale;
    axis.temperatureZero = temperatureZero;
    axis.currentScale = currentScale;
    axis.currentZero = currentZero;
    if (controller[0] != '\0') {
        axis.controllerType = Hardware::ExternalAxis::ControllerTypeFromString(controller);
    } else {
        axis.DetectControllerType();
    }
    // The count is the number of slots the client configures: every present
    // slot at or above it goes, from the highest down (E3 also behind a free E2).
    RobotMaster::ExternalAxes const present = robot.GetExternalAxes();
    for (int slot = static_cast<int>(present.size()) - 1; slot >= axisCount; --slot) {
        if (present[static_cast<std::size_t>(slot)]) {
            robot.RemoveExternalAxis(slot);
        }
    }
    robot.SetExternalAxis(axis);
    SendAxisConfig();
    SaveProjectConfig();
}

void OvixServer::ConfigGetExternalAxes2(ConfigRequest&) {
    RobotMaster const& robot = *m_RobotMaster;
    // Every present slot with its number, all from one copy: an axis removed
    // meanwhile is simply not listed. The count is the number of slots in use
    // (E2 alone: 2), so that a line sent back as SetExternalAxis keeps E2 at E2.
    RobotMaster::ExternalAxes const axes = robot.GetExternalAxes();
    int const count = RobotMaster::ExternalSlotCount(axes);
    if (count < 1) {
        SendToClient("CONFIG ExternalAxis 0 0");
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (!axes[static_cast<std::size_t>(i)]) {
            continue;
        }
        Hardware::ExternalAxis const& a = *axes[static_cast<std::size_t>(i)];
        std::ostringstream out;
        out << "CONFIG ExternalAxis " << count << ' ' << i << ' ' << (a.type.empty() ? "na" : a.type) << ' '
            << Hardware::ExternalAxis::KinematicToString(a.kinematic) << ' '
            << Hardware::ExternalAxis::MotionModeToString(a.jointMode) << ' ' << a.canId << ' ' << a.gearScale << ' '
            << a.minimum << ' ' << a.maximum << ' ' << a.maxVelocity << ' ' << a.acceleration << ' '
            << a.accelerationIncrement << ' ' << a.directionAngleToY << ' ' << a.lz0 << ' ' << a.direction << ' '
            << a.offset << ' ' << a.temperatureScale << ' ' << a.temperatureZero << ' ' << a.currentScale << ' '
            << a.currentZero << ' ' << Hardware::ExternalAxis::ControllerTypeToString(a.controllerType);
        SendToClient(out.str());
    }
}

// --- tool ---

void OvixServer::ConfigGetTool(ConfigRequest&) { SendToolConfig(); }

void OvixServer::SendToolConfig() {
    std::string name = StateSingleton::GetRobotGripperNonTemporary();
    auto project = m_Project.lock();
    bool const buttons = project != nullptr && project->showGripperButtons;
    SendToClient("CONFIG Tool " + (name.empty() ? std::string("none") : name) + " " + TrueFalse(buttons));
}

void OvixServer::ConfigSetTool(ConfigRequest& request) {
    char const* nameToken = request.Next();
    std::string name = nameToken != nullptr ? nameToken : "";
    if (name == "none") {
        name.clear();
    } else {
        std::replace(name.begin(), name.end(), '\\', '/');
    }
    bool const buttons = StringUtils::ParseBool(request.Next(), false);
    // A refused change keeps the buttons' setting too: nothing is saved.
    auto showButtons = [&] {
        if (auto project = m_Project.lock()) {
            project->SetShowGripperButtons(buttons);
        }
    };
    if (name == StateSingleton::GetRobotGripper()) {
        showButtons();
        SendToolConfig();
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Changing tool to '%s'", StringUtils::Excerpt(name));
    try {
        // The tool file is looked up below the tools folder only; a name that
        // leads out of it reads as a missing file.
        std::string const protocol = Kinematic::Tool::Tool::ReadGripperProtocolFromFile(name);
        if (!m_RobotMaster->SetTool(protocol.empty() ? std::string() : name)) {
            // Refused while the arm moves: the tool stays as it is.
            SendToClient("CONFIGERROR Tool arm_moving");
            SendToolConfig();
            return;
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "Failed to change tool configuration: %s",
                                     StringUtils::Excerpt(e.what()));
        m_RobotMaster->SetTool(std::string());
        SendToClient("CONFIGERROR Tool invalid_file");
    }
    showButtons();
    SaveProjectConfig();
    SendToolConfig();
}

// --- referencing program ---

void OvixServer::ConfigGetReferencingProgram(ConfigRequest&) { PublishReferencingProgramConfig(); }

void OvixServer::PublishReferencingProgramConfig() {
    RobotMaster const& robot = *m_RobotMaster;
    SendToClient("CONFIG ReferencingProgram " +
                 (robot.referencingProgram.empty() ? std::string("n/a") : robot.referencingProgram) + " " +
                 TrueFalse(robot.referencingProgramAfterRefAll));
}

void OvixServer::ConfigSetReferencingProgram(ConfigRequest& request) {
    int scannedId = 0;
    char program[512]{};
    char flag[32]{};
    int const count =
        std::sscanf(request.frame, "OVIXSTART %d CONFIG SetReferencingProgram %511s %31s", &scannedId, program, flag);
    if (count == 3) {
        bool const afterRefAll = StringUtils::ToLower(flag) == "true";
        std::string name = program;
        if (name == "n/a") {
            name.clear();
        }
        // The program is a file of the data folder; a name that leads out of it is refused.
        if (!name.empty() && !Filesystem::IsBelow(StateSingleton::m_Instance.rootPath / "Data", name)) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "Ovix-Server: Referencing program \"%s\" refused, it is not below Data",
                                         StringUtils::Excerpt(name));
        } else {
            Log::instance()->addInternal(LogLevel::INFO,
                                         "Ovix-Server: Setting referencing program \"%s\", run after reference all: %s",
                                         StringUtils::Excerpt(name), std::string(TrueFalse(afterRefAll)));
            m_RobotMaster->SetReferencingProgram(name, afterRefAll);
            if (auto project = m_Project.lock()) {
                project->QueueUpdateProjectFile();
            }
        }
    }
    PublishReferencingProgramConfig();
}

// --- virtual box ---

void OvixServer::ConfigGetVBox(ConfigRequest&) { SendVirtualBoxConfig(); }

void OvixServer::SendVirtualBoxConfig() {
    auto const kinematic = m_RobotMaster->PublishedModel();
    if (kinematic == nullptr) {
        return;
    }
    std::ostringstream out;
    out << "CONFIG VBox " << (kinematic->virtualBoxEnabled ? "True" : "False") << ' ' << kinematic->virtualBoxMin.x
        << ' ' << kinematic->virtualBoxMax.x << ' ' << kinematic->virtualBoxMin.y << ' ' << kinematic->virtualBoxMax.y
        << ' ' << kinematic->virtualBoxMin.z << ' ' << kinematic->virtualBoxMax.z;
    SendToClient(out.str());
}

void OvixServer::ConfigSetVBox(ConfigRequest& request) {
    char const* activeToken = request.Next();
    double v[6]{};
    Refusal refusal = Refusal::None;
    for (double& value : v) {
        char const* token = request.Next();
        // The closing word is no number: a box with a missing bound stays as it is.
        if (token == nullptr || std::strcmp(token, "OVIXEND") == 0) {
            return;
        }
        refusal = ValueCheck::First(
            refusal, ValueCheck::ParseNumber(token, -ValueCheck::GeometryBound, ValueCheck::GeometryBound, value));
    }
    // The box bounds Cartesian motion: one that is no number or turned inside
    // out would let the arm anywhere.
    for (int axis = 0; axis < 3 && refusal == Refusal::None; ++axis) {
        refusal = ValueCheck::Limits(v[2 * axis], v[2 * axis + 1], ValueCheck::GeometryBound);
    }
    if (RefuseConfigValue("SetVBox", refusal)) {
        SendVirtualBoxConfig();
        return;
    }
    bool const active = activeToken != nullptr && StringUtils::ToLower(activeToken) == "true";
    DataTypes::Vector3 const minimum(static_cast<float>(v[0]), static_cast<float>(v[2]), static_cast<float>(v[4]));
    DataTypes::Vector3 const maximum(static_cast<float>(v[1]), static_cast<float>(v[3]), static_cast<float>(v[5]));
    m_RobotMaster->SetVirtualBox(active, minimum, maximum);
    Log::instance()->addInternal(LogLevel::INFO,
                                 "Ovix-Server: Changing virtual box configuration: active=%s, x: %.1f - %.1f, y: %.1f - "
                                 "%.1f, z: %.1f - %.1f",
                                 std::string(TrueFalse(active)), v[0], v[1], v[2], v[3], v[4], v[5]);
    SendVirtualBoxConfig();
    SaveProjectConfig();
}

void OvixServer::ReportRobotFileWrite(char const* command, bool written) {
    if (!written) {
        SendToClient(std::string("CONFIGERROR ") + command + " not_saved");
    }
}

bool OvixServer::RefuseConfigValue(char const* command, ValueCheck::Refusal refusal) {
    if (refusal == Refusal::None) {
        return false;
    }
    Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: %s refused, nothing changed: %s",
                                 std::string(command), std::string(ValueCheck::ReasonText(refusal)));
    SendToClient(std::string("CONFIGERROR ") + command + " " + ValueCheck::ReasonWord(refusal));
    return true;
}

// --- referencing offsets ---

void OvixServer::ConfigGetRefOffsets(ConfigRequest& request) { GetReferencingOffsetAsync(request.id); }

void OvixServer::ConfigSetRefOffset(ConfigRequest& request) {
    int scannedId = 0;
    char type = 0;
    int number = 0;
    int offset = 0;
    if (std::sscanf(request.frame, "OVIXSTART %d CONFIG SetRefOffset %c%d %d", &scannedId, &type, &number, &offset) !=
        4) {
        return;
    }
    // The offset is stored in the module as a signed 32-bit count: read whole,
    // so that a number beyond it or with trailing text is refused, not cut.
    request.Next(); // the axis
    long long checked = 0;
    if (RefuseConfigValue("SetRefOffset", ValueCheck::ParseInteger(request.Next(), INT32_MIN, INT32_MAX, checked))) {
        return;
    }
    SetReferencingOffsetAsync(request.id, type, number, static_cast<int>(checked));
}

namespace {

// Why the referencing offsets cannot be read or written now (another worker
// holds them, or the robot is not in normal operation); none where they can.
char const* OffsetRefusal(bool locked) {
    if (!locked) {
        return "BUSY";
    }
    if (StateSingleton::m_Instance.opMode.load() != NORMAL) {
        return "OPERATION_MODE_NOT_SUPPORTED";
    }
    return nullptr;
}

} // namespace

void OvixServer::GetReferencingOffsetAsync(int id) {
    // The worker holds the connection, so it may outlive the command and even
    // the connection's removal from the manager.
    std::thread([self = shared_from_this(), id] {
        std::unique_lock<std::mutex> lock(self->m_ReferencingOffsetMutex, std::try_to_lock);
        self->SendToClient(id, "CONFIG GetRefOffsets " + self->ReadReferencingOffsets(lock.owns_lock()));
    }).detach();
}

std::string OvixServer::ReadReferencingOffsets(bool locked) {
    try {
        if (char const* const refusal = OffsetRefusal(locked)) {
            return refusal;
        }
        auto const protocol = m_RobotMaster->hardwareProtocol;
        int offsets[9]{};
        if (protocol == nullptr || !protocol->GetReferencingOffsets(offsets)) {
            return "FAILED";
        }
        char buffer[160];
        std::snprintf(buffer, sizeof(buffer), "%d %d %d %d %d %d %d %d %d", offsets[0], offsets[1], offsets[2],
                      offsets[3], offsets[4], offsets[5], offsets[6], offsets[7], offsets[8]);
        return buffer;
    } catch (std::exception const& e) {
        LogOvixError("Reading the referencing offsets failed: %s", std::string(e.what()));
        return "FAILED";
    }
}

void OvixServer::SetReferencingOffsetAsync(int id, char type, int number, int offset) {
    std::thread([self = shared_from_this(), id, type, number, offset] {
        std::unique_lock<std::mutex> lock(self->m_ReferencingOffsetMutex, std::try_to_lock);
        self->SendToClient(id, "CONFIG SetRefOffset " +
                                   self->WriteReferencingOffset(lock.owns_lock(), type, number, offset));
    }).detach();
}

std::string OvixServer::WriteReferencingOffset(bool locked, char type, int number, int offset) {
    try {
        if (char const* const refusal = OffsetRefusal(locked)) {
            return refusal;
        }
        auto const protocol = m_RobotMaster->hardwareProtocol;
        if (protocol == nullptr) {
            return "FAILED";
        }
        std::shared_ptr<Hardware::AxisModule> module;
        try {
            unsigned const index = static_cast<unsigned>(number - 1);
            if (number < 1) {
                throw std::out_of_range("axis number below 1");
            }
            switch (type) {
            case 'A':
            case 'a':
                module = protocol->GetRobotAxis(index);
                break;
            case 'E':
            case 'e':
                module = protocol->GetExternalAxis(index);
                break;
            case 'P':
            case 'p':
                module = protocol->GetPlatformAxis(index);
                break;
            case 'T':
            case 't':
                module = protocol->GetToolAxis(index);
                break;
            default:
                break;
            }
        } catch (std::out_of_range const&) {
            return "IDX_OUT_OF_RANGE";
        }
        if (module == nullptr) {
            return "INVALID_TYPE";
        }
        module->ResetReferencingOffset();
        return protocol->SetReferencingOffset(module, offset) ? "SUCCESS" : "FAILED";
    } catch (std::exception const& e) {
        LogOvixError("Setting a referencing offset failed: %s", std::string(e.what()));
        return "FAILED";
    }
}

} // namespace Tarvik

namespace Tarvik {

// --- PLC interface ---

namespace {

// The sixteen channel numbers of the PLC interface in the order of the wire format.
std::array<std::atomic<int32_t>*, 16> PLCChannels(StateSingleton& s) {
    return {&s.EnableNumber,
            &s.RequestReferenceNumber,
            &s.PlayNumber,
            &s.NoFaultNumber,
            &s.ProgramRunningNumber,
            &s.RobotIsReferenced,
            &s.PauseNumber,
            &s.AltStartNumber,
            &s.AltStopNumber,
            &s.StartMissionNumber,
            &s.ShutdownNumber,
            &s.AddJointNumber,
            &s.AddLinearNumber,
            &s.FaultNumber,
            &s.ProgramNotRunningNumber,
            &s.MissionRunningNumber};
}

// The numbers as the control cycle, which reads and writes them, holds them:
// read there.
std::array<int32_t, 16> ReadPLCChannels(RobotMaster& robot, std::array<std::atomic<int32_t>*, 16> const& channels) {
    std::array<int32_t, 16> values{};
    robot.RunOnCycle("GetPLCInterface", [&] {
        for (std::size_t i = 0; i < channels.size(); ++i) {
            values[i] = *channels[i];
        }
    });
    return values;
}

} // namespace

void OvixServer::ConfigGetPLCInterface(ConfigRequest&) {
    // The control cycle reads and writes the numbers: they are read there.
    std::array<int32_t, 16> const values = ReadPLCChannels(*m_RobotMaster, PLCChannels(StateSingleton::m_Instance));
    std::string line = "CONFIG PLCInterface";
    for (int32_t const value : values) {
        line += " " + std::to_string(value);
    }
    SendToClient(std::move(line));
}

void OvixServer::ConfigSetPLCInterface(ConfigRequest& request) {
    Log::addInfo("Ovix-Server: Setting PLC interface numbers");
    std::array<std::atomic<int32_t>*, 16> const channels = PLCChannels(StateSingleton::m_Instance);
    // A number the frame does not carry stays as it is; the control cycle,
    // which reads them, changes them between two of its ticks.
    std::array<int32_t, 16> const stored = ReadPLCChannels(*m_RobotMaster, channels);
    // Read wide, so that a number beyond int is refused instead of wrapping.
    std::array<long long, 16> wide{};
    std::copy(stored.begin(), stored.end(), wide.begin());
    int scannedId = 0;
    std::sscanf(request.frame,
                "OVIXSTART %d CONFIG SetPLCInterface %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld %lld "
                "%lld %lld %lld",
                &scannedId, &wide[0], &wide[1], &wide[2], &wide[3], &wide[4], &wide[5], &wide[6], &wide[7], &wide[8],
                &wide[9], &wide[10], &wide[11], &wide[12], &wide[13], &wide[14], &wide[15]);
    // Each number is an input or output channel (0 to 63), or -1 for none.
    for (long long channel : wide) {
        if (RefuseConfigValue("SetPLCInterface", ValueCheck::InRange(channel, -1LL, 63LL))) {
            return;
        }
    }
    std::array<int32_t, 16> v{};
    std::copy(wide.begin(), wide.end(), v.begin());
    m_RobotMaster->RunOnCycle("SetPLCInterface", [&] {
        for (std::size_t i = 0; i < channels.size(); ++i) {
            *channels[i] = v[i];
        }
    });
    SaveProjectConfig();
}

void OvixServer::ConfigGetPLCInterfaceEnabled(ConfigRequest&) {
    StateSingleton const& state = StateSingleton::m_Instance;
    bool active = false;
    bool autoConnect = false;
    m_RobotMaster->RunOnCycle("GetPLCInterfaceEnabled", [&] {
        active = state.PLCActive;
        autoConnect = state.PLCAutoConnect;
    });
    SendToClient(std::string("CONFIG PLCInterfaceEnabled ") + (active ? "True" : "False") + " " +
                 (autoConnect ? "True" : "False"));
}

void OvixServer::ConfigSetPLCInterfaceEnabled(ConfigRequest& request) {
    char const* enabledToken = request.Next();
    bool const enabled = enabledToken != nullptr && std::strcmp(enabledToken, "True") == 0;
    Log::addInfo(enabled ? "Ovix-Server: Setting PLC interface enabled"
                         : "Ovix-Server: Setting PLC interface disabled");
    char const* autoToken = request.Next();
    bool const autoConnect = autoToken != nullptr && std::strcmp(autoToken, "True") == 0;
    Log::addInfo(autoConnect ? "Ovix-Server: Setting PLC interface auto connect"
                             : "Ovix-Server: Setting PLC interface no auto connect");
    m_RobotMaster->RunOnCycle("SetPLCInterfaceEnabled", [&] {
        StateSingleton::m_Instance.PLCActive = enabled;
        StateSingleton::m_Instance.PLCAutoConnect = autoConnect;
    });
    SaveProjectConfig();
}

// --- PLC triggers ---

void OvixServer::ConfigGetPLCTriggers(ConfigRequest&) {
    std::vector<PLCTrigger::PLCInterfaceTrigger> const triggers = m_RobotMaster->GetPLCTriggers();
    if (triggers.empty()) {
        SendToClient("CONFIG PLCTrigger 0 0");
        return;
    }
    std::size_t const count = triggers.size();
    for (std::size_t i = 0; i < count; ++i) {
        PLCTrigger::PLCInterfaceTrigger const& t = triggers[i];
        if (t.fileName.find(' ') != std::string::npos) {
            continue; // would not read back as one word; the index still counts it
        }
        std::ostringstream out;
        out << "CONFIG PLCTrigger " << i << ' ' << count << ' ' << (t.active ? "True" : "False") << ' '
            << (t.signalType == PLCTrigger::PLCInterfaceTrigger::DIn ? "DIn" : "GSig") << ' ' << t.channel << ' '
            << (t.targetType == PLCTrigger::PLCInterfaceTrigger::Program ? "Program" : "Mission") << ' '
            << (t.fileName.empty() ? std::string("none") : t.fileName);
        SendToClient(out.str());
    }
}

void OvixServer::ConfigClearPLCTriggers(ConfigRequest&) {
    m_RobotMaster->ClearPLCTriggers();
    Log::addInfo("Ovix-Server: PLC triggers cleared");
}

void OvixServer::ConfigAddPLCTrigger(ConfigRequest& request) {
    char const* tokens[5]{};
    for (char const*& token : tokens) {
        token = request.Next();
        // The closing word is no argument: a trigger named after it could
        // never be listed or started.
        if (token == nullptr || std::strcmp(token, "OVIXEND") == 0) {
            Log::addError("Ovix-Server: Received incomplete AddPLCTrigger message");
            return;
        }
    }
    using Trigger = PLCTrigger::PLCInterfaceTrigger;
    bool const active = StringUtils::ToLower(tokens[0]) == "true";
    Trigger::SignalType const signal = StringUtils::ToLower(tokens[1]) == "din" ? Trigger::DIn : Trigger::GSig;
    long long channel = 0;
    if (RefuseConfigValue("AddPLCTrigger",
                          ValueCheck::ParseInteger(tokens[2], 0, Trigger::HighestChannel(signal), channel))) {
        return;
    }
    Trigger::TargetType const target =
        StringUtils::ToLower(tokens[3]) == "program" ? Trigger::Program : Trigger::Mission;
    std::string file = tokens[4];
    if (file == "none") {
        file.clear();
    }
    Trigger const trigger(active, signal, static_cast<int>(channel), target, file);
    // The trigger starts a file of the programs or missions folder; a name
    // that leads out of it is refused.
    std::filesystem::path const folder =
        StateSingleton::m_Instance.rootPath / "Data" / (target == Trigger::Program ? "Programs" : "Missions");
    if (!trigger.fileName.empty() && !Filesystem::IsBelow(folder, trigger.fileName)) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: PLC-Trigger refused, file '%s' is not below %s",
                                     StringUtils::Excerpt(trigger.fileName), folder.filename().string());
        return;
    }
    m_RobotMaster->AddPLCTrigger(trigger);
    SaveProjectConfig();
    Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: PLC-Trigger added: %s",
                                 StringUtils::Excerpt(trigger.ToString()));
}

// --- program default state ---

void OvixServer::ConfigGetProgramDefaultState(ConfigRequest&) { SendProgramDefaultState(); }

void OvixServer::SendProgramDefaultState() {
    SendToClient(std::string("CONFIG ProgramDefaultState ") + (m_RobotMaster->ipo.stopOnError ? "1" : "0"));
}

void OvixServer::ConfigSetProgramDefaultState(ConfigRequest& request) {
    char const* token = request.Next();
    bool const stop = token != nullptr && std::strtol(token, nullptr, 10) != 0;
    Log::addInfo(stop ? "Ovix-Server: Program default state set to STOP"
                      : "Ovix-Server: Program default state set to PAUSE");
    if (m_RobotMaster->ipo.stopOnError == stop) {
        return;
    }
    m_RobotMaster->ipo.stopOnError = stop;
    SaveProjectConfig();
    SendProgramDefaultState();
}

} // namespace Tarvik
