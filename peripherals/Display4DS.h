#pragma once
// The serial operator display and jog panel. A reader thread turns the
// panel's 17-byte input frames into nine jog values and one pending command;
// a writer thread sends the panel the operator message, a newly selected
// program file name or a position frame with joints, module states,
// temperatures, supply, override, inputs, outputs and status texts.

#include "foundation/FilterAverage.h"
#include "foundation/RobotState.h"

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {

class Display4DS {
public:
    static constexpr std::size_t InputFrameSize = 17;
    static constexpr std::size_t PositionFrameSize = 103;
    static constexpr std::size_t MessageFrameSize = 38;
    static constexpr std::size_t FilenameFrameSize = 25;

    Display4DS();
    virtual ~Display4DS();
    Display4DS(Display4DS const&) = delete;
    Display4DS& operator=(Display4DS const&) = delete;

    // Opens the given port, or searches the known serial ports when it is
    // empty or fails, and starts the reader and the writer when a panel answers.
    void Connect(std::string const& port);
    // Opens, configures and tests one port; its descriptor or -1.
    int OpenPort(std::string const& port);
    int DetectPort();
    void StartUpdater();
    void StopUpdater();

    // Reads what the port holds and decodes every whole input frame.
    void ReadCommands();
    // Takes the pending command (the value converted to float) and clears its code.
    void GetCommand(int& code, int& argument, float& value);
    std::array<float, 9> GetJogValues() const;
    void ResetJogValues();
    // Copies what the position frame shows.
    void SetValues(DataTypes::RobotState const& state);
    void SetStatus(std::string const& text);

    // One round of the writer without its pause.
    void WriteUpdate();
    void SendMessage();
    void SendFilename();
    void SendPosition();

    // Decodes input bytes as the reader does, resynchronising on the frame
    // start; for callers that feed the stream themselves.
    void Feed(uint8_t const* bytes, std::size_t size);
    // The frames as they would go out now.
    std::vector<uint8_t> BuildPositionFrame();
    int DisplayPage() const;
    int PanelMode() const;

    static int jogBias; // jog dead band of the panel's offset-binary jog bytes

    // Ports tried in order when none is given or it fails.
    std::vector<std::string> knownPorts{"/dev/serial0", "/dev/ttyO0", "/dev/ttyO1", "/dev/ttyO2", "/dev/ttyO3"};

private:
    void ReadLoop();
    void WriteLoop();
    void DecodeFrame(uint8_t const* frame); // with the lock held
    bool WriteFrame(uint8_t const* bytes, std::size_t size);
    // Sends `text` (read under the lock) in a frame of `Size` bytes: 0xFF,
    // `kind`, `code`, the text in Size - 5 bytes, 0x42, 0xFF; a written frame
    // clears `pending` (under the lock).
    template <std::size_t Size>
    void SendTextFrame(uint8_t kind, uint8_t code, std::string const& text, bool& pending);

    mutable std::mutex m_Mutex;
    float m_SetPoints[9]{};
    int m_ModuleStates[9]{};
    int m_Temperatures[9]{}; // degrees Celsius
    uint8_t m_Referenced{0};
    int m_StatusWord{0};
    int m_SupplyVoltage{0}; // mV
    DataTypes::FilterAverage m_VoltageAverage{5};
    int m_Current{0};
    DataTypes::FilterAverage m_CurrentAverage{1};
    int m_PanelMode{0};
    float m_PlatformValues[4]{};
    int m_PlatformStates[4]{};
    int m_KinematicState{0};
    int m_Override{0};
    std::string m_HardwareStateText;
    int m_TailA{0}, m_TailB{0}, m_TailC{0}, m_TailD{0};
    char m_TailText[20]{};
    uint8_t m_InputMasks[3]{};
    uint8_t m_OutputMasks[3]{};
    bool m_DigitalInputs[64]{};
    bool m_DigitalOutputs[64]{};
    std::string m_Message;
    bool m_MessagePending{false};
    std::string m_Filename;
    bool m_FilenamePending{false};
    std::atomic<bool> m_PortOpen{false};
    int m_FileDescriptor{-1};
    std::array<float, 9> m_JogValues{}; // -50 to 50
    int m_ValueByte{0};
    int m_CommandCode{0}; // 0: none
    int m_CommandArgument{0};
    int m_CommandValue{0};
    std::string m_Status;
    int m_DisplayPage{0};
    std::vector<uint8_t> m_Input; // bytes read but not yet decoded
    std::thread m_Writer;
    std::thread m_Reader;
    std::atomic<bool> m_Run{false};
};

} // namespace Tarvik
