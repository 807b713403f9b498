// Details the axis modules send on the third identifier of their block: the
// advanced error bits and the position of the absolute encoder.

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/bvk/BvkFrames.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <exception>

namespace Tarvik::Hardware {

namespace {

using Logging::LogLevel;

// One reportable bit: `byte` indexes the frame data, `bit` counts from the least significant one,
// and `line` is the log format.
struct ErrorBit {
    int byte;
    int bit;
    char const* line;
};

// Covers bytes 1 to 4 of the message. A bit without an entry here is stored but not logged. Each
// line must take the axis number and then the byte's value, in the order ParseAdvancedErrorInfo
// passes them.
constexpr ErrorBit ErrorBits[] = {
    {1, 0, "Extended motor error on axis %d (0x%02X): Motor not connected"},
    {1, 1, "Extended motor error on axis %d (0x%02X): Over current in single phase"},
    {1, 2, "Extended motor error on axis %d (0x%02X): Over current in RMS"},
    {2, 0, "Extended ADC error on axis %d (0x%02X): ADC offset"},
    {3, 0, "Extended encoder V2 error on axis %d (0x%02X): Check sum error (COM error)"},
    {3, 1, "Extended encoder V2 error on axis %d (0x%02X): Absolute encoder out of range"},
    {3, 2, "Extended encoder V2 error on axis %d (0x%02X): Absolute encoder calibration logic error"},
    {3, 3, "Extended encoder V2 error on axis %d (0x%02X): Absolute encoder calibration is corrupt"},
    {3, 6, "Extended encoder V2 error on axis %d (0x%02X): Absolute encoder contact A failed"},
    {3, 7, "Extended encoder V2 error on axis %d (0x%02X): Absolute encoder contact B failed"},
    {4, 0, "Extended control error on axis %d (0x%02X): Max velocity exceeded"},
    {4, 1, "Extended control error on axis %d (0x%02X): Could not read all parameters"},
    {4, 2, "Extended control error on axis %d (0x%02X): Could not reach alignment current"},
    {4, 3, "Extended control error on axis %d (0x%02X): No free rotation after alignment"},
};

// Bit 0 of the V3 encoder bytes reports a working communication: its error
// is the bit going away.
constexpr char const* EncoderV3Endings[8] = {
    "Communication error",
    "Analog error on nonius track",
    "Analog error on master track",
    "Communication with EEPROM not possible or faulty",
    "Checksum does not match EEPROM data",
    "Absolute position does not match counted position",
    "Not calibrated",
    "Absolute position was inconsistent during referencing or anomal error register is set",
};

constexpr unsigned MaxLoggedAxes = 16;

} // namespace

// Logs changes, not states: the frame is compared with the bytes kept from the sender's previous
// one, so an error bit that stays set is not logged again until it has been cleared in between.
void HardwareProtocolBvkCANV2::ParseAdvancedErrorInfo(CanMessage const& frame) {
    try {
        std::vector<std::shared_ptr<AxisModuleCanV2>> const axes = GetAllAxes();
        std::shared_ptr<AxisModuleCanV2> sender;
        int axisNumber = 0;
        for (std::size_t i = 0; i < axes.size(); ++i) {
            // Detail messages arrive two above the axis identifier: a frame on 0x12 belongs to the
            // axis with identifier 0x10. Empty entries are skipped but still counted, so the
            // logged number is the list position plus one.
            if (axes[i] != nullptr && axes[i]->canId.GetValue() + 2 == frame.GetId().GetValue()) {
                sender = axes[i];
                axisNumber = static_cast<int>(i) + 1;
                break;
            }
        }
        if (sender == nullptr) {
            return;
        }
        unsigned char const* const data = frame.GetData();
        std::array<uint8_t, 8>& stored = sender->extendedErrorInfo;
        for (int byte = 1; byte <= 6; ++byte) {
            uint8_t const now = data[byte];
            uint8_t const before = stored[static_cast<std::size_t>(byte)];
            if (now == before) {
                continue;
            }
            // With 0x01 before and 0x05 now, only bit 2 has appeared, as bit 0 was set already.
            // The log line shows the whole new byte, 0x05.
            auto const appeared = [&](int bit) { return (now & (1u << bit)) != 0 && (before & (1u << bit)) == 0; };
            if (byte <= 4) {
                for (ErrorBit const& entry : ErrorBits) {
                    if (entry.byte == byte && appeared(entry.bit)) {
                        Log::instance()->addInternal(LogLevel::ERROR, entry.line, axisNumber,
                                                     static_cast<unsigned>(now));
                    }
                }
                continue;
            }
            // Bytes 5 and 6 carry the same eight bits for two encoders, so they share the endings
            // and differ only in the prefix.
            char const* const prefix = byte == 5 ? "Extended encoder V3 GEAR error on axis %d (0x%02X): "
                                                 : "Extended encoder V3 MOTOR error on axis %d (0x%02X): ";
            for (int bit = 0; bit < 8; ++bit) {
                // Bit 0 is tested the other way round from the rest. A change from 0x01 to 0x42
                // gives three lines: bit 0 has gone, bits 1 and 6 have appeared.
                bool const report = bit == 0 ? ((now & 1u) == 0 && (before & 1u) != 0) : appeared(bit);
                if (report) {
                    Log::instance()->addInternal(LogLevel::ERROR, std::string(prefix) + EncoderV3Endings[bit],
                                                 axisNumber, static_cast<unsigned>(now));
                }
            }
        }
        // Stored only after the loop, because each comparison needs the previous bytes. Bytes 0
        // and 7 are copied along but are not compared.
        std::copy(data, data + 8, stored.begin());
    } catch (...) {
        // An unreadable detail message must not disturb the reading thread.
    }
}

// Works only while logAbsEnc is set; otherwise the frame leaves the axis's encoder position
// untouched. A frame updates the axis it came from, and the first axis's frame also triggers the
// output. A line therefore joins that axis's new value with the latest ones stored for the others.
void HardwareProtocolBvkCANV2::ParseAbsEncInfo(CanMessage const& frame) {
    if (!logAbsEnc) {
        return;
    }
    try {
        std::vector<std::shared_ptr<AxisModuleCanV2>> const axes = GetAllAxes();
        if (axes.empty()) {
            return;
        }
        unsigned char const* const data = frame.GetData();
        for (std::size_t i = 0; i < axes.size(); ++i) {
            auto const& axis = axes[i];
            if (axis == nullptr || axis->canId.GetValue() + 2 != frame.GetId().GetValue()) {
                continue;
            }
            if (data[3] == 0x7E) {
                // The value read from byte 4 onward is in hundredths: 9000 gives 90.0.
                axis->absoluteEncoderPosition = Bvk::GetBE32(&data[4]) / 100.0;
            } else {
                Log::instance()->addInternal(
                    LogLevel::ERROR,
                    "BvkCANv2: AbsEnc Joint %d: Received SPI message code 0x%X not equal to 0x7E! Message not valid!",
                    static_cast<int>(i) + 1, static_cast<unsigned>(data[3]));
                // The previous position is dropped as well, so the axis shows 0.0 until a valid
                // message arrives. If it is the first axis, the line for all axes is still written
                // below.
                axis->absoluteEncoderPosition = 0.0;
            }
            if (i != 0) {
                continue;
            }
            // The first axis's message writes one line for all axes. Lines
            // hold at most 16 axes.
            std::size_t const count = std::min<std::size_t>(axes.size(), MaxLoggedAxes);
            std::vector<double> motor(count), absolute(count), delta(count);
            for (std::size_t j = 0; j < count; ++j) {
                double const p = axes[j]->actualPosition;
                double const s = axes[j]->gearScale;
                double const z = axes[j]->gearZero;
                // A negative gear scale flips the sign of the whole sum. With position 10 and zero
                // 100, a scale of 50 gives 10 + 2 = 12, and a scale of -50 gives -10 + 2 = -8.
                motor[j] = s > 0.0 ? p + z / s : -p - z / s;
                absolute[j] = axes[j]->absoluteEncoderPosition;
                delta[j] = absolute[j] - motor[j];
            }
            // The debug line has fixed fields for six positions and six differences. Fields
            // without an axis show 0, and axes after the sixth appear only in the file.
            double a[6]{}, d[6]{};
            for (std::size_t j = 0; j < 6 && j < count; ++j) {
                a[j] = absolute[j];
                d[j] = delta[j];
            }
            Log::instance()->addInternal(LogLevel::DEBUG,
                                         "BvkCANv2 AbsEncPos: %4.2lf %4.2lf %4.2lf %4.2lf %4.2lf %4.2lf -§§- %4.2lf "
                                         "%4.2lf %4.2lf %4.2lf %4.2lf %4.2lf",
                                         a[0], a[1], a[2], a[3], a[4], a[5], d[0], d[1], d[2], d[3], d[4], d[5]);
            int64_t const now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                                    std::chrono::system_clock::now().time_since_epoch())
                                    .count();
            // Starts the line with the seconds since connectionTime, which must therefore hold
            // nanoseconds of the system clock too: a difference of 2,500,000,000 prints as 2.5000.
            std::string line = StringUtils::Format("%4.4f; ", static_cast<double>(now - connectionTime) / 1e9);
            for (std::size_t j = 0; j < count; ++j) {
                line += StringUtils::Format("%lf; %lf; %lf; ", motor[j], absolute[j], delta[j]);
            }
            line += "\n";
            // Opened for appending and closed again for each line, so no handle is held between
            // messages. If the file cannot be opened, the line is left out and parsing goes on.
            if (std::FILE* file = std::fopen(absEncLogPath.c_str(), "a")) {
                std::fputs(line.c_str(), file);
                std::fflush(file);
                std::fclose(file);
            }
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(LogLevel::ERROR,
                                     "BvkCANv2: Exception while parsing absolute encoder info from message %s: %s",
                                     frame.ToString(), std::string(e.what()));
    }
}

} // namespace Tarvik::Hardware
