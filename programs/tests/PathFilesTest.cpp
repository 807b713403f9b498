// Reading Path and PointSequence elements and their files: attributes and
// their defaults, channel names, the CSV rules, drawings written by ezdxf
// (R12 and R2000, a CRLF copy), refused entities, missing files and names
// that leave the programs folder.

#include "programs/tests/LoaderTestSupport.h"

#include "programs/paths/CommandPath.h"
#include "programs/commands/CommandPointSequence.h"

#include <cstdlib>

namespace Tarvik::Programs::LoaderTest {
namespace {

using Logging::LogLevel;

// The drawings of peers/make_drawings.py, written once with Debian's ezdxf.
std::filesystem::path const& Drawings() {
    // Both statics are set up on the first call, folder first because the command line needs its
    // path. The script therefore runs once per test process, and the folder stays until the
    // process exits.
    static Tarvik::Test::TempDir folder;
    static bool const made = [] {
        std::filesystem::path const script = std::filesystem::path(TARVIK_SOURCE_DIR) / "programs/tests/peers/make_drawings.py";
        // The single quotes keep a path with blanks together as one shell argument.
        std::string const command = "/usr/bin/python3 '" + script.string() + "' '" + folder.Path().string() + "'";
        return std::system(command.c_str()) == 0;
    }();
    // `made` keeps its value, so after a failed run each later call throws again without starting
    // the script a second time.
    if (!made) {
        throw std::runtime_error("make_drawings.py failed");
    }
    return folder.Path();
}

class PathFiles : public ProgramFolder {
protected:
    // Loads a program holding `element`; 0 on success.
    int LoadElement(std::string const& element) {
        // Each call overwrites the same path.xml. A test that loads more than once empties
        // ipo.programs in between, so that Path() and Sequence(), which look at program 0, see the
        // newest load and not an earlier one.
        WriteProgram("path.xml", element);
        return Load("path.xml");
    }
    void CopyDrawing(std::string const& name) {
        std::filesystem::copy_file(Drawings() / name, Programs() / name,
                                   std::filesystem::copy_options::overwrite_existing);
    }
    // The reference points into ipo.programs, so it must be fetched again after the programs are
    // cleared.
    CommandPath& Path() { return CommandAt<CommandPath>(0, 0); }
    CommandPointSequence& Sequence() { return CommandAt<CommandPointSequence>(0, 0); }

