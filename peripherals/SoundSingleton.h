#pragma once
// The process-wide owner of audio output. Sounds are named in the sound
// library file "audio.xml" below the data root. This build has no audio
// engine of its own: a play request is checked and logged, and it is heard
// only when an engine has been attached with SetEngine.

#include <atomic>
#include <filesystem>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Tarvik::PkgSound {

// A sound file named in the library.
class WaveFile {
public:
    explicit WaveFile(std::string filename) : m_Filename(std::move(filename)) {}
    std::string const& GetFilename() const { return m_Filename; }

private:
    std::string m_Filename;
};

// One text for the speech synthesiser with its voice.
class SpeechText {
public:
    SpeechText() = default;
    // waveform: 0 saw, 1 triangle, 2 sine, 3 square, 4 pulse, 5 noise, 6 warble.
    SpeechText(std::string const& text, unsigned frequency, float speed, float declination, unsigned waveform)
        : m_Text(text), m_Frequency(frequency), m_Speed(speed), m_Declination(declination), m_WaveForm(waveform) {}

    std::string const& GetText() const { return m_Text; }
    unsigned GetFrequency() const { return m_Frequency; }
    float GetSpeed() const { return m_Speed; }
    float GetDeclination() const { return m_Declination; }
    unsigned GetWaveForm() const { return m_WaveForm; }
    void SetText(std::string const& text) { m_Text = text; }
    void SetFrequency(unsigned frequency) { m_Frequency = frequency; }
    void SetSpeed(float speed) { m_Speed = speed; }
    void SetDeclination(float declination) { m_Declination = declination; }
    void SetWaveForm(unsigned waveform) { m_WaveForm = waveform; }

private:
    std::string m_Text;
    unsigned m_Frequency{1330}; // Hz, base frequency
    float m_Speed{10.0f};
    float m_Declination{0.5f};
    unsigned m_WaveForm{2}; // sine
};

// What plays the sounds. Voices are numbered by the engine; every call may
// come from any thread.
class SoundEngine {
public:
    virtual ~SoundEngine() = default;
    // Starts the file once and returns its voice.
    virtual unsigned Play(std::filesystem::path const& file, float volume, float pan) = 0;
    virtual unsigned Speak(SpeechText const& speech, float volume, float pan) = 0;
    virtual bool IsPlaying(unsigned voice) const = 0;
    // Starts the loop, or changes volume and speed of the running loop.
    virtual void PlayLoop(std::string const& name, float volume, float pan, float speed) = 0;
    virtual void StopLoop(std::string const& name) = 0;
    virtual void PlayNoise(std::string const& name, float volume, float pan) = 0;
    virtual void StopNoise(std::string const& name) = 0;
};

// A handle of a started voice; an empty handle refers to no voice.
class SoundHandle {
public:
    SoundHandle() = default;
    SoundHandle(std::weak_ptr<SoundEngine const> engine, unsigned voice)
        : m_Engine(std::move(engine)), m_Valid(true), m_Voice(voice) {}

    bool IsValid() const { return m_Valid; }
    // True for an empty handle, and when the voice's engine is gone or no
    // longer plays the voice.
    bool HasFinishedPlaying() const {
        if (!m_Valid) {
            return true;
        }
        auto const engine = m_Engine.lock();
        return engine == nullptr || !engine->IsPlaying(m_Voice);
    }

private:
    std::weak_ptr<SoundEngine const> m_Engine;
    bool m_Valid{false};
    unsigned m_Voice{0};
};

class SoundSingleton {
public:
    static constexpr char const* m_NoSound = "#none";

    // Sets the data root and reads the names of the library's wave files.
    static void SetRootPath(std::filesystem::path const& root);
    static std::filesystem::path GetRootPath();
    // The folder in which sound files are looked up.
    static std::filesystem::path GetAudioPath();

    // Plays the named wave once (volume 1.0 is 100 %, pan -1 left to 1 right).
    // "#none" plays nothing; an undefined name logs an error.
    static SoundHandle Play(std::string const& name, float volume, float pan);
    // Speaks the text with its voice.
    static SoundHandle Speak(SpeechText& speech, float volume, float pan);
    // Starts the named loop (speed 1.0 is the normal speed), or changes volume
    // and speed of the running one.
    static void PlayLoop(std::string const& name, float volume, float pan, float speed);
    // Starts the named noise: "#white", "#pink", "#brown", "#blue" or a
    // configured one.
    static void PlayNoise(std::string const& name, float volume, float pan);
    // Stop a running loop or noise; other names change nothing.
    static void StopLoop(std::string const& name);
    static void StopNoise(std::string const& name);
    // The name of the empty entry of each list, "#none".
    static std::string EmptyWave() { return m_NoSound; }
    static std::string EmptyLoop() { return m_NoSound; }
    static std::string EmptyNoise() { return m_NoSound; }

    // Attaches the engine that plays the sounds; null detaches it.
    static void SetEngine(std::shared_ptr<SoundEngine> engine);

    static bool IsMute();
    static void SetMute(bool mute);
    // "#none", then the wave names in ascending order.
    static std::vector<std::string> EnumerateWaves();
    // "#none"; this build reads no loop definitions yet.
    static std::vector<std::string> EnumerateLoops();
    // "#none", then the built-in noises "#white", "#pink", "#brown", "#blue".
    static std::vector<std::string> EnumerateNoises();
    // Blanks become "_", letters lower case.
    static std::string NormalizeName(std::string const& name);

    static SoundSingleton m_Instance;

private:
    void ReadFromStorage();
    std::shared_ptr<WaveFile> FindWave(std::string const& name) const;
    std::shared_ptr<SoundEngine> Engine() const;

    std::filesystem::path m_RootPath;
    std::map<std::string, std::shared_ptr<WaveFile>> m_Waves;
    mutable std::shared_mutex m_LibraryMutex;
    std::atomic<bool> m_Mute{false};
    std::shared_ptr<SoundEngine> m_Engine; // guarded by m_LibraryMutex
};

} // namespace Tarvik::PkgSound
