/*
 * Reads and writes the object dictionaries of CANopen nodes with single-frame SDO transfers. A
 * table of known objects, expanded once in the constructor, decides what may be requested and how
 * wide a write is. Requests do not wait: the reply arrives later as a frame, and ParseSDOAnswer
 * sorts it by command byte, index range and module type before a parser stores the value in the
 * module object. Those stored values steer the PDO code as well, since the target profile and the
 * block counts learned here decide what it sends and decodes.
 */
#include "hardware/canopen/CanOpenSDO.h"

#include "foundation/Log.h"
#include "hardware/HardwareStateCANopenLegacy.h"

#include <cctype>
#include <cmath>
#include <cstdio>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

constexpr int32_t RO = HardwareProtocolCANopenSDO::AccessReadOnly;
constexpr int32_t RW = HardwareProtocolCANopenSDO::AccessReadWrite;

// A run of table rows: subindices first to last with one name, size and access.
struct RowRun {
    int32_t index;
    int32_t firstSub;
    // Inclusive, so a run with firstSub equal to lastSub is a single row.
    int32_t lastSub;
    // Size of the value on the wire, 1 to 4. It picks the command byte and the mask when a write
    // looks its width up here.
    int32_t bytes;
    int32_t access;
    char const* name;
};

// RequestSDO and the SendSDO overload without a byte count refuse any object that has no row here,
// so a new object needs a row before those can use it. Runs must not overlap: Find returns the
// first match and would hide a later row. The order of the rows has no other effect.
constexpr RowRun tableRows[] = {
    {0x1001, 0, 0, 1, RO, "Error Register"},
    {0x1003, 0, 0, 1, RW, "Pre-defined Error Field - Number of Errors"},
    {0x1003, 1, 8, 4, RO, "Pre-defined Error Field"},
    {0x1008, 0, 32, 1, RO, "Manufacturer Device Name"},
    {0x100A, 0, 32, 1, RO, "Manufacturer Software Version"},
    {0x2039, 1, 1, 4, RO, "Motor Currents - I_d"},
    {0x2039, 2, 2, 4, RO, "Motor Currents - I_q"},
    {0x2039, 3, 3, 4, RO, "Motor Currents - I_a"},
    {0x2039, 4, 4, 4, RO, "Motor Currents - I_b"},
    {0x2052, 0, 0, 4, RW, "Encoder Resolution"},
    {0x3240, 1, 1, 4, RW, "Digital inputs control - Special Function Enable"},
    {0x3240, 2, 2, 4, RW, "Digital inputs control - Function Inverted"},
    {0x3240, 6, 6, 4, RW, "Digital inputs control - Input Range Select"},
    {0x3243, 1, 1, 4, RW, "Digital Input Homing Capture"},
    {0x3701, 0, 0, 2, RW, "Limit Switch Error Option Code"},
    {0x4014, 1, 1, 4, RO, "Voltage UB Power"},
    {0x4014, 2, 2, 4, RO, "Voltage UB Logic"},
    {0x4014, 3, 3, 4, RO, "Temperature PCB"},
    {0x6000, 0, 0, 1, RO, "Read Digital Input 8 Bit - Number of indexes supported"},
    {0x6000, 1, 8, 1, RO, "Read Digital Input 8 Bit"},
    {0x6200, 0, 0, 1, RO, "Write Digital Output 8 Bit - Number of indexes supported"},
    {0x6200, 1, 8, 1, RW, "Write Digital Output 8 Bit"},
    {0x6040, 0, 0, 2, RW, "Controlword"},
    {0x6041, 0, 0, 2, RO, "Statusword"},
    {0x6060, 0, 0, 1, RW, "Mode of Operation"},
    {0x6061, 0, 0, 1, RO, "Modes of operation display"},
    {0x6062, 0, 0, 4, RO, "Position Demand Value"},
    {0x6063, 0, 0, 4, RO, "Position Actual Internal Value"},
    {0x6064, 0, 0, 4, RO, "Position Actual Value"},
    {0x6065, 0, 0, 4, RW, "Following error window"},
    {0x6066, 0, 0, 2, RW, "Following error time out"},
    {0x607A, 0, 0, 4, RW, "Target Position"},
    {0x607B, 1, 1, 4, RW, "Position Range Limit Min"},
    {0x607B, 2, 2, 4, RW, "Position Range Limit Max"},
    {0x607D, 1, 1, 4, RW, "Min Position Limit"},
    {0x607D, 2, 2, 4, RW, "Max Position Limit"},
    {0x6081, 0, 0, 4, RW, "Profile Velocity"},
    {0x6083, 0, 0, 4, RW, "Profile Acceleration"},
    {0x6084, 0, 0, 4, RW, "Profile Deceleration"},
    {0x607C, 0, 0, 4, RW, "Home Offset"},
    {0x6098, 0, 0, 1, RW, "Homing Method"},
    {0x6099, 1, 2, 4, RW, "Speed during Search for Switch"},
    {0x60A9, 0, 0, 4, RW, "SI Unit Velocity"},
    {0x60C1, 1, 1, 4, RW, "1st set-point"},
    {0x60C2, 1, 1, 1, RW, "Interpolation time unit"},
    {0x60C2, 2, 2, 1, RW, "Interpolation time index"},
    {0x60C4, 6, 6, 1, RW, "Buffer clear"},
    {0x60F2, 0, 0, 2, RW, "Positioning Option Code"},
    {0x60FF, 0, 0, 4, RW, "Target Velocity"},
    {0x1600, 0, 0, 1, RW, "Receive PDO 1 Mapping - Nr of objects"},
    {0x1600, 1, 1, 4, RW, "Receive PDO 1 Mapping - 1st Object"},
    {0x1600, 2, 2, 4, RW, "Receive PDO 1 Mapping - 2nd Object"},
    {0x1600, 3, 3, 4, RW, "Receive PDO 1 Mapping - 3rd Object"},
    {0x1600, 4, 4, 4, RW, "Receive PDO 1 Mapping - 4th Object"},
    {0x1601, 0, 0, 1, RW, "Receive PDO 2 Mapping - Nr of objects"},
    {0x1601, 1, 1, 4, RW, "Receive PDO 2 Mapping - 1st Object"},
    {0x1601, 2, 2, 4, RW, "Receive PDO 2 Mapping - 2nd Object"},
    {0x1601, 3, 3, 4, RW, "Receive PDO 2 Mapping - 3rd Object"},
    {0x1601, 4, 4, 4, RW, "Receive PDO 2 Mapping - 4th Object"},
    {0x1A00, 0, 0, 1, RW, "Transmit PDO 1 Mapping - Nr of objects"},
    {0x1A00, 1, 1, 4, RW, "Transmit PDO 1 Mapping - 1st Object"},
    {0x1A00, 2, 2, 4, RW, "Transmit PDO 1 Mapping - 2nd Object"},
    {0x1A00, 3, 3, 4, RW, "Transmit PDO 1 Mapping - 3rd Object"},
    {0x1A00, 4, 4, 4, RW, "Transmit PDO 1 Mapping - 4th Object"},
    {0x1A01, 0, 0, 1, RW, "Transmit PDO 2 Mapping - Nr of objects"},
    {0x1A01, 1, 1, 4, RW, "Transmit PDO 2 Mapping - 1st Object"},
    {0x1A01, 2, 2, 4, RW, "Transmit PDO 2 Mapping - 2nd Object"},
    {0x1A01, 3, 3, 4, RW, "Transmit PDO 2 Mapping - 3rd Object"},
    {0x1A01, 4, 4, 4, RW, "Transmit PDO 2 Mapping - 4th Object"},
    {0x1A02, 0, 0, 1, RW, "Transmit PDO 3 Mapping - Nr of objects"},
    {0x1A02, 1, 1, 4, RW, "Transmit PDO 3 Mapping - 1st Object"},
    {0x1A02, 2, 2, 4, RW, "Transmit PDO 3 Mapping - 2nd Object"},
    {0x1A02, 3, 3, 4, RW, "Transmit PDO 3 Mapping - 3rd Object"},
    {0x1A02, 4, 4, 4, RW, "Transmit PDO 3 Mapping - 4th Object"},
    {0x1A03, 0, 0, 1, RW, "Transmit PDO 4 Mapping - Nr of objects"},
    {0x1A03, 1, 1, 4, RW, "Transmit PDO 4 Mapping - 1st Object"},
    {0x1A03, 2, 2, 4, RW, "Transmit PDO 4 Mapping - 2nd Object"},
    {0x1A03, 3, 3, 4, RW, "Transmit PDO 4 Mapping - 3rd Object"},
    {0x1A03, 4, 4, 4, RW, "Transmit PDO 4 Mapping - 4th Object"},
    {0x1400, 1, 1, 4, RW, "Receive PDO 1 Communication Parameter - COD-ID"},
    {0x1400, 2, 2, 1, RW, "Receive PDO 1 Communication Parameter - Transmission Type"},
    {0x1401, 1, 1, 4, RW, "Receive PDO 2 Communication Parameter - COD-ID"},
    {0x1401, 2, 2, 1, RW, "Receive PDO 2 Communication Parameter - Transmission Type"},
    {0x1800, 1, 1, 4, RW, "Transmit PDO 1 Communication Parameter - COD-ID"},
    {0x1800, 2, 2, 1, RW, "Transmit PDO 1 Communication Parameter - Transmission Type"},
    {0x1800, 3, 3, 2, RW, "Transmit PDO 1 Communication Parameter - Inhibit Time"},
    {0x1801, 1, 1, 4, RW, "Transmit PDO 2 Communication Parameter - COD-ID"},
    {0x1801, 2, 2, 1, RW, "Transmit PDO 2 Communication Parameter - Transmission Type"},
    {0x1801, 3, 3, 2, RW, "Transmit PDO 2 Communication Parameter - Inhibit Time"},
    {0x1802, 1, 1, 4, RW, "Transmit PDO 3 Communication Parameter - COD-ID"},
    {0x1802, 2, 2, 1, RW, "Transmit PDO 3 Communication Parameter - Transmission Type"},
    {0x1802, 3, 3, 2, RW, "Transmit PDO 3 Communication Parameter - Inhibit Time"},
    {0x1803, 1, 1, 4, RW, "Transmit PDO 4 Communication Parameter - COD-ID"},
    {0x1803, 2, 2, 1, RW, "Transmit PDO 4 Communication Parameter - Transmission Type"},
    {0x1803, 3, 3, 2, RW, "Transmit PDO 4 Communication Parameter - Inhibit Time"},
    {0x1017, 0, 0, 2, RW, "Producer Heartbeat Time"},
    {0x3202, 0, 0, 4, RW, "Motor Drive Submode Select"},
    {0x320A, 3, 3, 4, RW, "Motor Drive Sensor Display Open Loop - Velocity"},
    {0x320A, 4, 4, 4, RW, "Motor Drive Sensor Display Open Loop - Position"},
    {0x3212, 1, 1, 1, RW, "Motor Drive Flags - Legacy Power Mode"},
    // The IO nodes map up to eight blocks per direction.
    {0x1600, 5, 8, 4, RW, "Receive PDO 1 Mapping - further Object"},
    {0x1A00, 5, 8, 4, RW, "Transmit PDO 1 Mapping - further Object"},
};

