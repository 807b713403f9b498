// The PROG group: a PC client builds a program command by command. Each
// message appends one joint, linear or relative motion, gripper, wait or
// output command to the main interpreter's program ("new.xml" when none is
// loaded). Only the active client may build.

#include "interface/OvixServer.h"

#include "foundation/StringUtils.h"
#include "motion/RobotMaster.h"
#include "programs/IPO.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Tarvik {

namespace {

using Logging::LogLevel;

constexpr float DefaultAcceleration = 40.0f;
constexpr float DefaultSmoothing = 20.0f;
constexpr char const* BaseFrame = "#base";

std::string ProgReply(char const* format, int id, int number) {
    char buffer[64];
    std::snprintf(buffer, sizeof(buffer), format, id, number);
    return buffer;
}

// "<kind> a b c d e f ext: g h i vel: v acc: a smooth: s" of a joint-space move.
void LogJointMove(char const* kind, std::array<float, 9> const& j, float vel, float acc, float smooth) {
    Log::instance()->addInternal(
        LogLevel::INFO,
        std::string("Ovix-Server: ") + kind +
            " %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext: %.1lf %.1lf %.1lf vel: %.1lf acc: %.1lf smooth: %.1lf",
        double(j[0]), double(j[1]), double(j[2]), double(j[3]), double(j[4]), double(j[5]), double(j[6]), double(j[7]),
        double(j[8]), double(vel), double(acc), double(smooth));
}

} // namespace

