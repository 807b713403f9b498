/*
 * Implements what the commands of a robot program have in common: reading an element, matching
 * joint values to the axes the robot has, and typed access to program variables. Loading enters
 * through ReadXML, which takes the shared attributes, lets the class read its own in
 * ReadXMLSpecific and then checks the numbers. Reading and writing a variable both start in
 * GetVariableFromProgramMemory and work on a local record; a write hands that whole record back to
 * the store. A bad number is reported through m_Valid and m_Refusal, whereas variable access and
 * absent external axes are reported by exception.
 */
#include "programs/commands/Command.h"

#include "programs/BooleanLogicParser.h"
#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "kinematics/RobotKinematic.h"

#include <array>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

char const* const DisabledText = "Disabled commands are not supported yet, please update the Grendle software!";

// The numeric attributes of the motion elements: targets, displacements,
// circle points and speeds.
char const* const MotionNumbers[] = {"a1",  "a2",  "a3",  "a4",  "a5",  "a6",         "e1",  "e2",     "e3",   "x",
                                     "y",   "z",   "a",   "b",   "c",   "A",          "B",   "C",      "p1x",  "p1y",
                                     "p1z", "p2x", "p2y", "p2z", "vel", "velPercent", "acc", "smooth", "angle"};

// The value of a position element, or null when the element is unknown.
float* PositionElement(DataTypes::RobotState& state, std::string const& element) {
    // Names are compared in lower case, so callers convert the element name first. Column 3 of the
    // pose matrix holds the position, one coordinate per row.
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
    // "e2" gives n = 1 and so slot 7. The test against '1' keeps n from going negative for "a0";
    // "a7" (n = 6) and "e4" (n = 3) fail the upper limits and end as null.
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

// The comparison is made in double, before any narrowing: 1e40 is finite as a double but has no
// float value. NaN and the infinities fail the first test.
bool IsStorableNumber(double value) {
    return std::isfinite(value) && std::fabs(value) <= static_cast<double>(std::numeric_limits<float>::max());
}

// strtod skips leading blanks itself and also accepts "nan" and "inf", which is why the result
// still has to pass IsStorableNumber.
bool ReadStorableNumber(char const* text, double& value) {
    if (text == nullptr) {
        return false;
    }
    char* end = nullptr;
    // strtod sets errno on a range error but does not clear it on success, so an old ERANGE would
    // make a good number look out of range.
    errno = 0;
    double const read = std::strtod(text, &end);
    // ERANGE alone does not refuse the text: "1e999" comes back as a huge value and is refused,
    // while "1e-400" comes back as 0 or nearly 0 and is accepted as such. When end equals text, as
    // for "abc" or "", nothing was read.
    if (end == text || errno == ERANGE) {
        // ERANGE: beyond a double, or below its smallest magnitude.
        if (end == text || !(std::fabs(read) < 1.0)) {
            return false;
        }
    }
    // After trailing blanks the text must be at its end: "12 " passes, "12abc" and "1 2" do not.
    while (*end == ' ' || *end == '\t' || *end == '\n' || *end == '\r') {
        ++end;
    }
    if (*end != '\0' || !IsStorableNumber(read)) {
        return false;
    }
    value = read;
    return true;
}

// An exception from ReadXMLSpecific leaves through here, and the number check and the disabled
// check are then skipped.
void Command::ReadXML(tinyxml2::XMLElement* element, bool quiet) {
    bool disabled = false;
    if (element->QueryBoolAttribute("Disabled", &disabled) == tinyxml2::XML_SUCCESS)
        m_Disabled = disabled;
    int nr = -1;
    // The number and line are set before the class reads its attributes, so that Location()
    // already works in messages made there.
    m_Nr = element->QueryIntAttribute("Nr", &nr) == tinyxml2::XML_SUCCESS ? nr : -1;
    m_Line = element->GetLineNum();
    // Must come before the checks below: a class sets m_Valid itself (CommandApp sets it to true
    // at its end) and would overwrite an earlier refusal.
    ReadXMLSpecific(element, quiet);
    // A target, speed or value that is not a finite number never reaches the
    // path generator or the cycle.
    RefuseNumbersNotFinite(*element);
    if (m_Disabled) {
        m_Valid = false;
        Log::addError(DisabledText);
    }
}

// Walks only the attributes that are present, so a missing one is not reported here. NeedsNumber,
// overridden per class, decides which count.
bool Command::RefuseNumbersNotFinite(tinyxml2::XMLElement const& element) {
    for (tinyxml2::XMLAttribute const* attribute = element.FirstAttribute(); attribute != nullptr;
         attribute = attribute->Next()) {
        double value = 0.0;
        if (NeedsNumber(attribute->Name()) && !ReadStorableNumber(attribute->Value(), value)) {
            m_Valid = false;
            // The first reason found stays the one given.
            if (m_Refusal.empty()) {
                m_Refusal = StringUtils::Format("%s \"%s\" is not a finite number", attribute->Name(),
                                                StringUtils::Excerpt(attribute->Value()).c_str());
            }
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "%s: %s \"%s\" is not a finite number", m_Name,
                                         attribute->Name(), StringUtils::Excerpt(attribute->Value()));
            return false;
        }
    }
    return true;
}

bool Command::IsAmong(char const* attribute, std::initializer_list<char const*> names) {
    for (char const* name : names) {
        if (std::strcmp(name, attribute) == 0) {
            return true;
        }
    }
    return false;
}

