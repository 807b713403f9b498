/*
 * Drives an operator panel on a serial line with two threads. The reader collects bytes, cuts them
 * into frames and turns these into jog values and one pending command, which callers fetch with
 * GetCommand and GetJogValues. The writer sends one frame per round: a message, a file name or
 * else the robot state last stored by SetValues. m_Mutex guards the data passed between the
 * threads and the callers. The file descriptor is not under it: it changes only while both threads
 * are stopped, so Connect and the destructor must join them before closing it.
 */
#include "peripherals/Display4DS.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <termios.h>
#include <unistd.h>

namespace Tarvik {

// Half width of the dead zone around the centre value 128 of a jog byte, shared by all instances.
int Display4DS::jogBias = 30;

namespace {

using Logging::LogLevel;

void Pause(std::chrono::milliseconds duration) {
    // sleep_for resumes after a signal by itself.
    std::this_thread::sleep_for(duration);
}

// A 16-bit field, high byte first; values outside 0..65535 saturate.
void Put16(uint8_t* at, long long n) {
    long long const v = std::clamp(n, 0LL, 65535LL);
    at[0] = static_cast<uint8_t>(v / 256);
    at[1] = static_cast<uint8_t>(v % 256);
}

// An angle in degrees as tenths offset by 3600.
void PutAngle(uint8_t* at, float x) {
    double const tenths = static_cast<double>(x) * 10.0;
    // NaN and infinity are sorted out first and the rest is clamped, because converting a double
    // outside the integer's range is undefined. -12.34 degrees gives -123 tenths, cut towards
    // zero, and is sent as 3477. Anything below -360 degrees saturates to 0, the value also sent
    // for a non-finite angle.
    long long const n =
        std::isfinite(tenths) ? static_cast<long long>(std::clamp(tenths, -1e9, 1e9)) + 3600 : 0;
    Put16(at, n);
}

// The first `size` bytes of a 40-byte field of blanks into which the text is
// printed with its terminating zero (longer texts are cut at 39 characters).
void PutText(uint8_t* at, std::size_t size, std::string const& text) {
    // "hello" in a field of 8 becomes the five letters, a zero and two blanks. A text that fills
    // the field arrives without its zero.
    char buffer[40];
    std::memset(buffer, ' ', sizeof(buffer));
    std::snprintf(buffer, sizeof(buffer), "%s", text.c_str());
    std::memcpy(at, buffer, std::min(size, sizeof(buffer)));
}

// Turns a jog byte into a signed speed without a jump at the edge of the dead zone, since the bias
// is also subtracted outside it. With a bias of 30, byte 200 gives 72, then 42, then 21; bytes 98
// to 158 give 0. The ends 0 and 255 reach -49 and 48, so the limits of 50 only take effect with a
// smaller bias.
int JogFromByte(uint8_t byte) {
    int d = static_cast<int>(byte) - 128;
    int const bias = Display4DS::jogBias;
    if (-bias < d && d < bias) {
        return 0;
    }
    d += d > 0 ? -bias : bias;
    if (d > 100) {
        return 50;
    }
    if (d < -100) {
        return -50;
    }
    return d / 2;
}

} // namespace

Display4DS::Display4DS() = default;

Display4DS::~Display4DS() {
    m_Run = false;
    if (m_Writer.joinable()) {
        m_Writer.join();
    }
    if (m_Reader.joinable()) {
        m_Reader.join();
    }
    if (m_FileDescriptor >= 0) {
        ::close(m_FileDescriptor);
    }
}

void Display4DS::Connect(std::string const& port) {
    Log::addInfo(" ");
    Log::addInfo("Display 4DS: Connecting...");
    StopUpdater();
    if (m_FileDescriptor >= 0) {
        ::close(m_FileDescriptor);
    }
    m_FileDescriptor = -1;
    int fd = -1;
    // A named port is tried first; if it is empty or fails, the known ports are searched.
    if (!port.empty()) {
        fd = OpenPort(port);
    }
    if (fd < 0) {
        fd = DetectPort();
    }
    {
        // Dropping buffered input keeps half a frame of the old connection from being joined to
        // bytes of the new one.
        std::lock_guard lock(m_Mutex);
        std::fill(std::begin(m_Temperatures), std::end(m_Temperatures), 33);
        std::fill(m_JogValues.begin(), m_JogValues.begin() + 6, 0.0f);
        m_CommandCode = 0;
        m_Input.clear();
    }
    m_FileDescriptor = fd;
    if (fd >= 0) {
        m_PortOpen = true;
        StartUpdater();
    }
    Log::addInfo(" ");
}

int Display4DS::DetectPort() {
    Log::addInfo("Display 4DS: Detecting serial port");
    int fd = -1;
    for (std::string const& port : knownPorts) {
        fd = OpenPort(port);
        if (fd >= 0) {
            break;
        }
    }
    return fd;
}

// Returns a configured descriptor that the caller must close, or -1 with nothing left open. A tty
// that stays silent costs about 1.2 s, which DetectPort pays for each such port.
int Display4DS::OpenPort(std::string const& port) {
    std::error_code error;
    if (!std::filesystem::exists(port, error)) {
        Log::instance()->addInternal(LogLevel::WARN, "Display 4DS: Trying serial port %s - does not exist", port);
    }
    Log::addInfo("Display 4DS: Trying serial port " + port);
    // O_NONBLOCK makes later reads return at once when no data is there, so the reader thread can
    // notice a stop request. O_NOCTTY keeps the port from becoming the controlling terminal of the
    // process.
    int const fd = ::open(port.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    Pause(std::chrono::milliseconds(100));
    if (fd < 0) {
        Log::addWarn("Display 4DS: Port not available");
        return -1;
    }
    Log::addInfo("Display 4DS: Opened successfully. Configuring...");
    termios config{};
    if (!::isatty(fd)) {
        Log::addError("Error: device is not a tty...");
        ::close(fd);
        return -1;
    }
    if (::tcgetattr(fd, &config) < 0) {
        Log::addError("Display 4DS: Could not get current tty configuration...");
        ::close(fd);
        return -1;
    }
    // The protocol is binary, so the terminal driver must not touch any byte. ICRNL would turn
    // command 0x0D into 0x0A, IXON would swallow 0x11, and ISTRIP would cut the 0xFF that starts a
    // frame to 0x7F.
    config.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | INPCK | ISTRIP | INLCR | ICRNL | IXON);
    config.c_oflag = 0;
    config.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    config.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    config.c_cflag |= CS8;
    config.c_cc[VMIN] = 0;
    config.c_cc[VTIME] = 0;
    if (::cfsetispeed(&config, B115200) < 0 || ::cfsetospeed(&config, B115200) < 0) {
        Log::addError("Display 4DS: Could not set baud rate...");
        ::close(fd);
        return -1;
    }
    if (::tcsetattr(fd, TCSADRAIN, &config) < 0) {
        Log::addError("Display 4DS: Could not set new configuration...");
        ::close(fd);
        return -1;
    }
    Pause(std::chrono::milliseconds(100));
    Log::addInfo("Display 4DS: Port successfully configured, checking connection");
    // The panel is recognised by the pair 0xFF 0x00. The start value differs from 0xFF, so a
    // leading 0x00 alone does not match. Each attempt uses up one byte or waits 20 ms, which
    // bounds the check both on a silent line and on one with other traffic. The frame whose start
    // is consumed here is lost; Feed finds the next one.
    uint8_t previous = 0xBB;
    for (int attempt = 0; attempt < 50; ++attempt) {
        uint8_t byte = 0;
        if (::read(fd, &byte, 1) == 1) {
            if (previous == 0xFF && byte == 0x00) {
                Log::addInfo("Display 4DS: Connection successful");
                return fd;
            }
            previous = byte;
        } else {
            Pause(std::chrono::milliseconds(20));
        }
    }
    Log::addWarn("Display 4DS: Port available but no display connected");
    ::close(fd);
    return -1;
}

void Display4DS::StartUpdater() {
    // Assigning to a std::thread that is still joinable ends the program, so earlier threads are
    // joined first. m_Run must be true before the new ones start, or their loops would end at
    // once.
    StopUpdater();
    m_Run = true;
    m_Writer = std::thread([this] { WriteLoop(); });
    m_Reader = std::thread([this] { ReadLoop(); });
}

// Waits for the current round of each loop, so it must not be called from either thread.
// Afterwards neither uses the descriptor.
void Display4DS::StopUpdater() {
    m_Run = false;
    if (m_Writer.joinable()) {
        m_Writer.join();
    }
    if (m_Reader.joinable()) {
        m_Reader.join();
    }
}

void Display4DS::ReadLoop() {
    Log::addInfo("Display4DS: Reader started");
    while (m_Run) {
        if (m_PortOpen) {
            ReadCommands();
        }
        Pause(std::chrono::milliseconds(25));
    }
    Log::addInfo("Display4DS: Reader stopped");
    m_Run = false;
}

void Display4DS::ReadCommands() {
    if (!m_PortOpen || m_FileDescriptor < 0) {
        return;
    }
    uint8_t bytes[4 * InputFrameSize];
    ssize_t const n = ::read(m_FileDescriptor, bytes, sizeof(bytes));
    // No data on the non-blocking port, a read error and end of file are treated alike: the next
    // round tries again.
    if (n < 1) {
        return;
    }
    Feed(bytes, static_cast<std::size_t>(n));
}

// Accepts frames split over several reads or several frames in one read. The lock is held
// throughout because DecodeFrame writes shared members without taking it.
void Display4DS::Feed(uint8_t const* bytes, std::size_t size) {
    std::lock_guard lock(m_Mutex);
    m_Input.insert(m_Input.end(), bytes, bytes + size);
    std::size_t start = 0;
    for (;;) {
        // The next frame starts at the next 0xFF 0x00; bytes before it are dropped.
        while (start + 1 < m_Input.size() && !(m_Input[start] == 0xFF && m_Input[start + 1] == 0x00)) {
            ++start;
        }
        if (start + InputFrameSize > m_Input.size()) {
            break;
        }
        DecodeFrame(m_Input.data() + start);
        // Skips the whole frame, so a 0xFF 0x00 among its data is not taken for the start of
        // another.
        start += InputFrameSize;
    }
    // Keep an incomplete frame (or a lone trailing 0xFF) for the next read.
    if (start + 1 == m_Input.size() && m_Input[start] != 0xFF) {
        start = m_Input.size();
    }
    m_Input.erase(m_Input.begin(), m_Input.begin() + static_cast<std::ptrdiff_t>(std::min(start, m_Input.size())));
}

// Needs m_Mutex held and a complete frame: byte 3 is the mode, byte 4 a value, bytes 5 to 13 the
// nine jog bytes and byte 14 the command.
void Display4DS::DecodeFrame(uint8_t const* frame) {
    m_PanelMode = frame[3];
    m_ValueByte = frame[4];
    int g[10]{};
    for (int i = 1; i <= 9; ++i) {
        g[i] = JogFromByte(frame[4 + i]);
    }
    // Starts at zero and is copied as a whole, so axes that the current mode does not serve, and
    // all of them in an unlisted mode, stop with the next frame.
    float jog[9]{};
    switch (m_PanelMode) {
    case 0:
    case 1:
        jog[0] = float(-g[1]), jog[1] = float(-g[2]), jog[2] = float(g[3]);
        jog[3] = float(g[4]), jog[4] = float(-g[5]), jog[5] = float(g[6]);
        break;
    case 2:
    case 3:
    case 4:
    case 5:
        jog[0] = float(-g[2]), jog[1] = float(g[3]), jog[2] = float(-g[1]);
        jog[3] = float(g[4]), jog[4] = float(-g[5]), jog[5] = float(g[6]);
        break;
    case 6:
        jog[6] = float(g[7]), jog[7] = float(g[8]), jog[8] = float(g[9]);
        break;
    case 7:
        jog[0] = float(-g[2]), jog[1] = float(-g[1]), jog[2] = float(-g[3]);
        break;
    default:
        break;
    }
    std::copy(std::begin(jog), std::end(jog), m_JogValues.begin());

    uint8_t const c = frame[14];
    // There is one slot and no queue: a new command replaces one not yet fetched, while an
    // unlisted code leaves it alone. Without an argument, the previous m_CommandArgument stays.
    auto set = [this](int code, int argument = -1) {
        m_CommandCode = code;
        if (argument >= 0) {
            m_CommandArgument = argument;
        }
    };
    switch (c) {
    case 0x1E: set(10); break;
    case '(': set(13); break;
    case '2': set(11); break;
    case '<':
        set(33);
        m_CommandValue = m_ValueByte;
        break;
    // 'H' gives argument 2. 'K' gives 6 and not 5, so it cannot be folded into this range.
    case 'F': case 'G': case 'H': case 'I': case 'J': set(15, c - 'F'); break;
    case 'K': set(15, 6); break;
    case 'O': set(16); break;
    case 'P': set(61); break;
    case 'Q': set(3); break;
    case 'R': set(4); break;
    case 'S': set(62); break;
    case 'U': set(7); break;
    case 'V': set(8); break;
    case 'W': set(9); break;
    case 'Z': set(5); break;
    case '[': set(52); break;
    case '\\': set(50); break;
    case ']': set(54); break;
    case '^': set(55); break;
    case '_': set(83); break;
    case '`': set(56); break;
    case 'a': set(57); break;
    case 'd': set(80); break;
    case 'e': set(81); break;
    case 'f': set(82); break;
    case 'g': set(84); break;
    case 'n': set(70); break;
    case 'o': set(71); break;
    case 0x0A: case 0x0B: set(21); m_DisplayPage = 0; break;
    case 0x0C: case 0x0D: set(22); m_DisplayPage = 1; break;
    case 0x0E: case 0x0F: set(23); m_DisplayPage = 2; break;
    case 0x11: set(24); m_DisplayPage = 3; break;
    default:
        // 64 codes, one per output. The command depends on the state last stored by SetValues:
        // 0x7A means output 2 and yields 32 if it is set, 31 if not.
        if (c >= 0x78 && c <= 0xB7) {
            int const output = c - 0x78;
            set(m_DigitalOutputs[output] ? 32 : 31, output);
        }
        break;
    }
}

// Fetching consumes the command: a second call gets code 0 until another arrives. Argument and
// value are not cleared, so they mean nothing when the code is 0.
void Display4DS::GetCommand(int& code, int& argument, float& value) {
    std::lock_guard lock(m_Mutex);
    code = m_CommandCode;
    argument = m_CommandArgument;
    value = static_cast<float>(m_CommandValue);
    m_CommandCode = 0;
}

std::array<float, 9> Display4DS::GetJogValues() const {
    std::lock_guard lock(m_Mutex);
    return m_JogValues;
}

// Holds only until the next frame is decoded.
void Display4DS::ResetJogValues() {
    std::lock_guard lock(m_Mutex);
    m_JogValues.fill(0.0f);
}

int Display4DS::DisplayPage() const {
    std::lock_guard lock(m_Mutex);
    return m_DisplayPage;
}

int Display4DS::PanelMode() const {
    std::lock_guard lock(m_Mutex);
    return m_PanelMode;
}

void Display4DS::SetValues(DataTypes::RobotState const& state) {
    std::lock_guard lock(m_Mutex);
    auto const& modules = state.moduleStates;
    // The groups are joined in this order, and an entry is known only by its position. With six
    // robot axes and one external axis, the external one is entry 6. Reordering the groups shifts
    // the states shown on the panel.
    std::vector<Hardware::Status::IHardwareState const*> list;
    for (auto const* group :
         {&modules.robotAxes, &modules.externalAxes, &modules.toolAxes, &modules.platformAxes, &modules.ioModules}) {
        for (auto const& entry : *group) {
            list.push_back(entry.get());
        }
    }
    if (modules.baseModule.has_value()) {
        list.push_back(modules.baseModule->get());
    }
    auto code = [&list](std::size_t k) {
        // Positions past the end and null entries report 0, so fewer than nine modules are fine.
        return k < list.size() && list[k] != nullptr ? static_cast<int>(list[k]->GetStatusCodeCANV2()) : 0;
    };
    for (std::size_t k = 0; k < 9; ++k) {
        m_SetPoints[k] = state.posJointSetPoint[k];
        m_ModuleStates[k] = code(k);
        m_Temperatures[k] = static_cast<int>(state.temperatureBoard[k]);
    }
    for (std::size_t k = 0; k < 4; ++k) {
        m_PlatformValues[k] = state.platformJointSetPoint[k];
        m_PlatformStates[k] = code(7 + k);
    }
    std::copy(std::begin(state.digitalInputs), std::end(state.digitalInputs), std::begin(m_DigitalInputs));
    std::copy(std::begin(state.digitalOutputs), std::end(state.digitalOutputs), std::begin(m_DigitalOutputs));
    for (int g = 0; g < 3; ++g) {
        uint8_t in = 0, out = 0;
        for (int j = 0; j < 8; ++j) {
            // Each mask covers the first eight channels of a block of ten, starting at 20, 30 and
            // 40: channel 33 is bit 3 of the second mask.
            int const channel = 20 + 10 * g + j;
            in = static_cast<uint8_t>(in | (m_DigitalInputs[channel] ? 1 << j : 0));
            out = static_cast<uint8_t>(out | (m_DigitalOutputs[channel] ? 1 << j : 0));
        }
        m_InputMasks[g] = in;
        m_OutputMasks[g] = out;
    }
    m_StatusWord = 0;
    for (int i = 0; i < 16; ++i) {
        if (state.auxFlags[i]) {
            m_StatusWord |= 1 << i;
        }
    }
    m_Referenced = state.isReferenced ? 1 : 0;
    m_SupplyVoltage = state.supplyVoltage;
    m_Current = state.currentAll;
    m_KinematicState = state.kinematicState;
    m_Override = std::isfinite(state.velocityOverride) ? static_cast<int>(std::clamp(state.velocityOverride, -1e6f, 1e6f)) : 0;
    m_HardwareStateText = state.hardwareStateText;
    m_TailA = std::max(state.auxStatus[0], 0);
    m_TailB = state.auxStatus[1];
    m_TailC = state.auxStatus[2];
    m_TailD = state.auxStatus[3];
    std::memset(m_TailText, ' ', sizeof(m_TailText));
    std::memcpy(m_TailText, state.auxText.data(), std::min(state.auxText.size(), sizeof(m_TailText)));
}

void Display4DS::SetStatus(std::string const& text) {
    std::lock_guard lock(m_Mutex);
    m_Status = text;
}

void Display4DS::WriteLoop() {
    Log::addInfo("Display4DS: Writer started");
    while (m_Run) {
        WriteUpdate();
        Pause(std::chrono::milliseconds(25));
    }
    Log::addInfo("Display4DS: Writer stopped");
    m_Run = false;
}

void Display4DS::WriteUpdate() {
    // A duration of 0 means a break of 0.25 to 0.5 s on POSIX systems, so on a real serial line
    // this, more than the pause in WriteLoop, sets the frame rate. It runs outside the lock and
    // does not hold up callers.
    if (m_FileDescriptor >= 0) {
        ::tcsendbreak(m_FileDescriptor, 0);
    }
    std::string message;
    bool const messagePending = StateSingleton::m_Instance.DisplayGetMessage(&message);
    std::string filename;
    bool const filenamePending = StateSingleton::m_Instance.DisplayGetFilename(&filename);
    bool sendMessage = false;
    bool sendFilename = false;
    {
        std::lock_guard lock(m_Mutex);
        if (messagePending) {
            m_Message = message;
        }
        m_MessagePending = messagePending;
        if (filenamePending) {
            m_Filename = filename;
        }
        m_FilenamePending = filenamePending;
        sendMessage = m_MessagePending;
        sendFilename = m_FilenamePending;
    }
    if (sendMessage) {
        SendMessage();
    } else if (sendFilename) {
        SendFilename();
    } else {
        SendPosition();
    }
}

bool Display4DS::WriteFrame(uint8_t const* bytes, std::size_t size) {
    if (!m_PortOpen || m_FileDescriptor < 0) {
        return false;
    }
    // The port is non-blocking, so a full output buffer makes the write fail at once instead of
    // stalling the writer thread.
    ssize_t const n = ::write(m_FileDescriptor, bytes, size);
    if (n < 0) {
        Log::instance()->addInternal(LogLevel::ERROR, "Display4DS: Write failed: %s", std::string(std::strerror(errno)));
        return false;
    }
    return true;
}

void Display4DS::SendMessage() { SendTextFrame<MessageFrameSize>(0x02, 0x22, m_Message, m_MessagePending); }

void Display4DS::SendFilename() { SendTextFrame<FilenameFrameSize>(0x01, 0x14, m_Filename, m_FilenamePending); }

// `text` and `pending` refer to members guarded by m_Mutex, so they are touched only inside the
// two locked blocks. The lock is released during the write to keep callers from waiting for the
// port, and the flag is cleared only if the write succeeded.
template <std::size_t Size>
void Display4DS::SendTextFrame(uint8_t kind, uint8_t code, std::string const& text, bool& pending) {
    if (!m_PortOpen) {
        return;
    }
    uint8_t frame[Size];
    {
        std::lock_guard lock(m_Mutex);
        frame[0] = 0xFF, frame[1] = kind, frame[2] = code;
        PutText(frame + 3, Size - 5, text);
        frame[Size - 2] = 0x42, frame[Size - 1] = 0xFF;
    }
    if (WriteFrame(frame, sizeof(frame))) {
        std::lock_guard lock(m_Mutex);
        pending = false;
    }
}

std::vector<uint8_t> Display4DS::BuildPositionFrame() {
    std::vector<uint8_t> frame(PositionFrameSize, 0);
    std::lock_guard lock(m_Mutex);
    uint8_t* f = frame.data();
    f[0] = 0xFF, f[1] = 0x00, f[2] = 0x1C;
    // Entries take four bytes each from offset 3: entry 2 has its angle at 11, its state at 13 and
    // its temperature at 14. In mode 7 only four are filled, and bytes 19 to 38 keep the zeros
    // from the construction.
    if (m_PanelMode == 7) {
        for (int k = 0; k < 4; ++k) {
            PutAngle(f + 3 + 4 * k, m_PlatformValues[k]);
            f[5 + 4 * k] = static_cast<uint8_t>(m_PlatformStates[k]);
            f[6 + 4 * k] = 0;
        }
    } else {
        for (int k = 0; k < 9; ++k) {
            PutAngle(f + 3 + 4 * k, m_SetPoints[k]);
            f[5 + 4 * k] = static_cast<uint8_t>(m_ModuleStates[k]);
            f[6 + 4 * k] = static_cast<uint8_t>(m_Temperatures[k]);
        }
    }
    int const voltage = static_cast<int>(m_VoltageAverage.GetNewAverage(static_cast<float>(m_SupplyVoltage)));
    int const current = static_cast<int>(m_CurrentAverage.GetNewAverage(static_cast<float>(m_Current)));
    // Integer division cuts the last digit: 4876 is sent as 4870, while a current of 1234 is sent
    // as 123.
    Put16(f + 39, voltage / 10 * 10);
    Put16(f + 41, current / 10);
    f[43] = static_cast<uint8_t>(m_Override);
    f[44] = static_cast<uint8_t>(m_KinematicState);
    f[45] = static_cast<uint8_t>(m_TailD);
    f[46] = static_cast<uint8_t>(m_TailC);
    Put16(f + 47, m_TailA);
    Put16(f + 49, m_TailB);
    f[51] = 0;
    std::memcpy(f + 52, m_TailText, 20);
    f[72] = m_Referenced;
    Put16(f + 73, m_StatusWord);
    std::copy(std::begin(m_InputMasks), std::end(m_InputMasks), f + 75);
    std::copy(std::begin(m_OutputMasks), std::end(m_OutputMasks), f + 78);
    std::string hardware = m_HardwareStateText;
    // The added blanks guarantee 20 readable bytes for the copy below, even when the text is
    // empty.
    hardware.append(40, ' ');
    std::memcpy(f + 81, hardware.data(), 20);
    f[101] = 0x42, f[102] = 0xFF;
    return frame;
}

void Display4DS::SendPosition() {
    if (!m_PortOpen) {
        return;
    }
    std::vector<uint8_t> const frame = BuildPositionFrame();
    WriteFrame(frame.data(), frame.size());
}

} // namespace Tarvik
