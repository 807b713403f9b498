// The receive path: every frame the CAN interface reads comes here on its
// reading thread. The cyclic replies are left to the control cycle; this
// handles the foreign-master check and the event-like messages.

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/bvk/BvkCyclicFrames.h"
#include "hardware/bvk/BvkFrames.h"

#include <chrono>
#include <exception>
#include <shared_mutex>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// Minimum time between two log lines for event 0x7B from the same identifier, see
// HandleErrorEvent.
constexpr std::chrono::seconds NoCurrentLogPeriod{30};
// Length of a series of equal unknown events, counted from the first frame of the series and not
// from the latest one.
constexpr std::chrono::seconds UnknownSeriesLength{10};

// Axis number of the event lines: the block's base identifier / 16, with
// the external axes' blocks 0x18 ... 0x48 and 0x58 mapped to their joints.
int AxisNumber(int id) {
    // Examples: 0x12 has base 0x10 and gives 1; 0x1A has base 0x18 and gives 7. Without the listed
    // cases 0x18 would also give 1 by division, and its log lines could not be told from those of
    // the axis at 0x10.
    int const base = id & ~0x3;
    switch (base) {
    case 0x18:
        return 7;
    case 0x28:
        return 8;
    case 0x38:
        return 9;
    case 0x48:
        return 10;
    case 0x58:
        return 6;
    default:
        return base / 16;
    }
}

// Thins out repetitions in three steps: every one up to 9, then each tenth, then each hundredth.
// The first event of a series is logged by LogUnknownEvent itself with count 1, so 250 equal
// events give 20 lines: counts 1 to 9, 10 to 90 in tens, 100 and 200.
bool ShowRepetition(uint32_t count) {
    if (count <= 9) {
        return true;
    }
    if (count <= 99) {
        return count % 10 == 0;
    }
    return count % 100 == 0;
}

int64_t Nanos(std::chrono::steady_clock::time_point time) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(time.time_since_epoch()).count();
}

} // namespace

