#include "programs/RobotProgram.h"

namespace Tarvik::Programs {

bool RobotProgram::IsAncestor(std::string const& name_, std::vector<RobotProgram> const& programs) const {
    if (name == name_) {
        return true;
    }
    // Every caller is entered in its callee's set before the callee can call
    // anything, so the relation has no cycles and the recursion ends.
    for (int const index : ancestors) {
        if (index < 0 || index >= static_cast<int>(programs.size())) {
            continue;
        }
        RobotProgram const& caller = programs[static_cast<size_t>(index)];
        if (caller.name == name_ || caller.IsAncestor(name_, programs)) {
            return true;
        }
    }
    return false;
}

} // namespace Tarvik::Programs
