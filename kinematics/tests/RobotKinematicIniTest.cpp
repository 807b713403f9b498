/*
 * Checks how a kinematic model takes its speeds, accelerations and joint transform from the Robot
 * element of an ini file. Tests build XML text from the constants, mostly through All or Without,
 * and hand it to Read, which parses it and runs the velocity reader and then the transform reader
 * on the fixture's model. The outcome is checked in the model's fields, the captured log, and the
 * mode and fail reason in StateSingleton. That singleton is shared by the whole process, so the
 * fixture resets it before and after each test.
 */
#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "kinematics/tests/BaseTestKinematic.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <tinyxml2.h>

namespace Tarvik::Kinematic {
namespace {

using Tarvik::Test::LogCapture;
using Test::BaseTestKinematic;

// Every element the shared readers know, each on its own line so that a test
// can leave one out.
std::string const JointVelocities =
    R"(<JointVelocities A1="11" A2="12" A3="13" A4="14" A5="15" A6="16" A7="17" A8="18" A9="19"/>)";
// A1 to A9 land in array slots 0 to 8. The values rise by one, so slot i must hold 21 + i here and
// a shifted index shows at once.
std::string const JointAccelerations =
    R"(<JointAccelerations A1="21" A2="22" A3="23" A4="24" A5="25" A6="26" A7="27" A8="28" A9="29"/>)";
std::string const JointAccelerationIncs =
    R"(<JointAccelerationIncs A1="31" A2="32" A3="33" A4="34" A5="35" A6="36" A7="37" A8="38" A9="39"/>)";
std::string const CartVelocities = R"(<CartVelocities VelTrans="250" VelOri="90"/>)";
std::string const CartAccelerations =
    R"(<CartAccelerations AccLin="1500" AccLinInc="4000" AccOri="1200" AccOriInc="3500"/>)";
// Names just a few attributes: A2Offset goes to slot 1 and A3Dir to slot 2. Those left out keep
// their values, such as direction 1 in slot 0.
std::string const JointConfig = R"(<ManufacturerJointConfig zOffset="12.5" A2Offset="-90" A3Dir="-1"/>)";

class RobotIni : public ::testing::Test {
protected:
    RobotIni() { ResetSystemState(); }
    ~RobotIni() override { ResetSystemState(); }

    // Puts back both reason and mode, since a failure left by one read would otherwise be seen by
    // the next test or loop round.
    static void ResetSystemState() {
        StateSingleton::SetSeriousFailReason("");
        StateSingleton::m_Instance.opMode = NORMAL;
    }

    // Parses <Robot> with the given children and runs both readers on it.
    void Read(std::string const& children) {
        std::string const text = "<Robot>" + children + "</Robot>";
        // A failed ASSERT leaves only this helper, so after a parse error the calling test goes on
        // with a model that has read nothing.
        ASSERT_EQ(document.Parse(text.c_str()), tinyxml2::XML_SUCCESS) << text;
        // The root element belongs to document and stays usable until the next Parse, so a test
        // can read it again into another model.
        model.ReadIniFileVelocities(document.RootElement());
        model.ReadIniFileJointTrafo(document.RootElement());
    }

    static std::string All() {
        return JointVelocities + JointAccelerations + JointAccelerationIncs + CartVelocities + CartAccelerations +
               JointConfig;
    }

    // The part must match one of the constants joined in All exactly. For other text find gives
    // npos and erase throws std::out_of_range.
    static std::string Without(std::string const& part) {
        std::string all = All();
        all.erase(all.find(part), part.size());
        return all;
    }