    static int Count(std::vector<CommandPath::MatPoint> const& points, int32_t kind) {
        return static_cast<int>(std::count_if(points.begin(), points.end(),
                                              [kind](CommandPath::MatPoint const& p) { return p.kind == kind; }));
    }
};

// Covers two ways to get a default: leaving the attribute out and writing -1. They need not agree:
// a missing Acceleration leaves 0, while -1 gives 100. For AngleResolution both give 1. VelMMS and
// PathVelocity both end up in m_PathVelocity, the first with 40 here, the second with 10 for its
// -1.
TEST_F(PathFiles, AttributesTakeTheirDefaultsAndReplacements) {
    Write("p.csv", "1;2;3\n");
    ASSERT_EQ(LoadElement("<Path File=\"p.csv\" VelMMS=\"40\"/>"), 0);
    EXPECT_DOUBLE_EQ(Path().m_AngleResolution, 1.0);
    EXPECT_DOUBLE_EQ(Path().m_PathVelocity, 40.0);
    EXPECT_FLOAT_EQ(Path().m_AccelerationPercent, 0.0f);
    EXPECT_FLOAT_EQ(Path().m_Scaling, 1.0f);
    EXPECT_TRUE(Path().m_AutomElementOrder);
    EXPECT_TRUE(Path().m_UsePointElements);
    EXPECT_EQ(Path().m_Channel, 0);

    ipo.programs.clear();
    ASSERT_EQ(LoadElement("<Path File=\"p.csv\" AngleResolution=\"-1\" PathVelocity=\"-1\" Acceleration=\"-1\" "
                          "Smoothing=\"0.5\" StartDist=\"2\" EndDist=\"3\" DeltaZ=\"7\" Scaling=\"2\" "
                          "AutomElementOrder=\"false\" UsePointElements=\"false\" OffsetX=\"1\" OffsetY=\"2\" "
                          "OffsetZ=\"P1.X\" OffsetAlpha=\"0\" OffsetBeta=\"0\" OffsetGamma=\"90\"/>"),
              0);
    CommandPath const& path = Path();
    EXPECT_DOUBLE_EQ(path.m_AngleResolution, 1.0);
    EXPECT_DOUBLE_EQ(path.m_PathVelocity, 10.0);
    EXPECT_FLOAT_EQ(path.m_AccelerationPercent, 100.0f);
    EXPECT_FLOAT_EQ(path.m_Smoothing, 0.5f);
    EXPECT_DOUBLE_EQ(path.m_EndDist, 3.0);
    // DeltaZ ends up in the z component of the lift.
    EXPECT_FLOAT_EQ(path.m_Lift.z, 7.0f);
    EXPECT_FALSE(path.m_AutomElementOrder);
    EXPECT_FALSE(path.m_UsePointElements);
    // Without "Channel" the position offsets are ignored; the rotations are taken.
    EXPECT_EQ(path.m_OffsetText[0], "");
    EXPECT_EQ(path.m_OffsetText[2], "");
    // The offset texts are indexed in the order X, Y, Z, alpha, beta, gamma, so index 5 is
    // OffsetGamma.
    EXPECT_EQ(path.m_OffsetText[5], "90");
    EXPECT_EQ(path.m_Points.size(), 1u);
    // A lone point is first and last at once, and the last one's kind wins: it is ContourEnd, with
    // no ContourStart before it.
    EXPECT_EQ(path.m_Points[0].kind, ContourEnd);
}

struct ChannelCase {
    char const* channel;
    bool valid;
    bool globalSignal;
    int number;
    // Only the tail of the logged message; the test puts the common "Could not read Path command"
    // part in front. Valid cases leave it empty because it is not looked at.
    char const* error; // logged when refused
};

// PathFiles already derives from ::testing::Test, so the parameter comes from WithParamInterface.
// TestWithParam would bring in a second Test base. The other parameterized fixtures below are
// built the same way.
class PathChannels : public PathFiles, public ::testing::WithParamInterface<ChannelCase> {};

// The expected numbers fit a parse that starts at the fifth character: "DOut12" gives 12 and
// "Out45" gives 5. Leading blanks are passed over ("gsig 7" gives 7), digits end at the first
// other character ("DOut3x" gives 3), and case does not matter. "GSigxy" has nothing to convert,
// and its expected text "stoi" is what libstdc++ puts into the exception of std::stoi.
TEST_P(PathChannels, ChannelNamesChooseTheOutputOrRefuseTheCommand) {
    ChannelCase const& c = GetParam();
    Write("p.csv", "1;2;3\n");
    std::string const element = std::string("<Path File=\"p.csv\" Channel=\"") + c.channel +
                                "\" OffsetX=\"1\" OffsetY=\"x.y\" OffsetZ=\"Var\"/>";
    if (!c.valid) {
        EXPECT_NE(LoadElement(element), 0);
        EXPECT_TRUE(
            logs.Contains(LogLevel::ERROR, std::string("CommandPath: Could not read Path command: ") + c.error));
        return;
    }
    ASSERT_EQ(LoadElement(element), 0);
    EXPECT_EQ(Path().m_ChannelIsGlobalSignal, c.globalSignal);
    EXPECT_EQ(Path().m_Channel, c.number);
    // With a channel given, the position offsets are kept as text rather than as numbers, and in
    // lower case: "Var" is stored as "var".
    EXPECT_EQ(Path().m_OffsetText[1], "x.y");
    EXPECT_EQ(Path().m_OffsetText[2], "var");
}

INSTANTIATE_TEST_SUITE_P(Names, PathChannels,
                         ::testing::Values(ChannelCase{"GSig12", true, true, 12, ""},
                                           ChannelCase{"gsig 7", true, true, 7, ""},
                                           ChannelCase{"DOut12", true, false, 12, ""},
                                           ChannelCase{"Out45", true, false, 5, ""},
                                           ChannelCase{"DOut3x", true, false, 3, ""},
                                           ChannelCase{"GSig", false, false, 0, "invalid channel name in path command"},
                                           ChannelCase{"GSigxy", false, false, 0, "stoi"}));

TEST_F(PathFiles, AngleResolutionsThatNeverEndAreRefused) {
    Write("p.csv", "1;2;3\n");
    // Zero or a negative step would never reach the end of an arc. The value -2 is refused
    // although -1 is accepted as a request for the default, and text that is not wholly a number
    // is refused too.
    for (char const* value : {"0", "-2", "abc", "1e-300x"}) {
        ipo.programs.clear();
        EXPECT_NE(LoadElement(std::string("<Path File=\"p.csv\" AngleResolution=\"") + value + "\"/>"), 0) << value;
    }
    // A tiny step would pass the point limit: the load fails naming it.
    Write("c.dxf", "0\nSECTION\n2\nENTITIES\n0\nCIRCLE\n10\n0\n20\n0\n30\n0\n40\n5\n0\nENDSEC\n");
    ipo.programs.clear();
    // One circle at 0.00001 degrees a step needs 360 / 0.00001 = 36,000,000 points, nine times the
    // limit of 4,000,000. Going over this limit fails the whole load, unlike the limit on elements
    // of one kind, which only drops the surplus.
    EXPECT_NE(LoadElement("<Path File=\"c.dxf\" AngleResolution=\"0.00001\"/>"), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                              "Could not parse program path.xml: Path file 'c.dxf' gives more than 4000000 points"));
}

struct CsvCase {
    // Becomes part of the test's name through the generator at the end of the instantiation, so it
    // must be unique and hold no blanks or punctuation.
    char const* name;
    char const* content;
    std::vector<std::array<float, 6>> points; // x, y, z, a, b, c
    // Runs parallel to `points`: entry i is the expected hasOrientation of point i, so both lists
    // need the same length.
    std::vector<bool> orientation;
};

class PathCsv : public PathFiles, public ::testing::WithParamInterface<CsvCase> {};

TEST_P(PathCsv, LinesBecomePoints) {
    CsvCase const& c = GetParam();
    Write("p.csv", c.content);
    ASSERT_EQ(LoadElement("<Path File=\"p.csv\"/>"), 0);
    auto const& points = Path().m_Points;
    ASSERT_EQ(points.size(), c.points.size());
    for (std::size_t i = 0; i < points.size(); ++i) {
        EXPECT_FLOAT_EQ(points[i].x, c.points[i][0]) << i;
        EXPECT_FLOAT_EQ(points[i].y, c.points[i][1]) << i;
        EXPECT_FLOAT_EQ(points[i].z, c.points[i][2]) << i;
        EXPECT_FLOAT_EQ(points[i].a, c.points[i][3]) << i;
        EXPECT_FLOAT_EQ(points[i].b, c.points[i][4]) << i;
        EXPECT_FLOAT_EQ(points[i].c, c.points[i][5]) << i;
        EXPECT_EQ(points[i].hasOrientation, c.orientation[i]) << i;
        // The last point is tested for first, so a single line gives ContourEnd. Three lines give
        // ContourStart, Inner, ContourEnd.
        EXPECT_EQ(points[i].kind, i + 1 == points.size() ? ContourEnd : i == 0 ? ContourStart : Inner) << i;
    }
    EXPECT_EQ(Path().m_PointCount, static_cast<int>(c.points.size()));
}

// Missing values come from the point before. In Orientation the second line has three numbers and
// takes over the angles 10, 20, 30 together with the orientation flag. In
// ShortLinesRepeatThePrevious "7;8" has no point before it and becomes all zeros, while "4"
// repeats 1, 2, 3 without using its own number. Lines without a number add no point at all, not
// even a repeated one.
INSTANTIATE_TEST_SUITE_P(
    Cases, PathCsv,
    ::testing::Values(
        CsvCase{"DecimalCommas", "1,5;2,5;3\n", {{1.5f, 2.5f, 3.0f, 0, 0, 0}}, {false}},
        CsvCase{"BlanksAroundNumbers", " 1.5 ; 2 ;3 \r\n", {{1.5f, 2.0f, 3.0f, 0, 0, 0}}, {false}},
        CsvCase{"TrailingSeparatorIsNoValue", "1;2;3;\n", {{1, 2, 3, 0, 0, 0}}, {false}},
        CsvCase{"Orientation", "1;2;3;10;20;30\n4;5;6\n", {{1, 2, 3, 10, 20, 30}, {4, 5, 6, 10, 20, 30}}, {true, true}},
        CsvCase{"ShortLinesRepeatThePrevious",
                "7;8\n1;2;3\n4\n",
                {{0, 0, 0, 0, 0, 0}, {1, 2, 3, 0, 0, 0}, {1, 2, 3, 0, 0, 0}},
                {false, false, false}},
        CsvCase{"HeaderIsSkipped", "x;y;z\n1;2;3\n4;5;6\n", {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}}, {false, false}},
        CsvCase{"LinesWithoutANumberAreSkipped", "1;2;3\n\n;\n4;5;6\n", {{1, 2, 3, 0, 0, 0}, {4, 5, 6, 0, 0, 0}},
                {false, false}}),
    [](::testing::TestParamInfo<CsvCase> const& info) { return info.param.name; });

