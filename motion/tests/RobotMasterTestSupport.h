#pragma once
// Shared pieces of the robot master's tests: a data root with robot ini
// files in a temporary folder, the system state restored after each test, a
// robot master whose waits return at once and whose clock the test moves.

#include "state/StateSingleton.h"
#include "motion/RobotMaster.h"
#include "testsupport/TempDir.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

namespace Tarvik::Test {

// The data root, system mode and failure reason as before the test.
// A small six-axis arm on the simulated bus, 4 ms cycle, no jog ramps: the
// robot of the control-cycle tests and benchmark.
inline constexpr char const* SimulatedSixAxisIni = R"(<?xml version="1.0" encoding="utf-8"?>
<Robot>
    <BusConfiguration Protocol="Simulation" CycleTimeMS="4" TimingMode="0" PreciseTiming="false">
        <Joints NrOfJoints="6"/>
        <Joint0 ID="16"/><Joint1 ID="32"/><Joint2 ID="48"/><Joint3 ID="64"/><Joint4 ID="80"/><Joint5 ID="96"/>
    </BusConfiguration>
    <Kinematic Type="ArticulatedArm6Axis" lz0="122.15" lx1="0" lz1="76.3" lx2="350" lx3="400" lz3="45" lx4="0" lx6="80" Wrist="angular"/>
    <Brake Active="false" DelayMS="500" DOutChannel="-1"/>
    <EStopMonitoring DInChannel="-1" Delay="0"/>
    <Tarvik DebugMode="false" DisplayPort="/dev/ttyO1" JogBias="30" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="false"/>
    <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="100" SmoothDistJoint="10"/>
    <Velocities JogCart="200" JogOri="45" JogJoint="1"/>
    <AccelerationJog Active="false" AccelJogJointDegPerSec2="90" FastDecelJogJointDegPerSec2="360" AccelJogCartMMPerSec2="500" FastDecelJogCartMMPerSec2="1500" AccelJogCartDegPerSec2="45" FastDecelJogCartDegPerSec2="180"/>
    <ZeroTorque A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <SoftwareMinMax A1Min="-170" A1Max="170" A2Min="-90" A2Max="110" A3Min="-130" A3Max="140" A4Min="-180" A4Max="180" A5Min="-120" A5Max="120" A6Min="-350" A6Max="350"/>
    <UnrefMinMaxIgnore A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <JointVelocities A1="60" A2="60" A3="75" A4="120" A5="120" A6="180"/>
    <JointAccelerations A1="300" A2="300" A3="400" A4="600" A5="600" A6="900"/>
    <JointAccelerationIncs A1="3000" A2="3000" A3="4000" A4="6000" A5="6000" A6="9000"/>
    <CartVelocities VelTrans="250" VelOri="90"/>
    <CartAccelerations AccLin="1000" AccLinInc="2944" AccOri="1000" AccOriInc="2944"/>
    <ManufacturerJointConfig zOffset="0" A1Offset="0" A2Offset="0" A3Offset="90" A4Offset="0" A5Offset="0" A6Offset="0" A1Dir="1" A2Dir="1" A3Dir="1" A4Dir="1" A5Dir="1" A6Dir="1"/>
    <SINGULARITIES Wrist="5" Center="100" Ellbow="20"/>
</Robot>
)";

class RobotDataRoot {
public:
    RobotDataRoot()
        : m_SavedRoot(StateSingleton::m_Instance.rootPath), m_SavedGripper(StateSingleton::m_Instance.robotGripper) {
        StateSingleton::m_Instance.rootPath = m_Dir.Path();
        std::filesystem::create_directories(RobotsFolder());
        Reset();
    }
    ~RobotDataRoot() {
        Reset();
        StateSingleton::m_Instance.rootPath = m_SavedRoot;
        StateSingleton::m_Instance.robotGripper = m_SavedGripper;
    }
    RobotDataRoot(RobotDataRoot const&) = delete;
    RobotDataRoot& operator=(RobotDataRoot const&) = delete;

