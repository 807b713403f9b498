/*
 * Loads tools from XML files below the tools folder and keeps their mounting transform and gripper
 * state. CreateTool reads the protocol first to choose the class, then Init reads the same file
 * again for offsets and motion range and passes the interface element on to ParseInterfaceConfig.
 * Loading errors travel as exceptions up to CreateTool, which logs them and returns null. At run
 * time the gripper state is held in percent and as a hardware position; motionScale and motionMin
 * link the two, so they must be set before either is converted.
 */
#include "kinematics/Tool.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "foundation/XmlUtils.h"
#include "kinematics/ToolBus.h"
#include "kinematics/ToolCobotPump.h"
#include "kinematics/ToolOneChannelDigital.h"
#include "kinematics/ToolStatic.h"
#include "kinematics/ToolTwoChannelDigital.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <system_error>

namespace Tarvik::Kinematic::Tool {

namespace fs = std::filesystem;

namespace {

// Uses the error_code overload, so a path that cannot be queried counts as not a file instead of
// throwing.
bool IsRegularFile(fs::path const& path) {
    std::error_code ec;
    return fs::is_regular_file(path, ec);
}

// The text of a tool file error, with the file's path.
ToolConfigurationException FileError(char const* format, fs::path const& path) {
    return ToolConfigurationException(StringUtils::Format(format, path.c_str()));
}

} // namespace

fs::path Tool::ToolsFolder() { return StateSingleton::m_Instance.rootPath / "Data" / "Tools"; }

bool Tool::CheckConfigFileExists(std::string const& name) {
    try {
        return IsRegularFile(Filesystem::ResolveBelow(ToolsFolder(), name));
    } catch (Filesystem::PathOutsideFolderException const&) {
        return false;
    }
}

std::string Tool::ReadGripperProtocolFromFile(std::string const& name) {
    // An empty name is no error: the empty protocol matches no class, and CreateTool returns null
    // without logging an error.
    if (name.empty()) {
        return {};
    }
    // A refused name reads as a missing file: the answer must not tell a
    // client whether some file outside the tools folder exists.
    if (!CheckConfigFileExists(name)) {
        throw ToolConfigurationException("file does not exist");
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(Filesystem::ResolveBelow(ToolsFolder(), name).c_str()) != tinyxml2::XML_SUCCESS) {
        throw ToolConfigurationException("could not load tool file");
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("Tool");
    if (root == nullptr) {
        throw ToolConfigurationException("element \"Tool\" not found");
    }
    tinyxml2::XMLElement const* interfaceElement = root->FirstChildElement("INTERFACE");
    if (interfaceElement == nullptr) {
        throw ToolConfigurationException("element \"INTERFACE\" not found");
    }
    char const* value = interfaceElement->Attribute("Protocol");
    if (value == nullptr) {
        throw ToolConfigurationException("attribute \"Protocol\" not found");
    }
    // Lower case, because NewToolOfProtocol compares against lower-case names exactly.
    return StringUtils::ToLower(value);
}

// The order matters: the file supplies the offsets and the motion range, the transform and
// motionScale are derived from them, and SetCurrentState then needs the scale. A failed load
// throws before any of the derived values change, though filename already names the new file.
void Tool::Init(std::string const& file) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Loading tool from '%s'...", file);
    filename = file;
    fs::path path;
    try {
        path = Filesystem::ResolveBelow(ToolsFolder(), file);
    } catch (Filesystem::PathOutsideFolderException const& e) {
        // Turned into the exception type that the other loading errors here use.
        throw ToolConfigurationException(e.what());
    }
    ReadConfigFile(path);

    // Tool files give the rotation as A about x, B about y, C about z.
    transform = DataTypes::Matrix44();
    // The file's C goes first because the matrix call takes the z turn first.
    transform.SetRotationABCDeg(offsetC, offsetB, offsetA);
    transform.SetTranslation(offsetX, offsetY, offsetZ);
    // Must be renewed whenever transform changes; inverse kinematics uses it to get from the tool
    // tip back to the flange.
    inverseTransform = transform.Inverse();

    // Hardware units per percent: a range of 10 to 60 gives 0.5.
    motionScale = (motionMax - motionMin) / 100.0f;
    // Setting the state to its own value looks idle, but it recomputes hwPosition with the new
    // scale.
    SetCurrentState(currentState);

    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "   Offsets: x: %.1f  y: %.1f  z: %.1f  -  a: %.1f  b: %.1f  c: %.1f", offsetX,
                                 offsetY, offsetZ, offsetA, offsetB, offsetC);
}

