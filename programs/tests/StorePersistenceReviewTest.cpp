// A program's Store command and the persistent variables: what the program
// stores as persistent must be what the next start finds in variableStorage.xml.
#include "programs/commands/CommandStoreData.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <array>
#include <filesystem>
#include <memory>
#include <string>

namespace Tarvik::Programs {
namespace {

class StorePersistence : public ::testing::Test {
protected:
    StorePersistence() : oldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.DeletePersistentUserVars();
        StateSingleton::m_Instance.rootPath = folder.Path();
        StateSingleton::m_Instance.ReadVariablesFromStorage(); // no file yet
        store.Initialize(nullptr, &cycle);
    }
    ~StorePersistence() override {
        StateSingleton::m_Instance.DeletePersistentUserVars();
        StateSingleton::m_Instance.rootPath = oldRoot;
    }

    // Reads the element and runs it once in the cycle, as the interpreter does.
    void Run(std::string const& xml) {
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        CommandStoreData command;
        command.ReadXML(doc.RootElement(), true);
        ASSERT_TRUE(command.m_Valid) << xml;
        command.m_Memory = &store;
        command.m_Successor[0] = 1;
        EXPECT_EQ(command.EvaluateLogic(0, &cycle), 1);
    }

    // Writes the system state's file, forgets everything and starts a new store from the file.
    std::unique_ptr<ProgramMemory> Restart() {
        EXPECT_TRUE(StateSingleton::m_Instance.WriteVariablesToStorage());
        StateSingleton::m_Instance.DeletePersistentUserVars();
        StateSingleton::m_Instance.ReadVariablesFromStorage();
        auto next = std::make_unique<ProgramMemory>();
        next->Initialize(nullptr, &cycle);
        return next;
    }

    Tarvik::Test::TempDir folder;
    std::filesystem::path const oldRoot;
    Tarvik::Test::LogCapture logs;
    DataTypes::RobotState cycle;
    ProgramMemory store;
};

TEST_F(StorePersistence, PersistentStoresOfAProgramSurviveARestart) {
    Run(R"(<Store Type="number" Name="Counter" Value="17" Persistent="true"/>)");
    Run(R"(<Store Type="position" Name="Place" Value="120 -40 300 0 0 90" ValueJoints="1 2 3 4 5 6 7 8 9" )"
        R"(Persistent="true"/>)");
    Run(R"(<Store Type="number" Name="scratch" Value="3"/>)");

    std::unique_ptr<ProgramMemory> next = Restart();
    ASSERT_TRUE(next->HasVariable("counter"));
    EXPECT_TRUE(next->GetVariable("counter").isPersistent);
    EXPECT_DOUBLE_EQ(next->GetVariable("counter").value, 17.0);
    ASSERT_TRUE(next->HasVariable("place"));
    MemoryPosition const place = next->GetVariable("place");
    EXPECT_EQ(place.type, VariableType::Position);
    EXPECT_FLOAT_EQ(place.position.posCartRobot(0, 3), 120.0f);
    EXPECT_FLOAT_EQ(place.position.posCartRobot(1, 3), -40.0f);
    EXPECT_FLOAT_EQ(place.position.posJointSetPoint[8], 9.0f);
    EXPECT_FALSE(next->HasVariable("scratch"));
}

// Whatever a Store does to a variable that is already persistent, the value a
// program reads now and the value the next start reads must be the same one.
TEST_F(StorePersistence, AStoreOverAPersistentVariableNeverLeavesTheFileBehind) {
    struct Case {
        char const* name;
        std::string xml;
    };
    std::array<Case, 3> const cases{{
        {"plain store", R"(<Store Type="number" Name="unnamedVariable" Value="5"/>)"},
        {"persistent store", R"(<Store Type="number" Name="unnamedVariable" Value="6" Persistent="true"/>)"},
        {"position over a number", R"(<Store Type="position" Name="unnamedVariable" Value="1 2 3 0 0 0"/>)"},
    }};
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        store.DeleteAllPersistentVariables();
        std::string const name = store.AddNewPersistentVariable("Number");
        ASSERT_EQ(name, "unnamedVariable");
        store.ChangeNumVariable(name, 2.0);

        Run(c.xml);
        MemoryPosition const live = store.GetVariable("unnamedvariable");
        EXPECT_TRUE(live.isPersistent);

        std::unique_ptr<ProgramMemory> next = Restart();
        ASSERT_TRUE(next->HasVariable("unnamedvariable"));
        MemoryPosition const restarted = next->GetVariable("unnamedvariable");
        EXPECT_EQ(restarted.type, live.type);
        EXPECT_DOUBLE_EQ(restarted.value, live.value);
        EXPECT_FLOAT_EQ(restarted.position.posCartRobot(0, 3), live.position.posCartRobot(0, 3));
    }
}

} // namespace
} // namespace Tarvik::Programs
