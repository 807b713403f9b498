// The schema of the app interface as the generated code holds it: every
// enum, message, field (number, name, label, type, oneof), reserved number
// and method with its kind and path, in declaration order; and a service
// whose methods are not overridden answers UNIMPLEMENTED on every path.

#include "apps/tests/AppServiceTestSupport.h"

#include <google/protobuf/descriptor.pb.h>

#include <set>
#include <sstream>

namespace Tarvik::Apps {
namespace {

using google::protobuf::FieldDescriptorProto;

// Pins the wire contract of the app interface: the descriptors built into the generated code are
// rendered as plain text and compared line by line with this literal, so a deliberate schema
// change has to be made here too. The text runs through top-level enums, then messages, then rpc
// lines, and nested declarations sit two spaces deeper. The later tests take the method names from
// the same descriptor and call each one through a Python client, first on a service with nothing
// overridden, then on the running app system with requests that carry no app name. Spacing inside
// the literal counts, since lines are compared exactly.
constexpr char const* ExpectedSchema = R"(enum DIOState: LOW=0 HIGH=1
enum HardwareState: OKAY=0 ERROR_OVERTEMP=1 ERROR_ESTOP_LOW_VOLTAGE=2 ERROR_MOTOR_NOT_ENABLED=4 ERROR_COMMUNICATION=8 ERROR_POSITION_LAG=16 ERROR_ENCODER=32 ERROR_OVERCURRENT=64 ERROR_DRIVER=128 ERROR_BUS_DEAD=256 ERROR_MODULE_DEAD=512 ERROR_NOTREADY=4096
enum KinematicState: KINEMATIC_NORMAL=0 KINEMATIC_ERROR_ErrGeneral=-1 KINEMATIC_ERROR_LINKAGE_LIMITED=12 KINEMATIC_ERROR_JOINT_LIMIT_MIN=13 KINEMATIC_ERROR_JOINT_LIMIT_MAX=14 KINEMATIC_ERROR_JOINT_DIFF_MIN=17 KINEMATIC_ERROR_JOINT_DIFF_MAX=18 KINEMATIC_ERROR_CENTER_SINGULARITY=21 KINEMATIC_ERROR_OUT_OF_REACH=22 KINEMATIC_ERROR_WRIST_SINGULARITY=23 KINEMATIC_ERROR_TRILATERATION=28 KINEMATIC_ERROR_VIRTUAL_BOX_X_POS=30 KINEMATIC_ERROR_VIRTUAL_BOX_X_NEG=31 KINEMATIC_ERROR_VIRTUAL_BOX_Y_POS=32 KINEMATIC_ERROR_VIRTUAL_BOX_Y_NEG=33 KINEMATIC_ERROR_VIRTUAL_BOX_Z_POS=34 KINEMATIC_ERROR_VIRTUAL_BOX_Z_NEG=35 KINEMATIC_ERROR_JOINT_NAN=50 KINEMATIC_ERROR_VELOCITY_LIMIT_EXCEEDED=51 KINEMATIC_ERROR_VARIABLE_NOT_FOUND=61 KINEMATIC_ERROR_BRAKE_ACTIVE=98 KINEMATIC_ERROR_MOTION_NOT_ALLOWED=99
enum ReferencingState: NOT_REFERENCED=0 IS_REFERENCING=1 IS_REFERENCED=2
enum RunState: NOT_RUNNING=0 RUNNING=1 PAUSED=2
enum ReplayMode: SINGLE=0 REPEAT=1 STEP=2
enum ButtonState: NOT_CLICKED=0 CLICKED=1
enum CheckboxState: UNCHECKED=0 CHECKED=1
message CapabilitiesRequest
  1 app_name string
  2 api_version_major int32
  3 api_version_minor int32
  4 api_version_patch int32
message CapabilitiesResponse
message SystemInfoRequest
  1 app_name string
message SystemInfo
  enum SystemType: Other=0 Windows=1 Raspberry=2 Linux_x86=3
  enum Voltage: Voltage24V=0 Voltage48V=1
  1 version_major int32
  2 version_minor int32
  3 version_patch int32
  4 version string
  5 system_type .tarvikapp.SystemInfo.SystemType
  22 is_simulation bool
  6 project_file string
  7 project_title string
  8 project_author string
  9 robot_type string
  10 voltage .tarvikapp.SystemInfo.Voltage
  11 device_id string
  12 cycle_time_target float
  13 cycle_time_avg float
  14 cycle_time_max float
  15 cycle_time_min float
  16 workload float
  17 robot_axis_count uint32
  18 external_axis_count uint32
  19 tool_axis_count uint32
  20 platform_axis_count uint32
  21 digital_io_module_count uint32
message RobotStateRequest
  1 app_name string
message ProgramVariablesRequest
  1 app_name string
  2 variable_names repeated string
message SetProgramVariablesRequest
  1 app_name string
  2 variables repeated .tarvikapp.ProgramVariable
message SetProgramVariablesResponse
message GetTCPRequest
  1 app_name string
message GetMotionStateRequest
  1 app_name string
message Vector3
  1 x double
  2 y double
  3 z double
message Matrix44
  1 data repeated double
message DIn
  reserved 2
  reserved 10
  1 id uint32
  3 state .tarvikapp.DIOState
message DOut
  reserved 2
  reserved 10
  1 id uint32
  3 state .tarvikapp.DIOState
  4 target_state .tarvikapp.DIOState
message GSig
  1 id uint32
  3 state .tarvikapp.DIOState
  4 target_state .tarvikapp.DIOState
message Joint
  message JointPosition
    1 position double
    2 target_position double
  1 id uint32
  2 name string
  3 position .tarvikapp.Joint.JointPosition
  5 state .tarvikapp.HardwareState
  11 state_code uint64
  12 is_enabled bool
  13 is_error bool
  6 referencing_state .tarvikapp.ReferencingState
  7 temperature_board float
  8 temperature_motor float
  9 current float
  10 target_velocity float
message PlatformPose
  1 position .tarvikapp.Vector3
  2 heading float
message RobotState
  3 tcp .tarvikapp.Matrix44
  20 platform_pose optional .tarvikapp.PlatformPose
  4 joints repeated .tarvikapp.Joint
  5 DIns repeated .tarvikapp.DIn
  6 DOuts repeated .tarvikapp.DOut
  7 GSigs repeated .tarvikapp.GSig
  11 hardware_state_string string
  21 hardware_state .tarvikapp.HardwareState
  22 hardware_state_code uint64
  23 is_enabled bool
  24 is_error bool
  12 kinematic_state .tarvikapp.KinematicState
  13 velocity_override float
  14 cartesian_velocity float
  15 temperature_cpu float
  16 supply_voltage float
  17 current_all float
  19 referencing_state .tarvikapp.ReferencingState
message MotionState
  enum MotionSource: JOG=0 IPO=1 MOVE_TO=2 POSITION_INTERFACE=3 PLATFORM=4
  message InterpolatorState
    1 runstate .tarvikapp.RunState
    2 replay_mode .tarvikapp.ReplayMode
    3 main_program_name string
    4 current_program_name string
    5 current_program_idx int32
    6 program_count uint32
    7 current_command_idx int32
    8 command_count uint32
  message PositionInterfaceState
    1 is_enabled bool
    2 is_in_use bool
    3 port uint32
  1 current_source .tarvikapp.MotionState.MotionSource
  2 motion_ipo .tarvikapp.MotionState.InterpolatorState
  3 logic_ipo .tarvikapp.MotionState.InterpolatorState
  4 move_to_ipo .tarvikapp.MotionState.InterpolatorState
  5 position_interface .tarvikapp.MotionState.PositionInterfaceState
  6 request_successful optional bool
message MotionInterpolatorRequest
  message StartAt
    1 program optional string
    2 command uint32
  1 app_name string
  2 runstate optional .tarvikapp.RunState
  3 replay_mode optional .tarvikapp.ReplayMode
  4 main_program optional string
  5 start_at optional .tarvikapp.MotionInterpolatorRequest.StartAt
message LogicInterpolatorRequest
  1 app_name string
  2 main_program optional string
message PositionInterfaceRequest
  1 app_name string
  2 is_enabled bool
  3 is_in_use bool
message MoveToRequest
  message MoveToJoint
    1 robot_joints repeated double
    2 external_joints repeated double
    3 velocity float
    4 acceleration float
  message MoveToCart
    1 position .tarvikapp.Vector3
    2 orientation .tarvikapp.Vector3
    3 external_joints repeated double
    4 velocity float
    5 acceleration float
    6 frame optional string
  message MoveToStop
  1 app_name string
  2 joint oneof type .tarvikapp.MoveToRequest.MoveToJoint
  3 joint_relative oneof type .tarvikapp.MoveToRequest.MoveToJoint
  4 cart oneof type .tarvikapp.MoveToRequest.MoveToCart
  5 cart_relative_base oneof type .tarvikapp.MoveToRequest.MoveToCart
  6 cart_relative_tool oneof type .tarvikapp.MoveToRequest.MoveToCart
  7 stop oneof type .tarvikapp.MoveToRequest.MoveToStop
message TargetVelocityRequest
  1 app_name string
  2 velocity_e1 optional float
  3 velocity_e2 optional float
  4 velocity_e3 optional float
message TargetVelocityResponse
  2 velocity_e1 optional float
  3 velocity_e2 optional float
  4 velocity_e3 optional float
message EnableMotorsRequest
  1 app_name string
  2 enable bool
message EnableMotorsResponse
message ResetErrorsRequest
  1 app_name string
message ResetErrorsResponse
message ReferenceJointsRequest
  1 app_name string
  2 reference_all bool
  3 referencing_program bool
  4 reference_robot_joints repeated uint32
  5 reference_external_joints repeated uint32
message ReferenceJointsResponse
message SetVelocityOverrideRequest
  1 app_name string
  2 velocity_override float
message SetVelocityOverrideResponse
  1 velocity_override float
message IOStateRequest
  1 app_name string
  2 DIns repeated .tarvikapp.DIn
  3 DOuts repeated .tarvikapp.DOut
  4 GSigs repeated .tarvikapp.GSig
message IOStateResponse
message JointToCartRequest
  1 app_name string
  2 joints repeated double
message CartToJointRequest
  1 app_name string
  2 joints repeated double
  3 position .tarvikapp.Vector3
  4 orientation .tarvikapp.Vector3
message JointToCartResponse
  1 kinematicState .tarvikapp.KinematicState
  2 position .tarvikapp.Matrix44
message CartToJointResponse
  1 kinematicState .tarvikapp.KinematicState
  2 joints repeated double
message UploadFileRequest
  1 app_name string
  2 filename string
  4 data bytes
  5 binary_mode bool
message UploadFileResponse
  1 success bool
  2 error optional string
message DownloadFileRequest
  1 app_name string
  2 filename string
message DownloadFileResponse
  1 success bool
  2 error optional string
  3 data bytes
message ListFilesRequest
  1 app_name string
  2 path string
message ListFilesResponse
  message DirectoryEntry
    enum Type: Other=0 File=1 Directory=2
    1 name string
    2 type .tarvikapp.ListFilesResponse.DirectoryEntry.Type
  1 success bool
  2 error optional string
  3 entries repeated .tarvikapp.ListFilesResponse.DirectoryEntry
message RemoveFilesRequest
  1 app_name string
  2 files repeated string
message RemoveFilesResponse
  message DirectoryEntry
    1 name string
    2 success bool
    3 error optional string
  1 success bool
  3 results repeated .tarvikapp.RemoveFilesResponse.DirectoryEntry
message DropdownState
  1 options repeated string
  2 selected_option string
message TextfieldState
  1 current_text string
message NumberfieldState
  1 current_number double
message ImageState
  message ImageData
    enum ImageEncoding: JPEG=0
    1 encoding .tarvikapp.ImageState.ImageData.ImageEncoding
    2 data bytes
    3 width uint32
    4 height uint32
  message ClickedAt
    1 is_clicked .tarvikapp.ButtonState
    2 x double
    3 y double
  1 image_data optional .tarvikapp.ImageState.ImageData
  2 clicked_at optional .tarvikapp.ImageState.ClickedAt
message AppUIElement
  message AppUIState
    1 button_state oneof state .tarvikapp.ButtonState
    2 checkbox_state oneof state .tarvikapp.CheckboxState
    3 dropdown_state oneof state .tarvikapp.DropdownState
    4 textfield_state oneof state .tarvikapp.TextfieldState
    5 numberfield_state oneof state .tarvikapp.NumberfieldState
    6 image_state oneof state .tarvikapp.ImageState
  1 element_name string
  3 state .tarvikapp.AppUIElement.AppUIState
  4 is_visible optional bool
message AppFunction
  message Parameter
    1 name string
    2 bool_value oneof value bool
    3 int64_value oneof value int64
    4 double_value oneof value double
    5 string_value oneof value string
    6 vector3_value oneof value .tarvikapp.Vector3
    7 cartesian_value oneof value .tarvikapp.Matrix44
  1 name string
  2 call_id int64
  3 parameters repeated .tarvikapp.AppFunction.Parameter
  9 label string
  10 ui_hint string
message Event
  message DisconnectRequest
    1 reason string
  2 function .tarvikapp.AppFunction
  10 ui_updates repeated .tarvikapp.AppUIElement
  3 disconnect_request optional .tarvikapp.Event.DisconnectRequest
message ShowDialogRequest
  enum DialogType: INFO=0 WARNING=1 ERROR=2
  message MessageDialog
    1 type .tarvikapp.ShowDialogRequest.DialogType
    2 title string
    3 message string
  1 app_name string
  2 message_dialog oneof dialog .tarvikapp.ShowDialogRequest.MessageDialog
message ShowDialogResponse
message ProgramVariable
  message ProgramVariablePosition
    message Joints
      1 joints repeated double
    message CartAndJoints
      1 robot_joints .tarvikapp.ProgramVariable.ProgramVariablePosition.Joints
      2 cartesian .tarvikapp.Matrix44
    1 robot_joints oneof value .tarvikapp.ProgramVariable.ProgramVariablePosition.Joints
    2 cartesian oneof value .tarvikapp.Matrix44
    3 both oneof value .tarvikapp.ProgramVariable.ProgramVariablePosition.CartAndJoints
    4 external_joints repeated double
  1 name string
  2 number oneof value double
  3 position oneof value .tarvikapp.ProgramVariable.ProgramVariablePosition
message FailedFunction
  1 call_id int64
  2 reason string
message AppAction
  1 app_name string
  2 set_variables repeated .tarvikapp.ProgramVariable
  5 done_functions repeated int64
  6 failed_functions repeated .tarvikapp.FailedFunction
  10 ui_changes repeated .tarvikapp.AppUIElement
  11 request_ui_state repeated string
message StatisticsRequest
  1 app_name string
  2 reset_parts_counter bool
message StatisticsResponse
  1 uptime_complete uint32
  2 uptime_last uint32
  3 uptime_enabled uint32
  4 uptime_motion uint32
  5 program_starts_total uint32
  6 program_starts_last uint32
  7 program_duration_last float
  8 parts_good float
  9 parts_bad float
  10 robot_axis_direction_changes repeated uint32
  11 external_axis_direction_changes repeated uint32
rpc SetCapabilities .tarvikapp.CapabilitiesRequest .tarvikapp.CapabilitiesResponse unary /tarvikapp.TarvikApp/SetCapabilities
rpc RecieveActions .tarvikapp.AppAction .tarvikapp.Event bidi /tarvikapp.TarvikApp/RecieveActions
rpc GetTCP .tarvikapp.GetTCPRequest .tarvikapp.Matrix44 unary /tarvikapp.TarvikApp/GetTCP
rpc GetRobotStateStream .tarvikapp.RobotStateRequest .tarvikapp.RobotState server-stream /tarvikapp.TarvikApp/GetRobotStateStream
rpc GetRobotState .tarvikapp.RobotStateRequest .tarvikapp.RobotState unary /tarvikapp.TarvikApp/GetRobotState
rpc GetProgramVariables .tarvikapp.ProgramVariablesRequest .tarvikapp.ProgramVariable server-stream /tarvikapp.TarvikApp/GetProgramVariables
rpc SetProgramVariables .tarvikapp.SetProgramVariablesRequest .tarvikapp.SetProgramVariablesResponse unary /tarvikapp.TarvikApp/SetProgramVariables
rpc EnableMotors .tarvikapp.EnableMotorsRequest .tarvikapp.EnableMotorsResponse unary /tarvikapp.TarvikApp/EnableMotors
rpc ResetErrors .tarvikapp.ResetErrorsRequest .tarvikapp.ResetErrorsResponse unary /tarvikapp.TarvikApp/ResetErrors
rpc ReferenceJoints .tarvikapp.ReferenceJointsRequest .tarvikapp.ReferenceJointsResponse unary /tarvikapp.TarvikApp/ReferenceJoints
rpc GetMotionState .tarvikapp.GetMotionStateRequest .tarvikapp.MotionState unary /tarvikapp.TarvikApp/GetMotionState
rpc SetMotionInterpolator .tarvikapp.MotionInterpolatorRequest .tarvikapp.MotionState unary /tarvikapp.TarvikApp/SetMotionInterpolator
rpc SetLogicInterpolator .tarvikapp.LogicInterpolatorRequest .tarvikapp.MotionState unary /tarvikapp.TarvikApp/SetLogicInterpolator
rpc SetPositionInterface .tarvikapp.PositionInterfaceRequest .tarvikapp.MotionState unary /tarvikapp.TarvikApp/SetPositionInterface
rpc MoveTo .tarvikapp.MoveToRequest .tarvikapp.MotionState unary /tarvikapp.TarvikApp/MoveTo
rpc SetTargetVelocity .tarvikapp.TargetVelocityRequest .tarvikapp.TargetVelocityResponse unary /tarvikapp.TarvikApp/SetTargetVelocity
rpc TranslateJointToCart .tarvikapp.JointToCartRequest .tarvikapp.JointToCartResponse unary /tarvikapp.TarvikApp/TranslateJointToCart
rpc TranslateCartToJoint .tarvikapp.CartToJointRequest .tarvikapp.CartToJointResponse unary /tarvikapp.TarvikApp/TranslateCartToJoint
rpc SetIOState .tarvikapp.IOStateRequest .tarvikapp.IOStateResponse unary /tarvikapp.TarvikApp/SetIOState
rpc UploadFile .tarvikapp.UploadFileRequest .tarvikapp.UploadFileResponse client-stream /tarvikapp.TarvikApp/UploadFile
rpc DownloadFile .tarvikapp.DownloadFileRequest .tarvikapp.DownloadFileResponse server-stream /tarvikapp.TarvikApp/DownloadFile
rpc ListFiles .tarvikapp.ListFilesRequest .tarvikapp.ListFilesResponse unary /tarvikapp.TarvikApp/ListFiles
rpc RemoveFiles .tarvikapp.RemoveFilesRequest .tarvikapp.RemoveFilesResponse unary /tarvikapp.TarvikApp/RemoveFiles
rpc GetSystemInfo .tarvikapp.SystemInfoRequest .tarvikapp.SystemInfo unary /tarvikapp.TarvikApp/GetSystemInfo
rpc SetVelocityOverride .tarvikapp.SetVelocityOverrideRequest .tarvikapp.SetVelocityOverrideResponse unary /tarvikapp.TarvikApp/SetVelocityOverride
rpc ShowDialog .tarvikapp.ShowDialogRequest .tarvikapp.ShowDialogResponse unary /tarvikapp.TarvikApp/ShowDialog
rpc GetStatistics .tarvikapp.StatisticsRequest .tarvikapp.StatisticsResponse unary /tarvikapp.TarvikApp/GetStatistics)";

// Gives the type column of a field line. Scalars get their .proto keyword, and just the kinds this
// schema uses are listed, so a field of another kind produces text that matches no expected line.
std::string TypeName(FieldDescriptorProto const& field) {
    switch (field.type()) {
    case FieldDescriptorProto::TYPE_DOUBLE:
        return "double";
    case FieldDescriptorProto::TYPE_FLOAT:
        return "float";
    case FieldDescriptorProto::TYPE_INT64:
        return "int64";
    case FieldDescriptorProto::TYPE_UINT64:
        return "uint64";
    case FieldDescriptorProto::TYPE_INT32:
        return "int32";
    case FieldDescriptorProto::TYPE_UINT32:
        return "uint32";
    case FieldDescriptorProto::TYPE_BOOL:
        return "bool";
    case FieldDescriptorProto::TYPE_STRING:
        return "string";
    case FieldDescriptorProto::TYPE_BYTES:
        return "bytes";
    case FieldDescriptorProto::TYPE_MESSAGE:
    case FieldDescriptorProto::TYPE_ENUM:
        // Messages and enums share this case because the descriptor stores both as a fully
        // qualified name with a leading dot, which shows nesting as well: the position field of
        // Joint yields .tarvikapp.Joint.JointPosition.
        return field.type_name();
    default:
        // Returning text instead of failing here lets the line comparison report the problem
        // together with the field's number and name. An sint32 field, for instance, would print
        // "unexpected type 17".
        return "unexpected type " + std::to_string(field.type());
    }
}

// Writes an enum on a single line, values in declaration order and with their signed numbers, as
// in "enum DIOState: LOW=0 HIGH=1" or KINEMATIC_ERROR_ErrGeneral=-1. The indent is empty for
// top-level enums; DumpMessage passes a deeper one for enums nested in a message.
void DumpEnum(google::protobuf::EnumDescriptorProto const& e, std::string const& indent, std::ostream& out) {
    out << indent << "enum " << e.name() << ":";
    for (auto const& value : e.value()) {
        out << " " << value.name() << "=" << value.number();
    }
    out << "\n";
}

// Writes a message as a header line followed by its body two spaces deeper, calling itself for
// nested messages. The body order is fixed: reserved numbers, nested enums, nested messages, then
// the message's own fields. The literal must follow that order even where the .proto mixes these
// kinds, while order within one kind is the declared one.
void DumpMessage(google::protobuf::DescriptorProto const& m, std::string const& indent, std::ostream& out) {
    out << indent << "message " << m.name() << "\n";
    // One line per reserved range, carrying its start. DIn reserves 2 and 10 as separate ranges
    // and therefore gives two lines.
    for (auto const& range : m.reserved_range()) {
        out << indent << "  reserved " << range.start() << "\n";
    }
    for (auto const& e : m.enum_type()) {
        DumpEnum(e, indent + "  ", out);
    }
    // The recursion widens the indent at each level: JointPosition stands two spaces in under
    // Joint, and its fields four. Nested messages come before the fields, so the fields of Joint
    // follow after JointPosition is complete.
    for (auto const& nested : m.nested_type()) {
        DumpMessage(nested, indent + "  ", out);
    }
    // Fields come in declaration order, not sorted by number. SystemInfo shows this:
    // is_simulation, number 22, stands between numbers 5 and 6. Moving a field in the .proto
    // therefore changes the dump even though the wire format stays the same.
    for (FieldDescriptorProto const& f : m.field()) {
        std::string label;
        // At most one label is printed. A plain singular field keeps the empty label and has just
        // one space between name and type, as in "1 id uint32".
        if (f.label() == FieldDescriptorProto::LABEL_REPEATED) {
            label = "repeated ";
        } else if (f.proto3_optional()) {
            // This test has to come before the oneof test. The protobuf compiler wraps each proto3
            // optional field in a synthetic oneof, so such a field has a oneof index as well; with
            // the order swapped, platform_pose would print as "oneof _platform_pose" instead of
            // "optional".
            label = "optional ";
        } else if (f.has_oneof_index()) {
            // The field stores just an index into the message's list of oneofs, so the name is
            // looked up there. For the joint field of MoveToRequest this gives "oneof type ".
            label = "oneof " + m.oneof_decl(f.oneof_index()).name() + " ";
        }
        out << indent << "  " << f.number() << " " << f.name() << " " << label << TypeName(f) << "\n";
    }
}

// Checks the file-level facts first, then renders the whole schema and compares it with
// ExpectedSchema. The counts and the text overlap on purpose of coverage: a changed count says at
// once which kind of declaration was added or lost, and the text says where.
TEST(AppSchema, TheGeneratedSchemaHoldsEveryDeclarationInItsOrder) {
    google::protobuf::FileDescriptorProto file;
    // RobotState is merely a way in: any message of the same .proto leads to the same file
    // descriptor. CopyTo turns that descriptor into its message form, which is what the dump
    // functions read.
    tarvikapp::RobotState::descriptor()->file()->CopyTo(&file);
    EXPECT_EQ(file.name(), "tarvikapp.proto");
    EXPECT_EQ(file.syntax(), "proto3");
    EXPECT_EQ(file.package(), "tarvikapp");
    // With no dependencies, every message and enum type named by a field or method is declared in
    // this one file, so the dump covers all types that the interface refers to.
    EXPECT_EQ(file.dependency_size(), 0);
    EXPECT_FALSE(file.has_options());
    EXPECT_EQ(file.extension_size(), 0);
    // Top-level messages only; nested ones such as JointPosition are not in this number and are
    // covered by the text comparison. The same holds for the 8 enums below.
    EXPECT_EQ(file.message_type_size(), 61);
    EXPECT_EQ(file.enum_type_size(), 8);
    // Fatal, unlike the checks before it, because service(0) is read from here on and an index
    // into an empty list would be invalid.
    ASSERT_EQ(file.service_size(), 1);
    EXPECT_EQ(file.service(0).name(), "TarvikApp");

    // The three loops below must run in the order of the literal: enums, messages, methods.
    // Top-level declarations start with an empty indent.
    std::ostringstream out;
    for (auto const& e : file.enum_type()) {
        DumpEnum(e, "", out);
    }
    for (auto const& m : file.message_type()) {
        DumpMessage(m, "", out);
    }
    for (auto const& method : file.service(0).method()) {
        EXPECT_FALSE(method.has_options());
        // The two streaming flags serve as indices, false being 0 and true 1, with the client side
        // first. GetProgramVariables streams from the server only and picks [0][1],
        // "server-stream"; UploadFile streams from the client only and picks [1][0],
        // "client-stream".
        char const* const kinds[2][2] = {{"unary", "server-stream"}, {"client-stream", "bidi"}};
        // The last column is the path under which gRPC addresses the method: a slash, package and
        // service joined by a dot, another slash and the method name. Renaming the package, the
        // service or a method changes this path, and existing clients would no longer reach the
        // method.
        out << "rpc " << method.name() << " " << method.input_type() << " " << method.output_type() << " "
            << kinds[method.client_streaming()][method.server_streaming()] << " /" << file.package() << "."
            << file.service(0).name() << "/" << method.name() << "\n";
    }
    // The literal ends without a line break while each dumped line has one. With the break added,
    // both streams end alike, and the getline after the last line clears its string before
    // failing, so a text that runs out early is compared as an empty line.
    std::istringstream expected(std::string(ExpectedSchema) + "\n");
    std::istringstream actual(out.str());
    std::string want;
    std::string got;
    int line = 0;
    // Runs until both texts are used up, so a surplus on either side is found. If the schema had a
    // 28th method, want would be empty while got held its rpc line, and the comparison would fail;
    // no dumped line is ever empty, so the two cannot match by chance.
    while (true) {
        bool const moreWanted = static_cast<bool>(std::getline(expected, want));
        bool const moreGot = static_cast<bool>(std::getline(actual, got));
        ++line;
        if (!moreWanted && !moreGot) {
            break;
        }
        // Stops at the first difference, because an inserted or missing line shifts all later ones
        // and would make each of them look wrong too.
        ASSERT_EQ(got, want) << "line " << line;
    }
}

// The generated service with no method overridden.
class AppBareServiceThread : public ::testing::Test {
protected:
    AppBareServiceThread() {
        grpc::ServerBuilder builder;
        // Port 0 lets the operating system choose a free port, so tests running side by side do
        // not collide. The chosen number is written to port when BuildAndStart binds the address,
        // and is not usable before that.
        builder.AddListeningPort("127.0.0.1:0", grpc::InsecureServerCredentials(), &port);
        // The builder and the server keep just a pointer to the service and do not own it, so the
        // service has to outlive the server.
        builder.RegisterService(&service);
        server = builder.BuildAndStart();
    }
    // Shutdown refuses new calls and gives running ones up to one second; those still open at the
    // deadline are cancelled, so a hanging call cannot block the end of the test for good.
    ~AppBareServiceThread() override { server->Shutdown(std::chrono::system_clock::now() + std::chrono::seconds(1)); }

