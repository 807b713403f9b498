#pragma once
// The gamepad, read through the Linux joystick interface: 8-byte event
// records of button changes and axis movements. A reader thread turns them
// into button states and axis values. The project selects a pad type that
// maps the physical buttons and axes onto logical ones; each pass of the main
// loop evaluates them into robot actions and nine jog values.

#include "peripherals/GamepadRobot.h"

#include <atomic>
#include <bitset>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Tarvik::PkgJoystick {

class JoystickException : public std::exception {
public:
    explicit JoystickException(std::string message) : m_Message(std::move(message)) {}
    char const* what() const noexcept override { return m_Message.c_str(); }

private:
    std::string m_Message;
};

// One record of the device.
struct JoystickEvent {
    uint32_t time; // ms
    int16_t value; // axis -32767..32767, button 0/1
    uint8_t type;  // 0x01 button, 0x02 axis; 0x80 marks the initial state
    uint8_t number;
};
static_assert(sizeof(JoystickEvent) == 8, "the device's records are 8 bytes");

// The logical buttons.
enum JButtons {
    Shift = 0,
    OverrideDown = 1,
    OverrideUp = 2,
    Gripper = 3,
    ConveyorForward = 4,
    ConveyorBackward = 5,
    Output2 = 6,
    ResetEnable = 7,
    StartStop = 8,
    NextMotionMode = 9,
    JointMode = 10,
    CartBaseMode = 11,
    CartToolMode = 12,
    PlatformMode = 13,
};

class Joystick {
public:
    // Poll period of the reader in ms.
    explicit Joystick(int periodMs);
    ~Joystick();
    Joystick(Joystick const&) = delete;
    Joystick& operator=(Joystick const&) = delete;

    // Stores what the buttons act on and clears the state; for the wireless
    // CSL pad on a real robot, reset and start/stop move to plain buttons.
    void Init(std::shared_ptr<GamepadRobot> robot_);
    void ConfigureCross();
    // Opens the device and starts the reader; true only for a new connection.
    bool Connect(std::string const& device);
    void Disconnect();

    // Logical button b (its physical input from the button map): pressed now,
    // and true once per press.
    bool GetButtonState(int button);
    bool GetButtonEdge(int button);
    // Dispatches one record as the reader does; an unknown type throws JoystickException.
    void HandleJoystickEvent(JoystickEvent const& event);
    void HandleButtonEvent(uint8_t number, bool pressed, uint32_t time, bool initial);
    void HandleAxisEvent(uint8_t number, int16_t value, uint32_t time, bool initial);
    // Maps logical button b to physical input p (negative: none), read from an axis when asAxis.
    void MapButton(int button, int physical, bool asAxis, bool inverted);
    int16_t GetAxisValue(int axis);
    // 0 while no gamepad is connected; axis 0 first evaluates buttons and sticks.
    float GetJogValues(int axis);
    // Runs the button actions and turns the sticks into the nine jog values.
    void Evaluate();
    // Dead zone of b percent on a value in percent; full deflection stays 100.
    static double ApplyBias(double value, double bias);
    // Resets the settings and reads them from the project's "JoypadCore" element.
    bool FromXml(tinyxml2::XMLElement const* element);
    // Outputs driven for a conveyor, -1 for none.
    void SetConveyourDouts(int forward, int backward);

    static Joystick m_Instance;

    std::string type;
    bool enabled{false};
    std::atomic<bool> connected{false};
    std::atomic<bool> running{false};
    int64_t pollPeriodUs;
    double BiasPercent{5.0};
    int DOutChannel{20};
    int DOutChannel2{22};
    int DOutChannelInv{21};
    bool DebugTrace{false};
    int conveyorForward{-1};
    int conveyorBackward{-1};

private:
    void Reader();
    // Reads every whole record the device holds; false when the device is gone.
    bool Drain();
    // Stops the reader (without holding the device lock it takes) and closes the device.
    void StopAndClose();
    void ClearState();
    bool IsPressed(int button, bool& isAxis, int& physical);
    bool EdgeLocked(int button); // with the state lock held

    std::shared_ptr<GamepadRobot> m_Robot;
    int16_t m_ButtonMap[256]{};
    int16_t m_AxisMap[4]{};
    bool m_AxisInverted[4]{};
    std::bitset<256> m_ButtonIsAxis;
    std::bitset<256> m_ButtonInverted;
    int16_t m_AxisValues[256]{};
    std::bitset<256> m_ButtonStates;
    std::bitset<256> m_AxisButtonEdges;
    std::bitset<256> m_ButtonEdges;
    float m_JogValues[9]{};
    int m_Device{-1};
    std::thread m_Reader;
    std::mutex m_ConnectMutex; // serialises Connect, Disconnect and the destructor
    std::mutex m_DeviceMutex;  // the descriptor and each drain
    std::mutex m_StateMutex;   // axis values, button states, jog values
    unsigned char m_Partial[8]{};
    std::size_t m_PartialSize{0};
};

} // namespace Tarvik::PkgJoystick
