// A controller can lose power or be killed at any moment, also while it
// saves its project. A child process rewrites the project in a loop and is
// killed with SIGKILL after a random short time; the project file must
// always be there and parse. TARVIK_KILL_SEED and TARVIK_KILL_ROUNDS change
// the seed and the number of rounds.

#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"
#include "testsupport/KillDuringSave.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <random>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace Tarvik::Test {
namespace {

unsigned long EnvOr(char const* name, unsigned long fallback) {
    char const* text = std::getenv(name);
    return text != nullptr ? std::strtoul(text, nullptr, 10) : fallback;
}

// Rewrites the project until killed; never returns.
[[noreturn]] void SaveForever(ProjectManager& manager, FakeProjectOwners& owners) {
    // The child's log lines are of no interest.
    int const null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, STDOUT_FILENO);
    ::dup2(null, STDERR_FILENO);
    for (unsigned long n = 0;; ++n) {
        // Names of changing length make every file differ in size.
        manager.robotName = "Grendle-" + std::to_string(n * 7919);
        manager.outputNames[n % 64] = std::string(n % 50, 'x');
        manager.UpdateProjectFile(owners);
    }
}

TEST(ProjectSaveKill, KilledSavesNeverLeaveABrokenProject) {
    unsigned long const seed = EnvOr("TARVIK_KILL_SEED", 20240611);
    unsigned long const rounds = EnvOr("TARVIK_KILL_ROUNDS", 300);
    std::printf("kill test: seed %lu, %lu rounds\n", seed, rounds);
    std::mt19937 random(static_cast<std::mt19937::result_type>(seed));
    std::uniform_int_distribution<int> delayUs(0, 6000);

    ProjectFolder folder;
    folder.WriteProject(kFullProject);
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    manager.SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    std::fflush(nullptr);

    for (unsigned long round = 0; round < rounds; ++round) {
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            SaveForever(manager, owners);
        }
        int const delay = delayUs(random);
        std::this_thread::sleep_for(std::chrono::microseconds(delay));
        ::kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        tinyxml2::XMLDocument document;
        ASSERT_EQ(document.LoadFile(folder.Project().c_str()), tinyxml2::XML_SUCCESS)
            << "round " << round << ", killed after " << delay << " us: " << document.ErrorStr();
        tinyxml2::XMLElement const* root = document.FirstChildElement("ProjectFile");
        ASSERT_NE(root, nullptr) << "round " << round;
        ASSERT_NE(root->FirstChildElement("Robot"), nullptr) << "round " << round;
        ASSERT_NE(root->FirstChildElement("Environment"), nullptr) << "round " << round;
    }

    // A temporary file left by a killed save does not stand in the way.
    EXPECT_EQ(manager.UpdateProjectFile(owners), ProjectManager::UpdateDone);
    FakeProjectOwners fresh;
    ProjectManager reader("Data/Projects/Test.prj");
    EXPECT_EQ(reader.ReadProjectFile(fresh), 0);
}

// One save killed at moments spread over its whole run: the project file is
// byte for byte the old or the new one. The project is loaded by its exact
// name, so a "Test.prj.tarvik_tmp" left by a killed save is never read (and the
// next save removes it).
TEST(ProjectSaveKill, KilledSaveLeavesTheOldOrTheNewProjectFile) {
    ProjectFolder folder;
    folder.WriteProject(kFullProject);
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    manager.SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    manager.robotName = "Grendle-renamed";
    for (int i = 0; i < 64; ++i) {
        manager.outputNames[i] = "output " + std::to_string(i);
    }

    KillDuringSaveSetup setup;
    setup.name = "project file";
    setup.folder = folder.Root() / "Data" / "Projects";
    setup.save = [&manager, &owners] {
        if (manager.UpdateProjectFile(owners) != ProjectManager::UpdateDone) {
            throw std::runtime_error("project not saved");
        }
    };
    setup.leftoverIgnored = [](std::filesystem::path const& relative) { return IsTemporaryOf(relative, "Test.prj"); };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

} // namespace
} // namespace Tarvik::Test
