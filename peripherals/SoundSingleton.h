#pragma once
// The process-wide owner of audio output. Sounds, loops and noises are named
// in the sound library file "audio.xml" below the data root; the mute flag is
// kept there too. Output goes through a SoundEngine, started once by the
// first request that would be heard.

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

namespace Tarvik::PkgSound {

// A sound file named in the library, played once.
class WaveFile {
public:
    // `path` is the file in the audio folder; it is not checked here.
    WaveFile(std::string filename, std::filesystem::path path)
        : m_Filename(std::move(filename)), m_Path(std::move(path)) {}
    std::string const& GetFilename() const { return m_Filename; }
    std::filesystem::path const& GetPath() const { return m_Path; }

private:
    std::string m_Filename;
    std::filesystem::path m_Path;
};

// A sound file that repeats by itself, resuming at its loop point.
class AudioLoop {
public:
    AudioLoop(std::string filename, std::filesystem::path path, float loopPoint)
        : m_Filename(std::move(filename)), m_Path(std::move(path)), m_LoopPoint(loopPoint) {}
    std::string const& GetFilename() const { return m_Filename; }
    std::filesystem::path const& GetPath() const { return m_Path; }
    float GetLoopPoint() const { return m_LoopPoint; } // seconds

private:
    std::string m_Filename;
    std::filesystem::path m_Path;
    float m_LoopPoint;
};

// A looping noise made of ten octaves of held random values.
class Noise {
public:
    enum class Type { White, Pink, Brownish, Blueish };
    using Octaves = std::array<float, 10>;

    // The weights are kept and are the octave scale of the source.
    explicit Noise(Octaves const& octaves) : m_Octaves(octaves), m_Scale(octaves) {}
    // A built-in noise: the weights read as zeros, the source uses the type's scale.
    explicit Noise(Type type);

    Octaves const& GetOctaves() const { return m_Octaves; }
    // What the source plays: the weight of each octave, octave 0 changing every sample.
    Octaves const& GetScale() const { return m_Scale; }

private:
    Octaves m_Octaves{};
    Octaves m_Scale{};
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

// What plays the sounds. Voices are numbered by the engine (0 is never a
// voice); every call may come from any thread.
class SoundEngine {
public:
    virtual ~SoundEngine() = default;
    // Starts the output: 48000 frames per second, two channels. False when
    // there is no device.
    virtual bool Init() = 0;
    virtual void Deinit() {}
    virtual unsigned PlayWave(WaveFile const& wave, float volume, float pan) = 0;
    virtual unsigned PlayLoop(AudioLoop const& loop, float volume, float pan) = 0;
    virtual unsigned PlayNoise(Noise const& noise, float volume, float pan) = 0;
    virtual unsigned Speak(SpeechText const& speech, float volume, float pan) = 0;
    // True while the engine still knows the voice.
    virtual bool IsValidVoice(unsigned voice) const = 0;
    virtual void Stop(unsigned voice) = 0;
    virtual void SetOptions(unsigned voice, float volume, float pan, float speed) = 0;
    virtual void StopAll() = 0;
    virtual unsigned ActiveVoiceCount() const = 0;
};

// A handle of a started voice; an empty handle refers to no voice.
class SoundHandle {
public:
    SoundHandle() = default;
    explicit SoundHandle(unsigned voice) : m_Valid(true), m_Voice(voice) {}

    bool IsValid() const { return m_Valid; }
    unsigned GetVoice() const { return m_Voice; }
    // True for an empty handle, and when the engine no longer knows the voice.
    bool HasFinishedPlaying() const;
    void StopPlayback();
    // Relative speed (1.0 normal), volume (1.0 full) and pan (-1 left .. 1 right).
    void SetPlaybackOptions(float volume, float pan, float speed);

private:
    bool m_Valid{false};
    unsigned m_Voice{0};
};

// An engine noise made of four loops cross-faded by level.
class EngineSound {
public:
    EngineSound(std::string name0, float p0, std::string name1, float p1, std::string name2, float p2,
                std::string name3, float p3, std::string stopSound);

    // Switches the sound on at a level of 0..100 (or changes its level), or off.
    void SetEngine(bool on, float level);
    bool IsRunning() const;
    std::array<float, 4> GetVolumes() const;
    std::array<float, 4> GetSpeeds() const;

private:
    std::array<std::string, 4> m_Names;
    std::string m_StopSound;
    std::array<float, 4> m_Points;
    std::array<float, 4> m_Volumes{};
    bool m_Running{false};
    std::array<float, 4> m_Speeds{};
    mutable std::mutex m_Mutex;
};

class SoundSingleton {
public:
    SoundSingleton();
    ~SoundSingleton();
    SoundSingleton(SoundSingleton const&) = delete;
    SoundSingleton& operator=(SoundSingleton const&) = delete;

    static constexpr char const* m_NoSound = "#none";
    static constexpr char const* m_NoiseWhite = "#white";
    static constexpr char const* m_NoisePink = "#pink";
    static constexpr char const* m_NoiseBrown = "#brown";
    static constexpr char const* m_NoiseBlue = "#blue";

