#include "trajectory/PathGenerator_02Linear.h"

#include "trajectory/PathElementCartesian.h"
#include "trajectory/PathElementCircular.h"
#include "trajectory/PathElementJointSet.h"
#include "trajectory/PathElementLine.h"
#include "trajectory/PathElementSpline.h"
#include "trajectory/PathElementSpline6.h"

#include "foundation/Log.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <stdexcept>
#include <string>

namespace Tarvik::Programs {

using DataTypes::RobotState;

namespace {

char const* const StillRunning = "tried to define new path but the pathgen is still running";

std::string JointLine(char const* label, float const* values) {
    std::string line = label;
    char number[32];
    for (int i = 0; i < PathElement::JointCount; ++i) {
        std::snprintf(number, sizeof number, " %.1f", static_cast<double>(values[i]));
        line += number;
    }
    return line;
}

std::string LimitLine(char const* label, float vel, float acc, float accInc) {
    char line[160];
    std::snprintf(line, sizeof line, "%s Vel: %.1f  Acc: %.1f  AccInc: %.1f", label, static_cast<double>(vel),
                  static_cast<double>(acc), static_cast<double>(accInc));
    return line;
}

// A Cartesian element's orientation turns no faster than `speed` (degrees/s).
void LimitOrientation(PathElementMainBase& main, float speed) {
    if (auto* const cartesian = dynamic_cast<PathElementCartesianBase*>(&main)) {
        cartesian->LimitOrientationSpeed(speed);
    }
}

} // namespace

PathGenerator_02Linear::PathGenerator_02Linear(float smoothDistCart_, float smoothDistJoint_, int lookAhead_)
    : PathGenerator(lookAhead_), smoothDistCart(smoothDistCart_), smoothDistJoint(smoothDistJoint_) {
    elements.reserve(static_cast<size_t>(2 * (lookAhead_ + 1)));
    elementEndTimes.reserve(static_cast<size_t>(2 * (lookAhead_ + 1)));
    elementAccFactors.reserve(static_cast<size_t>(2 * (lookAhead_ + 1)));
    junctionSpeeds.reserve(static_cast<size_t>(2 * (lookAhead_ + 1)));
}

PathGenerator_02Linear::~PathGenerator_02Linear() {
    // The planning thread works on the members of this class: it has to be
    // gone before they are.
    StopPlanning();
}

void PathGenerator_02Linear::InitVelAcc(float* jointVel_, float* jointAcc_, float* jointAccInc_, double velCart_,
                                        double accCart_, double accIncCart_, double velOri_, double accOri_,
                                        double accIncOri_) {
    std::copy(jointVel_, jointVel_ + PathElement::JointCount, jointVel);
    std::copy(jointAcc_, jointAcc_ + PathElement::JointCount, jointAcc);
    std::copy(jointAccInc_, jointAccInc_ + PathElement::JointCount, jointAccInc);
    velCart = static_cast<float>(velCart_);
    accCart = static_cast<float>(accCart_);
    accIncCart = static_cast<float>(accIncCart_);
    velOri = static_cast<float>(velOri_);
    accOri = static_cast<float>(accOri_);
    accIncOri = static_cast<float>(accIncOri_);
    if (quiet) {
        return;
    }
    Log::addInfo("");
    Log::addInfo("PGLinear - Motion base parameters:");
    Log::addInfo(JointLine("JointVel:   ", jointVel));
    Log::addInfo(JointLine("JointAcc:   ", jointAcc));
    Log::addInfo(JointLine("JointAccInc:", jointAccInc));
    Log::addInfo(LimitLine("Cart - ", velCart, accCart, accIncCart));
    Log::addInfo(LimitLine("Ori  - ", velOri, accOri, accIncOri));
    Log::addInfo("");
}

void PathGenerator_02Linear::Init(bool optimize_, int, bool quiet_) {
    quiet = quiet_;
    optimize = optimize_;
    if (!quiet) {
        Log::instance()->addInternal(Logging::LogLevel::INFO, "PGLinear: Optimize: %d LookAhead: %d", optimize ? 1 : 0,
                                     lookAhead);
    }
}

void PathGenerator_02Linear::SetFirstCmd(std::shared_ptr<PlannedMotion> cmd, RobotState* state, int cmdIndex,
                                         int successor) {
    std::unique_lock<std::recursive_mutex> lock(computeMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        throw std::logic_error(StillRunning);
    }
    SetPathUnavailable();
    motionTypeChanged = false;
    motionType = cmd->GetMotionType();
    setPoints[0] = std::move(cmd);
    setPointCmdIndex[0] = cmdIndex;
    setPointNextCmdIndex[0] = successor;
    nrOfSetPoints = 1;
    DeleteElements();
    currentElement = 0;
    startState = *state;
    std::lock_guard<std::mutex> kinematicLock(kinematicMutex);
    if (kinematic) {
        // Inverse kinematics while sampling starts from the robot's present
        // configuration. A kinematic failure reaches the caller.
        kinematic->SetJoints(state->posJointSetPoint, false);
    }
}

void PathGenerator_02Linear::SetNextCmd(std::shared_ptr<PlannedMotion> cmd, int cmdIndex, int successor) {
    std::unique_lock<std::recursive_mutex> lock(computeMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        throw std::logic_error(StillRunning);
    }
    if (cmd->GetMotionType() != motionType) {
        motionTypeChanged = true;
        return;
    }
    if (motionTypeChanged) {
        return;
    }
    if (nrOfSetPoints >= lookAhead) {
        Log::addError("PGLinear::Could not set Position, look-ahead is limited");
        return;
    }
    AppendSetPoint(std::move(cmd), cmdIndex, successor);
}

void PathGenerator_02Linear::DeleteElements() {
    std::unique_lock<std::recursive_mutex> lock(computeMutex, std::try_to_lock);
    if (!lock.owns_lock()) {
        Log::addError("PGLinear: Requested to delete elements but elements are locked by a different thread. This "
                      "should never happen.");
        lock.lock();
    }
    elements.clear();
    elementEndTimes.clear();
    elementAccFactors.clear();
}

void PathGenerator_02Linear::ComputePath() {
    std::lock_guard<std::recursive_mutex> lock(computeMutex);
    DeleteElements();
    if (nrOfSetPoints > static_cast<int>(setPoints.size())) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "PathGen Error in ComputePath(): nrOfSetPoints > setPoints.size(): %d > %d",
                                     nrOfSetPoints, static_cast<int>(setPoints.size()));
        return;
    }
    if (nrOfSetPoints <= 0) {
        // Nothing to move along: say so instead of publishing an empty path.
        throw std::logic_error("PGLinear: no motion command to plan");
    }

    bool const jointRun = motionType == PlannedMotion::MotionTypeJoint;
    int const count = nrOfSetPoints;
    plannedTargets.clear();

    auto makeMain = [&](int i, std::shared_ptr<CircleParameters> const& circle, int successor) {
        std::shared_ptr<PathElementMainBase> main;
        int const index = setPointCmdIndex[static_cast<size_t>(i)];
        if (jointRun) {
            main = std::make_shared<PathElementJointSet>(index, successor);
        } else if (circle) {
            main = std::make_shared<PathElementCircular>(index, successor, circle);
        } else {
            main = std::make_shared<PathElementLine>(index, successor);
        }
        main->SetMotionParameter(jointVel, jointAcc, jointAccInc, velCart, accCart, accIncCart, velOri, accOri,
                                 accIncOri);
        main->SetDebugFlag(false);
        return main;
    };

    RobotState start = startState;
    RobotState end = startState;
    RobotState target = startState;
    RobotState previousTarget = startState;
    RobotState blendFrom;
    RobotState corner;
    RobotState blendTo;
    float previousBlend = 0.0f;
    float previousSpeed = 0.0f;
    std::shared_ptr<PathElementMainBase> previousMain;
    bool previousCircular = false;

    // What the last main element was built from, to rebuild it should the
    // run be cut short after it.
    struct MainInputs {
        RobotState start;
        RobotState target;
        float vel{0.0f};
        float velStart{0.0f};
        float accFactor{1.0f};
        float distStart{0.0f};
        std::shared_ptr<CircleParameters> circle;
        float orientationSpeed{0.0f};
        float velEnd{0.0f};
        float distEnd{0.0f};
        int index{0};
        int successor{0};
    } lastMain;
    MainInputs previousInputs;
    // Builds the main element from its inputs; `start` becomes the point
    // its blend in ends at, `end` the one its blend out starts at.
    auto buildMain = [&](MainInputs const& in, RobotState& start_, RobotState& end_) {
        std::shared_ptr<PathElementMainBase> built = makeMain(in.index, in.circle, in.successor);
        LimitOrientation(*built, in.orientationSpeed);
        built->Init(in.target, in.vel, in.velStart, in.velEnd, in.accFactor, 0.0f, 0.0f);
        start_ = in.start;
        built->PrepareGeometry(start_, in.distStart, in.distEnd, end_);
        return built;
    };

    // A copy of the model to tell how fast the joints move along a move.
    std::unique_ptr<Kinematic::RobotKinematic> bounds;
    if (!jointRun) {
        std::lock_guard<std::mutex> lock(kinematicMutex);
        if (kinematic) {
            bounds = kinematic->clone();
            bounds->checksSuspended = true;
        }
    }

    // The joints at the last target and at this one, each solved from the
    // one before, from the joints the run starts at: the configuration the
    // arm will have there.
    float jointsAtPrevious[PathElement::JointCount];
    float jointsAtTarget[PathElement::JointCount];
    std::copy(std::begin(startState.posJointSetPoint), std::end(startState.posJointSetPoint),
              std::begin(jointsAtPrevious));
    std::copy(std::begin(jointsAtPrevious), std::end(jointsAtPrevious), std::begin(jointsAtTarget));
    int planned = 0;
    for (int i = 0; i < count; ++i) {
        if (waitingForCompute.load() || IsCancelled()) {
            break;
        }
        auto const slot = static_cast<size_t>(i);
        PlannedMotion& cmd = *setPoints[slot];
        RobotState const beforePrevious = previousTarget;
        previousTarget = target;
        RobotState newTarget;
        float vel = 0.0f;
        float velPercent = 0.0f;
        float acc = 0.0f;
        float smooth = 0.0f;
        cmd.GetTargetPosition(previousTarget, newTarget, vel, velPercent, acc, smooth);
        if (!jointRun && i > 0 && previousBlend > 0.0f && !previousCircular && !cmd.GetCircleParameters() &&
            TurnsTooSharply(beforePrevious, previousTarget, newTarget)) {
            // Not blended: the path ends at rest at the corner, and the
            // program goes on from there with this command.
            break;
        }
        target = newTarget;
        plannedTargets.push_back(target);

        float accFactor = acc / 100.0f;
        float v = jointRun ? velPercent / 100.0f : vel;
        float orientationSpeed = std::numeric_limits<float>::infinity();
        if (bounds) {
            // A line or an arc slows where a joint would run beyond its limits.
            JointBounds const limits =
                JointBoundsOfMove(*bounds, previousTarget, target, cmd.GetCircleParameters().get(), v, accFactor,
                                  jointsAtPrevious, jointsAtTarget);
            v = std::min(v, limits.speed);
            orientationSpeed = limits.orientationSpeed;
            accFactor = limits.accFactor;
        }
        float const blend = (jointRun ? smoothDistJoint : smoothDistCart) * smooth / 100.0f;
        bool const first = i == 0;
        bool const last = i == count - 1;
        float const velStart = first ? 0.0f : v;
        float const velEnd = last ? 0.0f : v;
        float const distStart = first ? 0.0f : previousBlend;
        float const distEnd = last ? 0.0f : blend;
        int const cmdIndex = setPointCmdIndex[slot];
        int const successor = setPointNextCmdIndex[slot];

        std::shared_ptr<PathElementSplineBase> spline;
        if (!first) {
            if (jointRun) {
                spline = std::make_shared<PathElementSpline6>(cmdIndex, successor);
            } else {
                spline = std::make_shared<PathElementSpline>(cmdIndex, successor);
            }
            spline->SetMotionParameter(jointVel, jointAcc, jointAccInc, velCart, accCart, accIncCart, velOri, accOri,
                                       accIncOri);
            spline->SetDebugFlag(false);
            elements.push_back(spline);
            elementAccFactors.push_back(accFactor);
        }

        std::shared_ptr<CircleParameters> const circle = jointRun ? nullptr : cmd.GetCircleParameters();
        previousInputs = lastMain;
        lastMain = MainInputs{start,  target,           v,      velStart, accFactor, distStart,
                              circle, orientationSpeed, velEnd, distEnd,  i,         successor};
        std::shared_ptr<PathElementMainBase> main = buildMain(lastMain, start, end);
        elements.push_back(main);
        elementAccFactors.push_back(accFactor);

        if (!first) {
            blendTo = start;
            bool const cubic = !jointRun && (circle || previousCircular);
            RobotState inner1;
            RobotState inner2;
            auto* const cartesianSpline = jointRun ? nullptr : static_cast<PathElementSpline*>(spline.get());
            if (cubic) {
                PathElementSpline::TangentControlStates(
                    blendFrom, corner, blendTo, previousMain->dirEnd, main->dirStart,
                    static_cast<PathElementCartesianBase const&>(*previousMain).cutEnd,
                    static_cast<PathElementCartesianBase const&>(*main).cutStart, inner1, inner2);
                cartesianSpline->InitSpline(blendFrom, inner1, inner2, blendTo, v, previousSpeed, v, accFactor, 0.0f,
                                            0.0f);
            } else {
                spline->InitSpline(blendFrom, corner, blendTo, v, previousSpeed, v, accFactor, 0.0f, 0.0f);
            }
            if (bounds && cartesianSpline) {
                // The blend slows, with the moves on either side, where a
                // joint would run beyond its limits along it.
                float const most = JointSpeedOfBlend(*bounds, *cartesianSpline, jointsAtPrevious);
                // Only the corner slows: the move after it starts, and the
                // one before it ends, at the blend's speed, and each runs
                // at its own speed in between.
                if (most < lastMain.velStart) {
                    lastMain.velStart = most;
                    main = buildMain(lastMain, start, end);
                    elements.back() = main;
                }
                if (most < previousInputs.velEnd) {
                    previousSpeed = most;
                    spline->velStart = most;
                    previousInputs.velEnd = most;
                    RobotState ignoredStart;
                    RobotState ignoredEnd;
                    previousMain = buildMain(previousInputs, ignoredStart, ignoredEnd);
                    elements[elements.size() - 3] = previousMain;
                }
            }
        }
        if (!last) {
            blendFrom = end;
            corner = target;
            start = target;
        }
        std::copy(std::begin(jointsAtTarget), std::end(jointsAtTarget), std::begin(jointsAtPrevious));
        previousBlend = blend;
        previousSpeed = v;
        previousMain = main;
        previousCircular = static_cast<bool>(circle);
        planned = i + 1;
    }

    if (planned == 0) {
        // Stopped before the first command: a newer plan or the end of the
        // generator follows, and an empty path is never published.
        return;
    }
    if (planned < count) {
        // Cut short: the last element built was meant to pass on into the
        // next blend. Rebuild it to come to rest on its own target, and let
        // the program go on with the first command not planned.
        MainInputs atRest = lastMain;
        atRest.velEnd = 0.0f;
        atRest.distEnd = 0.0f;
        atRest.successor = setPointCmdIndex[static_cast<size_t>(planned)];
        RobotState ignored;
        elements.back() = buildMain(atRest, ignored, end);
    }

    if (jointRun) {
        PlanJointRunSpeeds();
    } else {
        PlanCartesianRunSpeeds();
    }
    // Match the speeds: every spline starts and ends at the speeds its
    // neighbours actually reach. The main elements (even indices) are
    // planned first; each spline's table is then built once, for the
    // matched speeds.
    for (size_t k = 0; k < elements.size(); k += 2) {
        elements[k]->PrepareAcceleration();
    }
    for (size_t k = 1; k + 1 < elements.size(); k += 2) {
        if (jointRun) {
            elements[k]->velStart = elements[k - 1]->GetVel();
            elements[k]->velEnd = elements[k + 1]->GetVel();
        } else {
            // The tool's speeds where the moves meet the blend.
            elements[k]->velStart = static_cast<PathElementCartesianBase const&>(*elements[k - 1]).GetEndVel();
            elements[k]->velEnd = static_cast<PathElementCartesianBase const&>(*elements[k + 1]).GetStartVel();
        }
        if (jointRun) {
            // The joint moves' real speeds along their lines at the blend.
            static_cast<PathElementSpline6&>(*elements[k])
                .SetPathSpeeds(static_cast<PathElementJointSet const&>(*elements[k - 1]).GetEndSpeed(),
                               static_cast<PathElementJointSet const&>(*elements[k + 1]).GetStartSpeed());
        }
        elements[k]->PrepareAcceleration();
    }
    if (!jointRun) {
        // The run ends at rest on its last point, or not at all: a move
        // still under way at its end would stop there in one cycle.
        auto const& lastMove = static_cast<PathElementCartesianBase const&>(*elements.back());
        PathBasicCurve const& longest = lastMove.curves[lastMove.longestIndex];
        if (longest.GetDurationInMs() > 0.0f && longest.EndSpeed() > 1e-3f * longest.vel) {
            char text[256];
            std::snprintf(text, sizeof text,
                          "PGLinear: the run cannot come to rest on its last point within the accelerations "
                          "(%.1f mm/s left)",
                          static_cast<double>(lastMove.GetEndVel()));
            Log::addError(text);
            throw std::runtime_error(text);
        }
    }
    float endTime = 0.0f;
    for (auto const& element : elements) {
        endTime += element->GetDuration();
        elementEndTimes.push_back(endTime);
    }
    if (planningCheck) {
        CheckPlannedPath();
    }
    if (IsCancelled()) {
        return;
    }
    pathAvailable.store(true);
}

