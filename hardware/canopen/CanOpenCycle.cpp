// The cyclic side of the CANopen protocol: set-points, outputs and polls of
// one control cycle, SYNC, the receive path and the values handed upward.

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "foundation/Timer.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateCANopenLegacy.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;
using Legacy = Status::HardwareStateCANopenLegacy;

// Each control cycle, SetJoints judges which nodes are still heard, decides whether the axes may
// move, sends set-points and outputs, and spreads slower polls over later cycles. Answers take the
// opposite way: ReceiveCallback sorts frames by id, hands them to the SDO or PDO parser and stamps
// the module, and the getters read those cached values. The protocol mutex guards the exchange and
// is only tried by SetJoints and SendSync, so a long command costs them a turn instead of blocking
// them. The list mutex guards the module lists.
constexpr auto AnswerTimeout = std::chrono::nanoseconds(2000000000);
// One nanosecond below two seconds, so that the comparison "age greater than this" already holds
// at exactly two seconds.
constexpr auto FreshFrameAge = std::chrono::nanoseconds(1999999999);
// A node whose last frame is older than SilentFrameAge while more than
// MissedExchangeLimit exchanges ran since is silent: both, so that neither a
// few late frames nor a pause of the exchanges (a long command holding the
// protocol lock) count as a loss.
constexpr auto SilentFrameAge = std::chrono::milliseconds(250);
constexpr int32_t MissedExchangeLimit = 10;
// The bus is closed when the counter exceeds this, that is in the 101st overdue cycle since the
// last accepted frame.
constexpr int StaleCycleLimit = 100;
// IO node k owns the ten slots from 20 + 10 * k, so the second node starts at slot 30. Slots 0 to
// 19 belong to none of these nodes.
constexpr int DioSlotFirst = 20;
constexpr int DioSlotsPerNode = 10;

} // namespace

void HardwareProtocolCANopen::WaitCycleGap() const {
    if (gapMS > 0.0f) {
        // A busy wait with microsecond resolution: a gap of 0.5 ms gives 500. The calling thread
        // and the locks it holds stay occupied meanwhile.
        waitMicrosBusy(static_cast<uint32_t>(gapMS * 1000.0f));
    }
}

void HardwareProtocolCANopen::SendPositionSetPoint(std::shared_ptr<AxisModuleCanOpen> const& axis, double counts) {
    CanId const id = axis->canId;
    int32_t const value = HardwareProtocolCANopenPDO::ToInt32(counts);
    // The drive's profile decides the hand-over. In the profiles not listed nothing is sent, and
    // SetJoints handles the velocity profiles itself.
    switch (axis->targetProfile.load()) {
    case AxisModuleCanOpen::Position:
        if (usePDOs) {
            m_PDO.SendPosPDO(axis, counts);
        } else {
            // The drive takes a new target on the rising edge of bit 4, so the bit is cleared, the
            // target written and the bit set again. Bit 8, the halt, is cleared as well. A control
            // word of 0x001F goes out as 0x000F and then 0x001F.
            uint16_t word = static_cast<uint16_t>(axis->controlword & ~0x0110u);
            SendControlWord(axis, word);
            m_SDO.SendSDO(id, 0x607A, 0, static_cast<uint32_t>(value));
            Sleep(1);
            SendControlWord(axis, word | 0x0010u);
        }
        break;
    case AxisModuleCanOpen::IPO: {
        // The word is read once and kept, so that the sends below build on the same starting
        // value.
        uint16_t const control = axis->controlword;
        // Interpolation runs when the drive reports it in status bit 12, bit 4 of the control word
        // enables it and the halt bit is clear. Then the new point alone is enough.
        bool const running = (axis->statusword & 0x1000u) != 0 && (control & 0x0010u) != 0 && (control & 0x0100u) == 0;
        if (!running) {
            SendControlWord(axis, control & ~0x0110u);
        }
        if (usePDOs) {
            m_PDO.SendPosPDO(axis, counts);
        } else {
            m_SDO.SendSDO(id, 0x60C1, 1, static_cast<uint32_t>(value));
        }
        // Interpolation is enabled after the first point has been sent, with time to take it in;
        // enabling it earlier would start from an old point.
        if (!running) {
            Sleep(5);
            SendControlWord(axis, (control & ~0x0110u) | 0x0010u);
        }
        break;
    }
    case AxisModuleCanOpen::CSP:
        if (usePDOs) {
            m_PDO.SendPosPDO(axis, counts);
        } else {
            m_SDO.SendSDO(id, 0x607A, 0, static_cast<uint32_t>(value));
        }
        break;
    default:
        break;
    }
}

