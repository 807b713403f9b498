#pragma once
// Docks the platform at a fixed target that its range sensor sees: steps
// along x, y and heading at constant small speeds until the averaged
// difference between where the target should appear and where it is seen
// lies within 2 cm and 2 degrees, then hands the sighting to the
// navigation for a loop closure. Collision avoidance is off while it steps.

#include "foundation/FilterAverage.h"
#include "foundation/Pose.h"
#include "platform/CommandPltf.h"

namespace Tarvik::ProgramsPltf {

class CommandPltfTargetAlignment : public CommandPltf {
public:
    CommandPltfTargetAlignment();
    explicit CommandPltfTargetAlignment(DataTypes::Pose const& expected);

    int Interpolate(int cycleTimeMs, float override, DataTypes::RobotState* state) override;
    void Leave() override;
    std::string ToString() override;
    void ReadXMLSpecific(tinyxml2::XMLElement const* element, bool quiet) override;

    DataTypes::Pose expectedTarget; // platform coordinates, heading in radians
    DataTypes::Pose knownTarget;    // map coordinates
    bool knownDefined{false};
    DataTypes::Pose measuredTarget;
    int filterSize{25};
    DataTypes::FilterAverage filterX{25};
    DataTypes::FilterAverage filterY{25};
    DataTypes::FilterAverage filterHeading{25};
    float velForward{0.1f};    // percent of the maximum
    float velLateral{0.1f};    // percent of the maximum
    float velRotational{0.1f}; // percent of the maximum

private:
    void AvoidCollisions();
    // Collision avoidance was switched off by this command's steps.
    bool m_IgnoringCollision{false};
};

} // namespace Tarvik::ProgramsPltf
