#pragma once
// The controller handle of a build with the Fairino SDK (TARVIK_FAIRINO_SDK):
// forwards every operation to the vendor's robot object and converts the
// records between the vendor's layout and ours. Compiled only in that build.

#include "hardware/fairino/FRRobot.h"

#include <memory>

class FRRobot; // the vendor's robot object

namespace Tarvik::Hardware::Fairino {

class FRRobotVendor : public Fairino::FRRobot {
public:
    FRRobotVendor();
    ~FRRobotVendor() override;

    int LoggerInit(int output, char const* path, int fileCount) override;
    int SetLoggerLevel(int level) override;
    int RPC(char const* address) override;
    int CloseRPC() override;
    int SetReConnectParam(bool enable, int reconnectTimeMs, int periodMs) override;
    int GetSDKVersion(char* version) override;
    int GetRobotRealTimeState(ROBOT_STATE_PKG* state) override;
    int GetActualJointPosDegree(uint8_t flag, JointPos* joints) override;
    int ServoMoveStart(int comType) override;
    int ServoMoveEnd(int comType) override;
    int ServoJ(JointPos const* target, ExaxisPos const* external, float acc, float vel, float cmdT, float filterT,
               float gain, int id, int comType) override;
    int RobotEnable(uint8_t state) override;
    int GetDO(uint8_t* high, uint8_t* low) override;
    int GetToolDO(uint8_t* outputs) override;
    int SetDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) override;
    int SetToolDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) override;
    int GetDI(int channel, uint8_t block, uint8_t* value) override;
    int GetToolDI(int channel, uint8_t block, uint8_t* value) override;

private:
    std::unique_ptr<::FRRobot> m_Robot;
};

} // namespace Tarvik::Hardware::Fairino
