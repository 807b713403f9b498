// The CMD commands for programs, logic programs, missions and persistent
// variables: load, start, pause, stop and delete them, start at a command or
// with an offset, read what is loaded, choose the replay mode, edit the
// persistent variables, start the initial mapping run and save the
// configuration. Everything that acts is refused for a passive client; a
// command whose callee refuses answers with the error reply.

#include "interface/OvixServer.h"

#include "project/ProjectManager.h"
#include "foundation/StringUtils.h"
#include "motion/RobotMaster.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using Programs::IPO;

// A name scanned where the client gave none: the end word.
bool IsEndWord(char const* token) { return std::strcmp(token, "OVIXEND") == 0; }

std::string Lowered(char const* text) {
    std::string out = text;
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// The commands of this unit; `true` marks those that only the active client may give.
struct Keyword {
    char const* word;
    bool gated;
};
constexpr Keyword ProgramKeywords[] = {
    {"SaveConfig", true},
    {"ProgramReplayMode", true},
    {"StartProgram", true},
    {"StartProgramWithOffset", true},
    {"PauseProgram", true},
    {"StopProgram", true},
    {"DeleteProgram", true},
    {"DeleteLogicProgram", true},
    {"DeleteProgramFromFileSystem", true},
    {"ResetUserVars", true},
    {"DeleteVariable", true},
    {"ChangeNumVariable", true},
    {"ChangePosVariable", true},
    {"ChangeVariableName", true},
    {"CreateNewVariable", true},
    {"GetProgramInfo", false},
    {"GetLogicProgramInfo", false},
    {"LoadMission", true},
    {"LoadProgram", true},
    {"LoadLogicProgram", true},
    {"DeleteMission", true},
    {"StartAt", true},
    {"StartInitMapRun", true},
};

// "<main> <active> <command count> <current index>" of an interpreter.
std::string ProgramInfo(IPO const& ipo) {
    auto orNone = [](std::string const& name) { return name.empty() ? std::string("none") : name; };
    std::string main = ipo.GetMainProgramFile();
    std::string active;
    int count = 0;
    try {
        active = ipo.GetActiveProgramFile();
        count = ipo.GetActiveProgramCommandCount();
    } catch (std::out_of_range const&) {
        // The program list changed under the query: nothing active.
        active.clear();
        count = 0;
    }
    return orNone(main) + " " + orNone(active) + " " + std::to_string(count) + " " +
           std::to_string(ipo.GetCurrentCommandIdx());
}

// The program runs, or brakes to a stop: a start changes nothing of it.
bool RunsOn(IPO const& ipo) { return ipo.GetRunState() == IPO::RUNNING && !ipo.IsBrakingToPause(); }

} // namespace

