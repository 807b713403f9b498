#pragma once
// The connection of the simulated protocol: it sends and receives nothing and
// keeps no dump; connecting always succeeds.

#include "hardware/IHardwareInterface.h"

#include <atomic>

namespace Tarvik::Hardware {

class CANInterfaceSimulation : public IHardwareInterface {
public:
    bool Connect() override {
        m_Connected = true;
        return true;
    }
    void Disconnect() override { m_Connected = false; }
    bool IsConnected() const override { return m_Connected; }

    void WriteMessageDump() override {}
    unsigned int GetMessageDumpSize() const override { return 0; }
    void SetMessageDumpSize(unsigned int) override {}

private:
    std::atomic<bool> m_Connected{false};
};

} // namespace Tarvik::Hardware
