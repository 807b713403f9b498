// Preparing a path: joining touching elements, the cheapest-insertion tour
// and its cut (the fast search against the plain scan), offsets from numbers
// and variables, lift points, planar robots and the thinning to one point
// per cycle; and the planner's two searches against their step searches.

#include "programs/tests/LoaderTestSupport.h"

#include "programs/paths/CommandPath.h"
#include "programs/commands/CommandPointSequence.h"
#include "programs/paths/PathPlanning.h"
#include "programs/paths/PathTour.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>

namespace Tarvik::Programs::LoaderTest {
namespace {

using DataTypes::Vector3;
using Logging::LogLevel;

// Builds one DXF LINE entity as pairs of group code and value: 10, 20, 30 hold the start and 11,
// 21, 31 the end. std::to_string writes six decimals, so a finer difference between two
// coordinates is lost in the file.
std::string Line(Vector3 a, Vector3 b) {
    return "0\nLINE\n8\n0\n10\n" + std::to_string(a.x) + "\n20\n" + std::to_string(a.y) + "\n30\n" +
           std::to_string(a.z) + "\n11\n" + std::to_string(b.x) + "\n21\n" + std::to_string(b.y) + "\n31\n" +
           std::to_string(b.z) + "\n";
}
// The entities are pasted in unchanged, so each has to end with a line break; otherwise its last
// value would run into the 0 that opens ENDSEC.
std::string Drawing(std::string const& entities) {
    return "0\nSECTION\n2\nENTITIES\n" + entities + "0\nENDSEC\n0\nEOF\n";
}

class PathPreparation : public ProgramFolder {
protected:
    // Throws instead of using ASSERT, which can't be used in a function that returns a value. The
    // reference points into the loaded program, so it dies with ipo.programs.clear(). Tests call
    // that before loading again, since the command is always fetched at 0, 0.
    CommandPath& LoadPath(std::string const& element) {
        WriteProgram("path.xml", element);
        if (Load("path.xml") != 0) {
            throw std::runtime_error("load failed");
        }
        return CommandAt<CommandPath>(0, 0);
    }
    // A template because CommandPath and CommandPointSequence each have their own MatPoint. Plain
    // vectors let a test compare a whole path, its length and order included, in one EXPECT_EQ.
    template <typename Point>
    static std::vector<Vector3> Positions(std::vector<Point> const& points) {
        std::vector<Vector3> result;
        for (auto const& p : points) {
            result.push_back(p.Position());
        }
        return result;
    }
    static std::vector<int32_t> Kinds(std::vector<CommandPath::MatPoint> const& points) {
        std::vector<int32_t> result;
        for (auto const& p : points) {
            result.push_back(p.kind);
        }
        return result;
    }
};

// The four lines form two pairs. The first pair touches end to start at (10, 0, 0) and joins as
// drawn. The second pair shares the start (100, 0, 0), so its first line has to run backwards, 110
// to 100, before the other can follow. A joint stays in the list twice, as the end of one line and
// the start of the next, both Inner.
TEST_F(PathPreparation, TouchingLinesBecomeOneContourAndSharedStartsReverseTheFirst) {
    Write("t.dxf", Drawing(Line({0, 0, 0}, {10, 0, 0}) + Line({10, 0, 0}, {10, 10, 0}) +
                           Line({100, 0, 0}, {110, 0, 0}) + Line({100, 0, 0}, {100, 10, 0})));
    CommandPath& path = LoadPath("<Path File=\"t.dxf\"/>");
    EXPECT_EQ(
        Positions(path.m_Points),
        (std::vector<Vector3>{
            {0, 0, 0}, {10, 0, 0}, {10, 0, 0}, {10, 10, 0}, {110, 0, 0}, {100, 0, 0}, {100, 0, 0}, {100, 10, 0}}));
    EXPECT_EQ(Kinds(path.m_Points),
              (std::vector<int32_t>{ContourStart, Inner, Inner, ContourEnd, ContourStart, Inner, Inner, ContourEnd}));
    // One entry per join: two pairs, two joins.
    ASSERT_EQ(path.m_CombinedObjects.size(), 2u);
    // The first line of the second pair was turned round in place.
    EXPECT_EQ(path.m_Lines[2].start, (Vector3{110, 0, 0}));

    // Without automatic order the file order stays; touching ends are joined.
    ipo.programs.clear();
    CommandPath& plain = LoadPath("<Path File=\"t.dxf\" AutomElementOrder=\"false\"/>");
    EXPECT_EQ(Kinds(plain.m_Points), (std::vector<int32_t>{ContourStart, Inner, Inner, ContourEnd, ContourStart,
                                                           ContourEnd, ContourStart, ContourEnd}));
}

// The tour is a closed loop until it is cut. Here its gaps are 10 (10 to 20), 10 (30 to 40) and 50
// (50 back to 0), so the cut falls in the last one and the path starts at 0.
TEST_F(PathPreparation, TheTourRunsInTheCheapestOrderAndIsCutAtItsLargestGap) {
    // Drawn in the order 3, 1, 2.
    Write("t.dxf", Drawing(Line({40, 0, 0}, {50, 0, 0}) + Line({0, 0, 0}, {10, 0, 0}) + Line({20, 0, 0}, {30, 0, 0})));
    CommandPath& path = LoadPath("<Path File=\"t.dxf\"/>");
    EXPECT_EQ(Positions(path.m_Points),
              (std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {40, 0, 0}, {50, 0, 0}}));
    // On a closed loop both directions of the third line cost the same:
    // the element keeps the direction it was drawn in.
    ipo.programs.clear();
    // After the line ending at 30, the third line costs 20 + 40 = 60 as drawn (30 to 50, then 40
    // back to 0) and 10 + 50 = 60 reversed (30 to 40, then 50 back to 0).
    Write("r.dxf", Drawing(Line({0, 0, 0}, {10, 0, 0}) + Line({20, 0, 0}, {30, 0, 0}) + Line({50, 0, 0}, {40, 0, 0})));
    CommandPath& tie = LoadPath("<Path File=\"r.dxf\"/>");
    EXPECT_EQ(Positions(tie.m_Points),
              (std::vector<Vector3>{{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}, {50, 0, 0}, {40, 0, 0}}));
    // One element: no cut; two: the closest ordered pair.
    ipo.programs.clear();
    // Running the first line before the second leaves a gap of 110 (110 to 0), the other order one
    // of 10 (90 to 100). So the element drawn second comes first.
    Write("two.dxf", Drawing(Line({100, 0, 0}, {110, 0, 0}) + Line({0, 0, 0}, {90, 0, 0})));
    CommandPath& two = LoadPath("<Path File=\"two.dxf\"/>");
    EXPECT_EQ(Positions(two.m_Points), (std::vector<Vector3>{{0, 0, 0}, {90, 0, 0}, {100, 0, 0}, {110, 0, 0}}));
}

// The plain scan serves as the reference. The tours must agree in order, direction and
// coordinates, not just in length, so a change to how either search breaks ties shows up here. The
// fixed seed repeats the same input on every run.
TEST(PathTour, TheFastSearchGivesTheToursOfThePlainScan) {
    std::mt19937 random(7);
    for (int round = 0; round < 12; ++round) {
        SCOPED_TRACE(round);
        // From 3 elements in the first round to 3 + 11 * 23 = 256 in the last.
        int const count = 3 + round * 23;
        std::vector<StartEndPoint> objects;
        // Half the rounds on a coarse grid, so that equal costs have to be
        // broken the same way.
        std::uniform_real_distribution<float> any(-500.0f, 500.0f);
        // The grid has 11 * 11 = 121 nodes, so the larger odd rounds also hold elements that share
        // ends, and an element may start and end on the same node.
        std::uniform_int_distribution<int> grid(-5, 5);
        for (int i = 0; i < count; ++i) {
            Vector3 a{any(random), any(random), 0.0f};
            Vector3 b{any(random), any(random), 0.0f};
            if (round % 2 == 1) {
                a = {10.0f * grid(random), 10.0f * grid(random), 0.0f};
                b = {10.0f * grid(random), 10.0f * grid(random), 0.0f};
            }
            objects.push_back({i + 1, a, b});
        }
        std::vector<TourEntry> const fast = OrderByCheapestInsertion(objects);
        std::vector<TourEntry> const scan = OrderByCheapestInsertionScan(objects);
        // Has to stop the test on a mismatch, because the loop below indexes both tours up to the
        // size of the first.
        ASSERT_EQ(fast.size(), scan.size());
        for (std::size_t i = 0; i < fast.size(); ++i) {
            EXPECT_EQ(fast[i].element.id, scan[i].element.id) << i;
            EXPECT_EQ(fast[i].reversed, scan[i].reversed) << i;
            EXPECT_EQ(fast[i].element.start, scan[i].element.start) << i;
        }
    }
}

// Joins passes until none joins more, as the loader does, by cells or by the
// plain scan; returns the elements left, the joins and the reversals.
struct Joining {
    std::vector<StartEndPoint> objects;
    std::vector<JoinedElements> joined;
    std::vector<int32_t> reversals;
};
// Takes the objects by value: the passes shrink the list in place, and the caller needs the same
// untouched input for the second method.
Joining JoinAll(std::vector<StartEndPoint> objects, bool byScan) {
    Joining result;
    std::size_t before = 0;
    // A join turns two elements into one, so a pass that leaves the size unchanged has joined
    // nothing and ends the loop. The size can't fall for ever, so the loop terminates.
    do {
        before = objects.size();
        // The first id free for this pass. The joins of earlier passes stay in result.joined, so
        // after three joins the next pass starts at 90004. The tests number their own elements
        // from 1 to a few hundred, which keeps the two ranges apart.
        int32_t const nextId = 90000 + static_cast<int32_t>(result.joined.size()) + 1;
        if (byScan) {
            JoinTouchingElementsScan(objects, nextId, result.joined, result.reversals);
        } else {
            JoinTouchingElements(objects, nextId, result.joined, result.reversals);
        }
    } while (objects.size() < before);
    result.objects = std::move(objects);
    return result;
}

// Equal coordinates, undefined ones included.
bool SameBits(Vector3 const& a, Vector3 const& b) { return std::memcmp(&a, &b, sizeof a) == 0; }

// Runs the same input through both methods and wants the same elements left, the same joins in the
// same order and the same reversals. Coordinates are compared bit by bit, since an undefined value
// is unequal even to itself and would fail an ordinary comparison.
void ExpectSameJoins(std::vector<StartEndPoint> const& objects) {
    Joining const fast = JoinAll(objects, false);
    Joining const scan = JoinAll(objects, true);
    ASSERT_EQ(fast.objects.size(), scan.objects.size());
    for (std::size_t i = 0; i < fast.objects.size(); ++i) {
        EXPECT_EQ(fast.objects[i].id, scan.objects[i].id) << i;
        EXPECT_TRUE(SameBits(fast.objects[i].start, scan.objects[i].start)) << i;
        EXPECT_TRUE(SameBits(fast.objects[i].end, scan.objects[i].end)) << i;
    }
    ASSERT_EQ(fast.joined.size(), scan.joined.size());
    for (std::size_t i = 0; i < fast.joined.size(); ++i) {
        EXPECT_EQ(fast.joined[i].id, scan.joined[i].id) << i;
        EXPECT_EQ(fast.joined[i].first, scan.joined[i].first) << i;
        EXPECT_EQ(fast.joined[i].second, scan.joined[i].second) << i;
    }
    EXPECT_EQ(fast.reversals, scan.reversals);
}

TEST(PathTour, JoiningByCellsGivesTheJoinsOfThePlainScan) {
    std::mt19937 random(5);
    // Ends near each other, some just inside and some just outside the
    // distance at which points are equal, and across cell borders.
    std::uniform_int_distribution<int> node(0, 6);
    std::uniform_int_distribution<int> nudge(0, 6);
    // The values 0.0009 and 0.0011 lie on either side of 0.001. Two nudged ends can also add up:
    // +0.0009 and -0.0009 at the same node are 0.0018 apart.
    float const nudges[] = {0.0f, 0.0009f, -0.0009f, 0.0011f, -0.0011f, 0.001999f, 0.0005f};
    for (int round = 0; round < 16; ++round) {
        SCOPED_TRACE(round);
        // From 2 to 257 elements. Their ends fall on 7 * 7 = 49 nodes, so in the later rounds
        // about ten ends crowd round each node and the choice of partner matters.
        int const count = 2 + round * 17;
        std::vector<StartEndPoint> objects;
        auto point = [&] {
            // The factor 0.002 * 500 puts the nodes 1 apart, far more than any nudge, so ends at
            // different nodes never come close. Every fourth round nudges z as well.
            return Vector3{0.002f * 500 * node(random) + nudges[nudge(random)],
                           0.002f * 500 * node(random) + nudges[nudge(random)],
                           round % 4 == 0 ? nudges[nudge(random)] : 0.0f};
        };
        for (int i = 0; i < count; ++i) {
            objects.push_back({i + 1, point(), point()});
        }
        ExpectSameJoins(objects);
    }
    // The lines of a square lattice, shuffled and in random directions: long
    // contours meeting at crossings.
    for (int side : {2, 5, 12}) {
        SCOPED_TRACE(side);
        std::vector<StartEndPoint> objects;
        for (int x = 0; x <= side; ++x) {
            for (int y = 0; y <= side; ++y) {
                Vector3 const p{10.0f * x, 10.0f * y, 0.0f};
                // The bounds keep lines from leaving the lattice at its far edges. A side of n
                // gives 2 * n * (n + 1) lines: 12, 60 and 312 for the three sides.
                if (x < side) {
                    // The id 0 is filled in after the shuffle.
                    objects.push_back({0, p, p + Vector3{10, 0, 0}});
                }
                if (y < side) {
                    objects.push_back({0, p, p + Vector3{0, 10, 0}});
                }
            }
        }
        // Shuffled before numbering, so that the ids follow the order in the list, as in the
        // random rounds above.
        std::shuffle(objects.begin(), objects.end(), random);
        for (std::size_t i = 0; i < objects.size(); ++i) {
            objects[i].id = static_cast<int32_t>(i) + 1;
            if (random() % 2 == 1) {
                std::swap(objects[i].start, objects[i].end);
            }
        }
        ExpectSameJoins(objects);
    }
    // Far-out and undefined coordinates are compared, never lost.
    float const nan = std::numeric_limits<float>::quiet_NaN();
    // Close to the largest float, about 3.4e38: the difference between huge and -huge already
    // overflows to infinity. In the list below, elements 1 and 2 share such a start, 4 and 5 touch
    // at both ends, and 2 and 3 meet only at an undefined coordinate.
    float const huge = 3.0e38f;
    ExpectSameJoins({{1, {huge, 0, 0}, {1, 1, 1}},
                     {2, {huge, 0, 0}, {nan, 0, 0}},
                     {3, {nan, 0, 0}, {1, 1, 1}},
                     {4, {-huge, huge, 0}, {2, 2, 2}},
                     {5, {2, 2, 2}, {-huge, huge, 0}}});
}

TEST_F(PathPreparation, ALoadedDrawingHasThePointsOfThePlainJoining) {
    // Lines, arcs and polylines of a lattice, with shared starts and ends,
    // drawn in a scrambled order.
    std::mt19937 random(3);
    std::vector<std::string> entities;
    for (int x = 0; x < 6; ++x) {
        for (int y = 0; y < 6; ++y) {
            Vector3 const p{10.0f * x, 10.0f * y, 0.0f};
            // Turns about half of the horizontal lines round, which gives shared starts and shared
            // ends as well as ends that meet a start.
            bool const flip = random() % 2 == 1;
            entities.push_back(flip ? Line(p + Vector3{10, 0, 0}, p) : Line(p, p + Vector3{10, 0, 0}));
            if (y % 2 == 0) {
                // Centre (x, y + 5), radius 5, from 270 to 90 degrees: the arc runs from the node
                // (x, y) to the node above it, (x, y + 10), so its ends touch the lines there.
                entities.push_back("0\nARC\n8\n0\n10\n" + std::to_string(p.x) + "\n20\n" + std::to_string(p.y + 5) +
                                   "\n30\n0\n40\n5\n50\n270\n51\n90\n");
            } else {
                // An open polyline of three vertices between the same two nodes as the arc would
                // have, bent out by 3 to the left. Code 42 gives its first segment a bulge, so
                // that segment is curved and the second straight.
                entities.push_back("0\nLWPOLYLINE\n8\n0\n90\n3\n70\n0\n10\n" + std::to_string(p.x) + "\n20\n" +
                                   std::to_string(p.y) + "\n42\n0.4\n10\n" + std::to_string(p.x - 3) + "\n20\n" +
                                   std::to_string(p.y + 5) + "\n10\n" + std::to_string(p.x) + "\n20\n" +
                                   std::to_string(p.y + 10) + "\n");
            }
        }
    }
    std::shuffle(entities.begin(), entities.end(), random);
    std::string all;
    for (auto const& e : entities) {
        all += e;
    }
    Write("lattice.dxf", Drawing(all));
    // The loaded command goes with its program: keep what it made.
    std::vector<CommandPath::MatPoint> points;
    std::vector<CommandPath::newObjectsStruct> combined;
    {
        CommandPath& loaded = LoadPath("<Path File=\"lattice.dxf\"/>");
        // Copies, not references: clearing the programs below destroys the command these come
        // from.
        points = loaded.m_Points;
        combined = loaded.m_CombinedObjects;
    }
    // Makes sure that the comparison has something to compare; two results without joins would
    // agree as well.
    ASSERT_GT(combined.size(), 10u);
    ipo.programs.clear();
    CommandPath& plain = LoadPath("<Path File=\"lattice.dxf\" AutomElementOrder=\"false\"/>");
    // The load above left the elements in file order, so this call starts from the drawing as
    // written. Its points and joins must match those of the automatic load.
    plain.OrderDXFObjects(true);
    ASSERT_EQ(points.size(), plain.m_Points.size());
    EXPECT_EQ(Positions(points), Positions(plain.m_Points));
    EXPECT_EQ(Kinds(points), Kinds(plain.m_Points));
    ASSERT_EQ(combined.size(), plain.m_CombinedObjects.size());
    for (std::size_t i = 0; i < combined.size(); ++i) {
        EXPECT_EQ(combined[i].first, plain.m_CombinedObjects[i].first) << i;
        EXPECT_EQ(combined[i].second, plain.m_CombinedObjects[i].second) << i;
    }
}

// An offset is a number, a variable or a component of a position variable, and is worked out in
// AddOffset, not while loading: the bad ones at the end load without error and fail only there.
TEST_F(PathPreparation, OffsetsComeFromNumbersAndVariables) {
    Write("p.csv", "1;0;0\n");
    memory.SetVariableSingle("dx", 2.5, true, false);
    DataTypes::RobotState pose;
    pose.posCartRobot.SetTranslation(7.0f, 8.0f, 9.0f);
    pose.SetABC(0.0f, 0.0f, 30.0f);
    memory.SetVariablePos("p1", pose, true, StoreContentType::JointsAndCartesian, false);

    // Added to the point (1, 0, 0): "dx" gives 1 + 2.5 = 3.5, and "p1.c" puts the angle 30 into z
    // as a plain number. An empty text counts as 0. "P1.X" shows that upper and lower case are the
    // same for both the variable and its component: 1 + 7 = 8.
    struct Case {
        char const* x;
        char const* y;
        char const* z;
        Vector3 expected;
    };
    for (Case const& c : {Case{"5", "-2.5", "", {6, -2.5f, 0}}, Case{"dx", "p1.y", "p1.c", {3.5f, 8, 30}},
                          Case{"P1.X", "0", "0", {8, 0, 0}}}) {
        ipo.programs.clear();
        CommandPath& path = LoadPath(std::string("<Path File=\"p.csv\" Channel=\"DOut1\" OffsetX=\"") + c.x +
                                     "\" OffsetY=\"" + c.y + "\" OffsetZ=\"" + c.z + "\"/>");
        ASSERT_TRUE(path.AddOffset());
        ASSERT_EQ(path.m_ExecutedPoints.size(), 1u);
        EXPECT_EQ(path.m_ExecutedPoints[0].Position(), c.expected) << c.x << " " << c.y << " " << c.z;
    }
    // An unlisted component logs and counts 0; a lone minus sign stops the command.
    ipo.programs.clear();
    CommandPath& odd =
        LoadPath("<Path File=\"p.csv\" Channel=\"DOut1\" OffsetX=\"p1.q\" OffsetY=\"0\" OffsetZ=\"0\"/>");
    ASSERT_TRUE(odd.AddOffset());
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Invalid Offset Command Path"));
    // The x of the file, unshifted.
    EXPECT_FLOAT_EQ(odd.m_ExecutedPoints[0].x, 1.0f);
    ipo.programs.clear();
    CommandPath& minus = LoadPath("<Path File=\"p.csv\" Channel=\"DOut1\" OffsetX=\"-\" OffsetY=\"0\" OffsetZ=\"0\"/>");
    EXPECT_THROW(minus.AddOffset(), std::invalid_argument);
    ipo.programs.clear();
    CommandPath& unknown =
        LoadPath("<Path File=\"p.csv\" Channel=\"DOut1\" OffsetX=\"nothing\" OffsetY=\"0\" OffsetZ=\"0\"/>");
    // Any exception will do: the test fixes that an unknown variable stops the command, not with
    // which type.
    EXPECT_ANY_THROW(unknown.AddOffset());
}

// With offsets that are all numbers the points are prepared on reading and the run uses them as
// they are. With a variable they must be prepared at the first call, with the value of that
// moment. Either way the run must have the points that PrepareExecutedPoints gives, with and
// without a limiting box.
TEST_F(PathPreparation, APointSequenceRunsThePointsPreparedWhenItWasRead) {
    Write("s.csv", "1;2;3\n5;5;5\n100;0;0\n-4;1;2\n");
    memory.SetVariableSingle("dx", 2.5, true, false);
    struct Case {
        char const* offsets;
        bool atLoad; // every offset is a number
        bool throws; // the run stops on its offset
    };
    // The file's point at x = 100 lies far outside this box, which is why fewer than four points
    // are expected later.
    std::string const box = " OnlyArea=\"1\" StartX=\"-10\" EndX=\"20\" StartY=\"-10\" EndY=\"20\" StartZ=\"-10\" "
                            "EndZ=\"20\"";
    std::vector<Case> const cases{
        {"OffsetX=\"1\" OffsetY=\"-2\" OffsetZ=\"0.5\" OffsetGamma=\"30\" Scaling=\"2\" Frame=\"base\"", true, false},
        {"OffsetX=\"1\" OffsetY=\"0\" OffsetZ=\"0\" OffsetAlpha=\"10\" Frame=\"base\"", true, false},
        {"OffsetX=\"-15\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"Robot Frame\"", true, false},
        {"OffsetX=\"dx\" OffsetY=\"0\" OffsetZ=\"0\" OffsetGamma=\"30\" Frame=\"base\"", false, false},
        {"OffsetX=\"-\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\"", false, true},
    };
    for (Case const& c : cases) {
        for (bool area : {false, true}) {
            std::string const attributes = std::string(c.offsets) + (area ? box : "");
            SCOPED_TRACE(attributes);
            // Set again in each round, since the previous one left dx at 7.
            memory.SetVariableSingle("dx", 2.5, true, false);
            ipo.programs.clear();
            WriteProgram("seq.xml", "<PointSequence File=\"s.csv\" " + attributes + "/>");
            ASSERT_EQ(Load("seq.xml"), 0);
            CommandPointSequence& sequence = CommandAt<CommandPointSequence>(0, 0);
            // Counts what was read, so it stays 4 even when the box leaves points out.
            EXPECT_EQ(sequence.m_PointCount, 4) << "the count of the points read";
            if (c.atLoad && !area) {
                EXPECT_EQ(sequence.m_ExecutedPoints.size(), 4u) << "prepared when read";
            }
            sequence.m_AccLin = 1000.0;
            sequence.m_NrRobotJoints = 6;
            // The variable changes after the file was read: the run takes its value then.
            memory.SetVariableSingle("dx", 7.0, true, false);
            // The copy shows whether values changed, the pointer whether the storage was replaced
            // by another with equal values. Both are taken before the first call.
            std::vector<CommandPointSequence::MatPoint> const loaded = sequence.m_ExecutedPoints;
            CommandPointSequence::MatPoint const* const storage = sequence.m_ExecutedPoints.data();
            DataTypes::RobotState state;
            if (c.throws) {
                EXPECT_THROW(sequence.InterpolateExternalPath(4, 100.0f, &state), std::invalid_argument);
                // Nothing was prepared to compare with, so the rest of the round is left out.
                continue;
            }
            sequence.InterpolateExternalPath(4, 100.0f, &state);
            if (c.atLoad) {
                // The first call neither copies nor changes them.
                EXPECT_EQ(sequence.m_ExecutedPoints.data(), storage);
                EXPECT_EQ(Positions(sequence.m_ExecutedPoints), Positions(loaded));
            }
            // Has to be copied before PrepareExecutedPoints below writes the list anew.
            std::vector<Vector3> const run = Positions(sequence.m_ExecutedPoints);
            // What preparing them at the first call gives.
            ASSERT_TRUE(sequence.PrepareExecutedPoints());
            EXPECT_EQ(run, Positions(sequence.m_ExecutedPoints));
            if (area) {
                EXPECT_LT(run.size(), 4u) << "the box leaves points out";
            }
        }
    }
    // With dx taken at the run, the first point moves by 7.
    memory.SetVariableSingle("dx", 7.0, true, false);
    ipo.programs.clear();
    WriteProgram("seq.xml", "<PointSequence File=\"s.csv\" OffsetX=\"dx\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\"/>");
    ASSERT_EQ(Load("seq.xml"), 0);
    CommandPointSequence& sequence = CommandAt<CommandPointSequence>(0, 0);
    sequence.m_AccLin = 1000.0;
    sequence.m_NrRobotJoints = 6;
    DataTypes::RobotState state;
    sequence.InterpolateExternalPath(4, 100.0f, &state);
    // 1 + 7 = 8, with y and z as in the file. The checked access throws on an empty list instead
    // of reading past it.
    EXPECT_EQ(sequence.m_ExecutedPoints.at(0).Position(), (Vector3{8, 2, 3}));
}

TEST_F(PathPreparation, RotationsTurnAboutTheCentreAndLiftsAreDeltaZAfterScaling) {
    Write("p.csv", "1;0;0\n-1;0;0\n");
    // The two points lie evenly about the origin, so the turn leaves their centre in place. It
    // also fixes the sign: a gamma of 90 takes (1, 0) to (0, -1), clockwise seen from above. The
    // cosine of 90 degrees isn't exactly 0 in floating point, hence the tolerance.
    CommandPath& turned = LoadPath("<Path File=\"p.csv\" OffsetAlpha=\"0\" OffsetBeta=\"0\" OffsetGamma=\"90\"/>");
    ASSERT_TRUE(turned.AddOffset());
    EXPECT_NEAR(turned.m_ExecutedPoints[0].x, 0.0f, 1e-6);
    EXPECT_NEAR(turned.m_ExecutedPoints[0].y, -1.0f, 1e-6);

    Write("pt.dxf", Drawing("0\nPOINT\n100\nAcDbPoint\n10\n3\n20\n4\n30\n5\n"));
    ipo.programs.clear();
    CommandPath& lifted = LoadPath("<Path File=\"pt.dxf\" DeltaZ=\"10\" Scaling=\"2\"/>");
    ASSERT_TRUE(lifted.AddOffset());
    // Scaling 2 turns (3, 4, 5) into (6, 8, 10), and the lift is added afterwards: 10 + 10 = 20.
    // Lifting first would give (5 + 10) * 2 = 30. The single point gets a travel point before and
    // after it.
    EXPECT_EQ(Positions(lifted.m_ExecutedPoints), (std::vector<Vector3>{{6, 8, 20}, {6, 8, 10}, {6, 8, 20}}));
    EXPECT_EQ(Kinds(lifted.m_ExecutedPoints), (std::vector<int32_t>{TravelPoint, SinglePoint, TravelPoint}));
}

// With two joints the angle c decides what is lost: z at 0, y at 180 or -180, and all three at 45,
// which still counts as usable. One joint is refused and leaves the point unchanged.
TEST_F(PathPreparation, PlanarRobotsDropTheCoordinateTheyCannotMove) {
    Write("p.csv", "1;2;3\n");
    CommandPath& path = LoadPath("<Path File=\"p.csv\"/>");
    DataTypes::RobotState state;
    struct Case {
        int joints;
        float c;
        bool usable;
        Vector3 expected;
    };
    for (Case const& k : {Case{6, 0, true, {1, 2, 3}}, Case{2, 0, true, {1, 2, 0}}, Case{2, 180, true, {1, 0, 3}},
                          Case{2, -180, true, {1, 0, 3}}, Case{2, 45, true, {0, 0, 0}}, Case{1, 0, false, {1, 2, 3}}}) {
        path.m_NrRobotJoints = k.joints;
        state.c = k.c;
        // Builds the executed points anew from the loaded ones. Without it the coordinates zeroed
        // in one case would still be 0 in the next.
        ASSERT_TRUE(path.AddOffset());
        EXPECT_EQ(path.EliminateNonExistingCoordinates(state), k.usable) << k.joints << " " << k.c;
        EXPECT_EQ(path.m_ExecutedPoints[0].Position(), k.expected) << k.joints << " " << k.c;
    }
}

TEST_F(PathPreparation, TheFilterKeepsOnePointPerCycle) {
    Write("p.csv", "0;0;0\n");
    // 100 mm/s over a cycle of 0.01 s gives the 1 mm per cycle used below.
    CommandPath& path = LoadPath("<Path File=\"p.csv\" VelMMS=\"100\"/>");
    auto point = [](float x, int32_t kind) {
        CommandPath::MatPoint p;
        p.x = x;
        p.kind = kind;
        return p;
    };
    // 0.2 mm apart at 1 mm per cycle.
    path.m_ExecutedPoints.clear();
    path.m_ExecutedPoints.push_back(point(0.0f, ContourStart));
    for (int i = 1; i < 50; ++i) {
        path.m_ExecutedPoints.push_back(point(0.2f * i, Inner));
    }
    path.m_ExecutedPoints.push_back(point(10.0f, ContourEnd));
    path.FilterMatPointsTCP(1.0f, 0.01f);
    auto const& kept = path.m_ExecutedPoints;
    // Exact steps of 1 mm would leave 11 points. Where rounding puts a gap just short of 1 mm, the
    // next point at 1.2 mm is taken instead, so the count has some play.
    ASSERT_GE(kept.size(), 9u);
    ASSERT_LE(kept.size(), 12u);
    EXPECT_EQ(kept.front().kind, ContourStart);
    EXPECT_EQ(kept.back().kind, ContourEnd);
    EXPECT_FLOAT_EQ(kept.back().x, 10.0f);
    // Leaves out the gap before the last point: the contour end is kept however close it lies to
    // the point before.
    for (std::size_t i = 1; i + 1 < kept.size(); ++i) {
        EXPECT_GE(kept[i].x - kept[i - 1].x, 1.0f - 1e-4f) << i;
    }
    // A start within 0.001 of the previous end is dropped; that end becomes a single point.
    path.m_ExecutedPoints = {point(0.0f, ContourStart), point(5.0f, ContourEnd), point(5.0005f, ContourStart),
                             point(10.0f, ContourEnd)};
    path.FilterMatPointsTCP(1.0f, 0.01f);
    // The start at 5.0005 is 0.0005 from the end at 5, so four points become three and the two
    // contours run on through the single point.
    EXPECT_EQ(Kinds(path.m_ExecutedPoints), (std::vector<int32_t>{ContourStart, SinglePoint, ContourEnd}));
}

TEST_F(PathPreparation, OrientationIsSpreadOverTheQueuedParts) {
    Write("p.csv", "0;0;0;30;0;0\n");
    CommandPath& path = LoadPath("<Path File=\"p.csv\"/>");
    // Filled by hand with the points as loaded, target orientation (30, 0, 0), because the step
    // under test reads the executed points.
    path.m_ExecutedPoints = path.m_Points;
    path.m_PointIndex = 0;
    // A single part takes the target orientation (no orientation limit here).
    path.m_VelOri = 0.0;
    path.m_Queue.assign(1, CommandPath::MotionParameters{});
    ASSERT_TRUE(path.CalculateOrientationSteps({0, 0, 0}, 0.01));
    ASSERT_EQ(path.m_Queue.size(), 1u);
    EXPECT_EQ(path.m_Queue[0].orientation, (Vector3{30, 0, 0}));
    // 30 degrees in 4 parts of 10 ms need 750 deg/s, above 90: each part becomes 9.
    CommandPath::MotionParameters part;
    part.distance = 0.9f;
    part.startVelocity = 0.0f;
    part.endVelocity = 90.0f;
    path.m_VelOri = 90.0;
    path.m_Queue.assign(4, part);
    ASSERT_TRUE(path.CalculateOrientationSteps({0, 0, 0}, 0.01));
    ASSERT_EQ(path.m_Queue.size(), 36u);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "calculateOrientationSteps: requiredOmega=750.000000 > limit=90.000000, Faktor=9"));
    EXPECT_FLOAT_EQ(path.m_Queue[0].distance, 0.1f);
    EXPECT_FLOAT_EQ(path.m_Queue[1].startVelocity, 10.0f);
    // The first part keeps the starting orientation and the last one reaches the target exactly.
    EXPECT_EQ(path.m_Queue.front().orientation, (Vector3{0, 0, 0}));
    EXPECT_EQ(path.m_Queue.back().orientation, (Vector3{30, 0, 0}));
}

