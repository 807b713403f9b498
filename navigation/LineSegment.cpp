/*
 * Keeps a line fit as running sums and derives from them the line's normal angle theta and offset
 * rho, while two end points carry the visible extent. Points enter through AddPoint,
 * UpdateHoughParams turns the sums into the line, and GetModelPoints turns the line back into two
 * points for projections and distances. Merging and moving a segment work on the sums alone, so
 * the fitted points are never needed again. The end-point setters keep the stored length in step;
 * code that writes an end point directly has to call RefreshLength itself.
 */
#include "navigation/LineSegment.h"

#include <array>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace Tarvik::Navigation::SLAM {

using DataTypes::Vector3;

namespace {

constexpr double Pi = 3.14159265358979323846;
constexpr double HalfPi = Pi / 2.0;

float Distance3(Vector3 const& a, Vector3 const& b) { return static_cast<float>((a - b).Length()); }

} // namespace

LineSegment::LineSegment() = default;

// N_ must be positive, because the means divide by it and rho is built from the means.
LineSegment::LineSegment(double sxx_, double syy_, double sxy_, double sx_, double sy_, int32_t N_)
    : sxx(sxx_), syy(syy_), sxy(sxy_), sx(sx_), sy(sy_), N(static_cast<uint32_t>(N_)) {
    meanX = sx / static_cast<double>(N_);
    meanY = sy / static_cast<double>(N_);
    UpdateHoughParams();
}

