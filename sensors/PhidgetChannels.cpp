#include "sensors/PhidgetChannels.h"

#include "foundation/Log.h"

namespace Tarvik::Sensors::Phidget {

namespace {

ReturnCode ReportNotAvailable() {
    Log::addError("Phidget: not available, this build has no libphidget22; no device can attach");
    return NotAvailable;
}

template <typename Base>
class UnavailableChannel : public Base {
public:
    ReturnCode SetHubPort(int) override { return Ok; }
    ReturnCode SetDeviceSerialNumber(int) override { return Ok; }
    ReturnCode OpenWaitForAttachment(std::chrono::milliseconds) override { return ReportNotAvailable(); }
    ReturnCode Close() override { return Ok; }
};

class UnavailableInput : public UnavailableChannel<IValueInput> {
public:
    ReturnCode SetOnChangeHandler(ChangeHandler) override { return Ok; }
};

class UnavailableLcd : public UnavailableChannel<ILcd> {
public:
    ReturnCode SetContrast(double) override { return NotAvailable; }
    ReturnCode SetAutoFlush(bool) override { return NotAvailable; }
    ReturnCode SetBacklight(double) override { return NotAvailable; }
    ReturnCode WriteText(int, int, int, std::string const&) override { return NotAvailable; }
    ReturnCode Flush() override { return NotAvailable; }
};

class UnavailableLibrary : public ILibrary {
public:
    ReturnCode CreateCurrentInput(std::unique_ptr<IValueInput>& out) override {
        out = std::make_unique<UnavailableInput>();
        return Ok;
    }
    ReturnCode CreateVoltageInput(std::unique_ptr<IValueInput>& out) override {
        out = std::make_unique<UnavailableInput>();
        return Ok;
    }
    ReturnCode CreateLcd(std::unique_ptr<ILcd>& out) override {
        out = std::make_unique<UnavailableLcd>();
        return Ok;
    }
};

} // namespace

ReturnCode OpenAddressed(IChannel& channel, int hubSerial, int hubPort) {
    if (hubSerial >= 0 && hubPort >= 0) {
        if (ReturnCode const code = channel.SetHubPort(hubPort); code != Ok) {
            return code;
        }
        if (ReturnCode const code = channel.SetDeviceSerialNumber(hubSerial); code != Ok) {
            return code;
        }
    }
    return channel.OpenWaitForAttachment(AttachTimeout);
}

std::shared_ptr<ILibrary> DefaultLibrary() {
    static auto const library = std::make_shared<UnavailableLibrary>();
    return library;
}

} // namespace Tarvik::Sensors::Phidget
