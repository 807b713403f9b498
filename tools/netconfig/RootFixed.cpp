#include "Files.h"

namespace Oskenet::Files {

// The shipped tool works on the system's own files.
std::string RootPrefix() { return {}; }

} // namespace Oskenet::Files