bool OvixServer::HandleCmdProgram(char const* frame, int id, char*& cursor, std::string const& command) {
    auto const keyword = std::find_if(std::begin(ProgramKeywords), std::end(ProgramKeywords),
                                      [&](Keyword const& k) { return command == k.word; });
    if (keyword == std::end(ProgramKeywords)) {
        return false;
    }
    if (keyword->gated && m_Passive.load()) {
        SendCmdError(id, PassiveRefusal);
        return true;
    }
    // Every command that acts on the programs, the missions or the stored
    // variables waits until the start-up has put the project's there, so
    // that it is carried out after it and not undone by it.
    if (keyword->gated && !WaitForStartup(id)) {
        return true;
    }
    RobotMaster& robot = *m_RobotMaster;
    IPO& ipo = robot.ipo;
    Programs::ProgramMemory& memory = robot.programMemory;
    int scannedId = 0;
    char name[512]{};

    if (command == "SaveConfig") {
        auto project = m_Project.lock();
        if (project == nullptr) {
            SendCmdError(id, "project manager not available");
            return true;
        }
        Log::addInfo("Ovix-Server: Saving configuration on request");
        // The answer says the file holds the changes: a write another thread
        // has begun is waited for, not skipped.
        if (!project->UpdateConfigurationWaiting(m_RobotMaster)) {
            SendCmdError(id, "project file not saved");
            return true;
        }
        SendCmdAck(id);
    } else if (command == "ProgramReplayMode") {
        int mode = 0;
        if (std::sscanf(frame, "OVIXSTART %d CMD ProgramReplayMode %i OVIXEND", &scannedId, &mode) < 2) {
            return true;
        }
        static char const* const Names[] = {"Single", "Repeat", "Step"};
        if (mode < 0 || mode > 2) {
            Log::addError("Ovix-Server: Replay Mode not recongnized!");
            SendCmdError(id, "invalid replay mode");
            return true;
        }
        Log::addInfo(std::string("Ovix-Server: Replay Mode set to ") + Names[mode]);
        // Answered once the main loop has set the mode, so that whatever the
        // client does after the answer (a save of the project) sees it.
        PendingCommand pending;
        pending.code = 7 + mode;
        pending.parameter = mode;
        pending.answerWhenDone = true;
        pending.messageId = id;
        std::string const refusal = QueuePendingCommand(pending);
        if (!refusal.empty()) {
            SendCmdError(id, StringUtils::Excerpt(refusal));
        }
    } else if (command == "StartProgram") {
        // The offsets of a program that runs on stay as they are.
        if (!RunsOn(ipo)) {
            ipo.OffsetReset();
        }
        std::string const refusal = robot.StartProgram();
        if (refusal.empty()) {
            SendCmdAck(id);
        } else {
            SendCmdError(id, "can not start program, " + refusal);
        }
    } else if (command == "StartProgramWithOffset") {
        std::array<float, 9> joint{};
        std::array<float, 6> cart{};
        std::sscanf(frame,
                    "OVIXSTART %d CMD StartProgramWithOffset %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f OVIXEND",
                    &scannedId, &joint[0], &joint[1], &joint[2], &joint[3], &joint[4], &joint[5], &joint[6], &joint[7],
                    &joint[8], &cart[0], &cart[1], &cart[2], &cart[3], &cart[4], &cart[5]);
        if (!RunsOn(ipo)) {
            ipo.OffsetSet(joint, cart);
        }
        std::string const refusal = robot.StartProgram();
        if (refusal.empty()) {
            SendCmdAck(id);
        } else {
            SendCmdError(id, "can not start program, " + refusal);
        }
    } else if (command == "PauseProgram") {
        robot.PauseProgram(IPO::USER);
        SendCmdAck(id);
    } else if (command == "StopProgram") {
        robot.StopProgram(IPO::USER);
        SendCmdAck(id);
    } else if (command == "DeleteProgram") {
        robot.DeleteProgram();
        SaveProjectConfig();
        SendCmdAck(id);
    } else if (command == "DeleteLogicProgram") {
        robot.DeleteLogicProgram();
        SaveProjectConfig();
        SendCmdAck(id);
    } else if (command == "DeleteProgramFromFileSystem") {
        // The name is the rest of the frame, blanks included; one that
        // cannot be taken whole deletes nothing.
        std::string reason;
        std::string const program = CommandArguments(frame, reason);
        if (reason.empty()) {
            reason = FileNameRefusal(program);
        }
        if (reason.empty() && ipo.DeleteProgramFile(program, &reason)) {
            SendCmdAck(id);
        } else {
            SendCmdError(id, "Could not delete program: " + reason);
        }
    } else if (command == "ResetUserVars") {
        memory.DeleteAllPersistentVariables();
        SendCmdAck(id);
    } else if (command == "DeleteVariable") {
        if (std::sscanf(frame, "OVIXSTART %d CMD DeleteVariable %511s OVIXEND", &scannedId, name) < 2 ||
            IsEndWord(name)) {
            SendCmdError(id, "incomplete command");
            return true;
        }
        std::string const variable = Lowered(name);
        bool const existed = memory.HasVariable(variable);
        memory.DeletePersistentVariable(variable);
        if (!existed || memory.HasVariable(variable)) {
            SendCmdError(id, "could not delete variable");
        } else {
            SendCmdAck(id);
        }
    } else if (command == "ChangeNumVariable") {
        double value = 0.0;
        if (std::sscanf(frame, "OVIXSTART %d CMD ChangeNumVariable %511s %lf", &scannedId, name, &value) < 3) {
            Log::addError("Could not change number variable: incomplete command");
            SendCmdError(id, "incomplete command");
            return true;
        }
        std::string const variable = Lowered(name);
        if (!std::isfinite(value)) {
            SendCmdError(id, "value is not a finite number");
        } else if (!memory.ChangeNumVariable(variable, value)) {
            SendCmdError(id, "no variable " + StringUtils::Excerpt(variable));
        } else {
            SendCmdAck(id);
        }
    } else if (command == "ChangePosVariable") {
        std::array<float, 15> v{};
        int const fields =
            std::sscanf(frame, "OVIXSTART %d CMD ChangePosVariable %511s %f %f %f %f %f %f %f %f %f %f %f %f %f %f %f",
                        &scannedId, name, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &v[9], &v[10],
                        &v[11], &v[12], &v[13], &v[14]);
        if (fields != 17) {
            Log::addError("Could not change position variable: incomplete command");
            SendCmdError(id, "incomplete command");
            return true;
        }
        std::string const variable = Lowered(name);
        if (!std::all_of(v.begin(), v.end(), [](float value) { return std::isfinite(value); })) {
            SendCmdError(id, "values are not finite numbers");
        } else if (!memory.ChangePositionVariable(variable, v)) {
            SendCmdError(id, "no variable " + StringUtils::Excerpt(variable));
        } else {
            SendCmdAck(id);
        }
    } else if (command == "ChangeVariableName") {
        char newName[512]{};
        if (std::sscanf(frame, "OVIXSTART %d CMD ChangeVariableName %511s %511s", &scannedId, name, newName) < 3 ||
            IsEndWord(newName)) {
            SendCmdError(id, "incomplete command");
            return true;
        }
        std::string const refusal = memory.ChangeVariableName(Lowered(name), Lowered(newName));
        if (refusal.empty()) {
            SendCmdAck(id);
        } else {
            SendCmdError(id, StringUtils::Excerpt(refusal));
        }
    } else if (command == "CreateNewVariable") {
        // The word names the kind of the new variable: Position or Number.
        if (std::sscanf(frame, "OVIXSTART %d CMD CreateNewVariable %511s", &scannedId, name) < 2 || IsEndWord(name)) {
            SendCmdError(id, "incomplete command");
            return true;
        }
        std::string const kind = name;
        if (kind != "Number" && kind != "Position") {
            SendCmdError(id, "unknown kind of variable " + StringUtils::Excerpt(kind) + ", Number or Position");
            return true;
        }
        memory.AddNewPersistentVariable(kind);
        SendCmdAck(id);
    } else if (command == "GetProgramInfo") {
        SendToClient("INFO ProgramInfo " + ProgramInfo(ipo));
    } else if (command == "GetLogicProgramInfo") {
        SendToClient("INFO LogicProgramInfo " + ProgramInfo(robot.ipoLogic));
    } else if (command == "LoadMission") {
        // The name is the rest of the frame, as for a program: the whole of
        // it is loaded, or nothing is, and the mission loaded before stays.
        std::string refusal;
        std::string const entry = CommandArguments(frame, refusal);
        if (refusal.empty()) {
            refusal = FileNameRefusal(entry);
        }
        if (!refusal.empty()) {
            LogOvixError("Could not load mission: %s", refusal);
            SendCmdError(id, "could not load mission: " + refusal);
            return true;
        }
        Log::instance()->addInternal(LogLevel::INFO, "IPOPltf: Loading program %s", StringUtils::Excerpt(entry));
        // Read on this thread; why a mission is not loaded is also logged.
        std::string failure;
        robot.ipoPltf.LoadProgramSynchronous(entry, false, &failure);
        if (!failure.empty()) {
            SendCmdError(id, "could not load mission: " + failure);
            return true;
        }
        robot.StopMission(ProgramsPltf::IPOPltf::USER);
        SaveProjectConfig();
        SendCmdAck(id);
    } else if (command == "LoadProgram") {
        // The name is the rest of the frame: the whole of it is loaded, or
        // nothing is, and the program loaded before stays.
        std::string refusal;
        std::string const entry = CommandArguments(frame, refusal);
        if (refusal.empty()) {
            refusal = FileNameRefusal(entry);
        }
        if (!refusal.empty()) {
            LogOvixError("Could not load program: %s", refusal);
            SendCmdError(id, "could not load program: " + refusal);
            return true;
        }
        if (entry.back() == '/') {
            ipo.LoadDirectoryOrProgram(entry); // the browser's folder
            SendCmdAck(id);
            return true;
        }
        // Why is logged, and a file that does not read is also reported as an event.
        std::string const failure = ipo.LoadProgramWithReason(entry);
        if (!failure.empty()) {
            SendCmdError(id, "could not load program: " + failure);
            return true;
        }
        robot.StopProgram(IPO::USER);
        SaveProjectConfig();
        SendCmdAck(id);
    } else if (command == "LoadLogicProgram") {
        // The name is the rest of the frame; a name the loader would refuse
        // is refused here with its reason, before the logic program stops.
        std::string refusal;
        std::string const entry = CommandArguments(frame, refusal);
        if (refusal.empty()) {
            refusal = FileNameRefusal(entry);
        }
        if (refusal.empty() && entry.find(' ') != std::string::npos) {
            refusal = "whitespace in file name not allowed";
        }
        if (!refusal.empty()) {
            LogOvixError("Could not load logic program: %s", refusal);
            SendCmdError(id, "could not load logic program: " + refusal);
            return true;
        }
        Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Loading logic program %s",
                                     StringUtils::Excerpt(entry));
        robot.LoadLogicProgramAndStartAsync(entry, IPO::USER);
        SaveProjectConfig();
        SendCmdAck(id);
    } else if (command == "DeleteMission") {
        robot.DeleteMission();
        SaveProjectConfig();
        SendCmdAck(id);
    } else if (command == "StartAt") {
        int index = 0;
        if (std::sscanf(frame, "OVIXSTART %d CMD StartAt %511s %d", &scannedId, name, &index) < 3) {
            SendCmdError(id, "invalid command");
            return true;
        }
        int accepted = 0;
        try {
            accepted = ipo.StartAt(name, index, true);
        } catch (std::runtime_error const& e) {
            SendCmdError(id, e.what());
            return true;
        }
        if (accepted == 0) {
            SendCmdError(id, "could not start at command");
        } else {
            SendCmdAck(id);
        }
    } else if (command == "StartInitMapRun") {
        CmdStartInitMapRun(id, cursor);
    }
    return true;
}

