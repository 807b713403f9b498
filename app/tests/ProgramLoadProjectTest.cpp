// The project file and a client's program load that is still under way: a
// write meanwhile keeps the name the project has, as the load's outcome is
// not known yet, and a referencing run waits for the load, so that the
// program it hands back is the one the client loaded. The load is held at
// its start by the interpreter's hook until the test lets it go on.

#include "app/tests/OvixConfigTestSupport.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Programs::IPO;
using State = ReferencingWithProgram::State;
using Test::ConfigSystem;
using Test::WaitUntil;

// Holds every load of one program file at its start, with the load lock
// held, until released (at the latest when it goes out of scope).
class LoadHold {
public:
    explicit LoadHold(std::string file) : m_State(std::make_shared<Shared>()) { m_State->file = std::move(file); }
    ~LoadHold() { Release(); }
    LoadHold(LoadHold const&) = delete;
    LoadHold& operator=(LoadHold const&) = delete;

    // For the interpreter's onLoadAccepted.
    std::function<void(std::string const&)> Hook() const {
        return [shared = m_State](std::string const& file) {
            if (file != shared->file) {
                return;
            }
            std::unique_lock lock(shared->mutex);
            shared->held = true;
            shared->changed.notify_all();
            shared->changed.wait(lock, [&shared] { return shared->released; });
        };
    }
    // True once a load of the file waits at its start.
    bool AwaitHeld() {
        std::unique_lock lock(m_State->mutex);
        return m_State->changed.wait_for(lock, Test::Deadline, [this] { return m_State->held; });
    }
    void Release() {
        std::lock_guard lock(m_State->mutex);
        m_State->released = true;
        m_State->changed.notify_all();
    }

private:
    struct Shared {
        std::string file;
        std::mutex mutex;
        std::condition_variable changed;
        bool held{false};
        bool released{false};
    };
    std::shared_ptr<Shared> m_State;
};

void WritePrograms(std::filesystem::path const& data) {
    std::filesystem::create_directories(data / "Programs");
    for (char const* name : {"Old.xml", "New.xml", "Ref.xml"}) {
        std::ofstream(data / "Programs" / name) << "<Program><Comment Descr=\"" << name << "\"/></Program>";
    }
}

// The project written now (a write is asked for first: a forced write only
// writes a pending request); "<unreadable>" when it does not read.
std::string WrittenAttribute(ConfigSystem& system, char const* attribute) {
    system.project->QueueUpdateProjectFile();
    tinyxml2::XMLElement const* root = system.WrittenProject();
    tinyxml2::XMLElement const* program = root != nullptr ? root->FirstChildElement("Program") : nullptr;
    if (program == nullptr) {
        return "<unreadable>";
    }
    char const* value = program->Attribute(attribute);
    return value != nullptr ? value : "";
}

bool HoldsProgram(IPO const& interpreter, std::string const& file) {
    IPO::MainProgramState const state = interpreter.GetMainProgramState();
    return !state.loading && state.file == file;
}

struct ClientLoad {
    char const* command;   // loads the program named after it
    bool logic;            // of the logic interpreter, else of the main one
    char const* attribute; // of "Program" in the project
};

class ProgramLoadWhileTheProjectIsWritten : public ::testing::TestWithParam<ClientLoad> {};

// While the client's load of New.xml is held, the project keeps naming
// Old.xml, the program it named; once New.xml is loaded it names that.
TEST_P(ProgramLoadWhileTheProjectIsWritten, KeepsTheNameTheProjectHasUntilTheLoadHasEnded) {
    ClientLoad const load = GetParam();
    ConfigSystem system({}, WritePrograms);
    IPO& interpreter = load.logic ? system.robot->ipoLogic : system.robot->ipo;
    auto client = system.Connect();
    client->Send(1, std::string(load.command) + " Old.xml");
    ASSERT_TRUE(client->WaitForPrefix("CMDACK 1").has_value());
    ASSERT_TRUE(WaitUntil([&] { return HoldsProgram(interpreter, "Old.xml"); }));
    EXPECT_EQ(WrittenAttribute(system, load.attribute), "Old.xml");

    LoadHold hold("New.xml");
    interpreter.onLoadAccepted = hold.Hook();
    client->Send(2, std::string(load.command) + " New.xml");
    ASSERT_TRUE(hold.AwaitHeld());
    EXPECT_EQ(WrittenAttribute(system, load.attribute), "Old.xml");

    hold.Release();
    ASSERT_TRUE(client->WaitForPrefix("CMDACK 2").has_value());
    ASSERT_TRUE(WaitUntil([&] { return HoldsProgram(interpreter, "New.xml"); }));
    EXPECT_EQ(WrittenAttribute(system, load.attribute), "New.xml");
}