void HardwareProtocolCANopen::SetJoints(DataTypes::RobotState const& state) {
    if (!GetConnectionStatus()) {
        return;
    }
    // Connect may hold the mutex for seconds. Waiting would stall the control cycle, so this
    // exchange is dropped and counted.
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        ++skippedExchanges;
        return;
    }
    std::shared_lock lists(listMutex);
    std::size_t const robotCount = robotAxes.size();
    std::size_t const axisCount = robotCount + externalAxes.size();
    // Numbers the robot axes first and the external axes after them: with six robot axes, j = 7 is
    // externalAxes[1]. The returned reference is valid while the list lock is held.
    auto const axisAt = [&](std::size_t j) -> std::shared_ptr<AxisModuleCanOpen> const& {
        return j < robotCount ? robotAxes[j] : externalAxes[j - robotCount];
    };
    SteadyClock::time_point const now = Now();
    bool const connected = m_Interface->IsConnected();

    // A node whose frames stopped shows as dead, so that set-points stop.
    bool const pdo = usePDOs;
    // Judges one module by its newest frame and marks it dead when silent. With PDOs that is the
    // frame with id 0x180 + node from the interface's table; without them it is the stamp
    // ReceiveCallback left.
    auto const checkFresh = [&](CanOpenModule& module, HardwareModule& hardware) -> bool {
        SteadyClock::time_point stamp{};
        bool seen = false;
        if (pdo) {
            CanMessage frame;
            int const id = 0x180 + module.canId.GetValue();
            if (id >= 0 && id < static_cast<int>(CANInterface::MAX_TABLE_ID) &&
                m_Interface->GetLastMessage(CanId(static_cast<unsigned>(id)), frame)) {
                stamp = frame.GetTimeStamp();
                seen = true;
            }
        } else {
            // Zero ticks mean that no frame has been accepted from this module yet.
            int64_t const ticks = module.lastFrameTime;
            seen = ticks != 0;
            stamp = SteadyClock::time_point(SteadyClock::duration(ticks));
        }
        int64_t const ticks = stamp.time_since_epoch().count();
        // A changed stamp means a new frame since the last exchange and resets the counter.
        // Otherwise it climbs to 11 and stays there, so a long silence cannot overflow it.
        if (seen && ticks != module.lastCountedFrame) {
            module.lastCountedFrame = ticks;
            module.missedExchanges = 0;
        } else if (module.missedExchanges <= MissedExchangeLimit) {
            ++module.missedExchanges;
        }
        auto const age = now - stamp;
        // At an age of 300 ms a node with 4 missed exchanges still passes, while one with 11 is
        // silent. From two seconds on the age alone decides.
        if (!seen || age > FreshFrameAge || (module.missedExchanges > MissedExchangeLimit && age > SilentFrameAge)) {
            uint32_t const word =
                connected ? Status::HardwareStateCANV2::ModuleDead : Status::HardwareStateCANV2::BusDead;
            auto const current = hardware.GetState();
            // The state is replaced only when its code differs, so a lasting silence is logged
            // once instead of in every cycle.
            if (current == nullptr || current->GetStatusCode() != Legacy(word, true).GetStatusCode()) {
                if (seen && connected) {
                    Log::instance()->addInternal(
                        LogLevel::ERROR, "CANopen: Node %s is silent, no frame for %d ms", module.canId.ToString(),
                        static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(age).count()));
                }
                hardware.SetState(std::make_shared<Legacy const>(word, true));
            }
            return false;
        }
        // A passed check does not lift a dead state set earlier; it merely leaves the state as it
        // is.
        return true;
    };
    // The joints' positions are available while every robot drive's frames
    // are fresh (a silent external drive shows as a dead module).
    bool available = connected && robotCount > 0;
    for (std::size_t j = 0; j < axisCount; ++j) {
        auto const& axis = axisAt(j);
        // checkFresh stands first in the condition on purpose: it updates counters and states, and
        // must run for external axes and axes without an address too.
        if (!checkFresh(*axis, *axis) && j < robotCount && axis->canId.GetValue() > 0) {
            available = false;
        }
    }
    positionAvailable = available;
    for (auto const& node : digitalIOModules) {
        checkFresh(*node, *node);
    }

    // This watches the bus as a whole, since a frame from any known node counts. Time and number
    // of cycles must both run out, so a mere pause of the cycle does not close the bus.
    if (now - LastAnswer() > AnswerTimeout) {
        if (++answerTimeoutCount > StaleCycleLimit) {
            answerTimeoutCount = 0;
            Log::instance()->addInternal(LogLevel::INFO, "CANopen: Connection timed out, disconnecting");
            Disconnect();
        }
    }
    if (syncGapMS > 0.0f) {
        // Whole milliseconds are waited here: a setting of 2.7 gives 2.
        Sleep(static_cast<int>(syncGapMS));
    }
    // Without PDOs one axis is asked for its status word in each cycle, so with eight axes each
    // has its turn every eighth cycle. The index is checked before use because the lists may have
    // become shorter.
    if (!pdo && axisCount > 0) {
        if (pollAxisIndex >= axisCount) {
            pollAxisIndex = 0;
        }
        RequestStatusWord(axisAt(pollAxisIndex));
        ++pollAxisIndex;
    }
    CheckHomingFinishedLocked();

    bool ready = true;
    for (std::size_t j = 0; j < axisCount; ++j) {
        auto const& axis = axisAt(j);
        // Axes without an address are left out, so they cannot keep the others from moving.
        if (axis->canId.GetValue() <= 0) {
            continue;
        }
        // An external axis follows joint 6 + its slot (E1 joint 6), whichever other slots are configured.
        std::size_t const slot = j < robotCount ? j : 6 + static_cast<std::size_t>(ExternalSlotAt(j - robotCount));
        axis->targetPosition = slot < static_cast<std::size_t>(DataTypes::RobotState::JointCount)
                                   ? static_cast<double>(state.posJointSetPoint[slot])
                                   : 0.0;
        int32_t const profile = axis->targetProfile;
        int32_t const mode = axis->motionMode;
        // One axis that is disabled or in the wrong profile stops the set-points of all axes, so
        // that the robot does not move with part of its joints.
        if (!axis->is_enabled()) {
            ready = false;
        } else if (mode == AxisModule::MotionModePosition && profile != m_Profile) {
            ready = false;
        } else if (mode == AxisModule::MotionModeVelocity && profile != AxisModuleCanOpen::Velocity &&
                   profile != AxisModuleCanOpen::CSV) {
            ready = false;
        }
    }
    // Asked for the set-points from the measured position (after a
    // referencing run): nothing is streamed until the cycle took them.
    if (setPointsFromPosition.load()) {
        ready = false;
    }
    if (!ready) {
        // Position drives stand still when no new targets come, but a velocity drive keeps its
        // last speed and has to be halted explicitly.
        HaltVelocityModeJointsLocked();
    } else {
        for (std::size_t j = 0; j < axisCount; ++j) {
            auto const& axis = axisAt(j);
            if (axis->canId.GetValue() <= 0) {
                continue;
            }
            int32_t const profile = axis->targetProfile;
            // Turns the joint value into drive counts: with a scale of 100 and a zero of 500, a
            // target of 10 gives 1500.
            double const counts = std::fma(axis->targetPosition.load(), axis->gearScale.load(), axis->gearZero.load());
            if (profile == AxisModuleCanOpen::Velocity || profile == AxisModuleCanOpen::CSV) {
                // Stays zero unless the axis is external and in slot 0 to 2, so any other axis in
                // a velocity profile is told to stand still.
                double velocity = 0.0;
                int const external = j >= robotCount ? ExternalSlotAt(j - robotCount) : -1;
                if (external >= 0 && external < 3) {
                    // The limit must not be negative, because std::clamp needs its lower bound
                    // below or equal to its upper one.
                    double const limit = axis->maxVelocity;
                    double const v =
                        std::clamp(static_cast<double>(state.jointVelSetPoint[6 + external]), -limit, limit);
                    // The override is a percentage applied after the limit: a set-point of 40 with
                    // a limit of 30 and an override of 50 gives 15.
                    velocity = static_cast<double>(state.velocityOverride) * v / 100.0;
                }
                axis->targetVelocity = velocity;
                // A halt of an earlier cycle ends once the set-points flow again.
                uint16_t const control = axis->controlword;
                if ((control & 0x0100u) != 0) {
                    SendControlWord(axis, control & ~0x0100u);
                }
                if (pdo) {
                    m_PDO.SendVelPDO(axis, velocity);
                } else {
                    m_SDO.SendSDO(axis->canId, 0x60FF, 0,
                                  static_cast<uint32_t>(HardwareProtocolCANopenPDO::ToInt32(velocity)));
                }
            } else {
                SendPositionSetPoint(axis, counts);
            }
            WaitCycleGap();
        }
    }

    // Outputs are sent even when the axes are not ready, so IO keeps working while the robot
    // stands still.
    for (auto const& node : digitalIOModules) {
        if (node->canId.GetValue() <= 0) {
            continue;
        }
        int32_t const outputBlocks = node->outputBlocks;
        if (pdo) {
            if (outputBlocks >= 1) {
                m_PDO.SendDIOPDO(node);
            }
        } else {
            uint64_t const outputs = node->outputs;
            for (int32_t k = 0; k < outputBlocks && k < 8; ++k) {
                // Block k is byte k of the word and subindex k + 1. For outputs of 0x0102,
                // subindex 1 gets 0x02 and subindex 2 gets 0x01.
                m_SDO.SendSDO(node->canId, 0x6200, k + 1, static_cast<uint32_t>((outputs >> (8 * k)) & 0xFF));
            }
            int32_t const inputBlocks = node->inputBlocks;
            for (int32_t k = 0; k < inputBlocks && k < 8; ++k) {
                m_SDO.RequestSDO(node->canId, 0x6000, k + 1);
            }
        }
        WaitCycleGap();
    }
    // References from axisAt end their validity here. The polls below walk the axes through their
    // own helpers.
    lists.unlock();

    // The polls lie 20 cycles apart so that their requests do not pile up in one cycle. The
    // counter restarts after reaching 121. With PDOs most steps are empty because the mapped PDOs
    // already deliver those values.
    ++pollStep;
    switch (pollStep) {
    case 20:
        if (!pdo) {
            RequestPosition();
        }
        break;
    case 40:
        if (!pdo) {
            RequestTemperatures();
        }
        break;
    case 60:
        if (!pdo) {
            RequestCurrents();
        }
        break;
    case 80:
        RequestErrorsErrorCount();
        break;
    case 100:
        if (!pdo) {
            RequestErrorsErrorRegister();
        }
        break;
    default:
        if (pollStep > 120) {
            pollStep = 0;
            ReadVoltagePower();
        }
        break;
    }
}

