/*
 * Keeps a library of named waves, loops and noises loaded from an XML file, and plays them through
 * one shared sound engine. Requests enter by static methods that forward to the single instance;
 * each checks the mute flag, looks the name up, starts the engine if needed and hands over the
 * sound. One-shot sounds return a handle, while loops and noises are kept in tables by name, so a
 * repeated request changes the running voice. Where locks nest, a running-table mutex comes first,
 * then the library or engine mutex; keep that order, or threads can deadlock.
 */
#include "peripherals/SoundSingleton.h"
#include "foundation/StringUtils.h"

#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <cctype>
#include <cstdio>
#include <sstream>
#include <stdexcept>
#include <tinyxml2.h>

namespace Tarvik::PkgSound {

// Constructed during static initialisation and destroyed at exit, where the destructor shuts down
// a started engine. Static objects in other source files have no guaranteed order relative to it.
SoundSingleton SoundSingleton::m_Instance;

namespace {
char const* const NoDeviceText = "SoLoud: device not initialized (audio will remain mute).";
char const* const NoSpeechDeviceText = "SoLoud: device not initialized (TTS will remain mute).";
char const* const MutedText = "SoLoud: audio is muted.";

// Used for log text. The order of the table must match the waveform numbers of SpeechText, so 2
// gives "SINUS"; 7 and above give "UNKNOWN" and never index past the table.
char const* WaveFormName(unsigned waveform) {
    static char const* const names[] = {"SAW", "TRIANGLE", "SINUS", "SQUARE", "PULSE", "NOISE", "WARBLE"};
    return waveform < 7 ? names[waveform] : "UNKNOWN";
}

// Writes the form that ParseOctaves reads back. The stream's default precision keeps six
// significant digits, so 0.12345678 is stored as 0.123457.
std::string JoinOctaves(Noise::Octaves const& octaves) {
    std::ostringstream text;
    for (std::size_t i = 0; i < octaves.size(); ++i) {
        text << (i == 0 ? "" : ",") << octaves[i];
    }
    return text.str();
}

// A null text, meaning the attribute is absent, gives ten zeros. "0.5,2" gives 0.5, 2 and eight
// zeros; "1,,3" stops at the empty place and gives 1 and nine zeros.
Noise::Octaves ParseOctaves(char const* text) {
    Noise::Octaves octaves{};
    if (text != nullptr) {
        // Reads as many leading numbers as there are; the rest stay 0.
        std::sscanf(text, "%f,%f,%f,%f,%f,%f,%f,%f,%f,%f", &octaves[0], &octaves[1], &octaves[2], &octaves[3],
                    &octaves[4], &octaves[5], &octaves[6], &octaves[7], &octaves[8], &octaves[9]);
    }
    return octaves;
}

bool IsBuiltInNoise(std::string const& name) {
    return name == SoundSingleton::m_NoiseWhite || name == SoundSingleton::m_NoiseBrown ||
           name == SoundSingleton::m_NoisePink || name == SoundSingleton::m_NoiseBlue;
}
} // namespace

// Fills only m_Scale; m_Octaves keeps its zeros from the member initialiser. That is why
// WriteToStorage must not save these noises by their octaves.
Noise::Noise(Type type) {
    switch (type) {
    case Type::White:
        m_Scale = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0};
        break;
    case Type::Pink:
        m_Scale = {1, 1, 1, 1, 1, 1, 1, 1, 1, 1};
        break;
    case Type::Brownish:
        m_Scale = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10};
        break;
    case Type::Blueish:
        m_Scale = {10, 9, 8, 7, 6, 5, 4, 3, 2, 1};
        break;
    }
}

// --- SoundHandle ---------------------------------------------------------

bool SoundHandle::HasFinishedPlaying() const {
    if (!m_Valid) {
        return true;
    }
    // Engine() returns a shared pointer, so the engine stays alive through the call even if
    // SetEngine replaces it meanwhile. With no engine, nothing can still be playing.
    auto const engine = SoundSingleton::m_Instance.Engine();
    return engine == nullptr || !engine->IsValidVoice(m_Voice);
}

// The handle itself is not reset: IsValid stays true afterwards, and HasFinishedPlaying goes on
// asking the engine about the voice.
void SoundHandle::StopPlayback() {
    if (!m_Valid) {
        return;
    }
    if (auto const engine = SoundSingleton::m_Instance.Engine()) {
        engine->Stop(m_Voice);
    }
}

