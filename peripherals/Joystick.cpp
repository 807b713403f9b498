/*
 * A reader thread drains the non-blocking device into 8-byte records and stores raw button states
 * and axis values. The control side pulls: asking for jog axis 0 runs one evaluation, which fires
 * robot actions on button edges and scales the sticks, and axes 1 to 8 return what that evaluation
 * stored. The pad table links logical buttons to physical inputs and is loaded from the project,
 * which has to happen before Init because Init may replace two of its entries. Locks nest in the
 * order connect, device, state; the state lock is not recursive, so helpers that take it are
 * called outside its scopes.
 */
#include "peripherals/Joystick.h"

#include "foundation/Log.h"
#include "peripherals/SoundSingleton.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <fcntl.h>
#include <iostream>
#include <tinyxml2.h>
#include <unistd.h>

namespace Tarvik::PkgJoystick {

Joystick Joystick::m_Instance(10);

// Widens before multiplying and keeps microseconds: 10 ms becomes 10000. With a period of 0 the
// reader polls without sleeping.
Joystick::Joystick(int periodMs) : pollPeriodUs(static_cast<int64_t>(periodMs) * 1000) {}

// The reader has to be joined here, since destroying a std::thread that is still joinable
// terminates the process.
Joystick::~Joystick() {
    std::lock_guard lock(m_ConnectMutex);
    StopAndClose();
}

// Depends on `type`, so the project settings must have been read. Clearing the edge memories makes
// the next press of each button count as new. The inner scope ends before ConfigureCross because
// MapButton takes the same lock.
void Joystick::Init(std::shared_ptr<GamepadRobot> robot_) {
    m_Robot = std::move(robot_);
    ClearState();
    {
        std::lock_guard lock(m_StateMutex);
        m_AxisButtonEdges.reset();
        m_ButtonEdges.reset();
    }
    if (type == "CSL-Wireless") {
        ConfigureCross();
    }
}

void Joystick::ConfigureCross() {
    // A null robot counts as a real one here, so the remapping is still done.
    if (m_Robot != nullptr && m_Robot->IsSimulation()) {
        return;
    }
    MapButton(ResetEnable, 15, false, false);
    MapButton(StartStop, 14, false, false);
}

// Zero is a neutral axis value: it gives no jog and stays below the press threshold whether or not
// the button is inverted. The edge memories are left alone; EdgeLocked clears a bit once it sees
// that input released.
void Joystick::ClearState() {
    std::lock_guard lock(m_StateMutex);
    m_ButtonStates.reset();
    for (int16_t& value : m_AxisValues) {
        value = 0;
    }
    for (float& value : m_JogValues) {
        value = 0.0f;
    }
}

// While disabled, this returns before touching an existing connection. Otherwise the old
// connection is dropped first, even if the new device then fails to open.
bool Joystick::Connect(std::string const& device) {
    if (!enabled) {
        return false;
    }
    std::lock_guard connectLock(m_ConnectMutex);
    StopAndClose();
    // Non-blocking reads let a drain end when the queue is empty. A blocking read would hold the
    // device lock and keep the reader from noticing that `running` was cleared, so the join could
    // hang.
    int const fd = ::open(device.c_str(), O_RDONLY | O_NONBLOCK);
    if (fd < 0) {
        return false;
    }
    {
        std::lock_guard lock(m_DeviceMutex);
        m_Device = fd;
        // Bytes left over from an earlier device would shift the boundaries of every following
        // record.
        m_PartialSize = 0;
    }
    connected = true;
    // Set before the thread starts, as the reader's loop would otherwise end at its first check.
    running.store(true, std::memory_order_release);
    try {
        // Thread creation can throw; the descriptor is then closed again and the caller gets
        // false, as for a failed open.
        m_Reader = std::thread([this] { Reader(); });
    } catch (std::exception const&) {
        running = false;
        StopAndClose();
        return false;
    }
    return true;
}

void Joystick::Disconnect() {
    std::lock_guard connectLock(m_ConnectMutex);
    StopAndClose();
}

// Callers hold the connect lock, so two threads cannot join the reader at once. A reader that
// ended by itself is still joinable and is joined here, which also allows Connect to assign a new
// thread to `m_Reader`.
void Joystick::StopAndClose() {
    // The reader takes the device lock for each drain, so it is joined
    // without holding that lock.
    running.store(false, std::memory_order_release);
    if (m_Reader.joinable()) {
        m_Reader.join();
    }
    std::lock_guard lock(m_DeviceMutex);
    connected = false;
    if (m_Device >= 0) {
        ::close(m_Device);
        m_Device = -1;
    }
}

// Ends on a stop request, on an exception from a record or when the device is gone. It cannot join
// itself, so the finished thread waits for the next StopAndClose.
void Joystick::Reader() {
    while (running.load(std::memory_order_acquire)) {
        bool present = true;
        try {
            present = Drain();
        } catch (std::exception const&) {
            // The device stays open and its last state in force until the
            // next connection attempt.
            running.store(false, std::memory_order_release);
            break;
        }
        if (!present) {
            // End of file or a read error: the gamepad is gone. Nothing it
            // held stays pressed, and the next connection attempt opens it anew.
            ClearState();
            std::lock_guard lock(m_DeviceMutex);
            if (m_Device >= 0) {
                ::close(m_Device);
                m_Device = -1;
            }
            connected = false;
            running.store(false, std::memory_order_release);
            break;
        }
        if (pollPeriodUs > 0) {
            std::this_thread::sleep_for(std::chrono::microseconds(pollPeriodUs));
        }
    }
}

// Reads until the device reports nothing more to fetch, which is the normal way out and returns
// true. An interrupted read also returns true and is taken up again at the next poll. The state
// lock is taken inside the device lock here, so code holding the state lock must not ask for the
// device lock.
bool Joystick::Drain() {
    std::lock_guard lock(m_DeviceMutex);
    if (m_Device < 0) {
        return false;
    }
    for (;;) {
        // Asks only for the bytes missing from the current record: after 5 bytes it requests 3.
        // The request is at least one byte because the count returns to 0 at 8, so a result of 0
        // really means end of file.
        ssize_t const n = ::read(m_Device, m_Partial + m_PartialSize, sizeof(m_Partial) - m_PartialSize);
        if (n < 0) {
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        }
        if (n == 0) {
            return false;
        }
        m_PartialSize += static_cast<std::size_t>(n);
        if (m_PartialSize == sizeof(m_Partial)) {
            m_PartialSize = 0;
            JoystickEvent event{};
            // Copied field by field because the byte buffer has no alignment guarantee; the values
            // are in the machine's own byte order.
            std::memcpy(&event.time, m_Partial, 4);
            std::memcpy(&event.value, m_Partial + 4, 2);
            event.type = m_Partial[6];
            event.number = m_Partial[7];
            HandleJoystickEvent(event);
        }
    }
}

void Joystick::HandleJoystickEvent(JoystickEvent const& event) {
    // The top bit is split off so that 0x81 is handled as button type 0x01 with `initial` set.
    // Initial records are stored like later ones, which brings the state up to date after
    // connecting.
    bool const initial = (event.type & 0x80) != 0;
    switch (event.type & 0x7F) {
    case 0x01:
        HandleButtonEvent(event.number, event.value != 0, event.time, initial);
        break;
    case 0x02:
        HandleAxisEvent(event.number, event.value, event.time, initial);
        break;
    default:
        throw JoystickException("Received unidentified event from joystick.");
    }
}

// `initial` and `time` only feed the trace. The 8-bit number cannot exceed the 256 entries, so no
// range check is needed, and printing happens before the lock is taken.
void Joystick::HandleButtonEvent(uint8_t number, bool pressed, uint32_t time, bool initial) {
    if (DebugTrace) {
        std::cout << (initial ? "JS_EVENT_BUTTON (init): number = " : "JS_EVENT_BUTTON: number = ") << int(number)
                  << ", value = " << int(pressed) << ", time = " << time << std::endl;
    }
    std::lock_guard lock(m_StateMutex);
    m_ButtonStates[number] = pressed;
}

void Joystick::HandleAxisEvent(uint8_t number, int16_t value, uint32_t time, bool initial) {
    if (DebugTrace) {
        std::cout << (initial ? "JS_EVENT_AXIS (init): number = " : "JS_EVENT_AXIS: number = ") << int(number)
                  << ", value = " << value << ", time = " << time << std::endl;
    }
    std::lock_guard lock(m_StateMutex);
    m_AxisValues[number] = value;
}

// The mask keeps the index inside the 256 entries. All three properties change under one lock, so
// an evaluation cannot see a half-changed mapping.
void Joystick::MapButton(int button, int physical, bool asAxis, bool inverted) {
    std::lock_guard lock(m_StateMutex);
    m_ButtonMap[button & 0xFF] = static_cast<int16_t>(physical);
    m_ButtonIsAxis[button & 0xFF] = asAxis;
    m_ButtonInverted[button & 0xFF] = inverted;
}

int16_t Joystick::GetAxisValue(int axis) {
    std::lock_guard lock(m_StateMutex);
    return m_AxisValues[axis & 0xFF];
}

// Needs the state lock held. `physical` and `isAxis` are filled in even when the result is false,
// because EdgeLocked uses them to find the memory bit to clear.
bool Joystick::IsPressed(int button, bool& isAxis, int& physical) {
    physical = m_ButtonMap[button & 0xFF];
    isAxis = m_ButtonIsAxis[button & 0xFF];
    if (physical < 0) {
        return false;
    }
    if (isAxis) {
        int const raw = m_AxisValues[physical & 0xFF];
        // An inverted button responds to the negative end: raw -32767 becomes 32767 and counts as
        // pressed, while raw 32767 does not. The limit itself is excluded, so 21844 is released
        // and 21845 pressed.
        int const value = m_ButtonInverted[button & 0xFF] ? -raw : raw;
        return value > 21844; // two thirds of full deflection
    }
    return m_ButtonStates[static_cast<std::size_t>(physical & 0xFF)];
}

// Reports the level without touching the edge memory, so asking repeatedly does not use up a
// press.
bool Joystick::GetButtonState(int button) {
    std::lock_guard lock(m_StateMutex);
    bool isAxis = false;
    int physical = 0;
    return IsPressed(button, isAxis, physical);
}

// Shares its memory with Evaluate: whichever asks first consumes the press, and the other then
// sees no edge until the button has been released and pressed again.
bool Joystick::GetButtonEdge(int button) {
    std::lock_guard lock(m_StateMutex);
    return EdgeLocked(button);
}

// A caller must ask for axis 0 first in each pass, otherwise axes 1 to 8 return the previous
// evaluation. Without a connection the evaluation is skipped too, so no button action runs.
float Joystick::GetJogValues(int axis) {
    if (!connected || axis < 0 || axis > 8) {
        return 0.0f;
    }
    if (axis == 0) {
        Evaluate();
    }
    std::lock_guard lock(m_StateMutex);
    return m_JogValues[axis];
}

// Subtracting the dead zone avoids a jump at its edge, and the division stretches the rest back to
// full range. With a bias of 5, 5 gives 0, 52.5 gives 47.5 / 0.95 = 50 and 100 gives 100. The bias
// must stay below 100, where the divisor becomes 0.
double Joystick::ApplyBias(double value, double bias) {
    double result = 0.0;
    if (value > bias) {
        result = value - bias;
    } else if (value < -bias) {
        result = value + bias;
    }
    return result / (1.0 - bias / 100.0);
}

// Remembers presses by physical input, not by logical button, so two logical buttons on one input
// share a bit and the first one asked gets the edge. Axes and plain buttons have separate memories
// because their numbers overlap: on the 8BitDo pad Gripper is axis 4 and CartToolMode is button 4.
bool Joystick::EdgeLocked(int button) {
    bool isAxis = false;
    int physical = 0;
    bool const pressed = IsPressed(button, isAxis, physical);
    if (physical < 0) {
        return false;
    }
    auto& memory = isAxis ? m_AxisButtonEdges : m_ButtonEdges;
    std::size_t const bit = static_cast<std::size_t>(physical & 0xFF);
    if (!pressed) {
        memory[bit] = false;
        return false;
    }
    bool const edge = !memory[bit];
    memory[bit] = true;
    return edge;
}

// Robot calls for button actions run on the caller's thread with the state lock held, so an
// implementation that calls back into a locking method such as GetButtonState would deadlock.
// Without a robot no edges are consumed and all jog values become 0.
void Joystick::Evaluate() {
    GamepadRobot* const robot = m_Robot.get();
    float axes[4]{};
    {
        std::lock_guard lock(m_StateMutex);
        if (robot != nullptr) {
            if (EdgeLocked(OverrideDown)) {
                float o = robot->GetOverride();
                // Steps shrink towards zero: 50 goes to 40, 20 to 10, 10 to 5, 5 to 4. The lower
                // clamp catches fractions such as 0.5, which would become -0.5.
                if (o >= 20.0f && o <= 100.0f) {
                    o -= 10.0f;
                } else if (o >= 10.0f && o < 20.0f) {
                    o -= 5.0f;
                } else if (o > 0.0f && o < 10.0f) {
                    o -= 1.0f;
                }
                o = std::max(o, 0.0f);
                Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Changing override to %.0f%%",
                                             static_cast<double>(o));
                robot->SetOverride(o);
            }
            if (EdgeLocked(OverrideUp)) {
                float o = robot->GetOverride();
                // The reverse steps: 9 goes to 10, 10 to 15, 20 to 30, and 95 is capped at 100
                // instead of 105. If both override buttons are pressed in one pass, down is
                // applied first, so 20 goes to 10 and then to 15.
                if (o >= 20.0f && o < 100.0f) {
                    o += 10.0f;
                } else if (o >= 10.0f && o < 20.0f) {
                    o += 5.0f;
                } else if (o < 10.0f) {
                    o += 1.0f;
                }
                o = std::min(o, 100.0f);
                Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Changing override to %.0f%%",
                                             static_cast<double>(o));
                robot->SetOverride(o);
            }
            // The edge is tested before the channel, so the press is recorded even when no output
            // is configured. The inverse output receives the old state: with channel 20 off, a
            // press sets 20 on and 21 off.
            if (EdgeLocked(Gripper) && DOutChannel >= 0) {
                bool const v = robot->GetDOut(DOutChannel);
                robot->SetManualDOut(DOutChannel, !v);
                if (DOutChannelInv >= 0) {
                    robot->SetManualDOut(DOutChannelInv, v);
                    Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Setting DOut %d/%d to %x/%x",
                                                 DOutChannel, DOutChannelInv, unsigned(!v), unsigned(v));
                } else {
                    Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Setting DOut %d to %x",
                                                 DOutChannel, unsigned(!v));
                }
                PkgSound::SoundSingleton::Play("gripper", 1.0f, 0.0f);
            }
            if (EdgeLocked(ConveyorForward) && conveyorForward != -1 && conveyorBackward != -1) {
                if (robot->GetDOut(conveyorForward)) {
                    robot->SetManualDOut(conveyorForward, false);
                } else {
                    // The opposite direction is switched off before this one is switched on, so
                    // the two outputs are not commanded on together. A second press of the same
                    // direction only stops the conveyor.
                    robot->SetManualDOut(conveyorBackward, false);
                    robot->SetManualDOut(conveyorForward, true);
                }
            }
            if (EdgeLocked(ConveyorBackward) && conveyorForward != -1 && conveyorBackward != -1) {
                if (robot->GetDOut(conveyorBackward)) {
                    robot->SetManualDOut(conveyorBackward, false);
                } else {
                    robot->SetManualDOut(conveyorForward, false);
                    robot->SetManualDOut(conveyorBackward, true);
                }
            }
            if (EdgeLocked(Output2) && DOutChannel2 >= 0) {
                bool const v = !robot->GetDOut(DOutChannel2);
                robot->SetManualDOut(DOutChannel2, v);
                Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Setting DOut %d to %x", DOutChannel2,
                                             unsigned(v));
                PkgSound::SoundSingleton::Play("gripper", 1.0f, 0.0f);
            }
            if (EdgeLocked(ResetEnable)) {
                robot->Reset();
                robot->EnableMotors(true);
            }
            if (EdgeLocked(StartStop)) {
                // With a platform the button toggles the mission, without one the program; which
                // way it toggles follows the running state the robot reports, not a state kept
                // here.
                if (!robot->HasPlatform()) {
                    if (robot->IsProgramRunning()) {
                        robot->StopProgram();
                    } else {
                        robot->StartProgram();
                    }
                } else if (robot->IsMissionRunning()) {
                    robot->StopMission();
                } else {
                    robot->StartMission();
                }
            }
            if (EdgeLocked(NextMotionMode)) {
                robot->ToggleMotionMode();
            }
            // The position in this array is the mode number given to SetMotionMode and must match
            // the cases of the switch below. If several mode buttons are pressed in one pass, the
            // last one in this order wins.
            int const modeButtons[4] = {JointMode, CartBaseMode, CartToolMode, PlatformMode};
            for (int mode = 0; mode < 4; ++mode) {
                if (EdgeLocked(modeButtons[mode])) {
                    robot->SetMotionMode(mode);
                }
            }
        }
        // The lock is released before the new values are stored, so another thread reading in
        // between gets 0 rather than an outdated jog value.
        for (float& value : m_JogValues) {
            value = 0.0f;
        }
        for (int k = 0; k < 4; ++k) {
            int const p = m_AxisMap[k];
            // An unmapped stick leaves its entry at 0, as for the last two axes of the Tamsk pad.
            if (p < 0) {
                continue;
            }
            double a = m_AxisValues[p & 0xFF] / 32767.0 * 100.0;
            // The raw range is not symmetric: -32768 scales to slightly below -100, which the
            // clamp corrects.
            a = std::clamp(ApplyBias(a, BiasPercent), -100.0, 100.0);
            axes[k] = static_cast<float>(m_AxisInverted[k] ? -a : a);
        }
    }
    // Read after the button actions, so a mode they set can already apply to this pass. The lock
    // scope had to end first because GetButtonState locks again.
    int const mode = robot != nullptr ? robot->GetMotionMode() : -1;
    bool const shift = GetButtonState(Shift);
    float jog[9]{};
    // In modes 0 to 2 the shift button moves the sticks from jog values 0 to 2 to values 3 to 5,
    // and the group not in use stays 0. Mode 3 ignores shift, an unknown mode gives no motion, and
    // values 6 to 8 stay 0 throughout.
    switch (mode) {
    case 0:
        if (shift) {
            jog[3] = axes[1];
            jog[4] = axes[2];
            jog[5] = axes[3];
        } else {
            jog[0] = -axes[1];
            jog[1] = axes[0];
            jog[2] = axes[2];
        }
        break;
    case 1:
    case 2:
        if (shift) {
            jog[3] = axes[0];
            jog[4] = axes[3];
            jog[5] = axes[2];
        } else {
            jog[0] = axes[0];
            jog[1] = axes[1];
            jog[2] = axes[2];
        }
        break;
    case 3:
        jog[0] = axes[0];
        jog[1] = -axes[1];
        jog[2] = -axes[3];
        break;
    default:
        break;
    }
    std::lock_guard lock(m_StateMutex);
    std::copy(std::begin(jog), std::end(jog), std::begin(m_JogValues));
}

