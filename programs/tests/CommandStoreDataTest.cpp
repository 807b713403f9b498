/*
 * Runs Store elements against a real ProgramMemory and checks what ends up in it. Read parses an
 * element and connects the command to the fixture's store, and Run also executes it once on the
 * cycle state and returns the stored variable. The cycle state is filled with distinct values, so
 * a position that loses or mixes up members is noticed. Persistent variables live in a
 * process-wide singleton and are therefore deleted before and after each test.
 */
#include "programs/commands/CommandStoreData.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <memory>
#include <string>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// A real store and a robot state that differs from the default in members a
// position store must carry over from the cycle.
class StoreCommand : public ::testing::Test {
protected:
    StoreCommand() {
        // Comes first so that persistent variables left by other tests in the same process cannot
        // appear in this test's store.
        ResetState();
        cycle.posCartRobot(0, 3) = 1.0f;
        cycle.posCartRobot(1, 3) = 2.0f;
        cycle.posCartRobot(2, 3) = 3.0f;
        cycle.SetABC(10.0f, 20.0f, 30.0f);
        for (int i = 0; i < 9; ++i) {
            // Set points run from 5 to 13 and current positions from -1 to -9, so no joint shares
            // a value with another and a mix-up of the two arrays shows.
            cycle.posJointSetPoint[i] = 5.0f + static_cast<float>(i);
            cycle.posJointCurrent[i] = -1.0f - static_cast<float>(i);
        }
        cycle.digitalInputs[5] = true;
        cycle.cartSpeed = 77.0f;
    }
    ~StoreCommand() override { ResetState(); }

    static void ResetState() { StateSingleton::m_Instance.DeletePersistentUserVars(); }

    std::shared_ptr<CommandStoreData> Read(std::string const& xml, IPO* ipo = nullptr) {
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        auto command = std::make_shared<CommandStoreData>();
        command->ReadXML(doc.RootElement(), true);
        // The command works on the fixture's store through a plain pointer, so it must not be run
        // after the fixture is gone. The interpreter may be null, which most tests here make use
        // of.
        command->m_Memory = &store;
        command->m_Ipo = ipo;
        command->m_Successor[0] = 4;
        return command;
    }

    // Reads and runs the element in the cycle; the variable as stored.
    MemoryPosition Run(std::string const& xml, std::string const& name, IPO* ipo = nullptr) {
        auto command = Read(xml, ipo);
        EXPECT_TRUE(command->m_Valid) << xml;
        // 4 is the successor set in Read: storing takes a single cycle.
        EXPECT_EQ(command->EvaluateLogic(10, &cycle), 4);
        return store.GetVariable(name);
    }

    ProgramMemory store;
    DataTypes::RobotState cycle;
    Tarvik::Test::LogCapture logs;
};

TEST_F(StoreCommand, PositionFromTheProgramKeepsEveryOtherMemberOfTheCycleState) {
    // The name is written as P1 but looked up as p1, because variable names are stored in lower
    // case. The six numbers are X, Y, Z and then the angles A, B, C.
    MemoryPosition const stored = Run(R"(<Store Nr="3" Type="position" Name="P1" Value="10 20 30 0 90 0"/>)", "p1");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 3: Store position Variable: p1 Value: X=10.0 Y=20.0 Z=30.0 "
                                              "A=0.0 B=90.0 C=0.0 A1=0.0 A2=0.0 A3=0.0 A4=0.0 A5=0.0 A6=0.0 "
                                              "E1=0.0 E2=0.0 E3=0.0"));

    // Starting from a copy of the cycle means that everything not overwritten below, such as
    // digital input 5, the speed of 77 and the current joint positions, must come through
    // unchanged.
    DataTypes::RobotState expected = cycle;
    expected.posCartRobot(0, 3) = 10.0f;
    expected.posCartRobot(1, 3) = 20.0f;
    expected.posCartRobot(2, 3) = 30.0f;
    expected.SetABC(0.0f, 90.0f, 0.0f);
    // Without ValueJoints the set points become 0; the cycle's 5 to 13 are not kept.
    for (float& joint : expected.posJointSetPoint)
        joint = 0.0f;
    EXPECT_EQ(stored.type, VariableType::Position);
    EXPECT_TRUE(stored.position == expected);
    // The rotation follows the angles, not the cycle's pose.
    EXPECT_NE(stored.position.posCartRobot(0, 0), cycle.posCartRobot(0, 0));
    EXPECT_FALSE(stored.isStatic);
    EXPECT_FALSE(stored.isPersistent);
}

