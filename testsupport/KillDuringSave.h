#pragma once
// Crash test for saves: runs a save in a child process, kills it with
// SIGKILL at a random moment and checks that every file of the folder is
// then exactly its old or exactly its new version, and that nothing else
// lies there that a later load could mistake for a file of its own.
//
// The kill moments are spread over the whole save: the save is first run to
// its end a few times in a child to learn how long it takes (and what the
// new files look like), then each kill waits a uniform delay in
// [0, 1.2 x that time] after the child has signalled through a pipe that the
// save starts. The moments are seeded; TARVIK_KILL_SEED replays a run and
// TARVIK_KILLS sets the number of kills (20 unless given; 1000 for a long run).
//
// The child is a new process of the test program itself (posix_spawn, not
// fork), so it owes nothing to the threads of the test process: it runs the
// one test again from its start, on the same temporary folders (TempDir
// hands them over), up to the same call of the helper. Earlier calls of the
// helper in that test give the child the reports the test process got, so
// the test takes the same way. At the call the child runs the preparation
// and the save, and leaves with _exit. The test must therefore be
// repeatable: up to the save it leaves the folder as it found it (checked
// before every save).

#include <gtest/gtest.h>

#include "testsupport/TempDir.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test {

struct KillDuringSaveSetup {
    std::string name;             // printed with the figures
    std::filesystem::path folder; // every file below it is checked
    std::function<void()> save;   // the save, run in the child; throws on failure
    // Runs in the child before the save starts and is not timed (for example
    // a server and its client, when the save is an upload). It may start threads.
    std::function<void()> prepare;
    // What the next start does to the folder before anything is loaded (for
    // example removing a temporary folder), run in the test process after
    // every whole save and every kill, before the files are compared. With
    // it, a save may leave the folder as it was.
    std::function<void()> afterKill;
    // Files a killed save may leave behind that the loader of the folder is
    // known to ignore (for example "<target>_tmp" next to a file that is
    // loaded by its exact name). Without it, every extra file is a fault.
    std::function<bool(std::filesystem::path const& relative)> leftoverIgnored;
    int kills{-1}; // TARVIK_KILLS, else 20
};

struct KillDuringSaveReport {
    uint32_t seed{0};
    int kills{0};
    int inSave{0};        // the child had started the save and not finished it
    int temporaryLeft{0}; // a "_tmp" file lay in the folder after the kill
    int oldSeen{0};       // kills after which every changed file still was old
    int newSeen{0};       // kills after which every changed file already was new
    double saveSeconds{0};
    std::vector<std::string> faults;
};

namespace KillDuringSaveDetail {

using Snapshot = std::map<std::string, std::string>; // relative path -> content ("/" suffix for a folder)

inline Snapshot Take(std::filesystem::path const& folder) {
    Snapshot snapshot;
    std::error_code ec;
    for (auto it = std::filesystem::recursive_directory_iterator(folder, ec);
         !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
        std::string const relative = it->path().lexically_relative(folder).string();
        if (it->is_directory() && !it->is_symlink()) {
            snapshot[relative + "/"] = "";
            continue;
        }
        std::ifstream in(it->path(), std::ios::binary);
        std::ostringstream content;
        content << in.rdbuf();
        snapshot[relative] = content.str();
    }
    return snapshot;
}

// Puts the folder back into the state of `old`.
inline void Restore(std::filesystem::path const& folder, Snapshot const& old) {
    Snapshot const now = Take(folder);
    for (auto it = now.rbegin(); it != now.rend(); ++it) {
        if (old.count(it->first) == 0) {
            std::error_code ec;
            std::filesystem::remove_all(folder / it->first, ec);
        }
    }
    for (auto const& [relative, content] : old) {
        if (relative.back() == '/') {
            std::filesystem::create_directories(folder / relative);
            continue;
        }
        auto const found = now.find(relative);
        if (found == now.end() || found->second != content) {
            std::ofstream(folder / relative, std::ios::binary | std::ios::trunc) << content;
        }
    }
}

inline uint32_t FromEnv(char const* name, uint32_t fallback) {
    char const* text = std::getenv(name);
    if (text == nullptr || *text == '\0') {
        return fallback;
    }
    return static_cast<uint32_t>(std::strtoul(text, nullptr, 10));
}

// What the child said through the pipe: 's' save started, 'e' ended, 'x'
// the save threw; read until end of file or `limit`.
inline std::string ReadAll(int fd, std::chrono::steady_clock::time_point limit, bool& timedOut,
                           std::chrono::steady_clock::time_point* ended = nullptr) {
    std::string said;
    timedOut = false;
    for (;;) {
        auto const left =
            std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            timedOut = true;
            return said;
        }
        pollfd p{fd, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) {
            continue;
        }
        char buffer[16];
        ssize_t const n = ::read(fd, buffer, sizeof buffer);
        if (n <= 0) {
            return said;
        }
        said.append(buffer, static_cast<std::size_t>(n));
        if (ended != nullptr && said.find_first_of("ex") != std::string::npos) {
            *ended = std::chrono::steady_clock::now();
            ended = nullptr;
        }
    }
}

