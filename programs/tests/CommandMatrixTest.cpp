/*
 * Exercises the commands that lay a grid over three corner variables: CommandMatrix loops over its
 * points, CommandMatrixDefinition stores a grid under a name, and CommandMatrixQuery turns an
 * index into a point of a stored grid. They communicate through ProgramMemory, which holds
 * corners, grids, the target and the two index variables. Without a kinematic a point is stored
 * within one evaluation. With one, the store's worker computes the joints and the command returns
 * ResultSameCommand until that is done, so it has to be evaluated repeatedly.
 */
#include "programs/commands/CommandMatrix.h"
#include "programs/commands/CommandMatrixDefinition.h"
#include "programs/commands/CommandMatrixQuery.h"

#include "programs/IPO.h"
#include "programs/ProgramMemory.h"

#include "programs/tests/CommandMotionTestSupport.h"

#include "kinematics/KinematicException.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <array>
#include <chrono>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// Parses one element and attaches the store afterwards, so reading cannot depend on stored
// variables. A null store is fine for tests that stop after reading. The INFO line is logged even
// with true as the second argument, and LinesAndDescriptions relies on that.
template <typename T>
std::shared_ptr<T> Read(std::string const& xml, ProgramMemory* store) {
    tinyxml2::XMLDocument doc;
    EXPECT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
    auto command = std::make_shared<T>();
    command->ReadXML(doc.RootElement(), true);
    command->m_Memory = store;
    return command;
}

// Sets the translation alone; rotation, angles and joints keep the defaults of a new state.
DataTypes::RobotState Corner(float x, float y, float z) {
    DataTypes::RobotState state;
    state.posCartRobot(0, 3) = x;
    state.posCartRobot(1, 3) = y;
    state.posCartRobot(2, 3) = z;
    return state;
}

// One visited grid point as the store shows it: the target's translation and the two index
// variables, which are doubles because number variables are.
struct Point {
    float x, y, z;
    double column, row;
    // Exact comparison works because the coordinates used here, such as 25, 50 and 100, are
    // represented exactly.
    bool operator==(Point const& o) const {
        return x == o.x && y == o.y && z == o.z && column == o.column && row == o.row;
    }
};

// Lets GoogleTest print points readably in failure messages. It has to live in the namespace of
// Point to be found.
std::ostream& operator<<(std::ostream& out, Point const& p) {
    return out << "(" << p.x << ", " << p.y << ", " << p.z << ") [" << p.column << ", " << p.row << "]";
}

// A real store with corners a = (0, 0, 0), b = (100, 0, 0), c = (0, 50, 0).
class MatrixCommands : public ::testing::Test {
protected:
    MatrixCommands() {
        SetCorner("a", Corner(0, 0, 0));
        SetCorner("b", Corner(100, 0, 0));
        SetCorner("c", Corner(0, 50, 0));
    }

    // Replaces a variable that already exists, which the tests use to move a corner in the middle
    // of a run.
    void SetCorner(std::string const& name, DataTypes::RobotState const& state) {
        store.SetVariable(MemoryPosition(name, state, false), StoreContentType::JointsAndCartesian, true);
    }

    // A matrix block at index 1 whose body starts at 2 and whose "MatrixEnd"
    // is followed by command 7.
    std::shared_ptr<CommandMatrix> Matrix(int countX, int countY) {
        // "B" and "Target" are capitalized on purpose. The store holds "b", and Current reads
        // "target", so the names must match without regard to case.
        auto matrix = Read<CommandMatrix>("<Matrix Nr=\"1\" CntX=\"" + std::to_string(countX) + "\" CntY=\"" +
                                              std::to_string(countY) +
                                              "\" VarPointA=\"a\" VarPointB=\"B\" VarPointC=\"c\" "
                                              "VarTargetPos=\"Target\" VarCntX=\"col\" VarCntY=\"row\"/>",
                                          &store);
        EXPECT_TRUE(matrix->m_Valid);
        // Successor 0 leads behind the end of the block and successor 1 into its body.
        matrix->m_Successor[0] = 7;
        matrix->m_Successor[1] = 2;
        return matrix;
    }

    // Reads back what the last evaluation wrote. It needs the target and both index variables to
    // exist, so it may be called only after a pass has begun.
    Point Current() const {
        DataTypes::RobotState const target = store.GetVariable("target").position;
        return {target.posCartRobot(0, 3), target.posCartRobot(1, 3), target.posCartRobot(2, 3),
                store.GetVariable("col").value, store.GetVariable("row").value};
    }

