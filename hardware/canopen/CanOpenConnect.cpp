// Bringing the CANopen nodes up: the connection sequence, NMT, the drive
// parameter file and the PDO mapping of IO nodes and axes.

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolCANopen.h"

#include <tinyxml2.h>

#include <cstdlib>
#include <system_error>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Connect opens the bus, clears cached node values, asks for names and firmware texts, writes the
// parameter file to the nodes, switches them to OPERATIONAL and then initialises motors and IO
// nodes. Later steps use what earlier ones asked for: the parameter step tests the firmware text,
// and the IO mapping uses block counts read just before it. SDO answers come in through
// ReceiveCallback, so the sleeps between the steps leave them time to arrive. InitTPDOs and
// InitDigitalIO choose the objects of each PDO, and MapPdo carries out the write order for both.
constexpr char const* FirmwareWithoutHomingExtras = "FIR-v1650";

// An integer attribute in the given base ("0x" allowed for base 16); false
// when missing or not a whole number.
bool ReadInteger(tinyxml2::XMLElement const& element, char const* name, int base, long& value) {
    // On failure value stays untouched, so the caller's preset survives. Text such as "12a" fails
    // because strtol stops before the end of the string.
    char const* const text = element.Attribute(name);
    if (text == nullptr || *text == '\0') {
        return false;
    }
    char* end = nullptr;
    // strtol sets errno when the number does not fit a long but does not clear it on success, so a
    // leftover error would reject a good number. With base 16, "0x607C" gives 24700.
    errno = 0;
    long const parsed = std::strtol(text, &end, base);
    if (end == text || *end != '\0' || errno != 0) {
        return false;
    }
    value = parsed;
    return true;
}

} // namespace

bool HardwareProtocolCANopen::GetConnectionStatus() const {
    // A missing interface counts as disconnected, so callers need no null test of their own before
    // using the result.
    return m_Interface != nullptr && m_Interface->IsConnected();
}

void HardwareProtocolCANopen::Disconnect() {
    // Without an open bus this does nothing, so repeated calls are harmless. It takes no lock
    // itself, and SetJoints calls it while holding the protocol mutex.
    if (GetConnectionStatus()) {
        m_Interface->Disconnect();
    }
}

std::string HardwareProtocolCANopen::NMTFunctionToString(int command) {
    switch (command) {
    case ENTER_OPERATIONAL:
        return "ENTER_OPERATIONAL";
    case ENTER_STOP:
        return "ENTER_STOP";
    case ENTER_PREOPERATIONAL:
        return "ENTER_PREOPERATIONAL";
    case RESET_NODE:
        return "RESET_NODE";
    case RESET_COMMUNICATION:
        return "RESET_COMMUNICATION";
    default:
        return "UNKNOWN";
    }
}

void HardwareProtocolCANopen::SendNMT(CanId node, NMTFunction command) {
    // Node 0 is the NMT broadcast address, so a command for it reaches every device on the bus.
    if (node.GetValue() == 0) {
        Log::instance()->addInternal(LogLevel::INFO, "CANopen: NMT-Request %s for all devices",
                                     NMTFunctionToString(command));
    } else {
        Log::instance()->addInternal(LogLevel::INFO, "CANopen: NMT-Request %s for device %s",
                                     NMTFunctionToString(command), node.ToString());
    }
    if (m_Interface != nullptr) {
        // An NMT frame has CAN id 0 and two bytes, the command and then the addressed node. For
        // node 5 the second byte is 5; there is no answer to wait for.
        unsigned char const data[2] = {static_cast<unsigned char>(command),
                                       static_cast<unsigned char>(node.GetValue() & 0xFF)};
        m_Interface->WriteMessage(CanId(0u), 2, data);
    }
    Sleep(50);
}

