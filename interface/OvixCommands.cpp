// The command interpreter of one Ovix connection: the group table, the
// ALIVEJOG group and the CMD group's robot-state, IO and motion-mode
// commands. Every command that acts on the robot, its IO or the global
// signals is refused for a passive client with an error reply; queries
// answer every client.

#include "interface/OvixServer.h"

#include "foundation/StringUtils.h"
#include "foundation/ValueCheck.h"
#include "motion/RobotMaster.h"
#include "state/StateSingleton.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {

namespace {

using Logging::LogLevel;

constexpr char const* PassiveReason = "client is passive";

// Compares over the keyword's length only, so a longer word such as "CMDX" also matches "CMD".
bool StartsWith(char const* word, char const* keyword) {
    return std::strncmp(word, keyword, std::strlen(keyword)) == 0;
}

// Continues the strtok_r scan that ParseMessage began. The cursor is passed by reference, so each
// word is consumed once, whichever handler takes it; runs of blanks count as one separator and the
// end of the text gives nullptr.
char* NextToken(char*& cursor) { return strtok_r(nullptr, " ", &cursor); }

// The lambda takes an unsigned char because std::tolower is undefined for negative values, which a
// plain char above 127 can have.
std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

} // namespace

// Reads the start word and id, then hands the frame to the handler of its group. Handlers get two
// views: the untouched frame for their sscanf patterns and the cursor into a tokenized copy for
// reading word by word. The frame must be zero-terminated behind its length bytes, since sscanf
// reads it as a string.
void OvixServer::ParseMessage(char const* message, int length) {
    if (message == nullptr || length < 0) {
        return;
    }
    // strtok_r writes zero bytes over the blanks, so it works on a copy; the extra byte holds the
    // terminator.
    std::vector<char> copy(static_cast<std::size_t>(length) + 1, '\0');
    std::memcpy(copy.data(), message, static_cast<std::size_t>(length));
    copy[static_cast<std::size_t>(length)] = '\0';
    std::string currentToken;
    try {
        char* cursor = nullptr;
        char* token = strtok_r(copy.data(), " ", &cursor); // the start word
        int id = 0;
        // Without a readable id there is nothing to address a reply to, so such a frame is dropped
        // silently.
        if (token == nullptr || std::sscanf(message, "OVIXSTART %d", &id) != 1) {
            return;
        }
        if (std::memchr(message, '\0', static_cast<std::size_t>(length)) != nullptr) {
            // The text after a zero byte would be lost to every handler: the
            // frame would run as less than the client sent.
            LogOvixWarn("Refused message %d: it contains a zero byte", id);
            SendCmdError(id, "message contains a zero byte");
            return;
        }
        NextToken(cursor); // the id
        char* group = NextToken(cursor);
        currentToken = group != nullptr ? group : "";
        // The groups are tried in order and mostly by prefix, but CONFIG must match as a whole
        // word: "CONFIGX" goes on to HandleFurtherGroups. A new group whose name begins with one
        // of these prefixes has to be tested before it.
        if (group != nullptr && StartsWith(group, "ALIVEJOG")) {
            HandleAliveJog(message);
        } else if (group != nullptr && StartsWith(group, "CMD")) {
            HandleCmd(message, id, cursor, currentToken);
        } else if (group != nullptr && std::strcmp(group, "CONFIG") == 0) {
            HandleConfig(message, id, cursor, currentToken);
        } else if (group != nullptr && StartsWith(group, "VAR")) {
            HandleVar(message, id, cursor, currentToken);
        } else if (group != nullptr && StartsWith(group, "PROG")) {
            HandleProg(message, id, cursor, currentToken);
        } else if (group == nullptr || !HandleFurtherGroups(group, message, length, id, cursor, currentToken)) {
            LogOvixWarn("Ovix message read but not parsed: %s: %s", StringUtils::Excerpt(currentToken),
                        StringUtils::Excerpt(message));
        }
    } catch (std::exception const& e) {
        LogOvixError("Exception while parsing message of type '%s': %s", StringUtils::Excerpt(currentToken),
                     StringUtils::Excerpt(e.what()));
        // The caller gets a plain exception without the text; the reason is in the log line above
        // only.
        throw std::exception();
    }
}

