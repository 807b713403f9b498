// LoadProgram over a real loopback connection: the whole name is loaded or
// the request is refused with its reason, and a load that fails leaves the
// program loaded before loaded, startable, and every file as it was.

#include "interface/tests/OvixProgramTestSupport.h"

#include "programs/IPO.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Programs::IPO;
using Test::Ack;
using Test::ActiveAndPassive;
using Test::Error;
using Test::NextCmdReply;
using Test::NextOf;
using Test::WaitUntil;

constexpr char const* OneMove =
    "  <Joint Nr=\"1\" a1=\"20\" a2=\"30\" a3=\"60\" a5=\"45\" velPercent=\"100\" acc=\"100\" smooth=\"0\" "
    "AbortCondition=\"false\"/>\n";

// Every regular file below `folder`, by its path relative to it, with its bytes.
std::map<std::string, std::string> FilesBelow(fs::path const& folder) {
    std::map<std::string, std::string> files;
    for (auto const& entry : fs::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            std::ostringstream bytes;
            bytes << in.rdbuf();
            files[entry.path().lexically_relative(folder).generic_string()] = bytes.str();
        }
    }
    return files;
}

// The programs of both cases: Demo.xml, one move; the same under a name with
// a blank; broken.xml, whose command no reader knows; empty.xml, with none.
void WritePrograms(ActiveAndPassive& t) {
    t.WriteProgram("Demo.xml", OneMove);
    t.WriteProgram("Demo.xml (2)", OneMove);
    t.WriteProgram("broken.xml", "  <NoSuchCommand Nr=\"1\"/>\n");
    t.WriteProgram("empty.xml", "  <Header/>\n");
}

// A name LoadProgram refuses, and the reason it gives (after "could not load
// program: ").
struct Refusal {
    std::string name;
    std::string reason;
};

// Sends CMD LoadProgram of `refusal`'s name as `id`; the reply is its error.
// The reader's reason may go on with where in the file it met the fault.
void ExpectLoadRefused(ActiveAndPassive& t, int id, Refusal const& refusal) {
    t.active->Send(id, "CMD LoadProgram " + refusal.name);
    std::string const reply = NextCmdReply(*t.active);
    std::string const expected = Error(id, "could not load program: " + refusal.reason);
    EXPECT_EQ(reply.substr(0, expected.size()), expected);
}

TEST(OvixLoadProgram, ALoadThatFailsLeavesTheLoadedProgramLoadedAndStartable) {
    ActiveAndPassive t;
    IPO& ipo = t.robot().ipo;
    ipo.replayMode = IPO::SINGLE;
    WritePrograms(t);
    fs::create_directories(t.ProgramsFolder() / "folder.xml");
    std::ofstream(t.system.dir / "StartUp.xml") << "<StartUp/>\n";

    t.active->Send(1, "CMD LoadProgram Demo.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    ASSERT_EQ(ipo.GetMainProgramFile(), "Demo.xml");
    std::map<std::string, std::string> const before = FilesBelow(t.system.dir.Path());

    Refusal const cases[] = {
        {"Demo.xml (2)", "whitespace in file name not allowed"},
        {"nosuch.xml", "file does not exist"},
        {"../../StartUp.xml", "first path segment is '..'"},
        {"/etc/hostname", "absolute path not allowed"},
        {"folder.xml", "not a file"},
        {"broken.xml", "Unknown or invalid command 'NoSuchCommand' in program"},
        {"empty.xml", "no commands in program"},
        {"Demo.xml ", "file name begins or ends with a blank"},
    };
    int id = 10;
    for (Refusal const& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLoadRefused(t, ++id, c);
        EXPECT_EQ(ipo.GetMainProgramFile(), "Demo.xml");
        EXPECT_EQ(ipo.GetProgramCount(), 1);
        EXPECT_EQ(ipo.CommandCount(0), 1);
        EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
        EXPECT_EQ(FilesBelow(t.system.dir.Path()), before);
    }
    // A start at a command of a file that does not read positions nothing.
    t.active->Send(30, "CMD StartAt broken.xml 0");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(30));
    ASSERT_TRUE(WaitUntil([&] { return !ipo.IsProgramLoading(); }));
    t.active->Send(31, "CMD GetProgramInfo");
    EXPECT_EQ(NextOf(*t.active, {"INFO ProgramInfo "}), "INFO ProgramInfo Demo.xml Demo.xml 1 -1");

    // The program loaded first starts and runs to its end.
    t.active->Send(40, "CMD StartProgram");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(40));
    ASSERT_TRUE(t.system.TickUntilStopped(ipo));
    std::string const end = NextOf(*t.active, {"EXECEND ", "EXECERROR "});
    EXPECT_EQ(end.rfind("EXECEND ", 0), 0u) << end;
    EXPECT_NEAR(t.robot().workingState.posJointSetPoint[0], 20.0f, 0.01);
    EXPECT_EQ(FilesBelow(t.system.dir.Path()), before);
}

