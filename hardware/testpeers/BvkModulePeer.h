#pragma once
// The modules' side of the maker's CAN module protocol, for tests: axis, IO
// and base modules attached to an in-memory CAN bus through their own
// endpoint. They answer what the controller sends (set-point frames with
// their cyclic reply, pings with the start-up message, parameter reads and
// writes, enable, disable, reset, reference and align commands) and send
// temperature, main-DIO, shutdown and detail frames when a test asks. An
// axis behaves as a drive: it follows the set-points only while enabled and
// otherwise stays where it is (or where a test moves it by hand); told to
// reference, it can travel on its own for a while before it reports referenced.

#include "hardware/CANInterfaceMemory.h"

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

namespace Tarvik::Hardware::Test {

class BvkModulePeer {
public:
    enum class Kind { Axis, IO, Base };

    // One set-point frame as an axis received it.
    struct Received {
        int32_t commanded{0}; // counts
        int32_t position{0};  // counts, the axis's position after the frame
        bool enabled{false};
        bool referencing{false}; // the axis ran its referencing and ignored the set-point
    };

    struct Module {
        Kind kind{Kind::Axis};
        int baseId{0};
        uint8_t hardwareId{0x50};
        uint8_t firmwareMajor{3};
        uint8_t firmwareMinor{1};
        int version{2};     // frame version of the cyclic reply
        bool silent{false}; // answers nothing
        bool enabled{false};
        uint8_t errorBits{0}; // error flags beyond "motor not enabled"
        bool referenced{false};
        bool aligned{false};
        bool ready{true};
        int32_t position{0};         // counts
        // A referencing run that travels: with referenceFrames > 0 the axis,
        // once told to reference, ignores the set-points for that many
        // set-point frames while it is enabled, moves referenceTravel counts
        // at each, and then reports referenced. A reset aborts the run,
        // unless referenceThroughReset is set: then the run goes on after
        // the reset (once the axis is enabled again), as on modules whose
        // reset clears errors only.
        int referenceFrames{0};
        int32_t referenceTravel{0};
        bool referenceThroughReset{false};
        bool referencing{false};
        int referenceLeft{0};
        // The old test behaviour: the axis takes every set-point, even while
        // disabled. For tests that read set-points back without enabling.
        bool followWhileDisabled{false};
        std::vector<Received> received; // axes: every set-point frame, oldest first
        int16_t current{0};          // raw
        uint8_t inputs{0};           // IO modules: input bits
        uint8_t outputs{0};          // last output byte received
        uint16_t baseVoltage{24000}; // base module: raw input voltage (mV)
        uint16_t baseCurrent{500};
        std::map<int, int32_t> parameters; // (p1 << 8 | p2) -> value
        int pings{0};
        int setPoints{0};
        int resets{0};
        int restarts{0};
    };

    explicit BvkModulePeer(std::shared_ptr<CanBusMemory> bus);
    ~BvkModulePeer();
    BvkModulePeer(BvkModulePeer const&) = delete;
    BvkModulePeer& operator=(BvkModulePeer const&) = delete;

    void AddAxis(int baseId, int version = 2, uint8_t hardwareId = 0x50, uint8_t major = 3, uint8_t minor = 1);
    void AddIO(int baseId, uint8_t inputs = 0);
    void AddBase(int baseId);

    // A copy of a module's state; throws std::out_of_range for an unknown one.
    Module Get(int baseId) const;
    // Changes a module under the peer's lock.
    template <typename F>
    void Change(int baseId, F&& change) {
        std::lock_guard lock(m_Mutex);
        change(m_Modules.at(baseId));
    }

    // Frames sent on demand.
    void SendStartup(int baseId);
    void SendTemperature(int baseId, uint16_t second, uint16_t first);
    void SendMainDio(uint16_t voltage10mV, uint16_t currentPlus3300, bool eStop1, bool eStop2);
    void SendShutdown(uint8_t stage);
    void SendAdvancedError(int baseId, std::array<uint8_t, 8> const& data);
    void SendAbsoluteEncoder(int baseId, uint8_t code, int32_t hundredths);
    void Send(int id, unsigned length, std::array<uint8_t, 8> const& data);

    // Waits until the peer has handled every frame that reached it.
    bool WaitUntilIdle() const;

private:
    bool OnFrame(CanMessage const& frame);
    // The cyclic reply of a module in its present state.
    std::array<uint8_t, 8> CyclicReply(Module const& module) const;
    uint8_t ErrorByte(Module const& module) const;

    std::shared_ptr<CANInterfaceMemory> m_Endpoint;
    mutable std::mutex m_Mutex;
    std::map<int, Module> m_Modules;
};

} // namespace Tarvik::Hardware::Test
