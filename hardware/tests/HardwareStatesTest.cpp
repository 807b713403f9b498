/*
 * Checks the hardware status classes of three families (CANV2 flag words, CANopen drive reports
 * and Fairino controller reports) through the interface they share. Small builder functions turn
 * raw inputs into shared const states, tables pair each state with its expected answers, and
 * ExpectCase runs the same checks on a row and on its clone. Later tests cover what takes two
 * states: merging, equality and converting construction, each of which depends on whether both
 * belong to one family. Since the built states are const, a test that merges works on a clone or a
 * copy. The tables fix exact codes and texts, so a change to a flag bit, a text or the order of
 * texts shows up here.
 */
#include "hardware/HardwareStateCANV2.h"
#include "hardware/HardwareStateCANopenLegacy.h"
#include "hardware/HardwareStateFairino.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

namespace Tarvik::Hardware::Status {
namespace {

using Ptr = std::shared_ptr<IHardwareState const>;

// What every reader of a state asks of it.
struct Expected {
    char const* shortText;
    char const* longText;
    // The rows fill these four flags by position. Swapping two of them still compiles, so keep the
    // order enabled, error, moduleDead, busDead when adding a row.
    bool enabled;
    bool error;
    bool moduleDead;
    bool busDead;
    // The status in the CANV2 flag layout, which states of each family can be asked for. It is
    // often not the state's own code: a CANopen drive with a position lag has code 0x110 but
    // common word 0x10.
    uint32_t common; // GetStatusCodeCANV2
};

struct Case {
    std::string name;
    Ptr state;
    // The code in the family's own bit layout, so equal numbers in different families need not
    // mean the same: 0x10 is a position lag in CANV2 and "operation enabled" in CANopen.
    uint64_t code; // GetStatusCode
    Expected expected;
};

// Uses the non-fatal EXPECT macros, so one wrong answer does not hide the others of the same row.
void ExpectCase(Case const& c) {
    // All rows fail at the same source lines, so the trace with the row's name is what tells which
    // one broke.
    SCOPED_TRACE(c.name);
    IHardwareState const& s = *c.state;
    EXPECT_EQ(s.GetStatusCode(), c.code);
    EXPECT_EQ(s.ToShortString(), c.expected.shortText);
    EXPECT_EQ(s.ToLongString(), c.expected.longText);
    EXPECT_EQ(s.IsEnabled(), c.expected.enabled);
    EXPECT_EQ(s.IsError(), c.expected.error);
    EXPECT_EQ(s.IsModuleDead(), c.expected.moduleDead);
    EXPECT_EQ(s.IsBusDead(), c.expected.busDead);
    EXPECT_EQ(s.GetStatusCodeCANV2(), c.expected.common);
    // A clone is its own object of the same class and answers the same.
    std::unique_ptr<IHardwareState> const clone = s.Clone();
    EXPECT_NE(clone.get(), &s);
    // typeid looks through the reference to the dynamic class. A derived class that inherited
    // Clone from its base would return a base object and fail here, even though flags and texts
    // still matched.
    EXPECT_EQ(typeid(*clone), typeid(s));
    EXPECT_TRUE(*clone == s);
    EXPECT_EQ(clone->GetStatusCode(), c.code);
    EXPECT_EQ(clone->ToLongString(), c.expected.longText);
}

Ptr V2(uint32_t flags) { return std::make_shared<HardwareStateCANV2 const>(flags); }
Ptr Sim(uint32_t flags) { return std::make_shared<HardwareStateSimulation const>(flags); }
// The defaults describe a reachable drive with an empty error register. With alive false the other
// inputs stop counting: statusword 0x0627 with register 0xFF gives just B(28), the dead bus.
Ptr Drive(int32_t profile, uint16_t statusword, uint8_t errorRegister = 0, bool alive = true) {
    return std::make_shared<HardwareStateCANopenLegacy const>(profile, statusword, errorRegister, alive);
}
// Builds the drive state backwards from a common flag word. Flags 0 with alive true give 0x10,
// operation enabled, while alive false gives B(28) even though no flag is set.
Ptr FromCommon(uint32_t flags, bool alive) { return std::make_shared<HardwareStateCANopenLegacy const>(flags, alive); }

// Profiles as the CANopen drives number them.
constexpr int32_t None = 0, Position = 1, IPO = 2, CSP = 3, Homing = 6, HomingSetToZero = 7;

// The controller's report, built up from "connected, enabled, no error".
struct Cobot {
    // The defaults yield code 0, so the flags in a Fairino row come from the setters that row
    // calls. The setters return a reference to the object itself, which lets a row chain them on a
    // temporary. That temporary ends with the full expression, so pass the chain straight to Fr
    // and do not keep the reference.
    bool connected = true;
    bool connecting = false;
    bool robotEnabled = true;
    bool servoEnabled = true;
    uint8_t mode = 0;
    int32_t main = 0;
    int32_t sub = 0;
    int32_t servo = 0;
    int32_t ext = 0;

