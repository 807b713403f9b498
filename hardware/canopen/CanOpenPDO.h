#pragma once
// The PDO codec of the CANopen master: set-points and outputs packed into
// receive PDOs, the nodes' transmit PDOs unpacked into their module objects.
// The senders run on the control cycle, the decoders on the CAN reading
// thread; neither takes a lock and the senders allocate nothing.

#include "foundation/CanId.h"
#include "foundation/CanMessage.h"
#include "hardware/CANInterface.h"
#include "hardware/CanOpenModules.h"

#include <cstdint>
#include <memory>

namespace Tarvik::Hardware {

class HardwareProtocolCANopenSDO;

class HardwareProtocolCANopenPDO {
public:
    HardwareProtocolCANopenPDO(std::shared_ptr<CANInterface> canInterface, HardwareProtocolCANopenSDO* sdo,
                               bool traceToConsole);

    // One frame of `length` (at most 8) bytes on base + node.
    void SendPDO(CanId node, int base, unsigned char const* data, unsigned length);
    // Position set-point in counts, for an axis in IPO or CSP.
    void SendPosPDO(std::shared_ptr<AxisModuleCanOpen const> const& axis, double setPoint);
    // Velocity set-point in the drive's unit, for an axis in Velocity or CSV.
    void SendVelPDO(std::shared_ptr<AxisModuleCanOpen const> const& axis, double setPoint);
    // The output blocks of an IO node.
    void SendDIOPDO(std::shared_ptr<DigitalIOModuleCanOpen const> const& module);

    // An axis' transmit PDO 1 to 3 (base 0x180, 0x280, 0x380).
    void ParsePDO(std::shared_ptr<AxisModuleCanOpen> const& axis, int base, CanMessage const& frame);
    // An IO node's transmit PDO 1.
    void ParseDIOPDO(std::shared_ptr<DigitalIOModuleCanOpen> const& module, int base, CanMessage const& frame);

    // Truncated toward zero, saturated at the int32 limits (NaN gives 0).
    static int32_t ToInt32(double value);

private:
    void SendInt32(CanId node, int32_t value);

    std::shared_ptr<CANInterface> m_Interface;
    HardwareProtocolCANopenSDO* m_SDO;
    bool m_TraceToConsole;
};

} // namespace Tarvik::Hardware