void HardwareProtocolCANopen::Connect() {
    Log* const log = Log::instance();
    log->addInternal(LogLevel::INFO, "CANopen: connecting");
    // Held for the whole sequence, which lasts seconds; SetJoints and SendSync only try this mutex
    // and skip their turn meanwhile. InitProfileIO locks it again further down, so it must allow a
    // second lock by the same thread.
    std::lock_guard lock(mutex);
    // Starts the silence measurement afresh, so that the time before this attempt is not held
    // against the new connection.
    lastAnswerTime = Now().time_since_epoch().count();
    answerTimeoutCount = 0;
    std::vector<std::shared_ptr<AxisModuleCanOpen>> const axes = AllAxes();
    for (auto const& axis : axes) {
        // Values left from an earlier connection must not pass for the present state of the drive,
        // so they are cleared before anything is asked for.
        axis->targetProfile = 0;
        axis->homingState = 0;
        axis->homingStatusBits = 0;
        axis->errorRegister = 0;
        axis->errorCount = 0;
        axis->referenced = false;
        axis->statusword = 0;
        axis->controlword = 0;
    }
    {
        // The list lock covers just this loop and is released before the slow bus traffic, so
        // readers of the lists are not held up.
        std::shared_lock lists(listMutex);
        for (auto const& node : digitalIOModules) {
            node->errorRegister = 0;
            node->errorCount = 0;
        }
    }
    // Whatever comes of this attempt, a bus that is not open after it is down.
    m_ConnectTried = true;
    if (m_Interface == nullptr) {
        log->addInternal(LogLevel::ERROR, "CANopen: No connection!");
        return;
    }
    // A bus that is already open is kept. The state is tested again afterwards because success is
    // judged by IsConnected, not by a result of Connect.
    if (!m_Interface->IsConnected()) {
        m_Interface->Connect();
    }
    if (!m_Interface->IsConnected()) {
        log->addInternal(LogLevel::ERROR, "CANopen: No connection!");
        return;
    }
    log->addInternal(LogLevel::INFO, "CANopen: Connection succeeded");
    Sleep(100);
    for (auto const& axis : axes) {
        // Object 0x1017 is the producer heartbeat time in milliseconds, so each drive reports once
        // a second. These frames also refresh the time stamps by which the cycle judges a node.
        m_SDO.SendSDO(axis->canId, 0x1017, 0, 1000);
    }
    Sleep(5);
    std::vector<std::shared_ptr<CanOpenModule>> const modules = AllModules();
    // The texts are read one character per subindex: byte i comes from subindex i + 1. A node is
    // asked for the next byte while its previous one is not zero, so the name "AB" takes three
    // requests, the third finding the end. Going round all modules for each i gives every answer
    // more time before it is tested.
    for (int i = 0; i < 32; ++i) {
        for (auto const& module : modules) {
            // The test of i == 0 comes first because there is no previous byte then, and index -1
            // would lie outside the text.
            if (i == 0 || module->deviceName[i - 1] != 0) {
                m_SDO.RequestSDO(module->canId, 0x1008, i + 1);
                Sleep(3);
            }
            if (i == 0 || module->softwareVersion[i - 1] != 0) {
                m_SDO.RequestSDO(module->canId, 0x100A, i + 1);
                Sleep(3);
            }
        }
    }
    for (auto const& axis : axes) {
        m_SDO.RequestSDO(axis->canId, 0x3202, 0);
        Sleep(3);
    }
    for (auto const& module : modules) {
        log->addInternal(LogLevel::INFO, "CANopen: Device ID: %s Name: '%s' Firmware '%s'", module->canId.ToString(),
                         module->DeviceName(), module->SoftwareVersion());
    }
    // Runs after the firmware texts were asked for, since it leaves out some requests depending on
    // them, and before the nodes become OPERATIONAL and motors are initialised.
    InitCANopenParameterFile(robotType);
    Sleep(100);
    SendNMT(CanId(0u), ENTER_OPERATIONAL);
    Sleep(2000);
    // The cached control words were zeroed above, and the set-point code changes single bits of
    // the cached word, so the drives are asked for their present one first.
    RequestControlWord();
    Sleep(10);
    RequestStatusWord();
    Sleep(10);
    InitProfileMotors(false);
    InitProfileIO();
}

