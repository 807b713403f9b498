/*
 * Translates between the controller's own data types and the protobuf messages exchanged with
 * apps, and writes element states and function parameters as text. The largest conversion fills a
 * robot state message from one state object; it calls the smaller conversions and the module
 * lookup for its parts and asks the hardware protocol, if there is one, how far each axis is
 * referenced. Nothing is remembered between calls: the only shared data is a constant table built
 * at compile time. Inputs the schema or a text format has no form for become a general error
 * value, an empty text or a fixed fallback text.
 */
#include "apps/AppConversions.h"

#include "foundation/Base64.h"
#include "foundation/StringUtils.h"
#include "hardware/HardwareProtocol.h"

#include <array>
#include <cstdio>
#include <sstream>
#include <vector>

namespace Tarvik::Utils {

namespace {

// The state numbers below 100 that the schema has a value for keep their
// number; every other entry is -1.
constexpr std::array<int, 100> KinematicStateTable = [] {
    std::array<int, 100> table{};
    // Zero is itself a kept state, so the zeroes of the fresh table must be overwritten before the
    // kept numbers are entered. Afterwards entry 13 holds 13, while entry 15 holds the general
    // error.
    for (int& entry : table) {
        entry = tarvikapp::KINEMATIC_ERROR_ErrGeneral;
    }
    for (int kept : {0, 12, 13, 14, 17, 18, 21, 22, 23, 28, 30, 31, 32, 33, 34, 35, 50, 51, 61, 98, 99}) {
        table[static_cast<std::size_t>(kept)] = kept;
    }
    return table;
}();

tarvikapp::DIOState Level(bool on) { return on ? tarvikapp::HIGH : tarvikapp::LOW; }

// The entry of the flattened module list: robot, external, tool and
// platform axes, IO modules, then the base module.
Hardware::Status::IHardwareState const* ModuleEntry(Hardware::Status::ModuleStates const& states, std::size_t index) {
    // Each list that is too short takes its size off the index, which then counts from the start
    // of the next list. With 6 robot and 2 external axes, index 7 becomes 1 and gives the second
    // external axis. The base module answers only to the index right after the last list entry;
    // beyond that the result is null. The pointer is not owned and lives no longer than the
    // states.
    for (auto const* list :
         {&states.robotAxes, &states.externalAxes, &states.toolAxes, &states.platformAxes, &states.ioModules}) {
        if (index < list->size()) {
            return (*list)[index].get();
        }
        index -= list->size();
    }
    if (index == 0 && states.baseModule.has_value()) {
        return states.baseModule->get();
    }
    return nullptr;
}

} // namespace

void convert_to_grpc_type(DataTypes::Vector3 const& vector, tarvikapp::Vector3& message) {
    message.set_x(vector.x);
    message.set_y(vector.y);
    message.set_z(vector.z);
}

DataTypes::Vector3 convert_from_grpc_type(tarvikapp::Vector3 const& message) {
    return {static_cast<float>(message.x()), static_cast<float>(message.y()), static_cast<float>(message.z())};
}

void convert_to_grpc_type(DataTypes::Matrix44 const& matrix, tarvikapp::Matrix44& message) {
    // Values are appended below, so a message used before must be emptied first or it would hold
    // 32. They go row by row: entry 7 is row 1, column 3.
    message.clear_data();
    message.mutable_data()->Reserve(16);
    for (int i = 0; i < 16; ++i) {
        message.add_data(matrix(i / 4, i % 4));
    }
}

void convert_from_grpc_type(tarvikapp::Matrix44 const& message, DataTypes::Matrix44& matrix) {
    // Starting from a fresh matrix gives entries a short message does not cover a defined value.
    // With 12 numbers, rows 0 to 2 are filled and row 3 keeps the default; numbers after the
    // sixteenth are ignored.
    matrix = DataTypes::Matrix44();
    int const count = message.data_size() < 16 ? message.data_size() : 16;
    for (int i = 0; i < count; ++i) {
        matrix(i / 4, i % 4) = static_cast<float>(message.data(i));
    }
}

tarvikapp::HardwareState convert_to_grpc_type(uint32_t statusBits) {
    return static_cast<tarvikapp::HardwareState>(statusBits);
}

tarvikapp::KinematicState convert_to_grpc_type(int kinematicState) {
    // This test also guards the table index: -1 and 100 end here, 0 to 99 are looked up.
    if (kinematicState < 0 || kinematicState > 99) {
        return tarvikapp::KINEMATIC_ERROR_ErrGeneral;
    }
    return static_cast<tarvikapp::KinematicState>(KinematicStateTable[static_cast<std::size_t>(kinematicState)]);
}

// The joint and signal lists are appended to without being cleared, so the caller must pass a
// message in which they are empty. The protocol may be null; it is used only for the referencing
// states.
void convert_to_grpc_type(DataTypes::RobotState const& state, tarvikapp::RobotState& message,
                          std::shared_ptr<Hardware::HardwareProtocol> protocol) {
    convert_to_grpc_type(state.posCartRobot, *message.mutable_tcp());

    tarvikapp::PlatformPose& platform = *message.mutable_platform_pose();
    DataTypes::Pose const& pose = state.platformPoseOdometry;
    platform.mutable_position()->set_x(pose.x);
    platform.mutable_position()->set_y(pose.y);
    platform.mutable_position()->set_z(pose.z);
    platform.set_heading(static_cast<float>(pose.heading * DegreesPerRadian));

    // Becomes true as soon as one axis is being referenced and then decides the robot's overall
    // referencing state at the end.
    bool referencing = false;
    // E1 to E3 by slot, read at once, so that a change meanwhile cannot make a lookup throw.
    std::vector<std::shared_ptr<Hardware::AxisModule>> const externalAxes =
        protocol != nullptr ? protocol->GetExternalAxes() : std::vector<std::shared_ptr<Hardware::AxisModule>>();
    message.mutable_joints()->Reserve(DataTypes::RobotState::JointCount);
    for (int i = 0; i < DataTypes::RobotState::JointCount; ++i) {
        tarvikapp::Joint& joint = *message.add_joints();
        joint.set_id(static_cast<uint32_t>(i));
        // Slots 0 to 5 are named A1 to A6, slots 6 to 8 E1 to E3.
        joint.set_name(i < 6 ? "A" + std::to_string(i + 1) : "E" + std::to_string(i - 5));
        joint.mutable_position()->set_position(state.posJointCurrent[i]);
        joint.mutable_position()->set_target_position(state.posJointSetPoint[i]);
        // A joint without a module entry leaves its state, code and two flags at the message
        // defaults.
        if (auto const* module = ModuleEntry(state.moduleStates, static_cast<std::size_t>(i))) {
            joint.set_state(convert_to_grpc_type(module->GetStatusCodeCANV2()));
            joint.set_state_code(module->GetStatusCode());
            joint.set_is_enabled(module->IsEnabled());
            joint.set_is_error(module->IsError());
        }
        tarvikapp::ReferencingState referencingState = tarvikapp::NOT_REFERENCED;
        // Without a protocol there is no information per axis, so every joint takes the robot's
        // overall flag.
        if (protocol == nullptr) {
            referencingState = state.isReferenced ? tarvikapp::IS_REFERENCED : tarvikapp::NOT_REFERENCED;
        } else {
            std::shared_ptr<Hardware::AxisModule> axis;
            unsigned const index = static_cast<unsigned>(i);
            // External axes begin at slot 6 however many robot axes exist: with 4 robot axes,
            // joints 4 and 5 find no axis and stay not referenced. The test for i >= 6 must come
            // first, since the unsigned index - 6 would wrap round for smaller slots.
            if (index < protocol->GetRobotAxisCount()) {
                axis = protocol->GetRobotAxis(index);
            } else if (i >= 6 && index - 6 < externalAxes.size()) {
                axis = externalAxes[index - 6];
            }
            if (axis != nullptr) {
                // A run in progress takes precedence over an axis that already counts as
                // referenced.
                if (axis->referencing) {
                    referencingState = tarvikapp::IS_REFERENCING;
                    referencing = true;
                } else if (axis->referenced) {
                    referencingState = tarvikapp::IS_REFERENCED;
                }
            }
        }
        joint.set_referencing_state(referencingState);
        joint.set_temperature_board(state.temperatureBoard[i]);
        joint.set_temperature_motor(state.temperatureMotor[i]);
        joint.set_current(static_cast<float>(state.currentJoints[i]));
        joint.set_target_velocity(state.jointVelSetPoint[i]);
    }

    message.mutable_dins()->Reserve(DataTypes::RobotState::DigitalIOCount);
    for (int i = 0; i < DataTypes::RobotState::DigitalIOCount; ++i) {
        tarvikapp::DIn& input = *message.add_dins();
        input.set_id(static_cast<uint32_t>(i));
        input.set_state(Level(state.digitalInputs[i]));
    }
    message.mutable_douts()->Reserve(DataTypes::RobotState::DigitalIOCount);
    for (int i = 0; i < DataTypes::RobotState::DigitalIOCount; ++i) {
        tarvikapp::DOut& output = *message.add_douts();
        output.set_id(static_cast<uint32_t>(i));
        output.set_state(Level(state.digitalOutputs[i]));
        // Current and target state are filled from the same value, so an app sees no difference
        // between them; the global signals below work alike.
        output.set_target_state(Level(state.digitalOutputs[i]));
    }
    message.mutable_gsigs()->Reserve(DataTypes::RobotState::GlobalSignalCount);
    for (int i = 0; i < DataTypes::RobotState::GlobalSignalCount; ++i) {
        tarvikapp::GSig& signal = *message.add_gsigs();
        signal.set_id(static_cast<uint32_t>(i));
        signal.set_state(Level(state.globalSignals[i]));
        signal.set_target_state(Level(state.globalSignals[i]));
    }

    message.set_hardware_state_string(state.hardwareStateText);
    Hardware::Status::ModuleStates::Entry const merged = state.moduleStates.Merge();
    // Without a merged entry the overall hardware fields keep their message defaults; only the
    // text above is set.
    if (merged != nullptr) {
        message.set_hardware_state(convert_to_grpc_type(merged->GetStatusCodeCANV2()));
        message.set_hardware_state_code(merged->GetStatusCode());
        message.set_is_enabled(merged->IsEnabled());
        message.set_is_error(merged->IsError());
    }

    message.set_kinematic_state(convert_to_grpc_type(static_cast<int>(state.kinematicState)));
    message.set_velocity_override(state.velocityOverride);
    message.set_cartesian_velocity(state.cartSpeed);
    message.set_temperature_cpu(state.temperatureCpu);
    message.set_supply_voltage(static_cast<float>(state.supplyVoltage));
    message.set_current_all(static_cast<float>(state.currentAll));
    if (referencing) {
        message.set_referencing_state(tarvikapp::IS_REFERENCING);
    } else {
        message.set_referencing_state(state.isReferenced ? tarvikapp::IS_REFERENCED : tarvikapp::NOT_REFERENCED);
    }
}

std::string type_to_string(tarvikapp::AppFunction_Parameter::ValueCase const& valueCase) {
    using P = tarvikapp::AppFunction_Parameter;
    switch (valueCase) {
    case P::kBoolValue:
        return "bool";
    case P::kInt64Value:
        return "int64";
    case P::kDoubleValue:
        return "double";
    case P::kStringValue:
        return "string";
    case P::kVector3Value:
        return "Vector3";
    case P::kCartesianValue:
        return "Cartesian";
    default:
        break;
    }
    return "PARAM_TYPE_NOT_KNOWN";
}

// Builds one line from the element's name, a type word and the value, for example: speed number
// 12.5. A dropdown gives the selected option first and then all options, so the selected one
// normally appears twice. For any other kind of state the result is empty, without even the name.
std::string grpc_to_ovix_msg(tarvikapp::AppUIElement const& element) {
    using S = tarvikapp::AppUIElement_AppUIState;
    auto quoted = [](std::string const& text) { return "\"" + StringUtils::EscapeBackslash(text) + "\""; };
    S const& state = element.state();
    std::string out = element.element_name();
    switch (state.state_case()) {
    case S::kCheckboxState:
        out += " boolean ";
        // Only the lowest bit counts: 1 and 3 give true, 0 and 2 give false.
        out += (state.checkbox_state() & 1) != 0 ? "true" : "false";
        break;
    case S::kDropdownState:
        out += " combo " + quoted(state.dropdown_state().selected_option());
        for (std::string const& option : state.dropdown_state().options()) {
            out += " " + quoted(option);
        }
        break;
    case S::kTextfieldState:
        out += " text " + quoted(state.textfield_state().current_text());
        break;
    case S::kNumberfieldState: {
        char number[64];
        // Ten significant digits hide rounding noise, so 0.30000000000000004 is written as 0.3.
        // Large numbers change to an exponent: 12345678901 becomes 1.23456789e+10.
        std::snprintf(number, sizeof(number), "%.10g", state.numberfield_state().current_number());
        out += " number ";
        out += number;
        break;
    }
    case S::kImageState:
        out += " image ";
        // Without image data the line ends after the type word and a space.
        if (state.image_state().has_image_data()) {
            std::string const& data = state.image_state().image_data().data();
            out += Base64::Encode(data.data(), static_cast<unsigned>(data.size()));
        }
        break;
    default:
        return {};
    }
    return out;
}

std::string grpc_to_string(tarvikapp::AppFunction_Parameter parameter) {
    using P = tarvikapp::AppFunction_Parameter;
    switch (parameter.value_case()) {
    case P::kBoolValue:
        return parameter.bool_value() ? "true" : "false";
    case P::kInt64Value:
        return std::to_string(parameter.int64_value());
    case P::kDoubleValue: {
        // The format %f writes all digits before the point, over 300 for the largest doubles, so
        // the buffer must be this long. 1.5 becomes 1.500000.
        char text[400];
        std::snprintf(text, sizeof(text), "%f", parameter.double_value());
        return text;
    }
    case P::kStringValue:
        return "\"" + parameter.string_value() + "\"";
    case P::kVector3Value: {
        tarvikapp::Vector3 const& v = parameter.vector3_value();
        std::ostringstream text;
        // The stream's default precision is six significant digits: 1234567 is written as
        // 1.23457e+06.
        text << "(X=" << v.x() << " Y=" << v.y() << " Z=" << v.z() << ")";
        return text.str();
    }
    case P::kCartesianValue: {
        DataTypes::Matrix44 matrix;
        // The position is read from the last column of the first three rows, the angles are
        // computed from the matrix in degrees. A message with fewer than 16 numbers is filled up
        // by the conversion.
        convert_from_grpc_type(parameter.cartesian_value(), matrix);
        float a = 0.0f;
        float b = 0.0f;
        float c = 0.0f;
        matrix.GetABCDeg(&a, &b, &c);
        // Adding zero writes a negative zero angle as 0.
        a += 0.0f;
        b += 0.0f;
        c += 0.0f;
        std::ostringstream text;
        text << "(X=" << matrix(0, 3) << " Y=" << matrix(1, 3) << " Z=" << matrix(2, 3) << " A=" << a << " B=" << b
             << " C=" << c << ")";
        return text.str();
    }
    default:
        break;
    }
    return "invalid type";
}

} // namespace Tarvik::Utils
