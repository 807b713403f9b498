/*
 * Reads Circular elements from XML text, plans them from given robot states and checks the target
 * and the circle that come out. `Arc` and `Replaced` make the element text, the fixture's `Read`
 * turns it into a command tied to the fixture's memory, and `TargetOf` plans the arc from a start
 * state. `GetCircleParameters` then gives the circle of the last successful planning, so it is
 * asked after `TargetOf`. The later tests go on to pausing: `StoreStateForResume`, then
 * `RestoreStateForResume`, then a new planning that takes the kept circle or builds another.
 */
#include "programs/commands/CommandCircular.h"

#include "programs/tests/CommandMotionTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using namespace MotionTest;

constexpr double Pi = 3.14159265358979323846;

// An element of the numerical form through the helper and end points.
std::string Arc(Vector3 const& helper, Vector3 const& end, std::string const& extra = "") {
    // `snprintf` cuts the text at 511 characters, and an element that is cut no longer parses, so
    // `extra` has to stay short.
    char text[512];
    std::snprintf(
        text, sizeof(text),
        R"(<Circular Nr="1" vel="50" acc="40" smooth="10" AbortCondition="false" useAngle="false" angle="0" Source="numerical" p1x="%g" p1y="%g" p1z="%g" p2x="%g" p2y="%g" p2z="%g" a="0" b="0" c="0" e1="0" e2="0" e3="0" %s/>)",
        helper.x, helper.y, helper.z, end.x, end.y, end.z, extra.c_str());
    return text;
}

// The text with the first `from` replaced by `to`.
std::string Replaced(std::string text, std::string const& from, std::string const& to) {
    std::size_t const at = text.find(from);
    if (at == std::string::npos) {
        throw std::logic_error("not in the element: " + from);
    }
    // Just the first match changes, so `from` must not also occur earlier in the element: `a="0"`
    // is found at the orientation because `angle="0"` does not contain it.
    return text.replace(at, from.size(), to);
}

class CommandCircularTest : public ::testing::Test {
protected:
    std::shared_ptr<CommandCircular> Read(std::string const& xml, bool quiet = true,
                                          std::unique_ptr<Kinematic::RobotKinematic> kinematic = FullKinematic()) {
        auto command = std::make_shared<CommandCircular>("#base", std::move(kinematic));
        // The command keeps the address of the fixture's memory, so variables a test sets after
        // reading count at the next planning, and no command may outlive its test.
        command->m_Memory = &memory;
        Element element(xml);
        command->ReadXML(element.get(), quiet);
        return command;
    }