    Cobot& Disconnected() {
        connected = false;
        return *this;
    }
    Cobot& Connecting() {
        connecting = true;
        return *this;
    }
    Cobot& RobotOff() {
        robotEnabled = false;
        return *this;
    }
    Cobot& ServoOff() {
        servoEnabled = false;
        return *this;
    }
    // Mode 4 is the value these tests use for a robot being guided by hand; it sets B(4).
    Cobot& Mode(uint8_t m) {
        mode = m;
        return *this;
    }
    // Sets both codes together. Leaving out the sub code resets it to 0, so Main(9) is reported as
    // 9.0.
    Cobot& Main(int32_t m, int32_t s = 0) {
        main = m;
        sub = s;
        return *this;
    }
    Cobot& Servo(int32_t code) {
        servo = code;
        return *this;
    }
    Cobot& Ext(int32_t code) {
        ext = code;
        return *this;
    }
};

// Returns the concrete type instead of Ptr so that tests can call Fairino-only methods such as
// IsDragged and GetMainErrorCode. The literal 0 between the sub and the servo code is the one
// constructor argument that Cobot does not vary. The neighbouring integer arguments convert into
// each other silently, so their order matters.
std::shared_ptr<HardwareStateFairino const> Fr(Cobot const& c) {
    return std::make_shared<HardwareStateFairino const>(c.connected, c.connecting, c.robotEnabled, c.servoEnabled,
                                                        c.mode, c.main, c.sub, 0, c.servo, c.ext);
}

// The unsigned 1 keeps the shift well defined for n from 0 to 31; a larger n would be undefined.
// Used for the CANopen and Fairino codes, whose flags are easier to follow by bit number.
constexpr uint32_t B(int n) { return 1u << n; }

// Here the status code and the common word are the same number. Texts are joined in rising bit
// order: 0x204 is 0x4 plus 0x200 and reads MNE_DEAD. Not being enabled is not an error by itself,
// as 0x1004 and 0x1000 show, but adding the dead module bit 0x200 makes it one. The rows for the
// simulation and Vantrel classes check that they answer from the same flags.
TEST(HardwareStateCANV2, FlagsGiveTextsAndAnswers) {
    std::vector<Case> const cases = {
        {"none", V2(0), 0, {"NoError", "no error", true, false, false, false, 0}},
        {"temp+estop", V2(0x3), 0x3, {"TEMP_ESTOP", "temp - estop / low supply", false, true, false, false, 0x3}},
        {"mne+dead",
         V2(0x204),
         0x204,
         {"MNE_DEAD", "motor not enabled - module dead", false, true, true, false, 0x204}},
        {"mne+notready",
         V2(0x1004),
         0x1004,
         {"MNE_NOTREADY", "motor not enabled - not ready", false, false, false, false, 0x1004}},
        {"notready", V2(0x1000), 0x1000, {"NOTREADY", "not ready", false, false, false, false, 0x1000}},
        {"bus", V2(0x100), 0x100, {"BUS", "bus dead", false, true, false, true, 0x100}},
        {"every named flag",
         V2(0x13FF),
         0x13FF,
         {"TEMP_ESTOP_MNE_COM_LAG_ENC_OC_DRV_BUS_DEAD_NOTREADY",
          "temp - estop / low supply - motor not enabled - comm watch dog - position lag - encoder error - over "
          "current "
          "- driver/svm - bus dead - module dead - not ready",
          false, true, true, true, 0x13FF}},
        // Bits without meaning have no text but still keep the module from
        // counting as enabled.
        {"unnamed bits", V2(0x2C00), 0x2C00, {"NoError", "no error", false, true, false, false, 0x2C00}},
        {"simulation dead", Sim(0x200), 0x200, {"DEAD", "module dead", false, true, true, false, 0x200}},
        {"vantrel lag",
         std::make_shared<HardwareStateVantrel const>(0x10),
         0x10,
         {"LAG", "position lag", false, true, false, false, 0x10}},
    };
    for (Case const& c : cases) {
        ExpectCase(c);
    }
    // Ready and enabled are separate questions. Bit 0x1000 takes readiness away, whereas 0x4,
    // motor not enabled, leaves the module ready.
    EXPECT_FALSE(HardwareStateCANV2(0x1000).IsReady());
    EXPECT_TRUE(HardwareStateCANV2(0x4).IsReady());
}

// The drive state comes from the low bits of the statusword and lands in bits 0 to 7 of the code:
// 0x0627 holds the pattern 0x27 and gives B(4). Bit 13 of the statusword adds the lag flag B(8)
// for Position and CSP but not for IPO. Error register bits move up by 16, so 0x3F becomes
// 0x3F0000, with bit 6 dropped. B(28) is a dead bus, B(29) a dead module and B(30) "not enabled".
TEST(HardwareStateCANopenLegacy, DriveReportsGiveCodeTextsAndAnswers) {
    // Statusword 0 counts as a dead module, so the "not ready to switch on" row needs 0x0100,
    // which has the same zero state bits without being 0. Homing and profile None add B(30) while
    // IsEnabled stays true, so the common word carries 0x4 for an enabled drive. Code 0 means that
    // no state pattern matched, and unlike in the other two families it is not enabled. Common
    // word 0xFF comes back as 0xDF, because the encoder bit 0x20 has no counterpart in the drive's
    // code.
    std::vector<Case> const cases = {
        {"position enabled",
         Drive(Position, 0x0627),
         0x10,
         {"OperationEnabled", "operation enabled", true, false, false, false, 0}},
        // A following error still leaves the drive enabled (low byte 0x10).
        {"position lag",
         Drive(Position, 0x2627),
         0x110,
         {"OperationEnabled_LAG", "operation enabled - position lag", true, true, false, false, 0x10}},
        {"csp lag",
         Drive(CSP, 0x2627),
         0x110,
         {"OperationEnabled_LAG", "operation enabled - position lag", true, true, false, false, 0x10}},
        {"ipo ignores lag",
         Drive(IPO, 0x2627),
         0x10,
         {"OperationEnabled", "operation enabled", true, false, false, false, 0}},
        {"homing",
         Drive(Homing, 0x0627),
         B(30) | 0x10,
         {"OperationEnabled_NotEnabled", "operation enabled - not enabled", true, true, false, false, 0x4}},
        {"no profile",
         Drive(None, 0x0627),
         B(30) | 0x10,
         {"OperationEnabled_NotEnabled", "operation enabled - not enabled", true, true, false, false, 0x4}},
        {"statusword 0", Drive(Position, 0), B(29), {"DEAD", "module dead", false, true, true, false, 0x200}},
        {"statusword 0 set-to-zero",
         Drive(HomingSetToZero, 0),
         B(29) | B(30),
         {"DEAD_NotEnabled", "module dead - not enabled", false, true, true, false, 0x204}},
        {"not alive",
         Drive(Position, 0x0627, 0xFF, false),
         B(28),
         {"BUS", "bus dead", false, true, false, true, 0x100}},
        {"register bit 6 ignored",
         Drive(Position, 0x0627, 0x40),
         0x10,
         {"OperationEnabled", "operation enabled", true, false, false, false, 0}},
        {"register bit 7",
         Drive(Position, 0x0627, 0x80),
         B(23) | 0x10,
         {"OperationEnabled_MFG", "operation enabled - manufacturer specific", true, true, false, false, 0x80}},
        {"register bits 0 to 5",
         Drive(Position, 0x0627, 0x3F),
         0x3F0010,
         {"OperationEnabled_GEN_CURRENT_VOLTAGE_TEMP_COM_PROFILE",
          "operation enabled - general error - current - voltage - temperature - communication - profile specific",
          true, true, false, false, 0xCB}},
        {"not ready to switch on",
         Drive(Position, 0x0100),
         B(0),
         {"NotReadyToSwitchOn", "not ready to switch on", false, true, false, false, 0x4}},
        {"switch on disabled",
         Drive(Position, 0x0040),
         B(1),
         {"SwitchOnDisabled", "switch on disabled", false, true, false, false, 0x4}},
        {"ready to switch on",
         Drive(Position, 0x0021),
         B(2),
         {"ReadyToSwitchOn", "ready to switch on", false, true, false, false, 0x4}},
        {"switched on", Drive(Position, 0x0023), B(3), {"SwitchedOn", "switched on", false, true, false, false, 0x4}},
        {"quick stop",
         Drive(Position, 0x0007),
         B(5),
         {"QuickStopActive", "quick stop active", false, true, false, false, 0x4}},
        {"fault reaction",
         Drive(Position, 0x000F),
         B(6),
         {"FaultReactionActive", "fault reaction active", false, true, false, false, 0x4}},
        {"fault", Drive(Position, 0x0008), B(7), {"Fault", "fault", false, true, false, false, 0x4}},
        {"no state matches", Drive(Position, 0x0048), 0, {"NoError", "no error", false, false, false, false, 0}},
        // The reverse direction, from the common flag word.
        {"common 0 alive",
         FromCommon(0, true),
         0x10,
         {"OperationEnabled", "operation enabled", true, false, false, false, 0}},
        {"common 0 dead bus", FromCommon(0, false), B(28), {"BUS", "bus dead", false, true, false, true, 0x100}},
        {"common module dead",
         FromCommon(0x200, true),
         B(29),
         {"DEAD", "module dead", false, true, true, false, 0x200}},
        {"common low byte",
         FromCommon(0xFF, true),
         B(8) | B(16) | B(17) | B(18) | B(19) | B(20) | B(30),
         {"LAG_GEN_CURRENT_VOLTAGE_TEMP_COM_NotEnabled",
          "position lag - general error - current - voltage - temperature - communication - not enabled", false, true,
          false, false, 0xDF}},
        {"common bus dead", FromCommon(0x100, true), B(28), {"BUS", "bus dead", false, true, false, true, 0x100}},
    };
    for (Case const& c : cases) {
        ExpectCase(c);
    }
}

// Main error classes 1 to 13 map to bit class + 12, for example class 7 to B(19), and other
// non-zero classes share B(26), negative ones included. Some pairs have a meaning of their own and
// replace the class bit: 1.18 gives just the joint limit B(10), and 5.1 gives B(8) and B(9) for
// emergency stop and restart. Others add to it: 12.4 keeps B(5) and B(24) and adds B(10). B(5) is
// what puts the FRERR text with both numbers into the strings.
TEST(HardwareStateFairino, ControllerStatesGiveFlagsTextsAndAnswers) {
    // IsError does not simply follow the presence of flags. Classes 3 and 4, 10.2, the singularity
    // 10.0, 13.1 and a servo that is merely not enabled all report no error, though 13.1 still has
    // its text. The common word is coarser still: 7.0 is an error but gives 0 there, while a
    // required restart gives 0x80 and an emergency stop adds 0x2. A lost connection suppresses the
    // other texts, yet their bits stay in the code.
    std::vector<Case> const cases = {
        {"default",
         std::make_shared<HardwareStateFairino const>(),
         0,
         {"NoError", "No Error", true, false, false, false, 0}},
        {"all fine", Fr(Cobot()), 0, {"NoError", "No Error", true, false, false, false, 0}},
        // Hand guiding counts as an error but keeps the robot enabled.
        {"dragged", Fr(Cobot().Mode(4)), B(4), {"Dragged", "Dragged", true, true, false, false, 0}},
        {"not connected hides the rest",
         Fr(Cobot().Disconnected().Connecting().RobotOff().Main(5, 2)),
         B(0) | B(1) | B(2) | B(5) | B(17),
         {"NotConnected", "Not Connected", false, true, false, true, 0x104}},
        {"servo not enabled",
         Fr(Cobot().ServoOff()),
         B(3),
         {"SNE", "Servo Not Enabled", false, false, false, false, 0x4}},
        {"robot not enabled hides servo",
         Fr(Cobot().Connecting().RobotOff().ServoOff()),
         B(1) | B(2) | B(3),
         {"CONNECTING_RNE", "Is Connecting, Robot Not Enabled", false, true, false, false, 0x4}},
        {"restart, not referenced",
         Fr(Cobot().Main(1, 82)),
         B(9) | B(27),
         {"RESTART", "Restart Required", true, true, false, false, 0x80}},
        {"joint limit", Fr(Cobot().Main(1, 18)), B(10), {"JOINTLIMIT", "Joint Limit", true, true, false, false, 0}},
        {"connection lost",
         Fr(Cobot().Main(1, 149)),
         B(0),
         {"NotConnected", "Not Connected", false, true, false, true, 0x104}},
        {"class 1", Fr(Cobot().Main(1, 3)), B(5) | B(13), {"FRERR1.3", "Main Error 1.3", true, true, false, false, 0}},
        {"class 2",
         Fr(Cobot().Main(2, 3)),
         B(14) | B(9),
         {"RESTART", "Restart Required", true, true, false, false, 0x80}},
        {"class 3", Fr(Cobot().Main(3)), B(15), {"NoError", "No Error", true, false, false, false, 0}},
        {"class 4", Fr(Cobot().Main(4)), B(16), {"NoError", "No Error", true, false, false, false, 0}},
        {"estop",
         Fr(Cobot().Main(5, 1)),
         B(8) | B(9),
         {"ESTOP_RESTART", "Emergency Stop, Restart Required", true, true, false, false, 0x82}},
        {"class 5", Fr(Cobot().Main(5, 2)), B(5) | B(17), {"FRERR5.2", "Main Error 5.2", true, true, false, false, 0}},
        {"class 6 restart",
         Fr(Cobot().Main(6, 6)),
         B(5) | B(18) | B(9),
         {"RESTART_FRERR6.6", "Restart Required, Main Error 6.6", true, true, false, false, 0x80}},
        {"class 6", Fr(Cobot().Main(6, 7)), B(5) | B(18), {"FRERR6.7", "Main Error 6.7", true, true, false, false, 0}},
        {"class 7", Fr(Cobot().Main(7)), B(5) | B(19), {"FRERR7.0", "Main Error 7.0", true, true, false, false, 0}},
        {"class 8", Fr(Cobot().Main(8, 1)), B(5) | B(20), {"FRERR8.1", "Main Error 8.1", true, true, false, false, 0}},
        {"class 9",
         Fr(Cobot().Main(9)),
         B(5) | B(21) | B(9),
         {"RESTART_FRERR9.0", "Restart Required, Main Error 9.0", true, true, false, false, 0x80}},
        {"singularity", Fr(Cobot().Main(10, 0)), B(12), {"SINGULARITY", "Singularity", true, false, false, false, 0}},
        {"class 10", Fr(Cobot().Main(10, 2)), B(22), {"NoError", "No Error", true, false, false, false, 0}},
        {"class 11 restart",
         Fr(Cobot().Main(11, 1)),
         B(5) | B(23) | B(9),
         {"RESTART_FRERR11.1", "Restart Required, Main Error 11.1", true, true, false, false, 0x80}},
        {"class 12 limit",
         Fr(Cobot().Main(12, 4)),
         B(5) | B(24) | B(10),
         {"FRERR12.4_JOINTLIMIT", "Main Error 12.4, Joint Limit", true, true, false, false, 0}},
        {"class 12",
         Fr(Cobot().Main(12, 5)),
         B(5) | B(24),
         {"FRERR12.5", "Main Error 12.5", true, true, false, false, 0}},
        {"class 13",
         Fr(Cobot().Main(13, 1)),
         B(5) | B(25),
         {"FRERR13.1", "Main Error 13.1", true, false, false, false, 0}},
        {"other class",
         Fr(Cobot().Main(14, 2)),
         B(5) | B(26),
         {"FRERR14.2", "Main Error 14.2", true, true, false, false, 0}},
        {"negative class",
         Fr(Cobot().Main(-3)),
         B(5) | B(26),
         {"FRERR-3.0", "Main Error -3.0", true, true, false, false, 0}},
        {"extension axis",
         Fr(Cobot().Ext(3)),
         B(6),
         {"EXTERR3", "Extension Axis Error 3", true, true, false, false, 0}},
        {"servo not referenced",
         Fr(Cobot().Servo(27)),
         B(7) | B(27),
         {"SERVOERR27", "Servo Axis Error 27", true, true, false, false, 0}},
        {"text order",
         Fr(Cobot().Connecting().RobotOff().ServoOff().Mode(4).Main(12, 2).Servo(9).Ext(5)),
         B(1) | B(2) | B(3) | B(4) | B(5) | B(6) | B(7) | B(10) | B(24),
         {"CONNECTING_RNE_Dragged_FRERR12.2_EXTERR5_SERVOERR9_JOINTLIMIT",
          "Is Connecting, Robot Not Enabled, Dragged, Main Error 12.2, Extension Axis Error 5, Servo Axis Error 9, "
          "Joint "
          "Limit",
          false, true, false, false, 0x4}},
    };
    for (Case const& c : cases) {
        ExpectCase(c);
    }
    EXPECT_TRUE(Fr(Cobot().Mode(4))->IsDragged());
    // Two different reports clear the reference: main error 1.82 and servo code 27, both through
    // B(27). Servo code 26 is a servo error as well but leaves the robot referenced.
    EXPECT_FALSE(Fr(Cobot().Main(1, 82))->IsReferenced());
    EXPECT_FALSE(Fr(Cobot().Servo(27))->IsReferenced());
    EXPECT_TRUE(Fr(Cobot().Servo(26))->IsReferenced());
    // The connected input is still true here. Error 1.149 alone is enough to make the state report
    // a lost connection.
    EXPECT_FALSE(Fr(Cobot().Main(1, 149))->IsConnected());
}

// Merging the states of one family gives one state whose common word covers
// all of them; the class of the first state is kept.
TEST(HardwareStateMerge, WithinAFamilyTheCommonWordsCombine) {
    // Holds the expected common word and text of the merged state. The expected own code is not
    // listed, since the test computes it from the two inputs.
    struct MergeCase {
        std::string name;
        Ptr first;
        Ptr second;
        uint32_t common;
        char const* shortText;
    };
    std::vector<MergeCase> const cases = {
        {"CANV2 family", V2(0x4), Sim(0x200), 0x204, "MNE_DEAD"},
        {"simulation first", Sim(0x1), V2(0x100), 0x101, "TEMP_BUS"},
        {"CANopen", Drive(Position, 0x2627), Drive(Position, 0x0627, 0x04, true), 0x12, "OperationEnabled_LAG_VOLTAGE"},
        {"CANopen dead node", Drive(Position, 0x0627), FromCommon(0x200, true), 0x200, "OperationEnabled_DEAD"},
        {"Fairino", Fr(Cobot().Mode(4)), Fr(Cobot().Main(5, 1)), 0x82, "Dragged_ESTOP_RESTART"},
        {"Fairino disconnected", Fr(Cobot()), Fr(Cobot().Disconnected()), 0x104, "NotConnected"},
    };
    for (MergeCase const& c : cases) {
        SCOPED_TRACE(c.name);
        // The table's states are const and Merge changes its target, so the merge runs on a clone
        // and c.first remains available for comparison.
        std::unique_ptr<IHardwareState> merged = c.first->Clone();
        merged->Merge(*c.second);
        EXPECT_EQ(typeid(*merged), typeid(*c.first));
        // The common word is derived from the merged state and need not show everything the text
        // shows. Codes 0x110 and B(18) | 0x10 merge to lag plus voltage, 0x10 | 0x2 = 0x12, and
        // "operation enabled" has no common bit.
        EXPECT_EQ(merged->GetStatusCodeCANV2(), c.common);
        EXPECT_EQ(merged->ToShortString(), c.shortText);
        // Merging is a plain OR of the family's own codes, so flags are never lost, even
        // contradictory ones: an enabled drive merged with a dead node reads
        // OperationEnabled_DEAD.
        EXPECT_EQ(merged->GetStatusCode(), c.first->GetStatusCode() | c.second->GetStatusCode());
    }
}

TEST(HardwareStateMerge, AcrossFamiliesThrowsAndLeavesTheStateAlone) {
    // One state per family, each with a non-zero code (0x4, 0x10 and 0x8). An OR that took place
    // before the type check would therefore change the target and be noticed.
    std::vector<Ptr> const families = {V2(0x4), Drive(Position, 0x0627), Fr(Cobot().ServoOff())};
    for (Ptr const& target : families) {
        for (Ptr const& other : families) {
            // Compares the pointers, not the states, so it skips just the pairing of an entry with
            // itself. The remaining six ordered pairs check refusal in both directions.
            if (other == target) {
                continue;
            }
            std::unique_ptr<IHardwareState> merged = target->Clone();
            try {
                merged->Merge(*other);
                // Reached only if Merge returned normally. The failure is non-fatal, so the
                // remaining pairs still run.
                ADD_FAILURE() << typeid(*target).name() << " merged " << typeid(*other).name();
            } catch (std::invalid_argument const& e) {
                EXPECT_STREQ(e.what(), "can not merge hardware states of different type");
            }
            // A refused merge must leave its target as it was, so a caller that catches the
            // exception can go on using the state.
            EXPECT_EQ(merged->GetStatusCode(), target->GetStatusCode());
            EXPECT_FALSE(*merged == *other);
        }
    }
}

TEST(HardwareStateMerge, FairinoTakesTheOthersCodesOnlyWhereItHasNone) {
    // Flags are combined with OR, but a numeric error code cannot be, so the target's code wins
    // and 0 counts as "no code". The target has only servo code 4 here, so it takes 7.3 and
    // extension code 2 from the other state and ignores servo code 9.
    HardwareStateFairino merged(*Fr(Cobot().Servo(4)));
    merged.Merge(*Fr(Cobot().Main(7, 3).Servo(9).Ext(2)));
    EXPECT_EQ(merged.GetMainErrorCode(), 7);
    EXPECT_EQ(merged.GetSubErrorCode(), 3);
    EXPECT_EQ(merged.GetExtensionAxisErrorCode(), 2);
    EXPECT_EQ(merged.GetServoErrorCode(), 4); // the servo code stays this state's
    EXPECT_EQ(merged.ToShortString(), "FRERR7.3_EXTERR2_SERVOERR4");

    // A main error keeps its own sub code: 5.0 never turns into 5.8.
    HardwareStateFairino own(*Fr(Cobot().Main(5).Ext(1)));
    own.Merge(*Fr(Cobot().Main(7, 8).Ext(6)));
    EXPECT_EQ(own.GetMainErrorCode(), 5);
    EXPECT_EQ(own.GetSubErrorCode(), 0);
    EXPECT_EQ(own.GetExtensionAxisErrorCode(), 1);
}

TEST(HardwareStateEquality, ComparesFamilyAndCode) {
    // The two classes differ, so equality must rest on the family and not on the exact class.
    EXPECT_TRUE(*V2(0x204) == *Sim(0x204)); // one family
    EXPECT_FALSE(*V2(0x204) == *V2(0x200));
    EXPECT_FALSE(*V2(0x10) == *Drive(Position, 0x0627)); // code 0x10 in both
    // The profile is not part of the comparison. Both statuswords lead to code 0x110, and that is
    // all that counts.
    EXPECT_TRUE(*Drive(Position, 0x2627) == *Drive(CSP, 0x2627));
    // Fairino states compare their flags, not their codes.
    EXPECT_TRUE(*Fr(Cobot().Main(7, 1)) == *Fr(Cobot().Main(7, 2)));
    // Classes 7 and 8 set different bits, B(19) and B(20). In the comparison above both sides have
    // B(5) and B(19), and the differing sub codes do not count.
    EXPECT_FALSE(*Fr(Cobot().Main(7)) == *Fr(Cobot().Main(8)));
    // Both codes are 0, so only the family check tells these two states apart.
    EXPECT_FALSE(*Fr(Cobot()) == *V2(0));
}

TEST(HardwareStateCopies, ConvertingConstructorsAcceptOnlyTheirFamily) {
    // Takes the constructor call as a callable because a constructor's address cannot be passed.
    // The source may be null, so its type name is read only after a check; typeid on a
    // dereferenced null pointer would throw an exception of its own.
    auto expectRefused = [](auto make, Ptr const& from) {
        try {
            make(from);
            ADD_FAILURE() << "accepted " << (from ? typeid(*from).name() : "nothing");
        } catch (std::invalid_argument const& e) {
            EXPECT_STREQ(e.what(), "invalid hardware state type");
        }
    };
    // Each lambda builds the state from a Ptr, whose static type says nothing about the class
    // behind it. The constructor therefore has to find out at run time whether the source fits.
    auto v2 = [](Ptr const& p) { return HardwareStateCANV2(p); };
    auto sim = [](Ptr const& p) { return HardwareStateSimulation(p); };
    auto open = [](Ptr const& p) { return HardwareStateCANopenLegacy(p); };
    auto fr = [](Ptr const& p) { return HardwareStateFairino(p); };

    // A CANV2 state accepts a simulation state, but the reverse is refused further down.
    // Conversion is thus stricter than Merge and equality, which are also tested with a simulation
    // state and a CANV2 state together.
    EXPECT_EQ(HardwareStateCANV2(Sim(0x104)).GetStatusCode(), 0x104u);
    EXPECT_EQ(HardwareStateSimulation(Sim(0x4)).GetStatusCode(), 0x4u);
    EXPECT_EQ(HardwareStateCANopenLegacy(Drive(Position, 0x2627)).GetStatusCode(), 0x110u);
    HardwareStateFairino const copy(Fr(Cobot().Main(5, 2).Servo(3).Ext(4)));
    // The text contains the numeric codes, so it proves that the conversion carries over main,
    // sub, extension and servo code and not just the flags.
    EXPECT_EQ(copy.ToShortString(), "FRERR5.2_EXTERR4_SERVOERR3");

    // A null source is refused with the same exception and message as a wrong family, so callers
    // have a single failure to handle.
    expectRefused(v2, nullptr);
    expectRefused(v2, Drive(Position, 0x0627));
    expectRefused(sim, V2(0));
    expectRefused(sim, nullptr);
    expectRefused(open, V2(0));
    expectRefused(open, nullptr);
    expectRefused(fr, Drive(Position, 0x0627));
    expectRefused(fr, nullptr);
}

} // namespace
} // namespace Tarvik::Hardware::Status
