#pragma once
// The gamepad. This build reads the gamepad's configuration from the project
// but does not drive a device yet: the gamepad stays disabled, Connect never
// connects and the jog values are 0.

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>

namespace tinyxml2 {
class XMLElement;
} // namespace tinyxml2

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::PkgJoystick {

class Joystick {
public:
    // Poll period of the reader in ms.
    explicit Joystick(int periodMs);
    ~Joystick();
    Joystick(Joystick const&) = delete;
    Joystick& operator=(Joystick const&) = delete;

    void Init(std::shared_ptr<RobotMaster> robotMaster_, std::shared_ptr<ProjectManager> projectManager_);
    // Opens the device and starts the reader; true only for a new connection.
    bool Connect(std::string const& device);
    void Disconnect();
    // 0 while no gamepad is connected; axis 0 first evaluates buttons and sticks.
    float GetJogValues(int axis);
    // Resets the settings and reads them from the project's "JoypadCore" element.
    bool FromXml(tinyxml2::XMLElement const* element);
    // Outputs driven for a conveyor, -1 for none.
    void SetConveyourDouts(int forward, int backward);

    static Joystick m_Instance;

    std::string type;
    bool enabled{false};
    bool connected{false};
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
    std::shared_ptr<RobotMaster> m_RobotMaster;
    std::shared_ptr<ProjectManager> m_ProjectManager;
    float m_JogValues[9]{};
};

} // namespace Tarvik::PkgJoystick
