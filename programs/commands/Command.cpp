#include "programs/commands/Command.h"

#include "programs/BooleanLogicParser.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/RobotKinematic.h"

#include <cstdio>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

char const* const DisabledText = "Disabled commands are not supported yet, please update the Grendle software!";

// The value of a position element, or null when the element is unknown.
float* PositionElement(DataTypes::RobotState& state, std::string const& element) {
    if (element == "x")
        return &state.posCartRobot(0, 3);
    if (element == "y")
        return &state.posCartRobot(1, 3);
    if (element == "z")
        return &state.posCartRobot(2, 3);
    if (element == "a")
        return &state.a;
    if (element == "b")
        return &state.b;
    if (element == "c")
        return &state.c;
    if (element.size() == 2 && element[1] >= '1') {
        int const n = element[1] - '1';
        if (element[0] == 'a' && n < 6)
            return &state.posJointSetPoint[n];
        if (element[0] == 'e' && n < 3)
            return &state.posJointSetPoint[6 + n];
    }
    return nullptr;
}

} // namespace

void Command::ReadXML(tinyxml2::XMLElement* element, bool quiet) {
    bool disabled = false;
    if (element->QueryBoolAttribute("Disabled", &disabled) == tinyxml2::XML_SUCCESS)
        m_Disabled = disabled;
    ReadXMLSpecific(element, quiet);
    if (m_Disabled) {
        m_Valid = false;
        Log::addError(DisabledText);
    }
}

void Command::InitJointMaxVelocities(double const* jointMaxVelocities) {
    for (int i = 0; i < 9; ++i)
        m_JointMaxVelocity[i] = static_cast<float>(jointMaxVelocities[i]);
}

void Command::EliminateNonexistentJoints(float (&joints)[9]) const {
    // The robot as it is when the motion is planned: an external axis added
    // or removed since the program was read counts for the next motion, each
    // at its own slot (E2 without E1 keeps its value).
    std::shared_ptr<Kinematic::RobotKinematic const> const model =
        m_Ipo != nullptr ? m_Ipo->GetPublishedKinematic() : nullptr;
    int const robotJoints = model != nullptr ? model->robotJointCount : m_NrRobotJoints;
    for (int i = 0; i < 9; ++i) {
        bool exists = false;
        if (i < 6) {
            exists = i < robotJoints;
        } else if (model != nullptr) {
            exists = model->externalAxisPresent[i - 6];
        } else {
            exists = i < 6 + m_NrExternalJoints;
        }
        if (!exists)
            joints[i] = 0.0f;
    }
}

bool Command::GetVariableFromProgramMemory(std::string const& name, MemoryPosition* out) const {
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    if (!m_Memory->HasVariable(name)) {
        char text[512];
        std::snprintf(text, sizeof(text), "Command: Could not find variable \"%s\"!",
                      StringUtils::Excerpt(name).c_str());
        Log::addError(text);
        throw std::invalid_argument(text);
    }
    *out = m_Memory->GetVariable(name);
    return true;
}

float Command::GetVariableNumberValue(std::string const& name) const {
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != VariableType::Number) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory: Variable %s is not a number variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong variable type");
    }
    return static_cast<float>(variable.value);
}

void Command::SetVariableNumberValue(std::string const& name, float value) const {
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != VariableType::Number) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Memory SetVarNumberValue: Variable %s is not a number variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong variable type");
    }
    variable.value = value;
    m_Memory->SetVariable(variable, StoreContentType::Number, true);
}

float Command::GetVariablePositionElement(std::string const& name, std::string const& element) const {
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != VariableType::Position) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory: Variable %s is not a position variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong variable type");
    }
    std::string const lower = StringUtils::ToLower(element);
    float const* value = PositionElement(variable.position, lower);
    if (value == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory: wrong element access: %s", lower);
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    return *value;
}

float Command::GetVariablePositionElement(std::string const& nameDotElement) const {
    auto const dot = nameDotElement.find('.');
    if (dot == std::string::npos)
        throw std::invalid_argument("wrong variable type");
    return GetVariablePositionElement(nameDotElement.substr(0, dot), nameDotElement.substr(dot + 1));
}

float Command::GetVariableNumberValueAny(std::string const& name) const {
    if (name.find('.') != std::string::npos)
        return GetVariablePositionElement(name);
    return GetVariableNumberValue(name);
}

void Command::SetVariablePositionElement(std::string const& name, std::string const& element, float value) const {
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != VariableType::Position) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "Memory SetElement: Variable %s is not a position variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong variable type");
    }
    std::string const lower = StringUtils::ToLower(element);
    float* target = PositionElement(variable.position, lower);
    if (target == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory SetElement: wrong element access: %s", lower);
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    *target = value;
    m_Memory->SetVariable(variable, StoreContentType::JointsAndCartesian, true);
}

std::string Command::LinkText() const {
    char text[96];
    std::snprintf(text, sizeof(text), " - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

bool Command::EvaluateCondition(std::string const& condition, DataTypes::RobotState* state) const {
    BooleanLogicParser::BooleanLogicParserFrontend parser;
    parser.SetExpression(condition);
    return parser.GetCurrentResult(m_Memory, state);
}

} // namespace Tarvik::Programs