    tinyxml2::XMLDocument document;
    BaseTestKinematic model;
    LogCapture log;
};

TEST_F(RobotIni, ACompleteFileSetsEveryValue) {
    // The text holds no JointVelocities4, so the plain element is used.
    model.cycleTimeMs = 4;
    Read(All());
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "");
    for (int i = 0; i < 9; ++i) {
        EXPECT_EQ(model.maxJointVelocities[i], 11.0f + i) << i;
        EXPECT_EQ(model.maxJointAccelerations[i], 21.0f + i) << i;
        EXPECT_EQ(model.jointAccelerationIncs[i], 31.0f + i) << i;
    }
    EXPECT_EQ(model.velTrans, 250.0);
    EXPECT_EQ(model.velOri, 90.0);
    EXPECT_EQ(model.accLin, 1500.0);
    EXPECT_EQ(model.accLinInc, 4000.0);
    EXPECT_EQ(model.accOri, 1200.0);
    EXPECT_EQ(model.accOriInc, 3500.0);
    EXPECT_EQ(model.zOffset, 12.5f);
    EXPECT_EQ(model.brandTrafoJointOffsets[1], -90.0f);
    EXPECT_EQ(model.brandTrafoJointDirections[2], -1.0f);
    EXPECT_EQ(model.brandTrafoJointDirections[0], 1.0f);
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 0);
    EXPECT_EQ(log.Count(Logging::LogLevel::FATAL), 0);
}

TEST_F(RobotIni, EachGapGivesItsFailure) {
    struct Case {
        // A reference and not a copy: the checks below compare its address with those of the
        // constants to know which element was left out.
        std::string const& missing;
        Logging::LogLevel level;
        std::string line;
        std::string reason; // empty: the system stays in its normal mode
    };
    // Only missing joint velocities or accelerations end in a serious fail. The missing joint
    // config is logged at FATAL and yet leaves the mode alone.
    Case const cases[] = {
        {JointVelocities, Logging::LogLevel::ERROR, "RobotKinematic: line JointVelocities not found in robot ini file!",
         "56 Robot Ini not complete"},
        {JointAccelerations, Logging::LogLevel::ERROR,
         "RobotKinematic: line JointAccelerations not found in robot ini file!", "57 Robot Ini not complete"},
        {JointAccelerationIncs, Logging::LogLevel::ERROR,
         "RobotKinematic: line JointAccelerationIncs not found in robot ini file!", ""},
        {CartVelocities, Logging::LogLevel::ERROR, "RobotKinematic: line CartVelocities not found in robot ini file!",
         ""},
        {CartAccelerations, Logging::LogLevel::ERROR,
         "RobotKinematic: line CartAccelerations not found in robot ini file!", ""},
        {JointConfig, Logging::LogLevel::FATAL,
         "RobotKinematic: line 'ManufacturerJointConfig' not found in robot ini file!", ""},
    };
    for (Case const& c : cases) {
        // Mode, log and model would all carry over between rounds. A model still holding 11 from
        // the round before would hide a skipped read.
        ResetSystemState();
        log.Clear();
        model = BaseTestKinematic();
        Read(Without(c.missing));
        EXPECT_TRUE(log.Contains(c.level, c.line)) << c.line;
        EXPECT_EQ(log.Count(Logging::LogLevel::ERROR) + log.Count(Logging::LogLevel::FATAL), 1) << c.line;
        EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), c.reason) << c.line;
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), c.reason.empty() ? NORMAL : SERIOUS_FAIL) << c.line;

        // What is there is read all the same.
        EXPECT_EQ(model.maxJointVelocities[0], &c.missing == &JointVelocities ? 0.0f : 11.0f) << c.line;
        EXPECT_EQ(model.maxJointAccelerations[8], &c.missing == &JointAccelerations ? 0.0f : 29.0f) << c.line;
        EXPECT_EQ(model.jointAccelerationIncs[4], &c.missing == &JointAccelerationIncs ? 0.0f : 35.0f) << c.line;
        // The Cartesian values do not start at 0: a fresh model holds 100, 180 and 2944, and that
        // is what a missing element leaves.
        EXPECT_EQ(model.velTrans, &c.missing == &CartVelocities ? 100.0 : 250.0) << c.line;
        EXPECT_EQ(model.velOri, &c.missing == &CartVelocities ? 180.0 : 90.0) << c.line;
        EXPECT_EQ(model.accOriInc, &c.missing == &CartAccelerations ? 2944.0 : 3500.0) << c.line;
        EXPECT_EQ(model.brandTrafoJointDirections[2], &c.missing == &JointConfig ? 1.0f : -1.0f) << c.line;
    }
}