void Tool::ReadConfigFile(fs::path const& path) {
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Tool: reading configuration file \"%s\"", path.string());
    // Emptied first, so a load that fails early does not leave the previous tool's protocol or
    // motion behind.
    protocol.clear();
    motion.clear();

    if (!IsRegularFile(path)) {
        throw FileError("tool configuration file \"%s\" not found", path);
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
        throw FileError("could not read tool configuration file \"%s\"", path);
    }
    tinyxml2::XMLElement const* root = document.FirstChildElement("Tool");
    if (root == nullptr) {
        throw FileError("element \"Tool\" not found in tool configuration file \"%s\"", path);
    }
    tinyxml2::XMLElement const* offset = root->FirstChildElement("OFFSET");
    if (offset == nullptr) {
        throw FileError("element \"OFFSET\" not found in tool configuration file \"%s\"", path);
    }
    // A missing offset attribute means 0, whereas a missing element or a missing Motion or
    // Protocol attribute aborts the load. Values read before such an abort stay in the members.
    offsetX = XmlUtils::QueryFloat(*offset, "OffsetX", 0.0f);
    offsetY = XmlUtils::QueryFloat(*offset, "OffsetY", 0.0f);
    offsetZ = XmlUtils::QueryFloat(*offset, "OffsetZ", 0.0f);
    offsetA = XmlUtils::QueryFloat(*offset, "OffsetA", 0.0f);
    offsetB = XmlUtils::QueryFloat(*offset, "OffsetB", 0.0f);
    offsetC = XmlUtils::QueryFloat(*offset, "OffsetC", 0.0f);

    tinyxml2::XMLElement const* kinematic = root->FirstChildElement("KINEMATIC");
    if (kinematic == nullptr) {
        throw FileError("element \"KINEMATIC\" not found in tool configuration file \"%s\"", path);
    }
    char const* motionValue = kinematic->Attribute("Motion");
    if (motionValue == nullptr) {
        throw FileError("attribute \"Motion\" not found in element \"Kinematic\" of tool configuration file \"%s\"",
                        path);
    }
    motion = StringUtils::ToLower(motionValue);
    // Only these motions have a range. For others motionMin and motionMax are not touched, and a
    // digital tool reads just the velocity.
    bool const moves = motion == "rotationaltwofinger" || motion == "rotational" || motion == "linear";
    if (moves) {
        motionMin = XmlUtils::QueryFloat(*kinematic, "MotionMin", 0.0f);
        motionMax = XmlUtils::QueryFloat(*kinematic, "MotionMax", 0.0f);
    }
    if (moves || motion == "digital") {
        motionVel = XmlUtils::QueryFloat(*kinematic, "MotionVel", 3.0f);
    }

    tinyxml2::XMLElement const* interfaceElement = root->FirstChildElement("INTERFACE");
    if (interfaceElement == nullptr) {
        throw FileError("element \"INTERFACE\" not found in tool configuration file \"%s\"", path);
    }
    char const* protocolValue = interfaceElement->Attribute("Protocol");
    if (protocolValue == nullptr) {
        throw FileError("attribute \"Protocol\" not found in element \"INTERFACE\" of tool configuration file \"%s\"",
                        path);
    }
    // Stored before ParseInterfaceConfig runs, which can therefore rely on protocol and on the
    // motion values above, and gets an element that is not null.
    protocol = StringUtils::ToLower(protocolValue);

    ParseInterfaceConfig(interfaceElement);
}

// Written out because currentState is atomic and cannot be copied by default. A member added to
// the class has to be added here too, or copies silently lose its value.
Tool::Tool(Tool const& other)
    : filename(other.filename), motion(other.motion), protocol(other.protocol), offsetX(other.offsetX),
      offsetY(other.offsetY), offsetZ(other.offsetZ), offsetA(other.offsetA), offsetB(other.offsetB),
      offsetC(other.offsetC), transform(other.transform), inverseTransform(other.inverseTransform),
      motionScale(other.motionScale), motionVel(other.motionVel), motionMin(other.motionMin),
      motionMax(other.motionMax), targetState(other.targetState), currentState(other.currentState.load()),
      hwPosition(other.hwPosition) {}