TEST(PathPlanningSearches, TheBlendAimPointIsTheStepSearchsPoint) {
    std::mt19937 random(3);
    std::uniform_real_distribution<float> coordinate(-50.0f, 50.0f);
    std::uniform_real_distribution<double> length(0.0, 5.0);
    for (int i = 0; i < 300; ++i) {
        Vector3 const corner{coordinate(random), coordinate(random), coordinate(random)};
        Vector3 const direction =
            Vector3{coordinate(random), coordinate(random), coordinate(random)}.Normalized().value();
        // Shifts the current point by at most 50 * 0.02 = 1 in x and in y, so it stays near the
        // corner. The step of 0 to 5 can then be shorter or longer than the distance to the
        // corner.
        Vector3 const current = corner + Vector3{coordinate(random), coordinate(random), 0.0f} * 0.02f;
        double const step = length(random);
        Vector3 const fast = PathPlanning::BlendAimPoint(corner, direction, current, step);
        Vector3 const scan = PathPlanning::BlendAimPointScan(corner, direction, current, step);
        EXPECT_LT((fast - scan).Length(), 1e-4) << i;
    }
}

// Runs 5 * 5 * 2 * 2 = 100 combinations, including ones without a split, where both searches have
// to say so.
TEST(PathPlanningSearches, TheStopSplitIsTheStepSearchsSplit) {
    int found = 0;
    for (double q : {0.5, 3.0, 12.0, 50.0, 120.0}) {
        for (double r : {0.002, 0.05, 0.4, 2.0, 7.5}) {
            for (double a : {200.0, 1000.0}) {
                for (double dt : {0.004, 0.01}) {
                    PathPlanning::StopSplit const fast = PathPlanning::FindStopSplit(q, r, a, dt);
                    PathPlanning::StopSplit const scan = PathPlanning::FindStopSplitScan(q, r, a, dt);
                    ASSERT_EQ(fast.found, scan.found) << q << " " << r << " " << a << " " << dt;
                    EXPECT_EQ(fast.b, scan.b) << q << " " << r << " " << a << " " << dt;
                    EXPECT_EQ(fast.k, scan.k) << q << " " << r << " " << a << " " << dt;
                    EXPECT_DOUBLE_EQ(fast.d1, scan.d1);
                    found += fast.found ? 1 : 0;
                    if (fast.found) {
                        // The split ends at standstill after exactly r.
                        double const v1 = q - dt * fast.d1 * fast.b;
                        // The average speed of each phase times its duration: b cycles from q down
                        // to v1, then k cycles from v1 down to 0. With q = 10, v1 = 4, b = 3, k =
                        // 2 and dt = 0.01 this is 0.005 * (30 + 5 * 4) = 0.25.
                        double const covered = dt / 2.0 * (fast.b * q + (fast.b + fast.k) * v1);
                        EXPECT_NEAR(covered, r, 1e-9);
                        // Checks d2 as well, which isn't compared with the scan directly.
                        EXPECT_NEAR(v1 - fast.d2 * fast.k * dt, 0.0, 1e-9);
                    }
                }
            }
        }
    }
    // Two searches that never find anything would agree on everything above, so a fair number of
    // the combinations must have a split.
    EXPECT_GT(found, 20);
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest
