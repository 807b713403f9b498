#include "state/UserFramesSingleton.h"

#include "foundation/Filesystem.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik {
namespace {

using DataTypes::Matrix44;
using DataTypes::UserFrame;
using DataTypes::Vector3;
using Logging::LogLevel;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

UserFrame Frame(float x, float y, float z) { return UserFrame({x, y, z}, {x + 100, y, z}, {x, y + 50, z}); }

void ExpectSamePoints(UserFrame const& actual, UserFrame const& expected) {
    EXPECT_EQ(actual.PointA(), expected.PointA());
    EXPECT_EQ(actual.PointB(), expected.PointB());
    EXPECT_EQ(actual.PointC(), expected.PointC());
}

std::string ReadText(std::filesystem::path const& path) {
    std::ifstream file(path);
    std::ostringstream text;
    text << file.rdbuf();
    return text.str();
}

void WriteText(std::filesystem::path const& path, std::string const& text) { std::ofstream(path) << text; }

// Some line of that level containing the text was logged since the capture began.
bool Logged(Tarvik::Test::LogCapture& capture, LogLevel level, std::string const& part) {
    auto const& entries = capture.Fetch();
    return std::any_of(entries.begin(), entries.end(), [&](auto const& entry) {
        return entry.level == level && entry.message.find(part) != std::string::npos;
    });
}

// The files kept beside the user frames file as damaged.
std::vector<std::filesystem::path> KeptDamaged(std::filesystem::path const& folder) {
    std::vector<std::filesystem::path> kept;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        if (entry.path().filename().string().rfind("userFrames.xml.damaged-", 0) == 0) {
            kept.push_back(entry.path());
        }
    }
    return kept;
}

// Every test starts from an empty data folder, "#base" active and a robot
// master whose tool centre point stands at (10, 20, 30), turned 90 degrees
// about z.
class UserFrames : public ::testing::Test {
protected:
    void SetUp() override {
        Matrix44 tcp;
        tcp.SetRotationDeg(Matrix44::Z, 90.0);
        tcp.SetTranslation(10, 20, 30);
        m_Tcp = tcp;
        store().SetToolPoseSource(this, [this] { return m_Tcp; });
        Restart();
        store().SetActiveFrame("#base");
    }

    // What main does at start-up.
    void Restart() { UserFramesSingleton::SetRootPath(m_Dir.Path()); }

    static UserFramesSingleton& store() { return UserFramesSingleton::Instance(); }
    std::filesystem::path FilePath() const { return m_Dir / "userFrames.xml"; }

    Tarvik::Test::TempDir m_Dir;
    void TearDown() override {
        // Nothing queued is written into the next test's folder.
        store().Flush();
        store().SetFramesChangedHandler(nullptr);
        store().ForgetToolPoseSource(this);
    }

    Matrix44 m_Tcp;
};

TEST_F(UserFrames, NamesAreCaseInsensitiveAndStoredInLowerCase) {
    store().DefineUserFrame("Table", Frame(1, 2, 3));

    ExpectSamePoints(store().GetUserFrame("TABLE"), Frame(1, 2, 3));
    EXPECT_TRUE(store().IsUserFrameDefined("tAbLe"));
    auto const frames = store().CloneFrames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames.begin()->first, "table");
    EXPECT_THAT(ReadText(FilePath()), HasSubstr("Name=\"table\""));

    // Defining again under another case replaces the frame.
    store().DefineUserFrame("TABLE", Frame(4, 5, 6));
    EXPECT_EQ(store().CloneFrames().size(), 1U);
    ExpectSamePoints(store().GetUserFrame("table"), Frame(4, 5, 6));
}

TEST_F(UserFrames, BuiltInFramesAreBaseAndTool) {
    ExpectSamePoints(store().GetUserFrame("#BASE"), UserFramesSingleton::m_EmptyFrame);
    EXPECT_EQ(UserFramesSingleton::m_EmptyFrame.PointB(), (Vector3{1, 0, 0}));

    // The tool frame follows the tool: origin at the TCP, x axis the tool's.
    UserFrame const tool = store().GetUserFrame("#Tool");
    EXPECT_EQ(tool.PointA(), (Vector3{10, 20, 30}));
    EXPECT_NEAR(tool.PointB().x, 10, 1e-5);
    EXPECT_NEAR(tool.PointB().y, 21, 1e-5);
    EXPECT_NEAR(tool.PointC().x, 9, 1e-5);
    EXPECT_NEAR(tool.PointC().y, 20, 1e-5);

    EXPECT_FALSE(store().IsUserFrameDefined("#base"));
    EXPECT_FALSE(store().IsUserFrameDefined("#tool"));
    EXPECT_TRUE(store().CloneFrames().empty());
}

