/*
 * Checks the six sound commands in two groups: reading them from XML, and waiting on the voice
 * they start. For reading, Make picks the class by element name and Read fills it, after which the
 * tests inspect validity, defaults, log and ToString. For waiting, the CommandSoundWaiting fixture
 * puts a fake engine behind the global sound service, so a voice lasts a known number of polls and
 * each request leaves one line in Calls. EvaluateLogic is then called cycle by cycle, and its
 * result is compared with ResultSameCommand or the successor.
 */
#include "programs/commands/CommandSound.h"
#include "programs/commands/CommandSpeak.h"
#include "programs/commands/CommandStartAudioLoop.h"
#include "programs/commands/CommandStartNoise.h"
#include "programs/commands/CommandStopAudioLoop.h"
#include "programs/commands/CommandStopNoise.h"

#include "programs/tests/CommandSoundTestSupport.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// Maps an element name to its command class. The last return has no test of its own, so a misspelt
// element in a test case ends up as a CommandStopNoise; the log texts and casts in the tests would
// then fail to match.
std::shared_ptr<LogicCommand> Make(std::string const& element) {
    if (element == "Sound")
        return std::make_shared<CommandSound>();
    if (element == "Speak")
        return std::make_shared<CommandSpeak>();
    if (element == "StartAudioLoop")
        return std::make_shared<CommandStartAudioLoop>();
    if (element == "StartNoise")
        return std::make_shared<CommandStartNoise>();
    if (element == "StopAudioLoop")
        return std::make_shared<CommandStopAudioLoop>();
    return std::make_shared<CommandStopNoise>();
}

// Reads the element's text into a new command of its class.
std::shared_ptr<LogicCommand> Read(std::string const& xml, bool quiet = false) {
    // The document is destroyed when this function returns, so a command must not keep pointers to
    // the element or its attribute strings.
    tinyxml2::XMLDocument document;
    EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    tinyxml2::XMLElement* element = document.RootElement();
    auto command = Make(element->Name());
    command->ReadXML(element, quiet);
    return command;
}

TEST(CommandSoundReading, ElementsWithoutTheirNameAreInvalid) {
    // Each element lacks the one attribute that names its sound, loop, noise or text. Other
    // attributes do not make up for it, and neither does a similar one: StopAudioLoop with Name
    // instead of LoopName is refused too.
    struct Case {
        char const* xml;
        char const* error;
    };
    Case const cases[] = {
        {"<Sound Nr=\"1\" Volume=\"0.5\"/>", "Could not read CommandSound, incomplete arguments"},
        {"<Speak Nr=\"1\" Speed=\"3\"/>", "Could not read CommandSpeak, incomplete arguments"},
        {"<StartAudioLoop Nr=\"1\"/>", "Could not read CommandStartAudioLoop, incomplete arguments"},
        {"<StartNoise Nr=\"1\" Volume=\"1\"/>", "Could not read CommandStartNoise, incomplete arguments"},
        {"<StopAudioLoop Nr=\"1\" Name=\"hum\"/>", "Could not read CommandStopAudioLoop, incomplete arguments"},
        {"<StopNoise Nr=\"1\"/>", "Could not read CommandStopNoise, incomplete arguments"},
    };
    for (auto const& c : cases) {
        // A capture per case keeps an earlier case's error from satisfying the check of a later
        // one.
        Tarvik::Test::LogCapture logs;
        auto const command = Read(c.xml);
        EXPECT_FALSE(command->m_Valid) << c.xml;
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error)) << c.xml;
        EXPECT_FALSE(command->IsCombinable());
    }
}

