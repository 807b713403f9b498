#pragma once
// The six-axis arm that the kinematics and the path benchmarks measure: its
// robot ini file, written into a temporary folder that is removed again once
// the arm has read it.

#include "kinematics/RobotKinematicArticulatedArm6Axis.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace Tarvik::Bench {

inline char const* const SixAxisRobotIni = R"(<Robot>
    <Kinematic Type="ArticulatedArm6Axis" lz0="122.15" lx1="0" lz1="76.3" lx2="350" lx3="400" lz3="45" lx4="0" lx6="80"/>
    <SoftwareMinMax A1Min="-120" A1Max="120" A2Min="-180" A2Max="100" A3Min="-180" A3Max="180" A4Min="-180" A4Max="180" A5Min="-180" A5Max="180" A6Min="-180" A6Max="180"/>
    <UnrefMinMaxIgnore A1="false" A2="false" A3="false" A4="false" A5="false" A6="false"/>
    <JointVelocities A1="90" A2="90" A3="90" A4="180" A5="180" A6="180" A7="0" A8="0" A9="0"/>
    <JointAccelerations A1="500" A2="500" A3="500" A4="1000" A5="1000" A6="1000" A7="0" A8="0" A9="0"/>
    <JointAccelerationIncs A1="2000" A2="2000" A3="2000" A4="4000" A5="4000" A6="4000" A7="0" A8="0" A9="0"/>
    <CartVelocities VelTrans="250" VelOri="180"/>
    <CartAccelerations AccLin="1000" AccLinInc="2944" AccOri="1000" AccOriInc="2944"/>
    <ManufacturerJointConfig zOffset="0" A3Offset="90"/>
    <SINGULARITIES Wrist="5" Center="100" Ellbow="20"/>
</Robot>)";

// Init of `arm` from that file.
inline void InitSixAxisBenchArm(Kinematic::RobotKinematicArticulatedArm6Axis& arm) {
    std::string folder = (std::filesystem::temp_directory_path() / "tarvik-bench-XXXXXX").string();
    if (mkdtemp(folder.data()) == nullptr) {
        std::abort();
    }
    std::string const file = folder + "/robot.xml";
    std::FILE* out = std::fopen(file.c_str(), "w");
    std::fputs(SixAxisRobotIni, out);
    std::fclose(out);
    arm.Init("Bench", "Bench", file, 4);
    std::filesystem::remove_all(folder);
}

} // namespace Tarvik::Bench