TEST_F(PathFiles, CsvHeaderWarnsAndAnEmptyFileLeavesNoPoints) {
    Write("p.csv", "x;y;z\n1;2;3\n");
    ASSERT_EQ(LoadElement("<Path File=\"p.csv\"/>"), 0);
    // Line numbers in the warning start at 1.
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "CommandPath: CSV line 1 holds no number and is skipped"));
    Write("e.csv", "");
    ipo.programs.clear();
    // An empty file is logged as an error, yet the load succeeds and the command stays in the
    // program without points. A missing file, in contrast, fails the load.
    ASSERT_EQ(LoadElement("<Path File=\"e.csv\"/>"), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "CommandPath: CSV File could not be read correctly"));
    EXPECT_TRUE(Path().m_Points.empty());
    // Another extension reads nothing.
    Write("p.txt", "1;2;3\n");
    ipo.programs.clear();
    ASSERT_EQ(LoadElement("<Path File=\"p.txt\"/>"), 0);
    EXPECT_TRUE(Path().m_Points.empty());
}

struct DrawingCase {
    char const* file;
    char const* attributes;
    int points;
    // The same number is expected for ContourEnd, since each contour has one start and one end.
    int contours; // points of kind ContourStart
    int singles;
};

class PathDrawings : public PathFiles, public ::testing::WithParamInterface<DrawingCase> {};

