// The conversions between the controller's types and the app messages, and
// the wire behaviour of the generated messages that the controller relies on.

#include "apps/AppConversions.h"
#include "apps/AppUIElement.h"

#include "hardware/HardwareStateCANV2.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>

namespace Tarvik::Utils {
namespace {

using Hardware::Status::HardwareStateCANV2;

// Elements are stored row by row, so element (row, column) sits at index row * 4 + column: the 10
// at (0, 3) becomes entry 3, the 20 at (1, 3) entry 7. A new Matrix44 is the identity, which is
// why setting three elements is enough here.
TEST(AppConversions, MatricesKeepTheirElementOrderAndFillFromTheIdentity) {
    DataTypes::Matrix44 translation;
    translation(0, 3) = 10.0f;
    translation(1, 3) = 20.0f;
    translation(2, 3) = 30.0f;
    tarvikapp::Matrix44 message;
    message.add_data(99.0); // replaced, not appended to
    convert_to_grpc_type(translation, message);
    std::vector<double> const expected = {1, 0, 0, 10, 0, 1, 0, 20, 0, 0, 1, 30, 0, 0, 0, 1};
    // Comparing whole vectors checks the length too: had the 99 stayed in the message, there would
    // be seventeen entries.
    EXPECT_EQ(std::vector<double>(message.data().begin(), message.data().end()), expected);

    // The data goes in from the front, row by row, and whatever it does not reach keeps its
    // identity value. The empty list thus gives the plain identity.
    struct Case {
        std::vector<double> data;
        std::function<void(DataTypes::Matrix44&)> expect; // changes the identity into the expected matrix
    };
    std::vector<Case> const cases = {
        {{}, [](DataTypes::Matrix44&) {}},
        {{2, 3, 4},
         [](DataTypes::Matrix44& m) {
             // Three values fill columns 0 to 2 of the first row; element (0, 3) and the other
             // rows stay as in the identity.
             m(0, 0) = 2;
             m(0, 1) = 3;
             m(0, 2) = 4;
         }},
        {{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7}, // twelve: the last row stays 0 0 0 1
         [](DataTypes::Matrix44& m) {
             m(0, 3) = 5;
             m(1, 3) = 6;
             m(2, 3) = 7;
         }},
        {{1, 0, 0, 5, 0, 1, 0, 6, 0, 0, 1, 7, 0, 0, 0, 1, 9, 9, 9, 9}, // twenty: the last four are not used
         [](DataTypes::Matrix44& m) {
             m(0, 3) = 5;
             m(1, 3) = 6;
             m(2, 3) = 7;
         }},
    };
    for (Case const& c : cases) {
        // The four lengths 0, 3, 12 and 20 differ, so the length alone tells which case failed.
        SCOPED_TRACE(c.data.size());
        tarvikapp::Matrix44 in;
        for (double value : c.data) {
            in.add_data(value);
        }
        DataTypes::Matrix44 out;
        // With fewer than sixteen values the corner is not in the message, so the 42 only goes
        // away if the conversion resets the whole target first.
        out(3, 3) = 42.0f; // overwritten
        convert_from_grpc_type(in, out);
        DataTypes::Matrix44 wanted;
        c.expect(wanted);
        EXPECT_EQ(out, wanted);
    }

    tarvikapp::Vector3 vector;
    convert_to_grpc_type(DataTypes::Vector3(1.5f, -2.0f, 3.25f), vector);
    EXPECT_DOUBLE_EQ(vector.y(), -2.0);
    vector.set_z(0.1);
    // A double 0.1 is not the same number as 0.1f, so the expected value is the float literal. The
    // components used above, such as -2.0, are exact in both types.
    EXPECT_EQ(convert_from_grpc_type(vector).z, 0.1f); // rounded to the nearest float
}

// A declared state keeps its number and anything else becomes -1, the general error: 13 stays 13,
// while 15 and 100 become -1.
TEST(AppConversions, KinematicStatesWithoutAValueOfTheirOwnAreGeneralErrors) {
    struct Case {
        int state;
        int expected;
    };
    // The table takes values on both sides of the gaps, such as 35 and 36 or 99 and 100, and also
    // negative input, so a plain range check could not pass.
    std::vector<Case> const cases = {{0, 0},   {12, 12}, {13, 13}, {15, -1}, {19, -1},   {22, 22}, {24, -1},
                                     {25, -1}, {35, 35}, {50, 50}, {61, 61}, {98, 98},   {99, 99}, {100, -1},
                                     {-1, -1}, {-5, -1}, {1, -1},  {36, -1}, {1000, -1}, {51, 51}, {28, 28}};
    for (Case const& c : cases) {
        EXPECT_EQ(convert_to_grpc_type(c.state), c.expected) << c.state;
    }
    // The unsigned argument selects the overload for hardware states, which passes undeclared bit
    // combinations through: 192 is 128 + 64.
    EXPECT_EQ(convert_to_grpc_type(uint32_t{192}), 192); // over-current and driver error, not a declared value
}

// A six-axis robot state with module states of its own.
DataTypes::RobotState SixAxisState() {
    DataTypes::RobotState state;
    for (int i = 0; i < 6; ++i) {
        // Only the module at index 2 reports an error (0xC0, which is 192), so a joint that picks
        // up a neighbour's state shows at once.
        state.moduleStates.robotAxes.push_back(std::make_shared<HardwareStateCANV2>(i == 2 ? 0xC0u : 0u));
        // Each position equals its index and each set point lies half above it, so swapped joints
        // or swapped fields give a wrong number.
        state.posJointCurrent[i] = static_cast<float>(i);
        state.posJointSetPoint[i] = static_cast<float>(i) + 0.5f;
    }
    state.platformPoseOdometry.heading = static_cast<float>(M_PI / 2);
    state.platformPoseOdometry.x = 1.5f;
    state.digitalOutputs[7] = true;
    state.globalSignals[99] = true;
    state.digitalInputs[0] = true;
    // Index 8 lies beyond the six modules: the current comes from the state's own array and must
    // reach the message without a module.
    state.currentJoints[8] = 1234;
    state.kinematicState = 25;
    state.supplyVoltage = 48000;
    state.isReferenced = true;
    return state;
}

TEST(AppConversions, TheRobotStateAlwaysCarriesNineJointsAndEveryIOList) {
    tarvikapp::RobotState message;
    convert_to_grpc_type(SixAxisState(), message, nullptr);
    // The sizes are asserted, not just expected, because the lines below index into these lists up
    // to their last entries.
    ASSERT_EQ(message.joints_size(), 9);
    ASSERT_EQ(message.dins_size(), 64);
    ASSERT_EQ(message.douts_size(), 64);
    ASSERT_EQ(message.gsigs_size(), 100);
    EXPECT_EQ(message.joints(2).state(), 192);
    EXPECT_EQ(message.joints(2).state_code(), 0xC0u);
    EXPECT_TRUE(message.joints(2).is_error());
    // Names count from one while the list counts from zero, so index 5 is A6.
    EXPECT_EQ(message.joints(5).name(), "A6");
    EXPECT_DOUBLE_EQ(message.joints(4).position().position(), 4.0);
    EXPECT_DOUBLE_EQ(message.joints(4).position().target_position(), 4.5);
    for (int i = 6; i < 9; ++i) {
        EXPECT_EQ(message.joints(i).state(), tarvikapp::OKAY);
        EXPECT_EQ(message.joints(i).state_code(), 0u);
        EXPECT_FALSE(message.joints(i).is_enabled());
        EXPECT_FALSE(message.joints(i).is_error());
        EXPECT_EQ(message.joints(i).referencing_state(), tarvikapp::IS_REFERENCED); // no protocol: the robot's flag
    }
    EXPECT_FLOAT_EQ(message.joints(8).current(), 1234.0f);
    EXPECT_EQ(message.douts(7).state(), tarvikapp::HIGH);
    // The robot state holds one value per output, and both the actual and the target state are
    // filled from it.
    EXPECT_EQ(message.douts(7).target_state(), tarvikapp::HIGH);
    EXPECT_EQ(message.douts(6).state(), tarvikapp::LOW);
    EXPECT_EQ(message.gsigs(99).target_state(), tarvikapp::HIGH);
    EXPECT_EQ(message.dins(0).state(), tarvikapp::HIGH);
    EXPECT_EQ(message.dins(63).id(), 63u);
    ASSERT_TRUE(message.has_platform_pose());
    // The state holds the heading in radians and the message in degrees: pi / 2 becomes 90. The
    // comparison allows for float rounding.
    EXPECT_FLOAT_EQ(message.platform_pose().heading(), 90.0f);
    EXPECT_DOUBLE_EQ(message.platform_pose().position().x(), 1.5);
    // The state was set to 25, which has no declared value and so arrives as the general error.
    EXPECT_EQ(message.kinematic_state(), tarvikapp::KINEMATIC_ERROR_ErrGeneral);
    EXPECT_FLOAT_EQ(message.supply_voltage(), 48000.0f);
    // Five modules report 0 and one reports 192, so the merged value is 192 and the robot as a
    // whole counts as faulty.
    EXPECT_EQ(message.hardware_state(), 192); // the merge of all modules
    EXPECT_TRUE(message.is_error());
    EXPECT_EQ(message.hardware_state_string(), "n/a");
    EXPECT_EQ(message.referencing_state(), tarvikapp::IS_REFERENCED);

    // A robot without modules still has nine joints and a platform pose.
    tarvikapp::RobotState bare;
    convert_to_grpc_type(DataTypes::RobotState(), bare, nullptr);
    EXPECT_EQ(bare.joints_size(), 9);
    EXPECT_TRUE(bare.has_platform_pose());
    // The default state does not have its referenced flag set, and joints without a module take
    // that flag over.
    EXPECT_EQ(bare.joints(0).referencing_state(), tarvikapp::NOT_REFERENCED);
}

TEST(AppConversions, ParameterTypesAndUIElementsAsText) {
    using P = tarvikapp::AppFunction_Parameter;
    struct TypeCase {
        P::ValueCase valueCase;
        char const* text;
    };
    for (TypeCase const& c : std::vector<TypeCase>{
             {P::kBoolValue, "bool"},
             {P::kInt64Value, "int64"},
             {P::kDoubleValue, "double"},
             {P::kStringValue, "string"},
             {P::kVector3Value, "Vector3"},
             {P::kCartesianValue, "Cartesian"},
             {P::VALUE_NOT_SET, "PARAM_TYPE_NOT_KNOWN"},
         }) {
        EXPECT_EQ(type_to_string(c.valueCase), c.text);
    }

    using S = tarvikapp::AppUIElement_AppUIState;
    // An empty text means that no message is made for this kind of state.
    struct UICase {
        std::string name;
        std::function<void(S&)> fill;
        std::string text;
    };
    std::vector<UICase> const cases = {
        {"led", [](S& s) { s.set_checkbox_state(tarvikapp::CHECKED); }, "led boolean true"},
        {"led", [](S& s) { s.set_checkbox_state(static_cast<tarvikapp::CheckboxState>(2)); }, "led boolean false"},
        {"btn", [](S& s) { s.set_button_state(tarvikapp::CLICKED); }, ""},
        {"none", [](S&) {}, ""},
        {"mode",
         [](S& s) {
             // The selected option is written first and the full list follows, so "x" appears
             // twice in the text. Quotes inside an option are escaped with a backslash.
             s.mutable_dropdown_state()->set_selected_option("x");
             s.mutable_dropdown_state()->add_options("x");
             s.mutable_dropdown_state()->add_options("y \"q\"");
         },
         "mode combo \"x\" \"x\" \"y \\\"q\\\"\""},
        {"t", [](S& s) { s.mutable_textfield_state()->set_current_text("a\\b"); }, "t text \"a\\\\b\""},
        {"n", [](S& s) { s.mutable_numberfield_state()->set_current_number(1.0 / 3.0); }, "n number 0.3333333333"},
        {"n", [](S& s) { s.mutable_numberfield_state()->set_current_number(1e20); }, "n number 1e+20"},
        {"img", [](S& s) { s.mutable_image_state(); }, "img image "},
        {"img", [](S& s) { s.mutable_image_state()->mutable_image_data()->set_data("abc"); }, "img image YWJj"},
    };
    for (UICase const& c : cases) {
        tarvikapp::AppUIElement element;
        element.set_element_name(c.name);
        // Calling mutable_state creates the state even when fill does nothing, so the "none" case
        // is a state that is present but has no member chosen.
        c.fill(*element.mutable_state());
        EXPECT_EQ(grpc_to_ovix_msg(element), c.text) << c.text;
    }
}

// What the controller relies on of the generated classes.
TEST(AppMessages, PresenceAndEncodingOnTheWire) {
    tarvikapp::DIn low;
    EXPECT_EQ(low.SerializeAsString(), ""); // id 0, LOW: nothing is sent

    tarvikapp::RobotState state;
    state.set_kinematic_state(tarvikapp::KINEMATIC_ERROR_ErrGeneral);
    std::string const wire = state.SerializeAsString();
    // A negative enum value is extended to 64 bits, and at seven bits per byte that takes ten
    // bytes; one more for the tag makes eleven.
    EXPECT_EQ(wire.size(), 11u); // the tag and a ten-byte varint
    tarvikapp::RobotState back;
    ASSERT_TRUE(back.ParseFromString(wire));
    EXPECT_EQ(back.kinematic_state(), -1);
    EXPECT_FALSE(back.has_platform_pose());
    back.mutable_platform_pose(); // an empty pose at the origin is still sent
    EXPECT_NE(back.SerializeAsString(), wire);

    // An undeclared enum value travels as its number.
    back.set_kinematic_state(static_cast<tarvikapp::KinematicState>(77));
    tarvikapp::RobotState again;
    ASSERT_TRUE(again.ParseFromString(back.SerializeAsString()));
    EXPECT_EQ(again.kinematic_state(), 77);

    // Optional fields are sent when set, also with the zero value.
    tarvikapp::MotionState motion;
    EXPECT_FALSE(motion.has_request_successful());
    motion.set_request_successful(false);
    // The byte 0x30 is 6 * 8 + 0, field 6 as a varint. The explicit length is needed because the
    // text contains a zero byte.
    EXPECT_EQ(motion.SerializeAsString(), std::string("\x30\x00", 2));
    tarvikapp::MotionInterpolatorRequest request;
    request.set_runstate(tarvikapp::NOT_RUNNING);
    tarvikapp::MotionInterpolatorRequest parsed;
    ASSERT_TRUE(parsed.ParseFromString(request.SerializeAsString()));
    EXPECT_TRUE(parsed.has_runstate());
    EXPECT_FALSE(parsed.has_start_at());

    // A oneof member holds its case also at zero; setting another discards it.
    tarvikapp::ProgramVariable variable;
    variable.set_number(0.0);
    EXPECT_EQ(variable.value_case(), tarvikapp::ProgramVariable::kNumber);
    EXPECT_FALSE(variable.SerializeAsString().empty());
    variable.mutable_position()->add_external_joints(1.0);
    EXPECT_EQ(variable.value_case(), tarvikapp::ProgramVariable::kPosition);
    // Reading a member that the oneof does not hold gives its default and does not change the
    // case.
    EXPECT_EQ(variable.number(), 0.0);

    tarvikapp::MoveToRequest move;
    move.mutable_stop();
    // The byte 0x3a is 7 * 8 + 2, where 2 marks a length-delimited field.
    EXPECT_EQ(move.SerializeAsString(), std::string("\x3a\x00", 2)); // field 7, length 0
    move.mutable_joint();
    EXPECT_EQ(move.type_case(), tarvikapp::MoveToRequest::kJoint);

    // Negative zero is not the default; merging skips a zero, appends lists.
    tarvikapp::RobotState target;
    target.set_velocity_override(50.0f);
    target.add_joints();
    tarvikapp::RobotState source;
    source.add_joints();
    source.add_joints();
    target.MergeFrom(source);
    // The source's override is still zero and so is not merged, while its two joints are added to
    // the one already there.
    EXPECT_FLOAT_EQ(target.velocity_override(), 50.0f);
    EXPECT_EQ(target.joints_size(), 3);
    source.set_velocity_override(-0.0f);
    target.MergeFrom(source);
    // The sign bit is tested because -0.0 compares equal to 0.0.
    EXPECT_TRUE(std::signbit(target.velocity_override()));

    // Fields of a newer schema survive a copy; Clear drops them.
    std::string const unknown = std::string("\x08\x05", 2) + std::string("\xf8\x06\x01", 3); // field 1, field 111
    // The bytes f8 06 decode to 120 + 6 * 128 = 888, which is 111 * 8 + 0: a varint field that DIn
    // does not declare.
    tarvikapp::DIn newer;
    ASSERT_TRUE(newer.ParseFromString(unknown));
    tarvikapp::DIn copy(newer);
    EXPECT_EQ(copy.SerializeAsString(), unknown);
    copy.Clear();
    EXPECT_EQ(copy.SerializeAsString(), "");

    // An element with its visibility absent differs from one that is hidden.
    tarvikapp::AppUIElement shown;
    tarvikapp::AppUIElement hidden;
    hidden.set_is_visible(false);
    EXPECT_NE(shown.SerializeAsString(), hidden.SerializeAsString());
    EXPECT_FALSE(Apps::HasUIState(shown));
    // NOT_CLICKED is the zero value, but choosing it sets the oneof's case, so the state counts as
    // present and is sent as two bytes.
    shown.mutable_state()->set_button_state(tarvikapp::NOT_CLICKED);
    EXPECT_TRUE(Apps::HasUIState(shown));
    EXPECT_EQ(shown.state().SerializeAsString(), std::string("\x08\x00", 2));

    // A string field with bytes that are not UTF-8 does not parse.
    std::string const badText = std::string("\x0a\x02\xc3\x28", 4);
    // The byte c3 opens a two-byte UTF-8 sequence, and 28 is not a valid second byte. Tag and
    // length are correct, so the text alone makes parsing fail.
    tarvikapp::RobotStateRequest badRequest;
    EXPECT_FALSE(badRequest.ParseFromString(badText));
}

} // namespace
} // namespace Tarvik::Utils
