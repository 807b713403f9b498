#include "peripherals/Joystick.h"

#include "foundation/Log.h"

#include <tinyxml2.h>

namespace Tarvik::PkgJoystick {

Joystick Joystick::m_Instance(10);

Joystick::Joystick(int periodMs) : pollPeriodUs(static_cast<int64_t>(periodMs) * 1000) {}

Joystick::~Joystick() = default;

void Joystick::Init(std::shared_ptr<RobotMaster> robotMaster_, std::shared_ptr<ProjectManager> projectManager_) {
    m_RobotMaster = std::move(robotMaster_);
    m_ProjectManager = std::move(projectManager_);
    for (float& value : m_JogValues) {
        value = 0.0f;
    }
}

bool Joystick::Connect(std::string const&) {
    // No gamepad type can be enabled yet, so no device is opened.
    return false;
}

void Joystick::Disconnect() {
    connected = false;
    running = false;
}

float Joystick::GetJogValues(int axis) {
    if (!connected || axis < 0 || axis > 8) {
        return 0.0f;
    }
    return m_JogValues[axis];
}

bool Joystick::FromXml(tinyxml2::XMLElement const* element) {
    Log::addSeparatorInfo("Joystick");
    Log::addInfo("Joystick: reading config from project file:");
    type = "CSL-Wired";
    BiasPercent = 5.0;
    DOutChannel = 20;
    DOutChannel2 = 22;
    DOutChannelInv = 21;
    DebugTrace = false;
    tinyxml2::XMLElement const* config = element != nullptr ? element->FirstChildElement("Config") : nullptr;
    if (config != nullptr) {
        if (char const* text = config->Attribute("Type")) {
            type = text;
        }
        config->QueryBoolAttribute("DebugTrace", &DebugTrace);
        config->QueryIntAttribute("DOutChannel", &DOutChannel);
        config->QueryIntAttribute("DOutChannel2", &DOutChannel2);
        config->QueryIntAttribute("DOutChannelInv", &DOutChannelInv);
        config->QueryDoubleAttribute("BiasPercent", &BiasPercent);
    } else {
        Log::addError("Joystick: line \"Config\" not found in project file!");
    }
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "      Basic config: type=%s Bias=%.1lf%% DOutChannel=%d DOutChannel2=%d DOutChannelInv=%d DebugTrace=%s", type,
        BiasPercent, DOutChannel, DOutChannel2, DOutChannelInv, std::string(DebugTrace ? "true" : "false"));
    Log::instance()->addInternal(Logging::LogLevel::INFO,
                                 "Joystick: gamepad support not available yet, type %s stays disabled", type);
    enabled = false;
    return true;
}

void Joystick::SetConveyourDouts(int forward, int backward) {
    conveyorForward = forward;
    conveyorBackward = backward;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Set Conveyor Douts: Forward=%d , Backward=%d",
                                 forward, backward);
}

} // namespace Tarvik::PkgJoystick
