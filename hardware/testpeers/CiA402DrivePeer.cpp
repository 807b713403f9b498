/*
 * Simulates drives and IO nodes that speak CANopen, the drives with the CiA 402 state machine.
 * OnFrame sorts frames by ID into network commands, SYNC, SDO requests and receive PDOs, and the
 * handlers change the nodes under m_Mutex. Answers are collected in a list and sent by Flush after
 * the lock is released. Writes by SDO and by PDO both pass through AfterWrite, which turns an
 * object's value into behaviour, and Read takes live values from the node instead of the object
 * table. A second mutex serves only the hold, which stops the handling of frames until a test
 * releases it.
 */
#include "hardware/testpeers/CiA402DrivePeer.h"

#include <chrono>

namespace Tarvik::Hardware::Test {

namespace {

// Index 0x6040 with subindex 0 becomes 0x604000. A PDO mapping entry shifted right by 8 has the
// same layout, which OnSync uses to look up mapped objects.
constexpr uint32_t Key(int index, int subindex) {
    return (static_cast<uint32_t>(index) << 8) | static_cast<uint32_t>(subindex);
}

constexpr uint32_t AbortNoObject = 0x06020000;
constexpr uint32_t AbortNoSubindex = 0x06090011;
constexpr uint32_t AbortReadOnly = 0x06010002;
constexpr uint32_t AbortState = 0x08000022;

// Writes the lowest byte first, as CANopen does: 0x06020000 becomes 00 00 02 06. The vector must
// already reach to at + 4.
void Put32(std::vector<uint8_t>& data, std::size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        data[at + static_cast<std::size_t>(i)] = static_cast<uint8_t>((value >> (8 * i)) & 0xFF);
    }
}

uint32_t Get32(unsigned char const* d) {
    // The casts come before the shifts, since a byte would otherwise be promoted to a signed int
    // and a shift by 24 could reach its sign bit.
    return static_cast<uint32_t>(d[0]) | (static_cast<uint32_t>(d[1]) << 8) | (static_cast<uint32_t>(d[2]) << 16) |
           (static_cast<uint32_t>(d[3]) << 24);
}

// Needs node.id to be set already, because the PDO identifiers contain it. Each object is given as
// its value, its size in bytes and whether an SDO may write it.
void AddCommon(CiA402DrivePeer::Node& node) {
    auto& o = node.objects;
    uint32_t const id = static_cast<uint32_t>(node.id);
    o[Key(0x1001, 0)] = {0, 1, false};
    o[Key(0x1003, 0)] = {0, 1, true};
    for (int s = 1; s <= 8; ++s) {
        o[Key(0x1003, s)] = {0, 4, false};
    }
    o[Key(0x1017, 0)] = {0, 2, true};
    // Bit 31 marks the PDO as switched off, so node 5 starts with 0x80000205 and OnRpdo ignores
    // its frames until the controller writes the identifier without that bit.
    o[Key(0x1400, 1)] = {0x80000200u + id, 4, true};
    o[Key(0x1400, 2)] = {0xFF, 1, true};
    o[Key(0x1600, 0)] = {0, 1, true};
    for (int s = 1; s <= 8; ++s) {
        o[Key(0x1600, s)] = {0, 4, true};
    }
    for (int n = 0; n < 4; ++n) {
        // The four transmit PDOs lie 0x100 apart: for node 5 they are 0x185, 0x285, 0x385 and
        // 0x485, all switched off at first.
        o[Key(0x1800 + n, 1)] = {0x80000180u + 0x100u * static_cast<uint32_t>(n) + id, 4, true};
        // Type 0xFF is above 240, so OnSync sends nothing for this PDO until a synchronous type is
        // written.
        o[Key(0x1800 + n, 2)] = {0xFF, 1, true};
        o[Key(0x1800 + n, 3)] = {0, 2, true};
        o[Key(0x1A00 + n, 0)] = {0, 1, true};
        for (int s = 1; s <= 8; ++s) {
            o[Key(0x1A00 + n, s)] = {0, 4, true};
        }
    }
}

} // namespace

