/*
 * Drives StateSingleton through change, write and read cycles on variableStorage.xml, then
 * compares the file's text, the values a second store loads from it, or the log lines. The fixture
 * cases share one temporary folder and one hand-moved clock between the stores they configure. A
 * store attempts a read before it is expected to write: cases that start from nothing read a
 * missing file first, others place hand-made XML in the folder beforehand. The closing cases run
 * without the fixture and put the writer under concurrent threads or kill its process, then check
 * that what is on disk is complete and consistent.
 */
#include "state/StateSingleton.h"

#include "foundation/Filesystem.h"
#include "state/tests/StateSingletonTestSupport.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <random>
#include <set>
#include <signal.h>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <tinyxml2.h>
#include <unistd.h>
#include <vector>

namespace Tarvik {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Tarvik::Test::LogCapture;
using Tarvik::Test::ManualClock;
using Tarvik::Test::TempDir;

// Returns the whole file with its line breaks. A file that cannot be opened gives an empty string,
// so a missing file shows up as a text mismatch in the caller and not as an error here.
std::string ReadText(std::filesystem::path const& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The unnamed stream truncates any earlier content and is closed at the end of the statement, so
// the text is flushed before the caller's next read.
void WriteText(std::filesystem::path const& path, std::string const& text) { std::ofstream(path) << text; }

// The translation goes into column 3 of the matrix, the angles through SetABC. The joints form a
// rising run: a firstJoint of 1 gives 1 to 6 for A1 to A6 and 7 to 9 for E1 to E3, so a swapped
// joint is noticed.
DataTypes::RobotState Position(float x, float y, float z, float a, float b, float c, float firstJoint) {
    DataTypes::RobotState state;
    state.posCartRobot(0, 3) = x;
    state.posCartRobot(1, 3) = y;
    state.posCartRobot(2, 3) = z;
    state.SetABC(a, b, c);
    for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
        state.posJointSetPoint[i] = firstJoint + static_cast<float>(i);
    }
    return state;
}

// A store in its own temporary folder, with a clock moved by hand.
class PersistentVariables : public ::testing::Test {
protected:
    // Configures the store but does not read, because each test decides what lies in the folder
    // before the first read.
    PersistentVariables() { Configure(state); }

    // Also used for the extra stores a test creates. They get the same folder, so one store can
    // read what another has written, and the same clock, so moving it applies to them together.
    void Configure(StateSingleton& s) {
        s.rootPath = dir.Path();
        s.SetClock(clock.Function());
    }

    std::filesystem::path File() const { return dir / "variableStorage.xml"; }

    // A store that has read the file as it stands now.
    std::unique_ptr<StateSingleton> ReadBack() {
        // A new store holds nothing of its own, so a value found in it must have come from the
        // file. The read can change the folder: a damaged file is renamed by it.
        auto s = std::make_unique<StateSingleton>();
        Configure(*s);
        s->ReadVariablesFromStorage();
        return s;
    }

    // A store that is allowed to write: it has found no file.
    void StartWithoutFile() {
        // A leftover file would be loaded and mix its values into the test. The ASSERT ends this
        // helper alone; the calling test continues after the recorded failure.
        ASSERT_FALSE(std::filesystem::exists(File()));
        state.ReadVariablesFromStorage();
    }

    // The order of these members matters. They are destroyed in reverse, so the store goes first,
    // while the folder it points to and the clock behind its function still exist.
    TempDir dir;
    ManualClock clock;
    StateSingleton state;
};

// Pins the exact bytes of the file, so a change of attribute name, order, spacing or number format
// fails here even if the store could still read its own output.
TEST_F(PersistentVariables, FileLayout) {
    StartWithoutFile();
    // Up time is added in milliseconds and stored in minutes: 60000 becomes 1. The same call also
    // advances UpTimeLast, which is why both show 1 in the expected text while UpTimeEnabled stays
    // 0.
    state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 60000);
    state.IncreaseSystemVariables(SystemVar::ProgramStarts, 2);
    state.IncreaseSystemVariables(SystemVar::JointDirChangesJ2, 1);
    state.IncreaseSystemVariables(SystemVar::PlatformDist, 1);
    state.SetPartsGood(3);
    state.SetPartsBad(0.5);
    state.SetPersistentUserNumVar("speed", 12.5);
    state.SetPersistentUserNumVar("count", 1234.5678);
    state.SetPersistentUserPosVar("home", Position(100, -20.5f, 300, 0, 0, 0, 1));
    ASSERT_TRUE(state.WriteVariablesToStorage());
    // The user variables appear sorted by name, count before speed, although speed was set first.
    // The parts counters come ahead of them in the same element.
    EXPECT_EQ(ReadText(File()),
              "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
              "<!-- Storage for Tarvik persistent system and user variable -->\n"
              "<Data>\n"
              "<SystemVariables UpTimeComplete=\"1\" UpTimeLast=\"1\" UpTimeEnabled=\"0\" UpTimeMotion=\"0\" "
              "ProgramStarts=\"2\" PlatformDist=\"1\"/>\n"
              "<JointDirChanges J1=\"0\" J2=\"1\" J3=\"0\" J4=\"0\" J5=\"0\" J6=\"0\" J7=\"0\" J8=\"0\" J9=\"0\"/>\n"
              "<UserVariables PartsGood=\"3\" PartsBad=\"0.5\" count=\"1234.5678\" speed=\"12.5\" />\n"
              "<UserPositionVariables>\n"
              "\t<home X=\"100\" Y=\"-20.5\" Z=\"300\" A=\"0\" B=\"0\" C=\"0\" A1=\"1\" A2=\"2\" A3=\"3\" A4=\"4\" "
              "A5=\"5\" A6=\"6\" E1=\"7\" E2=\"8\" E3=\"9\" />\n"
              "</UserPositionVariables>\n"
              "</Data>\n");

    // Without variables: the parts counters alone, and no position element.
    state.DeletePersistentUserVars();
    ASSERT_TRUE(state.WriteVariablesToStorage());
    std::string const text = ReadText(File());
    // The search text starts with the line break before UserVariables and runs to the closing Data
    // tag, so a leftover variable or an element in between would make it fail.
    EXPECT_NE(text.find("\n<UserVariables PartsGood=\"3\" PartsBad=\"0.5\" />\n</Data>\n"), std::string::npos) << text;
    EXPECT_EQ(text.find("UserPositionVariables"), std::string::npos);
}

