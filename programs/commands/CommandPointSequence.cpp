// A point sequence: reading of its element and point file, preparation of
// its points (area box, offsets, planar robots) and the per-cycle visit of
// each point from above with the input handshake.

#include "programs/commands/CommandPointSequence.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"
#include "programs/paths/CommandPath.h"
#include "programs/paths/PathDxf.h"
#include "programs/paths/PathFile.h"
#include "programs/paths/PathText.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"
#include "state/StateSingleton.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

using DataTypes::Vector3;

float Distance(Vector3 const& a, Vector3 const& b) { return PathDistance(a, b); }

// Publishes the zero-based index of the point being visited, or -1 once the sequence is over.
// Without a variable store the sequence still runs and nothing is published.
void SetPathIndex(ProgramMemory* memory, double value) {
    if (memory != nullptr) {
        memory->SetVariableSingle(SYSTEM_VARIABLE_PATH_INDEX, value, true, false);
    }
}

} // namespace

CommandPointSequence::CommandPointSequence(std::string directory, double accLin)
    : m_Directory(std::move(directory)), m_AccLin(accLin) {
    m_Name = "CommandPointSequence";
    // Parsed once here; EvaluateAbortCondition parses again only when the text of the condition
    // has changed.
    m_AbortParser.SetExpression(m_AbortCondition);
}

// Puts the visit of a point back to its start. The three flags are set in the order above, point,
// back up, and the speed profile starts again from rest; m_PointIndex is left alone, so callers
// that restart the sequence reset it themselves.
void CommandPointSequence::ClearHandshake() {
    m_AboveReached = false;
    m_PointReached = false;
    m_BackUp = false;
    m_Waiting = false;
    m_VelocityStage = 0;
    m_CurrentVelocity = 0.0;
    m_BrakingDistance = 0.0;
}

// Ends the speed profile but keeps the handshake flags. Without it the next leg would begin with
// the speed and stage of the leg just finished, although the direction changes at the corner.
void CommandPointSequence::RestAtCorner() {
    m_VelocityStage = 0;
    m_CurrentVelocity = 0.0;
}

void CommandPointSequence::Init() {
    Log::addInfo("CommandPointSequence: initing...");
    m_PointIndex = 0;
    m_Prepared = false;
    ClearHandshake();
}

std::string CommandPointSequence::ToString() const {
    return StringUtils::Format("Command point sequence - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0],
                               m_Successor[1], m_Successor[2]);
}

// Both the start of a wait and its check take the time from here, so that they are measured on the
// same clock.
std::chrono::steady_clock::time_point CommandPointSequence::Now() const {
    return m_Ipo != nullptr ? m_Ipo->clock() : std::chrono::steady_clock::now();
}