CiA402DrivePeer::CiA402DrivePeer(std::shared_ptr<CanBusMemory> bus)
    : m_Endpoint(std::make_shared<CANInterfaceMemory>(std::move(bus))) {
    m_Endpoint->m_ReceiveCallback = [this](CanMessage const& frame) { return OnFrame(frame); };
    m_Endpoint->SetKeepEmptyFrames(true); // SYNC carries no data
    m_Endpoint->Connect();
}

// The hold has to be lifted first and the callback cleared last, when the endpoint is no longer
// connected.
CiA402DrivePeer::~CiA402DrivePeer() {
    ReleaseAnswers(); // the reading thread ends only past the hold
    m_Endpoint->Disconnect();
    m_Endpoint->m_ReceiveCallback = CANInterface::ReceiveHook::Function();
}

void CiA402DrivePeer::AddDrive(int id, std::string name, std::string version) {
    Node node;
    node.id = id;
    node.deviceName = std::move(name);
    node.softwareVersion = std::move(version);
    AddCommon(node);
    auto& o = node.objects;
    for (int s = 1; s <= 4; ++s) {
        o[Key(0x2039, s)] = {0, 4, false};
    }
    o[Key(0x2052, 0)] = {2000, 4, true};
    o[Key(0x3202, 0)] = {0x8, 4, true};
    o[Key(0x3243, 1)] = {0, 4, true};
    o[Key(0x3701, 0)] = {0, 2, true};
    for (int s = 1; s <= 3; ++s) {
        o[Key(0x4014, s)] = {0, 4, false};
    }
    o[Key(0x6040, 0)] = {0, 2, true};
    // For objects that Read computes, such as this one, the entry only settles size and access;
    // its stored value is not what a reader gets.
    o[Key(0x6041, 0)] = {0, 2, false};
    o[Key(0x6060, 0)] = {0, 1, true};
    o[Key(0x6061, 0)] = {0, 1, false};
    o[Key(0x6064, 0)] = {0, 4, false};
    for (int index : {0x6065, 0x607A, 0x607C, 0x6081, 0x6082, 0x6083, 0x6084, 0x60A9, 0x60FF}) {
        o[Key(index, 0)] = {0, 4, true};
    }
    o[Key(0x6066, 0)] = {0, 2, true};
    o[Key(0x607D, 1)] = {0, 4, true};
    o[Key(0x607D, 2)] = {0, 4, true};
    o[Key(0x6098, 0)] = {0, 1, true};
    o[Key(0x60C1, 1)] = {0, 4, true};
    o[Key(0x60C2, 1)] = {0, 1, true};
    o[Key(0x60C2, 2)] = {0, 1, true};
    o[Key(0x60C4, 6)] = {0, 1, true};
    std::lock_guard lock(m_Mutex);
    // An ID that is added again starts over with a fresh node.
    m_Nodes[id] = node;
}

void CiA402DrivePeer::AddIO(int id, int inputBlocks, int outputBlocks) {
    Node node;
    node.id = id;
    node.io = true;
    node.deviceName = "IO-8";
    node.softwareVersion = "1.0";
    node.inputBlocks = inputBlocks;
    node.outputBlocks = outputBlocks;
    AddCommon(node);
    for (int s = 0; s <= 8; ++s) {
        node.objects[Key(0x6000, s)] = {0, 1, false};
        // Subindex 0 holds the number of output blocks and is read-only; 1 to 8 are the output
        // bytes and can be written.
        node.objects[Key(0x6200, s)] = {0, 1, s != 0};
    }
    std::lock_guard lock(m_Mutex);
    m_Nodes[id] = node;
}

CiA402DrivePeer::Node CiA402DrivePeer::Get(int id) const {
    std::lock_guard lock(m_Mutex);
    return m_Nodes.at(id);
}

// Gives the live value where Read computes one. An object the node does not have yields 0, the
// same as an object whose value is 0; an unknown node throws std::out_of_range.
uint32_t CiA402DrivePeer::Object(int id, int index, int subindex) const {
    std::lock_guard lock(m_Mutex);
    Node const& node = m_Nodes.at(id);
    auto found = node.objects.find(Key(index, subindex));
    return found == node.objects.end() ? 0 : Read(node, found->first);
}

uint16_t CiA402DrivePeer::StatusWord(int id) const {
    std::lock_guard lock(m_Mutex);
    return StatusWordOf(m_Nodes.at(id));
}