// Doubles and joint values must come back bit for bit, because a value that drifted a little at
// each restart would no longer be the one the user stored.
TEST_F(PersistentVariables, RoundTripKeepsFullPrecision) {
    StartWithoutFile();
    // Values that a short decimal form would spoil. Six digits would turn 1234.5678 into 1234.57
    // and 0.1 + 0.2 into 0.3; 5e-324 is the smallest positive double, and nextafter gives the
    // double directly above 1.0.
    double const values[] = {1234.5678, 0.1 + 0.2, 1e-7, 1.0 / 3.0, -2.5e300, 123456789.123456789,
                             5e-324,    -0.000123, 0.0,  1e17 + 8,  42.0,     std::nextafter(1.0, 2.0)};
    for (std::size_t i = 0; i < std::size(values); ++i) {
        state.SetPersistentUserNumVar("v" + std::to_string(i), values[i]);
    }
    // Seven digits, one more than the six-digit format could hold: that one would have stored
    // 1.23457e+06 and lost the last digit.
    state.SetPartsGood(1234567.0);
    state.SetPartsBad(0.1);
    DataTypes::RobotState const taught = Position(1234.5678f, -0.001f, 987.654f, 30.25f, -45.125f, 120.5f, 0.1f);
    // Same pose as the taught position but with nine unrelated joint values, so the joints must be
    // taken from the file and cannot be derived from the pose or from one another.
    DataTypes::RobotState distinct = taught;
    float const joints[9] = {1.1f, -2.2f, 3.3e-5f, 400.4f, 5.5f, 6.6f, 7.7f, 8.8f, 9.9f};
    std::copy(std::begin(joints), std::end(joints), distinct.posJointSetPoint);
    state.SetPersistentUserPosVar("taught", taught);
    state.SetPersistentUserPosVar("distinct", distinct);
    // Five separate additions of one minute each; the counter must read 5 after loading, so they
    // add up and do not overwrite one another.
    for (int i = 0; i < 5; ++i) {
        state.IncreaseSystemVariables(SystemVar::UpTimeComplete, 60000);
    }
    state.IncreaseSystemVariables(SystemVar::UpTimeEnabled, 60000);
    state.IncreaseSystemVariables(SystemVar::UpTimeMotion, 60000);
    state.IncreaseSystemVariables(SystemVar::ProgramStarts, 9);
    state.IncreaseSystemVariables(SystemVar::JointDirChangesJ9, 1);
    state.IncreaseSystemVariables(SystemVar::PlatformDist, 1);
    ASSERT_TRUE(state.WriteVariablesToStorage());

    auto const read = ReadBack();
    ASSERT_EQ(read->persistentNumVars.size(), std::size(values));
    for (std::size_t i = 0; i < std::size(values); ++i) {
        SCOPED_TRACE(i);
        // An exact comparison on purpose: a tolerance would hide the loss of the last digits that
        // this test looks for.
        EXPECT_EQ(read->persistentNumVars.at("v" + std::to_string(i)), values[i]);
    }
    EXPECT_EQ(read->partsGood, 1234567.0);
    EXPECT_EQ(read->partsBad, 0.1);

    ASSERT_EQ(read->persistentPosVars.count("distinct"), 1U);
    auto const& back = read->persistentPosVars.at("distinct");
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(back.posJointSetPoint[i], joints[i]) << "joint " << i;
    }
    // The translation is stored as X, Y and Z and must match exactly. The rotation is stored as
    // the angles A, B and C and rebuilt into a matrix, so its cells may differ by rounding.
    for (int row = 0; row < 3; ++row) {
        EXPECT_EQ(back.posCartRobot(row, 3), taught.posCartRobot(row, 3)) << "translation " << row;
        for (int column = 0; column < 3; ++column) {
            EXPECT_NEAR(back.posCartRobot(row, column), taught.posCartRobot(row, column), 1e-6);
        }
    }
    // The expected angles come from the taught matrix and not from the 30.25, -45.125 and 120.5
    // passed in. The file's angles are derived from the matrix too, and that conversion need not
    // return the same digits.
    float a = 0, b = 0, c = 0;
    taught.posCartRobot.GetABCDeg(&a, &b, &c);
    EXPECT_EQ(back.a, a);
    EXPECT_EQ(back.b, b);
    EXPECT_EQ(back.c, c);
    EXPECT_EQ(read->persistentPosVars.at("taught").posJointSetPoint[8], taught.posJointSetPoint[8]);

    EXPECT_EQ(read->GetSystemVar(SystemVar::UpTimeComplete), 5);
    EXPECT_EQ(read->GetSystemVar(SystemVar::UpTimeLast), 0) << "counts this run anew";
    EXPECT_EQ(read->GetSystemVar(SystemVar::UpTimeEnabled), 1);
    EXPECT_EQ(read->GetSystemVar(SystemVar::UpTimeMotion), 1);
    EXPECT_EQ(read->GetSystemVar(SystemVar::ProgramStarts), 9);
    // The file has no attribute for this counter, so a store that has just read begins at 0 even
    // though ProgramStarts is 9.
    EXPECT_EQ(read->GetSystemVar(SystemVar::ProgramStartsLast), 0);
    EXPECT_EQ(read->GetSystemVar(SystemVar::JointDirChangesJ9), 1);
    EXPECT_EQ(read->GetSystemVar(SystemVar::PlatformDist), 1);
}

// A position whose joints (or pose) a failed conversion left stale is stored
// with the stale form and the kinematic's text, which follow its renames and
// go with its deletion or its next sound value.
TEST_F(PersistentVariables, AStaleMarkIsKeptWithItsPosition) {
    StartWithoutFile();
    // Quotes, ampersand and angle brackets would break the attribute if written raw, and an XML
    // parser may turn a raw tab into a space. The text must therefore be escaped when written and
    // come back unchanged.
    std::string const reason = "Out of reach: \"far\" & <beyond> A3\tmax";
    state.SetPersistentUserPosVar("far", Position(5000, 0, 300, 180, 0, 180, 1), PersistentStale::Joints, reason);
    state.SetPersistentUserPosVar("near", Position(400, 0, 300, 180, 0, 180, 2));
    state.SetPersistentUserPosVar("old", Position(1, 2, 3, 0, 0, 0, 3), PersistentStale::Pose, "Joint limit");
    ASSERT_TRUE(state.WriteVariablesToStorage());
    // Set again as it stands: nothing to write.
    state.SetPersistentUserPosVar("far", Position(5000, 0, 300, 180, 0, 180, 1), PersistentStale::Joints, reason);
    EXPECT_FALSE(state.IsWriteQueued());

    auto const read = ReadBack();
    ASSERT_EQ(read->persistentPosVars.size(), 3u);
    EXPECT_EQ(read->persistentPosVars.at("far").posCartRobot(0, 3), 5000.0f);
    // A mark does not discard the values it doubts: the joints of a position with stale joints are
    // stored and loaded like others.
    EXPECT_EQ(read->persistentPosVars.at("far").posJointSetPoint[0], 1.0f);
    // The marks live in their own map, with entries for marked positions only: three positions
    // were stored, and \"near\" has no entry here.
    ASSERT_EQ(read->persistentPosStale.size(), 2u);
    EXPECT_EQ(read->persistentPosStale.at("far").form, PersistentStale::Joints);
    EXPECT_EQ(read->persistentPosStale.at("far").reason, reason);
    EXPECT_EQ(read->persistentPosStale.at("old").form, PersistentStale::Pose);
    EXPECT_EQ(read->persistentPosStale.at("old").reason, "Joint limit");

    // The mark has to move to the new name together with its position, and deleting a position has
    // to take its mark along. Otherwise a later position reusing the old name would inherit a
    // foreign mark.
    EXPECT_TRUE(state.ChangePersistentUserVarName("far", "distant"));
    EXPECT_TRUE(state.DeletePersistentVariable("old"));
    ASSERT_TRUE(state.WriteVariablesToStorage());
    auto const renamed = ReadBack();
    ASSERT_EQ(renamed->persistentPosStale.size(), 1u);
    EXPECT_EQ(renamed->persistentPosStale.at("distant").reason, reason);

    // The same pose, now with joints that belong to it: no longer stale.
    state.SetPersistentUserPosVar("distant", Position(5000, 0, 300, 180, 0, 180, 1));
    // Pose and joints equal the stored ones, so it is the removal of the mark alone that queues
    // this write.
    EXPECT_TRUE(state.IsWriteQueued());
    EXPECT_TRUE(state.persistentPosStale.empty());
    // Marks a position that had none, so that the deletion of the user variables has a mark to
    // clear.
    state.SetPersistentUserPosVar("near", Position(400, 0, 300, 180, 0, 180, 2), PersistentStale::Joints, reason);
    state.DeletePersistentUserVars();
    EXPECT_TRUE(state.persistentPosStale.empty());
}

