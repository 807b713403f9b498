// A program holding every element a program file may contain loads into one
// command per element, of the element's class and in the file's order, with
// its sub-program and the path files below the program folder.

#include "programs/tests/LoaderTestSupport.h"

#include "programs/paths/CommandPath.h"
#include "programs/commands/CommandPointSequence.h"
#include "programs/commands/CommandSub.h"
#include "programs/tests/FakeAppCalls.h"

#include <array>
#include <set>
#include <tinyxml2.h>

namespace Tarvik::Programs::LoaderTest {
namespace {

using Logging::LogLevel;

// Every element name the program reader knows.
std::set<std::string> const kAllElements{"Header",
                                         "Linear",
                                         "Circular",
                                         "Relative",
                                         "Joint",
                                         "JointToCart",
                                         "Comment",
                                         "Pause",
                                         "Path",
                                         "PointSequence",
                                         "Stop",
                                         "Wait",
                                         "Speak",
                                         "Sound",
                                         "StartAudioLoop",
                                         "StartNoise",
                                         "StopAudioLoop",
                                         "StopNoise",
                                         "Store",
                                         "MathOperator",
                                         "CopyUserFrame",
                                         "Camera",
                                         "CameraTrigger",
                                         "App",
                                         "Output",
                                         "Gripper",
                                         "SetVel",
                                         "Sub",
                                         "MatrixDefinition",
                                         "MatrixQuery",
                                         "Loop",
                                         "EndLoop",
                                         "Matrix",
                                         "MatrixEnd",
                                         "SwitchCase",
                                         "Case",
                                         "DefaultCase",
                                         "EndSwitchCase",
                                         "If",
                                         "Else",
                                         "EndIf"};

// The controller the fixture was written for: robot "Grendle" of type
// Sim6Axis without a gripper, velocity setting 0; the app "Gripper" is
// installed and running with the function grip(force, hold).
class AllElements : public ProgramFolder {
protected:
    // Members are constructed before this body runs, so m_Old and m_Apps can be used here. The
    // setup is done in the constructor so that it stands before the test body calls Load.
    AllElements() {
        auto& state = StateSingleton::m_Instance;
        // Must come before the assignments below, or it would keep the test's own values. The
        // order name, type, gripper is a contract with the destructor, which restores by index 0,
        // 1 and 2.
        m_Old = {state.robotName, state.robotType, state.robotGripper};
        state.robotName = "Grendle";
        state.robotType = "Sim6Axis";
        state.robotGripper = "";
        ipo.velocitySetting = 0;
        m_Apps.Add("Gripper", {{"grip", {"force", "hold"}}});
    }
    // Puts the three strings back, because the singleton outlives the fixture and a later test in
    // the same process would otherwise see "Grendle". A destructor also runs when an ASSERT has
    // ended the test body early, and m_Old is still alive here since members are destroyed after
    // this body.
    ~AllElements() override {
        auto& state = StateSingleton::m_Instance;
        state.robotName = m_Old[0];
        state.robotType = m_Old[1];
        state.robotGripper = m_Old[2];
    }

    // Collects m_Name of each command in program order, so one vector comparison checks class,
    // order and number of commands together. An index without a program throws std::out_of_range
    // through `at` and fails the test instead of reading past the end.
    std::vector<std::string> ClassNames(int program) const {
        std::vector<std::string> names;
        for (auto const& command : ipo.programs.at(program).commands) {
            names.push_back(command->m_Name);
        }
        return names;
    }

