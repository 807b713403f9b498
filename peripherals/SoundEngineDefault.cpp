// The default sound engine: our mixer, fed to the ALSA default device by one
// output thread; sound files decoded with libsndfile, speech synthesised
// with espeak-ng into a buffer.
#include "peripherals/SoundMixer.h"
#include "peripherals/SoundSingleton.h"

#include "foundation/Log.h"

#include <alsa/asoundlib.h>
#include <espeak-ng/speak_lib.h>
#include <sndfile.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <map>
#include <mutex>
#include <thread>

namespace Tarvik::PkgSound {

namespace {

// Decodes the whole file into memory as interleaved floats, at the file's own rate and channel
// count; the mixer resamples while playing. Null means that the file could not be opened.
std::shared_ptr<SampleBuffer const> DecodeFile(std::filesystem::path const& file) {
    // Zeroed because libsndfile requires the format field to be 0 when a file is opened for
    // reading.
    SF_INFO info{};
    SNDFILE* handle = sf_open(file.string().c_str(), SFM_READ, &info);
    if (handle == nullptr) {
        return nullptr;
    }
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->channels = static_cast<unsigned>(std::max(1, info.channels));
    buffer->rate = static_cast<unsigned>(std::max(1, info.samplerate));
    std::vector<float> block(4096 * buffer->channels);
    sf_count_t read = 0;
    // sf_readf_float counts frames, not samples: 4096 stereo frames fill 8192 floats, hence the
    // factor of the channel count in the block size and in the copy.
    while ((read = sf_readf_float(handle, block.data(), 4096)) > 0) {
        buffer->samples.insert(buffer->samples.end(), block.begin(),
                               block.begin() + static_cast<std::ptrdiff_t>(read * buffer->channels));
    }
    sf_close(handle);
    return buffer;
}

// espeak-ng keeps global state: one synthesis at a time.
std::mutex SpeechMutex;
// Read and written only under SpeechMutex. It stays false when initialisation fails, so the next
// speech request tries again.
bool SpeechReady = false;
int SpeechRate = 22050;

// espeak-ng calls this with each piece of 16-bit mono output; user_data is the vector given to
// espeak_Synth. Dividing by 32768 maps -32768 to -1.0 and 16384 to 0.5. Returning 0 tells the
// library to go on.
int CollectSpeech(short* wav, int count, espeak_EVENT* events) {
    if (wav != nullptr && count > 0 && events != nullptr && events->user_data != nullptr) {
        auto* samples = static_cast<std::vector<float>*>(events->user_data);
        for (int i = 0; i < count; ++i) {
            samples->push_back(static_cast<float>(wav[i]) / 32768.0f);
        }
    }
    return 0;
}

// Runs on the caller's thread and holds the lock until the text is fully synthesised, because
// pitch and rate are global settings that another request could otherwise change midway.
std::shared_ptr<SampleBuffer const> Synthesise(SpeechText const& speech) {
    std::lock_guard lock(SpeechMutex);
    if (!SpeechReady) {
        // In this mode the library hands the samples to the callback instead of playing them, and
        // returns the sample rate, or a negative value on failure.
        SpeechRate = espeak_Initialize(AUDIO_OUTPUT_SYNCHRONOUS, 0, nullptr, 0);
        if (SpeechRate <= 0) {
            return nullptr;
        }
        espeak_SetSynthCallback(CollectSpeech);
        espeak_SetVoiceByName("en");
        SpeechReady = true;
    }
    // The base frequency maps to the pitch (0..100), the speed to the rate
    // in words per minute; declination and waveform have no counterpart.
    int const pitch = std::clamp(static_cast<int>(std::lround((double(speech.GetFrequency()) - 500.0) / 20.0)), 0, 100);
    // Speed 10 gives 180 words per minute; 0 and below give 80, and 37 and above give 450.
    int const rate = std::clamp(static_cast<int>(std::lround(80.0 + speech.GetSpeed() * 10.0)), 80, 450);
    // A base frequency of 1500 gives pitch (1500 - 500) / 20 = 50; 500 and below give 0, 2500 and
    // above give 100.
    espeak_SetParameter(espeakPITCH, pitch, 0);
    espeak_SetParameter(espeakRATE, rate, 0);
    std::vector<float> samples;
    std::string const& text = speech.GetText();
    // The size includes the terminating zero. The address of the local vector goes along as
    // user_data, so the vector may be moved from only after espeak_Synchronize has returned.
    espeak_Synth(text.c_str(), text.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8, nullptr, &samples);
    espeak_Synchronize();
    auto buffer = std::make_shared<SampleBuffer>();
    buffer->samples = std::move(samples);
    buffer->channels = 1;
    buffer->rate = static_cast<unsigned>(SpeechRate);
    return buffer;
}

// Callers' threads add and change voices while the output thread mixes them; the two meet only in
// m_Mixer, which does its own locking. The file cache has a separate mutex, so decoding a file
// does not hold up the output.
class AlsaSoundEngine : public SoundEngine {
public:
    ~AlsaSoundEngine() override { Deinit(); }