void HardwareProtocolCANopen::GetJoints(DataTypes::RobotState* state) {
    std::shared_lock lists(listMutex);
    // Reads cached positions and sends nothing, so it needs the list lock but not the protocol
    // mutex.
    for (std::size_t i = 0; i < robotAxes.size() && i < 6; ++i) {
        state->posJointCurrent[i] = static_cast<float>(robotAxes[i]->actualPosition);
    }
    for (std::size_t i = 0; i < externalAxes.size(); ++i) {
        auto const& axis = externalAxes[i];
        // Uses the same slot rule as SetJoints; the two must agree, or an axis would report its
        // position under another joint.
        auto const slot = 6 + static_cast<std::size_t>(ExternalSlotAt(i));
        if (slot < DataTypes::RobotState::JointCount) {
            // An axis in velocity mode is reported at zero instead of at its running position.
            state->posJointCurrent[slot] =
                axis->motionMode == AxisModule::MotionModeVelocity ? 0.0f : static_cast<float>(axis->actualPosition);
        }
    }
}

void HardwareProtocolCANopen::SendSync() {
    // A SYNC is dropped when another thread is using the protocol. The synchronous PDOs of the
    // nodes then wait for the next one.
    std::unique_lock lock(mutex, std::try_to_lock);
    if (!lock.owns_lock() || m_Interface == nullptr) {
        return;
    }
    // SYNC is an empty frame with id 0x80. It triggers the transmit PDOs set up with types 1 and
    // 20.
    m_Interface->WriteMessage(CanId(0x80u), 0, nullptr);
}