// Files written before the mark was kept, or with a form this version does
// not know, load their positions with nothing stale.
TEST_F(PersistentVariables, PositionsWithoutAKnownStaleFormAreNotStale) {
    // Three variants: \"older\" has no Stale attribute, \"odd\" has a form that is not known, and
    // \"marked\" has a known form without a reason. The last two also give A1 as their sole joint
    // and must still load.
    WriteText(File(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<Data>\n"
                      "<SystemVariables UpTimeComplete=\"1\" UpTimeLast=\"0\" UpTimeEnabled=\"0\" "
                      "UpTimeMotion=\"0\" ProgramStarts=\"0\" PlatformDist=\"0\"/>\n"
                      "<UserVariables PartsGood=\"0\" PartsBad=\"0\" />\n"
                      "<UserPositionVariables>\n"
                      "\t<older X=\"100\" Y=\"200\" Z=\"300\" A=\"90\" B=\"0\" C=\"0\" A1=\"1\" A2=\"2\" A3=\"3\" "
                      "A4=\"4\" A5=\"5\" A6=\"6\" E1=\"7\" E2=\"8\" E3=\"9\" />\n"
                      "\t<odd X=\"1\" Y=\"2\" Z=\"3\" A=\"0\" B=\"0\" C=\"0\" A1=\"1\" Stale=\"Both\" "
                      "StaleReason=\"?\" />\n"
                      "\t<marked X=\"1\" Y=\"2\" Z=\"3\" A=\"0\" B=\"0\" C=\"0\" A1=\"1\" Stale=\"Joints\" />\n"
                      "</UserPositionVariables>\n"
                      "<JointDirChanges J1=\"0\" J2=\"0\" J3=\"0\" J4=\"0\" J5=\"0\" J6=\"0\" J7=\"0\" J8=\"0\" "
                      "J9=\"0\"/>\n"
                      "</Data>\n");
    state.ReadVariablesFromStorage();
    EXPECT_EQ(state.persistentPosVars.size(), 3u);
    // The unknown form is dropped while its position is kept. A missing StaleReason reads as an
    // empty text and does not cancel the mark.
    ASSERT_EQ(state.persistentPosStale.size(), 1u);
    EXPECT_EQ(state.persistentPosStale.at("marked").form, PersistentStale::Joints);
    EXPECT_EQ(state.persistentPosStale.at("marked").reason, "");
}

// Covers numbers written with six significant digits and elements standing in another order than
// the store writes them, here with SystemVariables last. Elements must be found by name, not by
// place.
TEST_F(PersistentVariables, ReadsTheSixDigitFormatInAnyElementOrder) {
    WriteText(File(), "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
                      "<!-- Storage for Tarvik persistent system and user variable -->\n"
                      "<Data>\n"
                      "<UserVariables PartsGood=\"1.23457e+06\" PartsBad=\"0\" speed=\"1234.57\" tiny=\"1e-07\" />\n"
                      "<JointDirChanges J1=\"1\" J2=\"2\" J3=\"3\" J4=\"4\" J5=\"5\" J6=\"6\" J7=\"7\" J8=\"8\" "
                      "J9=\"9\"/>\n"
                      "<UserPositionVariables>\n"
                      "\t<p1 X=\"100\" Y=\"200\" Z=\"300\" A=\"90\" B=\"0\" C=\"0\" A1=\"1\" A2=\"2\" A3=\"3\" "
                      "A4=\"4\" A5=\"5\" A6=\"6\" E1=\"7\" E2=\"8\" E3=\"9\" />\n"
                      "</UserPositionVariables>\n"
                      "<SystemVariables UpTimeComplete=\"1501\" UpTimeLast=\"120\" UpTimeEnabled=\"30\" "
                      "UpTimeMotion=\"20\" ProgramStarts=\"17\" PlatformDist=\"4\"/>\n"
                      "</Data>\n");
    state.SetPersistentUserNumVar("kept", 1); // entries are added, not replaced
    // This name is in the file as well, so the read has to replace 5 by 1234.57, while \"kept\",
    // which the file lacks, stays as it is.
    state.SetPersistentUserNumVar("speed", 5);
    LogCapture log;
    state.ReadVariablesFromStorage();

    EXPECT_EQ(state.persistentNumVars.at("speed"), 1234.57);
    EXPECT_EQ(state.persistentNumVars.at("tiny"), 1e-7);
    EXPECT_EQ(state.persistentNumVars.at("kept"), 1);
    // 1.23457e+06 can give no more than its six digits: the result is 1234570, whatever the value
    // was before it was rounded.
    EXPECT_EQ(state.partsGood, 1234570.0);
    auto const& p1 = state.persistentPosVars.at("p1");
    EXPECT_EQ(p1.posCartRobot(0, 3), 100);
    EXPECT_EQ(p1.posCartRobot(2, 3), 300);
    EXPECT_EQ(p1.a, 90);
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(p1.posJointSetPoint[i], static_cast<float>(i + 1)) << i;
    }
    EXPECT_EQ(state.GetSystemVar(SystemVar::UpTimeComplete), 1501);
    // The stored 120 belongs to the previous run. It is reported in the log below as two hours,
    // but the counter for this run begins at 0.
    EXPECT_EQ(state.GetSystemVar(SystemVar::UpTimeLast), 0);
    EXPECT_EQ(state.GetSystemVar(SystemVar::UpTimeEnabled), 30);
    EXPECT_EQ(state.GetSystemVar(SystemVar::UpTimeMotion), 20);
    EXPECT_EQ(state.GetSystemVar(SystemVar::ProgramStarts), 17);
    EXPECT_EQ(state.GetSystemVar(SystemVar::PlatformDist), 4);
    EXPECT_EQ(state.GetSystemVar(SystemVar::JointDirChangesJ1), 1);
    EXPECT_EQ(state.GetSystemVar(SystemVar::JointDirChangesJ9), 9);

    EXPECT_TRUE(log.Contains(LogLevel::INFO, "StateSingleton: Reading persistent variables from " + File().string()));
    // 1501 minutes are 1440 for one day plus 61, hence 1 day, 1 hour and 1 minute.
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "System Variable: UpTimeComplete =   1 days   01 h   01 min"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "System Variable: UpTimeLast =   0 days   02 h   00 min"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "System Variable: ProgramStarts = 17"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "StateSingleton: Variable \"tiny\" loaded from variable storage"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "StateSingleton: Positionvariable \"p1\" loaded from variable storage"));
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "System Variable: DirectionChanges = 1 2 3 4 5 6 7 8 9"));
    EXPECT_EQ(log.Count(LogLevel::ERROR), 0);
}

