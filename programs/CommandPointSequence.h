#pragma once
// "PointSequence": the tool centre point visits single points read from a
// DXF drawing or a CSV point list. This build reads and checks the file's
// name; visiting the points is not available yet and fails when the command
// runs.

#include "programs/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandPointSequence : public ExternalMotionCommand {
public:
    // `directory`: the folder of the program file, below which the point
    // file must lie; `accLin`: the kinematic model's linear acceleration (mm/s²).
    CommandPointSequence(std::string directory, double accLin);

    std::string ToString() const override;
    // "File", resolved below the program's folder.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int GetMotionType() const override { return 1; }
    // Throws: point sequences are not available in this build.
    int InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) override;

    std::string m_Directory;
    std::string m_File; // resolved path of the point file
    double m_AccLin;    // mm/s²
};

} // namespace Tarvik::Programs
