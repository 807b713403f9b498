#pragma once
// Conversions between the controller's own value types and the messages of
// the app interface, and app values rendered as text for other parts of the
// controller. They keep no state and take no lock; only the robot-state
// conversion asks the hardware protocol something (the referencing flags).

#include "apps/tarvikapp.pb.h"

#include "foundation/Matrix44.h"
#include "foundation/RobotState.h"
#include "foundation/Vector3.h"

#include <cstdint>
#include <memory>
#include <string>

namespace Tarvik::Hardware {
class HardwareProtocol;
} // namespace Tarvik::Hardware

namespace Tarvik::Utils {

// The platform heading's factor from radians to degrees.
inline constexpr double DegreesPerRadian = 57.29577951308232;

void convert_to_grpc_type(DataTypes::Vector3 const& vector, tarvikapp::Vector3& message);
// Each double rounded to the nearest float.
DataTypes::Vector3 convert_from_grpc_type(tarvikapp::Vector3 const& message);
// `data` becomes the 16 elements, row by row.
void convert_to_grpc_type(DataTypes::Matrix44 const& matrix, tarvikapp::Matrix44& message);
// The identity with its first elements replaced by the (up to) sixteen values given.
void convert_from_grpc_type(tarvikapp::Matrix44 const& message, DataTypes::Matrix44& matrix);
// The module status bits in the schema's layout: the same number.
tarvikapp::HardwareState convert_to_grpc_type(uint32_t statusBits);
// A state number with a value of its own in the schema keeps it; every
// other number (negative ones and those above 99 included) is -1.
tarvikapp::KinematicState convert_to_grpc_type(int kinematicState);
// Fills a freshly built message (its lists are appended to, never cleared)
// from the state; `protocol` may be empty. Throws what merging module states
// of different types throws.
void convert_to_grpc_type(DataTypes::RobotState const& state, tarvikapp::RobotState& message,
                          std::shared_ptr<Hardware::HardwareProtocol> protocol);

// The type of a parameter value: "bool", "int64", "double", "string",
// "Vector3", "Cartesian", else "PARAM_TYPE_NOT_KNOWN".
std::string type_to_string(tarvikapp::AppFunction_Parameter::ValueCase const& valueCase);
// The element as the tail of a client's UIUpdate line: the name, then
// " boolean true|false", " combo \"selected\" \"option\"...", " text \"...\"",
// " number <%.10g>" or " image <Base64>"; a button or no state gives "".
std::string grpc_to_ovix_msg(tarvikapp::AppUIElement const& element);
// The parameter's value as program text: true/false, the integer, "%f", a
// string in double quotes, "(X=.. Y=.. Z=..)", "(X=.. Y=.. Z=.. A=.. B=..
// C=..)"; "invalid type" without a value.
std::string grpc_to_string(tarvikapp::AppFunction_Parameter parameter);

} // namespace Tarvik::Utils