// Mind the argument order: volume, pan, speed. An empty handle or an absent engine makes this a
// no-op.
void SoundHandle::SetPlaybackOptions(float volume, float pan, float speed) {
    if (!m_Valid) {
        return;
    }
    if (auto const engine = SoundSingleton::m_Instance.Engine()) {
        engine->SetOptions(m_Voice, volume, pan, speed);
    }
}

// --- EngineSound ---------------------------------------------------------

EngineSound::EngineSound(std::string name0, float p0, std::string name1, float p1, std::string name2, float p2,
                         std::string name3, float p3, std::string stopSound)
    : m_Names{std::move(name0), std::move(name1), std::move(name2), std::move(name3)},
      m_StopSound(std::move(stopSound)), m_Points{p0, p1, p2, p3} {}

// Places the level on the line from the first to the last point, cross-fades the two loops whose
// points enclose it, and sets each loop's speed to the ratio of the value to its own point. The
// points should ascend and must not be zero, since they are divisors. m_Mutex is held across the
// calls into SoundSingleton, so changes from several threads do not interleave.
void EngineSound::SetEngine(bool on, float level) {
    std::lock_guard lock(m_Mutex);
    if (!on) {
        // Switching off twice plays the stop sound once, and switching off a sound that never ran
        // plays nothing.
        if (m_Running) {
            for (int i = 3; i >= 0; --i) {
                SoundSingleton::StopLoop(m_Names[static_cast<std::size_t>(i)]);
            }
            SoundSingleton::Play(m_StopSound, 1.0f, 0.0f);
            m_Running = false;
        }
        return;
    }
    auto const& p = m_Points;
    // With points 10, 20, 40, 80 and level 50, v is 10 + 70 * 50 / 100 = 45. That lies above 40,
    // so t is 5 / 40 = 0.125, giving weights 0, 0, 0.875, 0.125 and speeds 4.5, 2.25, 1.125,
    // 0.5625.
    float const v = p[0] + (p[3] - p[0]) * level / 100.0f;
    std::array<float, 4> w{};
    if (v <= p[1]) {
        float const t = (v - p[0]) / (p[1] - p[0]);
        // Testing t > 0 holds the first loop at full weight for levels below 0. It also covers
        // equal first points, where 0 / 0 gives NaN and the comparison is false.
        w[0] = t > 0 ? 1 - t : 1;
        w[1] = t > 0 ? t : 0;
    } else if (v <= p[2]) {
        // Here v is above p[1] and at most p[2], so the divisor is positive and t stays within 0
        // to 1 without clamping.
        float const t = (v - p[1]) / (p[2] - p[1]);
        w[1] = 1 - t;
        w[2] = t;
    } else {
        float const t = (v - p[2]) / (p[3] - p[2]);
        // Levels above 100 push t past 1; the clamp keeps the weights within 0 to 1, though the
        // speeds below go on rising with v.
        w[2] = t >= 1 ? 0 : 1 - t;
        w[3] = t >= 1 ? 1 : t;
    }
    std::array<float, 4> s{};
    for (std::size_t i = 0; i < 4; ++i) {
        s[i] = v / p[i];
    }
    for (std::size_t i = 0; i < 4; ++i) {
        // The first call after switching on passes on all four loops, even those of weight 0.
        // Later calls pass on just the loops whose speed or weight changed; the exact float
        // comparison works because an equal level computes equal values.
        if (!m_Running || s[i] != m_Speeds[i] || w[i] != m_Volumes[i]) {
            SoundSingleton::PlayLoop(m_Names[i], w[i], 0.0f, s[i]);
        }
    }
    // Stored after the loop, because the comparison above needs the previous values.
    m_Volumes = w;
    m_Speeds = s;
    m_Running = true;
}

bool EngineSound::IsRunning() const {
    std::lock_guard lock(m_Mutex);
    return m_Running;
}

std::array<float, 4> EngineSound::GetVolumes() const {
    std::lock_guard lock(m_Mutex);
    return m_Volumes;
}

std::array<float, 4> EngineSound::GetSpeeds() const {
    std::lock_guard lock(m_Mutex);
    return m_Speeds;
}

