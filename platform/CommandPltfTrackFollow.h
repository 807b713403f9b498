#pragma once
// Follows a magnetic track on the floor: drives forward at a fixed fraction
// of the maximum speed, steers by the track sensor's track position, reads
// the marker codes laid beside the track and obeys what the track file
// says for each (the left or the right branch at the next fork, or stop).
// Ends when the track is lost or a stop marker is read.

#include "platform/CommandPltf.h"

#include <map>
#include <string>

namespace Tarvik::ProgramsPltf {

enum MARKER_INSTRUCTIONS : int { Left = 0, Right = 1, Stop = 2 };

class CommandPltfTrackFollow : public CommandPltf {
public:
    CommandPltfTrackFollow() : CommandPltf(0) { name = "CommandPltfTrackFollow"; }

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    std::string ToString() override;
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;
    // Reads Data/Tracks/<name> into the marker table: 0, or -1 on failure
    // (the entries read before it stay).
    int LoadTrackFile(std::string const& fileName);

    float velocity{0.0f};         // fraction of the maximum forward speed
    float velocityRotation{0.0f}; // fraction of the maximum rotation rate
    std::map<int, MARKER_INSTRUCTIONS> markers;
    // The marker decoder.
    bool previousA{false};
    bool previousB{false};
    int pulsesA{0};
    int pulsesB{0};
    int lastCode{0};
    MARKER_INSTRUCTIONS instruction{Left};

private:
    // Decodes the marker signals of one cycle.
    void DecodeMarkers(bool a, bool b);
    void Evaluate();
};

} // namespace Tarvik::ProgramsPltf
