/*
 * Answers each target query with the pose and model class given at construction; starting,
 * stopping and triggering do nothing, so no order of calls is needed.
 */
#pragma once
// A camera for the robot master's program tests whose latest result is a
// fixed target of a given model class.

#include "vision/CameraInterface.h"

#include <string>

namespace Tarvik::Test {

class FixedTargetCamera : public Camera::CameraInterface {
public:
    FixedTargetCamera(DataTypes::Vector3 position, DataTypes::Vector3 orientation, int modelClass)
        : CameraInterface("Stub", "TopCam"), m_Position(position), m_Orientation(orientation),
          m_ModelClass(modelClass) {}
    void Start() override {}
    void Stop() override {}
    int Read(tinyxml2::XMLElement const*) override { return 0; }
    // Creates no element in the document; a caller gets null and must not dereference it.
    tinyxml2::XMLElement* Write(tinyxml2::XMLDocument*) const override { return nullptr; }
    std::string GetOvixConfigString(int) const override { return {}; }
    // Reports connected from construction on, even before Start and after Stop.
    int GetStatus() const override { return Camera::CameraConnected; }
    // Overwrites all three outputs and returns true on every call, so the no-target case cannot be
    // tested with it.
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& modelClass) const override {
        position = m_Position;
        orientation = m_Orientation;
        modelClass = m_ModelClass;
        return true;
    }
    void TriggerImageRecognition() override {}

private:
    DataTypes::Vector3 m_Position;
    DataTypes::Vector3 m_Orientation;
    int m_ModelClass;
};

} // namespace Tarvik::Test