    // Runs the block as the interpreter does, the body being one pass back to
    // the matrix command; the points of all passes.
    std::vector<Point> RunBlock(CommandMatrix& matrix, std::function<void()> const& body = {}) {
        std::vector<Point> passes;
        // Bounds the loop, so that a block that does not end fails the test instead of hanging it.
        for (int guard = 0; guard < 100; ++guard) {
            int const next = matrix.EvaluateLogic(10, &cycle);
            // Leaves without recording a point, because the evaluation that ends the block does
            // not begin another pass.
            if (next == 7)
                return passes;
            EXPECT_EQ(next, 2);
            passes.push_back(Current());
            // An empty std::function converts to false, so the body can be left out.
            if (body)
                body();
        }
        ADD_FAILURE() << "the block does not end";
        return passes;
    }

    ProgramMemory store;
    // Passed to each evaluation. Whatever the grid does not determine, such as inputs and measured
    // joints, is taken over from here into the target.
    DataTypes::RobotState cycle;
    Tarvik::Test::LogCapture logs;
};

TEST_F(MatrixCommands, BlockVisitsThePointsRowByRowThenContinuesBehindTheEnd) {
    auto matrix = Matrix(3, 2);
    // Columns run from A towards B and rows from A towards C, with columns changing fastest. Three
    // columns over 100 give steps of 100 / (3 - 1) = 50; two rows over 50 give one step of 50.
    std::vector<Point> const expected = {{0, 0, 0, 0, 0},  {50, 0, 0, 1, 0},  {100, 0, 0, 2, 0},
                                         {0, 50, 0, 0, 1}, {50, 50, 0, 1, 1}, {100, 50, 0, 2, 1}};
    EXPECT_EQ(RunBlock(*matrix), expected);
    // The index variables hold the indices of the last point.
    EXPECT_EQ(store.GetVariable("col").value, 2.0);
    EXPECT_EQ(store.GetVariable("row").value, 1.0);

    // Reached again (an outer loop), the block starts anew at (0, 0).
    EXPECT_EQ(RunBlock(*matrix), expected);
}

TEST_F(MatrixCommands, CountsOfOneAndBelow) {
    // One column: A, the midpoint of A and C, and C.
    auto column = Matrix(1, 3);
    // Three rows over 50 give steps of 25. A single column leaves no step towards B, so x stays 0
    // and the column index stays 0.
    std::vector<Point> const down = {{0, 0, 0, 0, 0}, {0, 25, 0, 0, 1}, {0, 50, 0, 0, 2}};
    EXPECT_EQ(RunBlock(*column), down);

    // No columns: one pass per row at the column of A.
    auto none = Matrix(0, 2);
    // Zero columns act like one and not like an empty block: each of the two rows still gets its
    // pass.
    std::vector<Point> const rows = {{0, 0, 0, 0, 0}, {0, 50, 0, 0, 1}};
    EXPECT_EQ(RunBlock(*none), rows);
}

TEST_F(MatrixCommands, NoRowsSkipsTheBodyButStillNeedsTheCorners) {
    auto matrix = Read<CommandMatrix>(
        R"(<Matrix CntX="3" VarPointA="a" VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="i" VarCntY="j"/>)",
        &store);
    matrix->m_Successor[0] = 7;
    // CntY is absent and counts as 0 rows, so the very first evaluation leads behind the end.
    EXPECT_EQ(matrix->EvaluateLogic(10, &cycle), 7);
    // Neither target nor index may be created when no pass takes place.
    EXPECT_FALSE(store.HasVariable("t"));
    EXPECT_FALSE(store.HasVariable("i"));

    // The name is changed on the command itself. The block still has no rows, so an exception
    // proves that the corners are checked before the row count ends the block.
    matrix->m_VarPointC = "Gone";
    try {
        matrix->EvaluateLogic(10, &cycle);
        FAIL() << "no exception";
    } catch (std::invalid_argument const& e) {
        EXPECT_STREQ(e.what(), "CommandMatrix: Variable 'Gone' is not defined.");
    }
    // The same text is both logged and thrown.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "CommandMatrix: Variable 'Gone' is not defined."));
}

