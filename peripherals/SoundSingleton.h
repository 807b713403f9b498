#pragma once
// The process-wide owner of audio output. Sounds are named in the sound
// library file "audio.xml" below the data root. This build has no audio
// engine yet: a play request is checked and logged, no sound is heard.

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

// A handle of a started voice; an empty handle refers to no voice.
class SoundHandle {
public:
    SoundHandle() = default;
    explicit SoundHandle(unsigned voice) : m_Valid(true), m_Voice(voice) {}

    bool IsValid() const { return m_Valid; }
    // True for an empty handle; without an engine every voice has finished.
    bool HasFinishedPlaying() const { return true; }

private:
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

    std::filesystem::path m_RootPath;
    std::map<std::string, std::shared_ptr<WaveFile>> m_Waves;
    mutable std::shared_mutex m_LibraryMutex;
    std::atomic<bool> m_Mute{false};
};

} // namespace Tarvik::PkgSound
