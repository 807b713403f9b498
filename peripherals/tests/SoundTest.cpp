/*
 * Tests how the sound library reads, repairs and rewrites audio.xml and how it turns requests into
 * engine calls. Load writes the file, installs a RecordingEngine and sets the root path, which
 * makes the library read the file. From then on each engine call becomes a line of text, and the
 * tests compare those lines, the captured log and the rewritten file with what they expect. The
 * library's state is static and outlives a test, so the fixture's destructor, or the thread test
 * itself, resets it. The engine is first initialised by a request that needs it, not by loading.
 */
#include "peripherals/SoundSingleton.h"

#include "foundation/Filesystem.h"
#include "testsupport/KillDuringSave.h"
#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using PkgSound::SoundSingleton;

// A file that cannot be opened reads as an empty string.
std::string ReadFile(std::filesystem::path const& file) {
    std::ifstream in(file);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Records every engine call as one line; voices play until stopped.
class RecordingEngine : public PkgSound::SoundEngine {
public:
    // With false, Init reports failure, which stands for a machine without a usable sound device.
    explicit RecordingEngine(bool starts = true) : m_Starts(starts) {}

    bool Init() override {
        std::lock_guard lock(m_Mutex);
        // Failed attempts count too, so a test can prove that a failed start is not repeated.
        ++initCalls;
        return m_Starts;
    }
    unsigned PlayWave(PkgSound::WaveFile const& wave, float volume, float pan) override {
        return Start("Wave " + wave.GetPath().string() + Values({volume, pan}));
    }
    unsigned PlayLoop(PkgSound::AudioLoop const& loop, float volume, float pan) override {
        return Start("Loop " + loop.GetFilename() + Values({volume, pan}));
    }
    unsigned PlayNoise(PkgSound::Noise const& noise, float volume, float pan) override {
        // Only the tenth octave scale is recorded, cut to an integer. "#blue" and "#pink" both
        // give "Noise 1", so these lines do not tell such noises apart.
        return Start("Noise " + std::to_string(static_cast<int>(noise.GetScale()[9])) + Values({volume, pan}));
    }
    unsigned Speak(PkgSound::SpeechText const& speech, float volume, float pan) override {
        return Start("Speak " + speech.GetText() + Values({volume, pan}));
    }
    bool IsValidVoice(unsigned voice) const override {
        std::lock_guard lock(m_Mutex);
        // Voice 0 and numbers never handed out are not valid.
        return voice < m_Playing.size() && m_Playing[voice];
    }
    void Stop(unsigned voice) override { Record("Stop " + std::to_string(voice), voice); }
    // Recorded for any voice number and without touching the playing state, so a call for a dead
    // voice would show up in the list.
    void SetOptions(unsigned voice, float volume, float pan, float speed) override {
        std::lock_guard lock(m_Mutex);
        calls.push_back("Options " + std::to_string(voice) + Values({volume, pan, speed}));
    }
    void StopAll() override {
        std::lock_guard lock(m_Mutex);
        // Keeps the length and clears the flags, so old voice numbers stay invalid and are not
        // given out again.
        m_Playing.assign(m_Playing.size(), false);
        calls.push_back("StopAll");
    }
    unsigned ActiveVoiceCount() const override {
        std::lock_guard lock(m_Mutex);
        return static_cast<unsigned>(std::count(m_Playing.begin(), m_Playing.end(), true));
    }

    // Returns a copy made under the lock, so the caller can look through it while other threads go
    // on recording.
    std::vector<std::string> Calls() {
        std::lock_guard lock(m_Mutex);
        return calls;
    }
    int InitCalls() {
        std::lock_guard lock(m_Mutex);
        return initCalls;
    }

private:
    // Puts a blank before each value and uses the stream's short form: 0.5 and -1 become " 0.5
    // -1". The expected lines in the tests rely on this.
    static std::string Values(std::initializer_list<float> values) {
        std::ostringstream text;
        for (float value : values) {
            text << " " << value;
        }
        return text.str();
    }
    unsigned Start(std::string const& line) {
        std::lock_guard lock(m_Mutex);
        calls.push_back(line);
        // Fills index 0 with a dead entry first, so the first voice is 1 and the next 2. The
        // numbers in the expected "Stop" and "Options" lines follow from this.
        if (m_Playing.empty()) {
            m_Playing.push_back(false);
        }
        m_Playing.push_back(true);
        return static_cast<unsigned>(m_Playing.size() - 1);
    }
    void Record(std::string const& line, unsigned voice) {
        std::lock_guard lock(m_Mutex);
        calls.push_back(line);
        if (voice < m_Playing.size()) {
            m_Playing[voice] = false;
        }
    }

    bool const m_Starts;
    // Guards the voice flags, the call list and the counter, since requests may come from several
    // threads. It is mutable because the const queries lock it too.
    mutable std::mutex m_Mutex;
    // Indexed by voice number; true while the voice plays. It only grows.
    std::vector<bool> m_Playing;
    std::vector<std::string> calls;
    int initCalls{0};
};

// A data root with the given library file (none when empty) and the engine.
class SoundLibrary : public ::testing::Test {
protected:
    // Empty text writes no file. Otherwise the temporary stream closes at the end of its
    // statement, so the library reads a complete file in SetRootPath.
    void Load(std::string const& xml, bool engineStarts = true) {
        if (!xml.empty()) {
            std::ofstream(dir / "audio.xml") << xml;
        }
        engine = std::make_shared<RecordingEngine>(engineStarts);
        // The fixture keeps its own reference, so the recorded calls can still be read whatever
        // the library does with its own.
        SoundSingleton::SetEngine(engine);
        SoundSingleton::SetRootPath(dir.Path());
    }
    // Runs even when a failed ASSERT leaves the test early. SetMute writes audio.xml, so it comes
    // while the root path still points to the temporary folder, which as a member outlives this
    // body.
    ~SoundLibrary() override {
        SoundSingleton::SetEngine(nullptr);
        SoundSingleton::SetMute(false);
        SoundSingleton::SetRootPath({});
    }
    std::string Written() { return ReadFile(dir / "audio.xml"); }

    Tarvik::Test::TempDir dir;
    std::shared_ptr<RecordingEngine> engine;
};

TEST_F(SoundLibrary, IsReadNormalisedAndWrittenBackInItsCanonicalForm) {
    Tarvik::Test::LogCapture logs;
    Load("<Audio>"
         "<WaveFile Name=\"Beep One\" Filename=\"b1.wav\"/><WaveFile Name=\"beep_one\" Filename=\"b2.wav\"/>"
         "<WaveFile Filename=\"nameless.wav\"/>"
         "<AudioLoop Name=\"Hum\" Filename=\"hum.ogg\"/><AudioLoop Name=\"Idle\" Filename=\"idle.wav\" "
         "LoopPoint=\"0.25\"/>"
         "<Noise Name=\"Wind\" Octaves=\"1,0.5\"/><Noise Name=\"#white\" Octaves=\"9,9\"/>"
         "</Audio>");
    EXPECT_FALSE(SoundSingleton::IsMute());
    EXPECT_EQ(SoundSingleton::EnumerateWaves(), (std::vector<std::string>{"#none", "beep_one"}));
    // "Beep One" and "beep_one" become the same name, and the first entry wins: b1.wav stays and
    // b2.wav is dropped.
    EXPECT_EQ(SoundSingleton::GetWave("BEEP ONE")->GetFilename(), "b1.wav");
    EXPECT_EQ(SoundSingleton::EnumerateLoops(), (std::vector<std::string>{"#none", "hum", "idle"}));
    // The four names with "#" after "#none" are built in. The file's own "#white" neither adds a
    // second entry nor appears in the rewritten file.
    EXPECT_EQ(SoundSingleton::EnumerateNoises(),
              (std::vector<std::string>{"#none", "#blue", "#brown", "#pink", "#white", "wind"}));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not load WaveFile: attribute Name not found"));
    // Missing octaves are filled up with zeros to ten values.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "  Noise: Name = \"wind\", Octaves = [1,0.5,0,0,0,0,0,0,0,0]"));
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "  AudioLoop: Name = \"idle\", Filename = idle.wav, LoopPoint = 0.25"));

    // Stored names are the normalised ones, a missing LoopPoint is written as 0, and the nameless,
    // duplicate and built-in entries are gone.
    std::string const expected = "<?xml version=\"1.0\" standalone=\"yes\"?>\n"
                                 "<Audio Mute=\"false\">\n"
                                 "    <WaveFile Name=\"beep_one\" Filename=\"b1.wav\"/>\n"
                                 "    <AudioLoop Name=\"hum\" Filename=\"hum.ogg\" LoopPoint=\"0\"/>\n"
                                 "    <AudioLoop Name=\"idle\" Filename=\"idle.wav\" LoopPoint=\"0.25\"/>\n"
                                 "    <Noise Name=\"wind\" Octaves=\"1,0.5,0,0,0,0,0,0,0,0\"/>\n"
                                 "</Audio>\n";
    EXPECT_EQ(Written(), expected);
    // Saving goes through a temporary file beside the target, which must not remain afterwards.
    EXPECT_FALSE(std::filesystem::exists(Filesystem::AtomicTemporaryOf(dir / "audio.xml")));

    // The canonical form reads back to itself.
    SoundSingleton::SetRootPath(dir.Path());
    // Loading writes the file as well, so without a stable form it would change at each start.
    EXPECT_EQ(Written(), expected);
}

