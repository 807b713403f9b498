/*
 * Covers an interpreter's names and events, commands appended to a program, program loading,
 * positioned starts and the program browser, including their use from several threads. ScriptedIPO
 * replaces the file reader, so a file name decides how a load ends and Hold and Release decide
 * when; one test uses the plain IPO with real XML files instead. DataRoot points the singleton's
 * root path at a temporary directory and has to exist before an interpreter loads or browses. The
 * threaded tests line up through atomics and WaitFor, and read the collected results after
 * joining.
 */
#include "programs/tests/IPOTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <thread>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using Test::Event;
using Test::EventRecorder;
using Test::Linked;
using Test::LogicCommands;
using Test::TestInterpreter;
using Test::TestLogic;

// Polls on the calling thread and gives up after 20 seconds, so a condition that never comes true
// fails the caller's check instead of hanging. The condition runs many times and often beside
// another thread, so it should be cheap and read state that may be read concurrently.
bool WaitFor(std::function<bool()> const& done) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

// An interpreter whose program reader makes programs from the file name:
// "broken.xml" fails, "empty.xml" has no commands, any other name gets three
// logic commands. While `hold` is set, a read waits until it is released.
class ScriptedIPO : public IPO {
public:
    using IPO::IPO;

    int LoadXMLFile(int, std::string const& fileName, bool, int) override {
        {
            // The read is counted before it waits, so WaitForRead can return while the read is
            // still held. The block ends before AppendProgram, so this mutex is not held together
            // with the list lock.
            std::unique_lock lock(m_Mutex);
            ++reads;
            m_Changed.notify_all();
            m_Changed.wait(lock, [this] { return !hold; });
        }
        // Appended under the list lock, as the program reader does.
        if (fileName == "broken.xml") {
            // Two commands are appended although the read fails: the caller gets a partly read
            // program and has to discard it.
            AppendProgram(Linked(fileName, LogicCommands(2)));
            return -3;
        }
        if (fileName == "empty.xml") {
            AppendProgram(RobotProgram(fileName));
        } else {
            AppendProgram(Linked(fileName, LogicCommands(3)));
        }
        return 0;
    }
    void Hold() {
        std::lock_guard lock(m_Mutex);
        hold = true;
    }
    void Release() {
        std::lock_guard lock(m_Mutex);
        hold = false;
        m_Changed.notify_all();
    }
    // The count is the total since construction, not per file name. There is no time limit, so a
    // read must be on its way or already done.
    void WaitForRead(int count) {
        std::unique_lock lock(m_Mutex);
        m_Changed.wait(lock, [&] { return reads >= count; });
    }
    bool WaitUntilLoaded() {
        return WaitFor([this] { return !IsProgramLoading(); });
    }

    int reads{0};
    bool hold{false};

private:
    std::mutex m_Mutex;
    std::condition_variable m_Changed;
};

class DataRoot {
public:
    // The old path is copied in the initialiser list, before the body overwrites the singleton's
    // value; the destructor puts it back for the tests that follow.
    DataRoot() : m_OldRoot(StateSingleton::m_Instance.rootPath) {
        StateSingleton::m_Instance.rootPath = dir.Path();
        std::filesystem::create_directories(dir / "Data/Programs");
    }
    ~DataRoot() { StateSingleton::m_Instance.rootPath = m_OldRoot; }
    Tarvik::Test::TempDir dir;

private:
    std::filesystem::path m_OldRoot;
};

TEST(IPO, NamesRunStatesAndEventsOfANewInterpreter) {
    EXPECT_EQ(IPO(IPO::Main).GetIPOName(), "IPO");
    EXPECT_EQ(IPO(IPO::Logic).GetIPOName(), "LogicIPO");
    EXPECT_EQ(IPO(IPO::MoveTo).GetIPOName(), "MoveToIPO");
    EXPECT_EQ(IPO(static_cast<IPO::IpoType>(7)).GetIPOName(), "IPO");

    TestInterpreter t(IPO::Main);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(t.ipo.GetActiveProgramFile(), "");
    EXPECT_EQ(t.ipo.GetActiveProgramCommandCount(), 0);
    t.ipo.programs.push_back(Linked("main.xml", LogicCommands(2)));
    t.ipo.ReportEvent(ExecAck, 1, 0, "");
    // Program index -1 belongs to no program, so the event has an empty file name, while index 0
    // yields main.xml.
    t.ipo.ReportEvent(ExecError, 1, -1, "lost");
    std::vector<Event> const expected{{ExecAck, 1, 0, "main.xml", ""}, {ExecError, 1, -1, "", "lost"}};
    EXPECT_EQ(EventRecorder::Take(), expected);
    t.ipo.eventCallback = nullptr;
    t.ipo.ReportEvent(ExecAck, 1, 0, ""); // nothing to call
}

