// The components the shutdown sequence brings down in the running
// controller: the robot master and project manager handed to
// Shutdown::Init, and the process-wide singletons.

#include "app/Shutdown.h"
#include "foundation/Log.h"
#include "project/ProjectManager.h"
#include "state/StateSingleton.h"
#include "apps/AppManager.h"
#include "hardware/HardwareProtocol.h"
#include "motion/RobotMaster.h"
#include "navigation/NavigationMaster.h"
#include "programs/IPO.h"
#include "sensors/SensorMaster.h"

#include <memory>
#include <utility>

namespace Tarvik::Shutdown {
namespace {

class ControllerRobot : public Robot {
public:
    explicit ControllerRobot(std::shared_ptr<RobotMaster> robotMaster) : m_RobotMaster(std::move(robotMaster)) {}

    void StopProgram() override {
        m_RobotMaster->StopProgram(Programs::IPO::SHUTDOWN);
        // The program ends without destroying the robot master: the thread
        // that loaded a referencing program is joined here.
        m_RobotMaster->referencingWithProgram.ReapLoader();
    }
    void Reset() override { m_RobotMaster->Reset(); }
    bool HasPlatformKinematic() const override { return m_RobotMaster->GetPlatformKinematic() != nullptr; }
    int CycleTimeMs() const override { return m_RobotMaster->cycleTimeMs; }
    bool IsSimulation() const override { return m_RobotMaster->simulation; }
    void LogCycleStatistics() override { m_RobotMaster->LogLongestCycle(); }

private:
    std::shared_ptr<RobotMaster> m_RobotMaster;
};

class ControllerSet : public Components {
public:
    std::unique_ptr<Robot> LockRobot() override {
        std::shared_ptr<RobotMaster> robotMaster = GetRobotMaster().lock();
        if (!robotMaster) {
            return nullptr;
        }
        return std::make_unique<ControllerRobot>(std::move(robotMaster));
    }

    void ShutdownNavigation() override { Navigation::NavigationMaster::m_Instance.Shutdown(); }
    void StopSensors() override {
        SensorMaster::m_Instance.Stop();
        SensorMaster::m_Instance.WaitForStop(); // the process ends with no stopped thread left unjoined
    }
    void RefuseAppStarts() override { Apps::AppManager::Instance()->BeginShutdown(); }
    void StopAllApps() override { Apps::AppManager::Instance()->StopAllApps(); }
    void WriteVariables() override { StateSingleton::m_Instance.WriteVariablesToStorage(); }

    ProjectWrite WriteProjectFile() override {
        std::shared_ptr<RobotMaster> const robotMaster = GetRobotMaster().lock();
        if (!robotMaster) {
            return ProjectWrite::NoRobotMaster;
        }
        // A robot ini write that failed while running gets its last try.
        if (!robotMaster->WritePendingRobotFile()) {
            Log::addError("Shutdown: The robot configuration file could not be written, its changes are lost");
        }
        std::shared_ptr<ProjectManager> const projectManager = GetProjectManager().lock();
        if (!projectManager) {
            return ProjectWrite::NoProjectManager;
        }
        return projectManager->UpdateConfigurationWaiting(robotMaster) ? ProjectWrite::Done : ProjectWrite::Failed;
    }

    void ShutDownModules() override {
        std::shared_ptr<RobotMaster> const robotMaster = GetRobotMaster().lock();
        if (robotMaster && robotMaster->hardwareProtocol) {
            robotMaster->hardwareProtocol->SendShutDownSerial();
        }
    }
};

} // namespace

std::shared_ptr<Components> ControllerComponents() {
    static std::shared_ptr<Components> const* const s_Components =
        new std::shared_ptr<Components>(std::make_shared<ControllerSet>());
    return *s_Components;
}

} // namespace Tarvik::Shutdown
