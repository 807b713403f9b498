/*
 * Switches one digital output or global signal in the cycle's robot state and passes control to
 * the next command at once. Commands built from a program element and commands built from call
 * arguments go through the same range check, and evaluation repeats it before indexing an array.
 * Program text counts channels from 1, while the member and the state arrays count from 0.
 */
#include "programs/commands/CommandDIO.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <cstdio>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

// Exclusive upper bound of the zero-based index: the last valid index is one less than this count.
int ChannelCount(bool globalSignal) {
    return globalSignal ? DataTypes::RobotState::GlobalSignalCount : DataTypes::RobotState::DigitalIOCount;
}

char const* KindText(bool globalSignal) { return globalSignal ? "GSig" : "DOut"; }

} // namespace

CommandDIO::CommandDIO() { m_Name = "CommandDIO"; }

CommandDIO::CommandDIO(int channel, bool state, bool globalSignal)
    : m_Channel(channel), m_State(state), m_GlobalSignal(globalSignal) {
    m_Name = "CommandDIO";
    if (!IsChannelInRange()) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "CommandDIO: %s index %d out of range 0 to %d",
                                     KindText(m_GlobalSignal), m_Channel, ChannelCount(m_GlobalSignal) - 1);
    }
}

// The bound depends on m_GlobalSignal, so the kind has to be set before this is called, as both
// the constructor and the reader do.
bool CommandDIO::IsChannelInRange() const { return m_Channel >= 0 && m_Channel < ChannelCount(m_GlobalSignal); }

void CommandDIO::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    int nr = 0;
    element->QueryIntAttribute("Nr", &nr);
    char const* channelText = element->Attribute("Channel");
    char const* stateText = element->Attribute("State");
    if (channelText == nullptr || stateText == nullptr) {
        m_Valid = false;
        Log::addError("Could not read CommandDIO, incomplete arguments");
        return;
    }
    try {
        std::string const channel = channelText;
        // Four characters hold the kind alone, as in "DOut", so a usable name has at least five.
        if (channel.size() <= 4)
            throw std::invalid_argument("invalid channel name in DIO command");
        std::string const kind = channel.substr(0, 4);
        // Other prefixes are not refused: whatever is not one of these two spellings selects a
        // digital output.
        m_GlobalSignal = kind == "GSig" || kind == "gsig";
        // "DOut3" is cut to "3" and stored as index 2. Text without a leading number makes
        // std::stoi throw, and the handler below then marks the command invalid.
        m_Channel = std::stoi(channel.substr(4)) - 1;
        if (!IsChannelInRange()) {
            throw std::out_of_range(StringUtils::Format("channel %d out of range 1 to %d in DIO command", m_Channel + 1,
                                                        ChannelCount(m_GlobalSignal)));
        }
        std::string const state = stateText;
        m_State = state == "True" || state == "true";
        if (!quiet) {
            Log::instance()->addInternal(Logging::LogLevel::INFO, "   Nr. %d: %s channel %d state %d", nr,
                                         KindText(m_GlobalSignal), m_Channel, m_State ? 1 : 0);
        }
        m_Valid = true;
    } catch (std::exception const& e) {
        m_Valid = false;
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Error: could not read Digital-Out command: %s",
                                     std::string(e.what()));
    }
}

int CommandDIO::EvaluateLogic(int cycleTimeMs, DataTypes::RobotState* state) {
    (void)cycleTimeMs;
    // Reading refuses such channels; this guards commands built in code.
    if (!IsChannelInRange()) {
        // Thrown before either array is written, so the robot state stays as it was.
        throw std::out_of_range(
            StringUtils::Format("CommandDIO: %s index %d out of range", KindText(m_GlobalSignal), m_Channel));
    }
    if (m_GlobalSignal)
        state->globalSignals[m_Channel] = m_State;
    else
        state->digitalOutputs[m_Channel] = m_State;
    return m_Successor[0];
}

std::string CommandDIO::ToString() const {
    char text[1024];
    std::snprintf(text, sizeof(text), "Command %s %d to %d - Pre: %d - Succ: %d %d %d", m_GlobalSignal ? "GSig" : "DIO",
                  m_Channel, m_State ? 1 : 0, m_Predecessor, m_Successor[0], m_Successor[1], m_Successor[2]);
    return text;
}

} // namespace Tarvik::Programs