TEST(IPO, OnlyTheMainAndTheLogicInterpreterReportTheirRunStateToTheStore) {
    // Declared before the interpreters, so it is destroyed after them; they are given its address
    // and not a copy.
    ProgramMemory memory;
    IPO moveTo(IPO::MoveTo);
    moveTo.SetMemory(&memory);
    EXPECT_FALSE(moveTo.runStateCallback);
    IPO logic(IPO::Logic);
    logic.SetMemory(&memory);
    EXPECT_TRUE(logic.runStateCallback);
}

TEST(IPO, TheOldJointGeneratorIsReplacedByTheLinearOne) {
    Tarvik::Test::LogCapture logs;
    IPO ipo(IPO::Main);
    ipo.InitPathGen(0, 100.0f, 10.0f, 3);
    EXPECT_NE(ipo.pathGenerator, nullptr);
    EXPECT_EQ(ipo.pathGenerator->lookAhead, 3);
    EXPECT_TRUE(logs.Contains(
        LogLevel::WARN,
        "Deprecated path generator 01Joint requested. This is no longer supported, using 02Linear instead"));
}

TEST(IPO, ClampKeepsTheBounds) {
    EXPECT_FLOAT_EQ(Clamp(5, 0, 10), 5);
    EXPECT_FLOAT_EQ(Clamp(-1, 0, 10), 0);
    EXPECT_FLOAT_EQ(Clamp(10, 0, 10), 10);
}

TEST(IPOAppend, AppendedCommandsAreLinkedIntoTheOnTheFlyProgram) {
    TestInterpreter t(IPO::Main);
    ProgramMemory memory;
    t.ipo.memory = &memory;
    // With nothing loaded, the first append creates the program new.xml and links its command to
    // the end. The second append moves that link: command 0 now leads to 1, command 1 has 0 as
    // predecessor, and the end link passes to command 1.
    t.ipo.AppendCommand(std::make_shared<TestLogic>());
    ASSERT_EQ(t.ipo.GetMainProgramFile(), "new.xml");
    EXPECT_EQ(t.ipo.programs[0].commands[0]->m_Successor[0], ResultEndOfProgram);
    EXPECT_EQ(t.ipo.programs[0].commands[0]->m_Memory, &memory);
    t.ipo.AppendCommand(std::make_shared<TestLogic>());
    EXPECT_EQ(t.ipo.programs[0].commands[0]->m_Successor[0], 1);
    EXPECT_EQ(t.ipo.programs[0].commands[1]->m_Predecessor, 0);
    EXPECT_EQ(t.ipo.programs[0].commands[1]->m_Successor[0], ResultEndOfProgram);
}

TEST(IPOAppend, ACommandAppendedToARunningProgramIsReached) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::SINGLE;
    auto waiting = std::make_shared<TestLogic>(false);
    bool go = false;
    // Stays on the same command until go is set, which keeps the program running while the next
    // command is appended.
    waiting->evaluate = [&go](TestLogic& self, DataTypes::RobotState*) {
        return go ? self.m_Successor[0] : ResultSameCommand;
    };
    t.ipo.AppendCommand(waiting);
    ASSERT_TRUE(t.ipo.Start());
    DataTypes::RobotState state;
    t.ipo.GetNextPosition(10, 100.0f, &state);

    auto appended = std::make_shared<TestLogic>(false);
    t.ipo.AppendCommand(appended);
    EXPECT_EQ(t.ipo.programs[0].commands.size(), 1u); // handed to the cycle
    go = true;
    // Two steps suffice: one to leave the waiting command for its successor, one to run the
    // appended command, after which SINGLE mode ends the run in STOPPED.
    t.ipo.GetNextPosition(10, 100.0f, &state);
    t.ipo.GetNextPosition(10, 100.0f, &state);
    EXPECT_EQ(appended->evaluations, 1);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
}

class IPOLoading : public ::testing::Test {
protected:
    // Declared before ipo, so members are destroyed in the order interpreter, log, root: the
    // directory and the root path last as long as the interpreter that uses them.
    DataRoot root;
    Tarvik::Test::LogCapture logs;
    ScriptedIPO ipo{IPO::Main};
};

