#pragma once
// A camera without hardware: every recognition finds the one configured
// target.

#include "vision/CameraInterface.h"

#include <mutex>

namespace Tarvik::Camera {

class CameraSimulation : public CameraInterface {
public:
    static constexpr char const* TYPE_ID = "Simulation";

    explicit CameraSimulation(std::string name) : CameraInterface(std::move(name)) {}

    // The target every recognition reports (position in mm, A, B, C in degrees).
    void SetTargetPos(DataTypes::Vector3 const& position, DataTypes::Vector3 const& orientation, int modelClass);

    void TriggerImageRecognition() override;
    // Always the configured target.
    bool GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation, int& modelClass) const override;

    // How often a recognition was asked for.
    int GetTriggerCount() const;

private:
    mutable std::mutex m_Mutex;
    DataTypes::Vector3 m_Position;
    DataTypes::Vector3 m_Orientation;
    int m_ModelClass{0};
    int m_Triggers{0};
};

} // namespace Tarvik::Camera