// Lowercase and without a 0x prefix; callers add their own. Eight digits and the terminator are
// the longest result for a 32-bit value, which fits the buffer.
std::string Hex(unsigned value) {
    char buffer[16];
    std::snprintf(buffer, sizeof buffer, "%x", value);
    return buffer;
}

// Little-endian, as all multi-byte SDO fields are: bytes 41 60 give 0x6041.
uint16_t U16(unsigned char const* d) { return static_cast<uint16_t>(d[0] | (d[1] << 8)); }
// Each byte is widened before the shift, because shifting a promoted int by 24 could run into the
// sign bit. Callers that need a signed value cast the result to int32_t.
uint32_t U32(unsigned char const* d) {
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) | (static_cast<uint32_t>(d[2]) << 16) |
           (static_cast<uint32_t>(d[3]) << 24);
}

Log* L() { return Log::instance(); }

} // namespace

// Only an empty first part suppresses the separator, which lets a list be built up from an empty
// string. An empty second part still leaves a trailing separator: "a" and "" with ", " give "a, ".
std::string addStringWithSeparator(std::string const& first, std::string const& second, std::string const& separator) {
    return first.empty() ? second : first + separator + second;
}

// Translates the mode numbers of objects 0x6060 and 0x6061 into the profile constants of the axis
// module. Callers cast the byte to int8_t first, so a byte of 0xFF arrives as -1 and, like every
// number not listed, yields 0.
int32_t ProfileOfMode(int mode) {
    switch (mode) {
    case 1:
        return AxisModuleCanOpen::Position;
    case 3:
        return AxisModuleCanOpen::Velocity;
    case 6:
        return AxisModuleCanOpen::Homing;
    case 7:
        return AxisModuleCanOpen::IPO;
    case 8:
        return AxisModuleCanOpen::CSP;
    case 9:
        return AxisModuleCanOpen::CSV;
    default:
        return 0;
    }
}