// Removes one element or attribute at a time and checks how much of the remaining file is still
// used.
TEST_F(PersistentVariables, IncompleteFiles) {
    // One row per file, with what the store must hold after reading it. The flags stand for one
    // sample value per element: UpTimeComplete 7, PartsGood 5 with x, and position p.
    struct Case {
        char const* name;
        std::string data; // inside <Data>
        bool countersRead;
        int programStarts; // 4 is the value before the read
        bool variablesRead;
        bool positionsRead;
        int jointCounter;
        // Lines that must be among those logged. Additional lines do not fail the case.
        std::vector<std::pair<LogLevel, std::string>> logged;
    };
    std::string const system = "<SystemVariables UpTimeComplete=\"7\" UpTimeLast=\"1\" UpTimeEnabled=\"1\" "
                               "UpTimeMotion=\"1\" ProgramStarts=\"1\" PlatformDist=\"1\"/>";
    std::string const user = "<UserVariables PartsGood=\"5\" PartsBad=\"1\" x=\"1\" />";
    std::string const joints = "<JointDirChanges J1=\"3\"/>";
    std::string const positions = "<UserPositionVariables><p X=\"1\"/></UserPositionVariables>";
    // The elements do not weigh the same. Without SystemVariables nothing is taken, even though
    // the other elements are present; without one of the others only that element's values are
    // missing. Absent positions are logged as information, since a store without positions writes
    // no such element.
    Case const cases[] = {
        {"no SystemVariables",
         user + joints + positions,
         false,
         4,
         false,
         false,
         0,
         {{LogLevel::ERROR, "StateSingleton: line SystemVariables not found in variableStorage file!"}}},
        {"no JointDirChanges",
         system + user + positions,
         true,
         1,
         true,
         true,
         0,
         {{LogLevel::ERROR, "StateSingleton: line JointDirChanges not found in variableStorage file!"}}},
        {"no UserVariables",
         system + joints + positions,
         true,
         1,
         false,
         true,
         3,
         {{LogLevel::ERROR, "LogSingleton: line UserVariables not found in variableStorage file!"}}},
        {"no positions",
         system + user + joints,
         true,
         1,
         true,
         false,
         3,
         {{LogLevel::INFO, "LogSingleton: No user defined position variables found in variableStorage file"}}},
        {"counter missing or no number",
         "<SystemVariables UpTimeComplete=\"7\" UpTimeEnabled=\"abc\"/>" + user + joints,
         true,
         0,
         true,
         false,
         3,
         {{LogLevel::ERROR, "SystemVariable UpTimeEnabled not found: reset to 0!"},
          {LogLevel::ERROR, "SystemVariable ProgramStarts not found: reset to 0!"}}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        WriteText(File(), "<Data>" + c.data + "</Data>");
        // A new store for each row, so values from the previous file cannot pass for values read
        // from this one.
        StateSingleton s;
        Configure(s);
        // Values a partial read must not keep.
        s.IncreaseSystemVariables(SystemVar::ProgramStarts, 4);
        LogCapture log;
        s.ReadVariablesFromStorage();
        EXPECT_EQ(s.GetSystemVar(SystemVar::UpTimeComplete), c.countersRead ? 7 : 0);
        // Shows that a read replaces the counter and does not add to it. Starting from 4, it stays
        // 4 if the file is not used, becomes 1 if the file says 1, and 0 if the attribute is
        // missing.
        EXPECT_EQ(s.GetSystemVar(SystemVar::ProgramStarts), c.programStarts);
        EXPECT_EQ(s.partsGood, c.variablesRead ? 5.0 : 0.0);
        EXPECT_EQ(s.persistentNumVars.count("x"), c.variablesRead ? 1U : 0U);
        EXPECT_EQ(s.persistentPosVars.count("p"), c.positionsRead ? 1U : 0U);
        EXPECT_EQ(s.GetSystemVar(SystemVar::JointDirChangesJ1), c.jointCounter);
        for (auto const& [level, line] : c.logged) {
            EXPECT_TRUE(log.Contains(level, line)) << line;
        }
    }
}

// Guards stored data against a store that starts empty: writing without a read first would replace
// the user's counters with zeros.
TEST_F(PersistentVariables, AFileThatWasNotReadIsNeverReplaced) {
    // The program read no project, so it never read the store either.
    std::string const stored = "<Data><SystemVariables UpTimeComplete=\"99999\"/></Data>";
    WriteText(File(), stored);
    StateSingleton s;
    Configure(s);
    s.SetPersistentUserNumVar("fresh", 1);
    LogCapture log;
    // Tried twice because the refusal repeats on each attempt while the warning must not: the
    // count below expects one line for both calls.
    EXPECT_FALSE(s.WriteVariablesToStorage());
    EXPECT_FALSE(s.WriteVariablesToStorage());
    EXPECT_EQ(ReadText(File()), stored);
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "StateSingleton: " + File().string() +
                                                 " was not read successfully, it is kept unchanged"));
    EXPECT_EQ(log.Count(LogLevel::WARN), 1) << "reported once";

    // Once a read succeeds the file is written again.
    s.ReadVariablesFromStorage();
    // The file lacks most counters and the other elements, yet that does not count as damage. It
    // was read, so it may now be replaced, and 99999 has to be carried over into the new text.
    EXPECT_TRUE(s.WriteVariablesToStorage());
    EXPECT_NE(ReadText(File()).find("UpTimeComplete=\"99999\""), std::string::npos);
}

