#pragma once
// A sound engine for the sound command tests: each voice "plays" for a given
// number of IsPlaying polls, and every request is recorded as one line.

#include "peripherals/SoundSingleton.h"

#include "testsupport/TempDir.h"

#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

namespace Tarvik::Test {

class FakeSoundEngine : public PkgSound::SoundEngine {
public:
    explicit FakeSoundEngine(int pollsPerVoice) : m_PollsPerVoice(pollsPerVoice) {}

    unsigned Play(std::filesystem::path const& file, float volume, float pan) override {
        return Start("Play " + file.filename().string() + Values({volume, pan}));
    }
    unsigned Speak(PkgSound::SpeechText const& speech, float volume, float pan) override {
        std::ostringstream line;
        line << "Speak " << speech.GetText() << " f=" << speech.GetFrequency() << " s=" << speech.GetSpeed()
             << " d=" << speech.GetDeclination() << " w=" << speech.GetWaveForm() << Values({volume, pan});
        return Start(line.str());
    }
    bool IsPlaying(unsigned voice) const override {
        std::lock_guard lock(m_Mutex);
        return m_Remaining[voice]-- > 0;
    }
    void PlayLoop(std::string const& name, float volume, float pan, float speed) override {
        Record("PlayLoop " + name + Values({volume, pan, speed}));
    }
    void StopLoop(std::string const& name) override { Record("StopLoop " + name); }
    void PlayNoise(std::string const& name, float volume, float pan) override {
        Record("PlayNoise " + name + Values({volume, pan}));
    }
    void StopNoise(std::string const& name) override { Record("StopNoise " + name); }

    std::vector<std::string> Calls() const {
        std::lock_guard lock(m_Mutex);
        return m_Calls;
    }

private:
    static std::string Values(std::initializer_list<float> values) {
        std::ostringstream text;
        for (float value : values) {
            text << " " << value;
        }
        return text.str();
    }
    void Record(std::string const& line) {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(line);
    }
    unsigned Start(std::string const& line) {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(line);
        m_Remaining.push_back(m_PollsPerVoice);
        return static_cast<unsigned>(m_Remaining.size() - 1);
    }

    int const m_PollsPerVoice;
    mutable std::mutex m_Mutex;
    mutable std::vector<int> m_Remaining;
    std::vector<std::string> m_Calls;
};

// Gives the sound service a library with the wave "beep" (file beep.wav) in a
// temporary data root and the fake engine; restores a silent service after.
class SoundServiceFixture {
public:
    explicit SoundServiceFixture(int pollsPerVoice = 3) : engine(std::make_shared<FakeSoundEngine>(pollsPerVoice)) {
        std::ofstream(m_Root / "audio.xml") << "<Audio Mute=\"false\"><WaveFile Name=\"Beep\" Filename=\"beep.wav\"/>"
                                               "</Audio>";
        PkgSound::SoundSingleton::SetRootPath(m_Root.Path());
        PkgSound::SoundSingleton::SetEngine(engine);
    }
    ~SoundServiceFixture() {
        PkgSound::SoundSingleton::SetEngine(nullptr);
        PkgSound::SoundSingleton::SetMute(false);
    }

    std::shared_ptr<FakeSoundEngine> engine;

private:
    TempDir m_Root;
};

} // namespace Tarvik::Test
