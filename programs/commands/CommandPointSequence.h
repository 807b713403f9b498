#pragma once
// "PointSequence": the tool centre point visits single points read from a
// DXF drawing (POINT entities and the centres of circles and arcs) or a CSV
// point list. Each point is approached from DeltaZ above, the tool goes
// down, switches its output on and waits for an input, a global signal or a
// time, then goes back up; the speed follows a trapezoidal profile of its
// own, from rest to rest: the tool stops above the point, at the point and
// above it again, so it turns no corner while it moves. An area box can
// keep only the points inside it.
//
// Threads: reading on the loader's thread, which also prepares the points
// of the runs when the offsets are numbers; Init and the per-cycle call on
// the control-cycle thread.

#include "programs/BooleanLogicParser.h"
#include "programs/commands/Command.h"

#include "foundation/Vector3.h"

#include <chrono>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

namespace Tarvik::Programs {

class CommandPointSequence : public ExternalMotionCommand {
public:
    struct MatPoint {
        float x{0.0f};
        float y{0.0f};
        float z{0.0f};
        int32_t kind{3};

        DataTypes::Vector3 Position() const { return {x, y, z}; }
    };
    struct DXFElement {
        std::string type;
        int index{0};
    };
    struct PointElement {
        float x{0.0f};
        float y{0.0f};
        float z{0.0f};
    };
    struct CircleElement {
        float center[3]{};
        double radius{0.0};
        double startAngle{0.0};
        double endAngle{0.0};
        bool reversed{false};
    };

    // `directory`: the folder of the program file; `accLin`: the kinematic
    // model's linear acceleration (mm/s²).
    CommandPointSequence(std::string directory, double accLin);

    void Init() override;
    std::string ToString() const override;
    void ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) override;
    // The speeds, the scaling, the lift and the area; the offsets may name
    // variables.
    bool NeedsNumber(char const* attribute) const override {
        return IsAmong(attribute, {"VelMMS", "acc", "Scaling", "DeltaZ", "OnlyArea", "StartX", "StartY", "StartZ",
                                   "EndX", "EndY", "EndZ"});
    }
    int GetMotionType() const override { return 1; }
    int InterpolateExternalPath(int cycleTimeMs, float velocityOverride, DataTypes::RobotState* state) override;
    int EvaluateAbortCondition(int cycleTimeMs, DataTypes::RobotState* state) override;

    void SavePoints();
    void ReadCsv(std::istream& stream);
    void ReadDxf(std::istream& stream);
    bool CalculateCenterPoint();
    bool AddOffset();
    // The points of a run: the area box, then the offsets and scaling (or
    // the other way round in the robot frame), from the points read.
    bool PrepareExecutedPoints();
    bool EliminateNonExistingCoordinates(DataTypes::RobotState const& state);
    void DeletePointsWithArea();
    bool CheckWaitCondition(DataTypes::RobotState const& state) const;
    void SetDIOatStartandEnd(DataTypes::Vector3 const& p, DataTypes::RobotState* state) const;

    // Configuration.
    std::string m_AbortCondition{"false"};
    std::string m_Directory;
    std::string m_File;     // resolved path of the point file
    std::string m_FileName; // the "File" value as written
    double m_AccLin;        // mm/s²
    std::string m_OffsetText[6];
    std::string m_Frame{"base"};
    float m_Smoothing{0.0f};
    float m_Scaling{1.0f};
    float m_DeltaZ{0.0f};
    int m_OnlyArea{0};
    DataTypes::Vector3 m_AreaStart;
    DataTypes::Vector3 m_AreaEnd;
    int m_InputKind{0}; // 0 digital input, 1 global signal, 2 wait time (ms)
    int m_InputNumber{0};
    bool m_OutputIsGlobalSignal{false};
    int m_OutputNumber{0};
    unsigned int m_PerKindLimit{10000000};
    float m_DefaultCoordinate{0.0f};

    // Read from the file.
    std::vector<MatPoint> m_Points;
    std::vector<MatPoint> m_ExecutedPoints;
    std::vector<DXFElement> m_Elements;
    std::vector<PointElement> m_PointElements;
    std::vector<CircleElement> m_Circles;
    int m_PointCount{0};

    // Run state.
    DataTypes::Vector3 m_Center;
    double m_Offsets[6]{};
    int m_PointIndex{0};
    bool m_Prepared{false};
    bool m_AboveReached{false};
    bool m_PointReached{false};
    bool m_BackUp{false};
    bool m_Waiting{false};
    std::chrono::steady_clock::time_point m_WaitStart;
    int m_VelocityStage{0};
    double m_CurrentVelocity{0.0};
    double m_BrakingDistance{0.0};
    double m_LastStep{0.0};
    double const m_Pi{3.14159265359};
    // The executed points were prepared when the file was read.
    bool m_PreparedAtLoad{false};

private:
    double Offset(std::string const& text) const;
    // Whether every offset is a number (or empty), so the points of every
    // run are the same.
    bool OffsetsAreNumbers() const;
    // Prepares the points of the runs when the file is read, if every
    // offset is a number.
    void PrepareAtLoad();
    void ClearHandshake();
    // The tool has come to rest at a corner (the point above a point): the
    // next movement starts from standstill.
    void RestAtCorner();
    std::chrono::steady_clock::time_point Now() const;
    void AppendPoint(DataTypes::Vector3 const& p);

    BooleanLogicParser::BooleanLogicParserFrontend m_AbortParser;
};

} // namespace Tarvik::Programs
