// The CMD commands that drive the robot to a target directly (through the
// robot master's move-to interpreter), teach, select, delete and list user
// frames, switch the motion source to the TCP position interface and trigger
// a camera's image recognition. All but the queries are refused for a
// passive client; a move or frame the callee refuses answers with the error
// reply.

#include "interface/OvixServer.h"

#include "state/UserFramesSingleton.h"
#include "foundation/StringUtils.h"
#include "foundation/UserFrame.h"
#include "motion/RobotMaster.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"
#include "vision/CameraInterface.h"
#include "vision/CameraManager.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <string>

namespace Tarvik {

namespace {

using DataTypes::Vector3;
using Logging::LogLevel;
using Programs::IPO;

// A word in this table is claimed by HandleCmdMove and needs a branch there as well. Without one
// it falls into the last else, is scanned with the SelectUserFrame format, does not match and ends
// without a reply.
constexpr char const* MoveKeywords[] = {"Move",
                                        "GetPositionInterface",
                                        "UsePositionInterface",
                                        "TriggerCamera",
                                        "DefineUserFrame",
                                        "RequestUserFrames",
                                        "DeleteUserFrame",
                                        "SelectUserFrame"};

// Whatever is not named here counts as acting, so a keyword added to MoveKeywords is refused for
// passive clients until it is listed here too.
bool IsQuery(std::string const& command) { return command == "GetPositionInterface" || command == "RequestUserFrames"; }

// A null token becomes the empty string. The lambda takes unsigned char because std::tolower is
// undefined for negative char values.
std::string Lowered(char const* text) {
    std::string out = text != nullptr ? text : "";
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
    return out;
}

// Three points span a frame when they are apart and not on one line: the
// parallelogram they span must not be thin compared with its sides.
bool SpanAFrame(Vector3 const& a, Vector3 const& b, Vector3 const& c) {
    // Both sides start at a, so the distance between b and c is not measured; if those two
    // coincide, the area below is zero and the points fail there.
    Vector3 const u = b - a;
    Vector3 const v = c - a;
    double const lu = std::sqrt(double(u * u));
    double const lv = std::sqrt(double(v * v));
    // The first factor of each product is widened to double, so the differences are not taken from
    // products already rounded to float.
    double const cx = double(u.y) * v.z - double(u.z) * v.y;
    double const cy = double(u.z) * v.x - double(u.x) * v.z;
    double const cz = double(u.x) * v.y - double(u.y) * v.x;
    double const area = std::sqrt(cx * cx + cy * cy + cz * cz);
    constexpr double MinDistance = 1e-3; // mm
    // The area is lu * lv times the sine of the angle between the sides, so the last test limits
    // the angle whatever the size of the frame. Sides of 100 mm at a right angle give 10000
    // against a limit of 0.01 and pass; (0,0,0), (100,0,0), (200,0,0) give 0 and fail. A NaN
    // coordinate fails too, since its comparisons are false.
    return lu > MinDistance && lv > MinDistance && area > 1e-6 * lu * lv;
}

} // namespace

// The result says whether the command belongs to this handler, not whether it succeeded: refused
// and malformed commands return true as well. The cursor is the strtok_r position behind the
// command word, while frame must be the whole text, not cut by strtok_r, because the sscanf
// formats match from OVIXSTART on.
bool OvixServer::HandleCmdMove(char const* frame, int id, char*& cursor, std::string const& command) {
    if (std::none_of(std::begin(MoveKeywords), std::end(MoveKeywords),
                     [&](char const* keyword) { return command == keyword; })) {
        // The cursor has not been moved yet, so the caller can still offer the command elsewhere.
        return false;
    }
    // The role is checked before any argument is read, so a passive client gets the same refusal
    // for a malformed command as for a correct one.
    if (!IsQuery(command) && m_Passive.load()) {
        SendCmdError(id, PassiveRefusal);
        return true;
    }
    int scannedId = 0;
    char name[512]{};
    if (command == "Move") {
        CmdMove(frame, id, cursor);
    } else if (command == "GetPositionInterface") {
        SendPositionInterfaceState(-1);
    } else if (command == "UsePositionInterface") {
        // Lowering the word lets True and TRUE pass like true. A missing argument yields an empty
        // word or the closing OVIXEND, and both end in the error reply.
        std::string const word = Lowered(strtok_r(nullptr, " ", &cursor));
        if (word == "true") {
            Log::addInfo("OvixServer: Using Position Interface as position source");
            m_RobotMaster->UsePositionInterface(true);
        } else if (word == "false") {
            Log::addInfo("OvixServer: Stop using Position Interface as position source");
            m_RobotMaster->UsePositionInterface(false);
        } else {
            Log::addError("Ovix-Server: Received invalid UsePositionInterface message");
            SendCmdError(id, "invalid command");
            return true;
        }
        // The acknowledgement goes out first, then the state line that shows the client the result
        // of the switch.
        SendCmdAck(id);
        SendPositionInterfaceState(-1);
    } else if (command == "TriggerCamera") {
        char camera[256]{};
        // The width 255 leaves room for the terminating zero in the 256 characters. sscanf counts
        // conversions and not the literal words, so 2 stands for the id and the camera name.
        if (std::sscanf(frame, "OVIXSTART %d CMD TriggerCamera %255s OVIXEND", &scannedId, camera) < 2) {
            SendCmdError(id, "invalid TriggerCamera command");
            return true;
        }
        auto const found = Camera::CameraManager::Instance()->Get(camera);
        if (found == nullptr) {
            SendCmdError(id, "could not find camera");
            return true;
        }
        found->TriggerImageRecognition();
        SendCmdAck(id);
    } else if (command == "RequestUserFrames") {
        SendUserFrames();
    } else {
        // The three formats are fixed literals that differ in the command word; SelectUserFrame is
        // what remains after the other two. The width 511 belongs to the size of name and must
        // change with it.
        char const* const format = command == "DefineUserFrame"   ? "OVIXSTART %d CMD DefineUserFrame %511s OVIXEND"
                                   : command == "DeleteUserFrame" ? "OVIXSTART %d CMD DeleteUserFrame %511s OVIXEND"
                                                                  : "OVIXSTART %d CMD SelectUserFrame %511s OVIXEND";
        if (std::sscanf(frame, format, &scannedId, name) < 2) {
            return true;
        }
        if (command == "DefineUserFrame") {
            DefineUserFrame(id, name);
        } else if (command == "DeleteUserFrame") {
            DeleteUserFrame(id, name);
        } else {
            SelectUserFrame(id, name);
        }
    }
    return true;
}

// The cursor supplies just the variant word; the numbers are scanned from the whole frame. The
// interpreter then gets the move as a program, is set to run it once and is started, and the
// acknowledgement follows a successful start, not the end of the motion.
void OvixServer::CmdMove(char const* frame, int id, char*& cursor) {
    char const* const token = strtok_r(nullptr, " ", &cursor);
    std::string const variant = token != nullptr ? token : "OVIXEND";
    IPO& moveTo = m_RobotMaster->ipoMoveTo;
    // Stop is handled before the variant check and the parsing, since it carries no numbers.
    if (variant == "Stop") {
        moveTo.Stop(IPO::USER, "");
        SendCmdAck(id);
        return;
    }
    bool const joint = variant == "Joint" || variant == "RelativeJoint";
    bool const withFrame = variant == "Cart" || variant == "RelativeBase";
    // The variant becomes part of an sscanf format below, so this check must stay ahead of it: a
    // percent sign in an unchecked word would change what sscanf reads and where it writes.
    if (!joint && !withFrame && variant != "RelativeTool") {
        Log::addError("Ovix-Server: Invalid Move command");
        SendCmdError(id, "invalid move command");
        return;
    }
    int scannedId = 0;
    float v[9]{};
    float velocity = 0.0f;
    // The acceleration is optional, and -1 is what the move methods receive when the frame has
    // none.
    float acceleration = -1.0f;
    char userFrame[1025]{};
    int fields = 0;
    if (withFrame) {
        std::string const format =
            "OVIXSTART %d CMD Move " + variant + " %f %f %f %f %f %f %f %f %f %f %1024s %f OVIXEND";
        fields = std::sscanf(frame, format.c_str(), &scannedId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                             &v[8], &velocity, userFrame, &acceleration);
    } else {
        std::string const format = "OVIXSTART %d CMD Move " + variant + " %f %f %f %f %f %f %f %f %f %f %f OVIXEND";
        fields = std::sscanf(frame, format.c_str(), &scannedId, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5], &v[6], &v[7],
                             &v[8], &velocity, &acceleration);
    }
    // Eleven results are the id, nine values and the velocity; user frame and acceleration may be
    // absent. "OVIXSTART 7 CMD Move Joint 10 20 30 0 0 0 0 0 0 50 OVIXEND" gives exactly 11,
    // because the last %f cannot read OVIXEND and leaves the acceleration at -1.
    if (fields < 11) {
        Log::addError("Ovix-Server: Incomplete Move " + variant + " command");
        SendCmdError(id, "incomplete move command");
        return;
    }
    std::string frameName = userFrame;
    // When the frame ends after the velocity, %1024s reads the closing OVIXEND as the name. That
    // word therefore means that no user frame was given and selects the base frame.
    if (frameName.empty() || frameName == "OVIXEND") {
        frameName = UserFramesSingleton::BaseFrameName;
    }
    std::array<float, 9> joints{};
    std::copy(std::begin(v), std::end(v), joints.begin());
    Vector3 const position(v[0], v[1], v[2]);
    Vector3 const angles(v[3], v[4], v[5]);
    // The same nine numbers have two readings: nine joint values for the joint variants, or
    // position, angles and three external axes for the others.
    std::array<float, 3> const external{v[6], v[7], v[8]};
    if (variant == "Joint") {
        moveTo.MoveJoint(joints, velocity, acceleration);
    } else if (variant == "RelativeJoint") {
        moveTo.MoveRelativeJoint(joints, velocity, acceleration);
    } else if (variant == "Cart") {
        moveTo.MoveLinear(position, angles, external, velocity, frameName, acceleration);
    } else if (variant == "RelativeBase") {
        moveTo.MoveRelativeBase(position, angles, external, velocity, frameName, acceleration);
    } else {
        moveTo.MoveRelativeTool(position, angles, external, velocity, acceleration);
    }
    // A move runs once; a refused one leaves the interpreter without a
    // program, and why is logged there.
    moveTo.replayMode = IPO::SINGLE;
    // The short circuit keeps Start from being called when no program was loaded. Both failures
    // give the client the same reply.
    if (!moveTo.IsProgramLoaded() || !moveTo.Start()) {
        SendCmdError(id, "move refused");
        return;
    }
    SendCmdAck(id);
}