// Reads the element, then loads the point file. Offsets X, Y, Z and Frame must be present; a
// missing numeric attribute read by a Query call keeps the member's present value. Errors in the
// element are caught and logged, and leave m_Valid false.
void CommandPointSequence::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    m_Valid = false;
    try {
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        m_File = ReadPathFileName(element, m_Directory, "CommandPointSequence");
        char const* file = element->Attribute("File");
        m_FileName = file != nullptr ? file : "";
        element->QueryFloatAttribute("VelMMS", &m_Velocity);
        if (element->Attribute("acc") != nullptr) {
            element->QueryFloatAttribute("acc", &m_Acceleration);
        } else {
            // The acceleration is a percentage of m_AccLin; unlike the velocity, a missing one is
            // set back to the full 100.
            m_Acceleration = 100.0f;
        }
        char const* names[6] = {"OffsetX", "OffsetY", "OffsetZ", "OffsetAlpha", "OffsetBeta", "OffsetGamma"};
        char const* offsets[6];
        for (int i = 0; i < 6; ++i) {
            offsets[i] = element->Attribute(names[i]);
        }
        char const* frame = element->Attribute("Frame");
        element->QueryFloatAttribute("Scaling", &m_Scaling);
        element->QueryFloatAttribute("DeltaZ", &m_DeltaZ);
        element->QueryIntAttribute("OnlyArea", &m_OnlyArea);
        element->QueryFloatAttribute("StartX", &m_AreaStart.x);
        element->QueryFloatAttribute("StartY", &m_AreaStart.y);
        element->QueryFloatAttribute("StartZ", &m_AreaStart.z);
        element->QueryFloatAttribute("EndX", &m_AreaEnd.x);
        element->QueryFloatAttribute("EndY", &m_AreaEnd.y);
        element->QueryFloatAttribute("EndZ", &m_AreaEnd.z);
        char const* input = element->Attribute("InputChannel");
        char const* output = element->Attribute("OutputChannel");
        for (int i = 0; i < 3; ++i) {
            if (offsets[i] == nullptr) {
                throw std::invalid_argument(std::string("missing attribute ") + names[i]);
            }
            // The offsets stay text at this stage, since they may name variables; AddOffset turns
            // them into numbers.
            m_OffsetText[i] = StringUtils::ToLower(offsets[i]);
        }
        if (frame == nullptr) {
            throw std::invalid_argument("missing attribute Frame");
        }
        m_Frame = StringUtils::ToLower(frame);
        if (input != nullptr) {
            std::string const text = input;
            // A channel is a four-letter kind followed by at least one more character: "GSig3"
            // splits into "GSig" and "3".
            if (text.size() < 5) {
                throw std::invalid_argument("invalid channel name in Point Sequence command");
            }
            std::string const prefix = text.substr(0, 4);
            if (prefix == "GSig" || prefix == "gsig") {
                m_InputKind = 1;
            } else if (prefix == "D_In" || prefix == "d_in") {
                m_InputKind = 0;
            } else if (prefix == "Wait" || prefix == "wait") {
                m_InputKind = 2;
            }
            m_InputNumber = PathText::ChannelNumber(text.substr(4));
            // For the kind "Wait" the number is a time in milliseconds and not a channel, so its
            // count of 0 switches the range check off. For the other kinds the check is what
            // allows CheckWaitCondition to index the signals directly.
            int const count = m_InputKind == 0   ? DataTypes::RobotState::DigitalIOCount
                              : m_InputKind == 1 ? DataTypes::RobotState::GlobalSignalCount
                                                 : 0;
            if (count > 0 && (m_InputNumber < 0 || m_InputNumber >= count)) {
                throw std::out_of_range(StringUtils::Format(
                    "input channel %d out of range 0 to %d in point sequence command", m_InputNumber, count - 1));
            }
        } else {
            m_InputKind = -1; // no input: nothing to wait for
        }
        if (output != nullptr) {
            std::string const text = output;
            if (text.size() < 5) {
                throw std::invalid_argument("invalid channel name in point sequence command");
            }
            std::string const prefix = text.substr(0, 4);
            if (prefix == "GSig" || prefix == "gsig") {
                m_OutputIsGlobalSignal = true;
            } else if (prefix == "DOut" || prefix == "dout") {
                m_OutputIsGlobalSignal = false;
            }
            m_OutputNumber = PathText::ChannelNumber(text.substr(4));
            int const count = m_OutputIsGlobalSignal ? DataTypes::RobotState::GlobalSignalCount
                                                     : DataTypes::RobotState::DigitalIOCount;
            // The output is later written without a further check, so a number outside the signal
            // array has to be refused here.
            if (m_OutputNumber < 0 || m_OutputNumber >= count) {
                throw std::out_of_range(StringUtils::Format(
                    "output channel %d out of range 0 to %d in point sequence command", m_OutputNumber, count - 1));
            }
        } else {
            m_OutputNumber = -1; // no output
        }
        // The three angles are taken together or not at all; with one missing, the earlier angle
        // texts stay.
        if (offsets[3] != nullptr && offsets[4] != nullptr && offsets[5] != nullptr) {
            for (int i = 3; i < 6; ++i) {
                m_OffsetText[i] = StringUtils::ToLower(offsets[i]);
            }
        }
        if (!quiet) {
            Log::instance()->addInternal(
                Logging::LogLevel::INFO,
                "   Nr. %d: PointSequence file %s, velocity %.1f mm/s, acc %.1f, offsets %.1f %.1f %.1f %.1f %.1f "
                "%.1f, smoothing %.2f, output global signal %d number %d, input kind %d number %d",
                nr, m_FileName, m_Velocity, m_Acceleration, m_Offsets[0], m_Offsets[1], m_Offsets[2], m_Offsets[3],
                m_Offsets[4], m_Offsets[5], m_Smoothing, m_OutputIsGlobalSignal ? 1 : 0, m_OutputNumber, m_InputKind,
                m_InputNumber);
        }
        m_Valid = !m_File.empty();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR,
                                     "CommandPointSequence: Could not read point sequence command: %s",
                                     std::string(e.what()));
    }
    m_Prepared = false;
    // Stands outside the try block: a failure while reading a DXF file, which ReadDxf passes on,
    // reaches the caller of this method.
    if (!m_File.empty()) {
        SavePoints();
    }
}