TEST_F(UserFrames, UnknownNamesThrowWithTheNameAsPassed) {
    try {
        store().GetUserFrame("Nowhere");
        FAIL() << "no exception";
    } catch (UserFrameNotFoundException const& e) {
        EXPECT_STREQ(e.what(), "User-defined reference frame \"Nowhere\" was not found.");
        EXPECT_EQ(e.GetFrameName(), "Nowhere");
    }
    EXPECT_THROW(store().DeleteUserFrame("Nowhere"), UserFrameNotFoundException);
    EXPECT_THROW(store().CopyUserFrame("Nowhere", "x"), UserFrameNotFoundException);
    EXPECT_TRUE(store().CloneFrames().empty());
}

TEST_F(UserFrames, SelectingAFrame) {
    store().DefineUserFrame("Left", Frame(1, 0, 0));
    Tarvik::Test::LogCapture capture;

    store().SetActiveFrame("LEFT");
    EXPECT_EQ(store().GetActiveFrame(), "left");
    std::string name;
    ExpectSamePoints(store().GetActiveUserFrame(name), Frame(1, 0, 0));
    EXPECT_EQ(name, "left");
    EXPECT_TRUE(Logged(capture, LogLevel::INFO, "Setting active user frame: \"left\""));

    // An unknown name keeps the previous selection.
    EXPECT_THROW(store().SetActiveFrame("right"), UserFrameNotFoundException);
    EXPECT_EQ(store().GetActiveFrame(), "left");

    store().SetActiveFrame("#TOOL");
    EXPECT_EQ(store().GetActiveFrame(), "#tool");
    EXPECT_EQ(store().GetActiveUserFrame(name).PointA(), (Vector3{10, 20, 30}));
    EXPECT_EQ(name, "#tool");

    // The selection is not saved (every start begins with "#base").
    std::string const before = ReadText(FilePath());
    store().SetActiveFrame("left");
    EXPECT_EQ(ReadText(FilePath()), before);
}

TEST_F(UserFrames, DeletingFrames) {
    store().DefineUserFrame("Left", Frame(1, 0, 0));
    store().DefineUserFrame("Right", Frame(2, 0, 0));
    store().SetActiveFrame("left");
    Tarvik::Test::LogCapture capture;

    // Built-in names are ignored in any case of their letters.
    store().DeleteUserFrame("#Base");
    store().DeleteUserFrame("#TOOL");
    EXPECT_TRUE(capture.Fetch().empty());
    EXPECT_EQ(store().CloneFrames().size(), 2U);

    // Deleting the active frame makes "#base" active.
    store().DeleteUserFrame("LEFT");
    EXPECT_EQ(store().GetActiveFrame(), "#base");
    EXPECT_THAT(store().CloneFrames(), ElementsAre(Pair("right", ::testing::_)));
    EXPECT_TRUE(Logged(capture, LogLevel::INFO, "Deleted user frame: \"LEFT\""));
    EXPECT_THAT(ReadText(FilePath()), ::testing::Not(HasSubstr("left")));
}

