/*
 * Writes small app folders into a temporary directory and checks what AppManager makes of them:
 * which apps get registered, what their descriptions turn into and which lines are logged. LoadApp
 * reads one folder and registers the app by name, CheckFolderForApps finds the candidate folders,
 * and LoadApps loads what is found. MakeBinariesExecutable changes file modes and must stay inside
 * the app's folder. The log capture gathers lines until it is cleared, so a test clears it before
 * a step whose lines it judges alone. The last test needs no folder and judges API versions on an
 * App directly.
 */
#include "apps/App.h"
#include "apps/AppManager.h"

#include "foundation/Filesystem.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace Tarvik::Apps {
namespace {

using Logging::LogLevel;
namespace fs = std::filesystem;

// The temporary stream closes at the end of the statement, so the text is on disk before a load
// reads it. An existing file is overwritten, which lets a loop reuse one folder.
void Write(fs::path const& path, std::string const& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << text;
}

class AppLoadingTest : public ::testing::Test {
protected:
    // The directory is named but not created; the folder scan test relies on it being absent at
    // first.
    AppLoadingTest() { manager.m_appsDir = dir.Path() / "Apps"; }

    // Only builds the path; nothing is created.
    fs::path Folder(std::string const& name) { return manager.m_appsDir / name; }