    // The process's state as at its start: normal, no failure, no gripper.
    static void Reset() {
        StateSingleton::m_Instance.opMode = NORMAL;
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.robotGripper.clear();
    }

    std::filesystem::path RobotsFolder() const { return m_Dir.Path() / "Data" / "Robots"; }

    // Writes Data/Robots/<name> and returns its full path.
    std::string Write(std::string const& name, std::string const& text) const {
        std::filesystem::path const path = RobotsFolder() / name;
        std::ofstream(path) << text;
        return path.string();
    }

private:
    TempDir m_Dir;
    std::filesystem::path m_SavedRoot;
    std::string m_SavedGripper;
};

// The common sections of a robot ini file on the simulated bus, with the
// kinematic sections of the six-axis arm; `extra` is added inside "Robot".
inline std::string SixAxisIni(std::string const& extra = "", std::string const& protocol = "Simulation",
                              std::string const& kinematicType = "ArticulatedArm6Axis") {
    return "<?xml version=\"1.0\"?>\n<Robot>\n"
           "  <BusConfiguration Protocol=\"" +
           protocol +
           "\" CycleTimeMS=\"4\">\n"
           "    <Joints NrOfJoints=\"6\"/>\n"
           "    <Joint0 ID=\"16\"/>\n    <Joint1 ID=\"32\"/>\n    <Joint2 ID=\"48\"/>\n"
           "    <Joint3 ID=\"64\"/>\n    <Joint4 ID=\"80\"/>\n    <Joint5 ID=\"96\"/>\n"
           "  </BusConfiguration>\n"
           "  <Kinematic Type=\"" +
           kinematicType +
           "\" lz0=\"122.15\" lx1=\"0\" lz1=\"76.3\" lx2=\"350\" lx3=\"400\" lz3=\"45\" lx4=\"0\" lx6=\"80\" "
           "Wrist=\"Angular\"/>\n"
           "  <SoftwareMinMax A1Min=\"-120\" A1Max=\"120\" A2Min=\"-180\" A2Max=\"100\" A3Min=\"-180\" A3Max=\"180\" "
           "A4Min=\"-180\" A4Max=\"180\" A5Min=\"-180\" A5Max=\"180\" A6Min=\"-180\" A6Max=\"180\"/>\n"
           "  <JointVelocities A1=\"90\" A2=\"90\" A3=\"90\" A4=\"180\" A5=\"180\" A6=\"180\"/>\n"
           "  <JointAccelerations A1=\"500\" A2=\"500\" A3=\"500\" A4=\"1000\" A5=\"1000\" A6=\"1000\"/>\n"
           "  <JointAccelerationIncs A1=\"2000\" A2=\"2000\" A3=\"2000\" A4=\"4000\" A5=\"4000\" A6=\"4000\"/>\n"
           "  <CartVelocities VelTrans=\"250\" VelOri=\"180\"/>\n"
           "  <CartAccelerations AccLin=\"1000\" AccLinInc=\"2944\" AccOri=\"1000\" AccOriInc=\"2944\"/>\n"
           "  <ManufacturerJointConfig zOffset=\"0\" A1Offset=\"0\" A2Offset=\"0\" A3Offset=\"90\" A4Offset=\"0\" "
           "A5Offset=\"0\" A6Offset=\"0\" A1Dir=\"1\" A2Dir=\"1\" A3Dir=\"1\" A4Dir=\"1\" A5Dir=\"1\" A6Dir=\"1\"/>\n"
           "  <SINGULARITIES Wrist=\"5\" Center=\"100\" Ellbow=\"20\"/>\n" +
           extra + "</Robot>\n";
}

// A robot master whose waits return at once and whose steady clock stands
// still until the test advances it.
struct ClockedRobot {
    explicit ClockedRobot(bool simulation = true) : robot(std::make_unique<RobotMaster>(0, simulation)) {
        robot->clock = [this] { return now; };
        robot->sleepFor = [](std::chrono::milliseconds) {};
    }
    RobotMaster& operator*() { return *robot; }
    RobotMaster* operator->() { return robot.get(); }

    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    std::unique_ptr<RobotMaster> robot;
};

} // namespace Tarvik::Test
