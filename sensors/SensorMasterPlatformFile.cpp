// The sensor master's two operations on the platform file: reading the
// Interface section that lists the platform's sensors, and writing the
// lidar's run-time state back into it.

#include "sensors/SensorMaster.h"

#include "state/PlatformFileLoad.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"

#include <tinyxml2.h>

#include <cstring>
#include <filesystem>
#include <string_view>

namespace Tarvik {

namespace {

using Logging::LogLevel;
using tinyxml2::XMLDocument;
using tinyxml2::XMLElement;

std::string Text(XMLElement const& e, char const* attribute, char const* fallback) {
    char const* const value = e.Attribute(attribute);
    return value != nullptr ? value : fallback;
}

int32_t ScanModeOf(char const* text) {
    if (text == nullptr) {
        return 0;
    }
    static char const* const Names[] = {"standard", "express", "HQ", "boost", "stability", "sensitivity"};
    for (int32_t i = 0; i < 6; ++i) {
        if (std::strcmp(text, Names[i]) == 0) {
            return i;
        }
    }
    return 0;
}

char const* ScanModeName(int32_t mode) {
    static char const* const Names[] = {"standard", "express", "HQ", "boost", "stability", "sensitivity"};
    return mode >= 0 && mode < 6 ? Names[mode] : "standard";
}

// The display's contrast and backlight when its entry gives none: a
// middle contrast and the full backlight, so the screen can be read.
constexpr double DefaultContrast = 0.5;
constexpr double DefaultBrightness = 1.0;

} // namespace

int32_t SensorMaster::Init(std::string const& platformName, float cycleTime) {
    Log::addSeparatorInfo("SensorMaster");
    cycleTimeMs = static_cast<int32_t>(cycleTime);

    XMLDocument document;
    LoadedPlatformFile const loaded = LoadPlatformFile(platformName, "SensorMaster", document);
    if (loaded.result != PlatformFileLoaded) {
        return loaded.result;
    }
    XMLElement const* const platform = loaded.platform;
    XMLElement const* const interface = platform->FirstChildElement("Interface");
    if (interface == nullptr) {
        return 0;
    }
    Log* const log = Log::instance();
    // These are not reset between entries: an entry lacking one takes the
    // value of the nearest earlier entry that had it.
    std::string name = "na";
    std::string type = "na";
    std::string ip = "na";
    int port = 0;
    bool simulated = false;
    for (XMLElement const* e = interface->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        name = Text(*e, "Name", name.c_str());
        type = Text(*e, "Type", type.c_str());
        ip = Text(*e, "IP", ip.c_str());
        e->QueryIntAttribute("Port", &port);
        e->QueryBoolAttribute("Simulated", &simulated);
        std::string const mapName = Text(*e, "MapName", "");
        std::string_view const kind = e->Name();
        if (kind == "Config") {
            log->addInternal(LogLevel::INFO, "Interface: Type %s IP %s Port %d", type, ip, port);
        } else if (kind == "Pointcloud") {
            log->addInternal(LogLevel::INFO, "    adding PointCloud functionality");
            pointcloudClient.Init(name, ip, port);
            pointcloudActive = true;
        } else if (kind == "Contour") {
            log->addInternal(LogLevel::INFO, "    adding Contour functionality");
            contourClient.Init(name, ip, port, simulated, mapName);
            contourActive = true;
        } else if (kind == "ToF") {
            std::string const tofName = Text(*e, "Name", "na");
            std::string const tofPort = Text(*e, "ComPort", "na");
            log->addInternal(LogLevel::INFO, "ToFSensor: %s on %s", tofName, tofPort);
            tofSensor.Init(tofName, tofPort);
            tofActive = true;
        } else if (kind == "Lidar") {
            ReadLidarEntry(*e);
        } else if (kind == "TrackingSensor") {
            std::string const model = Text(*e, "Type", "na");
            std::string const trackPort = Text(*e, "ComPort", "na");
            log->addInternal(LogLevel::INFO, "Trackingsensor: %s on %s", model, trackPort);
            trackSensor.Init(model, trackPort);
            trackSensorActive = true;
        } else if (kind == "PhidgetCurrent" || kind == "PhidgetDisplay" || kind == "PhidgetVoltage") {
            ReadPhidgetEntry(*e);
        }
    }
    return 0;
}

void SensorMaster::ReadLidarEntry(tinyxml2::XMLElement const& e) {
    Log* const log = Log::instance();
    log->addInternal(LogLevel::INFO, "Adding Lidar functionality!");
    Sensors::LidarConfiguration configuration;
    configuration.name = Text(e, "Name", "na");
    configuration.comPort = Text(e, "ComPort", "na");
    configuration.mountAngle = 0.0f;
    e.QueryFloatAttribute("MountAngle", &configuration.mountAngle);
    configuration.xShift = 0.0f;
    e.QueryFloatAttribute("X_Shift", &configuration.xShift);
    configuration.yShift = 0.0f;
    e.QueryFloatAttribute("Y_Shift", &configuration.yShift);
    configuration.zShift = 0.0f;
    configuration.rangeLow = 0.3f;
    e.QueryFloatAttribute("SensorRange_low", &configuration.rangeLow);
    configuration.rangeHigh = 10.0f;
    e.QueryFloatAttribute("SensorRange_high", &configuration.rangeHigh);
    configuration.scanMode = ScanModeOf(e.Attribute("Scanmode"));
    configuration.motorPwm = 600;
    e.QueryIntAttribute("RPM", &configuration.motorPwm);
    if (XMLElement const* const blindness = e.FirstChildElement("Blindness")) {
        for (XMLElement const* range = blindness->FirstChildElement("Range"); range != nullptr;
             range = range->NextSiblingElement()) {
            float low = 0.0f;
            float high = 0.0f;
            if (range->QueryFloatAttribute("low", &low) == tinyxml2::XML_NO_ATTRIBUTE) {
                log->addInternal(LogLevel::WARN, "Low attribute not defined for blindness range. ");
                continue;
            }
            if (range->QueryFloatAttribute("high", &high) == tinyxml2::XML_NO_ATTRIBUTE) {
                continue;
            }
            configuration.blindness.emplace_back(low, high);
        }
    }
    log->addInternal(LogLevel::INFO, "LidarSensor: %s connected on %s", configuration.name, configuration.comPort);
    {
        std::unique_lock lock(scanLock);
        scanTime = std::chrono::system_clock::now();
    }
    lidarActive = lidar.Init(configuration);
}

void SensorMaster::ReadPhidgetEntry(tinyxml2::XMLElement const& e) {
    int hubId = -1;
    int hubPort = -1;
    e.QueryIntAttribute("HubID", &hubId);
    e.QueryIntAttribute("HubPort", &hubPort);
    std::string_view const kind = e.Name();
    if (kind == "PhidgetCurrent") {
        currentActive = currentSensor.Init(hubId, hubPort);
    } else if (kind == "PhidgetDisplay") {
        double contrast = DefaultContrast;
        double brightness = DefaultBrightness;
        e.QueryDoubleAttribute("Contrast", &contrast);
        e.QueryDoubleAttribute("Brightness", &brightness);
        displayActive = display.Init(hubId, hubPort, contrast, brightness);
    } else {
        bool const initialised = voltageSensor.Init(hubId, hubPort);
        voltageActive = initialised;
        Log* const log = Log::instance();
        if (!initialised) {
            log->addInternal(LogLevel::INFO, "Failed to initialize Voltage Sensor!");
        } else if (hubId != -1 && hubPort != -1) {
            log->addInternal(LogLevel::INFO, "PhidgetVoltageSensor: connected to hub #%i on port %i ", hubId, hubPort);
        } else {
            log->addInternal(LogLevel::INFO,
                             "PhidgetVoltageSensor: No hubID or port# found in configfile. Trying autoconnect..");
        }
    }
}

int32_t SensorMaster::Configure(std::string const& platformFile) {
    XMLDocument document;
    if (document.LoadFile(platformFile.c_str()) != tinyxml2::XML_SUCCESS) {
        return 1;
    }
    XMLElement* const platform = document.FirstChildElement("MobilePlatform");
    if (platform == nullptr) {
        // Read whole at start, the file was changed under the running
        // controller: the save reports it and the controller runs on.
        Log::addError("SensorMaster: Line MobilePlatform not found in platform file " + platformFile +
                      ", its sensor settings are not saved");
        return 2;
    }
    try {
        XMLElement* interface = platform->FirstChildElement("Interface");
        if (interface == nullptr) {
            interface = document.NewElement("Interface");
            platform->InsertFirstChild(interface);
        }
        if (lidarActive) {
            // The lidar's actual configuration, so a configured mounting pose
            // is kept; the port may be the one the port search found.
            Sensors::LidarConfiguration const actual = lidar.GetConfiguration();
            XMLElement* entry = interface->FirstChildElement("Lidar");
            bool const created = entry == nullptr;
            if (created) {
                entry = document.NewElement("Lidar");
            }
            entry->SetAttribute("Name", actual.name.c_str());
            entry->SetAttribute("ComPort", actual.comPort.c_str());
            entry->SetAttribute("MountAngle", actual.mountAngle);
            entry->SetAttribute("X_Shift", actual.xShift);
            entry->SetAttribute("Y_Shift", actual.yShift);
            entry->SetAttribute("RefreshRate", lidar.GetLoopPauseMs());
            if (created) {
                entry->SetAttribute("SensorRange_low", actual.rangeLow);
                entry->SetAttribute("SensorRange_high", actual.rangeHigh);
                entry->SetAttribute("Scanmode", ScanModeName(actual.scanMode));
                interface->InsertFirstChild(entry);
            }
        } else if (XMLElement* const entry = interface->FirstChildElement("Lidar")) {
            interface->DeleteChild(entry);
        }
        Filesystem::WriteFileAtomic(platformFile, [&document](std::FILE* file) {
            return document.SaveFile(file, false) == tinyxml2::XML_SUCCESS;
        });
    } catch (std::exception const& e) {
        Log::instance()->addInternal(
            LogLevel::ERROR,
            "SensorMaster: Error while updating Interface entry in MobilePlatform configuration file: %s",
            std::string(e.what()));
        return 3;
    }
    return 0;
}

} // namespace Tarvik