void HardwareProtocolCANopen::SetDigitalOutputs(bool const (&outputs)[64]) {
    std::shared_lock lists(listMutex);
    for (std::size_t k = 0; k < digitalIOModules.size(); ++k) {
        uint64_t word = 0;
        int const first = DioSlotFirst + DioSlotsPerNode * static_cast<int>(k);
        // Slot 31 becomes bit 1 of the second node. The fifth node starts at slot 60 and gets four
        // slots, and nodes beyond it get a word of zero.
        for (int b = 0; b < DioSlotsPerNode && first + b < 64; ++b) {
            if (outputs[first + b]) {
                word |= 1ull << b;
            }
        }
        // The word is just stored here; SetJoints sends it with its next exchange.
        digitalIOModules[k]->outputs = word;
    }
}

void HardwareProtocolCANopen::GetDigitalInputs(bool (&inputs)[64]) const {
    // The whole array is cleared, including slots that belong to no node, so a caller with other
    // input sources must combine them afterwards.
    std::fill(std::begin(inputs), std::end(inputs), false);
    std::shared_lock lists(listMutex);
    for (std::size_t k = 0; k < digitalIOModules.size(); ++k) {
        uint64_t const word = digitalIOModules[k]->inputs;
        int const first = DioSlotFirst + DioSlotsPerNode * static_cast<int>(k);
        // Eight inputs are taken per node although ten slots are reserved, so for the first node
        // slots 28 and 29 stay false.
        for (int b = 0; b < 8 && first + b < 64; ++b) {
            inputs[first + b] = ((word >> b) & 1u) != 0;
        }
    }
}

