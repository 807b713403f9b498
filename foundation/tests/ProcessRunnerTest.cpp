/*
 * Runs real programs and short shell scripts through run and Popen, and checks lookup, stream
 * wiring, exit codes, time limits, signals and the pipe functions underneath. Streams,
 * environment, directory and limits are chosen in RunOptions or RunBuilder; run then waits for the
 * end and returns a CompletedProcess, while Popen leaves polling, waiting and signalling to its
 * owner. A child ended by a signal has the negative signal number as its return code. Some tests
 * change PATH, the working directory or the lookup cache, which the whole process shares, so the
 * order of their steps matters.
 */
#include "foundation/Subprocess.h"
#include "foundation/tests/ProcessTestSupport.h"
#include "testsupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sstream>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace subprocess {
namespace {

using Tarvik::Test::ReadText;
using Tarvik::Test::ScopedCwd;
using Tarvik::Test::ScopedPath;
using Tarvik::Test::TempDir;
using Tarvik::Test::WriteScript;
using ::testing::HasSubstr;

// Leaves the input at its default. Callers change the returned copy further, for example by adding
// a limit, an environment or a directory.
RunOptions Piped() {
    RunOptions options;
    options.cout = PipeOption::pipe;
    options.cerr = PipeOption::pipe;
    return options;
}

// Reads from a pipe until a newline arrives or the pipe ends.
std::string ReadLine(PipeHandle handle) {
    std::string line;
    char c;
    // One byte at a time, because a larger read could swallow bytes after the newline. The newline
    // is kept; if the pipe ends or fails first, the text so far is returned.
    while (pipe_read(handle, &c, 1) == 1) {
        line += c;
        if (c == '\n') {
            break;
        }
    }
    return line;
}

TEST(ProcessRunnerTest, LooksUpProgramsAlongPathAndCachesThem) {
    TempDir dirA;
    TempDir dirB;
    TempDir work;
    WriteScript(dirB / "tool", "echo from-b");
    WriteScript(work / "tool", "echo from-cwd");
    // This directory has a `tool` as well. If the empty PATH entries below meant the working
    // directory, as they do in POSIX shells, the leading colon would make that one win.
    ScopedCwd cwd(work.Path());
    // Empty entries do not stand for the working directory.
    ScopedPath path(":" + dirA.Path().string() + "::" + dirB.Path().string() + ":");

    EXPECT_EQ(find_program("tool"), (dirB / "tool").string());
    EXPECT_EQ(run(CommandLine{"tool"}, Piped()).cout, "from-b\n");

    // A program that appears earlier on PATH is not seen until the cache is cleared.
    WriteScript(dirA / "tool", "echo from-a");
    EXPECT_EQ(find_program("tool"), (dirB / "tool").string());
    find_program_clear_cache();
    EXPECT_EQ(find_program("tool"), (dirA / "tool").string());

    // Not a regular file: skipped.
    std::filesystem::create_directory(dirA / "folder");
    // Directories usually have execute permission too, so a check of the permission alone would
    // accept this one.
    EXPECT_EQ(find_program("folder"), "");
    EXPECT_EQ(find_program("absent"), "");

    // The name was found a moment ago, but that result must not carry over to a PATH with nothing
    // to search.
    ScopedPath onlyEmpty("::");
    EXPECT_EQ(find_program("tool"), "");
}

TEST(ProcessRunnerTest, DotSlashNameStartsByAbsolutePathWithoutCaching) {
    TempDir one;
    TempDir two;
    // The child sees the resolved path as its argument 0.
    WriteScript(one / "prog", "echo one \"$0\"");
    WriteScript(two / "prog", "echo two \"$0\"");
    {
        ScopedCwd cwd(one.Path());
        EXPECT_EQ(find_program("./prog"), (one / "prog").string());
        EXPECT_EQ(run(CommandLine{"./prog"}, Piped()).cout, "one " + (one / "prog").string() + "\n");
    }
    // The same relative name now means another file. A result remembered from the first block
    // would start the program in `one` again.
    ScopedCwd cwd(two.Path());
    EXPECT_EQ(run(CommandLine{"./prog"}, Piped()).cout, "two " + (two / "prog").string() + "\n");
}

TEST(ProcessRunnerTest, StartFailuresNameTheirCause) {
    try {
        run({"tarvik-no-such-program"});
        FAIL() << "expected CommandNotFoundError";
    } catch (CommandNotFoundError const& e) {
        EXPECT_STREQ(e.what(), "command not found tarvik-no-such-program");
    }
    try {
        // An empty command has its own error and is not reported as a failed lookup.
        run({});
        FAIL() << "expected invalid_argument";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "command should not be empty");
    }

