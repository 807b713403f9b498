#pragma once
// The circular motion command: the tool centre point moves on an arc that
// starts where the motion begins, passes the helper point and ends at the end
// point; in the angle form the three points only define the circle and the
// arc covers a signed angle. Program element "Circular".
//
// Each target computation builds a CircleParameters that the path element
// shares and samples; it records how far it got, so that a program paused on
// the arc resumes on the same circle instead of building a new one through
// the point where it stopped.

#include "programs/commands/CommandLinear.h"

#include "kinematics/RobotKinematic.h"
#include "trajectory/CircleParameters.h"

#include <memory>
#include <string>

namespace Tarvik::Programs {

class CommandCircular : public MotionCommand {
public:
    // For the program reader: the user frame argument is not used ("#base"
    // stands until "UserFrame" is read); the command's own copy of the
    // robot's kinematic model.
    CommandCircular(std::string const& userFrame, std::unique_ptr<Kinematic::RobotKinematic> kinematic);

    // A pause on the arc keeps the circle, the next planning continues on it.
    void StoreStateForResume() override;
    void RestoreStateForResume() override;
    void ClearStateForResume() override;
    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    int GetMotionType() const override { return MotionTypeCartesian; }
    // The end of the arc that starts at previous's TCP, with the target
    // orientation and external axes. Throws for an unknown user frame, a
    // missing variable and a circle that cannot be built.
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                           float& velPercent, float& acc, float& smooth) override;
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) override;
    std::shared_ptr<CircleParameters> GetCircleParameters() const override { return m_Circle; }

    // The angle form with m_AngleDeg when m_UseAngle is set, else the
    // three-point form.
    // The rest of an interrupted arc as resumed with the arm at `stands`.
    std::shared_ptr<CircleParameters> ResumedCircle(std::shared_ptr<CircleParameters> const& interrupted,
                                                    DataTypes::Vector3 const& stands) const;
    std::shared_ptr<CircleParameters> CalculateCircleParameters(DataTypes::Vector3 const& p1,
                                                                DataTypes::Vector3 const& p2,
                                                                DataTypes::Vector3 const& p3) const;
    // A robot that cannot set the tool orientation gets the model's default.
    void EliminateNonExistentOrientation(DataTypes::Vector3& abc) const;

    std::shared_ptr<CircleParameters> m_Circle;
    float m_EndPoint[3]{};     // mm, in the user frame
    float m_HelperPoint[3]{};  // mm, in the user frame
    float m_Orientation[3]{};  // A, B, C in degrees, in the user frame
    float m_ExternalAxes[3]{}; // E1..E3 targets
    bool m_UseVariables{false};
    std::string m_HelperVariable{"Position1"};
    std::string m_EndVariable{"Position2"};
    std::string m_UserFrame{"#base"};
    bool m_UseAngle{false};
    double m_AngleDeg{0.0}; // degrees
    std::string m_AbortCondition{"false"};
    bool m_Resume{false};
    std::shared_ptr<CircleParameters> m_ResumeCircle;
    float m_ResumeJoints[9]{};      // the target's joints as last computed
    float m_ResumeOrientation[3]{}; // A, B, C as last computed, base coordinates, degrees
    std::unique_ptr<Kinematic::RobotKinematic> m_Kinematic;
    AbortConditionEvaluator m_Abort; // control-cycle thread only
};

} // namespace Tarvik::Programs