// --- SoundSingleton ------------------------------------------------------

SoundSingleton::SoundSingleton() = default;

// Deinit goes only to an engine whose Init succeeded; one that was set but never started, or
// failed to start, is just released.
SoundSingleton::~SoundSingleton() {
    std::lock_guard lock(m_EngineMutex);
    if (m_InitAttempted && m_Initialised && m_Engine != nullptr) {
        m_Engine->Deinit();
    }
}

// Library keys and running-table keys both pass through here, so "Steam Whistle" and
// "steam_whistle" name the same sound. Normalising twice changes nothing. The cast to unsigned
// char is needed because std::tolower is undefined for negative char values.
std::string SoundSingleton::NormalizeName(std::string const& name) {
    std::string normal = name;
    for (char& c : normal) {
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return normal;
}

void SoundSingleton::SetRootPath(std::filesystem::path const& root) {
    {
        // This lock must end with its block: ReadFromStorage and WriteToStorage lock the same
        // mutex, which is not recursive.
        std::unique_lock lock(m_Instance.m_LibraryMutex);
        m_Instance.m_RootPath = root;
        if (root.empty()) {
            // No data root: no library.
            m_Instance.m_Waves.clear();
            m_Instance.m_Loops.clear();
            m_Instance.m_Noises.clear();
            return;
        }
    }
    // A file that exists but cannot be read is left as it is, so that one
    // typo does not erase the library.
    ReadResult const read = m_Instance.ReadFromStorage();
    // Set on each read, so a readable or missing file under a new root also clears the mark left
    // by a damaged one.
    m_Instance.m_KeepBeforeWrite = read == ReadResult::Broken;
    if (read != ReadResult::Broken) {
        m_Instance.WriteToStorage();
    }
}

std::filesystem::path SoundSingleton::GetRootPath() {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    return m_Instance.m_RootPath;
}

std::filesystem::path SoundSingleton::GetAudioPath() { return GetRootPath() / "Audio"; }

// Holds the library exclusively for the whole read, so lookups wait and never see half-filled
// tables. Missing lets the caller write a new file; Broken covers a path that is no regular file,
// XML that does not parse and a document without the Audio element. In those cases the mute flag
// keeps its present value.
SoundSingleton::ReadResult SoundSingleton::ReadFromStorage() {
    std::unique_lock lock(m_LibraryMutex);
    m_Waves.clear();
    std::filesystem::path const file = m_RootPath / "audio.xml";
    std::filesystem::path const audioFolder = m_RootPath / "Audio";
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Reading audio configuration from %s", file.string());
    std::error_code error;
    if (!std::filesystem::exists(file, error)) {
        Log::addWarn("Audio configuration file not found - resetting audio configuration!");
        return ReadResult::Missing;
    }
    if (!std::filesystem::is_regular_file(file, error)) {
        Log::addWarn("Audio configuration file not found - resetting audio configuration!");
        return ReadResult::Broken;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(file.string().c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("Could not read audio configuration file correctly! Resetting audio configuration!");
        return ReadResult::Broken;
    }
    tinyxml2::XMLElement const* audio = document.FirstChildElement("Audio");
    if (audio == nullptr) {
        Log::addError("SoundSingleton: Audio tag not found in audio configuration file!");
        return ReadResult::Broken;
    }
    // An absent or unreadable attribute counts as not muted.
    m_Mute = audio->BoolAttribute("Mute", false);
    for (auto const* wave = audio->FirstChildElement("WaveFile"); wave != nullptr;
         wave = wave->NextSiblingElement("WaveFile")) {
        char const* name = wave->Attribute("Name");
        char const* filename = wave->Attribute("Filename");
        if (name == nullptr || filename == nullptr) {
            Log::addError(std::string("Could not load WaveFile: ") +
                          (name == nullptr ? "attribute Name not found" : "attribute Filename not found"));
            continue;
        }
        std::string const key = NormalizeName(name);
        // emplace keeps the first entry of a key: of "Big Horn" and "big_horn" the second is
        // ignored, and the write-back then drops it from the file. Whether the sound file exists
        // is not checked here.
        m_Waves.emplace(key, std::make_shared<WaveFile>(filename, audioFolder / filename));
        Log::addInfo("  WaveFile: Name = \"" + StringUtils::Excerpt(key) + "\", Filename = " + StringUtils::Excerpt(filename));
    }
    for (auto const* loop = audio->FirstChildElement("AudioLoop"); loop != nullptr;
         loop = loop->NextSiblingElement("AudioLoop")) {
        char const* name = loop->Attribute("Name");
        char const* filename = loop->Attribute("Filename");
        if (name == nullptr || filename == nullptr) {
            continue; // an incomplete loop is skipped like an incomplete wave
        }
        float const loopPoint = loop->FloatAttribute("LoopPoint", 0.0f);
        std::string const key = NormalizeName(name);
        m_Loops.emplace(key, std::make_shared<AudioLoop>(filename, audioFolder / filename, loopPoint));
        std::ostringstream line;
        line << "  AudioLoop: Name = \"" << key << "\", Filename = " << filename << ", LoopPoint = " << loopPoint;
        Log::addInfo(line.str());
    }
    // The built-in noises go in before those of the file, so an entry named "#white" there cannot
    // replace the built-in one.
    m_Noises.emplace(m_NoiseWhite, std::make_shared<Noise>(Noise::Type::White));
    m_Noises.emplace(m_NoiseBrown, std::make_shared<Noise>(Noise::Type::Brownish));
    m_Noises.emplace(m_NoiseBlue, std::make_shared<Noise>(Noise::Type::Blueish));
    m_Noises.emplace(m_NoisePink, std::make_shared<Noise>(Noise::Type::Pink));
    for (auto const* noise = audio->FirstChildElement("Noise"); noise != nullptr;
         noise = noise->NextSiblingElement("Noise")) {
        char const* name = noise->Attribute("Name");
        if (name == nullptr) {
            continue;
        }
        Noise::Octaves const octaves = ParseOctaves(noise->Attribute("Octaves"));
        std::string const key = NormalizeName(name);
        m_Noises.emplace(key, std::make_shared<Noise>(octaves));
        Log::addInfo("  Noise: Name = \"" + key + "\", Octaves = [" + JoinOctaves(octaves) + "]");
    }
    return ReadResult::Read;
}

// A shared lock is enough, as the tables are only read, and playback can look up names meanwhile.
// The caller must not hold m_LibraryMutex. Entries are written under their normalised keys, not as
// the file first spelled them.
void SoundSingleton::WriteToStorage() {
    std::shared_lock lock(m_LibraryMutex);
    if (m_RootPath.empty()) {
        return; // no data root yet: nothing to keep the flag in
    }
    tinyxml2::XMLDocument document;
    document.InsertEndChild(document.NewDeclaration("xml version=\"1.0\" standalone=\"yes\""));
    tinyxml2::XMLElement* audio = document.NewElement("Audio");
    document.InsertEndChild(audio);
    audio->SetAttribute("Mute", m_Mute.load());
    for (auto const& [name, wave] : m_Waves) {
        tinyxml2::XMLElement* element = audio->InsertNewChildElement("WaveFile");
        element->SetAttribute("Name", name.c_str());
        element->SetAttribute("Filename", wave->GetFilename().c_str());
    }
    for (auto const& [name, loop] : m_Loops) {
        tinyxml2::XMLElement* element = audio->InsertNewChildElement("AudioLoop");
        element->SetAttribute("Name", name.c_str());
        element->SetAttribute("Filename", loop->GetFilename().c_str());
        element->SetAttribute("LoopPoint", loop->GetLoopPoint());
    }
    for (auto const& [name, noise] : m_Noises) {
        // ReadFromStorage adds these itself, and their octaves read as zeros, so saving them would
        // store nothing useful.
        if (IsBuiltInNoise(name)) {
            continue;
        }
        tinyxml2::XMLElement* element = audio->InsertNewChildElement("Noise");
        element->SetAttribute("Name", name.c_str());
        element->SetAttribute("Octaves", JoinOctaves(noise->GetOctaves()).c_str());
    }
    std::filesystem::path const file = m_RootPath / "audio.xml";
    tinyxml2::XMLPrinter printer;
    document.Print(&printer);
    // The file could not be read at start: what it held is kept beside it
    // before the first write replaces it, and it is not replaced while that fails.
    if (m_KeepBeforeWrite.exchange(false)) {
        std::string error;
        std::filesystem::path const kept = Filesystem::KeepDamagedFile(file, Filesystem::KeepDamaged::Copy,
                                                                       std::chrono::system_clock::now(), error);
        if (kept.empty()) {
            // The mark is set again so that the next write retries the copy instead of replacing
            // the only version of the damaged file.
            m_KeepBeforeWrite = true;
            Log::addError("SoundSingleton: could not keep the damaged audio configuration " + file.string() + " (" +
                          error + "), it is not replaced");
            return;
        }
        Log::addWarn("SoundSingleton: the damaged audio configuration " + file.string() + " is kept as " +
                     kept.string());
    }
    // A failed write ends in a warning, so changing the mute flag or the root does not throw for
    // it; the settings in memory still apply.
    try {
        Filesystem::WriteFileAtomic(file, std::string(printer.CStr()));
    } catch (std::exception const& e) {
        Log::addWarn(std::string("SoundSingleton: could not write the audio configuration: ") + e.what());
    }
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Writing audio configuration to %s", file.string());
}

// Hands out a shared pointer copied under the lock, so callers use the engine without holding
// m_EngineMutex. It never starts the engine and may return null.
std::shared_ptr<SoundEngine> SoundSingleton::Engine() const {
    std::lock_guard lock(m_EngineMutex);
    return m_Engine;
}

bool SoundSingleton::EnsureInitialization() {
    // Quick path without the mutex, possible because the flag is atomic. The state is examined
    // again under the lock, as another thread may have finished the start in between.
    if (m_Initialised) {
        return true;
    }
    std::lock_guard lock(m_EngineMutex);
    if (m_InitAttempted) {
        return m_Initialised;
    }
    // Set before Init, so a device that fails is not tried again on every sound; SetEngine clears
    // it. Init runs with m_EngineMutex held and must not call back into code that takes it.
    m_InitAttempted = true;
    // m_EngineChosen tells a null engine set on purpose from none set yet; only the latter is
    // replaced by the default.
    if (!m_EngineChosen) {
        m_Engine = MakeDefaultEngine();
        m_EngineChosen = true;
    }
    if (m_Engine != nullptr && m_Engine->Init()) {
        m_Initialised = true;
        Log::addInfo("SoLoud: initialized");
    } else {
        Log::addError("SoLoud: failed to initialize");
    }
    return m_Initialised;
}

void SoundSingleton::SetEngine(std::shared_ptr<SoundEngine> engine) {
    // Both running mutexes come before the engine mutex, the order StartRunning also follows.
    // Holding them keeps a loop or noise from being started on the old engine and entered in the
    // table after it was emptied.
    std::scoped_lock running(m_Instance.m_RunningLoopMutex, m_Instance.m_RunningNoiseMutex);
    std::lock_guard lock(m_Instance.m_EngineMutex);
    if (m_Instance.m_Initialised && m_Instance.m_Engine != nullptr) {
        m_Instance.m_Engine->Deinit();
    }
    m_Instance.m_Engine = std::move(engine);
    m_Instance.m_EngineChosen = true;
    m_Instance.m_InitAttempted = false;
    m_Instance.m_Initialised = false;
    // The handles hold voice numbers of the old engine, which mean nothing to the new one.
    m_Instance.m_RunningLoops.clear();
    m_Instance.m_RunningNoises.clear();
}

std::shared_ptr<WaveFile> SoundSingleton::GetWave(std::string const& name) {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    return m_Instance.m_Waves.at(NormalizeName(name));
}

// An undefined name is logged and yields an empty handle, whereas PlayLoop and PlayNoise let the
// exception out. "#none" is compared before normalising, so it must be spelled exactly.
SoundHandle SoundSingleton::Play(std::string const& name, float volume, float pan) {
    if (name == m_NoSound) {
        return {};
    }
    std::shared_ptr<WaveFile> wave;
    try {
        wave = GetWave(name);
    } catch (std::out_of_range const&) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "SoundSingleton: Cannot play Sound. WaveFile %s is not defined!", name);
        return {};
    }
    return m_Instance.Play_Implementation(name, wave, volume, pan);
}