TEST_F(MatrixCommands, CornersAreReadOnceAtBlockEntry) {
    auto matrix = Matrix(2, 1);
    // The body moves corner b after the first pass. The second point must still lie at x = 100,
    // since the corners were read when the block was entered.
    std::vector<Point> const passes = RunBlock(*matrix, [&] { SetCorner("b", Corner(10, 0, 0)); });
    std::vector<Point> const expected = {{0, 0, 0, 0, 0}, {100, 0, 0, 1, 0}};
    EXPECT_EQ(passes, expected);
    // The next entry sees the changed corner.
    EXPECT_EQ(RunBlock(*matrix).back(), (Point{10, 0, 0, 1, 0}));
}

TEST_F(MatrixCommands, AnglesAndJointsAreInterpolatedLikeTheTranslation) {
    DataTypes::RobotState a = Corner(0, 0, 0);
    DataTypes::RobotState b = Corner(100, 0, 0);
    // Chosen so that the two ways of interpolating differ: plain arithmetic between 170 and -170
    // gives 0, the shorter way round would give 180.
    a.SetABC(170.0f, 10.0f, 0.0f);
    b.SetABC(-170.0f, 30.0f, 0.0f);
    // The joints of a are 0 and those of b are 10 to 90, so the middle has 5 to 45.
    for (int i = 0; i < 9; ++i) {
        a.posJointSetPoint[i] = 0.0f;
        b.posJointSetPoint[i] = 10.0f * static_cast<float>(i + 1);
    }
    SetCorner("a", a);
    SetCorner("b", b);
    // Neither corner has this input or this measured joint value, so finding them in the target
    // shows that they came from the cycle state.
    cycle.digitalInputs[3] = true;
    cycle.posJointCurrent[0] = 12.0f;

    auto matrix = Matrix(3, 1);
    EXPECT_EQ(matrix->EvaluateLogic(10, &cycle), 2);
    // The first evaluation stored column 0 of 3; the second stores column 1, halfway between a and
    // b.
    EXPECT_EQ(matrix->EvaluateLogic(10, &cycle), 2);
    DataTypes::RobotState const middle = store.GetVariable("target").position;

    // Plain differences of the stored degrees: 170 and -170 meet at 0.
    DataTypes::RobotState expected = cycle;
    expected.posCartRobot(0, 3) = 50.0f;
    expected.SetABC(0.0f, 20.0f, 0.0f);
    for (int i = 0; i < 9; ++i)
        expected.posJointSetPoint[i] = 5.0f * static_cast<float>(i + 1);
    EXPECT_TRUE(middle == expected);
}

TEST_F(MatrixCommands, DefinitionAndQuery) {
    auto definition = Read<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="3" CntX="3" CntY="2" Name="Tray" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
        &store);
    ASSERT_TRUE(definition->m_Valid);
    definition->m_Successor[0] = 4;
    // Corners are read here and the finished grid is stored, so one evaluation is enough for any
    // number of queries.
    EXPECT_EQ(definition->EvaluateLogic(10, &cycle), 4);
    // A snapshot: later corner changes do not move the stored grid.
    SetCorner("b", Corner(500, 0, 0));

    auto query = Read<CommandMatrixQuery>(
        R"(<MatrixQuery Nr="4" Name="tray" VarIndex="n" VarTargetPos="Target" VarCntX="col" VarCntY="row"/>)", &store);
    ASSERT_TRUE(query->m_Valid);
    query->m_Successor[0] = 5;

    struct Case {
        // The index counts row by row: with 3 columns, 4 means column 4 % 3 = 1 and row 4 / 3 = 1,
        // which is the point (50, 50). Fractions are cut towards zero, so 2.9 is taken as 2 and
        // -0.5 as 0, which is why the latter is not refused as negative.
        double index;
        Point point;
    } const cases[] = {
        {0, {0, 0, 0, 0, 0}},     {4, {50, 50, 0, 1, 1}},  {5, {100, 50, 0, 2, 1}},
        {2.9, {100, 0, 0, 2, 0}}, {-0.5, {0, 0, 0, 0, 0}}, {3, {0, 50, 0, 0, 1}},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.index);
        // The index travels through a number variable that the query looks up on each evaluation,
        // so one query object serves all cases.
        store.SetVariableSingle("n", c.index, true, false);
        EXPECT_EQ(query->EvaluateLogic(10, &cycle), 5);
        EXPECT_EQ(Current(), c.point);
    }
}

