/*
 * Drives a Joystick with raw button and axis events and checks which robot calls and jog values
 * come out. The fixture loads a pad type from a small XML text, hands over a fake robot and marks
 * the pad connected. An event by itself does not reach the robot: the pad acts when its jog values
 * are fetched, so a press has to be followed by an evaluation, and the release needs one too
 * before the next press counts. The fake logs its calls as text, in order, and the tests compare
 * that log.
 */
#include "peripherals/Joystick.h"
#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <tinyxml2.h>

#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace Tarvik {
namespace {

using namespace PkgJoystick;

// Records what the gamepad asks of the robot.
class FakeRobot : public GamepadRobot {
public:
    float GetOverride() override { return override_; }
    void SetOverride(float percent) override {
        override_ = percent;
        // The value is not part of the log entry; tests read it from override_.
        calls.push_back("SetOverride");
    }
    // A channel that was not written before reads as off, because the map inserts false for a new
    // key.
    bool GetDOut(int channel) override { return outputs[channel]; }
    void SetManualDOut(int channel, bool on) override {
        outputs[channel] = on;
        calls.push_back("DOut " + std::to_string(channel) + "=" + std::to_string(on));
    }
    void Reset() override { calls.push_back("Reset"); }
    void EnableMotors(bool enable) override { calls.push_back(enable ? "Enable" : "Disable"); }
    bool HasPlatform() override { return platform; }
    bool IsProgramRunning() override { return programRunning; }
    // Starting and stopping are only logged. The running flags stay as the test set them, so one
    // test can step through the combinations by hand.
    void StartProgram() override { calls.push_back("StartProgram"); }
    void StopProgram() override { calls.push_back("StopProgram"); }
    bool IsMissionRunning() override { return missionRunning; }
    void StartMission() override { calls.push_back("StartMission"); }
    void StopMission() override { calls.push_back("StopMission"); }
    void ToggleMotionMode() override { calls.push_back("ToggleMotionMode"); }
    void SetMotionMode(int mode) override {
        motionMode = mode;
        calls.push_back("Mode " + std::to_string(mode));
    }
    int GetMotionMode() override { return motionMode; }
    bool IsSimulation() override { return simulation; }

    float override_{100.0f};
    std::map<int, bool> outputs;
    bool platform{false};
    bool programRunning{false};
    bool missionRunning{false};
    bool simulation{true};
    int motionMode{0};
    std::vector<std::string> calls;
};

class JoystickMapping : public ::testing::Test {
protected:
    // May be called again within a test: it configures the same joystick, so state from the
    // earlier call can carry over. The ASSERT macros leave just this helper, not the calling test.
    // A robot property that matters during setup has to be set before this call, because Init
    // receives the robot here.
    void Configure(std::string const& type, std::string const& extra = "") {
        std::string const xml = "<JoypadCore><Config Type=\"" + type + "\" " + extra + "/></JoypadCore>";
        ASSERT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        ASSERT_TRUE(joystick.FromXml(document.RootElement()));
        joystick.Init(robot);
        joystick.connected = true; // as if the device were open; no reader runs
    }
    void Button(int number, bool pressed) { joystick.HandleButtonEvent(uint8_t(number), pressed, 0, false); }
    void Axis(int number, int16_t value) { joystick.HandleAxisEvent(uint8_t(number), value, 0, false); }
    // Fetching the jog values is also what makes the pad act on its buttons, so tests call this
    // even when they ignore the result.
    std::vector<float> Jog() {
        std::vector<float> values;
        for (int i = 0; i < 9; ++i) {
            values.push_back(joystick.GetJogValues(i));
        }
        return values;
    }
    // Presses and releases a physical button, evaluating in between.
    void Tap(int number) {
        Button(number, true);
        Jog();
        Button(number, false);
        // Lets the pad see the release; without this evaluation a following Tap would look like
        // one long press.
        Jog();
    }

