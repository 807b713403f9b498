#pragma once
// The attributes that the camera kinds share in their project element
// ("HwCamera"): the ones of every kind, the network address of the kinds on
// the network, and the placement of the kinds that turn a recognised target
// into a robot position.

#include "foundation/Matrix44.h"
#include "foundation/Vector3.h"
#include "vision/CameraInterface.h"

#include <string>

#include <tinyxml2.h>

namespace Tarvik::Camera {

// Changes the target only when the attribute is present; its text is read
// as far as it is a number.
void ReadDoubleAttribute(tinyxml2::XMLElement const* element, char const* attribute, double& target);

// Name, Description, Active and ImageEnabled (set when the attribute's text
// contains "true" in any case).
void ReadCommonAttributes(tinyxml2::XMLElement const* element, CameraInterface& camera);
// A new "HwCamera" element with Type, Name, Active, ImageEnabled and
// Description, in that order.
tinyxml2::XMLElement* NewCameraElement(tinyxml2::XMLDocument* document, char const* typeId,
                                       CameraInterface const& camera);

// IP and Port.
void ReadNetworkAttributes(tinyxml2::XMLElement const* element, std::string& ipAddress, int& port);
void WriteNetworkAttributes(tinyxml2::XMLElement* element, std::string const& ipAddress, int port);

// Where the camera stands and looks: OriginX/Y/Z, LookX/Y/Z, UpX/Y/Z and
// ZDistance, in that order.
void ReadPlacementAttributes(tinyxml2::XMLElement const* element, DataTypes::Vector3& origin,
                             DataTypes::Vector3& look, DataTypes::Vector3& up, double& zDistance);
void WritePlacementAttributes(tinyxml2::XMLElement* element, DataTypes::Vector3 const& origin,
                              DataTypes::Vector3 const& look, DataTypes::Vector3 const& up, double zDistance);

// The transfer from the camera's frame into the robot's: the coordinate
// system of up and look (both normalised in place, as CreateCoordSystem
// does) placed at the origin. Throws std::invalid_argument, changing
// nothing, when up or look is zero.
DataTypes::Matrix44 PlacementTransferMatrix(DataTypes::Vector3 const& origin, DataTypes::Vector3& look,
                                            DataTypes::Vector3& up);

} // namespace Tarvik::Camera