void PathGenerator_02Linear::CheckPlannedPath() {
    std::unique_ptr<Kinematic::RobotKinematic> checker;
    {
        std::lock_guard<std::mutex> lock(kinematicMutex);
        if (!kinematic) {
            return;
        }
        checker = kinematic->clone();
    }
    // The checker follows the path from the start configuration; the limits
    // are tested here, with the direction of each step.
    checker->checksSuspended = true;

    // Sampling an arc records the angle reached in its circle, which a
    // resume relies on: the circles get their angles back afterwards.
    std::vector<std::pair<std::shared_ptr<CircleParameters>, double>> circles;
    for (int i = 0; i < nrOfSetPoints && i < static_cast<int>(setPoints.size()); ++i) {
        if (setPoints[static_cast<size_t>(i)]) {
            if (auto circle = setPoints[static_cast<size_t>(i)]->GetCircleParameters()) {
                circles.emplace_back(circle, circle->m_ReachedAngle);
            }
        }
    }
    struct RestoreCircles {
        std::vector<std::pair<std::shared_ptr<CircleParameters>, double>>& circles;
        ~RestoreCircles() {
            for (auto& [circle, angle] : circles) {
                circle->m_ReachedAngle = angle;
            }
        }
    } restore{circles};

    bool const jointRun = motionType == PlannedMotion::MotionTypeJoint;
    float previous[PathElement::JointCount];
    float joints[PathElement::JointCount];
    // Sets `joints` to the joints of the pose (Cartesian runs) or the joints
    // (joint runs) of `state`.
    auto solve = [&](RobotState const& state) {
        if (jointRun) {
            std::copy(std::begin(state.posJointSetPoint), std::end(state.posJointSetPoint), std::begin(joints));
            return;
        }
        auto refuse = [](std::exception const& e, int kinematicState) {
            char text[1024];
            std::snprintf(text, sizeof text, "PGLinear exception: '%s'", e.what());
            throw PlanningRefusal(text, kinematicState);
        };
        try {
            checker->SetPosition(state.posCartRobot, state.posJointSetPoint);
        } catch (Kinematic::KinematicException const& e) {
            refuse(e, e.GetErrorCode());
        } catch (std::exception const& e) {
            refuse(e, Kinematic::ErrGeneral);
        }
        checker->GetJoints(joints);
    };
    // Checks the limits of the move from `previous` to `joints`, which then
    // become `previous`.
    auto check = [&] {
        try {
            checker->CheckLimitsOfMove(previous, joints);
        } catch (Kinematic::KinematicException const& e) {
            throw PlanningRefusal(std::string("Kinematic error: ") + e.what(), e.GetErrorCode());
        }
        std::copy(std::begin(joints), std::end(joints), std::begin(previous));
    };
    auto restart = [&] {
        checker->SetJoints(startState.posJointSetPoint, false);
        std::copy(std::begin(startState.posJointSetPoint), std::end(startState.posJointSetPoint), std::begin(previous));
    };

    // First the targets the commands asked for, blended ones included; then
    // the path itself.
    restart();
    for (RobotState const& target : plannedTargets) {
        solve(target);
        check();
    }
    restart();

    // The path in steps as long as the joints allow: no joint moves more
    // than about one unit (degree or mm) from one sample to the next, so a
    // limit is found within that much of where the path crosses it. A step
    // starts at a control cycle's time, halves while a joint moves more than
    // twice that, and doubles while all move less than half of it. At least
    // one step per cycle's time of the path, at most MaxSteps for the whole
    // path, and each element's end is sampled exactly.
    constexpr double JointStep = 1.0;
    constexpr double MaxSteps = 20000.0;
    constexpr double LongestStepCycles = 25.0;
    double const total = elementEndTimes.empty() ? 0.0 : static_cast<double>(elementEndTimes.back());
    double const cycle = checker->cycleTimeMs > 0 ? static_cast<double>(checker->cycleTimeMs) : 4.0;
    double const shortest = std::max(cycle, total / MaxSteps);
    double const longest = std::max(shortest, cycle * LongestStepCycles);
    auto moved = [&] {
        double most = 0.0;
        for (int j = 0; j < PathElement::JointCount; ++j) {
            most = std::max(most, static_cast<double>(std::fabs(joints[j] - previous[j])));
        }
        return most;
    };

    RobotState probe = startState;
    double step = shortest;
    for (auto const& element : elements) {
        double const duration = element->GetDuration();
        double t = 0.0;
        while (t < duration) {
            if (IsCancelled()) {
                return;
            }
            double const next = std::min(t + step, duration);
            element->GetPosition(static_cast<float>(next), probe);
            solve(probe);
            double const distance = moved();
            if (distance > 2.0 * JointStep && step > shortest) {
                step = std::max(shortest, step / 2.0);
                continue;
            }
            check();
            t = next;
            if (distance < 0.5 * JointStep) {
                step = std::min(longest, step * 2.0);
            }
        }
    }
}

