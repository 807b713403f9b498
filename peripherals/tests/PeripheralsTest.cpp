/*
 * Checks an MQTT client, the sound library, a serial display and a joystick with no device behind
 * any of them: a null pointer, a null engine, an empty port list and a refused connect take the
 * hardware's place. The tests feed settings in, then compare getters and captured log lines with
 * the expected text. SoundSingleton keeps its state in statics, so the sound test has to put mute
 * and root path back at its end.
 */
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
    client.deviceIdentity = [] { return std::string("12345678"); }; // 8 characters: no fallback ID
    // Starting from "x" makes the next call a real change, so the empty result cannot be just the
    // initial value.
    client.SetClientId("x");
    client.SetClientId("");
    EXPECT_EQ(client.GetClientId(), "");
    client.SetClientId("robot-7");
    EXPECT_EQ(client.GetClientId(), "robot-7");
    // A refused ID does not leave "robot-7" in force. It is replaced by the fallback, which is
    // empty while the device identifier has only 8 characters.
    client.SetClientId("robot/7");
    EXPECT_EQ(client.GetClientId(), "");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "MQTT Client: Could not set client ID 'robot/7', invalid character"));
    client.SetClientId("abcdefghijklmnopqrstuvwxyz");
    // 26 letters are cut to the first 23, so the ID ends at "w".
    EXPECT_EQ(client.GetClientId(), "abcdefghijklmnopqrstuvw");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "MQTT Client: Could not set client ID 'abcdefghijklmnopqrstuvwxyz', too "
                                              "long, will be truncated"));
    client.SetClientId("abcdefghijklmnopqrstuvw"); // exactly 23: unchanged, the current value
    EXPECT_EQ(client.GetClientId(), "abcdefghijklmnopqrstuvw");
    // A refused ID falls back to the first 8 characters of a longer device identifier.
    client.deviceIdentity = [] { return std::string("0123456789abcdef"); };
    // The plus sign is refused like the slash above, but now the identifier has 16 characters and
    // the fallback is not empty.
    client.SetClientId("a+b");
    EXPECT_EQ(client.GetClientId(), "01234567");
}

// The library's words for a failed connect become a reason the user can act
// on; the garbage broker's answer reaches the client as either of two words,
// by when the library reads it.
TEST(MqttClient, ConnectFailuresBecomeTheirReason) {
    struct Case {
        int code;
        char const* message;
        char const* tlsError;
        char const* reason;
    };
    // A non-empty TLS error wins over the library's message, as the last row shows. With a null
    // message the return code decides: 4 becomes a refusal, -1 a general text that quotes the
    // code.
    Case const cases[] = {
        {-1, "TCP connect timeout", "", "timed out, the broker did not answer in time (TCP connect timeout)"},
        {-1, "TCP connect completion failure", "",
         "protocol error, the broker closed the connection or answered with no MQTT (TCP connect completion failure)"},
        {-1, "socket error", "", "protocol error, the broker closed the connection or answered with no MQTT (socket error)"},
        {4, nullptr, "", "refused by the broker, bad user name or password (return code 4)"},
        {-1, nullptr, "", "the library's words (code -1)"},
        {-1, "TCP/TLS connect failure", "error:0A000086:SSL routines::certificate verify failed",
         "the broker's certificate was refused: error:0A000086:SSL routines::certificate verify failed"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.reason);
        EXPECT_EQ(Cloud::MqttClient::ConnectFailureReason(c.code, c.message, c.tlsError), c.reason);
    }
}

TEST(MqttClient, CredentialsAreKeptAsStoredAndAnnounced) {
    Cloud::MqttClient client(nullptr);
    int announced = 0;
    client.SetInfoChangedHook([&] { ++announced; });
    // The text goes in and comes out in its encrypted form; the setter does not decode it.
    client.SetEncryptedCredentials("q2lC0fE=");
    EXPECT_EQ(client.GetEncryptedCredentials(), "q2lC0fE=");
    EXPECT_TRUE(client.AreCredentialsSet());
    // One set gives one announcement. The count is read before SetEnabled, so it covers the
    // credentials alone.
    EXPECT_EQ(announced, 1);
    client.SetEnabled(true);
    EXPECT_TRUE(client.IsEnabled());
    // Enabled and connected are separate states: enabling does not by itself report a connection.
    EXPECT_FALSE(client.IsConnected());
}

