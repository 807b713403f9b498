// Tarvik: the robot controller. Until the start-up sequence is in place the
// program only reports its version.

#include "foundation/Log.h"
#include "foundation/Version.h"

int main() {
    Tarvik::Log::addSeparatorInfo("Tarvik");
    Tarvik::Log::instance()->addInternal(Tarvik::Logging::LogLevel::INFO, "Version %s",
                                         Tarvik::Version::GetVersionSemVer());
    return 0;
}