void OvixServer::HandleAliveJog(char const* frame) {
    int id = 0;
    {
        // All nine values are written under one lock, so a reader holding the same mutex does not
        // see half of a frame. The lock is released before the watchdog is reset.
        std::lock_guard lock(m_JogMutex);
        float* j = m_JogValues;
        std::sscanf(frame, "OVIXSTART %d ALIVEJOG %f %f %f %f %f %f %f %f %f OVIXEND", &id, &j[0], &j[1], &j[2], &j[3],
                    &j[4], &j[5], &j[6], &j[7], &j[8]);
    }
    ResetWatchdog();
}

// Polls every 10 ms until the joints are measured, a motion or bus refusal appears, the bus is
// down, a stop is requested or enableWaitForJoints has passed. It does not report which of these
// ended the wait, so the caller has to ask for the refusals afterwards. The lock comes back in the
// state in which it was passed, held or not.
void OvixServer::WaitForTheJoints(std::unique_lock<std::mutex>& actingLock) {
    RobotMaster& robot = *m_RobotMaster;
    // Nothing comes of waiting once an attempt to open the bus has failed.
    auto const busDown = [&] {
        // A missing protocol does not count as a bus that is down; then one of the other
        // conditions or the time limit ends the wait.
        return !robot.IsBusComingUp() && robot.hardwareProtocol != nullptr &&
               !robot.hardwareProtocol->GetConnectionStatus();
    };
    auto const waiting = [&] {
        return !robot.jointsMeasured && robot.GetMotionRefusal().empty() && robot.GetBusRefusal().empty() &&
               !busDown() && !m_StopRequest;
    };
    // With nothing to wait for, the lock is never let go and the command stays in one piece.
    if (!waiting()) {
        return;
    }
    // The lock is given up while sleeping so that another client's Disable, for example, gets
    // through. The robot's state may therefore differ once the lock is taken again.
    bool const relock = actingLock.owns_lock();
    if (relock) {
        actingLock.unlock();
    }
    // Lives until the function returns, so it also spans the time spent getting the lock back.
    CommandWait const wait(*this);
    // The steady clock keeps the limit independent of changes to the system time.
    auto const start = std::chrono::steady_clock::now();
    while (waiting() && std::chrono::steady_clock::now() - start < enableWaitForJoints) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (relock) {
        actingLock.lock();
    }
}