// Dispatches on the first data byte and returns true for every frame it gets through, including
// those that no case handles. Only an exception gives false. The waiting loops in
// SetReferencingOffset and GetReferencingOffsets depend on it: they send a request and then poll
// the axis fields that are written here on the reading thread.
bool HardwareProtocolBvkCANV2::ReceiveCallback(CanMessage const& frame) {
    uint8_t const first = frame[0];
    // These frames are checked before the dispatch, so the operating mode has already changed when
    // the rest of the frame is handled. CheckForeignMaster catches its own exceptions and cannot
    // keep the frame from being dispatched.
    if (first == 0x14 || first == 0xBB || first == 0xFE) {
        CheckForeignMaster(frame);
    }
    try {
        unsigned char const* const d = frame.GetData();
        switch (first) {
        case 0x01:
            if (d[1] == 0x02 && d[2] == 0x03 && d[3] == 0x04) {
                ParseStartUpMessage(frame);
            }
            break;
        // Acknowledges a parameter write. The exchange succeeds only from ParameterWriteSent, so a
        // late or repeated acknowledgement cannot turn a failure that is already recorded into a
        // success.
        case 0x06:
            if (d[1] == 0x00 && d[2] == 0x00 && d[3] == 0x68) {
                if (auto const axis = GetAxisByMessageID(frame.GetId())) {
                    int32_t expected = AxisModuleCanV2::ParameterWriteSent;
                    axis->parameterWriteState.compare_exchange_strong(expected,
                                                                      AxisModuleCanV2::ParameterWriteAcknowledged);
                }
            }
            break;
        // One first byte carries two kinds of message: answers to a parameter write and error
        // events. 07 00 00 AA and 07 00 00 68 report a refused write, 07 00 00 67 is ignored, and
        // other frames with a zero third byte, such as 07 00 00 72, go to HandleErrorEvent. A
        // non-zero third byte drops the frame.
        case 0x07:
            if (d[2] != 0x00) {
                break;
            }
            if (d[1] == 0x00 && (d[3] == 0xAA || d[3] == 0x68)) {
                auto const axis = GetAxisByMessageID(frame.GetId());
                // A refusal counts only while a write is outstanding and only if it belongs to
                // that write: byte 5 is 0x94, or bytes 5 and 6 repeat the address stored in the
                // axis. Otherwise the answer to another write could end this one.
                if (axis != nullptr && axis->parameterWriteState.load() == AxisModuleCanV2::ParameterWriteSent &&
                    (d[5] == 0x94 ||
                     (d[5] == axis->parameterAddress[0].load() && d[6] == axis->parameterAddress[1].load()))) {
                    axis->parameterWriteState = d[3] == 0xAA ? AxisModuleCanV2::ParameterWriteNotUnlocked
                                                             : AxisModuleCanV2::ParameterWriteFailed;
                }
            } else if (d[1] == 0x00 && d[3] == 0x67) {
                // acknowledged elsewhere; nothing to report
            } else {
                HandleErrorEvent(frame);
            }
            break;
        case 0x12:
            // The base module is addressed by exact identifier, here its own plus 3 and for the
            // error bits under 0xE1 its own plus 2. The local shared pointer keeps the object
            // alive even if InitBase replaces the base module meanwhile.
            if (auto const base = GetBaseModule(); base != nullptr && frame.GetId().GetValue() == base->canId + 3) {
                if (d[1] == 0x99) {
                    // The raw words are integers in thousandths and hundredths: 24000 becomes 24.0
                    // for the voltage and 3550 becomes 35.5 for the temperature.
                    base->SetBaseMotorBusVoltage(Bvk::ReadUInt16(&d[2]) * 0.001);
                    base->SetBaseTemperature(Bvk::ReadUInt16(&d[6]) * 0.01);
                } else if (d[1] == 0xAA) {
                    base->SetBaseMotorCurrentMax(Bvk::ReadUInt16(&d[2]));
                    base->SetBaseDIOCurrentMax(Bvk::ReadUInt16(&d[4]));
                    base->SetBaseInputCurrentMax(Bvk::ReadUInt16(&d[6]));
                }
            }
            break;
        // Offset reply in the form used by CANV2 modules; the CANV3 form arrives under 0x96 below.
        // Storing the value ends the wait in the referencing code. The log line is written even if
        // no axis has this identifier.
        case 0x63: {
            int32_t const offset = Bvk::ReadInt32(&d[1]);
            // The word is read unsigned and has to be narrowed to int16_t to recover the sign:
            // 0xFF9C is 65436 as read and -100 after the cast.
            int const speed = static_cast<int16_t>(Bvk::ReadUInt16(&d[6]));
            if (auto const axis = GetAxisByMessageID(frame.GetId())) {
                axis->SetReferencingOffset(offset);
            }
            Log::instance()->addInternal(
                LogLevel::INFO, "BvkCANv2: Got referencing offset %d and referencing speed %d for axis with ID %s",
                offset, speed, frame.GetId().ToString());
            break;
        }
        // Reply to a parameter read, with the address in bytes 1 and 2. Address 2, 2 is the
        // referencing offset and is stored whoever asked for it. Independently of that, a reply
        // whose address equals the one noted in the axis marks the pending read as answered, so
        // one frame can do both.
        case 0x96: {
            auto const axis = GetAxisByMessageID(frame.GetId());
            if (d[1] == 0x02 && d[2] == 0x02) {
                int32_t const offset = Bvk::ReadInt32(&d[3]);
                if (axis != nullptr) {
                    axis->SetReferencingOffset(offset);
                }
                Log::instance()->addInternal(LogLevel::INFO, "BvkCANv2: Got referencing offset %d for axis with ID %s",
                                             offset, frame.GetId().ToString());
            }
            if (axis != nullptr && d[1] == axis->parameterAddress[0].load() &&
                d[2] == axis->parameterAddress[1].load()) {
                axis->parameterReplyState = AxisModuleCanV2::ParameterReplyReceived;
            }
            break;
        }
        case 0xE0:
            ParseAdvancedErrorInfo(frame);
            break;
        case 0xE1:
            if (auto const base = GetBaseModule(); base != nullptr && frame.GetId().GetValue() == base->canId + 2) {
                // The setter's result decides whether to log, so that a condition the base keeps
                // reporting does not fill the log with the same line.
                if (base->SetBaseLowVoltageErrorBits(d[1])) {
                    Log::instance()->addInternal(
                        LogLevel::ERROR, "BvkCANv2: Base low voltage error bits changed: 0x%02X, %s",
                        static_cast<unsigned>(base->GetBaseLowVoltageErrorBits()), base->GetBaseLowVoltageErrorStr());
                }
                if (base->SetBaseOverCurrentErrorBits(d[2])) {
                    Log::instance()->addInternal(
                        LogLevel::ERROR, "BvkCANv2: Base over current error bits changed: 0x%02X, %s",
                        static_cast<unsigned>(base->GetBaseOverCurrentErrorBits()), base->GetBaseOverCurrentErrorStr());
                }
            }
            break;
        case 0xEF:
            ParseAbsEncInfo(frame);
            break;
        default:
            break;
        }
        // Checked by identifier after the switch, so a shutdown frame is recognised whatever its
        // first byte is, and also when one of the cases has already handled it.
        if (frame.GetId().GetValue() == Bvk::ShutdownId) {
            HandleShutdownMessage(frame);
        }
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Exception in receive callback for message %s: %s",
                                     frame.ToString(), std::string(e.what()));
        return false;
    }
}