bool PathGenerator_02Linear::TurnsTooSharply(RobotState const& from, RobotState const& corner, RobotState const& to) {
    // Sharper than this, a blend would have to turn the tool round within
    // its few millimetres faster than the accelerations allow. (Blends of
    // joint runs plan their speeds from the joints' limits.)
    constexpr double SharpestBlend = 120.0; // degrees
    DataTypes::Vector3 const in = corner.posCartRobot.GetTranslation() - from.posCartRobot.GetTranslation();
    DataTypes::Vector3 const out = to.posCartRobot.GetTranslation() - corner.posCartRobot.GetTranslation();
    double const inLength = in.Length();
    double const outLength = out.Length();
    if (inLength < 1e-3 || outLength < 1e-3) {
        return false; // no direction to turn from or to (a turn on the spot)
    }
    double const cosine = static_cast<double>(in * out) / (inLength * outLength);
    return cosine < std::cos(SharpestBlend * M_PI / 180.0);
}

PathGenerator_02Linear::JointBounds
PathGenerator_02Linear::JointBoundsOfMove(Kinematic::RobotKinematic& model, RobotState const& from,
                                          RobotState const& to, CircleParameters const* circle, float vel,
                                          float accFactor, float const* seed, float* reached) const {
    // What is left of a limit for the sampling between cycles and the
    // blends; and the share of an acceleration limit a bend of the joints'
    // motion may take at full speed on a line (near a singularity).
    constexpr double Share = 0.9;
    constexpr double BendShare = 0.5;
    float const infinite = std::numeric_limits<float>::infinity();
    JointBounds result{infinite, infinite, accFactor};
    std::copy(seed, seed + PathElement::JointCount, reached);

    // The move by its progress f from 0 to 1: the travel (a line or the
    // arc), the turn of the orientation about one axis, as the elements
    // run it.
    DataTypes::Vector3 const a = from.posCartRobot.GetTranslation();
    DataTypes::Vector3 const b = to.posCartRobot.GetTranslation();
    double const travel = circle != nullptr ? std::fabs(circle->m_Angle) * circle->m_Radius : (b - a).Length();
    DataTypes::Vector3 axis;
    float turn = 0.0f;
    (from.posCartRobot.Inverse() * to.posCartRobot).GetAxisAngle(axis, turn);
    // A turn of a few hundredths of a degree, as a stop off the path leaves
    // between where the arm stands and the target, is no turn: bounded as
    // one, its tiny extent would time the whole move.
    constexpr float LeastTurn = 0.05f; // degrees
    bool const hasTravel = travel > 1e-3;
    bool const hasTurn = std::fabs(turn) > LeastTurn;
    if (!hasTravel && !hasTurn) {
        return result;
    }
    // An arc is sampled about every 20 degrees of its sweep, for the bend of
    // the joints' motion along it; a line at eight points.
    constexpr int LinePoints = 8;
    constexpr int MostArcPoints = 18;
    constexpr double ArcStep = 20.0 * M_PI / 180.0;
    int const points = circle != nullptr ? std::clamp(static_cast<int>(std::ceil(std::fabs(circle->m_Angle) / ArcStep)),
                                                      LinePoints, MostArcPoints)
                                         : LinePoints;
    double const df = 1.0 / points;
    auto poseAt = [&](double f, RobotState& pose) {
        pose.posCartRobot = from.posCartRobot;
        if (hasTurn) {
            pose.posCartRobot.RotateAxisAngle(axis, static_cast<float>(f * turn));
        }
        pose.posCartRobot.SetTranslation(circle != nullptr ? circle->CalculatePosition(circle->m_Angle * f)
                                                           : a + (b - a) * static_cast<float>(f));
    };

    double rate[PathElement::JointCount]{}; // the largest joint motion per unit of progress
    double bend[PathElement::JointCount]{}; // the largest change of it per unit of progress
    float before[PathElement::JointCount];
    float here[PathElement::JointCount];
    float after[PathElement::JointCount];
    std::copy(seed, seed + PathElement::JointCount, std::begin(here));
    model.SetJoints(here, false);
    // The joints at the start from its pose, solved from where the arm is
    // there: a target's own joints may still be those of an earlier point
    // of the run, or of another configuration of the wrist.
    try {
        model.SetPosition(from.posCartRobot, here);
    } catch (std::exception const&) {
        return result;
    }
    model.GetJoints(here);
    std::copy(std::begin(here), std::end(here), std::begin(before));
    RobotState pose = from;
    int const joints = std::min(model.robotJointCount, PathElement::JointCount);
    for (int n = 1; n <= points; ++n) {
        poseAt(n * df, pose);
        try {
            model.SetPosition(pose.posCartRobot, here);
        } catch (std::exception const&) {
            return result; // out of reach: the path's check tells why
        }
        model.GetJoints(after);
        for (int j = 0; j < joints; ++j) {
            rate[j] = std::max(rate[j], std::fabs(static_cast<double>(after[j]) - here[j]) / df);
            if (n > 1) {
                double const second = static_cast<double>(after[j]) - 2.0 * here[j] + before[j];
                bend[j] = std::max(bend[j], std::fabs(second) / (df * df));
            }
        }
        std::copy(std::begin(here), std::end(here), std::begin(before));
        std::copy(std::begin(after), std::end(after), std::begin(here));
    }
    std::copy(std::begin(here), std::end(here), reached);

    // The progress rate (per second) the command asks for: that of its
    // slowest channel, which sets the element's time.
    double progress = std::numeric_limits<double>::infinity();
    if (hasTravel && vel > 0.0f) {
        progress = vel / travel;
    }
    if (hasTurn && velOri > 0.0f) {
        progress = std::min(progress, static_cast<double>(velOri) / std::fabs(turn));
    }
    // A joint moves at rate·f' and accelerates at rate·f'' + bend·f'²: the
    // speed keeps each joint within its velocity and leaves the bend at
    // most its share of the acceleration; the acceleration takes the rest.
    // On an arc the bend (the joints' part of the turn v²/r) may take the
    // whole share at the arc's speed, where the speed no longer changes: a
    // ramp eases its acceleration off as it comes near its speed (the jerk's
    // limit) while the bend grows. So the bend holds the arc's speed back
    // only as far as the joints require, and its ramps accelerate with what
    // the bend leaves at the speed of a line's share.
    double const bendShare = circle != nullptr ? 1.0 : BendShare;
    double progressAcc = std::numeric_limits<double>::infinity();
    for (int j = 0; j < joints; ++j) {
        if (jointVel[j] > 0.0f && rate[j] > 1e-6) {
            progress = std::min(progress, Share * jointVel[j] / rate[j]);
        }
        if (jointAcc[j] > 0.0f && bend[j] > 1e-6) {
            progress = std::min(progress, std::sqrt(bendShare * Share * jointAcc[j] / bend[j]));
        }
    }
    for (int j = 0; j < joints; ++j) {
        if (jointAcc[j] > 0.0f && rate[j] > 1e-6) {
            double steady = progress * progress;
            if (bend[j] > 1e-6) {
                steady = std::min(steady, BendShare * Share * jointAcc[j] / bend[j]);
            }
            double const left = Share * jointAcc[j] - bend[j] * steady;
            progressAcc = std::min(progressAcc, std::max(left, 0.0) / rate[j]);
        }
    }
    // The element runs every channel along its longest one. A travel that
    // takes longer at the commanded speeds than the turn stays the longest
    // when both slow to the same progress: the turn then only follows it,
    // and neither its speed nor its acceleration bounds the move (a turn of
    // a degree, as a coast leaves before a resume, would otherwise time the
    // acceleration of a long travel at a few percent).
    bool const travelSets =
        hasTravel && vel > 0.0f && (!hasTurn || velOri <= 0.0f || travel / vel >= std::fabs(turn) / velOri);
    if (std::isfinite(progress)) {
        if (hasTravel) {
            result.speed = static_cast<float>(progress * travel);
        }
        if (hasTurn && !travelSets) {
            result.orientationSpeed = static_cast<float>(progress * std::fabs(turn));
        }
    }
    if (std::isfinite(progressAcc)) {
        // The acceleration share of the command, for the channel that sets
        // the time.
        if (hasTravel && accCart > 0.0f) {
            result.accFactor = std::min(result.accFactor, static_cast<float>(progressAcc * travel / accCart));
        }
        if (hasTurn && !travelSets && accOri > 0.0f) {
            result.accFactor = std::min(result.accFactor, static_cast<float>(progressAcc * std::fabs(turn) / accOri));
        }
    }
    return result;
}