void OvixServer::HandleProg(char const* frame, int id, char*& cursor, std::string& currentToken) {
    char const* const numberToken = strtok_r(nullptr, " ", &cursor);
    int const number = numberToken != nullptr ? static_cast<int>(std::strtol(numberToken, nullptr, 10)) : 0;
    if (m_Passive.load()) {
        SendToClient(ProgReply("PROGERROR %d %d client_is_passive", id, number));
        return;
    }
    char const* const word = strtok_r(nullptr, " ", &cursor);
    std::string const command = word != nullptr ? word : "";
    currentToken = command;
    Programs::IPO& ipo = m_RobotMaster->ipo;

    int scannedId = 0;
    int n = 0;
    float acc = DefaultAcceleration;
    float smooth = DefaultSmoothing;
    auto incomplete = [&](char const* what) {
        Log::addError(std::string("Ovix-Server: Could not define ") + what + " command! (invalid number of arguments)");
        SendToClient(ProgReply("PROGERROR %d %d incomplete_argument", id, number));
    };
    auto ack = [&] { SendToClient(ProgReply("PROGACK %d %d", id, number)); };

    if (command == "JOINT" || command == "RELATIVEJOINT") {
        bool const relative = command == "RELATIVEJOINT";
        std::array<float, 9> j{};
        float vel = 0.0f;
        char const* const format =
            relative ? "OVIXSTART %d PROG %d RELATIVEJOINT %f %f %f %f %f %f EXT %f %f %f VEL %f ACC %f SM %f OVIXEND"
                     : "OVIXSTART %d PROG %d JOINT %f %f %f %f %f %f EXT %f %f %f VEL %f ACC %f SM %f OVIXEND";
        int const fields = std::sscanf(frame, format, &scannedId, &n, &j[0], &j[1], &j[2], &j[3], &j[4], &j[5], &j[6],
                                       &j[7], &j[8], &vel, &acc, &smooth);
        if (fields < 12) {
            incomplete(relative ? "relative joint" : "joint");
            return;
        }
        if (relative) {
            ipo.AddCommandRelativeJoint(number, 9, j, vel, acc, smooth);
        } else {
            ipo.AddCommandJoint(number, 9, j, vel, acc, smooth);
        }
        LogJointMove(relative ? "RELATIVEJOINT" : "JOINT", j, vel, acc, smooth);
        ack();
    } else if (command == "LINEAR") {
        float v[9]{};
        float vel = 0.0f;
        char frameName[1024]{};
        int const fields = std::sscanf(
            frame, "OVIXSTART %d PROG %d LINEAR %f %f %f %f %f %f EXT %f %f %f VELMMS %f USERFRAME %1023s ACC %f SM %f",
            &scannedId, &n, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7], &v[8], &vel, frameName, &acc,
            &smooth);
        if (fields < 12) {
            incomplete("linear");
            return;
        }
        std::string const userFrame = fields == 12 ? BaseFrame : frameName;
        ipo.AddCommandLinear(number, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7], v[8], vel, userFrame, acc, smooth);
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Ovix-Server: LINEAR %.1lf %.1lf %.1lf %.1lf %.1lf %.1lf ext: %.1lf %.1lf %.1lf "
                                     "vel: %.1lf acc: %.1lf smooth: %.1lf FRAME: %s",
                                     double(v[0]), double(v[1]), double(v[2]), double(v[3]), double(v[4]), double(v[5]),
                                     double(v[6]), double(v[7]), double(v[8]), double(vel), double(acc), double(smooth),
                                     StringUtils::Excerpt(userFrame));
        ack();
    } else if (command == "RELATIVELINEAR") {
        float d[3]{};
        float vel = 0.0f;
        char frameName[1024]{};
        int const fields =
            std::sscanf(frame, "OVIXSTART %d PROG %d RELATIVELINEAR %f %f %f %f USERFRAME %1023s ACC %f SM %f OVIXEND",
                        &scannedId, &n, &d[0], &d[1], &d[2], &vel, frameName, &acc, &smooth);
        if (fields < 6) {
            incomplete("relative linear");
            return;
        }
        std::string const userFrame = fields == 6 ? BaseFrame : frameName;
        ipo.AddCommandRelativeLinear(number, d[0], d[1], d[2], vel, userFrame, acc, smooth);
        Log::instance()->addInternal(
            LogLevel::INFO, "Ovix-Server: RELATIVELINEAR %.1lf %.1lf %.1lf vel: %.1lf acc: %.1lf smooth: %.1lf",
            double(d[0]), double(d[1]), double(d[2]), double(vel), double(acc), double(smooth));
        ack();
    } else if (command == "RELATIVETOOL") {
        float d[3]{};
        float vel = 0.0f;
        int const fields = std::sscanf(frame, "OVIXSTART %d PROG %d RELATIVETOOL %f %f %f %f ACC %f SM %f OVIXEND",
                                       &scannedId, &n, &d[0], &d[1], &d[2], &vel, &acc, &smooth);
        if (fields < 6) {
            incomplete("relative tool");
            return;
        }
        ipo.AddCommandRelativeTool(number, d[0], d[1], d[2], vel, acc, smooth);
        Log::instance()->addInternal(
            LogLevel::INFO, "Ovix-Server: RELATIVETOOL %.1lf %.1lf %.1lf vel: %.1lf acc: %.1lf smooth: %.1lf",
            double(d[0]), double(d[1]), double(d[2]), double(vel), double(acc), double(smooth));
        ack();
    } else if (command == "GRIPPER") {
        std::array<float, 3> g{};
        if (std::sscanf(frame, "OVIXSTART %d PROG %d GRIPPER %f %f %f OVIXEND", &scannedId, &n, &g[0], &g[1], &g[2]) !=
            5) {
            incomplete("gripper");
            return;
        }
        ipo.AddCommandGripper(number, g);
        Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: GRIPPER %.1lf %.1lf %.1lf", double(g[0]),
                                     double(g[1]), double(g[2]));
        ack();
    } else if (command == "WAIT") {
        int ms = 0;
        if (std::sscanf(frame, "OVIXSTART %d PROG %d WAIT %d OVIXEND", &scannedId, &n, &ms) != 3) {
            incomplete("wait");
            return;
        }
        ipo.AddCommandWait(number, ms);
        Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: WAIT %d", ms);
        ack();
    } else if (command == "DOUT") {
        int channel = 0;
        char state[32]{};
        // Without a state word the end word would be read as one.
        if (std::sscanf(frame, "OVIXSTART %d PROG %d DOUT %d %31s OVIXEND", &scannedId, &n, &channel, state) != 4 ||
            std::string(state) == "OVIXEND") {
            incomplete("dout");
            return;
        }
        std::string word = state;
        std::transform(word.begin(), word.end(), word.begin(), [](unsigned char c) { return std::tolower(c); });
        bool const on = word == "true";
        ipo.AddCommandDIO(number, channel, on);
        Log::instance()->addInternal(LogLevel::INFO, "Ovix-Server: DOUT %d to %d", channel, on ? 1 : 0);
        ack();
    } else {
        SendToClient(ProgReply("PROGERROR %d %d unknown_command", id, number));
    }
}

} // namespace Tarvik
