#pragma once
// A robot master on one of the repository's sample robots (Data/Robots), on
// the simulated bus, enabled and driven by tick() with a clock the test moves;
// and the reader of the set-points the simulated protocol received, for the
// per-cycle judge.

#include "motion/RobotMaster.h"
#include "motion/tests/RobotMasterTestSupport.h"

#include "state/StateSingleton.h"
#include "testsupport/SetPointJudge.h"
#include "testsupport/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace Tarvik::Test {

class SampleRobot {
public:
    // Text in the sample's robot ini and what the copy has instead.
    using Edit = std::pair<std::string, std::string>;

    // `name`: the sample's folder and file name; `home`: its nine joints;
    // `edits`: changes to the copy of its robot ini, each found once.
    SampleRobot(std::string const& name, std::vector<double> const& home, std::vector<Edit> const& edits = {})
        : m_Cwd(m_Dir.Path()) {
        namespace fs = std::filesystem;
        fs::create_directories(m_Dir / "Data" / "Robots");
        fs::path const ini = m_Dir / "Data" / "Robots" / (name + ".xml");
        fs::copy_file(fs::path(TARVIK_SOURCE_DIR) / "Data" / "Robots" / name / (name + ".xml"), ini);
        if (!edits.empty()) {
            std::string text;
            {
                std::ifstream in(ini);
                text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
            }
            for (Edit const& edit : edits) {
                std::size_t const at = text.find(edit.first);
                EXPECT_NE(at, std::string::npos) << name << " has no " << edit.first;
                if (at != std::string::npos) {
                    text.replace(at, edit.first.size(), edit.second);
                }
            }
            std::ofstream(ini, std::ios::trunc) << text;
        }
        m_OldRoot = StateSingleton::m_Instance.rootPath;
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        StateSingleton::m_Instance.opMode = NORMAL;
        robot.sleepFor = [](std::chrono::milliseconds) {};
        robot.clock = [this] { return now; };
        robot.Init(name, name, name + ".xml");
        double h[9]{};
        for (std::size_t i = 0; i < home.size() && i < 9; ++i) {
            h[i] = home[i];
        }
        robot.SetHomePos(h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], h[8]);
        robot.SetOverride(100.0f);
        robot.hardwareProtocol->Connect();
        robot.hardwareProtocol->EnableMotors(true);
        robot.hardwareBusy = false;
        // The protocol gets each cycle's set-points at the start of the next.
        Tick();
        Tick();
    }
    ~SampleRobot() {
        StateSingleton::m_Instance.rootPath = m_OldRoot;
        StateSingleton::m_Instance.opMode = NORMAL;
    }
    SampleRobot(SampleRobot const&) = delete;
    SampleRobot& operator=(SampleRobot const&) = delete;

    void Tick() {
        robot.tick();
        now += std::chrono::milliseconds(robot.cycleTimeMs);
    }
    // The joints the simulated protocol was given by the last cycle.
    std::vector<double> Received() {
        DataTypes::RobotState scratch;
        robot.hardwareProtocol->GetJoints(&scratch);
        int const count = robot.kinematic->robotJointCount;
        std::vector<double> q(static_cast<std::size_t>(count));
        for (int i = 0; i < count; ++i) {
            q[static_cast<std::size_t>(i)] = scratch.posJointCurrent[i];
        }
        return q;
    }
    // A judge with the robot's own limits, 5 % tolerance.
    SetPointJudge Judge() const {
        int const count = robot.kinematic->robotJointCount;
        std::vector<double> v;
        std::vector<double> a;
        for (int i = 0; i < count; ++i) {
            v.push_back(robot.kinematic->maxJointVelocities[i]);
            a.push_back(robot.kinematic->maxJointAccelerations[i]);
        }
        SetPointJudge judge(v, a, robot.cycleTimeMs / 1000.0);
        judge.SetSlack(0.01); // float set-points
        return judge;
    }

    TempDir m_Dir;
    ScopedCwd m_Cwd;
    std::filesystem::path m_OldRoot;
    std::chrono::steady_clock::time_point now{std::chrono::hours(1000)};
    RobotMaster robot{0, true};
};

} // namespace Tarvik::Test
