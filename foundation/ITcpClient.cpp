#include "foundation/ITcpClient.h"

#include "foundation/Log.h"

#include <stdexcept>
#include <vector>

namespace Tarvik {

std::string ITcpClient::Receive(int maximum) {
    if (!IsConnected()) {
        Log::addError("TCP client: Could not receive data, socket is not connected");
        return {};
    }
    if (maximum < 0) {
        throw std::length_error("ITcpClient::Receive: negative length");
    }
    std::vector<char> buffer(static_cast<std::size_t>(maximum), '\0');
    int const count = receive(buffer.data(), static_cast<unsigned>(maximum), 0);
    if (count < 1) {
        return {};
    }
    return std::string(buffer.data(), static_cast<std::size_t>(count));
}

std::string ITcpClient::ReadLine() {
    if (!IsConnected()) {
        Log::addError("TCP client: Could not read line, socket is not connected");
        return {};
    }
    std::string line;
    char byte = '\0';
    // A read that delivers no byte ends the line: after a close or an error
    // the implementation has disconnected and further reads would only fail.
    while (receive(&byte, 1, 0) > 0) {
        line.push_back(byte);
        if (byte == '\n') {
            break;
        }
    }
    return line;
}

int ITcpClient::ReadBytes(char* buffer, int size) {
    if (!IsConnected()) {
        Log::addError("TCP client: Could not read bytes, socket is not connected");
        return 0;
    }
    if (size < 0) {
        // Passed on, it would become a length of about 4 GiB for a buffer of
        // the caller's size.
        return -1;
    }
    return receive(buffer, static_cast<unsigned>(size), 0);
}

} // namespace Tarvik