namespace {

// The state reported for a module: a drive shown dead by the cycle stays
// dead, otherwise its state is built from what it last reported (bus dead
// while disconnected); an IO node reports its own state.
Legacy StateToReport(HardwareModule const& module, bool connected) {
    auto const current = module.GetState();
    if (auto const* axis = dynamic_cast<AxisModuleCanOpen const*>(&module)) {
        // The cached status word of a silent drive may still say enabled, so the dead state has to
        // win over it.
        if (connected && current != nullptr && current->IsModuleDead()) {
            return Legacy(current);
        }
        return Legacy(axis->actualProfile.load(), axis->statusword.load(), axis->errorRegister.load(), connected);
    }
    if (current != nullptr && dynamic_cast<Legacy const*>(current.get()) != nullptr) {
        return Legacy(current);
    }
    // A module that is not a drive and has no state of the expected type is reported dead rather
    // than left out.
    return Legacy(Status::HardwareStateCANV2::ModuleDead, true);
}

} // namespace

Status::ModuleStates HardwareProtocolCANopen::GetModuleStates() const {
    // Read once, so that all entries of one set describe the same connection state.
    bool const connected = GetConnectionStatus();
    std::shared_lock lists(listMutex);
    return CollectStates([&](HardwareModule const& module) -> Status::ModuleStates::Entry {
        return std::make_unique<Legacy>(StateToReport(module, connected));
    });
}

void HardwareProtocolCANopen::ReadModuleStates(Status::ModuleStates& into) const {
    // The states GetModuleStates gives, each made in one kept object and
    // copied into the set's entry.
    bool const connected = GetConnectionStatus();
    Legacy snapshot(0u, true);
    std::shared_lock lists(listMutex);
    CollectStatesInto(into, [&](HardwareModule const& module) -> Status::IHardwareState const* {
        // The object is overwritten for each module, so the returned pointer serves only until the
        // next call of this function.
        snapshot = StateToReport(module, connected);
        return &snapshot;
    });
}