// The child's side of the pipes and what it was asked to do, from the
// environment the test process gave it.
inline constexpr char const* kCallVariable = "TARVIK_KILL_CHILD_CALL";       // the call to run the save of
inline constexpr char const* kPipesVariable = "TARVIK_KILL_CHILD_PIPES";     // "<to parent> <from parent>"
inline constexpr char const* kReportsVariable = "TARVIK_KILL_CHILD_REPORTS"; // the earlier calls' reports

// What the helper knows of the current test: the calls made so far and, in
// the test process, their reports (a child gets them in kReportsVariable).
struct TestState {
    int calls{0};
    std::vector<KillDuringSaveReport> reports;
};

inline TestState& Current() {
    static TestState state;
    return state;
}

class Listener : public ::testing::EmptyTestEventListener {
    void OnTestStart(::testing::TestInfo const&) override {
        Current() = {};
        TempDirDetail::TestStarts();
    }
};

// Registered before any test runs, in every test program that uses the helper.
inline bool const kListening = [] {
    ::testing::UnitTest::GetInstance()->listeners().Append(new Listener);
    return true;
}();

// Reports as lines of text: the numbers, then one line per fault ("\\" and
// line feeds escaped), then an empty line.
inline std::string Escape(std::string const& text) {
    std::string escaped;
    for (char c : text) {
        if (c == '\\') {
            escaped += "\\\\";
        } else if (c == '\n') {
            escaped += "\\n";
        } else {
            escaped += c;
        }
    }
    return escaped;
}

inline std::string Serialize(std::vector<KillDuringSaveReport> const& reports) {
    std::ostringstream out;
    out.precision(17);
    for (auto const& r : reports) {
        out << r.seed << ' ' << r.kills << ' ' << r.inSave << ' ' << r.temporaryLeft << ' ' << r.oldSeen << ' '
            << r.newSeen << ' ' << r.saveSeconds << '\n';
        for (auto const& fault : r.faults) {
            out << '>' << Escape(fault) << '\n';
        }
        out << '\n';
    }
    return out.str();
}

inline std::vector<KillDuringSaveReport> Deserialize(std::string const& text) {
    std::vector<KillDuringSaveReport> reports;
    std::istringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        KillDuringSaveReport r;
        std::istringstream numbers(line);
        numbers >> r.seed >> r.kills >> r.inSave >> r.temporaryLeft >> r.oldSeen >> r.newSeen >> r.saveSeconds;
        while (std::getline(in, line) && !line.empty()) {
            std::string fault;
            for (std::size_t i = 1; i < line.size(); ++i) {
                if (line[i] == '\\' && i + 1 < line.size()) {
                    fault += line[++i] == 'n' ? '\n' : line[i];
                } else {
                    fault += line[i];
                }
            }
            r.faults.push_back(fault);
        }
        reports.push_back(r);
    }
    return reports;
}