TEST_F(StoreCommand, JointsAreTakenOnlyWhenAllNineAreGiven) {
    MemoryPosition const nine =
        Run(R"(<Store Type="position" Name="p" Value="1 2 3 4 5 6" ValueJoints="1 2 3 4 5 6 7 8 9.5"/>)", "p");
    float const expected[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9.5f};
    for (int i = 0; i < 9; ++i)
        EXPECT_EQ(nine.position.posJointSetPoint[i], expected[i]) << i;

    // Eight values are not used in part. The element stays valid, but all set points are 0,
    // neither the given numbers nor those of the cycle.
    MemoryPosition const eight =
        Run(R"(<Store Type="position" Name="q" Value="1 2 3 4 5 6" ValueJoints="1 2 3 4 5 6 7 8"/>)", "q");
    for (float joint : eight.position.posJointSetPoint)
        EXPECT_EQ(joint, 0.0f);
}

TEST_F(StoreCommand, PositionWithoutSixValuesStoresTheCycleStateUnchanged) {
    // A word, too few numbers and no Value at all are treated alike: the element is valid and
    // stands for the position at the time it runs.
    char const* const elements[] = {
        R"(<Store Nr="2" Type="position" Name="here" Value="home"/>)",
        R"(<Store Nr="2" Type="position" Name="here" Value="1 2 3"/>)",
        R"(<Store Nr="2" Type="position" Name="here"/>)",
    };
    for (char const* xml : elements) {
        SCOPED_TRACE(xml);
        // All three elements log the same line, so without clearing, the line of the first pass
        // would satisfy the later checks.
        logs.Clear();
        MemoryPosition const stored = Run(xml, "here");
        EXPECT_TRUE(stored.position == cycle);
        EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 2: Store position Variable: here Value: current position"));
    }
}

TEST_F(StoreCommand, NumbersAndNames) {
    MemoryPosition const number = Run(R"(<Store Nr="1" Type="number" Name="MyVar" Value="2.5"/>)", "myvar");
    EXPECT_EQ(number.name, "myvar");
    EXPECT_EQ(number.type, VariableType::Number);
    EXPECT_DOUBLE_EQ(number.value, 2.5);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 1: Store number Variable: myvar Value: 2.500000"));

    // A second store replaces the value; a missing or unreadable value is 0.
    EXPECT_DOUBLE_EQ(Run(R"(<Store Type="number" Name="myvar"/>)", "myvar").value, 0.0);
    // The whole double: 2^24 + 1 is not a float.
    EXPECT_EQ(Run(R"(<Store Type="number" Name="big" Value="16777217"/>)", "big").value, 16777217.0);
    // The spaces around the number are ignored. The exact comparison works only if the value stays
    // a double throughout, since 0.1 taken through a float would come back as about 0.1000000015.
    EXPECT_EQ(Run(R"(<Store Type="number" Name="fine" Value=" 0.1 "/>)", "fine").value, 0.1);
}

TEST_F(StoreCommand, LogicProgramVariablesSurviveClearingAndOnlyLowerCaseTrueIsPersistent) {
    // The kind of interpreter decides whether a variable is static. The two Store elements run
    // first differ only in name, so their different fate comes from the interpreter alone.
    IPO logic(IPO::Logic);
    IPO main(IPO::Main);
    Run(R"(<Store Type="number" Name="fromlogic" Value="1"/>)", "fromlogic", &logic);
    Run(R"(<Store Type="number" Name="frommain" Value="1"/>)", "frommain", &main);
    Run(R"(<Store Type="number" Name="shouting" Value="1" Persistent="TRUE"/>)", "shouting", &main);
    MemoryPosition const kept = Run(R"(<Store Type="number" Name="kept" Value="1" Persistent="true"/>)", "kept", &main);
    EXPECT_TRUE(kept.isPersistent);

    // Clear drops a variable unless it is static or persistent. "fromlogic" stays for the first
    // reason and "kept" for the second, while "shouting" goes because "TRUE" did not make it
    // persistent.
    store.Clear();
    EXPECT_TRUE(store.HasVariable("fromlogic"));
    EXPECT_TRUE(store.GetVariable("fromlogic").isStatic);
    EXPECT_TRUE(store.HasVariable("kept"));
    EXPECT_FALSE(store.HasVariable("frommain"));
    EXPECT_FALSE(store.HasVariable("shouting"));
}