void HardwareProtocolCANopen::RequestStatusWord() {
    for (auto const& axis : AllAxes()) {
        m_SDO.RequestSDO(axis->canId, 0x6041, 0);
        // The pause spreads the requests, so this form blocks for 3 ms per axis. The cycle uses
        // the form for one axis, which does not wait.
        Sleep(3);
    }
}

void HardwareProtocolCANopen::RequestStatusWord(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    m_SDO.RequestSDO(axis->canId, 0x6041, 0);
}

void HardwareProtocolCANopen::RequestControlWord() {
    for (auto const& axis : AllAxes()) {
        m_SDO.RequestSDO(axis->canId, 0x6040, 0);
        Sleep(3);
    }
}

void HardwareProtocolCANopen::RequestActualProfiles() {
    for (auto const& axis : AllAxes()) {
        m_SDO.RequestSDO(axis->canId, 0x6061, 0);
    }
    // One pause after all requests gives the answers time to arrive before the caller goes on.
    Sleep(5);
}

void HardwareProtocolCANopen::RequestPosition() {
    ForEachAxis([this](std::shared_ptr<AxisModuleCanOpen> const& axis) {
        RequestPosition(axis);
        WaitCycleGap();
    });
}

void HardwareProtocolCANopen::RequestPosition(std::shared_ptr<AxisModuleCanOpen> const& axis) {
    if (axis->canId.GetValue() > 0) {
        m_SDO.RequestSDO(axis->canId, 0x6064, 0);
    }
}

void HardwareProtocolCANopen::RequestTemperatures() {
    ForEachAxis([this](auto const& axis) { m_SDO.RequestSDO(axis->canId, 0x4014, 3); });
}

void HardwareProtocolCANopen::RequestCurrents() {
    ForEachAxis([this](auto const& axis) {
        bool const closedLoop = (axis->motorDriveSubmode & 1u) != 0;
        // In closed loop subindexes 1 and 2 are read, otherwise 3 and 4, matching the third PDO
        // that InitTPDOs sets up.
        m_SDO.RequestSDO(axis->canId, 0x2039, closedLoop ? 1 : 3);
        m_SDO.RequestSDO(axis->canId, 0x2039, closedLoop ? 2 : 4);
    });
}

void HardwareProtocolCANopen::RequestErrorsErrorCount() {
    // Subindex 0 of the error history 0x1003 holds the number of stored errors, not an error code.
    ForEachAxis([this](auto const& axis) { m_SDO.RequestSDO(axis->canId, 0x1003, 0); });
}

void HardwareProtocolCANopen::RequestErrorsErrorRegister() {
    ForEachAxis([this](auto const& axis) { m_SDO.RequestSDO(axis->canId, 0x1001, 0); });
}

void HardwareProtocolCANopen::ReadVoltagePower() {
    if (!usePDOs) {
        // The answers to these requests come later, so the average below may still rest on the
        // values of an earlier round.
        ForEachAxis([this](auto const& axis) { m_SDO.RequestSDO(axis->canId, 0x4014, 1); });
    }
    double sum = 0.0;
    int count = 0;
    ForEachAxis([&](auto const& axis) {
        double const volts = axis->axisSupplyVoltage;
        // Axes at or near zero have not reported a voltage and would pull the average down.
        if (volts > static_cast<double>(0.1f)) {
            sum += volts;
            ++count;
        }
    });
    // The result is in thousandths: 24.0 and 25.0 give 24500. With no reporting axis it is 0,
    // which also avoids a division by zero.
    supplyVoltage = count > 0 ? static_cast<int32_t>(sum / count * 1000.0) : 0;
}

