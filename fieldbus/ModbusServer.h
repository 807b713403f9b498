#pragma once
// The controller's Modbus TCP server: a PLC reads the robot's status and
// commands it through four fixed tables (coils, discrete inputs, holding and
// input registers) served by libmodbus.
//
// Three threads: the listener serves every client, one query at a time, and
// runs the table handlers around the library's reply; the command thread
// carries out, in the order they came, what the write requests ask of the
// robot (operations that may wait for a control cycle), so that no client's
// read waits behind another client's command; the state updater latches the
// kinematic errors of every published robot state, collecting them every few
// milliseconds from the robot master's record of the states it published, so
// the control cycle wakes no thread for it. All three are started by Start
// and joined by Stop.
//
// The write handlers work on the tables on the listener thread and hand what
// they ask of the robot to the command thread; a client whose write asked
// something is served again once that is done, so its next request sees the
// effect of its last write. Only the listener touches the tables.
//
// The control cycle only asks for the external-axis velocities a PLC wrote
// (GetExternalJointVelocity) and clears them (ResetExternalJointVelocities);
// both work on atomic copies of their registers and never touch the tables.
// The handlers reach the control cycle through the robot master's own
// operations, which hand themselves over to the cycle, and read the robot
// state as the published copy.

#include "state/ShutdownRequest.h"
#include "motion/MotionType.h"
#include "programs/IPO.h"

#include <atomic>
#include <bitset>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <shared_mutex>
#include <string>
#include <thread>
#include <vector>

struct _modbus;
struct _modbus_mapping_t;

namespace DataTypes {
class RobotState;
}

namespace Tarvik {
class RobotMaster;
class ProjectManager;
} // namespace Tarvik

namespace Tarvik::Modbus {

using modbus_t = ::_modbus;
using modbus_mapping_t = ::_modbus_mapping_t;

// Table sizes and fixed figures of the map.
inline constexpr int CoilCount = 2064;
inline constexpr int DiscreteInputCount = 2064;
inline constexpr int HoldingRegisterCount = 2128;
inline constexpr int InputRegisterCount = 2128;
inline constexpr int MappingVersion = 5;

// Count limits of one request: true when 1 <= count <= the limit.
bool validCoilCntRead(int count);     // 2000
bool validCoilCntWrite(int count);    // 1968
bool validRegisterCntRead(int count); // 125
bool validRegisterCntWrite(int count); // 123

// The table handlers the reply step calls, as plain function pointers.
namespace Callbacks {
using Handler = void (*)(unsigned short start, int count);
void SetupCallbacks(Handler readDiscreteInputs, Handler readCoils, Handler readInputRegisters,
                    Handler readHoldingRegisters, Handler writeCoils, Handler writeHoldingRegisters);
void CallOnReadDiscreteInputs(unsigned short start, int count);
void CallOnReadCoils(unsigned short start, int count);
void CallOnReadInputRegisters(unsigned short start, int count);
void CallOnReadHoldingRegisters(unsigned short start, int count);
void CallOnWriteCoils(unsigned short start, int count);
void CallOnWriteHoldingRegisters(unsigned short start, int count);
} // namespace Callbacks

// The handlers of the server instance.
void onReadDiscreteInputs(unsigned short start, int count);
void onReadCoils(unsigned short start, int count);
void onReadInputRegisters(unsigned short start, int count);
void onReadHoldingRegisters(unsigned short start, int count);
void onWriteCoils(unsigned short start, int count);
void onWriteHoldingRegisters(unsigned short start, int count);

// Global signals and manual outputs one write request sets; handed to the
// control cycle together, in one request, once the write has been handled.
struct SignalWrites {
    std::bitset<100> signals, signalValues;
    std::bitset<64> outputs, outputValues;
    void Signal(int index, bool value) {
        signals.set(static_cast<std::size_t>(index));
        signalValues.set(static_cast<std::size_t>(index), value);
    }
    void Output(int index, bool value) {
        outputs.set(static_cast<std::size_t>(index));
        outputValues.set(static_cast<std::size_t>(index), value);
    }
    // Sets them on the robot master's cycle; nothing when there are none.
    void Apply(RobotMaster& robot) const;
};

// Answers one received query: the read handlers before the library's reply,
// the write handlers after it. A query not of the Modbus protocol (its
// protocol identifier not 0) gets no answer (0); one that does not carry
// exactly the fields its function names gets an exception without the
// library or a handler seeing it. The library's reply result, or -1 (errno
// set) when there is no context or a handler threw.
int Reply(modbus_t* context, uint8_t const* query, int length, modbus_mapping_t* mapping);

// Fills the status bits of coils or discrete inputs (the same map for both).
void OnReadBits(std::shared_ptr<RobotMaster> const& robotMaster, uint8_t* table, int tableSize, unsigned short start,
                int count);

class ModbusServer {
public:
    // The server, created on first use. Construction binds no port and
    // starts no thread.
    static ModbusServer* Instance();

