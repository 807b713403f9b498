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

TEST(OvixLoadProgram, ALoadThatFailsLeavesTheLoadedProgramLoadedAndStartable) {
    ActiveAndPassive t;
    IPO& ipo = t.robot().ipo;
    ipo.replayMode = IPO::SINGLE;
    t.WriteProgram("Demo.xml", OneMove);
    t.WriteProgram("Demo.xml (2)", OneMove);
    t.WriteProgram("broken.xml", "  <NoSuchCommand Nr=\"1\"/>\n");
    t.WriteProgram("empty.xml", "  <Header/>\n");
    fs::create_directories(t.ProgramsFolder() / "folder.xml");
    std::ofstream(t.system.dir / "StartUp.xml") << "<StartUp/>\n";

    t.active->Send(1, "CMD LoadProgram Demo.xml");
    ASSERT_EQ(NextCmdReply(*t.active), Ack(1));
    ASSERT_EQ(ipo.GetMainProgramFile(), "Demo.xml");
    std::map<std::string, std::string> const before = FilesBelow(t.system.dir.Path());

    struct Case {
        std::string name;
        std::string reason; // after "could not load program: "
    };
    Case const cases[] = {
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
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        t.active->Send(++id, "CMD LoadProgram " + c.name);
        std::string const reply = NextCmdReply(*t.active);
        std::string const expected = Error(id, "could not load program: " + c.reason);
        // The reader's reason may go on with where in the file it met the fault.
        EXPECT_EQ(reply.substr(0, expected.size()), expected);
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

} // namespace
} // namespace Tarvik