    // Declared before the manager, so the directory is removed only after the manager is
    // destroyed.
    Tarvik::Test::TempDir dir;
    AppManager manager;
    Tarvik::Test::LogCapture log;
};

struct LoadCase {
    // Shown in the trace of a failure, and also compared below to pick out the row that throws;
    // rewording that row means changing both places.
    char const* what;
    char const* tkapp; // nullptr: tkapp.xml is a folder
    // Whether LoadApp returns an app. It can be true in a row that logs an error, because a faulty
    // part may be skipped while the rest loads.
    bool loads;
    LogLevel level;
    // "%F" stands for the absolute app folder; a trailing "*" matches any
    // end, "" any line of the level, "-" none of the level.
    char const* line;
};

TEST_F(AppLoadingTest, DescriptionsLoadOrFailWithTheirLines) {
    // A missing or unusable root element or app name refuses the whole app. An unknown parameter
    // type, an unnamed function or a bad executable path costs only that part. The reserved
    // parameter name is the one row that throws.
    LoadCase const cases[] = {
        {"a name and nothing else", "<App name=\"Bare\"/>", true, LogLevel::ERROR, "-"},
        {"tkapp.xml is a folder", nullptr, false, LogLevel::ERROR,
         "Can't load app in folder \"%F\": Did not find \"tkapp.xml\"."},
        {"two App elements", "<Root><App name=\"a\"/><App name=\"b\"/></Root>", false, LogLevel::ERROR,
         "Can't load app in folder \"%F\": No \"App\" tag in \"tkapp.xml\"."},
        {"no App element", "<Thing name=\"a\"/>", false, LogLevel::ERROR,
         "Can't load app in folder \"%F\": No \"App\" tag in \"tkapp.xml\"."},
        {"empty name", "<App name=\"\"/>", false, LogLevel::ERROR, "Could not load app from directory \"%F\"."},
        {"missing name", "<App vendor=\"v\"/>", false, LogLevel::ERROR, "Could not load app from directory \"%F\": *"},
        {"reserved parameter name",
         "<App name=\"R\"><function name=\"f\"><parameter name=\"Nr\" type=\"int\"/></function></App>", false,
         LogLevel::ERROR, ""},
        {"unknown type word",
         "<App name=\"T\"><function name=\"f\"><parameter name=\"n\" type=\"Int64\"/></function></App>", true,
         LogLevel::ERROR,
         "Error while loading app function from config: unknown type \"Int64\" of parameter \"n\" of function \"f\""},
        {"function without a name", "<App name=\"F\"><function label=\"x\"/></App>", true, LogLevel::ERROR, ""},
        {"executable without a path", "<App name=\"E\"><executable/></App>", true, LogLevel::ERROR,
         "Skipping this executable"},
        {"absolute executable", "<App name=\"Abs\"><executable path=\"/bin/sh\"/></App>", true, LogLevel::ERROR,
         "Error while loading executable for app \"Abs\" (*"},
        {"executable above the folder", "<App name=\"Up\"><executable path=\"../other/run.sh\"/></App>", true,
         LogLevel::ERROR, "Error while loading executable for app \"Up\" (*"},
    };
    for (LoadCase const& c : cases) {
        SCOPED_TRACE(c.what);
        // The row's index comes from its address, so `c` must be a reference into the array and
        // not a copy. The first row uses "case0"; separate folders keep rows from seeing each
        // other's files.
        fs::path const folder = Folder(std::string("case") + std::to_string(&c - cases));
        if (c.tkapp == nullptr) {
            // The path then exists but is no regular file, so a mere existence check would not be
            // enough to pass this row.
            fs::create_directories(folder / "tkapp.xml");
        } else {
            Write(folder / "tkapp.xml", c.tkapp);
        }
        // Counts and searches below must see this row's lines only.
        log.Clear();
        if (std::string(c.what) == "reserved parameter name") {
            // Not a load failure but an error of the description: it reaches the caller.
            EXPECT_THROW(manager.LoadApp(folder, false), App::ParameterInvalidName);
            continue;
        }
        std::shared_ptr<App> const app = manager.LoadApp(folder, false);
        EXPECT_EQ(app != nullptr, c.loads);
        std::string line = c.line;
        if (auto at = line.find("%F"); at != std::string::npos) {
            line.replace(at, 2, fs::absolute(folder).string());
        }
        if (line == "-") {
            EXPECT_EQ(log.Count(c.level), 0);
        } else if (line.empty()) {
            // The empty case has to be handled before back() is called, which is undefined on an
            // empty string.
            EXPECT_GE(log.Count(c.level), 1);
        } else if (line.back() == '*') {
            line.pop_back();
            bool found = false;
            for (auto const& entry : log.Fetch()) {
                // rfind with position 0 can match only at the start, so this is a prefix test:
                // "Could not load app from directory ..." matches whatever reason follows.
                found = found || (entry.level == c.level && entry.message.rfind(line, 0) == 0);
            }
            EXPECT_TRUE(found) << line;
        } else {
            EXPECT_TRUE(log.Contains(c.level, line)) << line;
        }
    }
    // Only the apps that loaded are registered.
    for (char const* name : {"Bare", "T", "F", "E", "Abs", "Up"}) {
        EXPECT_NE(manager.GetApp(name), nullptr) << name;
    }
    // "R" threw during its load, and "a" and the empty name occur only in refused descriptions.
    for (char const* name : {"R", "a", ""}) {
        EXPECT_EQ(manager.GetApp(name), nullptr) << name;
    }
    // The parameter of unknown type was dropped, but its function stayed.
    EXPECT_TRUE(manager.GetApp("T")->m_functions.at("f")->parameters().empty());
    EXPECT_TRUE(manager.GetApp("F")->m_functions.empty());
    EXPECT_TRUE(manager.GetApp("E")->m_processes.empty());
    // An executable outside its app's folder is never run.
    EXPECT_TRUE(manager.GetApp("Abs")->m_processes.empty());
    EXPECT_TRUE(manager.GetApp("Up")->m_processes.empty());
}

TEST_F(AppLoadingTest, EveryTypeWordSetsItsValueKindAndReservedNamesAreExact) {
    // One executable is written three times in two spellings, `f` is declared twice, and "nr"
    // differs from the reserved "Nr" only in case.
    Write(Folder("Demo") / "tkapp.xml",
          "<App name=\"Demo\" vendor=\"V\" version=\"2.0\">"
          "<executable path=\"bin/tool\"/><executable path=\"./bin/tool\"/><executable path=\"bin/tool\"/>"
          "<function name=\"f\" label=\"L\" ui_hint=\"H\">"
          "<parameter name=\"a\" type=\"bool\"/><parameter name=\"b\" type=\"int64\"/>"
          "<parameter name=\"c\" type=\"int\"/><parameter name=\"d\" type=\"double\"/>"
          "<parameter name=\"e\" type=\"string\"/><parameter name=\"f\" type=\"vector3\"/>"
          "<parameter name=\"g\" type=\"cartesian\"/><parameter name=\"nr\" type=\"int\"/></function>"
          "<function name=\"f\" label=\"second\"/></App>");
    auto const app = manager.LoadApp(Folder("Demo"), false);
    ASSERT_NE(app, nullptr);
    EXPECT_EQ(app->m_vendor, "V");
    EXPECT_EQ(app->m_version, "2.0");
    using P = tarvikapp::AppFunction_Parameter;
    auto const& f = *app->m_functions.at("f");
    // The first declaration of `f` wins; the label "second" is not taken over.
    EXPECT_EQ(f.label(), "L");
    EXPECT_EQ(f.ui_hint(), "H");
    std::vector<int> kinds;
    for (auto const& p : f.parameters()) {
        // value_case() tells which kind of value is set, so loading must put a value of the right
        // kind into each parameter. Both "int" and "int64" give kInt64Value.
        kinds.push_back(p.value_case());
    }
    EXPECT_EQ(kinds, (std::vector<int>{P::kBoolValue, P::kInt64Value, P::kInt64Value, P::kDoubleValue,
                                       P::kStringValue, P::kVector3Value, P::kCartesianValue, P::kInt64Value}));
    // One executable however its path is written.
    ASSERT_EQ(app->m_processes.size(), 1u);
    // The key is the absolute path with the "./" removed, which is what makes the spellings equal.
    EXPECT_EQ(app->m_processes.begin()->first, fs::absolute(Folder("Demo")) / "bin/tool");
    // No such file was written; the executable is still listed, marked as absent.
    EXPECT_FALSE(app->m_processes.begin()->second.exists);
    // No ui.xml: no document, but the file is named.
    EXPECT_EQ(app->GetXmlUIDefinition(), "");
    EXPECT_EQ(app->m_uiState.file, Folder("Demo") / "ui.xml");
}

TEST_F(AppLoadingTest, TheFolderScanFindsAppFoldersAndTheFirstOfANameWins) {
    // Nothing has created the apps folder yet: the scan warns and returns an empty list instead of
    // throwing.
    EXPECT_TRUE(manager.CheckFolderForApps(manager.m_appsDir).empty());
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "Apps folder \"" + manager.m_appsDir.string() + "\" not found"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "No apps found"));
    Write(Folder("one") / "tkapp.xml", "<App name=\"Same\" version=\"1\"/>");
    Write(Folder("two") / "tkapp.xml", "<App name=\"Same\" version=\"2\"/>");
    // A plain file and a folder without tkapp.xml must both be passed over.
    Write(Folder("plain"), "a file");
    fs::create_directories(Folder("empty"));
    log.Clear();
    auto const found = manager.CheckFolderForApps(manager.m_appsDir);
    // Must stop the test on failure, as found[0] and found[1] are read below.
    ASSERT_EQ(found.size(), 2u);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "Found 2 apps:"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "\t\"one\""));
    manager.LoadApps();
    // Directory iteration has no fixed order, so the expected winner is taken from the scan
    // itself: if "two" is listed first, version "2" must be the one registered.
    std::string const first = found[0].filename() == "one" ? "1" : "2";
    EXPECT_EQ(manager.GetApp("Same")->m_version, first);
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "Could not load app \"Same\": an app with the same name already exists!"));
    // Replacing keeps one registered app, the new one.
    auto const replaced = manager.LoadApp(found[1], true);
    EXPECT_EQ(manager.GetApp("Same"), replaced);
}

