/*
 * Holds one target that SetTargetPos replaces and GetTargetPos returns, under a mutex that keeps
 * position, orientation and model from mixing two settings. Triggers are merely counted.
 */
#include "vision/CameraSimulation.h"

namespace Tarvik::Camera {

void CameraSimulation::SetTargetPos(DataTypes::Vector3 const& position, DataTypes::Vector3 const& orientation,
                                    int modelClass) {
    std::lock_guard lock(m_Mutex);
    m_Position = position;
    m_Orientation = orientation;
    m_ModelClass = modelClass;
}

void CameraSimulation::TriggerImageRecognition() {
    std::lock_guard lock(m_Mutex);
    ++m_Triggers;
}

// Succeeds even before SetTargetPos or a trigger; the model is then 0.
bool CameraSimulation::GetTargetPos(DataTypes::Vector3& position, DataTypes::Vector3& orientation,
                                    int& modelClass) const {
    std::lock_guard lock(m_Mutex);
    position = m_Position;
    orientation = m_Orientation;
    modelClass = m_ModelClass;
    return true;
}

int CameraSimulation::GetTriggerCount() const {
    std::lock_guard lock(m_Mutex);
    return m_Triggers;
}

} // namespace Tarvik::Camera
