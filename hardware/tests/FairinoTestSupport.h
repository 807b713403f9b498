/*
 * Lets a connection own and destroy its FRRobot handle while the test goes on reading and steering
 * the same simulated controller. HandleOnto creates the handle, and each SharedController method
 * passes its arguments and the result code straight through to the simulation. WaitForAttemptEnd
 * then polls a connection until its connect attempt has finished, so that a test can check the
 * outcome.
 */
#pragma once
// Helpers of the Fairino tests: a controller handle onto a simulated
// controller that the test keeps (so that the controller outlives the
// connection owning the handle), and a bounded wait for a connect attempt.

#include "hardware/fairino/FRRobotSimulated.h"
#include "hardware/fairino/HardwareInterfaceFairino.h"

#include <chrono>
#include <memory>
#include <thread>

namespace Tarvik::Hardware::FairinoTest {

class SharedController : public Fairino::FRRobot {
public:
    // The forwarders dereference m_C without a check, so the controller must not be null.
    explicit SharedController(std::shared_ptr<Fairino::FRRobotSimulated> controller) : m_C(std::move(controller)) {}

    // Each virtual needs its own forwarder in this class: a call to one that is not overridden
    // here would not reach the simulation.
    int LoggerInit(int output, char const* path, int fileCount) override {
        return m_C->LoggerInit(output, path, fileCount);
    }
    int SetLoggerLevel(int level) override { return m_C->SetLoggerLevel(level); }
    int RPC(char const* address) override { return m_C->RPC(address); }
    int CloseRPC() override { return m_C->CloseRPC(); }
    int SetReConnectParam(bool enable, int time, int period) override {
        return m_C->SetReConnectParam(enable, time, period);
    }
    int GetSDKVersion(char* version) override { return m_C->GetSDKVersion(version); }
    int GetRobotRealTimeState(Fairino::ROBOT_STATE_PKG* state) override { return m_C->GetRobotRealTimeState(state); }
    int GetActualJointPosDegree(uint8_t flag, Fairino::JointPos* joints) override {
        return m_C->GetActualJointPosDegree(flag, joints);
    }
    int ServoMoveStart(int comType) override { return m_C->ServoMoveStart(comType); }
    int ServoMoveEnd(int comType) override { return m_C->ServoMoveEnd(comType); }
    int ServoJ(Fairino::JointPos const* target, Fairino::ExaxisPos const* external, float acc, float vel, float cmdT,
               float filterT, float gain, int id, int comType) override {
        return m_C->ServoJ(target, external, acc, vel, cmdT, filterT, gain, id, comType);
    }
    int RobotEnable(uint8_t state) override { return m_C->RobotEnable(state); }
    int GetDO(uint8_t* high, uint8_t* low) override { return m_C->GetDO(high, low); }
    int GetToolDO(uint8_t* outputs) override { return m_C->GetToolDO(outputs); }
    int SetDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) override {
        return m_C->SetDO(channel, status, smooth, block);
    }
    int SetToolDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) override {
        return m_C->SetToolDO(channel, status, smooth, block);
    }
    int GetDI(int channel, uint8_t block, uint8_t* value) override { return m_C->GetDI(channel, block, value); }
    int GetToolDI(int channel, uint8_t block, uint8_t* value) override { return m_C->GetToolDI(channel, block, value); }

private:
    std::shared_ptr<Fairino::FRRobotSimulated> m_C;
};

// Every call makes a new handle that adds one reference to the same controller, so destroying a
// handle leaves the controller's state readable through the test's own pointer.
inline std::unique_ptr<Fairino::FRRobot> HandleOnto(std::shared_ptr<Fairino::FRRobotSimulated> const& controller) {
    return std::make_unique<SharedController>(controller);
}

// Waits (at most 10 s) until no connect attempt is running; false on time-out.
inline bool WaitForAttemptEnd(HardwareInterfaceFairino const& connection) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    // With no attempt running this returns true at once, so the attempt must have begun before the
    // call. True means that the attempt ended, not that it succeeded.
    while (connection.IsConnecting()) {
        // The deadline is tested after IsConnecting, so an attempt that ends during the last sleep
        // still yields true.
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

} // namespace Tarvik::Hardware::FairinoTest