    // Sets the data root and reads the sound library file; the file is then
    // written back normalised, unless it exists but could not be read. An
    // empty root empties the library.
    static void SetRootPath(std::filesystem::path const& root);
    static std::filesystem::path GetRootPath();
    // The folder in which sound files are looked up.
    static std::filesystem::path GetAudioPath();

    // Plays the named wave once (volume 1.0 is 100 %, pan -1 left to 1 right).
    // "#none" plays nothing; an undefined name logs an error.
    static SoundHandle Play(std::string const& name, float volume, float pan);
    // Speaks the text with its voice.
    static SoundHandle Speak(SpeechText& speech, float volume, float pan);
    // Starts the named loop at normal speed, or changes volume, pan and speed
    // of the running one. A name not in the library throws std::out_of_range.
    static void PlayLoop(std::string const& name, float volume, float pan, float speed);
    static void StopLoop(std::string const& name);
    static bool IsLooping(std::string const& name);
    // Starts the named noise ("#white", "#pink", "#brown", "#blue" or one of
    // the library), or changes the running one. Unknown names throw std::out_of_range.
    static void PlayNoise(std::string const& name, float volume, float pan);
    static void StopNoise(std::string const& name);
    static bool IsNoiseLooping(std::string const& name);
    static bool IsPlayingSounds();

    static bool IsMute();
    // Stores the flag in the library file; muting stops every voice.
    static void SetMute(bool mute);

    // "#none", then the names of the table in ascending order.
    static std::vector<std::string> EnumerateWaves();
    static std::vector<std::string> EnumerateLoops();
    static std::vector<std::string> EnumerateNoises();
    // Throws std::out_of_range for a name not in the wave table.
    static std::shared_ptr<WaveFile> GetWave(std::string const& name);

    static std::string EmptyWave() { return m_NoSound; }
    static std::string EmptyLoop() { return m_NoSound; }
    static std::string EmptyNoise() { return m_NoSound; }
    static std::string WhiteNoise() { return m_NoiseWhite; }
    static std::string PinkNoise() { return m_NoisePink; }
    static std::string BrownNoise() { return m_NoiseBrown; }
    static std::string BlueNoise() { return m_NoiseBlue; }

    // Blanks become "_", letters lower case.
    static std::string NormalizeName(std::string const& name);

    // Replaces the engine; the next audible request starts it (once). Null
    // leaves the service without a device. The running tables are emptied.
    static void SetEngine(std::shared_ptr<SoundEngine> engine);
    // The engine used when none was set: the ALSA output of the default device.
    static std::shared_ptr<SoundEngine> MakeDefaultEngine();

    static SoundSingleton m_Instance;

private:
    enum class ReadResult { Read, Missing, Broken };
    ReadResult ReadFromStorage();
    void WriteToStorage();
    // True when the engine runs; starts it at the first call.
    bool EnsureInitialization();
    std::shared_ptr<SoundEngine> Engine() const;
    SoundHandle Play_Implementation(std::string const& name, std::shared_ptr<WaveFile> const& wave, float volume,
                                    float pan);
    SoundHandle Speak_Implementation(SpeechText& speech, float volume, float pan);
    void PlayLoop_Implementation(std::string const& name, float volume, float pan, float speed);
    void PlayNoise_Implementation(std::string const& name, float volume, float pan);
    // Starts `name` of `library` as a voice kept in `running` (under
    // `runningMutex`), or gives the voice already running there the new
    // options; the start is logged beginning with `startText`, and `start`
    // hands the sound to the engine.
    template <typename Sound, typename Start>
    void StartRunning(std::string const& name, float volume, float pan, float speed,
                      std::map<std::string, std::shared_ptr<Sound>> const& library, std::shared_mutex& runningMutex,
                      std::map<std::string, SoundHandle>& running, char const* startText, Start start);
    // Stops and forgets the voice of `name` kept in `running`.
    static void StopRunning(std::string const& name, std::shared_mutex& runningMutex,
                            std::map<std::string, SoundHandle>& running);
    static bool IsRunning(std::string const& name, std::shared_mutex& runningMutex,
                          std::map<std::string, SoundHandle> const& running);

    friend class SoundHandle;

    std::filesystem::path m_RootPath;
    std::map<std::string, std::shared_ptr<WaveFile>> m_Waves;
    std::map<std::string, std::shared_ptr<AudioLoop>> m_Loops;
    std::map<std::string, std::shared_ptr<Noise>> m_Noises;
    mutable std::shared_mutex m_LibraryMutex;
    std::atomic<bool> m_Mute{false};
    // The file was found damaged at the last read: kept beside it before the next write.
    std::atomic<bool> m_KeepBeforeWrite{false};
    bool m_InitAttempted{false};
    std::atomic<bool> m_Initialised{false};
    mutable std::mutex m_EngineMutex; // guards the three fields below and the engine start
    std::shared_ptr<SoundEngine> m_Engine;
    bool m_EngineChosen{false};
    std::shared_mutex m_RunningLoopMutex;
    std::shared_mutex m_RunningNoiseMutex;
    std::map<std::string, SoundHandle> m_RunningLoops;
    std::map<std::string, SoundHandle> m_RunningNoises;
};

} // namespace Tarvik::PkgSound