TEST_F(IPOLoading, NamesWithBlanksOrOutsideTheProgramDirectoryAreRefused) {
    std::filesystem::create_directories(root.dir / "outside");
    // By its text link/x.xml lies inside the program directory; following the link shows that it
    // does not. A check of the name alone would accept it.
    std::filesystem::create_directory_symlink(root.dir / "outside", root.dir / "Data/Programs/link");
    ASSERT_EQ(ipo.LoadProgramSynchronous("pick.xml", false), IPO::LoadAccepted);
    struct Case {
        std::string name;
        int code;
    };
    std::vector<Case> const cases{
        {"my pick.xml", IPO::LoadWhitespace},           {"../secret.xml", IPO::LoadOutsideDirectory},
        {"sub/../../x.xml", IPO::LoadOutsideDirectory}, {"/etc/passwd", IPO::LoadOutsideDirectory},
        {"link/x.xml", IPO::LoadOutsideDirectory},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ipo.LoadProgramAsync(c.name, true), c.code);
        // A refused request leaves the loaded program alone.
        EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");
        EXPECT_EQ(ipo.loadedFileName, "pick.xml");
    }
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "IPO: Cannot load \"my pick.xml\" program, whitespace in filename not allowed!"));
    EXPECT_TRUE(
        logs.Contains(LogLevel::ERROR, "IPO: Cannot load \"../secret.xml\" program: first path segment is '..'"));

    // A name that only passes through a sub-folder stays inside.
    EXPECT_EQ(ipo.LoadProgramSynchronous("sub/../other.xml", false), IPO::LoadAccepted);
    // The name is kept as it was requested, not shortened to other.xml.
    EXPECT_EQ(ipo.GetMainProgramFile(), "sub/../other.xml");
}

TEST_F(IPOLoading, AFailedLoadOrAFileWithoutCommandsKeepsTheProgramLoadedBefore) {
    struct Case {
        char const* name;
        char const* failure;
    };
    for (Case const c : {Case{"broken.xml", "the program does not read"}, Case{"empty.xml", "no commands in program"}}) {
        SCOPED_TRACE(c.name);
        // The script does not open this file, so its text has no effect on the load. pick.xml
        // loads here without any file.
        std::ofstream(root.dir / "Data/Programs" / c.name) << "read by the script\n";
        ASSERT_EQ(ipo.LoadProgramSynchronous("pick.xml", false), IPO::LoadAccepted);
        Command const* const first = ipo.programs.at(0).commands.at(0).get();
        // A value that is neither a failure text nor empty, so the check shows that the load
        // really wrote its outcome.
        std::string failure = "unset";
        // LoadAccepted means that the request was taken, not that the program was read. Whether
        // the read worked is told by the failure text, so a caller that looks at the return value
        // alone misses the failure.
        EXPECT_EQ(ipo.LoadProgramSynchronous(c.name, false, &failure), IPO::LoadAccepted);
        EXPECT_EQ(failure, c.failure);
        EXPECT_TRUE(ipo.IsProgramLoaded());
        EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");
        EXPECT_EQ(ipo.loadedFileName, "pick.xml");
        ASSERT_EQ(ipo.programs.size(), 1u);
        EXPECT_EQ(ipo.programs[0].commands.at(0).get(), first);
    }
    // Loaded whole, the new program replaces it and reports no failure.
    std::string failure = "unset";
    EXPECT_EQ(ipo.LoadProgramSynchronous("place.xml", false, &failure), IPO::LoadAccepted);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ipo.GetMainProgramFile(), "place.xml");
}