TEST_F(SoundLibrary, AFileThatCannotBeReadIsLeftUntouchedUntilAWriteKeepsItBeside) {
    struct Case {
        char const* content;
        char const* message;
    };
    // The first text breaks off and does not parse; the second is well-formed XML but has the
    // wrong root element. Both must end in the same empty defaults.
    Case const cases[] = {
        {"<Audio Mute=\"true\"><WaveFile", "Could not read audio configuration file correctly! Resetting audio "
                                           "configuration!"},
        {"<Sounds><WaveFile Name=\"a\" Filename=\"a.wav\"/></Sounds>",
         "SoundSingleton: Audio tag not found in audio configuration file!"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.content);
        Tarvik::Test::LogCapture logs;
        // Each round uses the same folder: the file is overwritten and a fresh engine installed.
        Load(c.content);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.message));
        // Loading writes back a good file but not a damaged one, so the user's content is not lost
        // by merely starting.
        EXPECT_EQ(Written(), c.content);
        EXPECT_EQ(SoundSingleton::EnumerateWaves(), std::vector<std::string>{"#none"});
        // The first text says Mute="true" before it breaks off. The flag stays false, so nothing
        // is taken over from a half-read file.
        EXPECT_FALSE(SoundSingleton::IsMute());

        // The first write keeps the damaged file beside the new one.
        SoundSingleton::SetMute(true);
        std::vector<std::filesystem::path> kept;
        for (auto const& entry : std::filesystem::directory_iterator(dir.Path())) {
            // Looking for the prefix at position 0 only is a starts-with test. The rest of the
            // name varies, so it is not compared.
            if (entry.path().filename().string().rfind("audio.xml.damaged-", 0) == 0) {
                kept.push_back(entry.path());
            }
        }
        // Must stop the test on failure, because front() on an empty vector is undefined.
        ASSERT_EQ(kept.size(), 1u);
        EXPECT_EQ(ReadFile(kept.front()), c.content);
        EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SoundSingleton: the damaged audio configuration " +
                                                      (dir / "audio.xml").string() + " is kept as " +
                                                      kept.front().string()));
        EXPECT_NE(Written().find("<Audio Mute=\"true\""), std::string::npos);
        SoundSingleton::SetMute(false);
        // The second write meets an intact audio.xml and must leave the kept copy as it was.
        EXPECT_EQ(ReadFile(kept.front()), c.content);
        // The next round expects exactly one kept file, so this one has to go.
        std::filesystem::remove(kept.front());
    }
}