    ~ModbusServer();
    ModbusServer(ModbusServer const&) = delete;
    ModbusServer& operator=(ModbusServer const&) = delete;

    void Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager);
    // Starts the listener and the state updater; waits first for threads of
    // an earlier run that are still ending. Does nothing while serving.
    void Start();
    // Ends both threads and waits for them: the listener closes every socket
    // and frees the tables.
    void Stop();
    // While serving: listens again with the current port, limit, interface
    // and allow-list, keeping the tables. Otherwise as Start.
    void Restart();
    // Take effect at the next start or restart.
    void SetPort(int port);
    void SetMaxConnections(unsigned maxConnections);
    // Queues a project write through the project manager.
    void SaveProject();
    // The external-axis velocity a PLC wrote for axis 0 to 2, in the axis's
    // units per second; false (and 0) when none. Takes no lock.
    bool GetExternalJointVelocity(int axis, float& velocity);
    // Clears the velocities a PLC wrote. Takes no lock.
    void ResetExternalJointVelocities();

    bool IsRunning() const { return m_running; }
    // The port the listener is bound to (useful with port 0); 0 while it
    // does not listen.
    int BoundPort() const { return m_boundPort; }
    // Waits until the listener listens; its port, or 0 when the time ran out.
    int WaitForListening(std::chrono::milliseconds timeout);

    // Value conversions between the system's enumerations and the codes a
    // PLC reads and writes.
    static unsigned short FromMotionType(MotionType type);
    static MotionType ToMotionType(unsigned short value);
    static unsigned short FromRunState(Programs::IPO::RunState state);
    static Programs::IPO::RunState ToRunState(unsigned short value);
    static unsigned short FromReplayMode(Programs::IPO::ReplayMode mode);
    static Programs::IPO::ReplayMode ToReplayMode(unsigned short value);
    static std::string ReplayModeToString(Programs::IPO::ReplayMode mode);
    static unsigned short FromKinematicState(int32_t state);
    static unsigned short FromIPOStopReason(Programs::IPO::StopReason reason);
    // The robot's operation mode: 0 not limited, 1 velocity limited, 2 no motion.
    static unsigned short FromOperationMode(int mode);
    // Text packed two characters per register; writes exactly `count` registers.
    static void StringToRegisters(std::string const& text, unsigned short* first, unsigned short count, bool swapped);
    static std::string StringFromRegisters(unsigned short const* first, unsigned short count, bool swapped);
    // Coil 150 is set: the first character of each register goes to the high byte.
    bool IsStringByteOrderSwapped() const;

    // Edge tests of a coil against the value the last write left there;
    // std::logic_error while no tables exist.
    bool CoilChanged(int address) const;
    bool CoilRisingEdge(int address) const;
    bool CoilFallingEdge(int address) const;

    // The table handlers; they run on the listener thread.
    void OnReadCoils(unsigned short start, int count);
    void OnReadDiscreteInputs(unsigned short start, int count);
    void OnWriteCoils(unsigned short start, int count);
    void OnReadHoldingRegisters(unsigned short start, int count);
    void OnWriteHoldingRegisters(unsigned short start, int count);
    void OnReadInputRegisters(unsigned short start, int count);

    // Settings. Port, limit, interface and allow-list are read when the
    // listener (re)starts; logging at every request.
    std::string m_interface; // listening address; empty: all interfaces
    std::atomic<int> m_port{502};
    std::atomic<unsigned> m_maxConnections{5};
    std::atomic<bool> m_logging{false}; // log every read and write request
    // Client addresses allowed to connect; empty: any client.
    std::vector<std::string> m_allowedClients;
    // A request must arrive whole within this time from its first byte, else
    // its client is dropped; the listener never waits for one client's bytes.
    std::atomic<std::chrono::milliseconds> m_frameTimeout{std::chrono::milliseconds(1000)};
    // A client that sends nothing for this long is dropped, so that idle
    // connections (those of a PLC that rebooted among them, which TCP
    // keepalive finds as well) give their slots back.
    std::atomic<std::chrono::milliseconds> m_idleTimeout{std::chrono::milliseconds(60000)};

    // How a power-off requested by a PLC reaches the main loop; a test may
    // replace it.
    std::function<void(Shutdown::Request)> requestShutdown{[](Shutdown::Request r) { Shutdown::RequestShutdown(r); }};

    // Applies the bits the state updater latched since the last request to
    // the coil and discrete-input tables (listener thread).
    void MergeLatchedBits();
    // Latches the bits of one kinematic state (state updater).
    void LatchKinematicState(int32_t state);

    // The tables; exist while the listener runs. Handlers and tests on the
    // listener's side only.
    modbus_mapping_t* Mapping() const { return m_mapping; }
    // The listener's first and last steps: the tables with their presets and
    // the Modbus variables of the store, and their release. A fuzzer drives
    // the reply step with them and no listener.
    bool CreateTables();
    void ReleaseTables();

