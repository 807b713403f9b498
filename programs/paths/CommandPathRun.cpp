// The per-cycle call of a path: preparation on the first cycle of a run,
// planning a segment whenever the motion part queue runs empty, one motion
// part per cycle, and the output switched along each contour.

#include "programs/paths/CommandPath.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <stdexcept>

#include <pthread.h>
#include <sched.h>

namespace Tarvik::Programs {

namespace {

using DataTypes::Vector3;

bool IsStartKind(int32_t kind) { return kind == ContourStart || kind == SinglePoint; }
bool IsEndKind(int32_t kind) { return kind == ContourEnd || kind == SinglePoint; }

// The share of a frame's acceleration limit that the caps count on for
// slowing down ahead of a bend; the ramp keeps the rest for its own jerk and
// for the frames a cycle spans.
constexpr double SlowDownShare = 0.5;
constexpr double RateMargin = PlaybackRate::Margin;

using Bend = PlaybackRate::Bend;

// The recorded motion of the tool around frame k, in mm per frame. Before
// the first frame the robot stood at it; after the last it stays.
Bend BendAt(std::vector<CommandPath::Frame> const& frames, std::size_t k) {
    std::size_t const last = frames.size() - 1;
    Vector3 const& here = frames[k].position;
    Vector3 const& before = k > 0 ? frames[k - 1].position : here;
    Vector3 const& after = k < last ? frames[k + 1].position : here;
    return PlaybackRate::BendOf(before, here, after);
}

// The acceleration limit around frame k, mm per cycle².
double LimitAt(std::vector<CommandPath::Frame> const& frames, std::size_t k, double dt) {
    std::size_t const last = frames.size() - 1;
    double limit = frames[k].acceleration;
    if (k > 0) {
        limit = std::min<double>(limit, frames[k - 1].acceleration);
    }
    if (k < last) {
        limit = std::min<double>(limit, frames[k + 1].acceleration);
    }
    return limit * dt * dt;
}

double LargestTurn(Vector3 const& a, Vector3 const& b) {
    return std::max({std::fabs(b.x - a.x), std::fabs(b.y - a.y), std::fabs(b.z - a.z)});
}

} // namespace

void LowerPlanningPriority() {
    // A woken batch thread does not take the processor from the thread that
    // woke it, so handing a job over costs the control cycle only the wake-up;
    // the planner runs when the cycle has finished.
    sched_param const param{};
    pthread_setschedparam(pthread_self(), SCHED_BATCH, &param);
}

void CommandPath::SetPathIndex(double value) {
    if (m_Recording) {
        m_RecordedIndex = static_cast<int32_t>(value);
    } else if (m_Memory != nullptr) {
        m_Memory->SetVariableSingle(SYSTEM_VARIABLE_PATH_INDEX, value, true, false);
    }
}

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
    WriteOutput(state);
    std::size_t const n = m_ExecutedPoints.size();
    std::size_t const index = static_cast<std::size_t>(m_PointIndex);
    if (index >= n) {
        return;
    }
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
    if (toStart <= m_StartDist + 1e-4) {
        m_Contour = true;
        WriteOutput(state);
    } else {
        m_Contour = endAhead && !(toEnd <= m_EndDist + 1e-4 || toStart < toEnd);
    }
}

void CommandPath::EndRun(DataTypes::RobotState* state) {
    SetPathIndex(-1.0);
    m_Contour = false;
    WriteOutput(state);
    m_PointIndex = 0;
    m_Prepared = false;
}

