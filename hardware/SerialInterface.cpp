/*
 * Sends whole messages through the back end's length-and-data write, and passes received ones to
 * the dump before the callback.
 */
#include "hardware/SerialInterface.h"

#include <exception>

namespace Tarvik::Hardware {

void SerialInterface::WriteMessage(SerialMessage const& message) {
    WriteMessage(message.GetLength(), message.GetData());
}

void SerialInterface::ConsumeReceivedMessage(SerialMessage const& message) {
    AddMessageToDumpRing(message, 0, true);
    if (!m_ReceiveCallback) {
        return;
    }
    // A std::exception from the callback is logged here and does not unwind into the back end that
    // delivered the message.
    try {
        m_ReceiveCallback(message);
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Exception during serial receive: %s", e.what());
    }
}

} // namespace Tarvik::Hardware