    tinyxml2::XMLDocument document;
    Joystick joystick{0};
    // The test keeps a share of the robot that the joystick is given, so it can change the robot's
    // state between evaluations.
    std::shared_ptr<FakeRobot> robot = std::make_shared<FakeRobot>();
};

// The step size depends on the direction at the edges of the ladder. Going up it is 1 below 10, 5
// from 10 and 10 from 20; going down, 20 drops by 10, while 15 and 10 drop by 5 and 5 drops by 1.
// Down and up are therefore not inverse: 20 goes down to 10, but 10 goes up to 15. At 0 and 100
// the value stays put.
TEST_F(JoystickMapping, OverrideStepsFollowTheirLadder) {
    Configure("CSL-Wired"); // override down on button 4, up on button 5
    struct Case {
        float from;
        int button;
        float to;
    };
    for (Case const c : {Case{15, 4, 10}, Case{10, 4, 5}, Case{5, 4, 4}, Case{0, 4, 0}, Case{100, 4, 90},
                         Case{20, 4, 10}, Case{100, 5, 100}, Case{9, 5, 10}, Case{10, 5, 15}, Case{15, 5, 20},
                         Case{20, 5, 30}, Case{0, 5, 1}}) {
        SCOPED_TRACE(testing::Message() << c.from << " button " << c.button);
        robot->override_ = c.from;
        robot->calls.clear();
        Tap(c.button);
        EXPECT_FLOAT_EQ(robot->override_, c.to);
        EXPECT_EQ(robot->calls, std::vector<std::string>{"SetOverride"}); // set even when unchanged
    }
}

TEST_F(JoystickMapping, AHeldButtonActsOnceAndTheNextPressActsAgain) {
    Configure("CSL-Wired");
    robot->override_ = 50;
    Button(4, true);
    Jog();
    Jog();
    Jog();
    // Three evaluations of one press take a single step, 50 to 40; acting on each of them would
    // have given 20.
    EXPECT_FLOAT_EQ(robot->override_, 40);
    Button(4, false);
    Jog();
    Button(4, true);
    Jog();
    EXPECT_FLOAT_EQ(robot->override_, 30);
}

TEST_F(JoystickMapping, DeadZoneKeepsFullDeflectionAtOneHundred) {
    // What remains outside the dead zone is stretched back to the full range: a raw 50.0 % gives
    // (50.0 - 5) / (100 - 5) * 100 = 47.37. The raw 3.05 % on the next line lies inside the zone
    // and gives exactly 0.
    EXPECT_NEAR(Joystick::ApplyBias(16384 / 32767.0 * 100.0, 5.0), 47.37, 0.01);
    EXPECT_EQ(Joystick::ApplyBias(1000 / 32767.0 * 100.0, 5.0), 0.0);
    EXPECT_DOUBLE_EQ(Joystick::ApplyBias(100.0, 5.0), 100.0);
    EXPECT_DOUBLE_EQ(Joystick::ApplyBias(-100.0, 5.0), -100.0);
}

TEST_F(JoystickMapping, ADeadZoneOutsideZeroToOneHundredIsRefused) {
    // A dead zone of 100 % or more, a negative one or one that is not a
    // number would give jog values that are not numbers, or jog sticks at rest.
    struct Case {
        char const* bias;
        double kept;
    };
    // The refused texts come first, before any accepted value has been set on this shared
    // joystick, so the expected 5.0 does not depend on what an earlier case left behind.
    for (Case const& c : {Case{"100", 5.0}, Case{"250", 5.0}, Case{"-5", 5.0}, Case{"nan", 5.0}, Case{"inf", 5.0},
                          Case{"99.5", 99.5}, Case{"0", 0.0}, Case{"12.5", 12.5}}) {
        SCOPED_TRACE(c.bias);
        // Created anew for each case and before Configure, so that the message is looked for in
        // this case's log alone.
        Tarvik::Test::LogCapture log;
        Configure("CSL-Wired", std::string("BiasPercent=\"") + c.bias + "\"");
        EXPECT_DOUBLE_EQ(joystick.BiasPercent, c.kept);
        // A kept value of 5.0 doubles as the mark of a refused case, so an accepted case in this
        // table must not use 5.0 itself.
        EXPECT_EQ(log.Contains(Logging::LogLevel::ERROR, std::string("Joystick: BiasPercent ") + c.bias +
                                                             " is not a dead zone from 0 to below 100 %, keeping 5.0%"),
                  c.kept == 5.0);
        Axis(1, 0); // sticks at rest
        // About half deflection, 50 %. It lies inside the 99.5 % dead zone but outside the 0 % and
        // 12.5 % ones, so the checks cover both sides.
        Axis(0, 16383);
        for (float value : Jog()) {
            EXPECT_TRUE(std::isfinite(value));
            EXPECT_LE(std::fabs(value), 100.0f);
        }
        Axis(0, 0);
        for (float value : Jog()) {
            EXPECT_EQ(value, 0.0f) << "a stick at rest does not jog";
        }
    }
}

TEST_F(JoystickMapping, JogTableFollowsMotionModeAndShift) {
    // CSL-Wired: logical axes 0..3 read physical axes 1, 0, 3, 2; logical 0 and 2 are negated.
    Configure("CSL-Wired", "BiasPercent=\"0\"");
    Axis(1, 32767);  // a0 = -100
    Axis(0, 16383);  // a1 = ~50
    Axis(3, -32767); // a2 = +100
    Axis(2, 6553);   // a3 = ~20
    // The sticks get clearly different values, so a swapped axis or a wrong sign shows up in the
    // result. In mode 0 without shift, for example, the first three jog values are about -50, -100
    // and 100.
    float const a0 = -100, a1 = 16383 / 32767.f * 100, a2 = 100, a3 = 6553 / 32767.f * 100;
    struct Case {
        int mode;
        bool shift;
        std::vector<float> jog;
    };
    // Shift moves the jog from values 0 to 2 to values 3 to 5 in mode 0. Mode 3 gives the same
    // result with and without shift, and the unknown mode 7 gives zeros instead of keeping the
    // last jog.
    for (Case const& c : {Case{0, false, {-a1, a0, a2, 0, 0, 0, 0, 0, 0}}, Case{0, true, {0, 0, 0, a1, a2, a3, 0, 0, 0}},
                          Case{1, false, {a0, a1, a2, 0, 0, 0, 0, 0, 0}}, Case{2, true, {0, 0, 0, a0, a3, a2, 0, 0, 0}},
                          Case{3, false, {a0, -a1, -a3, 0, 0, 0, 0, 0, 0}}, Case{3, true, {a0, -a1, -a3, 0, 0, 0, 0, 0, 0}},
                          Case{7, false, {0, 0, 0, 0, 0, 0, 0, 0, 0}}}) {
        SCOPED_TRACE(testing::Message() << "mode " << c.mode << " shift " << c.shift);
        robot->motionMode = c.mode;
        // Shift works as a level, not an edge: it is set to the state each case needs, which also
        // releases it again after a shifted case.
        Button(7, c.shift); // CSL-Wired shift
        std::vector<float> const jog = Jog();
        for (int i = 0; i < 9; ++i) {
            EXPECT_NEAR(jog[i], c.jog[i], 1e-3) << "jog " << i;
        }
    }
}

TEST_F(JoystickMapping, ANotConnectedPadGivesZeroAndEvaluatesNothing) {
    Configure("CSL-Wired");
    Axis(1, 32767);
    Button(4, true);
    // Disconnecting after the stick and button events leaves input pending, which shows that the
    // connection is checked before that input is used.
    joystick.connected = false;
    for (float value : Jog()) {
        EXPECT_EQ(value, 0.0f);
    }
    EXPECT_TRUE(robot->calls.empty());
}

TEST_F(JoystickMapping, EachPadTypeMapsItsButtons) {
    // For each type: which physical input (button b or axis a, value) acts how.
    struct Case {
        std::string type;
        bool axis;
        int number;
        // For a button, any nonzero value means pressed. For an axis it is the raw deflection,
        // whose sign can select the action.
        int16_t value;
        std::string call;
    };
    std::vector<Case> const cases = {
        {"CSL-Wired", false, 6, 1, "ToggleMotionMode"},
        {"CSL-Wireless", false, 2, 1, "Mode 0"},
        {"CSL-Wireless", false, 1, 1, "Mode 1"},
        {"CSL-Wireless", false, 3, 1, "Mode 3"},
        {"CSL-Wireless", true, 6, -30000, "Reset"},
        {"CSL-Wireless", true, 7, 30000, "StartProgram"},
        {"Logitech-F710", false, 3, 1, "Mode 0"},
        {"Logitech-F710", false, 2, 1, "Mode 3"},
        {"Logitech-F710", true, 2, 30000, "DOut 20=1"},
        {"8BitDo", false, 0, 1, "Mode 0"},
        {"8BitDo", false, 4, 1, "Mode 2"},
        {"8BitDo", false, 6, 1, "SetOverride"},
        {"8BitDo", true, 4, 30000, "DOut 20=1"},
        {"8BitDo", true, 6, -30000, "Reset"},
        {"Tamsk", false, 0, 1, "DOut 20=1"},
        {"Tamsk", false, 1, 1, "DOut 22=1"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.type + (c.axis ? " axis " : " button ") + std::to_string(c.number));
        // A new pad and robot for each case keep mappings, button edges and output states from
        // leaking into the next one.
        Joystick pad{0};
        tinyxml2::XMLDocument doc;
        std::string const xml = "<JoypadCore><Config Type=\"" + c.type + "\"/></JoypadCore>";
        ASSERT_EQ(doc.Parse(xml.c_str()), tinyxml2::XML_SUCCESS);
        pad.FromXml(doc.RootElement());
        EXPECT_TRUE(pad.enabled);
        auto fake = std::make_shared<FakeRobot>();
        pad.Init(fake);
        pad.connected = true;
        pad.GetJogValues(0); // settle edges of the resting state
        fake->calls.clear();
        if (c.axis) {
            pad.HandleAxisEvent(uint8_t(c.number), c.value, 0, false);
        } else {
            pad.HandleButtonEvent(uint8_t(c.number), c.value != 0, 0, false);
        }
        pad.GetJogValues(0);
        ASSERT_FALSE(fake->calls.empty());
        // One press may cause several calls, such as a gripper output and its inverse, so only the
        // first is compared.
        EXPECT_EQ(fake->calls.front(), c.call);
    }
}

TEST_F(JoystickMapping, GripperTogglesItsOutputAndTheInverse) {
    Configure("Tamsk"); // gripper on button 0
    robot->outputs[20] = false;
    Tap(0);
    // The new state is the opposite of what the robot reports for output 20, and output 21 is then
    // written with the inverse of that.
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 20=1", "DOut 21=0"}));
    robot->calls.clear();
    Tap(0);
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 20=0", "DOut 21=1"}));

    // Negative channels drop their writes. Output 20 is off again after the second tap above, so
    // the next tap is expected to switch it on, this time without a write to 21.
    Configure("Tamsk", "DOutChannelInv=\"-1\" DOutChannel2=\"-1\"");
    robot->calls.clear();
    Tap(0);
    Tap(1); // second output switched off by its negative channel
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 20=1"}));
}

TEST_F(JoystickMapping, ConveyorButtonsNeedBothOutputsAndSwitchEachOtherOff) {
    Configure("8BitDo"); // conveyor forward on button 2, backward on button 5
    Tap(2);
    // No conveyor outputs have been set yet, so the button has no effect.
    EXPECT_TRUE(robot->calls.empty());
    joystick.SetConveyourDouts(30, 31);
    Tap(2);
    // The opposite direction is switched off before the own one is switched on, so the two outputs
    // are not on together during a change of direction.
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 31=0", "DOut 30=1"}));
    robot->calls.clear();
    Tap(5);
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 30=0", "DOut 31=1"}));
    robot->calls.clear();
    Tap(5);
    // The backward output is already on from the previous tap, so the same button now stops the
    // conveyor with a single write.
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 31=0"}));
}

TEST_F(JoystickMapping, StartStopActsOnProgramOrMission) {
    Configure("CSL-Wireless"); // start/stop on axis 7 in simulation
    struct Case {
        bool platform, programRunning, missionRunning;
        std::string call;
    };
    // The platform flag selects mission or program, and the running flag of the selected one
    // decides between start and stop. The other flag has the opposite value in each case, so
    // reading the wrong one would give the wrong call.
    for (Case const& c : {Case{false, false, true, "StartProgram"}, Case{false, true, false, "StopProgram"},
                          Case{true, true, false, "StartMission"}, Case{true, false, true, "StopMission"}}) {
        SCOPED_TRACE(c.call);
        robot->platform = c.platform;
        robot->programRunning = c.programRunning;
        robot->missionRunning = c.missionRunning;
        robot->calls.clear();
        Axis(7, 30000);
        Jog();
        // Returning the axis to rest and evaluating ends the press, so the next case produces a
        // new edge.
        Axis(7, 0);
        Jog();
        EXPECT_EQ(robot->calls, std::vector<std::string>{c.call});
    }
}

TEST_F(JoystickMapping, WirelessPadOnARealRobotUsesPlainButtonsForResetAndStart) {
    // Set before Configure, so the robot already reports that it is real when Init receives it.
    robot->simulation = false;
    Configure("CSL-Wireless");
    Axis(6, -30000); // no longer reset
    Jog();
    EXPECT_TRUE(robot->calls.empty());
    Tap(15);
    Tap(14);
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"Reset", "Enable", "StartProgram"}));
}

