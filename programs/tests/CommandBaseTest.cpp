// The common part of every command: reading "Disabled", the joint helper
// and the variable access with its errors.

#include "programs/commands/Command.h"
#include "programs/commands/CommandComment.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// Compared as a whole line, so changing the message in the command means changing it here too.
char const* const kDisabled = "Disabled commands are not supported yet, please update the Grendle software!";

TEST(CommandBase, DisabledAttributeMakesTheCommandInvalid) {
    struct {
        char const* xml;
        bool disabled;
    } const cases[] = {
        {"<Comment Descr=\"x\" Disabled=\"true\"/>", true},
        {"<Comment Descr=\"x\" Disabled=\"1\"/>", true},
        {"<Comment Descr=\"x\" Disabled=\"false\"/>", false},
        {"<Comment Descr=\"x\" Disabled=\"maybe\"/>", false}, // not a boolean: the default stays
        {"<Comment Descr=\"x\"/>", false},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        // Captured anew per case: the check also demands that the line is absent for enabled
        // commands, which an earlier case's line would spoil.
        Tarvik::Test::LogCapture logs;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS);
        CommandComment command;
        command.ReadXML(doc.RootElement(), true);
        EXPECT_EQ(command.m_Disabled, c.disabled);
        EXPECT_EQ(command.m_Valid, !c.disabled);
        EXPECT_EQ(logs.Contains(LogLevel::ERROR, kDisabled), c.disabled);
        EXPECT_EQ(command.m_Text, "x"); // the class's own attributes are read either way
    }
}

// Slots 0 to 5 belong to the robot and 6 to 8 to external joints. With 4 robot joints and 1
// external joint, the values 5 and 6 and then 8 and 9 become zero, while 7 in slot 6 stays.
TEST(CommandBase, NonexistentJointsAreZeroed) {
    CommandComment command;
    command.m_NrRobotJoints = 4;
    command.m_NrExternalJoints = 1;
    float joints[9]{1, 2, 3, 4, 5, 6, 7, 8, 9};
    command.EliminateNonexistentJoints(joints);
    float const expected[9]{1, 2, 3, 4, 0, 0, 7, 0, 0};
    for (int i = 0; i < 9; ++i) {
        EXPECT_FLOAT_EQ(joints[i], expected[i]) << i;
    }
    // Velocities are taken over without that masking: slot 8 keeps 9.5 although this command has a
    // single external joint.
    double const velocities[9]{1, 2, 3, 4, 5, 6, 7, 8, 9.5};
    command.InitJointMaxVelocities(velocities);
    EXPECT_FLOAT_EQ(command.m_JointMaxVelocity[8], 9.5f);
}

// Uses a comment command as the simplest concrete command to reach the variable access that
// commands share. The memory holds one number, "count", and one position, "p1".
class CommandVariables : public ::testing::Test {
protected:
    CommandVariables() {
        command.m_Memory = &memory;
        memory.SetVariableSingle("count", 4.5, true, false);
        DataTypes::RobotState pose;
        // Column 3 of the matrix holds the translation, read back as x, y and z. The elements get
        // differing values, so a mix-up of two of them shows.
        pose.posCartRobot(0, 3) = 10.0f;
        pose.posCartRobot(1, 3) = 20.0f;
        pose.posCartRobot(2, 3) = 30.0f;
        pose.a = 1.0f;
        pose.b = 2.0f;
        pose.c = 3.0f;
        for (int i = 0; i < 9; ++i) {
            // The slot can be told from the value: A1 to A6 are 100 to 105, E1 to E3 are 106 to
            // 108.
            pose.posJointSetPoint[i] = 100.0f + i;
        }
        memory.SetVariable(MemoryPosition("p1", pose, false), StoreContentType::JointsAndCartesian, true);
    }
    // StateSingleton lives as long as the process, so persistent user variables would otherwise
    // outlast the test and reach the next one.
    ~CommandVariables() override { StateSingleton::m_Instance.DeletePersistentUserVars(); }

    // The exception type and text of `call`, or empty when it does not throw.
    template <typename F>
    static std::pair<std::string, std::string> Failure(F&& call) {
        // invalid_argument derives from logic_error and must be caught first, or both kinds would
        // be reported as logic_error. Other exception types pass through and fail the test.
        try {
            call();
        } catch (std::invalid_argument const& e) {
            return {"invalid_argument", e.what()};
        } catch (std::logic_error const& e) {
            return {"logic_error", e.what()};
        }
        return {};
    }

    ProgramMemory memory;
    CommandComment command;
    Tarvik::Test::LogCapture logs;
};