// A running program runs on while a load that fails is answered: nothing
// brakes or stops it, it ends as it would have, and stays loaded.
TEST(OvixLoadProgram, ALoadThatFailsLeavesARunningProgramRunning) {
    ActiveAndPassive t;
    IPO& ipo = t.robot().ipo;
    ipo.replayMode = IPO::SINGLE;
    WritePrograms(t);
    t.WriteProgram("unclosed.xml", "  <Joint Nr=\"1\" a1=\"5\"\n");
    t.active->Send(1, "CMD LoadProgram Demo.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    std::map<std::string, std::string> const before = FilesBelow(t.system.dir.Path());
    t.active->Send(2, "CMD StartProgram");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(2));
    t.system.Tick(5);
    ASSERT_EQ(ipo.GetRunState(), IPO::RUNNING);
    float last = t.robot().workingState.posJointSetPoint[0];

    Refusal const cases[] = {
        {"broken.xml", "Unknown or invalid command 'NoSuchCommand' in program"},
        {"unclosed.xml", "XML parsing failed!"},
        {"nosuch.xml", "file does not exist"},
        {"empty.xml", "no commands in program"},
        {"Demo.xml (2)", "whitespace in file name not allowed"},
    };
    int id = 10;
    for (Refusal const& c : cases) {
        SCOPED_TRACE(c.name);
        ExpectLoadRefused(t, ++id, c);
        EXPECT_EQ(ipo.GetRunState(), IPO::RUNNING);
        EXPECT_FALSE(ipo.IsBraking());
        EXPECT_EQ(ipo.GetMainProgramFile(), "Demo.xml");
        EXPECT_EQ(ipo.GetCurrentCommandIdx(), 0);
        // The motion goes on.
        t.system.Tick(3);
        float const now = t.robot().workingState.posJointSetPoint[0];
        EXPECT_GT(now, last);
        last = now;
    }
    ASSERT_TRUE(t.system.TickUntilStopped(ipo));
    std::string const end = NextOf(*t.active, {"EXECEND ", "EXECPAUSE "});
    EXPECT_EQ(end, "EXECEND -1 0 Demo.xml PLAN");
    EXPECT_NEAR(t.robot().workingState.posJointSetPoint[0], 20.0f, 0.01);
    EXPECT_EQ(ipo.GetMainProgramFile(), "Demo.xml");
    EXPECT_EQ(ipo.CommandCount(0), 1);
    EXPECT_EQ(FilesBelow(t.system.dir.Path()), before);
    // And starts again.
    t.active->Send(40, "CMD StartProgram");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(40));
    EXPECT_EQ(ipo.GetRunState(), IPO::RUNNING);
    ipo.Stop(IPO::SHUTDOWN, "");
}

// A logic program is named by the rest of the frame too: a name with a
// blank is refused with its reason, and its plain neighbour loads.
TEST(OvixLoadProgram, ALogicProgramLoadTakesTheWholeName) {
    ActiveAndPassive t;
    t.robot().runInBackground = [](std::function<void()> job) { job(); };
    IPO& logic = t.robot().ipoLogic;
    t.WriteProgram("Logic.xml", "  <Comment Nr=\"1\" Descr=\"idle\"/>\n");
    t.WriteProgram("Logic.xml (2)", "  <Comment Nr=\"1\" Descr=\"other\"/>\n");
    t.WriteProgram("Logic.xml two", "  <Comment Nr=\"1\" Descr=\"other\"/>\n");
    std::map<std::string, std::string> const before = FilesBelow(t.system.dir.Path());
    struct Case {
        std::string name;
        std::string reply; // after the id
    };
    Case const cases[] = {
        {"Logic.xml (2)", "could not load logic program: whitespace in file name not allowed"},
        {"Logic.xml two", "could not load logic program: whitespace in file name not allowed"},
        {"Logic.xml ", "could not load logic program: file name begins or ends with a blank"},
        {"", "could not load logic program: no file name"},
    };
    int id = 0;
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        t.active->Send(++id, "CMD LoadLogicProgram " + c.name);
        EXPECT_EQ(NextCmdReply(*t.active), Error(id, c.reply));
        EXPECT_EQ(logic.GetMainProgramFile(), "");
        EXPECT_FALSE(logic.running);
    }
    t.active->Send(10, "CMD LoadLogicProgram Logic.xml");
    EXPECT_EQ(NextCmdReply(*t.active), Ack(10));
    EXPECT_EQ(logic.GetMainProgramFile(), "Logic.xml");
    EXPECT_TRUE(logic.running);
    // A refused name leaves the running logic program running.
    t.active->Send(11, "CMD LoadLogicProgram Logic.xml (2)");
    EXPECT_EQ(NextCmdReply(*t.active), Error(11, "could not load logic program: whitespace in file name not allowed"));
    EXPECT_EQ(logic.GetMainProgramFile(), "Logic.xml");
    EXPECT_TRUE(logic.running);
    t.robot().StopLogicProgram(IPO::USER);
    EXPECT_EQ(FilesBelow(t.system.dir.Path()), before);
}

} // namespace
} // namespace Tarvik