// The loads of the PLC, the apps and the logic program read the file while
// a running program runs on: only one read whole stops and replaces it.
TEST(IPOLoadingWhileRunning, ALoadThatFailsLeavesTheRunningProgramRunning) {
    DataRoot root;
    Tarvik::Test::LogCapture logs;
    IPO ipo(IPO::Main);
    auto write = [&](std::string const& name, std::string const& body) {
        std::ofstream(root.dir / "Data/Programs" / name) << "<?xml version=\"1.0\"?>\n<Program>\n"
                                                         << body << "</Program>\n";
    };
    std::string const comments = "  <Comment Nr=\"1\" Descr=\"one\"/>\n  <Comment Nr=\"2\" Descr=\"two\"/>\n";
    write("pick.xml", comments);
    write("place.xml", comments);
    // The bad files fail at different points: an unknown command, a program without commands, XML
    // that breaks off and a folder in place of a file. nosuch.xml is not written at all. Each must
    // be noticed before the running program is touched.
    write("broken.xml", "  <NoSuchCommand Nr=\"1\"/>\n");
    write("empty.xml", "  <Header/>\n");
    std::ofstream(root.dir / "Data/Programs/unclosed.xml") << "<Program><Comment Nr=\"1\"";
    std::filesystem::create_directories(root.dir / "Data/Programs/folder.xml");
    ASSERT_EQ(ipo.LoadProgramSynchronous("pick.xml", true), IPO::LoadAccepted);
    ASSERT_TRUE(ipo.Start());
    ASSERT_EQ(ipo.GetRunState(), IPO::RUNNING);
    int const command = ipo.GetCurrentCommandIdx();
    // Holding a share keeps the command alive, so a new command cannot get the same address. Equal
    // pointers later therefore mean the very same command, not a reloaded copy.
    std::shared_ptr<Command> const first = ipo.CommandAt(0, 0);

    struct Case {
        char const* name;
        char const* failure; // the start of it
    };
    for (Case const c : {Case{"broken.xml", "Unknown or invalid command 'NoSuchCommand' in program"},
                         Case{"unclosed.xml", "XML parsing failed!"}, Case{"empty.xml", "no commands in program"},
                         Case{"nosuch.xml", "file does not exist"}, Case{"folder.xml", "not a file"}}) {
        SCOPED_TRACE(c.name);
        std::string failure = "unset";
        EXPECT_EQ(ipo.LoadProgramSynchronous(c.name, true, &failure), IPO::LoadAccepted);
        EXPECT_EQ(failure.rfind(c.failure, 0), 0u) << failure;
        EXPECT_EQ(ipo.GetRunState(), IPO::RUNNING);
        EXPECT_TRUE(ipo.running);
        EXPECT_EQ(ipo.GetCurrentCommandIdx(), command);
        EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");
        EXPECT_EQ(ipo.loadedFileName, "pick.xml");
        EXPECT_EQ(ipo.GetActiveProgramFile(), "pick.xml");
        EXPECT_EQ(ipo.GetActiveProgramCommandCount(), 2);
        ASSERT_EQ(ipo.GetProgramCount(), 1);
        EXPECT_EQ(ipo.CommandAt(0, 0), first);
    }
    EXPECT_FALSE(logs.Contains(LogLevel::INFO, "IPO:    Deleting All Programs"));

    // Read whole, a program stops the running one and takes its place.
    std::string failure = "unset";
    EXPECT_EQ(ipo.LoadProgramSynchronous("place.xml", true, &failure), IPO::LoadAccepted);
    EXPECT_EQ(failure, "");
    EXPECT_EQ(ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(ipo.GetMainProgramFile(), "place.xml");
    EXPECT_EQ(ipo.GetActiveProgramFile(), "place.xml");
    EXPECT_EQ(ipo.GetActiveProgramCommandCount(), 2);
    // No command is current after the exchange: the new program does not run on from the old
    // position and has to be started.
    EXPECT_EQ(ipo.GetCurrentCommandIdx(), -1);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "IPO:    Deleting All Programs"));
    EXPECT_TRUE(ipo.Start());
}

TEST_F(IPOLoading, StartAtLoadsWhenNeededAndRefusesWhileRunning) {
    // With false as last argument the load is finished and the position set when StartAt returns.
    // With true, as in the next test, it can return 1 while the load is still under way.
    EXPECT_EQ(ipo.StartAt("pick.xml", 2, false), 1);
    EXPECT_EQ(ipo.GetRunState(), IPO::PAUSED);
    EXPECT_EQ(ipo.GetCurrentCommandIdx(), 2);

    // The script's programs have three commands, indices 0 to 2, so 7 is refused with 0 and a log
    // line instead of an exception.
    EXPECT_EQ(ipo.StartAt("pick.xml", 7, false), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "IPO: Start at command failed"));

    ASSERT_TRUE(ipo.Start());
    EXPECT_THROW(
        {
            try {
                // The inner handler checks the text and throws again, because EXPECT_THROW checks
                // the type alone and has to see the exception itself.
                ipo.StartAt("other.xml", 0, true);
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), "program is running");
                throw;
            }
        },
        std::runtime_error);
    EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");
}