TEST_F(SoundLibrary, AMissingFileIsCreatedAndTheMuteFlagSurvivesARestart) {
    Tarvik::Test::LogCapture logs;
    Load("");
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "Audio configuration file not found - resetting audio configuration!"));
    // The defaults are written during loading, before any setting is changed.
    EXPECT_NE(Written().find("<Audio Mute=\"false\""), std::string::npos);

    SoundSingleton::SetMute(true);
    EXPECT_NE(Written().find("<Audio Mute=\"true\""), std::string::npos);
    SoundSingleton::SetMute(false);
    // The library holds false at this point, so the true found after reading again can only come
    // from the file. Setting the root path again plays the part of a restart.
    std::ofstream(dir / "audio.xml") << "<Audio Mute=\"true\"/>";
    SoundSingleton::SetRootPath(dir.Path());
    EXPECT_TRUE(SoundSingleton::IsMute());
}

class SoundLibraryKill : public SoundLibrary {};

// The rewrite of the sound settings killed at moments spread over its whole
// run leaves audio.xml byte for byte old or new. It is read by its exact
// name, so an "audio.xml.tarvik_tmp" left behind is never read.
TEST_F(SoundLibraryKill, KilledRewriteLeavesTheOldOrTheNewFile) {
    std::string library = "<Audio Mute=\"false\">";
    // 300 entries make the file longer to write, which gives a kill more room to land in the
    // middle.
    for (int i = 0; i < 300; ++i) {
        library += "<WaveFile Name=\"beep" + std::to_string(i) + "\" Filename=\"beep" + std::to_string(i) + ".wav\"/>";
    }
    library += "</Audio>";
    Load(library);
    // The save below sets the flag to true. Starting from false makes the old and the new file
    // differ, so the two outcomes can be told apart.
    ASSERT_FALSE(SoundSingleton::IsMute());

    Tarvik::Test::KillDuringSaveSetup setup;
    setup.name = "audio.xml";
    setup.folder = dir.Path();
    setup.save = [] { SoundSingleton::SetMute(true); };
    // An interrupted save may leave its temporary file. Only that one is accepted as a leftover.
    setup.leftoverIgnored = [](std::filesystem::path const& relative) {
        return Tarvik::Test::IsTemporaryOf(relative, "audio.xml");
    };
    TARVIK_EXPECT_SAVE_SURVIVES_KILLS(setup);
}

