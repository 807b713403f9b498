#pragma once
// One camera of the camera manager: it recognises targets in its images and
// keeps the latest result, which programs read. Every operation may be called
// from any thread; each camera guards its own result.

#include "foundation/Vector3.h"

#include <string>

namespace Tarvik::Camera {

class CameraInterface {
public:
    explicit CameraInterface(std::string name) : m_Name(std::move(name)) {}
    virtual ~CameraInterface() = default;
    CameraInterface(CameraInterface const&) = delete;
    CameraInterface& operator=(CameraInterface const&) = delete;

    std::string const& GetName() const { return m_Name; }

    // Asks the camera to start one image recognition and returns at once.
    // Kinds without a trigger do nothing.
    virtual void TriggerImageRecognition() {}
    // The latest recognised target: position in mm, orientation A, B, C in
    // degrees (-180 to 180) and the model class. False when the camera has no
    // result; what it then leaves in the outputs depends on its kind.
    virtual bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& modelClass) const = 0;

private:
    std::string m_Name;
};

} // namespace Tarvik::Camera
