#pragma once
// The controller handle of a build without the Fairino SDK: it reaches no
// controller. A connect attempt logs why and fails; every other operation
// fails with the code of an unspecified error.

#include "hardware/fairino/FRRobot.h"

namespace Tarvik::Hardware::Fairino {

class FRRobotUnavailable : public FRRobot {
public:
    static constexpr int ResultCode = -1; // "other error"
    // The reason the protocol gives for what it cannot do in this build.
    static constexpr char const* Reason = "this build has no Fairino SDK, the cobot controller is not available";

    bool IsAvailable() const override { return false; }

    int LoggerInit(int, char const*, int) override { return 0; }
    int SetLoggerLevel(int) override { return 0; }
    // Logs ERROR that this build cannot reach a cobot controller.
    int RPC(char const* address) override;
    int CloseRPC() override { return ResultCode; }
    int SetReConnectParam(bool, int, int) override { return 0; }
    // "none"
    int GetSDKVersion(char* version) override;
    int GetRobotRealTimeState(ROBOT_STATE_PKG*) override { return ResultCode; }
    int GetActualJointPosDegree(uint8_t, JointPos*) override { return ResultCode; }
    int ServoMoveStart(int) override { return ResultCode; }
    int ServoMoveEnd(int) override { return ResultCode; }
    int ServoJ(JointPos const*, ExaxisPos const*, float, float, float, float, float, int, int) override {
        return ResultCode;
    }
    int RobotEnable(uint8_t) override { return ResultCode; }
    int GetDO(uint8_t*, uint8_t*) override { return ResultCode; }
    int GetToolDO(uint8_t*) override { return ResultCode; }
    int SetDO(int, uint8_t, uint8_t, uint8_t) override { return ResultCode; }
    int SetToolDO(int, uint8_t, uint8_t, uint8_t) override { return ResultCode; }
    int GetDI(int, uint8_t, uint8_t*) override { return ResultCode; }
    int GetToolDI(int, uint8_t, uint8_t*) override { return ResultCode; }
};

} // namespace Tarvik::Hardware::Fairino