TEST_F(UserFrames, CopyingFrames) {
    store().DefineUserFrame("Left", Frame(1, 0, 0));
    store().DefineUserFrame("Right", Frame(2, 0, 0));
    Tarvik::Test::LogCapture capture;

    store().CopyUserFrame("LEFT", "Right");
    ExpectSamePoints(store().GetUserFrame("right"), Frame(1, 0, 0));
    EXPECT_TRUE(Logged(capture, LogLevel::INFO, "Copied user frame \"left\" to \"right\""));

    store().CopyUserFrame("#BASE", "Origin");
    ExpectSamePoints(store().GetUserFrame("origin"), UserFramesSingleton::m_EmptyFrame);
    EXPECT_TRUE(Logged(capture, LogLevel::INFO, "Created user frame \"origin\" as clone of \"#base\""));

    // A copy of the tool frame is a snapshot: it stays where the tool was.
    store().CopyUserFrame("#tool", "snapshot");
    m_Tcp = Matrix44::CreateTranslation(500, 0, 0);
    EXPECT_EQ(store().GetUserFrame("snapshot").PointA(), (Vector3{10, 20, 30}));
    EXPECT_EQ(store().GetUserFrame("#tool").PointA(), (Vector3{500, 0, 0}));

    // A built-in target that is not stored cannot be overwritten.
    try {
        store().CopyUserFrame("left", "#Base");
        FAIL() << "no exception";
    } catch (CannotOverwriteBuiltInUserFrameException const& e) {
        EXPECT_STREQ(e.what(), "Built-in reference frame \"#base\" cannot be overwritten.");
    }
    EXPECT_THROW(store().CopyUserFrame("left", "#tool"), CannotOverwriteBuiltInUserFrameException);
    EXPECT_EQ(store().CloneFrames().size(), 4U);

    // All copies reached the file.
    Restart();
    EXPECT_EQ(store().CloneFrames().size(), 4U);
    EXPECT_EQ(store().GetUserFrame("snapshot").PointA(), (Vector3{10, 20, 30}));
}

// A copy, as a program makes it in the control cycle: in effect at once,
// saved and announced by the store's worker, several copies in a row saved
// together.
TEST_F(UserFrames, ACopyIsInEffectAtOnceAndSavedByTheWorker) {
    std::mutex mutex;
    std::condition_variable changed;
    int notices = 0;
    bool holdNotice = true;
    std::thread::id noticeThread;
    store().SetFramesChangedHandler([&] {
        std::unique_lock lock(mutex);
        ++notices;
        noticeThread = std::this_thread::get_id();
        changed.notify_all();
        // The first notice holds the worker until the test has queued more.
        changed.wait_for(lock, std::chrono::seconds(5), [&] { return !holdNotice; });
    });
    Tarvik::Test::LogCapture capture;

    store().CopyUserFrame("#base", "first");
    ExpectSamePoints(store().GetUserFrame("first"), UserFramesSingleton::m_EmptyFrame);
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return notices == 1; }));
        EXPECT_NE(noticeThread, std::this_thread::get_id());
    }
    // Queued while the worker is busy: in effect at once, saved together.
    for (int i = 0; i < 5; ++i) {
        store().CopyUserFrame("first", "copy" + std::to_string(i));
        EXPECT_TRUE(store().IsUserFrameDefined("copy" + std::to_string(i)));
    }
    {
        std::lock_guard lock(mutex);
        holdNotice = false;
        changed.notify_all();
    }
    store().Flush();
    std::string const written = ReadText(FilePath());
    for (char const* name : {"first", "copy0", "copy4"}) {
        EXPECT_THAT(written, HasSubstr(std::string("Name=\"") + name + "\""));
    }
    auto const& entries = capture.Fetch();
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](auto const& e) { return e.message.rfind("Writing user frames to ", 0) == 0; }),
              2);
    {
        std::unique_lock lock(mutex);
        EXPECT_TRUE(changed.wait_for(lock, std::chrono::seconds(5), [&] { return notices == 2; }));
    }
}

TEST_F(UserFrames, AStoredBuiltInNameIsUsedAsSourceAndTargetButCannotBeDeleted) {
    store().DefineUserFrame("#BASE", Frame(7, 0, 0));
    EXPECT_TRUE(store().IsUserFrameDefined("#base"));
    // Lookups and the selection still give the built-in frame.
    ExpectSamePoints(store().GetUserFrame("#base"), UserFramesSingleton::m_EmptyFrame);

    store().CopyUserFrame("#base", "copy");
    ExpectSamePoints(store().GetUserFrame("copy"), Frame(7, 0, 0));
    store().CopyUserFrame("copy", "#Base");
    store().DeleteUserFrame("#base");
    EXPECT_TRUE(store().IsUserFrameDefined("#base"));
}

