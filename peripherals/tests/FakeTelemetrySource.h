/*
 * Stands in for the robot and its cameras by answering each telemetry query from plain public
 * fields that a test fills in. The queries lock one mutex and copy the data out, so a test that
 * changes a field while the telemetry's threads are running has to hold the same mutex.
 */
#pragma once
// A robot and cameras for the cloud telemetry, set up by the test.

#include "peripherals/TelemetrySource.h"

#include <map>
#include <mutex>
#include <stdexcept>

namespace Tarvik::Test {

class FakeTelemetrySource : public Cloud::TelemetrySource {
public:
    std::string RobotType() override {
        std::lock_guard lock(mutex);
        return robotType;
    }
    Cloud::ModuleCounts GetModuleCounts() override {
        std::lock_guard lock(mutex);
        return counts;
    }
    bool GetModuleStates(Hardware::Status::ModuleStates& out) override {
        std::lock_guard lock(mutex);
        if (!hasProtocol) {
            return false;
        }
        out = states;
        return true;
    }
    bool GetTemperatures(float (&out)[16]) override {
        std::lock_guard lock(mutex);
        // The array is filled even when hasProtocol is false; the return value alone tells the
        // caller whether to use it.
        std::copy(std::begin(temperatures), std::end(temperatures), std::begin(out));
        return hasProtocol;
    }
    Cloud::ProgramInfo GetProgram() override {
        std::lock_guard lock(mutex);
        return program;
    }
    bool GetPicture(std::string const& camera, std::optional<Cloud::CameraPicture>& picture) override {
        std::lock_guard lock(mutex);
        auto const found = cameras.find(camera);
        if (found == cameras.end()) {
            return false;
        }
        // A known camera without a picture still returns true and leaves the caller's optional as
        // it was.
        if (found->second.has_value()) {
            Cloud::CameraPicture copy;
            copy.captureTime = found->second->first;
            std::vector<unsigned char> const bytes = found->second->second;
            // The lambda owns a copy of the bytes, so it can run after the lock is released and
            // the map entry has changed.
            copy.encodeJpeg = [bytes](std::vector<unsigned char>& out) { out = bytes; };
            picture = copy;
        }
        return true;
    }

    std::mutex mutex;
    std::string robotType;
    Cloud::ModuleCounts counts;
    bool hasProtocol{true};
    Hardware::Status::ModuleStates states;
    float temperatures[16]{};
    Cloud::ProgramInfo program;
    // camera name -> (capture time, JPEG bytes), or no picture
    std::map<std::string, std::optional<std::pair<int64_t, std::vector<unsigned char>>>> cameras;
};

} // namespace Tarvik::Test
