#pragma once
// The Phidgets graphic LCD of a mobile platform. Its thread redraws a status
// screen every half second: a title with a spinner, the battery voltage, the
// operator message and the motion mode with the error text.

#include "sensors/PhidgetChannels.h"
#include "sensors/StopSignal.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace Tarvik::Sensors {

class PhidgetDisplay {
public:
    // Gives the operator message to show, false when there is none.
    using MessageSource = std::function<bool(std::string*)>;

    // Without a message source the system state's operator message queue is asked.
    explicit PhidgetDisplay(std::shared_ptr<Phidget::ILibrary> library = Phidget::DefaultLibrary(),
                            std::chrono::milliseconds redrawPeriod = std::chrono::milliseconds(500),
                            MessageSource messages = {});
    ~PhidgetDisplay();
    PhidgetDisplay(PhidgetDisplay const&) = delete;
    PhidgetDisplay& operator=(PhidgetDisplay const&) = delete;

    // Stores the hub address, contrast and backlight level; connects nothing. True.
    bool Init(int hubSerial, int hubPort, double contrast, double brightness);
    // Sets the backlight (when a channel exists) and starts the display
    // thread unless it runs; the thread connects first.
    void Start();
    // Ends the display thread and waits for it, then switches the backlight
    // off and closes the channel. A later Start connects again.
    void Stop();
    // Stop when running, then deletes the channel handle.
    void Close();
    bool IsRunning() const { return running.load(); }

    void SetVoltage(double value);
    // Taken by reference and copied into kept storage, so a caller in every
    // control cycle does not allocate once the texts have their size.
    void SetErrorMsg(std::string const& text);
    void SetMotionMode(std::string const& text);

    // Creates and opens the channel and sets it up: 0, or the code of the failing step.
    int Connect();

private:
    void DisplayThreadLoop();
    // One redraw of the four lines.
    void Redraw();
    void UpdateMessageLines();
    // Backlight off and channel closed, with handleMutex held.
    void SwitchOffLocked();

    std::shared_ptr<Phidget::ILibrary> m_Library;
    std::chrono::milliseconds m_RedrawPeriod;
    MessageSource m_Messages;

    std::mutex handleMutex; // guards handle between the thread and Start/Stop/Close
    std::unique_ptr<Phidget::ILcd> handle;
    int hubSerial{-1};
    int hubPort{-1};
    double contrast{0.0};
    double brightness{0.0};
    double voltage{0.0};
    std::string messageLine;
    std::string statusLine;
    std::atomic<bool> running{false};
    std::atomic<bool> connected{false};
    std::string errorText;
    std::string motionMode;
    std::mutex textMutex;
    std::thread thread;
    int spinnerStep{0};
    int messageHold{0};

    StopSignal m_Stop;
};

} // namespace Tarvik::Sensors