TEST_F(IPOLoading, StartAtWithALoadOnItsWayPositionsAfterTheLoad) {
    // Set before the request, so the load cannot finish before the check that it is still under
    // way.
    ipo.Hold();
    EXPECT_EQ(ipo.StartAt("pick.xml", 1, true), 1);
    EXPECT_TRUE(ipo.IsProgramLoading());
    ipo.Release();
    // Waits for the index and not for the end of loading, as the position is set after the program
    // has been read.
    ASSERT_TRUE(WaitFor([this] { return ipo.GetCurrentCommandIdx() == 1; }));
    EXPECT_EQ(ipo.GetRunState(), IPO::PAUSED);
}

// A client positions the main program at a command while an operator loads
// and deletes programs on another thread: the search for the program meets
// the list changing under it.
TEST(IPOConcurrency, StartAtLooksForItsProgramWhileAnotherThreadLoadsAndDeletes) {
    DataRoot root;
    Tarvik::Test::LogCapture logs;
    ScriptedIPO ipo(IPO::Main);
    constexpr int Rounds = 200;
    std::atomic<bool> loading{true};
    std::thread operatorThread([&] {
        for (int i = 0; i < Rounds; ++i) {
            // Even rounds load pick.xml, odd rounds place.xml, and each is deleted again. The
            // client can thus meet its own program, the other one, an empty list or a load in
            // progress.
            ipo.LoadProgramSynchronous(i % 2 == 0 ? "pick.xml" : "place.xml", true);
            ipo.DeleteAll();
        }
        loading = false;
    });
    std::vector<int> answers;
    std::thread client([&] {
        while (loading) {
            // Either answer is acceptable while the list changes. An exception leaving the thread
            // would end the process, so this loop also requires StartAt to report a lost race by
            // its result.
            answers.push_back(ipo.StartAt("pick.xml", 1, false));
        }
    });
    operatorThread.join();
    client.join();
    for (int answer : answers) {
        EXPECT_TRUE(answer == 0 || answer == 1) << answer;
    }
    // Once the other thread is done the position is set as without it.
    ipo.DeleteAll();
    EXPECT_EQ(ipo.StartAt("pick.xml", 1, false), 1);
    EXPECT_EQ(ipo.GetMainProgramFile(), "pick.xml");
    EXPECT_EQ(ipo.GetCurrentCommandIdx(), 1);
    EXPECT_EQ(ipo.GetRunState(), IPO::PAUSED);
}

TEST(IPOConcurrency, ALoadDuringALoadIsRefusedAndTheFirstCompletes) {
    DataRoot root;
    Tarvik::Test::LogCapture logs;
    ScriptedIPO ipo(IPO::Main);
    ipo.Hold();
    EXPECT_EQ(ipo.LoadProgramAsync("first.xml", false), IPO::LoadAccepted);
    // Makes sure that the first load has reached its read, and not just been requested, when the
    // second one comes.
    ipo.WaitForRead(1);
    EXPECT_TRUE(ipo.IsProgramLoading());
    EXPECT_FALSE(ipo.IsProgramLoaded());
    EXPECT_EQ(ipo.LoadProgramAsync("second.xml", false), IPO::LoadBusy);
    EXPECT_FALSE(ipo.Start());
    ipo.Release();
    ASSERT_TRUE(ipo.WaitUntilLoaded());
    EXPECT_EQ(ipo.GetMainProgramFile(), "first.xml");
    EXPECT_EQ(ipo.loadedFileName, "first.xml");
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "IPO: Tried to load program second.xml but another program is still being loaded"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "IPO: Cannot start while loading!"));
}

TEST(IPOConcurrency, CommandsAppendedWhileTheCycleRunsAreAllReached) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::SINGLE;
    std::atomic<bool> finished{false};
    auto waiting = std::make_shared<TestLogic>(false);
    // Keeps the cycle on the first command until all 50 appends are done, so the program cannot
    // end before the last of them is handed over.
    waiting->evaluate = [&finished](TestLogic& self, DataTypes::RobotState*) {
        return finished ? self.m_Successor[0] : ResultSameCommand;
    };
    t.ipo.AppendCommand(waiting);
    ASSERT_TRUE(t.ipo.Start());
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        DataTypes::RobotState state;
        while (!stop) {
            if (t.ipo.running) {
                t.ipo.GetNextPosition(10, 100.0f, &state);
            }
            std::this_thread::yield();
        }
    });
    std::vector<std::shared_ptr<TestLogic>> appended;
    for (int i = 0; i < 50; ++i) {
        appended.push_back(std::make_shared<TestLogic>(false));
        t.ipo.AppendCommand(appended.back());
    }
    finished = true;
    // The result is kept and checked after the join: an ASSERT that returned here would destroy a
    // joinable thread and end the process.
    bool const done = WaitFor([&] { return t.ipo.GetRunState() == IPO::STOPPED; });
    stop = true;
    cycle.join();
    ASSERT_TRUE(done);
    for (auto const& command : appended) {
        // Exactly 1 rules out both a lost command and one that was linked in twice.
        EXPECT_EQ(command->evaluations, 1);
    }
}