SoundHandle SoundSingleton::Play_Implementation(std::string const&, std::shared_ptr<WaveFile> const& wave,
                                                float volume, float pan) {
    // Tested before EnsureInitialization, so a muted program does not open the device.
    if (m_Mute) {
        Log::addInfo(MutedText);
        return {};
    }
    std::ostringstream line;
    line << "Playing " << wave->GetFilename() << " with volume " << volume * 100 << ", pan " << pan << ".";
    Log::addInfo(line.str());
    if (!EnsureInitialization()) {
        Log::addWarn(NoDeviceText);
        return {};
    }
    auto const engine = Engine();
    // SetEngine may have put in a null engine since the check above, so the pointer is tested once
    // more.
    if (engine == nullptr) {
        Log::addWarn(NoDeviceText);
        return {};
    }
    return SoundHandle(engine->PlayWave(*wave, volume, pan));
}

SoundHandle SoundSingleton::Speak(SpeechText& speech, float volume, float pan) {
    return m_Instance.Speak_Implementation(speech, volume, pan);
}

// Follows the same steps as Play_Implementation, without a library lookup because the text arrives
// with the call. The log shows volume as a percentage: 0.5 appears as 50.
SoundHandle SoundSingleton::Speak_Implementation(SpeechText& speech, float volume, float pan) {
    if (m_Mute) {
        Log::addInfo(MutedText);
        return {};
    }
    std::ostringstream line;
    line << "Speaking \"" << speech.GetText() << "\" at frequency " << speech.GetFrequency() << ", speed "
         << speech.GetSpeed() << ", declination " << speech.GetDeclination() << ", waveform "
         << WaveFormName(speech.GetWaveForm()) << ", volume " << volume * 100 << ", pan " << pan << ".";
    Log::addInfo(line.str());
    if (!EnsureInitialization()) {
        Log::addWarn(NoSpeechDeviceText);
        return {};
    }
    auto const engine = Engine();
    if (engine == nullptr) {
        Log::addWarn(NoSpeechDeviceText);
        return {};
    }
    return SoundHandle(engine->Speak(speech, volume, pan));
}