void LineSegment::RefreshLength() {
    double const dx = static_cast<double>(endPoint.x) - startPoint.x;
    double const dy = static_cast<double>(endPoint.y) - startPoint.y;
    length = static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

void LineSegment::SetStartPoint(Vector3 const& p) {
    startPoint.x = p.x;
    startPoint.y = p.y;
    RefreshLength();
}

void LineSegment::SetEndPoint(Vector3 const& p) {
    endPoint.x = p.x;
    endPoint.y = p.y;
    RefreshLength();
}

// Reads the means as well as the sums, so both must be current. num is N² times the covariance of
// x and y, denX and denY are N² times their variances; whichever slope is flatter gives the angle,
// which keeps steep walls away from a huge slope.
void LineSegment::UpdateHoughParams() {
    double const n = static_cast<double>(N);
    float const num = static_cast<float>(n * sxy - sx * sy);
    float const denX = static_cast<float>(n * sxx - sx * sx);
    float const denY = static_cast<float>(n * syy - sy * sy);
    float const m = num / denX; // slope of y over x
    float const k = num / denY; // slope of x over y
    // Uncorrelated points with more spread along y than along x lie on a
    // vertical line; rounding of the sums can leave a tiny spread along x
    // that would otherwise make the slope 0 and the line horizontal.
    bool const vertical = num == 0.0f && std::fabs(denX) < std::fabs(denY);
    // The line x = k·y + b has the normal (1, -k), hence atan(-k).
    if (!vertical && std::fabs(k) < std::fabs(m)) {
        theta = std::atan(-k);
    } else {
        // All points on one x: the slope is not a number and counts as infinite.
        float const slope = (vertical || std::isnan(m)) ? INFINITY : m;
        // The normal stands a right angle below the line's direction, so rho carries a sign: a
        // wall along y = 2 has slope 0, theta -Pi/2 and rho -2. A wall along x = 2 has an infinite
        // slope, theta about 0 and rho 2.
        theta = static_cast<float>(static_cast<double>(std::atan(slope)) - HalfPi);
    }
    float const c = std::cos(theta);
    float const s = std::sin(theta);
    rho = static_cast<float>(meanX * static_cast<double>(c) + meanY * static_cast<double>(s));
    // Stored together with its cosine and sine. If theta is later written directly, the comparison
    // in TrigOfTheta fails and fresh values are computed.
    trigTheta = theta;
    cosTheta = c;
    sinTheta = s;
}

void LineSegment::TrigOfTheta(float angle, float& c, float& s) const {
    // Compared bit for bit: -0 and +0 have sines of different sign.
    if (std::memcmp(&angle, &trigTheta, sizeof angle) == 0) {
        c = cosTheta;
        s = sinTheta;
    } else {
        c = std::cos(angle);
        s = std::sin(angle);
    }
}

// Negative to the left of the direction from a to b: for a = (0, 0), b = (2, 0), p = (1, 3) it is
// -6 / 2 = -3. When a and b coincide the result is 0 / 0, not a number.
float LineSegment::SignedDistance(Vector3 const& a, Vector3 const& b, Vector3 const& p) {
    float const dx = b.x - a.x;
    float const dy = b.y - a.y;
    float const num = dy * p.x - dx * p.y + a.y * b.x - b.y * a.x;
    float const den = static_cast<float>(std::sqrt(static_cast<double>(dx * dx + dy * dy)));
    return num / den;
}

void LineSegment::SequentialUpdate(Vector3 const& p) {
    AddPoint(p);
    UpdateHoughParams();
}

void LineSegment::AddPoint(Vector3 const& p) {
    ++N;
    sxx += static_cast<double>(p.x) * p.x;
    syy += static_cast<double>(p.y) * p.y;
    sxy += static_cast<double>(p.x * p.y);
    sx += p.x;
    sy += p.y;
    meanX = sx / static_cast<double>(N);
    meanY = sy / static_cast<double>(N);
    // The residual is measured from the end-point line, not from the model.
    double const d = SignedDistance(startPoint, endPoint, p);
    residualSum += d * d;
}

// AddPoint already adds this term for its own point, so calling both for one point counts it
// twice.
void LineSegment::UpdateResidualVariance(Vector3 const& p) {
    double const d = SignedDistance(startPoint, endPoint, p);
    residualSum += d * d;
}

void LineSegment::GetModelPoints(Vector3& m1, Vector3& m2) const {
    float a = theta;
    if (std::fabs(a) > static_cast<float>(Pi)) {
        a = std::fmod(a, static_cast<float>(Pi));
    }
    float c = 0.0f;
    float s = 0.0f;
    TrigOfTheta(a, c, s);
    // Solves the line equation for the coordinate whose factor is far from 0; near theta = 0 the
    // sine is too small to divide by. With theta 0, rho 2 and end points at y = 0 and y = 3, the
    // samples are (2, 0) and (2, 3).
    if (std::fabs(a) <= 0.1f) {
        // Near-vertical line: sample the model at the end points' y.
        m1 = Vector3((rho - startPoint.y * s) / c, startPoint.y, 0.0f);
        m2 = Vector3((rho - endPoint.y * s) / c, endPoint.y, 0.0f);
    } else {
        m1 = Vector3(startPoint.x, (rho - startPoint.x * c) / s, 0.0f);
        m2 = Vector3(endPoint.x, (rho - endPoint.x * c) / s, 0.0f);
    }
}

void LineSegment::ProjectTerminalPointsOntoModel() {
    Vector3 m1;
    Vector3 m2;
    GetModelPoints(m1, m2);
    Vector3 const v = m2 - m1;
    // The product of two vectors is their dot product. vv is a divisor, so the end points must
    // differ in the sampled coordinate.
    float const vv = v * v;
    // On the line y = x with start (0, 1) and end (4, 4), m1 is (0, 0), v is (4, 4) and the factor
    // is 4 / 32, so the start point moves to (0.5, 0.5).
    Vector3 const s = m1 + v * (((startPoint - m1) * v) / vv);
    SetStartPoint(s);
    // m1 and v were fixed before the start point moved, so both ends land on the same line.
    Vector3 const e = m1 + v * (((endPoint - m1) * v) / vv);
    SetEndPoint(e);
}

bool LineSegment::Merge(LineSegment const& other, float threshold) {
    // The farthest pair of end points spans the merged segment; the two other
    // end points are the inner points.
    struct Candidate {
        Vector3 p, q, inner1, inner2;
    };
    // Each pair joins a start with an end, which presumes that both segments run the same way;
    // start with start and end with end are not compared.
    std::array<Candidate, 4> const candidates{{
        {startPoint, endPoint, other.startPoint, other.endPoint},
        {startPoint, other.endPoint, endPoint, other.startPoint},
        {other.startPoint, endPoint, startPoint, other.endPoint},
        {other.startPoint, other.endPoint, startPoint, endPoint},
    }};
    std::size_t best = 0;
    float farthest = 0.0f;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        float const d = Distance3(candidates[i].p, candidates[i].q);
        if (d > farthest) {
            farthest = d;
            best = i;
        }
    }
    Candidate const& pair = candidates[best];
    // An inner point lies on its own segment's line, so the larger value is its distance from the
    // other line. For (0, 0)–(4, 0) and (3, 0.1)–(6, 0.1) the inner points are (4, 0) and (3,
    // 0.1), both 0.1 away, and the merge needs a threshold above 0.1.
    float const d1 = std::max(PerpendicularDistance(pair.inner1), other.PerpendicularDistance(pair.inner1));
    float const d2 = std::max(PerpendicularDistance(pair.inner2), other.PerpendicularDistance(pair.inner2));
    // Negated so that a mean that is not a number refuses the merge too.
    if (!((d1 + d2) / 2.0f < threshold)) {
        return false;
    }

    LineSegment merged;
    merged.sxx = static_cast<float>(sxx) + static_cast<float>(other.sxx);
    merged.syy = static_cast<float>(syy) + static_cast<float>(other.syy);
    merged.sxy = static_cast<float>(sxy) + static_cast<float>(other.sxy);
    merged.sx = static_cast<float>(sx) + static_cast<float>(other.sx);
    merged.sy = static_cast<float>(sy) + static_cast<float>(other.sy);
    merged.N = N + other.N;
    merged.meanX = merged.sx / static_cast<double>(merged.N);
    merged.meanY = merged.sy / static_cast<double>(merged.N);
    merged.UpdateHoughParams();
    // The model is sampled at Q and P; both are then projected onto it.
    merged.startPoint = pair.q;
    merged.endPoint = pair.p;
    Vector3 m1;
    Vector3 m2;
    merged.GetModelPoints(m1, m2);
    Vector3 const v = m2 - m1;
    float const vv = v * v;
    // Both points are computed before this segment is overwritten.
    Vector3 const p = m1 + v * (((pair.p - m1) * v) / vv);
    Vector3 const q = m1 + v * (((pair.q - m1) * v) / vv);

    sxx = merged.sxx;
    syy = merged.syy;
    sxy = merged.sxy;
    sx = merged.sx;
    sy = merged.sy;
    N = merged.N;
    meanX = merged.meanX;
    meanY = merged.meanY;
    theta = merged.theta;
    rho = merged.rho;
    trigTheta = merged.trigTheta;
    cosTheta = merged.cosTheta;
    sinTheta = merged.sinTheta;
    // The larger count is kept, not the sum. residualSum, missedCount and the visibility flags
    // stay those of this segment.
    observationCount = std::max(observationCount, other.observationCount);
    // p is a start point and q an end point in each candidate, so the running direction survives
    // the merge.
    SetStartPoint(p);
    SetEndPoint(q);
    return true;
}