    // Robot name, type and gripper as they were before the constructor changed them, in that
    // order.
    std::array<std::string, 3> m_Old;
    Programs::Test::FakeAppCalls m_Apps;
};

// Guards the fixture rather than the loader: it reads the raw XML without the robot setup, hence
// TEST and not TEST_F. When an element name is added to kAllElements, this fails until
// all_elements.xml uses it too.
TEST(AllElementsFixture, UsesEveryElementOfTheProgramReader) {
    tinyxml2::XMLDocument document;
    // An ASSERT, because the loop below dereferences the "Program" element, which a document that
    // failed to load may not have.
    ASSERT_EQ(document.LoadFile((FixtureFolder() / "all_elements.xml").c_str()), tinyxml2::XML_SUCCESS);
    // A set, since the fixture may use an element several times and only its presence counts.
    std::set<std::string> used;
    // Visits the direct children of "Program" only; XML comments and text between them are skipped
    // because the calls step from element to element.
    for (auto const* element = document.FirstChildElement("Program")->FirstChildElement(); element != nullptr;
         element = element->NextSiblingElement()) {
        used.insert(element->Name());
    }
    // Equality works in both directions: it fails for a known element the fixture leaves out and
    // for a fixture element missing from kAllElements.
    EXPECT_EQ(used, kAllElements);
}

// Loads the fixture once and checks the result in layers: no errors, the classes in order, the
// sub-program, the resolved path files, and last the links between commands.
TEST_F(AllElements, EveryElementLoadsAsItsCommandInFileOrder) {
    ASSERT_EQ(Load("all_elements.xml", false), 0) << "no command may be refused";
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Consistency verified."));

    // Positions count from 0 and are used again below: 18 is CommandPath, 19 CommandPointSequence
    // and 35 CommandSub. An element put into the fixture before one of them shifts these numbers
    // as well as this list. There is no class named after Header, EndLoop, Else or EndIf here, so
    // the list can't be matched line by line with the XML.
    std::vector<std::string> const expected{"CommandComment",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandStoreData",
                                            "CommandMathFunction",
                                            "CommandMathFunction",
                                            "CommandCopyUserFrame",
                                            "CommandJoint",
                                            "CommandJointToCart",
                                            "CommandLinear",
                                            "CommandCircular",
                                            "CommandRelative",
                                            "CommandPath",
                                            "CommandPointSequence",
                                            "CommandPause",
                                            "CommandWait",
                                            "CommandSpeak",
                                            "CommandSound",
                                            "CommandStartAudioLoop",
                                            "CommandStartNoise",
                                            "CommandStopAudioLoop",
                                            "CommandStopNoise",
                                            "CommandCamera",
                                            "CommandCameraTrigger",
                                            "CommandApp",
                                            "CommandDIO",
                                            "CommandDIO",
                                            "CommandGripper",
                                            "CommandSetVelocity",
                                            "CommandSub",
                                            "CommandMatrixDefinition",
                                            "CommandMatrixQuery",
                                            "CommandLoop",
                                            "CommandMatrix",
                                            "CommandLinear",
                                            "CommandLoop",
                                            "CommandWait",
                                            "CommandSwitchCase",
                                            "CommandComment",
                                            "CommandComment",
                                            "CommandComment",
                                            "CommandIf",
                                            "CommandComment",
                                            "CommandComment",
                                            "CommandStop"};
    // Program 0 is the file itself and program 1 its sub-program. The ASSERT stops the test on any
    // other number, since programs[1] below is not range checked.
    ASSERT_EQ(ipo.programs.size(), 2u);
    EXPECT_EQ(ClassNames(0), expected);

    // The sub-program, named with a backslash, is loaded once below the
    // program folder and called by its index.
    EXPECT_EQ(ipo.programs[1].name, "all_elements_files/approach.xml");
    EXPECT_EQ(ClassNames(1), (std::vector<std::string>{"CommandRelative", "CommandJoint"}));
    // The index refers to `ipo.programs`, so 1 is the approach.xml entry checked above.
    EXPECT_EQ(CommandAt<CommandSub>(0, 35).m_ProgramIndex, 1);

    // The path files resolve below the program folder, whichever slash names them.
    EXPECT_EQ(CommandAt<CommandPath>(0, 18).m_File, (Programs() / "all_elements_files" / "contour.csv").string());
    // The expected path is built from the program folder with std::filesystem's `/`, so the
    // comparison holds only if the loader stores the full path with the same separators, not the
    // text from the XML.
    EXPECT_EQ(CommandAt<CommandPointSequence>(0, 19).m_File,
              (Programs() / "all_elements_files" / "points.csv").string());

    // Every command was linked into the program: a successor in range or the end.
    for (auto const& program : ipo.programs) {
        // Kept as a signed int because a successor can be negative; compared with an unsigned
        // size, -2 would turn into a huge number.
        int const size = static_cast<int>(program.commands.size());
        for (int i = 0; i < size; ++i) {
            // Only the first successor slot is checked. -2 marks the end, and any other negative
            // value, such as -1, fails. For the sub-program with its two commands the accepted
            // values are 0, 1 and -2.
            int const next = program.commands[i]->m_Successor[0];
            // An EXPECT with the program, command and value in its message, so one run reports
            // each broken link.
            EXPECT_TRUE(next == -2 || (next >= 0 && next < size)) << program.name << " command " << i << ": " << next;
        }
    }
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest
