#pragma once
// CANopen nodes for tests: CiA 402 drives and CiA 401 digital IO nodes on an
// in-memory CAN bus through their own endpoint. They answer expedited SDO
// uploads and downloads from an object dictionary (with the aborts of a
// real node), follow NMT commands, step their drive state from control
// words, take set-points from their receive PDOs, follow them on SYNC and
// send their mapped transmit PDOs (TPDO 1 on every SYNC, TPDO 2 and 3 on
// every 20th). Tests inject faults: a silent node, a drive fault, refused
// writes; emergencies and heartbeats are sent on demand. The nodes answer on
// their endpoint's reading thread, as nodes on a bus answer of their own,
// and a test can hold their answers back for as long as it wants.

#include "hardware/CANInterfaceMemory.h"

#include <array>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Hardware::Test {

class CiA402DrivePeer {
public:
    enum class State { NotReady, SwitchOnDisabled, ReadyToSwitchOn, SwitchedOn, OperationEnabled, QuickStop, Fault };

    struct Entry {
        uint32_t value{0};
        int bytes{4};
        bool writable{true};
    };

    struct Node {
        int id{0};
        bool io{false};
        bool silent{false};       // answers nothing at all
        bool refuseWrites{false}; // every download is aborted
        std::string deviceName;
        std::string softwareVersion;
        uint8_t nmt{0x7F}; // 0x7F pre-operational, 5 operational, 4 stopped
        State state{State::SwitchOnDisabled};
        uint16_t controlWord{0};
        int8_t mode{0};       // 0x6060 as written
        int32_t position{0};  // counts, 0x6064
        int32_t ipoTarget{0}; // 0x60C1/1
        int32_t target{0};    // 0x607A
        int32_t velocity{0};  // 0x60FF, counts per SYNC
        bool targetReached{true};
        bool setPointAck{false};
        bool homing{false}; // homing running
        bool homingAttained{false};
        bool homingError{false}; // the next homing fails
        int homingSyncs{0};      // SYNCs a homing run lasts (0: done at once)
        int homingLeft{0};
        uint8_t errorRegister{0};
        int32_t supplyMillivolts{24000};
        int32_t temperatureTenths{315};
        int32_t currents[2]{300, 400}; // mA
        uint8_t inputs[8]{};           // IO nodes
        uint8_t outputs[8]{};
        int inputBlocks{1};
        int outputBlocks{1};
        std::map<uint32_t, Entry> objects;  // (index << 8 | subindex)
        std::vector<uint16_t> controlWords; // every control word received
        int syncs{0};
        int rpdos{0};
        // Enabled in CSP: at every SYNC the step from where the drive stood
        // to the target it then took, counts.
        std::vector<int32_t> cspSteps;
    };

    explicit CiA402DrivePeer(std::shared_ptr<CanBusMemory> bus);
    ~CiA402DrivePeer();
    CiA402DrivePeer(CiA402DrivePeer const&) = delete;
    CiA402DrivePeer& operator=(CiA402DrivePeer const&) = delete;

    void AddDrive(int id, std::string name = "PD4-C", std::string version = "FIR-v2213");
    void AddIO(int id, int inputBlocks = 1, int outputBlocks = 1);

    Node Get(int id) const;
    template <typename F>
    void Change(int id, F&& change) {
        std::lock_guard lock(m_Mutex);
        change(m_Nodes.at(id));
    }
    // Object value; 0 when the node does not hold it.
    uint32_t Object(int id, int index, int subindex) const;
    // The status word the drive reports now.
    uint16_t StatusWord(int id) const;

    void SendEmergency(int id, uint16_t code, uint8_t errorRegister, std::array<uint8_t, 5> manufacturer = {});
    void SendHeartbeat(int id);
    void Send(int id, unsigned length, std::array<uint8_t, 8> const& data);
    // Puts the drive into fault (statusword 0x0218) and sends an emergency.
    void InjectFault(int id, uint16_t code = 0x8611);

    // Holding the answers: from HoldAnswers on, the nodes take the next
    // frame in and act on neither it nor any frame after it until
    // ReleaseAnswers; then they answer every one of them in order.
    void HoldAnswers();
    void ReleaseAnswers();
    // Waits until a frame waits at the hold; false when the time ran out first.
    bool WaitUntilHolding(std::chrono::milliseconds timeout) const;

    // Waits until the nodes have answered every frame that reached them so
    // far; false when the time ran out first.
    bool WaitUntilIdle(std::chrono::milliseconds timeout = std::chrono::seconds(5)) const;

private:
    using Frame = std::pair<int, std::vector<uint8_t>>;

    bool OnFrame(CanMessage const& frame);
    void OnSdo(Node& node, unsigned char const* d, std::vector<Frame>& out);
    void OnControlWord(Node& node, uint16_t word);
    void OnSync(Node& node, std::vector<Frame>& out);
    void OnRpdo(Node& node, unsigned char const* d, unsigned length);
    void Nmt(Node& node, uint8_t command, std::vector<Frame>& out);
    uint16_t StatusWordOf(Node const& node) const;
    uint32_t Read(Node const& node, uint32_t key) const;
    void AfterWrite(Node& node, int index, int subindex, uint32_t value);
    void Flush(std::vector<Frame> const& out);

    // On the reading thread: waits while the answers are held.
    void PassHold();

    std::shared_ptr<CANInterfaceMemory> m_Endpoint;
    mutable std::mutex m_Mutex;
    std::map<int, Node> m_Nodes;

    mutable std::mutex m_HoldMutex; // guards the two flags below
    mutable std::condition_variable m_HoldChanged;
    bool m_Holding{false}; // answers are held
    bool m_Waiting{false}; // a frame waits at the hold
};

} // namespace Tarvik::Hardware::Test