// The files in the store's folder, by name.
std::set<std::string> FilesIn(std::filesystem::path const& folder) {
    // A set gives a fixed order for the comparison, as directory iteration promises none.
    // Subfolders are listed by name but not entered.
    std::set<std::string> names;
    for (auto const& entry : std::filesystem::directory_iterator(folder)) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

// A file that cannot be used must neither be lost nor block storage for good: it moves to another
// name, which frees the usual name for a new file.
TEST_F(PersistentVariables, ADamagedFileIsKeptAsideAndAFreshStoreIsWritten) {
    struct Case {
        char const* name;
        std::string content;
        char const* error;
    };
    // Broken XML, a wrong root element and a missing SystemVariables element. The last is sound
    // XML but is treated as damage all the same, so its PartsGood and kept values are not taken
    // over.
    Case const cases[] = {
        {"not well-formed", "<Data><SystemVariables UpTimeComplete=\"99999\"></Data>",
         "StateSingleton: Could not read file storage file correctly! Reseting persistent variables!"},
        {"no Data", "<Other><SystemVariables UpTimeComplete=\"99999\"/></Other>",
         "StateSingleton: line Data not found in variableStorage file!"},
        {"no SystemVariables", "<Data><UserVariables PartsGood=\"12\" kept=\"3\"/></Data>",
         "StateSingleton: line SystemVariables not found in variableStorage file!"},
    };
    // 2024-03-05 06:07:08 UTC.
    auto const readAt = std::chrono::system_clock::from_time_t(1709618828);
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The folder serves all rows and is compared as a whole below, so the files of the
        // previous row have to go first.
        for (auto const& entry : std::filesystem::directory_iterator(dir.Path())) {
            std::filesystem::remove(entry.path());
        }
        WriteText(File(), c.content);
        StateSingleton s;
        Configure(s);
        // The kept file's name is built from the wall clock, which is separate from the clock
        // given by Configure. Fixing it makes the name predictable.
        s.SetWallClock([&] { return readAt; });
        LogCapture log;
        s.ReadVariablesFromStorage();
        std::string const keptName = "variableStorage.xml.damaged-20240305-060708";
        // The usual name is gone from the folder: the file was renamed, not copied, and the read
        // does not write the fresh store by itself.
        EXPECT_EQ(FilesIn(dir.Path()), std::set<std::string>{keptName});
        EXPECT_EQ(ReadText(dir / keptName), c.content) << "the damaged file is kept as it was";
        EXPECT_TRUE(log.Contains(LogLevel::ERROR, c.error));
        EXPECT_TRUE(log.Contains(LogLevel::WARN, "StateSingleton: " + File().string() + " is damaged, it is kept as " +
                                                     (dir / keptName).string() +
                                                     "; the persistent variables and counters start afresh and are "
                                                     "stored in a new file"));
        EXPECT_EQ(log.Count(LogLevel::WARN), 1);
        EXPECT_TRUE(s.persistentNumVars.empty()) << "nothing is taken from a damaged file";
        EXPECT_TRUE(s.IsWriteQueued()) << "the fresh store is written soon";

        s.SetPersistentUserNumVar("fresh", 1.5);
        EXPECT_TRUE(s.WriteVariablesToStorage());
        s.SetPersistentUserNumVar("fresh", 2.5);
        // The first write created the file and this one replaces it, so the permission to write
        // lasts beyond the first time.
        EXPECT_TRUE(s.WriteVariablesToStorage()) << "and written from then on";
        EXPECT_EQ(ReadBack()->persistentNumVars.at("fresh"), 2.5);
        EXPECT_EQ(ReadText(dir / keptName), c.content);

        // A second damaged read in the same second keeps both files.
        WriteText(File(), c.content);
        // It uses the same wall time as the first store, so the name it would choose for the
        // damaged file is already taken.
        StateSingleton again;
        Configure(again);
        again.SetWallClock([&] { return readAt; });
        again.ReadVariablesFromStorage();
        // The taken name gets \"-2\" appended. Renaming onto the existing name would have
        // destroyed the first damaged file.
        EXPECT_EQ(FilesIn(dir.Path()), (std::set<std::string>{keptName, keptName + "-2"}));
        EXPECT_EQ(ReadText(dir / keptName), c.content);
    }
}

TEST_F(PersistentVariables, AfterADamagedFileAPersistentValueOutlivesARestart) {
    // Cut off in the middle of an attribute, as an interrupted write might leave it.
    WriteText(File(), "<Data><SystemVariables UpTimeComplete=");
    {
        // The block ends the first store's life before the second one is created, as a restart
        // would, so the values can pass between them through the file alone.
        StateSingleton first;
        Configure(first);
        first.ReadVariablesFromStorage();
        first.SetPersistentUserNumVar("counter", 41);
        first.IncreaseSystemVariables(SystemVar::ProgramStarts, 3);
        EXPECT_TRUE(first.WriteVariablesToStorage());
    }
    StateSingleton second;
    Configure(second);
    LogCapture log;
    second.ReadVariablesFromStorage();
    // A warning here would mean that the second store found damage again. The kept file next to
    // the new one must not be mistaken for it.
    EXPECT_EQ(log.Count(LogLevel::WARN), 0);
    EXPECT_EQ(second.persistentNumVars.at("counter"), 41);
    EXPECT_EQ(second.GetSystemVar(SystemVar::ProgramStarts), 3);
    second.SetPersistentUserNumVar("counter", 42);
    EXPECT_TRUE(second.WriteVariablesToStorage());
    EXPECT_EQ(ReadBack()->persistentNumVars.at("counter"), 42);
}

TEST_F(PersistentVariables, AMissingFileIsCreated) {
    LogCapture log;
    state.ReadVariablesFromStorage();
    // A missing file is logged as an error but counts as a finished read: there is nothing to
    // protect, so the write that follows is allowed.
    EXPECT_TRUE(log.Contains(LogLevel::ERROR,
                             "StateSingleton: Variable Storage file not found - reseting persistent variables!"));
    state.SetPersistentUserNumVar("a", 2);
    EXPECT_TRUE(state.WriteVariablesToStorage());
    EXPECT_EQ(ReadBack()->persistentNumVars.at("a"), 2);
}

TEST(PersistentVariableNames, XmlNameRule) {
    // The last entry ends in a digit, which is allowed anywhere but at the start. One literal is
    // split before its final e because e is a hexadecimal digit and would otherwise be taken as
    // part of the escape.
    char const* const valid[] = {"a",
                                 "_x",
                                 "speed_1",
                                 "a.b-c",
                                 "x:y",
                                 "gr\xC3\xB6\xC3\x9F"
                                 "e",
                                 "\xC3\x84",
                                 "unnamedVariable12"};
    // Names are written into the file as attribute or element names, so spaces, quotes, = and
    // angle brackets would end them early. A lone \\xC3 lacks its continuation byte and \\xFF
    // cannot occur in UTF-8, so such bytes are refused as well.
    char const* const invalid[] = {"",     "1a",   "-a",       ".a",    "a b",       "a\"b", "a>b", "a=b",      "a/b",
                                   "a\tb", "\xC3", "\xC0\xA0", "a\xFF", "\xC3\x97x", "a&b",  "a<b", "x\" y=\"1"};
    for (char const* name : valid) {
        EXPECT_TRUE(IsValidXmlName(name)) << name;
    }
    for (char const* name : invalid) {
        EXPECT_FALSE(IsValidXmlName(name)) << name;
    }
}