// The full drawing adds up to 2 + 362 + 92 + 1 + 184 = 641 points in four contours: line, circle,
// arc and polyline. The POINT is the one single, so UsePointElements="false" leaves 640. At 2
// degrees a step the circle drops by 181 and the arc by 46, half of their points each. Nothing is
// taken off for the 179 bulge points, whose number does not follow AngleResolution.
TEST_P(PathDrawings, DrawingsGiveThePointsOfTheirElements) {
    DrawingCase const& c = GetParam();
    CopyDrawing(c.file);
    ASSERT_EQ(LoadElement(std::string("<Path File=\"") + c.file + "\" " + c.attributes + "/>"), 0);
    auto const& points = Path().m_Points;
    EXPECT_EQ(static_cast<int>(points.size()), c.points);
    EXPECT_EQ(Count(points, ContourStart), c.contours);
    EXPECT_EQ(Count(points, ContourEnd), c.contours);
    EXPECT_EQ(Count(points, SinglePoint), c.singles);
    // Compared with the log text word for word, so the spelling has to stay equal to the one the
    // reader logs.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "read alle Objects done"));
}

// R2000: line 2, circle 362, arc 0..90 92, point 1, closed four-vertex
// polyline 5 plus 179 bulge points. R12: no POINT subclass, so no point;
// the closed three-vertex polyline gives 4 plus 179.
INSTANTIATE_TEST_SUITE_P(Ezdxf, PathDrawings,
                         ::testing::Values(DrawingCase{"r2000_mix.dxf", "", 641, 4, 1},
                                           DrawingCase{"r2000_mix.dxf", "AutomElementOrder=\"false\"", 641, 4, 1},
                                           DrawingCase{"r2000_mix_crlf.dxf", "", 641, 4, 1},
                                           DrawingCase{"r2000_mix.dxf", "UsePointElements=\"false\"", 640, 4, 0},
                                           DrawingCase{"r12_mix.dxf", "", 639, 4, 0},
                                           DrawingCase{"r2000_mix.dxf", "AngleResolution=\"2\"", 641 - 181 - 46, 4,
                                                       1}));