INSTANTIATE_TEST_SUITE_P(Interpreters, ProgramLoadWhileTheProjectIsWritten,
                         ::testing::Values(ClientLoad{"CMD LoadProgram", false, "File"},
                                           ClientLoad{"CMD LoadLogicProgram", true, "FileLogic"}),
                         [](::testing::TestParamInfo<ClientLoad> const& info) {
                             return std::string(info.param.logic ? "Logic" : "Main");
                         });

// Ticks the robot on the test's clock until `done` holds, looking at the
// wall clock for the threads the robot starts meanwhile.
template <typename Done>
bool TickUntil(ConfigSystem& system, Done done) {
    return WaitUntil([&] {
        system.robot->tick();
        system.now += std::chrono::milliseconds(system.robot->cycleTimeMs);
        return done();
    });
}

// A referencing run asked for while a client loads New.xml starts its
// program only once that load has ended: the project, written meanwhile
// and during the run, names the client's program, which the run hands back.
TEST(ProgramLoadWhileAReferencingRunStarts, TheRunWaitsAndHandsBackTheClientsProgram) {
    ConfigSystem system(
        "    <Referencing ResetBeforeRefAll=\"True\" Program=\"Ref.xml\" ProgramAfterRefAll=\"False\"/>",
        WritePrograms);
    RobotMaster& robot = *system.robot;
    ReferencingWithProgram& run = robot.referencingWithProgram;
    auto client = system.Connect();
    client->Send(1, "CMD LoadProgram Old.xml");
    ASSERT_TRUE(client->WaitForPrefix("CMDACK 1").has_value());
    EXPECT_EQ(WrittenAttribute(system, "File"), "Old.xml");

    Tarvik::Test::LogCapture log;
    LoadHold hold("New.xml");
    robot.ipo.onLoadAccepted = hold.Hook();
    client->Send(2, "CMD LoadProgram New.xml");
    ASSERT_TRUE(hold.AwaitHeld());
    robot.ReferenceAllWithProgram();
    auto state = [&run] { return ReferencingWithProgram::StateToString(static_cast<int>(run.GetState())); };
    ASSERT_EQ(state(), "Start");
    for (int i = 0; i < 20; ++i) {
        robot.tick();
        system.now += std::chrono::milliseconds(robot.cycleTimeMs);
    }
    EXPECT_EQ(state(), "Start") << "the run took the interpreter during the client's load";
    EXPECT_EQ(WrittenAttribute(system, "File"), "Old.xml");

    hold.Release();
    ASSERT_TRUE(client->WaitForPrefix("CMDACK 2").has_value());
    ASSERT_TRUE(TickUntil(system, [&] { return run.GetState() == State::RunProgram; }));
    EXPECT_EQ(run.GetOperatorProgram().file, std::optional<std::string>("New.xml"));
    EXPECT_EQ(WrittenAttribute(system, "File"), "New.xml");

    ASSERT_TRUE(TickUntil(system, [&] { return !run.IsRunning(); }));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Referencing program: finished"));
    EXPECT_FALSE(log.ContainsPrefix(LogLevel::ERROR, "Referencing program"));
    EXPECT_FALSE(log.ContainsPrefix(LogLevel::ERROR, "RobotMaster: Failed to load"));
    EXPECT_TRUE(HoldsProgram(robot.ipo, "New.xml"));
    EXPECT_EQ(WrittenAttribute(system, "File"), "New.xml");
}

} // namespace
} // namespace Tarvik
