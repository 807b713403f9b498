#pragma once
// The SDO client of the CANopen master: the object table of the objects the
// protocol reads and writes by table lookup, expedited upload requests and
// downloads, and the handling of the nodes' SDO answers into their module
// objects. The same class decodes emergencies, error registers, error-field
// entries and CiA 402 status words into log texts and module states.
//
// The client keeps no transfer state: it never waits, never retries, and an
// answer is matched to its object only by the index and subindex it carries.
// Requests run on the callers' threads, the answer handlers on the CAN
// reading thread; the table is read-only after construction.

#include "foundation/CanId.h"
#include "foundation/CanMessage.h"
#include "hardware/CANInterface.h"
#include "hardware/CanOpenModules.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Hardware {

// One row of the object table.
struct SDOparameter {
    int32_t index{0};
    int32_t subindex{0};
    std::string name;
    int32_t rowCode{1}; // 0 for the entry-count rows 0x1003/0, 0x6000/0 and 0x6200/0
    int32_t width{0};   // 0: 1 byte, 1: 2 bytes, 2: 3 bytes, 3: 4 bytes
    int32_t access{0};  // 0 read-only, 2 read-write
    int32_t spare[5]{};
};

// The second text when the first is empty, else first + separator + second.
std::string addStringWithSeparator(std::string const& first, std::string const& second, std::string const& separator);

// The CiA 402 mode of operation as a CANopenProfile (0 for a mode without one).
int32_t ProfileOfMode(int mode);

class HardwareProtocolCANopenSDO {
public:
    static constexpr int32_t AccessReadOnly = 0;
    static constexpr int32_t AccessReadWrite = 2;

    HardwareProtocolCANopenSDO(std::shared_ptr<CANInterface> canInterface, bool traceToConsole);

    // Upload request for a tabled object; an object outside the table is
    // logged and nothing is sent.
    void RequestSDO(CanId node, int index, int subindex);
    // Download with the table's width; an object outside the table is
    // logged and nothing is sent.
    void SendSDO(CanId node, int index, int subindex, uint32_t value);
    // Download of 1 to 4 bytes of the value without the table; any other
    // count sends nothing.
    void SendSDO(CanId node, int index, int subindex, int bytes, uint32_t value);

    // One SDO answer of the node whose module is given.
    void ParseSDOAnswer(std::shared_ptr<CanOpenModule> const& module, CanMessage const& frame);
    void ParseSDOAnswerGeneral(std::shared_ptr<CanOpenModule> const& module, CanMessage const& frame);
    void ParseSDOAnswerProfileMotors(std::shared_ptr<AxisModuleCanOpen> const& axis, CanMessage const& frame);
    void ParseSDOAnswerProfileIO(std::shared_ptr<DigitalIOModuleCanOpen> const& module, CanMessage const& frame);
    // The text of an abort answer; empty for the identity objects.
    std::string ParseSDOError(std::shared_ptr<CanOpenModule> const& module, CanMessage const& frame) const;

    // Decoders of what the nodes report about errors and drive states.
    void ParseEmergency(std::shared_ptr<CanOpenModule> const& module, CanMessage const& frame);
    static std::string ParseErrorRegister(uint8_t errorRegister);
    static std::string ParseErrorCode(uint16_t code);
    static std::string ErrorNumberText(uint8_t number);
    void ParsePredefinedErrorField(std::shared_ptr<CanOpenModule> const& module, uint8_t entry, uint8_t number,
                                   uint8_t errorClass, uint16_t code);
    // Stores the statusword, renews the axis' hardware state, follows homing
    // and returns the CiA 402 state text.
    std::string ParseStatusWord(std::shared_ptr<AxisModuleCanOpen> const& axis, long statusWord);
    static char const* StatusWordText(uint16_t statusWord);
    // The axis' current magnitude (motorCurrent) from its two currents.
    static void UpdateCurrentMagnitude(AxisModuleCanOpen& axis);

    // The object table; the first row with this index and subindex, or null.
    SDOparameter const* Find(int index, int subindex) const;
    std::vector<SDOparameter> const& Parameters() const { return m_Parameters; }

private:
    void Write(CanId node, unsigned char command, int index, int subindex, uint32_t value);

    std::shared_ptr<CANInterface> m_Interface;
    std::vector<SDOparameter> m_Parameters;
    std::string m_LastErrorClass; // reading thread only
    bool m_TraceToConsole;
};

} // namespace Tarvik::Hardware