struct Child {
    pid_t pid{-1};
    int fd{-1};   // what the child says
    int goFd{-1}; // the word to start, to the child
};

// A new process of this test program that runs the current test again up to
// call `call` of the helper and signals there: 'r' when it has reached the
// call, then (after the go) 's' when the save starts, 'e' when it ended, 'x'
// when it threw.
inline Child Start(int call) {
    ::testing::TestInfo const* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (test == nullptr) {
        return {};
    }
    int said[2];
    int go[2];
    if (::pipe2(said, O_CLOEXEC) != 0) {
        return {};
    }
    if (::pipe2(go, O_CLOEXEC) != 0) {
        ::close(said[0]);
        ::close(said[1]);
        return {};
    }
    // The child's ends under numbers that neither of them has now, so that
    // one dup2 cannot overwrite the other end.
    int childSays = 100;
    while (childSays == said[1] || childSays == go[0]) {
        ++childSays;
    }
    int childHears = childSays + 1;
    while (childHears == said[1] || childHears == go[0]) {
        ++childHears;
    }

    std::vector<std::string> environment;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        std::string const text = *entry;
        // No sharding, repeating, shuffling or report file of the test run.
        if (text.rfind("GTEST_", 0) == 0 || text.rfind("TARVIK_KILL_CHILD_", 0) == 0 ||
            text.rfind(std::string(TempDirDetail::kFoldersVariable) + "=", 0) == 0) {
            continue;
        }
        environment.push_back(text);
    }
    environment.push_back(std::string(kCallVariable) + "=" + std::to_string(call));
    environment.push_back(std::string(kPipesVariable) + "=" + std::to_string(childSays) + " " +
                          std::to_string(childHears));
    environment.push_back(std::string(kReportsVariable) + "=" + Serialize(Current().reports));
    environment.push_back(std::string(TempDirDetail::kFoldersVariable) + "=" + TempDirDetail::MadeInThisTest());
    std::vector<char*> envp;
    for (auto& text : environment) {
        envp.push_back(text.data());
    }
    envp.push_back(nullptr);

    std::string program = "/proc/self/exe";
    std::string filter = std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name();
    std::vector<char*> argv{program.data(), filter.data(), nullptr};

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, said[1], childSays);
    posix_spawn_file_actions_adddup2(&actions, go[0], childHears);
    // The child's log lines and its test output would only clutter the
    // test's output.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    // A group of its own: the kill also ends the programs the save runs, as
    // a power cut would.
    posix_spawnattr_setpgroup(&attributes, 0);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK);
    std::fflush(nullptr);
    pid_t pid = -1;
    int const failed = ::posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), envp.data());
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(said[1]);
    ::close(go[0]);
    if (failed != 0) {
        ::close(said[0]);
        ::close(go[1]);
        return {};
    }
    return {pid, said[0], go[1]};
}

