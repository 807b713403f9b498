#pragma once
// "Path": the tool centre point follows a tool path read from a DXF drawing
// (points, lines, circles, arcs, polylines with bulges) or a CSV point list.
// At load time the file is read and, for a drawing, its elements are joined
// where their ends meet and put into a short tour. At the start of each run
// lift points are added around the contours and the points are turned,
// scaled and shifted by the offsets; the command then plans its own motion
// parts with corner velocities and joint-limited accelerations and moves
// the TCP one part per control cycle, switching an output on along each
// contour.
//
// Threads: reading runs on the loader's thread; Init and the per-cycle call
// run on the control-cycle thread. The motion of a run is planned on a
// planning thread of the command's own, which runs the per-cycle steps on a
// private copy of the robot state and records each cycle's TCP, output and
// point index; the robot is held until the plan is ready, then the control
// cycle plays the recording back, faster or slower as the override changes.
// A change of override does not jump: the rate of the playback ramps toward
// it within the path's acceleration and jerk, and is held below what the
// recorded accelerations allow ahead. Planning state belongs to each command.

#include "programs/commands/Command.h"
#include "programs/paths/PathTour.h"

#include "programs/BooleanLogicParser.h"

#include "foundation/Vector3.h"
#include "trajectory/PlaybackRate.h"
#include "kinematics/RobotKinematic.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <filesystem>
#include <istream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace Tarvik::Programs {

// Roles of the points of a path or a point sequence.
enum MatPointKind : int32_t {
    Inner = 0,
    ContourStart = 1,
    ContourEnd = 2,
    SinglePoint = 3,
    TravelPoint = 4,
};

// Puts the calling thread in the batch class, so that waking it does not
// preempt the waker (the planning threads of the path commands).
void LowerPlanningPriority();

// The most points a path's point list may hold.
constexpr std::size_t MaxPathPoints = 4'000'000;

// The file named by the element's "File" (backslashes read as slashes),
// joined with the program's folder `directory` and resolved below the
// programs folder Data/Programs (below `directory` when that is not inside
// it). Empty, with an error logged for `className`, when the element has no
// "File" or the name leaves the folder.
std::string ReadPathFileName(tinyxml2::XMLElement* element, std::string const& directory, char const* className);

class CommandPath : public ExternalMotionCommand {
public:
    struct MatPoint {
        float x{0.0f};
        float y{0.0f};
        float z{0.0f};
        int32_t kind{Inner};
        float a{0.0f};
        float b{0.0f};
        float c{0.0f};
        bool hasOrientation{false};

        DataTypes::Vector3 Position() const { return {x, y, z}; }
    };
    struct DXFElement {
        std::string type; // "Point", "Line", "Circle" or "Polyline"
        int index{0};     // 1-based, in the list of its type
    };
    struct PointElement {
        float x{0.0f};
        float y{0.0f};
        float z{0.0f};
    };
    struct LineElement {
        DataTypes::Vector3 start;
        DataTypes::Vector3 end;
    };
    struct CircleElement {
        float center[3]{};
        double radius{0.0};
        double startAngle{0.0}; // degrees
        double endAngle{360.0}; // degrees
        bool reversed{false};   // run clockwise
    };
    struct PolylineElement {
        std::vector<std::vector<float>> vertices; // x, y, z, bulge
    };
    struct newObjectsStruct {
        int32_t id{0};
        int32_t first{0};
        int32_t second{0};
    };
    struct MotionParameters {
        float startVelocity{0.0f}; // mm/s
        float acceleration{0.0f};  // mm/s²
        DataTypes::Vector3 direction;
        float distance{0.0f};           // mm
        float endVelocity{0.0f};        // mm/s
        DataTypes::Vector3 orientation; // A, B, C, degrees
    };

    // `directory`: the folder of the program file; then the kinematic
    // model's linear acceleration (mm/s²), nine joint accelerations and
    // orientation velocity (degrees/s).
    CommandPath(std::string directory, double accLin, float const (&jointAccelerations)[9], double velOri);
    ~CommandPath() override;