// The command carries just the name. The three points come from program variables that must have
// been taught beforehand.
void OvixServer::DefineUserFrame(int id, std::string const& name) {
    Log::addInfo("Ovix-Server: handling DefineUserFrame command...");
    Programs::ProgramMemory& memory = m_RobotMaster->programMemory;
    Vector3 points[3];
    char const* const names[3] = {"#userframe-a", "#userframe-b", "#userframe-c"};
    for (int i = 0; i < 3; ++i) {
        // The first missing point ends the command before any user frame is touched.
        if (!memory.HasVariable(names[i])) {
            SendCmdError(id, "user frame points not taught");
            return;
        }
        // Just the translation of the taught pose counts; the orientation of the tool while
        // teaching has no influence on the frame.
        points[i] = memory.GetVariable(names[i]).position.posCartRobot.GetTranslation();
    }
    if (!SpanAFrame(points[0], points[1], points[2])) {
        LogOvixError("User frame %s refused: its three points coincide or lie on one line", StringUtils::Excerpt(name));
        SendCmdError(id, "user frame points on one line");
        return;
    }
    // The try covers building the UserFrame as well as storing it, so a std::runtime_error from
    // either becomes an error reply and does not leave the handler.
    try {
        UserFramesSingleton::Instance().DefineUserFrame(name, DataTypes::UserFrame(points[0], points[1], points[2]));
    } catch (std::runtime_error const& e) {
        LogOvixError("User frame %s refused: %s", StringUtils::Excerpt(name), StringUtils::Excerpt(e.what()));
        SendCmdError(id, "user frame points on one line");
        return;
    }
    SendCmdAck(id);
}