void CommandPointSequence::AppendPoint(Vector3 const& p) {
    m_Points.push_back({p.x, p.y, p.z, SinglePoint});
    ++m_PointCount;
}

// Replaces all points by those of the file and rewinds the sequence. The centre has to be computed
// before PrepareAtLoad, because AddOffset turns and scales the points with it. A file of another
// format is opened but yields no points.
void CommandPointSequence::SavePoints() {
    m_Points.clear();
    m_ExecutedPoints.clear();
    m_Elements.clear();
    m_PointElements.clear();
    m_Circles.clear();
    m_PointCount = 0;
    std::ifstream stream = PathFile::Open(m_File, m_FileName, "CommandPointSequence",
                                          "Command Point Sequence: Path file '" + m_FileName + "' not found!",
                                          "Could not read point sequence file '" + m_FileName + "'!");
    switch (PathFile::FormatOf(m_FileName)) {
    case PathFile::Format::Csv:
        ReadCsv(stream);
        break;
    case PathFile::Format::Dxf:
        ReadDxf(stream);
        break;
    case PathFile::Format::Other:
        break;
    }
    stream.close();
    m_FirstCall = true;
    m_PointIndex = 0;
    m_Prepared = false;
    ClearHandshake();
    Log::instance()->addInternal(Logging::LogLevel::INFO, "CommandPointSequence: Path read successful with %d points",
                                 m_PointCount);
    CalculateCenterPoint();
    PrepareAtLoad();
}

void CommandPointSequence::ReadCsv(std::istream& stream) {
    try {
        std::string line;
        Vector3 point;
        int lineNumber = 0;
        while (std::getline(stream, line)) {
            ++lineNumber;
            std::vector<std::optional<float>> const numbers = PathText::CsvNumbers(line);
            float values[3]{};
            bool anyNumber = false;
            for (std::size_t i = 0; i < numbers.size(); ++i) {
                anyNumber = anyNumber || numbers[i].has_value();
                if (i < 3) {
                    // An empty field among the first three counts as 0: the fields 10, empty and 5
                    // give the point (10, 0, 5). A line without any number at all is skipped
                    // instead.
                    values[i] = numbers[i].value_or(0.0f);
                }
            }
            if (!anyNumber) {
                Log::instance()->addInternal(Logging::LogLevel::WARN,
                                             "CommandPointSequence: CSV line %d holds no number and is skipped",
                                             lineNumber);
                continue;
            }
            if (numbers.size() >= 3) {
                point = {values[0], values[1], values[2]};
            }
            // The exception ends the reading and is logged below; the points read up to the limit
            // stay in m_Points.
            if (m_Points.size() >= m_PerKindLimit) {
                throw std::length_error("too many points");
            }
            AppendPoint(point);
        }
        for (MatPoint const& read : m_Points) {
            m_ExecutedPoints.push_back({read.x * m_Scaling, read.y * m_Scaling, read.z * m_Scaling, read.kind});
        }
    } catch (std::exception const&) {
        Log::addError("CommandPointSequence: CSV File could not be read correctly");
    }
}