TEST_F(UserFrames, SavedFramesAreReadBackAfterARestart) {
    // 127.910576 needs nine digits to read back as the same float.
    UserFrame const awkward({-1234.5678F, 0.1F, 0.375F}, {100, -0.25F, 127.910576F}, {0, 999.125F, -42});
    store().DefineUserFrame("Awkward", awkward);
    store().DefineUserFrame("b", Frame(1, 2, 3));
    std::string const written = ReadText(FilePath());
    EXPECT_THAT(written, HasSubstr("<?xml version=\"1.0\" standalone=\"yes\"?>"));
    EXPECT_THAT(written, HasSubstr("<!--Storage for Tarvik user defined frames-->"));
    EXPECT_THAT(written, HasSubstr("<PointA X=\"-1234.5677\" Y=\"0.1\" Z=\"0.375\"/>"));
    EXPECT_THAT(written, HasSubstr("<PointB X=\"100\" Y=\"-0.25\" Z=\"127.910576\"/>"));
    EXPECT_FALSE(std::filesystem::exists(Filesystem::AtomicTemporaryOf(m_Dir / "userFrames.xml")));

    Restart();
    auto const frames = store().CloneFrames();
    ASSERT_EQ(frames.size(), 2U);
    UserFrame const& read = frames.at("awkward");
    EXPECT_EQ(read.PointA(), awkward.PointA());
    EXPECT_EQ(read.PointB(), awkward.PointB());
    EXPECT_EQ(read.PointC(), awkward.PointC());
    EXPECT_EQ(ReadText(FilePath()), written);
}

TEST_F(UserFrames, AMissingFileIsCreatedEmpty) {
    std::filesystem::remove(FilePath());
    Tarvik::Test::LogCapture capture;
    Restart();
    EXPECT_TRUE(Logged(capture, LogLevel::WARN, "User frames file not found"));
    EXPECT_TRUE(store().CloneFrames().empty());
    EXPECT_THAT(ReadText(FilePath()), HasSubstr("<UserFrames"));
}

std::string FileWith(std::string const& frames) {
    return "<?xml version=\"1.0\" standalone=\"yes\"?>\n<UserFrames>\n" + frames + "</UserFrames>\n";
}

std::string Element(std::string const& name, std::string const& a, std::string const& b, std::string const& c) {
    return "<UserFrame Name=\"" + name + "\"><PointA " + a + "/><PointB " + b + "/><PointC " + c + "/></UserFrame>\n";
}

TEST_F(UserFrames, NamesThatDifferOnlyInCaseGiveTheFirstFrame) {
    WriteText(FilePath(), FileWith(Element("Table", "X=\"1\"", "X=\"2\"", "Y=\"1\"") +
                                   Element("TABLE", "X=\"5\"", "X=\"6\"", "X=\"5\" Y=\"1\"")));
    Restart();
    auto const frames = store().CloneFrames();
    ASSERT_EQ(frames.size(), 1U);
    EXPECT_EQ(frames.at("table").PointA(), (Vector3{1, 0, 0}));
    // Absent coordinates are 0, and the rewrite keeps only the first frame.
    EXPECT_EQ(frames.at("table").PointB(), (Vector3{2, 0, 0}));
    std::string const rewritten = ReadText(FilePath());
    EXPECT_THAT(rewritten, HasSubstr("Name=\"table\""));
    EXPECT_THAT(rewritten, ::testing::Not(HasSubstr("TABLE")));
}

// Stored frames that cannot be used are skipped with an ERROR line; the
// others are read, and the file is left as it is for repair.
struct BadFrameCase {
    char const* name;
    std::string element;
    char const* logged;
};

void PrintTo(BadFrameCase const& c, std::ostream* os) { *os << c.name; }

class UserFramesBadEntry : public UserFrames, public ::testing::WithParamInterface<BadFrameCase> {};

