#pragma once
// What the cloud telemetry publishes: the topic suffixes, the twelve status
// and statistics texts, the two picture slots and the readable hardware texts.

#include "peripherals/TelemetrySource.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Cloud {

namespace MqttTopics {
extern std::string const BasicsRobotName;
extern std::string const BasicsRobotOwner;
extern std::string const BasicsConnectionStatus;
extern std::string const BasicsSWVersion;
extern std::string const BasicsSWDeviceID;
extern std::string const BasicsSWType;
extern std::string const BasicsModuleCount;
extern std::string const StatusLastMessageTopic;
extern std::string const StatusErrorStringTopic;
extern std::string const StatusErrorCodesTopic;
extern std::string const StatusTemperaturesPCBTopic;
extern std::string const StatusProgramRunningTopic;
extern std::string const StatusSubProgramsTopic;
extern std::string const StatusCurrentCommandTopic;
extern std::string const StatisticsUpTimeCompleteTopic;
extern std::string const StatisticsUpTimeLastTopic;
extern std::string const StatisticsUpTimeEnabledTopic;
extern std::string const StatisticsUpTimeMotionTopic;
extern std::string const StatisticsProgramStartsTopic;
extern std::string const ImageEnvironmentTopic;
extern std::string const ImageWorkareaTopic;
} // namespace MqttTopics

// The twelve status and statistics texts.
class TelemetryData {
public:
    static constexpr std::size_t Count = 12;

    void CollectData(TelemetrySource* source);
    bool operator==(TelemetryData const& other) const { return texts == other.texts; }
    bool operator!=(TelemetryData const& other) const { return !(*this == other); }
    void swap(TelemetryData& other) { texts.swap(other.texts); }

    std::array<std::string, Count> texts;
};

// One picture slot.
class CameraData {
public:
    // True when the slot is to be published.
    bool CollectData(TelemetrySource* source);
    void SetCameraName(std::string const& name);
    std::string const& GetCameraName() const { return cameraName; }

    std::vector<unsigned char> pictureBytes;
    int64_t lastPublicationTime{0};
    std::string cameraName;
    bool changed{true};
    bool hasPicture{false};
    int64_t lastImageTime{0};
};

// Every match of the ECMAScript pattern replaced by the replacement format.
std::string Replace(std::string const& text, std::string const& pattern, char const* replacement);
// The hardware state text in readable words.
std::string TranslateHwError(std::string const& text);
// The robot type text after its last '/' or '\', unless that is its last character.
std::string ShortRobotType(std::string const& type);

} // namespace Tarvik::Cloud
