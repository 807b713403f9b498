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
// The child runs nothing but the save and leaves with _exit, so no test
// framework code runs twice. Fork only where the test has started no thread
// yet: a thread holding a lock at the fork leaves the child stuck (a stuck
// child is reported after a time limit, not waited for forever).

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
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
    std::string name;                    // printed with the figures
    std::filesystem::path folder;        // every file below it is checked
    std::function<void()> save;          // the save, run in the child; throws on failure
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
        auto const left = std::chrono::duration_cast<std::chrono::milliseconds>(limit - std::chrono::steady_clock::now());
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

// The threads of this process (1 where nothing but the test runs).
inline int ThreadCount() {
    int count = 0;
    std::error_code ec;
    for (auto it = std::filesystem::directory_iterator("/proc/self/task", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++count;
    }
    return count;
}

struct Child {
    pid_t pid{-1};
    int fd{-1};
};

inline Child Start(std::function<void()> const& prepare, std::function<void()> const& save) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) {
        return {};
    }
    std::fflush(nullptr);
    pid_t const pid = ::fork();
    if (pid == 0) {
        // A group of its own: the kill also ends the programs the save runs,
        // as a power cut would.
        ::setpgid(0, 0);
        ::close(fds[0]);
        // The child's log lines would only clutter the test's output.
        int const null = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            ::dup2(null, STDOUT_FILENO);
            ::dup2(null, STDERR_FILENO);
        }
        char mark = 's';
        try {
            if (prepare) {
                prepare();
            }
        } catch (...) {
            ::_exit(1);
        }
        (void)!::write(fds[1], &mark, 1);
        try {
            save();
            mark = 'e';
        } catch (...) {
            mark = 'x';
        }
        (void)!::write(fds[1], &mark, 1);
        ::_exit(0);
    }
    ::close(fds[1]);
    if (pid > 0) {
        ::setpgid(pid, pid);
    }
    if (pid < 0) {
        ::close(fds[0]);
        return {};
    }
    return {pid, fds[0]};
}

inline void KillGroup(pid_t pid) {
    ::kill(-pid, SIGKILL);
    ::kill(pid, SIGKILL);
}

inline void Reap(Child& child) {
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.fd);
    child = {};
}

// Waits for the start mark; false when it does not come.
inline bool AwaitStart(Child const& child) {
    pollfd p{child.fd, POLLIN, 0};
    char mark = 0;
    return ::poll(&p, 1, 10000) > 0 && ::read(child.fd, &mark, 1) == 1 && mark == 's';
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

} // namespace KillDuringSaveDetail

inline KillDuringSaveReport KillDuringSave(KillDuringSaveSetup const& setup) {
    namespace D = KillDuringSaveDetail;
    using Clock = std::chrono::steady_clock;
    KillDuringSaveReport report;
    report.seed = D::FromEnv("TARVIK_KILL_SEED", std::random_device{}());
    report.kills = setup.kills >= 0 ? setup.kills : static_cast<int>(D::FromEnv("TARVIK_KILLS", 20));
    std::mt19937 engine(report.seed);

    int const threads = D::ThreadCount();
    if (threads != 1) {
        report.faults.push_back(std::to_string(threads) +
                                " threads run in the test process: fork before any thread is started");
        return report;
    }
    D::Snapshot const old = D::Take(setup.folder);

    // Calibration: whole saves, timed from the start mark to the end mark.
    D::Snapshot fresh;
    std::vector<double> durations;
    for (int run = 0; run < 5; ++run) {
        D::Child child = D::Start(setup.prepare, setup.save);
        if (child.pid < 0 || !D::AwaitStart(child)) {
            report.faults.push_back("the child did not start the save");
            if (child.pid > 0) {
                D::KillGroup(child.pid);
                D::Reap(child);
            }
            return report;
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
            return report;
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
        D::Child child = D::Start(setup.prepare, setup.save);
        if (child.pid < 0 || !D::AwaitStart(child)) {
            report.faults.push_back("kill " + std::to_string(kill) + ": the child did not start the save");
            if (child.pid > 0) {
                D::KillGroup(child.pid);
                D::Reap(child);
            }
            break;
        }
        // A busy wait: a sleep overshoots by more than a short save takes.
        auto const until = Clock::now() + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(delay(engine)));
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
    ::testing::Test::RecordProperty("kills_in_save", std::to_string(report.inSave) + "/" + std::to_string(report.kills));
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

// True for "<name>_tmp" where <name> is `file`: the temporary file of the
// atomic writer next to a file that is loaded by its exact name.
inline bool IsTemporaryOf(std::filesystem::path const& relative, std::filesystem::path const& file) {
    std::filesystem::path temporary = file;
    temporary += "_tmp";
    return relative == temporary;
}

} // namespace Tarvik::Test