float PathGenerator_02Linear::JointSpeedOfBlend(Kinematic::RobotKinematic& model, PathElementSpline const& blend,
                                                float const* seed) const {
    // As for the lines: a share of each limit is left for the sampling
    // between cycles and for the change of speed along the blend.
    constexpr double Share = 0.9;
    // Eight equal steps of the curve's parameter, and a short one at each
    // end, where a blend that turns far bends the joints' motion most.
    constexpr int Points = 10;
    constexpr double Samples[Points + 1] = {0.0,   1.0 / 32.0, 0.125, 0.25,        0.375, 0.5,
                                            0.625, 0.75,       0.875, 31.0 / 32.0, 1.0};
    float const infinite = std::numeric_limits<float>::infinity();
    DataTypes::Vector3 const a = blend.controlPoints[0][0];

    // By the arc length s along the curve: the joints' motion per mm and
    // its change per mm, from the samples' differences.
    double rate[PathElement::JointCount]{};
    double bend[PathElement::JointCount]{};
    double previousRate[PathElement::JointCount]{};
    float here[PathElement::JointCount];
    float after[PathElement::JointCount];
    std::copy(seed, seed + PathElement::JointCount, std::begin(here));
    model.SetJoints(here, false);
    int const joints = std::min(model.robotJointCount, PathElement::JointCount);
    RobotState pose;
    DataTypes::Vector3 previous = a;
    double previousStep = 0.0;
    for (int n = 0; n <= Points; ++n) {
        double const u = Samples[n];
        blend.PoseAt(static_cast<float>(u), pose);
        DataTypes::Vector3 const p = pose.posCartRobot.GetTranslation();
        try {
            model.SetPosition(pose.posCartRobot, here);
        } catch (std::exception const&) {
            return infinite; // out of reach: the path's check tells why
        }
        model.GetJoints(after);
        double const step = (p - previous).Length();
        if (n > 0 && step > 1e-6) {
            for (int j = 0; j < joints; ++j) {
                // A turn by a whole revolution between two samples is the
                // same joint angle, not motion.
                double change = static_cast<double>(after[j]) - here[j];
                change -= 360.0 * std::round(change / 360.0);
                double const r = change / step;
                rate[j] = std::max(rate[j], std::fabs(r));
                if (n > 1 && previousStep > 1e-6) {
                    bend[j] = std::max(bend[j], std::fabs(r - previousRate[j]) / (0.5 * (step + previousStep)));
                }
                previousRate[j] = r;
            }
            previousStep = step;
        }
        previous = p;
        std::copy(std::begin(after), std::end(after), std::begin(here));
    }
    // At path speed v a joint moves at rate·v and accelerates at bend·v².
    double speed = std::numeric_limits<double>::infinity();
    for (int j = 0; j < joints; ++j) {
        if (jointVel[j] > 0.0f && rate[j] > 1e-9) {
            speed = std::min(speed, Share * jointVel[j] / rate[j]);
        }
        if (jointAcc[j] > 0.0f && bend[j] > 1e-12) {
            speed = std::min(speed, std::sqrt(Share * jointAcc[j] / bend[j]));
        }
    }
    return std::isfinite(speed) ? static_cast<float>(speed) : infinite;
}