    // Each row has one bad stream and inherits the other two, so the message can only concern that
    // one.
    struct Case {
        PipeVar cin;
        PipeVar cout;
        PipeVar cerr;
        char const* text;
    };
    // The rows keep the addresses of these two streams, so both must outlive the loop.
    std::istringstream source("x");
    std::ostringstream sink;
    Case const cases[] = {
        {PipeHandle{-1}, PipeOption::inherit, PipeOption::inherit, "bad pipe value for cin"},
        {PipeOption::inherit, PipeHandle{-1}, PipeOption::inherit, "Popen constructor: bad pipe value for cout"},
        {PipeOption::inherit, PipeOption::inherit, PipeHandle{-1}, "ProcessBuilder: bad pipe value for cerr"},
        {PipeOption::inherit, std::string("text"), PipeOption::inherit, "expected something to output to"},
        {PipeOption::inherit, PipeOption::inherit, &source, "expected something to output to"},
        {&sink, PipeOption::inherit, PipeOption::inherit, "reading from std::ostream doesn't make sense"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.text);
        RunOptions options;
        options.cin = c.cin;
        options.cout = c.cout;
        options.cerr = c.cerr;
        try {
            // The constructor itself must throw. The handler for std::logic_error also takes
            // classes derived from it, such as std::invalid_argument, so the text is what tells
            // the rows apart.
            Popen popen({"true"}, options);
            ADD_FAILURE() << "expected an error";
        } catch (std::logic_error const& e) {
            EXPECT_STREQ(e.what(), c.text);
        }
    }

    // A working directory that cannot be entered fails the start; nothing runs.
    TempDir dir;
    RunOptions options;
    options.cwd = (dir / "missing").string();
    try {
        // `true` can be found along PATH, so the message must come from the missing directory.
        run({"true"}, options);
        FAIL() << "expected an error";
    } catch (std::exception const& e) {
        EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
    }
}

TEST(ProcessRunnerTest, CapturesStandardOutputAndError) {
    // An output that is closed or joined to the other leaves its own capture empty. Joined outputs
    // share one pipe, so their text keeps the order in which the child wrote it.
    struct Case {
        char const* name;
        PipeOption cout;
        PipeOption cerr;
        char const* capturedOut;
        char const* capturedErr;
        int returncode;
    };
    Case const cases[] = {
        {"separate pipes", PipeOption::pipe, PipeOption::pipe, "out\n", "err\n", 0},
        {"error joined to output", PipeOption::pipe, PipeOption::cout, "out\nerr\n", "", 0},
        {"output joined to error", PipeOption::cerr, PipeOption::pipe, "", "out\nerr\n", 0},
        // The shell fails its write to the closed stream.
        {"error closed", PipeOption::pipe, PipeOption::close, "out\n", "", 2},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        RunOptions options;
        options.cout = c.cout;
        options.cerr = c.cerr;
        CompletedProcess const done = run({"sh", "-c", "echo out; echo err >&2"}, options);
        EXPECT_EQ(done.cout, c.capturedOut);
        EXPECT_EQ(done.cerr, c.capturedErr);
        // The shell ends with the status of its last command, the echo to standard error; this is
        // why only the row that closes this stream expects a code other than 0.
        EXPECT_EQ(done.returncode, c.returncode);
        EXPECT_EQ(done.args, (CommandLine{"sh", "-c", "echo out; echo err >&2"}));
    }
    // Arguments reach the child exactly as passed, without a shell between.
    CompletedProcess const literal = run({"printf", "%s|", "a b", "$HOME", "*", "'q'"}, Piped());
    // printf repeats its format for each argument, so the bars mark where one argument ends and
    // the next begins.
    EXPECT_EQ(literal.cout, "a b|$HOME|*|'q'|");
}

