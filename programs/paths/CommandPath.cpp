// Reading of a Path element and of its path file: the element's attributes,
// the CSV point list and the DXF drawing with its entity readers.

#include "programs/paths/CommandPath.h"

#include "programs/paths/PathDxf.h"
#include "programs/paths/PathFile.h"
#include "programs/paths/PathText.h"

#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

constexpr double DegToRad = 0.017453292519943295;

std::string Lower(char const* text) { return StringUtils::ToLower(text); }

} // namespace

// Turns the "File" attribute into the path to open. An empty result means failure, already logged:
// the attribute is missing or the path could not be resolved. ReadXMLSpecific relies on this, as
// it takes an empty m_File as an invalid command and reads no points.
std::string ReadPathFileName(tinyxml2::XMLElement* element, std::string const& directory, char const* className) {
    char const* file = element->Attribute("File");
    if (file == nullptr) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read %s, incomplete arguments",
                                     std::string(className));
        return {};
    }
    std::string name = file;
    std::replace(name.begin(), name.end(), '\\', '/');
    try {
        std::filesystem::path const programs = StateSingleton::m_Instance.rootPath / "Data" / "Programs";
        // A relative name in a program folder under Data/Programs is resolved against
        // Data/Programs as a whole, so it may climb out of its own folder: from folder "a" the
        // name "../b/x.dxf" becomes "b/x.dxf". Other names are resolved against the given
        // directory.
        if (!std::filesystem::path(name).is_absolute() && Filesystem::IsParentPath(programs, directory)) {
            std::filesystem::path const folder =
                std::filesystem::absolute(directory).lexically_normal().lexically_relative(
                    std::filesystem::absolute(programs).lexically_normal());
            return Filesystem::ResolveBelow(programs, (folder / name).lexically_normal().string()).string();
        }
        return Filesystem::ResolveBelow(directory, name).string();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "Could not read %s: %s", std::string(className),
                                     std::string(e.what()));
        return {};
    }
}

// The array reference fixes the length at nine, so an array of another size does not compile. The
// parser receives the initial abort condition here, before an element has been read.
CommandPath::CommandPath(std::string directory, double accLin, float const (&jointAccelerations)[9], double velOri)
    : m_Directory(std::move(directory)), m_AccLin(accLin), m_VelOri(velOri) {
    m_Name = "CommandPath";
    std::copy(std::begin(jointAccelerations), std::end(jointAccelerations), std::begin(m_JointAccelerations));
    m_AbortParser.SetExpression(m_AbortCondition);
}

// Planning is stopped before the index goes back to 0 and m_Prepared is cleared, so that both are
// reset for a fresh run from the first point.
void CommandPath::Init() {
    Log::addInfo("CommandPath: initing...");
    StopPlanning();
    // The planning thread is ready before the program moves.
    StartWorker();
    m_PointIndex = 0;
    m_Prepared = false;
}

std::string CommandPath::ToString() const {
    return StringUtils::Format("Command Path - Pre: %d - Succ: %d %d %d", m_Predecessor, m_Successor[0], m_Successor[1],
                               m_Successor[2]);
}

