/*
 * The overrides turn each operation into a text such as "SetManualDOut(3,1)" and append it to one
 * list, which a test takes and empties with TakeCalls. The constructor hands the fake protocol to
 * the base class, so base code that goes through hardwareProtocol reaches the flags and counters
 * the test holds. State copies and jog values stay out of the list and go to counters of their
 * own. SetOverride is the one operation that is also passed on to the base class.
 */
#pragma once
// A robot master that records the operations the operator commands and the
// main loop call on it, instead of carrying them out, and a simulated
// protocol whose bus connection and message dump the tests control.

#include "hardware/HardwareProtocolSimulation.h"
#include "hardware/IHardwareInterface.h"
#include "interface/tests/PlatformTestSupport.h"
#include "motion/RobotMaster.h"

#include <cstdio>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Test {

// Reports itself connected whatever Connect and Disconnect were asked to do. The connection state
// a test varies is FakeProtocol::connected.
class FakeBus : public Hardware::IHardwareInterface {
public:
    bool Connect() override { return true; }
    void Disconnect() override {}
    bool IsConnected() const override { return true; }
    void WriteMessageDump() override { ++dumpsWritten; }
    unsigned int GetMessageDumpSize() const override { return dumpSize; }
    void SetMessageDumpSize(unsigned int size) override { dumpSize = size; }

    unsigned int dumpSize{0};
    int dumpsWritten{0};
};

// Stays unconnected unless a test says otherwise; counts connection attempts.
class FakeProtocol : public Hardware::HardwareProtocolSimulation {
public:
    FakeProtocol() : HardwareProtocolSimulation(7, 7) {}

    std::shared_ptr<Hardware::IHardwareInterface> GetInterface() override { return bus; }
    // Leaves connected as it is, so a caller that retries until the protocol is connected keeps
    // raising the count until the test sets the flag.
    void Connect() override { ++connectCalls; }
    bool GetConnectionStatus() const override { return connected; }
    void RestartModules() override { ++restartCalls; }

    // One bus for the protocol's whole life: GetInterface hands out this same object, so
    // dumpsWritten and dumpSize can be read here after the code under test used them.
    std::shared_ptr<FakeBus> bus{std::make_shared<FakeBus>()};
    bool connected{false};
    int connectCalls{0};
    int restartCalls{0};
};

class RecordingRobotMaster : public RobotMaster {
public:
    explicit RecordingRobotMaster(bool simulation_ = true) : RobotMaster(0, simulation_) {
        // The base constructor runs before the member protocol exists, so the fake can only be put
        // in place here, and nothing the base constructor does goes through it.
        hardwareProtocol = protocol;
    }

    using RobotMaster::ReferenceJoint;

    std::string StartProgram() override {
        Record("StartProgram");
        return {};
    }
    void PauseProgram(Programs::IPO::StopReason reason) override {
        // std::to_string writes the enumerator's number, so an expected text holds the value and
        // not the name.
        Record("PauseProgram(" + std::to_string(reason) + ")");
    }
    void StopProgram(Programs::IPO::StopReason reason) override {
        Record("StopProgram(" + std::to_string(reason) + ")");
    }
    void DeleteProgram() override { Record("DeleteProgram"); }
    void Reset() override { Record("Reset"); }
    void ResetEnableMotors() override { Record("ResetEnableMotors"); }
    void EnableMotors(bool enable) override { Record(std::string("EnableMotors(") + (enable ? "1" : "0") + ")"); }
    void ResetAllJointsToZero() override { Record("ResetAllJointsToZero"); }
    void AlignMotors() override { Record("AlignMotors"); }
    void ToggleMotionMode() override { Record("ToggleMotionMode"); }
    void SetMotionMode(MotionType mode) override { Record("SetMotionMode(" + std::to_string(mode) + ")"); }
    void ReferenceJoint(int joint) override { Record("ReferenceJoint(" + std::to_string(joint) + ")"); }
    void ReferenceAllJoints(bool withProgram) override {
        Record(std::string("ReferenceAllJoints(") + (withProgram ? "1" : "0") + ")");
    }
    void SetManualDOut(int index, bool state) override {
        Record("SetManualDOut(" + std::to_string(index) + "," + (state ? "1" : "0") + ")");
    }
    void SetOverride(float percent) override {
        char text[64];
        // %g drops trailing zeros: 50 becomes "SetOverride(50)" and 12.5 becomes
        // "SetOverride(12.5)", where std::to_string would write six decimals.
        std::snprintf(text, sizeof text, "SetOverride(%g)", static_cast<double>(percent));
        Record(text);
        // Comes after Record, so when throwOn matches this call the base class never gets the new
        // value.
        RobotMaster::SetOverride(percent);
    }
    void StartMission() override { Record("StartMission"); }
    void StopMission(ProgramsPltf::IPOPltf::StopReasonPltf reason) override {
        Record("StopMission(" + std::to_string(reason) + ")");
    }
    void StartPositionLogging() override { Record("StartPositionLogging"); }
    void StopPositionLogging() override { Record("StopPositionLogging"); }
    void UpdateConfiguration() override { Record("UpdateConfiguration"); }

    // The main loop's per-pass calls are kept apart from the operations.
    void UpdateRobotState(DataTypes::RobotState& state) const override {
        ++stateCopies;
        state = published;
    }
    void SetJogValues(float const (&values)[9]) override {
        ++jogHandOvers;
        for (int i = 0; i < 9; ++i) {
            // Copied element by element, so lastJog holds the latest values only, while
            // jogHandOvers tells how many times they were handed over.
            lastJog[i] = values[i];
        }
    }

    // Takes what was recorded so far.
    std::vector<std::string> TakeCalls() { return std::exchange(calls, {}); }

    std::shared_ptr<FakeProtocol> protocol{std::make_shared<FakeProtocol>()};
    std::vector<std::string> calls;
    std::string throwOn; // an operation that throws std::runtime_error instead
    DataTypes::RobotState published;
    // Mutable because UpdateRobotState is const and still has to count.
    mutable int stateCopies{0};
    int jogHandOvers{0};
    float lastJog[9]{};

private:
    void Record(std::string call) {
        // Matches the start of the text: "SetOverride" hits any percentage, and "Reset" also hits
        // ResetEnableMotors and ResetAllJointsToZero. An empty throwOn is ruled out first because
        // it would match every call. A call that throws is not added to the list.
        if (!throwOn.empty() && call.rfind(throwOn, 0) == 0) {
            throw std::runtime_error(throwOn + " failed");
        }
        calls.push_back(std::move(call));
    }
};

} // namespace Tarvik::Test