void OvixServer::DeleteUserFrame(int id, std::string const& name) {
    Log::addInfo("Ovix-Server: handling DeleteUserFrame command...");
    // No result is examined here, so the acknowledgement means that the call returned, not that a
    // frame of that name existed.
    UserFramesSingleton::Instance().DeleteUserFrame(name);
    SendCmdAck(id);
}

void OvixServer::SelectUserFrame(int id, std::string const& name) {
    Log::addInfo("Ovix-Server: handling SelectUserFrame command...");
    // An unknown name is reported by exception, so the acknowledgement below is reached just when
    // the frame was selected.
    try {
        UserFramesSingleton::Instance().SetActiveFrame(name);
    } catch (UserFrameNotFoundException const&) {
        SendCmdError(id, "unknown user frame");
        return;
    }
    SendCmdAck(id);
}

void OvixServer::SendUserFrames() {
    UserFramesSingleton const& frames = UserFramesSingleton::Instance();
    // The loop formats a copy, so it does not walk the singleton's own map. The active name was
    // read by a separate call before it.
    UserFramesSingleton::FrameMap const copy = frames.CloneFrames();
    std::ostringstream line;
    line << "USERFRAMES " << frames.GetActiveFrame();
    // Each frame adds 26 fields: the name, nine coordinates of the points A, B and C, and sixteen
    // matrix values row by row. There is no frame count in the line, so a reader depends on this
    // number. The stream's default precision writes six significant digits, 1234.5678 as 1234.57.
    for (auto const& [frameName, frame] : copy) {
        line << ' ' << frameName;
        for (Vector3 const& p : {frame.PointA(), frame.PointB(), frame.PointC()}) {
            line << ' ' << double(p.x) << ' ' << double(p.y) << ' ' << double(p.z);
        }
        DataTypes::Matrix44 const& m = frame.GetMatrixBaseToUser();
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                line << ' ' << double(m(row, column));
            }
        }
    }
    SendToClient(line.str());
}

} // namespace Tarvik
