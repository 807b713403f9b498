/*
 * Writes a number or a position into the program's variable memory. Reading the element checks the
 * values and settles whether a position comes from the program or from the robot; running the
 * command builds a record from these fields and hands it to the memory. The position of the robot
 * is therefore taken in the cycle in which the command runs, not when the program is read.
 */
#include "programs/commands/CommandStoreData.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iterator>
#include <limits>
#include <stdexcept>

namespace Tarvik::Programs {

CommandStoreData::CommandStoreData() { m_Name = "CommandStoreData"; }

void CommandStoreData::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    // The line is logged also when quiet.
    (void)quiet;
    try {
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        char const* type = element->Attribute("Type");
        char const* name = element->Attribute("Name");
        // Only the exact text "true" makes the variable persistent; "True" or "1" gives false.
        if (char const* persistent = element->Attribute("Persistent"))
            m_Persistent = std::string(persistent) == "true";
        if (type == nullptr || name == nullptr) {
            m_Valid = false;
            Log::addError("Could not read CommandStoreData, incomplete arguments");
            return;
        }
        std::string const typeText = type;
        double value = 0.0;
        char const* const valueText = element->Attribute("Value");
        // Throws, so a refused value leaves the branches below at once and ends in the catch at
        // the end, which marks the command invalid and keeps the message.
        auto const refuse = [](char const* attribute, char const* text) {
            throw std::invalid_argument(StringUtils::Format("%s \"%s\" is not a finite number within +-%g", attribute,
                                                            StringUtils::Excerpt(text).c_str(),
                                                            static_cast<double>(std::numeric_limits<float>::max())));
        };
        // The comparison is made on the text as written, so "Number" is taken as a wrong type
        // although m_Type is lower-cased further down.
        if (typeText == "number") {
            // No "Value" stores 0.
            if (valueText != nullptr && !ReadStorableNumber(valueText, value))
                refuse("Value", valueText);
        } else if (typeText == "position") {
            // A missing "Value" stores the current position, as any text that
            // does not give six numbers does.
            char const* pose = element->Attribute("Value");
            float p[6]{};
            // sscanf returns how many values it converted: "100 0 50 0 90 0" gives 6 and is used
            // as X=100, Z=50, B=90, while "100 0 50" gives 3 and selects the current position.
            // Text after the sixth number is ignored.
            if (pose != nullptr &&
                std::sscanf(pose, "%f %f %f %f %f %f", &p[0], &p[1], &p[2], &p[3], &p[4], &p[5]) == 6) {
                // %f also accepts "nan" and "inf", so six converted values may still be unusable.
                // Such a pose is refused and does not fall back to the current position.
                if (!std::all_of(std::begin(p), std::end(p), [](float v) { return std::isfinite(v); }))
                    refuse("Value", pose);
                m_UseCurrentPosition = false;
                std::copy(std::begin(p), std::end(p), std::begin(m_Position));
                char const* joints = element->Attribute("ValueJoints");
                float j[9]{};
                if (joints != nullptr && std::sscanf(joints, "%f %f %f %f %f %f %f %f %f", &j[0], &j[1], &j[2], &j[3],
                                                     &j[4], &j[5], &j[6], &j[7], &j[8]) == 9) {
                    if (!std::all_of(std::begin(j), std::end(j), [](float v) { return std::isfinite(v); }))
                        refuse("ValueJoints", joints);
                    std::copy(std::begin(j), std::end(j), std::begin(m_Joints));
                } else {
                    // Joints are taken all nine or not at all: with eight readable values every
                    // joint is 0. The fill also clears what an earlier read left.
                    std::fill(std::begin(m_Joints), std::end(m_Joints), 0.0f);
                }
            } else {
                m_UseCurrentPosition = true;
            }
        } else {
            m_Valid = false;
            Log::addError("ERROR: could not read StoreData cmd, wrong type!");
            return;
        }
        // Names are stored in lower case, so "Pos1" and "pos1" in a program mean the same
        // variable.
        m_VariableName = StringUtils::ToLower(name);
        m_Type = StringUtils::ToLower(typeText);
        m_Value = value;

        auto* log = Log::instance();
        if (m_Type == "number") {
            log->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Store number Variable: %s Value: %lf", nr,
                             m_VariableName, m_Value);
        } else if (m_UseCurrentPosition) {
            log->addInternal(Logging::LogLevel::INFO, "   Nr. %d: Store position Variable: %s Value: current position",
                             nr, m_VariableName);
        } else {
            log->addInternal(Logging::LogLevel::INFO,
                             "   Nr. %d: Store position Variable: %s Value: X=%.1lf Y=%.1lf Z=%.1lf A=%.1lf B=%.1lf "
                             "C=%.1lf A1=%.1lf A2=%.1lf A3=%.1lf A4=%.1lf A5=%.1lf A6=%.1lf E1=%.1lf E2=%.1lf E3=%.1lf",
                             nr, m_VariableName, m_Position[0], m_Position[1], m_Position[2], m_Position[3],
                             m_Position[4], m_Position[5], m_Joints[0], m_Joints[1], m_Joints[2], m_Joints[3],
                             m_Joints[4], m_Joints[5], m_Joints[6], m_Joints[7], m_Joints[8]);
        }
        // Set last, after every check and the log line, so an exception on the way cannot leave
        // the command marked valid by this read.
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        // The reason is kept in the command as well as logged.
        m_Refusal = e.what();
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read StoreData command: %s",
                                     std::string(e.what()));
    }
}

int CommandStoreData::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    // The memory has to be attached before the command runs; without it there is nowhere to store,
    // and the exception keeps the program from going on as if the variable had been written.
    if (m_Memory == nullptr) {
        Log::addError("ERROR in CMD: memory not initialized!");
        throw std::logic_error("Command: memory not initialized");
    }
    MemoryPosition record(m_VariableName, 0.0, false);
    StoreContentType content = StoreContentType::Number;
    if (m_Type == "position") {
        record.type = VariableType::Position;
        // The whole state is copied first, also for a position given in the program; the values
        // below then replace pose and joint set points, and the other fields keep those of the
        // current cycle.
        record.position = *state;
        if (!m_UseCurrentPosition) {
            DataTypes::RobotState& position = record.position;
            // Column 3 of the pose matrix holds the translation, rows 0 to 2 being x, y and z.
            position.posCartRobot(0, 3) = m_Position[0];
            position.posCartRobot(1, 3) = m_Position[1];
            position.posCartRobot(2, 3) = m_Position[2];
            position.SetABC(m_Position[3], m_Position[4], m_Position[5]);
            std::copy(std::begin(m_Joints), std::end(m_Joints), std::begin(position.posJointSetPoint));
        }
        // Pose and joints are stored as given, neither computed from the other.
        content = StoreContentType::JointsAndCartesian;
    } else {
        record.value = m_Value;
    }
    // Without an interpreter the variable is not static.
    record.isStatic = m_Ipo != nullptr && m_Ipo->GetType() == IPO::Logic;
    record.isPersistent = m_Persistent;
    m_Memory->SetVariable(record, content, false);
    return m_Successor[0];
}

std::string CommandStoreData::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text), "Command Store %s - Pre: %d - Succ: %d %d %d", m_VariableName.c_str(),
                  m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
