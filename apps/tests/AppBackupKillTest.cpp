// A backup killed at moments spread over its whole run (the zip program
// included, as in a power cut) leaves the installed app as it was; what the
// backup left in the manager's temporary folder is removed by the next start
// before any app is loaded, so nothing remains that a later load or a client
// could mistake for a finished backup.

#include "apps/AppManager.h"

#include "testsupport/KillDuringSave.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace Tarvik::Apps {
namespace {

namespace fs = std::filesystem;

TEST(AppBackupKill, KilledBackupLeavesTheAppAsItWasAndNothingAfterTheNextStart) {
    Tarvik::Test::TempDir root;
    Tarvik::Test::ScopedCwd cwd(root.Path());
    fs::path const apps = root / "Data" / "Apps";
    fs::create_directories(apps / "calc" / "bin");
    std::ofstream(apps / "calc" / "tkapp.xml") << "<App name=\"calc\" version=\"1.0\"/>\n";
    // Bytes that do not compress, so the archive takes a while to write.
    std::mt19937 random(7);
    for (int file = 0; file < 4; ++file) {
        std::string bytes(512 * 1024, '\0');
        for (char& byte : bytes) {
            byte = static_cast<char>(random());
        }
        std::ofstream(apps / "calc" / "bin" / ("part" + std::to_string(file)), std::ios::binary) << bytes;
    }

    std::unique_ptr<AppManager> manager;
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "app backup";
    setup.folder = apps;
    setup.prepare = [&] {
        manager = std::make_unique<AppManager>();
        std::unique_lock lock(manager->m_appsMutex);
        manager->m_apps["calc"] = std::make_shared<App>("calc", "1.0", apps / "calc");
    };
    setup.save = [&] {
        fs::path const archive = manager->BackupApp("calc");
        if (!fs::is_regular_file(archive) || fs::file_size(archive) < 2 * 1024 * 1024) {
            throw std::runtime_error("no whole backup");
        }
    };
    // The next start: the manager clears its temporary folder, and only
    // folders holding a tkapp.xml are loaded as apps.
    setup.afterKill = [&] {
        AppManager restarted;
        std::vector<fs::path> const found = restarted.CheckFolderForApps(apps);
        if (found != std::vector<fs::path>{apps / "calc"}) {
            throw std::runtime_error("the next start finds other apps");
        }
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

} // namespace
} // namespace Tarvik::Apps