// Neither the variable name nor the element depends on case. A name with a dot is split into
// variable and element, so "p1.A6" reads slot 5, which holds 105.
TEST_F(CommandVariables, ElementsAndNumbersAreRead) {
    struct {
        char const* name;
        float value;
    } const cases[] = {
        {"count", 4.5f}, {"COUNT", 4.5f}, {"p1.x", 10.0f},   {"p1.Y", 20.0f},   {"P1.z", 30.0f},   {"p1.a", 1.0f},
        {"p1.B", 2.0f},  {"p1.c", 3.0f},  {"p1.a1", 100.0f}, {"p1.A6", 105.0f}, {"p1.e1", 106.0f}, {"p1.E3", 108.0f},
    };
    for (auto const& c : cases) {
        EXPECT_FLOAT_EQ(command.GetVariableNumberValueAny(c.name), c.value) << c.name;
    }
}

TEST_F(CommandVariables, WrongNamesTypesAndElementsThrowWithTheirTexts) {
    using Result = std::pair<std::string, std::string>;
    Result const wrongType{"invalid_argument", "GetFromMemory: wrong variable type"};
    Result const wrongElement{"invalid_argument", "GetFromMemory: wrong element access"};
    EXPECT_EQ(Failure([&] { command.GetVariableNumberValueAny("nothing"); }),
              (Result{"invalid_argument", "Command: Could not find variable \"nothing\"!"}));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Command: Could not find variable \"nothing\"!"));
    // Without a dot the name is looked up as a number, so an existing position gives a type error
    // and not a missing variable.
    EXPECT_EQ(Failure([&] { command.GetVariableNumberValueAny("p1"); }), wrongType);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Memory: Variable p1 is not a number variable!"));
    EXPECT_EQ(Failure([&] { command.GetVariablePositionElement("count", "x"); }), wrongType);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Memory: Variable count is not a position variable!"));
    // The joint numbers lie just outside the valid ranges A1 to A6 and E1 to E3. An empty element
    // after the dot is refused in the same way.
    for (char const* element : {"p1.a7", "p1.e4", "p1.", "p1.a0", "p1.xx"}) {
        EXPECT_EQ(Failure([&] { command.GetVariableNumberValueAny(element); }), wrongElement) << element;
    }
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Memory: wrong element access: a7"));
    // Asking for a position element without naming one has its own, shorter text.
    EXPECT_EQ(Failure([&] { command.GetVariablePositionElement("p1"); }),
              (Result{"invalid_argument", "wrong variable type"}));
    EXPECT_EQ(Failure([&] { command.SetVariableNumberValue("p1", 1.0f); }), wrongType);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Memory SetVarNumberValue: Variable p1 is not a number variable!"));
    EXPECT_EQ(Failure([&] { command.SetVariablePositionElement("count", "x", 1.0f); }), wrongType);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Memory SetElement: Variable count is not a position variable!"));
    EXPECT_EQ(Failure([&] { command.SetVariablePositionElement("p1", "q", 1.0f); }), wrongElement);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Memory SetElement: wrong element access: q"));
    // Writing never creates a variable.
    EXPECT_EQ(Failure([&] { command.SetVariableNumberValue("fresh", 1.0f); }).first, "invalid_argument");
    EXPECT_FALSE(memory.HasVariable("fresh"));

    // A command without memory throws logic_error, unlike the wrong names and types above, so
    // callers can tell the two apart by type.
    CommandComment unattached;
    EXPECT_EQ(Failure([&] { unattached.GetVariableNumberValue("count"); }),
              (Result{"logic_error", "Command: memory not initialized"}));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "ERROR in CMD: memory not initialized!"));
}

TEST_F(CommandVariables, WritesChangeOnlyTheNamedValue) {
    command.SetVariableNumberValue("count", 7.0f);
    EXPECT_DOUBLE_EQ(memory.GetVariable("count").value, 7.0);
    command.SetVariablePositionElement("p1", "X", 55.0f);
    command.SetVariablePositionElement("p1", "e2", 9.0f);
    // Taken after both writes, so it also shows that the second write kept the first. E2 is slot
    // 7, the second of the three external joints.
    MemoryPosition const p1 = memory.GetVariable("p1");
    EXPECT_FLOAT_EQ(p1.position.posCartRobot(0, 3), 55.0f);
    EXPECT_FLOAT_EQ(p1.position.posJointSetPoint[7], 9.0f);
    // No recomputation of the other representation.
    EXPECT_FLOAT_EQ(p1.position.posJointSetPoint[0], 100.0f);
    EXPECT_FLOAT_EQ(p1.position.posCartRobot(1, 3), 20.0f);
}

} // namespace
} // namespace Tarvik::Programs