int CommandPath::Step(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    double const dt = cycleTimeMs / 1000.0;
    double const overrideFraction = velocityOverride / 100.0;
    Vector3 const o{state->a, state->b, state->c};
    auto targetOrientation = [&](MatPoint const& point) {
        return point.hasOrientation ? Vector3{point.a, point.b, point.c} : o;
    };
    if (!m_Prepared) {
        m_Prepared = AddOffset();
        m_Queue.clear();
        m_Contour = false;
        if (!EliminateNonExistingCoordinates(*state)) {
            Log::addInfo("CommandPath: Not all axis available - can not use commmand paht");
            throw std::runtime_error("Path command can no be used - only one axis ");
        }
        std::copy(std::begin(state->posJointSetPoint), std::end(state->posJointSetPoint), std::begin(m_SeedJoints));
        // The model solves in the arm's configuration at the start (elbow,
        // wrist), not in the one it had when it was copied.
        if (Kinematic::RobotKinematic* const model = m_SolveModel != nullptr ? m_SolveModel : m_PlannerKinematic) {
            model->SetJoints(m_SeedJoints, false);
        }
        m_PlannedAcceleration = m_AccelerationPercent / 100.0 * m_AccLin;
        m_PointCount = static_cast<int>(m_ExecutedPoints.size());
        if (m_PointCount > 0) {
            if (m_Smoothing != 0.0f) {
                FilterMatPointsTCP(static_cast<float>(overrideFraction), static_cast<float>(dt));
                m_PointCount = static_cast<int>(m_ExecutedPoints.size());
            }
            Vector3 const p = state->posCartRobot.GetTranslation();
            SetDIOatStartandEnd(p, state);
            MatPoint const& target = m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)];
            CalculateNextMotionPartVelocityMode(p, o, target, dt, overrideFraction, targetOrientation(target));
            CalculateOrientationSteps(o, dt);
        }
    }
    if (m_PointIndex >= m_PointCount) {
        SetPathIndex(-1.0);
        WriteOutput(state);
        m_PointIndex = 0;
        m_Prepared = false;
        return m_Successor[0];
    }
    Vector3 p = state->posCartRobot.GetTranslation();
    SetDIOatStartandEnd(p, state);
    while (m_Queue.empty()) {
        if (m_PointIndex >= m_PointCount - 2) {
            Log::addInfo("Der letzte Punkt wurde erreicht, nächster Punkt ist der Endpunkt");
        }
        if (m_PointIndex >= m_PointCount - 1) {
            EndRun(state);
            return m_Successor[0];
        }
        ++m_PointIndex;
        auto samePose = [&](MatPoint const& point) {
            return point.Position() == p && point.a == o.x && point.b == o.y && point.c == o.z;
        };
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
        SetDIOatStartandEnd(p, state);
        MatPoint const& target = m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)];
        CalculateNextMotionPartVelocityMode(p, o, target, dt, overrideFraction, targetOrientation(target));
        CalculateOrientationSteps(o, dt);
    }
    MotionParameters const part = m_Queue.front();
    m_Queue.pop_front();
    Vector3 const current = m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)].Position();
    double step = std::fabs(part.distance);
    if (m_Smoothing == 0.0f) {
        step = std::min<double>(step, PathDistance(p, current));
    }
    p = p + part.direction * step;
    if (PathDistance(p, current) < 1e-4) {
        m_Queue.clear();
    }
    SetPathIndex(m_PointIndex);
    state->posCartRobot.SetTranslation(p);
    state->SetABC(part.orientation.x, part.orientation.y, part.orientation.z);
    return ResultSameCommand;
}

CommandPath::~CommandPath() {
    StopPlanning();
    {
        std::lock_guard lock(m_JobMutex);
        m_StopWorker = true;
    }
    m_JobCv.notify_one();
    if (m_Planner.joinable()) {
        m_Planner.join();
    }
}

void CommandPath::StartWorker() {
    if (!m_Planner.joinable()) {
        m_Planner = std::thread(&CommandPath::Worker, this);
    }
}

void CommandPath::Worker() {
    LowerPlanningPriority();
    while (true) {
        std::shared_ptr<Kinematic::RobotKinematic const> model;
        PlanStart start;
        int cycleTimeMs = 0;
        float velocityOverride = 0.0f;
        {
            std::unique_lock lock(m_JobMutex);
            m_JobCv.wait(lock, [this] { return m_JobPending || m_StopWorker; });
            if (m_StopWorker) {
                return;
            }
            m_JobPending = false;
            model = std::move(m_JobModel);
            start = m_JobStart;
            cycleTimeMs = m_JobCycleTimeMs;
            velocityOverride = m_JobOverride;
        }
        Plan(std::move(model), start, cycleTimeMs, velocityOverride);
    }
}