// Reads the attributes, then the path file. m_Valid starts false and is set as the last step of
// the try block, so an exception on the way leaves the command invalid. SavePoints runs outside
// that block: what it throws goes to the caller. It depends on m_File alone, which is set before
// the attributes that can throw.
void CommandPath::ReadXMLSpecific(tinyxml2::XMLElement* element, bool quiet) {
    m_Valid = false;
    try {
        int nr = 0;
        element->QueryIntAttribute("Nr", &nr);
        m_File = ReadPathFileName(element, m_Directory, "CommandPath");
        char const* file = element->Attribute("File");
        m_FileName = file != nullptr ? file : "";
        // The Query calls of tinyxml2 leave their target untouched when the attribute is missing
        // or does not parse, so the value the member already had stays in force.
        element->QueryFloatAttribute("VelMMS", &m_Velocity);
        char const* offsets[6] = {element->Attribute("OffsetX"),    element->Attribute("OffsetY"),
                                  element->Attribute("OffsetZ"),    element->Attribute("OffsetAlpha"),
                                  element->Attribute("OffsetBeta"), element->Attribute("OffsetGamma")};
        element->QueryFloatAttribute("Smoothing", &m_Smoothing);
        element->QueryFloatAttribute("Scaling", &m_Scaling);
        element->QueryDoubleAttribute("StartDist", &m_StartDist);
        element->QueryDoubleAttribute("EndDist", &m_EndDist);
        element->QueryFloatAttribute("DeltaZ", &m_Lift.z);
        element->QueryBoolAttribute("AutomElementOrder", &m_AutomElementOrder);
        element->QueryBoolAttribute("UsePointElements", &m_UsePointElements);
        char const* resolution = element->Attribute("AngleResolution");
        element->QueryDoubleAttribute("PathVelocity", &m_PathVelocity);
        element->QueryFloatAttribute("Acceleration", &m_AccelerationPercent);

        if (resolution != nullptr) {
            std::optional<double> const value = PathText::WholeNumber(resolution);
            // Written as a negated test so that NaN, which fails both comparisons, is refused as
            // well. The value -1 stands for "not set" and becomes 1 degree below. A step of 0
            // would keep the arc loop in Circle on the same angle until the point limit throws.
            if (!value.has_value() || !(*value > 0.0 || *value == -1.0)) {
                throw std::invalid_argument(
                    StringUtils::Format("AngleResolution '%s' is not a number above 0", resolution));
            }
            m_AngleResolution = *value;
        }
        if (m_AngleResolution == -1.0) {
            m_AngleResolution = 1.0;
        }
        // Falls back to the velocity of "VelMMS", which therefore has to be read before this step.
        if (m_PathVelocity == -1.0) {
            m_PathVelocity = m_Velocity;
        }
        if (m_AccelerationPercent == -1.0f) {
            m_AccelerationPercent = 100.0f;
        }
        char const* channel = element->Attribute("Channel");
        // The channel counts only together with the three position offsets. Its name is a prefix
        // of four characters and a number, hence at least five characters: "GSig12" sets the
        // global signal flag and passes "12" on as the number. Another prefix clears the flag.
        if (channel != nullptr && offsets[0] != nullptr && offsets[1] != nullptr && offsets[2] != nullptr) {
            std::string const text = channel;
            if (text.size() < 5) {
                throw std::invalid_argument("invalid channel name in path command");
            }
            std::string const prefix = text.substr(0, 4);
            m_ChannelIsGlobalSignal = prefix == "GSig" || prefix == "gsig";
            m_Channel = PathText::ChannelNumber(text.substr(4));
            for (int i = 0; i < 3; ++i) {
                m_OffsetText[i] = Lower(offsets[i]);
            }
        }
        // The orientation offsets are taken together or not at all, and do not depend on a
        // channel.
        if (offsets[3] != nullptr && offsets[4] != nullptr && offsets[5] != nullptr) {
            for (int i = 3; i < 6; ++i) {
                m_OffsetText[i] = Lower(offsets[i]);
            }
        }
        if (!quiet) {
            Log::instance()->addInternal(
                Logging::LogLevel::INFO,
                "   Nr. %d: Path file %s, velocity %.1f mm/s, offsets %.1f %.1f %.1f %.1f %.1f %.1f, automatic order "
                "%d, smoothing %.2f, start distance %.1f, end distance %.1f, path velocity %.1f, angle resolution "
                "%.2f, channel global signal %d number %d, point elements %d",
                nr, m_FileName, m_Velocity, m_Offsets[0], m_Offsets[1], m_Offsets[2], m_Offsets[3], m_Offsets[4],
                m_Offsets[5], m_AutomElementOrder ? 1 : 0, m_Smoothing, m_StartDist, m_EndDist, m_PathVelocity,
                m_AngleResolution, m_ChannelIsGlobalSignal ? 1 : 0, m_Channel, m_UsePointElements ? 1 : 0);
        }
        m_Valid = !m_File.empty();
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "CommandPath: Could not read Path command: %s",
                                     std::string(e.what()));
    }
    m_Prepared = false;
    if (!m_File.empty()) {
        SavePoints();
    }
}