// A command appended while the step that runs the program's last command is
// under way is still reached: the program does not end before it. The last
// command appends it itself, the latest moment another thread's append can
// come in, so the order the test above meets by chance is met every time.
TEST(IPOConcurrency, ACommandAppendedWhileTheLastCommandRunsIsReached) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::SINGLE;
    auto appended = std::make_shared<TestLogic>(false);
    auto last = std::make_shared<TestLogic>(false);
    last->evaluate = [&t, appended](TestLogic& self, DataTypes::RobotState*) {
        // The count already includes the current call, so it is 1 in the first one. Should the
        // command be evaluated again, it does not append a second time; the same command would
        // otherwise be in the program twice.
        if (self.evaluations == 1) {
            t.ipo.AppendCommand(appended);
        }
        // An append to a running program is handed to the cycle and not linked at once, so this
        // may still return the end of the program. The step has to look for waiting commands
        // before it ends the run.
        return self.m_Successor[0];
    };
    t.ipo.AppendCommand(last);
    ASSERT_TRUE(t.ipo.Start());
    DataTypes::RobotState state;
    // Bounded, so a program that never stops fails the check below instead of looping for ever.
    for (int i = 0; i < 10 && t.ipo.GetRunState() != IPO::STOPPED; ++i) {
        t.ipo.GetNextPosition(10, 100.0f, &state);
    }
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    EXPECT_EQ(last->evaluations, 1);
    EXPECT_EQ(appended->evaluations, 1);
}

// A command appended on another thread while the cycle's step on the last
// command runs (after the step took the commands appended before it) is
// reached: the step that ends the program takes it and goes on with it.
TEST(IPOConcurrency, ACommandAppendedWhileTheLastCommandEndsIsReached) {
    TestInterpreter t(IPO::Main);
    t.ipo.replayMode = IPO::SINGLE;
    std::atomic<bool> inStep{false};
    std::atomic<bool> appended{false};
    auto last = std::make_shared<TestLogic>(false);
    last->evaluate = [&](TestLogic& self, DataTypes::RobotState*) {
        inStep = true;
        // Keeps the step inside the last command until the other thread has appended. The step has
        // already begun by then, so commands it took at its start cannot include the new one;
        // inStep tells the other thread when this point is reached.
        while (!appended) {
            std::this_thread::yield();
        }
        return self.m_Successor[0];
    };
    t.ipo.AppendCommand(last);
    ASSERT_TRUE(t.ipo.Start());
    std::thread cycle([&] {
        DataTypes::RobotState state;
        for (int i = 0; i < 10 && t.ipo.running; ++i) {
            t.ipo.GetNextPosition(10, 100.0f, &state);
        }
    });
    ASSERT_TRUE(WaitFor([&] { return inStep.load(); }));
    auto later = std::make_shared<TestLogic>(false);
    t.ipo.AppendCommand(later);
    appended = true;
    cycle.join();
    EXPECT_EQ(last->evaluations, 1);
    EXPECT_EQ(later->evaluations, 1);
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    // The late command has become part of program 0 and was not just run on the side.
    EXPECT_EQ(t.ipo.CommandCount(0), 2);
}

TEST(IPOConcurrency, AStopFromAnotherThreadEndsTheRunningProgram) {
    TestInterpreter t(IPO::Main);
    // The stop holds as in the controller, so that a step the cycle is in
    // when the stop comes ends before the position is reset.
    t.ipo.sleepFor = [](std::chrono::milliseconds time) { std::this_thread::sleep_for(time); };
    auto commands = LogicCommands(4, false);
    t.ipo.programs.push_back(Linked("main.xml", commands));
    ASSERT_TRUE(t.ipo.Start());
    std::atomic<bool> stop{false};
    std::thread cycle([&] {
        DataTypes::RobotState state;
        while (!stop) {
            if (t.ipo.running) {
                t.ipo.GetNextPosition(10, 100.0f, &state);
            }
            std::this_thread::yield();
        }
    });
    WaitFor([&] { return static_cast<TestLogic*>(commands[3].get())->evaluations > 0; });
    t.ipo.Stop(IPO::USER, "");
    // Checked before the cycle thread is told to end, so a step that follows the stop has the
    // chance to disturb the state.
    EXPECT_EQ(t.ipo.GetRunState(), IPO::STOPPED);
    stop = true;
    cycle.join();
}