// The modules' replies use other identifiers of their block, so a command byte received on a
// module's own identifier means that something else on the bus is sending commands. That is why
// the comparison is exact, without masking the low bits: 0x10 matches the axis at 0x10, 0x12 does
// not. Only the NORMAL mode is checked, so once the mode has changed to SERIOUS_FAIL, later frames
// return at once.
void HardwareProtocolBvkCANV2::CheckForeignMaster(CanMessage const& frame) {
    if (StateSingleton::m_Instance.opMode.load() != NORMAL) {
        return;
    }
    try {
        int const id = frame.GetId().GetValue();
        std::shared_lock<std::shared_mutex> lists(listMutex);
        auto alien = [&] {
            Log::addError("ERROR - alien CAN command detected - ABORT!");
            // The reason is set before the mode, so that whoever notices SERIOUS_FAIL finds the
            // matching text already there.
            StateSingleton::SetSeriousFailReason("79 alien CAN msg");
            StateSingleton::m_Instance.opMode.store(SERIOUS_FAIL);
        };
        for (auto const* list : AxisLists()) {
            for (auto const& axis : *list) {
                if (axis != nullptr && axis->canId.GetValue() == id) {
                    alien();
                }
            }
        }
        for (auto const& module : digitalIOModules) {
            if (module != nullptr && module->canId.GetValue() == id) {
                alien();
            }
        }
    } catch (std::exception const&) {
        // The check ends; the frame is still dispatched.
    }
}