TEST(ProcessRunnerTest, ExitCodesSignalsAndCheck) {
    EXPECT_EQ(run(CommandLine{"sh", "-c", "exit 3"}).returncode, 3);
    // The shell sends the signal to itself; SIGTERM is 15, hence -15.
    EXPECT_EQ(run(CommandLine{"sh", "-c", "kill -TERM $$"}).returncode, -15);

    RunOptions options = Piped();
    // With check set, a non-zero exit becomes an exception that carries the code, the command and
    // what was captured up to then.
    options.check = true;
    EXPECT_EQ(run(CommandLine{"true"}, options).returncode, 0);
    try {
        run({"sh", "-c", "echo partial; echo oops >&2; exit 3"}, options);
        FAIL() << "expected CalledProcessError";
    } catch (CalledProcessError const& e) {
        EXPECT_STREQ(e.what(), "failed to execute sh");
        EXPECT_EQ(e.returncode, 3);
        // The whole command of three words, although the message names only the first.
        EXPECT_EQ(e.cmd.size(), 3u);
        EXPECT_EQ(e.cout, "partial\n");
        EXPECT_EQ(e.cerr, "oops\n");
    }

    // The same for a child started by the caller.
    Popen started = RunBuilder({"sh", "-c", "echo hi; exit 2"}).cout(PipeOption::pipe).popen();
    // The second argument does the work of options.check: with false, code 2 comes back in the
    // result; with true, the failing child below makes run throw.
    CompletedProcess const done = run(started, false);
    EXPECT_EQ(done.cout, "hi\n");
    EXPECT_EQ(done.returncode, 2);
    // For a child started through the builder, the arguments are listed without the program's
    // name.
    EXPECT_EQ(done.args, (CommandLine{"-c", "echo hi; exit 2"}));
    Popen failing = RunBuilder({"false"}).popen();
    EXPECT_THROW(run(failing, true), CalledProcessError);
}

TEST(ProcessRunnerTest, FeedsAndDrainsStringsStreamsAndFiles) {
    // More than a pipe holds in both directions: input and output must move at once.
    std::string big(1 << 20, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) {
        // The pattern repeats every 26 bytes, which divides no power of two, so a lost or swapped
        // block of a usual buffer size changes the text.
        big[i] = static_cast<char>('a' + i % 26);
    }
    RunOptions options;
    options.cin = big;
    options.cout = PipeOption::pipe;
    // If all input were written before any output was read, cat would block on its full output
    // pipe and stop reading, and both sides would wait forever.
    EXPECT_EQ(run(CommandLine{"cat"}, options).cout, big);

    std::istringstream source("from a stream\n");
    std::ostringstream sink;
    {
        Popen popen({"cat"}, RunBuilder({"cat"}).cin(&source).cout(&sink));
        // Reading the source and filling the sink is the object's own work, so it offers the
        // caller no pipe ends.
        EXPECT_EQ(popen.cin, kBadPipeValue);
        EXPECT_EQ(popen.cout, kBadPipeValue);
        popen.close();
    }
    // Looked at only after close, since the text is still being collected while the child runs.
    EXPECT_EQ(sink.str(), "from a stream\n");

    TempDir dir;
    FILE* in = std::fopen((dir / "in.txt").c_str(), "w+");
    FILE* out = std::fopen((dir / "out.txt").c_str(), "w+");
    ASSERT_NE(in, nullptr);
    ASSERT_NE(out, nullptr);
    std::fputs("from a file\n", in);
    // The child shares this file's position, which would otherwise stand at the end. Rewinding
    // also flushes the buffered text, so the child finds it in the file.
    std::rewind(in);
    {
        Popen popen({"cat"}, RunBuilder({"cat"}).cin(in).cout(out));
        EXPECT_EQ(popen.wait(), 0);
    }
    std::fclose(in);
    std::fclose(out);
    EXPECT_EQ(ReadText(dir / "out.txt"), "from a file\n");

    // A handle of the caller's serves both outputs.
    PipeHandle const file = pipe_file((dir / "both.txt").c_str(), "w");
    ASSERT_NE(file, kBadPipeValue);
    RunOptions toFile;
    toFile.cout = file;
    // One handle means one shared file position: the second line lands behind the first instead of
    // over it.
    toFile.cerr = file;
    EXPECT_EQ(run(CommandLine{"sh", "-c", "echo one; echo two >&2"}, toFile).returncode, 0);
    // A handle passed in still belongs to the caller after the run and has to be closed here.
    pipe_close(file);
    EXPECT_EQ(ReadText(dir / "both.txt"), "one\ntwo\n");
}