HardwareProtocolCANopenSDO::HardwareProtocolCANopenSDO(std::shared_ptr<CANInterface> canInterface, bool traceToConsole)
    : m_Interface(std::move(canInterface)), m_TraceToConsole(traceToConsole) {
    // The table expands to fewer than 200 rows, so the vector does not regrow while it is filled.
    m_Parameters.reserve(200);
    for (RowRun const& run : tableRows) {
        // Each run becomes one row per subindex: the run 1 to 8 of 0x1003 adds eight rows that
        // share name, size and access.
        for (int32_t sub = run.firstSub; sub <= run.lastSub; ++sub) {
            SDOparameter row;
            row.index = run.index;
            row.subindex = sub;
            row.name = run.name;
            // Marks subindex 0 of the three listed objects, where the value is a number of entries
            // instead of data. Subindex 0 of any other object, the PDO mappings included, keeps
            // row code 1.
            bool const countRow = sub == 0 && (run.index == 0x1003 || run.index == 0x6000 || run.index == 0x6200);
            row.rowCode = countRow ? 0 : 1;
            // Stored as size minus one, so 4 bytes become 3. SendSDO adds the one back; both
            // places have to change together.
            row.width = run.bytes - 1;
            row.access = run.access;
            m_Parameters.push_back(row);
        }
    }
}

