// The atomic writer killed at random moments, and the kill test itself
// shown to catch a writer that rewrites in place, to run beside threads of
// the test process and to refuse a test that cannot be run again.

#include "foundation/Filesystem.h"

#include "testsupport/KillDuringSave.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace Tarvik::Filesystem {
namespace {

namespace fs = std::filesystem;
using Tarvik::Test::IsTemporaryOf;
using Tarvik::Test::KillDuringSave;
using Tarvik::Test::KillDuringSaveSetup;
using Tarvik::Test::TempDir;

// Content large enough that a save takes a while, with a marker per line so
// a mix of old and new would show.
std::string Lines(char mark, int count) {
    std::string text;
    for (int i = 0; i < count; ++i) {
        text += mark;
        text += std::to_string(i);
        text += " the quick brown fox jumps over the lazy dog\n";
    }
    return text;
}

void Spin(std::chrono::microseconds span) {
    auto const until = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < until) {
    }
}

struct Case {
    char const* name;
    std::function<void(fs::path const&)> save;
};

TEST(KillDuringSave, AtomicWriterLeavesOldOrNewFile) {
    std::string const fresh = Lines('n', 40000);
    Case const cases[] = {
        {"whole text", [fresh](fs::path const& target) { WriteFileAtomic(target, fresh); }},
        // Small pieces pushed to the file one by one: a half-written temporary
        // file exists for most of the save.
        {"writer callback",
         [fresh](fs::path const& target) {
             WriteFileAtomic(target, [&fresh](std::FILE* file) {
                 for (std::size_t at = 0; at < fresh.size(); at += 4096) {
                     std::fwrite(fresh.data() + at, 1, std::min<std::size_t>(4096, fresh.size() - at), file);
                     std::fflush(file);
                 }
                 return true;
             });
         }},
        {"piecewise",
         [fresh](fs::path const& target) {
             AtomicFile file(target);
             for (std::size_t at = 0; at < fresh.size(); at += 4096) {
                 file.Write(fresh.data() + at, std::min<std::size_t>(4096, fresh.size() - at));
                 std::fflush(file.File());
                 Spin(std::chrono::microseconds(20));
             }
             file.Commit();
         }},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        fs::path const target = dir / "project.prj";
        std::ofstream(target, std::ios::binary) << Lines('o', 30000);
        std::ofstream(dir / "other.xml", std::ios::binary) << "<Other/>\n";
        KillDuringSaveSetup setup;
        setup.name = std::string("atomic writer, ") + c.name;
        setup.folder = dir.Path();
        setup.save = [&c, target] { c.save(target); };
        setup.leftoverIgnored = [](fs::path const& relative) { return IsTemporaryOf(relative, "project.prj"); };
        TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
    }
}

TEST(KillDuringSave, CatchesAWriterThatRewritesInPlace) {
    TempDir dir;
    fs::path const target = dir / "variableStorage.xml";
    std::ofstream(target, std::ios::binary) << Lines('o', 1000);
    KillDuringSaveSetup setup;
    setup.name = "in-place writer";
    setup.folder = dir.Path();
    // Truncated and half written for nearly the whole save.
    setup.save = [target] {
        std::string const fresh = Lines('n', 1000);
        std::ofstream out(target, std::ios::binary | std::ios::trunc);
        out.write(fresh.data(), static_cast<std::streamsize>(fresh.size() / 2));
        out.flush();
        Spin(std::chrono::milliseconds(20));
        out.write(fresh.data() + fresh.size() / 2, static_cast<std::streamsize>(fresh.size() - fresh.size() / 2));
    };
    setup.kills = 20;
    auto const report = KillDuringSave(setup);
    ASSERT_FALSE(report.faults.empty());
    EXPECT_NE(report.faults.front().find("neither the old nor the new version of 'variableStorage.xml'"),
              std::string::npos)
        << report.faults.front();
}

TEST(KillDuringSave, CatchesALeftoverFileAndASaveThatChangesNothing) {
    TempDir dir;
    std::ofstream(dir / "userFrames.xml", std::ios::binary) << "<UserFrames/>\n";
    KillDuringSaveSetup setup;
    setup.name = "leftover file";
    setup.folder = dir.Path();
    setup.kills = 20;
    // A temporary name that is not the atomic writer's, lying there for
    // nearly the whole save.
    setup.save = [&dir] {
        std::ofstream(dir / "userFrames.xml.part", std::ios::binary) << "<UserFrames><Frame/></UserFrames>\n";
        Spin(std::chrono::milliseconds(20));
        fs::rename(dir / "userFrames.xml.part", dir / "userFrames.xml");
    };
    auto report = KillDuringSave(setup);
    ASSERT_FALSE(report.faults.empty());
    EXPECT_NE(report.faults.front().find("left behind: 'userFrames.xml.part'"), std::string::npos)
        << report.faults.front();

    setup.leftoverIgnored = [](fs::path const& relative) { return relative == "userFrames.xml.part"; };
    report = KillDuringSave(setup);
    EXPECT_TRUE(report.faults.empty()) << report.faults.front();

    setup.save = [] {};
    setup.kills = 3;
    report = KillDuringSave(setup);
    ASSERT_FALSE(report.faults.empty());
    EXPECT_NE(report.faults.front().find("changes nothing"), std::string::npos) << report.faults.front();
}

// A worker an earlier test left running (or one of the test's own) is no
// hindrance: the save runs in a new process of the test program.
TEST(KillDuringSave, RunsBesideAThreadOfTheTestProcess) {
    std::mutex mutex;
    std::condition_variable wake;
    bool stop = false;
    std::thread worker([&] {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop; });
    });
    TempDir dir;
    fs::path const target = dir / "audio.xml";
    std::ofstream(target, std::ios::binary) << Lines('o', 2000);
    KillDuringSaveSetup setup;
    setup.name = "beside a thread";
    setup.folder = dir.Path();
    setup.save = [target] { WriteFileAtomic(target, Lines('n', 2000)); };
    setup.leftoverIgnored = [](fs::path const& relative) { return IsTemporaryOf(relative, "audio.xml"); };
    setup.kills = 5;
    auto const report = KillDuringSave(setup);
    {
        std::lock_guard lock(mutex);
        stop = true;
    }
    wake.notify_one();
    worker.join();
    EXPECT_TRUE(report.faults.empty()) << report.faults.front();
    EXPECT_EQ(report.kills, 5);
    EXPECT_EQ(report.oldSeen + report.newSeen, 5);
}

// The child runs the test again up to the save; a test that leaves the
// folder otherwise each time (here a file naming its process) would have
// its kills judged against the wrong files, so it is refused.
TEST(KillDuringSave, CatchesATestThatLeavesTheFolderOtherwiseWhenRunAgain) {
    TempDir dir;
    std::ofstream(dir / "stamp.txt", std::ios::binary) << "process " << ::getpid() << "\n";
    KillDuringSaveSetup setup;
    setup.name = "not repeatable";
    setup.folder = dir.Path();
    setup.save = [&dir] { WriteFileAtomic(dir / "stamp.txt", "saved\n"); };
    setup.kills = 3;
    auto const report = KillDuringSave(setup);
    ASSERT_FALSE(report.faults.empty());
    EXPECT_NE(report.faults.front().find("changed the folder before the save: 'stamp.txt'"), std::string::npos)
        << report.faults.front();
}

} // namespace
} // namespace Tarvik::Filesystem
