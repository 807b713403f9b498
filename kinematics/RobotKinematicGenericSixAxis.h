#pragma once
// The common base of the six-axis arms whose forward kinematics and body
// Jacobian a concrete model gives in closed form (SymbolicFK, SymbolicJac).
// On top of these two this class does the rest: forward kinematics into the
// current pose, the numeric inverse (a damped Gauss-Newton iteration on the
// error twist between the current and the target TCP pose), the reach test,
// a hook for model-specific singularity tests, and reading its part of the
// robot ini file.
//
// Joint values are internal values in degrees at every interface; radians
// only inside the two closed forms. Lengths in mm, orientation errors in
// radians. Not thread-safe: other threads work on clones.

#include "kinematics/RobotKinematic.h"

#include <string>

namespace Tarvik::Kinematic {

class RobotKinematicGenericSixAxis : public RobotKinematic {
public:
    // Defaults of the iteration.
    static constexpr float DefaultStepsize = 1.0f;
    static constexpr int DefaultMaxIterations = 500;
    static constexpr int MaxIterationsLimit = 5000;
    static constexpr float DefaultEpsOrientation = 0.001f; // rad
    static constexpr float DefaultEpsPosition = 0.01f;     // mm
    static constexpr float Damping = 1e-6f;

    RobotKinematicGenericSixAxis();
    ~RobotKinematicGenericSixAxis() override = default;

    // Base Init, defaults, the robot ini file, then the start-up log lines.
    void Init(std::string const& name_, std::string const& path_, std::string const& iniFile, int cycleTime) override;
    // Forward kinematics of nine user joints; `check` runs the joint and the
    // virtual-box checks. A failed check throws and stores nothing.
    void SetJoints(float const (&userJoints)[JointCount], bool check) override;
    // Inverse kinematics of a TCP pose; E1 to E3 and the linear-axis shift
    // come from `userJoints`. A failure throws and stores nothing.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&userJoints)[JointCount]) override;

    // The flange pose of six joint angles (radians) into the pose cache.
    virtual void SymbolicFK(float q1, float q2, float q3, float q4, float q5, float q6) = 0;
    // The flange body Jacobian (rows wx, wy, wz, vx, vy, vz in flange
    // coordinates; one column per joint) into the Jacobian cache.
    virtual void SymbolicJac(float q1, float q2, float q3, float q4, float q5, float q6) = 0;
    // Refuses a solution by throwing; `pose` is the target solved for and
    // `solution` the internal joints. Nothing here.
    virtual void CheckSingularities(DataTypes::Matrix44 const& pose, float const (&solution)[JointCount]) const;

    // Start values for the restarts after a failed first attempt. `flange`
    // is the flange pose to reach; up to MaxRestartSeeds joint sets
    // (internal, degrees) go into `seeds`. Returns how many; 0 means the
    // target cannot be reached, so no restart is tried. -1 (here): the model
    // knows none, the restarts are spread over the limits.
    static constexpr int MaxRestartSeeds = 8;
    virtual int RestartSeeds(DataTypes::Matrix44 const& flange, float (&seeds)[MaxRestartSeeds][6]) const;
    // The updates each seed of RestartSeeds may use; all seeds together use
    // at most half the iteration limit.
    static constexpr int SeedUpdates = 10;

    // Reads the Kinematic, Optimization, SoftwareMinMax and UnrefMinMaxIgnore
    // sections, then the velocities and the joint transform. A gap is a
    // serious failure (reasons 51 to 59); nothing is thrown.
    void ReadIniFile(std::string const& iniFile);

    // The iteration from the current joints towards the TCP pose `target`
    // (offsets already applied). Writes the robot joints of the solution
    // into `out` and leaves its other entries alone; throws
    // GenericSingularity when the tolerances are not met.
    void InverseKinNumerical(DataTypes::Matrix44 const& target, float (&out)[JointCount]);

    // The error twist from `current` to `target`, in the frame of `current`,
    // rotation first; returns (|v| in mm, |w| in rad).
    struct TwistError {
        float position;
        float orientation;
    };
    static TwistError DeltaTwist(DataTypes::Matrix44 const& current, DataTypes::Matrix44 const& target,
                                 float (&twist)[6]);
    // The damped least-squares joint step (radians) of a twist, with the
    // Jacobian cache.
    void DampedLLT(float const (&twist)[6], float (&step)[6]);
    // Rotation matrix to rotation vector (radians), accurate at small angles
    // and near half a turn.
    static void LogarithmicMap_SO3(double const (&r)[3][3], double (&phi)[3]);
    // The inverse left Jacobian of SO(3) at the rotation vector.
    static void LeftJacobianInv_SO3(double const (&phi)[3], double (&out)[3][3]);
    // The cross-product matrix of v.
    static void Skew(double const (&v)[3], double (&out)[3][3]);

    // The TCP pose (flange pose times tool offset) of internal joints
    // (degrees); changes no state but the caches.
    void ForwardKin(float const (&q)[JointCount], DataTypes::Matrix44& out);
    // SymbolicJac of internal joints (degrees).
    void ComputeBodyJacobian(float const (&q)[JointCount]);

    // Caches of the closed forms.
    float poseCache[4][4]{{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}; // flange pose, mm
    float jacobianCache[6][6]{};                                                   // rad/rad and mm/rad

    float zeroPos[3]{};     // mm, flange at all joints 0
    float reachRadius{0.0f}; // mm, length of zeroPos
    float axisDirections[6][3]{};
    float axisPoints[6][3]{}; // mm

    float stepsize{DefaultStepsize};
    int maxIterations{DefaultMaxIterations};
    float epsOrientation{DefaultEpsOrientation}; // rad
    float epsPosition{DefaultEpsPosition};       // mm
    float epsReach{0.0f};                        // mm

    // Iterations of the last InverseKinNumerical, restarts included.
    int lastIterations{0};

protected:
    RobotKinematicGenericSixAxis(RobotKinematicGenericSixAxis const&) = default;
    RobotKinematicGenericSixAxis& operator=(RobotKinematicGenericSixAxis const&) = default;

private:
    // The TCP pose of internal joints in degrees, flange from SymbolicFK.
    void TcpPose(float const (&q)[6], DataTypes::Matrix44& out);
    // Up to `budget` updates from `q`; true when the tolerances are met.
    // `updates` counts the updates done.
    // `maxStep` (degrees) limits the largest joint change of an update; 0: none.
    bool Iterate(DataTypes::Matrix44 const& target, float (&q)[6], int budget, int& updates, float maxStep);
    // Turns joints outside their software limits by whole turns into them
    // where that is possible, refined towards `target`; false when a joint
    // stays outside.
    bool WrapIntoLimits(DataTypes::Matrix44 const& target, float (&q)[6]);
    // The restarts after a failed first attempt, into `q`; true when one
    // meets the tolerances within the limits.
    bool Restart(DataTypes::Matrix44 const& target, float (&q)[6]);
    // The Jacobian cache turned into the body Jacobian of the TCP.
    void JacobianAtTool(float (&j)[6][6]) const;
};

} // namespace Tarvik::Kinematic
