/*
 * Serves Modbus TCP clients from one listener thread that waits in select(), assembles each
 * request without blocking and has the library answer it from the tables in m_mapping. Around that
 * answer Reply() lets the read handlers refresh the tables and afterwards tells the write handlers
 * what the PLC stored. Work that a handler puts off is gathered in m_asked, queued, and carried
 * out by a command thread, and the client that caused it is not read again until its ticket is
 * done. A third thread latches short-lived kinematic states, which the next request merges into
 * the tables. m_lifecycleMutex orders start, stop and restart, and m_mappingMutex keeps the tables
 * from going away under the updater.
 */
#include "fieldbus/ModbusServer.h"

#include "fieldbus/ModbusRequestLoop.h"

#include "project/ProjectManager.h"
#include "foundation/Log.h"
#include "kinematics/KinematicState.h"
#include "motion/RobotMaster.h"

#include <modbus.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/eventfd.h>
#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace Tarvik::Modbus {

using LogLevel = Logging::LogLevel;

namespace {

// How often the state updater collects the kinematic states published since
// its last pass. The robot master records every one, so none is lost between
// two passes, and the control cycle wakes nobody for it.
constexpr std::chrono::milliseconds UpdatePeriod{5};

// Reads errno, so it has to be called before close() or another call can overwrite the cause.
// modbus_strerror() knows the library's own codes as well as the system's.
std::string LibraryError() { return std::string(modbus_strerror(errno)); }

// The index is the one SetupCallbacks() fills and the CallOn... functions use: four read handlers,
// then the two write handlers. An entry stays null until it is set.
Callbacks::Handler g_handlers[6]{};

} // namespace

// The limits keep the data of one request within a single PDU: 2000 coils take 250 bytes, as do
// 125 registers, while 1968 coils or 123 registers to write take 246.
bool validCoilCntRead(int count) { return count >= 1 && count <= 2000; }
bool validCoilCntWrite(int count) { return count >= 1 && count <= 1968; }
bool validRegisterCntRead(int count) { return count >= 1 && count <= 125; }
bool validRegisterCntWrite(int count) { return count >= 1 && count <= 123; }

namespace {

// The length of the reply the library sends when it carried out the write of
// `function` in a request of `length` bytes (read `count` registers for a
// write-and-read), or 0 for a function that writes nothing. Any other result
// of the reply - an exception (9 bytes) or a failed send - means the tables
// hold nothing the PLC wrote.
int AcceptedWriteReplyLength(int function, int length, int count) {
    constexpr int Header = 7; // transaction, protocol, length, unit
    switch (function) {
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
    case MODBUS_FC_MASK_WRITE_REGISTER:
        return length; // the request echoed
    case MODBUS_FC_WRITE_MULTIPLE_COILS:
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
        // The data is not echoed, so the reply has 12 bytes whatever the count was.
        return Header + 5; // function, address, count
    case MODBUS_FC_WRITE_AND_READ_REGISTERS:
        // Reading 3 registers back gives 7 + 2 + 6 = 15 bytes. With a count of at least 1 the
        // result is 11 or more and cannot be mistaken for a 9-byte exception.
        return Header + 2 + 2 * count; // function, byte count, the registers read
    default:
        // The reply to a read has a positive length, so it does not match 0 and Reply() returns
        // before it reaches the write handlers.
        return 0;
    }
}

// The exception a request earns by its form alone, or 0 when the library is
// to answer it. Every request carries exactly the fields its function names,
// a write exactly the data bytes its byte count gives, and that byte count
// matches its quantity. The library would take a write's missing data as
// zeros, and answers an unknown function or a count out of range only after
// discarding whatever the client sent behind the request; here such a
// request is refused on its own and the requests behind it are served.
int FormException(uint8_t const* query, int length) {
    constexpr int Header = 7; // transaction, protocol, length, unit
    // Needs at least 8 bytes, which Reply() has checked, so the function code is there and pdu is
    // at least 1.
    int const pdu = length - Header; // function code and data
    int const function = query[Header];
    // Big-endian word, with `at` counted from the function code: word(1) is the address and
    // word(3) the quantity. It checks no bounds, so the size of the request has to be tested
    // first.
    auto word = [&](int at) { return (query[Header + at] << 8) | query[Header + at + 1]; };
    auto fixed = [&](int size) { return pdu == size ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE; };
    auto within = [](int count, int limit) { return count >= 1 && count <= limit; };
    switch (function) {
    case MODBUS_FC_READ_COILS:
    case MODBUS_FC_READ_DISCRETE_INPUTS:
        // The size is tested first, so word(3) is evaluated only when its two bytes were received.
        return pdu == 5 && within(word(3), MODBUS_MAX_READ_BITS) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case MODBUS_FC_READ_HOLDING_REGISTERS:
    case MODBUS_FC_READ_INPUT_REGISTERS:
        return pdu == 5 && within(word(3), MODBUS_MAX_READ_REGISTERS) ? 0 : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    case MODBUS_FC_WRITE_SINGLE_COIL:
    case MODBUS_FC_WRITE_SINGLE_REGISTER:
        // Function code, address and value: 1 + 2 + 2 bytes.
        return fixed(5);
    case MODBUS_FC_MASK_WRITE_REGISTER:
        // Function code, address, AND mask and OR mask: 1 + 2 + 2 + 2 bytes.
        return fixed(7);
    case MODBUS_FC_REPORT_SLAVE_ID:
        return fixed(1);
    case MODBUS_FC_WRITE_MULTIPLE_COILS: {
        // The byte count stands at offset 5, so at least 6 bytes are needed before it may be read.
        if (pdu < 6) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        int const count = word(3);
        int const bytes = query[Header + 5];
        // Coils are packed eight to a byte and rounded up: 10 coils need (10 + 7) / 8 = 2 data
        // bytes, which makes a PDU of 8 bytes.
        return within(count, MODBUS_MAX_WRITE_BITS) && bytes == (count + 7) / 8 && pdu == 6 + bytes
                   ? 0
                   : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    case MODBUS_FC_WRITE_MULTIPLE_REGISTERS: {
        if (pdu < 6) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        int const count = word(3);
        int const bytes = query[Header + 5];
        // 3 registers need a byte count of 6 and a PDU of 12 bytes.
        return within(count, MODBUS_MAX_WRITE_REGISTERS) && bytes == 2 * count && pdu == 6 + bytes
                   ? 0
                   : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    case MODBUS_FC_WRITE_AND_READ_REGISTERS: {
        // Read address, read count, write address and write count come before the byte count at
        // offset 9, so at least 10 bytes are needed.
        if (pdu < 10) {
            return MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
        }
        int const readCount = word(3);
        int const writeCount = word(7);
        int const bytes = query[Header + 9];
        // Writing 2 registers needs a byte count of 4 and a PDU of 14 bytes. The read count adds
        // no bytes to the request.
        return within(readCount, MODBUS_MAX_WR_READ_REGISTERS) && within(writeCount, MODBUS_MAX_WR_WRITE_REGISTERS) &&
                       bytes == 2 * writeCount && pdu == 10 + bytes
                   ? 0
                   : MODBUS_EXCEPTION_ILLEGAL_DATA_VALUE;
    }
    default:
        // Read exception status (7) included, which the library would answer
        // by closing the connection.
        return MODBUS_EXCEPTION_ILLEGAL_FUNCTION;
    }
}

// TCP keepalive on a client's connection: a peer that is gone without a word
// (a PLC that lost its power) is found after 30 s of silence and three
// unanswered probes 5 s apart.
void SetKeepalive(int fd) {
    int const on = 1;
    int const idle = 30;
    int const interval = 5;
    int const count = 3;
    // The first option that fails skips the rest. The connection is kept either way, with a
    // warning in the log.
    if (::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof(on)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof(idle)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof(interval)) != 0 ||
        ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPCNT, &count, sizeof(count)) != 0) {
        Log::instance()->addInternal(LogLevel::WARN, "Modbus: Could not set keepalive: %s",
                                     std::string(std::strerror(errno)));
    }
}

// Answers `query` with the exception `code`. The exception's function code
// is the request's with its top bit set; the library adds 0x80 instead, which
// for a function code of 0x80 and above (reserved for exceptions) would wrap
// to another function, so those are answered here.
int ReplyException(modbus_t* context, uint8_t const* query, int code) {
    constexpr int Header = 7;
    if (query[Header] < 0x80) {
        return modbus_reply_exception(context, query, static_cast<unsigned>(code));
    }
    // Nine bytes: the transaction number echoed, protocol 0, a length of 3 for what follows it,
    // then unit, function code and exception code. The function code goes back unchanged, as its
    // top bit is already set.
    uint8_t const reply[] = {query[0], query[1], 0x00, 0x00, 0x00, 0x03, query[6], query[Header],
                             static_cast<uint8_t>(code)};
    // MSG_NOSIGNAL turns a connection the client has closed into an error return. Without it
    // SIGPIPE could end the process.
    ssize_t const sent = ::send(modbus_get_socket(context), reply, sizeof(reply), MSG_NOSIGNAL);
    // A reply sent in part counts as failed, since the client could no longer tell where the next
    // one begins. On -1 the listener closes the connection.
    return sent == static_cast<ssize_t>(sizeof(reply)) ? static_cast<int>(sent) : -1;
}

} // namespace

