#pragma once
// "Path": the tool centre point follows a tool path read from a DXF drawing
// or a CSV point list. This build reads and checks the path file's name;
// following the path is not available yet and fails when the command runs.

#include "programs/Command.h"

#include <string>

namespace Tarvik::Programs {

class CommandPath : public ExternalMotionCommand {
public:
    // `directory`: the folder of the program file, below which the path file
    // must lie; then the kinematic model's linear acceleration (mm/s²), nine
    // joint accelerations and orientation velocity (degrees/s).
    CommandPath(std::string directory, double accLin, float const (&jointAccelerations)[9], double velOri);

    std::string ToString() const override;
    // "File", resolved below the program's folder.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int GetMotionType() const override { return 1; }
    // Throws: following a path is not available in this build.
    int InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) override;

    std::string m_Directory;
    std::string m_File; // resolved path of the path file
    double m_AccLin;    // mm/s²
    float m_JointAccelerations[9];
    double m_VelOri; // degrees/s
};

// The file named by the element's "File" (backslashes read as slashes),
// resolved below `directory`; empty, with an error logged for `className`,
// when the element has none or the name leaves the folder.
std::string ReadPathFileName(tinyxml2::XMLElement* element, std::string const& directory, char const* className);

} // namespace Tarvik::Programs