// Linear search on the exact pair of index and subindex, nullptr when it is not listed. The
// pointer refers into m_Parameters and holds only as long as that vector is not changed.
SDOparameter const* HardwareProtocolCANopenSDO::Find(int index, int subindex) const {
    for (SDOparameter const& row : m_Parameters) {
        if (row.index == index && row.subindex == subindex) {
            return &row;
        }
    }
    return nullptr;
}

// Builds the eight-byte SDO frame: command, index low byte first, subindex, then the value low
// byte first. Reading 0x6041:0 from node 5 sends 40 41 60 00 00 00 00 00 on ID 0x605. Without an
// interface it does nothing and reports nothing, so callers cannot tell that the frame was not
// sent.
void HardwareProtocolCANopenSDO::Write(CanId node, unsigned char command, int index, int subindex, uint32_t value) {
    if (m_Interface == nullptr) {
        return;
    }
    unsigned char const data[8] = {command,
                                   static_cast<unsigned char>(index & 0xFF),
                                   static_cast<unsigned char>((index >> 8) & 0xFF),
                                   static_cast<unsigned char>(subindex & 0xFF),
                                   static_cast<unsigned char>(value & 0xFF),
                                   static_cast<unsigned char>((value >> 8) & 0xFF),
                                   static_cast<unsigned char>((value >> 16) & 0xFF),
                                   static_cast<unsigned char>((value >> 24) & 0xFF)};
    m_Interface->WriteMessage(CanId(0x600 + node.GetValue()), 8, data);
}

// Only sends the read request and returns. The value reaches the module object when the node's
// reply is passed to ParseSDOAnswer. An object that is not in the table is logged and no frame
// goes out.
void HardwareProtocolCANopenSDO::RequestSDO(CanId node, int index, int subindex) {
    if (Find(index, subindex) == nullptr) {
        L()->addInternal(LogLevel::INFO, "RequestSDO Error: index 0x%02X with subindex %d not defined!", index,
                         subindex);
        return;
    }
    // 0x40 is the SDO command that starts a read; the value bytes are unused and stay 0.
    Write(node, 0x40, index, subindex, 0);
}

// Takes the size of the write from the table, so the caller gives only the value. Use the overload
// with a byte count for objects that have no row.
void HardwareProtocolCANopenSDO::SendSDO(CanId node, int index, int subindex, uint32_t value) {
    SDOparameter const* const row = Find(index, subindex);
    if (row == nullptr) {
        L()->addInternal(LogLevel::ERROR, "ERROR - could not find SDO 0x%X, subindex %d in list!", index, subindex);
        return;
    }
    // Widths 0 to 3 mean 1 to 4 bytes. Any other width becomes 0, which the overload below
    // discards without sending.
    int const bytes = row->width >= 0 && row->width <= 3 ? row->width + 1 : 0;
    SendSDO(node, index, subindex, bytes, value);
}