bool CiA402DrivePeer::WaitUntilIdle(std::chrono::milliseconds timeout) const {
    return m_Endpoint->WaitUntilIdle(timeout);
}

// Takes effect with the next frame, which then waits in PassHold. The hold has its own mutex and
// the waiting thread does not hold m_Mutex, so Get, Object and StatusWord still work meanwhile.
void CiA402DrivePeer::HoldAnswers() {
    std::lock_guard lock(m_HoldMutex);
    m_Holding = true;
}

void CiA402DrivePeer::ReleaseAnswers() {
    std::lock_guard lock(m_HoldMutex);
    m_Holding = false;
    m_HoldChanged.notify_all();
}

// True only once a frame has arrived and is being held; calling HoldAnswers alone is not enough.
// False when the time runs out first.
bool CiA402DrivePeer::WaitUntilHolding(std::chrono::milliseconds timeout) const {
    std::unique_lock lock(m_HoldMutex);
    return m_HoldChanged.wait_for(lock, timeout, [this] { return m_Waiting; });
}

void CiA402DrivePeer::PassHold() {
    std::unique_lock lock(m_HoldMutex);
    if (!m_Holding) {
        return;
    }
    m_Waiting = true;
    // One condition variable serves both directions: this wakes WaitUntilHolding, and
    // ReleaseAnswers wakes the wait below. Each side checks its own flag, so a wake-up meant for
    // the other does no harm.
    m_HoldChanged.notify_all();
    m_HoldChanged.wait(lock, [this] { return !m_Holding; });
    m_Waiting = false;
}

void CiA402DrivePeer::Send(int id, unsigned length, std::array<uint8_t, 8> const& data) {
    m_Endpoint->WriteMessage(CanId(static_cast<unsigned>(id)), length, data.data());
}

// The code goes out with its low byte first: for node 5 and code 0x8130, the frame 0x085 starts
// with 30 81.
void CiA402DrivePeer::SendEmergency(int id, uint16_t code, uint8_t errorRegister, std::array<uint8_t, 5> manufacturer) {
    Send(0x80 + id, 8,
         {static_cast<uint8_t>(code & 0xFF), static_cast<uint8_t>(code >> 8), errorRegister, manufacturer[0],
          manufacturer[1], manufacturer[2], manufacturer[3], manufacturer[4]});
}

void CiA402DrivePeer::SendHeartbeat(int id) {
    uint8_t const state = Get(id).nmt;
    Send(0x700 + id, 1, {state});
}

// The state changes before the emergency frame is sent, so a controller that reads the status word
// on receiving it already finds the fault.
void CiA402DrivePeer::InjectFault(int id, uint16_t code) {
    Change(id, [](Node& node) {
        node.state = State::Fault;
        node.errorRegister = 0x01;
    });
    SendEmergency(id, code, 0x01);
}

// Combines the bits of the drive state with those of the operating mode. An enabled drive in mode
// 1 with target reached and set-point acknowledged gives 0x0237 + 0x0400 + 0x1000 = 0x1637. The
// caller holds m_Mutex.
uint16_t CiA402DrivePeer::StatusWordOf(Node const& node) const {
    uint16_t word = 0;
    switch (node.state) {
    case State::NotReady:
        // Returns at once, so the mode adds no bits to a drive that is not ready.
        return 0x0000;
    case State::SwitchOnDisabled:
        word = 0x0250;
        break;
    case State::ReadyToSwitchOn:
        word = 0x0231;
        break;
    case State::SwitchedOn:
        word = 0x0233;
        break;
    case State::OperationEnabled:
        word = 0x0237;
        break;
    case State::QuickStop:
        word = 0x0217;
        break;
    case State::Fault:
        word = 0x0218;
        break;
    }
    bool const enabled = node.state == State::OperationEnabled;
    switch (node.mode) {
    case 1:
        word |= node.targetReached ? 0x0400 : 0;
        word |= node.setPointAck ? 0x1000 : 0;
        break;
    case 6:
        if (node.homing) {
            break; // running: target not reached, not attained
        }
        // Outside a run bit 10 is set, and bits 12 and 13 tell the result: an enabled drive shows
        // 0x1637 after success and 0x2637 with an error.
        word |= 0x0400;
        word |= node.homingAttained ? 0x1000 : 0;
        word |= node.homingError ? 0x2000 : 0;
        break;
    case 7:
        word |= 0x0400;
        word |= enabled && (node.controlWord & 0x0010) != 0 ? 0x1000 : 0;
        break;
    case 8:
        word |= 0x0400;
        word |= enabled ? 0x1000 : 0;
        break;
    default:
        word |= 0x0400;
        break;
    }
    return word;
}

