// The CONFIG group of one Ovix connection: reading and changing the robot's
// axes, IO modules, output defaults, IO names and visibility, limits and
// geometry, tool, virtual box, brake, external axes, referencing, the PLC
// interface and its triggers, the program default state and the project
// settings of the client's view.
//
// CONFIG commands answer only with "CONFIG ..." lines (or "CONFIGERROR");
// failures show in the log. Every command that changes the configuration is
// refused for a passive client: it ends like an unknown command word, with no
// reply and no log line. A setter whose frame carries only some of its values
// keeps the stored values of the others.

#include "interface/OvixServer.h"

#include "app/ProjectManager.h"
#include "app/StateSingleton.h"
#include "foundation/StringUtils.h"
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

// Arguments of one CONFIG command.
struct OvixServer::ConfigRequest {
    char const* frame;
    int id;
    char*& cursor;
    // The next token of the frame (its closing word included); null when none is left.
    char const* Next() { return NextToken(cursor); }
};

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
            return; // a passive client's setter counts as an unknown word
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
    int ids[10]{};
    int const count = std::sscanf(
        request.frame, "OVIXSTART %d CONFIG SetDIOModules %d %d %d %d %d %d %d %d %d %d OVIXEND", &scannedId, &ids[0],
        &ids[1], &ids[2], &ids[3], &ids[4], &ids[5], &ids[6], &ids[7], &ids[8], &ids[9]);
    if (count <= 0) {
        Log::addError("Ovix-Server: Received SetDIOModules request but could not parse parameters");
        return;
    }
    std::vector<RobotMaster::DIOModuleConfiguration> modules;
    std::string text;
    for (int i = 0; i < count - 1; ++i) {
        if (ids[i] < 1) {
            break; // the list ends at the first identifier below 1
        }
        char buffer[48];
        std::snprintf(buffer, sizeof(buffer), " %d (0x%x)", ids[i], static_cast<unsigned>(ids[i]));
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
    DOutTargetState* const targets[4] = {robot.dOutResetStates, robot.dOutResetStates + 32, robot.dOutErrorStates,
                                         robot.dOutErrorStates + 32};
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
    // The new states are complete before any of them is stored.
    for (int w = 0; w < 4; ++w) {
        if (present[w]) {
            std::copy(std::begin(next[w]), std::end(next[w]), targets[w]);
        }
    }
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

} // namespace

void OvixServer::SendInputNames() {
    if (auto project = m_Project.lock()) {
        std::string line;
        {
            std::lock_guard lock(project->updateMutex);
            line = NamesLine("CONFIG InputNames", project->inputNames);
        }
        SendToClient(std::move(line));
    }
}

void OvixServer::SendOutputNames() {
    if (auto project = m_Project.lock()) {
        std::string line;
        {
            std::lock_guard lock(project->updateMutex);
            line = NamesLine("CONFIG OutputNames", project->outputNames);
        }
        SendToClient(std::move(line));
    }
}

void OvixServer::SendGlobalSignalNames() {
    if (auto project = m_Project.lock()) {
        std::string line;
        {
            std::lock_guard lock(project->updateMutex);
            line = NamesLine("CONFIG GSigNames", project->gsigNames);
        }
        SendToClient(std::move(line));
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

void OvixServer::ConfigSetDIOVisibility(ConfigRequest& request) {
    int scannedId = 0;
    uint64_t inputs = 0;
    uint64_t outputs = 0;
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetDIOVisibility %16" SCNx64 " %16" SCNx64,
                                  &scannedId, &inputs, &outputs);
    auto project = m_Project.lock();
    if (project != nullptr && count == 3) {
        project->SetDIOVisibility(inputs, outputs);
    }
    SendDIOVisibility();
}

void OvixServer::ConfigSetGSigVisibility(ConfigRequest& request) {
    int scannedId = 0;
    uint64_t high = 0;
    uint64_t low = 0;
    int const count = std::sscanf(request.frame, "OVIXSTART %d CONFIG SetGSigVisibility %16" SCNx64 " %16" SCNx64,
                                  &scannedId, &high, &low);
    auto project = m_Project.lock();
    if (project != nullptr && count == 3) {
        project->SetGSigVisibility(high, low);
    }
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
