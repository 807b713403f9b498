#pragma once
// A simulated robot whose protocol records every referencing start, and the
// project's PLC-interface and referencing settings restored after each test.

#include "state/StateSingleton.h"
#include "hardware/HardwareStateCANV2.h"
#include "hardware/simulation/HardwareProtocolSimulation.h"
#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"
#include "programs/commands/Command.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Test {

// The simulated protocol, except that referencing is recorded and, unless
// completeAtOnce is set, runs until the test completes it; resetting the
// referencing state clears every axis's referenced flag.
class RecordingProtocol : public Hardware::HardwareProtocolSimulation {
public:
    RecordingProtocol() : HardwareProtocolSimulation(7, 7) {}

    void ReferenceSingleJoint(std::shared_ptr<Hardware::AxisModule> axis) override {
        started.push_back(IndexOf(axis));
        if (completeAtOnce) {
            HardwareProtocolSimulation::ReferenceSingleJoint(axis);
        } else {
            axis->referencing = true;
        }
    }
    void ReferenceReset() override {
        ++referenceResets;
        for (unsigned i = 0; i < GetAllAxisCount(); ++i) {
            GetAxis(i)->referenced = false;
            GetAxis(i)->referencing = false;
        }
    }
    void EnableMotors(bool enable) override {
        if (!enable || enableWorks) {
            HardwareProtocolSimulation::EnableMotors(enable);
        }
    }

    // Ends the referencing run of the axis with the global index.
    void Complete(unsigned index) {
        GetAxis(index)->referencing = false;
        GetAxis(index)->referenced = true;
    }
    void ReferenceAll() {
        for (unsigned i = 0; i < GetAllAxisCount(); ++i) {
            Complete(i);
        }
    }
    // Every robot and external axis gets a state with these flags.
    void SetAxisFlags(uint32_t flags) {
        for (unsigned i = 0; i < GetRobotAxisCount() + GetExternalAxisCount(); ++i) {
            GetAxis(i)->SetState(std::make_shared<Hardware::Status::HardwareStateSimulation>(flags));
        }
    }
    int IndexOf(std::shared_ptr<Hardware::AxisModule> const& axis) {
        for (unsigned i = 0; i < GetAllAxisCount(); ++i) {
            if (GetAxis(i) == axis) {
                return static_cast<int>(i);
            }
        }
        return -1;
    }

    std::vector<int> started; // global axis indices, in order
    bool completeAtOnce{true};
    bool enableWorks{true};
    int referenceResets{0};
};

// The PLC-interface and referencing settings of the project, as before the test.
class ProjectSettingsGuard {
public:
    ProjectSettingsGuard() : m_Saved(Capture()) { Clear(); }
    ~ProjectSettingsGuard() { Apply(m_Saved); }
    ProjectSettingsGuard(ProjectSettingsGuard const&) = delete;
    ProjectSettingsGuard& operator=(ProjectSettingsGuard const&) = delete;

    // PLC interface off, every channel -1, an empty sequence without events.
    static void Clear() {
        Settings none;
        Apply(none);
    }

private:
    struct Settings {
        bool active{false};
        int32_t channels[16]{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
        int32_t jointToRef[9]{-1, -1, -1, -1, -1, -1, -1, -1, -1};
        int32_t refDelay[9]{};
        bool useEvents{false};
        int32_t jointCondition[9]{-1, -1, -1, -1, -1, -1, -1, -1, -1};
    };
    static std::atomic<int32_t>* Channels(StateSingleton& s, int i) {
        std::atomic<int32_t>* const all[16] = {&s.EnableNumber,
                                               &s.PlayNumber,
                                               &s.PauseNumber,
                                               &s.RequestReferenceNumber,
                                               &s.ShutdownNumber,
                                               &s.AltStartNumber,
                                               &s.AltStopNumber,
                                               &s.StartMissionNumber,
                                               &s.ConveyorEndSwitchFront,
                                               &s.ConveyorEndSwitchBack,
                                               &s.NoFaultNumber,
                                               &s.FaultNumber,
                                               &s.ProgramRunningNumber,
                                               &s.ProgramNotRunningNumber,
                                               &s.RobotIsReferenced,
                                               &s.MissionRunningNumber};
        return all[i];
    }
    static Settings Capture() {
        StateSingleton& s = StateSingleton::m_Instance;
        Settings out;
        out.active = s.PLCActive;
        for (int i = 0; i < 16; ++i) {
            out.channels[i] = *Channels(s, i);
        }
        std::copy(std::begin(s.JointToRef), std::end(s.JointToRef), out.jointToRef);
        std::copy(std::begin(s.RefDelay), std::end(s.RefDelay), out.refDelay);
        out.useEvents = s.UseEvents;
        std::copy(std::begin(s.JointCondition), std::end(s.JointCondition), out.jointCondition);
        return out;
    }
    static void Apply(Settings const& in) {
        StateSingleton& s = StateSingleton::m_Instance;
        s.PLCActive = in.active;
        for (int i = 0; i < 16; ++i) {
            *Channels(s, i) = in.channels[i];
        }
        std::copy(std::begin(in.jointToRef), std::end(in.jointToRef), s.JointToRef);
        std::copy(std::begin(in.refDelay), std::end(in.refDelay), s.RefDelay);
        s.UseEvents = in.useEvents;
        std::copy(std::begin(in.jointCondition), std::end(in.jointCondition), s.JointCondition);
    }