namespace Callbacks {
void SetupCallbacks(Handler readDiscreteInputs, Handler readCoils, Handler readInputRegisters,
                    Handler readHoldingRegisters, Handler writeCoils, Handler writeHoldingRegisters) {
    g_handlers[0] = readDiscreteInputs;
    g_handlers[1] = readCoils;
    g_handlers[2] = readInputRegisters;
    g_handlers[3] = readHoldingRegisters;
    g_handlers[4] = writeCoils;
    g_handlers[5] = writeHoldingRegisters;
}
namespace {
// Without a handler nothing happens here, and the request is answered from the tables as they
// stand.
void Call(int index, unsigned short start, int count) {
    if (g_handlers[index] != nullptr) {
        g_handlers[index](start, count);
    }
}
} // namespace
void CallOnReadDiscreteInputs(unsigned short start, int count) { Call(0, start, count); }
void CallOnReadCoils(unsigned short start, int count) { Call(1, start, count); }
void CallOnReadInputRegisters(unsigned short start, int count) { Call(2, start, count); }
void CallOnReadHoldingRegisters(unsigned short start, int count) { Call(3, start, count); }
void CallOnWriteCoils(unsigned short start, int count) { Call(4, start, count); }
void CallOnWriteHoldingRegisters(unsigned short start, int count) { Call(5, start, count); }
} // namespace Callbacks

// The free functions handed to SetupCallbacks() by the constructor. Each forwards to the one
// ModbusServer.
void onReadDiscreteInputs(unsigned short start, int count) {
    ModbusServer::Instance()->OnReadDiscreteInputs(start, count);
}
void onReadCoils(unsigned short start, int count) { ModbusServer::Instance()->OnReadCoils(start, count); }
void onReadInputRegisters(unsigned short start, int count) {
    ModbusServer::Instance()->OnReadInputRegisters(start, count);
}
void onReadHoldingRegisters(unsigned short start, int count) {
    ModbusServer::Instance()->OnReadHoldingRegisters(start, count);
}
void onWriteCoils(unsigned short start, int count) { ModbusServer::Instance()->OnWriteCoils(start, count); }
void onWriteHoldingRegisters(unsigned short start, int count) {
    ModbusServer::Instance()->OnWriteHoldingRegisters(start, count);
}

void SignalWrites::Apply(RobotMaster& robot) const {
    if (signals.none() && outputs.none()) {
        return;
    }
    // One hand-over for the whole request: each setter would wait for a cycle of its own.
    RobotMaster* const master = &robot;
    // The task gets its own copy and a plain pointer to the robot master, so it holds no reference
    // to this object.
    SignalWrites const writes = *this;
    robot.RunOnCycle("Modbus signals and outputs", [master, writes] {
        for (int i = 0; i < 100; ++i) {
            // The mask says which signals the request touched and the value bits what they become.
            // A signal whose mask bit is clear keeps its state, while one with the mask set and
            // the value clear is switched off.
            if (writes.signals.test(static_cast<std::size_t>(i))) {
                master->SetGlobalSignal(i, writes.signalValues.test(static_cast<std::size_t>(i)));
            }
        }
        for (int i = 0; i < 64; ++i) {
            if (writes.outputs.test(static_cast<std::size_t>(i))) {
                master->SetManualDOut(i, writes.outputValues.test(static_cast<std::size_t>(i)));
            }
        }
    });
}

