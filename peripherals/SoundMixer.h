#pragma once
// Our own mixer: voices of decoded samples or ten-octave noise, mixed into
// interleaved stereo float blocks with a soft clip. Thread safe: voices are
// started and changed from any thread while one thread mixes.

#include "peripherals/SoundSingleton.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <vector>

namespace Tarvik::PkgSound {

// Decoded sound: interleaved float samples.
struct SampleBuffer {
    std::vector<float> samples;
    unsigned channels{1};
    unsigned rate{48000};
    std::size_t Frames() const { return channels == 0 ? 0 : samples.size() / channels; }
};

class SoundMixer {
public:
    static constexpr unsigned OutputRate = 48000;

    // Voices are numbered from 1.
    unsigned AddSamples(std::shared_ptr<SampleBuffer const> buffer, float volume, float pan, bool looping,
                        float loopPointSeconds);
    unsigned AddNoise(Noise::Octaves const& scale, float volume, float pan);
    bool IsValid(unsigned voice) const;
    void Stop(unsigned voice);
    void SetOptions(unsigned voice, float volume, float pan, float speed);
    void StopAll();
    unsigned ActiveCount() const;

    // Mixes `frames` stereo frames into `out` (2 × frames floats, overwritten).
    void Mix(float* out, std::size_t frames);

private:
    struct Voice {
        std::shared_ptr<SampleBuffer const> buffer; // null for a noise
        double position{0};                         // frames into the buffer
        double loopPoint{0};                        // frames
        bool looping{false};
        float volume{1};
        float pan{0};
        float speed{1};
        Noise::Octaves scale{};
        std::array<float, 10> held{};
        std::uint32_t counter{0};
    };
    float NextNoise(Voice& voice);

    mutable std::mutex m_Mutex;
    std::map<unsigned, Voice> m_Voices;
    unsigned m_Next{1};
    std::minstd_rand m_Random{12345};
};

} // namespace Tarvik::PkgSound