TEST_F(PersistentVariables, NamesThatWouldBreakTheFileAreRefused) {
    StartWithoutFile();
    LogCapture log;
    // Written as it stands, this name would end its own attribute and begin one called
    // UpTimeComplete. The counter is checked at the end of the test to show that nothing of the
    // kind got through.
    std::string const injection = "x=\"1\" UpTimeComplete=\"999";
    state.SetPersistentUserNumVar(injection, 1);
    // The same name again with another value. Five calls are refused in all, but four errors are
    // expected because a repeated name is not reported twice.
    state.SetPersistentUserNumVar(injection, 2);
    // A correct XML name, but the element already has an attribute PartsGood. A variable of that
    // name would repeat it, and an attribute may occur only once per element.
    state.SetPersistentUserNumVar("PartsGood", 3);
    state.SetPersistentUserNumVar("two words", 4);
    state.SetPersistentUserPosVar("p/><Data", DataTypes::RobotState());
    EXPECT_FALSE(state.IsWriteQueued());
    EXPECT_TRUE(state.persistentNumVars.empty());
    EXPECT_TRUE(state.persistentPosVars.empty());
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "StateSingleton: Variable name \"" + injection +
                                                  "\" cannot be stored in the variable storage, the variable is not "
                                                  "kept persistent"));
    EXPECT_EQ(log.Count(LogLevel::ERROR), 4) << "each name once";

    // A rename to such a name keeps the variable under its old name.
    state.SetPersistentUserNumVar("good", 5);
    state.SetPersistentUserPosVar("pos", DataTypes::RobotState());
    // Renaming applies the same two rules as setting: PartsBad is reserved and \"a b\" is no XML
    // name. The check has to come before the old entry is removed, or the variable would be lost.
    EXPECT_FALSE(state.ChangePersistentUserVarName("good", "PartsBad"));
    EXPECT_FALSE(state.ChangePersistentUserVarName("pos", "a b"));
    EXPECT_EQ(state.persistentNumVars.count("good"), 1U);
    EXPECT_EQ(state.persistentPosVars.count("pos"), 1U);

    // Entries put into the map directly are left out of the file.
    state.persistentNumVars["bad\"name"] = 7;
    // Direct access to the map bypasses the name check of the setter. This name is valid and must
    // be stored, whereas the one with the quote is skipped without making the whole write fail.
    state.persistentNumVars["gr\xC3\xB6\xC3\x9F"
                            "e"] = 8;
    ASSERT_TRUE(state.WriteVariablesToStorage());
    auto const read = ReadBack();
    // \"good\" and the name with letters beyond ASCII. The entry with the quote is missing from
    // the file although it is still in the writing store's map.
    EXPECT_EQ(read->persistentNumVars.size(), 2U);
    EXPECT_EQ(read->persistentNumVars.at("good"), 5);
    EXPECT_EQ(read->persistentNumVars.at("gr\xC3\xB6\xC3\x9F"
                                         "e"),
              8);
    EXPECT_EQ(read->GetSystemVar(SystemVar::UpTimeComplete), 0);
    EXPECT_EQ(read->persistentPosVars.count("pos"), 1U);
}

// Setting a variable to the value it already has must not cause a write, since programs may do so
// in a loop.
TEST_F(PersistentVariables, ChangesQueueAWriteOnlyWhenSomethingChanges) {
    StartWithoutFile();
    state.SetPersistentUserNumVar("n", 1.5);
    EXPECT_TRUE(state.IsWriteQueued());
    ASSERT_TRUE(state.WriteVariablesToStorage());
    EXPECT_FALSE(state.IsWriteQueued());
    state.SetPersistentUserNumVar("n", 1.5);
    EXPECT_FALSE(state.IsWriteQueued());
    // The next double above 1.5, so the comparison with the stored value has to be exact: any
    // tolerance would miss this change.
    state.SetPersistentUserNumVar("n", 1.5000000000000002);
    EXPECT_TRUE(state.IsWriteQueued());

    DataTypes::RobotState const p = Position(1, 2, 3, 10, 20, 30, 0);
    state.SetPersistentUserPosVar("p", p);
    ASSERT_TRUE(state.WriteVariablesToStorage());
    DataTypes::RobotState samePosition = p;
    samePosition.posJointCurrent[0] = 99; // not part of a stored position
    samePosition.hardwareStateText = "NoError";
    state.SetPersistentUserPosVar("p", samePosition);
    EXPECT_FALSE(state.IsWriteQueued());
    DataTypes::RobotState otherJoint = p;
    // Index 8 is the last of the nine joints, which shows that the comparison runs to the end of
    // the array.
    otherJoint.posJointSetPoint[8] += 0.5f;
    state.SetPersistentUserPosVar("p", otherJoint);
    EXPECT_TRUE(state.IsWriteQueued());
    ASSERT_TRUE(state.WriteVariablesToStorage());
    DataTypes::RobotState otherPose = otherJoint;
    // Changes one rotation cell and leaves translation and joints alone, so the rotation part has
    // to take part in the comparison as well.
    otherPose.posCartRobot(1, 2) += 1e-6f;
    state.SetPersistentUserPosVar("p", otherPose);
    EXPECT_TRUE(state.IsWriteQueued());

    ASSERT_TRUE(state.WriteVariablesToStorage());
    // Queues a write although nothing has changed since the last one.
    state.QueueWriteVariables();
    EXPECT_TRUE(state.IsWriteQueued());
}