    // The velocity registers 181 to 186 changed in the tables: their atomic
    // copies follow (listener thread).
    void MirrorVelocityRegisters();
    // The atomic copies go into registers 181 to 186 (listener thread, before
    // each request).
    void RestoreVelocityRegisters();

    // What the write handlers ask of the robot for the request being
    // answered (listener thread): `Asking` names the handler and its range
    // for the log line of a failure, `Later` adds an operation, and the
    // signals and outputs set go to `LaterSignals`. It is carried out on the
    // command thread while the listener serves, or at the end of the reply
    // step outside the listener (a fuzzer's).
    void Asking(char const* handler, unsigned short start, int count);
    void Later(std::function<void()> operation);
    SignalWrites& LaterSignals() { return m_asked.writes; }
    // The reply step's frame around the handlers.
    void BeginRequest();
    void FinishRequest();

private:
    ModbusServer();
    static ModbusServer* instance;

    // What one write request asks of the robot: its operations in order,
    // then the global signals and manual outputs it set.
    struct Commands {
        char const* handler{""};
        unsigned short start{0};
        int count{0};
        std::vector<std::function<void()>> operations;
        SignalWrites writes;
        bool Empty() const { return operations.empty() && writes.signals.none() && writes.outputs.none(); }
    };
    void Carry(Commands& commands);
    // Queues what the request just answered asked; the number of requests
    // its client waits for, 0 when it asked nothing (listener thread).
    uint64_t QueueAsked();
    void RunCommands();

    void Listener();
    void UpdateState(uint64_t mark);
    void Serve(int listenSocket);
    // One client's request as its bytes arrive: the 7-byte header, then as
    // many bytes as its length field gives.
    struct Frame {
        static constexpr int Capacity = 260; // the largest Modbus TCP request (MODBUS_TCP_MAX_ADU_LENGTH)
        uint8_t bytes[Capacity]{};
        int length{0};                                 // bytes received so far
        std::chrono::steady_clock::time_point begun{}; // arrival of its first byte
        std::chrono::steady_clock::time_point heard{}; // the client's last bytes or reply, or its accept
    };
    enum class ReadResult { Incomplete, Complete, Lost };
    // Reads what the client has sent, without waiting, into its frame.
    ReadResult ReadFrame(int client, Frame& frame);
    // Closes a client and forgets it, with the log line of a lost read.
    void DropClient(int client, std::string const& error);
    bool Allowed(int socket, std::string& peer) const;
    void StartThreads();
    void JoinThreads();
    void Wake();
    // One copy of the published robot state.
    void CopyState(DataTypes::RobotState& state) const;
    // Helpers of the register handlers.
    void FillModuleStatus(DataTypes::RobotState const& state, uint16_t* table, int first, int ioSlots) const;
    // Reads the program name from its registers; loading it, or clearing
    // the program for a name of no program, is asked of the robot.
    void LoadProgramFromRegisters(bool logic);
    void LoadProgram(RobotMaster& robot, bool logic, std::string const& name);

    modbus_t* m_context{nullptr};
    std::atomic<modbus_mapping_t*> m_mapping{nullptr};
    uint16_t m_restoredVelocities[6]{}; // registers 181 to 186 as the last request began
    mutable std::shared_mutex m_mappingMutex;
    std::vector<uint8_t> m_previousCoils;
    std::set<int> m_clients;
    std::map<int, Frame> m_frames; // the request being received, per client
    // Clients served again once the command thread has carried out this many
    // requests' commands.
    std::map<int, uint64_t> m_waiting;
    Commands m_asked;            // of the request being answered (listener thread)
    bool m_queueAsked{false};    // set while the listener answers a request
    uint64_t m_commandsQueued{0}; // (listener thread)
    std::atomic<uint64_t> m_commandsDone{0};
    std::mutex m_commandMutex; // guards the queue and the end flag
    std::condition_variable m_commandReady;
    std::deque<Commands> m_commandQueue;
    bool m_listenerEnded{false};
    std::atomic<bool> m_running{false};
    std::atomic<bool> m_restart{false};
    std::shared_ptr<RobotMaster> m_robotMaster;
    std::weak_ptr<ProjectManager> m_projectManager;

    // Latched kinematic-error bits 2043 to 2063, bit k for address 2043 + k.
    std::atomic<uint32_t> m_latched{0};
    // Registers 181 to 186 for the control cycle.
    std::atomic<uint16_t> m_velocityRegisters[6]{};
    std::atomic<bool> m_velocitiesActive{false};

    std::atomic<int> m_boundPort{0};
    int m_wakeFd{-1}; // eventfd that ends the listener's wait
    std::mutex m_lifecycleMutex;
    std::thread m_listenerThread;
    std::thread m_updaterThread;
    std::thread m_commandThread;
};

} // namespace Tarvik::Modbus