// Runs one CMD command in stages: file commands, then commands answered for every client, then the
// refusal of acting commands from a passive client, then the acting commands one at a time under a
// shared lock. Words not known here are offered to HandleCmdProgram and HandleCmdMove last.
void OvixServer::HandleCmd(char const* frame, int id, char*& cursor, std::string& currentToken) {
    char const* word = NextToken(cursor);
    std::string const command = word != nullptr ? word : "";
    currentToken = command;
    RobotMaster& robot = *m_RobotMaster;
    bool const passive = m_Passive.load();
    // True means the command was taken, whatever its outcome. The refusal for passive clients
    // further down is not reached then.
    if (HandleFileCommand(command, frame, id)) {
        return;
    }

    // Queries, every client.
    if (command == "GetVersion") {
        SendToClient(std::string("INFO Version Tarvik ") + ProtocolVersion);
        return;
    }
    if (command == "GetReferencingInfo") {
        CmdReferencingInfo();
        return;
    }
    if (command == "GetActive") {
        PublishActiveState();
        return;
    }
    // Has to stand before the passive check, as a passive client asks for the active role with it.
    if (command == "SetActive") {
        CmdSetActive(cursor);
        return;
    }
    // Also before the passive check: without an argument it is a query. CmdZeroTorque refuses a
    // change by itself.
    if (command == "ZeroTorque") {
        CmdZeroTorque(id, cursor);
        return;
    }

    // Being listed has two effects: a passive client is refused, and the command runs under
    // actingMutex. A new command in the chain below that changes the robot has to be added here
    // too, or it gets neither.
    static char const* const Acting[] = {"DOUT",
                                         "DIN",
                                         "GSIG",
                                         "Reset",
                                         "Enable",
                                         "Disable",
                                         "SetJointsToZero",
                                         "ReferenceAllJoints",
                                         "ReferenceSingleJoint",
                                         "ReferenceWithProg",
                                         "Override",
                                         "MotionTypeJoint",
                                         "MotionTypeCartBase",
                                         "MotionTypeCartTool",
                                         "MotionTypePlatform",
                                         "Gripper"};
    bool const acting =
        std::any_of(std::begin(Acting), std::end(Acting), [&](char const* keyword) { return command == keyword; });
    if (acting && passive) {
        SendCmdError(id, PassiveReason);
        return;
    }
    // The start-up would set the override over this one.
    if (command == "Override" && !WaitForStartup(id)) {
        return;
    }
    // The robot master's setters write plain members: commands of two
    // clients that hand the active role over between them must not overlap.
    static std::mutex actingMutex;
    // Created unlocked, so commands outside the list pass without it. Once taken it is held until
    // the function returns, replies included, except while WaitForTheJoints gives it up. The mutex
    // is static because it has to be the same one for all connections.
    std::unique_lock<std::mutex> actingLock(actingMutex, std::defer_lock);
    if (acting) {
        actingLock.lock();
    }

    if (command == "DOUT") {
        CmdDigitalOut(frame, id);
    } else if (command == "DIN") {
        CmdDigitalIn(frame, id);
    } else if (command == "GSIG") {
        CmdGlobalSignal(frame, id);
    } else if (command == "Reset") {
        Log::addInfo("Ovix-Server: Reset joints");
        // A reset while the bus is still coming up is carried out once the
        // cycle has measured the joints, so that the set-points are taken
        // from where the joints stand; without the bus, or when they are not
        // measured within the wait, it is refused.
        if (robot.IsBusComingUp() || !robot.jointsEverMeasured) {
            WaitForTheJoints(actingLock);
        }
        // Asked after the wait, since the bus or the joints may have changed during it.
        if (std::string const refusal = robot.GetJointsRefusal(); !refusal.empty()) {
            SendCmdError(id, "can not reset, " + refusal);
        } else {
            robot.Reset();
            SendCmdAck(id);
        }
    } else if (command == "Enable") {
        Log::addInfo("Ovix-Server: Enable joints");
        // An enable before the cycle has measured the joints (the bus still
        // coming up) is carried out once they are, or refused; other
        // clients' commands do not wait for it meanwhile. A protocol that
        // cannot enable at all (a cobot without its controller, a bus that
        // is not open) says so at once.
        WaitForTheJoints(actingLock);
        // Both answers are taken before ResetEnableMotors, so that the reply describes the state
        // the request met and not what the call made of it.
        bool const allowed = robot.IsEnableAllowed();
        std::string const refusal = robot.GetMotionRefusal();
        // A bus refusal outranks the other reasons. Unmeasured joints are named as the reason only
        // when there is no motion refusal, which says more.
        if (std::string const bus = robot.GetBusRefusal(); !bus.empty()) {
            SendCmdError(id, "can not enable motors, " + bus);
        } else if (refusal.empty() && !robot.jointsMeasured) {
            SendCmdError(id, "can not enable motors, the joints are not measured yet");
        } else {
            // Reached with an e-stop or a motion refusal as well; of the two, the e-stop is
            // reported first.
            robot.ResetEnableMotors();
            if (!allowed) {
                SendCmdError(id, "can not enable motors, e-stop is detected");
            } else if (!refusal.empty()) {
                SendCmdError(id, "can not enable motors, " + refusal);
            } else {
                SendCmdAck(id);
            }
        }
    } else if (command == "Disable") {
        Log::addInfo("Ovix-Server: Disable joints");
        // Disabling asks for no refusal and waits for no joints, so it is carried out in any state
        // of the bus.
        robot.EnableMotors(false);
        SendCmdAck(id);
    } else if (command == "SetJointsToZero") {
        Log::addInfo("Ovix-Server: Set joints to zero");
        robot.ResetAllJointsToZero();
        robot.Reset();
        SendCmdAck(id);
    } else if (command == "ReferenceAllJoints") {
        Log::addInfo("Ovix-Server: Reference all joints");
        PendingCommand pending;
        pending.code = 16;
        // An empty text means the command was queued. The acknowledgement confirms just that, not
        // that the joints are referenced.
        std::string const refusal = QueuePendingCommand(pending);
        if (refusal.empty()) {
            SendCmdAck(id);
        } else {
            SendCmdError(id, refusal);
        }
    } else if (command == "ReferenceSingleJoint") {
        CmdReferenceSingleJoint(frame, id);
    } else if (command == "ReferenceWithProg") {
        // Runs the referencing program, then references all joints; the
        // state machine reports its refusals to every client itself.
        Log::addInfo("Ovix-Server: Reference all joints with program");
        robot.ReferenceAllWithProgram();
    } else if (command == "Override") {
        CmdOverride(frame, id);
    } else if (command == "MotionTypeJoint") {
        CmdMotionType(id, MotionTypes::Joint, "Joint", true);
    } else if (command == "MotionTypeCartBase") {
        CmdMotionType(id, MotionTypes::CartBase, "CartBase", true);
    } else if (command == "MotionTypeCartTool") {
        CmdMotionType(id, MotionTypes::CartTool, "CartTool", true);
    } else if (command == "MotionTypePlatform") {
        CmdMotionType(id, MotionTypes::Platform, "Platform", false);
    } else if (command == "Gripper") {
        CmdGripper(frame, id);
    } else if (HandleCmdProgram(frame, id, cursor, command) || HandleCmdMove(frame, id, cursor, command)) {
        // handled
    } else if (!passive) {
        // An unknown word from a passive client ends without log line or reply; the active client
        // gets the error.
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not parse robot command '%s'!",
                                     StringUtils::Excerpt(command));
        SendCmdError(id, "could not parse command");
    }
}