// In a child started by Start: runs the call it was started for and leaves,
// and gives every earlier call the report the test process got. False when
// this process is no such child.
inline bool RunAsChild(KillDuringSaveSetup const& setup, KillDuringSaveReport& report) {
    char const* wanted = std::getenv(kCallVariable);
    char const* pipes = std::getenv(kPipesVariable);
    if (wanted == nullptr || pipes == nullptr) {
        return false;
    }
    TestState& state = Current();
    int const call = state.calls++;
    if (call < std::atoi(wanted)) {
        if (state.reports.empty()) {
            char const* reports = std::getenv(kReportsVariable);
            state.reports = Deserialize(reports != nullptr ? reports : "");
        }
        if (call < static_cast<int>(state.reports.size())) {
            report = state.reports[static_cast<std::size_t>(call)];
        }
        return true;
    }
    int says = -1;
    int hears = -1;
    if (std::sscanf(pipes, "%d %d", &says, &hears) != 2) {
        ::_exit(1);
    }
    // Programs the save starts do not hold the pipe open.
    ::fcntl(says, F_SETFD, FD_CLOEXEC);
    ::fcntl(hears, F_SETFD, FD_CLOEXEC);
    char mark = 'r';
    (void)!::write(says, &mark, 1);
    // The test process looks at the folder, then gives the word.
    if (::read(hears, &mark, 1) != 1 || mark != 'g') {
        ::_exit(1);
    }
    try {
        if (setup.prepare) {
            setup.prepare();
        }
    } catch (...) {
        ::_exit(1);
    }
    mark = 's';
    (void)!::write(says, &mark, 1);
    try {
        setup.save();
        mark = 'e';
    } catch (...) {
        mark = 'x';
    }
    (void)!::write(says, &mark, 1);
    ::_exit(0);
}

inline void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

inline void Reap(Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.fd);
    ::close(child.goFd);
    child = {};
}

// Waits for `wanted` from the child; false when something else or nothing comes.
inline bool AwaitMark(Child const& child, char wanted, int milliseconds) {
    pollfd p{child.fd, POLLIN, 0};
    char mark = 0;
    return ::poll(&p, 1, milliseconds) > 0 && ::read(child.fd, &mark, 1) == 1 && mark == wanted;
}

// The first file in which two states of the folder differ.
inline std::string FirstDifference(Snapshot const& expected, Snapshot const& found) {
    auto show = [](Snapshot const& s, std::string const& key) {
        auto const it = s.find(key);
        return it == s.end() ? std::string("(absent)") : std::to_string(it->second.size()) + " bytes";
    };
    std::map<std::string, bool> keys;
    for (auto const& [relative, content] : expected) {
        keys[relative] = true;
    }
    for (auto const& [relative, content] : found) {
        keys[relative] = true;
    }
    for (auto const& [relative, unused] : keys) {
        auto const e = expected.find(relative);
        auto const f = found.find(relative);
        if (e == expected.end() || f == found.end() || e->second != f->second) {
            return "'" + relative + "': " + show(expected, relative) + " expected, " + show(found, relative) + " found";
        }
    }
    return "";
}

// Starts a child for call `call` and takes it to the start of the save,
// after checking that the test, run again, has left the folder as `old`.
// On failure no child is left and `why` says what went wrong.
inline Child StartSave(int call, std::filesystem::path const& folder, Snapshot const& old, std::string& why) {
    Child child = Start(call);
    if (child.pid < 0) {
        why = "the test program could not be started again";
        return {};
    }
    auto fail = [&child, &why](std::string const& what) {
        why = what;
        KillGroup(child.pid);
        Reap(child);
        return Child{};
    };
    // Starting the test program and the test's own set-up, sanitized, may
    // take a while on a busy machine.
    if (!AwaitMark(child, 'r', 120000)) {
        return fail("the test, run again in a new process, did not reach the save");
    }
    std::string const difference = FirstDifference(old, Take(folder));
    if (!difference.empty()) {
        return fail("the test, run again in a new process, changed the folder before the save: " + difference);
    }
    char const go = 'g';
    if (::write(child.goFd, &go, 1) != 1 || !AwaitMark(child, 's', 10000)) {
        return fail("the child did not start the save");
    }
    return child;
}

inline std::string Describe(std::string const& relative, Snapshot const& old, Snapshot const& fresh,
                            Snapshot const& now) {
    auto show = [](Snapshot const& s, std::string const& key) {
        auto const it = s.find(key);
        return it == s.end() ? std::string("(absent)") : std::to_string(it->second.size()) + " bytes";
    };
    return "'" + relative + "': old " + show(old, relative) + ", new " + show(fresh, relative) + ", on disk " +
           show(now, relative);
}