    // Must stay declared before server: members are destroyed in reverse order, so the server goes
    // first and never holds a pointer to a destroyed service.
    tarvikapp::TarvikApp::Service service;
    int port{0};
    std::unique_ptr<grpc::Server> server;
    Tarvik::Test::TempDir scratch;
};

// Reads the names from the descriptor, in declaration order, instead of keeping a second list. A
// method added to the .proto is thus called by both tests below without further work, though their
// fixed count of 27 then has to be raised.
std::vector<std::string> MethodNames() {
    std::vector<std::string> names;
    auto const* service = tarvikapp::RobotState::descriptor()->file()->service(0);
    for (int i = 0; i < service->method_count(); ++i) {
        names.push_back(service->method(i)->name());
    }
    return names;
}

// Sends one call per method to the bare service. This covers the streaming methods as well as the
// unary ones: each has to end with the same status and deliver no response message.
TEST_F(AppBareServiceThread, EveryPathAnswersUnimplementedWithoutAMessage) {
    // BuildAndStart returns null when the server could not be started, for example when the
    // address could not be bound; no port would then be there to call.
    ASSERT_NE(server, nullptr);
    std::vector<Apps::Test::PythonCall> calls;
    for (std::string const& name : MethodNames()) {
        // Only the method name and raw are set. With no request contents to fill in, one loop
        // serves all methods whatever their request type.
        Apps::Test::PythonCall call;
        call.method = name;
        call.raw = true;
        calls.push_back(call);
    }
    // A fixed number rather than a comparison with the descriptor: should MethodNames come back
    // empty, the loop over the results would check nothing and the test would pass.
    ASSERT_EQ(calls.size(), 27u);
    std::vector<Apps::Test::PythonResult> const results =
        Apps::Test::RunPython("127.0.0.1:" + std::to_string(port), calls, scratch.Path());
    // Results are matched to calls by index, so the sizes must agree before calls[i] is used to
    // name the method in a failure message.
    ASSERT_EQ(results.size(), calls.size());
    for (std::size_t i = 0; i < results.size(); ++i) {
        EXPECT_EQ(results[i].code, "UNIMPLEMENTED") << calls[i].method;
        EXPECT_TRUE(results[i].responses.empty()) << calls[i].method;
    }
}

// The manager's service: every method checks the app first.
TEST(AppServedPathsProcess, EveryMethodChecksTheAppFirst) {
    // Both Python runs below go through this one object, whose log is counted at the end; a
    // separate system for each run would split that count.
    Apps::Test::AppSystem system;
    std::vector<Apps::Test::PythonCall> calls;
    for (std::string const& name : MethodNames()) {
        Apps::Test::PythonCall call;
        call.method = name;
        call.raw = true; // an empty request: no app name
        calls.push_back(call);
    }
    // In two runs, so that every refusal's line is written: the log's limit
    // for repeated lines starts afresh between them.
    std::size_t const half = calls.size() / 2;
    // With 27 calls half is 13, so this run covers SetCapabilities to SetLogicInterpolator and the
    // second takes the other 14, from SetPositionInterface on. The rate limit has to be reset
    // after this run has returned and before the next one starts.
    std::vector<Apps::Test::PythonResult> results =
        system.Python(std::vector<Apps::Test::PythonCall>(calls.begin(), calls.begin() + static_cast<long>(half)));
    Log::instance()->ResetRateLimit();
    std::vector<Apps::Test::PythonResult> const rest =
        system.Python(std::vector<Apps::Test::PythonCall>(calls.begin() + static_cast<long>(half), calls.end()));
    // Appending in call order keeps index i valid for both lists: results[13], the first of the
    // second run, belongs to calls[13], SetPositionInterface.
    results.insert(results.end(), rest.begin(), rest.end());
    // The literal guards two things at once: that the method list was not empty, and that neither
    // run lost a result.
    ASSERT_EQ(results.size(), 27u);
    for (std::size_t i = 0; i < results.size(); ++i) {
        // The status and the text are the same for all methods, streaming or not, so a method that
        // skipped the app check would stand out here by its different answer, with its name in the
        // failure message.
        EXPECT_EQ(results[i].code, "CANCELLED") << calls[i].method;
        EXPECT_EQ(results[i].details, "app is not installed or enabled") << calls[i].method;
        EXPECT_TRUE(results[i].responses.empty()) << calls[i].method;
    }
    // One error line per refused call.
    EXPECT_EQ(system.logs.Count(Logging::LogLevel::ERROR), 27);
}

} // namespace
} // namespace Tarvik::Apps
