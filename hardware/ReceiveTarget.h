#pragma once
// How a CAN protocol object takes the frames its interface receives. The
// interface is shared and may outlive the protocol, and a frame may be in
// the reading thread's hands while the protocol is destroyed: the callback
// reaches the protocol only through this target, which the protocol's
// destructor clears under the target's lock, after any call in flight.

#include "hardware/CANInterface.h"

#include <memory>
#include <mutex>

namespace Tarvik::Hardware {

template <typename Protocol>
struct ReceiveTarget {
    std::mutex mutex;
    Protocol* protocol{nullptr};

    // Points `target` at `owner` and hands every frame `can` receives to
    // `owner->ReceiveCallback` for as long as the target points at it.
    static void Route(std::shared_ptr<ReceiveTarget> const& target, Protocol* owner, CANInterface& can) {
        {
            std::lock_guard lock(target->mutex);
            target->protocol = owner;
        }
        can.m_ReceiveCallback = [target](CanMessage const& frame) {
            std::lock_guard lock(target->mutex);
            return target->protocol != nullptr && target->protocol->ReceiveCallback(frame);
        };
    }

    // From now on no frame reaches the protocol.
    void Clear() {
        std::lock_guard lock(mutex);
        protocol = nullptr;
    }
};

} // namespace Tarvik::Hardware