inline void Run(KillDuringSaveSetup const& setup, int call, KillDuringSaveReport& report) {
    namespace D = KillDuringSaveDetail;
    using Clock = std::chrono::steady_clock;
    report.seed = D::FromEnv("TARVIK_KILL_SEED", std::random_device{}());
    report.kills = setup.kills >= 0 ? setup.kills : static_cast<int>(D::FromEnv("TARVIK_KILLS", 20));
    std::mt19937 engine(report.seed);

    if (::testing::UnitTest::GetInstance()->current_test_info() == nullptr) {
        report.faults.push_back("no test runs: the child runs the current test again");
        return;
    }
    D::Snapshot const old = D::Take(setup.folder);

    // Calibration: whole saves, timed from the start mark to the end mark.
    D::Snapshot fresh;
    std::vector<double> durations;
    for (int run = 0; run < 5; ++run) {
        std::string why;
        D::Child child = D::StartSave(call, setup.folder, old, why);
        if (child.pid < 0) {
            report.faults.push_back(why);
            D::Restore(setup.folder, old);
            return;
        }
        auto const begin = Clock::now();
        bool timedOut = false;
        // Timed to the end mark: the child's exit is no part of the save.
        auto ended = Clock::now();
        std::string const said = D::ReadAll(child.fd, begin + std::chrono::seconds(30), timedOut, &ended);
        double const seconds = std::chrono::duration<double>(ended - begin).count();
        if (timedOut) {
            D::KillGroup(child.pid);
        }
        D::Reap(child);
        if (said.find('e') == std::string::npos) {
            report.faults.push_back(timedOut ? "the save in the child did not end" : "the save in the child failed");
            D::Restore(setup.folder, old);
            return;
        }
        durations.push_back(seconds);
        if (setup.afterKill) {
            setup.afterKill();
        }
        D::Snapshot const now = D::Take(setup.folder);
        if (run == 0) {
            fresh = now;
        } else if (now != fresh) {
            report.faults.push_back("two whole saves wrote different files: old or new cannot be told apart");
        }
        D::Restore(setup.folder, old);
    }
    if (fresh == old && !setup.afterKill) {
        report.faults.push_back("the save changes nothing: the test proves nothing");
    }
    std::sort(durations.begin(), durations.end());
    report.saveSeconds = durations[durations.size() / 2];

    std::uniform_real_distribution<double> delay(0.0, 1.2 * report.saveSeconds);
    for (int kill = 0; kill < report.kills && report.faults.size() < 10; ++kill) {
        std::string why;
        D::Child child = D::StartSave(call, setup.folder, old, why);
        if (child.pid < 0) {
            report.faults.push_back("kill " + std::to_string(kill) + ": " + why);
            D::Restore(setup.folder, old);
            break;
        }
        // A busy wait: a sleep overshoots by more than a short save takes.
        auto const until =
            Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(delay(engine)));
        while (Clock::now() < until) {
        }
        D::KillGroup(child.pid);
        bool timedOut = false;
        std::string const said = D::ReadAll(child.fd, Clock::now() + std::chrono::seconds(10), timedOut);
        D::Reap(child);
        if (said.find('x') != std::string::npos) {
            report.faults.push_back("kill " + std::to_string(kill) + ": the save failed in the child");
        }
        if (said.find('e') == std::string::npos) {
            ++report.inSave;
        }
        bool temporary = false;
        if (setup.afterKill) {
            // Counted before the next start clears it away.
            for (auto const& [relative, content] : D::Take(setup.folder)) {
                if (relative.size() > 4 && relative.compare(relative.size() - 4, 4, "_tmp") == 0) {
                    temporary = true;
                }
            }
            setup.afterKill();
        }

        D::Snapshot const now = D::Take(setup.folder);
        bool allOld = true;
        bool allNew = true;
        auto fault = [&](std::string const& what) {
            report.faults.push_back("kill " + std::to_string(kill) + " (seed " + std::to_string(report.seed) +
                                    "): " + what);
        };
        std::map<std::string, bool> known;
        for (auto const& [relative, content] : old) {
            known[relative] = true;
        }
        for (auto const& [relative, content] : fresh) {
            known[relative] = true;
        }
        for (auto const& [relative, unused] : known) {
            auto const o = old.find(relative);
            auto const f = fresh.find(relative);
            auto const n = now.find(relative);
            bool const isOld = (o == old.end()) ? n == now.end() : (n != now.end() && n->second == o->second);
            bool const isNew = (f == fresh.end()) ? n == now.end() : (n != now.end() && n->second == f->second);
            allOld = allOld && isOld;
            allNew = allNew && isNew;
            if (!isOld && !isNew) {
                fault("neither the old nor the new version of " + D::Describe(relative, old, fresh, now));
            }
        }
        for (auto const& [relative, content] : now) {
            if (known.count(relative) != 0) {
                continue;
            }
            std::filesystem::path const path(relative);
            if (path.filename().string().size() > 4 &&
                path.filename().string().compare(path.filename().string().size() - 4, 4, "_tmp") == 0) {
                temporary = true;
            }
            if (!setup.leftoverIgnored || !setup.leftoverIgnored(path)) {
                fault("a file a later load could mistake is left behind: '" + relative + "'");
            }
        }
        report.temporaryLeft += temporary ? 1 : 0;
        report.oldSeen += allOld ? 1 : 0;
        report.newSeen += allNew ? 1 : 0;
        D::Restore(setup.folder, old);
    }

    double const share = report.kills > 0 ? 100.0 * report.inSave / report.kills : 0.0;
    std::printf("[ KILLSAVE ] %s: seed %u, %d kills, a save takes %.3f ms, %d kills (%.0f%%) landed while the save "
                "ran, %d left a _tmp file, %d found the old and %d the new version (TARVIK_KILL_SEED / TARVIK_KILLS)\n",
                setup.name.c_str(), report.seed, report.kills, report.saveSeconds * 1e3, report.inSave, share,
                report.temporaryLeft, report.oldSeen, report.newSeen);
    ::testing::Test::RecordProperty("kill_seed", std::to_string(report.seed));
    ::testing::Test::RecordProperty("kills_in_save",
                                    std::to_string(report.inSave) + "/" + std::to_string(report.kills));
}

} // namespace KillDuringSaveDetail

