/*
 * Draws a four-line status screen on a graphic LCD from a thread of its own. Init only stores
 * settings; Start launches the thread, which connects and then redraws once per period until it is
 * stopped. The setters leave the voltage and texts under textMutex for the next redraw, while
 * handleMutex covers the channel. The two mutexes are not held together, so a setter does not wait
 * for the device. The message line, its hold count and the spinner step are used by the display
 * thread alone and have no lock.
 */
#include "sensors/PhidgetDisplay.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"
#include "sensors/SensorThread.h"

#include <cstdio>

namespace Tarvik::Sensors {

using Logging::LogLevel;

namespace {

constexpr int TextX = 5;
// Appended to the message and status texts so that a shorter text also overwrites the end of a
// longer earlier one; no call here clears the screen.
std::string const TrailingBlanks(31, ' ');

} // namespace

PhidgetDisplay::PhidgetDisplay(std::shared_ptr<Phidget::ILibrary> library, std::chrono::milliseconds redrawPeriod,
                               MessageSource messages)
    : m_Library(std::move(library)), m_RedrawPeriod(redrawPeriod), m_Messages(std::move(messages)) {
    if (!m_Messages) {
        m_Messages = [](std::string* out) { return StateSingleton::m_Instance.DisplayGetMessage(out); };
    }
}

PhidgetDisplay::~PhidgetDisplay() {
    // The thread locks handleMutex in Redraw, so waiting for it with that mutex held would
    // deadlock.
    StopSensorLoop(thread, running, m_Stop);
    std::lock_guard<std::mutex> lock(handleMutex);
    SwitchOffLocked();
}

bool PhidgetDisplay::Init(int serial, int port, double contrastValue, double brightnessValue) {
    std::lock_guard<std::mutex> lock(handleMutex);
    hubSerial = serial;
    hubPort = port;
    contrast = contrastValue;
    brightness = brightnessValue;
    // Makes the next started thread connect with the new address; a thread already in its redraw
    // loop keeps its channel.
    connected = false;
    return true;
}

void PhidgetDisplay::Start() {
    {
        std::lock_guard<std::mutex> lock(handleMutex);
        if (handle) {
            handle->SetBacklight(brightness);
        }
    }
    StartSensorLoop(thread, running, m_Stop, [this] { DisplayThreadLoop(); });
}

void PhidgetDisplay::Stop() {
    // The thread is waited for before the channel is closed under it; its
    // pause ends at once, an attach wait in progress runs out first.
    StopSensorLoop(thread, running, m_Stop);
    std::lock_guard<std::mutex> lock(handleMutex);
    SwitchOffLocked();
    connected = false;
}

void PhidgetDisplay::Close() {
    if (running) {
        // Stop locks handleMutex itself and std::mutex is not recursive, so this call must come
        // before the lock below.
        Stop();
    }
    std::lock_guard<std::mutex> lock(handleMutex);
    handle.reset();
}

void PhidgetDisplay::SwitchOffLocked() {
    if (handle) {
        handle->SetBacklight(0.0);
        handle->Close();
    }
}

void PhidgetDisplay::SetVoltage(double value) {
    std::lock_guard<std::mutex> lock(textMutex);
    voltage = value;
}

void PhidgetDisplay::SetErrorMsg(std::string const& text) {
    std::lock_guard<std::mutex> lock(textMutex);
    errorText = text;
}

void PhidgetDisplay::SetMotionMode(std::string const& text) {
    std::lock_guard<std::mutex> lock(textMutex);
    motionMode = text;
}

int PhidgetDisplay::Connect() {
    Log* const log = Log::instance();
    // Held through the attach wait, so Init or Start on another thread can block until that wait
    // ends.
    std::lock_guard<std::mutex> lock(handleMutex);
    if (handle) {
        handle->Close();
        handle.reset();
    }
    if (Phidget::ReturnCode const code = m_Library->CreateLcd(handle); code != Phidget::Ok || !handle) {
        handle.reset();
        log->addInternal(LogLevel::ERROR, "PhidgetDisplay: Could not create handle");
        return code != Phidget::Ok ? code : Phidget::NotAvailable;
    }
    if (hubSerial < 0 || hubPort < 0) {
        log->addInfo("PhidgetDisplay: No hubID or port# found in configfile. Trying autoconnect...");
        if (Phidget::ReturnCode const code = handle->OpenWaitForAttachment(Phidget::AttachTimeout);
            code != Phidget::Ok) {
            log->addInternal(LogLevel::ERROR, "PhidgetDisplay: Could not open for attachment: %d", code);
            return code;
        }
    } else {
        log->addInternal(LogLevel::INFO, "PhidgetDisplay: Connecting to hub #%i on port %i...", hubSerial, hubPort);
        // Port and serial number select the channel, so both must be set before it is opened.
        if (Phidget::ReturnCode const code = handle->SetHubPort(hubPort); code != Phidget::Ok) {
            log->addInternal(LogLevel::ERROR, "PhidgetDisplay: Could not set hub port: %d", code);
            return code;
        }
        if (Phidget::ReturnCode const code = handle->SetDeviceSerialNumber(hubSerial); code != Phidget::Ok) {
            log->addInternal(LogLevel::ERROR, "PhidgetDisplay: Could not set device serial number: %d", code);
            return code;
        }
        if (Phidget::ReturnCode const code = handle->OpenWaitForAttachment(Phidget::AttachTimeout);
            code != Phidget::Ok) {
            log->addInternal(LogLevel::ERROR, "PhidgetDisplay: Could not wait for attachment: %d", code);
            return code;
        }
    }
    // Failures of contrast and auto flush are only logged; a backlight failure is returned, and
    // the display thread then ends.
    if (Phidget::ReturnCode const code = handle->SetContrast(contrast); code != Phidget::Ok) {
        log->addInternal(LogLevel::WARN, "PhidgetDisplay: Could not set contrast: %d", code);
    }
    if (Phidget::ReturnCode const code = handle->SetAutoFlush(true); code != Phidget::Ok) {
        log->addInternal(LogLevel::WARN, "PhidgetDisplay: Could not set auto flush: %d", code);
    }
    if (Phidget::ReturnCode const code = handle->SetBacklight(brightness); code != Phidget::Ok) {
        log->addInternal(LogLevel::WARN, "PhidgetDisplay: Could not set brightness: %d", code);
        return code;
    }
    return 0;
}

void PhidgetDisplay::DisplayThreadLoop() {
    if (!connected) {
        if (Connect() != 0) {
            Log::addWarn("PhidgetDisplay: Could not connect");
            // From here on a Close sees running as false, skips Stop and may delete the handle
            // before the lock below is taken; SwitchOffLocked therefore tests for a handle.
            running = false;
            connected = false;
            std::lock_guard<std::mutex> lock(handleMutex);
            SwitchOffLocked();
            return;
        }
        Log::addInfo("PhidgetDisplay: Connection succesful!");
        connected = true;
    } else if (!running) {
        return;
    }
    // The test comes last, so the screen is drawn once right after connecting, before the first
    // pause.
    do {
        Redraw();
    } while (running && !m_Stop.WaitFor(m_RedrawPeriod));
}

void PhidgetDisplay::Redraw() {
    static constexpr char Spinner[] = {'|', '/', '-', '\\'};
    std::string const title = std::string("Vorlisk        ") + Spinner[spinnerStep % 4];
    double shownVoltage = 0.0;
    {
        std::lock_guard<std::mutex> lock(textMutex);
        shownVoltage = voltage;
    }
    char voltageLine[64];
    // Width 4 with one decimal keeps the line length steady below 100 V: 24.56 gives "24.6", and
    // 9.5 gives " 9.5" with a leading blank.
    std::snprintf(voltageLine, sizeof(voltageLine), "Voltage: %4.1lf V", shownVoltage);
    UpdateMessageLines();
    {
        // Write and flush errors are left alone: the next redraw writes again.
        std::lock_guard<std::mutex> lock(handleMutex);
        if (handle) {
            handle->WriteText(Phidget::Font6x12, TextX, 0, title);
            handle->WriteText(Phidget::Font6x12, TextX, 20, voltageLine);
            handle->WriteText(Phidget::Font6x12, TextX, 35, messageLine);
            handle->WriteText(Phidget::Font6x12, TextX, 50, statusLine);
            handle->Flush();
        }
    }
    spinnerStep = (spinnerStep + 1) % 4;
}

void PhidgetDisplay::UpdateMessageLines() {
    // A message that arrives in redraw n sets the hold to 20. Redraws n+1 to n+20 count it down to
    // 0 and keep the line, and redraw n+21 sets it back to "Msg:", about ten seconds later at the
    // default period. A new message replaces the line at once and restarts the count.
    if (messageHold <= 0) {
        messageLine = "Msg:";
    } else {
        --messageHold;
    }
    std::string message;
    if (m_Messages(&message)) {
        messageLine = "Msg: " + message + TrailingBlanks;
        messageHold = 20;
    }
    std::lock_guard<std::mutex> lock(textMutex);
    statusLine = motionMode + " " + errorText + TrailingBlanks;
    // The texts last for one redraw: a caller has to set them again within each period to keep
    // them on the status line. The voltage, in contrast, stays until the next SetVoltage.
    motionMode.clear();
    errorText.clear();
}

} // namespace Tarvik::Sensors
