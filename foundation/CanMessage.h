#pragma once
// Messages that travel over the bus layer: a time-stamped base, the CAN frame
// and the byte-string message of serial links. All are copied by value.

#include "foundation/CanId.h"

#include <array>
#include <chrono>
#include <initializer_list>
#include <string>
#include <vector>

namespace Tarvik::Hardware {

class Message {
public:
    using Clock = std::chrono::steady_clock;

    virtual ~Message() = default;

    virtual unsigned char const* GetData() const = 0;
    virtual unsigned int GetLengthMax() const = 0;
    virtual unsigned int GetLength() const = 0;
    virtual unsigned char operator[](unsigned int index) const = 0;
    virtual unsigned char& operator[](unsigned int index) = 0;
    virtual std::string ToString() const = 0;

    // Age of the message: the steady clock's current time minus the time stamp.
    std::chrono::nanoseconds GetDurationSince() const;
    Clock::time_point GetTimeStamp() const { return m_TimeStamp; }

protected:
    Message() = default;
    explicit Message(Clock::time_point stamp) : m_TimeStamp(stamp) {}
    // Copies only through the concrete message types, never sliced to the base.
    Message(Message const&) = default;
    Message& operator=(Message const&) = default;

    Clock::time_point m_TimeStamp{}; // when received or created; the clock's epoch by default
};

class CanMessage : public Message {
public:
    static constexpr unsigned int MAX_LENGTH = 8;

    // Identifier -1, time stamp at the clock's epoch, length 0, all bytes zero.
    CanMessage() = default;
    // Copy the first `length` bytes of `data`; the other bytes are zero.
    // A length above 8 throws std::out_of_range "invalid CAN message length".
    CanMessage(CanId id, unsigned int length, std::array<unsigned char, MAX_LENGTH> const& data,
               Clock::time_point stamp);
    // Reads exactly `length` bytes from `data`.
    CanMessage(CanId id, unsigned int length, unsigned char const* data, Clock::time_point stamp);

    CanId GetId() const { return m_Id; }

    // Changes the length only; the data bytes stay as they are.
    void SetLength(unsigned int length);
    // Sets all eight bytes and the length.
    void SetData(unsigned int length, unsigned char b0, unsigned char b1, unsigned char b2, unsigned char b3,
                 unsigned char b4, unsigned char b5, unsigned char b6, unsigned char b7);

    unsigned char const* GetData() const override { return m_Data.data(); }
    unsigned int GetLengthMax() const override { return MAX_LENGTH; }
    unsigned int GetLength() const override { return m_Length; }
    // Bounded by the eight carried bytes, not by the length: an index of 8 or
    // more throws std::out_of_range.
    unsigned char operator[](unsigned int index) const override { return m_Data.at(index); }
    unsigned char& operator[](unsigned int index) override { return m_Data.at(index); }
    // "ID: 0x12 DLC: 3 MSG: 01 ab ff": the bytes below the length.
    std::string ToString() const override;

private:
    static void CheckLength(unsigned int length);

    CanId m_Id;
    uint32_t m_Length{0}; // data length code, 0 to 8
    std::array<unsigned char, MAX_LENGTH> m_Data{};
};

class SerialMessage : public Message {
public:
    // Empty message stamped at the clock's epoch.
    SerialMessage() = default;
    SerialMessage(std::vector<unsigned char> const& data, Clock::time_point stamp);
    SerialMessage(unsigned int count, unsigned char const* bytes, Clock::time_point stamp);
    // The characters of the text, without a terminator.
    SerialMessage(std::string const& text, Clock::time_point stamp);

    // New bytes are zero; a shorter length drops the tail.
    void SetLength(unsigned int length) { m_Data.resize(length); }
    void SetData(std::initializer_list<unsigned char> bytes) { m_Data.assign(bytes); }

    unsigned char const* GetData() const override { return m_Data.data(); }
    unsigned int GetLengthMax() const override;
    unsigned int GetLength() const override { return static_cast<unsigned int>(m_Data.size()); }
    // An index at or above the length throws std::out_of_range.
    unsigned char operator[](unsigned int index) const override { return m_Data.at(index); }
    unsigned char& operator[](unsigned int index) override { return m_Data.at(index); }
    // "MSG: 41 0a"; "MSG:" alone for an empty message.
    std::string ToString() const override;

private:
    std::vector<unsigned char> m_Data;
};

} // namespace Tarvik::Hardware