TEST(ProcessRunnerTest, EnvironmentAndWorkingDirectory) {
    RunOptions options = Piped();
    // B is given first, yet the child prints A first: the order written here is not kept.
    options.env = {{"B", "2"}, {"A", "1"}};
    // Only these variables reach the child; `env` itself is still found along our PATH.
    EXPECT_EQ(run(CommandLine{"env"}, options).cout, "A=1\nB=2\n");

    TempDir dir;
    std::string const before = getcwd();
    RunOptions inDir = Piped();
    inDir.cwd = dir.Path().string();
    // `pwd -P` prints a path free of symbolic links, so the expected path is resolved too; a
    // temporary directory reached through a link would differ otherwise.
    EXPECT_EQ(run(CommandLine{"pwd", "-P"}, inDir).cout, std::filesystem::canonical(dir.Path()).string() + "\n");
    EXPECT_EQ(getcwd(), before);

    // A relative program path still means what it means here.
    TempDir tools;
    WriteScript(tools / "here", "echo here");
    ScopedCwd cwd(tools.Path());
    ScopedPath path("bin-that-is-not-there:.");
    // The program is found through the "." entry, but the child starts in another directory.
    // Unless the path is made absolute before the change, it would point to nothing there.
    EXPECT_EQ(run(CommandLine{"here"}, inDir).cout, "here\n");
}

// A child that must not outlive the controller is forked with a
// parent-death signal. The kernel sends it when the starting thread ends, so
// the child of a thread that has ended since must still run; the streams,
// the working directory and the start failures are those of any other child.
TEST(ProcessRunnerTest, AChildWithAParentDeathSignalOutlivesTheThreadThatStartedIt) {
    RunOptions options;
    options.cin = PipeOption::close;
    options.parent_death_signal = SIGKILL;
    Popen child;
    // Joined in the same statement, so the starting thread has ended before the first check.
    std::thread([&] { child = Popen({"sleep", "30"}, options); }).join();
    ASSERT_GT(child.pid, 0);
    // Gives a signal caused by the thread's end time to take effect; polling at once could miss
    // it.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_FALSE(child.poll()) << "the child ended with the thread that started it: " << child.returncode;
    EXPECT_TRUE(child.kill());
    EXPECT_EQ(child.wait(), -SIGKILL);

    TempDir dir;
    RunOptions piped = Piped();
    piped.parent_death_signal = SIGKILL;
    piped.cin = std::string("fed\n");
    piped.cwd = dir.Path().string();
    // ls lists its own descriptors, and opening the directory takes the lowest free number, 3. A
    // descriptor leaked into the child would add a line to the list.
    CompletedProcess const done = run({"sh", "-c", "cat; pwd -P; echo err >&2; ls /proc/self/fd"}, piped);
    EXPECT_EQ(done.returncode, 0);
    // Only the three standard streams (and the listing's own descriptor) reach the child.
    EXPECT_EQ(done.cout, "fed\n" + std::filesystem::canonical(dir.Path()).string() + "\n0\n1\n2\n3\n");
    EXPECT_EQ(done.cerr, "err\n");

    RunOptions missing;
    missing.parent_death_signal = SIGKILL;
    missing.cwd = (dir / "missing").string();
    try {
        run({"true"}, missing);
        FAIL() << "expected an error";
    } catch (SpawnError const& e) {
        // The failed change of directory happens in the forked child, but its cause must still
        // reach the caller.
        EXPECT_THAT(e.what(), HasSubstr("No such file or directory"));
    }
}

TEST(ProcessRunnerTest, TimeLimitEndsTheChildAndKeepsItsOutput) {
    RunOptions options = Piped();
    options.timeout = 0.3;
    // The child keeps its output open; the limit must still end it.
    CommandLine const command{"sh", "-c", "echo partial; exec sleep 30"};
    try {
        // exec puts sleep in the shell's place, so a single process holds the output pipe, and
        // ending it also ends the output.
        run(command, options);
        FAIL() << "expected TimeoutExpired";
    } catch (TimeoutExpired const& e) {
        EXPECT_STREQ(e.what(), "subprocess::run timeout reached");
        EXPECT_EQ(e.cmd, command);
        EXPECT_DOUBLE_EQ(e.timeout, 0.3);
        // The text written before the limit is not lost; it travels in the exception.
        EXPECT_EQ(e.cout, "partial\n");
    }

    // A child within its limit is not disturbed.
    options.timeout = 30;
    EXPECT_EQ(run(CommandLine{"echo", "quick"}, options).cout, "quick\n");
}