// Skips everything ahead of the ENTITIES section, then takes points and the centres of circles and
// arcs until the section ends. Each centre becomes a point to visit just like a plain point.
void CommandPointSequence::ReadDxf(std::istream& stream) {
    try {
        DxfLines lines(stream);
        DxfLine current;
        bool found = false;
        while (lines.Next(current)) {
            if (current.Contains("ENTITIES")) {
                found = true;
                break;
            }
        }
        if (!found) {
            Log::addError("CommandPointSequence: Error in DXF File - NO ENTITIES Found");
        } else {
            lines.NextIsCode();
            lines.Next(current);
            auto point = [&](DxfLine& cur) {
                if (!cur.Contains("AcDbPoint")) {
                    return false;
                }
                if (m_PointElements.size() >= m_PerKindLimit) {
                    Log::addError("DXF File has to many Point Objects");
                    return false;
                }
                // Works on a copy, so that cur still holds the entity line when the read fails and
                // the circle reader can test it as well.
                DxfLine line = cur;
                float xyz[3]{};
                if (!ReadDxfPoint(lines, line, m_DefaultCoordinate, "CommandPointSequence", xyz)) {
                    return false;
                }
                AppendPoint({xyz[0], xyz[1], xyz[2]});
                m_PointElements.push_back({xyz[0], xyz[1], xyz[2]});
                // The element refers to its entry by a number that starts at 1, as the size is
                // taken after the entry was added.
                m_Elements.push_back({"Point", static_cast<int>(m_PointElements.size())});
                cur = line;
                return true;
            };
            auto circle = [&](DxfLine& cur) {
                if (!cur.Contains("AcDbCircle") && !cur.Contains("CIRCLE") && !cur.Contains("ARC")) {
                    return false;
                }
                if (m_Circles.size() >= m_PerKindLimit) {
                    Log::addError("DXF File has to many Circle Objects");
                    return false;
                }
                DxfLine line = cur;
                float values[4]{};
                if (!ReadDxfCircle(lines, line, "CommandPoint Sequence: Wrong ACDbCircle Format", values)) {
                    return false;
                }
                // Moves on to the next entity, which group code 0 begins. Codes 50 and 51 carry
                // the angles of an arc; their values are skipped as a pair with the code, since an
                // angle of 0 would otherwise look like the start of an entity.
                while (!line.Is("0") && !line.atEnd) {
                    if (line.Is("50") || line.Is("51")) {
                        lines.Next(line);
                    }
                    lines.Next(line);
                }
                AppendPoint({values[0], values[1], values[2]});
                CircleElement element;
                element.center[0] = values[0];
                element.center[1] = values[1];
                element.center[2] = values[2];
                element.radius = values[3];
                m_Circles.push_back(element);
                m_Elements.push_back({"Circle", static_cast<int>(m_Circles.size())});
                cur = line;
                return true;
            };
            while (!current.atEnd && !current.IsValue("ENDSEC")) {
                bool const taken = current.startsEntity && (point(current) || circle(current));
                // A reader that took an entity has already left current on the line after it, so a
                // further line is read only when nothing was taken. That way no entity is jumped
                // over and the loop still moves on.
                if (!taken && !lines.Next(current)) {
                    break;
                }
            }
        }
        Log::addInfo("read alle Objects done");
        if (m_OnlyArea != 0) {
            // m_ExecutedPoints is still empty here, so the box is applied to the points as read.
            // It also lowers m_PointCount, so the number logged by SavePoints is that of the
            // points inside the box.
            DeletePointsWithArea();
        }
    } catch (std::exception const&) {
        Log::addError("CommandPointSequence: DXF File could not be read correctly");
        // Passed on after logging, whereas a failure in a CSV file ends in ReadCsv and the points
        // read so far are used.
        throw;
    }
}

// The middle of the box around the points, not their average: x values of 0, 1 and 10 give 5.
// Without points the centre is the origin.
bool CommandPointSequence::CalculateCenterPoint() {
    if (m_Points.empty()) {
        m_Center = {};
        return true;
    }
    Vector3 low = m_Points[0].Position();
    Vector3 high = low;
    for (MatPoint const& p : m_Points) {
        low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
        high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
    }
    m_Center = {(low.x + high.x) / 2.0f, (low.y + high.y) / 2.0f, (low.z + high.z) / 2.0f};
    return true;
}

double CommandPointSequence::Offset(std::string const& text) const {
    return PathFile::Offset(*this, text, PathText::SplitAtAnyOf, "Invalid Offset Command Point Sequence");
}

// The frame decides whether the area box sees the points before or after the offset. With OffsetX
// 100, no turn or scaling and a box from x = 0 to 80, a point at x = 50 is kept and moved to 150
// in other frames; in the robot frame it is moved first and then dropped at 150.
bool CommandPointSequence::PrepareExecutedPoints() {
    bool prepared = false;
    m_ExecutedPoints.clear();
    if (m_Frame != "robot frame") {
        if (m_OnlyArea != 0) {
            DeletePointsWithArea();
            // AddOffset must not run on an empty selection: it takes an empty list as not yet
            // filled and would bring back all the points the box has just removed.
            if (m_ExecutedPoints.empty()) {
                m_PointCount = 0;
                prepared = true;
            }
        }
        if (!prepared) {
            prepared = AddOffset();
        }
    } else {
        prepared = AddOffset();
        DeletePointsWithArea();
    }
    return prepared;
}