void HardwareProtocolCANopen::InitCANopenParameterFile(std::string const& type) {
    Log* const log = Log::instance();
    // An empty type would resolve to the robots folder itself rather than to the folder of one
    // robot.
    if (type.empty()) {
        log->addInternal(LogLevel::ERROR, "CANopen ERROR: Trying to load parameter file but robot type is empty!");
        return;
    }
    std::filesystem::path const folder =
        robotsFolder.empty() ? StateSingleton::m_Instance.rootPath / "Data" / "Robots" : robotsFolder;
    std::filesystem::path path;
    try {
        // ResolveBelow reports a type it cannot accept by throwing. The exception ends here, so
        // Connect carries on without parameters from a file.
        path = Filesystem::ResolveBelow(folder, type) / "CANopenParameter.xml";
    } catch (std::exception const& e) {
        log->addInternal(LogLevel::ERROR, "CANopen ERROR: robot type '%s' names no folder below %s: %s", type,
                         folder.string(), e.what());
        return;
    }
    std::string const name = path.string();
    log->addInternal(LogLevel::INFO, "");
    log->addInternal(LogLevel::INFO, "CANopen parameter file: " + name);
    std::error_code error;
    // The overload with an error code does not throw, so a failed file query is treated like a
    // missing file: it is logged and the connection goes on.
    if (!std::filesystem::is_regular_file(path, error)) {
        log->addInternal(LogLevel::ERROR, "ProtocolCANopen: File " + name + " not available!");
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(name.c_str()) != tinyxml2::XML_SUCCESS) {
        log->addInternal(LogLevel::ERROR, "ProtocolCANopen: could not read parameter file correctly: " + name);
        // Unlike a missing file, one that cannot be parsed puts the system into serious failure.
        // The reason is stored before the mode, so whoever sees the new mode can already read why.
        StateSingleton::SetSeriousFailReason("80 Could not read CANopen parameters");
        StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL);
        return;
    }
    tinyxml2::XMLElement const* const root = document.FirstChildElement("CANopenParameter");
    if (root == nullptr) {
        log->addInternal(LogLevel::ERROR, "ProtocolCANopen: line CANopenParameter not found in parameter file!");
        return;
    }
    // One snapshot of the id map serves the whole file, and holding the pointer keeps that map
    // alive while the entries are worked through.
    std::shared_ptr<NodeMap const> const map = GetIdMap();
    for (tinyxml2::XMLElement const* p = root->FirstChildElement("Parameter"); p != nullptr;
         p = p->NextSiblingElement("Parameter")) {
        // The presets of -1 lie outside the ranges tested below, so a missing or malformed node,
        // index, subindex or size makes the entry invalid.
        long node = -1;
        long index = -1;
        long subindex = -1;
        long size = -1;
        long value = -1;
        ReadInteger(*p, "NodeID", 10, node);
        ReadInteger(*p, "AdressHex", 16, index);
        ReadInteger(*p, "SubAdressHex", 16, subindex);
        ReadInteger(*p, "SizeInByte", 10, size);
        // A value of -1 is legitimate, so its preset cannot show that the attribute is missing,
        // and the result of the read is kept instead.
        bool const hasValue = ReadInteger(*p, "ValueDec", 10, value);
        char const* const nameText = p->Attribute("Name");
        std::string const parameterName = nameText != nullptr ? nameText : "n/a";
        // A write without a value, or to a node id outside the SDO range,
        // would put a made-up value on a drive.
        bool const valid = node >= 1 && node <= 127 && index >= 1 && index <= 0xFFFF && subindex >= 0 &&
                           subindex <= 0xFF && (size == 1 || size == 2 || size == 4) && hasValue;
        char const* const format = valid ? "Parameter - ID: %d Adr: 0x%04X:0x%02X Size: %d Name: %s Value: %d"
                                         : "INVALID Parameter - ID: %d Adr: 0x%04X:0x%02X Size: %d Name: %s Value: %d";
        log->addInternal(LogLevel::INFO, format, static_cast<int>(node), static_cast<unsigned>(index),
                         static_cast<unsigned>(subindex), static_cast<int>(size), parameterName,
                         static_cast<int>(value));
        // An invalid entry is logged and skipped, and the entries after it still apply.
        if (!valid) {
            continue;
        }
        CanId const id(static_cast<unsigned>(node));
        // Negative values keep their two's complement bits: -5 is sent as 0xFFFFFFFB.
        uint32_t const raw = static_cast<uint32_t>(value);
        m_SDO.SendSDO(id, static_cast<int>(index), static_cast<int>(subindex), static_cast<int>(size), raw);
        // The cast gives null for an IO node or an id without a module. The SDO write has gone out
        // by then in either case, and just the cached copy is left out.
        if (auto axis = std::dynamic_pointer_cast<AxisModuleCanOpen>((*map)[static_cast<std::size_t>(node)])) {
            int32_t const v = static_cast<int32_t>(value);
            if (index == 0x3243 && subindex == 1) {
                axis->homingCaptureMode = v;
            } else if (index == 0x3701) {
                axis->limitSwitchErrorOption = static_cast<int16_t>(v);
            } else if (index == 0x607C) {
                axis->homeOffset = v;
            } else if (index == 0x607D && subindex == 1) {
                axis->positionLimitMin = v;
            } else if (index == 0x607D && subindex == 2) {
                axis->positionLimitMax = v;
            } else if (index == 0x6098) {
                // The cached method is eight bits wide, so the texts 239 and -17 both end up as
                // -17.
                axis->homingMethod = static_cast<int8_t>(v);
            }
        }
        Sleep(3);
    }
    // The drives are asked for these values after all writes, which also covers axes and objects
    // the file does not mention.
    for (auto const& axis : AllAxes()) {
        m_SDO.RequestSDO(axis->canId, 0x6098, 0);
        Sleep(3);
        m_SDO.RequestSDO(axis->canId, 0x607C, 0);
        Sleep(3);
        m_SDO.RequestSDO(axis->canId, 0x607D, 1);
        Sleep(3);
        m_SDO.RequestSDO(axis->canId, 0x607D, 2);
        Sleep(3);
        // Drives with this firmware text are not asked for 0x3701 and 0x3243, although entries of
        // the file for these objects are still sent to them.
        if (!axis->SoftwareVersionContains(FirmwareWithoutHomingExtras)) {
            m_SDO.RequestSDO(axis->canId, 0x3701, 0);
            Sleep(5);
            m_SDO.RequestSDO(axis->canId, 0x3243, 1);
            Sleep(5);
        }
    }
    log->addInternal(LogLevel::INFO, "");
}

