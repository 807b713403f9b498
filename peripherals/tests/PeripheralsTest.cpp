#include "peripherals/Display4DS.h"
#include "peripherals/Joystick.h"
#include "peripherals/MqttClient.h"
#include "peripherals/SoundSingleton.h"

#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <tinyxml2.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;

TEST(MqttClient, ClientIdsWithWildcardsAreRefusedAndLongOnesTruncated) {
    Tarvik::Test::LogCapture logs;
    Cloud::MqttClient client(nullptr);
    EXPECT_EQ(client.GetClientId(), "");
    client.SetClientId("robot-7");
    EXPECT_EQ(client.GetClientId(), "robot-7");
    client.SetClientId("robot/7");
    EXPECT_EQ(client.GetClientId(), "");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "MQTT Client: Could not set client ID 'robot/7', invalid character"));
    client.SetClientId("abcdefghijklmnopqrstuvwxyz");
    EXPECT_EQ(client.GetClientId(), "abcdefghijklmnopqrstuvw");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "MQTT Client: Could not set client ID 'abcdefghijklmnopqrstuvwxyz', too "
                                              "long, will be truncated"));
}

TEST(MqttClient, CredentialsAreKeptAsStoredAndAnnounced) {
    Cloud::MqttClient client(nullptr);
    int announced = 0;
    client.infoChangedHook = [&] { ++announced; };
    client.SetEncryptedCredentials("q2lC0fE=");
    EXPECT_EQ(client.GetEncryptedCredentials(), "q2lC0fE=");
    EXPECT_TRUE(client.AreCredentialsSet());
    EXPECT_EQ(announced, 1);
    client.SetEnabled(true);
    EXPECT_TRUE(client.IsEnabled());
    EXPECT_FALSE(client.IsConnected());
}

TEST(SoundSingleton, NamesAreLookedUpNormalisedAndNoneIsSilent) {
    Tarvik::Test::TempDir dir;
    std::ofstream(dir / "audio.xml") << "<Audio Mute=\"false\">"
                                        "<WaveFile Name=\"Welcome To Pemrose\" Filename=\"welcome.wav\"/>"
                                        "<WaveFile Name=\"broken\"/></Audio>";
    PkgSound::SoundSingleton::SetRootPath(dir.Path());
    EXPECT_EQ(PkgSound::SoundSingleton::GetAudioPath(), dir / "Audio");
    EXPECT_EQ(PkgSound::SoundSingleton::EnumerateWaves(), (std::vector<std::string>{"#none", "welcome_to_pemrose"}));

    Tarvik::Test::LogCapture logs;
    PkgSound::SoundSingleton::Play("#none", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Fetch().empty());
    PkgSound::SoundSingleton::Play("WELCOME to pemrose", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Playing welcome.wav with volume 100, pan 0."));
    PkgSound::SoundSingleton::Play("#NONE", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SoundSingleton: Cannot play Sound. WaveFile #NONE is not defined!"));
    PkgSound::SoundSingleton::SetMute(true);
    PkgSound::SoundSingleton::Play("welcome_to_pemrose", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SoLoud: audio is muted."));
    PkgSound::SoundSingleton::SetMute(false);
}

// An engine whose voices play until they are released.
class HoldingEngine : public PkgSound::SoundEngine {
public:
    unsigned Play(std::filesystem::path const& file, float, float) override {
        played = file;
        return 1;
    }
    unsigned Speak(PkgSound::SpeechText const&, float, float) override { return 2; }
    bool IsPlaying(unsigned voice) const override { return voice <= playingUpTo; }
    void PlayLoop(std::string const& name, float, float, float) override { loops.push_back(name); }
    void StopLoop(std::string const&) override {}
    void PlayNoise(std::string const&, float, float) override {}
    void StopNoise(std::string const&) override {}

    std::filesystem::path played;
    unsigned playingUpTo{2};
    std::vector<std::string> loops;
};

TEST(SoundSingleton, HandlesFollowTheirVoiceWhileTheEngineLives) {
    Tarvik::Test::TempDir dir;
    std::ofstream(dir / "audio.xml") << "<Audio><WaveFile Name=\"beep\" Filename=\"beep.wav\"/></Audio>";
    PkgSound::SoundSingleton::SetRootPath(dir.Path());
    auto engine = std::make_shared<HoldingEngine>();
    PkgSound::SoundSingleton::SetEngine(engine);

    PkgSound::SoundHandle const sound = PkgSound::SoundSingleton::Play("Beep", 1.0f, 0.0f);
    EXPECT_EQ(engine->played, dir / "Audio" / "beep.wav");
    PkgSound::SpeechText speech("hello", 1330, 10.0f, 0.5f, 2);
    PkgSound::SoundHandle const speak = PkgSound::SoundSingleton::Speak(speech, 1.0f, 0.0f);
    EXPECT_FALSE(sound.HasFinishedPlaying());
    EXPECT_FALSE(speak.HasFinishedPlaying());
    engine->playingUpTo = 1;
    EXPECT_TRUE(speak.HasFinishedPlaying());
    EXPECT_TRUE(PkgSound::SoundHandle().HasFinishedPlaying());

    PkgSound::SoundSingleton::PlayLoop("Engine Hum", 1.0f, 0.0f, 1.0f);
    PkgSound::SoundSingleton::PlayLoop(PkgSound::SoundSingleton::EmptyLoop(), 1.0f, 0.0f, 1.0f);
    EXPECT_EQ(engine->loops, std::vector<std::string>{"engine_hum"});

    // A voice of an engine that is gone has finished.
    PkgSound::SoundSingleton::SetEngine(nullptr);
    engine.reset();
    EXPECT_TRUE(sound.HasFinishedPlaying());
}

TEST(Display4DS, CommandIsTakenOnceAndJogValuesReset) {
    Display4DS display;
    display.Connect("");
    int code = 5;
    int argument = 1;
    float value = 1.0f;
    display.GetCommand(code, argument, value);
    EXPECT_EQ(code, 0);
    display.ResetJogValues();
    for (float jog : display.GetJogValues()) {
        EXPECT_FLOAT_EQ(jog, 0.0f);
    }
}

TEST(Joystick, ConfigurationIsResetAndReadAgain) {
    Tarvik::Test::LogCapture logs;
    PkgJoystick::Joystick joystick(10);
    tinyxml2::XMLDocument document;
    document.Parse("<JoypadCore><Config DOutChannel=\"3\" BiasPercent=\"12.5\" DebugTrace=\"true\"/></JoypadCore>");
    joystick.FromXml(document.FirstChildElement("JoypadCore"));
    EXPECT_EQ(joystick.type, "CSL-Wired");
    EXPECT_EQ(joystick.DOutChannel, 3);
    EXPECT_DOUBLE_EQ(joystick.BiasPercent, 12.5);
    EXPECT_TRUE(joystick.DebugTrace);

    tinyxml2::XMLDocument empty;
    empty.Parse("<JoypadCore/>");
    joystick.FromXml(empty.FirstChildElement("JoypadCore"));
    EXPECT_EQ(joystick.DOutChannel, 20);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Joystick: line \"Config\" not found in project file!"));
    EXPECT_FALSE(joystick.Connect("/dev/input/js0"));
    EXPECT_FLOAT_EQ(joystick.GetJogValues(0), 0.0f);
}

} // namespace
} // namespace Tarvik
