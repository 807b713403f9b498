#include "peripherals/Joystick.h"

#include "foundation/Log.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <tinyxml2.h>
#include <unistd.h>

namespace Tarvik::PkgJoystick {

Joystick Joystick::m_Instance(10);

Joystick::Joystick(int periodMs) : pollPeriodUs(static_cast<int64_t>(periodMs) * 1000) {}

Joystick::~Joystick() {
    std::lock_guard lock(m_ConnectMutex);
    StopAndClose();
}

void Joystick::Init(std::shared_ptr<RobotMaster> robotMaster_, std::shared_ptr<ProjectManager> projectManager_) {
    m_RobotMaster = std::move(robotMaster_);
    m_ProjectManager = std::move(projectManager_);
    ClearState();
    std::lock_guard lock(m_StateMutex);
    m_AxisButtonEdges.reset();
    m_ButtonEdges.reset();
}

void Joystick::ClearState() {
    std::lock_guard lock(m_StateMutex);
    m_ButtonStates.reset();
    for (int16_t& value : m_AxisValues) {
        value = 0;
    }
    for (float& value : m_JogValues) {
        value = 0.0f;
    }
}

bool Joystick::Connect(std::string const& device) {
    if (!enabled) {
        return false;
    }
    std::lock_guard connectLock(m_ConnectMutex);
    StopAndClose();
    int const fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    {
        std::lock_guard lock(m_DeviceMutex);
        m_Device = fd;
        m_PartialSize = 0;
    }
    connected = true;
    running.store(true, std::memory_order_release);
    try {
        m_Reader = std::thread([this] { Reader(); });
    } catch (std::exception const&) {
        running = false;
        StopAndClose();
        return false;
    }
    return true;
}

void Joystick::Disconnect() {
    std::lock_guard connectLock(m_ConnectMutex);
    StopAndClose();
}

void Joystick::StopAndClose() {
    // The reader takes the device lock for each drain, so it is joined
    // without holding that lock.
    running.store(false, std::memory_order_release);
    if (m_Reader.joinable()) {
        m_Reader.join();
    }
    std::lock_guard lock(m_DeviceMutex);
    connected = false;
    if (m_Device >= 0) {
        ::close(m_Device);
        m_Device = -1;
    }
}

void Joystick::Reader() {
    while (running.load(std::memory_order_acquire)) {
        bool present = true;
        try {
            present = Drain();
        } catch (std::exception const&) {
            // The device stays open and its last state in force until the
            // next connection attempt.
            running.store(false, std::memory_order_release);
            break;
        }
        if (!present) {
            // End of file or a read error: the gamepad is gone. Nothing it
            // held stays pressed, and the next connection attempt opens it anew.
            ClearState();
            std::lock_guard lock(m_DeviceMutex);
            if (m_Device >= 0) {
                ::close(m_Device);
                m_Device = -1;
            }
            connected = false;
            running.store(false, std::memory_order_release);
            break;
        }
        if (pollPeriodUs > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pollPeriodUs));
        }
    }
}

bool Joystick::Drain() {
    std::lock_guard lock(m_DeviceMutex);
    if (m_Device < 0) {
        return false;
    }
    for (;;) {
        ssize_t const n = ::read(m_Device, m_Partial + m_PartialSize, sizeof(m_Partial) - m_PartialSize);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (n == 0) {
            return false;
        }
        m_PartialSize += static_cast<std::size_t>(n);
        if (m_PartialSize == sizeof(m_Partial)) {
            m_PartialSize = 0;
            JoystickEvent event{};
            std::memcpy(&event.time, m_Partial, 4);
            std::memcpy(&event.value, m_Partial + 4, 2);
            event.type = m_Partial[6];
            event.number = m_Partial[7];
            HandleJoystickEvent(event);
        }
    }
}

void Joystick::HandleJoystickEvent(JoystickEvent const& event) {
    bool const initial = (event.type & 0x80) != 0;
    switch (event.type & 0x7F) {
    case 0x01:
        HandleButtonEvent(event.number, event.value != 0, event.time, initial);
        break;
    case 0x02:
        HandleAxisEvent(event.number, event.value, event.time, initial);
        break;
    default:
        throw JoystickException("Received unidentified event from joystick.");
    }
}

void Joystick::HandleButtonEvent(uint8_t number, bool pressed, uint32_t time, bool initial) {
    if (DebugTrace) {
        std::cout << (initial ? "JS_EVENT_BUTTON (init): number = " : "JS_EVENT_BUTTON: number = ") << int(number)
                  << ", value = " << int(pressed) << ", time = " << time << std::endl;
    }
    std::lock_guard lock(m_StateMutex);
    m_ButtonStates[number] = pressed;
}

void Joystick::HandleAxisEvent(uint8_t number, int16_t value, uint32_t time, bool initial) {
    if (DebugTrace) {
        std::cout << (initial ? "JS_EVENT_AXIS (init): number = " : "JS_EVENT_AXIS: number = ") << int(number)
                  << ", value = " << value << ", time = " << time << std::endl;
    }
    std::lock_guard lock(m_StateMutex);
    m_AxisValues[number] = value;
}

void Joystick::MapButton(int button, int physical, bool asAxis, bool inverted) {
    std::lock_guard lock(m_StateMutex);
    m_ButtonMap[button & 0xFF] = static_cast<int16_t>(physical);
    m_ButtonIsAxis[button & 0xFF] = asAxis;
    m_ButtonInverted[button & 0xFF] = inverted;
}

int16_t Joystick::GetAxisValue(int axis) {
    std::lock_guard lock(m_StateMutex);
    return m_AxisValues[axis & 0xFF];
}

bool Joystick::IsPressed(int button, bool& isAxis, int& physical) {
    physical = m_ButtonMap[button & 0xFF];
    isAxis = m_ButtonIsAxis[button & 0xFF];
    if (physical < 0) {
        return false;
    }
    if (isAxis) {
        int const raw = m_AxisValues[physical & 0xFF];
        int const value = m_ButtonInverted[button & 0xFF] ? -raw : raw;
        return value > 21844; // two thirds of full deflection
    }
    return m_ButtonStates[static_cast<std::size_t>(physical & 0xFF)];
}

bool Joystick::GetButtonState(int button) {
    std::lock_guard lock(m_StateMutex);
    bool isAxis = false;
    int physical = 0;
    return IsPressed(button, isAxis, physical);
}

bool Joystick::GetButtonEdge(int button) {
    std::lock_guard lock(m_StateMutex);
    bool isAxis = false;
    int physical = 0;
    bool const pressed = IsPressed(button, isAxis, physical);
    if (physical < 0) {
        return false;
    }
    auto& memory = isAxis ? m_AxisButtonEdges : m_ButtonEdges;
    std::size_t const bit = static_cast<std::size_t>(physical & 0xFF);
    if (!pressed) {
        memory[bit] = false;
        return false;
    }
    bool const edge = !memory[bit];
    memory[bit] = true;
    return edge;
}

float Joystick::GetJogValues(int axis) {
    if (!connected || axis < 0 || axis > 8) {
        return 0.0f;
    }
    std::lock_guard lock(m_StateMutex);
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
