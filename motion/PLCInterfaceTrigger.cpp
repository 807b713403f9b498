/*
 * Corrects a trigger's settings as it is built: the constructor stores its arguments, then
 * Validate checks them and rewrites the file name. Validate clears active but does not set it, so
 * a trigger whose channel or name is corrected later stays off until active is set again.
 */
#include "motion/PLCInterfaceTrigger.h"

#include <algorithm>

namespace Tarvik::PLCTrigger {

char OpReplaceBackslashWithSlash(char c) { return c == '\\' ? '/' : c; }

PLCInterfaceTrigger::PLCInterfaceTrigger(bool active_, SignalType signalType_, int channel_, TargetType targetType_,
                                         std::string fileName_)
    : active(active_), signalType(signalType_), channel(channel_), targetType(targetType_),
      fileName(std::move(fileName_)) {
    Validate();
}

bool PLCInterfaceTrigger::HasValidChannel() const { return channel >= 0 && channel <= HighestChannel(signalType); }

void PLCInterfaceTrigger::Validate() {
    if (!HasValidChannel()) {
        active = false;
    }
    if (fileName.empty()) {
        active = false;
    }
    std::transform(fileName.begin(), fileName.end(), fileName.begin(), OpReplaceBackslashWithSlash);
    // The cut is made at the first occurrence of a marker: "C:\Data\Programs\sub\pick.xml" becomes
    // "sub/pick.xml". The slashes must be converted first, or a path with backslashes would match
    // neither marker.
    for (std::string const marker : {"/Programs/", "/Missions/"}) {
        std::size_t const at = fileName.find(marker);
        if (at != std::string::npos) {
            fileName = fileName.substr(at + marker.size());
        }
    }
}

std::string PLCInterfaceTrigger::ToString() const {
    return std::string("Active=") + (active ? "True" : "False") +
           ", SignalType=" + (signalType == DIn ? "DIn" : "GSig") + ", Channel=" + std::to_string(channel) +
           ", TargetType=" + (targetType == Program ? "Program" : "Mission") + ", FileName=" + fileName;
}

} // namespace Tarvik::PLCTrigger