TEST_F(JoystickMapping, WiredPadReadsButtonZeroOnlyForConveyorBackward) {
    Configure("CSL-Wired");
    joystick.SetConveyourDouts(30, 31);
    Tap(0);
    // Conveyor backward takes the edge of button 0; start/stop never acts from this pad.
    EXPECT_EQ(robot->calls, (std::vector<std::string>{"DOut 30=0", "DOut 31=1"}));
}

TEST_F(JoystickMapping, CustomAndUnknownTypesLeaveThePadDisabledOrUnchanged) {
    Configure("Custom");
    EXPECT_FALSE(joystick.enabled);
    Configure("Tamsk");
    EXPECT_TRUE(joystick.enabled);
    // The order matters: the unknown type is loaded onto a pad that already has the Tamsk mapping,
    // so there is something to preserve. Configure also asserts that FromXml still returns true
    // for it.
    Configure("NoSuchPad");
    EXPECT_TRUE(joystick.enabled); // neither mapping nor enabled changes
    robot->calls.clear();
    Tap(0);
    EXPECT_EQ(robot->calls.front(), "DOut 20=1"); // still the Tamsk mapping
}

TEST_F(JoystickMapping, PlatformModePushingAxisOneGivesNegativeLateralJog) {
    Configure("CSL-Wired", "BiasPercent=\"0\"");
    robot->motionMode = 3;
    Axis(0, 32767); // logical axis 1 on the wired pad
    std::vector<float> const jog = Jog();
    // The full push reads as +100 on logical axis 1, and mode 3 negates that axis for jog value 1.
    EXPECT_FLOAT_EQ(jog[1], -100.0f);
}

} // namespace
} // namespace Tarvik