TEST_F(MatrixCommands, QueryFailuresWriteNothing) {
    auto definition = Read<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="3" CntX="3" CntY="2" Name="tray" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
        &store);
    definition->EvaluateLogic(10, &cycle);
    auto empty = Read<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="3" CntX="0" CntY="4" Name="flat" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
        &store);
    // A grid without columns can be defined. It is the query that refuses it, because even index 0
    // is beyond 0 x 4 points.
    empty->EvaluateLogic(10, &cycle);
    store.SetVariable(MemoryPosition("pos", Corner(1, 2, 3), false), StoreContentType::JointsAndCartesian, true);

    // For a 3 x 2 grid the valid indices are 0 to 5, so 6 is the first one refused. A missing
    // grid, a missing index variable and an index variable of the wrong type each have their own
    // text.
    struct Case {
        char const* matrix;
        char const* indexVariable;
        double index;
        char const* error;
    } const cases[] = {
        {"tray", "n", 6, "Command MatrixQuery : Index for matrix tray is out of range: 6 >= 3x2"},
        {"tray", "n", -1, "Command MatrixQuery : Index for matrix tray is out of range: -1 < 0"},
        {"tray", "n", 1e12, "Command MatrixQuery : Index for matrix tray is out of range: 1e+12"},
        {"flat", "n", 0, "Command MatrixQuery : Index for matrix flat is out of range: 0 >= 0x4"},
        {"nothing", "n", 0, "Command MatrixQuery: Matrix nothing is not defined"},
        {"tray", "missing", 0, "Command MatrixQuery: Index variable missing is not defined"},
        {"tray", "pos", 0, "GetFromMemory: wrong variable type"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.error);
        store.SetVariableSingle("n", c.index, true, false);
        auto query =
            Read<CommandMatrixQuery>(std::string("<MatrixQuery Nr=\"4\" Name=\"") + c.matrix + "\" VarIndex=\"" +
                                         c.indexVariable + "\" VarTargetPos=\"t\" VarCntX=\"i\" VarCntY=\"j\"/>",
                                     &store);
        // Catches the common base class because the errors are told apart by their text here and
        // not by their type.
        try {
            query->EvaluateLogic(10, &cycle);
            ADD_FAILURE() << "no exception";
        } catch (std::exception const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        // The names t, i and j are used nowhere else in this test. If one of them exists, the
        // query wrote something before it had finished its checks.
        EXPECT_FALSE(store.HasVariable("t"));
        EXPECT_FALSE(store.HasVariable("i"));
        EXPECT_FALSE(store.HasVariable("j"));
    }
}

TEST_F(MatrixCommands, DefinitionsOfTheLogicProgramSurviveClearing) {
    IPO logic(IPO::Logic);
    IPO main(IPO::Main);
    // Two definitions that differ in name and owning program only, so a different outcome after
    // Clear can come only from the owner.
    for (auto [name, ipo] : {std::pair{"fromlogic", &logic}, std::pair{"frommain", &main}}) {
        auto definition =
            Read<CommandMatrixDefinition>(std::string("<MatrixDefinition Nr=\"1\" CntX=\"2\" CntY=\"2\" "
                                                      "Name=\"") +
                                              name + "\" VarPointA=\"a\" VarPointB=\"b\" VarPointC=\"c\"/>",
                                          &store);
        // Has to be set before the evaluation, since that is when the grid is stored along with
        // where it came from.
        definition->m_Ipo = ipo;
        definition->EvaluateLogic(10, &cycle);
    }
    // Makes sure that the grid was there before Clear; otherwise its absence afterwards would
    // prove nothing.
    ASSERT_TRUE(store.HasMatrixDefinition("frommain"));
    store.Clear();
    EXPECT_TRUE(store.HasMatrixDefinition("fromlogic"));
    EXPECT_FALSE(store.HasMatrixDefinition("frommain"));

    // A missing corner stores nothing.
    auto broken = Read<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="1" CntX="2" CntY="2" Name="broken" VarPointA="a" VarPointB="b" VarPointC="x"/>)",
        &store);
    // The unknown corner x must raise the error before anything is stored under the name "broken".
    EXPECT_THROW(broken->EvaluateLogic(10, &cycle), ProgramMemory::VariableNotDefined);
    EXPECT_FALSE(store.HasMatrixDefinition("broken"));
}

