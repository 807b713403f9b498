/*
 * Splits each channel in two: a handle the sensor owns and a Channel record that the handle shares
 * with the test. A test sets open and LCD results beforehand, the create calls copy them into the
 * new record, and the handle's methods store what they are given and return the result kept there.
 * Values flow the other way through Change, which calls the handler the sensor registered. The
 * library's mutex guards the channel list and the results still to be given out, while each record
 * has a mutex of its own.
 */
#pragma once
// A Phidgets library for tests: it records what the sensors do with their
// channels (hub address, opens, LCD texts, flushes, backlight) and fails the
// steps a test names. Each created channel's record stays with the library.

#include "sensors/PhidgetChannels.h"

#include <array>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Sensors::Test {

class FakePhidgets : public Phidget::ILibrary {
public:
    struct Text {
        int font;
        int x;
        int y;
        std::string text;
    };
    // What one channel was told, and what it answers.
    struct Channel {
        std::mutex mutex;
        int hubPort{-1000};
        int serialNumber{-1000};
        // Counts attempts, so a failed open raises it too while open stays false.
        int opens{0};
        bool open{false};
        std::chrono::milliseconds timeout{0};
        Phidget::IValueInput::ChangeHandler handler;
        std::vector<Text> texts;
        int flushes{0};
        std::vector<double> backlight;
        double contrast{-1.0};
        bool autoFlush{false};
        // Results of the steps.
        Phidget::ReturnCode openResult{Phidget::Ok};
        // A setter stores its value first and then returns the matching result, so the test sees
        // what was tried even when the step failed.
        Phidget::ReturnCode hubPortResult{Phidget::Ok};
        Phidget::ReturnCode serialResult{Phidget::Ok};
        Phidget::ReturnCode contrastResult{Phidget::Ok};
        Phidget::ReturnCode autoFlushResult{Phidget::Ok};
        Phidget::ReturnCode backlightResult{Phidget::Ok};

        // Reports a new value as the library would, unless the channel is closed.
        void Change(double value) {
            // The lock is held while the handler runs, so Close waits for a running handler. The
            // handler must not call back into this channel: std::mutex is not recursive and the
            // thread would block on itself.
            std::lock_guard<std::mutex> lock(mutex);
            if (open && handler) {
                handler(value);
            }
        }
        std::vector<Text> Texts() {
            std::lock_guard<std::mutex> lock(mutex);
            return texts;
        }
        int Flushes() {
            std::lock_guard<std::mutex> lock(mutex);
            return flushes;
        }
        std::vector<double> Backlight() {
            std::lock_guard<std::mutex> lock(mutex);
            return backlight;
        }
        bool IsOpen() {
            std::lock_guard<std::mutex> lock(mutex);
            return open;
        }
    };

    // Open results of the channels still to be created, in creation order;
    // later ones open successfully.
    void QueueOpenResults(std::deque<Phidget::ReturnCode> results) {
        // Replaces results not yet used. Current inputs, voltage inputs and LCDs share this one
        // queue: with two codes queued, an input takes the first, an LCD created next takes the
        // second, and a third channel opens with Ok.
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_OpenResults = std::move(results);
    }
    // The result of the LCD set-up step named (and of every later LCD).
    void SetLcdResults(Phidget::ReturnCode hubPort, Phidget::ReturnCode contrast, Phidget::ReturnCode autoFlush,
                       Phidget::ReturnCode backlight) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        // The order must match the indices CreateLcd reads, from 0 for the hub port to 3 for the
        // backlight. LCDs already created keep the results they got.
        m_LcdResults = {hubPort, contrast, autoFlush, backlight};
    }
    // Stays in force for every later create call until it is set back to Ok. A failed create adds
    // no record and uses up no queued open result.
    void FailCreate(Phidget::ReturnCode code) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_CreateResult = code;
    }

    std::vector<std::shared_ptr<Channel>> Channels() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Channels;
    }
    // Null until a channel has been created.
    std::shared_ptr<Channel> Last() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Channels.empty() ? nullptr : m_Channels.back();
    }

    Phidget::ReturnCode CreateCurrentInput(std::unique_ptr<Phidget::IValueInput>& out) override {
        return CreateInput(out);
    }
    Phidget::ReturnCode CreateVoltageInput(std::unique_ptr<Phidget::IValueInput>& out) override {
        return CreateInput(out);
    }
    Phidget::ReturnCode CreateLcd(std::unique_ptr<Phidget::ILcd>& out) override {
        std::shared_ptr<Channel> channel;
        if (Phidget::ReturnCode const code = NewChannel(channel); code != Phidget::Ok) {
            return code;
        }
        {
            // NewChannel has already released m_Mutex, so it can be locked again here. The results
            // go in before the Lcd handle exists, so its first set-up call already returns them.
            std::lock_guard<std::mutex> lock(m_Mutex);
            channel->hubPortResult = m_LcdResults[0];
            channel->contrastResult = m_LcdResults[1];
            channel->autoFlushResult = m_LcdResults[2];
            channel->backlightResult = m_LcdResults[3];
        }
        out = std::make_unique<Lcd>(channel);
        return Phidget::Ok;
    }

