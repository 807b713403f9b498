#include "app/state/PlatformFilePath.h"

#include "app/state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace Tarvik {
namespace {

namespace fs = std::filesystem;

class PlatformFilePathTest : public ::testing::Test {
protected:
    void SetUp() override {
        m_OldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        fs::create_directories(Platforms() / "Rover");
        fs::create_directories(Platforms() / "Crate");
        std::ofstream(Platforms() / "Rover" / "Rover.xml") << "<MobilePlatform/>";
        std::ofstream(Platforms() / "Flat.xml") << "<MobilePlatform/>";
        // A folder and a file of the same name: the file named by the name wins.
        std::ofstream(Platforms() / "Crate.xml") << "<MobilePlatform/>";
        std::ofstream(Platforms() / "Crate" / "Crate.xml") << "<MobilePlatform/>";
    }
    void TearDown() override { StateSingleton::m_Instance.rootPath = m_OldRoot; }
    fs::path Platforms() const { return m_Dir.Path() / "Data" / "MobilePlatforms"; }

    Tarvik::Test::TempDir m_Dir;
    fs::path m_OldRoot;
};

TEST_F(PlatformFilePathTest, TheNameFindsTheOneFileInEitherLayout) {
    struct Case {
        char const* name;
        char const* expected; // below Data/MobilePlatforms
    };
    Case const cases[] = {
        {"Rover", "Rover/Rover.xml"},     // the platform's own folder
        {"Rover/Rover", "Rover/Rover.xml"}, // the file named with its folder
        {"Flat", "Flat.xml"},             // a file beside the others
        {"Crate", "Crate.xml"},
        {"Missing", "Missing.xml"},         // neither exists: the name names the file
        {"Sub/Missing", "Sub/Missing.xml"},
    };
    for (Case const& c : cases) {
        EXPECT_EQ(PlatformFilePath(c.name), fs::weakly_canonical(Platforms() / c.expected)) << c.name;
    }
}

TEST_F(PlatformFilePathTest, ANameLeavingThePlatformsFolderIsRefused) {
    fs::create_directories(m_Dir.Path() / "Outside");
    std::ofstream(m_Dir.Path() / "Outside" / "Outside.xml") << "<MobilePlatform/>";
    for (std::string const name : {"../Outside/Outside", "../../etc/passwd", "/etc/passwd"}) {
        EXPECT_THROW(PlatformFilePath(name), Filesystem::PathOutsideFolderException) << name;
    }
}

} // namespace
} // namespace Tarvik
