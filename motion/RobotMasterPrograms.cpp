// Loading and starting programs and missions in the background, as PLC
// triggers and the referencing program need it.

#include "motion/RobotMaster.h"

#include "foundation/Log.h"

namespace Tarvik {

void RobotMaster::LoadProgramAndStartAsync(std::string const& file, Programs::IPO::StopReason reason) {
    StopProgram(reason);
    runInBackground([this, file] { LoadProgramAndStart(file); });
}

int RobotMaster::LoadProgramAndStart(std::string const& file) {
    int const code = ipo.LoadProgramSynchronous(file, false);
    if (code != Programs::IPO::LoadAccepted) {
        Log::addError("RobotMaster: Failed to load and start program");
        return code;
    }
    if (ipo.IsProgramLoaded() && ipo.GetMainProgramFile() == file) {
        StartProgram();
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: Could not load program '%s'", file);
    }
    return code;
}

void RobotMaster::LoadMissionAndStartAsync(std::string const& file, ProgramsPltf::IPOPltf::StopReasonPltf reason) {
    StopMission(reason);
    runInBackground([this, file] { LoadMissionAndStart(file); });
}

int RobotMaster::LoadMissionAndStart(std::string const& file) {
    int const code = ipoPltf.LoadProgramSynchronous(file, false);
    if (code != 0) {
        Log::addError("RobotMaster: Failed to load and start program");
        return code;
    }
    if (ipoPltf.IsProgramLoaded() && ipoPltf.loadedMission == file) {
        StartMission();
    } else {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "RobotMaster: Could not load program '%s'", file);
    }
    return code;
}

} // namespace Tarvik