void SoundSingleton::PlayLoop(std::string const& name, float volume, float pan, float speed) {
    m_Instance.PlayLoop_Implementation(name, volume, pan, speed);
}

// The engine's start call has no speed parameter; speed takes effect through SetPlaybackOptions
// when the loop is already running. Capturing by reference is sound because StartRunning calls the
// lambda before it returns.
void SoundSingleton::PlayLoop_Implementation(std::string const& name, float volume, float pan, float speed) {
    StartRunning(name, volume, pan, speed, m_Loops, m_RunningLoopMutex, m_RunningLoops, "Looping ",
                 [&](SoundEngine& engine, AudioLoop const& loop) { return engine.PlayLoop(loop, volume, pan); });
}

void SoundSingleton::StopLoop(std::string const& name) {
    StopRunning(name, m_Instance.m_RunningLoopMutex, m_Instance.m_RunningLoops);
}

bool SoundSingleton::IsLooping(std::string const& name) {
    return IsRunning(name, m_Instance.m_RunningLoopMutex, m_Instance.m_RunningLoops);
}

void SoundSingleton::PlayNoise(std::string const& name, float volume, float pan) {
    m_Instance.PlayNoise_Implementation(name, volume, pan);
}

// Noises have their own table and mutex, so a loop and a noise of the same name can run side by
// side. Their speed is fixed at 1.
void SoundSingleton::PlayNoise_Implementation(std::string const& name, float volume, float pan) {
    StartRunning(name, volume, pan, 1.0f, m_Noises, m_RunningNoiseMutex, m_RunningNoises, "Starting noise ",
                 [&](SoundEngine& engine, Noise const& noise) { return engine.PlayNoise(noise, volume, pan); });
}

