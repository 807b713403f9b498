/*
 * Answers telemetry queries from the running robot at the moment of the call and keeps no copy
 * between calls; the one thing it holds is a shared pointer to the robot master. Axis and module
 * queries go through the master's hardware protocol and program queries through its IPO, while
 * pictures come from the process-wide camera manager. An absent model, protocol or camera shows as
 * an empty text, default counts or a false result, not as an exception.
 */
#include "app/TelemetrySourceLive.h"

#include "hardware/HardwareProtocol.h"
#include "kinematics/RobotKinematic.h"
#include "motion/RobotMaster.h"
#include "programs/IPO.h"
#include "vision/CameraInterface.h"
#include "vision/CameraManager.h"
#include "vision/Image.h"

namespace Tarvik {

namespace {

class RobotTelemetry : public Cloud::TelemetrySource {
public:
    explicit RobotTelemetry(std::shared_ptr<RobotMaster> robot) : m_Robot(std::move(robot)) {}

    std::string RobotType() override {
        auto const model = m_Robot->PublishedModel();
        // The type the project gives the model ("Sim6Axis", maybe with a
        // folder), not the robot's name.
        return model != nullptr ? model->path : std::string();
    }

    Cloud::ModuleCounts GetModuleCounts() override {
        Cloud::ModuleCounts counts;
        auto const protocol = m_Robot->hardwareProtocol;
        if (protocol != nullptr) {
            counts.robotAxes = protocol->GetRobotAxisCount();
            counts.externalAxes = protocol->GetExternalAxisCount();
            counts.toolAxes = protocol->GetToolAxisCount();
            counts.platformAxes = protocol->GetPlatformAxisCount();
            counts.ioModules = protocol->GetDigitalIOModuleCount();
        }
        return counts;
    }

    // False means there is no protocol, and `states` then keeps what the caller had in it.
    bool GetModuleStates(Hardware::Status::ModuleStates& states) override {
        auto const protocol = m_Robot->hardwareProtocol;
        if (protocol == nullptr) {
            return false;
        }
        states = protocol->GetModuleStates();
        return true;
    }

    bool GetTemperatures(float (&temperatures)[16]) override {
        auto const protocol = m_Robot->hardwareProtocol;
        if (protocol == nullptr) {
            return false;
        }
        // The protocol hands out two temperature arrays in one call; the second ends here, and
        // only the first reaches the caller.
        float motor[Hardware::HardwareProtocol::ModuleSlots]{};
        protocol->GetTemperatures(temperatures, motor);
        return true;
    }

    Cloud::ProgramInfo GetProgram() override {
        Cloud::ProgramInfo info;
        Programs::IPO const& ipo = m_Robot->ipo;
        info.files = ipo.GetProgramNames();
        // The first listed program counts as the loaded one; front() on an empty list would be
        // undefined, hence the check.
        info.loadedName = info.files.empty() ? std::string() : info.files.front();
        info.activeIndex = ipo.GetActiveProgramIdx();
        info.currentCommand = ipo.GetCurrentCommandIdx();
        // Only the command count is wanted; the name is an output the call insists on.
        std::string active;
        ipo.GetActiveProgramInfo(active, info.activeCommandCount);
        return info;
    }

    // False means an unknown camera. True with `picture` left untouched means the camera exists
    // but has no image yet, so the caller must not take true alone as a new picture.
    bool GetPicture(std::string const& camera, std::optional<Cloud::CameraPicture>& picture) override {
        auto const source = Camera::CameraManager::Instance()->Get(camera);
        if (source == nullptr) {
            return false;
        }
        std::shared_ptr<Imaging::Image const> const image = source->GetImage();
        if (image != nullptr) {
            Cloud::CameraPicture current;
            current.captureTime = image->timeStamp;
            // Encoding runs only when the function is called. The captured shared pointer keeps
            // the image alive until then, even after the camera has moved on to another one.
            current.encodeJpeg = [image](std::vector<unsigned char>& out) { image->EncodeCloud(out); };
            picture = std::move(current);
        }
        return true;
    }

private:
    std::shared_ptr<RobotMaster> m_Robot;
};

} // namespace

std::shared_ptr<Cloud::TelemetrySource> MakeTelemetrySource(std::shared_ptr<RobotMaster> robotMaster) {
    return std::make_shared<RobotTelemetry>(std::move(robotMaster));
}

} // namespace Tarvik