// Writes with an explicit size and does not consult the table. Sizes outside 1 to 4 do not fit a
// single-frame transfer and are dropped without a log entry.
void HardwareProtocolCANopenSDO::SendSDO(CanId node, int index, int subindex, int bytes, uint32_t value) {
    if (m_TraceToConsole) {
        // The trace shows the value as passed in, before it is cut to the byte count.
        L()->addInternal(LogLevel::INFO, "Send SDO ID: %s Index: 0x%04X:%02X value: 0x%08X", node.ToString(), index,
                         subindex, value);
    }
    // Indexed by size minus one. Each command announces a single-frame write together with its
    // size: 0x2F for 1 byte, 0x2B for 2, 0x27 for 3 and 0x23 for 4.
    static constexpr unsigned char commands[] = {0x2F, 0x2B, 0x27, 0x23};
    if (bytes < 1 || bytes > 4) {
        return;
    }
    // Four bytes need their own case, because shifting a 32-bit value by 32 is undefined. For 2
    // bytes the mask is 0xFFFF, so a negative -2 passed as 0xFFFFFFFE is sent as 0xFFFE and the
    // unused bytes stay 0.
    uint32_t const mask = bytes == 4 ? 0xFFFFFFFFu : ((1u << (8 * bytes)) - 1u);
    Write(node, commands[bytes - 1], index, subindex, value & mask);
}

// Entry point for replies. Write confirmations and aborts are dealt with first; any other command
// byte is taken as a read reply whose value starts at byte 4. From there the index range chooses
// between the general parser and the one for the module type.
void HardwareProtocolCANopenSDO::ParseSDOAnswer(std::shared_ptr<CanOpenModule> const& module, CanMessage const& frame) {
    unsigned char const* const d = frame.GetData();
    unsigned char const command = d[0];
    int const index = U16(&d[1]);
    int const subindex = d[3];
    // The node confirms a write. The frame carries no value, so a write alone does not update the
    // module object; the object has to be read back for that.
    if (command == 0x60) {
        return;
    }
    // The node aborted the transfer, and bytes 4 to 7 hold an abort code instead of a value. It
    // must not reach the parsers below, which would store the code as data.
    if (command == 0x80) {
        std::string const text = ParseSDOError(module, frame);
        if (!text.empty()) {
            L()->addInternal(LogLevel::ERROR, "CANopen SDO ERROR: " + text);
        }
        // Name and version are read one character per subindex, so an abort here marks a position
        // the node does not have. Writing 0 there ends the text at that point and clears a
        // character left from an earlier read. The bounds keep the slot within 0 to 31.
        if (module != nullptr && (index == 0x1008 || index == 0x100A) && subindex >= 1 && subindex <= 32) {
            auto& text_ = index == 0x1008 ? module->deviceName : module->softwareVersion;
            text_[subindex - 1] = 0;
        }
        return;
    }
    // Indices 0x6000 to 0x9FFF belong to the standardised device profiles, so their meaning
    // depends on the kind of module. Everything outside is handled the same way for all modules.
    if (index < 0x6000 || index > 0x9FFF) {
        ParseSDOAnswerGeneral(module, frame);
        return;
    }
    // The casts also cover a null module: both give null, and the reply ends in the error log.
    if (auto axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module)) {
        ParseSDOAnswerProfileMotors(axis, frame);
    } else if (auto io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(module)) {
        ParseSDOAnswerProfileIO(io, frame);
    } else {
        L()->addInternal(LogLevel::ERROR, "Received SDO answer for module of unknown type");
    }
}

