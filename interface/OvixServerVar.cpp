// The VAR group: reading, listing and writing the program variables of the
// robot master's variable store, and reading the system statistics. Reads
// answer every client; writes are refused for a passive client.

#include "interface/OvixServer.h"

#include "state/StateSingleton.h"
#include "foundation/ValueCheck.h"
#include "foundation/StringUtils.h"
#include "motion/RobotMaster.h"
#include "programs/ProgramMemory.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Tarvik {

namespace {

// A frame that ends early gives strtok_r's null here, which becomes the empty name instead of a
// crash. The store is then asked for the lower-case form, so "Speed" and "SPEED" mean the same
// variable. The unsigned char parameter matters because tolower is undefined for negative values.
std::string LowerToken(char const* token) {
    std::string text = token != nullptr ? token : "";
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

// The reply of a write command: the store's answer, or the short frame, or
// the first value that is not a finite number within single precision (the
// variable then stays as it was). A pose the kinematic could not convert
// (one the arm cannot reach) is stored as sent, with its joints marked stale:
// the write is acknowledged, and the store's WARN line tells of the stale
// joints.
template <std::size_t N, typename Write>
void AnswerVariableWrite(OvixServer& server, int id, int fields, int needed, double const (&values)[N],
                         Write const& write) {
    // The count comes from sscanf and includes the frame id and the name, so one value needs 3
    // fields and nine values need 11. An early mismatch, or sscanf's -1 for exhausted input, also
    // falls below the limit.
    if (fields < needed) {
        server.SendToClient(OvixServer::FormatReply("CMDERROR %d wrong_nr_of_arguments_in_cmd", id));
        return;
    }
    // Every value is checked before the store is touched, so a pose whose ninth number is bad
    // changes nothing. The check is needed although the text was parsed, because %lf also accepts
    // "nan" and "inf".
    for (double value : values) {
        // The callers narrow the values to float inside `write`. A double such as 1e300 is finite
        // but has no float counterpart, so it has to be stopped before that conversion.
        ValueCheck::Refusal const refusal = ValueCheck::InRange(value, -ValueCheck::FloatBound, ValueCheck::FloatBound);
        if (refusal != ValueCheck::Refusal::None) {
            Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                         "Ovix-Server: Variable not changed: %s",
                                         std::string(ValueCheck::ReasonText(refusal)));
            // FormatReply fills in a single integer, so the reason word is appended to its result.
            server.SendToClient(OvixServer::FormatReply("CMDERROR %d ", id) + ValueCheck::ReasonWord(refusal));
            return;
        }
    }
    bool written = false;
    // Only the store call is guarded. An exception from it becomes an answer to the client here
    // and does not travel on to the caller of HandleVar.
    try {
        written = write();
    } catch (std::exception const&) {
        server.SendToClient(OvixServer::FormatReply("CMDERROR %d position_not_reachable", id));
        return;
    }
    server.SendToClient(written ? OvixServer::FormatReply("CMDACK %d", id)
                                : OvixServer::FormatReply("CMDERROR %d variable_not_known", id));
}

} // namespace

// The format must hold one %d and nothing else to fill in. "CMDACK %d" with 7 gives "CMDACK 7"; a
// reply longer than 255 characters would be cut.
std::string OvixServer::FormatReply(char const* format, int id) {
    char buffer[256];
    std::snprintf(buffer, sizeof(buffer), format, id);
    return buffer;
}

