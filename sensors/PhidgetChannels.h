#pragma once
// The channels of Phidgets devices (current input, voltage input, graphic
// LCD) as the Phidget sensors use them. The library behind them is chosen at
// build time; this build has none, so its channels never attach and say why.

#include <chrono>
#include <functional>
#include <memory>
#include <string>

namespace Tarvik::Sensors::Phidget {

// 0 is success; any other value is the failing step's code.
using ReturnCode = int;
constexpr ReturnCode Ok = 0;
// This build cannot reach Phidgets devices.
constexpr ReturnCode NotAvailable = 0x7fff;

// The LCD font of 6 x 12 pixels.
constexpr int Font6x12 = 5;

// How long an open waits for the device to attach.
constexpr std::chrono::milliseconds AttachTimeout{5000};

class IChannel {
public:
    virtual ~IChannel() = default;
    virtual ReturnCode SetHubPort(int port) = 0;
    virtual ReturnCode SetDeviceSerialNumber(int serialNumber) = 0;
    // Opens the channel and waits until the device attached or the time-out passed.
    virtual ReturnCode OpenWaitForAttachment(std::chrono::milliseconds timeout) = 0;
    // After Close returns, no change handler of the channel runs any more.
    virtual ReturnCode Close() = 0;
};

// A current or voltage input that reports each change of its value.
class IValueInput : public IChannel {
public:
    using ChangeHandler = std::function<void(double)>;
    // Installed before opening; runs on the library's own threads.
    virtual ReturnCode SetOnChangeHandler(ChangeHandler handler) = 0;
};

class ILcd : public IChannel {
public:
    virtual ReturnCode SetContrast(double contrast) = 0;
    virtual ReturnCode SetAutoFlush(bool on) = 0;
    virtual ReturnCode SetBacklight(double level) = 0;
    virtual ReturnCode WriteText(int font, int x, int y, std::string const& text) = 0;
    virtual ReturnCode Flush() = 0;
};

// Creates channel handles; nothing is opened.
class ILibrary {
public:
    virtual ~ILibrary() = default;
    virtual ReturnCode CreateCurrentInput(std::unique_ptr<IValueInput>& out) = 0;
    virtual ReturnCode CreateVoltageInput(std::unique_ptr<IValueInput>& out) = 0;
    virtual ReturnCode CreateLcd(std::unique_ptr<ILcd>& out) = 0;
};

// Opens the channel on the given hub port of the given hub when both are
// configured (not negative), else on the first matching device found.
ReturnCode OpenAddressed(IChannel& channel, int hubSerial, int hubPort);

// The library of this build. Without libphidget22 its handles are created,
// but every open fails with NotAvailable and logs that no device can attach.
std::shared_ptr<ILibrary> DefaultLibrary();

} // namespace Tarvik::Sensors::Phidget