// Turns an abort frame into readable text and leaves logging to the caller. For example, code
// 0x06090011 on 0x6081:2 from node 5 gives "subindex not existing (object: 0x6081, subindex: 2,
// device ID: 5)". An empty result means there is nothing to report.
std::string HardwareProtocolCANopenSDO::ParseSDOError(std::shared_ptr<CanOpenModule> const& module,
                                                      CanMessage const& frame) const {
    unsigned char const* const d = frame.GetData();
    int const index = U16(&d[1]);
    // Aborts are expected for these two objects, because their characters are requested by
    // subindex and a short text has fewer than 32. The caller logs nothing for the empty string.
    if (index == 0x1008 || index == 0x100A) {
        return {};
    }
    // The abort code is little-endian too: bytes 11 00 09 06 read as 0x06090011.
    uint32_t const code = U32(&d[4]);
    std::string text;
    switch (code) {
    case 0x05030000:
        text = "toggle bit not changed (missing message)";
        break;
    case 0x05040001:
        text = "command specifier unknown";
        break;
    case 0x06010000:
        text = "unsupported access";
        break;
    case 0x06010002:
        text = "read only entry";
        break;
    case 0x06020000:
        text = "object not existing";
        break;
    case 0x06040041:
        text = "object can not be pdo mapped";
        break;
    case 0x06040042:
        text = "mapped pdo exceed pdo";
        break;
    case 0x06070012:
        text = "parameter length too long";
        break;
    case 0x06070013:
        text = "parameter length too short";
        break;
    case 0x06090011:
        text = "subindex not existing";
        break;
    case 0x06090031:
        text = "value too great";
        break;
    case 0x06090032:
        text = "value too small";
        break;
    case 0x08000000:
        text = "general error";
        break;
    case 0x08000022:
        text = "data cannot be read ot stored in this state (could not configure PDO)";
        break;
    default:
        text = "unknown error: " + Hex(code);
        break;
    }
    // Without a module the text names device ID 0.
    int const node = module != nullptr ? module->canId.GetValue() : 0;
    return text + " (object: 0x" + Hex(static_cast<unsigned>(index)) + ", subindex: " + std::to_string(d[3]) +
           ", device ID: " + std::to_string(node) + ")";
}

