#include "app/GamepadRobotLive.h"

#include "motion/RobotMaster.h"
#include "programs/IPO.h"

namespace Tarvik {

namespace {

class RobotGamepad : public PkgJoystick::GamepadRobot {
public:
    explicit RobotGamepad(std::shared_ptr<RobotMaster> robot) : m_Robot(std::move(robot)) {}

    float GetOverride() override { return m_Robot->velocityOverride.load(); }
    void SetOverride(float percent) override { m_Robot->SetOverride(percent); }
    bool GetDOut(int channel) override { return m_Robot->GetDOut(channel); }
    void SetManualDOut(int channel, bool on) override { m_Robot->SetManualDOut(channel, on); }
    void Reset() override { m_Robot->Reset(); }
    void EnableMotors(bool enable) override { m_Robot->EnableMotors(enable); }
    bool HasPlatform() override { return m_Robot->GetPlatformKinematic() != nullptr; }
    bool IsProgramRunning() override { return m_Robot->IsProgramRunning(); }
    void StartProgram() override { m_Robot->StartProgram(); }
    void StopProgram() override { m_Robot->StopProgram(Programs::IPO::USER); }
    bool IsMissionRunning() override { return m_Robot->ipoPltf.running.load(); }
    void StartMission() override { m_Robot->StartMission(); }
    void StopMission() override { m_Robot->StopMission(ProgramsPltf::IPOPltf::USER); }
    void ToggleMotionMode() override { m_Robot->ToggleMotionMode(); }
    void SetMotionMode(int mode) override { m_Robot->SetMotionMode(MotionType(mode)); }
    int GetMotionMode() override { return static_cast<int>(m_Robot->GetMotionMode()); }
    bool IsSimulation() override { return m_Robot->simulation; }

private:
    std::shared_ptr<RobotMaster> m_Robot;
};

} // namespace

std::shared_ptr<PkgJoystick::GamepadRobot> MakeGamepadRobot(std::shared_ptr<RobotMaster> robotMaster) {
    return std::make_shared<RobotGamepad>(std::move(robotMaster));
}

} // namespace Tarvik