void HardwareProtocolCANopen::InitDigitalIO(std::shared_ptr<DigitalIOModuleCanOpen> const& node) {
    CanId const id = node->canId;
    // Subindex 0 holds the number of 8-bit blocks. The pauses let the answers arrive before
    // inputBlocks and outputBlocks decide the mapping below.
    m_SDO.RequestSDO(id, 0x6000, 0);
    Sleep(5);
    m_SDO.RequestSDO(id, 0x6200, 0);
    Sleep(5);
    // Without PDOs the block counts are enough. With them, the flag limits the mapping to once per
    // node object.
    if (!usePDOs || node->pdosConfigured) {
        return;
    }
    Log::instance()->addInternal(LogLevel::INFO, "CANopen: Initializing PDOs for IO module %s", id.ToString());
    node->pdosConfigured = true;
    // The node leaves OPERATIONAL while its PDOs are rebuilt; the other nodes keep running because
    // the command carries this id.
    SendNMT(id, ENTER_PREOPERATIONAL);
    Sleep(100);
    uint32_t const nodeId = static_cast<uint32_t>(id.GetValue());
    // A PDO carries at most eight bytes. A count of 12 is cut to 8, and a negative count becomes
    // 0, which maps nothing.
    int const outputs = std::min<int32_t>(std::max<int32_t>(node->outputBlocks, 0), 8);
    int const inputs = std::min<int32_t>(std::max<int32_t>(node->inputBlocks, 0), 8);
    // Byte k of the outputs (0x6200) in the receive PDO, of the inputs
    // (0x6000) in the transmit PDO.
    uint32_t outputEntries[8]{};
    uint32_t inputEntries[8]{};
    for (int k = 1; k <= 8; ++k) {
        // A mapping entry is the index in the upper 16 bits, then the subindex, then the length in
        // bits. For k = 3 this gives 0x62000308: object 0x6200, subindex 3, 8 bits.
        outputEntries[k - 1] = 0x62000008u + static_cast<uint32_t>(k) * 0x100u;
        inputEntries[k - 1] = 0x60000008u + static_cast<uint32_t>(k) * 0x100u;
    }
    MapPdo(id, 0x1400, 0x1600, 0x200 + nodeId, 0, outputEntries, static_cast<std::size_t>(outputs), 2);
    // For node 5 the inputs arrive with id 0x185, the id SetJoints looks up to judge freshness.
    // Type 1 makes the node send them at every SYNC.
    MapPdo(id, 0x1800, 0x1A00, 0x180 + nodeId, 1, inputEntries, static_cast<std::size_t>(inputs), 2);
    Sleep(100);
    // PDOs are exchanged in OPERATIONAL alone, so the node must be switched back once the mapping
    // is complete.
    SendNMT(id, ENTER_OPERATIONAL);
    Sleep(100);
}