// Values that belong to the node's state are taken from there, all others from the object table,
// with 0 for an unknown key. SDO uploads and transmit PDOs both read through here and therefore
// agree.
uint32_t CiA402DrivePeer::Read(Node const& node, uint32_t key) const {
    int const index = static_cast<int>(key >> 8);
    int const sub = static_cast<int>(key & 0xFF);
    switch (index) {
    case 0x1001:
        return node.errorRegister;
    case 0x6041:
        return StatusWordOf(node);
    case 0x6061:
        return static_cast<uint8_t>(node.mode);
    case 0x6064:
        return static_cast<uint32_t>(node.position);
    case 0x4014:
        return sub == 1   ? static_cast<uint32_t>(node.supplyMillivolts)
               : sub == 3 ? static_cast<uint32_t>(node.temperatureTenths)
                          : 5000u;
    case 0x2039:
        // Subindexes 1 and 3 give the first current, 2 and 4 the second.
        return static_cast<uint32_t>(node.currents[(sub - 1) % 2]);
    case 0x6000:
        return sub == 0 ? static_cast<uint32_t>(node.inputBlocks) : node.inputs[sub - 1];
    case 0x6200:
        return sub == 0 ? static_cast<uint32_t>(node.outputBlocks) : node.outputs[sub - 1];
    default: {
        auto found = node.objects.find(key);
        return found == node.objects.end() ? 0 : found->second.value;
    }
    }
}

// Expects a full 8-byte request, which OnFrame ensures. The answer repeats the index and subindex
// so that the controller can match it to its request.
void CiA402DrivePeer::OnSdo(Node& node, unsigned char const* d, std::vector<Frame>& out) {
    int const index = d[1] | (d[2] << 8);
    int const sub = d[3];
    std::vector<uint8_t> answer(8, 0);
    answer[1] = d[1];
    answer[2] = d[2];
    answer[3] = d[3];
    auto const abort = [&](uint32_t code) {
        answer[0] = 0x80;
        Put32(answer, 4, code);
        out.push_back({0x580 + node.id, answer});
    };
    bool const upload = d[0] == 0x40;
    // The mask ignores the two size bits, so 0x23, 0x27, 0x2B and 0x2F all count as downloads.
    // Segmented transfers match neither test and are aborted.
    bool const download = (d[0] & 0xE3) == 0x23;
    if (!upload && !download) {
        abort(0x05040001);
        return;
    }
    // Texts are read one character per subindex, counted from 1, and end with a zero. For "IO-8",
    // subindex 4 gives the 8, subindex 5 the zero, and 0 or 6 is aborted.
    if (index == 0x1008 || index == 0x100A) {
        std::string const& text = index == 0x1008 ? node.deviceName : node.softwareVersion;
        if (download) {
            abort(AbortReadOnly);
        } else if (sub == 0 || sub > static_cast<int>(text.size()) + 1) {
            abort(AbortNoSubindex);
        } else {
            answer[0] = 0x4F;
            answer[4] = sub <= static_cast<int>(text.size()) ? static_cast<uint8_t>(text[sub - 1]) : 0;
            out.push_back({0x580 + node.id, answer});
        }
        return;
    }
    auto found = node.objects.find(Key(index, sub));
    if (found == node.objects.end()) {
        // Looks through the table only to choose the abort code: a known index with a wrong
        // subindex is reported differently from an index that does not exist.
        bool indexKnown = false;
        for (auto const& entry : node.objects) {
            indexKnown = indexKnown || static_cast<int>(entry.first >> 8) == index;
        }
        abort(indexKnown ? AbortNoSubindex : AbortNoObject);
        return;
    }
    if (upload) {
        // Indexed by the object's size: 1 byte gives 0x4F, 2 give 0x4B and 4 give 0x43. The first
        // entry only fills the place of size 0.
        static constexpr uint8_t commands[] = {0x4F, 0x4F, 0x4B, 0x47, 0x43};
        answer[0] = commands[found->second.bytes];
        Put32(answer, 4, Read(node, found->first));
        out.push_back({0x580 + node.id, answer});
        return;
    }
    if (!found->second.writable) {
        abort(AbortReadOnly);
        return;
    }
    // Checked after the access right, so a read-only object reports that reason even while the
    // node refuses all writes.
    if (node.refuseWrites) {
        abort(AbortState);
        return;
    }
    // The size bits count the unused bytes: 0x2B has 2 of them, leaving 2 bytes of data and the
    // mask 0xFFFF.
    int const bytes = 4 - ((d[0] >> 2) & 3);
    uint32_t value = Get32(&d[4]);
    // Four bytes must skip the mask, since shifting a 32-bit value by 32 is undefined.
    if (bytes < 4) {
        value &= (1u << (8 * bytes)) - 1u;
    }
    found->second.value = value;
    answer[0] = 0x60;
    out.push_back({0x580 + node.id, answer});
    AfterWrite(node, index, sub, value);
}

