/*
 * Steers along a floor track from the host's sensor readings: track seen or not, two marker
 * signals and a steering value. The marker signals pass through a pulse decoder; a finished code
 * is looked up in the table filled from the track file and sets the current instruction, and left
 * or right also sets the host's track selection. Velocities follow from override and steering
 * until the track is lost or the instruction is stop. An instruction holds until the next code is
 * read, and the first cycle of a run resets it together with the decoder.
 */
#include "platform/CommandPltfTrackFollow.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "platform/MissionHost.h"

#include <cstdio>
#include <filesystem>
#include <stdexcept>

namespace Tarvik::ProgramsPltf {

namespace {

using Logging::LogLevel;
using tinyxml2::XMLElement;

} // namespace

void CommandPltfTrackFollow::ReadXMLSpecific(XMLElement const* element, bool quiet) {
    try {
        int const nr = QueryInt(element, "Nr", 0);
        velocity = QueryFloat(element, "Velocity", 0.0f);
        velocityRotation = QueryFloat(element, "VelocityRotation", 0.0f);
        if (char const* const file = element->Attribute("TrackFile")) {
            // The result is not looked at: a command whose file cannot be read stays valid, and
            // codes without an entry then count as left.
            LoadTrackFile(file);
        }
        if (!quiet) {
            Log::instance()->addInternal(LogLevel::INFO,
                                         "   Nr. %d: TrackFollowing with  %0.2f m/s forward %0.2f °/s rotational", nr,
                                         velocity, velocityRotation);
        }
        valid = true;
    } catch (std::exception const&) {
        valid = false;
        Log::addError("ERROR - IPO: Could not read TrackFollow command");
    }
}

int CommandPltfTrackFollow::LoadTrackFile(std::string const& fileName) {
    try {
        std::filesystem::path const folder = StateSingleton::m_Instance.rootPath / "Data" / "Tracks";
        std::filesystem::path path;
        try {
            path = Filesystem::ResolveBelow(folder, fileName);
        } catch (std::exception const&) {
            path.clear(); // a name that leaves the folder counts as not found
        }
        tinyxml2::XMLDocument document;
        if (path.empty() || document.LoadFile(path.c_str()) != tinyxml2::XML_SUCCESS) {
            Log::addError("XML parsing failed!");
            throw std::runtime_error("XML parsing failed!");
        }
        XMLElement const* const track = document.FirstChildElement("Track");
        if (track == nullptr) {
            throw std::runtime_error("no Track");
        }
        for (XMLElement const* entry = track->FirstChildElement(); entry != nullptr;
             entry = entry->NextSiblingElement()) {
            char const* const text = entry->Attribute("instruction");
            if (text == nullptr || entry->Attribute("Marker") == nullptr) {
                // Entries lacking either attribute are passed over, as are unknown instruction
                // texts below; for a code listed twice the last entry counts.
                continue;
            }
            int const code = ReadInt(entry, "Marker");
            std::string const instructionText = text;
            if (instructionText == "Left") {
                markers[code] = Left;
            } else if (instructionText == "Right") {
                markers[code] = Right;
            } else if (instructionText == "Stop") {
                markers[code] = Stop;
            }
        }
        return 0;
    } catch (std::exception const&) {
        Log::instance()->addInternal(LogLevel::ERROR, "Error - IPO: could not read File: %s", fileName);
        return -1;
    }
}

void CommandPltfTrackFollow::Evaluate() {
    // Two A pulses and one B pulse give 10 * 2 + 1 = 21. The emplace below keeps an entry that
    // exists and adds one only for a new code.
    if (pulsesA > 0 || pulsesB > 0) {
        lastCode = 10 * pulsesA + pulsesB;
        // A code the track file does not know is taken as the left branch.
        auto const found = markers.emplace(lastCode, Left).first;
        instruction = found->second;
        if (host != nullptr) {
            if (instruction == Left) {
                host->SetTrackSelectionMode(1);
            } else if (instruction == Right) {
                host->SetTrackSelectionMode(0);
            }
        }
        Log::instance()->addInternal(LogLevel::INFO, "Found Marker: ID=%i", lastCode);
    }
    pulsesA = 0;
    pulsesB = 0;
    previousA = false;
    previousB = false;
}

// Pulses of A are counted while B is held and pulses of B while A is held;
// the code is read once both have dropped.
void CommandPltfTrackFollow::DecodeMarkers(bool a, bool b) {
    // previousA and previousB hold the signals of the last cycle, and a pulse counts on its
    // falling edge. The sequence A, A+B, A, A+B, A, none counts B twice and A once, which Evaluate
    // reads as code 12.
    if (previousA) {
        if (a) {
            if (previousB && !b) {
                ++pulsesB;
            }
            previousB = b;
            return;
        }
        // A has dropped. If B is up, the code is still open and decoding goes on with B held; if B
        // dropped in the same cycle its pulse is counted too, so A+B followed by none gives 11.
        ++pulsesA;
        if (b) {
            previousA = false;
            previousB = true;
            return;
        }
        if (previousB) {
            ++pulsesB;
        }
        Evaluate();
        return;
    }
    if (!previousB) {
        previousA = a;
        previousB = b;
        return;
    }
    if (b) {
        previousA = a;
        previousB = true;
        return;
    }
    // B has dropped while A was low before. A rising in this same cycle keeps the code open.
    ++pulsesB;
    if (a) {
        previousA = true;
        previousB = false;
        return;
    }
    Evaluate();
}

int CommandPltfTrackFollow::Interpolate(int, float override, DataTypes::RobotState* state) {
    // The host is checked in this cycle only, so the calls below rely on it staying set. The throw
    // is caught by the interpreter's GetNextPosition, which ends the mission with an error.
    if (firstCycle) {
        firstCycle = false;
        previousA = false;
        previousB = false;
        pulsesA = 0;
        pulsesB = 0;
        instruction = Left;
        if (host == nullptr || !host->TrackSensorActive()) {
            Log::addError("CommandPltfTrackFollow: Sensor not connected! Aborting!");
            throw std::runtime_error("Command TrackFollow: Sensor not connected");
        }
    }
    bool const onTrack = host->TrackSensorOnTrack();
    auto const [a, b] = host->TrackSensorMarkers();
    // Decoded before the velocities are set, so that a stop marker completed in this cycle already
    // stops the platform.
    DecodeMarkers(a, b);
    double const steering = host->TrackSensorSteering();
    float* const velocities = state->platformVelocity;
    if (onTrack && instruction != Stop) {
        velocities[1] = 0.0f;
        // Override and steering act as percentages: override 50, velocity 0.4, velocityRotation
        // 0.4 and steering -25 give 0.2 forward and 0.5 * 0.4 * -0.25 = -0.05 of rotation.
        velocities[0] = override * velocity / 100.0f;
        velocities[2] = static_cast<float>((override / 100.0f * velocityRotation) * (steering / 100.0));
        return Continue;
    }
    // Rearmed here because a repeating mission restarts without calling Init.
    firstCycle = true;
    Log::addInfo("End of Track reached!");
    velocities[0] = 0.0f;
    velocities[1] = 0.0f;
    velocities[2] = 0.0f;
    return successors[0];
}

std::string CommandPltfTrackFollow::ToString() {
    char text[160];
    std::snprintf(text, sizeof(text), "CommandPltfTrackFollow: VelFwd: %0.2f VelRot: %0.2f ",
                  static_cast<double>(velocity), static_cast<double>(velocityRotation));
    return text + LinksText();
}

} // namespace Tarvik::ProgramsPltf