void CommandPath::StopPlanning() {
    if (m_PlanState == PlanState::Planning) {
        // The plan ends at its next cycle; a job not yet taken ends at once.
        m_CancelPlan = true;
        while (!m_PlanDone.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    m_CancelPlan = false;
    m_PlanState = PlanState::Idle;
}

void CommandPath::Plan(std::shared_ptr<Kinematic::RobotKinematic const> published, PlanStart start, int cycleTimeMs,
                       float velocityOverride) {
    try {
        if (published != nullptr) {
            m_PlanModel = published->clone();
        }
        DataTypes::RobotState state;
        state.posCartRobot = start.tcp;
        state.a = start.orientation.x;
        state.b = start.orientation.y;
        state.c = start.orientation.z;
        std::copy(std::begin(start.joints), std::end(start.joints), std::begin(state.posJointSetPoint));
        state.cartSpeed = start.cartSpeed;
        m_Recording = true;
        m_SolveModel = m_PlanModel.get();
        m_Frames.clear();
        m_PointIndex = 0;
        m_Prepared = false;
        m_RecordedIndex = -1;
        std::size_t const channel = static_cast<std::size_t>(m_Channel);
        while (!m_CancelPlan) {
            int const result = Step(cycleTimeMs, velocityOverride, &state);
            bool output = false;
            if (m_ChannelIsGlobalSignal && m_Channel >= 1 && m_Channel <= 99) {
                output = state.globalSignals[channel];
            } else if (!m_ChannelIsGlobalSignal && m_Channel >= 1 && m_Channel <= 63) {
                output = state.digitalOutputs[channel];
            }
            m_Frames.push_back({state.posCartRobot.GetTranslation(),
                                {state.a, state.b, state.c},
                                m_RecordedIndex,
                                output,
                                static_cast<float>(m_PlannedAcceleration),
                                1.0f});
            if (result != ResultSameCommand) {
                m_PlanResult = result;
                PrepareRates(std::max(1.0, 100.0 / velocityOverride), cycleTimeMs / 1000.0);
                break;
            }
            if (m_Frames.size() >= MaxFrames) {
                throw std::length_error(StringUtils::Format("CommandPath: the path of '%s' takes more than %d cycles",
                                                            m_FileName.c_str(), static_cast<int>(MaxFrames)));
            }
        }
    } catch (...) {
        m_PlanError = std::current_exception();
    }
    m_Recording = false;
    m_SolveModel = nullptr;
    m_PlanDone.store(true, std::memory_order_release);
}

void CommandPath::PrepareRates(double maxRate, double dt) {
    m_MaxRate = maxRate;
    if (m_Frames.empty()) {
        return;
    }
    // From the last frame back: a frame's cap is what its own bend allows
    // (the recorded accelerations grow with the square of the rate) and the
    // orientation velocity, and no more than the playback can slow down from
    // within one frame to the cap of the next.
    double const fastest = maxRate * maxRate;
    double next = fastest;
    for (std::size_t k = m_Frames.size(); k-- > 0;) {
        double cap = fastest;
        double const limit = LimitAt(m_Frames, k, dt);
        if (limit > 0.0) {
            Bend const bend = BendAt(m_Frames, k);
            double const along = bend.along / limit;
            double const across = bend.across / limit;
            double const step = bend.step / limit;
            double const total = std::fabs(along) + across;
            if (total > 1e-12) {
                cap = std::min(cap, RateMargin / total);
            }
            // Slowing down by q per cycle changes the square of the rate by
            // 2q per frame; it may use what the bend leaves of the limit.
            double const denominator = step + 2.0 * (across - along) * SlowDownShare;
            if (denominator > 1e-12) {
                cap = std::min(cap, (step * next + 2.0 * RateMargin * SlowDownShare) / denominator);
            }
        }
        if (k + 1 < m_Frames.size() && m_VelOri > 0.0) {
            double const turn = LargestTurn(m_Frames[k].orientation, m_Frames[k + 1].orientation);
            if (turn > 1e-9) {
                double const rate = m_VelOri * dt / turn;
                cap = std::min(cap, rate * rate);
            }
        }
        // As planned is always allowed.
        cap = std::max(cap, 1.0);
        m_Frames[k].rateCap = static_cast<float>(cap);
        next = cap;
    }
}

double CommandPath::NextRate(double target) {
    // Every frame this cycle and the next may reach bounds the change of
    // rate with the path's acceleration and jerk (the shared playback rate).
    std::size_t const last = m_Frames.size() - 1;
    double const dt = m_PlannedCycleMs / 1000.0;
    double const r = m_Playback.Rate();
    double const s = m_PlayPosition;
    double const jerk = m_JerkLin > 0.0 ? m_JerkLin * m_AccelerationPercent / 100.0 * dt * dt * dt : 0.0;
    std::size_t const from = static_cast<std::size_t>(std::max(0.0, s - r - 1.0));
    std::size_t const to = std::min(last, static_cast<std::size_t>(s + std::max(r, target) + 2.0));
    for (std::size_t k = from; k <= to; ++k) {
        m_Playback.Keep(BendAt(m_Frames, k), LimitAt(m_Frames, k, dt), jerk);
    }
    double next = m_Playback.Advance(target);
    // Never faster than the caps of the frames this cycle reaches.
    double cap = std::numeric_limits<double>::infinity();
    std::size_t const reach = std::min(last, static_cast<std::size_t>(s + next) + 1);
    for (std::size_t k = static_cast<std::size_t>(s); k <= reach; ++k) {
        cap = std::min<double>(cap, m_Frames[k].rateCap);
    }
    if (next * next > cap) {
        m_Playback.HoldBelow(std::sqrt(cap));
        next = m_Playback.Rate();
    }
    return next;
}

int CommandPath::Play(float velocityOverride, DataTypes::RobotState* state) {
    // The recording runs at the override it was planned with; another
    // override plays it faster or slower, 0 holds the robot. The rate ramps
    // toward the new override.
    if (m_Frames.empty()) {
        m_PlanState = PlanState::Idle;
        return m_Successor[0];
    }
    std::size_t const last = m_Frames.size() - 1;
    std::size_t const i = std::min(static_cast<std::size_t>(m_PlayPosition), last);
    Frame const& frame = m_Frames[i];
    Frame const& next = m_Frames[std::min(i + 1, last)];
    double const f = std::min(m_PlayPosition - static_cast<double>(i), 1.0);
    Vector3 const p = frame.position + (next.position - frame.position) * f;
    Frame const& shown = f < 0.5 ? frame : next;
    state->posCartRobot.SetTranslation(p);
    state->SetABC(shown.orientation.x, shown.orientation.y, shown.orientation.z);
    m_Contour = frame.output;
    WriteOutput(state);
    if (i >= last) {
        m_Contour = false;
        WriteOutput(state);
        SetPathIndex(-1.0);
        m_PlanState = PlanState::Idle;
        m_PointIndex = 0;
        m_Prepared = false;
        return m_PlanResult;
    }
    SetPathIndex(frame.index);
    m_PlayPosition += NextRate(std::clamp(static_cast<double>(velocityOverride) / m_PlannedOverride, 0.0, m_MaxRate));
    return ResultSameCommand;
}

int CommandPath::InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) {
    if (m_BrakeToRest) {
        // Brakes as an override of 0 does: along the recorded path, on the
        // playback rate's ramp.
        velocityOverride = 0.0f;
    }
    if (m_PlanState == PlanState::Idle) {
        if (!(m_AccelerationPercent > 0.0f) || !(m_AccLin > 0.0)) {
            throw std::runtime_error(StringUtils::Format(
                "CommandPath: acceleration must be above 0 (Acceleration %.1f %%, AccLin %.1f mm/s^2)",
                m_AccelerationPercent, m_AccLin));
        }
        // The planning thread clones the interpreter's published model; without
        // an interpreter the model lent for this call is cloned here.
        std::shared_ptr<Kinematic::RobotKinematic const> published =
            m_Ipo != nullptr ? m_Ipo->GetPublishedKinematic() : nullptr;
        if (published == nullptr && m_PlannerKinematic == nullptr) {
            throw std::runtime_error("CommandPath: no kinematic model to plan the path with");
        }
        if (!(velocityOverride > 0.0f)) {
            return ResultSameCommand; // override 0: the run waits
        }
        StopPlanning();
        if (published == nullptr) {
            m_PlanModel = m_PlannerKinematic->clone();
        }
        m_PlanError = nullptr;
        m_PlanDone = false;
        m_PlannedOverride = velocityOverride;
        m_PlannedCycleMs = cycleTimeMs;
        m_PlanState = PlanState::Planning;
        // Only what the steps read of the robot state goes to the planning thread.
        PlanStart start;
        start.tcp = state->posCartRobot;
        start.orientation = {state->a, state->b, state->c};
        std::copy(std::begin(state->posJointSetPoint), std::end(state->posJointSetPoint), std::begin(start.joints));
        start.cartSpeed = state->cartSpeed;
        StartWorker();
        {
            std::lock_guard lock(m_JobMutex);
            m_JobModel = std::move(published);
            m_JobStart = start;
            m_JobCycleTimeMs = cycleTimeMs;
            m_JobOverride = velocityOverride;
            m_JobPending = true;
        }
        m_JobCv.notify_one();
        return ResultSameCommand;
    }
    if (m_PlanState == PlanState::Planning) {
        if (!m_PlanDone.load(std::memory_order_acquire)) {
            return ResultSameCommand; // held until the plan is ready
        }
        if (m_PlanError) {
            m_PlanState = PlanState::Idle;
            m_PointIndex = 0;
            m_Prepared = false;
            std::rethrow_exception(m_PlanError);
        }
        m_PlanState = PlanState::Playing;
        m_PlayPosition = 0.0;
        // The plan starts from standstill, so the first rate needs no ramp.
        double const rate = std::clamp(static_cast<double>(velocityOverride) / m_PlannedOverride, 0.0, m_MaxRate);
        m_Playback.Start(m_Frames.empty() ? 1.0
                                          : std::min(rate, std::sqrt(static_cast<double>(m_Frames[0].rateCap))));
    }
    return Play(velocityOverride, state);
}

int CommandPath::EvaluateAbortCondition(int, DataTypes::RobotState* state) {
    if (m_AbortParser.GetExpression() != m_AbortCondition) {
        m_AbortParser.SetExpression(m_AbortCondition);
    }
    return m_AbortParser.GetCurrentResult(m_Memory, state) ? m_Successor[0] : ResultSameCommand;
}

} // namespace Tarvik::Programs
