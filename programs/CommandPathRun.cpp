// The per-cycle call of a path: preparation on the first cycle of a run,
// planning a segment whenever the motion part queue runs empty, one motion
// part per cycle, and the output switched along each contour.

#include "programs/CommandPath.h"

#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <stdexcept>

namespace Tarvik::Programs {

namespace {

using DataTypes::Vector3;

// A single point is a start and an end at once, a contour of its own.
bool IsStartKind(int32_t kind) { return kind == ContourStart || kind == SinglePoint; }
bool IsEndKind(int32_t kind) { return kind == ContourEnd || kind == SinglePoint; }

// Publishes the index of the point being approached; -1 means that no path is running. Without a
// variable store the call does nothing.
void SetPathIndex(ProgramMemory* memory, double value) {
    if (memory != nullptr) {
        memory->SetVariableSingle(SYSTEM_VARIABLE_PATH_INDEX, value, true, false);
    }
}

} // namespace

// Copies m_Contour to the configured signal or output. A channel outside the accepted range, such
// as 0, switches nothing.
void CommandPath::WriteOutput(DataTypes::RobotState* state) const {
    if (m_ChannelIsGlobalSignal) {
        if (m_Channel >= 1 && m_Channel <= 99) {
            state->globalSignals[m_Channel] = m_Contour;
        }
    } else if (m_Channel >= 1 && m_Channel <= 63) {
        state->digitalOutputs[m_Channel] = m_Contour;
    }
}

void CommandPath::SetDIOatStartandEnd(Vector3 const& p, DataTypes::RobotState* state) {
    // Writes the state found by the previous call. Switching on is written again below at once,
    // while switching off reaches the output with the next call.
    WriteOutput(state);
    std::size_t const n = m_ExecutedPoints.size();
    std::size_t const index = static_cast<std::size_t>(m_PointIndex);
    if (index >= n) {
        return;
    }
    // Distance from p along the points to the next contour start: first to the current point, then
    // segment by segment. With 3 mm to the current point and 5 mm on to a start, it is 8.
    double toStart = PathDistance(p, m_ExecutedPoints[index].Position());
    if (!IsStartKind(m_ExecutedPoints[index].kind)) {
        bool found = false;
        for (std::size_t k = index + 1; k < n; ++k) {
            toStart += PathDistance(m_ExecutedPoints[k - 1].Position(), m_ExecutedPoints[k].Position());
            if (IsStartKind(m_ExecutedPoints[k].kind)) {
                found = true;
                break;
            }
        }
        if (!found) {
            // Large enough to fail both comparisons below, so a missing start neither switches on
            // nor hides the end of the contour.
            toStart = 1e13;
        }
    }
    // The distance along the points to the end of the contour, up to the
    // last point; with no contour end ahead there is no contour to be on.
    double toEnd = PathDistance(p, m_ExecutedPoints[index].Position());
    bool endAhead = IsEndKind(m_ExecutedPoints[index].kind);
    for (std::size_t k = index + 1; k < n && !endAhead; ++k) {
        toEnd += PathDistance(m_ExecutedPoints[k - 1].Position(), m_ExecutedPoints[k].Position());
        endAhead = IsEndKind(m_ExecutedPoints[k].kind);
    }
    // The output comes on early by m_StartDist: with 2 set, it switches once 2 mm or less remain
    // to the start.
    if (toStart <= m_StartDist + 1e-4) {
        m_Contour = true;
        WriteOutput(state);
    } else {
        // On while an end lies ahead, farther than m_EndDist, and no start comes before it. With
        // toStart 30, toEnd 10 and m_EndDist 1 it is on; with toStart 4 and toEnd 10 the tool is
        // between contours and it is off.
        m_Contour = endAhead && !(toEnd <= m_EndDist + 1e-4 || toStart < toEnd);
    }
}

// Clearing m_Contour before the write switches the output off. Resetting the index and m_Prepared
// lets the next call begin a new run from the first point.
void CommandPath::EndRun(DataTypes::RobotState* state) {
    SetPathIndex(m_Memory, -1.0);
    m_Contour = false;
    WriteOutput(state);
    m_PointIndex = 0;
    m_Prepared = false;
}

int CommandPath::InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    double const dt = cycleTimeMs / 1000.0;
    double const overrideFraction = velocityOverride / 100.0;
    Vector3 const o{state->a, state->b, state->c};
    // A point without an orientation of its own keeps the one the tool has now.
    auto targetOrientation = [&](MatPoint const& point) {
        return point.hasOrientation ? Vector3{point.a, point.b, point.c} : o;
    };
    if (!m_Prepared) {
        // Written as negated comparisons so that NaN is rejected as well as zero and negative
        // values.
        if (!(m_AccelerationPercent > 0.0f) || !(m_AccLin > 0.0)) {
            throw std::runtime_error(StringUtils::Format(
                "CommandPath: acceleration must be above 0 (Acceleration %.1f %%, AccLin %.1f mm/s^2)",
                m_AccelerationPercent, m_AccLin));
        }
        m_Prepared = AddOffset();
        m_Queue.clear();
        m_Contour = false;
        if (!EliminateNonExistingCoordinates(*state)) {
            Log::addInfo("CommandPath: Not all axis available - can not use commmand paht");
            throw std::runtime_error("Path command can no be used - only one axis ");
        }
        std::copy(std::begin(state->posJointSetPoint), std::end(state->posJointSetPoint), std::begin(m_SeedJoints));
        m_PointCount = static_cast<int>(m_ExecutedPoints.size());
        if (m_PointCount > 0) {
            if (m_Smoothing != 0.0f) {
                FilterMatPointsTCP(static_cast<float>(overrideFraction), static_cast<float>(dt));
                // Filtering may change the number of points, so the count is taken again.
                m_PointCount = static_cast<int>(m_ExecutedPoints.size());
            }
            Vector3 const p = state->posCartRobot.GetTranslation();
            SetDIOatStartandEnd(p, state);
            MatPoint const& target = m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)];
            CalculateNextMotionPartVelocityMode(p, o, target, dt, overrideFraction, targetOrientation(target));
            CalculateOrientationSteps(o, dt);
        }
    }
    // A path without points ends here in its first cycle, since 0 >= 0.
    if (m_PointIndex >= m_PointCount) {
        SetPathIndex(m_Memory, -1.0);
        WriteOutput(state);
        m_PointIndex = 0;
        m_Prepared = false;
        return m_Successor[0];
    }
    Vector3 p = state->posCartRobot.GetTranslation();
    SetDIOatStartandEnd(p, state);
    // Planning a segment may yield no motion parts; the loop then moves on to the next point until
    // there is a part to run or the path ends.
    while (m_Queue.empty()) {
        if (m_PointIndex >= m_PointCount - 2) {
            Log::addInfo("Der letzte Punkt wurde erreicht, nächster Punkt ist der Endpunkt");
        }
        // With 5 points, index 4 is the last: once its queue is empty, the run is over.
        if (m_PointIndex >= m_PointCount - 1) {
            EndRun(state);
            return m_Successor[0];
        }
        ++m_PointIndex;
        auto samePose = [&](MatPoint const& point) {
            return point.Position() == p && point.a == o.x && point.b == o.y && point.c == o.z;
        };
        // Points equal to the current pose need no motion and are passed over. If that uses up the
        // list, the run ends just below.
        while (m_PointIndex < m_PointCount && samePose(m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)])) {
            ++m_PointIndex;
            if (m_PointIndex >= m_PointCount - 2) {
                Log::addInfo("Der letzte Punkt wurde erreicht, nächster Punkt ist der Endpunkt");
            }
        }
        if (m_PointIndex >= m_PointCount) {
            EndRun(state);
            return m_Successor[0];
        }
        // The index has moved, so the distances to contour start and end are measured again
        // towards the new point.
        SetDIOatStartandEnd(p, state);
        MatPoint const& target = m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)];
        CalculateNextMotionPartVelocityMode(p, o, target, dt, overrideFraction, targetOrientation(target));
        CalculateOrientationSteps(o, dt);
    }
    MotionParameters const part = m_Queue.front();
    m_Queue.pop_front();
    Vector3 const current = m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)].Position();
    double step = std::fabs(part.distance);
    // Without smoothing the step must not overshoot the point: with 0.3 mm left, a part of 0.5 mm
    // is cut to 0.3. With smoothing it runs at its planned length.
    if (m_Smoothing == 0.0f) {
        step = std::min<double>(step, PathDistance(p, current));
    }
    p = p + part.direction * step;
    // The point counts as reached, and dropping the remaining parts makes the next cycle plan the
    // following segment.
    if (PathDistance(p, current) < 1e-4) {
        m_Queue.clear();
    }
    SetPathIndex(m_Memory, m_PointIndex);
    state->posCartRobot.SetTranslation(p);
    state->SetABC(part.orientation.x, part.orientation.y, part.orientation.z);
    return ResultSameCommand;
}

int CommandPath::EvaluateAbortCondition(int, DataTypes::RobotState* state) {
    // The condition is parsed again only when its text has changed, as this runs repeatedly during
    // the motion; the variables are still read afresh each time.
    if (m_AbortParser.GetExpression() != m_AbortCondition) {
        m_AbortParser.SetExpression(m_AbortCondition);
    }
    return m_AbortParser.GetCurrentResult(m_Memory, state) ? m_Successor[0] : ResultSameCommand;
}

} // namespace Tarvik::Programs