namespace {

// One logical button's source: a physical number (-1: none) and how it is read.
enum Read { Plain, Axis, AxisInverted, NotWritten };
struct Source {
    int physical;
    Read read;
};

// `buttons` is indexed by the logical button numbers and `axes` by the stick index Evaluate uses.
// The entries are positional, so a new logical button needs a further column in each row and a
// larger loop bound in FromXml.
struct PadType {
    char const* name;
    Source buttons[14];
    int axes[4];
    bool keepAxisBitOf8; // the start/stop entry is left as it was
    // What happens to the inversion flags on loading: left as they are, all cleared except reset,
    // or all cleared.
    enum { KeepInverted, OnlyResetInverted, ClearInverted } inverted;
};

constexpr Source None{-1, Plain};
// Unlike None, which unmaps the button by writing -1, this leaves the button's current mapping in
// place.
constexpr Source Skip{0, NotWritten};
constexpr Source B(int n) { return Source{n, Plain}; }
constexpr Source A(int n) { return Source{n, Axis}; }
constexpr Source AI(int n) { return Source{n, AxisInverted}; }

// In the CSL-Wireless row, for example, the first entry makes shift a pull of axis 5 beyond the
// threshold, and the eighth triggers reset when axis 6 goes below -21844.
PadType const PadTypes[] = {
    {"CSL-Wired",
     {B(7), B(4), B(5), None, None, Skip, None, None, Skip, B(6), None, None, None, None},
     {1, 0, 3, 2},
     true,
     PadType::KeepInverted},
    {"CSL-Wireless",
     {A(5), B(4), B(5), A(2), None, Skip, None, AI(6), A(7), None, B(2), B(1), B(0), B(3)},
     {1, 0, 4, 3},
     false,
     PadType::OnlyResetInverted},
    {"Logitech-F710",
     {A(5), B(4), B(5), A(2), None, Skip, None, AI(6), A(7), None, B(3), B(1), B(0), B(2)},
     {1, 0, 4, 3},
     false,
     PadType::OnlyResetInverted},
    {"8BitDo",
     {A(5), B(6), B(7), A(4), B(2), B(5), None, AI(6), A(7), None, B(0), B(1), B(4), B(3)},
     {1, 0, 3, 2},
     false,
     PadType::OnlyResetInverted},
    {"Tamsk",
     {None, None, None, B(0), Skip, Skip, B(1), None, None, None, None, None, None, None},
     {0, 1, -1, -1},
     false,
     PadType::ClearInverted},
};

} // namespace

