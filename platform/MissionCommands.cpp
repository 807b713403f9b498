/*
 * Carries out the mission commands for waiting, running a robot program, setting up the map and
 * moving the platform along or about one axis. A command is filled from its XML element by
 * ReadXMLSpecific, which clears the valid flag when it cannot use the element. After that,
 * Interpolate is stepped once per control cycle, returning Continue while there is work left and a
 * result for the interpreter when done. Commands lasting several cycles use firstCycle to take
 * their starting values and set it again on completion, so that a mission which comes back to them
 * starts them afresh. Robot and map actions go through the host and are left out when there is
 * none.
 */
#include "platform/MissionCommands.h"

#include "foundation/Log.h"
#include "platform/MissionHost.h"

#include <cmath>
#include <cstdio>

namespace Tarvik::ProgramsPltf {

namespace {

using Logging::LogLevel;
using tinyxml2::XMLElement;

// Odometry headings and the initial map pose are in radians while the mission files give angles in
// degrees; these two factors convert between them.
constexpr double DegreesPerRadian = 57.29577951308232;
constexpr double RadiansPerDegree = 0.017453292519943295;
// Full scale of the Velocity attribute, in percent.
constexpr float MaxVelocityPercent = 100.0f;

// printf-style text as a std::string. The result is cut to 511 characters by the buffer, so text
// of open length, such as LinksText, is appended by the callers afterwards. Arguments pass through
// C varargs: they must be plain types that match the format, and a std::string cannot be handed in
// directly.
template <typename... Args>
std::string Format(char const* format, Args... args) {
    char buffer[512];
    std::snprintf(buffer, sizeof(buffer), format, args...);
    return buffer;
}

} // namespace

// --- Wait ---

void CommandPltfWait::ReadXMLSpecific(XMLElement const* element, bool quiet) {
    // An exception while reading ends as an invalid command with a logged error and does not reach
    // the loader.
    try {
        int const nr = QueryInt(element, "Nr", 0);
        std::string const kind = QueryString(element, "Type", "");
        char const* const conditionText = element->Attribute("Condition");
        if (kind == "Time") {
            form = Time;
            // Stays 0 when Seconds is missing or not a number, because the query then leaves the
            // variable untouched; the wait is over in its first step of positive length.
            double seconds = 0.0;
            element->QueryDoubleAttribute("Seconds", &seconds);
            double const ms = seconds * 1000.0;
            // Converting a double that is not finite or does not fit into an integer is undefined,
            // so such values become a wait of 0. Seconds="1.5" gives 1500 ms.
            duration = std::isfinite(ms) && std::fabs(ms) < 9.0e15 ? static_cast<int64_t>(ms) : 0;
            if (!quiet) {
                Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Wait %ld ms", nr, static_cast<long>(duration));
            }
        } else if (kind == "Conditional" && conditionText != nullptr) {
            form = Conditional;
            condition = conditionText;
            if (!quiet) {
                Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Wait conditional: %s", nr, condition);
            }
        } else {
            valid = false;
            Log::addError("Could not read CommandPltfWait, incomplete arguments");
        }
    } catch (std::exception const&) {
        valid = false;
        Log::addError("ERROR - IPO: Could not read wait command");
    }
}

// Adds up the cycle times and leaves a timed wait in the first cycle whose sum exceeds the
// duration. With 100 ms and cycles of 20 ms the fifth step reaches exactly 100 and still waits;
// the sixth, at 120, returns the successor.
int CommandPltfWait::Interpolate(int cycleTimeMs, float, DataTypes::RobotState*) {
    if (firstCycle) {
        firstCycle = false;
        elapsed = 0;
    }
    elapsed += cycleTimeMs;
    if (form == Conditional || elapsed <= duration) {
        return Continue;
    }
    firstCycle = true;
    elapsed = 0;
    return successors[0];
}

std::string CommandPltfWait::ToString() {
    return Format("CommandPltf Wait duration: %ld ms", static_cast<long>(duration)) + LinksText();
}

// --- RobotProg ---

void CommandPltfRobotProgram::ReadXMLSpecific(XMLElement const* element, bool quiet) {
    int const nr = QueryInt(element, "Nr", 0);
    char const* const program = element->Attribute("ProgName");
    if (program == nullptr) {
        valid = false;
        Log::addError("IPO: Could not read RobotProg command");
        return;
    }
    programName = program;
    if (!quiet) {
        Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: RobotProg %s", nr, programName);
    }
}

// Requests the start once, then polls the host in later cycles, so the control cycle never waits
// here for the program to load.
int CommandPltfRobotProgram::Interpolate(int, float, DataTypes::RobotState*) {
    if (firstCycle) {
        Log::instance()->addInternal(LogLevel::INFO, "Mission: Starting robot program '%s'", programName);
        startTicket = host != nullptr ? host->LoadRobotProgramAndStartAsync(programName) : 0;
        firstCycle = false;
        return Continue;
    }
    // Without a host the command takes two steps: the first logs the start, this one moves on.
    if (host == nullptr) {
        firstCycle = true;
        return successors[0];
    }
    // Until the asynchronous start has taken effect (or failed), a stopped
    // program is the one before it.
    if (!host->RobotProgramStartSettled(startTicket) || host->IsRobotProgramRunning()) {
        return Continue;
    }
    // Run state 0 means the program is not running but not finished for this command either: it is
    // started again and the polling goes on. Any other state of a settled, non-running program
    // ends the command.
    if (host->RobotProgramRunState() == 0) {
        host->StartRobotProgram();
        return Continue;
    }
    firstCycle = true;
    return successors[0];
}

std::string CommandPltfRobotProgram::ToString() { return "CommandPltf RobotProg: " + programName + LinksText(); }

// --- ConfigureMapping ---

void CommandPltfConfigureMapping::ReadXMLSpecific(XMLElement const* element, bool) {
    try {
        if (element->Attribute("Nr") == nullptr) {
            Log::addError("Could not read ConfigureMapping Cmd! Nr Attribute missing!");
            return;
        }
        if (char const* file = element->Attribute("Filename")) {
            mapFileName = file;
            // An empty Filename counts as no request to save.
            save = !mapFileName.empty();
        }
        // The pose is taken only when all three attributes are there; a partial one is ignored as
        // a whole. InitHeading is in degrees, so 90 is stored as about 1.5708.
        if (element->Attribute("InitX") != nullptr && element->Attribute("InitY") != nullptr &&
            element->Attribute("InitHeading") != nullptr) {
            Log::addInfo("CommandPltfConfigureMapping: Found initialPose in CMD-config.");
            hasInitialPose = true;
            initialPose.heading = static_cast<float>(QueryFloat(element, "InitHeading", 0.0f) * RadiansPerDegree);
            initialPose.x = QueryFloat(element, "InitX", 0.0f);
            initialPose.y = QueryFloat(element, "InitY", 0.0f);
            initialPose.z = 0.0f;
        }
        if (element->Attribute("FreezeMapping") != nullptr) {
            freeze = QueryBool(element, "FreezeMapping", false);
        }
    } catch (std::exception const& e) {
        valid = false;
        Log::instance()->addInternal(LogLevel::ERROR, "CommandPLtfConfigureMapping read error %s",
                                     std::string(e.what()));
    }
}

// Completes in a single step. Saving comes first, so the file gets the map as it was before the
// freeze or the pose reset below. Freezing takes precedence: with both freeze and an initial pose
// set, the pose is not applied.
int CommandPltfConfigureMapping::Interpolate(int, float, DataTypes::RobotState*) {
    if (host != nullptr) {
        if (save) {
            host->SaveMapAndGrid(mapFileName);
        }
        if (freeze) {
            host->FreezeMapping(true);
        } else if (hasInitialPose) {
            // Mapping is released before the particles are set to the new pose.
            host->FreezeMapping(false);
            host->ResetParticlesToPose(initialPose);
        }
    }
    return successors[0];
}

// --- SaveAndFreezeMap ---

int CommandPltfSaveAndFreezeMap::Interpolate(int, float, DataTypes::RobotState*) {
    if (host != nullptr) {
        host->SaveMapAndGrid(mapName);
        host->FreezeMapping(true);
    }
    return 0;
}

// --- Forward, Lateral, Rotate ---

void CommandPltfStraight::ReadXMLSpecific(XMLElement const* element, bool quiet) {
    // Indexed by axis, so the order must match the axis values; Interpolate uses the same value as
    // index into platformVelocity.
    static char const* const words[] = {"Forward", "Lateral", "Rotate"};
    std::string const word = words[axis];
    // Rotate words its lines without the doubled "read".
    std::string const readRead = axis == Rotate ? "Could not read " : "Could not read read ";
    char const* const amountName = axis == Rotate ? "Angle" : "Distance";
    try {
        if (element->Attribute("Nr") == nullptr) {
            valid = false;
            Log::addError("Could not read " + word + " Cmd! Nr Attribute missing!");
            return;
        }
        number = QueryInt(element, "Nr", 0);
        // Attributes are checked for presence before they are queried, since the queries fall back
        // to 0 and a missing value would otherwise pass for a real one.
        char const* const kind = element->Attribute("Type");
        if (kind == nullptr) {
            valid = false;
            Log::addError(readRead + word + " Cmd! Type Attribute missing!");
            return;
        }
        if (element->Attribute("Velocity") == nullptr) {
            valid = false;
            Log::addError(readRead + word + " Cmd! Velocity Attribute missing!");
            return;
        }
        velocity = QueryFloat(element, "Velocity", 0.0f);
        // A percentage of the maximum speed: more than 100 would only cut
        // the ramp short, since the drive limits the speed after it.
        if (std::fabs(velocity) > MaxVelocityPercent) {
            Log::instance()->addInternal(LogLevel::WARN, "   Nr. %d: %s Velocity %0.1f limited to %0.0f", number, word,
                                         static_cast<double>(velocity), static_cast<double>(MaxVelocityPercent));
            // Keeps the direction: -150 becomes -100.
            velocity = std::copysign(MaxVelocityPercent, velocity);
        }
        if (element->Attribute(amountName) == nullptr) {
            valid = false;
            Log::addError(readRead + word + " Cmd! " + amountName + " Attribute missing!");
            return;
        }
        amount = QueryFloat(element, amountName, 0.0f);
        std::string const type = kind;
        if (type == "Time") {
            form = Time;
            // The sign of the amount is moved into the velocity, as the completion test looks only
            // at magnitudes: amount -2 with velocity 50 drives at -50, and two negatives give a
            // forward motion.
            if (amount < 0.0f) {
                velocity = -velocity;
            }
            if (axis == Rotate) {
                duration = amount / velocity;
            }
            if (!quiet) {
                if (axis == Forward) {
                    Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Move %0.2f m foward with %0.2f m/s",
                                                 number, static_cast<double>(amount), static_cast<double>(velocity));
                } else if (axis == Lateral) {
                    Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Move %0.2f m laterally with %0.2f ",
                                                 number, static_cast<double>(amount), static_cast<double>(velocity));
                } else {
                    Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Rotate for %0.3f ms at %0.3f °/s", number,
                                                 static_cast<double>(duration / 1000.0f),
                                                 static_cast<double>(velocity));
                }
            }
        } else if (type == "Odometry") {
            form = Odometry;
            if (!quiet) {
                if (axis == Forward) {
                    Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Move foward for %0.1f m", number,
                                                 static_cast<double>(amount));
                } else if (axis == Rotate) {
                    Log::instance()->addInternal(LogLevel::INFO, "   Nr. %d: Rotate by %0.1f °", number,
                                                 static_cast<double>(amount));
                }
            }
        } else {
            valid = false;
            Log::addError("Could not read " + name + ", incomplete arguments");
        }
    } catch (std::exception const&) {
        valid = false;
        Log::addError(axis == Rotate ? std::string("ERROR - IPO: Could not read rotate command")
                                     : "ERROR - IPOPlt: Could not read " + word + " command");
    }
}