private:
    template <typename Base>
    class Handle : public Base {
    public:
        explicit Handle(std::shared_ptr<Channel> channel) : m_Channel(std::move(channel)) {}
        // Destroying a handle closes its channel. The record then shows open as false and outlives
        // the handle, as the library holds it too.
        ~Handle() override { Close(); }
        Phidget::ReturnCode SetHubPort(int port) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->hubPort = port;
            return m_Channel->hubPortResult;
        }
        Phidget::ReturnCode SetDeviceSerialNumber(int serial) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->serialNumber = serial;
            return m_Channel->serialResult;
        }
        // Returns at once and only notes the timeout. The result belongs to the channel, not to
        // one attempt: a channel created with a failing openResult fails again when reopened,
        // unless the test changes that field.
        Phidget::ReturnCode OpenWaitForAttachment(std::chrono::milliseconds timeout) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            ++m_Channel->opens;
            m_Channel->timeout = timeout;
            m_Channel->open = m_Channel->openResult == Phidget::Ok;
            return m_Channel->openResult;
        }
        Phidget::ReturnCode Close() override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->open = false;
            return Phidget::Ok;
        }

    protected:
        std::shared_ptr<Channel> m_Channel;
    };

    class Input : public Handle<Phidget::IValueInput> {
    public:
        using Handle::Handle;
        Phidget::ReturnCode SetOnChangeHandler(ChangeHandler handler) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->handler = std::move(handler);
            return Phidget::Ok;
        }
    };

    class Lcd : public Handle<Phidget::ILcd> {
    public:
        using Handle::Handle;
        Phidget::ReturnCode SetContrast(double value) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->contrast = value;
            return m_Channel->contrastResult;
        }
        Phidget::ReturnCode SetAutoFlush(bool on) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->autoFlush = on;
            return m_Channel->autoFlushResult;
        }
        Phidget::ReturnCode SetBacklight(double level) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            m_Channel->backlight.push_back(level);
            return m_Channel->backlightResult;
        }
        Phidget::ReturnCode WriteText(int font, int x, int y, std::string const& text) override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            // The text is recorded even when the channel is closed, so it shows up in Texts()
            // although the caller gets NotAvailable.
            m_Channel->texts.push_back({font, x, y, text});
            return m_Channel->open ? Phidget::Ok : Phidget::NotAvailable;
        }
        Phidget::ReturnCode Flush() override {
            std::lock_guard<std::mutex> lock(m_Channel->mutex);
            ++m_Channel->flushes;
            return Phidget::Ok;
        }
    };

    Phidget::ReturnCode NewChannel(std::shared_ptr<Channel>& channel) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        if (m_CreateResult != Phidget::Ok) {
            return m_CreateResult;
        }
        channel = std::make_shared<Channel>();
        if (!m_OpenResults.empty()) {
            // The code is tied to the channel here, not at open, so channels get the queued codes
            // in creation order even if they are opened in another.
            channel->openResult = m_OpenResults.front();
            m_OpenResults.pop_front();
        }
        m_Channels.push_back(channel);
        return Phidget::Ok;
    }
    Phidget::ReturnCode CreateInput(std::unique_ptr<Phidget::IValueInput>& out) {
        std::shared_ptr<Channel> channel;
        if (Phidget::ReturnCode const code = NewChannel(channel); code != Phidget::Ok) {
            return code;
        }
        out = std::make_unique<Input>(channel);
        return Phidget::Ok;
    }

    std::mutex m_Mutex;
    std::vector<std::shared_ptr<Channel>> m_Channels;
    std::deque<Phidget::ReturnCode> m_OpenResults;
    std::array<Phidget::ReturnCode, 4> m_LcdResults{Phidget::Ok, Phidget::Ok, Phidget::Ok, Phidget::Ok};
    Phidget::ReturnCode m_CreateResult{Phidget::Ok};
};

} // namespace Tarvik::Sensors::Test
