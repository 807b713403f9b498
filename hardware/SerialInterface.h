#pragma once
// The serial counterpart of the CAN interface: byte-string messages with the
// shared message dump and one receive callback. Back ends derive from it.

#include "foundation/CanMessage.h"
#include "hardware/THardwareInterface.h"

#include <functional>

namespace Tarvik::Hardware {

class SerialInterface : public THardwareInterface<SerialMessage> {
public:
    ~SerialInterface() override = default;

    // Sends `length` bytes.
    virtual void WriteMessage(unsigned int length, unsigned char const* data) = 0;

    void WriteMessage(SerialMessage const& message);

    // Called by the back end for every message read: adds it to the dump,
    // then hands it to the receive callback, if one is installed.
    void ConsumeReceivedMessage(SerialMessage const& message);

    std::function<void(SerialMessage const&)> m_ReceiveCallback; // installed before the back end reads

protected:
    SerialInterface() = default;
};

} // namespace Tarvik::Hardware