ModbusServer* ModbusServer::instance = nullptr;

ModbusServer* ModbusServer::Instance() {
    static std::once_flag once;
    // Threads that call this at the same time for the first time get one and the same server. The
    // constructor must not call Instance() itself, since a nested call_once on the same flag would
    // deadlock.
    std::call_once(once, [] { instance = new ModbusServer(); });
    return instance;
}

ModbusServer::ModbusServer() {
    // Registered during construction, and thus before Start() can create a thread that calls the
    // handlers: g_handlers has no lock of its own.
    Callbacks::SetupCallbacks(onReadDiscreteInputs, onReadCoils, onReadInputRegisters, onReadHoldingRegisters,
                              onWriteCoils, onWriteHoldingRegisters);
}

ModbusServer::~ModbusServer() {
    // The threads have to be joined before the descriptor is closed, as the listener waits on it
    // and the command thread writes to it.
    Stop();
    if (m_wakeFd >= 0) {
        ::close(m_wakeFd);
    }
}

// To be called before Start(), because the server's threads read m_robotMaster without a lock. The
// project manager is held weakly, so the server does not keep it alive.
void ModbusServer::Init(std::shared_ptr<RobotMaster> robotMaster, std::weak_ptr<ProjectManager> projectManager) {
    m_robotMaster = std::move(robotMaster);
    m_projectManager = std::move(projectManager);
}

void ModbusServer::Start() {
    std::lock_guard lock(m_lifecycleMutex);
    StartThreads();
}

// Expects m_lifecycleMutex to be held. It is separate from Start() because Restart() already holds
// that mutex when it needs the threads started.
void ModbusServer::StartThreads() {
    if (m_running) {
        return;
    }
    // Threads of a run that ended by itself (a failed listen) are collected first.
    JoinThreads();
    // The descriptor is kept from one run to the next and closed in the destructor. If it cannot
    // be created, the listener still notices a stop when its wait of at most about one second
    // ends.
    if (m_wakeFd < 0) {
        m_wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    }
    Log::addInfo("Modbus: Starting server");
    m_restart = false;
    // Has to be set before the threads exist, since the listener and the updater would otherwise
    // leave their loops at once.
    m_running = true;
    {
        // Left over as true from the previous run, the flag would make the command thread return
        // as soon as it found its queue empty.
        std::lock_guard commandLock(m_commandMutex);
        m_listenerEnded = false;
    }
    m_listenerThread = std::thread([this] { Listener(); });
    m_commandThread = std::thread([this] { RunCommands(); });
    // States published from now on are latched, also those published before
    // the updater thread first runs.
    uint64_t const mark = m_robotMaster != nullptr ? m_robotMaster->KinematicStatesMark() : 0;
    m_updaterThread = std::thread([this, mark] { UpdateState(mark); });
}

void ModbusServer::JoinThreads() {
    // The listener goes first: it sets m_listenerEnded on its way out, and the command thread
    // waits for that before it ends. Joining in the other order would not return.
    if (m_listenerThread.joinable()) {
        m_listenerThread.join();
    }
    // Ends once it carried out what the listener queued.
    if (m_commandThread.joinable()) {
        m_commandThread.join();
    }
    if (m_updaterThread.joinable()) {
        m_updaterThread.join();
    }
}

// Adds one to the event counter, which makes the descriptor readable and ends the listener's
// select(). Wakes that come close together merge: two of them leave the counter at 2, and a single
// read sets it back to 0.
void ModbusServer::Wake() {
    if (m_wakeFd >= 0) {
        uint64_t const one = 1;
        [[maybe_unused]] ssize_t const written = ::write(m_wakeFd, &one, sizeof(one));
    }
}

// Returns once the three threads are gone and the queued commands are carried out, so it can take
// as long as those commands do. It must not be called from one of these threads, since a thread
// cannot join itself. After a run that ended by itself it still collects the threads.
void ModbusServer::Stop() {
    std::lock_guard lock(m_lifecycleMutex);
    if (m_running) {
        Log::addInfo("Modbus: Stopping server");
        m_running = false;
    }
    Wake();
    JoinThreads();
}

// On a running server this returns at once. The listener closes its clients and listens again with
// the settings of that moment, while the tables and their contents stay.
void ModbusServer::Restart() {
    std::lock_guard lock(m_lifecycleMutex);
    if (m_running) {
        Log::addInfo("Modbus: Restarting server");
        // Otherwise a WaitForListening() right after this call could return the port of the socket
        // that is about to close.
        m_boundPort = 0; // until the listener listens again
        // Set before the wake, so that the listener finds it when its wait ends.
        m_restart = true;
        Wake();
        return;
    }
    StartThreads();
}

// Notes which handler is at work and on what range. Carry() uses this when it logs a failure, by
// which time the request itself is gone.
void ModbusServer::Asking(char const* handler, unsigned short start, int count) {
    m_asked.handler = handler;
    m_asked.start = start;
    m_asked.count = count;
}

// The operation runs later, usually on the command thread, so it must own whatever it needs of the
// request.
void ModbusServer::Later(std::function<void()> operation) { m_asked.operations.push_back(std::move(operation)); }

// Drops anything still noted from before, so that one request's commands cannot be carried out for
// the next.
void ModbusServer::BeginRequest() { m_asked = Commands{}; }

// The listener sets m_queueAsked around its call of Reply(), and then the commands stay in m_asked
// for QueueAsked(). For any other caller they are carried out here, before Reply() returns.
void ModbusServer::FinishRequest() {
    if (!m_queueAsked && !m_asked.Empty()) {
        Commands commands = std::move(m_asked);
        m_asked = Commands{};
        Carry(commands);
    }
}

// Returns the ticket of the queued commands, or 0 when the request asked for nothing. Tickets
// count up from 1 and the queue is worked off in order, so ticket 3 is done as soon as
// m_commandsDone reaches 3. Neither counter is reset between runs: they agree again once the queue
// is empty.
uint64_t ModbusServer::QueueAsked() {
    if (m_asked.Empty()) {
        return 0;
    }
    {
        std::lock_guard lock(m_commandMutex);
        m_commandQueue.push_back(std::move(m_asked));
        m_commandReady.notify_one();
    }
    // A moved-from object has unspecified contents, so it is set anew before the next request adds
    // to it.
    m_asked = Commands{};
    return ++m_commandsQueued;
}

