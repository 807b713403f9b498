#include "hardware/HardwareModule.h"

#include <mutex>

namespace Tarvik::Hardware {

bool HardwareModule::is_enabled() const {
    auto const current = state;
    return current != nullptr && current->IsEnabled();
}

void AxisModule::SetReferencingOffset(int offset) {
    std::unique_lock lock(m_OffsetLock);
    m_ReferencingOffset = offset;
    m_ReferencingOffsetSet = true;
}

void AxisModule::ResetReferencingOffset() {
    std::unique_lock lock(m_OffsetLock);
    m_ReferencingOffset = 0;
    m_ReferencingOffsetSet = false;
}

bool AxisModule::IsReferencingOffsetSet() const {
    std::shared_lock lock(m_OffsetLock);
    return m_ReferencingOffsetSet;
}

int AxisModule::GetReferencingOffset() const {
    std::shared_lock lock(m_OffsetLock);
    return m_ReferencingOffset;
}

} // namespace Tarvik::Hardware