void PathGenerator_02Linear::PlanJointRunSpeeds() {
    size_t const count = elements.size();
    if (count < 3) {
        return;
    }
    auto main = [this](size_t k) -> PathElementJointSet& { return static_cast<PathElementJointSet&>(*elements[k]); };
    auto blend = [this](size_t k) -> PathElementSpline6& { return static_cast<PathElementSpline6&>(*elements[k]); };
    double const any = std::numeric_limits<double>::infinity();

    // First what each blend allows at its ends on its own: the move before
    // it may end, the move after it start, no faster. A move plans its
    // speeds from its limits, which also tells how fast a ramp too short
    // for its cruise speed really passes on.
    for (size_t k = 1; k + 1 < count; k += 2) {
        main(k - 1).LimitEndSpeed(blend(k).LargestEntrySpeed(any));
        main(k + 1).LimitStartSpeed(blend(k).ReachableExitSpeed(any, any));
    }
    for (size_t k = 0; k < count; k += 2) {
        main(k).PrepareAcceleration();
    }
    // Backwards: a blend has to be able to slow down from its entry to
    // where the move after it starts.
    for (size_t k = count - 2;; k -= 2) {
        double const entry = blend(k).LargestEntrySpeed(main(k + 1).GetStartSpeed());
        if (entry < main(k - 1).GetEndSpeed()) {
            main(k - 1).LimitEndSpeed(entry);
            main(k - 1).PrepareAcceleration();
        }
        if (k < 2) {
            break;
        }
    }
    // Forwards: a blend leaves with what it can reach from its entry.
    for (size_t k = 1; k + 1 < count; k += 2) {
        double const start = main(k + 1).GetStartSpeed();
        double const exit = blend(k).ReachableExitSpeed(main(k - 1).GetEndSpeed(), start);
        if (exit < start) {
            main(k + 1).LimitStartSpeed(exit);
            main(k + 1).PrepareAcceleration();
        }
    }
}