// Defaults are restored first, and a failed attribute query leaves its variable unchanged, so
// missing attributes fall back to them. A null element is treated like a missing "Config": an
// error is logged and the CSL-Wired pad is loaded. The result is true on every path, so it does
// not tell whether a pad was found.
bool Joystick::FromXml(tinyxml2::XMLElement const* element) {
    Log::addSeparatorInfo("Joystick");
    Log::addInfo("Joystick: reading config from project file:");
    type = "CSL-Wired";
    BiasPercent = 5.0;
    DOutChannel = 20;
    DOutChannel2 = 22;
    DOutChannelInv = 21;
    DebugTrace = false;
    tinyxml2::XMLElement const* config = element != nullptr ? element->FirstChildElement("Config") : nullptr;
    if (config != nullptr) {
        if (char const* text = config->Attribute("Type")) {
            type = text;
        }
        config->QueryBoolAttribute("DebugTrace", &DebugTrace);
        config->QueryIntAttribute("DOutChannel", &DOutChannel);
        config->QueryIntAttribute("DOutChannel2", &DOutChannel2);
        config->QueryIntAttribute("DOutChannelInv", &DOutChannelInv);
        // Read into a local so that a rejected number leaves the default in force. 0 is accepted
        // and switches the dead zone off.
        double bias = BiasPercent;
        if (config->QueryDoubleAttribute("BiasPercent", &bias) == tinyxml2::XML_SUCCESS) {
            // A dead zone outside 0 to 100 % (or not a number) would make the
            // resting sticks jog, or every jog value not a number.
            if (std::isfinite(bias) && bias >= 0.0 && bias < 100.0) {
                BiasPercent = bias;
            } else {
                Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                             "Joystick: BiasPercent %s is not a dead zone from 0 to below 100 %%, "
                                             "keeping %.1lf%%",
                                             std::string(config->Attribute("BiasPercent")), BiasPercent);
            }
        }
    } else {
        Log::addError("Joystick: line \"Config\" not found in project file!");
    }
    Log::instance()->addInternal(
        Logging::LogLevel::INFO,
        "      Basic config: type=%s Bias=%.1lf%% DOutChannel=%d DOutChannel2=%d DOutChannelInv=%d DebugTrace=%s", type,
        BiasPercent, DOutChannel, DOutChannel2, DOutChannelInv, std::string(DebugTrace ? "true" : "false"));
    // Returns before any mapping is touched. Clearing `enabled` makes later Connect calls fail but
    // does not close a connection that is already open.
    if (type == "Custom") {
        Log::addInfo("Joystick: reading custom parameter not implemented...");
        enabled = false;
        return true;
    }
    // A type that matches no row leaves the mappings and `enabled` as they were.
    for (PadType const& pad : PadTypes) {
        if (type != pad.name) {
            continue;
        }
        {
            std::lock_guard lock(m_StateMutex);
            for (int b = 0; b < 14; ++b) {
                Source const& source = pad.buttons[b];
                if (source.read == NotWritten) {
                    continue;
                }
                m_ButtonMap[b] = static_cast<int16_t>(source.physical);
                // The conveyor buttons take only the physical number from the table; whether they
                // are read as axes stays as MapButton last set it, or plain if it was not called
                // for them.
                bool const keepAxisBit = b == ConveyorForward || b == ConveyorBackward ||
                                         (b == StartStop && pad.keepAxisBitOf8);
                if (!keepAxisBit) {
                    m_ButtonIsAxis[b] = source.read != Plain;
                }
            }
            if (pad.inverted == PadType::OnlyResetInverted) {
                m_ButtonInverted.reset();
                m_ButtonInverted[ResetEnable] = true;
            } else if (pad.inverted == PadType::ClearInverted) {
                m_ButtonInverted.reset();
            }
            for (int k = 0; k < 4; ++k) {
                m_AxisMap[k] = static_cast<int16_t>(pad.axes[k]);
                // Sticks 0 and 2 are reversed for every pad; Evaluate applies the sign after the
                // dead zone.
                m_AxisInverted[k] = k == 0 || k == 2;
            }
        }
        enabled = true;
        Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: %s parameter loaded.", std::string(pad.name));
        break;
    }
    return true;
}

// FromXml does not reset these two, unlike the other output channels. Leaving either at -1
// disables both conveyor buttons.
void Joystick::SetConveyourDouts(int forward, int backward) {
    conveyorForward = forward;
    conveyorBackward = backward;
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Joystick: Set Conveyor Douts: Forward=%d , Backward=%d",
                                 forward, backward);
}

} // namespace Tarvik::PkgJoystick
