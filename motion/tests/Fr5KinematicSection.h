#pragma once
// The kinematic section of the FR5 sample cobot's robot ini, shared by the
// test robot ini files of that cobot on the simulated bus and on the Fairino
// protocol.

namespace Tarvik::Test {

inline constexpr char const* Fr5KinematicSection = R"(    <Kinematic Type="Fairino_FR5">
        <ZeroPos x="-820" y="-202" z="50"/>
        <Q>
            <Q1 x="0" y="0" z="0"/>
            <Q2 x="0" y="0" z="152"/>
            <Q3 x="-425" y="0" z="152"/>
            <Q4 x="-820" y="0" z="152"/>
            <Q5 x="-820" y="-102" z="152"/>
            <Q6 x="-820" y="-102" z="50"/>
        </Q>
        <Axes>
            <A1 x="0" y="0" z="1"/>
            <A2 x="0" y="-1" z="0"/>
            <A3 x="0" y="-1" z="0"/>
            <A4 x="0" y="-1" z="0"/>
            <A5 x="0" y="0" z="-1"/>
            <A6 x="0" y="-1" z="0"/>
        </Axes>
        <Optimization Stepsize="1" MaxIterations="500" EpsOrientation="0.0001" EpsPosition="0.01" EpsReach="0"/>
    </Kinematic>
)";

} // namespace Tarvik::Test
