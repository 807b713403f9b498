#pragma once
// The serial operator display and jog panel. This build keeps the values the
// display shows and its jog values and pending command, but has no serial
// protocol yet: Connect opens no port and the display stays silent.

#include "foundation/RobotState.h"

#include <array>
#include <mutex>
#include <string>

namespace Tarvik {

class Display4DS {
public:
    Display4DS();
    virtual ~Display4DS() = default;
    Display4DS(Display4DS const&) = delete;
    Display4DS& operator=(Display4DS const&) = delete;

    // Opens and configures the display port, trying further serial devices
    // when that one fails, and starts the reader and the writer.
    void Connect(std::string const& port);

    // Takes the pending command (the value converted to float) and clears its code.
    void GetCommand(int& code, int& argument, float& value);
    std::array<float, 9> GetJogValues() const;
    void ResetJogValues();
    // Copies what the position frame shows.
    void SetValues(DataTypes::RobotState const& state);
    void SetStatus(std::string const& text);

    static int jogBias; // jog dead band of the panel's offset-binary jog bytes

private:
    mutable std::mutex m_Mutex;
    float m_SetPoints[9]{};  // joint set-points shown
    int m_Temperatures[9]{}; // degrees Celsius
    int m_KinematicState{0};
    std::string m_HardwareStateText;
    bool m_DigitalInputs[64]{};
    bool m_DigitalOutputs[64]{};
    int m_SupplyVoltage{0}; // mV
    int m_Current{0};
    bool m_Referenced{false};
    bool m_PortOpen{false};
    int m_FileDescriptor{-1};
    std::array<float, 9> m_JogValues{}; // -50 to 50
    int m_CommandCode{0};               // 0: none
    int m_CommandArgument{0};
    int m_CommandValue{0};
    std::string m_Status;
};

} // namespace Tarvik