inline KillDuringSaveReport KillDuringSave(KillDuringSaveSetup const& setup) {
    namespace D = KillDuringSaveDetail;
    KillDuringSaveReport report;
    if (D::RunAsChild(setup, report)) {
        return report;
    }
    int const call = D::Current().calls++;
    D::Run(setup, call, report);
    D::Current().reports.push_back(report);
    return report;
}

// Fails the test with every fault the run found.
#define TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup)                                                                       \
    do {                                                                                                               \
        ::Tarvik::Test::KillDuringSaveReport const tarvikKillReport = ::Tarvik::Test::KillDuringSave(setup);           \
        for (std::string const& tarvikKillFault : tarvikKillReport.faults) {                                           \
            ADD_FAILURE() << tarvikKillFault;                                                                          \
        }                                                                                                              \
    } while (false)

// True for "<name>.tarvik_tmp" (the atomic writer's) or "<name>_tmp" (the
// network tool's own writer) where <name> is `file`: the temporary file next
// to a file that is loaded by its exact name.
inline bool IsTemporaryOf(std::filesystem::path const& relative, std::filesystem::path const& file) {
    for (char const* suffix : {".tarvik_tmp", "_tmp"}) {
        std::filesystem::path temporary = file;
        temporary += suffix;
        if (relative == temporary) {
            return true;
        }
    }
    return false;
}

} // namespace Tarvik::Test
