#pragma once
// One loaded program of an interpreter: the main program at index 0 of the
// program list, or one of its sub-programs after it.

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace Tarvik::Programs {

class Command;

class RobotProgram {
public:
    explicit RobotProgram(std::string name_) : name(std::move(name_)) {}

    std::string name; // file name relative to the program directory, or "new.xml" / "MoveTo"
    std::vector<std::shared_ptr<Command>> commands;
    int callerProgramIndex{-1};
    int returnCommandIndex{-1}; // -2: the caller ends as well
    std::set<int> ancestors;    // indices of the programs that call this one
};

} // namespace Tarvik::Programs
