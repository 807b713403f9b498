// Stands in for the program file reader until it is in place: every file
// fails to load, so the load entry points leave the interpreter empty.

#include "programs/IPO.h"

#include "app/StateSingleton.h"
#include "foundation/Log.h"

namespace Tarvik::Programs {

int IPO::LoadXMLFile(int programIndex, std::string const& fileName, bool quiet, int callerIndex) {
    (void)programIndex;
    (void)quiet;
    (void)callerIndex;
    Log::addError("Could not parse program " + fileName + ": program files cannot be read yet");
    StateSingleton::DisplayAndServerSetMessage("Error in loading");
    SendOvixServerCallback(ExecError, -1, -1, "program files cannot be read yet");
    return -3;
}

} // namespace Tarvik::Programs
