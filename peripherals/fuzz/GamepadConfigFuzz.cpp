// Bytes as the gamepad section of the project file ("JoypadCore") followed
// by the gamepad's byte stream. The input is split at its first zero byte:
// before it the section, after it the device's 8-byte records. The gamepad
// reads the section, takes the records on a connected pad and is evaluated
// after each one against a robot that only keeps what it is told. Whatever
// the section says, the jog values stay finite and within +-100 %, the
// override within 0 to 100 %, and nothing crashes.

#include "peripherals/GamepadRobot.h"
#include "peripherals/Joystick.h"
#include "peripherals/fuzz/JoystickRecordFeed.h"

#include <tinyxml2.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using Tarvik::PkgJoystick::GamepadRobot;

class RecordingRobot : public GamepadRobot {
public:
    float GetOverride() override { return override; }
    void SetOverride(float percent) override {
        if (!(percent >= 0.0f && percent <= 100.0f)) {
            __builtin_trap();
        }
        override = percent;
    }
    bool GetDOut(int channel) override { return channel >= 0 && channel < 64 && outputs[channel]; }
    void SetManualDOut(int channel, bool on) override {
        if (channel >= 0 && channel < 64) {
            outputs[channel] = on;
        }
    }
    void Reset() override {}
    void EnableMotors(bool) override {}
    bool HasPlatform() override { return true; }
    bool IsProgramRunning() override { return programRunning; }
    void StartProgram() override { programRunning = true; }
    void StopProgram() override { programRunning = false; }
    bool IsMissionRunning() override { return missionRunning; }
    void StartMission() override { missionRunning = true; }
    void StopMission() override { missionRunning = false; }
    void ToggleMotionMode() override { mode = (mode + 1) % 4; }
    void SetMotionMode(int m) override { mode = m; }
    int GetMotionMode() override { return mode; }
    bool IsSimulation() override { return false; }

    float override{50.0f};
    bool outputs[64]{};
    bool programRunning{false};
    bool missionRunning{false};
    int mode{0};
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    std::uint8_t const* const split = std::find(data, data + size, std::uint8_t{0});
    std::string const section(reinterpret_cast<char const*>(data), static_cast<std::size_t>(split - data));
    tinyxml2::XMLDocument document;
    if (document.Parse(section.c_str(), section.size()) != tinyxml2::XML_SUCCESS) {
        return 0;
    }
    auto robot = std::make_shared<RecordingRobot>();
    Tarvik::PkgJoystick::Joystick joystick(0);
    joystick.FromXml(document.RootElement());
    joystick.Init(robot);
    joystick.connected = true;
    std::uint8_t const* const records = split == data + size ? split : split + 1;
    std::size_t const length = static_cast<std::size_t>(data + size - records);
    Tarvik::PkgJoystick::Fuzz::FeedRecords(joystick, records, length, [&] {
        for (int axis = 0; axis < 9; ++axis) {
            float const jog = joystick.GetJogValues(axis);
            if (!std::isfinite(jog) || std::fabs(jog) > 100.0f) {
                __builtin_trap();
            }
        }
    });
    return 0;
}