// Handles replies outside the profile range. A null module is dropped here without a log entry,
// and an unlisted index changes nothing.
void HardwareProtocolCANopenSDO::ParseSDOAnswerGeneral(std::shared_ptr<CanOpenModule> const& module,
                                                       CanMessage const& frame) {
    if (module == nullptr) {
        return;
    }
    unsigned char const* const d = frame.GetData();
    int const index = U16(&d[1]);
    int const subindex = d[3];
    // Null for modules that are not axes. The cases that store axis values test it, so such a
    // reply from an IO module is ignored.
    auto const axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module);
    std::string const node = module->canId.ToString();
    switch (index) {
    case 0x1001:
        module->errorRegister = d[4];
        // The register only tells that an error is present, so 255 and 0xFFFF fill the arguments
        // that a 0x1003 reply would supply. The request that follows fetches the entry with the
        // real code.
        if (d[4] != 0) {
            ParsePredefinedErrorField(module, 0, 255, d[4], 0xFFFF);
            RequestSDO(module->canId, 0x1003, 1);
        }
        break;
    case 0x1003:
        // Subindex 0 holds the number of stored errors. The others hold one entry each, with the
        // error code in the low two bytes and the two remaining bytes passed on separately.
        if (subindex == 0) {
            module->errorCount = d[4];
        } else {
            ParsePredefinedErrorField(module, static_cast<uint8_t>(subindex), d[7], d[6], U16(&d[4]));
        }
        break;
    case 0x1008:
    case 0x100A:
        if (subindex >= 1 && subindex <= 32) {
            auto& text = index == 0x1008 ? module->deviceName : module->softwareVersion;
            // One character per reply, with subindex 1 going to slot 0. Unprintable bytes are
            // stored as 0, so they end the text instead of reaching the log or a display.
            text[subindex - 1] = std::isprint(d[4]) != 0 ? static_cast<char>(d[4]) : 0;
        }
        break;
    case 0x2039:
        if (axis != nullptr) {
            // The cast to int32_t comes before the conversion to float, otherwise a negative
            // current would turn into a huge positive one. A raw -1500 gives -1.5.
            float const amperes = static_cast<float>(static_cast<int32_t>(U32(&d[4]))) / 1000.0f;
            // The open-loop and closed-loop pairs share the same two fields, so the reply that
            // came last determines what they hold.
            if (subindex == 1 || subindex == 3) {
                axis->currentA = amperes;
            } else if (subindex == 2 || subindex == 4) {
                axis->currentB = amperes;
            }
            // The two components arrive in separate replies, so the magnitude is renewed after
            // each one and is settled once both are in.
            UpdateCurrentMagnitude(*axis);
        }
        break;
    case 0x3202:
        if (axis != nullptr) {
            uint32_t const mode = U32(&d[4]);
            axis->motorDriveSubmode = mode;
            // Bit 0 alone selects the closed-loop message.
            L()->addInternal(LogLevel::INFO,
                             (mode & 1u) != 0 ? "CANopen: Joint %s in closed loop mode"
                                              : "CANopen: Joint %s in open loop mode",
                             node);
            // 0x9 tests bits 0 and 3 together, so the warning appears only when both are clear:
            // mode 0 warns, while modes 1 and 8 do not.
            if ((mode & 0x9u) == 0) {
                L()->addInternal(
                    LogLevel::WARN,
                    "CANopen: WARNING! Open loop current reduction not enabled for joint %s. Is this intended?", node);
            }
            if ((mode & 0x40u) != 0) {
                L()->addInternal(LogLevel::INFO, "CANopen: Joint %s is in BLDC mode", node);
            }
        }
        break;
    case 0x3243:
        if (axis != nullptr && subindex == 1) {
            int32_t const mode = static_cast<int32_t>(U32(&d[4]));
            axis->homingCaptureMode = mode;
            static char const* const texts[] = {"deactivated", "rising edge", "falling edge", "both edges"};
            // The range test guards the array access; the raw mode has already been stored, even
            // when it is unknown.
            L()->addInternal(LogLevel::INFO, "CANopen: Got homing capture mode for joint with ID %s: %s", node,
                             mode >= 0 && mode <= 3 ? texts[mode] : "unknown");
        }
        break;
    case 0x3701:
        if (axis != nullptr) {
            // A signed 16-bit object: FF FF is -1, not 65535.
            int16_t const option = static_cast<int16_t>(U16(&d[4]));
            axis->limitSwitchErrorOption = option;
            L()->addInternal(LogLevel::INFO, "CANopen: Got limit switch error option code of joint with ID %s: %d",
                             node, static_cast<int>(option));
        }
        break;
    case 0x4014:
        if (axis != nullptr) {
            // Uses the same factors as the PDO decoder at base 0x280, which fills the same two
            // fields. Change both together, or the readings would jump with the path they took.
            // Subindices other than 1 and 3 leave the axis unchanged.
            float const raw = static_cast<float>(static_cast<int32_t>(U32(&d[4])));
            if (subindex == 1) {
                axis->axisSupplyVoltage = static_cast<double>(raw * 0.001f);
            } else if (subindex == 3) {
                axis->boardTemperature = static_cast<double>(raw * 0.1f);
            }
        }
        break;
    default:
        break;
    }
}

// Stores profile values of a drive. Each case must read the width and sign its object has, because
// the value bytes carry no type. An index without a case is ignored.
void HardwareProtocolCANopenSDO::ParseSDOAnswerProfileMotors(std::shared_ptr<AxisModuleCanOpen> const& axis,
                                                             CanMessage const& frame) {
    unsigned char const* const d = frame.GetData();
    int const index = U16(&d[1]);
    std::string const node = axis->canId.ToString();
    switch (index) {
    case 0x6040:
        axis->controlword = U16(&d[4]);
        break;
    case 0x6041:
        ParseStatusWord(axis, U16(&d[4]));
        break;
    case 0x6044:
        axis->actualVelocity = static_cast<double>(static_cast<int16_t>(U16(&d[4])));
        break;
    case 0x6060:
        // This field gates the PDO code: position set-points go out only in IPO or CSP, velocity
        // set-points only in Velocity or CSV. It takes the value the drive reports, so an unlisted
        // mode gives 0.
        axis->targetProfile = ProfileOfMode(static_cast<int8_t>(d[4]));
        break;
    case 0x6061: {
        int32_t const actual = ProfileOfMode(static_cast<int8_t>(d[4]));
        axis->actualProfile = actual;
        int32_t const target = axis->targetProfile;
        // A mismatch is only logged; neither profile is corrected here.
        if (actual != target) {
            L()->addInternal(LogLevel::INFO, "CANopen: Actual profile %d of joint %s does not match target profile %d.",
                             actual, node, target);
        }
        break;
    }
    case 0x6064: {
        float const count = static_cast<float>(static_cast<int32_t>(U32(&d[4])));
        // The same conversion from counts as in the PDO decoder at base 0x180, so both paths must
        // use the same zero and scale. With gearZero 1000 and gearScale 100, 5000 counts give 40.
        axis->actualPosition = (static_cast<double>(count) - axis->gearZero) / axis->gearScale;
        break;
    }
    case 0x6078:
        // Stored unscaled, in the field that UpdateCurrentMagnitude also writes; the later of the
        // two wins.
        axis->motorCurrent = static_cast<double>(U16(&d[4]));
        break;
    case 0x607C: {
        int32_t const offset = static_cast<int32_t>(U32(&d[4]));
        axis->homeOffset = offset;
        L()->addInternal(LogLevel::INFO, "CANopen: Got homing offset of joint with id %s: %d", node, offset);
        break;
    }
    case 0x6098: {
        // Homing methods can be negative, hence the signed byte: 0xFF is method -1.
        int8_t const method = static_cast<int8_t>(d[4]);
        axis->homingMethod = method;
        L()->addInternal(LogLevel::INFO, "CANopen: Got homing method of joint with ID %s: %d", node,
                         static_cast<int>(method));
        break;
    }
    default:
        break;
    }
}