// Commands a constant velocity on one axis and compares the odometry with the pose noted in the
// first cycle. An amount of 0 completes in the first step, without moving.
int CommandPltfStraight::Interpolate(int, float override, DataTypes::RobotState* state) {
    DataTypes::Pose const& odometry = state->platformPoseOdometry;
    if (firstCycle) {
        if (axis == Rotate) {
            // Kept in degrees, the unit of the amount it is compared with.
            start[0] = static_cast<float>(odometry.heading * DegreesPerRadian);
        } else {
            start[0] = odometry.x;
            start[1] = odometry.y;
            start[2] = odometry.z;
        }
        firstCycle = false;
        progress = 0.0f;
    }
    // Both factors are percentages and the result is a fraction of full speed: velocity 50 at
    // override 80 gives 0.4. The sign of the velocity alone sets the direction.
    state->platformVelocity[axis] = velocity / 100.0f * override / 100.0f;
    bool complete = false;
    if (axis == Rotate) {
        progress = start[0] - static_cast<float>(odometry.heading * DegreesPerRadian);
        // Magnitudes are compared because the difference is negative when the heading grows: from
        // 10° to 100° progress is -90, which completes an amount of 90 or -90.
        complete = std::fabs(progress) >= std::fabs(amount);
    } else {
        float const dx = odometry.x - start[0];
        float const dy = odometry.y - start[1];
        float const dz = odometry.z - start[2];
        // Straight-line distance from the start, not the length of the path driven: from (1, 2) to
        // (1.3, 2.4) it is 0.5.
        progress = std::sqrt(dx * dx + dy * dy + dz * dz);
        complete = std::fabs(amount) <= progress;
    }
    if (!complete) {
        return Continue;
    }
    // Overwrites the velocity set above, so the completing cycle already commands standstill on
    // this axis.
    state->platformVelocity[axis] = 0.0f;
    firstCycle = true;
    progress = 0.0f;
    if (axis == Forward) {
        Log::instance()->addInternal(LogLevel::INFO, "MoveForward Done! New X Position %0.1f",
                                     static_cast<double>(odometry.x));
    } else if (axis == Lateral) {
        Log::instance()->addInternal(LogLevel::INFO, "MoveLateral Done! New Y Position %0.1f",
                                     static_cast<double>(odometry.y));
    }
    return successors[0];
}

std::string CommandPltfStraight::ToString() {
    return Format(axis == Rotate ? "CommandPltf Rotate duration: %f ms Velocity: %0.2f"
                                 : "CommandPltf Move duration: %f ms Velocity: %0.2f",
                  static_cast<double>(duration), static_cast<double>(velocity)) +
           LinksText();
}

} // namespace Tarvik::ProgramsPltf
