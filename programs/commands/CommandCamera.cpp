#include "programs/commands/CommandCamera.h"

#include "programs/ProgramMemory.h"
#include "vision/CameraInterface.h"
#include "vision/CameraManager.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <cstdio>
#include <stdexcept>

namespace Tarvik::Programs {

CommandCamera::CommandCamera() { m_Name = "CommandCamera"; }

std::string CommandCamera::ToString() const {
    char text[256];
    std::snprintf(text, sizeof(text), "Command Camera %s PosVariable: %s ClassVariable: %s%s", m_CameraName.c_str(),
                  m_PosVariable.c_str(), m_ClassVariable.c_str(), LinkText().c_str());
    return text;
}

void CommandCamera::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    (void)quiet; // the line below is always written
    int const nr = element->IntAttribute("Nr", 0);
    char const* camera = element->Attribute("CameraName");
    char const* position = element->Attribute("VarTargetPos");
    char const* modelClass = element->Attribute("VarModelClass");
    if (camera == nullptr || position == nullptr || modelClass == nullptr) {
        m_Valid = false;
        Log::addError("Could not read CommandCamera, incomplete arguments");
        return;
    }
    m_CameraName = camera;
    m_PosVariable = StringUtils::ToLower(position);
    m_ClassVariable = StringUtils::ToLower(modelClass);
    m_Valid = true;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Camera: %s PosVariable: %s ClassVariable: %s", nr,
                                 m_CameraName, m_PosVariable, m_ClassVariable);
}

void CommandCamera::Init() {
    LogicCommand::Init();
    m_Storing.reset();
}

int CommandCamera::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    (void)state;
    if (m_Storing != nullptr) {
        return PassAfterStoring();
    }
    MemoryPosition position;
    MemoryPosition modelClassVariable;
    GetVariableFromProgramMemory(m_PosVariable, &position);
    GetVariableFromProgramMemory(m_ClassVariable, &modelClassVariable);

    auto const camera = Camera::CameraManager::Instance()->Get(m_CameraName);
    if (camera == nullptr) {
        char text[128];
        std::snprintf(text, sizeof(text), "CommandCamera: Camera %s does not exist",
                      StringUtils::EscapeControlCharacters(m_CameraName).c_str());
        Log::addError(text);
        throw std::invalid_argument(text);
    }

    DataTypes::Matrix44& tcp = position.position.posCartRobot;
    DataTypes::Vector3 target(tcp(0, 3), tcp(1, 3), tcp(2, 3));
    DataTypes::Vector3 orientation(position.position.a, position.position.b, position.position.c);
    int modelClass = -1;
    if (!camera->GetTargetPos(target, orientation, modelClass)) {
        // Without a result the target pose stays as it was, so that a
        // following move does not go to whatever the camera left in its
        // outputs (some kinds write zeros); the class tells "no model".
        modelClassVariable.value = -1.0;
        m_Memory->SetVariable(modelClassVariable, StoreContentType::Number, true);
        return m_Successor[0];
    }

    if (!camera->ReportsTargetPosition()) {
        // A part was found, but not where: a move to the target would go to
        // the origin. The command fails and changes no variable.
        char text[320];
        std::snprintf(text, sizeof(text), "CommandCamera: Camera %s reports a part but not its position",
                      StringUtils::Excerpt(StringUtils::EscapeControlCharacters(m_CameraName)).c_str());
        Log::addError(text);
        throw std::invalid_argument(text);
    }

    tcp(0, 3) = target.x;
    tcp(1, 3) = target.y;
    tcp(2, 3) = target.z;
    position.position.SetABC(orientation.x, orientation.y, orientation.z);
    modelClassVariable.value = static_cast<double>(modelClass);

    // The inverse kinematics of the target may be a long search: the store's
    // worker runs it, not the control cycle.
    m_ModelClass = std::move(modelClassVariable);
    m_Storing = m_Memory->SetVariableCartesianOnWorker(position, true);
    return PassAfterStoring();
}

int CommandCamera::PassAfterStoring() {
    if (!m_Storing->Done()) {
        return ResultSameCommand;
    }
    auto const stored = std::move(m_Storing);
    m_Storing.reset();
    stored->RethrowFailure();
    m_Memory->SetVariable(m_ModelClass, StoreContentType::Number, true);
    return m_Successor[0];
}

} // namespace Tarvik::Programs