    void Init() override;
    std::string ToString() const override;
    // The element's attributes, then the path file.
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The speeds, smoothing, scaling, distances and lift; the offsets may name
    // variables, AngleResolution is read on its own.
    bool NeedsNumber(char const* attribute) const override {
        return IsAmong(attribute, {"VelMMS", "Smoothing", "Scaling", "StartDist", "EndDist", "DeltaZ", "PathVelocity",
                                   "Acceleration"});
    }
    int GetMotionType() const override { return 1; }
    // The first call of a run starts the planning thread and holds the
    // robot; later calls hold it until the plan is ready, then play it back.
    int InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) override;
    // One cycle of the path as planned: prepares on the first call of a run,
    // plans a segment whenever the motion part queue runs empty and moves
    // the TCP by one motion part. The planning thread calls it.
    int Step(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state);
    // Whether the plan of the current run is ready (the robot moves).
    bool PlanReady() const { return m_PlanState == PlanState::Playing; }
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) override;

    // --- reading (load time) ---
    // Reads the file named by "File"; throws when it is missing, unreadable
    // or a drawing cannot be read.
    void SavePoints();
    void ReadCsv(std::istream& stream);
    void ReadDxf(std::istream& stream);
    // The arc points between two polyline vertices, in whole degrees, at
    // the segment's height z.
    void CreatePolylineBulgePoints(float x1, float y1, float x2, float y2, float bulge, float z);
    // Appends one point; throws std::length_error past MaxPathPoints.
    void AppendPointForReader(MatPoint const& point);

    // --- preparation ---
    void AddDXFObjectsToCombinedObjects();
    // One pass of joining touching elements; `byScan` compares every pair
    // (the same joins, found slowly).
    void RecapDXFObjects(bool byScan = false);
    // Joins touching elements until no more join, orders them into a tour
    // and expands the tour into the point list.
    void OrderDXFObjects(bool joinByScan = false);
    void NearestInsertionHeuristik();
    void SwapElementDirection(int id);
    void AddElement(int id, bool nested);
    void RefillPointsMat();
    void CombineNeighbours();
    bool CalculateCenterPoint();
    bool AddOffset();
    bool EliminateNonExistingCoordinates(DataTypes::RobotState const& state);
    void FilterMatPointsTCP(float overrideFraction, float cycleTime);

    // --- planning ---
    void CalculateNextMotionPartVelocityMode(DataTypes::Vector3 const& p, DataTypes::Vector3 const& o,
                                             MatPoint const& target, double dt, double overrideFraction,
                                             DataTypes::Vector3 const& targetOrientation);
    void CalculateCornerVelocities(double overrideFraction, DataTypes::Vector3 const& p, DataTypes::Vector3 const& o,
                                   double dt);
    double CalcJointLimitedLinearAcceleration(DataTypes::Vector3 const& p, DataTypes::Vector3 const& o,
                                              DataTypes::Vector3 const& u, double dt, double segment);
    double CalcJointLimitedCornerAcceleration(DataTypes::Vector3 const& p, DataTypes::Vector3 const& o1,
                                              DataTypes::Vector3 const& u1, double v, double dt,
                                              DataTypes::Vector3 const& u2, DataTypes::Vector3 const& o2);
    double CalcJointLimitedCornerVelocity(DataTypes::Vector3 const& p, DataTypes::Vector3 const& o,
                                          DataTypes::Vector3 const& u1, double v, double dt,
                                          DataTypes::Vector3 const& u2);
    MotionParameters ComputeBlendedDirection(DataTypes::Vector3 const& target, DataTypes::Vector3 const& next,
                                             double dt, double velocityLimit, DataTypes::Vector3 const& start,
                                             MotionParameters& templatePart, double& planned,
                                             DataTypes::Vector3 const& o, DataTypes::Vector3 const& targetOrientation);
    bool CalculateOrientationSteps(DataTypes::Vector3 const& o, double dt);

    // --- execution ---
    void SetDIOatStartandEnd(DataTypes::Vector3 const& p, DataTypes::RobotState* state);

    // Configuration.
    std::string m_AbortCondition{"false"};
    std::string m_Directory;
    std::string m_File;     // resolved path of the path file
    std::string m_FileName; // the "File" value as written
    double m_AccLin;        // mm/s²
    float m_JointAccelerations[9];
    double m_VelOri;             // degrees/s
    double m_JerkLin{2944.0};    // mm/s³, how fast an override change may build up acceleration
    std::string m_OffsetText[6]; // x, y, z, alpha, beta, gamma
    float m_Smoothing{0.0f};
    float m_Scaling{1.0f};
    double m_StartDist{0.0};
    double m_EndDist{0.0};
    double m_AngleResolution{-1.0};
    double m_PathVelocity{-1.0};
    DataTypes::Vector3 m_Lift;
    float m_AccelerationPercent{0.0f};
    int m_Channel{0};
    bool m_ChannelIsGlobalSignal{false};
    bool m_AutomElementOrder{true};
    bool m_UsePointElements{true};
    unsigned int m_PerKindLimit{10000};
    float m_DefaultCoordinate{0.0f};

    // Read from the file.
    std::vector<MatPoint> m_Points;
    std::vector<MatPoint> m_ExecutedPoints;
    std::vector<DXFElement> m_Elements;
    std::vector<PointElement> m_PointElements;
    std::vector<LineElement> m_Lines;
    std::vector<CircleElement> m_Circles;
    std::vector<PolylineElement> m_Polylines;
    std::vector<StartEndPoint> m_Objects;
    std::vector<StartEndPoint> m_Tour;
    std::vector<newObjectsStruct> m_CombinedObjects;
    int m_PointCount{0};

    // Run state.
    DataTypes::Vector3 m_Center;
    double m_Offsets[6]{};
    int m_PointIndex{0};
    bool m_Prepared{false};
    bool m_Contour{false};
    std::deque<MotionParameters> m_Queue;
    std::vector<double> m_CornerVelocities;
    MotionParameters m_Template;
    double m_RememberedVelocity{0.0};

    // One cycle of a planned run.
    struct Frame {
        DataTypes::Vector3 position;
        DataTypes::Vector3 orientation;
        int32_t index{0};
        bool output{false};
        float acceleration{0.0f}; // mm/s², the limit the part of this cycle was planned with
        float rateCap{1.0f};      // the square of the fastest playback rate here (1: as planned)
    };
    // The most cycles one run may take (about 4.4 hours at 4 ms).
    static constexpr std::size_t MaxFrames = 4'000'000;

