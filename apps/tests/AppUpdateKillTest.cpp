// An update killed at moments spread over its whole run (unpacking
// included, as in a power cut) leaves, after the next start, the installed
// app whole in its old or whole in its new version: never some files of
// each, never a file missing, and nothing left in the temporary folder.

#include "apps/AppManager.h"

#include "foundation/Compression.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>

namespace Tarvik::Apps {
namespace {

namespace fs = std::filesystem;

// Bytes that do not compress, so that every step takes a while.
std::string RandomBytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (char& byte : bytes) {
        byte = static_cast<char>(random());
    }
    return bytes;
}

void WriteApp(fs::path const& folder, std::string const& version, unsigned seed) {
    fs::create_directories(folder / "bin");
    fs::create_directories(folder / "AppData");
    std::ofstream(folder / "tkapp.xml") << "<App name=\"calc\" version=\"" << version
                                        << "\"><executable path=\"bin/run\"/><executable path=\"bin/helper\"/></App>\n";
    std::ofstream(folder / "ui.xml") << "<UI version=\"" << version << "\"/>\n";
    std::ofstream(folder / "bin" / "run", std::ios::binary) << RandomBytes(768 * 1024, seed);
    std::ofstream(folder / "bin" / "helper", std::ios::binary) << RandomBytes(768 * 1024, seed + 1);
    std::ofstream(folder / "AppData" / "state.txt") << "state of " << version << "\n";
}

TEST(AppUpdateKill, KilledUpdateLeavesTheOldOrTheNewAppWhole) {
    Tarvik::Test::TempDir root;
    Tarvik::Test::ScopedCwd cwd(root.Path());
    fs::path const apps = root / "Data" / "Apps";
    WriteApp(apps / "calc", "1.0", 1);
    // A file of the installed app that the update keeps.
    std::ofstream(apps / "calc" / "notes.txt") << "kept\n";
    fs::path const staging = root / "staging";
    WriteApp(staging / "calc", "2.0", 11);
    Compression::Zip(staging, staging / "calc", root / "Data" / "calc2.zip");

    namespace D = Tarvik::Test::KillDuringSaveDetail;
    D::Snapshot const oldApp = D::Take(apps / "calc");
    D::Snapshot newApp;
    int mixed = 0;

    std::unique_ptr<AppManager> manager;
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "app update";
    setup.folder = apps;
    setup.prepare = [&] {
        manager = std::make_unique<AppManager>();
        std::unique_lock lock(manager->m_appsMutex);
        manager->m_apps["calc"] = std::make_shared<App>("calc", "1.0", apps / "calc");
    };
    setup.save = [&] { manager->InstallApp("calc2.zip", true); };
    // The next start, then the whole app compared: the first call follows a
    // whole update and shows the new version.
    setup.afterKill = [&] {
        AppManager restarted;
        D::Snapshot const now = D::Take(apps / "calc");
        if (newApp.empty()) {
            newApp = now;
            EXPECT_NE(newApp, oldApp);
        } else if (now != oldApp && now != newApp) {
            ++mixed;
        }
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
    EXPECT_EQ(mixed, 0) << "kills after which the app was neither wholly old nor wholly new";
}

} // namespace
} // namespace Tarvik::Apps
