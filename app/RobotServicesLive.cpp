/*
 * Connects the robot master's service interface to the process-wide Modbus server and app manager;
 * the object holds no state and looks the instance up on each call, so several service objects
 * behave alike.
 */
#include "app/RobotServicesLive.h"

#include "apps/AppManager.h"
#include "fieldbus/ModbusServer.h"

namespace Tarvik {
namespace {

class LiveServices : public RobotServices {
public:
    bool GetExternalJointVelocity(int axis, float& velocity) override {
        return Modbus::ModbusServer::Instance()->GetExternalJointVelocity(axis, velocity);
    }
    void ResetExternalJointVelocities() override { Modbus::ModbusServer::Instance()->ResetExternalJointVelocities(); }
    void UpdateProgramMemory(Programs::ProgramMemory& memory) override {
        Apps::AppManager::Instance()->UpdateProgramMemory(memory);
    }
};

} // namespace

std::shared_ptr<RobotServices> LiveRobotServices() { return std::make_shared<LiveServices>(); }

} // namespace Tarvik
