/*
 * Tests sound output at two depths: from SoundSingleton through the default engine to an ALSA
 * device that is really a file, and the mixer alone on buffers in memory. WriteTone produces the
 * input and Peak measures the raw floats that come out. The order matters in the first test: HOME
 * and the sound files must be in place before the first Play opens the device, and the engine must
 * be released before the output is read.
 */
#include "peripherals/SoundMixer.h"
#include "peripherals/SoundSingleton.h"

#include "testsupport/LogCapture.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <thread>

namespace Tarvik {
namespace {

using PkgSound::SoundSingleton;

// Writes the lowest byte first whatever the host's byte order: 44100 is 0xAC44, so two bytes come
// out as 44 AC.
void WriteLittle(std::ofstream& out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i) {
        out.put(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// A mono 16-bit WAV file of a sine tone.
void WriteTone(std::filesystem::path const& file, double frequency, double seconds, unsigned rate) {
    auto const frames = static_cast<std::uint32_t>(seconds * rate);
    std::ofstream out(file, std::ios::binary);
    out.write("RIFF", 4);
    // The RIFF size counts all that follows its own field: 36 header bytes plus 2 per frame. For
    // 0.2 s at 44100 Hz that is 8820 frames and 17676 bytes.
    WriteLittle(out, 36 + frames * 2, 4);
    out.write("WAVEfmt ", 8);
    WriteLittle(out, 16, 4);
    // Format 1 is uncompressed PCM; the 1 after it is the channel count.
    WriteLittle(out, 1, 2);
    WriteLittle(out, 1, 2);
    WriteLittle(out, rate, 4);
    // Bytes per second, then bytes per frame and bits per sample. With one 16-bit channel a frame
    // has 2 bytes.
    WriteLittle(out, rate * 2, 4);
    WriteLittle(out, 2, 2);
    WriteLittle(out, 16, 2);
    out.write("data", 4);
    WriteLittle(out, frames * 2, 4);
    for (std::uint32_t i = 0; i < frames; ++i) {
        // An amplitude of 12000 is about 0.37 of full scale, which leaves room above the 0.2 that
        // the output must reach.
        auto const sample = static_cast<std::int16_t>(12000 * std::sin(2 * M_PI * frequency * i / rate));
        WriteLittle(out, static_cast<std::uint16_t>(sample), 2);
    }
}

// Largest absolute sample of a raw float file, from `offset` floats on.
float Peak(std::filesystem::path const& file, std::size_t offset = 0) {
    std::ifstream in(file, std::ios::binary);
    std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    float peak = 0;
    // The offset counts floats, hence the factor 4. A partial float at the end is skipped, and an
    // offset past the end gives 0.
    for (std::size_t i = offset * 4; i + 4 <= bytes.size(); i += 4) {
        float value = 0;
        std::memcpy(&value, &bytes[i], 4);
        peak = std::max(peak, std::fabs(value));
    }
    return peak;
}

// Polls until the voice ends. The limit of 20 seconds turns a stalled device into a failed check
// instead of a hanging test.
bool WaitUntilFinished(PkgSound::SoundHandle const& handle) {
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!handle.HasFinishedPlaying()) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// The default engine writes through ALSA; a HOME whose .asoundrc sends the
// default device to a file stands in for a sound card.
TEST(SoundOutputThread, TheStartUpSoundAndSpeechReachTheDefaultDevice) {
    Tarvik::Test::TempDir home;
    std::filesystem::path const output = home / "out.raw";
    // The null slave discards the samples while the file plugin writes them to out.raw.
    std::ofstream(home / ".asoundrc") << "pcm.!default { type file slave.pcm \"null\" file \"" << output.string()
                                      << "\" format \"raw\" }\n";
    char const* oldHome = std::getenv("HOME");
    // The value is copied because setenv may invalidate the pointer that getenv returned.
    std::string const savedHome = oldHome != nullptr ? oldHome : "";
    // ALSA finds .asoundrc through HOME, so this has to come before the device is opened.
    setenv("HOME", home.Path().c_str(), 1);

    std::filesystem::create_directories(home / "Data" / "Audio");
    WriteTone(home / "Data" / "Audio" / "startup.wav", 440.0, 0.2, 44100);
    std::ofstream(home / "Data" / "audio.xml")
        << "<Audio><WaveFile Name=\"welcometopemrose\" Filename=\"startup.wav\"/></Audio>";
    SoundSingleton::SetEngine(SoundSingleton::MakeDefaultEngine());
    SoundSingleton::SetRootPath(home / "Data");

    Tarvik::Test::LogCapture logs;
    PkgSound::SoundHandle const sound = SoundSingleton::Play("welcometopemrose", 1.0f, 0.0f);
    ASSERT_TRUE(logs.Contains(Logging::LogLevel::INFO, "SoLoud: initialized"));
    ASSERT_TRUE(sound.IsValid());
    EXPECT_TRUE(WaitUntilFinished(sound));
    // Speech starts only after the tone has finished, which fixes their order in the output file.
    PkgSound::SpeechText speech("hello operator", 1330, 10.0f, 0.5f, 2);
    PkgSound::SoundHandle const spoken = SoundSingleton::Speak(speech, 1.0f, 0.0f);
    ASSERT_TRUE(spoken.IsValid());
    EXPECT_TRUE(WaitUntilFinished(spoken));
    SoundSingleton::SetEngine(nullptr); // drains and closes the device
    SoundSingleton::SetRootPath({});
    setenv("HOME", savedHome.c_str(), 1);

    // Tone first (0.2 s of stereo at 48 kHz), then speech after it.
    EXPECT_GT(Peak(output), 0.2f);
    // 24000 floats are 12000 stereo frames or 0.25 s, past the end of the 0.2 s tone, so this peak
    // has to come from later sound.
    EXPECT_GT(Peak(output, 2 * 48000 / 4), 0.01f);
    // The tone alone needs 4 bytes times 2 channels times 9600 frames, 76800 bytes.
    EXPECT_GE(std::filesystem::file_size(output), 4u * 2u * 48000u / 5u);
}

TEST(SoundMixer, MixesPansLoopsAndEndsVoices) {
    PkgSound::SoundMixer mixer;
    auto ramp = std::make_shared<PkgSound::SampleBuffer>();
    ramp->samples = {0.1f, 0.2f, 0.3f, 0.4f};
    ramp->rate = 48000;
    unsigned const once = mixer.AddSamples(ramp, 1.0f, -1.0f, false, 0.0f); // fully left
    // Six interleaved stereo frames, left at even and right at odd indices: two more than the ramp
    // has samples, so the voice ends inside this mix.
    std::vector<float> out(2 * 6);
    mixer.Mix(out.data(), 6);
    EXPECT_FALSE(mixer.IsValid(once));
    EXPECT_NEAR(out[0], 0.87f * 0.1f - 0.1f * 0.001f, 1e-5f); // 0.1 through the round-off
    EXPECT_NEAR(out[1], 0.0f, 1e-6f);
    EXPECT_EQ(out[8], 0.0f); // past the end: silence

    // The loop point is given in seconds; 2/48000 s is frame 2 at this rate.
    unsigned const loop = mixer.AddSamples(ramp, 1.0f, 0.0f, true, 2.0f / 48000.0f);
    mixer.SetOptions(loop, 1.0f, 1.0f, 2.0f); // fully right, double speed: frames 0, 2, 2(loop), ...
    mixer.Mix(out.data(), 4);
    EXPECT_TRUE(mixer.IsValid(loop));
    // The same element held about 0.087 after the first mix, so a zero shows that Mix replaces the
    // buffer's content and does not add to it.
    EXPECT_NEAR(out[0], 0.0f, 1e-6f);
    EXPECT_GT(out[1], 0.0f);
    EXPECT_NEAR(out[3], out[5], 1e-6f); // frame 2 again after looping back to the loop point

    unsigned const noise = mixer.AddNoise(PkgSound::Noise(PkgSound::Noise::Type::Pink).GetScale(), 0.5f, 0.0f);
    // Stopping the loop first leaves the noise as the only voice, both in the peak and in the
    // active count.
    mixer.Stop(loop);
    std::vector<float> noisy(2 * 1024);
    mixer.Mix(noisy.data(), 1024);
    float peak = 0;
    for (float value : noisy) {
        EXPECT_LE(std::fabs(value), 1.0f);
        peak = std::max(peak, std::fabs(value));
    }
    EXPECT_GT(peak, 0.01f);
    EXPECT_EQ(mixer.ActiveCount(), 1u);
    mixer.StopAll();
    // Noise has no end of its own; it stays valid until it is stopped.
    EXPECT_FALSE(mixer.IsValid(noise));
}

} // namespace
} // namespace Tarvik