TEST_F(RobotIni, TheVariantOfTheCycleTimeComesFirst) {
    // The cycle time is appended to the element name, so 4 looks for JointVelocities4 first. This
    // one gives A1 alone, which would reveal the plain element's 12 for A2 being mixed in.
    std::string const variant = R"(<JointVelocities4 A1="44"/>)";
    model.cycleTimeMs = 4;
    Read(variant + All());
    EXPECT_EQ(model.maxJointVelocities[0], 44.0f);
    EXPECT_EQ(model.maxJointVelocities[1], 0.0f); // the plain element is not read as well

    // Reads the document parsed above once more. There is no JointVelocities10, so the plain
    // element supplies 11 and the variant for 4 is passed over.
    BaseTestKinematic other;
    other.cycleTimeMs = 10;
    other.ReadIniFileVelocities(document.RootElement());
    EXPECT_EQ(other.maxJointVelocities[0], 11.0f);
}

TEST_F(RobotIni, WithoutInitTheCycleTimeCountsAsZero) {
    ASSERT_EQ(model.cycleTimeMs, -1);
    // Both suffixes are offered: 7 means the lookup used 0, while 8 would mean it used the raw -1.
    Read(R"(<JointVelocities0 A1="7"/><JointVelocities-1 A1="8"/>)" + All());
    EXPECT_EQ(model.cycleTimeMs, 0);
    EXPECT_EQ(model.maxJointVelocities[0], 7.0f);
}

TEST_F(RobotIni, MissingOrUnreadableAttributesKeepTheirValues) {
    model.maxJointVelocities[6] = 500.0f; // set by an external axis before
    model.maxJointVelocities[7] = 600.0f;
    model.brandTrafoJointOffsets[2] = 90.0f; // set by a model's constructor
    // A7 and A9 are absent and A8 is not a number. Slots 6 to 8 are also where AddExternalAxis
    // stores its speeds, so a reader that wrote 0 for such attributes would wipe them.
    Read(R"(<JointVelocities A1="1" A2="2" A3="3" A4="4" A5="5" A6="6" A8="fast"/>)" + Without(JointVelocities));
    EXPECT_EQ(model.maxJointVelocities[5], 6.0f);
    EXPECT_EQ(model.maxJointVelocities[6], 500.0f);
    EXPECT_EQ(model.maxJointVelocities[7], 600.0f);
    EXPECT_EQ(model.maxJointVelocities[8], 0.0f);
    EXPECT_EQ(model.brandTrafoJointOffsets[2], 90.0f);
}

TEST_F(RobotIni, AJointDirectionOfZeroIsRefused) {
    // The valid A2Dir stands between two zeros: a refusal must skip its own attribute and not the
    // rest of the line.
    Read(Without(JointConfig) + R"(<ManufacturerJointConfig A1Dir="0" A2Dir="-1" A4Dir="0.0"/>)");
    EXPECT_EQ(model.brandTrafoJointDirections[0], 1.0f);
    EXPECT_EQ(model.brandTrafoJointDirections[1], -1.0f);
    EXPECT_EQ(model.brandTrafoJointDirections[3], 1.0f);
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR,
                             "RobotKinematic: A1Dir 0 in robot ini file refused, direction stays 1.0"));
    EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR,
                             "RobotKinematic: A4Dir 0 in robot ini file refused, direction stays 1.0"));

    // Nothing divides by zero afterwards.
    float user[9];
    model.GetJoints(user);
    for (float value : user) {
        // Catches both results of a float division by zero, infinity and nan.
        EXPECT_TRUE(std::isfinite(value));
    }
}