// Called after the object's value is stored. Targets and velocity are only noted here; the axis
// moves later, on a control word or a SYNC.
void CiA402DrivePeer::AfterWrite(Node& node, int index, int subindex, uint32_t value) {
    switch (index) {
    case 0x6040:
        OnControlWord(node, static_cast<uint16_t>(value));
        break;
    case 0x6060:
        node.mode = static_cast<int8_t>(value);
        if (node.mode == 6) {
            // Choosing homing mode discards an earlier result, so the status word does not report
            // the new run as attained before it has started.
            node.homingAttained = false;
        }
        break;
    case 0x607A:
        node.target = static_cast<int32_t>(value);
        break;
    case 0x60C1:
        node.ipoTarget = static_cast<int32_t>(value);
        break;
    case 0x60FF:
        node.velocity = static_cast<int32_t>(value);
        break;
    case 0x6200:
        if (subindex >= 1 && subindex <= 8) {
            node.outputs[subindex - 1] = static_cast<uint8_t>(value);
        }
        break;
    default:
        break;
    }
}

void CiA402DrivePeer::OnControlWord(Node& node, uint16_t word) {
    // Kept before it is overwritten, because the fault reset and bit 4 act on a rising edge, not
    // on a level.
    uint16_t const previous = node.controlWord;
    node.controlWord = word;
    node.controlWords.push_back(word);
    if (node.state == State::Fault) {
        // Only a change of bit 7 from 0 to 1 clears the fault. A word that keeps the bit set does
        // nothing, and while the fault lasts no other command is carried out.
        if ((word & 0x80) != 0 && (previous & 0x80) == 0) {
            node.state = State::SwitchOnDisabled;
            node.errorRegister = 0;
        }
        return;
    }
    State& s = node.state;
    // The masks ignore bits that do not matter to a command. Switching on takes one step per word:
    // 0x06, 0x07 and 0x0F lead from SwitchOnDisabled through ReadyToSwitchOn and SwitchedOn to
    // OperationEnabled. Sending 0x0F in ReadyToSwitchOn changes nothing.
    if ((word & 0x82) == 0x00) {
        s = State::SwitchOnDisabled;
    } else if ((word & 0x86) == 0x02) {
        // Quick stop applies only to an enabled drive; from there 0x0F enables it again and 0x00
        // disables it.
        if (s == State::OperationEnabled) {
            s = State::QuickStop;
        } else if (s != State::QuickStop) {
            s = State::SwitchOnDisabled;
        }
    } else if ((word & 0x87) == 0x06) {
        if (s == State::SwitchOnDisabled || s == State::SwitchedOn || s == State::OperationEnabled) {
            s = State::ReadyToSwitchOn;
        }
    } else if ((word & 0x8F) == 0x07) {
        if (s == State::ReadyToSwitchOn || s == State::OperationEnabled) {
            s = State::SwitchedOn;
        }
    } else if ((word & 0x8F) == 0x0F) {
        if (s == State::SwitchedOn || s == State::QuickStop) {
            s = State::OperationEnabled;
        }
    }
    bool const rising = (word & 0x10) != 0 && (previous & 0x10) == 0;
    // Taken after the transition above, so 0x1F sent in SwitchedOn both enables the drive and
    // starts the move.
    bool const enabled = s == State::OperationEnabled;
    if (node.mode == 1) {
        if (rising && enabled) {
            // The axis jumps to the target at once. The acknowledgement stays until bit 4 is
            // cleared, which a controller must do before the next set-point can give a new edge.
            node.position = node.target;
            node.setPointAck = true;
            node.targetReached = true;
        } else if ((word & 0x10) == 0) {
            node.setPointAck = false;
        }
    } else if (node.mode == 6 && rising && enabled) {
        node.homing = true;
        node.homingAttained = false;
        node.homingLeft = node.homingSyncs;
        // With no SYNCs to wait for, homing ends within this control word; otherwise OnSync counts
        // down. After an error the position stays and the run is not reported as attained.
        if (node.homingLeft == 0) {
            node.homing = false;
            if (!node.homingError) {
                node.position = static_cast<int32_t>(node.objects[Key(0x607C, 0)].value);
                node.homingAttained = true;
            }
        }
    }
}