// The program browser lists <root>/Data/Programs.
class ProgramBrowser : public ::testing::Test {
protected:
    // The base folder shows three entries, A/, c/ and b.xml, since .hidden is left out. Folder A
    // shows three as well: the way back, inner and x.xml. The counts and cursor positions in the
    // tests follow from this layout.
    ProgramBrowser() {
        std::filesystem::create_directories(root.dir / "Data/Programs/A/inner");
        std::filesystem::create_directories(root.dir / "Data/Programs/c");
        std::ofstream(root.dir / "Data/Programs/b.xml") << "<Program/>";
        std::ofstream(root.dir / "Data/Programs/.hidden") << "";
        std::ofstream(root.dir / "Data/Programs/A/x.xml") << "<Program/>";
    }

    std::string Shown() {
        std::string name;
        StateSingleton::m_Instance.DisplayGetFilename(&name);
        return name;
    }

    DataRoot root;
    Tarvik::Test::LogCapture logs;
    ScriptedIPO ipo{IPO::Main};
};

TEST_F(ProgramBrowser, FoldersComeFirstAndHiddenEntriesAreSkipped) {
    // A program being written is not offered for loading.
    std::ofstream(root.dir / "Data/Programs/b.xml.tarvik_tmp") << "<Prog";
    std::string entry;
    // The result is the number of entries, whatever index is asked for; the name comes back in
    // entry. Valid indices are 0 to 2, so 3 gives n/a.
    EXPECT_EQ(ipo.GetFilename(0, entry), 3);
    EXPECT_EQ(entry, "A/");
    ipo.GetFilename(1, entry);
    EXPECT_EQ(entry, "c/");
    ipo.GetFilename(2, entry);
    EXPECT_EQ(entry, "b.xml");
    ipo.GetFilename(3, entry);
    EXPECT_EQ(entry, "n/a");
}

TEST_F(ProgramBrowser, CursorStaysInsideTheListAndTheDisplayGetsTheLastName) {
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "A/");
    // The cursor starts at 0 and stays there on the decrease; the three increases take it to 1, 2
    // and again 2, the last entry.
    ipo.ProgShowCntDecrease();
    ipo.ProgShowCntIncrease();
    ipo.ProgShowCntIncrease();
    ipo.ProgShowCntIncrease();
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "b.xml");
    EXPECT_TRUE(ipo.IsSelectedEntryAFile());
}

TEST_F(ProgramBrowser, EnteringAFolderLoadingAndLeavingItRestoresTheSelection) {
    ipo.SendCurrentProgShowName();
    EXPECT_FALSE(ipo.IsSelectedEntryAFile());
    // -1 stands for a folder change, as opposed to the codes of a load. The display is updated
    // along with it: the check for ../ below comes without another call to send the name.
    EXPECT_EQ(ipo.LoadCurrentDirectoryOrProgram(), -1); // enters A/
    std::string entry;
    EXPECT_EQ(ipo.GetFilename(0, entry), 3);
    EXPECT_EQ(entry, "../");
    ipo.GetFilename(1, entry);
    EXPECT_EQ(entry, "A/inner/");
    EXPECT_EQ(Shown(), "../");

    ipo.ProgShowCntIncrease();
    // From ../ at index 0 two increases lead to A/x.xml at index 2. The display gets the bare file
    // name, while the load uses the path from the program directory.
    ipo.ProgShowCntIncrease();
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "x.xml");
    EXPECT_EQ(ipo.LoadCurrentDirectoryOrProgram(), IPO::LoadAccepted);
    ASSERT_TRUE(ipo.WaitUntilLoaded());
    EXPECT_EQ(ipo.GetMainProgramFile(), "A/x.xml");

    // Going up selects the folder just left, not the first entry by default. Any other path
    // starting with ../ is refused with a warning and leaves the selection alone, and ../ at the
    // top has no effect.
    ipo.SetProgPath("../");
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "A/");
    ipo.SetProgPath("../x");
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "IPO: Changing to a relative path is not supported!"));
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "A/");
    ipo.SetProgPath("../");
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "A/"); // already at the top
}

