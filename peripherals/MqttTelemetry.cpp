/*
 * Gathers from a telemetry source what the cloud link publishes, as ready-made texts and JPEG
 * bytes, and sends nothing itself. One collector fills a fixed array of texts by position, so two
 * collections can be compared slot by slot to see whether anything changed. The other keeps one
 * camera's latest picture and reports through its return value whether the slot is due. Both keep
 * their last values when the source has nothing to give, and both log exceptions instead of
 * passing them to the calling thread. The free functions turn raw hardware and type texts into
 * readable ones.
 */
#include "peripherals/MqttTelemetry.h"

#include "state/StateSingleton.h"
#include "foundation/Log.h"

#include <regex>
#include <sstream>
#include <utility>
#include <vector>

namespace Tarvik::Cloud {

namespace MqttTopics {
// Each suffix begins with '/', so it is appended directly to a topic base that has no trailing
// slash. These are strings built during static initialisation, so static objects in other source
// files must not use them in their constructors.
std::string const BasicsRobotName = "/Basics/RobotName";
std::string const BasicsRobotOwner = "/Basics/RobotOwner";
std::string const BasicsConnectionStatus = "/Basics/ConnectionStatus";
std::string const BasicsSWVersion = "/Basics/SWVersion";
std::string const BasicsSWDeviceID = "/Basics/DeviceID";
std::string const BasicsSWType = "/Basics/Type";
std::string const BasicsModuleCount = "/Basics/ModuleCount";
std::string const StatusLastMessageTopic = "/Status/LastMessage";
std::string const StatusErrorStringTopic = "/Status/ErrorString";
std::string const StatusErrorCodesTopic = "/Status/ErrorCodes";
std::string const StatusTemperaturesPCBTopic = "/Status/TemperaturesPCB";
std::string const StatusProgramRunningTopic = "/Status/ProgramRunning";
std::string const StatusSubProgramsTopic = "/Status/SubPrograms";
std::string const StatusCurrentCommandTopic = "/Status/CurrentCommand";
std::string const StatisticsUpTimeCompleteTopic = "/Statistics/UpTimeComplete";
std::string const StatisticsUpTimeLastTopic = "/Statistics/UpTimeLast";
std::string const StatisticsUpTimeEnabledTopic = "/Statistics/UpTimeEnabled";
std::string const StatisticsUpTimeMotionTopic = "/Statistics/UpTimeMotion";
std::string const StatisticsProgramStartsTopic = "/Statistics/ProgramStarts";
std::string const ImageEnvironmentTopic = "/Pictures/2DEnvironment";
std::string const ImageWorkareaTopic = "/Pictures/2DWorkarea";
} // namespace MqttTopics

// The pattern is a regular expression, so characters such as '.' or '(' must be escaped to match
// literally, and '$' is special in the replacement. It is compiled on each call, and an invalid
// one throws std::regex_error.
std::string Replace(std::string const& text, std::string const& pattern, char const* replacement) {
    return std::regex_replace(text, std::regex(pattern, std::regex::ECMAScript), replacement);
}

// The steps run in table order, each on the result of the one before, and matching is
// case-sensitive. Order therefore matters: "No_Error" must be handled before "_" is removed, and
// "VLAG" before "LAG". For example "Status: VLAG" becomes "VLAG", then "Velocity lag", which the
// later "LAG" step leaves alone because its letters are lower case. Check a new entry against the
// output of all earlier steps.
std::string TranslateHwError(std::string const& text) {
    static char const* const steps[28][2] = {
        {"Status: ", ""},
        {"No_Error", "No error"},
        {"no error", "No error"},
        {"not connected", "Bus not connected"},
        {"Not_Connected", "Bus not connected"},
        {"NotConnected", "Bus not connected"},
        {"Ctrl Running", "Ctrl running"},
        {"Remote_disconnected", "Remote disconnected"},
        {"_", ""},
        {"MNE", "Motors not enabled"},
        {"motor not enabled", "Motors not enabled"},
        {"COM", "Comm. watchdog"},
        {"comm watch dog", "Comm. watchdog"},
        {"BOWD", "Brown out/Watchdog"},
        {"brown out or watch dog", "Brown out/Watchdog"},
        {"VLAG", "Velocity lag"},
        {"velLag", "Velocity lag"},
        {"LAG", "Position lag"},
        {"position lag", "Position lag"},
        {"ENC", "Encoder error"},
        {"encoder error", "Encoder error"},
        {"OC", "Overcurrent"},
        {"over current", "Overcurrent"},
        {"CAN", "CAN error"},
        {"BUS", "Bus dead"},
        {"bus dead", "Bus dead"},
        {"DEAD", "Module dead"},
        {"module dead", "Module dead"},
    };
    // The patterns are compiled once; each step replaces as Replace does.
    static std::vector<std::pair<std::regex, char const*>> const compiled = [] {
        std::vector<std::pair<std::regex, char const*>> list;
        for (auto const& step : steps) {
            list.emplace_back(std::regex(step[0], std::regex::ECMAScript), step[1]);
        }
        return list;
    }();
    std::string result = text;
    for (auto const& step : compiled) {
        result = std::regex_replace(result, step.first, step.second);
    }
    return result;
}

// Both separators count, whichever comes last: "a/b\c" gives "c", while "abc/" comes back whole
// rather than empty.
std::string ShortRobotType(std::string const& type) {
    std::size_t const separator = type.find_last_of("/\\");
    if (separator == std::string::npos || separator + 1 == type.size()) {
        return type;
    }
    return type.substr(separator + 1);
}

namespace {

// Unlike ShortRobotType, a text ending in the separator gives an empty string.
std::string AfterLast(std::string const& text, char separator) {
    std::size_t const at = text.rfind(separator);
    return at == std::string::npos ? text : text.substr(at + 1);
}

} // namespace

// Texts are overwritten one at a time, so after an exception the earlier slots hold new values and
// the later ones those of the previous collection. A null source changes nothing.
void TelemetryData::CollectData(TelemetrySource* source) {
    try {
        if (source == nullptr) {
            return;
        }
        Hardware::Status::ModuleStates states;
        // Without module states the first four texts keep their previous values, and the program
        // and statistics texts are still refreshed.
        if (source->GetModuleStates(states)) {
            auto const combined = states.Merge();
            texts[0] = TranslateHwError(combined->ToLongString());
            texts[1] = combined->ToShortString();
            std::vector<std::string> shortTexts;
            for (auto const* group :
                 {&states.robotAxes, &states.externalAxes, &states.toolAxes, &states.platformAxes, &states.ioModules}) {
                for (auto const& entry : *group) {
                    // A missing module still adds an empty entry, so the modules after it keep
                    // their positions in the code list.
                    shortTexts.push_back(entry != nullptr ? entry->ToShortString() : std::string());
                }
            }
            std::string codes;
            // The list has exactly 16 fields: missing, empty and "na" entries become "n/a", and
            // modules past the sixteenth are dropped. Two modules "MNE" and "na" give
            // "MNE-n/a-n/a-...".
            for (std::size_t i = 0; i < 16; ++i) {
                std::string const text = i < shortTexts.size() ? shortTexts[i] : std::string();
                if (i > 0) {
                    codes += "-";
                }
                codes += text.empty() || text == "na" ? std::string("n/a") : text;
            }
            texts[2] = codes;
            float temperatures[16]{};
            if (source->GetTemperatures(temperatures)) {
                std::ostringstream out;
                // Three significant digits, not three decimals: 36.54 is written as "36.5".
                out.precision(3);
                for (std::size_t i = 0; i < 16; ++i) {
                    if (i > 0) {
                        out << ' ';
                    }
                    out << temperatures[i];
                }
                texts[3] = out.str();
            }
        }
        ProgramInfo const program = source->GetProgram();
        std::string name = program.loadedName;
        if (name == "n/a" || name == "na") {
            name = "none";
        }
        // Two passes strip both kinds of path: "a/b\c.xml" becomes "b\c.xml", then "c.xml".
        texts[4] = AfterLast(AfterLast(name, '/'), '\\');
        std::string subPrograms;
        // Starts at 1 because the first file is left out: files A, B and C give "B;C", and a
        // single file gives an empty text.
        for (std::size_t i = 1; i < program.files.size(); ++i) {
            if (i > 1) {
                subPrograms += ";";
            }
            subPrograms += program.files[i];
        }
        texts[5] = subPrograms;
        // The source counts commands from zero and the text from one, so 4 is shown as 5; a
        // negative index, meaning no current command, is shown as 0.
        int const current = program.currentCommand < 0 ? 0 : program.currentCommand + 1;
        texts[6] = "Cmd " + std::to_string(current) + " of " + std::to_string(program.activeCommandCount) +
                   " in Prog " + std::to_string(program.activeIndex);
        StateSingleton const& state = StateSingleton::m_Instance;
        // The five counters take the same order as the Statistics suffixes above.
        texts[7] = std::to_string(state.GetSystemVar(SystemVar::UpTimeComplete));
        texts[8] = std::to_string(state.GetSystemVar(SystemVar::UpTimeLast));
        texts[9] = std::to_string(state.GetSystemVar(SystemVar::UpTimeEnabled));
        texts[10] = std::to_string(state.GetSystemVar(SystemVar::UpTimeMotion));
        texts[11] = std::to_string(state.GetSystemVar(SystemVar::ProgramStarts));
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Cloud: Exception while collecting data: %s",
                                     std::string(e.what()));
    }
}