// Channels count from 0 in the frame and from 1 in the log: channel 5 is logged as DOut6. %i also
// reads hexadecimal and octal, so "0x10" is channel 16 and "010" is channel 8.
void OvixServer::CmdDigitalOut(char const* frame, int id) {
    int scannedId = 0;
    int channel = -1;
    char state[32]{};
    if (std::sscanf(frame, "OVIXSTART %d CMD DOUT %i %31s OVIXEND", &scannedId, &channel, state) < 3) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not parse CMD DOUT message: '%s'",
                                     StringUtils::Excerpt(frame));
        SendCmdError(id, "could not parse command");
        return;
    }
    if (channel < 0 || channel > 63) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Invalid DOut number %d!", channel + 1);
        SendCmdError(id, "invalid DOut number");
        return;
    }
    if (m_RobotMaster->ipo.running) {
        SendCmdError(id, "can not set DOut while program is running");
        return;
    }
    // Just the exact lower-case word switches on; "TRUE" or "1" switches off. DIN and GSIG read
    // their state the same way.
    bool const on = std::strcmp(state, "true") == 0;
    Log::instance()->addInternal(LogLevel::INFO,
                                 on ? "Ovix-Server: Setting DOut%d to TRUE" : "Ovix-Server: Setting DOut%d to FALSE",
                                 channel + 1);
    m_RobotMaster->SetManualDOut(channel, on);
    SendCmdAck(id);
}