TEST_F(SoundLibrary, PlayResolvesNamesAndLogsWhatItPlays) {
    Load("<Audio><WaveFile Name=\"Welcome To Pemrose\" Filename=\"welcome.wav\"/></Audio>");
    Tarvik::Test::LogCapture logs;
    EXPECT_FALSE(SoundSingleton::Play("#none", 1.0f, 0.0f).IsValid());
    EXPECT_TRUE(logs.Fetch().empty());

    // The name is normalised for the lookup only. The log shows volume in percent, 0.5 as 50,
    // while the engine gets 0.5 itself; pan is the same in both.
    PkgSound::SoundHandle const handle = SoundSingleton::Play("WELCOME to pemrose", 0.5f, -0.25f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Playing welcome.wav with volume 50, pan -0.25."));
    // Initialisation happens with this first real request. "#none" before it logged nothing and so
    // did not start the engine.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SoLoud: initialized"));
    EXPECT_EQ(engine->Calls(), std::vector<std::string>{"Wave " + (dir / "Audio" / "welcome.wav").string() +
                                                        " 0.5 -0.25"});
    EXPECT_FALSE(handle.HasFinishedPlaying());
    EXPECT_TRUE(SoundSingleton::IsPlayingSounds());

    EXPECT_FALSE(SoundSingleton::Play("#NONE", 1.0f, 0.0f).IsValid());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SoundSingleton: Cannot play Sound. WaveFile #NONE is not defined!"));
    // GetWave throws for an unknown name, where Play logs an error and returns an invalid handle.
    EXPECT_THROW(SoundSingleton::GetWave("fanfare"), std::out_of_range);

    // Waveform 9 has no name of its own and is logged as UNKNOWN.
    PkgSound::SpeechText speech("Hello", 900, 4.0f, 0.25f, 9);
    SoundSingleton::Speak(speech, 1.0f, 0.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Speaking \"Hello\" at frequency 900, speed 4, declination 0.25, "
                                              "waveform UNKNOWN, volume 100, pan 0."));

    // Muting also stops what is already playing, so the handle from the earlier Play now counts as
    // finished.
    SoundSingleton::SetMute(true);
    EXPECT_TRUE(handle.HasFinishedPlaying());
    EXPECT_FALSE(SoundSingleton::IsPlayingSounds());
    PkgSound::SoundHandle const muted = SoundSingleton::Play("welcome to pemrose", 1.0f, 0.0f);
    EXPECT_FALSE(muted.IsValid());
    // An invalid handle reports itself finished, so code that waits for the end does not wait
    // forever on a muted sound.
    EXPECT_TRUE(muted.HasFinishedPlaying());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SoLoud: audio is muted."));
    EXPECT_EQ(engine->InitCalls(), 1);
}