// Turns an event code into a log line. Inside the switch, return means the event has been
// reported, while break leads to LogUnknownEvent at the end. A new case must therefore return
// after logging, or the event is logged twice.
void HardwareProtocolBvkCANV2::HandleErrorEvent(CanMessage const& frame) {
    unsigned char const* const d = frame.GetData();
    int const id = frame.GetId().GetValue();
    auto const axis = GetAxisByCANID(CanId(static_cast<unsigned>(id & ~0x3)));
    // Several codes have a different meaning for each protocol version: 0x72 is low voltage for
    // CANV2 but motor temperature for CANV3. If no axis has the identifier, the CANV2 meaning is
    // used.
    bool const v2 = axis == nullptr || axis->protocolVersion == CANV2;
    int const axisNumber = AxisNumber(id);
    uint8_t const code = d[3];
    int const word1 = Bvk::ReadUInt16(&d[4]);
    int const word2 = Bvk::ReadUInt16(&d[6]);
    std::string const idText = frame.GetId().ToString();
    // Both helpers pass the same four arguments, so each format needs %s for the identifier, then
    // three integer conversions for the axis number and the two words, in this order.
    auto error = [&](char const* format) {
        Log::instance()->addInternal(LogLevel::ERROR, std::string("BvkCANv2: ") + format, idText, axisNumber, word1,
                                     word2);
    };
    auto warn = [&](char const* format) {
        Log::instance()->addInternal(LogLevel::WARN, std::string("BvkCANv2: ") + format, idText, axisNumber, word1,
                                     word2);
    };

    switch (code) {
    case 0x70:
        error("I2T event on ID %s (axis %d)! actIntegrator: %d - Max: %d");
        return;
    case 0x71:
        if (v2) {
            break;
        }
        error("Overtemperature board (0x71) on ID %s (axis %d)! acttemp : %d - Max: %d");
        return;
    case 0x72:
        error(v2 ? "Low voltage on ID %s (axis %d)! actSupplyVoltage : %d - VoltageMin: %d"
                 : "TempMotor on ID %s (axis %d)! acttemp : %d - Max: %d");
        return;
    case 0x73:
        error(v2 ? "Overtemperature board (0x73) on ID %s (axis %d)! acttemp : %d - Max: %d"
                 : "Supply voltage error on ID %s (axis %d)! actSupplyVoltage : %d - VoltageMin: %d");
        return;
    case 0x74:
        error(v2 ? "Overtemperature board (0x74) on ID %s (axis %d)! acttemp : %d - Max: %d"
                 : "Velocity error on ID %s (axis %d)! actVel  : %d - MaxVel: %d");
        return;
    case 0x75:
        error(v2 ? "Overtemperature stepper controller on ID %s (axis %d)! word1: %d - word2: %d"
                 : "Overcurrent event on ID %s (axis %d)! MeasuredCurrent: %d mA - AllowedCurrent: %d mA");
        return;
    case 0x76:
        error("Communication watch dog timer event on ID %s (axis %d)! 0: %d - 0: %d");
        return;
    case 0x77:
        error("Position lag on ID %s (axis %d)! actPos : %d - cmdPos: %d");
        return;
    case 0x78:
        error("Encoder error on ID %s (axis %d)! actPass : %d - 0x7E: %d");
        return;
    case 0x79:
        error("Driver low align error on ID %s (axis %d)! actCurrent : %d - threshold: %d");
        return;
    case 0x7A:
        // This code uses bytes 4 and 5 separately instead of the combined words, so it cannot go
        // through the error helper. Byte 4 selects the message, and for 0x23 byte 5 is the init
        // state.
        if (d[4] == 0x23) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: Alignment failed on ID %s (axis %d) due to missing current or "
                                         "current sensors not init'd! Init state: %d",
                                         idText, axisNumber, static_cast<int>(d[5]));
        } else {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: Alignment failed on ID %s (axis %d)! word1: %d - word2: %d", idText,
                                         axisNumber, static_cast<int>(d[4]), static_cast<int>(d[5]));
        }
        return;
    case 0x7B: {
        auto const now = Now();
        auto const found = m_NoCurrentLogTime.find(id);
        // The time is kept for each full identifier and renewed only when a line is written. With
        // an event every 10 s the lines come at 0 s and 40 s, because at 30 s the difference is
        // not yet greater than the period.
        if (found == m_NoCurrentLogTime.end() || now - found->second > NoCurrentLogPeriod) {
            m_NoCurrentLogTime[id] = now;
            error("No current (EStop?) on ID %s (axis %d)! actCurrent : %d - threshold: %d");
        }
        return;
    }
    case 0x80:
        if (v2) {
            error("Encoder stall on ID %s (axis %d)! actPass : %d - 0x7E: %d");
        } else if (word1 == 1) {
            warn("Collision during free rotation check (positive dir) on ID %s (axis %d)! word1: %d position diff: "
                 "%d");
        } else if (word1 == 2) {
            warn("Collision during free rotation check (negative dir) on ID %s (axis %d)! word1: %d position diff: "
                 "%d");
        } else if (word1 == 3) {
            error("Collision during free rotation check (positive dir) on ID %s (axis %d)! word1: %d collision "
                  "count: %d");
        } else {
            Log::instance()->addInternal(LogLevel::ERROR, "BvkCANv2: Position lag! actual: %d max: %d", word1, word2);
        }
        return;
    case 0x81:
        // Only known combinations of the two words are reported as text. Word 1 of 0x10 with word
        // 2 of 2 picks the second entry of the table below, and the range check on word 2 keeps
        // that index between 0 and 2. Other combinations are logged as unknown.
        if (word1 == 0 && word2 == 0x0F01) {
            error("Not ready in InitReferencing on ID %s (axis %d)! word1: 0x%02x word2 0x%04x");
            return;
        }
        if (word1 == 0x10 && word2 >= 1 && word2 <= 3) {
            static char const* const modes[] = {
                "Referencing aborted in mode 01 Straight on ID %s (axis %d)! word1: 0x%02x word2 0x%02x",
                "Referencing aborted in mode 02 Sinus on ID %s (axis %d)! word1: 0x%02x word2 0x%02x",
                "Referencing aborted in mode 03 HalfDisc on ID %s (axis %d)! word1: 0x%02x word2 0x%02x",
            };
            error(modes[word2 - 1]);
            return;
        }
        if (word1 == 0x12 && word2 == 0x12) {
            error("Referencing aborted in DoReferencing on ID %s (axis %d)! word1: 0x%02x word2 0x%02x");
            return;
        }
        break;
    default:
        break;
    }
    LogUnknownEvent(frame, axisNumber);
}

