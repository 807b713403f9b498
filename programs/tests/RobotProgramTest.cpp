#include "programs/RobotProgram.h"

#include "programs/commands/CommandLoop.h"

#include <gtest/gtest.h>

namespace Tarvik::Programs {
namespace {

// A list in which "main" (0) calls "a" (1) and "b" (2), and both call "c" (3).
std::vector<RobotProgram> Family() {
    std::vector<RobotProgram> programs{RobotProgram("main"), RobotProgram("a"), RobotProgram("b"), RobotProgram("c")};
    programs[1].AddAncestor(0);
    programs[2].AddAncestor(0);
    programs[3].AddAncestor(1);
    programs[3].AddAncestor(2);
    programs[3].AddAncestor(2); // kept once
    return programs;
}

TEST(RobotProgram, AncestryFollowsEveryCaller) {
    auto const programs = Family();
    struct {
        int program;
        char const* name;
        bool expected;
    } const cases[] = {
        {0, "main", true}, // its own name, with no ancestors
        {0, "a", false},   // a callee is no ancestor
        {1, "main", true}, {1, "c", false}, {1, "b", false},
        {3, "a", true},    {3, "b", true},  {3, "main", true}, // through either caller
        {3, "x", false},
    };
    for (auto const& c : cases) {
        EXPECT_EQ(programs[c.program].IsAncestor(c.name, programs), c.expected) << c.program << " " << c.name;
    }
    EXPECT_EQ(programs[3].ancestors, (std::set<int>{1, 2}));
}

TEST(RobotProgram, AncestorsOutsideTheListAreSkipped) {
    auto programs = Family();
    programs[3].AddAncestor(17);
    programs[3].AddAncestor(-1);
    EXPECT_FALSE(programs[3].IsAncestor("x", programs));
    // Left behind after the list was cut down to the program itself.
    std::vector<RobotProgram> const alone{programs[3]};
    EXPECT_FALSE(alone[0].IsAncestor("main", alone));
    programs[3].RemoveAncestor(1);
    programs[3].RemoveAncestor(2);
    EXPECT_FALSE(programs[3].IsAncestor("main", programs));
}

TEST(RobotProgram, CopiesShareTheirCommands) {
    RobotProgram original("main");
    original.commands.push_back(std::make_shared<CommandLoop>());
    RobotProgram const copy = original;
    static_cast<CommandLoop&>(*original.commands[0]).m_Counter = 3;
    EXPECT_EQ(static_cast<CommandLoop&>(*copy.commands[0]).m_Counter, 3);
    EXPECT_EQ(copy.callerProgramIndex, -1);
    EXPECT_EQ(copy.returnCommandIndex, -1);
}

} // namespace
} // namespace Tarvik::Programs