TEST(CommandSoundReading, AttributesAndTheirDefaults) {
    // The check function looks at members that exist only in the concrete class, which is why it
    // receives the base class and casts. The cast is to a reference, so a command of the wrong
    // class throws std::bad_cast instead of passing unnoticed.
    struct Case {
        char const* xml;
        char const* toString;
        std::function<void(LogicCommand&)> check;
    };
    Case const cases[] = {
        {"<Sound Nr=\"2\" SoundName=\"Beep\"/>", "Command Sound: Beep",
         [](LogicCommand& c) {
             auto& s = dynamic_cast<CommandSound&>(c);
             EXPECT_FLOAT_EQ(s.m_Volume, 1.0f);
             EXPECT_FLOAT_EQ(s.m_Pan, 0.0f);
             EXPECT_FALSE(s.IsAsync());
         }},
        {"<Sound SoundName=\"x\" Volume=\"0.25\" Pan=\"-1\" IsAsync=\"true\"/>", "Command Sound: x",
         [](LogicCommand& c) {
             auto& s = dynamic_cast<CommandSound&>(c);
             EXPECT_FLOAT_EQ(s.m_Volume, 0.25f);
             EXPECT_FLOAT_EQ(s.m_Pan, -1.0f);
             EXPECT_TRUE(s.IsAsync());
         }},
        {"<Sound SoundName=\"x\" Volume=\"loud\" IsAsync=\"maybe\"/>", "Command Sound: x",
         [](LogicCommand& c) {
             // Values that cannot be parsed fall back to the defaults and leave the command valid:
             // "loud" gives volume 1 and "maybe" gives a synchronous sound. Only the missing name
             // makes a Sound element invalid in these tests.
             auto& s = dynamic_cast<CommandSound&>(c);
             EXPECT_FLOAT_EQ(s.m_Volume, 1.0f);
             EXPECT_FALSE(s.IsAsync());
         }},
        {"<Speak Text=\"Hello\"/>", "Command Speak: Hello",
         [](LogicCommand& c) {
             auto& s = dynamic_cast<CommandSpeak&>(c);
             EXPECT_EQ(s.m_Speech.GetFrequency(), 1330u);
             EXPECT_FLOAT_EQ(s.m_Speech.GetSpeed(), 10.0f);
             EXPECT_FLOAT_EQ(s.m_Speech.GetDeclination(), 0.5f);
             EXPECT_EQ(s.m_Speech.GetWaveForm(), 2u);
             EXPECT_FLOAT_EQ(s.m_Volume, 1.0f);
             EXPECT_FALSE(s.IsAsync());
         }},
        {"<Speak Text=\"Hi\" WaveForm=\"square\" Frequency=\"800\" Speed=\"4\" Declination=\"0.1\" Volume=\"0.5\" "
         "Pan=\"0.5\" IsAsync=\"1\"/>",
         "Command Speak: Hi",
         [](LogicCommand& c) {
             auto& s = dynamic_cast<CommandSpeak&>(c);
             EXPECT_EQ(s.m_Speech.GetWaveForm(), 2u);
             EXPECT_EQ(s.m_Speech.GetFrequency(), 800u);
             EXPECT_FLOAT_EQ(s.m_Speech.GetSpeed(), 4.0f);
             EXPECT_FLOAT_EQ(s.m_Speech.GetDeclination(), 0.1f);
             EXPECT_FLOAT_EQ(s.m_Volume, 0.5f);
             EXPECT_FLOAT_EQ(s.m_Pan, 0.5f);
             // IsAsync is accepted as "1" here and as "true" in the Sound case above.
             EXPECT_TRUE(s.IsAsync());
         }},
        {"<StartAudioLoop LoopName=\"Hum\" Speed=\"1.5\"/>", "Command CommandStartAudioLoop: Hum",
         [](LogicCommand& c) {
             auto& s = dynamic_cast<CommandStartAudioLoop&>(c);
             EXPECT_FLOAT_EQ(s.m_Volume, 1.0f);
             EXPECT_FLOAT_EQ(s.m_Pan, 0.0f);
             EXPECT_FLOAT_EQ(s.m_Speed, 1.5f);
         }},
        {"<StartAudioLoop LoopName=\"Hum\" Volume=\"0.3\" Pan=\"0.2\"/>", "Command CommandStartAudioLoop: Hum",
         [](LogicCommand& c) { EXPECT_FLOAT_EQ(dynamic_cast<CommandStartAudioLoop&>(c).m_Speed, 1.0f); }},
        {"<StartNoise NoiseName=\"#pink\" Volume=\"0.1\"/>", "Command CommandStartNoise: #pink",
         [](LogicCommand& c) {
             auto& s = dynamic_cast<CommandStartNoise&>(c);
             EXPECT_FLOAT_EQ(s.m_Volume, 0.1f);
             EXPECT_FLOAT_EQ(s.m_Pan, 0.0f);
         }},
        {"<StopAudioLoop LoopName=\"Hum\"/>", "Command CommandStopAudioLoop: Hum", [](LogicCommand&) {}},
        {"<StopNoise NoiseName=\"#pink\"/>", "Command CommandStopNoise: #pink", [](LogicCommand&) {}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        Tarvik::Test::LogCapture logs;
        auto const command = Read(c.xml);
        EXPECT_TRUE(command->m_Valid);
        EXPECT_EQ(command->ToString(), c.toString);
        c.check(*command);
        // These commands log nothing when they read well.
        EXPECT_TRUE(logs.Fetch().empty());
    }
}

TEST(CommandSoundReading, DefaultConstructedCommandsNameTheEmptyEntry) {
    // The default name is a placeholder that matches no entry of the test library, so running such
    // a command starts no voice; the "empty name" case further down relies on this.
    EXPECT_EQ(CommandSound().m_SoundName, "#none");
    EXPECT_EQ(CommandStartAudioLoop().m_LoopName, "#none");
    EXPECT_EQ(CommandStartNoise().m_NoiseName, "#none");
    EXPECT_EQ(CommandStopAudioLoop().m_LoopName, "#none");
    EXPECT_EQ(CommandStopNoise().m_NoiseName, "#none");
    EXPECT_EQ(CommandSpeak().m_Name, "CommandSpeak");
}

TEST(CommandSoundReading, LongLinesAreCutTo255Characters) {
    std::string const text(300, 'w');
    // The prefix "Command Speak: " has 15 characters, so the full line would have 315. Cut to 255,
    // it keeps the prefix and the first 240 of the 300 letters.
    CommandSpeak const speak(text, 1.0f, 0.0f, 1330, 10.0f, 0.5f, 2);
    std::string const line = speak.ToString();
    EXPECT_EQ(line.size(), 255u);
    EXPECT_EQ(line, ("Command Speak: " + text).substr(0, 255));
}

// Sound and Speak wait on their voice like a Wait command: -1 while it plays,
// then the successor; asynchronous ones go on at once.
class CommandSoundWaiting : public ::testing::Test {
protected:
    // Passed to the fake engine as the number of polls for which a started voice reports that it
    // is still playing.
    static constexpr int PollsPerVoice = 3;
    std::vector<std::string> Calls() const { return service.engine->Calls(); }

    // GoogleTest builds a new fixture object for each test, so the recorded calls and voice
    // numbers start afresh every time.
    Tarvik::Test::SoundServiceFixture service{PollsPerVoice};
    DataTypes::RobotState state;
};

TEST_F(CommandSoundWaiting, SynchronousCommandsWaitUntilTheirVoiceHasFinished) {
    struct Case {
        char const* name;
        std::shared_ptr<LogicCommand> command;
        char const* call;
    };
    // The library entry is called "Beep" and its file beep.wav, so finding it as "BEEP" shows that
    // the case of the name does not matter.
    auto sound = std::make_shared<CommandSound>("BEEP", 0.5f, 0.25f);
    auto speak = std::make_shared<CommandSpeak>("hello", 0.75f, -0.5f, 900, 5.0f, 0.25f, 4);
    Case const cases[] = {
        {"sound", sound, "Play beep.wav 0.5 0.25"},
        {"speak", speak, "Speak hello f=900 s=5 d=0.25 w=4 0.75 -0.5"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        c.command->m_Successor[0] = 7;
        // Both cases share one engine, so the number of calls is measured against this snapshot
        // and not against zero.
        auto const before = Calls();
        int cycles = 0;
        int result = ResultSameCommand;
        // With three polls per voice, the first three calls return ResultSameCommand and the
        // fourth returns 7, which leaves cycles at 3. The bound of 100 turns a voice that never
        // ends into a failed expectation instead of a hanging test.
        while ((result = c.command->EvaluateLogic(4, &state)) == ResultSameCommand && cycles < 100) {
            ++cycles;
        }
        EXPECT_EQ(result, 7);
        EXPECT_EQ(cycles, PollsPerVoice);
        auto const calls = Calls();
        // Exactly one request may have been added: waiting must poll the voice already started and
        // not start another. The assertion stops the test here, before back() could be called on
        // an empty list.
        ASSERT_EQ(calls.size(), before.size() + 1);
        EXPECT_EQ(calls.back(), c.call);

        // The next pass through the command starts the sound anew.
        EXPECT_EQ(c.command->EvaluateLogic(4, &state), ResultSameCommand);
        EXPECT_EQ(Calls().size(), before.size() + 2);
    }
}

TEST_F(CommandSoundWaiting, AsynchronousCommandsGoOnWhileTheVoicePlays) {
    auto sound = std::make_shared<CommandSound>("beep", 1.0f, 0.0f);
    auto speak = std::make_shared<CommandSpeak>("hi", 1.0f, 0.0f, 1330, 10.0f, 0.5f, 2);
    sound->SetAsync(true);
    speak->SetAsync(true);
    // The casts give both list entries the same type, without which the range of the loop could
    // not be deduced.
    for (LogicCommand* command : {static_cast<LogicCommand*>(sound.get()), static_cast<LogicCommand*>(speak.get())}) {
        command->m_Successor[0] = 3;
        EXPECT_EQ(command->EvaluateLogic(4, &state), 3);
    }
    // The sound still has polls left although its command has already returned the successor, so
    // the command did not wait for the end.
    EXPECT_FALSE(sound->m_Handle.HasFinishedPlaying());
    EXPECT_EQ(Calls().size(), 2u);
}

TEST_F(CommandSoundWaiting, SilentRequestsGoOnInTheFirstCycle) {
    // The setup is stored as a function because it has to run after the case's own
    // SoundServiceFixture is built. That constructor installs an engine, which would undo an
    // earlier SetEngine(nullptr).
    struct Case {
        char const* name;
        std::function<void()> setup;
        std::shared_ptr<LogicCommand> command;
    };
    Case const cases[] = {
        {"muted sound", [] { PkgSound::SoundSingleton::SetMute(true); },
         std::make_shared<CommandSound>("beep", 1.0f, 0.0f)},
        {"muted speech", [] { PkgSound::SoundSingleton::SetMute(true); },
         std::make_shared<CommandSpeak>("hi", 1.0f, 0.0f, 1330, 10.0f, 0.5f, 2)},
        {"empty name", [] {}, std::make_shared<CommandSound>()},
        {"unknown name", [] {}, std::make_shared<CommandSound>("fanfare", 1.0f, 0.0f)},
        {"no audio device", [] { PkgSound::SoundSingleton::SetEngine(nullptr); },
         std::make_shared<CommandSpeak>("hi", 1.0f, 0.0f, 1330, 10.0f, 0.5f, 2)},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // Replaces the engine of the test's service member for this pass. Its destructor removes
        // the engine and lifts the mute again, so the setting of one case does not reach the next.
        Tarvik::Test::SoundServiceFixture silent;
        c.setup();
        c.command->m_Successor[0] = 12;
        EXPECT_EQ(c.command->EvaluateLogic(4, &state), 12);
        // The fixture holds its own pointer to the engine, so the list can still be read in the
        // case that has detached it from the service.
        EXPECT_TRUE(silent.engine->Calls().empty());
    }
}

TEST_F(CommandSoundWaiting, AStoppedProgramDoesNotStartTheSoundAgain) {
    CommandSound command("beep", 1.0f, 0.0f);
    command.m_Successor[0] = 1;
    // Starts the voice and leaves the command waiting, which is the state in which the program
    // gets stopped.
    EXPECT_EQ(command.EvaluateLogic(4, &state), ResultSameCommand);
    command.Init(); // the program was stopped and is started afresh
    int result = ResultSameCommand;
    // Runs until the command goes on, again with a bound so that a command stuck on its old voice
    // fails the test.
    for (int cycle = 0; cycle < 100 && result == ResultSameCommand; ++cycle) {
        result = command.EvaluateLogic(4, &state);
    }
    EXPECT_EQ(result, 1);
    // The single entry is the request made before Init; the fresh start has added no second one.
    EXPECT_EQ(Calls().size(), 1u);
}

} // namespace
} // namespace Tarvik::Programs
