// Feeds arbitrary bytes as the robot ini file of the collision monitor
// through Initialize, then runs Update over a short synthetic motion. A
// crash, a sanitizer report, an exception, or a jog value that leaves
// -100..100 on a force-jogging joint is a fault. Files go to a temporary
// folder only.

#include "state/StateSingleton.h"
#include "kinematics/dynamics/DynamicControl.h"
#include "testsupport/TempDir.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iostream>

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static Tarvik::Test::TempDir dir;
    Tarvik::StateSingleton::m_Instance.rootPath = dir.Path();
    std::string const path = (dir / "robot.xml").string();
    {
        std::ofstream file(path, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    Tarvik::Dynamics::DynamicControl monitor;
    DataTypes::RobotState robot;
    monitor.Initialize(path, robot);
    monitor.forceControlActive = size > 0 && (data[0] & 1) != 0;
    robot.hardwareStateText = "NoError";
    float jog[9]{};
    for (int cycle = 0; cycle < 20; ++cycle) {
        for (int i = 0; i < 9; ++i) {
            std::uint8_t const byte = size > 0 ? data[(static_cast<std::size_t>(cycle) * 9 + i) % size] : 0;
            robot.posJointSetPoint[i] = static_cast<float>(byte) - 128.0f;
            robot.posJointCurrent[i] = robot.posJointSetPoint[i] + 0.5f;
            robot.currentJoints[i] = static_cast<int>(byte) * 8 - 1024;
        }
        monitor.Update(robot, jog, std::chrono::seconds(cycle));
        Tarvik::Dynamics::DynamicState const state = monitor.GetState();
        for (int i = 0; i < 9; ++i) {
            if (state.JogEnabled[i] && !(std::fabs(jog[i]) <= 100.0f) && !std::isnan(jog[i])) {
                std::cerr << "DynamicsIniFuzz: jog " << i << " left -100..100: " << jog[i] << "\n";
                std::abort();
            }
        }
    }
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    return 0;
}
