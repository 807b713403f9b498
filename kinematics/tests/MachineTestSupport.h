#pragma once
// Helpers for the tests of the gantry, delta, SCARA, separate-joint and
// special models: a robot ini file written from parts into a temporary
// folder, a model initialised from it, poses and joint arrays.

#include "foundation/Matrix44.h"
#include "kinematics/RobotKinematic.h"
#include "kinematics/tests/ArmTestSupport.h"
#include "testsupport/TempDir.h"

#include <cmath>
#include <fstream>
#include <string>

namespace Tarvik::Kinematic::MachineTest {

using DataTypes::Matrix44;
using DataTypes::Vector3;
using Joints = float[RobotKinematic::JointCount];
using TempDir = Tarvik::Test::TempDir;

// The parts of a robot ini file; each element is left out when its flag is off.
struct Ini {
    std::string kinematic;     // attributes of "Kinematic"
    std::string kinematicBody; // children of "Kinematic"
    std::string minMax = "A1Min=\"-2000\" A1Max=\"2000\" A2Min=\"-2000\" A2Max=\"2000\" A3Min=\"-2000\" "
                         "A3Max=\"2000\" A4Min=\"-2000\" A4Max=\"2000\" A5Min=\"-2000\" A5Max=\"2000\" "
                         "A6Min=\"-2000\" A6Max=\"2000\"";
    std::string jointConfig; // attributes of "ManufacturerJointConfig"
    std::string extra;       // further elements below "Robot"
    bool withKinematic = true;
    bool withMinMax = true;
    bool withUnref = true;

    std::string Text() const {
        std::string s = "<?xml version=\"1.0\"?>\n<Robot>\n";
        if (withKinematic) {
            s += "  <Kinematic " + kinematic + ">" + kinematicBody + "</Kinematic>\n";
        }
        if (withMinMax) {
            s += "  <SoftwareMinMax " + minMax + "/>\n";
        }
        if (withUnref) {
            s += "  <UnrefMinMaxIgnore A1=\"false\"/>\n";
        }
        s += "  <JointVelocities A1=\"500\" A2=\"500\" A3=\"500\" A4=\"500\" A5=\"500\" A6=\"500\" A7=\"500\" "
             "A8=\"500\" A9=\"500\"/>\n";
        s += "  <JointAccelerations A1=\"900\" A2=\"900\" A3=\"900\" A4=\"900\" A5=\"900\" A6=\"900\" A7=\"900\" "
             "A8=\"900\" A9=\"900\"/>\n";
        s += "  <JointAccelerationIncs A1=\"900\" A2=\"900\" A3=\"900\" A4=\"900\" A5=\"900\" A6=\"900\"/>\n";
        s += "  <CartVelocities VelTrans=\"250\" VelOri=\"90\"/>\n";
        s += "  <CartAccelerations AccLin=\"1000\" AccLinInc=\"2000\" AccOri=\"500\" AccOriInc=\"1000\"/>\n";
        s += "  <ManufacturerJointConfig zOffset=\"0\" " + jointConfig + "/>\n";
        s += extra;
        s += "</Robot>\n";
        return s;
    }
};

inline std::string WriteIni(Test::TempDir const& dir, std::string const& text, std::string const& name = "robot.xml") {
    std::string const path = (dir / name).string();
    std::ofstream(path) << text;
    return path;
}

// A model of type T initialised from the file.
template <typename T>
void InitFrom(T& model, Test::TempDir const& dir, Ini const& ini) {
    model.Init("Robot", "Type", WriteIni(dir, ini.Text()), 4);
}

inline Matrix44 Pose(float x, float y, float z, double a = 0.0, double b = 0.0, double c = 0.0) {
    Matrix44 m;
    m.SetRotationABCDeg(a, b, c);
    m.SetTranslation(x, y, z);
    return m;
}

// The product a·b in the usual notation.
inline Matrix44 Times(Matrix44 const& a, Matrix44 const& b) { return b * a; }

inline double PositionDistance(Matrix44 const& a, Matrix44 const& b) {
    return (a.GetTranslation() - b.GetTranslation()).Length();
}

// The largest difference of the rotation blocks.
inline double RotationDifference(Matrix44 const& a, Matrix44 const& b) {
    double worst = 0.0;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            worst = std::max(worst, std::fabs(static_cast<double>(a(r, c)) - b(r, c)));
        }
    }
    return worst;
}

// The error code of SetPosition on the model, 0 when it succeeds.
inline int SetPositionCode(RobotKinematic& model, Matrix44 const& target, float const (&given)[9]) {
    try {
        model.SetPosition(target, given);
    } catch (KinematicException const& e) {
        return e.GetErrorCode();
    }
    return 0;
}

inline int SetJointsCode(RobotKinematic& model, float const (&user)[9], bool check) {
    try {
        model.SetJoints(user, check);
    } catch (KinematicException const& e) {
        return e.GetErrorCode();
    }
    return 0;
}

} // namespace Tarvik::Kinematic::MachineTest