// Tells whether the offsets are constant and can be applied before the program runs. An empty text
// counts as constant, "12.5" and "-3" pass, while a name or a lone "-" does not.
bool CommandPointSequence::OffsetsAreNumbers() const {
    return std::all_of(std::begin(m_OffsetText), std::end(m_OffsetText), [](std::string const& text) {
        return text.empty() || (text.find_first_not_of("0123456789.-") == std::string::npos &&
                                text.find_first_of("0123456789") != std::string::npos);
    });
}

void CommandPointSequence::PrepareAtLoad() {
    m_PreparedAtLoad = false;
    if (!OffsetsAreNumbers()) {
        return;
    }
    // Kept aside because the area box overwrites m_PointCount during the preparation; the count of
    // the executed points is set when the command runs.
    int const count = m_PointCount; // the number of points read
    try {
        PrepareExecutedPoints();
        m_PointCount = count;
        m_PreparedAtLoad = true;
    } catch (std::exception const&) {
        m_PointCount = count;
        m_ExecutedPoints.clear(); // prepared, and reported, when the command runs
    }
}

bool CommandPointSequence::AddOffset() {
    // A factor of 0 is taken as not scaled, as it would leave nothing of the shape.
    if (m_Scaling == 0.0f) {
        m_Scaling = 1.0f;
    }
    for (int i = 0; i < 6; ++i) {
        m_Offsets[i] = Offset(m_OffsetText[i]);
    }
    // An area box that ran before has left its selection here, and only that is moved; an empty
    // list means that all points are wanted.
    if (m_ExecutedPoints.empty()) {
        m_ExecutedPoints = m_Points;
    }
    // Degrees to radians with the sign reversed: an offset of 90 becomes minus half of pi.
    double const ax = -m_Offsets[3] * m_Pi / 180.0;
    double const ay = -m_Offsets[4] * m_Pi / 180.0;
    double const az = -m_Offsets[5] * m_Pi / 180.0;
    for (MatPoint& p : m_ExecutedPoints) {
        PathFile::TurnScaleAndMove(p.x, p.y, p.z, m_Center, ax, ay, az, m_Scaling, m_Offsets);
    }
    return true;
}

// Fits the points to robots with few joints. Three or more joints keep every coordinate and one
// joint is refused. With two joints the angle c of the present pose decides: 180 or -180 keeps x
// alone, 0 keeps x and y, and another angle keeps none.
bool CommandPointSequence::EliminateNonExistingCoordinates(DataTypes::RobotState const& state) {
    if (m_NrRobotJoints < 2) {
        return false;
    }
    if (m_NrRobotJoints >= 3) {
        return true;
    }
    float const c = std::fabs(state.c);
    for (MatPoint& p : m_ExecutedPoints) {
        if (c == 180.0f) {
            p.y = p.z = 0.0f;
        } else if (state.c == 0.0f) {
            p.z = 0.0f;
        } else {
            p.x = p.y = p.z = 0.0f;
        }
    }
    // A robot with two joints gets no lift, so the place above a point is the point itself.
    m_DeltaZ = 0.0f;
    return true;
}

void CommandPointSequence::DeletePointsWithArea() {
    if (m_OnlyArea == 0) {
        return;
    }
    auto inside = [&](MatPoint const& p) {
        // The borders belong to the box. Start must not be above End on any axis, or no point is
        // inside.
        return m_AreaStart.x <= p.x && p.x <= m_AreaEnd.x && m_AreaStart.y <= p.y && p.y <= m_AreaEnd.y &&
               m_AreaStart.z <= p.z && p.z <= m_AreaEnd.z;
    };
    std::vector<MatPoint> const& source = m_ExecutedPoints.empty() ? m_Points : m_ExecutedPoints;
    // Collected apart because source may refer to m_ExecutedPoints, which is replaced only after
    // the loop.
    std::vector<MatPoint> kept;
    for (MatPoint const& p : source) {
        if (inside(p)) {
            kept.push_back(p);
        }
    }
    m_ExecutedPoints = std::move(kept);
    m_PointCount = static_cast<int>(m_ExecutedPoints.size());
}