TEST(ProcessRunnerTest, TimeLimitKillsChildThatIgnoresTerminate) {
    TempDir dir;
    std::string const pidFile = (dir / "pid").string();
    RunOptions options;
    options.timeout = 0.5;
    // exec keeps the process id and the ignored SIGTERM. The number in the file is therefore that
    // of the sleep, which a terminate request alone cannot end.
    CommandLine const command{"sh", "-c", "echo $$ > '" + pidFile + "'; trap '' TERM; exec sleep 30"};
    EXPECT_THROW(run(command, options), TimeoutExpired);
    pid_t const pid = std::stoi(ReadText(pidFile));
    // Killed and reaped: the process no longer exists.
    int const result = ::kill(pid, 0);
    // Saved at once, before the assertions can make calls that overwrite it.
    int const error = errno;
    EXPECT_EQ(result, -1);
    // Signal 0 only asks whether the process exists. It would still succeed for a killed child
    // that nobody had waited for.
    EXPECT_EQ(error, ESRCH);
}

TEST(ProcessRunnerTest, PopenPollWaitAndSignals) {
    RunOptions options;
    options.cout = PipeOption::pipe;
    Popen popen({"sh", "-c", "trap '' TERM; echo ready; exec sleep 30"}, options);
    ASSERT_NE(popen.pid, 0);
    // The shell prints this line after setting its trap. A SIGTERM sent before that would end the
    // child, and the time-out below would not occur.
    EXPECT_EQ(ReadLine(popen.cout), "ready\n");
    EXPECT_FALSE(popen.poll());
    // True says that the signal was sent, not that the child ended.
    EXPECT_TRUE(popen.terminate());
    try {
        // An expired wait leaves the child attached, so it can still be polled, killed and waited
        // for.
        popen.wait(0.1);
        FAIL() << "expected TimeoutExpired";
    } catch (TimeoutExpired const& e) {
        EXPECT_STREQ(e.what(), "no time");
    }
    EXPECT_FALSE(popen.poll());
    EXPECT_TRUE(popen.kill());
    EXPECT_EQ(popen.wait(), -9);
    // A child can be reaped only once, so later polls must answer from the stored code.
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(popen.poll());
        EXPECT_EQ(popen.returncode, -9);
    }
    // The exit is known: nothing more is sent.
    EXPECT_FALSE(popen.terminate());

    // A limit of 0 fails at once, even for a child that has already ended.
    Popen ended({"true"}, RunOptions{});
    sleep_seconds(0.05);
    // The object learns of an exit only when it collects it. The wait of 0 gives up first, the
    // wait of 1 collects the code, and the next wait of 0 returns what is then known.
    EXPECT_THROW(ended.wait(0), TimeoutExpired);
    EXPECT_EQ(ended.wait(1), 0);
    EXPECT_EQ(ended.wait(0), 0);
}