// The six-axis arm as the store's kinematic. Its inverse kinematics notes the
// threads it runs on.
class ThreadNotingArm : public Kinematic::RobotKinematicArticulatedArm6Axis {
public:
    // Copies an existing arm, so the geometry matches that of the reference store. The thread list
    // comes from outside and stays readable by the test.
    explicit ThreadNotingArm(Kinematic::RobotKinematicArticulatedArm6Axis const& arm,
                             std::shared_ptr<std::vector<std::thread::id>> threads_)
        : RobotKinematicArticulatedArm6Axis(arm), threads(std::move(threads_)) {}
    // The copy shares the thread list and the mutex through their shared pointers. Calls made on a
    // clone are therefore recorded where the test looks for them.
    std::unique_ptr<RobotKinematic> clone() const override { return std::make_unique<ThreadNotingArm>(*this); }
    // Notes the calling thread and then does the real work. The lock covers just the list and is
    // released before the inverse kinematics runs.
    void SetPosition(DataTypes::Matrix44 const& target, float const (&seed)[JointCount]) override {
        {
            std::lock_guard lock(*mutex);
            threads->push_back(std::this_thread::get_id());
        }
        // The qualified name calls the base class; a plain SetPosition would call this override
        // again without end.
        RobotKinematicArticulatedArm6Axis::SetPosition(target, seed);
    }

    std::shared_ptr<std::vector<std::thread::id>> threads;
    // Shared like the list it guards. With a mutex of its own, each clone would lock something
    // different and the list would be unprotected.
    std::shared_ptr<std::mutex> mutex{std::make_shared<std::mutex>()};
};

// With the robot's kinematic, the store computes the joints of each point
// from its pose. The matrix commands have the store's worker compute them,
// not the control cycle, and store the same joints as SetVariable with
// content Cartesian does, from the robot's set-points of the cycle.
class MatrixCommandsWithKinematic : public ::testing::Test {
protected:
    MatrixCommandsWithKinematic() {
        // The two stores have the same geometry. Only the store under test gets the noting arm;
        // the reference gets a plain clone, so its computations do not appear in the thread list.
        store.Initialize(std::make_unique<ThreadNotingArm>(six.arm, threads), &working);
        reference.Initialize(six.arm.clone(), &working);
        // Near the joints of the corners but not equal to them, so the inverse kinematics has a
        // start that leads to the same arm configuration.
        float const start[9] = {12, -18, 28, 10, 35, 20, 0, 0, 0};
        std::copy(std::begin(start), std::end(start), std::begin(cycle.posJointSetPoint));
        for (ProgramMemory* memory : {&store, &reference}) {
            // Both stores begin with the cycle's position, which gives the reference the same
            // starting joints as the commands use.
            memory->SetVariablePos("#position", cycle, true, StoreContentType::JointsAndCartesian, false);
            // Relative to a, corner b differs in the first joint and c in the second and third.
            // The grid therefore covers poses that really need new joints to be computed.
            SetCorner(*memory, "a", {10, -20, 30, 15, 40, 25, 0, 0, 0});
            SetCorner(*memory, "b", {20, -20, 30, 15, 40, 25, 0, 0, 0});
            SetCorner(*memory, "c", {10, -10, 25, 15, 40, 25, 0, 0, 0});
        }
        // Set-up may have run the kinematic on the test's own thread, and those entries would fail
        // ExpectComputedOffTheCaller.
        threads->clear();
    }

    // A corner at the arm's pose of these joints.
    void SetCorner(ProgramMemory& memory, std::string const& name, std::array<float, 9> const& joints) {
        float q[9];
        std::copy(joints.begin(), joints.end(), std::begin(q));
        DataTypes::RobotState corner;
        // The pose is derived from the joints, and the angles in the next line from the pose, so
        // all three forms of the corner agree.
        corner.posCartRobot = six.PoseOf(q);
        corner.posCartRobot.GetABCDeg(&corner.a, &corner.b, &corner.c);
        std::copy(std::begin(q), std::end(q), std::begin(corner.posJointSetPoint));
        memory.SetVariable(MemoryPosition(name, corner, false), StoreContentType::JointsAndCartesian, true);
    }

