/*
 * Checks LoadPlatformFile against real files in a temporary folder: one test for a file that loads
 * and one table of failures. The loader finds its folder through StateSingleton's root path and
 * reports failures through the same singleton's mode and reason, so the fixture redirects the root
 * before each test and puts the shared state back afterwards. A failure is checked in four places:
 * the result, the FATAL log line, the reason and the system mode.
 */
#include "app/state/PlatformFileLoad.h"

#include "app/state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;
using Logging::LogLevel;

class PlatformFileLoadTest : public ::testing::Test {
protected:
    // Lays out one file per outcome: Rover is complete, Broken has unclosed elements, Robot is
    // well-formed but has another root element, and Outside is valid but lies beside Data, not
    // under the platforms folder.
    void SetUp() override {
        m_OldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        fs::create_directories(Platforms() / "Rover");
        std::ofstream(Platforms() / "Rover" / "Rover.xml") << "<MobilePlatform><SLAM/></MobilePlatform>";
        std::ofstream(Platforms() / "Broken.xml") << "<MobilePlatform><SLAM>";
        std::ofstream(Platforms() / "Robot.xml") << "<Robot/>";
        fs::create_directories(m_Dir.Path() / "Outside");
        std::ofstream(m_Dir.Path() / "Outside" / "Outside.xml") << "<MobilePlatform/>";
    }
    void TearDown() override {
        StateSingleton::m_Instance.rootPath = m_OldRoot;
        // The failure cases leave SERIOUS_FAIL and a reason behind in the singleton, which would
        // otherwise carry over into later tests of the same process.
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
    }
    fs::path Platforms() const { return m_Dir.Path() / "Data" / "MobilePlatforms"; }

    Tarvik::Test::TempDir m_Dir;
    fs::path m_OldRoot;
};

TEST_F(PlatformFileLoadTest, TheFoundFileIsLoadedWithItsPlatformElement) {
    StateSingleton::m_Instance.opMode = NORMAL;
    tinyxml2::XMLDocument document;
    LoadedPlatformFile const loaded = LoadPlatformFile("Rover", "Reader", document);
    EXPECT_EQ(loaded.result, PlatformFileLoaded);
    // An assertion that ends the test, because the pointer is dereferenced below.
    ASSERT_NE(loaded.platform, nullptr);
    // The element belongs to the caller's document, so it is usable only as long as that document
    // lives.
    EXPECT_EQ(loaded.platform, document.FirstChildElement("MobilePlatform"));
    EXPECT_NE(loaded.platform->FirstChildElement("SLAM"), nullptr);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
}

TEST_F(PlatformFileLoadTest, EachFailureIsASeriousFailureLoggedWithTheReadersName) {
    std::string const folder = Platforms().string();
    struct Case {
        char const* name;
        char const* reader;
        PlatformFileLoadResult result;
        std::string line;
        char const* reason;
    };
    // From Data/MobilePlatforms, "../../Outside/Outside" climbs two levels to the temporary root
    // and would reach the existing Outside/Outside.xml, so not found there proves the refusal. The
    // not-found lines carry the path as put together from the name, dots included, whereas the
    // Broken line carries the resolved path, hence weakly_canonical.
    Case const cases[] = {
        // A missing file is reported by the platform's own folder.
        {"Missing", "SensorMaster", PlatformFileNotFound,
         "SensorMaster: could not find platform ini file: " + folder + "/Missing/Missing.xml",
         "101 Platform Ini file not found"},
        // A name leaving the platforms folder finds no file, even one that exists.
        {"../../Outside/Outside", "NavigationMaster", PlatformFileNotFound,
         "NavigationMaster: could not find platform ini file: " + folder +
             "/../../Outside/Outside/../../Outside/Outside.xml",
         "101 Platform Ini file not found"},
        {"Broken", "NavigationMaster", PlatformFileNotValid,
         "NavigationMaster: could not read platform ini file XML code correctly: " + fs::weakly_canonical(Platforms() / "Broken.xml").string(),
         "102 Platform Ini file not valid"},
        {"Robot", "SensorMaster", PlatformFileNoPlatform, "SensorMaster: line MobilePlatform not found in robot ini file!",
         "103 Platform Ini file not complete"},
    };
    // Mode, reason, log capture and document start afresh for each case; otherwise the
    // SERIOUS_FAIL or the "101" reason of one case could satisfy the checks of the next.
    for (Case const& c : cases) {
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
        Tarvik::Test::LogCapture log;
        tinyxml2::XMLDocument document;
        LoadedPlatformFile const loaded = LoadPlatformFile(c.name, c.reader, document);
        EXPECT_EQ(loaded.result, c.result) << c.name;
        EXPECT_EQ(loaded.platform, nullptr) << c.name;
        EXPECT_TRUE(log.Contains(LogLevel::FATAL, c.line)) << c.name << ": " << c.line;
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason) << c.name;
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL) << c.name;
    }
}

} // namespace
} // namespace Tarvik
