/*
 * Instantiates the message dump here for CAN and serial messages, matching the header's extern
 * declarations.
 */
#include "hardware/THardwareInterface.h"

namespace Tarvik::Hardware {

template class THardwareInterface<CanMessage>;
template class THardwareInterface<SerialMessage>;

} // namespace Tarvik::Hardware