// The browser is shared by a PC client that changes its folder, a Modbus
// client that reads the folder, the selection and the selected name, and an
// operator panel that moves the selection, each on its own thread.
class ProgramBrowserConcurrency : public ProgramBrowser {};

TEST_F(ProgramBrowserConcurrency, AClientAModbusReaderAndAPanelBrowseAtOnce) {
    constexpr int Rounds = 150;
    std::atomic<bool> done{false};
    std::thread client([&] {
        for (int i = 0; i < Rounds; ++i) {
            ipo.LoadDirectoryOrProgram("A/");
            ipo.SetProgPath("../");
            if (i % 10 == 0) {
                ipo.GotoBasedir();
            }
        }
        done = true;
    });
    std::vector<std::string> paths;
    std::vector<std::string> names;
    std::thread modbus([&] {
        while (!done) {
            // The four reads are separate calls, and the client may change the folder between
            // them. They need not describe the same moment, so each is checked by itself against
            // the values of both folders and not against the others.
            paths.push_back(ipo.GetProgPath());
            names.push_back(ipo.GetCurrentProgShowName());
            int const selected = ipo.GetProgShowCnt();
            int const count = ipo.GetProgShowCount();
            // Both folders have three entries, so 0 to 2 holds in either. For the count, 0 is
            // accepted besides 3.
            EXPECT_TRUE(selected >= 0 && selected <= 2) << selected;
            EXPECT_TRUE(count == 0 || count == 3) << count;
            ipo.IsSelectedEntryAFile();
        }
    });
    std::thread panel([&] {
        for (int i = 0; !done; ++i) {
            if (i % 2 == 0) {
                ipo.ProgShowCntIncrease();
            } else {
                ipo.ProgShowCntDecrease();
            }
            ipo.SendCurrentProgShowName();
        }
    });
    // The client comes first because it sets done, which ends the loops of the other two threads.
    client.join();
    modbus.join();
    panel.join();
    for (std::string const& path : paths) {
        EXPECT_TRUE(path.empty() || path == "A/") << path;
    }
    std::vector<std::string> const entries{"A/", "c/", "b.xml", "../", "A/inner/", "A/x.xml", "n/a"};
    for (std::string const& name : names) {
        EXPECT_NE(std::find(entries.begin(), entries.end(), name), entries.end()) << name;
    }
    // Back at the base with the first entry selected.
    ipo.GotoBasedir();
    EXPECT_EQ(ipo.GetProgPath(), "");
    EXPECT_EQ(ipo.GetProgShowCnt(), 0);
    EXPECT_EQ(ipo.GetProgShowCount(), 3);
    EXPECT_EQ(ipo.GetCurrentProgShowName(), "A/");
}

TEST_F(ProgramBrowser, AMissingProgramDirectoryShowsTheDefaultName) {
    std::filesystem::remove_all(root.dir / "Data/Programs");
    ipo.SendCurrentProgShowName();
    EXPECT_EQ(Shown(), "storage01.xml");
}

TEST_F(ProgramBrowser, DeletionReportsWhatHappened) {
    // The absolute path in the last case names this file, so a deletion that reached beyond the
    // program directory would show in the final check.
    std::ofstream(root.dir / "secret.xml") << "keep";
    struct Case {
        std::string name;
        bool deleted;
    };
    std::vector<Case> const cases{
        {"b.xml", true},          // a file
        {"gone.xml", false},      // nothing to delete
        {"A", false},             // a folder that is not empty
        {"../secret.xml", false}, // outside the program directory
        {(root.dir / "secret.xml").string(), false},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> shown;
        StateSingleton::m_Instance.serverMessageHook = [&shown](std::string const& text) { shown.push_back(text); };
        EXPECT_EQ(ipo.DeleteProgramFile(c.name), c.deleted);
        StateSingleton::m_Instance.serverMessageHook = nullptr;
        // Comparing the whole list demands exactly one message per request, success or not, with
        // the name as the caller gave it.
        EXPECT_EQ(shown,
                  std::vector<std::string>{(c.deleted ? "Deleted program " : "Could not delete program ") + c.name});
    }
    EXPECT_FALSE(std::filesystem::exists(root.dir / "Data/Programs/b.xml"));
    EXPECT_TRUE(std::filesystem::exists(root.dir / "Data/Programs/A/x.xml"));
    EXPECT_TRUE(std::filesystem::exists(root.dir / "secret.xml"));
}

} // namespace
} // namespace Tarvik::Programs