void OvixServer::CmdDigitalIn(char const* frame, int id) {
    int scannedId = 0;
    int channel = -1;
    char state[32]{};
    if (std::sscanf(frame, "OVIXSTART %d CMD DIN %i %31s OVIXEND", &scannedId, &channel, state) < 3) {
        Log::addError("Ovix-Server: Could not parse CMD DIN message");
        SendCmdError(id, "could not parse command");
        return;
    }
    // Tested before the channel range, so on a real robot a wrong channel also gets the simulation
    // reply. Unlike outputs, inputs may be set while a program runs.
    if (!m_RobotMaster->simulation) {
        Log::addError("Ovix-Server: Tried to set digital input. This is only allowed in simulation mode!");
        SendCmdError(id, "only allowed in simulation mode");
        return;
    }
    if (channel < 0 || channel > 63) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Invalid DIn number %d!", channel + 1);
        SendCmdError(id, "invalid DIn number");
        return;
    }
    bool const on = std::strcmp(state, "true") == 0;
    Log::instance()->addInternal(
        LogLevel::INFO, on ? "Ovix-Server: Setting DIn%d to TRUE" : "Ovix-Server: Setting DIn%d to FALSE", channel + 1);
    m_RobotMaster->SetSimulatedDIn(channel, on);
    SendCmdAck(id);
}

void OvixServer::CmdGlobalSignal(char const* frame, int id) {
    int scannedId = 0;
    int number = -1;
    char state[32]{};
    if (std::sscanf(frame, "OVIXSTART %d CMD GSIG %i %31s OVIXEND", &scannedId, &number, state) < 3) {
        Log::addError("Ovix-Server: Could not parse CMD GSIG message");
        SendCmdError(id, "could not parse command");
        return;
    }
    // Signals run from 0 to 99 in the frame and are logged as GSig1 to GSig100.
    if (number < 0 || number > 99) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Invalid GSig number %d!", number + 1);
        SendCmdError(id, "invalid GSig number");
        return;
    }
    bool const on = std::strcmp(state, "true") == 0;
    Log::instance()->addInternal(LogLevel::INFO,
                                 on ? "Ovix-Server: Setting GSig%d to TRUE" : "Ovix-Server: Setting GSig%d to FALSE",
                                 number + 1);
    m_RobotMaster->SetGlobalSignal(number, on);
    SendCmdAck(id);
}