void SoundSingleton::StopNoise(std::string const& name) {
    StopRunning(name, m_Instance.m_RunningNoiseMutex, m_Instance.m_RunningNoises);
}

bool SoundSingleton::IsNoiseLooping(std::string const& name) {
    return IsRunning(name, m_Instance.m_RunningNoiseMutex, m_Instance.m_RunningNoises);
}

template <typename Sound, typename Start>
void SoundSingleton::StartRunning(std::string const& name, float volume, float pan, float speed,
                                  std::map<std::string, std::shared_ptr<Sound>> const& library,
                                  std::shared_mutex& runningMutex, std::map<std::string, SoundHandle>& running,
                                  char const* startText, Start start) {
    if (name == m_NoSound) {
        return; // the empty entry of the list plays nothing
    }
    // While muted the method returns before the table is touched, so options given then are not
    // remembered, and an unknown name does not throw.
    if (m_Mute) {
        Log::addInfo(MutedText);
        return;
    }
    std::string const key = NormalizeName(name);
    // Held until the voice is entered in the table; otherwise two threads could both find the name
    // absent and start it twice.
    std::unique_lock lock(runningMutex);
    auto const found = running.find(key);
    if (found != running.end()) {
        if (!found->second.HasFinishedPlaying()) {
            found->second.SetPlaybackOptions(volume, pan, speed);
            return;
        }
        // The voice ended (muting stops every voice): start it again.
        running.erase(found);
    }
    std::shared_ptr<Sound> sound;
    {
        std::shared_lock libraryLock(m_LibraryMutex);
        // at() throws std::out_of_range for an unknown name, leaving no entry behind. The copied
        // pointer keeps the sound alive once the library lock is released, even if the library is
        // emptied before the engine uses it.
        sound = library.at(key);
    }
    std::ostringstream line;
    line << startText << key << " with volume " << volume * 100 << ", pan " << pan << ".";
    Log::addInfo(line.str());
    auto const engine = EnsureInitialization() ? Engine() : nullptr;
    // No entry is made on failure, so a later request for the name goes through the start again.
    if (engine == nullptr) {
        Log::addWarn(NoDeviceText);
        return;
    }
    running.emplace(key, SoundHandle(start(*engine, *sound)));
}

