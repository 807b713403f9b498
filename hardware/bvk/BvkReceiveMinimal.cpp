// A minimal receive dispatch and module-state access, in place until the
// cyclic exchange and the full receive path with its module events are
// built. Delete this file when those land.

#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/ProtocolModuleLists.h"
#include "hardware/bvk/BvkFrames.h"

namespace Tarvik::Hardware {

bool HardwareProtocolBvkCANV2::ReceiveCallback(CanMessage const& frame) {
    unsigned char const* const data = frame.GetData();
    unsigned int const length = frame.GetLength();
    if (Bvk::IsStartupMessage(data, length)) {
        ParseStartUpMessage(frame);
    } else if (length > 0 && (frame.GetId().GetValue() & 0x3) == 2) {
        if (data[0] == 0xE0) {
            ParseAdvancedErrorInfo(frame);
        } else if (data[0] == 0xEF) {
            ParseAbsEncInfo(frame);
        }
    }
    return false;
}

Status::ModuleStates HardwareProtocolBvkCANV2::GetModuleStates() const {
    std::shared_lock lock(listMutex);
    Status::ModuleStates states;
    Detail::AppendStates(robotAxes, states.robotAxes);
    Detail::AppendStates(externalAxes, states.externalAxes);
    Detail::AppendStates(toolAxes, states.toolAxes);
    Detail::AppendStates(platformAxes, states.platformAxes);
    Detail::AppendStates(digitalIOModules, states.ioModules);
    if (baseModule != nullptr && baseModule->state != nullptr) {
        states.baseModule = std::shared_ptr<Status::IHardwareState const>(baseModule->state->Clone());
    }
    return states;
}

void HardwareProtocolBvkCANV2::SetDigitalOutputs(bool const (&)[64]) {}

void HardwareProtocolBvkCANV2::GetDigitalInputs(bool (&)[64]) const {}

} // namespace Tarvik::Hardware