TEST_F(PersistentVariables, RenameDeleteAndNames) {
    StartWithoutFile();
    state.SetPersistentUserNumVar("b", 2);
    state.SetPersistentUserNumVar("a", 1);
    state.SetPersistentUserPosVar("p", Position(1, 2, 3, 0, 0, 0, 4));

    std::vector<std::string> names{"existing"};
    // The result is the number of names added, here 3, and not the length of the list, which is 4.
    // Existing entries stay in front, followed by the numbers in sorted order and then the
    // positions.
    EXPECT_EQ(state.GetPersistentVarNames(names), 3);
    EXPECT_EQ(names, (std::vector<std::string>{"existing", "a", "b", "p"}));

    ASSERT_TRUE(state.WriteVariablesToStorage());
    EXPECT_TRUE(state.ChangePersistentUserVarName("a", "c"));
    EXPECT_TRUE(state.IsWriteQueued());
    EXPECT_EQ(state.persistentNumVars.count("a"), 0U);
    EXPECT_EQ(state.persistentNumVars.at("c"), 1);
    EXPECT_TRUE(state.ChangePersistentUserVarName("p", "q"));
    EXPECT_EQ(state.persistentPosVars.at("q").posJointSetPoint[0], 4);
    EXPECT_TRUE(state.ChangePersistentUserVarName("q", "q")) << "a rename to itself keeps the variable";
    EXPECT_EQ(state.persistentPosVars.count("q"), 1U);

    ASSERT_TRUE(state.WriteVariablesToStorage());
    // The write before this line cleared the queue, so the check after it shows that a failed
    // rename does not queue anything.
    EXPECT_FALSE(state.ChangePersistentUserVarName("missing", "x"));
    EXPECT_FALSE(state.IsWriteQueued());

    EXPECT_TRUE(state.DeletePersistentVariable("q"));
    EXPECT_TRUE(state.DeletePersistentVariable("c"));
    EXPECT_TRUE(state.IsWriteQueued());
    LogCapture log;
    // Deleted just before, so this second attempt finds nothing: it returns false and logs an
    // error.
    EXPECT_FALSE(state.DeletePersistentVariable("c"));
    EXPECT_TRUE(
        log.Contains(LogLevel::ERROR, "StateSingleton: Could not delete variable \"c\". Variable not in memory! "));

    state.SetPartsGood(3);
    state.IncreaseSystemVariables(SystemVar::ProgramStarts, 2);
    ASSERT_TRUE(state.WriteVariablesToStorage());
    // Clears numbers and positions but not the parts counters or the system counters, which are
    // checked below with the values 3 and 2.
    state.DeletePersistentUserVars();
    EXPECT_TRUE(state.IsWriteQueued());
    EXPECT_TRUE(state.persistentNumVars.empty());
    EXPECT_TRUE(state.persistentPosVars.empty());
    EXPECT_EQ(state.GetPartsGood(), 3);
    EXPECT_EQ(state.GetSystemVar(SystemVar::ProgramStarts), 2);
}

TEST_F(PersistentVariables, WritePeriod) {
    StartWithoutFile();
    // Nothing has been written yet, so the period runs from the clock's zero: 30 s is too early,
    // and exactly 60 s is enough.
    clock.Set(30s);
    EXPECT_FALSE(state.IsWriteTimerExceeded()) << "the clock counts from the system's start";
    clock.Set(60s);
    EXPECT_TRUE(state.IsWriteTimerExceeded());
    ASSERT_TRUE(state.WriteVariablesToStorage());
    EXPECT_FALSE(state.IsWriteTimerExceeded());
    // The write at 60 s restarted the period. At 119 s it is still running, and at 120 s it has
    // passed, again with the limit included.
    clock.Advance(59s);
    EXPECT_FALSE(state.IsWriteTimerExceeded());
    clock.Advance(1s);
    EXPECT_TRUE(state.IsWriteTimerExceeded());
}

// A failed write must leave the old file and the pending change intact, so that a later attempt
// can still store the value.
TEST_F(PersistentVariables, AFailedWriteIsReportedAndStaysQueued) {
    StartWithoutFile();
    state.SetPersistentUserNumVar("a", 1);
    ASSERT_TRUE(state.WriteVariablesToStorage());
    std::string const before = ReadText(File());

    // A folder in the temporary file's place makes every write fail.
    std::filesystem::create_directory(Filesystem::AtomicTemporaryOf(dir / "variableStorage.xml"));
    state.SetPersistentUserNumVar("a", 2);
    LogCapture log;
    EXPECT_FALSE(state.WriteVariablesToStorage());
    EXPECT_TRUE(state.IsWriteQueued());
    // The new text goes to a temporary file first, so failing there leaves the stored file
    // untouched.
    EXPECT_EQ(ReadText(File()), before);
    ASSERT_EQ(log.Count(LogLevel::ERROR), 1);
    // Compares the start of the message only, because what follows the path is not fixed by this
    // test. The ASSERT before it ensures that there is an entry to index.
    EXPECT_EQ(log.Fetch()[0].message.rfind("StateSingleton: Could not write variable storage " + File().string(), 0),
              0U);

    // Tried again every second while it lasts: logged at most once a minute.
    for (int second = 0; second < 59; ++second) {
        // These 59 tries fall 1 to 59 seconds after the logged failure, within the minute in which
        // further failures are not logged.
        clock.Advance(1s);
        EXPECT_FALSE(state.WriteVariablesToStorage());
    }
    EXPECT_EQ(log.Count(LogLevel::ERROR), 1);
    // Now 60 seconds after the first report, so this failure is logged again and the count rises
    // to 2.
    clock.Advance(1s);
    EXPECT_FALSE(state.WriteVariablesToStorage());
    EXPECT_EQ(log.Count(LogLevel::ERROR), 2);
    EXPECT_TRUE(log.ContainsPrefix(LogLevel::ERROR, "StateSingleton: Could not write variable storage " +
                                                        File().string()));

    std::filesystem::remove(Filesystem::AtomicTemporaryOf(dir / "variableStorage.xml"));
    // With the obstacle gone the queued value 2 is stored. The log then names 61 failed tries: the
    // first one, the 59 in the loop and the one that was logged second.
    EXPECT_TRUE(state.WriteVariablesToStorage());
    EXPECT_FALSE(state.IsWriteQueued());
    EXPECT_EQ(ReadBack()->persistentNumVars.at("a"), 2);
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "StateSingleton: Variable storage " + File().string() +
                                                 " written again after 61 failed tries"));
}

