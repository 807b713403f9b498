#include "sensors/SensorMaster.h"

#include "foundation/Log.h"

namespace Tarvik {

SensorMaster SensorMaster::m_Instance;

void SensorMaster::Stop() { running = false; }

void SensorMaster::Configure(std::string const& platformFile) {
    Log::instance()->addInternal(Logging::LogLevel::DEBUG,
                                 "SensorMaster: no sensors configured, sensor part of %s left unchanged", platformFile);
}

} // namespace Tarvik