    // The command's result once the store has done its part; it stays at
    // the command meanwhile.
    int Evaluate(LogicCommand& command) {
        // Up to 5000 tries with a pause of 1 ms allow the worker at least five seconds before the
        // test gives up.
        for (int tries = 0; tries < 5000; ++tries) {
            int const next = command.EvaluateLogic(10, &cycle);
            // ResultSameCommand means that the point is not stored yet. Any other result is the
            // successor, and the target may then be read.
            if (next != ResultSameCommand)
                return next;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        ADD_FAILURE() << "the store did not store the point";
        // Returned after a timeout so that the caller's comparison with a real successor fails as
        // well.
        return ResultSameCommand;
    }

    // The joints SetVariable with content Cartesian gives the point.
    std::array<float, 9> ExpectedJoints(DataTypes::RobotState const& point) {
        // Content Cartesian makes the store derive the joints from the pose. The variable
        // "expected" is overwritten on each call, so the result has to be copied out, as is done
        // below.
        reference.SetVariable(MemoryPosition("expected", point, false), StoreContentType::Cartesian, true);
        DataTypes::RobotState const stored = reference.GetVariable("expected").position;
        std::array<float, 9> joints;
        std::copy(std::begin(stored.posJointSetPoint), std::end(stored.posJointSetPoint), joints.begin());
        return joints;
    }

    std::array<float, 9> StoredJoints(std::string const& name) const {
        DataTypes::RobotState const stored = store.GetVariable(name).position;
        std::array<float, 9> joints;
        std::copy(std::begin(stored.posJointSetPoint), std::end(stored.posJointSetPoint), joints.begin());
        return joints;
    }

    void ExpectComputedOffTheCaller() {
        // The worker may append to the list from its own thread, so reading it needs the same
        // lock.
        std::lock_guard lock(mutex());
        // With an empty list the loop below would pass without having checked a thread.
        EXPECT_FALSE(threads->empty());
        for (std::thread::id const id : *threads)
            EXPECT_NE(id, std::this_thread::get_id());
    }
    // The cast holds because the store was given a ThreadNotingArm, and clone() returns that type
    // too.
    std::mutex& mutex() { return *static_cast<ThreadNotingArm&>(*store.kinematic).mutex; }

    MotionTest::SixAxisArm six;
    std::shared_ptr<std::vector<std::thread::id>> threads{std::make_shared<std::vector<std::thread::id>>()};
    // Both stores receive its address. It is declared before them and is therefore destroyed after
    // them.
    DataTypes::RobotState working;
    DataTypes::RobotState cycle;
    ProgramMemory store;
    ProgramMemory reference;
    Tarvik::Test::LogCapture logs;
};

TEST_F(MatrixCommandsWithKinematic, TheBlockStoresTheJointsOfEachPointComputedByTheStoresWorker) {
    auto matrix = Read<CommandMatrix>(R"(<Matrix Nr="1" CntX="3" CntY="2" VarPointA="a" VarPointB="b" VarPointC="c" )"
                                      R"(VarTargetPos="target" VarCntX="col" VarCntY="row"/>)",
                                      &store);
    matrix->m_Successor[0] = 7;
    matrix->m_Successor[1] = 2;
    // The expected grid is built from the same three corner variables, before the first
    // evaluation, with the functions for grid and points called directly.
    MatrixDefinition const grid = ComputeMatrixGrid(store.GetVariable("a").position, store.GetVariable("b").position,
                                                    store.GetVariable("c").position, 3, 2);
    // Rows outside and columns inside, which is the order in which the block visits its points.
    for (int j = 0; j < 2; ++j) {
        for (int i = 0; i < 3; ++i) {
            SCOPED_TRACE(std::to_string(i) + ", " + std::to_string(j));
            ASSERT_EQ(Evaluate(*matrix), 2);
            // Joints are compared exactly: both sides solve the same pose with the same kinematic
            // from the same starting joints.
            EXPECT_EQ(StoredJoints("target"), ExpectedJoints(MatrixGridPoint(grid, i, j, cycle)));
            EXPECT_EQ(store.GetVariable("col").value, i);
            EXPECT_EQ(store.GetVariable("row").value, j);
        }
    }
    // After the sixth point one more evaluation ends the block.
    EXPECT_EQ(Evaluate(*matrix), 7);
    ExpectComputedOffTheCaller();
}

TEST_F(MatrixCommandsWithKinematic, TheQueryStoresTheJointsOfItsPointComputedByTheStoresWorker) {
    auto definition = Read<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="3" CntX="3" CntY="2" Name="tray" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
        &store);
    definition->EvaluateLogic(10, &cycle);
    auto query = Read<CommandMatrixQuery>(
        R"(<MatrixQuery Nr="4" Name="tray" VarIndex="n" VarTargetPos="target" VarCntX="col" VarCntY="row"/>)", &store);
    query->m_Successor[0] = 5;
    MatrixDefinition const grid = store.GetMatrixDefinition("tray");
    // Not in ascending order, so the query cannot get by with counting on from the previous point.
    for (int index : {4, 0, 5}) {
        SCOPED_TRACE(index);
        store.SetVariableSingle("n", index, true, false);
        ASSERT_EQ(Evaluate(*query), 5);
        // With 3 columns the remainder is the column and the quotient the row: index 5 is column
        // 2, row 1.
        EXPECT_EQ(StoredJoints("target"), ExpectedJoints(MatrixGridPoint(grid, index % 3, index / 3, cycle)));
        EXPECT_EQ(store.GetVariable("col").value, index % 3);
        EXPECT_EQ(store.GetVariable("row").value, index / 3);
    }
    ExpectComputedOffTheCaller();
}

