#include "kinematics/Tool.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Kinematic::Tool {

void Tool::Init(std::string const& file) {
    filename = file;
    throw ToolConfigurationException("tool files can not be read in this build");
}

void Tool::InitEmpty() {
    transform = DataTypes::Matrix44();
    inverseTransform = DataTypes::Matrix44();
    motionScale = 0.0f;
    currentState = std::clamp(currentState, 0.0f, 100.0f);
    Log::addInfo("   Offsets: x: 0.0  y: 0.0  z: 0.0  -  a: 0.0  b: 0.0  c: 0.0");
}

void Tool::SetTargetState(float percent) { targetState = std::clamp(percent, 0.0f, 100.0f); }

void Tool::SetCurrentState(float percent) {
    currentState = std::clamp(percent, 0.0f, 100.0f);
    if (std::fabs(motionScale) > 0.01f) {
        hwPosition = motionScale * currentState + motionMin;
    }
}

void Tool::SetHWPosition(float position) {
    hwPosition = position;
    if (std::fabs(motionScale) > 0.01f) {
        targetState = (position - motionMin) / motionScale;
        currentState = targetState;
    }
}

void Tool::JogGripper(float input) {
    float const step = std::clamp(input, -1.0f, 1.0f);
    targetState = std::clamp(targetState + motionVel * step, 0.0f, 100.0f);
}

std::string Tool::GetFilenameNonTemporary() const {
    if (filename.rfind("MyRobots", 0) == 0) {
        return Filesystem::TrimTopFolder(Filesystem::TrimTopFolder(filename));
    }
    return filename;
}

void ToolNone::Init(std::string const&) { InitEmpty(); }

std::shared_ptr<Tool> CreateTool(std::string const& name) {
    if (name.empty()) {
        return nullptr;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "Tool: tool kinds are not available yet, keeping tool \"%s\" by name only", name);
    auto tool = std::make_shared<ToolNone>();
    tool->Init(name);
    tool->filename = name;
    return tool;
}

} // namespace Tarvik::Kinematic::Tool