// Setting the same name again does not mark the slot as changed, so it causes no extra
// publication.
void CameraData::SetCameraName(std::string const& name) {
    if (name == cameraName) {
        return;
    }
    cameraName = name;
    changed = true;
}

bool CameraData::CollectData(TelemetrySource* source) {
    // A new name makes the slot due once even if no picture can be had, and drops the old camera's
    // picture. As `changed` starts out true, the first call reports true as well.
    bool result = changed;
    if (changed) {
        changed = false;
        hasPicture = false;
    }
    if (cameraName.empty() || source == nullptr) {
        return result;
    }
    try {
        std::optional<CameraPicture> picture;
        // A failed query leaves the slot as it is, whereas a successful one without a picture
        // withdraws the old picture and reports that once.
        if (!source->GetPicture(cameraName, picture)) {
            return result;
        }
        if (!picture.has_value()) {
            if (hasPicture) {
                hasPicture = false;
                result = true;
            }
        } else if (picture->captureTime > lastImageTime) {
            pictureBytes.clear();
            if (picture->encodeJpeg) {
                picture->encodeJpeg(pictureBytes);
            }
            // Set only after encoding: if the encoder throws, lastImageTime still holds the older
            // time and the same picture is tried again on the next call.
            hasPicture = true;
            lastImageTime = picture->captureTime;
            result = true;
        }
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Cloud: Exception while converting camera image: %s",
                                     std::string(e.what()));
    }
    return result;
}

} // namespace Tarvik::Cloud
