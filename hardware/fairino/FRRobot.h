#pragma once
// The operations of the Fairino cobot controller that the Fairino connection
// and protocol use, as one small interface of our own. Every operation
// answers an integer: 0 for success, otherwise the controller's return code
// (see HardwareProtocolFairino::TranslateFRAPIReturnCodes). Behind it stand
// the vendor SDK (a build with TARVIK_FAIRINO_SDK), the simulated controller
// of the tests, or a stand-in that says that no controller can be reached.

#include <cstddef>
#include <cstdint>
#include <memory>

namespace Tarvik::Hardware::Fairino {

constexpr int JointCount = 6;              // joints of a cobot
constexpr int ExternalAxisCount = 4;       // external axes the controller reports
constexpr std::size_t SDKVersionSize = 64; // bytes of the buffer GetSDKVersion fills, zero included

// Joint angles of the six joints.
struct JointPos {
    double jointsDeg[JointCount]{}; // degrees
};

// Positions of the controller's four external axes.
struct ExaxisPos {
    double positions[ExternalAxisCount]{}; // mm or degrees
};

// The part of the controller's real-time state that the protocol reads.
struct ROBOT_STATE_PKG {
    struct ExternalAxis {
        double position{0.0}; // mm or degrees
        int32_t errorCode{0};
        uint8_t ready{0};      // non-zero: ready
        uint8_t referenced{0}; // non-zero: homed
    };

    uint8_t robotState{0}; // 4: the cobot is being guided by hand
    int32_t mainCode{0};   // main error code, 0 without error
    int32_t subCode{0};
    int32_t controllerValue{0}; // a further code of the controller
    int32_t servoErrorCode{0};
    ExternalAxis externalAxes[ExternalAxisCount]{};
    uint8_t enableState{0};                  // non-zero: the robot is enabled
    double jointValues[JointCount]{};        // one further value per joint
    double driverTemperatures[JointCount]{}; // degrees Celsius
};

class FRRobot {
public:
    virtual ~FRRobot() = default;

    // False for the stand-in of a build that cannot reach any controller.
    virtual bool IsAvailable() const { return true; }

    // Where and how much the controller connection itself logs.
    virtual int LoggerInit(int output, char const* path, int fileCount) = 0;
    virtual int SetLoggerLevel(int level) = 0;

    // Opens the connection to the controller at `address`.
    virtual int RPC(char const* address) = 0;
    virtual int CloseRPC() = 0;
    // How a dropped connection is re-established: on or off, for how long, how often.
    virtual int SetReConnectParam(bool enable, int reconnectTimeMs, int periodMs) = 0;
    // Writes the version text, at most SDKVersionSize bytes with its zero.
    virtual int GetSDKVersion(char* version) = 0;

    virtual int GetRobotRealTimeState(ROBOT_STATE_PKG* state) = 0;
    // `flag` 0: wait for the answer.
    virtual int GetActualJointPosDegree(uint8_t flag, JointPos* joints) = 0;

    // Servo mode: started, then fed one target per command period, then ended.
    virtual int ServoMoveStart(int comType) = 0;
    virtual int ServoMoveEnd(int comType) = 0;
    // One servo target of the joints and external axes; `cmdT` is the command
    // period in seconds, `acc`, `vel`, `filterT` and `gain` the controller's
    // tuning values (0 leaves them to the controller).
    virtual int ServoJ(JointPos const* target, ExaxisPos const* external, float acc, float vel, float cmdT,
                       float filterT, float gain, int id, int comType) = 0;

    // 1 enables the robot, 0 disables it.
    virtual int RobotEnable(uint8_t state) = 0;

    // Controller outputs 8 to 15 in `high`, 0 to 7 in `low`.
    virtual int GetDO(uint8_t* high, uint8_t* low) = 0;
    // Tool outputs in bits 0 and 1.
    virtual int GetToolDO(uint8_t* outputs) = 0;
    // `status` 0 or 1; `smooth` 0 switches at once; `block` 1 waits for the answer.
    virtual int SetDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) = 0;
    virtual int SetToolDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) = 0;
    // `block` 1 waits for the answer; `value` non-zero when the input is set.
    virtual int GetDI(int channel, uint8_t block, uint8_t* value) = 0;
    virtual int GetToolDI(int channel, uint8_t block, uint8_t* value) = 0;

protected:
    FRRobot() = default;
    FRRobot(FRRobot const&) = default;
    FRRobot& operator=(FRRobot const&) = default;
};

// The controller handle of this build: the vendor SDK's robot when the build
// has it, else a stand-in whose connect attempts fail with a clear log line.
std::unique_ptr<FRRobot> CreateFRRobot();

} // namespace Tarvik::Hardware::Fairino
