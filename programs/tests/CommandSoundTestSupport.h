/*
 * Replaces audible output with bookkeeping, so that tests can tell which requests reached the
 * engine and control how long a voice lasts. SoundServiceFixture writes a small audio library and
 * installs a FakeSoundEngine in the process-wide SoundSingleton. Requests then pass from a command
 * through the service to the engine, where Start notes them and hands out a voice number. Only one
 * fixture's engine is installed at a time, and the last one built wins.
 */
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

    bool Init() override { return true; }
    unsigned PlayWave(PkgSound::WaveFile const& wave, float volume, float pan) override {
        return Start("Play " + wave.GetFilename() + Values({volume, pan}));
    }
    unsigned PlayLoop(PkgSound::AudioLoop const& loop, float volume, float pan) override {
        // A loop or noise has no end of its own, hence the -1 instead of the default number of
        // polls.
        return Start("PlayLoop " + loop.GetFilename() + Values({volume, pan}), -1);
    }
    unsigned PlayNoise(PkgSound::Noise const& noise, float volume, float pan) override {
        // A noise is recorded by the second entry of its scale, so tests that compare this line
        // depend on that entry.
        return Start("PlayNoise " + std::to_string(noise.GetScale()[1]) + Values({volume, pan}), -1);
    }
    unsigned Speak(PkgSound::SpeechText const& speech, float volume, float pan) override {
        std::ostringstream line;
        line << "Speak " << speech.GetText() << " f=" << speech.GetFrequency() << " s=" << speech.GetSpeed()
             << " d=" << speech.GetDeclination() << " w=" << speech.GetWaveForm() << Values({volume, pan});
        return Start(line.str());
    }
    // A voice started with -1 polls plays until it is stopped.
    bool IsValidVoice(unsigned voice) const override {
        // Polling changes the count although the method is const, which is why m_Remaining and the
        // mutex are mutable. A voice number that was never handed out makes at() throw
        // std::out_of_range.
        std::lock_guard lock(m_Mutex);
        int& remaining = m_Remaining.at(voice);
        return remaining < 0 || remaining-- > 0;
    }
    void Stop(unsigned voice) override {
        std::lock_guard lock(m_Mutex);
        m_Remaining.at(voice) = 0;
        m_Calls.push_back("Stop " + std::to_string(voice));
    }
    void SetOptions(unsigned voice, float volume, float pan, float speed) override {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back("Options " + std::to_string(voice) + Values({volume, pan, speed}));
    }
    void StopAll() override {
        std::lock_guard lock(m_Mutex);
        for (int& remaining : m_Remaining) {
            remaining = 0;
        }
        m_Calls.push_back("StopAll");
    }
    unsigned ActiveVoiceCount() const override {
        std::lock_guard lock(m_Mutex);
        unsigned count = 0;
        // Starts at 1 because entry 0 is only a filler. Endless voices count as well, since their
        // -1 is not zero.
        for (std::size_t voice = 1; voice < m_Remaining.size(); ++voice) {
            count += m_Remaining[voice] != 0 ? 1 : 0;
        }
        return count;
    }

    std::vector<std::string> Calls() const {
        // Returns a copy made under the lock, so a caller can keep it as a snapshot while later
        // requests are added.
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
    // Records the request and returns its voice number, which is the index of its entry in
    // m_Remaining. A polls value of 0 selects m_PollsPerVoice. The first call adds the filler and
    // then the voice, so the size is 2 and the result is 1. The mutex is not recursive: callers
    // must not hold it.
    unsigned Start(std::string const& line, int polls = 0) {
        std::lock_guard lock(m_Mutex);
        m_Calls.push_back(line);
        if (m_Remaining.empty()) {
            m_Remaining.push_back(0); // voice 0 is never handed out
        }
        m_Remaining.push_back(polls != 0 ? polls : m_PollsPerVoice);
        return static_cast<unsigned>(m_Remaining.size() - 1);
    }

    int const m_PollsPerVoice;
    mutable std::mutex m_Mutex;
    mutable std::vector<int> m_Remaining;
    std::vector<std::string> m_Calls;
};

// Gives the sound service a library with the wave "beep" (file beep.wav) and
// the loops "engine_hum" (hum.wav) and "hum" (hum2.wav) in a
// temporary data root and the fake engine; restores a silent service after.
class SoundServiceFixture {
public:
    explicit SoundServiceFixture(int pollsPerVoice = 3) : engine(std::make_shared<FakeSoundEngine>(pollsPerVoice)) {
        // The temporary stream is closed at the end of this statement, so the library is
        // completely written before the service is given the root path.
        std::ofstream(m_Root / "audio.xml") << "<Audio Mute=\"false\"><WaveFile Name=\"Beep\" Filename=\"beep.wav\"/>"
                                               "<AudioLoop Name=\"Engine Hum\" Filename=\"hum.wav\"/>"
                                               "<AudioLoop Name=\"hum\" Filename=\"hum2.wav\"/></Audio>";
        PkgSound::SoundSingleton::SetRootPath(m_Root.Path());
        PkgSound::SoundSingleton::SetEngine(engine);
    }
    // The singleton outlives the fixture, so engine and mute must be reset here. This body runs
    // before the members are destroyed, so the service lets go of the engine before the temporary
    // directory is removed.
    ~SoundServiceFixture() {
        PkgSound::SoundSingleton::SetEngine(nullptr);
        PkgSound::SoundSingleton::SetMute(false);
    }

    std::shared_ptr<FakeSoundEngine> engine;

private:
    TempDir m_Root;
};

} // namespace Tarvik::Test