    Settings m_Saved;
};

// A command that never ends by itself, so that a program can be started.
class IdleCommand : public Programs::Command {
public:
    std::string ToString() const override { return "Idle"; }
    void ReadXMLSpecific(tinyxml2::XMLElement*, bool) override {}
};

// A connected, enabled simulated robot with `robotAxes` joints on the
// recording protocol, driven by tick() with the test's clock. Background
// loads run in place; a loaded program gets one idle command so that it
// can start.
class ReferencingRobot {
public:
    explicit ReferencingRobot(int robotAxes = 6) {
        std::string ini = SixAxisIni();
        std::string const joints = "NrOfJoints=\"6\"";
        ini.replace(ini.find(joints), joints.size(), "NrOfJoints=\"" + std::to_string(robotAxes) + "\"");
        root.Write("SimArm.xml", ini);
        StateSingleton::m_Instance.serverMessageHook = [this](std::string const& text) { messages.push_back(text); };
        robot->Init("SimArm", "SimArm", "SimArm.xml");
        // Programs of one comment, which the tests make runnable or not.
        std::filesystem::path const programs = root.RobotsFolder().parent_path() / "Programs";
        std::filesystem::create_directories(programs);
        for (char const* name : {"main.xml", "pick.xml", "ref.xml", "a.xml"}) {
            std::ofstream(programs / name) << "<Program><Comment Descr=\"test\"/></Program>";
        }
        protocol = std::make_shared<RecordingProtocol>();
        protocol->Init("SimArm", "SimArm", robot->robotIniPath);
        robot->hardwareProtocol = protocol;
        for (unsigned i = 0; i < protocol->GetAllAxisCount(); ++i) {
            protocol->GetAxis(i)->referenced = false; // a robot that was never referenced
        }
        protocol->Connect();
        protocol->EnableMotors(true);
        robot->runInBackground = [](std::function<void()> job) { job(); };
        robot->referencingWithProgram.runLoader = [](std::function<void()> job) { job(); };
        robot->referencingWithProgram.loadAndStart = [this](std::string const& file) {
            int const code = robot->ipo.LoadProgramSynchronous(file, true);
            if (code == Programs::IPO::LoadAccepted && !robot->ipo.programs.empty()) {
                auto& commands = robot->ipo.programs.front().commands;
                commands.clear();
                if (loadsRunnable) {
                    commands.push_back(std::make_shared<IdleCommand>());
                }
            }
            robot->StartProgram();
            return code;
        };
        robot->referencingWithProgram.sendErrorMessage = [this](std::string const& text) { errors.push_back(text); };
        robot->hardwareBusy = false;
        Tick();
    }
    ~ReferencingRobot() { StateSingleton::m_Instance.serverMessageHook = nullptr; }

    void Tick(int count = 1) {
        for (int i = 0; i < count; ++i) {
            robot->tick();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
        }
    }
    // Ticks until `done` holds, at most `limit` of cycles; the clock when it held.
    template <typename Done>
    std::chrono::steady_clock::time_point TickUntil(Done done, int limit = 5000) {
        for (int i = 0; i < limit; ++i) {
            std::chrono::steady_clock::time_point const at = robot.now;
            robot->tick();
            robot.now += std::chrono::milliseconds(robot->cycleTimeMs);
            if (done()) {
                return at;
            }
        }
        ADD_FAILURE() << "condition not reached in " << limit << " cycles";
        return robot.now;
    }
    // Loads a program on the main interpreter and makes it startable.
    void LoadRunnable(std::string const& file) {
        robot->ipo.LoadProgramSynchronous(file, true);
        robot->ipo.programs.front().commands.assign(1, std::make_shared<IdleCommand>());
    }

    ProjectSettingsGuard settings;
    RobotDataRoot root;
    LogCapture logs;
    std::vector<std::string> messages; // short texts to the PC clients
    std::vector<std::string> errors;   // error messages of the referencing program
    ClockedRobot robot;
    std::shared_ptr<RecordingProtocol> protocol;
    bool loadsRunnable{true};
};

} // namespace Tarvik::Test