void OvixServer::CmdStartInitMapRun(int id, char*& cursor) {
    char* token = strtok_r(nullptr, " ", &cursor);
    auto atEnd = [](char const* t) { return t == nullptr || std::strncmp(t, "OVIXEND", 7) == 0; };
    long count = -1;
    std::vector<float> values;
    if (!atEnd(token)) {
        count = std::strtol(token, nullptr, 10);
        for (token = strtok_r(nullptr, " ", &cursor); !atEnd(token); token = strtok_r(nullptr, " ", &cursor)) {
            values.push_back(static_cast<float>(std::strtod(token, nullptr)));
        }
    }
    if (static_cast<long>(values.size() / 6) != count) {
        Log::addWarn("OvixServer: Received invalid InitMapRun message.");
        return;
    }
    std::vector<DataTypes::Pose> stations;
    std::vector<DataTypes::Pose> alignments;
    std::size_t const half = static_cast<std::size_t>(count) * 3;
    for (std::size_t i = 0; i + 2 < 2 * half; i += 3) {
        DataTypes::Pose pose;
        pose.x = values[i];
        pose.y = values[i + 1];
        pose.heading = values[i + 2];
        (i < half ? stations : alignments).push_back(pose);
    }
    ProgramsPltf::IPOPltf& mission = m_RobotMaster->ipoPltf;
    mission.InitializeMapWithStations(stations, alignments, "TestName");
    if (mission.Start()) {
        SendCmdAck(id);
    } else {
        SendCmdError(id, "could not start mission");
    }
}

} // namespace Tarvik