void CiA402DrivePeer::OnRpdo(Node& node, unsigned char const* d, unsigned length) {
    // Only an operational node (state 5) with the PDO switched on takes the data; ignored frames
    // are not counted.
    if (node.nmt != 5 || (node.objects[Key(0x1400, 1)].value & 0x80000000u) != 0) {
        return;
    }
    ++node.rpdos;
    unsigned offset = 0;
    uint32_t const count = node.objects[Key(0x1600, 0)].value;
    for (uint32_t k = 1; k <= count && k <= 8; ++k) {
        uint32_t const entry = node.objects[Key(0x1600, static_cast<int>(k))].value;
        // A mapping entry holds the index in its upper 16 bits, then the subindex, then the length
        // in bits: 0x60400010 is object 0x6040, subindex 0, 2 bytes.
        unsigned const bytes = (entry & 0xFF) / 8;
        // A frame that is too short stops here, but the entries before the cut have already taken
        // effect.
        if (offset + bytes > length) {
            return;
        }
        uint32_t value = 0;
        for (unsigned b = 0; b < bytes; ++b) {
            value |= static_cast<uint32_t>(d[offset + b]) << (8 * b);
        }
        offset += bytes;
        int const index = static_cast<int>(entry >> 16);
        int const sub = static_cast<int>((entry >> 8) & 0xFF);
        auto found = node.objects.find(Key(index, sub));
        if (found != node.objects.end()) {
            found->second.value = value;
        }
        // Entries act in mapping order. In mode 1, with 0x6040 mapped ahead of 0x607A, a rising
        // bit 4 still moves to the target of an earlier frame.
        AfterWrite(node, index, sub, value);
    }
}