// One element more than the 10000 allowed for a kind. The surplus is logged as an error, but the
// load still returns 0 and keeps the elements read so far.
TEST_F(PathFiles, ElementsPastTheLimitOfTheirKindAreSkipped) {
    std::string drawing = "0\nSECTION\n2\nENTITIES\n";
    for (int i = 0; i < 10001; ++i) {
        // The AcDbPoint subclass marker is needed: a POINT without it, as in the R12 drawing,
        // yields no point. The x value carries the running index, so the test can tell which
        // element was dropped.
        drawing += "0\nPOINT\n100\nAcDbPoint\n10\n" + std::to_string(i) + "\n20\n0\n30\n0\n";
    }
    Write("many.dxf", drawing + "0\nENDSEC\n");
    ASSERT_EQ(LoadElement("<Path File=\"many.dxf\" AutomElementOrder=\"false\"/>"), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "DXF File has to many Point Objects"));
    EXPECT_EQ(Path().m_PointElements.size(), 10000u);
    EXPECT_EQ(Path().m_Points.size(), 10000u);
    // Indices 0 to 9999 were kept, so the element dropped is the last in the file, x = 10000.
    EXPECT_FLOAT_EQ(Path().m_Points.back().x, 9999.0f);
}

// The bulge is the tangent of a quarter of the arc's angle, so 1 means 180 degrees. From (0, 0) to
// (10, 0) that is a half circle of radius 5 about (5, 0), and a positive bulge runs
// counterclockwise, hence below the chord. Both vertices have z = 50, and the points made between
// them must have it too.
TEST_F(PathFiles, BulgeArcsKeepTheHeightOfTheirSegment) {
    Write("b.dxf", "0\nSECTION\n2\nENTITIES\n0\nLWPOLYLINE\n100\nAcDbPolyline\n90\n2\n70\n0\n"
                   "10\n0\n20\n0\n30\n50\n42\n1\n10\n10\n20\n0\n30\n50\n0\nENDSEC\n");
    ASSERT_EQ(LoadElement("<Path File=\"b.dxf\"/>"), 0);
    auto const& points = Path().m_Points;
    // Two vertices plus 179 points between them, one per degree with both ends of the half circle
    // left out.
    ASSERT_EQ(points.size(), 2u + 179u);
    // Points 1..179 run at 181 to 359 degrees about (5, 0), below the chord.
    for (std::size_t i = 1; i + 1 < points.size(); ++i) {
        EXPECT_FLOAT_EQ(points[i].z, 50.0f);
        EXPECT_LT(points[i].y, 0.0f);
        EXPECT_NEAR(std::hypot(points[i].x - 5.0f, points[i].y), 5.0f, 1e-4);
    }
}

