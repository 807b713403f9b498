#pragma once
// The robot ini file of the sample project's six-axis arm on the CAN
// axis-module protocol, for the whole-program tests that run the
// TarvikMemoryCan program.

namespace Tarvik::Test {

// The six-axis arm of the sample project on the axis-module CAN bus: the
// joints at the CAN IDs 0x10 ... 0x60 (100 counts per degree) and the base
// module at 0x04, the modules that TarvikMemoryCan simulates; 4 ms cycle.
constexpr char const* CanRobotIni = R"(<?xml version="1.0" encoding="utf-8"?>
<Robot>
    <BusConfiguration Protocol="BvkCANV2" CycleTimeMS="4" TimingMode="0" PreciseTiming="false" GapMS="0">
        <Joints NrOfJoints="6"/>
        <Joint0 ID="16" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint1 ID="32" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint2 ID="48" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint3 ID="64" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint4 ID="80" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Joint5 ID="96" GearScale="100" GearZero="0" GearPlay="0" GearPlayInc="0" CurrentScale="1" CurrentZero="0"/>
        <Base ID="4"/>
    </BusConfiguration>
    <Referencing Mandatory="false"/>
    <Kinematic Type="ArticulatedArm6Axis" lz0="122.15" lx1="0" lz1="76.3" lx2="350" lx3="400" lz3="45" lx4="0" lx6="80" Wrist="angular"/>
    <Brake Active="false" DelayMS="500" DOutChannel="-1"/>
    <EStopMonitoring DInChannel="-1" Delay="0"/>
    <Tarvik DebugMode="false" DisplayPort="/dev/ttyO1" JogBias="30" FunctionButtonRefAll="refall" IgnoreConsistencyCheck="false"/>
    <PathGeneration Optimize="true" SlicingMS="50" LookAhead="3" GeneratorType="02Linear" SmoothDistCart="100" SmoothDistJoint="10"/>
    <Velocities JogCart="200" JogOri="45" JogJoint="5"/>
    <AccelerationJog Active="true" AccelJogJointDegPerSec2="90" FastDecelJogJointDegPerSec2="360" AccelJogCartMMPerSec2="500" FastDecelJogCartMMPerSec2="1500" AccelJogCartDegPerSec2="45" FastDecelJogCartDegPerSec2="180"/>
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

} // namespace Tarvik::Test
