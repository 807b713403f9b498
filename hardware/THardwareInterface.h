#pragma once
// The message dump shared by every bus interface: a fixed-size ring of the
// last messages sent and received, written to the log on demand (mostly from
// a protocol's error handling, to show what led up to a fault).

#include "foundation/CanMessage.h"
#include "foundation/Log.h"
#include "hardware/IHardwareInterface.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

namespace Tarvik::Hardware {

template <typename T>
class THardwareInterface : public IHardwareInterface {
public:
    using Clock = std::chrono::steady_clock;

    struct MessageDumpEntry {
        T message;            // copy of the message, with its time stamp
        int errorNumber{0};   // 0, or the errno of a failed read or write
        bool received{false}; // true: read from the bus; false: written to it
    };

    void WriteMessageDump() override;
    // The ring size, not the number of entries gathered.
    unsigned int GetMessageDumpSize() const override;
    // A new size empties the ring; the current size keeps what was gathered.
    void SetMessageDumpSize(unsigned int size) override;

    // The text of an error number stored in a dump entry.
    virtual std::string TranslateErrorCode(int code) const = 0;

protected:
    THardwareInterface() : m_CreationTime(Clock::now()) {}

    // Stores one message in the next slot of the ring; nothing while the dump
    // is off. Copies into the preallocated slot, so it allocates nothing for
    // messages of fixed size.
    void AddMessageToDumpRing(T const& message, int errorNumber, bool received);

private:
    std::vector<MessageDumpEntry> m_Dump;   // its size is the dump size; empty = off
    unsigned int m_WritePosition{0};        // slot of the next message
    unsigned int m_FillCount{0};            // entries added since the last dump, at most the ring size
    mutable std::mutex m_DumpMutex;         // guards the three members above
    Clock::time_point const m_CreationTime; // dump times are relative to it
};

template <typename T>
void THardwareInterface<T>::SetMessageDumpSize(unsigned int size) {
    {
        std::lock_guard<std::mutex> lock(m_DumpMutex);
        if (size == m_Dump.size()) {
            return;
        }
        m_Dump.assign(size, MessageDumpEntry{});
        m_WritePosition = 0;
        m_FillCount = 0;
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Setting message dump size to %d messages", size);
}

template <typename T>
unsigned int THardwareInterface<T>::GetMessageDumpSize() const {
    std::lock_guard<std::mutex> lock(m_DumpMutex);
    return static_cast<unsigned int>(m_Dump.size());
}

template <typename T>
void THardwareInterface<T>::AddMessageToDumpRing(T const& message, int errorNumber, bool received) {
    std::lock_guard<std::mutex> lock(m_DumpMutex);
    auto const size = static_cast<unsigned int>(m_Dump.size());
    if (size == 0) {
        return;
    }
    MessageDumpEntry& slot = m_Dump[m_WritePosition];
    m_WritePosition = (m_WritePosition + 1) % size;
    if (m_FillCount < size) {
        ++m_FillCount;
    }
    slot.message = message;
    slot.errorNumber = errorNumber;
    slot.received = received;
}

template <typename T>
void THardwareInterface<T>::WriteMessageDump() {
    std::vector<MessageDumpEntry> ring;
    unsigned int writePosition = 0;
    unsigned int fillCount = 0;
    {
        // Only the copy is made under the lock, so receiving goes on while
        // the lines are formatted and logged.
        std::lock_guard<std::mutex> lock(m_DumpMutex);
        if (m_Dump.empty() || m_FillCount == 0) {
            return;
        }
        ring = m_Dump;
        writePosition = m_WritePosition;
        fillCount = m_FillCount;
        m_FillCount = 0;
    }
    auto const size = static_cast<unsigned int>(ring.size());
    unsigned int const oldest = (writePosition + size - fillCount) % size;
    for (unsigned int j = 0; j < fillCount; ++j) {
        MessageDumpEntry const& entry = ring[(oldest + j) % size];
        // Stamps from before the interface existed do not occur in practice;
        // they show as 0 rather than as a garbled negative time.
        long long const ms = std::max<long long>(
            0, std::chrono::duration_cast<std::chrono::milliseconds>(entry.message.GetTimeStamp() - m_CreationTime)
                   .count());
        char prefix[48];
        std::snprintf(prefix, sizeof prefix, "%s%3u %2lld.%03lld ", entry.received ? "I --> " : "O <-- ", j, ms / 1000,
                      ms % 1000);
        std::string line = prefix + entry.message.ToString();
        if (entry.errorNumber != 0) {
            line += " ERROR: " + TranslateErrorCode(entry.errorNumber);
        }
        Log::addInfo(line);
    }
}

extern template class THardwareInterface<CanMessage>;
extern template class THardwareInterface<SerialMessage>;

} // namespace Tarvik::Hardware
