#pragma once
// A planned path is a list of timed path elements. A main element realises one
// motion command (a line, an arc or a joint-space move); between two main
// elements the path generator puts a blending spline that cuts the corner.
//
// Every element knows its own geometry, plans its own speed profiles and,
// given the time since its own start, writes the robot position for that
// instant into a robot state. The path generator builds and prepares the
// elements on its planning thread, strictly in this order:
//
//   1. construct with the command index and the successor's index;
//   2. SetMotionParameter with the joint, Cartesian and orientation limits;
//   3. SetDebugFlag;
//   4. Init (main elements) or InitSpline (splines);
//   5. PrepareGeometry (main elements): cut the blend distances off both ends;
//   6. PrepareAcceleration, then GetVel; a spline is prepared a second time
//      once the speeds of its neighbours are known.
//
// After that the element is only read, by the control cycle: GetPosition,
// GetDuration, IsTimeInRange and GetVel. Elements take no locks; the hand-over
// between the two threads belongs to the path generator. GetPosition is called
// in every control cycle and neither allocates nor logs.
//
// GetPosition returns false while 0 <= tMs < GetDuration() and true otherwise;
// when it returns true the state holds the element's end position. Cartesian
// elements write the pose, A, B, C and the three external axes; joint-space
// elements write the nine joints. Nothing else of the state is touched.

#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <string>
#include <vector>

namespace Tarvik::Programs {

class PathElement {
public:
    static constexpr int JointCount = 9; // robot joints A1 to A6, then E1 to E3

    // One entry of the arc-length table of a blending spline.
    struct TableElem {
        float u{0.0f};      // curve parameter, 0 at the start, 1 at the end
        float length{0.0f}; // distance walked from the start
        float time{0.0f};   // ms from the start
    };

    PathElement(int cmdIndex_, int nextCmdIndex_) : cmdIndex(cmdIndex_), nextCmdIndex(nextCmdIndex_) {}
    virtual ~PathElement() = default;

    // "Line", "Circular", "Joint" or "Spline".
    virtual std::string GetType() const = 0;
    // Plans the speed profiles and fixes the duration; a planning failure is
    // logged and thrown.
    virtual void PrepareAcceleration() = 0;
    // Writes the position tMs after the element's start into state; true when
    // tMs lies outside [0, GetDuration()) and the end position was written.
    virtual bool GetPosition(float tMs, DataTypes::RobotState& state) const = 0;
    // The travel speed handed to the adjoining splines.
    virtual float GetVel() const = 0;
    virtual float GetDuration() const = 0; // ms
    // 0 <= tMs < GetDuration().
    virtual bool IsTimeInRange(float tMs) const = 0;
    virtual std::string ToString() const = 0;
    virtual void SetDebugFlag(bool flag) { debugFlag = flag; }

    // Copies nine values from each array (each holds at least nine) and the
    // six scalars. Nothing is checked.
    void SetMotionParameter(float const* jointVel_, float const* jointAcc_, float const* jointAccInc_, float velCart_,
                            float accCart_, float accIncCart_, float velOri_, float accOri_, float accIncOri_);

    // 1 for x > 0, -1 for x < 0, else 0 (also for -0 and NaN).
    static float signumLocal(float x) {
        if (x > 0.0f) {
            return 1.0f;
        }
        if (x < 0.0f) {
            return -1.0f;
        }
        return 0.0f;
    }

    int32_t cmdIndex;                // the motion command this element realises
    int32_t nextCmdIndex;            // the command after it; reported when the path ends here
    float vel{100.0f};               // element speed (joint-space elements and splines)
    float velStart{0.0f};            // speed at the start; for a spline the speed of the element before it
    float velEnd{0.0f};              // speed at the end; for a spline the speed of the element after it
    float jointVel[JointCount]{};    // per joint, units/s
    float jointAcc[JointCount]{};    // per joint, units/s²
    float jointAccInc[JointCount]{}; // per joint, units/s³
    float velCart{100.0f};           // mm/s
    float accCart{1000.0f};          // mm/s²
    float accIncCart{3000.0f};       // mm/s³
    float velOri{100.0f};            // degrees/s
    float accOri{1000.0f};           // degrees/s²
    float accIncOri{3000.0f};        // degrees/s³
    DataTypes::Vector3 dirStart;     // unit direction of travel at the start, zero when not translating
    DataTypes::Vector3 dirEnd;       // unit direction of travel at the end
    bool debugFlag{false};
    std::vector<TableElem> lookUpTable; // filled by the splines only
};

// A line, an arc or a joint-space move: the element of one motion command.
class PathElementMainBase : public PathElement {
public:
    using PathElement::PathElement;

    // The target and the speeds of the move. velStart and velEnd are 0 (stand
    // still there) or equal to vel (pass at cruise speed). The last two values
    // are not used.
    virtual void Init(DataTypes::RobotState const& target, float vel, float velStart, float velEnd, float accFactor,
                      float, float) = 0;
    // Takes the start, gives up distStart at the start and distEnd at the end
    // to the neighbouring splines (an element may give up less than asked) and
    // returns the cut points in start and end. dirStart and dirEnd then hold
    // the directions of travel at those points.
    virtual void PrepareGeometry(DataTypes::RobotState& start, float distStart, float distEnd,
                                 DataTypes::RobotState& end) = 0;
};

// A blending spline between two main elements.
class PathElementSplineBase : public PathElement {
public:
    using PathElement::PathElement;

    // The control poses p0, p1, p2 and the speeds vel, velStart, velEnd; the
    // last three values are not used.
    virtual void InitSpline(DataTypes::RobotState const& p0, DataTypes::RobotState const& p1,
                            DataTypes::RobotState const& p2, float vel, float velStart, float velEnd, float, float,
                            float) = 0;

    std::string GetType() const override { return "Spline"; }
    float GetDuration() const override { return static_cast<float>(duration); }
    // Against the duration as GetDuration reports it, so that a time equal to
    // GetDuration() is never in range.
    bool IsTimeInRange(float tMs) const override { return tMs >= 0.0f && tMs < GetDuration(); }

    double length{50.0};  // along the curve: mm for a Cartesian spline, joint units for a joint-space one
    double duration{1.0}; // ms, fixed by the lookup table
};

} // namespace Tarvik::Programs