TEST_F(RobotIni, AnIncrementThatIsNegativeOrNotANumberIsRefused) {
    struct Case {
        std::string element;            // replaces its plain form in the complete file
        std::string line;               // the error logged
        // A function, because the table is built before the reads and a plain number would freeze
        // the value of that moment.
        std::function<double()> value;  // the value after the read
        double kept;
    };
    // nan needs its own case, since it is not less than zero and a plain sign check would let it
    // pass. After a refusal the fresh model's value stays, 0 for joints and 2944 for Cartesian
    // increments.
    Case const cases[] = {
        {R"(<JointAccelerationIncs A1="31" A2="32" A3="-33" A4="34" A5="35" A6="36" A7="37" A8="38" A9="39"/>)",
         "RobotKinematic: JointAccelerationIncs A3 -33.0 in robot ini file refused, increment stays 0.0",
         [&] { return model.jointAccelerationIncs[2]; }, 0.0},
        {R"(<JointAccelerationIncs A1="31" A2="32" A3="33" A4="34" A5="35" A6="36" A7="37" A8="38" A9="-0.5"/>)",
         "RobotKinematic: JointAccelerationIncs A9 -0.5 in robot ini file refused, increment stays 0.0",
         [&] { return model.jointAccelerationIncs[8]; }, 0.0},
        {R"(<JointAccelerationIncs A1="nan" A2="32" A3="33" A4="34" A5="35" A6="36" A7="37" A8="38" A9="39"/>)",
         "RobotKinematic: JointAccelerationIncs A1 nan in robot ini file refused, increment stays 0.0",
         [&] { return model.jointAccelerationIncs[0]; }, 0.0},
        {R"(<CartAccelerations AccLin="1500" AccLinInc="-4000" AccOri="1200" AccOriInc="3500"/>)",
         "RobotKinematic: CartAccelerations AccLinInc -4000.0 in robot ini file refused, increment stays 2944.0",
         [&] { return model.accLinInc; }, 2944.0},
        {R"(<CartAccelerations AccLin="1500" AccLinInc="4000" AccOri="1200" AccOriInc="-1"/>)",
         "RobotKinematic: CartAccelerations AccOriInc -1.0 in robot ini file refused, increment stays 2944.0",
         [&] { return model.accOriInc; }, 2944.0},
        {R"(<CartAccelerations AccLin="1500" AccLinInc="4000" AccOri="1200" AccOriInc="-inf"/>)",
         "RobotKinematic: CartAccelerations AccOriInc -inf in robot ini file refused, increment stays 2944.0",
         [&] { return model.accOriInc; }, 2944.0},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.element);
        log.Clear();
        model = BaseTestKinematic();
        // rfind at position 0 asks whether the text starts with this prefix. The plain element of
        // that kind is then taken out, so the changed one is the only one to be found.
        std::string const plain = c.element.rfind("<JointAccelerationIncs", 0) == 0 ? JointAccelerationIncs
                                                                                    : CartAccelerations;
        Read(Without(plain) + c.element);
        EXPECT_TRUE(log.Contains(Logging::LogLevel::ERROR, c.line)) << (log.Fetch().empty() ? "" : log.Fetch().back().message);
        EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 1);
        EXPECT_EQ(c.value(), c.kept);
        EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), NORMAL);
        // The other values of the line are read.
        EXPECT_EQ(model.jointAccelerationIncs[4], 35.0f);
        EXPECT_EQ(model.accLin, 1500.0);
    }

    // Zero stays a valid increment.
    log.Clear();
    model = BaseTestKinematic();
    // 0 must replace the default of 2944, so only values below zero are refused.
    Read(Without(CartAccelerations) + R"(<CartAccelerations AccLin="1500" AccLinInc="0" AccOri="1200" AccOriInc="0"/>)");
    EXPECT_EQ(model.accLinInc, 0.0);
    EXPECT_EQ(model.accOriInc, 0.0);
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 0);
}

TEST_F(RobotIni, NoRobotElementCountsAsEveryElementMissing) {
    model.ReadIniFileVelocities(nullptr);
    model.ReadIniFileJointTrafo(nullptr);
    EXPECT_EQ(StateSingleton::m_Instance.GetSystemMode(), SERIOUS_FAIL);
    // Both serious gaps occur here, with reasons 56 and 57, but one reason is kept: that of the
    // accelerations.
    EXPECT_EQ(StateSingleton::m_Instance.GetSeriousFailReason(), "57 Robot Ini not complete");
    EXPECT_EQ(log.Count(Logging::LogLevel::ERROR), 5);
    EXPECT_EQ(log.Count(Logging::LogLevel::FATAL), 1);
}

} // namespace
} // namespace Tarvik::Kinematic