    UserFramesFixture frames;
    ProgramMemory memory;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandCircularTest, ReadsElementsThatCarryEveryAttribute) {
    auto const numbers = Read(Arc({0, 100, 0}, {-100, 0, 0}, R"(UserFrame="")"), false);
    EXPECT_TRUE(numbers->m_Valid);
    EXPECT_FALSE(numbers->m_UseVariables);
    EXPECT_EQ(numbers->m_UserFrame, "#base");
    EXPECT_FLOAT_EQ(numbers->m_HelperPoint[1], 100.0f);
    EXPECT_FLOAT_EQ(numbers->m_EndPoint[0], -100.0f);
    EXPECT_FLOAT_EQ(numbers->m_Velocity, 50.0f);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 1: Circular 0.0 100.0 0.0, -100.0 0.0 0.0, Ori 0.0 0.0 0.0 Ext "
                                              "0.0 0.0 0.0   with 50.0 mm/s acc 40.0%, smooth 10.0%, abortcond false"));
    EXPECT_EQ(numbers->ToString(), "Command Circular - Pre: -42 - Succ: -2 -2 -2");
    EXPECT_EQ(numbers->GetMotionType(), 1);

    // `VaRiAbLe` selects the variable form, so the case of the letters in `Source` does not
    // matter. The point, orientation and axis attributes are absent here, and reading accepts that
    // since the two variable names take their place.
    auto const variables = Read(
        R"(<Circular Nr="2" vel="5" acc="6" smooth="7" AbortCondition="din1" useAngle="true" angle="90" Source="VaRiAbLe" VariableHelperName="via" VariableEndName="goal" UserFrame="turned"/>)",
        false);
    EXPECT_TRUE(variables->m_Valid);
    EXPECT_TRUE(variables->m_UseVariables);
    EXPECT_TRUE(variables->m_UseAngle);
    EXPECT_DOUBLE_EQ(variables->m_AngleDeg, 90.0);
    EXPECT_EQ(variables->m_EndVariable, "goal");
    EXPECT_EQ(variables->m_UserFrame, "turned");
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 2: Circular var helper=\"via\", var target=\"goal\", angle 90.0 "
                                              "  with 5.0 mm/s acc 6.0%, smooth 7.0%, abortcond din1"));

    struct Case {
        char const* name;
        std::string xml;
        char const* error;
    };
    // Each element breaks one thing except the third, which lacks nearly everything and is still
    // reported for `vel`: reading stops at the first attribute it cannot get, so the order in
    // which `ReadXML` asks for them decides the message. An absent attribute and one that cannot
    // be converted have different texts.
    Case const refused[] = {
        {"no useAngle",
         R"(<Circular Nr="1" vel="5" acc="6" smooth="7" AbortCondition="false" angle="0" Source="x" p1x="0" p1y="0" p1z="0" p2x="0" p2y="0" p2z="0" a="0" b="0" c="0" e1="0" e2="0" e3="0"/>)",
         "Error: Could not read CommandCircular: Could not find attribute 'useAngle'"},
        {"no angle",
         R"(<Circular Nr="1" vel="5" acc="6" smooth="7" AbortCondition="false" useAngle="false" Source="x" p1x="0" p1y="0" p1z="0" p2x="0" p2y="0" p2z="0" a="0" b="0" c="0" e1="0" e2="0" e3="0"/>)",
         "Error: Could not read CommandCircular: Could not find attribute 'angle'"},
        {"speeds are required", R"(<Circular Nr="1" AbortCondition="false"/>)",
         "Error: Could not read CommandCircular: Could not find attribute 'vel'"},
        {"no end variable",
         R"(<Circular Nr="1" vel="5" acc="6" smooth="7" AbortCondition="false" useAngle="false" angle="0" Source="variable" VariableHelperName="via"/>)",
         "Error: Could not read CommandCircular: Could not find attribute 'VariableEndName'"},
        {"unparsable", Replaced(Arc({0, 100, 0}, {-100, 0, 0}), R"(vel="50")", R"(vel="fast")"),
         "Error: Could not read CommandCircular: Could not parse attribute 'vel'"},
    };
    for (Case const& c : refused) {
        SCOPED_TRACE(c.name);
        logs.Clear();
        EXPECT_FALSE(Read(c.xml)->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.error));
    }
}