    bool Init() override {
        snd_pcm_t* pcm = nullptr;
        if (snd_pcm_open(&pcm, "default", SND_PCM_STREAM_PLAYBACK, 0) < 0) {
            return false;
        }
        // Two interleaved float channels, with ALSA's resampling allowed (1) and a latency of
        // 100000 microseconds, that is 0.1 s.
        if (snd_pcm_set_params(pcm, SND_PCM_FORMAT_FLOAT_LE, SND_PCM_ACCESS_RW_INTERLEAVED, 2, SoundMixer::OutputRate,
                               1, 100000) < 0) {
            snd_pcm_close(pcm);
            return false;
        }
        // The device and the running flag must be set before the thread starts: Run reads both,
        // and would end at once if the flag were still false.
        m_Pcm = pcm;
        m_Running = true;
        m_Output = std::thread([this] { Run(); });
        return true;
    }

    void Deinit() override {
        if (m_Running.exchange(false) && m_Output.joinable()) {
            m_Output.join();
        }
        if (m_Pcm != nullptr) {
            // Draining lets the samples already queued play out before the device is closed.
            snd_pcm_drain(m_Pcm);
            snd_pcm_close(m_Pcm);
            m_Pcm = nullptr;
        }
    }

    // The file is loaded before the mixer takes its lock, so the first play of a file may delay
    // the caller but not the mixing.
    unsigned PlayWave(WaveFile const& wave, float volume, float pan) override {
        return m_Mixer.AddSamples(Load(wave.GetPath()), volume, pan, false, 0.0f);
    }
    // The loop point is passed on in seconds; the mixer converts it with the rate of the decoded
    // file.
    unsigned PlayLoop(AudioLoop const& loop, float volume, float pan) override {
        return m_Mixer.AddSamples(Load(loop.GetPath()), volume, pan, true, loop.GetLoopPoint());
    }
    unsigned PlayNoise(Noise const& noise, float volume, float pan) override {
        return m_Mixer.AddNoise(noise.GetScale(), volume, pan);
    }
    // Speech is not cached: the same text is synthesised again on each call.
    unsigned Speak(SpeechText const& speech, float volume, float pan) override {
        return m_Mixer.AddSamples(Synthesise(speech), volume, pan, false, 0.0f);
    }
    bool IsValidVoice(unsigned voice) const override { return m_Mixer.IsValid(voice); }
    void Stop(unsigned voice) override { m_Mixer.Stop(voice); }
    void SetOptions(unsigned voice, float volume, float pan, float speed) override {
        m_Mixer.SetOptions(voice, volume, pan, speed);
    }
    void StopAll() override { m_Mixer.StopAll(); }
    unsigned ActiveVoiceCount() const override { return m_Mixer.ActiveCount(); }

private:
    // A file that cannot be decoded plays as an empty voice.
    std::shared_ptr<SampleBuffer const> Load(std::filesystem::path const& file) {
        // Held while decoding, so two simultaneous plays of one file decode it once. Entries stay
        // for the engine's lifetime, so a file changed on disk keeps its old sound.
        std::lock_guard lock(m_CacheMutex);
        auto& entry = m_Cache[file];
        if (entry == nullptr) {
            entry = DecodeFile(file);
            if (entry == nullptr) {
                // An empty buffer rather than null, because the mixer takes a voice without a
                // buffer for noise. It is cached too, so the file is not tried again.
                entry = std::make_shared<SampleBuffer>();
            }
        }
        return entry;
    }

    // Mixes and writes one block after another until m_Running is cleared. With no voices the
    // blocks are silence, which keeps the device fed.
    void Run() {
        constexpr std::size_t Frames = 1024;
        std::vector<float> block(2 * Frames);
        // A device that takes blocks faster than it plays them (a file, a
        // null device) is paced to real time, at most 0.2 s ahead.
        auto const start = std::chrono::steady_clock::now();
        std::uint64_t framesWritten = 0;
        while (m_Running) {
            // Audio time written minus time elapsed: with 500 ms written after 100 ms, `ahead` is
            // 400 ms and the thread sleeps 200 ms. When the output lags behind, the value is
            // negative and there is no sleep.
            auto const ahead = std::chrono::microseconds(framesWritten * 1000000 / SoundMixer::OutputRate) -
                               (std::chrono::steady_clock::now() - start);
            if (ahead > std::chrono::milliseconds(200)) {
                std::this_thread::sleep_for(ahead - std::chrono::milliseconds(200));
            }
            framesWritten += Frames;
            m_Mixer.Mix(block.data(), Frames);
            snd_pcm_sframes_t const written = snd_pcm_writei(m_Pcm, block.data(), Frames);
            // snd_pcm_recover prepares the device again after an underrun or a suspend; the block
            // that failed is not written a second time.
            if (written < 0 && snd_pcm_recover(m_Pcm, static_cast<int>(written), 1) < 0) {
                Log::addError("SoundEngine: audio output failed");
                m_Running = false;
            }
        }
    }

    SoundMixer m_Mixer;
    std::mutex m_CacheMutex;
    std::map<std::filesystem::path, std::shared_ptr<SampleBuffer const>> m_Cache;
    snd_pcm_t* m_Pcm{nullptr};
    std::atomic<bool> m_Running{false};
    std::thread m_Output;
};

} // namespace

// The engine is returned with its device still closed; nothing is heard before Init succeeds.
std::shared_ptr<SoundEngine> SoundSingleton::MakeDefaultEngine() { return std::make_shared<AlsaSoundEngine>(); }

} // namespace Tarvik::PkgSound