// Keeps one record for each identifier, so different modules do not suppress each other's
// messages. A frame continues the series if the code is the same and the series began less than 10
// s ago; the two words may differ. Another code or an expired series overwrites the record and is
// logged in full.
void HardwareProtocolBvkCANV2::LogUnknownEvent(CanMessage const& frame, int axisNumber) {
    unsigned char const* const d = frame.GetData();
    uint8_t const code = d[3];
    uint16_t const word1 = Bvk::ReadUInt16(&d[4]);
    uint16_t const word2 = Bvk::ReadUInt16(&d[6]);
    int64_t const stamp = Nanos(frame.GetTimeStamp());
    LastUnknownErrorData& record = m_UnknownErrors[frame.GetId().GetValue()];
    auto const series = std::chrono::duration_cast<std::chrono::nanoseconds>(UnknownSeriesLength).count();
    // firstTime is not moved forward by repetitions. A module that sends the same event without a
    // break therefore starts a new series, with a full log line, about every 10 s.
    if (record.code == code && stamp - record.firstTime < series) {
        ++record.count;
        if (ShowRepetition(record.count)) {
            Log::instance()->addInternal(LogLevel::ERROR,
                                         "BvkCANv2: unknown error message 0x%02X from ID %s (axis %d)! word1: %d - "
                                         "word2: %d (repeated %d times, omitting further messages)",
                                         static_cast<unsigned>(code), frame.GetId().ToString(), axisNumber,
                                         static_cast<int>(word1), static_cast<int>(word2),
                                         static_cast<int>(record.count));
        }
        return;
    }
    record.code = code;
    record.word1 = word1;
    record.word2 = word2;
    record.firstTime = stamp;
    record.count = 1;
    Log::instance()->addInternal(LogLevel::ERROR,
                                 "BvkCANv2: unknown error message 0x%02X from ID %s (axis %d)! word1: %d - word2: %d",
                                 static_cast<unsigned>(code), frame.GetId().ToString(), axisNumber,
                                 static_cast<int>(word1), static_cast<int>(word2));
}

} // namespace Tarvik::Hardware