float LineSegment::GetLength() const {
    float const dx = endPoint.x - startPoint.x;
    float const dy = endPoint.y - startPoint.y;
    float const dz = endPoint.z - startPoint.z;
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

double LineSegment::GetY(double x) const {
    float const n = static_cast<float>(N);
    float const den = static_cast<float>(n * sxx - sx * sx);
    float const m = static_cast<float>(n * sxy - sx * sy) / den;
    // den is N² times the variance of x, so the bound depends on the count: with N = 10 a standard
    // deviation up to 0.01 counts as no spread. The points (0, 1) and (2, 5) give den 4, slope 2
    // and intercept 1, so GetY(3) is 7.
    if (std::isnan(m) || std::fabs(m) > FLT_MAX || std::fabs(den) <= 0.01f) {
        return sx / static_cast<double>(N);
    }
    return m * x + (sy / N - m * sx / N);
}

float LineSegment::PerpendicularDistance(Vector3 const& p) const {
    return std::fabs(SignedDistance(startPoint, endPoint, p));
}

float LineSegment::PerpendicularDistanceToModel(Vector3 const& p) const {
    Vector3 m1;
    Vector3 m2;
    GetModelPoints(m1, m2);
    return std::fabs(SignedDistance(m1, m2, p));
}

float LineSegment::ModelLineDistance(Vector3 const& p) const {
    // The folding and the 0.1 bound must match GetModelPoints, or the spread would be measured
    // along the wrong axis.
    float a = theta;
    if (std::fabs(a) > static_cast<float>(Pi)) {
        a = std::fmod(a, static_cast<float>(Pi));
    }
    // GetModelPoints samples at the end points' y for a near-vertical line, else at their x.
    float const spread = std::fabs(a) <= 0.1f ? endPoint.y - startPoint.y : endPoint.x - startPoint.x;
    if (!(std::fabs(spread) >= 1e-3f)) {
        return PerpendicularDistanceToModel(p);
    }
    float c = 0.0f;
    float s = 0.0f;
    TrigOfTheta(a, c, s);
    return std::fabs(p.x * c + p.y * s - rho);
}

float LineSegment::ComputeOverlap(LineSegment const& other) const {
    std::array<Vector3, 4> const points{startPoint, endPoint, other.startPoint, other.endPoint};
    float largest = 0.0f;
    for (Vector3 const& a : points) {
        for (Vector3 const& b : points) {
            largest = std::max(largest, Distance3(a, b));
        }
    }
    // Relies on the stored lengths being current. Along one line, 0 to 4 and 3 to 6 give 4 + 3 - 6
    // = 1; 0 to 4 and 5 to 8 give 4 + 3 - 8 = -1.
    return length + other.length - largest;
}

bool LineSegment::MatchableDistance(LineSegment const& other, float threshold) const {
    double const sum = static_cast<double>(PerpendicularDistance(other.startPoint)) +
                       PerpendicularDistance(other.endPoint) + other.PerpendicularDistance(startPoint) +
                       other.PerpendicularDistance(endPoint);
    // A distance that is not a number, as from a segment with coinciding end points, makes this
    // false.
    return threshold > sum / 4.0;
}

bool LineSegment::IsOrthogonal(LineSegment const& other) const {
    double const delta = static_cast<double>(theta) - other.theta;
    return std::fabs(delta) <= angleTolerance || std::fabs(delta - HalfPi) <= angleTolerance;
}

namespace {

// Parameters t (along a–b) and u (along c–d) of the crossing of two segments;
// false when they are parallel or cross outside either.
bool CrossingParameters(Vector3 const& a, Vector3 const& b, Vector3 const& c, Vector3 const& d, float& t) {
    // Solves a + t·r = c + u·q with cross products. For a = (0, 0), b = (4, 0), c = (1, -1), d =
    // (1, 1), det is 8, t is 2 / 8 = 0.25 and u is 4 / 8 = 0.5. The caller may use t only after
    // true.
    float const rx = b.x - a.x;
    float const ry = b.y - a.y;
    float const qx = d.x - c.x;
    float const qy = d.y - c.y;
    float const det = rx * qy - ry * qx;
    // Also the case for a segment of length 0 and for overlapping segments on one line.
    if (det == 0.0f) {
        return false;
    }
    float const wx = c.x - a.x;
    float const wy = c.y - a.y;
    t = (wx * qy - wy * qx) / det;
    float const u = (wx * ry - wy * rx) / det;
    // The bounds are inclusive, so touching at an end point counts as crossing.
    return t >= 0.0f && t <= 1.0f && u >= 0.0f && u <= 1.0f;
}

} // namespace

bool LineSegment::SegmentsIntersect(LineSegment const& other) const {
    float t = 0.0f;
    return CrossingParameters(startPoint, endPoint, other.startPoint, other.endPoint, t);
}

float LineSegment::Intersection(Vector3 const& p, Vector3 const& q) const {
    float t = 0.0f;
    if (!CrossingParameters(startPoint, endPoint, p, q, t)) {
        return -1.0f;
    }
    // t runs along this segment, so the crossing is built from its start point, while the distance
    // is measured from p.
    float const cx = startPoint.x + t * (endPoint.x - startPoint.x);
    float const cy = startPoint.y + t * (endPoint.y - startPoint.y);
    double const dx = static_cast<double>(cx) - p.x;
    double const dy = static_cast<double>(cy) - p.y;
    return static_cast<float>(std::sqrt(dx * dx + dy * dy));
}

float LineSegment::DistanceToLine(LineSegment const& other) const {
    // Tested first because the end points of crossing segments can all lie well away from the
    // other line.
    if (SegmentsIntersect(other)) {
        return 0.0f;
    }
    // These distances are to infinite lines, so two segments on one line give 0 even across a gap.
    std::array<float, 4> const distances{PerpendicularDistance(other.startPoint), PerpendicularDistance(other.endPoint),
                                         other.PerpendicularDistance(startPoint),
                                         other.PerpendicularDistance(endPoint)};
    float smallest = FLT_MAX;
    for (float d : distances) {
        if (d < smallest) { // a distance that is not a number is passed over
            smallest = d;
        }
    }
    return smallest;
}

void LineSegment::GetPointsAlongLine(std::vector<Vector3>& out, float spacing, float width) const {
    out.clear();
    Vector3 const difference = endPoint - startPoint;
    // End points that coincide have no direction: only the end point is given.
    Vector3 const direction = difference.Normalized().value_or(Vector3());
    Vector3 const step = direction * spacing;
    double count = 0.0;
    if (spacing > 0.0f) {
        // Length 1 with spacing 0.3 gives 3 steps: points at 0, 0.3 and 0.6, then the end point.
        // The last gap may thus be wider than the spacing.
        count = std::trunc(difference.Length() / spacing);
    }
    for (double i = 0.0; i < count; i += 1.0) {
        out.push_back(startPoint + step * static_cast<float>(i));
    }
    out.push_back(endPoint);

    if (!(spacing > 0.0f)) {
        return;
    }
    // Offsets appear only when width exceeds spacing. Width 1 and spacing 0.25 give half = 2, so j
    // is -2, -1 and 1, and the offsets are -0.45, -0.2 and 0.3 on each axis.
    double const half = std::trunc(std::ceil(static_cast<double>(width / spacing)) * 0.5);
    if (!(half >= 1.0)) {
        return;
    }
    // Fixed before the loop, which appends to the same vector; otherwise the offset points would
    // get offsets of their own.
    std::size_t const baseCount = out.size();
    for (std::size_t b = 0; b < baseCount; ++b) {
        // A copy, because emplace_back may reallocate the vector and leave a reference dangling.
        Vector3 const base = out[b];
        for (double j = -half; j < half; j += 1.0) {
            if (j == 0.0) {
                continue;
            }
            float const o = static_cast<float>(j) * spacing + spacing / 5.0f;
            out.emplace_back(base.x + o, base.y, 0.0f);
            out.emplace_back(base.x, base.y + o, 0.0f);
        }
    }
}

LineSegment LineSegment::Transformed(double sxx_, double syy_, double sxy_, double sx_, double sy_,
                                     Vector3 const& start, Vector3 const& end) const {
    // Starts from a default segment: counters, flags, residualSum and angleTolerance are not
    // carried over.
    LineSegment r;
    r.N = N;
    r.sxx = static_cast<float>(sxx_);
    r.syy = static_cast<float>(syy_);
    r.sxy = static_cast<float>(sxy_);
    r.sx = static_cast<float>(sx_);
    r.sy = static_cast<float>(sy_);
    r.meanX = r.sx / static_cast<double>(N);
    r.meanY = r.sy / static_cast<double>(N);
    r.UpdateHoughParams();
    r.startPoint = Vector3(start.x, start.y, 0.0f);
    r.endPoint = Vector3(end.x, end.y, 0.0f);
    r.RefreshLength();
    return r;
}

LineSegment LineSegment::Rotate(float angle) const {
    float const c = std::cos(angle);
    float const s = std::sin(angle);
    double const cd = c;
    double const sd = s;
    double const rsx = cd * sx - sd * sy;
    double const rsy = sd * sx + cd * sy;
    // The squares of the rotated coordinates, expanded and summed. A quarter turn swaps sxx with
    // syy and negates sxy.
    double const rsxx = cd * cd * sxx - 2.0 * sd * cd * sxy + sd * sd * syy;
    double const rsyy = sd * sd * sxx + 2.0 * sd * cd * sxy + cd * cd * syy;
    double const rsxy = sd * cd * (sxx - syy) + (cd * cd - sd * sd) * sxy;
    Vector3 const start(c * startPoint.x - s * startPoint.y, s * startPoint.x + c * startPoint.y, 0.0f);
    Vector3 const end(c * endPoint.x - s * endPoint.y, s * endPoint.x + c * endPoint.y, 0.0f);
    return Transformed(rsxx, rsyy, rsxy, rsx, rsy, start, end);
}

LineSegment LineSegment::Shift(float dx, float dy) const {
    double const n = static_cast<double>(N);
    double const x = dx;
    double const y = dy;
    // Expands the sum of (x + dx)²: for x = 1 and 3, sxx is 10 and sx is 4, so a shift of 1 gives
    // 10 + 8 + 2 = 20, which is 2² + 4².
    double const rsxx = sxx + 2.0 * x * sx + n * x * x;
    double const rsyy = syy + 2.0 * y * sy + n * y * y;
    double const rsxy = sxy + y * sx + x * sy + n * x * y;
    double const rsx = sx + n * x;
    double const rsy = sy + n * y;
    Vector3 const offset(dx, dy, 0.0f);
    return Transformed(rsxx, rsyy, rsxy, rsx, rsy, startPoint + offset, endPoint + offset);
}

LineSegment LineSegment::RotateAndShift(DataTypes::Pose const& pose) const {
    // Rotate turns about the origin, so it must come before the shift. With a quarter turn and the
    // pose at (5, 0), the point (1, 0) goes to (0, 1) and then (5, 1); shifting first would give
    // (0, 6).
    LineSegment r = Rotate(pose.heading).Shift(pose.x, pose.y);
    r.UpdateHoughParams();
    return r;
}

LineSegment LineSegment::Align(LineSegment const& other) const {
    // The remainder keeps the sign of the difference and stays below a right angle, so the result
    // ends parallel or perpendicular to other: theta 0.2 against -1.5 differs by -1.7 and turns by
    // about -0.13.
    double const angle = std::fmod(static_cast<double>(other.theta) - theta, HalfPi);
    LineSegment r = Rotate(static_cast<float>(angle));
    r.ProjectTerminalPointsOntoModel();
    return r;
}

} // namespace Tarvik::Navigation::SLAM