// The single place where m_Points grows, which keeps m_PointCount equal to its size and bounds the
// memory a file can claim. The std::length_error passes through ReadCsv and ReadDxf to the caller
// of ReadXMLSpecific.
void CommandPath::AppendPoint(MatPoint const& point) {
    if (m_Points.size() >= MaxPathPoints) {
        throw std::length_error(StringUtils::Format("Path file '%s' gives more than %d points", m_FileName.c_str(),
                                                    static_cast<int>(MaxPathPoints)));
    }
    m_Points.push_back(point);
    ++m_PointCount;
}

// Rebuilds the point data from the file. The readers append, so the lists are emptied first;
// otherwise a second reading would add to the first. The format comes from m_FileName, the name as
// written in the element, while m_File is the resolved path that is opened. An unknown format adds
// no points and raises no error here.
void CommandPath::SavePoints() {
    m_Points.clear();
    m_ExecutedPoints.clear();
    m_Elements.clear();
    m_PointElements.clear();
    m_Lines.clear();
    m_Circles.clear();
    m_Polylines.clear();
    m_Objects.clear();
    m_Tour.clear();
    m_CombinedObjects.clear();
    m_PointCount = 0;

    std::ifstream stream =
        PathFile::Open(m_File, m_FileName, "CommandPath", "Path file '" + m_FileName + "' not found!",
                       "Could not read path file '" + m_FileName + "'!");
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
    Log::instance()->addInternal(Logging::LogLevel::INFO, "CommandPath: Path read successful with %d points",
                                 m_PointCount);
    CalculateCenterPoint();
}

void CommandPath::ReadCsv(std::istream& stream) {
    try {
        std::string line;
        // Declared outside the loop, so columns missing in a line keep the value of the line
        // before: after a line with 1, 2, 3 and 90, a line with 4, 5 and 6 still has a = 90 and an
        // orientation.
        MatPoint point;
        int lineNumber = 0;
        while (std::getline(stream, line)) {
            ++lineNumber;
            std::vector<std::optional<float>> const numbers = PathText::CsvNumbers(line);
            float values[6]{};
            bool anyNumber = false;
            std::size_t const count = numbers.size();
            for (std::size_t i = 0; i < count && i < 6; ++i) {
                // A column without a number counts as 0 as long as another of the first six holds
                // one. A heading line has none and is skipped below.
                anyNumber = anyNumber || numbers[i].has_value();
                values[i] = numbers[i].value_or(0.0f);
            }
            if (!anyNumber) {
                Log::instance()->addInternal(Logging::LogLevel::WARN,
                                             "CommandPath: CSV line %d holds no number and is skipped", lineNumber);
                continue;
            }
            if (count >= 3) {
                point.x = values[0];
                point.y = values[1];
                point.z = values[2];
            }
            if (count >= 4) {
                point.a = values[3];
                point.hasOrientation = true;
            }
            if (count >= 5) {
                point.b = values[4];
            }
            if (count >= 6) {
                point.c = values[5];
            }
            // The file forms one contour. Its last point is marked as the end after the loop, when
            // it is known which one that is; a single point ends up as ContourEnd.
            point.kind = m_Points.empty() ? ContourStart : Inner;
            AppendPoint(point);
        }
        if (m_Points.empty()) {
            throw std::runtime_error("no point in the CSV file");
        }
        m_Points.back().kind = ContourEnd;
        // m_Points keeps the coordinates as read; the scaling goes into the copies in
        // m_ExecutedPoints and leaves the angles alone.
        for (MatPoint const& read : m_Points) {
            MatPoint scaled = read;
            scaled.x *= m_Scaling;
            scaled.y *= m_Scaling;
            scaled.z *= m_Scaling;
            m_ExecutedPoints.push_back(scaled);
        }
    } catch (std::length_error const&) {
        // Has to stand before the general handler, which would swallow it. Too many points stop
        // the reading for the caller, whereas other errors, an empty file among them, are just
        // logged.
        throw;
    } catch (std::exception const&) {
        Log::addError("CommandPath: CSV File could not be read correctly");
    }
}