void PathGenerator_02Linear::PlanCartesianRunSpeeds() {
    size_t const count = elements.size();
    size_t const moves = (count + 1) / 2;
    auto move = [this](size_t m) -> PathElementCartesianBase& {
        return static_cast<PathElementCartesianBase&>(*elements[2 * m]);
    };
    auto blend = [this](size_t m) -> PathElementSpline const& {
        return static_cast<PathElementSpline const&>(*elements[2 * m - 1]);
    };
    // The start (2m) and end (2m + 1) of each move; the run starts and
    // ends at rest, each junction no faster than its moves and their blend
    // asked for.
    std::vector<float>& speed = junctionSpeeds;
    speed.assign(2 * moves, 0.0f);
    for (size_t m = 0; m < moves; ++m) {
        speed[2 * m] = m == 0 ? 0.0f : move(m).AskedStartToolSpeed();
        speed[2 * m + 1] = m + 1 == moves ? 0.0f : move(m).AskedEndToolSpeed();
    }
    // Blend m (into move m) changes its speed linearly with its curve's
    // parameter u: from x to y the tool speeds up or slows down by
    // |y − x|·v(u)/s'(u), v(u) the speed and s'(u) the distance per unit of
    // u there. `from` is the speed at its entry (forwards) or its exit
    // (backwards): the other end's speed, at most `cap`, that keeps that
    // within its share of the tool's acceleration at every sampled u.
    constexpr int Samples = 16;
    double along[Samples + 1];
    auto blendReach = [&](size_t m, float from, float cap, bool forwards) {
        if (!(cap > from)) {
            return cap;
        }
        PathElementSpline const& b = blend(m);
        float const factor =
            std::min({elementAccFactors[2 * m - 2], elementAccFactors[2 * m - 1], elementAccFactors[2 * m]});
        double const room = static_cast<double>(accCart) * factor;
        if (!(room > 0.0)) {
            return from;
        }
        for (int i = 0; i <= Samples; ++i) {
            along[i] = b.positionPolynomial.Speed(static_cast<double>(i) / Samples);
        }
        auto keeps = [&](double other) {
            double const x = forwards ? from : other;
            double const y = forwards ? other : from;
            double most = 0.0;
            for (int i = 0; i <= Samples; ++i) {
                double const u = static_cast<double>(i) / Samples;
                double const v = x + (y - x) * u;
                if (along[i] <= 1e-9) {
                    return false; // the curve stops there: no change of speed through it
                }
                most = std::max(most, v / along[i]);
            }
            return std::fabs(y - x) * most <= room;
        };
        if (keeps(cap)) {
            return cap;
        }
        double lo = from;
        double hi = cap;
        for (int i = 0; i < 30 && hi - lo > 1e-4 * (hi + 1.0); ++i) {
            double const middle = 0.5 * (lo + hi);
            if (keeps(middle)) {
                lo = middle;
            } else {
                hi = middle;
            }
        }
        return static_cast<float>(lo);
    };
    // Node i to node i + 1: a move (i even) or the blend after it (i odd);
    // the speed at the far node, at most `cap`.
    auto reach = [&](size_t i, float from, float cap, bool forwards) {
        return i % 2 == 0 ? std::min(cap, move(i / 2).ReachableToolSpeed(from))
                          : blendReach(i / 2 + 1, from, cap, forwards);
    };
    size_t const nodes = speed.size();
    for (size_t i = nodes - 1; i > 0; --i) {
        speed[i - 1] = reach(i - 1, speed[i], speed[i - 1], false);
    }
    for (size_t i = 0; i + 1 < nodes; ++i) {
        speed[i + 1] = reach(i, speed[i], speed[i + 1], true);
    }
    for (size_t m = 0; m < moves; ++m) {
        move(m).SetEndToolSpeeds(speed[2 * m], speed[2 * m + 1]);
    }
}