// The TEXT entity carries codes 10 to 31, the same ones that hold the two ends of a LINE. A reader
// that started on the word LINE inside the layer name would find a complete line there, from (1,
// 2, 3) to (4, 5, 6).
TEST_F(PathFiles, TriggerWordsInValuesStartNoReader) {
    // A layer named CUTLINE and a text holding ARC: only the circle is read.
    Write("t.dxf", "0\nSECTION\n2\nENTITIES\n0\nTEXT\n8\nCUTLINE\n1\nARC\n10\n1\n20\n2\n30\n3\n11\n4\n21\n5\n31\n6\n"
                   "40\n2\n0\nCIRCLE\n8\nCUTLINE\n10\n0\n20\n0\n30\n0\n40\n5\n0\nENDSEC\n");
    ASSERT_EQ(LoadElement("<Path File=\"t.dxf\"/>"), 0);
    EXPECT_EQ(Path().m_Lines.size(), 0u);
    EXPECT_EQ(Path().m_Circles.size(), 1u);
    // 362 is the count for one full circle at the default step of 1 degree, so nothing else added
    // points.
    EXPECT_EQ(Path().m_Points.size(), 362u);
}

// `error` is the complete message of the reader. The test expects it once by itself and once more
// behind the loader's own prefix.
struct RefusalCase {
    char const* file;
    char const* error;
};

class PathRefusals : public PathFiles, public ::testing::WithParamInterface<RefusalCase> {};

// One entity of a refused kind fails the whole load; it is not left out while the rest is kept.
// Three errors are expected: the cause, the general DXF message, and the loader's message
// repeating the cause.
TEST_P(PathRefusals, UnreadableDrawingsFailTheLoad) {
    RefusalCase const& c = GetParam();
    CopyDrawing(c.file);
    EXPECT_NE(LoadElement(std::string("<Path File=\"") + c.file + "\"/>"), 0);
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "CommandPath: DXF File could not be read correctly"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, std::string("Could not parse program path.xml: ") + c.error));
}

INSTANTIATE_TEST_SUITE_P(
    Ezdxf, PathRefusals,
    ::testing::Values(RefusalCase{"spline.dxf", "CommandPath: Error in DXF File: Splines can not be read!"},
                      RefusalCase{"ellipse.dxf", "CommandPath: Error in DXF File: Ellipse can not be read!"}));

TEST_F(PathFiles, MissingFilesAndOutsideNamesFailTheLoad) {
    EXPECT_NE(LoadElement("<Path File=\"missing.dxf\"/>"), 0);
    // The log entry carries the full path, while the message shown to the user has only the name
    // as written in the program.
    EXPECT_TRUE(
        logs.Contains(LogLevel::ERROR, "CommandPath - Program not found: " + (Programs() / "missing.dxf").string()));
    EXPECT_TRUE(Shown("CommandPath - Program not found: missing.dxf"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "Could not parse program path.xml: Path file 'missing.dxf' not found!"));

    ipo.programs.clear();
    EXPECT_NE(
        LoadElement("<PointSequence File=\"gone.csv\" OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\"/>"), 0);
    EXPECT_TRUE(logs.Contains(
        LogLevel::ERROR, "Could not parse program path.xml: Command Point Sequence: Path file 'gone.csv' not found!"));

    // Names that leave the programs folder make the command invalid; no file is opened.
    Write("../secret.csv", "1;2;3\n");
    // The file outside really exists, so a refusal cannot come from a missing file. The link lies
    // inside the programs folder but leads out of it, so a check of the name's text alone would
    // let it pass.
    std::filesystem::create_directories(Programs() / "sub");
    std::filesystem::create_symlink(dir / "Data/secret.csv", Programs() / "sub/link.csv");
    for (std::string const& name : std::vector<std::string>{"../secret.csv", (dir / "Data/secret.csv").string(),
                                                            "sub/link.csv", "sub/../../secret.csv"}) {
        ipo.programs.clear();
        // Each name expects the same message, so an entry left from the name before would hide a
        // missing one.
        logs.Clear();
        EXPECT_NE(LoadElement("<Path File=\"" + name + "\"/>"), 0) << name;
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR,
                                  "Could not parse program path.xml: Unknown or invalid command 'Path' in program "
                                  "(line 3)"))
            << name;
    }
    // A name that goes up within the programs folder is found.
    Write("sub/prog.xml", "<?xml version=\"1.0\"?>\n<Program>\n<Path File=\"../p.csv\"/>\n</Program>\n");
    Write("p.csv", "1;2;3\n");
    ipo.programs.clear();
    // The File name is resolved from the folder of the program that holds it: seen from
    // sub/prog.xml, "../p.csv" is p.csv in the programs folder. The stored m_File no longer
    // contains the "sub/.." detour.
    ASSERT_EQ(Load("sub/prog.xml"), 0);
    EXPECT_EQ(CommandAt<CommandPath>(0, 0).m_File, (Programs() / "p.csv").string());
}