namespace {

// The entity readers of a path drawing. Each works on a copy of the
// current line; on success the copy is handed back.
class PathDxfReader {
public:
    PathDxfReader(CommandPath& path, DxfLines& lines) : m_Path(path), m_Lines(lines) {}

    bool Point(DxfLine& current);
    bool Circle(DxfLine& current);
    bool Line(DxfLine& current);
    bool Polyline(DxfLine& current);
    void Refuse(DxfLine const& current);

private:
    // The value line of a code: false at the end of the file.
    bool ReadValue(DxfLine& line, float& value) { return ReadDxfValue(m_Lines, line, value); }
    void Add(float x, float y, float z, int32_t kind) {
        CommandPath::MatPoint point;
        point.x = x;
        point.y = y;
        point.z = z;
        point.kind = kind;
        m_Path.AppendPointForReader(point);
    }

    CommandPath& m_Path;
    // Shared with ReadDxf and not rewound: a reader that gives up halfway leaves the current line
    // of ReadDxf unchanged, but the lines it has read are used up.
    DxfLines& m_Lines;
};

bool PathDxfReader::Point(DxfLine& current) {
    if (!current.Contains("AcDbPoint")) {
        return false;
    }
    // Reaching the limit skips this element and does not end the drawing: after false, ReadDxf
    // moves on to the following lines.
    if (m_Path.m_PointElements.size() >= m_Path.m_PerKindLimit) {
        Log::addError("DXF File has to many Point Objects");
        return false;
    }
    DxfLine line = current;
    float xyz[3]{};
    if (!ReadDxfPoint(m_Lines, line, m_Path.m_DefaultCoordinate, "CommandPath", xyz)) {
        return false;
    }
    Add(xyz[0], xyz[1], xyz[2], SinglePoint);
    m_Path.m_PointElements.push_back({xyz[0], xyz[1], xyz[2]});
    // The number counts from 1 within its kind. It is taken from the size after the push above, so
    // the first point becomes "Point" 1.
    m_Path.m_Elements.push_back({"Point", static_cast<int>(m_Path.m_PointElements.size())});
    current = line;
    return true;
}

// Reads a circle or an arc and turns it into a contour of straight steps. A circle keeps the
// preset angles 0 and 360; an arc replaces them through codes 50 (start) and 51 (end), which are
// searched up to the code 0 that opens the next entity.
bool PathDxfReader::Circle(DxfLine& current) {
    if (!current.Contains("AcDbCircle") && !current.Contains("CIRCLE") && !current.Contains("ARC")) {
        return false;
    }
    if (m_Path.m_Circles.size() >= m_Path.m_PerKindLimit) {
        Log::addError("DXF File has to many Circle Objects");
        return false;
    }
    DxfLine line = current;
    float values[4]{};
    if (!ReadDxfCircle(m_Lines, line, "CommandPath: Wrong ACDbCircle Format", values)) {
        return false;
    }
    double start = 0.0;
    double end = 360.0;
    while (!line.Is("0") && !line.atEnd) {
        float angle = 0.0f;
        if (line.Is("50") || line.Is("51")) {
            bool const isStart = line.Is("50");
            if (!ReadValue(line, angle)) {
                break;
            }
            (isStart ? start : end) = angle;
        }
        m_Lines.Next(line);
    }
    // An arc that passes the zero direction has the smaller end angle: 350 to 10 becomes 350 to
    // 370. Without this the loop below would stop after its first point.
    if (end < start) {
        end += 360.0;
    }
    float const cx = values[0];
    float const cy = values[1];
    float const cz = values[2];
    double const radius = values[3];
    float w = static_cast<float>(start);
    bool first = true;
    // Steps by m_AngleResolution and adds the exact end separately, since the steps need not hit
    // it: 0 to 90 with a step of 40 gives 0, 40, 80 and then 90. If the step does divide the arc,
    // the last position occurs twice, as Inner and as ContourEnd.
    do {
        Add(static_cast<float>(cx + radius * std::cos(w * DegToRad)),
            static_cast<float>(cy + radius * std::sin(w * DegToRad)), cz, first ? ContourStart : Inner);
        first = false;
        w = static_cast<float>(static_cast<double>(w) + m_Path.m_AngleResolution);
    } while (w <= end);
    Add(static_cast<float>(cx + radius * std::cos(end * DegToRad)),
        static_cast<float>(cy + radius * std::sin(end * DegToRad)), cz, ContourEnd);
    CommandPath::CircleElement circle;
    circle.center[0] = cx;
    circle.center[1] = cy;
    circle.center[2] = cz;
    circle.radius = radius;
    circle.startAngle = start;
    circle.endAngle = end;
    m_Path.m_Circles.push_back(circle);
    m_Path.m_Elements.push_back({"Circle", static_cast<int>(m_Path.m_Circles.size())});
    current = line;
    return true;
}

bool PathDxfReader::Line(DxfLine& current) {
    if (!current.Contains("AcDbLine") && !current.Contains("LINE")) {
        return false;
    }
    if (m_Path.m_Lines.size() >= m_Path.m_PerKindLimit) {
        Log::addError("DXF File has to many line Objects");
        return false;
    }
    DxfLine line = current;
    while (!line.Is("10")) {
        if (!m_Lines.Next(line)) {
            return false;
        }
        // A circle that begins before the coordinates were found is read here, because the search
        // has already used up its opening line. The result is still false, as no line was added.
        if (line.startsEntity && (line.text == "CIRCLE" || line.text == "AcDbCircle")) {
            DxfLine circle = line;
            Circle(circle);
            return false;
        }
    }
    float start[3]{};
    float end[3]{};
    char const* startCodes[3] = {"10", "20", "30"};
    char const* endCodes[3] = {"11", "21", "31"};
    // The codes must follow one another as 10, 20, 30 and then 11, 21, 31. A missing z is an error
    // here, unlike in a polyline vertex, where m_DefaultCoordinate fills in.
    for (int i = 0; i < 3; ++i) {
        if (!line.Is(startCodes[i]) || !ReadValue(line, start[i])) {
            Log::addError("CommandPath: Wrong ACDbLine Format ");
            return false;
        }
        m_Lines.Next(line);
    }
    Add(start[0], start[1], start[2], ContourStart);
    for (int i = 0; i < 3; ++i) {
        if (!line.Is(endCodes[i]) || !ReadValue(line, end[i])) {
            Log::addError("CommandPath: Wrong ACDbLine Format");
            return false;
        }
        m_Lines.Next(line);
    }
    Add(end[0], end[1], end[2], ContourEnd);
    m_Path.m_Lines.push_back({{start[0], start[1], start[2]}, {end[0], end[1], end[2]}});
    m_Path.m_Elements.push_back({"Line", static_cast<int>(m_Path.m_Lines.size())});
    current = line;
    return true;
}

// Collects the vertices first and creates points afterwards, because closing the contour and
// bending a segment both need the neighbouring vertex. Handles the compact form, with its vertices
// inside one entity, and the older POLYLINE, whose vertices are separate VERTEX entities.
bool PathDxfReader::Polyline(DxfLine& current) {
    if (!current.Contains("AcDbPolyline") && !current.Contains("LWPOLYLINE") && !current.Contains("POLYLINE")) {
        return false;
    }
    bool closed = false;
    DxfLine line = current;
    auto closedFlag = [&]() {
        // A code 70 whose value is exactly 1 closes the polyline.
        if (line.Is("70")) {
            m_Lines.Next(line);
            if (line.IsValue("1")) {
                closed = true;
            }
        }
    };
    // The older form carries a code 10 point in its own header, which is no vertex, so the search
    // first runs to the first VERTEX. The closed flag stands in that header and is picked up on
    // the way.
    if (!current.Contains("AcDbPolyline") && !current.Contains("LWPOLYLINE")) {
        while (!line.IsValue("VERTEX")) {
            if (!m_Lines.Next(line)) {
                break;
            }
            closedFlag();
        }
    }
    if (m_Path.m_Polylines.size() >= m_Path.m_PerKindLimit) {
        Log::addError("DXF File has to many Polyline Objects");
        return false;
    }
    while (!line.Is("10")) {
        if (!m_Lines.Next(line)) {
            break;
        }
        closedFlag();
    }
    CommandPath::PolylineElement polyline;
    while (true) {
        if (line.Is("10")) {
            // Laid out as x, y, z, bulge. Without code 30 the default coordinate serves as z;
            // without code 42 the bulge is 0, a straight segment.
            std::vector<float> vertex;
            float value = 0.0f;
            if (!ReadValue(line, value)) {
                break;
            }
            vertex.push_back(value);
            m_Lines.Next(line);
            if (line.Is("20")) {
                if (!ReadValue(line, value)) {
                    break;
                }
                vertex.push_back(value);
                m_Lines.Next(line);
            }
            float z = m_Path.m_DefaultCoordinate;
            if (line.Is("30")) {
                if (!ReadValue(line, z)) {
                    break;
                }
                m_Lines.Next(line);
            }
            vertex.push_back(z);
            float bulge = 0.0f;
            if (line.Is("42")) {
                if (!ReadValue(line, bulge)) {
                    break;
                }
            }
            vertex.push_back(bulge);
            polyline.vertices.push_back(vertex);
        } else if (line.Is("0") || line.IsValue("SEQEND") || line.IsValue("LINE")) {
            // After a code 0 comes the type of the next entity. VERTEX continues this polyline;
            // another type ends it, and line then stands on that type, so handing it back lets
            // ReadDxf offer the new entity to the readers without losing it.
            m_Lines.Next(line);
            if (!line.IsValue("VERTEX")) {
                break;
            }
        } else if (!m_Lines.Next(line)) {
            Log::addError("Empty Line read");
            Log::addError("Empty Line read");
            break;
        }
    }
    if (closed) {
        if (polyline.vertices.empty()) {
            throw std::runtime_error("closed polyline without vertices");
        }
        // Closing repeats the first vertex at the end: four corners become five vertices. The
        // copy's bulge is cleared because no segment follows it, while the bulge of the last
        // original vertex shapes the closing segment.
        std::vector<float> copy = polyline.vertices.front();
        if (copy.size() >= 4) {
            copy[3] = 0.0f;
        }
        polyline.vertices.push_back(copy);
    }
    for (std::size_t k = 0; k < polyline.vertices.size(); ++k) {
        std::vector<float>& vertex = polyline.vertices[k];
        if (vertex.size() < 4) {
            Log::addError("Polylinie could not be read correct ");
            vertex.resize(4, 0.0f);
        }
        Add(vertex[0], vertex[1], vertex[2], k == 0 ? ContourStart : Inner);
        // A bulge belongs to the segment from its own vertex to the next one, so the last vertex
        // has nothing to bend. The arc points are added between the two vertices, which keeps
        // m_Points in travel order, and take their z from the first.
        if (vertex[3] != 0.0f && k + 1 < polyline.vertices.size()) {
            std::vector<float> const& next = polyline.vertices[k + 1];
            if (next.size() >= 2) {
                m_Path.CreatePolylineBulgePoints(vertex[0], vertex[1], next[0], next[1], vertex[3], vertex[2]);
            }
        }
    }
    if (m_Path.m_Points.empty()) {
        throw std::runtime_error("polyline without points");
    }
    m_Path.m_Points.back().kind = ContourEnd;
    m_Path.m_Polylines.push_back(std::move(polyline));
    m_Path.m_Elements.push_back({"Polyline", static_cast<int>(m_Path.m_Polylines.size())});
    current = line;
    return true;
}

// Called for an entity that no reader has taken. Splines and ellipses throw and so end the whole
// drawing, since the path would lack a piece of its contour. Block references and hatches are
// logged, and reading goes on.
void PathDxfReader::Refuse(DxfLine const& current) {
    if (current.Contains("AcDbSpline")) {
        Log::addError("CommandPath: AcDbSplines can not be read, please convert your DXF File with a spline to "
                      "polyline converter");
        Log::addError("CommandPath: Error in DXF File: Splines can not be read!");
        throw std::invalid_argument("CommandPath: Error in DXF File: Splines can not be read!");
    }
    if (current.Contains("SPLINE")) {
        Log::addError("CommandPath: SPLINES can not be read, please convert your DXF File with a spline to "
                      "polyline converter");
        Log::addError("CommandPath: Error in DXF File: Splines can not be read!");
        throw std::invalid_argument("CommandPath: Error in DXF File: Splines can not be read!");
    }
    if (current.Contains("AcDbBlockReference")) {
        Log::addError("CommandPath: AcDbBlockReference can not be read invalid dxf file");
        return;
    }
    if (current.Contains("AcDbHatch")) {
        Log::addError("CommandPath: AcDbHatch can not be read invalid DXF File");
        return;
    }
    if (current.Contains("AcDbEllipse") || current.Contains("ELLIPSE")) {
        Log::addError("CommandPath: AcDbEllipse can not be read, please convert your DXF File");
        Log::addError("CommandPath: Error in DXF File: Ellipse can not be read!");
        throw std::invalid_argument("CommandPath: Error in DXF File: Ellipse can not be read!");
    }
}

} // namespace