TEST_F(StoreCommand, BadElementsAreRefused) {
    // Type is compared with its case, so "Number" is as wrong as "text", unlike names, which are
    // turned to lower case. A wrong type and a missing attribute give different messages.
    struct Case {
        char const* xml;
        char const* error;
    } const cases[] = {
        {R"(<Store Type="Number" Name="n" Value="1"/>)", "ERROR: could not read StoreData cmd, wrong type!"},
        {R"(<Store Type="text" Name="n" Value="1"/>)", "ERROR: could not read StoreData cmd, wrong type!"},
        {R"(<Store Name="n" Value="1"/>)", "Could not read CommandStoreData, incomplete arguments"},
        {R"(<Store Type="number" Value="1"/>)", "Could not read CommandStoreData, incomplete arguments"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        logs.Clear();
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error));
    }
}

// A value that is not a number a variable can hold is refused, with the
// value, instead of storing 0, an infinity or NaN.
TEST_F(StoreCommand, ValuesThatAreNotFiniteNumbersAreRefused) {
    // The limit is the largest float, even though a number is stored as a double: 1e40 fits a
    // double and is refused all the same. Trailing text as in "3abc" spoils the whole value. In a
    // position one bad entry is enough, and the refusal quotes the complete attribute, named Value
    // or ValueJoints.
    struct Case {
        char const* xml;
        char const* refusal;
    } const cases[] = {
        {R"(<Store Type="number" Name="n" Value="lots"/>)",
         "Value \"lots\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="number" Name="n" Value="3abc"/>)",
         "Value \"3abc\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="number" Name="n" Value="nan"/>)", "Value \"nan\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="number" Name="n" Value="-inf"/>)",
         "Value \"-inf\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="number" Name="n" Value="1e40"/>)",
         "Value \"1e40\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="number" Name="n" Value="1e400"/>)",
         "Value \"1e400\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="number" Name="n" Value=""/>)", "Value \"\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="position" Name="p" Value="1 2 nan 0 0 0"/>)",
         "Value \"1 2 nan 0 0 0\" is not a finite number within +-3.40282e+38"},
        {R"(<Store Type="position" Name="p" Value="1 2 3 0 0 0" ValueJoints="0 0 0 0 0 0 1e40 0 0"/>)",
         "ValueJoints \"0 0 0 0 0 0 1e40 0 0\" is not a finite number within +-3.40282e+38"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        logs.Clear();
        auto const command = Read(c.xml);
        EXPECT_FALSE(command->m_Valid);
        // The reason is kept in the command as well as logged, where it follows a fixed
        // introduction.
        EXPECT_EQ(command->m_Refusal, c.refusal);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, std::string("Could not read StoreData command: ") + c.refusal));
    }
    // Just inside the negative end of the range, so this value is accepted and stored with its
    // sign.
    EXPECT_DOUBLE_EQ(Run(R"(<Store Type="number" Name="n" Value="-3.4e38"/>)", "n").value, -3.4e38);
}

TEST_F(StoreCommand, DescribesItself) {
    auto command = Read(R"(<Store Type="number" Name="Count" Value="1"/>)");
    // The name appears in lower case although the element says "Count". The 4 was set in Read; the
    // other link numbers are those the command had without the test setting them.
    EXPECT_EQ(command->ToString(), "Command Store count - Pre: -42 - Succ: 4 -2 -2");
    EXPECT_TRUE(command->IsCombinable());
}

} // namespace
} // namespace Tarvik::Programs