// A name that is not in the table is ignored. The entry is removed even if its voice has already
// ended.
void SoundSingleton::StopRunning(std::string const& name, std::shared_mutex& runningMutex,
                                 std::map<std::string, SoundHandle>& running) {
    std::string const key = NormalizeName(name);
    std::unique_lock lock(runningMutex);
    auto const found = running.find(key);
    if (found != running.end()) {
        found->second.StopPlayback();
        running.erase(found);
    }
}

// Looks for an entry in the table and does not ask the engine; an entry stays until it is stopped,
// restarted or cleared by SetEngine.
bool SoundSingleton::IsRunning(std::string const& name, std::shared_mutex& runningMutex,
                               std::map<std::string, SoundHandle> const& running) {
    std::shared_lock lock(runningMutex);
    return running.count(NormalizeName(name)) != 0;
}

bool SoundSingleton::IsPlayingSounds() {
    // An engine that was set but not yet started is not asked for its voices.
    if (!m_Instance.m_Initialised) {
        return false;
    }
    auto const engine = m_Instance.Engine();
    return engine != nullptr && engine->ActiveVoiceCount() > 0;
}

bool SoundSingleton::IsMute() { return m_Instance.m_Mute; }

void SoundSingleton::SetMute(bool mute) {
    // The flag is set before the voices are stopped, so requests arriving from here on are
    // refused. The running tables keep their entries; after unmuting, the next PlayLoop or
    // PlayNoise of a name finds its voice ended and starts it anew. Unmuting alone restarts
    // nothing.
    m_Instance.m_Mute = mute;
    if (mute && m_Instance.m_Initialised) {
        if (auto const engine = m_Instance.Engine()) {
            engine->StopAll();
        }
    }
    m_Instance.WriteToStorage();
}

namespace {
// The caller must hold the library lock. std::map iterates in ascending byte order, so with only
// the built-in noises the result is "#none", "#blue", "#brown", "#pink", "#white".
template <typename Table>
std::vector<std::string> ListNames(Table const& table) {
    std::vector<std::string> names{SoundSingleton::m_NoSound};
    for (auto const& entry : table) {
        names.push_back(entry.first);
    }
    return names;
}
} // namespace

// Returns copies of the normalised keys, which stay valid after the lock is released and can be
// passed to Play as they are.
std::vector<std::string> SoundSingleton::EnumerateWaves() {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    return ListNames(m_Instance.m_Waves);
}

std::vector<std::string> SoundSingleton::EnumerateLoops() {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    return ListNames(m_Instance.m_Loops);
}

std::vector<std::string> SoundSingleton::EnumerateNoises() {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    return ListNames(m_Instance.m_Noises);
}

} // namespace Tarvik::PkgSound