TEST_F(CommandCircularTest, TheArcStartsWhereTheRobotIsAndEndsOnTheCircle) {
    struct Case {
        char const* name;
        std::string xml;
        Vector3 start;
        Vector3 end;  // expected target, base coordinates
        double angle; // expected arc angle
    };
    // In the first four cases start, helper and end lie on the circle around the origin with
    // radius 100. Half turn: 0 over 90 to 180 degrees gives pi. An end at (0, -100) lies beyond
    // that, at 270 degrees, hence 3 pi / 2. With `useAngle` the end point merely helps to define
    // the circle and the angle sets the target: 90 stops at the helper, -90 runs the other way to
    // (0, -100).
    Case const cases[] = {
        {"half turn", Arc({0, 100, 0}, {-100, 0, 0}), {100, 0, 0}, {-100, 0, 0}, Pi},
        {"end in the second half", Arc({0, 100, 0}, {0, -100, 0}), {100, 0, 0}, {0, -100, 0}, 3 * Pi / 2},
        {"angle form",
         Replaced(Arc({0, 100, 0}, {-100, 0, 0}), R"(useAngle="false" angle="0")", R"(useAngle="true" angle="90")"),
         {100, 0, 0},
         {0, 100, 0},
         Pi / 2},
        {"angle form backwards",
         Replaced(Arc({0, 100, 0}, {-100, 0, 0}), R"(useAngle="false" angle="0")", R"(useAngle="true" angle="-90")"),
         {100, 0, 0},
         {0, -100, 0},
         -Pi / 2},
        // Helper and end in the turned frame: (0, -50) and (-50, -100) there are
        // (150, 50) and (200, 0) in the base.
        {"user frame", Arc({0, -50, 0}, {-50, -100, 0}, R"(UserFrame="turned")"), {100, 0, 0}, {200, 0, 0}, Pi},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        auto const command = Read(c.xml);
        ASSERT_TRUE(command->m_Valid);
        Speeds speeds;
        RobotState const target = TargetOf(*command, StateAt(c.start), &speeds);
        ExpectNear(target.posCartRobot.GetTranslation(), c.end, 2e-3f);
        std::shared_ptr<CircleParameters> const circle = command->GetCircleParameters();
        ASSERT_TRUE(circle);
        // The angle counts positive from the start towards the helper, whichever way round that
        // is. The user frame case runs clockwise seen from above, from (100, 0) over (150, 50) to
        // (200, 0) around (150, 0), and still expects plus pi.
        EXPECT_NEAR(circle->m_Angle, c.angle, 1e-5);
        ExpectNear(circle->CalculatePosition(0.0), c.start, 2e-3f);
        EXPECT_FLOAT_EQ(speeds.vel, 50.0f);
        EXPECT_FLOAT_EQ(speeds.acc, 40.0f);
        EXPECT_FLOAT_EQ(speeds.smooth, 10.0f);
    }

    // Orientation and external axes: given in the frame, the orientation
    // turns with it; a move of an axis the robot lacks is refused.
    auto const withE3 = Read(
        R"(<Circular Nr="1" vel="50" acc="40" smooth="10" AbortCondition="false" useAngle="false" angle="0" Source="numerical" UserFrame="turned" p1x="0" p1y="-50" p1z="0" p2x="-100" p2y="-50" p2z="0" a="30" b="0" c="0" e1="4" e2="5" e3="6"/>)");
    // The number of joints is set after reading, so the refusal comes from planning. With two
    // external joints `e1` and `e2` are accepted and the 6 of `e3` is not; the next element gives
    // 0 for `e3` and passes.
    withE3->m_NrExternalJoints = 2;
    EXPECT_EQ(ErrorOf([&] {
                  TargetOf(*withE3, StateAt({100, 0, 0}));
              }),
              "no external axis E3: the command Nr 1 (line 1) moves it to 6");
    auto const oriented = Read(
        R"(<Circular Nr="1" vel="50" acc="40" smooth="10" AbortCondition="false" useAngle="false" angle="0" Source="numerical" UserFrame="turned" p1x="0" p1y="-50" p1z="0" p2x="-100" p2y="-50" p2z="0" a="30" b="0" c="0" e1="4" e2="5" e3="0"/>)");
    oriented->m_NrExternalJoints = 2;
    RobotState const target = TargetOf(*oriented, StateAt({100, 0, 0}));
    // The frame `turned` is rotated by 90 degrees about z, so 30 in the frame becomes 30 + 90 =
    // 120 in the base.
    EXPECT_NEAR(target.a, 120.0f, 1e-3f);
    // The expected matrix borrows the target's own translation, so this compares the rotation
    // alone and shows that it agrees with the angle in `a`.
    EXPECT_TRUE(target.posCartRobot.Equals(Matrix44::CreateRotation(120.0, 0.0, 0.0) *
                                               Matrix44::CreateTranslation(target.posCartRobot.GetTranslation()),
                                           1e-5f));
    EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 4.0f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[7], 5.0f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[8], 0.0f);
}

TEST_F(CommandCircularTest, RobotsThatCannotMoveInZOrientTheArcInTheirPlane) {
    // Without z and without orientation control: the points lie in z = 0 and
    // the orientation is the model's default.
    auto const flat = Read(Replaced(Arc({0, 100, 80}, {-100, 0, 80}), R"(a="0")", R"(a="30")"), true,
                           std::make_unique<CapabilityKinematic>(true, true, false, false));
    RobotState const target = TargetOf(*flat, StateAt({100, 0, 80}));
    ExpectNear(target.posCartRobot.GetTranslation(), {-100, 0, 0}, 2e-3f);
    // The start at z = 80 is brought into the plane too. If it kept its height, its distance to
    // (0, 0, 0) would be about 128 instead of 100 and the center would lie elsewhere.
    ExpectNear(flat->GetCircleParameters()->m_Center, {0, 0, 0}, 2e-3f);
    Matrix44 const expected = Matrix44::CreateRotation(-1.0, 1.0, -1.0);
    for (int r = 0; r < 3; ++r) {
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(target.posCartRobot(r, k), expected(r, k), 1e-5f);
        }
    }
}

