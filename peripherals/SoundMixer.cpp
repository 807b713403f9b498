/*
 * Mixes any number of voices into interleaved stereo blocks. Adding a voice puts it in a map under
 * a fresh number, and the other calls use that number to change or stop it. Mix advances each
 * voice by one block, removes those that have ended and limits the sum, so a number can become
 * invalid between two calls. One mutex guards the map and the state of the voices, since Mix may
 * run on a different thread from the rest.
 */
#include "peripherals/SoundMixer.h"

#include <algorithm>
#include <cmath>

namespace Tarvik::PkgSound {

namespace {
// Clipping with round-off: linear-ish up to the knee, flat beyond it.
float RoundOff(float x) {
    // The limits join the curve without a jump: at 1.65 it gives 1.4355 - 0.4492125 = 0.9862875.
    // Change the coefficients and the limits together, or loud passages will click.
    if (x <= -1.65f) {
        return -0.9862875f;
    }
    if (x >= 1.65f) {
        return 0.9862875f;
    }
    return 0.87f * x - 0.1f * x * x * x;
}
} // namespace

unsigned SoundMixer::AddSamples(std::shared_ptr<SampleBuffer const> buffer, float volume, float pan, bool looping,
                                float loopPointSeconds) {
    std::lock_guard lock(m_Mutex);
    Voice voice;
    // Must come before the buffer is moved, as it needs its rate. The result is in source frames:
    // 0.5 s at 44100 Hz gives 22050. Negative loop points become 0.
    voice.loopPoint = buffer != nullptr ? std::max(0.0, double(loopPointSeconds) * buffer->rate) : 0.0;
    voice.buffer = std::move(buffer);
    voice.looping = looping;
    voice.volume = volume;
    voice.pan = pan;
    unsigned const id = m_Next++;
    m_Voices.emplace(id, std::move(voice));
    return id;
}

// The buffer stays null, which is how Mix recognises a noise voice; such a voice does not end by
// itself.
unsigned SoundMixer::AddNoise(Noise::Octaves const& scale, float volume, float pan) {
    std::lock_guard lock(m_Mutex);
    Voice voice;
    voice.scale = scale;
    voice.looping = true;
    voice.volume = volume;
    voice.pan = pan;
    unsigned const id = m_Next++;
    m_Voices.emplace(id, std::move(voice));
    return id;
}

bool SoundMixer::IsValid(unsigned voice) const {
    std::lock_guard lock(m_Mutex);
    return m_Voices.count(voice) != 0;
}

// Takes effect from the next block, without a fade; an unknown or already ended voice is ignored.
void SoundMixer::Stop(unsigned voice) {
    std::lock_guard lock(m_Mutex);
    m_Voices.erase(voice);
}

void SoundMixer::SetOptions(unsigned voice, float volume, float pan, float speed) {
    std::lock_guard lock(m_Mutex);
    auto const found = m_Voices.find(voice);
    if (found != m_Voices.end()) {
        // Speed 0 freezes the position, so the voice stays in the map without moving on; negative
        // speeds are treated as 0.
        found->second.speed = std::max(0.0f, speed);
        found->second.volume = volume;
        found->second.pan = std::clamp(pan, -1.0f, 1.0f);
    }
}

void SoundMixer::StopAll() {
    std::lock_guard lock(m_Mutex);
    m_Voices.clear();
}

unsigned SoundMixer::ActiveCount() const {
    std::lock_guard lock(m_Mutex);
    return static_cast<unsigned>(m_Voices.size());
}

float SoundMixer::NextNoise(Voice& voice) {
    // Octave i takes a new random value every 2^i samples.
    float sum = 0;
    float weight = 0;
    std::uniform_real_distribution<float> uniform(-1.0f, 1.0f);
    for (std::size_t i = 0; i < voice.held.size(); ++i) {
        // The mask keeps the lowest i bits: at counter 8, octaves 0 to 3 draw new values and
        // higher ones keep theirs.
        if ((voice.counter & ((1u << i) - 1u)) == 0) {
            voice.held[i] = uniform(m_Random);
        }
        sum += voice.scale[i] * voice.held[i];
        weight += std::fabs(voice.scale[i]);
    }
    ++voice.counter;
    // Dividing by the summed weights keeps the result within -1 to 1: scales 1 and 0.5 with values
    // 0.4 and -0.2 give 0.3 / 1.5 = 0.2. All-zero scales give silence.
    return weight > 0 ? sum / weight : 0.0f;
}

void SoundMixer::Mix(float* out, std::size_t frames) {
    std::fill(out, out + 2 * frames, 0.0f);
    std::lock_guard lock(m_Mutex);
    for (auto it = m_Voices.begin(); it != m_Voices.end();) {
        Voice& voice = it->second;
        // Centre plays both sides at full volume; panning fades the other side out.
        float const left = voice.volume * std::min(1.0f, 1.0f - voice.pan);
        // With a pan of 0.5 the left side gets half the volume and the right side all of it.
        float const right = voice.volume * std::min(1.0f, 1.0f + voice.pan);
        bool ended = false;
        if (voice.buffer == nullptr) {
            for (std::size_t f = 0; f < frames; ++f) {
                float const sample = NextNoise(voice);
                out[2 * f] += sample * left;
                out[2 * f + 1] += sample * right;
            }
        } else {
            SampleBuffer const& buffer = *voice.buffer;
            std::size_t const length = buffer.Frames();
            // Source frames per output frame: a buffer at half the output rate, played at speed 1,
            // advances by 0.5.
            double const step = voice.speed * double(buffer.rate) / OutputRate;
            unsigned const channels = std::max(1u, buffer.channels);
            for (std::size_t f = 0; f < frames; ++f) {
                if (voice.position >= double(length)) {
                    // A loop point at or past the end leaves nothing to repeat, so such a voice
                    // ends like one that does not loop.
                    if (!voice.looping || length == 0 || voice.loopPoint >= double(length)) {
                        ended = true;
                        break;
                    }
                    // The overshoot is carried over to keep the loop in time: with length 1000 and
                    // loop point 200, position 1000.5 becomes 200.5.
                    voice.position = voice.loopPoint + (voice.position - double(length));
                }
                auto const index = static_cast<std::size_t>(voice.position);
                float const fraction = static_cast<float>(voice.position - double(index));
                // The last frame is interpolated with itself, so nothing is read past the end of
                // the samples.
                std::size_t const nextIndex = index + 1 < length ? index + 1 : index;
                float const* a = &buffer.samples[index * channels];
                float const* b = &buffer.samples[nextIndex * channels];
                float const l = a[0] + (b[0] - a[0]) * fraction;
                // Mono plays on both sides; of more than two channels only the first two are
                // heard.
                float const r = channels > 1 ? a[1] + (b[1] - a[1]) * fraction : l;
                out[2 * f] += l * left;
                out[2 * f + 1] += r * right;
                voice.position += step;
            }
        }
        it = ended ? m_Voices.erase(it) : std::next(it);
    }
    // Applied to the finished sum, not to each voice, because several moderate voices together can
    // exceed the range.
    for (std::size_t i = 0; i < 2 * frames; ++i) {
        out[i] = RoundOff(out[i]);
    }
}

} // namespace Tarvik::PkgSound