// The first CSV line has a fourth number, which a point sequence does not use. The frame name is
// stored in lower case with its blank kept. "Wait500" as input channel gives kind 2 with the
// number 500.
TEST_F(PathFiles, PointSequenceAttributesAndChannels) {
    Write("s.csv", "1;2;3;9\n4;5;6\n");
    ASSERT_EQ(
        LoadElement("<PointSequence File=\"s.csv\" OffsetX=\"1\" OffsetY=\"2\" OffsetZ=\"3\" Frame=\"Robot Frame\" "
                    "InputChannel=\"Wait500\" OutputChannel=\"GSig12\"/>"),
        0);
    CommandPointSequence const& s = Sequence();
    EXPECT_FLOAT_EQ(s.m_Acceleration, 100.0f);
    EXPECT_EQ(s.m_Frame, "robot frame");
    EXPECT_EQ(s.m_InputKind, 2);
    EXPECT_EQ(s.m_InputNumber, 500);
    EXPECT_TRUE(s.m_OutputIsGlobalSignal);
    EXPECT_EQ(s.m_OutputNumber, 12);
    ASSERT_EQ(s.m_Points.size(), 2u);
    // Points of a sequence stand alone and are all SinglePoint, even the last one, which in a path
    // would be ContourEnd.
    EXPECT_EQ(s.m_Points[1].kind, SinglePoint);

    struct Refused {
        char const* attributes;
        char const* error;
    };
    // The range cases use the first number outside: 64 for the digital channels (0 to 63), 100 for
    // global signals (0 to 99), and -1 at the lower end. The messages for input and output names
    // differ in their capitals, so the two texts are not interchangeable.
    for (Refused const& r :
         {Refused{"Frame=\"base\"", "missing attribute OffsetX"},
          Refused{"OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\"", "missing attribute Frame"},
          Refused{"OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" InputChannel=\"D_In\"",
                  "invalid channel name in Point Sequence command"},
          Refused{"OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" OutputChannel=\"DOut\"",
                  "invalid channel name in point sequence command"},
          Refused{"OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" InputChannel=\"D_In64\"",
                  "input channel 64 out of range 0 to 63 in point sequence command"},
          Refused{"OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" InputChannel=\"GSig100\"",
                  "input channel 100 out of range 0 to 99 in point sequence command"},
          Refused{"OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\" OutputChannel=\"DOut-1\"",
                  "output channel -1 out of range 0 to 63 in point sequence command"}}) {
        ipo.programs.clear();
        EXPECT_NE(LoadElement(std::string("<PointSequence File=\"s.csv\" ") + r.attributes + "/>"), 0) << r.attributes;
        EXPECT_TRUE(logs.Contains(
            LogLevel::ERROR, std::string("CommandPointSequence: Could not read point sequence command: ") + r.error))
            << r.attributes;
    }
}