// Changes from several threads while the main thread writes.
TEST(PersistentVariablesConcurrency, ChangesDuringWritesAreNeitherLostNorTorn) {
    TempDir dir;
    StateSingleton state;
    state.rootPath = dir.Path();
    // Reads the missing file first, so that the writes in the writer thread are allowed.
    state.ReadVariablesFromStorage();
    constexpr int Threads = 3;
    constexpr int Rounds = 300;
    std::atomic<bool> done{false};
    std::thread writer([&] {
        // Runs without pause, so that writes overlap the changes as often as possible. A queued
        // write must succeed whatever the other threads are doing.
        while (!done) {
            if (state.IsWriteQueued()) {
                EXPECT_TRUE(state.WriteVariablesToStorage());
            }
        }
    });
    std::vector<std::thread> threads;
    for (int t = 0; t < Threads; ++t) {
        threads.emplace_back([&, t] {
            // Separate names per thread make the final values predictable: each ends with its own
            // last round. PartsGood and ProgramStarts are shared on purpose.
            std::string const prefix = "t" + std::to_string(t) + "_";
            for (int i = 0; i < Rounds; ++i) {
                state.SetPersistentUserNumVar(prefix + "n", i);
                state.SetPersistentUserPosVar(prefix + "p", Position(static_cast<float>(i), 0, 0, 0, 0, 0, 0));
                // Set, renamed and deleted again within one round. If one of these steps were
                // lost, a tmp or renamed entry would remain and the final count of number
                // variables would be too high.
                state.SetPersistentUserNumVar(prefix + "tmp", i);
                state.ChangePersistentUserVarName(prefix + "tmp", prefix + "renamed");
                state.DeletePersistentVariable(prefix + "renamed");
                state.SetPartsGood(i);
                state.IncreaseSystemVariables(SystemVar::ProgramStarts, 1);
                // The result is not checked. The call is there to walk through the names while
                // other threads change them.
                std::vector<std::string> names;
                state.GetPersistentVarNames(names);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    // Set after the changing threads have ended, so the writer is active for their whole run. It
    // may leave its loop with a change still queued, which the write after the join stores.
    done = true;
    writer.join();
    ASSERT_TRUE(state.WriteVariablesToStorage());

    StateSingleton read;
    read.rootPath = dir.Path();
    read.ReadVariablesFromStorage();
    // 3 threads times 300 rounds give 900. Two increments that overwrote each other would leave a
    // smaller number.
    EXPECT_EQ(read.GetSystemVar(SystemVar::ProgramStarts), Threads * Rounds);
    // Whichever thread sets the value last does so in its own last round, so the result is 299 in
    // any interleaving.
    EXPECT_EQ(read.partsGood, Rounds - 1);
    EXPECT_EQ(read.persistentNumVars.size(), static_cast<std::size_t>(Threads));
    for (int t = 0; t < Threads; ++t) {
        std::string const prefix = "t" + std::to_string(t) + "_";
        EXPECT_EQ(read.persistentNumVars.at(prefix + "n"), Rounds - 1);
        EXPECT_EQ(read.persistentPosVars.at(prefix + "p").posCartRobot(0, 3), Rounds - 1);
    }
}

// The fallback applies only if the variable is not set. Text that does not begin with a number
// gives 0, which for the rounds means that the kill loop does not run.
int EnvironmentInt(char const* name, int fallback) {
    char const* text = std::getenv(name);
    return text != nullptr ? std::atoi(text) : fallback;
}

// One write killed at moments spread over its whole run leaves the file
// byte for byte old or new. It is read by its exact name, so a
// "variableStorage.xml.tarvik_tmp" left behind is never read.
TEST(PersistentStorageKill, KilledWriteLeavesTheOldOrTheNewFile) {
    TempDir dir;
    StateSingleton state;
    state.rootPath = dir.Path();
    state.ReadVariablesFromStorage();
    // 200 numbers and 200 positions make the file large enough to spread the kills over its
    // writing.
    for (int i = 0; i < 200; ++i) {
        state.SetPersistentUserNumVar("v" + std::to_string(i), i + 0.1);
        state.SetPersistentUserPosVar("p" + std::to_string(i), Position(1, 2, 3, 4, 5, 6, static_cast<float>(i)));
    }
    ASSERT_TRUE(state.WriteVariablesToStorage());
    // These two changes make the new file differ from the old one: v7 goes from 7.1 to 77.5, and
    // p300 is added. They are left unwritten, as the save below is the write under test.
    state.SetPersistentUserNumVar("v7", 77.5);
    state.SetPersistentUserPosVar("p300", Position(9, 8, 7, 6, 5, 4, 3));

    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "variableStorage.xml";
    setup.folder = dir.Path();
    // A refused or failed write is reported by the return value alone, so it is turned into an
    // exception for the helper.
    setup.save = [&state] {
        if (!state.WriteVariablesToStorage()) {
            throw std::runtime_error("not written");
        }
    };
    // A kill can leave the temporary file behind, and that is accepted. Other leftover files are
    // not covered by this exception.
    setup.leftoverIgnored = [](std::filesystem::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, "variableStorage.xml");
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

// A writer killed at random moments never leaves a missing, truncated or
// unreadable file behind. TARVIK_KILL_SEED and TARVIK_KILL_ROUNDS change the
// seed and the number of kills.
TEST(PersistentStorageKill, KilledWriterLeavesACompleteFile) {
    unsigned const seed = static_cast<unsigned>(EnvironmentInt("TARVIK_KILL_SEED", 20240611));
    int const rounds = EnvironmentInt("TARVIK_KILL_ROUNDS", 300);
    // Printed so that a failing run can be repeated with the same seed and number of rounds.
    std::printf("kill test: seed %u, %d rounds\n", seed, rounds);
    std::mt19937 random(seed);
    // The wait before the kill, in microseconds. It may be 0, so some children can be killed
    // before they have written anything.
    std::uniform_int_distribution<int> delayUs(0, 3000);

    TempDir dir;
    std::filesystem::path const file = dir / "variableStorage.xml";
    StateSingleton state;
    state.rootPath = dir.Path();
    state.ReadVariablesFromStorage();
    // Enough lines that a write takes a while.
    for (int i = 0; i < 200; ++i) {
        state.SetPersistentUserNumVar("v" + std::to_string(i), i + 0.1);
        state.SetPersistentUserPosVar("p" + std::to_string(i), Position(1, 2, 3, 4, 5, 6, static_cast<float>(i)));
    }
    // Must succeed before the first kill. From here on a complete file exists, so a missing or
    // broken one in a later round comes from a killed write.
    ASSERT_TRUE(state.WriteVariablesToStorage());

    for (int round = 0; round < rounds; ++round) {
        // The child inherits copies of the output buffers. Emptying them before the fork prevents
        // pending text from being printed by both processes.
        std::fflush(nullptr);
        // The child works on its own copy of the store, so its changes never reach the parent and
        // each round starts from the same memory. What passes between rounds is the file.
        pid_t const child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Has no exit: the child must not return into the test framework and run the remaining
            // tests and destructors a second time. The new counter value in each pass gives each
            // write something to store.
            for (int n = 0;; ++n) {
                state.SetPersistentUserNumVar("counter", n);
                state.WriteVariablesToStorage();
            }
        }
        ::usleep(static_cast<useconds_t>(delayUs(random)));
        ::kill(child, SIGKILL);
        int status = 0;
        // Waits until the child is really gone, so that it cannot write while the file is checked,
        // and so that no ended processes pile up over the rounds.
        ASSERT_EQ(::waitpid(child, &status, 0), child);

        tinyxml2::XMLDocument document;
        // Parsed directly and not through a store, which would rename a damaged file and start
        // afresh. Here the damage itself has to be seen.
        ASSERT_EQ(document.LoadFile(file.c_str()), tinyxml2::XML_SUCCESS) << "round " << round;
        auto const* data = document.FirstChildElement("Data");
        ASSERT_NE(data, nullptr) << "round " << round;
        ASSERT_NE(data->FirstChildElement("SystemVariables"), nullptr) << "round " << round;
        auto const* user = data->FirstChildElement("UserVariables");
        ASSERT_NE(user, nullptr) << "round " << round;
        // A value from before the first kill, so it must be present whichever write was last. The
        // counter is not compared, because the number of writes a child completes is random.
        EXPECT_EQ(user->DoubleAttribute("v199"), 199.1) << "round " << round;
        // This element stands near the end of the file, after the user variables, so finding p199
        // in it shows that the later part was written too.
        auto const* positions = data->FirstChildElement("UserPositionVariables");
        ASSERT_NE(positions, nullptr) << "round " << round;
        ASSERT_NE(positions->FirstChildElement("p199"), nullptr) << "round " << round;
    }
}

} // namespace
} // namespace Tarvik