void HardwareProtocolCANopen::InitProfile(std::shared_ptr<DigitalIOModuleCanOpen> const& node) {
    // Id 0 marks a node without an address. Going on with it would turn the NMT commands of
    // InitDigitalIO into commands for the whole bus.
    if (node->canId.GetValue() >= 1) {
        InitDigitalIO(node);
    }
}

void HardwareProtocolCANopen::InitProfileIO() {
    std::lock_guard lock(mutex);
    std::vector<std::shared_ptr<DigitalIOModuleCanOpen>> nodes;
    {
        std::shared_lock lists(listMutex);
        // The list is copied so that its lock is not held during the long sleeps of InitDigitalIO;
        // the shared pointers keep the nodes alive.
        nodes = digitalIOModules;
    }
    for (auto const& node : nodes) {
        InitProfile(node);
    }
}

void HardwareProtocolCANopen::InitTPDOs(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    CanId const id = axis->canId;
    uint32_t const nodeId = static_cast<uint32_t>(id.GetValue());
    // Bit 0 of the submode decides which two subindexes of 0x2039 are mapped, 1 and 2 or 3 and 4.
    // RequestCurrents makes the same choice when polling, and the two must agree.
    bool const closedLoop = (axis->motorDriveSubmode & 1u) != 0;
    struct Tpdo {
        int communication;
        int mapping;
        uint32_t cobId;
        uint32_t type;
        std::vector<uint32_t> entries;
    };
    // Each mapping fills the eight bytes exactly, for example 16 + 32 + 8 + 8 bits in the first,
    // so nothing can be added without taking something out. Type 1 sends at every SYNC and type 20
    // at every twentieth. The receiving parser depends on this order of entries.
    Tpdo const tpdos[] = {
        {0x1800, 0x1A00, 0x180 + nodeId, 1, {0x60410010u, 0x60640020u, 0x10010008u, 0x60610008u}},
        {0x1801, 0x1A01, 0x280 + nodeId, 20, {0x40140120u, 0x40140320u}},
        {0x1802, 0x1A02, 0x380 + nodeId, 20,
         closedLoop ? std::vector<uint32_t>{0x20390120u, 0x20390220u}
                    : std::vector<uint32_t>{0x20390320u, 0x20390420u}},
    };
    for (Tpdo const& tpdo : tpdos) {
        MapPdo(id, tpdo.communication, tpdo.mapping, tpdo.cobId, tpdo.type, tpdo.entries.data(), tpdo.entries.size(),
               5);
    }
}

void HardwareProtocolCANopen::MapPdo(CanId id, int communication, int mapping, uint32_t cobId, uint32_t type,
                                     uint32_t const* entries, std::size_t count, int pauseMS) {
    // Bit 31 of the COB-ID switches the PDO off, which a device requires before its mapping may
    // change. For node 5 this writes 0x80000185 first and 0x185 at the end.
    m_SDO.SendSDO(id, communication, 1, cobId | 0x80000000u);
    m_SDO.SendSDO(id, communication, 2, type);
    // A count of 0 releases the mapping for writing; entries written while the old count stands
    // would be refused.
    m_SDO.SendSDO(id, mapping, 0, 0);
    Sleep(pauseMS);
    for (std::size_t k = 0; k < count; ++k) {
        m_SDO.SendSDO(id, mapping, static_cast<int>(k + 1), entries[k]);
    }
    Sleep(pauseMS);
    // The count takes the new entries into use and must follow them. The PDO is switched on last,
    // so it does not run with a half-written mapping.
    m_SDO.SendSDO(id, mapping, 0, static_cast<uint32_t>(count));
    m_SDO.SendSDO(id, communication, 1, cobId);
}

} // namespace Tarvik::Hardware