// A point sequence's CSV lines follow the rules of a path's, three numbers a
// point: decimal commas, blanks around numbers, no value after a trailing
// separator, a short line repeating the point before, and a line without a
// number skipped with a warning that names it.
TEST_F(PathFiles, PointSequenceCsvLinesBecomePoints) {
    struct Case {
        char const* content;
        std::vector<DataTypes::Vector3> points;
        // With nullptr the test demands that no CSV line warning was logged at all.
        char const* warning; // or nullptr
    };
    Case const cases[] = {
        {"1,5;2,5;3\n", {{1.5f, 2.5f, 3}}, nullptr},
        {" 1.5 ; 2 ;3 \r\n", {{1.5f, 2, 3}}, nullptr},
        {"1;2;3;\n", {{1, 2, 3}}, nullptr},
        {"1;2;3\n4;5;\n", {{1, 2, 3}, {1, 2, 3}}, nullptr},
        {"1;2;3;10;20;30\n4;5;6\n", {{1, 2, 3}, {4, 5, 6}}, nullptr},
        {"7;8\n1;2;3\n4\n", {{0, 0, 0}, {1, 2, 3}, {1, 2, 3}}, nullptr},
        {"1;2;3\nx;y;z\n4;5;6\n", {{1, 2, 3}, {4, 5, 6}},
         "CommandPointSequence: CSV line 2 holds no number and is skipped"},
        {"1;2;3\n\n;\n4;5;6\n", {{1, 2, 3}, {4, 5, 6}},
         "CommandPointSequence: CSV line 3 holds no number and is skipped"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.content);
        Write("s.csv", c.content);
        ipo.programs.clear();
        // A warning left from an earlier case could satisfy or break the checks at the end of this
        // loop.
        logs.Clear();
        ASSERT_EQ(LoadElement("<PointSequence File=\"s.csv\" OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" Frame=\"base\"/>"),
                  0);
        auto const& points = Sequence().m_Points;
        ASSERT_EQ(points.size(), c.points.size());
        for (std::size_t i = 0; i < points.size(); ++i) {
            EXPECT_EQ(points[i].Position(), c.points[i]) << i;
            EXPECT_EQ(points[i].kind, SinglePoint) << i;
        }
        EXPECT_EQ(Sequence().m_PointCount, static_cast<int>(c.points.size()));
        if (c.warning != nullptr) {
            EXPECT_TRUE(logs.Contains(LogLevel::WARN, c.warning));
        } else {
            EXPECT_FALSE(logs.ContainsPrefix(LogLevel::WARN, "CommandPointSequence: CSV line"));
        }
    }
}

// The drawing holds one point, one circle and one arc: the point's position and the two centres
// make 3. Its line and its polyline add nothing here, although a path turns them into contours.
TEST_F(PathFiles, PointSequenceReadsPointsAndCentresOfDrawings) {
    CopyDrawing("r2000_mix.dxf");
    ASSERT_EQ(LoadElement("<PointSequence File=\"r2000_mix.dxf\" OffsetX=\"0\" OffsetY=\"0\" OffsetZ=\"0\" "
                          "Frame=\"base\"/>"),
              0);
    auto const& points = Sequence().m_Points;
    ASSERT_EQ(points.size(), 3u);
    // The extra parentheses keep the commas inside the braces from being read as further macro
    // arguments. The order of the three points is part of the expectation.
    EXPECT_EQ(points[0].Position(), (DataTypes::Vector3{50, 50, 0}));
    EXPECT_EQ(points[1].Position(), (DataTypes::Vector3{0, 50, 0}));
    EXPECT_EQ(points[2].Position(), (DataTypes::Vector3{5, 5, 1}));
}

} // namespace
} // namespace Tarvik::Programs::LoaderTest