// Moves the axis by one cycle first and fills the transmit PDOs afterwards, so they report the
// position reached with this SYNC.
void CiA402DrivePeer::OnSync(Node& node, std::vector<Frame>& out) {
    if (node.nmt != 5) {
        return;
    }
    ++node.syncs;
    if (!node.io && node.state == State::OperationEnabled) {
        bool const halted = (node.controlWord & 0x0100) != 0;
        switch (node.mode) {
        case 7:
            if ((node.controlWord & 0x10) != 0) {
                node.position = node.ipoTarget;
            }
            break;
        case 8:
            // The step must be recorded before the position takes over the target, or it would be
            // 0 every time.
            node.cspSteps.push_back(node.target - node.position);
            node.position = node.target;
            break;
        case 3:
        case 9:
            if (!halted) {
                // The velocity is added whole, so here it means counts per SYNC.
                node.position += node.velocity;
            }
            break;
        case 6:
            // With homingSyncs at 2, the first SYNC leaves 1 and the second ends the run.
            if (node.homing && --node.homingLeft <= 0) {
                node.homing = false;
                if (!node.homingError) {
                    node.position = static_cast<int32_t>(node.objects[Key(0x607C, 0)].value);
                    node.homingAttained = true;
                }
            }
            break;
        default:
            break;
        }
    }
    for (int n = 0; n < 4; ++n) {
        uint32_t const cobId = node.objects[Key(0x1800 + n, 1)].value;
        uint32_t const type = node.objects[Key(0x1800 + n, 2)].value;
        // Types 1 to 240 send on each SYNC whose count they divide: type 3 sends on the 3rd, 6th
        // and 9th. The test for 0 must stand ahead of the remainder, which would otherwise divide
        // by zero.
        if ((cobId & 0x80000000u) != 0 || type == 0 || type > 240 || node.syncs % static_cast<int>(type) != 0) {
            continue;
        }
        std::vector<uint8_t> data(8, 0);
        unsigned offset = 0;
        uint32_t const count = node.objects[Key(0x1A00 + n, 0)].value;
        for (uint32_t k = 1; k <= count && k <= 8; ++k) {
            uint32_t const entry = node.objects[Key(0x1A00 + n, static_cast<int>(k))].value;
            unsigned const bytes = (entry & 0xFF) / 8;
            uint32_t const value = Read(node, entry >> 8);
            for (unsigned b = 0; b < bytes && offset < 8; ++b) {
                data[offset++] = static_cast<uint8_t>((value >> (8 * b)) & 0xFF);
            }
        }
        // The frame becomes as long as the mapped data; what would go beyond 8 bytes was left out
        // above.
        data.resize(offset);
        out.push_back({static_cast<int>(cobId & 0x7FF), data});
    }
}

// Carries out a network command and reports a changed state at once in a heartbeat frame. Unknown
// commands are ignored.
void CiA402DrivePeer::Nmt(Node& node, uint8_t command, std::vector<Frame>& out) {
    uint8_t const before = node.nmt;
    switch (command) {
    case 0x01:
        node.nmt = 5;
        break;
    case 0x02:
        node.nmt = 4;
        break;
    case 0x80:
        node.nmt = 0x7F;
        break;
    case 0x81:
    case 0x82:
        // A zero byte is the boot-up message. A reset of an operational node sends 00 and then 7F;
        // in pre-operational state only 00 is sent, as the state does not change.
        out.push_back({0x700 + node.id, {0x00}});
        node.nmt = 0x7F;
        break;
    default:
        return;
    }
    if (node.nmt != before) {
        out.push_back({0x700 + node.id, {node.nmt}});
    }
}

void CiA402DrivePeer::Flush(std::vector<Frame> const& out) {
    for (auto const& frame : out) {
        m_Endpoint->WriteMessage(CanId(static_cast<unsigned>(frame.first)), static_cast<unsigned>(frame.second.size()),
                                 frame.second.data());
    }
}

bool CiA402DrivePeer::OnFrame(CanMessage const& frame) {
    // Waits before m_Mutex is taken, so a held frame does not block tests that look at the nodes.
    PassHold();
    int const id = frame.GetId().GetValue();
    unsigned char const* const d = frame.GetData();
    unsigned const length = frame.GetLength();
    std::vector<Frame> out;
    {
        std::lock_guard lock(m_Mutex);
        if (id == 0x000 && length >= 2) {
            for (auto& [nodeId, node] : m_Nodes) {
                // Node number 0 addresses every node; silent ones are left out here as in the
                // other branches.
                if (!node.silent && (d[1] == 0 || d[1] == nodeId)) {
                    Nmt(node, d[0], out);
                }
            }
        } else if (id == 0x080) {
            for (auto& entry : m_Nodes) {
                if (!entry.second.silent) {
                    OnSync(entry.second, out);
                }
            }
        } else if (id >= 0x601 && id <= 0x67F && length == 8) {
            auto found = m_Nodes.find(id - 0x600);
            if (found != m_Nodes.end() && !found->second.silent) {
                OnSdo(found->second, d, out);
            }
        } else if (id >= 0x201 && id <= 0x27F) {
            auto found = m_Nodes.find(id - 0x200);
            if (found != m_Nodes.end() && !found->second.silent) {
                OnRpdo(found->second, d, length);
            }
        }
    }
    // Sent in the order collected and after the lock is gone, so a receiver that reacts by
    // querying the peer does not wait on m_Mutex.
    Flush(out);
    return false;
}

} // namespace Tarvik::Hardware::Test
