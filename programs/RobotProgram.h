#pragma once
// One loaded program of an interpreter: the main program at index 0 of the
// program list, or one of its sub-programs after it. A value type: copying a
// record shares its command objects.

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tarvik::Programs {

class Command;

class RobotProgram {
public:
    explicit RobotProgram(std::string name_) : name(std::move(name_)) {}

    // True when this program is called `name`, or when one of the programs
    // that call it (transitively) is. Ancestor indices outside `programs`
    // are skipped.
    bool IsAncestor(std::string const& name_, std::vector<RobotProgram> const& programs) const;
    // Adds a caller's program index; an index already present is kept once.
    void AddAncestor(int programIndex) { ancestors.insert(programIndex); }
    void RemoveAncestor(int programIndex) { ancestors.erase(programIndex); }

    std::string name; // file name relative to the program directory, or "new.xml" / "MoveTo"
    std::vector<std::shared_ptr<Command>> commands;
    int callerProgramIndex{-1};
    int returnCommandIndex{-1}; // -2: the caller ends as well
    std::set<int> ancestors;    // indices of the programs that call this one
};

} // namespace Tarvik::Programs
