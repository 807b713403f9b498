// Mixing one output block of the sound engine: 16 voices, one of them at
// speed 1.5, one looping and one noise, into 1024 stereo frames (21 ms of
// sound at 48 kHz).
#include "peripherals/SoundMixer.h"

#include <benchmark/benchmark.h>

#include <cmath>

namespace {

using Tarvik::PkgSound::Noise;
using Tarvik::PkgSound::SampleBuffer;
using Tarvik::PkgSound::SoundMixer;

std::shared_ptr<SampleBuffer const> Tone(unsigned channels, unsigned rate, double seconds) {
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->channels = channels;
    buffer->rate = rate;
    auto const frames = static_cast<std::size_t>(seconds * rate);
    buffer->samples.resize(frames * channels);
    for (std::size_t i = 0; i < buffer->samples.size(); ++i) {
        buffer->samples[i] = 0.2f * static_cast<float>(std::sin(0.01 * double(i)));
    }
    return buffer;
}

void BM_MixSixteenVoices(benchmark::State& state) {
    SoundMixer mixer;
    auto const stereo = Tone(2, 48000, 60.0);
    auto const mono = Tone(1, 44100, 60.0);
    // Looped from its start so that all 16 voices stay for the whole run.
    unsigned const fast = mixer.AddSamples(stereo, 0.5f, 0.0f, true, 0.0f);
    mixer.SetOptions(fast, 0.5f, 0.0f, 1.5f);
    mixer.AddSamples(Tone(2, 48000, 0.5), 0.5f, -0.5f, true, 0.1f);
    mixer.AddNoise(Noise(Noise::Type::Pink).GetScale(), 0.3f, 0.0f);
    for (int i = 0; i < 13; ++i) {
        mixer.AddSamples(i % 2 == 0 ? stereo : mono, 0.1f, (i - 6) / 6.0f, false, 0.0f);
    }
    std::vector<float> block(2 * 1024);
    for (auto _ : state) {
        mixer.Mix(block.data(), 1024);
        benchmark::DoNotOptimize(block.data());
    }
    state.counters["voices"] = mixer.ActiveCount();
}
BENCHMARK(BM_MixSixteenVoices)->Unit(benchmark::kMicrosecond);

} // namespace