TEST_F(CommandCircularTest, VariablesGiveHelperEndOrientationAndExternalAxes) {
    // The element asks for `Via` and the memory below is given `via`: names match without regard
    // to case.
    std::string const xml =
        R"(<Circular Nr="1" vel="50" acc="40" smooth="10" AbortCondition="false" useAngle="false" angle="0" Source="variable" VariableHelperName="Via" VariableEndName="goal"/>)";
    auto const command = Read(xml);
    // Undefined variables do not disturb reading; they are looked up when the arc is planned. The
    // same command therefore works further down, once both are set.
    EXPECT_EQ(ErrorOf([&] { TargetOf(*command, StateAt({100, 0, 0})); }), "CommandCircular: Variable is not defined");

    RobotState via = StateAt({0, 100, 0});
    RobotState goal = StateAt({-100, 0, 0}, {10, 20, 30});
    goal.posJointSetPoint[6] = 250.0f;
    memory.SetVariable(MemoryPosition("via", via, false), StoreContentType::JointsAndCartesian, true);
    EXPECT_EQ(ErrorOf([&] { TargetOf(*command, StateAt({100, 0, 0})); }), "CommandCircular: Variable is not defined");
    memory.SetVariable(MemoryPosition("goal", goal, false), StoreContentType::JointsAndCartesian, true);
    RobotState const target = TargetOf(*command, StateAt({100, 0, 0}));
    ExpectNear(target.posCartRobot.GetTranslation(), {-100, 0, 0}, 2e-3f);
    EXPECT_NEAR(target.a, 10.0f, 1e-3f);
    EXPECT_NEAR(target.b, 20.0f, 1e-3f);
    EXPECT_NEAR(target.c, 30.0f, 1e-3f);
    EXPECT_FLOAT_EQ(target.posJointSetPoint[6], 250.0f);
}

TEST_F(CommandCircularTest, ACircleThatCannotBeBuiltKeepsThePreviousOne) {
    auto const command = Read(Arc({0, 100, 0}, {-100, 0, 0}));
    TargetOf(*command, StateAt({100, 0, 0}));
    std::shared_ptr<CircleParameters> const first = command->GetCircleParameters();

    struct Case {
        Vector3 start;
        char const* error;
    };
    // From (100, 200, 0) the three points lie on one line; from the helper
    // point itself two of them coincide.
    for (Case const& c : {Case{{100, 200, 0}, "CommandCircular: Invalid definition of circle, points are in line"},
                          Case{{0, 100, 0}, "CommandCircular: Invalid definition of circle, points are in line"}}) {
        EXPECT_EQ(ErrorOf([&] { TargetOf(*command, StateAt(c.start)); }), c.error);
        // Pointers are compared: the command must still hold the very same object, so planning may
        // replace it only after the new circle has been built.
        EXPECT_EQ(command->GetCircleParameters(), first);
    }
    auto const unknown = Read(Arc({0, 100, 0}, {-100, 0, 0}, R"(UserFrame="nowhere")"));
    EXPECT_THROW(TargetOf(*unknown, StateAt({100, 0, 0})), UserFrameNotFoundException);
}