TEST_F(SoundLibrary, LoopsAndNoisesRunByNameUntilStopped) {
    // Loops and noises have separate sets of names: both may be called "hum", and running one does
    // not make the other count as running.
    Load("<Audio><AudioLoop Name=\"Hum\" Filename=\"hum.wav\"/><Noise Name=\"hum\" Octaves=\"1\"/></Audio>");
    Tarvik::Test::LogCapture logs;
    SoundSingleton::PlayLoop("HUM", 0.5f, 0.0f, 2.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Looping hum with volume 50, pan 0."));
    logs.Clear();
    // The loop already runs as voice 1, so the call changes that voice through SetOptions and
    // starts no second one.
    SoundSingleton::PlayLoop("hum", 0.25f, -1.0f, 2.0f); // changes the running voice, logs nothing
    EXPECT_TRUE(logs.Fetch().empty());
    EXPECT_TRUE(SoundSingleton::IsLooping("Hum"));
    EXPECT_FALSE(SoundSingleton::IsNoiseLooping("hum"));

    SoundSingleton::PlayNoise("#Blue", 1.0f, 0.5f);
    // "#Blue" and "#blue" are the same noise, so this too becomes an option change, on voice 2 and
    // with speed 1.
    SoundSingleton::PlayNoise("#blue", 0.5f, 0.0f);
    EXPECT_TRUE(SoundSingleton::IsNoiseLooping("#blue"));
    // Playing an unknown name throws, while asking whether it runs simply gives false.
    EXPECT_THROW(SoundSingleton::PlayLoop("missing", 1.0f, 0.0f, 1.0f), std::out_of_range);
    EXPECT_THROW(SoundSingleton::PlayNoise("missing", 1.0f, 0.0f), std::out_of_range);
    EXPECT_FALSE(SoundSingleton::IsLooping("missing"));

    SoundSingleton::StopLoop("hum");
    SoundSingleton::StopNoise("#white"); // not running: nothing
    EXPECT_FALSE(SoundSingleton::IsLooping("hum"));
    // Seven valid requests give five lines: two starts, two option changes and one stop are
    // recorded, and StopNoise for an idle noise adds nothing.
    EXPECT_EQ(engine->Calls(), (std::vector<std::string>{"Loop hum.wav 0.5 0", "Options 1 0.25 -1 2",
                                                         "Noise 1 1 0.5", "Options 2 0.5 0 1", "Stop 1"}));
}

TEST_F(SoundLibrary, ALoopSilencedByMutingStartsAgainWhenPlayedAfterwards) {
    Load("<Audio><AudioLoop Name=\"hum\" Filename=\"hum.wav\"/></Audio>");
    SoundSingleton::PlayLoop("hum", 1.0f, 0.0f, 1.0f);
    SoundSingleton::PlayNoise("#pink", 1.0f, 0.0f);
    SoundSingleton::SetMute(true);
    SoundSingleton::PlayLoop("hum", 1.0f, 0.0f, 1.0f); // muted: nothing changes
    // The library still remembers the loop by name although its voice was stopped by muting.
    EXPECT_TRUE(SoundSingleton::IsLooping("hum"));
    SoundSingleton::SetMute(false);
    // The remembered voice is no longer valid, so the loop has to be started anew. Changing
    // options on the dead voice would leave it silent.
    SoundSingleton::PlayLoop("hum", 0.5f, 0.0f, 1.0f);
    SoundSingleton::PlayNoise("#pink", 0.5f, 0.0f);
    // Each sound shows two start lines and no "Options". The request made while muted left no
    // trace.
    EXPECT_EQ(engine->Calls(), (std::vector<std::string>{"Loop hum.wav 1 0", "Noise 1 1 0", "StopAll",
                                                         "Loop hum.wav 0.5 0", "Noise 1 0.5 0"}));
    EXPECT_TRUE(SoundSingleton::IsPlayingSounds());
}

TEST_F(SoundLibrary, AnEngineThatFailsIsTriedOnceAndEveryRequestWarns) {
    // The capture starts before Load, so the counts below also prove that loading logged no error
    // or warning.
    Tarvik::Test::LogCapture logs;
    Load("<Audio><WaveFile Name=\"beep\" Filename=\"beep.wav\"/><AudioLoop Name=\"hum\" Filename=\"h.wav\"/></Audio>",
         false);
    PkgSound::SpeechText speech("hi", 1330, 10.0f, 0.5f, 2);
    EXPECT_FALSE(SoundSingleton::Play("beep", 1.0f, 0.0f).IsValid());
    EXPECT_FALSE(SoundSingleton::Speak(speech, 1.0f, 0.0f).IsValid());
    SoundSingleton::PlayLoop("hum", 1.0f, 0.0f, 1.0f);
    SoundSingleton::PlayNoise("#white", 1.0f, 0.0f);
    // Four requests, one attempt: the failure is remembered and the device is not tried again.
    EXPECT_EQ(engine->InitCalls(), 1);
    EXPECT_EQ(logs.Count(LogLevel::ERROR), 1);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SoLoud: failed to initialize"));
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "SoLoud: device not initialized (TTS will remain mute)."));
    // One warning for each of Play, Speak, PlayLoop and PlayNoise.
    EXPECT_EQ(logs.Count(LogLevel::WARN), 4);
    // A loop that could not start is not noted as running.
    EXPECT_FALSE(SoundSingleton::IsLooping("hum"));
    EXPECT_FALSE(SoundSingleton::IsNoiseLooping("#white"));
    EXPECT_TRUE(engine->Calls().empty());
}