int PathGenerator_02Linear::GetJointPosition(long tPrev, long tNext, long cycleMs, RobotState const& current,
                                             double velMax, float* joints, int& cmdIndex, long& advanced) {
    if (!pathAvailable.load() || elements.empty()) {
        Log::addError("PGLinear: Tried to get position but path is not available");
        throw std::runtime_error("PGLinear: Tried to get position but path is not available");
    }
    double const t0 = static_cast<double>(tPrev) / 1000.0;
    double const t1 = static_cast<double>(tNext) / 1000.0;
    double dt = t1 - t0;
    bool const finished = CalculatePosition(current, currentElement, t0, t1, static_cast<double>(cycleMs), velMax,
                                            joints, currentElement, dt, 10);
    advanced = static_cast<long>(dt * 1000.0);
    if (!finished) {
        cmdIndex = elements[static_cast<size_t>(currentElement)]->cmdIndex;
        return -1;
    }
    cmdIndex = elements.back()->cmdIndex;
    return elements.back()->nextCmdIndex;
}

bool PathGenerator_02Linear::CalculatePosition(RobotState const& current, int elementIndex, double t0, double t1,
                                               double cycleMs, double velMax, float* joints, int& elementOut,
                                               double& dt, int retries) const {
    elementOut = elementIndex;
    try {
        int const count = static_cast<int>(elements.size());
        auto pathOver = [&] {
            PathElement const& lastElement = *elements.back();
            lastElement.GetPosition(lastElement.GetDuration(), sample);
            TransformPosition(motionType, sample);
            std::copy(sample.posJointSetPoint, sample.posJointSetPoint + PathElement::JointCount, joints);
            dt = t1 - t0;
            return true;
        };
        if (elementIndex >= count) {
            return pathOver();
        }
        double tStart = elementIndex > 0 ? elementEndTimes[static_cast<size_t>(elementIndex - 1)] : 0.0;
        int k = elementIndex;
        float tau = static_cast<float>(t1 - tStart);
        while (!elements[static_cast<size_t>(k)]->IsTimeInRange(tau)) {
            tStart = elementEndTimes[static_cast<size_t>(k)];
            ++k;
            elementOut = k;
            if (k >= count) {
                return pathOver();
            }
            tau = static_cast<float>(t1 - tStart);
        }
        bool const result = elements[static_cast<size_t>(k)]->GetPosition(tau, sample);
        dt = t1 - t0;
        bool const speedCheck = dt != 0.0 && velMax >= 0.0;
        // A Cartesian sample needs its joints. A joint sample needs its pose
        // only for the speed check; without one the kinematic copy is
        // brought to the sampled joints where the path enters a new element
        // (and at its end), not in every cycle.
        if (motionType != PlannedMotion::MotionTypeJoint || speedCheck || k != elementIndex) {
            TransformPosition(motionType, sample);
        }

        if (speedCheck) {
            double const d = (sample.posCartRobot.GetTranslation() - current.posCartRobot.GetTranslation()).Length();
            double const v = d * 1000.0 / cycleMs;
            if (v > velMax) {
                if (retries > 0) {
                    double const f = std::min(velMax / v, 0.99);
                    return CalculatePosition(current, elementIndex, t0, t0 + (t1 - t0) * f, cycleMs, velMax, joints,
                                             elementOut, dt, retries - 1);
                }
                Log::instance()->addInternal(Logging::LogLevel::WARN,
                                             "PathGen could not find position, recursion exceeded: VelMax = %f, "
                                             "VelActual = %f",
                                             velMax, v);
            }
        }
        std::copy(sample.posJointSetPoint, sample.posJointSetPoint + PathElement::JointCount, joints);
        return result;
    } catch (std::exception const& e) {
        char text[1024];
        if (retries > 0) {
            std::snprintf(text, sizeof text, "PGLinear exception: '%s'", e.what());
        } else {
            std::snprintf(text, sizeof text, "PGLinear exception: '%s', PG watchdog was at %d", e.what(), retries);
        }
        Log::addError(text);
        throw std::runtime_error(text);
    }
}