// Paused one radian into a half turn and resumed, the motion continues on the
// same circle to the same end, with the targets of the first planning.
TEST_F(CommandCircularTest, AResumedArcContinuesOnTheSameCircle) {
    auto const command = Read(Replaced(Arc({0, 100, 0}, {-100, 0, 0}), R"(e1="0")", R"(e1="3")"));
    command->Init();
    RobotState const firstTarget = TargetOf(*command, StateAt({100, 0, 0}));
    std::shared_ptr<CircleParameters> const circle = command->GetCircleParameters();
    circle->m_ReachedAngle = 1.0; // what the path element sampled last
    // Has to be taken before `RestoreStateForResume`, which moves the zero of the angle:
    // afterwards the same point is at 0.0 and 1.0 would be another one.
    Vector3 const stop = circle->CalculatePosition(1.0);

    command->StoreStateForResume();
    // The restore changes this same circle in place: of the half turn pi - 1, about 2.14 radians,
    // is left, and the offset of 1 records what has been run.
    command->RestoreStateForResume();
    EXPECT_NEAR(circle->m_Angle, Pi - 1.0, 1e-6);
    EXPECT_NEAR(circle->m_StartOffset, 1.0, 1e-12);
    ExpectNear(circle->CalculatePosition(0.0), stop, 1e-3f);

    // Changed numbers of the element do not matter to the resumed arc.
    command->m_ExternalAxes[0] = 77.0f;
    RobotState const resumed = TargetOf(*command, StateAt(stop));
    EXPECT_EQ(command->GetCircleParameters(), circle);
    ExpectNear(resumed.posCartRobot.GetTranslation(), firstTarget.posCartRobot.GetTranslation(), 2e-3f);
    EXPECT_TRUE(resumed.posCartRobot.Equals(firstTarget.posCartRobot, 2e-3f));
    // 3 from the first planning, not the 77 written into the command since.
    EXPECT_FLOAT_EQ(resumed.posJointSetPoint[6], 3.0f);
    // Planning uses the resume data up, so one restore serves one planning.
    EXPECT_FALSE(command->m_Resume);
    EXPECT_FALSE(command->m_ResumeCircle);

    // Without a pending resume the next planning builds a new circle from
    // where the robot is.
    TargetOf(*command, StateAt(stop));
    EXPECT_NE(command->GetCircleParameters(), circle);

    // Dropped resume data, or a fresh start of the program, build anew too.
    for (bool freshStart : {false, true}) {
        SCOPED_TRACE(freshStart ? "fresh start" : "cleared");
        // Holding the old circle keeps its memory in use, so a new one cannot come to lie at the
        // same address and pass for it.
        std::shared_ptr<CircleParameters> const before = command->GetCircleParameters();
        command->StoreStateForResume();
        command->RestoreStateForResume();
        if (freshStart) {
            command->Init();
        } else {
            command->ClearStateForResume();
        }
        TargetOf(*command, StateAt({100, 0, 0}));
        EXPECT_NE(command->GetCircleParameters(), before);
        EXPECT_NEAR(command->GetCircleParameters()->m_Angle, Pi, 1e-5);
    }
}

// An arc resumed with the arm off it (it stopped in the blend into the arc,
// coasted or was moved) starts where the arm stands and runs through the
// middle of what was left to the arc's end.
TEST_F(CommandCircularTest, AnArcResumedOffItStartsWhereTheArmStands) {
    auto const command = Read(Arc({0, 100, 0}, {-100, 0, 0}));
    command->Init();
    RobotState const firstTarget = TargetOf(*command, StateAt({100, 0, 0}));
    std::shared_ptr<CircleParameters> const circle = command->GetCircleParameters();
    circle->m_ReachedAngle = 1.0;
    command->StoreStateForResume();
    command->RestoreStateForResume();
    // Taken after the restore, so angles count from the stop: half of the remaining pi - 1 is
    // about 1.07 radians, or 2.07 from the original start.
    Vector3 const middle = circle->CalculatePosition(circle->m_Angle / 2.0);
    Vector3 const stands = circle->CalculatePosition(0.0) + Vector3(3.0f, -2.0f, 1.0f);

    RobotState const resumed = TargetOf(*command, StateAt(stands));
    std::shared_ptr<CircleParameters> const again = command->GetCircleParameters();
    ASSERT_NE(again, circle);
    ExpectNear(again->CalculatePosition(0.0), stands, 1e-3f);
    // The middle of what was left lies on the new arc.
    EXPECT_NEAR((middle - again->m_Center).Length(), again->m_Radius, 1e-2);
    // The distance alone would accept a point anywhere on a sphere; the product with the normal
    // must vanish for it to lie in the plane of the arc too.
    EXPECT_NEAR((middle - again->m_Center) * again->m_Normal, 0.0f, 1e-2f);
    ExpectNear(again->CalculatePosition(again->m_Angle), firstTarget.posCartRobot.GetTranslation(), 2e-3f);
    ExpectNear(resumed.posCartRobot.GetTranslation(), firstTarget.posCartRobot.GetTranslation(), 2e-3f);
}

TEST_F(CommandCircularTest, AbortConditionEndsTheArcAtTheFirstSuccessor) {
    memory.SetVariableSingle("stop", 0.0, true, false);
    auto const command =
        Read(Replaced(Arc({0, 100, 0}, {-100, 0, 0}), R"(AbortCondition="false")", R"(AbortCondition="stop = 1")"));
    ASSERT_TRUE(command->m_Valid);
    command->m_Successor[0] = 5;
    RobotState state;
    // The condition is evaluated anew at each call, so -1 here turns into the successor as soon as
    // the variable changes, without reading or planning again.
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), -1);
    memory.SetVariableSingle("stop", 1.0, true, false);
    EXPECT_EQ(command->EvaluateAbortCondition(4, &state), 5);
}

} // namespace
} // namespace Tarvik::Programs