TEST_F(SoundLibrary, TheEngineSoundCrossFadesItsFourLoops) {
    Load("<Audio><WaveFile Name=\"stopengine\" Filename=\"stop.wav\"/>"
         "<AudioLoop Name=\"idle\" Filename=\"idle.wav\"/><AudioLoop Name=\"low\" Filename=\"low.wav\"/>"
         "<AudioLoop Name=\"medium\" Filename=\"medium.wav\"/><AudioLoop Name=\"high\" Filename=\"high.wav\"/></Audio>");
    // Each loop comes with the figure its speed is worked out from. At level 100 the high loop
    // runs at 1, and idle at 146.66 / 56.6, about 2.59.
    PkgSound::EngineSound sound("idle", 56.6f, "low", 71.42f, "medium", 90.0f, "high", 146.66f, "stopengine");
    sound.SetEngine(false, 0.0f); // not running: no stop sound
    EXPECT_TRUE(engine->Calls().empty());

    // All four loops start together, three of them at volume 0, so a later cross-fade only has to
    // change running voices.
    sound.SetEngine(true, 0.0f);
    EXPECT_EQ(sound.GetVolumes(), (std::array<float, 4>{1, 0, 0, 0}));
    EXPECT_EQ(engine->Calls(), (std::vector<std::string>{"Loop idle.wav 1 0", "Loop low.wav 0 0", "Loop medium.wav 0 0",
                                                         "Loop high.wav 0 0"}));
    // An unchanged level sends nothing to the engine; the list stays at four lines.
    sound.SetEngine(true, 0.0f);
    EXPECT_EQ(engine->Calls().size(), 4u);

    sound.SetEngine(true, 100.0f); // full level: only the high loop, at its own speed
    EXPECT_EQ(sound.GetVolumes(), (std::array<float, 4>{0, 0, 0, 1}));
    EXPECT_FLOAT_EQ(sound.GetSpeeds()[3], 1.0f);
    EXPECT_FLOAT_EQ(sound.GetSpeeds()[0], 146.66f / 56.6f);

    sound.SetEngine(false, 0.0f);
    auto const calls = engine->Calls();
    // Keeps end() - 5 within the vector. Only the tail is compared, because the option changes
    // before it are not what is tested here.
    ASSERT_GE(calls.size(), 5u);
    // The loops stop in reverse order of their start, voices 4 to 1, before the stop sound plays.
    EXPECT_EQ(std::vector<std::string>(calls.end() - 5, calls.end()),
              (std::vector<std::string>{"Stop 4", "Stop 3", "Stop 2", "Stop 1",
                                        "Wave " + (dir / "Audio" / "stop.wav").string() + " 1 0"}));
    EXPECT_FALSE(sound.IsRunning());
}

// Four threads send their first requests at nearly the same time. Initialising the engine and
// starting the noise must each happen once, however the calls interleave.
TEST(SoundThreads, TheEngineIsStartedOnceWhenTheFirstRequestsComeTogether) {
    Tarvik::Test::TempDir dir;
    std::ofstream(dir / "audio.xml") << "<Audio><WaveFile Name=\"beep\" Filename=\"beep.wav\"/></Audio>";
    auto engine = std::make_shared<RecordingEngine>();
    SoundSingleton::SetEngine(engine);
    SoundSingleton::SetRootPath(dir.Path());
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) {
        threads.emplace_back([] {
            for (int n = 0; n < 20; ++n) {
                SoundSingleton::Play("beep", 1.0f, 0.0f);
                SoundSingleton::PlayNoise("#white", 0.5f, 0.0f);
                (void)SoundSingleton::IsNoiseLooping("#white");
                (void)SoundSingleton::EnumerateWaves();
            }
        });
    }
    // All threads must have ended before the totals are read, and before the engine is taken away.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(engine->InitCalls(), 1);
    // 4 threads times 20 rounds give 80 waves. Of the 80 noise requests the first starts the voice
    // and the other 79 only change its options, 160 lines in all.
    EXPECT_EQ(engine->Calls().size(), 80u + 1u + 79u);
    SoundSingleton::SetEngine(nullptr);
    SoundSingleton::SetRootPath({});
}

} // namespace
} // namespace Tarvik