TEST_P(UserFramesBadEntry, IsSkippedAndTheFileKept) {
    std::string const good = Element("good", "X=\"0\"", "X=\"1\"", "Y=\"1\"");
    std::string const contents = FileWith(GetParam().element + good);
    WriteText(FilePath(), contents);
    Tarvik::Test::LogCapture capture;

    ASSERT_NO_THROW(Restart());

    EXPECT_TRUE(Logged(capture, LogLevel::ERROR, GetParam().logged));
    EXPECT_THAT(store().CloneFrames(), ElementsAre(Pair("good", ::testing::_)));
    EXPECT_EQ(ReadText(FilePath()), contents);

    // The next change rewrites the file with the frames that are usable,
    // after keeping the damaged one beside it.
    EXPECT_TRUE(KeptDamaged(m_Dir.Path()).empty());
    store().DefineUserFrame("new", Frame(0, 0, 0));
    auto const kept = KeptDamaged(m_Dir.Path());
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(ReadText(kept.front()), contents);
    Restart();
    EXPECT_EQ(store().CloneFrames().size(), 2U);
    // A file read whole is replaced without another copy.
    store().DefineUserFrame("newer", Frame(1, 0, 0));
    EXPECT_EQ(KeptDamaged(m_Dir.Path()).size(), 1U);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFramesBadEntry,
    ::testing::Values(
        BadFrameCase{"CollinearPoints", Element("line", "X=\"0\"", "X=\"1\"", "X=\"2\""),
                     "Skipping user frame \"line\""},
        BadFrameCase{"CoincidingPoints", Element("dot", "X=\"3\"", "X=\"3\"", "X=\"3\""),
                     "Skipping user frame \"dot\""},
        BadFrameCase{"MissingPoint", "<UserFrame Name=\"half\"><PointA X=\"0\"/><PointB X=\"1\"/></UserFrame>\n",
                     "Skipping user frame \"half\": element PointC is missing"},
        BadFrameCase{"NoName", "<UserFrame><PointA/><PointB X=\"1\"/><PointC Y=\"1\"/></UserFrame>\n", "has no name"},
        BadFrameCase{"NotANumber", Element("text", "X=\"zero\"", "X=\"1\"", "Y=\"1\""),
                     "Skipping user frame \"text\": PointA X is not a number"},
        BadFrameCase{"NotFinite", Element("inf", "X=\"0\"", "X=\"inf\"", "Y=\"1\""),
                     "Skipping user frame \"inf\": PointB X is not a number"}),
    [](::testing::TestParamInfo<BadFrameCase> const& info) { return std::string(info.param.name); });

// A file that cannot be read at all is never replaced by an empty one.
struct UnreadableCase {
    char const* name;
    char const* contents;
    char const* logged;
};

void PrintTo(UnreadableCase const& c, std::ostream* os) { *os << c.name; }

class UserFramesUnreadableFile : public UserFrames, public ::testing::WithParamInterface<UnreadableCase> {};

TEST_P(UserFramesUnreadableFile, IsNotOverwrittenWithNothing) {
    WriteText(FilePath(), GetParam().contents);
    Tarvik::Test::LogCapture capture;

    Restart();
    EXPECT_TRUE(Logged(capture, LogLevel::ERROR, GetParam().logged));
    EXPECT_TRUE(store().CloneFrames().empty());
    EXPECT_EQ(ReadText(FilePath()), GetParam().contents);

    // Nor by an explicit write while there is nothing to store.
    store().WriteToStorage();
    EXPECT_EQ(ReadText(FilePath()), GetParam().contents);

    // A new frame is saved, and the damaged file is kept beside it.
    store().DefineUserFrame("new", Frame(0, 0, 0));
    auto const kept = KeptDamaged(m_Dir.Path());
    ASSERT_EQ(kept.size(), 1U);
    EXPECT_EQ(ReadText(kept.front()), GetParam().contents);
    EXPECT_TRUE(Logged(capture, LogLevel::WARN, "The damaged user frames file " + FilePath().string() +
                                                    " is kept as " + kept.front().string()));
    Restart();
    EXPECT_THAT(store().CloneFrames(), ElementsAre(Pair("new", ::testing::_)));
}

INSTANTIATE_TEST_SUITE_P(
    Cases, UserFramesUnreadableFile,
    ::testing::Values(UnreadableCase{"NotXml", "<UserFrames><UserFrame Name=\"cut",
                                     "Could not read file user frames file correctly! Resetting user frames!"},
                      UnreadableCase{"NoUserFramesElement", "<?xml version=\"1.0\"?>\n<Frames/>\n",
                                     "UserFramesSingleton: UserFrames tag not found in user frames file!"},
                      UnreadableCase{"Empty", "", "Could not read file user frames file correctly!"},
                      UnreadableCase{"Garbage", "\x01\x02 no xml at all <<<", "Could not read file user frames file correctly!"}),
    [](::testing::TestParamInfo<UnreadableCase> const& info) { return std::string(info.param.name); });

