/*
 * Supplies the project texts that the edit and reader tests write to disk: one full project, one
 * that holds just a robot, and a builder that sets a given fragment beside a robot. The full text
 * is tied to literal expectations in those tests, such as input 3 and output 7 being hidden,
 * signals 70 and 71 being visible, or "Cloud" not being the first element of "Environment". A
 * changed value, name or order here therefore has to be matched there. The strings are constants,
 * so a test alters its copy on disk and not the text itself.
 */
#pragma once
// Project texts shared by the project manager tests.

#include <string>

namespace Tarvik::Test {

// A complete project in the form the writer leaves it in (element order and
// number formats), so that a read followed by a write gives it back.
inline std::string const kFullProject = R"(<?xml version="1.0" encoding="UTF-8"?>
<!-- Bench arm of the assembly cell -->
<ProjectFile Version="3">
    <Info Name="Grendle" Author="Cell team"/>
    <Robot Name="Grendle" Type="Lab/Arm6" Homepos="0 -90 90 0 90 0 0 0 0" Tool="Gripper2F" OffsetX="100" OffsetY="-50.5" OffsetZ="0" OffsetRX="0" OffsetRY="0" OffsetRZ="90"/>
    <Program File="Programs/pick.xml" FileLogic="Programs/logic.xml" Repeat="true" Override="40" DefaultState="1"/>
    <VirtualBox active="True" xMin="-800" xMax="800" yMin="-800" yMax="800" zMin="-100" zMax="1200"/>
    <ExternalAxis Type="Linear/Track" Kinematic="Independent" Number="0" ID="40" MotionMode="Position" GearScale="1000" Min="0" Max="2500" VelMax="500" Acc="1000" AccInc="5000" DirectionAngleToY="90" lz0="0" Dir="1" Offset="0" TempScale="0.3125" TempZero="-25.6" CurrentScale="1" CurrentZero="0" ControllerType="BLDC"/>
    <DIOModule ID="16" Inputs="16" Outputs="16"/>
    <DOut Number="0" Name="Gripper close" Visible="true" ResetState="False" ErrorState="False"/>
    <DOut Number="5" Name="Conv_fwd" Visible="true" ResetState="NoChange" ErrorState="NoChange"/>
    <DOut Number="7" Name="" Visible="false" ResetState="NoChange" ErrorState="NoChange"/>
    <DIn Number="0" Name="Part present" Visible="true"/>
    <DIn Number="3" Name="" Visible="false"/>
    <PLCInterface Active="True" AutoConnect="False"/>
    <PLCInterfaceIn EnableNumber="8" PlayNumber="9" PauseNumber="10" AltStartNumber="-1" AltStopNumber="-1" RequestReferenceNumber="11" ShutdownNumber="-1" AddJointNumber="-1" AddLinearNumber="-1" StartMissionNumber="-1" ConveyorEndSwitchFront="12" ConveyorEndSwitchBack="13"/>
    <PLCInterfaceOut NoFaultNumber="8" FaultNumber="9" ProgramRunningNumber="10" ProgramNotRunningNumber="11" RobotIsReferenced="12" MissionRunningNumber="-1"/>
    <PLCTrigger Active="True" DIn="4" Type="Program" Name="Programs/restock.xml"/>
    <PLCTrigger Active="False" GSig="70" Type="Program" Name="Programs/flush.xml"/>
    <PLCInterfaceRefSequence JointToRef0="0" JointToRef1="1" JointToRef2="2" JointToRef3="3" JointToRef4="4" JointToRef5="5" JointToRef6="-1" JointToRef7="-1" JointToRef8="-1" RefDelay0="5" RefDelay1="5" RefDelay2="5" RefDelay3="5" RefDelay4="5" RefDelay5="5" RefDelay6="5" RefDelay7="5" RefDelay8="5"/>
    <PLCInterfaceRefEvents UseEvents="false" Joint0Condition="-1" Joint1Condition="-1" Joint2Condition="-1" Joint3Condition="-1" Joint4Condition="-1" Joint5Condition="-1" Joint6Condition="-1" Joint7Condition="-1" Joint8Condition="-1"/>
    <PLCInterfaceRefPositions UsePositions="false" Joint0="0" Joint1="-90" Joint2="90" Joint3="0" Joint4="90" Joint5="0" Joint6="0" Joint7="0" Joint8="0"/>
    <Referencing ResetBeforeRefAll="True" Program="Programs/home.xml" ProgramAfterRefAll="False"/>
    <OperationModes Active="true" ManualMaxVelMMPerSec="250" DInOpModeAuto="14" DInEnableMotionInManualMode="15"/>
    <Notes Text="Cell 3, left bench"/>
    <Environment>
        <InteractionElements GripperButton="True"/>
        <GlobalSignals Number="2" Name="Batch done" Visible="true"/>
        <GlobalSignals Number="70" Name="Shift end" Visible="true"/>
        <GlobalSignals Number="71" Name="" Visible="true"/>
        <Camera xPos="1200.000" yPos="-900.000" zPos="800.000" yRot="25.000" zRot="-35.000" PivotDistance="1500"/>
        <GroundPlate xMin="-1000" xMax="1000" yMin="-1000" yMax="1000" z="0"/>
        <ModbusServer Active="False" Logging="False" Port="1502" MaxConnections="4"/>
        <Cloud Active="False" Credentials="q8J2dGVzdA==" ClientID="grendle-01" RobotName="Grendle" RobotOwner="Cell team" CameraEnvironmentName="" CameraWorkareaName=""/>
        <JoypadCore>
            <Config Type="XBox" Bias="0.1" DebugTrace="false"/>
        </JoypadCore>
    </Environment>
    <Apps>
        <App Name="Palletizer" Enabled="true" Splitscreen="false"/>
    </Apps>
    <PositionInterface Enabled="True"/>
    <Logging CoreLineCnt="20000"/>
    <Cameras>
        <Camera Name="Bench" Type="Simulated" Active="true"/>
    </Cameras>
</ProjectFile>
)";

// The smallest project that reads: a robot.
inline std::string const kMinimalProject = R"(<?xml version="1.0"?>
<ProjectFile>
    <Robot Name="Mini" Type="Arm6"/>
</ProjectFile>
)";

// `body` (elements below "ProjectFile") in a project around a robot.
inline std::string ProjectWith(std::string const& body) {
    // The robot comes first with a name and a type, so the checks for root and robot are already
    // met and a failing read points to the body. For example, a body with an "ExternalAxis" that
    // lacks "Type" gets as far as that element and ends with result 6. The body is pasted in
    // unescaped: it has to be well-formed XML, may hold several sibling elements, and must bring
    // its own "Environment" wrapper if it needs one. An empty body gives a project with the robot
    // alone.
    return "<?xml version=\"1.0\"?>\n<ProjectFile>\n<Robot Name=\"R\" Type=\"Arm6\"/>\n" + body + "\n</ProjectFile>\n";
}

} // namespace Tarvik::Test
