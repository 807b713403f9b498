#pragma once
// A camera of a network or USB kind that this build does not open. Its
// project element is kept as it was read and written back unchanged, so a
// project save loses nothing; it reports INACTIVE and has no target.

#include "vision/CameraInterface.h"

namespace Tarvik::Camera {

class CameraKept : public CameraInterface {
public:
    // The kinds kept this way.
    static bool IsKeptType(std::string const& type);

    CameraKept(std::string type, std::string name);

    void Start() override {}
    void Stop() override {}
    bool GetTargetPos(DataTypes::Vector3&, DataTypes::Vector3&, int&) const override { return false; }
    int Read(tinyxml2::XMLElement const* element) override;
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument* document) const override;
    std::string GetOvixConfigString(int cameraCount) const override;
    int GetStatus() const override { return CameraInactive; }

private:
    tinyxml2::XMLDocument m_Element;
};

} // namespace Tarvik::Camera