// The match is exact in case, which is why the table lists both "a" and "A".
bool MotionCommand::NeedsNumber(char const* attribute) const {
    for (char const* name : MotionNumbers) {
        if (std::strcmp(name, attribute) == 0) {
            return true;
        }
    }
    return false;
}

// Reads nine values without a length check; the caller's array must hold that many.
void Command::InitJointMaxVelocities(double const* jointMaxVelocities) {
    for (int i = 0; i < 9; ++i)
        m_JointMaxVelocity[i] = static_cast<float>(jointMaxVelocities[i]);
}

std::array<bool, 9> Command::ExistingJoints() const {
    // The robot as it is when the motion is planned: an external axis added
    // or removed since the program was read counts for the next motion, each
    // at its own slot (E2 without E1 keeps its value).
    std::shared_ptr<Kinematic::RobotKinematic const> const model =
        m_Ipo != nullptr ? m_Ipo->GetPublishedKinematic() : nullptr;
    // Robot joints are known by count alone: with 4 of them, A5 and A6 do not exist.
    int const robotJoints = model != nullptr ? model->robotJointCount : m_NrRobotJoints;
    std::array<bool, 9> exists{};
    for (int i = 0; i < 9; ++i) {
        if (i < 6) {
            exists[i] = i < robotJoints;
        } else if (model != nullptr) {
            exists[i] = model->externalAxisPresent[i - 6];
        } else {
            // Without a model there is only a count, taken as filled from E1 upwards: a count of 1
            // gives slot 6 alone.
            exists[i] = i < 6 + m_NrExternalJoints;
        }
    }
    return exists;
}

// Zeroing also wipes the values RefuseAbsentExternalAxes looks for, so a command that uses both
// has to call that one first.
void Command::EliminateNonexistentJoints(float (&joints)[9]) const {
    std::array<bool, 9> const exists = ExistingJoints();
    for (int i = 0; i < 9; ++i) {
        if (!exists[i])
            joints[i] = 0.0f;
    }
}

// Looks at slots 6 to 8 only. Slot 7 is reported as E2 (7 - 5), and a value of exactly 0 on an
// absent axis passes.
void Command::RefuseAbsentExternalAxes(float const (&joints)[9], char const* what) const {
    std::array<bool, 9> const exists = ExistingJoints();
    for (int i = 6; i < 9; ++i) {
        if (!exists[i] && joints[i] != 0.0f) {
            throw std::runtime_error(StringUtils::Format("no external axis E%d: the command%s moves it %s %g", i - 5,
                                                         Location().c_str(), what, static_cast<double>(joints[i])));
        }
    }
}

// Returns true or throws; there is no false result, and on a throw `out` is untouched.
bool Command::GetVariableFromProgramMemory(std::string const& name, MemoryPosition* out) const {
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    // Asking first means GetVariable is called here only for a name the store has just reported as
    // present.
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

double Command::GetVariableNumberValue(std::string const& name) const {
    MemoryPosition variable;
    GetVariableFromProgramMemory(name, &variable);
    if (variable.type != VariableType::Number) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory: Variable %s is not a number variable!", name);
        throw std::invalid_argument("GetFromMemory: wrong variable type");
    }
    return variable.value;
}

// Reads the variable first, so an unknown name or a wrong type throws before anything is written,
// and the record goes back with only its value changed.
void Command::SetVariableNumberValue(std::string const& name, double value) const {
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
    // Points into the local record, so the value is returned by copy.
    float const* value = PositionElement(variable.position, lower);
    if (value == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory: wrong element access: %s", lower);
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    return *value;
}

// Splits at the first dot: "p1.x" gives "p1" and "x", while "p1.x.y" gives the element "x.y",
// which is refused as unknown.
float Command::GetVariablePositionElement(std::string const& nameDotElement) const {
    auto const dot = nameDotElement.find('.');
    if (dot == std::string::npos)
        throw std::invalid_argument("wrong variable type");
    return GetVariablePositionElement(nameDotElement.substr(0, dot), nameDotElement.substr(dot + 1));
}

// The dot alone decides. A position element comes back with float precision, a number variable
// with that of a double.
double Command::GetVariableNumberValueAny(std::string const& name) const {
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
    // The pointer leads into the local record: the assignment below changes one element there, and
    // the store sees it only through SetVariable, together with the other elements as they were
    // read.
    float* target = PositionElement(variable.position, lower);
    if (target == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Memory SetElement: wrong element access: %s", lower);
        throw std::invalid_argument("GetFromMemory: wrong element access");
    }
    *target = value;
    m_Memory->SetVariable(variable, StoreContentType::JointsAndCartesian, true);
}

std::string Command::Location() const {
    if (m_Line <= 0) {
        return "";
    }
    return m_Nr >= 0 ? StringUtils::Format(" Nr %d (line %d)", m_Nr, m_Line)
                     : StringUtils::Format(" on line %d", m_Line);
}

std::string Command::LinkText() const {
    char text[96];
    // The buffer suffices for 32-bit values: 19 fixed characters and four numbers of up to 11 make
    // 63.
    std::snprintf(text, sizeof(text), " - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0], m_Successor[1],
                  m_Successor[2]);
    return text;
}

// The parser lives for this call only, so evaluations share no parser object; its exceptions pass
// on to the caller.
bool Command::EvaluateCondition(std::string const& condition, DataTypes::RobotState* state) const {
    BooleanLogicParser::BooleanLogicParserFrontend parser;
    parser.SetExpression(condition);
    return parser.GetCurrentResult(m_Memory, state);
}

} // namespace Tarvik::Programs
