// Preparation of a path: joining and ordering the drawing's elements,
// expanding them into points, and at the start of each run the lift points,
// the offsets, the planar-robot rule and the thinning to one point per cycle.

#include "programs/paths/CommandPath.h"

#include "programs/paths/PathFile.h"
#include "programs/paths/PathText.h"
#include "programs/ProgramMemory.h"

#include "foundation/Log.h"
#include "foundation/StringUtils.h"

#include <cmath>
#include <stdexcept>

namespace Tarvik::Programs {

namespace {

constexpr double Pi = 3.14159265358979323846;

// Position on the circle at an angle in degrees. The circle lies in a plane of constant z, taken
// from its center.
DataTypes::Vector3 CircleAt(CommandPath::CircleElement const& circle, double degrees) {
    double const rad = degrees * Pi / 180.0;
    return {static_cast<float>(circle.center[0] + circle.radius * std::cos(rad)),
            static_cast<float>(circle.center[1] + circle.radius * std::sin(rad)), circle.center[2]};
}

} // namespace

// Gives each drawing element an id that holds both its kind and its one-based index, in ranges of
// m_PerKindLimit. With a limit of 1000 the third circle gets 3003. SwapElementDirection and
// AddElement decode the same ranges, so they must change together, and an index above the limit
// would fall into the range of the next kind. An element of unknown type is logged and left out.
void CommandPath::AddDXFObjectsToCombinedObjects() {
    int const g = static_cast<int>(m_PerKindLimit);
    m_Objects.clear();
    for (DXFElement const& element : m_Elements) {
        std::size_t const i = static_cast<std::size_t>(element.index - 1);
        if (element.type == "Line") {
            m_Objects.push_back({g + element.index, m_Lines.at(i).start, m_Lines.at(i).end});
        } else if (element.type == "Point") {
            PointElement const& p = m_PointElements.at(i);
            m_Objects.push_back({2 * g + element.index, {p.x, p.y, p.z}, {p.x, p.y, p.z}});
        } else if (element.type == "Circle") {
            CircleElement const& c = m_Circles.at(i);
            m_Objects.push_back({3 * g + element.index, CircleAt(c, c.startAngle), CircleAt(c, c.endAngle)});
        } else if (element.type == "Polyline") {
            auto const& vertices = m_Polylines.at(i).vertices;
            // A polyline without vertices throws here, before back() is called on an empty list.
            auto const& first = vertices.at(0);
            auto const& last = vertices.back();
            m_Objects.push_back(
                {4 * g + element.index, {first.at(0), first.at(1), first.at(2)}, {last.at(0), last.at(1), last.at(2)}});
        } else {
            Log::instance()->addInternal(Logging::LogLevel::ERROR, "CommandPath: Type '%s' not found", element.type);
        }
    }
}

// Runs one round of joining on m_Objects and records each pair in m_CombinedObjects.
void CommandPath::RecapDXFObjects(bool byScan) {
    int const g = static_cast<int>(m_PerKindLimit);
    // Ids of joined elements continue from the entries already stored, since id - 9 * g - 1 is
    // later used as the position in m_CombinedObjects. With g = 1000 and two entries the next id
    // is 9003, at position 2.
    int32_t const nextId = 9 * g + static_cast<int32_t>(m_CombinedObjects.size()) + 1;
    std::vector<JoinedElements> joined;
    std::vector<int32_t> reversals;
    if (byScan) {
        JoinTouchingElementsScan(m_Objects, nextId, joined, reversals);
    } else {
        JoinTouchingElements(m_Objects, nextId, joined, reversals);
    }
    for (JoinedElements const& join : joined) {
        m_CombinedObjects.push_back({join.id, join.first, join.second});
    }
    // A reversal reaches only elements joined before it, so doing them in
    // order after the joins turns the same elements round.
    for (int32_t id : reversals) {
        SwapElementDirection(id);
    }
}

// Builds the point list from the drawing in a fixed sequence: ids, joining, tour, points. The old
// joins are cleared before the first round because their ids restart at 9 * g + 1.
void CommandPath::OrderDXFObjects(bool joinByScan) {
    AddDXFObjectsToCombinedObjects();
    m_CombinedObjects.clear();
    RecapDXFObjects(joinByScan);
    std::size_t before = 0;
    // A joined element may touch another one, so rounds repeat until one leaves the number of
    // objects unchanged.
    do {
        before = m_Objects.size();
        RecapDXFObjects(joinByScan);
    } while (m_Objects.size() < before);
    NearestInsertionHeuristik();
    RefillPointsMat();
}

// Replaces m_Tour with the order found. Where the tour runs through an element backwards, the
// stored element itself is turned, because RefillPointsMat later uses nothing but the id of an
// entry.
void CommandPath::NearestInsertionHeuristik() {
    std::vector<TourEntry> const tour = OrderByCheapestInsertion(std::move(m_Objects));
    m_Objects.clear();
    m_Tour.clear();
    for (TourEntry const& entry : tour) {
        if (entry.reversed) {
            SwapElementDirection(entry.element.id);
        }
        m_Tour.push_back(entry.element);
    }
}

// Turns an element round in place, whatever its kind. Single points have no direction, so their
// ids match no branch and nothing happens.
void CommandPath::SwapElementDirection(int id) {
    int const g = static_cast<int>(m_PerKindLimit);
    if (id > g && id <= 2 * g) {
        LineElement& line = m_Lines.at(static_cast<std::size_t>(id - g - 1));
        std::swap(line.start, line.end);
    } else if (id > 3 * g && id <= 4 * g) {
        CircleElement& circle = m_Circles.at(static_cast<std::size_t>(id - 3 * g - 1));
        std::swap(circle.startAngle, circle.endAngle);
        // Swapping the angles is not enough: an arc from 0 to 90 would become 90 to 0 and be run
        // forward through 360. The flag makes AddElement count the angle down instead.
        circle.reversed = !circle.reversed;
    } else if (id > 4 * g && id <= 5 * g) {
        auto& vertices = m_Polylines.at(static_cast<std::size_t>(id - 4 * g - 1)).vertices;
        std::size_t const n = vertices.size();
        std::vector<std::vector<float>> reversed(vertices.rbegin(), vertices.rend());
        for (std::size_t k = 0; k + 1 < n; ++k) {
            reversed[k].resize(4, 0.0f);
            // The fourth value of a vertex describes the segment to the following vertex.
            // Reversed, that segment starts at its other end and bends the opposite way, so the
            // value moves by one vertex and changes sign. For A, B, C with 0.5 at A, the order
            // becomes C, B, A with -0.5 at B.
            std::vector<float> const& old = vertices[n - 2 - k];
            reversed[k][3] = old.size() >= 4 ? -old[3] : 0.0f;
        }
        if (n > 0) {
            reversed[n - 1].resize(4, 0.0f);
            reversed[n - 1][3] = 0.0f;
        }
        vertices = std::move(reversed);
    } else if (id > 9 * g && id <= 10 * g) {
        newObjectsStruct& combined = m_CombinedObjects.at(static_cast<std::size_t>(id - 9 * g - 1));
        // To run a joined pair backwards, both halves are turned and their order is exchanged as
        // well. The halves may be joined pairs themselves.
        SwapElementDirection(combined.first);
        SwapElementDirection(combined.second);
        newObjectsStruct& again = m_CombinedObjects.at(static_cast<std::size_t>(id - 9 * g - 1));
        std::swap(again.first, again.second);
    }
}

// Appends the points of one element. At the top level its first and last point are marked as start
// and end of a contour; nested inside a joined element they stay Inner, and the outermost call
// sets the marks for the whole chain.
void CommandPath::AddElement(int id, bool nested) {
    int const g = static_cast<int>(m_PerKindLimit);
    auto add = [&](DataTypes::Vector3 const& p, int32_t kind) {
        MatPoint point;
        point.x = p.x;
        point.y = p.y;
        point.z = p.z;
        point.kind = kind;
        AppendPoint(point);
    };
    if (id > g && id <= 2 * g) {
        LineElement const& line = m_Lines.at(static_cast<std::size_t>(id - g - 1));
        add(line.start, nested ? Inner : ContourStart);
        add(line.end, nested ? Inner : ContourEnd);
    } else if (id > 2 * g && id <= 3 * g) {
        PointElement const& p = m_PointElements.at(static_cast<std::size_t>(id - 2 * g - 1));
        add({p.x, p.y, p.z}, SinglePoint);
    } else if (id > 3 * g && id <= 4 * g) {
        CircleElement& circle = m_Circles.at(static_cast<std::size_t>(id - 3 * g - 1));
        double const r = m_AngleResolution;
        std::size_t const first = m_Points.size();
        auto sample = [&](double angle) {
            double const rad = angle * Pi / 180.0;
            float const x = circle.center[0] + static_cast<float>(circle.radius) * static_cast<float>(std::cos(rad));
            float const y = static_cast<float>(circle.center[1] + circle.radius * std::sin(rad));
            add({x, y, circle.center[2]}, m_Points.size() == first ? (nested ? Inner : ContourStart) : Inner);
        };
        double const s0 = circle.startAngle;
        if (!circle.reversed) {
            // An arc that passes through 0 degrees gets its end one turn later so that the angle
            // can rise steadily: 270 to 90 becomes 270 to 450. The stored circle is changed by
            // this.
            if (circle.endAngle < circle.startAngle) {
                circle.endAngle += 360.0;
            }
            double const e = circle.endAngle;
            double const s = circle.startAngle;
            // The loop runs up to one degree past the end, and a step at or beyond the whole
            // degree of the end is placed on the end itself. From 10.5 to 90 in steps of 1, 89.5
            // is kept and 90.5 becomes 90.
            for (double w = s; w <= e + 1.0; w += r) {
                sample(w == std::trunc(s) ? s : (w < std::trunc(e) ? w : e));
            }
        } else {
            // Counting down needs the start above the end, so here the start is moved by a turn.
            if (circle.startAngle < circle.endAngle) {
                circle.startAngle += 360.0;
            }
            double const e = circle.endAngle;
            double const s = circle.startAngle;
            for (double w = s; w >= e; w -= r) {
                sample(w == std::trunc(s) ? s : (w == std::trunc(e) ? e : w));
            }
        }
        (void)s0;
        if (!nested && m_Points.size() > first) {
            m_Points.back().kind = ContourEnd;
        }
    } else if (id > 4 * g && id <= 5 * g) {
        auto const& vertices = m_Polylines.at(static_cast<std::size_t>(id - 4 * g - 1)).vertices;
        std::size_t const first = m_Points.size();
        for (std::size_t k = 0; k < vertices.size(); ++k) {
            std::vector<float> const& v = vertices[k];
            if (v.size() < 4) {
                Log::addError("Error Polyline");
                return;
            }
            add({v[0], v[1], v[2]}, k == 0 ? (nested ? Inner : ContourStart) : Inner);
            // A value other than 0 marks a curved segment, whose points come from
            // CreatePolylineBulgePoints. The last vertex has no following one, so its value is not
            // used.
            if (v[3] != 0.0f && k + 1 < vertices.size()) {
                std::vector<float> const& next = vertices[k + 1];
                if (next.size() >= 2) {
                    CreatePolylineBulgePoints(v[0], v[1], next[0], next[1], v[3], v[2]);
                }
            }
        }
        if (!nested && m_Points.size() > first) {
            m_Points.back().kind = ContourEnd;
        }
    } else if (id > 9 * g && id <= 10 * g) {
        newObjectsStruct const combined = m_CombinedObjects.at(static_cast<std::size_t>(id - 9 * g - 1));
        std::size_t const first = m_Points.size();
        AddElement(combined.first, true);
        if (nested) {
            AddElement(combined.second, true);
            return;
        }
        // A chain that begins with a single point keeps that mark and gets neither a contour start
        // nor an end.
        bool const single = m_Points.size() > first && m_Points[first].kind == SinglePoint;
        if (m_Points.size() > first && !single) {
            m_Points[first].kind = ContourStart;
        }
        AddElement(combined.second, true);
        if (!single && m_Points.size() > first) {
            m_Points.back().kind = ContourEnd;
        }
    } else {
        Log::addError("CommandPath: Element could not be added");
    }
}

void CommandPath::RefillPointsMat() {
    m_Points.clear();
    m_PointCount = 0;
    for (StartEndPoint const& entry : m_Tour) {
        AddElement(entry.id, false);
    }
}

// Where a contour ends and the next point lies within 0.001, both become Inner and the two
// contours run on as one. AddOffset then inserts no lift between them, as it lifts only at contour
// marks and single points.
void CommandPath::CombineNeighbours() {
    for (std::size_t i = 0; i + 1 < m_Points.size(); ++i) {
        if (m_Points[i].kind == ContourEnd &&
            PathDistance(m_Points[i].Position(), m_Points[i + 1].Position()) <= 0.001f) {
            m_Points[i].kind = Inner;
            m_Points[i + 1].kind = Inner;
        }
    }
}

// Takes the middle of the bounding box, not the mean of the points: x values of 0, 0 and 10 give
// 5. Without points the center is the origin and the call succeeds. A count larger than the list
// is logged and returns false, with m_Center left as it was.
bool CommandPath::CalculateCenterPoint() {
    if (m_PointCount < 1) {
        m_Center = {};
        return true;
    }
    try {
        if (static_cast<std::size_t>(m_PointCount) > m_Points.size()) {
            throw std::out_of_range("point count above the points read");
        }
        DataTypes::Vector3 low = m_Points[0].Position();
        DataTypes::Vector3 high = low;
        for (int i = 0; i < m_PointCount; ++i) {
            MatPoint const& p = m_Points[static_cast<std::size_t>(i)];
            low = {std::min(low.x, p.x), std::min(low.y, p.y), std::min(low.z, p.z)};
            high = {std::max(high.x, p.x), std::max(high.y, p.y), std::max(high.z, p.z)};
        }
        m_Center = {(low.x + high.x) / 2.0f, (low.y + high.y) / 2.0f, (low.z + high.z) / 2.0f};
        return true;
    } catch (std::exception const& e) {
        Log::instance()->addInternal(Logging::LogLevel::ERROR, "CommandPath: Error calculate center point %s",
                                     std::string(e.what()));
        return false;
    }
}

double CommandPath::Offset(std::string const& text) const {
    return PathFile::Offset(*this, text, PathText::SplitAtText, "Invalid Offset Command Path");
}

// Derives m_ExecutedPoints from m_Points, which stay unchanged so that each run starts from the
// same drawing. A scale of 0 is taken as 1, since the lift is divided by it.
bool CommandPath::AddOffset() {
    if (m_Scaling == 0.0f) {
        m_Scaling = 1.0f;
    }
    std::vector<MatPoint> lifted;
    bool const lift = m_Lift.x != 0.0f || m_Lift.y != 0.0f || m_Lift.z != 0.0f;
    // The lifted points are scaled together with the others further down, so the lift is divided
    // by the scale first. A lift of 50 at scale 2 is added as 25 and comes out as 50.
    DataTypes::Vector3 const delta = m_Lift / m_Scaling;
    lifted.reserve(lift ? m_Points.size() * 3 : m_Points.size());
    for (MatPoint const& p : m_Points) {
        auto travel = [&]() {
            MatPoint copy = p;
            copy.x += delta.x;
            copy.y += delta.y;
            copy.z += delta.z;
            copy.kind = TravelPoint;
            lifted.push_back(copy);
        };
        // The tool travels above the start before going down and leaves upward after the end; a
        // single point needs both. A line with two points therefore becomes four.
        if (lift && (p.kind == ContourStart || p.kind == SinglePoint)) {
            travel();
        }
        lifted.push_back(p);
        if (lift && (p.kind == ContourEnd || p.kind == SinglePoint)) {
            travel();
        }
    }
    for (int i = 0; i < 6; ++i) {
        // The texts are evaluated on each call and before the points are moved, because the last
        // three offsets supply the angles and the whole set goes into the transformation.
        m_Offsets[i] = Offset(m_OffsetText[i]);
    }
    double const ax = -m_Offsets[3] * Pi / 180.0;
    double const ay = -m_Offsets[4] * Pi / 180.0;
    double const az = -m_Offsets[5] * Pi / 180.0;
    m_ExecutedPoints.clear();
    m_ExecutedPoints.reserve(lifted.size());
    for (MatPoint p : lifted) {
        PathFile::TurnScaleAndMove(p.x, p.y, p.z, m_Center, ax, ay, az, m_Scaling, m_Offsets);
        m_ExecutedPoints.push_back(p);
    }
    return true;
}

// Limits the path to the coordinates a robot with two joints can reach; with three or more nothing
// changes, with fewer than two the call returns false. It has to follow AddOffset, which rebuilds
// the points it edits.
bool CommandPath::EliminateNonExistingCoordinates(DataTypes::RobotState const& state) {
    // Robot axes 1 to 3 are available when the robot has that many joints.
    if (m_NrRobotJoints < 2) {
        return false;
    }
    if (m_NrRobotJoints >= 3) {
        return true;
    }
    float const c = std::fabs(state.c);
    for (MatPoint& p : m_ExecutedPoints) {
        // The angle c of the state decides which coordinate drops out. The comparison is exact, so
        // an angle other than 180, -180 or 0 sets all three to 0.
        if (c == 180.0f) {
            p.y = 0.0f;
        } else if (state.c == 0.0f) {
            p.z = 0.0f;
        } else {
            p.x = p.y = p.z = 0.0f;
        }
    }
    if (c == 180.0f) {
        m_Lift.y = 0.0f;
    } else if (state.c == 0.0f) {
        m_Lift.z = 0.0f;
    } else {
        m_Lift = {};
    }
    return true;
}

// Thins the executed points so that neighbours lie at least one cycle of travel apart, measured
// from the last point kept. Points that mark a contour or bring a new orientation can stay
// although they are closer.
void CommandPath::FilterMatPointsTCP(float overrideFraction, float cycleTime) {
    (void)overrideFraction;
    if (m_ExecutedPoints.empty()) {
        return;
    }
    std::vector<MatPoint> result;
    result.reserve(m_ExecutedPoints.size());
    result.push_back(m_ExecutedPoints[0]);
    bool contour = m_ExecutedPoints[0].kind == ContourStart;
    std::size_t const n = m_ExecutedPoints.size();
    for (std::size_t i = 1; i < n; ++i) {
        MatPoint const& p = m_ExecutedPoints[i];
        // The velocity is picked before the flag changes, so the way to a contour start still
        // counts as travel and the way to a contour end as contour.
        float const v = contour ? m_Velocity : static_cast<float>(m_PathVelocity);
        if (p.kind == ContourStart) {
            contour = true;
        } else if (p.kind == ContourEnd) {
            contour = false;
        }
        float const step = v * cycleTime;
        MatPoint const& last = result.back();
        float const d = PathDistance(last.Position(), p.Position());
        bool far = false;
        if (p.hasOrientation && step >= d) {
            float const da = last.a - p.a;
            float const db = last.b - p.b;
            float const dc = last.c - p.c;
            // A close point is kept when its orientation differs by more than 0.01 from the last
            // one, otherwise a turn on the spot would be lost.
            far = std::sqrt(da * da + db * db + dc * dc) > 0.01f;
        }
        if (d >= step || far) {
            result.push_back(p);
        } else if (p.kind == Inner) {
            if (i + 1 == n) {
                continue;
            }
            MatPoint const& next = m_ExecutedPoints[i + 1];
            // Dropping the point ahead of a long gap would shift the place where the path bends,
            // so a substitute is set one step from it toward the next point. With a step of 1, the
            // last point at 0, this one at 0.5 and the next at 10, it lands at 1.5.
            if (PathDistance(last.Position(), next.Position()) >= 3.0f * step) {
                MatPoint moved = p;
                std::optional<DataTypes::Vector3> const u = (next.Position() - p.Position()).Normalized();
                if (u.has_value()) {
                    DataTypes::Vector3 const q = p.Position() + *u * step;
                    moved.x = q.x;
                    moved.y = q.y;
                    moved.z = q.z;
                }
                moved.kind = Inner;
                moved.a = next.a;
                moved.b = next.b;
                moved.c = next.c;
                moved.hasOrientation = next.hasOrientation;
                result.push_back(moved);
            }
        } else if (last.kind == Inner) {
            // The marked point takes the place of the inner one, so the start or end of the
            // contour is not lost.
            result.back() = p;
        } else if (d < 0.001f) {
            // Two marks of different kinds at the same place shrink to a single point; of two
            // equal ones the second is dropped.
            if (p.kind != last.kind) {
                result.back().kind = SinglePoint;
            }
        } else {
            // Two marked points that are close but apart both stay, since dropping one would leave
            // a contour without its start or end.
            result.push_back(p);
        }
    }
    m_ExecutedPoints = std::move(result);
}

} // namespace Tarvik::Programs