void ModbusServer::Carry(Commands& commands) {
    // The first operation that throws skips those behind it. The exception is caught here because
    // it would otherwise leave the command thread's function and end the process.
    try {
        for (auto& operation : commands.operations) {
            operation();
        }
    } catch (std::exception const& e) {
        LogRequestFailure(commands.handler, commands.start, commands.count, e);
    }
    // What the request set takes effect also after a failure.
    try {
        if (m_robotMaster != nullptr) {
            commands.writes.Apply(*m_robotMaster);
        }
    } catch (std::exception const& e) {
        LogRequestFailure(commands.handler, commands.start, commands.count, e);
    }
}

void ModbusServer::RunCommands() {
    std::unique_lock lock(m_commandMutex);
    for (;;) {
        m_commandReady.wait(lock, [this] { return !m_commandQueue.empty() || m_listenerEnded; });
        // The queue is looked at before the end flag, so commands queued just before the listener
        // ended are still carried out.
        if (m_commandQueue.empty()) {
            return; // the listener has ended and everything it queued is done
        }
        Commands commands = std::move(m_commandQueue.front());
        m_commandQueue.pop_front();
        // Commands may take long, and with the mutex held the listener would block in QueueAsked()
        // and serve nobody.
        lock.unlock();
        Carry(commands);
        // Counted before the wake: the listener compares tickets with this number when it wakes,
        // and with the old one it would leave the client waiting for longer.
        m_commandsDone.fetch_add(1);
        Wake(); // the listener serves the waiting client again
        lock.lock();
    }
}

// Takes effect the next time the server listens, so a running server needs Restart().
void ModbusServer::SetPort(int port) { m_port = port; }

// Applies to the next client that connects, because the listener looks at the limit at each
// accept. Only the backlog of the listening socket waits for a restart.
void ModbusServer::SetMaxConnections(unsigned maxConnections) { m_maxConnections = maxConnections; }

void ModbusServer::SaveProject() {
    // Locking the weak pointer keeps the project manager alive until the call below has returned.
    auto projectManager = m_projectManager.lock();
    if (projectManager == nullptr) {
        Log::addError("Modbus: Could not save project, no project manager");
        return;
    }
    projectManager->QueueUpdateProjectFile();
}

