#pragma once
// A six-axis cobot whose inverse kinematics is a numeric search, on the
// simulated bus, and a copy of its model that notes the threads its inverse
// runs on.

#include "kinematics/RobotKinematicFairino.h"
#include "motion/tests/Fr5KinematicSection.h"

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Test {

// The cobot on the simulated bus; its inverse is the damped iteration.
inline std::string const CobotIni = std::string(R"(<?xml version="1.0" encoding="utf-8"?>
<Robot>
    <BusConfiguration Protocol="Simulation" CycleTimeMS="4" TimingMode="0" PreciseTiming="false">
        <Joints NrOfJoints="6"/>
        <Joint0 ID="16"/><Joint1 ID="32"/><Joint2 ID="48"/><Joint3 ID="64"/><Joint4 ID="80"/><Joint5 ID="96"/>
    </BusConfiguration>
)") + Fr5KinematicSection + R"(    <Brake Active="false" DelayMS="500" DOutChannel="-1"/>
    <EStopMonitoring DInChannel="-1" Delay="0"/>
    <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="100" SmoothDistJoint="10"/>
    <SoftwareMinMax A1Min="-175" A1Max="175" A2Min="-265" A2Max="85" A3Min="-160" A3Max="160" A4Min="-265" A4Max="85" A5Min="-175" A5Max="175" A6Min="-175" A6Max="175"/>
    <UnrefMinMaxIgnore A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <JointVelocities A1="180" A2="180" A3="180" A4="180" A5="180" A6="180"/>
    <JointAccelerations A1="720" A2="720" A3="720" A4="720" A5="720" A6="720"/>
    <JointAccelerationIncs A1="2000" A2="2000" A3="2000" A4="2000" A5="2000" A6="2000"/>
    <CartVelocities VelTrans="250" VelOri="180"/>
    <CartAccelerations AccLin="1000" AccLinInc="2944" AccOri="1000" AccOriInc="2944"/>
    <ManufacturerJointConfig zOffset="0" A1Offset="0" A2Offset="0" A3Offset="0" A4Offset="0" A5Offset="0" A6Offset="0" A1Dir="1" A2Dir="1" A3Dir="1" A4Dir="1" A5Dir="1" A6Dir="1"/>
</Robot>
)";

// The cobot as the store's kinematic; its inverse notes the threads it runs on.
class ThreadNotingCobot : public Kinematic::RobotKinematicFairino_FR5 {
public:
    ThreadNotingCobot(Kinematic::RobotKinematicFairino_FR5 const& arm, std::shared_ptr<std::vector<std::thread::id>> t,
                      std::shared_ptr<std::mutex> m)
        : RobotKinematicFairino_FR5(arm), threads(std::move(t)), mutex(std::move(m)) {}
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<ThreadNotingCobot>(*this); }
    void SetPosition(DataTypes::Matrix44 const& target, float const (&seed)[JointCount]) override {
        {
            std::lock_guard lock(*mutex);
            threads->push_back(std::this_thread::get_id());
        }
        RobotKinematicFairino_FR5::SetPosition(target, seed);
    }

    std::shared_ptr<std::vector<std::thread::id>> threads;
    std::shared_ptr<std::mutex> mutex;
};

} // namespace Tarvik::Test