// The axis is a letter directly followed by an index from 0: "A0" is logged as joint A1. Robot and
// external axes are referenced by joint number, tool and platform axes by their axis object and a
// label.
void OvixServer::CmdReferenceSingleJoint(char const* frame, int id) {
    int scannedId = 0;
    char letter = 0;
    int index = 0;
    if (std::sscanf(frame, "OVIXSTART %d CMD ReferenceSingleJoint %c%d OVIXEND", &scannedId, &letter, &index) < 3) {
        Log::instance()->addInternal(LogLevel::ERROR, "Ovix-Server: Could not parse ReferenceSingleJoint command: '%s'",
                                     StringUtils::Excerpt(frame));
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Reference Joint %c%d", letter, index + 1);
    RobotMaster& robot = *m_RobotMaster;
    Hardware::HardwareProtocol* const protocol = robot.hardwareProtocol.get();
    // The sign is tested before the cast, so a negative index is refused and never compared as a
    // large unsigned number.
    auto below = [index](unsigned count) { return index >= 0 && static_cast<unsigned>(index) < count; };
    switch (letter) {
    case 'A':
        // Without a protocol the count is 0 and every index is refused. The cap at 6 keeps robot
        // axes out of the joint numbers from 6 on, which belong to the external axes.
        if (!below(protocol != nullptr ? std::min(protocol->GetRobotAxisCount(), 6u) : 0u)) {
            SendCmdError(id, "invalid axis index");
            return;
        }
        robot.ReferenceJoint(index);
        break;
    case 'E':
        if (!below(protocol != nullptr ? std::min(protocol->GetExternalAxisCount(), 3u) : 0u)) {
            SendCmdError(id, "invalid axis index");
            return;
        }
        // External axes follow the six robot axes whatever the robot's real axis count is: "E1"
        // becomes joint 7.
        robot.ReferenceJoint(6 + index);
        break;
    case 'T':
        if (!below(protocol != nullptr ? protocol->GetToolAxisCount() : 0u)) {
            SendCmdError(id, "invalid axis index");
            return;
        }
        // The protocol cannot be null here, because a missing one gave the count 0 above. The
        // label counts from 1, so index 0 is "T1".
        robot.ReferenceJoint(protocol->GetToolAxis(static_cast<unsigned>(index)), "T" + std::to_string(index + 1));
        break;
    case 'P':
        if (!below(protocol != nullptr ? protocol->GetPlatformAxisCount() : 0u)) {
            SendCmdError(id, "invalid axis index");
            return;
        }
        robot.ReferenceJoint(protocol->GetPlatformAxis(static_cast<unsigned>(index)), "P" + std::to_string(index + 1));
        break;
    default:
        Log::addError("Ovix-Server: Invalid axis type for referencing");
        SendCmdError(id, "invalid axis type");
        return;
    }
    SendCmdAck(id);
}

// Sends one line with the overall state, exactly twelve joint fields, whether referencing is
// mandatory and two flags about the referencing program. Without a protocol the states are all 0,
// so the line keeps its shape for the client.
void OvixServer::CmdReferencingInfo() {
    RobotMaster& robot = *m_RobotMaster;
    Hardware::HardwareProtocol* const protocol = robot.hardwareProtocol.get();
    auto axisState = [](std::shared_ptr<Hardware::AxisModule> const& axis) {
        if (axis == nullptr) {
            return 0;
        }
        // Bit 0 is referenced and bit 1 is referencing: an axis that was referenced and is being
        // referenced again reports 3.
        return (axis->referenced ? 1 : 0) | (axis->referencing ? 2 : 0);
    };
    // While the referencing program runs the robot does not count as
    // referenced: the program ends with another reference-all.
    bool const programRunning = robot.referencingWithProgram.IsRunning();
    int overall = 0;
    bool mandatory = false;
    std::ostringstream line;
    std::ostringstream joints;
    if (protocol != nullptr) {
        // While the program runs, a protocol that is referenced and referencing gives 2 instead of
        // 3.
        overall = (protocol->IsReferencing() ? 2 : 0) | (protocol->IsReferenced() && !programRunning ? 1 : 0);
        mandatory = protocol->referencingMandatory;
    }
    int entries = 0;
    // Six fields are written even for fewer axes, so the external axes start at the seventh. A
    // robot with four axes and three external slots gives four states, two zeros, three states and
    // three zeros.
    for (unsigned i = 0; i < 6; ++i, ++entries) {
        joints << ' '
               << (protocol != nullptr && i < protocol->GetRobotAxisCount() ? axisState(protocol->GetRobotAxis(i)) : 0);
    }
    if (protocol != nullptr) {
        // E1 to E3 by slot, read at once: a free slot reports 0.
        for (std::shared_ptr<Hardware::AxisModule> const& axis : protocol->GetExternalAxes()) {
            // More than six external slots would make the line longer than its fixed twelve
            // fields.
            if (entries >= 12) {
                break;
            }
            joints << ' ' << axisState(axis);
            ++entries;
        }
    }
    for (; entries < 12; ++entries) {
        joints << " 0";
    }
    line << "INFO ReferencingInfo " << overall << " Joints" << joints.str() << " Mandatory " << (mandatory ? 1 : 0)
         << " RefWithProg " << (robot.referencingProgramAfterRefAll ? 1 : 0) << " " << (programRunning ? 1 : 0);
    SendToClient(line.str());
}

// Returns true when the command may go on, at once if there is no gate or it is open. On false the
// command must be dropped: the error reply has been sent, or a stop was requested and no reply is
// sent.
bool OvixServer::WaitForStartup(int id) {
    if (startupGate == nullptr || !startupGate->IsHeld()) {
        return true;
    }
    LogOvixInfo("Command %d waits until the start-up has loaded the project's program", id);
    CommandWait const waiting(*this);
    if (startupGate->WaitOpen(StartupWaitLimit, m_StopRequest)) {
        return true;
    }
    if (!m_StopRequest.load()) {
        SendCmdError(id, "start-up not finished");
    }
    return false;
}

void OvixServer::CmdOverride(char const* frame, int id) {
    // The value is read whole; one that is no number or not finite is refused
    // with the reason and changes nothing (the clamp would keep nan and turn
    // an infinity into a limit).
    char text[64]{};
    int scannedId = 0;
    std::sscanf(frame, "OVIXSTART %d CMD Override %63s", &scannedId, text);
    double parsed = 0.0;
    // With the value missing, the end word lands in its place; it is reported as not a number.
    ValueCheck::Refusal const refusal =
        std::strcmp(text, "OVIXEND") == 0
            ? ValueCheck::Refusal::NotANumber
            : ValueCheck::ParseNumber(text, -ValueCheck::FloatBound, ValueCheck::FloatBound, parsed);
    if (refusal != ValueCheck::Refusal::None) {
        LogOvixWarn("Override refused, nothing changed: %s", std::string(ValueCheck::ReasonText(refusal)));
        SendCmdError(id, ValueCheck::ReasonWord(refusal));
        return;
    }
    // A finite value outside the range is accepted and limited: 250 becomes 100 and -5 becomes 0.
    float const value = std::clamp(static_cast<float>(parsed), 0.0f, 100.0f);
    // A repeated value is acknowledged without setting it or saving the configuration again. The
    // limited value is compared, so 250 changes nothing when 100 is already in force.
    if (value != m_RobotMaster->velocityOverride) {
        Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: Changing override to %.0f%%", value);
        m_RobotMaster->SetOverride(value);
        SaveProjectConfig();
    }
    SendCmdAck(id);
}

// logFirst decides whether the line stands before or after whatever SetMotionMode logs itself; the
// acknowledgement comes last either way.
void OvixServer::CmdMotionType(int id, int mode, char const* name, bool logFirst) {
    std::string const line = std::string("Ovix-Server: Set motion type to: ") + name;
    if (logFirst) {
        Log::addInfo(line);
    }
    m_RobotMaster->SetMotionMode(mode);
    if (!logFirst) {
        Log::addInfo(line);
    }
    SendCmdAck(id);
}

// Without an argument, which shows as the end word or no word at all, this is a plain query. The
// state is sent in every case, so after a refusal the client gets both the error and the unchanged
// mode.
void OvixServer::CmdZeroTorque(int id, char*& cursor) {
    char const* word = NextToken(cursor);
    if (word != nullptr && std::strcmp(word, "OVIXEND") != 0) {
        if (m_Passive) {
            SendCmdError(id, PassiveReason);
        } else {
            // Case does not matter here, unlike for DOUT: "TRUE" turns the mode on, and a word
            // other than true turns it off.
            m_RobotMaster->SetZeroTorqueMode(Lower(word) == "true");
        }
    }
    SendZeroTorqueState();
}

void OvixServer::CmdGripper(char const* frame, int id) {
    int scannedId = 0;
    float value = 0.0f;
    // Two conversions are needed, the id and the position.
    if (std::sscanf(frame, "OVIXSTART %d CMD Gripper %f OVIXEND", &scannedId, &value) < 2) {
        SendCmdError(id, "incomplete command");
        return;
    }
    RobotMaster& robot = *m_RobotMaster;
    // Any of the three running interpreters blocks the command, not just the main program as for
    // DOUT.
    if (robot.ipo.running || robot.ipoMoveTo.running || robot.ipoPltf.running) {
        // The robot master leaves the gripper to the running program.
        SendCmdError(id, "can not move gripper while program is running");
        return;
    }
    robot.SetGripperPosition(value);
    SendCmdAck(id);
}

// A missing word or one other than "true" asks for the passive role. There is no acknowledgement;
// the client learns the outcome from the state published afterwards.
void OvixServer::CmdSetActive(char*& cursor) {
    char const* word = NextToken(cursor);
    RequestActivate(word != nullptr && Lower(word) == "true");
    PublishActiveState();
}

} // namespace Tarvik