TEST_F(MatrixCommandsWithKinematic, APointOutOfReachIsStoredWithItsPoseAndItsJointsMarkedStale) {
    // Both stores need the moved corner, because the reference supplies the expected error text
    // for the same pose.
    for (ProgramMemory* memory : {&store, &reference}) {
        DataTypes::RobotState far = memory->GetVariable("b").position;
        // Moves the pose 5000 along x and keeps the joints. Content JointsAndCartesian stores both
        // as given, so they no longer belong together.
        far.posCartRobot(0, 3) += 5000.0f;
        memory->SetVariable(MemoryPosition("b", far, false), StoreContentType::JointsAndCartesian, true);
    }
    auto matrix = Read<CommandMatrix>(R"(<Matrix Nr="1" CntX="2" CntY="1" VarPointA="a" VarPointB="b" VarPointC="c" )"
                                      R"(VarTargetPos="target" VarCntX="col" VarCntY="row"/>)",
                                      &store);
    matrix->m_Successor[0] = 7;
    matrix->m_Successor[1] = 2;
    // The first point is corner a, which the arm can reach, so its joints must not be marked
    // stale.
    ASSERT_EQ(Evaluate(*matrix), 2);
    EXPECT_EQ(store.GetVariable("target").staleForm, StaleForm::None);
    // The reference store's text for the far point.
    reference.SetVariable(MemoryPosition("expected", reference.GetVariable("b").position, false),
                          StoreContentType::Cartesian, true);
    std::string const expected = reference.GetVariable("expected").staleReason;
    // An empty reason would mean that the pose is reachable, and the checks below would then have
    // nothing to compare with.
    ASSERT_FALSE(expected.empty()) << "the reference reaches the point";
    // Drops what either store has logged up to now, so that the warning checked below belongs to
    // the second pass.
    logs.Clear();

    // The program goes on: the far point is stored with its pose.
    EXPECT_EQ(Evaluate(*matrix), 2);
    MemoryPosition const target = store.GetVariable("target");
    // The tolerance allows for rounding in the interpolation; near 5000 neighbouring floats lie
    // about 0.0005 apart.
    EXPECT_NEAR(target.position.posCartRobot(0, 3), store.GetVariable("b").position.posCartRobot(0, 3), 1e-2);
    // The joints are those the point was given (the corner's), not its pose's.
    EXPECT_EQ(StoredJoints("target"), StoredJoints("b"));
    // Whoever reads the variable can tell from this mark that the pose counts and the joints do
    // not.
    EXPECT_EQ(target.staleForm, StaleForm::Joints);
    EXPECT_EQ(target.staleReason, expected);
    EXPECT_EQ(store.GetVariable("col").value, 1.0);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN, "ProgramMemory: Could not convert variable target to joints, its pose "
                                              "is stored and its joints are left as they were: " +
                                                  expected));
    // An unreachable point does not keep the block from coming to its regular end.
    EXPECT_EQ(Evaluate(*matrix), 7);
}