TEST(ProcessRunnerTest, HandleWithoutProcessAndMoves) {
    Popen none;
    EXPECT_EQ(none.pid, 0);
    EXPECT_EQ(none.returncode, kBadReturnCode);
    EXPECT_FALSE(none.poll());
    // Without a process there is nothing to wait for, so both forms of wait return at once and the
    // limit does not lead to an exception.
    EXPECT_EQ(none.wait(), kBadReturnCode);
    EXPECT_EQ(none.wait(0.01), kBadReturnCode);
    // Nothing may be sent here: POSIX kill takes process id 0 to mean the caller's whole process
    // group.
    EXPECT_FALSE(none.terminate());
    EXPECT_FALSE(none.kill());
    EXPECT_FALSE(none.send_signal(PSIGHUP));
    none.close();

    Popen first({"sh", "-c", "exit 4"}, RunOptions{});
    Popen second(std::move(first));
    // The source is left without a process, so only `second` waits for the child.
    EXPECT_EQ(first.pid, 0);
    EXPECT_TRUE(first.args.empty());
    EXPECT_EQ(second.wait(), 4);

    // Move assignment reaps the child it replaces.
    Popen replaced({"sh", "-c", "exit 5"}, RunOptions{});
    // Kept aside, because the assignment overwrites the member. The kill with signal 0 below fails
    // only once the old child has been waited for.
    pid_t const oldPid = replaced.pid;
    replaced = Popen({"sh", "-c", "exit 6"}, RunOptions{});
    EXPECT_EQ(::kill(oldPid, 0), -1);
    EXPECT_EQ(replaced.wait(), 6);
    EXPECT_EQ(replaced.args, (CommandLine{"sh", "-c", "exit 6"}));

    // Closing reaps too and leaves no process attached.
    replaced.close();
    EXPECT_EQ(replaced.pid, 0);
    EXPECT_EQ(replaced.returncode, kBadReturnCode);
    EXPECT_TRUE(replaced.args.empty());
}

TEST(ProcessRunnerTest, PipeFunctions) {
    // `input` is the end to read from and `output` the end to write to. With false, both get the
    // close-on-exec flag.
    PipePair pipe = pipe_create(false);
    ASSERT_NE(pipe.input, kBadPipeValue);
    EXPECT_TRUE(::fcntl(pipe.input, F_GETFD) & FD_CLOEXEC);
    EXPECT_TRUE(::fcntl(pipe.output, F_GETFD) & FD_CLOEXEC);
    pipe_set_inheritable(pipe.input, true);
    EXPECT_FALSE(::fcntl(pipe.input, F_GETFD) & FD_CLOEXEC);

    // The result is 0 when nothing arrives within the limit, 1 when data waits, and -1 for a bad
    // handle or a hang-up with nothing left.
    EXPECT_EQ(pipe_wait_for_read(pipe.input, 0), 0);
    EXPECT_EQ(pipe_write_fully(pipe.output, "abcdef", 6), 6);
    EXPECT_EQ(pipe_wait_for_read(pipe.input, 1), 1);
    // Looking at the count takes nothing out: all six bytes are still there for the next read.
    EXPECT_EQ(pipe_peak_bytes(pipe.input), 6);
    char buffer[4];
    // One byte, then what waits, at most size - 1 more.
    EXPECT_EQ(pipe_read_some(pipe.input, buffer, sizeof buffer), 4);
    // One byte and three more fill the buffer without a terminating zero, hence the explicit
    // length. "ef" stays in the pipe.
    EXPECT_EQ(std::string(buffer, 4), "abcd");

    // pipe_read_all goes on until the end of the pipe, which comes only when the write end is
    // closed; with it open the call below would block.
    pipe.close_output();
    EXPECT_EQ(pipe_read_all(pipe.input), "ef");
    EXPECT_EQ(pipe_wait_for_read(pipe.input, 0), -1); // hang-up, nothing left
    EXPECT_EQ(pipe_wait_for_read(kBadPipeValue, 0), -1);
    EXPECT_EQ(pipe_read_all(kBadPipeValue), "");
    EXPECT_FALSE(pipe_close(kBadPipeValue));

    PipePair empty = pipe_create(true);
    // The write end stays open, so a blocking read of the empty pipe would never return.
    ASSERT_TRUE(pipe_set_blocking(empty.input, false));
    EXPECT_EQ(pipe_read(empty.input, buffer, sizeof buffer), 0); // EAGAIN counts as nothing read
    // Takes the handle out of the pair, so closing the pair leaves it open, and the separate close
    // afterwards still succeeds.
    PipeHandle const disowned = empty.disown_output();
    empty.close();
    EXPECT_TRUE(pipe_close(disowned));

    try {
        pipe_set_inheritable(kBadPipeValue, true);
        FAIL() << "expected invalid_argument";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "pipe_set_inheritable: handle is invalid");
    }

    TempDir dir;
    std::string const file = (dir / "f.txt").string();
    // Mode "r" does not create the file, so opening fails until the "w" below has made it.
    EXPECT_EQ(pipe_file(file.c_str(), "r"), kBadPipeValue);
    PipeHandle writer = pipe_file(file.c_str(), "w");
    ASSERT_NE(writer, kBadPipeValue);
    EXPECT_EQ(pipe_write(writer, "12345", 5), 5);
    EXPECT_EQ(pipe_read(writer, buffer, 1), -1); // write only
    pipe_close(writer);
    PipeHandle reader = pipe_file(file.c_str(), "r");
    EXPECT_EQ(pipe_read_all(reader), "12345");
    EXPECT_EQ(pipe_write(reader, "x", 1), -1); // read only
    pipe_close(reader);
    writer = pipe_file(file.c_str(), "w+");
    EXPECT_EQ(pipe_read_all(writer), ""); // truncated
    pipe_close(writer);
}