// Gives PathDxfReader the same limit check and counting that the CSV points get.
void CommandPath::AppendPointForReader(MatPoint const& point) { AppendPoint(point); }

// Adds the points between two vertices joined by an arc, without the vertices themselves. The
// bulge b is the tangent of a quarter of the arc's angle, positive for counterclockwise. From
// (0,0) to (10,0) with b = 1 the chord L is 10, the radius R is 10 * 2 / 4 = 5 and the arc height
// s is 5, so h is 0 and the centre is (5,0): a half circle.
void CommandPath::CreatePolylineBulgePoints(float x1, float y1, float x2, float y2, float b, float z) {
    float const L = std::sqrt((x1 - x2) * (x1 - x2) + (y1 - y2) * (y1 - y2));
    if (L == 0.0f || b == 0.0f) {
        return;
    }
    // Divides by b, which is why a straight segment has to return above; L is a divisor further
    // down.
    float const R = std::fabs(L * (1.0f + b * b) / (4.0f * b));
    float const s = std::fabs(b * L / 2.0f);
    // Signed distance from the chord's midpoint to the centre. It changes side with the sign of b,
    // and again when the arc exceeds a half circle, where s becomes larger than R.
    float const h = (b > 0.0f ? 1.0f : -1.0f) * (R - s);
    float const cx = (x1 + x2) / 2.0f - h * (y2 - y1) / L;
    float const cy = (y1 + y2) / 2.0f + h * (x2 - x1) / L;
    auto angle = [&](float x, float y) -> float {
        float const ratio = std::fabs(y - cy) / R;
        // Rounding can lift the ratio slightly above 1, where asin gives NaN; such a point is
        // taken as 90 degrees. asin yields 0 to 90, and the tests below move that into the
        // quadrant of the point.
        float theta = ratio > 1.0f ? 90.0f : static_cast<float>(std::asin(ratio) * 57.29577951308232);
        if (x > cx && y >= cy) {
            return theta;
        }
        if (x <= cx && y > cy) {
            return 180.0f - theta;
        }
        if (x < cx && y <= cy) {
            return 180.0f + theta;
        }
        if (x >= cx && y < cy) {
            return 360.0f - theta;
        }
        return theta;
    };
    // Very large coordinates can overflow float. A value that is not finite would reach the casts
    // to int in the loops, which are undefined for it, so the arc points are left out and the
    // vertices stay joined by a straight line.
    if (!std::isfinite(R) || !std::isfinite(cx) || !std::isfinite(cy) || R == 0.0f) {
        return;
    }
    float t1 = angle(x1, y1);
    float t2 = angle(x2, y2);
    if (!std::isfinite(t1) || !std::isfinite(t2)) {
        return;
    }
    auto add = [&](int k) {
        MatPoint point;
        point.x = static_cast<float>(cx + R * std::cos(k * DegToRad));
        point.y = static_cast<float>(cy + R * std::sin(k * DegToRad));
        point.z = z;
        point.kind = Inner;
        AppendPoint(point);
    };
    if (b > 0.0f) {
        // Lifts the end above the start when a counterclockwise arc passes 0: 350 to 20 runs to
        // 380.
        if (t1 > t2) {
            t2 += 360.0f;
        }
        // Goes in whole degrees, independent of m_AngleResolution, from the first one after t1 up
        // to at least one degree before t2. The half circle above has t1 = 180 and t2 = 360 and
        // gets the points 181 to 359; a very short arc gets none. The clockwise branch mirrors
        // this downwards.
        for (int k = static_cast<int>(t1 + 1.0f); k <= t2 - 1.0f; ++k) {
            add(k);
        }
    } else {
        if (t1 < t2) {
            t1 += 360.0f;
        }
        for (int k = static_cast<int>(t1 - 1.0f); k >= t2 + 1.0f; --k) {
            add(k);
        }
    }
}