TEST(MatrixReading, BadElementsAreRefusedWithTheirReason) {
    // CommandMatrix has one general text for incomplete elements, while the definition and the
    // query name the attribute that is missing or cannot be parsed.
    struct Case {
        char const* xml;
        char const* error;
    } const cases[] = {
        {R"(<Matrix CntX="2" CntY="2" VarPointA="a" VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="i"/>)",
         "Could not read CommandMatrix, incomplete arguments"},
        {R"(<Matrix VarPointB="b" VarPointC="c" VarTargetPos="t" VarCntX="i" VarCntY="j"/>)",
         "Could not read CommandMatrix, incomplete arguments"},
        {R"(<MatrixDefinition CntX="2" CntY="2" Name="m" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
         "Error: Could not read MatrixDefinition: Could not find attribute 'Nr'"},
        {R"(<MatrixDefinition Nr="1" CntX="two" CntY="2" Name="m" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
         "Error: Could not read MatrixDefinition: Could not parse attribute 'CntX'"},
        {R"(<MatrixDefinition Nr="1" CntX="2" CntY="2" Name="m" VarPointA="a" VarPointB="b"/>)",
         "Error: Could not read MatrixDefinition: Could not find attribute 'VarPointC'"},
        {R"(<MatrixQuery Name="m" VarIndex="n" VarTargetPos="t" VarCntX="i" VarCntY="j"/>)",
         "Error: Could not read MatrixQuery: Could not find attribute 'Nr'"},
        {R"(<MatrixQuery Nr="1" Name="m" VarIndex="n" VarTargetPos="t" VarCntX="i"/>)",
         "Error: Could not read MatrixQuery: Could not find attribute 'VarCntY'"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        // Created anew for each case, so a message from an earlier element cannot satisfy the
        // check.
        Tarvik::Test::LogCapture logs;
        tinyxml2::XMLDocument doc;
        ASSERT_EQ(doc.Parse(c.xml), tinyxml2::XML_SUCCESS);
        // The element's own name decides which class reads it, so the table needs no extra column
        // for that.
        std::string const element = doc.RootElement()->Name();
        std::shared_ptr<LogicCommand> command;
        if (element == "Matrix")
            command = std::make_shared<CommandMatrix>();
        else if (element == "MatrixDefinition")
            command = std::make_shared<CommandMatrixDefinition>();
        else
            command = std::make_shared<CommandMatrixQuery>();
        command->ReadXML(doc.RootElement(), false);
        EXPECT_FALSE(command->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error));
    }
}

TEST(MatrixReading, LinesAndDescriptions) {
    Tarvik::Test::LogCapture logs;
    auto matrix = Read<CommandMatrix>(
        R"(<Matrix Nr="2" CntX="4" CntY="x" VarPointA="A" VarPointB="B" VarPointC="C" VarTargetPos="T" VarCntX="I" VarCntY="J"/>)",
        nullptr);
    EXPECT_TRUE(matrix->m_Valid);
    // CntY="x" is no number and becomes 0 without the element being refused. MatrixDefinition is
    // stricter and refuses CntX="two".
    EXPECT_EQ(matrix->m_CountY, 0);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 2: Matrix: [4,0] A: A, B: B, C: C, Target: T, cntX: I, cntY: J"));
    // Names are shown as written in the XML. These commands do not lower-case them on reading,
    // unlike the operands of MathOperator.
    EXPECT_EQ(matrix->ToString(),
              "Command Matrix [4,0] A: A, B: B, C: C, Target: T, cntX: I, cntY: J - Pre: -42 - Succ: -2 -2 -2");

    auto definition = Read<CommandMatrixDefinition>(
        R"(<MatrixDefinition Nr="3" CntX="3" CntY="2" Name="Tray" VarPointA="a" VarPointB="b" VarPointC="c"/>)",
        nullptr);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 3: MatrixDefinition: Tray [3,2] A: a, B: b, C: c"));
    EXPECT_EQ(definition->ToString(),
              "Command MatrixDefinition Tray [3,2] A: a, B: b, C: c - Pre: -42 - Succ: -2 -2 -2");

    auto query = Read<CommandMatrixQuery>(
        R"(<MatrixQuery Nr="4" Name="Tray" VarIndex="n" VarTargetPos="t" VarCntX="i" VarCntY="j"/>)", nullptr);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 4: MatrixQuery: Tray, Index: n, Target: t, cntX: i, cntY: j"));
    EXPECT_EQ(query->ToString(),
              "Command MatrixQuery Tray, Index: n, Target: t, cntX: i, cntY: j - Pre: -42 - Succ: -2 -2 -2");
    EXPECT_TRUE(matrix->IsCombinable() && definition->IsCombinable() && query->IsCombinable());
}

} // namespace
} // namespace Tarvik::Programs