TEST_F(AppLoadingTest, AnEnabledAppReplacedByALoadIsDisabledFirst) {
    Write(Folder("a") / "tkapp.xml", "<App name=\"X\"/>");
    // This pointer keeps the replaced app alive, so that its state can still be asked after the
    // second load.
    auto const old = manager.LoadApp(Folder("a"), false);
    manager.EnableApp("X");
    ASSERT_TRUE(old->IsRunning());
    auto const fresh = manager.LoadApp(Folder("a"), true);
    EXPECT_FALSE(old->IsRunning());
    EXPECT_EQ(manager.GetApp("X"), fresh);
}

TEST_F(AppLoadingTest, BinariesAreMadeExecutable) {
    Write(Folder("b") / "tkapp.xml", "<App name=\"B\"><executable path=\"run.sh\"/></App>");
    Write(Folder("b") / "run.sh", "#!/bin/sh\n");
    ::chmod((Folder("b") / "run.sh").c_str(), 0600);
    // Works from the folder's tkapp.xml; the app has not been loaded here.
    manager.MakeBinariesExecutable(Folder("b"));
    // The mode is octal and compared whole: the file starts at 0600 and must end at exactly 0775.
    EXPECT_EQ(fs::status(Folder("b") / "run.sh").permissions(), static_cast<fs::perms>(0775));
    try {
        MakeBinaryExecutable(Folder("b") / "missing");
        FAIL();
    } catch (std::runtime_error const& e) {
        EXPECT_EQ(std::string(e.what()),
                  "Could not make file \"" + (Folder("b") / "missing").string() + "\" executable: file not found!");
    }
    // A path that leaves the app's folder changes nothing outside it.
    Write(Folder("outside.sh"), "#!/bin/sh\n");
    ::chmod(Folder("outside.sh").c_str(), 0600);
    // Seen from Apps/c, "../outside.sh" is the file just written, so the refusal comes from where
    // it lies and not from a missing file. The second path is absolute.
    for (char const* path : {"../outside.sh", "/bin/sh"}) {
        SCOPED_TRACE(path);
        Write(Folder("c") / "tkapp.xml", std::string("<App name=\"C\"><executable path=\"") + path + "\"/></App>");
        EXPECT_THROW(manager.MakeBinariesExecutable(Folder("c")), Filesystem::PathOutsideFolderException);
    }
    EXPECT_EQ(fs::status(Folder("outside.sh")).permissions(), static_cast<fs::perms>(0600));
}

TEST(AppVersionTest, TheLowestDeclaredVersionIsKeptAndJudged) {
    App app("v", "1", "/tmp");
    // With no version declared yet, the app counts as compatible.
    EXPECT_TRUE(app.IsAPIVersionCompatible());
    app.UpdateAPIVersion(15, 1, 2);
    EXPECT_FALSE(app.IsAPIVersionCompatible());
    app.UpdateAPIVersion(15, 0, 9);
    // A higher version changes nothing: 15.0.9 stays the lowest and decides alone. Minor counts
    // before patch, so 15.0.9 is below 15.1.2 despite its larger last number.
    app.UpdateAPIVersion(16, 0, 0);
    EXPECT_EQ(app.GetAPIVersion(), std::make_tuple(15, 0, 9));
    EXPECT_TRUE(app.IsAPIVersionCompatible());
    App exact("w", "1", "/tmp");
    // The upper limit is inclusive: 15.1.1 passes, while 15.1.2 was refused above.
    exact.UpdateAPIVersion(15, 1, 1);
    EXPECT_TRUE(exact.IsAPIVersionCompatible());
}

} // namespace
} // namespace Tarvik::Apps