// Polls once a millisecond and returns the port actually bound, or 0 when the time is up. With a
// configured port of 0 this is how the caller learns which one the system chose.
int ModbusServer::WaitForListening(std::chrono::milliseconds timeout) {
    auto const end = std::chrono::steady_clock::now() + timeout;
    while (m_boundPort == 0) {
        if (std::chrono::steady_clock::now() > end) {
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return m_boundPort;
}

// Gives false, with a velocity of 0, for an axis outside 0 to 2, while there are no tables, and
// for a register pair that is zero.
bool ModbusServer::GetExternalJointVelocity(int axis, float& velocity) {
    velocity = 0.0f;
    // The acquire pairs with the release in CreateTables(): whoever sees the flag set also sees
    // the registers it cleared before.
    if (axis < 0 || axis > 2 || !m_velocitiesActive.load(std::memory_order_acquire)) {
        return false;
    }
    uint32_t const low = m_velocityRegisters[2 * axis].load(std::memory_order_relaxed);
    uint32_t const high = m_velocityRegisters[2 * axis + 1].load(std::memory_order_relaxed);
    // Two registers form one signed 32-bit number in tenths, low word first. A low word of 0xFF9C
    // with a high word of 0xFFFF is -100 and gives -10.0.
    auto const value = static_cast<int32_t>((high << 16) | low);
    if (value == 0) {
        return false;
    }
    velocity = static_cast<float>(value) * 0.1f;
    return true;
}

void ModbusServer::ResetExternalJointVelocities() {
    for (auto& r : m_velocityRegisters) {
        r.store(0, std::memory_order_relaxed);
    }
}

// Brings the table up to date before a request is served, since the velocities may have been reset
// meanwhile. What it writes is remembered in m_restoredVelocities, so that
// MirrorVelocityRegisters() can tell the request's changes from its own.
void ModbusServer::RestoreVelocityRegisters() {
    modbus_mapping_t* const mapping = m_mapping.load();
    if (mapping == nullptr) {
        return;
    }
    for (int i = 0; i < 6; ++i) {
        m_restoredVelocities[i] = m_velocityRegisters[i].load(std::memory_order_relaxed);
        mapping->tab_registers[181 + i] = m_restoredVelocities[i];
    }
}

void ModbusServer::MirrorVelocityRegisters() {
    modbus_mapping_t* const mapping = m_mapping.load();
    if (mapping == nullptr) {
        return;
    }
    // Only registers the request changed: a reset by the cycle meanwhile stays.
    for (int i = 0; i < 6; ++i) {
        uint16_t const value = mapping->tab_registers[181 + i];
        // Say 100 was restored and the velocities are reset to 0 during the request. A request
        // that left the register alone still shows 100 here, equal to the restored value, so the 0
        // is not overwritten.
        if (value != m_restoredVelocities[i]) {
            m_velocityRegisters[i].store(value, std::memory_order_relaxed);
            m_restoredVelocities[i] = value;
        }
    }
}

void ModbusServer::LatchKinematicState(int32_t state) {
    uint32_t mask = 0;
    // Bit 0 stands for address 2043 and bit 20 for 2063, so all of them fit into 32 bits.
    auto bit = [&](int address) { mask |= 1u << (address - 2043); };
    if (state == 0) {
        bit(2044);
    } else {
        // Any state other than 0 sets 2043 together with the bit of its own group. State 13 sets
        // 2043 and 2049, which are bits 0 and 6, a mask of 0x41.
        bit(2043);
        switch (state) {
        case 12:
            bit(2046);
            break;
        case 13:
        case 17:
            bit(2049);
            break;
        case 14:
        case 18:
            bit(2050);
            break;
        case 21:
            bit(2051);
            break;
        case 22:
            bit(2052);
            break;
        case 23:
            bit(2053);
            break;
        case 24:
            bit(2054);
            break;
        case 25:
            bit(2055);
            break;
        case 28:
            bit(2056);
            break;
        case 30:
        case 31:
        case 32:
        case 33:
        case 34:
        case 35:
            bit(2057);
            break;
        case 50:
            bit(2058);
            break;
        case 51:
            bit(2059);
            break;
        case 61:
            bit(2060);
            break;
        case 98:
            bit(2061);
            break;
        case 99:
            bit(2062);
            break;
        case 19:
            bit(2063);
            break;
        default:
            // States without a case of their own share this bit.
            bit(2045);
            break;
        }
    }
    // The states repeat often, and this test spares an atomic write when their bits are already
    // latched.
    if ((m_latched.load(std::memory_order_relaxed) & mask) != mask) {
        m_latched.fetch_or(mask, std::memory_order_relaxed);
    }
}

// Runs at the start of each request, so a state that came and went between two requests still
// shows in the tables. It sets bits and clears none.
void ModbusServer::MergeLatchedBits() {
    modbus_mapping_t* const mapping = m_mapping.load();
    if (mapping == nullptr || m_latched.load(std::memory_order_relaxed) == 0) {
        return;
    }
    // Taking and clearing in one step means that a state latched at the same moment is either in
    // this mask or left for the next request.
    uint32_t const mask = m_latched.exchange(0, std::memory_order_relaxed);
    for (int k = 0; k <= 2063 - 2043; ++k) {
        if ((mask & (1u << k)) != 0) {
            mapping->tab_bits[2043 + k] = 1;
            mapping->tab_input_bits[2043 + k] = 1;
        }
    }
}

void ModbusServer::CopyState(DataTypes::RobotState& state) const { m_robotMaster->UpdateRobotState(state); }

void ModbusServer::UpdateState(uint64_t mark) {
    while (m_running) {
        // The thread notices a stop after this sleep at the latest, which is how long Stop() may
        // wait for it.
        std::this_thread::sleep_for(UpdatePeriod);
        if (m_robotMaster == nullptr) {
            continue;
        }
        RobotMaster::KinematicStates const seen = m_robotMaster->KinematicStatesSince(mark);
        if (seen.none()) {
            continue;
        }
        // Shared with other readers but not with CreateTables() and ReleaseTables(), so the tables
        // cannot change between the check and the latching.
        std::shared_lock lock(m_mappingMutex);
        if (m_mapping.load() == nullptr) {
            continue;
        }
        for (int slot = 0; slot < RobotMaster::KinematicStateSlots; ++slot) {
            if (seen.test(static_cast<std::size_t>(slot))) {
                // A slot number is the state itself, except for the slot that collects all states
                // without one; that slot is latched as the general error.
                LatchKinematicState(slot == RobotMaster::OtherKinematicStates ? Kinematic::ErrGeneral : slot);
            }
        }
    }
}

bool ModbusServer::Allowed(int socket, std::string& peer) const {
    sockaddr_storage address{};
    socklen_t length = sizeof(address);
    // Stays if the address cannot be read. Such a client is let in when the list is empty, but
    // does not match an address in the list.
    peer = "unknown";
    if (::getpeername(socket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        char text[INET6_ADDRSTRLEN]{};
        if (address.ss_family == AF_INET) {
            auto const* v4 = reinterpret_cast<sockaddr_in const*>(&address);
            ::inet_ntop(AF_INET, &v4->sin_addr, text, sizeof(text));
        } else if (address.ss_family == AF_INET6) {
            auto const* v6 = reinterpret_cast<sockaddr_in6 const*>(&address);
            ::inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof(text));
        }
        peer = text;
        // An IPv4 client of a dual-stack socket.
        if (peer.rfind("::ffff:", 0) == 0 && peer.find('.') != std::string::npos) {
            // The prefix is seven characters long. Without it the address has the plain dotted
            // form, and the comparison below is by exact text.
            peer = peer.substr(7);
        }
    }
    if (m_allowedClients.empty()) {
        return true;
    }
    return std::find(m_allowedClients.begin(), m_allowedClients.end(), peer) != m_allowedClients.end();
}

bool ModbusServer::CreateTables() {
    {
        std::unique_lock lock(m_mappingMutex);
        modbus_mapping_t* const mapping =
            modbus_mapping_new(CoilCount, DiscreteInputCount, HoldingRegisterCount, InputRegisterCount);
        if (mapping == nullptr) {
            Log::instance()->addInternal(LogLevel::ERROR, "Modbus: Could not allocate memory for mapping: %s",
                                         LibraryError());
            return false;
        }
        // The library creates the tables filled with zeros; this register starts at 500 instead.
        mapping->tab_registers[180] = 500;
        m_previousCoils.assign(CoilCount, 0);
        m_latched = 0;
        ResetExternalJointVelocities();
        std::fill(std::begin(m_restoredVelocities), std::end(m_restoredVelocities), 0);
        // Published after the state that belongs to it is reset, so nothing left over from an
        // earlier run is merged into the new tables.
        m_mapping = mapping;
        m_velocitiesActive.store(true, std::memory_order_release);
    }
    if (m_robotMaster != nullptr) {
        m_robotMaster->programMemory.SetModbusVariablesEnabled(true);
    }
    return true;
}

void ModbusServer::ReleaseTables() {
    // Waits until the updater has left its shared section, so the tables are not freed while it
    // relies on them.
    std::unique_lock lock(m_mappingMutex);
    m_velocitiesActive.store(false, std::memory_order_release);
    // The pointer is taken out before it is freed, so a later load gives null, and a second call
    // would free nothing.
    modbus_mapping_t* const mapping = m_mapping.exchange(nullptr);
    if (mapping != nullptr) {
        modbus_mapping_free(mapping);
    }
    if (m_robotMaster != nullptr) {
        m_robotMaster->programMemory.SetModbusVariablesEnabled(false);
    }
}

void ModbusServer::Listener() {
    // The command thread ends once it carried out what was queued.
    auto const ended = [this] {
        m_waiting.clear();
        // The flag changes under the mutex because the command thread could otherwise test it,
        // miss the notification and then sleep for good.
        std::lock_guard lock(m_commandMutex);
        m_listenerEnded = true;
        m_commandReady.notify_all();
    };
    Log::addInfo("Modbus: Initializing");
    if (!CreateTables()) {
        // Needed on this path too: without it the command thread would not end, and JoinThreads()
        // would hang.
        ended();
        m_running = false;
        return;
    }

    do {
        // Cleared before the settings are read. A Restart() that comes later sets it again and
        // leads to another pass, so new settings are not missed.
        m_restart = false;
        std::string const node = m_interface;
        std::string const service = std::to_string(m_port);
        unsigned const limit = m_maxConnections;
        Log::instance()->addInternal(LogLevel::INFO,
                                     "Modbus: Starting server at interface %s and port %s, max %d clients, mapping "
                                     "version %d",
                                     node.empty() ? std::string("any") : node, service, static_cast<int>(limit),
                                     MappingVersion);
        m_context = modbus_new_tcp_pi(node.empty() ? nullptr : node.c_str(), service.c_str());
        if (m_context == nullptr) {
            Log::instance()->addInternal(LogLevel::INFO, "Modbus: Could not create context: %s", LibraryError());
            // Goes to the loop's condition, not to its top: unless a restart was asked for, the
            // run ends and the tables are released.
            continue;
        }
        // Were the library to flush the connection after a bad request, it
        // would wait this long first: next to nothing, so that one client's
        // garbage does not stall the others. The requests it would flush for
        // are refused before it sees them (Reply). Requests themselves are
        // assembled here, without waiting (Serve).
        modbus_set_response_timeout(m_context, 0, 1);
        int listenSocket = modbus_tcp_pi_listen(m_context, static_cast<int>(std::min(limit, 1024u)));
        if (listenSocket < 0) {
            Log::instance()->addInternal(LogLevel::ERROR, "Modbus: Could not create listener socket: %s",
                                         LibraryError());
        } else {
            sockaddr_storage address{};
            socklen_t length = sizeof(address);
            // Asks the socket instead of using m_port, which may be 0 for a port of the system's
            // choice. The port field is read by address family and is in network order.
            if (::getsockname(listenSocket, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
                m_boundPort = address.ss_family == AF_INET6
                                  ? ntohs(reinterpret_cast<sockaddr_in6 const*>(&address)->sin6_port)
                                  : ntohs(reinterpret_cast<sockaddr_in const*>(&address)->sin_port);
            }
            Log::addInfo("Modbus Server started");
            Serve(listenSocket);
            Log::addInfo("Modbus: Stopping...");
            m_boundPort = 0;
            ::close(listenSocket);
            for (int client : m_clients) {
                // modbus_close() closes the socket the context holds at the moment, so each client
                // is put into it in turn.
                modbus_set_socket(m_context, client);
                modbus_close(m_context);
            }
            m_clients.clear();
        }
        // The context is bound to the node and port it was created with, so a restart needs a new
        // one.
        modbus_free(m_context);
        m_context = nullptr;
        Log::addInfo("Modbus: Server stopped");
    } while (m_restart && m_running);

    ReleaseTables();
    ended();
    // Also ends the updater when the listener stopped by itself, and lets the next Start() begin a
    // new run.
    m_running = false;
}

// Each pass builds the descriptor set, waits, drops clients that are overdue, and then handles one
// kind of event: a wake, a new connection or the readable clients. What it leaves for later is
// still ready, so the next select() reports it again.
void ModbusServer::Serve(int listenSocket) {
    std::vector<int> lost;
    while (m_running && !m_restart) {
        fd_set readSet;
        FD_ZERO(&readSet);
        FD_SET(listenSocket, &readSet);
        int highest = listenSocket;
        if (m_wakeFd >= 0) {
            FD_SET(m_wakeFd, &readSet);
            highest = std::max(highest, m_wakeFd);
        }
        // The wait ends at the latest when the oldest unfinished request is due.
        auto const timeout = m_frameTimeout.load();
        auto wait = std::chrono::steady_clock::duration(std::chrono::seconds(1));
        auto now = std::chrono::steady_clock::now();
        // Read before the wait: commands finished after this point leave the wake descriptor
        // readable, so select() returns at once and the next pass sees the new count.
        uint64_t const done = m_commandsDone.load();
        for (auto waiting = m_waiting.begin(); waiting != m_waiting.end();) {
            waiting = waiting->second <= done ? m_waiting.erase(waiting) : std::next(waiting);
        }
        auto const idleTimeout = m_idleTimeout.load();
        for (int client : m_clients) {
            // Leaving it out of the set also keeps its requests in order. What it sends meanwhile
            // stays in the socket's buffer until its earlier writes have taken effect.
            if (m_waiting.count(client) != 0) {
                continue; // its last write's commands are still being carried out
            }
            FD_SET(client, &readSet);
            highest = std::max(highest, client);
            Frame const& frame = m_frames[client];
            // A request under way is timed from its first byte, a silent client from when it was
            // last heard.
            auto const due = frame.length > 0 ? frame.begun + timeout : frame.heard + idleTimeout;
            wait = std::min(wait, std::max(std::chrono::steady_clock::duration::zero(), due - now));
        }
        // Rounded up by one microsecond, because a wait cut short by the conversion would wake
        // just before the due time and loop. A full second becomes 1000001, split into 1 s and 1
        // us.
        auto const micros = std::chrono::duration_cast<std::chrono::microseconds>(wait).count() + 1;
        timeval period{static_cast<time_t>(micros / 1000000), static_cast<suseconds_t>(micros % 1000000)};
        int const ready = ::select(highest + 1, &readSet, nullptr, nullptr, &period);
        // After a failure the contents of the set cannot be used, so the next pass builds it
        // again.
        if (ready < 0) {
            Log::instance()->addInternal(LogLevel::INFO, "Modbus: Select() failed: %s",
                                         std::string(std::strerror(errno)));
            continue;
        }
        // A request not complete within its time drops its client.
        now = std::chrono::steady_clock::now();
        // Gathered first and dropped afterwards, since erasing from m_clients inside the loop over
        // it would invalidate the iterator.
        lost.clear();
        for (int client : m_clients) {
            Frame const& frame = m_frames[client];
            if (frame.length > 0 && now - frame.begun >= timeout) {
                lost.push_back(client);
            }
        }
        for (int client : lost) {
            DropClient(client, std::string(modbus_strerror(ETIMEDOUT)));
        }
        // A client that sends nothing gives its slot back.
        lost.clear();
        for (int client : m_clients) {
            Frame& frame = m_frames[client];
            if (m_waiting.count(client) != 0) {
                frame.heard = now; // its commands are being carried out: it waits for its reply
            } else if (frame.length == 0 && now - frame.heard >= idleTimeout) {
                lost.push_back(client);
            }
        }
        for (int client : lost) {
            ::close(client);
            m_clients.erase(client);
            m_frames.erase(client);
            m_waiting.erase(client);
            Log::instance()->addInternal(
                LogLevel::INFO, "Modbus: Dropped client that sent nothing for %d ms, its slot is free",
                static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(idleTimeout).count()));
        }
        if (ready == 0) {
            continue;
        }
        if (m_wakeFd >= 0 && FD_ISSET(m_wakeFd, &readSet)) {
            uint64_t value = 0;
            // Reading sets the counter back to 0. Left unread, it would make every following
            // select() return at once.
            [[maybe_unused]] ssize_t const got = ::read(m_wakeFd, &value, sizeof(value));
            continue;
        }
        if (FD_ISSET(listenSocket, &readSet)) {
            int socket = listenSocket;
            if (m_clients.size() < m_maxConnections && m_clients.size() < 1024) {
                int const client = modbus_tcp_pi_accept(m_context, &socket);
                if (client < 0) {
                    Log::instance()->addInternal(LogLevel::ERROR, "Modbus: Could not accept new client: %s",
                                                 LibraryError());
                    continue;
                }
                if (client >= FD_SETSIZE) {
                    // The wait's descriptor set cannot hold it.
                    Log::instance()->addInternal(
                        LogLevel::ERROR, "Modbus: Cannot accept new client (limit %d reached), closing connection",
                        static_cast<int>(m_clients.size()));
                    ::close(client);
                    continue;
                }
                std::string peer;
                if (!Allowed(client, peer)) {
                    Log::instance()->addInternal(LogLevel::ERROR,
                                                 "Modbus: Refused client %s, it is not an allowed client", peer);
                    ::close(client);
                    continue;
                }
                // Reads and replies never wait for this client.
                ::fcntl(client, F_SETFL, ::fcntl(client, F_GETFL) | O_NONBLOCK);
                SetKeepalive(client);
                m_clients.insert(client);
                m_frames[client] = Frame{};
                // The idle time starts with the connection. With the default time point of a new
                // Frame the client would count as silent from the start.
                m_frames[client].heard = std::chrono::steady_clock::now();
                Log::addInfo("Modbus: Accepted new client");
            } else {
                Log::instance()->addInternal(LogLevel::ERROR,
                                             "Modbus: Cannot accept new client (limit %d reached), closing connection",
                                             static_cast<int>(m_clients.size()));
                // Accepted just to be closed: left in the backlog, the connection would keep the
                // listening socket readable and the loop would spin.
                int const client = modbus_tcp_pi_accept(m_context, &socket);
                if (client >= 0) {
                    ::close(client);
                }
            }
            continue;
        }
        lost.clear();
        for (int client : m_clients) {
            if (!FD_ISSET(client, &readSet)) {
                continue;
            }
            Frame& frame = m_frames[client];
            ReadResult const read = ReadFrame(client, frame);
            if (read == ReadResult::Lost) {
                // Taken before close(), which may change errno.
                std::string const error = LibraryError();
                ::close(client);
                lost.push_back(client);
                Log::instance()->addInternal(LogLevel::INFO, "Modbus: Lost client during read (%s)", error);
                continue;
            }
            if (read == ReadResult::Incomplete) {
                continue;
            }
            int const length = frame.length;
            // Frees the frame for the next request while its bytes stay in place for Reply(). A
            // request sent right behind this one is still in the socket and is read on a later
            // pass.
            frame.length = 0;
            frame.heard = std::chrono::steady_clock::now();
            // The context is shared by all clients, and the library sends its reply to the socket
            // set here.
            modbus_set_socket(m_context, client);
            m_queueAsked = true;
            int const replied = Reply(m_context, frame.bytes, length, m_mapping.load());
            m_queueAsked = false;
            // Done even if the reply failed: the write reached the tables, so what it asked for is
            // still carried out. The wait entry then goes away with the client below.
            if (uint64_t const ticket = QueueAsked(); ticket != 0) {
                m_waiting[client] = ticket;
            }
            if (replied == -1) {
                std::string const error = LibraryError();
                ::close(client);
                lost.push_back(client);
                Log::instance()->addInternal(LogLevel::INFO, "Modbus: Lost client while replying (%s)", error);
            }
        }
        for (int client : lost) {
            m_clients.erase(client);
            m_frames.erase(client);
            m_waiting.erase(client);
        }
    }
    m_frames.clear();
    m_waiting.clear();
}

// Reads the 7-byte header, takes the total from its length field and then reads the rest. A field
// of 6 makes 12 bytes: first 7, then 5. It asks for no more than is missing, so the start of the
// next request stays in the socket. After Incomplete the frame keeps its bytes and the next call
// goes on from there.
ModbusServer::ReadResult ModbusServer::ReadFrame(int client, Frame& frame) {
    static_assert(Frame::Capacity == MODBUS_TCP_MAX_ADU_LENGTH);
    constexpr int Header = 7; // transaction, protocol, length, unit
    for (;;) {
        int wanted = Header;
        if (frame.length >= Header) {
            // The length field counts the unit byte and what follows it.
            int const declared = (frame.bytes[4] << 8) | frame.bytes[5];
            wanted = 6 + declared;
            // At least the unit and a function code must follow, and the whole must fit the
            // buffer. With a length that cannot be right there is no telling where the next
            // request begins, so the connection is given up.
            if (declared < 2 || wanted > Frame::Capacity) {
                errno = EMBBADDATA;
                return ReadResult::Lost;
            }
            if (frame.length == wanted) {
                // The library answers short requests from fixed offsets:
                // nothing of an earlier request may stand behind this one.
                std::fill(frame.bytes + frame.length, frame.bytes + Frame::Capacity, uint8_t{0});
                return ReadResult::Complete;
            }
        }
        ssize_t const got =
            ::recv(client, frame.bytes + frame.length, static_cast<std::size_t>(wanted - frame.length), MSG_DONTWAIT);
        if (got == 0) {
            errno = ECONNRESET; // the client closed the connection
            return ReadResult::Lost;
        }
        if (got < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
                return ReadResult::Incomplete;
            }
            return ReadResult::Lost;
        }
        // Set at the first byte and not moved by later ones, so a client cannot stretch the time
        // for one request by sending it in small pieces.
        if (frame.length == 0) {
            frame.begun = std::chrono::steady_clock::now();
        }
        frame.heard = std::chrono::steady_clock::now();
        frame.length += static_cast<int>(got);
    }
}

// The caller supplies the text because a timeout leaves no cause in errno. It must not be called
// from within a loop over m_clients.
void ModbusServer::DropClient(int client, std::string const& error) {
    ::close(client);
    m_clients.erase(client);
    m_frames.erase(client);
    m_waiting.erase(client);
    Log::instance()->addInternal(LogLevel::INFO, "Modbus: Lost client during read (%s)", error);
}

// Returns the bytes sent, 0 when no answer is due, or -1 with errno set, upon which the listener
// drops the client. Refreshing the tables, the library's reply and the write handlers follow one
// another in this order, because the reply is built from the tables and it is the library that
// stores a write in them.
int Reply(modbus_t* context, uint8_t const* query, int length, modbus_mapping_t* mapping) {
    if (context == nullptr) {
        Log::addError("Modbus: Can not send response, context is NULL");
        errno = EINVAL;
        return -1;
    }
    if (length < 8 || ((query[2] << 8) | query[3]) != 0) {
        // Not a whole Modbus request (its protocol is not Modbus): no answer.
        return 0;
    }
    ModbusServer& server = *ModbusServer::Instance();
    // This and the next call come before the handlers and the library, so that the reply already
    // shows the latched states and the current velocities.
    server.MergeLatchedBits();
    server.RestoreVelocityRegisters();
    server.BeginRequest();
    // Outside the listener what the write handlers asked is carried out here.
    struct Finish {
        ModbusServer& server;
        // Runs on every way out from here on, so commands noted before a handler threw are carried
        // out as well.
        ~Finish() { server.FinishRequest(); }
    } const finish{server};
    if (int const exception = FormException(query, length); exception != 0) {
        return ReplyException(context, query, exception);
    }
    // Of the requests that pass FormException(), only a report of the server ID, at 8 bytes, is
    // shorter than 12. It has no address or count to take apart.
    if (length < 12 || mapping == nullptr) {
        return modbus_reply(context, query, length, mapping);
    }
    int const function = query[7];
    auto const address = static_cast<unsigned short>((query[8] << 8) | query[9]);
    // For the functions that write a single coil or register, and for a mask write, this is a
    // value or mask and not a quantity; it then serves the log message alone.
    int const count = (query[10] << 8) | query[11];

    try {
        switch (function) {
        case MODBUS_FC_READ_COILS:
            // Only the count is compared with the table. Address plus count may still reach past
            // its end, so a handler has to bound the range itself.
            if (validCoilCntRead(count) && count <= mapping->nb_bits) {
                Callbacks::CallOnReadCoils(address, count);
            }
            break;
        case MODBUS_FC_READ_DISCRETE_INPUTS:
            if (validCoilCntRead(count) && count <= mapping->nb_input_bits) {
                Callbacks::CallOnReadDiscreteInputs(address, count);
            }
            break;
        case MODBUS_FC_READ_HOLDING_REGISTERS:
            if (validRegisterCntRead(count) && count <= mapping->nb_registers) {
                Callbacks::CallOnReadHoldingRegisters(address, count);
            }
            break;
        case MODBUS_FC_READ_INPUT_REGISTERS:
            if (validRegisterCntRead(count) && count <= mapping->nb_input_registers) {
                Callbacks::CallOnReadInputRegisters(address, count);
            }
            break;
        default:
            break;
        }
    } catch (std::exception const&) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "Modbus: Exception during read (function code %d, address %d, count %d)",
                                     function, static_cast<int>(address), count);
        // The client gets no reply, rather than one built from tables the handler did not finish
        // refreshing.
        errno = ECANCELED;
        return -1;
    }

    int const result = modbus_reply(context, query, length, mapping);
    // Saved because the handlers and the logging below may change errno, which the caller turns
    // into text.
    int const replyErrno = errno;
    // An accepted write of several registers gives 12 bytes. An exception gives 9 and a failed
    // send -1, and both return here.
    if (result != AcceptedWriteReplyLength(function, length, count)) {
        // Refused with an exception (or not answered): the handlers would
        // take the tables as a read left them for what the PLC wrote.
        errno = replyErrno;
        return result;
    }

    try {
        switch (function) {
        case MODBUS_FC_WRITE_SINGLE_COIL:
            Callbacks::CallOnWriteCoils(address, 1);
            break;
        case MODBUS_FC_WRITE_SINGLE_REGISTER:
        case MODBUS_FC_MASK_WRITE_REGISTER:
            // A mask write changes one register as well. The handler finds the combined value in
            // the table.
            Callbacks::CallOnWriteHoldingRegisters(address, 1);
            break;
        case MODBUS_FC_WRITE_MULTIPLE_COILS:
            if (validCoilCntWrite(count) && count <= mapping->nb_bits) {
                Callbacks::CallOnWriteCoils(address, count);
            }
            break;
        case MODBUS_FC_WRITE_MULTIPLE_REGISTERS:
            if (validRegisterCntWrite(count) && count <= mapping->nb_registers) {
                Callbacks::CallOnWriteHoldingRegisters(address, count);
            }
            break;
        case MODBUS_FC_WRITE_AND_READ_REGISTERS:
            if (length >= 16) {
                // The write part follows the read part in this request: its address in bytes 12
                // and 13, its count in 14 and 15.
                auto const writeAddress = static_cast<unsigned short>((query[12] << 8) | query[13]);
                int const writeCount = (query[14] << 8) | query[15];
                if (validRegisterCntWrite(writeCount) && writeCount <= mapping->nb_registers) {
                    Callbacks::CallOnWriteHoldingRegisters(writeAddress, writeCount);
                    Callbacks::CallOnReadHoldingRegisters(address, count);
                }
            }
            break;
        default:
            break;
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "Modbus: Exception during write (function code %d, address %d, count %d): %s",
                                     function, static_cast<int>(address), count, std::string(e.what()));
        // The library has already stored the registers, so the velocities are taken over even
        // though a handler failed.
        server.MirrorVelocityRegisters();
        errno = ECANCELED;
        return -1;
    }
    server.MirrorVelocityRegisters();
    errno = replyErrno;
    return result;
}

} // namespace Tarvik::Modbus