void HardwareProtocolCANopenSDO::ParseSDOAnswerProfileIO(std::shared_ptr<DigitalIOModuleCanOpen> const& module,
                                                         CanMessage const& frame) {
    // Any read reply of an IO module sets this state, before the index is examined, just as an
    // input PDO does in ParseDIOPDO.
    module->SetState(std::make_shared<Status::HardwareStateCANopenLegacy const>(0u, true));
    unsigned char const* const d = frame.GetData();
    int const index = U16(&d[1]);
    int const subindex = d[3];
    std::string const node = module->canId.ToString();
    if (index == 0x6000 && subindex == 0) {
        // ParseDIOPDO decodes this many bytes of an input frame, so the count has to be known
        // before input PDOs yield any inputs. Each block holds 8 inputs, so 2 blocks are logged as
        // up to 16.
        module->inputBlocks = d[4];
        L()->addInternal(LogLevel::INFO,
                         "CANopen: Got number of DIn subindices for module with ID %s: %d (up to %d inputs)", node,
                         static_cast<int>(d[4]), d[4] * 8);
        if (d[4] < 1) {
            L()->addInternal(LogLevel::INFO, "CANopen: No DIn on IO module with ID %s", node);
        }
    } else if (index == 0x6000 && subindex >= 1 && subindex <= 8) {
        // Replaces one byte and keeps the other blocks. With inputs 0x1234, a reply of 0xAB for
        // subindex 2 shifts by 8 and gives 0xAB34. The limit of 8 subindices keeps the shift at 56
        // or less, within the 64-bit word.
        unsigned const shift = 8u * static_cast<unsigned>(subindex - 1);
        uint64_t const value = module->inputs.load();
        module->inputs = (value & ~(0xFFull << shift)) | (static_cast<uint64_t>(d[4]) << shift);
    } else if (index == 0x6200 && subindex == 0) {
        // SendDIOPDO uses this count as the length of the output frame. It is stored as reported;
        // the cap at 8 bytes is applied when sending.
        module->outputBlocks = d[4];
        L()->addInternal(LogLevel::INFO,
                         "CANopen: Got number of DOut subindices for module with ID %s: %d (up to %d outputs)", node,
                         static_cast<int>(d[4]), d[4] * 8);
        if (d[4] < 1) {
            L()->addInternal(LogLevel::INFO, "CANopen: No DOut on IO module with ID %s", node);
        }
    }
}

// Call it after storing a new component, as it reads both from the axis. Components of 3 A and 4 A
// give a sum of 25, scaled to 25000000, whose root is 5000 mA. The factor of a million under the
// root is what turns amperes into milliamperes.
void HardwareProtocolCANopenSDO::UpdateCurrentMagnitude(AxisModuleCanOpen& axis) {
    float const a = axis.currentA;
    float const b = axis.currentB;
    float const s = (a * a + b * b) * 1000000.0f;
    // I_a/I_b (open loop) and I_d/I_q (closed loop) are both the two
    // components of one current vector: its length in milliamperes.
    axis.motorCurrent = static_cast<double>(std::sqrt(s));
}

} // namespace Tarvik::Hardware