TEST(ProcessRunnerTest, AbsPathAndShellEscapes) {
    // The rows show work on the text alone: leading "./" parts go, a backslash becomes a slash,
    // one of two trailing slashes is dropped, and ".." stays unresolved.
    struct PathCase {
        char const* path;
        char const* relativeTo;
        char const* expected;
    };
    PathCase const paths[] = {
        {"/abs/x", "/base", "/abs/x"},   {"/abs/x//", "/base", "/abs/x/"}, {"x", "/base", "/base/x"},
        {"./././x", "/base", "/base/x"}, {"x", "/base/", "/base/x"},       {"x\\y", "/base", "/base/x/y"},
        {".", "/base", "/base"},         {"", "/base", "/base"},           {"../x", "/base", "/base/../x"},
    };
    for (auto const& c : paths) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(abspath(c.path, c.relativeTo), c.expected);
    }
    TempDir dir;
    ScopedCwd cwd(dir.Path());
    EXPECT_EQ(abspath("x"), getcwd() + "/x");
    // A relative base is itself taken from the working directory first.
    EXPECT_EQ(abspath("x", "sub"), getcwd() + "/sub/x");

    // Plain words pass unchanged. A space, a quote or a backslash brings double quotes around the
    // word, and inner quotes and backslashes get a backslash in front. The literals below need one
    // more level of escaping for C++.
    struct EscapeCase {
        char const* arg;
        char const* expected;
    };
    EscapeCase const escapes[] = {
        {"", ""},
        {"plain-1.2/a_b+c", "plain-1.2/a_b+c"},
        {"two words", "\"two words\""},
        {"say \"hi\"", "\"say \\\"hi\\\"\""},
        {"back\\slash", "\"back\\\\slash\""},
        {"$x", "\"$x\""},
    };
    for (auto const& c : escapes) {
        SCOPED_TRACE(c.arg);
        EXPECT_EQ(escape_shell_arg(c.arg), c.expected);
    }
}

TEST(ProcessRunnerTest, Python3FallsBackToPythonReportingVersion3) {
    TempDir two;
    TempDir three;
    // Python 2 reports its version on standard error.
    WriteScript(two / "python", "echo 'Python 2.7.18' >&2");
    WriteScript(three / "python", "echo 'Python 3.11.2'");
    {
        ScopedPath path(two.Path().string() + ":" + three.Path().string());
        // The version 2 program comes first on PATH, so the search must go on past a `python` that
        // does not fit.
        EXPECT_EQ(find_program("python3"), (three / "python").string());
    }
    {
        ScopedPath path(two.Path().string());
        // An unsuitable `python` is no substitute; the lookup then counts as failed.
        EXPECT_EQ(find_program("python3"), "");
    }
    WriteScript(three / "python3", "echo real");
    ScopedPath path(two.Path().string() + ":" + three.Path().string());
    // The PATH is that of the first block, yet the fallback found there is not used again. This
    // script prints no version, so a file named python3 is taken by its name alone.
    EXPECT_EQ(find_program("python3"), (three / "python3").string());
}

TEST(ProcessRunnerTest, TimingFunctions) {
    // Zero and negative times return 0, so callers may pass a remainder that has already run out.
    EXPECT_EQ(sleep_seconds(0), 0);
    EXPECT_EQ(sleep_seconds(-1), 0);
    double const before = monotonic_seconds();
    double const slept = sleep_seconds(0.01);
    // The result is the time that passed, which can be longer than asked for on a busy machine;
    // only the lower bound is checked.
    EXPECT_GE(slept, 0.01);
    EXPECT_GE(monotonic_seconds() - before, 0.01);
}

} // namespace
} // namespace subprocess