// For a tool without a file: identity transform, and a scale of 0, which makes SetCurrentState and
// SetHWPosition skip the conversion between percent and position.
void Tool::InitEmpty() {
    transform = DataTypes::Matrix44();
    inverseTransform = transform.Inverse();
    motionScale = 0.0f;
    // The explicit load gives std::clamp three plain floats; it cannot deduce one type from an
    // atomic and two floats.
    currentState = std::clamp(currentState.load(), 0.0f, 100.0f);
    Log::addInfo("   Offsets: x: 0.0  y: 0.0  z: 0.0  -  a: 0.0  b: 0.0  c: 0.0");
}

void Tool::Update(DataTypes::RobotState& state) {
    // Runs first, so the state reports the percent and position as they are after this step.
    UpdateInternal(state);
    state.toolSetPoint[0] = currentState;
    state.toolCurrent[0] = hwPosition;
}

void Tool::SetTargetState(float percent) { targetState = std::clamp(percent, 0.0f, 100.0f); }

void Tool::SetCurrentState(float percent) {
    currentState = std::clamp(percent, 0.0f, 100.0f);
    // A scale this small means a range of at most one unit, treated as no range; hwPosition then
    // keeps its value. With a range of 10 to 60, 40 percent becomes 30. The absolute value lets a
    // range run backwards: 60 to 10 gives 40.
    if (std::fabs(motionScale) > 0.01f) {
        hwPosition = motionScale * currentState + motionMin;
    }
}

void Tool::SetHWPosition(float position) {
    hwPosition = position;
    // The inverse of SetCurrentState: position 30 in a range of 10 to 60 is 40 percent. The test
    // also keeps a scale of 0 out of the division. The target moves along with the state, so a
    // later JogGripper steps from the position given here.
    if (std::fabs(motionScale) > 0.01f) {
        targetState = (position - motionMin) / motionScale;
        currentState = targetState;
    }
}

// Moves the target by at most motionVel percent per call, whatever time has passed between calls.
// With a velocity of 3, an input of -0.5 takes 50 to 48.5.
void Tool::JogGripper(float input) {
    float const step = std::clamp(input, -1.0f, 1.0f);
    targetState = std::clamp(targetState + motionVel * step, 0.0f, 100.0f);
}

std::string Tool::GetFilenameNonTemporary() const {
    // Searching backwards from index 0 can match only at the start, so this is a prefix test. Two
    // folder levels are then removed: MyRobots/cell/grip.xml becomes grip.xml.
    if (filename.rfind("MyRobots", 0) == 0) {
        return Filesystem::TrimTopFolder(Filesystem::TrimTopFolder(filename));
    }
    return filename;
}

// Ignores the name and reads no file, so it cannot fail on a missing configuration.
void ToolNone::Init(std::string const&) { InitEmpty(); }

namespace {

// An unknown protocol gives null and no exception, so CreateTool has to test the result before
// calling Init.
std::shared_ptr<Tool> NewToolOfProtocol(std::string const& protocol) {
    if (protocol == "digital" || protocol == "digital1channel") {
        return std::make_shared<ToolOneChannelDigital>();
    }
    if (protocol == "digital2channel") {
        return std::make_shared<ToolTwoChannelDigital>();
    }
    if (protocol == "cobotpump") {
        return std::make_shared<ToolCobotPump>();
    }
    if (protocol == "bus") {
        return std::make_shared<ToolBus>();
    }
    if (protocol == "none") {
        return std::make_shared<ToolStatic>();
    }
    return nullptr;
}

} // namespace

// Callers must expect null: for an empty name, an unknown protocol or a failed load. Only the last
// is logged as an error here. If Init throws, the half-loaded tool is released with its shared
// pointer and does not reach the caller.
std::shared_ptr<Tool> CreateTool(std::string const& name) {
    try {
        std::shared_ptr<Tool> tool = NewToolOfProtocol(Tool::ReadGripperProtocolFromFile(name));
        if (tool != nullptr) {
            tool->Init(name);
        }
        return tool;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not load tool configuration \"%s\": %s", name,
                                     std::string(e.what()));
        return nullptr;
    }
}

} // namespace Tarvik::Kinematic::Tool
