#pragma once
// The end effector mounted on the robot flange. `Tool` holds what every tool
// has: its tool file, its offset from the flange (as a transform and its
// inverse) and its opening state in percent (0 closed or gripping, 100 open
// or released) with the matching position in the gripper's hardware unit.
//
// Tools are described by XML tool files below <root>/Data/Tools. A tool file
// name comes from the project, the robot master or a client: it is always
// resolved below that folder (no absolute names, no "..", no links leading
// out), so a name can neither load nor probe a file elsewhere.
//
// The kinds (ToolStatic, ToolOneChannelDigital, ToolTwoChannelDigital,
// ToolCobotPump, ToolBus) have a header each; CreateTool builds the kind that
// a tool file's protocol names.

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::Kinematic::Tool {

// What is wrong with a tool file.
class ToolConfigurationException : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class Tool {
public:
    virtual ~Tool() = default;

    // Loads the tool file of that name (below Data/Tools): offsets,
    // motion, protocol and the kind's interface settings. Throws
    // ToolConfigurationException on any problem with the name or the file.
    virtual void Init(std::string const& file);
    // Reads the kind's own settings of the tool file's "INTERFACE" element.
    virtual void ParseInterfaceConfig(tinyxml2::XMLElement const* interfaceElement) = 0;
    // The kind's part of the per-cycle update: drives the outputs in the
    // cycle's working copy of the robot state.
    virtual void UpdateInternal(DataTypes::RobotState& state) = 0;
    // A new tool of the same kind with the same settings and state.
    virtual std::shared_ptr<Tool> Clone() const = 0;

    // An empty tool without a file: identity transforms, no motion scale.
    void InitEmpty();
    // Reads the tool file at `path`, a full path the caller has already
    // resolved below the tools folder. Throws ToolConfigurationException.
    void ReadConfigFile(std::filesystem::path const& path);

    // One control cycle: UpdateInternal, then the gripper's state (percent)
    // and hardware position go into the robot state.
    void Update(DataTypes::RobotState& state);

    // Percent, clamped to 0..100.
    void SetTargetState(float percent);
    // Percent, clamped to 0..100; the hardware position follows when the tool has a motion scale.
    void SetCurrentState(float percent);
    // Hardware units; target and current state follow when the tool has a motion scale.
    void SetHWPosition(float position);
    // Moves the target by the motion velocity times the input (clamped to -1..1).
    void JogGripper(float input);

    // The file name without a leading "MyRobots" folder and the folder below it.
    std::string GetFilenameNonTemporary() const;

    // <root>/Data/Tools, where every tool file lies.
    static std::filesystem::path ToolsFolder();
    // True when the name resolves below the tools folder to a regular file.
    // A name that would leave the folder counts as missing.
    static bool CheckConfigFileExists(std::string const& name);
    // The "Protocol" of the tool file's "INTERFACE" element in lower case;
    // empty for an empty name (the disk is not touched). Throws
    // ToolConfigurationException when the file is missing, refused or unreadable.
    static std::string ReadGripperProtocolFromFile(std::string const& name);

    std::string filename;
    std::string motion;                    // "Motion" of the tool file, lower case
    std::string protocol;                  // "Protocol" of the tool file, lower case
    float offsetX{0.0f};                   // mm
    float offsetY{0.0f};                   // mm
    float offsetZ{0.0f};                   // mm
    float offsetA{0.0f};                   // degrees
    float offsetB{0.0f};                   // degrees
    float offsetC{0.0f};                   // degrees
    DataTypes::Matrix44 transform;         // flange to tool centre point
    DataTypes::Matrix44 inverseTransform;  // tool centre point to flange
    float motionScale{0.0f};               // hardware units per percent
    float motionVel{3.0f};                 // percent per jog step; hardware units per cycle on the bus
    float motionMin{0.0f};                 // hardware position at 0 %
    float motionMax{0.0f};                 // hardware position at 100 %
    float targetState{0.0f};               // percent
    std::atomic<float> currentState{0.0f}; // percent; read by other threads
    float hwPosition{0.0f};                // hardware units

protected:
    Tool() = default;
    Tool(Tool const& other);
    Tool& operator=(Tool const&) = delete;
};

// The empty tool that every kinematic holds until a tool is mounted.
class ToolNone : public Tool {
public:
    // Reads no file.
    void Init(std::string const& file) override;
    void ParseInterfaceConfig(tinyxml2::XMLElement const*) override {}
    void UpdateInternal(DataTypes::RobotState&) override {}
    std::shared_ptr<Tool> Clone() const override { return std::make_shared<ToolNone>(*this); }
};

// The tool of a kinematic model. A copy of it points to a copy of the tool,
// so that a copy of the model (a clone handed to another thread) shares no
// tool state with the model the control cycle drives; moves keep the tool.
class ModelTool : public std::shared_ptr<Tool> {
public:
    using std::shared_ptr<Tool>::shared_ptr;
    ModelTool() = default;
    ModelTool(std::shared_ptr<Tool> tool) noexcept : std::shared_ptr<Tool>(std::move(tool)) {} // NOLINT: converts
    ModelTool(ModelTool const& other) : std::shared_ptr<Tool>(other ? other->Clone() : nullptr) {}
    ModelTool(ModelTool&&) noexcept = default;
    ModelTool& operator=(ModelTool const& other) {
        if (this != &other) {
            std::shared_ptr<Tool>::operator=(other ? other->Clone() : nullptr);
        }
        return *this;
    }
    ModelTool& operator=(ModelTool&&) noexcept = default;
    ~ModelTool() = default;
};

// A new, initialised tool of the kind the tool file's protocol names, or an
// empty pointer: for an empty name or an unknown protocol (silently), and
// after any error, which is logged.
std::shared_ptr<Tool> CreateTool(std::string const& name);

} // namespace Tarvik::Kinematic::Tool