bool PathGenerator_02Linear::SampleFrame(double tMs, float const* seed, PathFrame& frame) const {
    if (!pathAvailable.load() || elements.empty() || elementAccFactors.size() != elements.size()) {
        return false;
    }
    // The element that holds tMs; at and after the path's end its last one, at its end.
    float const t = static_cast<float>(std::max(tMs, 0.0));
    std::size_t const count = elements.size();
    std::size_t k = static_cast<std::size_t>(std::upper_bound(elementEndTimes.begin(), elementEndTimes.end(), t) -
                                             elementEndTimes.begin());
    float tau = 0.0f;
    if (k >= count) {
        k = count - 1;
        tau = elements[k]->GetDuration();
    } else {
        tau = t - (k > 0 ? elementEndTimes[k - 1] : 0.0f);
    }
    PathElement const& element = *elements[k];
    float const factor = elementAccFactors[k];
    try {
        bool const jointRun = motionType == PlannedMotion::MotionTypeJoint;
        if (!jointRun) {
            std::copy(seed, seed + PathFrame::JointCount, std::begin(frameSample.posJointSetPoint));
        }
        element.GetPosition(tau, frameSample);
        // The joints of the pose, from the seed; or the tool of the joints.
        TransformPosition(motionType, frameSample);
        frame.tool = frameSample.posCartRobot.GetTranslation();
        std::copy(std::begin(frameSample.posJointSetPoint), std::end(frameSample.posJointSetPoint),
                  std::begin(frame.joints));
        // A Cartesian run plans the tool within its acceleration and leaves
        // each joint its own limit; a joint run plans the joints with the
        // command's share of theirs.
        frame.toolAcceleration = jointRun ? 0.0f : element.accCart * factor;
        frame.toolJerk = jointRun ? 0.0f : element.accIncCart * factor;
        for (int j = 0; j < PathFrame::JointCount; ++j) {
            frame.jointVelocity[j] = element.jointVel[j];
            frame.jointAcceleration[j] = jointRun ? element.jointAcc[j] * factor : element.jointAcc[j];
            frame.jointJerk[j] = element.jointAccInc[j];
        }
        return true;
    } catch (std::exception const&) {
        // Not reachable here: the sample of the cycle reports it when the path gets there.
        return false;
    }
}

void PathGenerator_02Linear::TransformPosition(int motionType_, RobotState& state) const {
    std::lock_guard<std::mutex> lock(kinematicMutex);
    if (!kinematic) {
        throw std::runtime_error("PGLinear: no kinematic set");
    }
    if (motionType_ == PlannedMotion::MotionTypeCartesian) {
        kinematic->SetPosition(state.posCartRobot, state.posJointSetPoint);
        kinematic->GetJoints(state.posJointSetPoint);
    } else {
        kinematic->SetJoints(state.posJointSetPoint, false);
        kinematic->GetPosition(state);
    }
}

} // namespace Tarvik::Programs
