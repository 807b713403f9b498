#pragma once
// The bus connection that a hardware protocol talks through: connect,
// disconnect, connection state and the dump of the last bus messages.

namespace Tarvik::Hardware {

class IHardwareInterface {
public:
    virtual ~IHardwareInterface() = default;

    virtual bool Connect() = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;

    // Writes the messages gathered since the last dump to the log.
    virtual void WriteMessageDump() = 0;
    // How many messages the interface keeps for a dump; 0 while the dump is off.
    virtual unsigned int GetMessageDumpSize() const = 0;
    // From now on the interface keeps the last `size` messages (0 switches the dump off).
    virtual void SetMessageDumpSize(unsigned int size) = 0;

protected:
    IHardwareInterface() = default;
    IHardwareInterface(IHardwareInterface const&) = default;
    IHardwareInterface& operator=(IHardwareInterface const&) = default;
};

} // namespace Tarvik::Hardware