// True ends the stay at the point: at once without an input, with the input or global signal on,
// or after the wait time. A number of 500 means half a second since m_WaitStart.
bool CommandPointSequence::CheckWaitCondition(DataTypes::RobotState const& state) const {
    switch (m_InputKind) {
    case -1:
        return true;
    case 0:
        return state.digitalInputs[m_InputNumber];
    case 1:
        return state.globalSignals[m_InputNumber];
    case 2:
        return Now() - m_WaitStart >= std::chrono::milliseconds(m_InputNumber);
    default:
        return false;
    }
}

void CommandPointSequence::SetDIOatStartandEnd(Vector3 const&, DataTypes::RobotState* state) const {
    bool const on = m_PointReached && m_Waiting;
    if (m_OutputNumber < 0) {
        return;
    }
    (m_OutputIsGlobalSignal ? state->globalSignals : state->digitalOutputs)[m_OutputNumber] = on;
}

// Moves the tool for one cycle. It prepares the points when needed, measures the way left to the
// next rest, takes a step from the speed profile, chooses the aim from the handshake flags and
// moves toward it. Each point is visited from above, down, wait and up again; the result is
// ResultSameCommand until the last point is left.
int CommandPointSequence::InterpolateExternalPath(int cycleTimeMs, float velocityOverride,
                                                  DataTypes::RobotState* state) {
    double const dt = cycleTimeMs / 1000.0;
    // The override is a percentage: 50 gives 0.5 and scales both the speed and the acceleration.
    double const f = velocityOverride / 100.0;
    auto output = [&](bool on) {
        if (m_OutputNumber >= 0) {
            (m_OutputIsGlobalSignal ? state->globalSignals : state->digitalOutputs)[m_OutputNumber] = on;
        }
    };
    if (!m_Prepared) {
        // The negated form also refuses NaN, which a plain comparison with 0 would let through.
        if (!(m_Acceleration > 0.0f) || !(m_AccLin > 0.0)) {
            throw std::runtime_error(StringUtils::Format(
                "CommandPointSequence: acceleration must be above 0 (acc %.1f %%, AccLin %.1f mm/s^2)", m_Acceleration,
                m_AccLin));
        }
        // Points prepared when the file was read are used as they are; with
        // offsets from variables, or a robot that drops a coordinate by its
        // pose, they are prepared now.
        if (m_PreparedAtLoad && m_NrRobotJoints >= 3) {
            m_Prepared = true;
        } else {
            m_Prepared = PrepareExecutedPoints();
        }
        if (!EliminateNonExistingCoordinates(*state)) {
            Log::addInfo("CommandPointSequence: Not all axis available - can not use commmand paht");
            throw std::runtime_error("Point Sequence command can no be used - only one axis ");
        }
        m_PointCount = static_cast<int>(m_ExecutedPoints.size());
        ClearHandshake();
    }
    // Checked before the motion, so the way up starts in the cycle in which the signal is seen.
    // Without an input the wait ends one cycle after the arrival, and the output is on for that
    // one cycle.
    if (m_Waiting && CheckWaitCondition(*state)) {
        m_Waiting = false;
    }
    // Also catches a sequence without any point, which leaves at once; past this check the index
    // lies within m_ExecutedPoints.
    if (m_PointIndex >= m_PointCount) {
        SetPathIndex(m_Memory, -1.0);
        m_PointIndex = 0;
        m_Prepared = false;
        return m_Successor[0];
    }
    // With AccLin 1000, acc 50 and an override of 50 this is 0.5 * 1000 * 50 / 100 = 250 mm/s^2.
    double const a = f * m_AccLin * m_Acceleration / 100.0;
    Vector3 p = state->posCartRobot.GetTranslation();
    if (!(a > 0.0)) {
        // Override 0: the sequence holds still.
        SetPathIndex(m_Memory, m_PointIndex);
        return ResultSameCommand;
    }
    std::size_t const index = static_cast<std::size_t>(m_PointIndex);
    Vector3 const lift{0.0f, 0.0f, m_DeltaZ};
    Vector3 const T = m_ExecutedPoints[index].Position();
    Vector3 const A = T + lift;

    // The way left to the next rest: the point above the point is a corner
    // between the travel and the vertical, so the tool comes to rest there
    // on the way down and on the way up, as it does at the point.
    double W = 0.0;
    if (m_BackUp) {
        W = 0.0;
    } else if (m_AboveReached && !m_PointReached) {
        W = Distance(T, p); // going down
    } else {
        W = Distance(p, A); // approaching, or waiting and going up
    }

    double const vmax = m_Velocity * f;
    // The way covered from standstill in one cycle, 0.0125 mm at 250 mm/s^2 and 10 ms. It is the
    // smallest step of the profile, so that the tool cannot creep to a halt short of its aim.
    double const s0 = a / 2.0 * dt * dt;
    double const smax = vmax * dt;
    auto accelerationStep = [&]() {
        // A measured speed of 0 restarts the ramp, even if the stored speed says otherwise.
        double const V = state->cartSpeed == 0.0f ? 0.0 : m_CurrentVelocity;
        double const next = std::min(vmax, V + a * dt);
        // The way needed to stop from the new speed plus two cycles of travel as a reserve: 50
        // mm/s, 250 mm/s^2 and 10 ms give 5 + 1 = 6 mm.
        m_BrakingDistance = next * next / (2.0 * a) + 2.0 * next * dt;
        m_CurrentVelocity = next;
        return std::max(s0, std::min(smax, V * dt + a / 2.0 * dt * dt));
    };
    auto brakingStep = [&]() {
        double const t = state->cartSpeed;
        double d = std::fabs(a);
        if (t > 0.0) {
            // The braking time is rounded up to whole cycles, then the deceleration is chosen to
            // use up exactly W in that time, but not above a. At 49 mm/s, 250 mm/s^2 and 10 ms,
            // 19.6 cycles become 20, so tau is 0.2 s; with W = 5 the deceleration is 2 * (9.8 - 5)
            // / 0.04 = 240.
            double const tau = std::max(dt, std::ceil(t / a / dt) * dt);
            d = std::min(std::fabs(a), std::fabs(2.0 * (tau * t - W) / (tau * tau)));
        }
        double const V = m_CurrentVelocity;
        m_CurrentVelocity = std::max(0.0, V - d * dt);
        double const step = std::min(smax, V * dt - d / 2.0 * dt * dt);
        return step > 0.0 ? std::max(s0, step) : s0;
    };
    double step = 0.0;
    if (m_BrakeToRest && m_VelocityStage != 3) {
        // A pause or stop: the tool slows down at the sequence's
        // acceleration along its way and holds where it comes to rest (a
        // brake toward the next rest already under way goes on as planned).
        // Going on, it starts from standstill.
        if (m_VelocityStage == 0) {
            SetPathIndex(m_Memory, m_PointIndex);
            return ResultSameCommand;
        }
        double const V = m_CurrentVelocity;
        double const next = std::max(0.0, V - a * dt);
        m_CurrentVelocity = next;
        // The mean of old and new speed times the cycle time is the way covered under constant
        // deceleration.
        step = std::min(smax, 0.5 * (V + next) * dt);
        // Stage 0 is the state of rest: while the brake request lasts, the next cycle holds in the
        // branch above.
        if (next <= 0.0) {
            m_VelocityStage = 0;
        }
        if (!(step > 0.0)) {
            SetPathIndex(m_Memory, m_PointIndex);
            return ResultSameCommand;
        }
    } else {
        // Stage 0 is rest, 1 speeding up, 2 constant speed and 3 braking. A short leg goes from 1
        // straight to 3 without reaching the full speed.
        switch (m_VelocityStage) {
        case 0:
            if (W >= 1e-4) {
                m_VelocityStage = 1;
                m_CurrentVelocity = 0.0;
                step = accelerationStep();
            } else {
                step = std::max(s0, m_LastStep);
            }
            break;
        case 1:
            if (state->cartSpeed >= vmax - 0.001 && W > m_BrakingDistance) {
                m_VelocityStage = 2;
                if (W > m_BrakingDistance + m_LastStep) {
                    step = std::max(s0, smax);
                } else {
                    m_VelocityStage = 3;
                    step = brakingStep();
                }
            } else if (W > m_BrakingDistance + m_LastStep) {
                step = accelerationStep();
            } else {
                m_VelocityStage = 3;
                step = brakingStep();
            }
            break;
        case 2:
            if (W <= m_BrakingDistance) {
                m_VelocityStage = 3;
                step = brakingStep();
            } else {
                step = std::max(s0, smax);
            }
            break;
        default:
            if (W <= 1e-4) {
                m_VelocityStage = 0;
                step = std::max(s0, m_LastStep);
            } else {
                step = brakingStep();
            }
            break;
        }
    }
    // The speed limit wins over the smallest step: at a low velocity s0 can be larger than smax.
    step = std::min(smax, step);
    m_LastStep = step;

    Vector3 G = T;
    try {
        if (!m_AboveReached) {
            G = A;
            // The place above counts as reached when this step can cover the rest of the way.
            if (Distance(A, p) <= step + 1e-4) {
                m_AboveReached = true;
                RestAtCorner();
                Vector3 d = T - p;
                // Weakens the vertical part of the direction when the tool is off to the side:
                // with DeltaZ 20, (0.01, 0.01, -20) becomes (0.01, 0.01, -1), which leans more
                // toward the point.
                if (m_DeltaZ != 0.0f && std::fabs(d.x) > 0.005f && std::fabs(d.y) > 0.005f) {
                    d.z /= std::fabs(m_DeltaZ);
                }
                // An aim one unit ahead; a zero direction makes it the present position, and the
                // tool then does not move in this cycle.
                G = p + d.Normalized().value_or(Vector3{});
            }
            output(false);
        } else if (!m_PointReached) {
            G = T;
            // Stricter than above the point, without the step as a margin: the output may go on
            // and the wait may start only when the tool is on the point itself.
            if (Distance(T, p) <= 1e-4) {
                m_PointReached = true;
                m_Waiting = true;
                m_WaitStart = Now();
                m_BrakingDistance = std::fabs(m_DeltaZ) / 2.0;
                m_VelocityStage = 0;
                output(true);
            } else {
                output(false);
            }
        } else if (m_Waiting) {
            // At rest on the point: the way up starts from standstill.
            G = T;
            output(true);
            RestAtCorner();
        } else {
            G = A;
            if (Distance(A, p) <= step + 1e-4) {
                m_BackUp = true;
            }
            output(false);
        }
    } catch (std::out_of_range const&) {
        Log::addError("CommandPointSequence: Can not calculate Point Sequence command");
    }
    // Move toward the aim, never past it.
    if (std::optional<Vector3> const u = (G - p).Normalized(); u.has_value()) {
        double const move = std::min({W, step, static_cast<double>(Distance(G, p))});
        p = p + *u * move;
    }
    if (m_AboveReached && m_PointReached && m_BackUp) {
        output(false);
        ++m_PointIndex;
        if (m_PointIndex < m_PointCount) {
            m_AboveReached = m_PointReached = m_BackUp = false;
            RestAtCorner();
            // Points that coincide with the present position of the tool are passed over. They are
            // compared by their printed text, so differences the text does not show count as
            // equal.
            while (m_PointIndex < m_PointCount &&
                   m_ExecutedPoints[static_cast<std::size_t>(m_PointIndex)].Position().ToString() == p.ToString()) {
                ++m_PointIndex;
            }
        }
        if (m_PointIndex >= m_PointCount) {
            // W was measured before this cycle's move, so it is usually still larger on the cycle
            // that reaches the top. The command then ends one cycle later, when m_BackUp makes W
            // 0.
            if (W < 0.01) {
                m_PointIndex = 0;
                ClearHandshake();
                SetPathIndex(m_Memory, -1.0);
                m_Prepared = false;
                Log::addDebug("CommandPointSequence: Finished");
                // Written before returning, so that the last move is not lost.
                state->posCartRobot.SetTranslation(p);
                return m_Successor[0];
            }
            // Stays on the last point with all flags set, which brings the next cycle back to this
            // place. The flags have to be set again because they were cleared if the index ran out
            // while passing over coinciding points.
            m_PointIndex = m_PointCount - 1;
            m_AboveReached = m_PointReached = m_BackUp = true;
        }
    }
    SetPathIndex(m_Memory, m_PointIndex);
    state->posCartRobot.SetTranslation(p);
    return ResultSameCommand;
}

// A fulfilled condition leads to the command after the sequence, the same one that follows its
// regular end.
int CommandPointSequence::EvaluateAbortCondition(int, DataTypes::RobotState* state) {
    if (m_AbortParser.GetExpression() != m_AbortCondition) {
        m_AbortParser.SetExpression(m_AbortCondition);
    }
    return m_AbortParser.GetCurrentResult(m_Memory, state) ? m_Successor[0] : ResultSameCommand;
}

} // namespace Tarvik::Programs