// Works on the command in two ways: `cursor` continues the caller's strtok_r split and yields
// words, while `frame` must still be the whole text, since the sscanf patterns match it from
// OVIXSTART on. Each branch answers and returns, and the order matters: reads come first and so
// never reach the passive test.
void OvixServer::HandleVar(char const* frame, int id, char*& cursor, std::string& currentToken) {
    char* const word = strtok_r(nullptr, " ", &cursor);
    std::string const command = word != nullptr ? word : "";
    // Handed back before any work is done, so the caller knows the command word even when a later
    // step throws.
    currentToken = command;
    Programs::ProgramMemory& memory = m_RobotMaster->programMemory;

    if (command == "GetNrVariable" || command == "GetPosVariable") {
        bool const number = command == "GetNrVariable";
        // The reply repeats this lower-case name, not the spelling the client sent.
        std::string const name = LowerToken(strtok_r(nullptr, " ", &cursor));
        char const* const topic = number ? "ValueNrVariable " : "ValuePosVariable ";
        if (!memory.HasVariable(name)) {
            SendToClient(std::string("VARERROR ") + topic + StringUtils::Excerpt(name) + " variable_not_known");
            return;
        }
        Programs::MemoryPosition variable;
        try {
            variable = memory.GetVariable(name);
        } catch (Programs::ProgramMemory::VariableNotDefined const&) {
            // Deleted between the two calls.
            SendToClient(std::string("VARERROR ") + topic + StringUtils::Excerpt(name) + " variable_not_known");
            return;
        }
        std::ostringstream line;
        line << "VARINFO " << topic << name;
        if (number) {
            line << ' ' << variable.value;
        } else {
            DataTypes::RobotState const& p = variable.position;
            // Column 3 of the matrix holds the translation, so the three rows give x, y and z. The
            // stream keeps its default of six significant digits: 1234.5678 is sent as 1234.57.
            for (int row = 0; row < 3; ++row) {
                line << ' ' << static_cast<double>(p.posCartRobot(row, 3));
            }
            line << ' ' << static_cast<double>(p.a) << ' ' << static_cast<double>(p.b) << ' '
                 << static_cast<double>(p.c);
            for (float joint : p.posJointSetPoint) {
                line << ' ' << static_cast<double>(joint);
            }
        }
        SendToClient(line.str());
        return;
    }
    if (command == "GetNrVariableList" || command == "GetPosVariableList") {
        bool const number = command == "GetNrVariableList";
        int const wanted = number ? Programs::VariableType::Number : Programs::VariableType::Position;
        // With no variable of the wanted type the reply is this heading alone.
        std::string line = number ? "VARLIST NR" : "VARLIST POS";
        for (std::string const& name : memory.GetVariableNames()) {
            if (memory.GetVariableType(name) == wanted) {
                line += ' ';
                line += name;
            }
        }
        SendToClient(line);
        return;
    }
    if (command == "GetSystemVariable") {
        int scannedId = 0;
        // The start value doubles as the error mark. If the frame carries no number here, sscanf
        // leaves -1 in place and the request is answered like an unknown variable.
        int variableId = -1;
        std::sscanf(frame, "OVIXSTART %d VAR GetSystemVariable %d OVIXEND", &scannedId, &variableId);
        if (variableId < 0) {
            Log::instance()->addInternal(Logging::LogLevel::INFO,
                                         "Ovix-Server: GetSystemVariable %d: ERROR, variable not found", variableId);
            SendToClient("VARERROR ValueSystemVariable " + std::to_string(variableId) + " variable_not_known");
            return;
        }
        int const value = StateSingleton::m_Instance.GetSystemVar(static_cast<SystemVar>(variableId));
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Ovix-Server: GetSystemVariable %d value %d", variableId,
                                     value);
        SendToClient("VARINFO ValueSystemVariable " + std::to_string(variableId) + " Value " + std::to_string(value));
        return;
    }
    if (command == "GetPersistentNrVariable") {
        Log::addError("Ovix-Server: GetPersistentNrVariable - not implemented yet!");
        return;
    }

    // Read once, so the write test and the log decision at the end use the same value even if the
    // client's role changes in between.
    bool const passive = m_Passive.load();
    bool const write =
        command == "SetVariableSingle" || command == "SetVariablePosCart" || command == "SetVariablePosJoint";
    if (write && passive) {
        SendCmdError(id, PassiveRefusal);
        return;
    }
    if (command == "SetVariableSingle") {
        std::string const name = LowerToken(strtok_r(nullptr, " ", &cursor));
        // Takes the name's place in the pattern so that the value after it can be reached; the
        // name used is the lower-case one above. The width 255 leaves room for the closing zero.
        char ignored[256]{};
        int scannedId = 0;
        double value[1]{};
        int const fields =
            std::sscanf(frame, "OVIXSTART %d VAR SetVariableSingle %255s %lf OVIXEND", &scannedId, ignored, &value[0]);
        // With id 5, "SetVariableSingle Speed 2.5" scans 3 fields and a known variable is answered
        // "CMDACK 5". Without the number, %lf fails on OVIXEND, the count stays at 2 and the reply
        // is the wrong-number error.
        AnswerVariableWrite(*this, id, fields, 3, value, [&] {
            // Stored as the float the protocol carries.
            return memory.SetVariableSingle(name, static_cast<double>(static_cast<float>(value[0])), false, false);
        });
        return;
    }
    if (command == "SetVariablePosCart" || command == "SetVariablePosJoint") {
        bool const cartesian = command == "SetVariablePosCart";
        std::string const name = LowerToken(strtok_r(nullptr, " ", &cursor));
        char ignored[256]{};
        int scannedId = 0;
        double v[9]{};
        char const* const format =
            cartesian ? "OVIXSTART %d VAR SetVariablePosCart %255s %lf %lf %lf %lf %lf %lf %lf %lf %lf OVIXEND"
                      : "OVIXSTART %d VAR SetVariablePosJoint %255s %lf %lf %lf %lf %lf %lf %lf %lf %lf OVIXEND";
        int const fields = std::sscanf(frame, format, &scannedId, ignored, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                       &v[6], &v[7], &v[8]);
        AnswerVariableWrite(*this, id, fields, 11, v, [&] {
            // As the floats the protocol carries.
            double d[9];
            // Runs only after AnswerVariableWrite has accepted all nine values, so each of them
            // fits a float.
            for (int i = 0; i < 9; ++i) {
                d[i] = static_cast<double>(static_cast<float>(v[i]));
            }
            return cartesian
                       ? memory.SetVariablePosCart(name, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], false)
                       : memory.SetVariablePosJoint(name, d[0], d[1], d[2], d[3], d[4], d[5], d[6], d[7], d[8], false);
        });
        return;
    }
    // An unknown command gets no reply; for a passive client it is not logged either.
    if (!passive) {
        Log::addError("Ovix-Server: Could not parse VAR command!");
    }
}

} // namespace Tarvik