TEST_F(UserFrames, AFailedSaveKeepsTheFramesAndIsLogged) {
    std::filesystem::path const other = m_Dir / "gone";
    std::filesystem::create_directory(other);
    UserFramesSingleton::SetRootPath(other);
    std::filesystem::remove_all(other);
    Tarvik::Test::LogCapture capture;

    ASSERT_NO_THROW(store().DefineUserFrame("lost", Frame(2, 2, 2)));
    EXPECT_TRUE(Logged(capture, LogLevel::ERROR, "Could not write user frames file"));
    EXPECT_TRUE(store().IsUserFrameDefined("lost"));
}

// The control cycle reads the active frame while clients change the frames:
// a frame is never seen half replaced, and the file ends up holding the last
// state even though it is written outside the lock the cycle takes.
class UserFramesKill : public UserFrames {};

// A client's save killed at moments spread over its whole run leaves the file
// byte for byte old or new. The file is read by its exact name, so a
// "userFrames.xml.tarvik_tmp" left behind is never read.
TEST_F(UserFramesKill, KilledSaveLeavesTheOldOrTheNewFile) {
    for (int i = 0; i < 100; ++i) {
        store().DefineUserFrame("frame" + std::to_string(i), Frame(static_cast<float>(i), 2, 3));
    }
    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "userFrames.xml";
    setup.folder = m_Dir.Path();
    setup.save = [] { store().DefineUserFrame("added", Frame(7, 8, 9)); };
    setup.leftoverIgnored = [](std::filesystem::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, "userFrames.xml");
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

class UserFramesConcurrency : public UserFrames {};

TEST_F(UserFramesConcurrency, ReadsAndChangesStayConsistent) {
    store().DefineUserFrame("moving", Frame(0, 0, 0));
    store().SetActiveFrame("moving");
    std::atomic<bool> stop{false};

    std::thread cycle([&] {
        std::string name;
        while (!stop.load()) {
            UserFrame const frame = store().GetActiveUserFrame(name);
            float const x = frame.PointA().x;
            ASSERT_EQ(frame.PointB(), (Vector3{x + 100, 0, 0}));
            ASSERT_EQ(frame.PointC(), (Vector3{x, 50, 0}));
        }
    });
    std::vector<std::thread> clients;
    for (int client = 0; client < 2; ++client) {
        clients.emplace_back([client] {
            for (int i = 1; i <= 20; ++i) {
                store().DefineUserFrame("moving", Frame(static_cast<float>(i), 0, 0));
                store().DefineUserFrame("client" + std::to_string(client), Frame(static_cast<float>(i), 1, 0));
            }
        });
    }
    for (std::thread& client : clients) {
        client.join();
    }
    stop = true;
    cycle.join();

    auto const inMemory = store().CloneFrames();
    Restart();
    auto const onDisk = store().CloneFrames();
    ASSERT_EQ(onDisk.size(), inMemory.size());
    for (auto const& [name, frame] : inMemory) {
        ExpectSamePoints(onDisk.at(name), frame);
    }
}

// Copies queued by the control cycle while clients define frames on their
// own threads: nothing is lost, and the file holds the last state after Flush.
TEST_F(UserFramesConcurrency, CopiesSavedByTheWorkerWhileClientsSaveThemselves) {
    store().DefineUserFrame("source", Frame(0, 0, 0));
    std::atomic<int> notices{0};
    store().SetFramesChangedHandler([&notices] { ++notices; });
    std::thread cycle([] {
        for (int i = 0; i < 40; ++i) {
            store().CopyUserFrame("source", "copy" + std::to_string(i % 8));
        }
    });
    std::thread client([] {
        for (int i = 0; i < 20; ++i) {
            store().DefineUserFrame("source", Frame(static_cast<float>(i), 0, 0));
            store().DefineUserFrame("client", Frame(static_cast<float>(i), 1, 0));
        }
    });
    cycle.join();
    client.join();
    store().Flush();
    EXPECT_GT(notices.load(), 0);

    auto const inMemory = store().CloneFrames();
    EXPECT_EQ(inMemory.size(), 10U);
    Restart();
    auto const onDisk = store().CloneFrames();
    ASSERT_EQ(onDisk.size(), inMemory.size());
    for (auto const& [name, frame] : inMemory) {
        ExpectSamePoints(onDisk.at(name), frame);
    }
}

} // namespace
} // namespace Tarvik
