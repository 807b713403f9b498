#include "peripherals/SoundSingleton.h"

#include "foundation/Log.h"

#include <cctype>
#include <mutex>
#include <sstream>
#include <tinyxml2.h>

namespace Tarvik::PkgSound {

SoundSingleton SoundSingleton::m_Instance;

namespace {
char const* const NoDeviceText = "SoLoud: device not initialized (audio will remain mute).";
} // namespace

std::string SoundSingleton::NormalizeName(std::string const& name) {
    std::string normal = name;
    for (char& c : normal) {
        c = c == ' ' ? '_' : static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return normal;
}

void SoundSingleton::SetRootPath(std::filesystem::path const& root) {
    {
        std::unique_lock lock(m_Instance.m_LibraryMutex);
        m_Instance.m_RootPath = root;
    }
    m_Instance.ReadFromStorage();
}

std::filesystem::path SoundSingleton::GetRootPath() {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    return m_Instance.m_RootPath;
}

std::filesystem::path SoundSingleton::GetAudioPath() { return GetRootPath() / "Audio"; }

void SoundSingleton::ReadFromStorage() {
    std::unique_lock lock(m_LibraryMutex);
    m_Waves.clear();
    std::filesystem::path const file = m_RootPath / "audio.xml";
    Log::instance()->addInternal(Logging::LogLevel::INFO, "Reading audio configuration from %s", file.string());
    std::error_code error;
    if (!std::filesystem::is_regular_file(file, error)) {
        Log::addWarn("Audio configuration file not found - resetting audio configuration!");
        return;
    }
    tinyxml2::XMLDocument document;
    if (document.LoadFile(file.string().c_str()) != tinyxml2::XML_SUCCESS) {
        Log::addError("Could not read audio configuration file correctly! Resetting audio configuration!");
        return;
    }
    tinyxml2::XMLElement const* audio = document.FirstChildElement("Audio");
    if (audio == nullptr) {
        Log::addError("SoundSingleton: Audio tag not found in audio configuration file!");
        return;
    }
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
        if (m_Waves.emplace(key, std::make_shared<WaveFile>(filename)).second) {
            Log::addInfo("  WaveFile: Name = \"" + key + "\", Filename = " + filename);
        }
    }
    // The sound library file is not written back: loops and noises, which
    // this build does not read, must survive.
}

std::shared_ptr<WaveFile> SoundSingleton::FindWave(std::string const& name) const {
    std::shared_lock lock(m_LibraryMutex);
    auto const found = m_Waves.find(NormalizeName(name));
    return found != m_Waves.end() ? found->second : nullptr;
}

SoundHandle SoundSingleton::Play(std::string const& name, float volume, float pan) {
    if (name == m_NoSound) {
        return {};
    }
    auto const wave = m_Instance.FindWave(name);
    if (wave == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "SoundSingleton: Cannot play Sound. WaveFile %s is not defined!", name);
        return {};
    }
    if (m_Instance.m_Mute) {
        Log::addInfo("SoLoud: audio is muted.");
        return {};
    }
    std::ostringstream line;
    line << "Playing " << wave->GetFilename() << " with volume " << volume * 100 << ", pan " << pan << ".";
    Log::addInfo(line.str());
    auto const engine = m_Instance.Engine();
    if (engine == nullptr) {
        Log::addWarn(NoDeviceText);
        return {};
    }
    unsigned const voice = engine->Play(GetAudioPath() / wave->GetFilename(), volume, pan);
    return SoundHandle(engine, voice);
}

SoundHandle SoundSingleton::Speak(SpeechText& speech, float volume, float pan) {
    if (m_Instance.m_Mute) {
        Log::addInfo("SoLoud: audio is muted.");
        return {};
    }
    auto const engine = m_Instance.Engine();
    if (engine == nullptr) {
        Log::addWarn(NoDeviceText);
        return {};
    }
    unsigned const voice = engine->Speak(speech, volume, pan);
    return SoundHandle(engine, voice);
}

void SoundSingleton::PlayLoop(std::string const& name, float volume, float pan, float speed) {
    if (name == m_NoSound || m_Instance.m_Mute) {
        return;
    }
    if (auto const engine = m_Instance.Engine()) {
        engine->PlayLoop(NormalizeName(name), volume, pan, speed);
    } else {
        Log::addWarn(NoDeviceText);
    }
}

void SoundSingleton::PlayNoise(std::string const& name, float volume, float pan) {
    if (name == m_NoSound || m_Instance.m_Mute) {
        return;
    }
    if (auto const engine = m_Instance.Engine()) {
        engine->PlayNoise(NormalizeName(name), volume, pan);
    } else {
        Log::addWarn(NoDeviceText);
    }
}

void SoundSingleton::StopLoop(std::string const& name) {
    if (auto const engine = m_Instance.Engine()) {
        engine->StopLoop(NormalizeName(name));
    }
}

void SoundSingleton::StopNoise(std::string const& name) {
    if (auto const engine = m_Instance.Engine()) {
        engine->StopNoise(NormalizeName(name));
    }
}

void SoundSingleton::SetEngine(std::shared_ptr<SoundEngine> engine) {
    std::unique_lock lock(m_Instance.m_LibraryMutex);
    m_Instance.m_Engine = std::move(engine);
}

std::shared_ptr<SoundEngine> SoundSingleton::Engine() const {
    std::shared_lock lock(m_LibraryMutex);
    return m_Engine;
}

bool SoundSingleton::IsMute() { return m_Instance.m_Mute; }

void SoundSingleton::SetMute(bool mute) { m_Instance.m_Mute = mute; }

std::vector<std::string> SoundSingleton::EnumerateWaves() {
    std::shared_lock lock(m_Instance.m_LibraryMutex);
    std::vector<std::string> names{m_NoSound};
    for (auto const& entry : m_Instance.m_Waves) {
        names.push_back(entry.first);
    }
    return names;
}

std::vector<std::string> SoundSingleton::EnumerateLoops() { return {m_NoSound}; }

std::vector<std::string> SoundSingleton::EnumerateNoises() { return {m_NoSound, "#white", "#pink", "#brown", "#blue"}; }

} // namespace Tarvik::PkgSound