private:
    void AppendPoint(MatPoint const& point);
    // IK of a position with orientation A, B, C on the planner's model.
    void SolveJoints(DataTypes::Vector3 const& p, DataTypes::Vector3 const& o, float (&joints)[9]);
    double Offset(std::string const& text) const;
    void EndRun(DataTypes::RobotState* state);
    void WriteOutput(DataTypes::RobotState* state) const;
    // On the planning thread, once the frames are recorded: the rate caps,
    // so that from every frame the playback can slow down in time for the
    // accelerations ahead; `maxRate` is the fastest rate an override may ask.
    void PrepareRates(double maxRate, double dt);
    // The playback rate of the next cycle toward `target` (the override over
    // the planned one), ramped within the acceleration and jerk.
    double NextRate(double target);
    void StopSearch(double Q, double R, double D, double a, double dt, double& planned);
    void AppendPart(MotionParameters const& part, double& planned);

    void SetPathIndex(double value);
    // What the planning thread starts from.
    struct PlanStart {
        DataTypes::Matrix44 tcp;
        DataTypes::Vector3 orientation;
        float joints[9]{};
        float cartSpeed{0.0f};
    };
    void Plan(std::shared_ptr<Kinematic::RobotKinematic const> published, PlanStart start, int cycleTimeMs,
              float velocityOverride);
    void StopPlanning();
    // The planning thread waits for the runs to plan; it is started when
    // the program starts (Init), or at the latest on the command's first run.
    void StartWorker();
    void Worker();
    int Play(float velocityOverride, DataTypes::RobotState* state);

    BooleanLogicParser::BooleanLogicParserFrontend m_AbortParser;
    float m_SeedJoints[9]{};

    enum class PlanState { Idle, Planning, Playing };
    PlanState m_PlanState{PlanState::Idle};
    std::thread m_Planner;
    std::mutex m_JobMutex; // guards the job below and the worker's stop
    std::condition_variable m_JobCv;
    bool m_JobPending{false};
    bool m_StopWorker{false};
    std::shared_ptr<Kinematic::RobotKinematic const> m_JobModel;
    PlanStart m_JobStart;
    int m_JobCycleTimeMs{0};
    float m_JobOverride{100.0f};
    std::atomic<bool> m_PlanDone{false};
    std::atomic<bool> m_CancelPlan{false};
    std::exception_ptr m_PlanError;
    std::unique_ptr<Kinematic::RobotKinematic> m_PlanModel; // the planning thread's model
    Kinematic::RobotKinematic* m_SolveModel{nullptr};       // the model SolveJoints uses
    std::vector<Frame> m_Frames;
    int m_PlanResult{0};
    float m_PlannedOverride{100.0f};
    double m_PlayPosition{0.0};
    PlaybackRate m_Playback;           // frames per cycle, ramped
    double m_MaxRate{1.0};             // the rate of 100 % override
    int m_PlannedCycleMs{0};           // the cycle the frames were recorded at
    double m_PlannedAcceleration{0.0}; // mm/s², of the segment being planned
    bool m_Recording{false};
    int32_t m_RecordedIndex{-1};
};

} // namespace Tarvik::Programs
