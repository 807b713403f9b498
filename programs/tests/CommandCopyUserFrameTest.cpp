/*
 * Runs CopyUserFrame commands against the process-wide store of user frames and checks what the
 * store, its file and its listeners see. `Read` parses an element and links it to command 2, and
 * `Run` evaluates such a command once, so a copy that worked answers 2 and a refused one throws
 * through `Run`. Every test starts with the store pointed at its own folder and ends with its
 * frames deleted, because the store itself outlives the tests.
 */
#include "programs/commands/CommandCopyUserFrame.h"

#include "state/UserFramesSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// The user frames store keeps its file in a fresh folder for every test.
class CopyUserFrame : public ::testing::Test {
protected:
    CopyUserFrame() { UserFramesSingleton::SetRootPath(m_Dir.Path()); }
    ~CopyUserFrame() override {
        frames().Flush();
        // The handler set by a test refers to a local variable that is gone by now, so it must be
        // detached before the deletions below change the store.
        frames().SetFramesChangedHandler(nullptr);
        // `CloneFrames` gives a copy, so deleting does not disturb the iteration.
        for (auto const& [name, frame] : frames().CloneFrames())
            frames().DeleteUserFrame(name);
    }

    static UserFramesSingleton& frames() { return UserFramesSingleton::Instance(); }

    std::shared_ptr<CommandCopyUserFrame> Read(std::string const& xml) {
        tinyxml2::XMLDocument doc;
        EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        auto command = std::make_shared<CommandCopyUserFrame>();
        command->ReadXML(doc.RootElement(), true);
        command->m_Successor[0] = 2;
        return command;
    }

    int Run(std::string const& source, std::string const& destination) {
        auto command = Read("<CopyUserFrame Nr=\"1\" Source=\"" + source + "\" Destination=\"" + destination + "\"/>");
        EXPECT_TRUE(command->m_Valid);
        DataTypes::RobotState cycle;
        return command->EvaluateLogic(10, &cycle);
    }

    Tarvik::Test::TempDir m_Dir;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CopyUserFrame, CopiesTheBaseFrameAndStoredFramesUnderANewName) {
    EXPECT_EQ(Run("#base", "Station1"), 2);
    ASSERT_TRUE(frames().IsUserFrameDefined("station1"));
    EXPECT_EQ(frames().GetUserFrame("station1").PointB(), UserFramesSingleton::m_EmptyFrame.PointB());
    EXPECT_TRUE(std::filesystem::exists(m_Dir / UserFramesSingleton::StorageFileName));

    frames().DefineUserFrame("table", DataTypes::UserFrame({1, 2, 3}, {101, 2, 3}, {1, 52, 3}));
    // Overwrites the copy of the base frame made above, and `Table` finds `table`: names are
    // matched without regard to case.
    EXPECT_EQ(Run("Table", "station1"), 2);
    EXPECT_EQ(frames().GetUserFrame("station1").PointA(), frames().GetUserFrame("table").PointA());
}

TEST_F(CopyUserFrame, TheCopiedFrameIsInEffectAtOnceAndOnDiskAfterFlush) {
    // Atomic because the handler runs on the store's thread while the test polls.
    std::atomic<bool> announcedElsewhere{false};
    std::thread::id const cycle = std::this_thread::get_id();
    frames().SetFramesChangedHandler(
        [&announcedElsewhere, cycle] { announcedElsewhere = std::this_thread::get_id() != cycle; });
    frames().DefineUserFrame("table", DataTypes::UserFrame({1, 2, 3}, {101, 2, 3}, {1, 52, 3}));
    announcedElsewhere = false;

    EXPECT_EQ(Run("Table", "Station2"), 2);
    // A motion command planned right after the copy finds the frame.
    EXPECT_EQ(frames().GetUserFrame("station2").PointA(), (DataTypes::Vector3{1, 2, 3}));
    // The copy is in the store at once, but the file follows later; `Flush` waits for it.
    frames().Flush();
    std::ifstream file(m_Dir / UserFramesSingleton::StorageFileName);
    std::string const written((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    EXPECT_NE(written.find("Name=\"station2\""), std::string::npos) << written;
    // The file was written and the clients told by the store's worker, not
    // by the control cycle.
    for (int i = 0; i < 500 && !announcedElsewhere; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // Stays false if the handler runs on the thread that called `Run`; the loop above gives up
    // after 500 x 10 ms = 5 s.
    EXPECT_TRUE(announcedElsewhere);
}

TEST_F(CopyUserFrame, UnknownSourcesAndBuiltInDestinationsStopTheProgram) {
    EXPECT_THROW(Run("nowhere", "station1"), UserFrameNotFoundException);
    EXPECT_THROW(Run("#base", "#tool"), CannotOverwriteBuiltInUserFrameException);
    EXPECT_THROW(Run("#base", "#BASE"), CannotOverwriteBuiltInUserFrameException);
    // The refused copies stored nothing, and the built-in frames are not part of this list.
    EXPECT_TRUE(frames().CloneFrames().empty());
}

TEST_F(CopyUserFrame, ReadingNeedsSourceAndDestination) {
    // Neither frame exists; reading checks that both names are given, and the lookup waits until
    // the command is evaluated.
    auto command = Read(R"(<CopyUserFrame Nr="5" Source="A" Destination="B"/>)");
    EXPECT_TRUE(command->m_Valid);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 5: CopyUserFrame Source: A Destination: B"));
    EXPECT_EQ(command->ToString(), "Command CopyUserFrame Source: A Destination: B - Pre: -42 - Succ: 2 -2 -2");
    EXPECT_TRUE(command->IsCombinable());

    for (char const* xml : {R"(<CopyUserFrame Source="A"/>)", R"(<CopyUserFrame Destination="B"/>)"}) {
        SCOPED_TRACE(xml);
        logs.Clear();
        EXPECT_FALSE(Read(xml)->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not read CopyUserFrame, incomplete arguments"));
    }
}

} // namespace
} // namespace Tarvik::Programs