TEST(SoundSingleton, NamesAreLookedUpNormalisedAndNoneIsSilent) {
    Tarvik::Test::TempDir dir;
    // The temporary stream is closed at the end of the statement, so the file is complete before
    // SetRootPath reads it. The entry without a Filename is dropped from the list checked below.
    std::ofstream(dir / "audio.xml") << "<Audio Mute=\"false\">"
                                        "<WaveFile Name=\"Welcome To Pemrose\" Filename=\"welcome.wav\"/>"
                                        "<WaveFile Name=\"broken\"/></Audio>";
    PkgSound::SoundSingleton::SetEngine(nullptr); // no device
    PkgSound::SoundSingleton::SetRootPath(dir.Path());
    // Sound files are looked up in the Audio folder below the root, while audio.xml lies in the
    // root itself.
    EXPECT_EQ(PkgSound::SoundSingleton::GetAudioPath(), dir / "Audio");
    // Names are stored in lower case with underscores for spaces, and "#none" is put in front.
    EXPECT_EQ(PkgSound::SoundSingleton::EnumerateWaves(), (std::vector<std::string>{"#none", "welcome_to_pemrose"}));

    // The capture starts after loading, so the messages of the load cannot disturb the check for
    // an empty log.
    Tarvik::Test::LogCapture logs;
    PkgSound::SoundSingleton::Play("#none", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Fetch().empty());
    PkgSound::SoundSingleton::Play("WELCOME to pemrose", 1.0f, 0.0f);
    // Even without an engine the name is resolved and the request logged. Volume appears in
    // percent: 1.0 becomes 100.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "Playing welcome.wav with volume 100, pan 0."));
    // "#none" is compared exactly as written. In capitals it is an ordinary unknown name, and the
    // error quotes it unchanged.
    PkgSound::SoundSingleton::Play("#NONE", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "SoundSingleton: Cannot play Sound. WaveFile #NONE is not defined!"));
    PkgSound::SoundSingleton::SetMute(true);
    PkgSound::SoundSingleton::Play("welcome_to_pemrose", 1.0f, 0.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "SoLoud: audio is muted."));
    PkgSound::SoundSingleton::SetMute(false);
    PkgSound::SoundSingleton::SetRootPath({});
}

TEST(Display4DS, CommandIsTakenOnceAndJogValuesReset) {
    Display4DS display;
    display.knownPorts.clear(); // no real serial device is tried
    display.Connect("");
    // Non-zero start values show that GetCommand overwrites the code with 0 when no command is
    // waiting.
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
    // The Config line names no type, so this is the default.
    EXPECT_EQ(joystick.type, "CSL-Wired");
    EXPECT_EQ(joystick.DOutChannel, 3);
    EXPECT_DOUBLE_EQ(joystick.BiasPercent, 12.5);
    EXPECT_TRUE(joystick.DebugTrace);

    tinyxml2::XMLDocument empty;
    empty.Parse("<JoypadCore/>");
    // Without a Config line the earlier 3 must not survive: the channel goes back to its default
    // of 20, and an error is logged.
    joystick.FromXml(empty.FirstChildElement("JoypadCore"));
    EXPECT_EQ(joystick.DOutChannel, 20);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Joystick: line \"Config\" not found in project file!"));
    // After a failed connect an axis still answers, with zero.
    EXPECT_FALSE(joystick.Connect("/dev/input/js0"));
    EXPECT_FLOAT_EQ(joystick.GetJogValues(0), 0.0f);
}

} // namespace
} // namespace Tarvik