// Returns true when the frame came from a known node. It does not take the protocol mutex, since
// Connect holds that while it sleeps for the very answers handled here.
bool HardwareProtocolCANopen::ReceiveCallback(CanMessage const& frame) {
    if (StateSingleton::m_Instance.GetSystemMode() != NORMAL) {
        return false;
    }
    int const id = frame.GetId().GetValue();
    // These ids are sent by the controlling side, so receiving one means that another master is on
    // the bus. Unless such messages are allowed, the system goes into serious failure. The frame
    // itself matches no range below and is then ignored.
    if (!allowAlienMessages) {
        char const* format = nullptr;
        if (id == 0) {
            format = "CANopen: Received alien NMT message (ID %d) - ABORT!";
        } else if (id == 0x80) {
            format = "CANopen: Received alien Sync message (ID %d) - ABORT!";
        } else if (id == 0x100) {
            format = "CANopen: Received alien TimeStamp message (ID %d) - ABORT!";
        } else if ((id >= 0x200 && id <= 0x280) || (id >= 0x300 && id <= 0x380) || (id >= 0x400 && id <= 0x480) ||
                   (id >= 0x500 && id <= 0x580) || (id >= 0x600 && id <= 0x700)) {
            format = "CANopen: Received alien PDO or SDO (ID %d) - ABORT!";
        }
        if (format != nullptr) {
            Log::instance()->addInternal(LogLevel::INFO, format, id);
            StateSingleton::SetSeriousFailReason("79 alien CAN msg");
            StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL);
        }
    }
    enum class Kind { Emergency, Tpdo, Sdo, Heartbeat };
    Kind kind;
    int base = 0;
    // Each range starts one above its base and spans 127 ids, so the node number is 1 to 127 and
    // fits the map.
    if (id >= 0x81 && id <= 0xFF) {
        kind = Kind::Emergency;
        base = 0x80;
    } else if ((id >= 0x181 && id <= 0x1FF) || (id >= 0x281 && id <= 0x2FF) || (id >= 0x381 && id <= 0x3FF) ||
               (id >= 0x481 && id <= 0x4FF)) {
        kind = Kind::Tpdo;
        // The mask removes the node number: 0x285 gives the base 0x280 and so node 5.
        base = id & 0x780;
    } else if (id >= 0x581 && id <= 0x5FF) {
        kind = Kind::Sdo;
        base = 0x580;
    } else if (id >= 0x701 && id <= 0x77F) {
        kind = Kind::Heartbeat;
        base = 0x700;
    } else {
        return false;
    }
    int const node = id - base;
    // The local pointer keeps the map alive, because module below is a reference into it.
    std::shared_ptr<NodeMap const> const map = GetIdMap();
    std::shared_ptr<CanOpenModule> const& module = (*map)[static_cast<std::size_t>(node)];
    // Frames of unknown nodes return here, before the stamps, so they do not keep the connection
    // alive.
    if (module == nullptr) {
        return false;
    }
    switch (kind) {
    case Kind::Tpdo:
        // With PDOs off the content is ignored, but the frame still counts as a sign of life
        // below.
        if (usePDOs) {
            if (auto axis = std::dynamic_pointer_cast<AxisModuleCanOpen>(module)) {
                m_PDO.ParsePDO(axis, base, frame);
            } else if (auto io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(module)) {
                m_PDO.ParseDIOPDO(io, base, frame);
            }
        }
        break;
    case Kind::Emergency:
        m_SDO.ParseEmergency(module, frame);
        // The error register is asked for at once, so the cached value follows the emergency
        // without waiting for the regular poll.
        m_SDO.RequestSDO(module->canId, 0x1001, 0);
        break;
    case Kind::Sdo:
        m_SDO.ParseSDOAnswer(module, frame);
        break;
    case Kind::Heartbeat: {
        // The lower seven bits carry the state. A boot-up message has the value 0 and is logged as
        // UNKNOWN. Heartbeats without a change produce no log line.
        uint8_t const s = static_cast<uint8_t>(frame.GetData()[0] & 0x7F);
        if (s != module->nmtState) {
            char const* const text = s == 5      ? "OPERATIONAL"
                                     : s == 0x7F ? "PRE-OPERATIONAL"
                                     : s == 4    ? "STOPPED"
                                                 : "UNKNOWN";
            Log::instance()->addInternal(LogLevel::INFO, "CANopen: Device %d changed state to %s", node, text);
            module->nmtState = s;
        }
        break;
    }
    }
    // The frame's own time is used rather than the time of handling, so that a delay in processing
    // does not make a node look fresher than it is.
    SteadyClock::rep const stamp = frame.GetTimeStamp().time_since_epoch().count();
    module->lastFrameTime = stamp;
    lastAnswerTime = stamp;
    answerTimeoutCount = 0;
    return true;
}

} // namespace Tarvik::Hardware