// Finds the ENTITIES section, offers each entity to the readers and then orders or joins what they
// collected. Without that section an error is logged and the last step runs on empty lists.
// Failures are logged and thrown on, so unlike a bad CSV file a bad drawing reaches the caller as
// an exception.
void CommandPath::ReadDxf(std::istream& stream) {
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
            Log::addError("CommandPath: Error in DXF File - NO ENTITIES Found");
        } else {
            // A DXF file alternates code and value lines. The section name is a value, so the
            // count is set to a code line here; out of step, coordinates would be taken for codes.
            lines.NextIsCode();
            lines.Next(current);
            PathDxfReader reader(*this, lines);
            while (!current.atEnd) {
                bool taken = false;
                // Readers start only on entity types and subclass markers.
                if (current.startsEntity) {
                    // Polyline has to come before Line, because "LWPOLYLINE" and "POLYLINE"
                    // contain "LINE" and would be accepted there. Points are tried just when the
                    // element asks for them.
                    taken = (m_UsePointElements && reader.Point(current)) || reader.Circle(current) ||
                            reader.Polyline(current) || reader.Line(current);
                }
                // A successful reader has already moved current past its entity; reading another
                // line then would drop the start of the next one.
                if (!taken) {
                    if (current.startsEntity) {
                        reader.Refuse(current);
                    }
                    if (!lines.Next(current)) {
                        break;
                    }
                }
                // The end of the section stops the reading, so what follows in the file adds
                // nothing to the path.
                if (current.IsValue("ENDSEC")) {
                    break;
                }
            }
        }
        Log::addInfo("read alle Objects done");
        // Runs after the whole section is read, as both ways need the complete set of elements.
        if (m_AutomElementOrder) {
            OrderDXFObjects();
        } else {
            CombineNeighbours();
        }
    } catch (std::exception const&) {
        Log::addError("CommandPath: DXF File could not be read correctly");
        throw;
    }
}

} // namespace Tarvik::Programs
