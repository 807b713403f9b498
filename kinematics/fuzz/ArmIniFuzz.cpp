// Arbitrary robot ini bytes through the Init of every arm model the other
// ini targets leave out: the three-axis plane arm, the four-, five- and
// six-axis articulated arms, the Farrow kid arm and the generic Farrow and
// Fairino six-axis models (every Fairino size reads the same sections; two
// of them stand for all). Each model then takes a few forward and inverse
// conversions, some of them with joints taken from the input.

#include "kinematics/RobotKinematic3AxisPlane.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicFarrowKid.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "kinematics/fuzz/RobotIniFuzzHarness.h"
#include "testsupport/FuzzFolder.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tarvik::Kinematic;

std::vector<FuzzHarness::Maker> const& Makers() {
    static std::vector<FuzzHarness::Maker> const makers = {
        [] { return std::make_shared<RobotKinematic3AxisPlane>(); },
        [] { return std::make_shared<RobotKinematicArticulatedArm4Axis>(); },
        [] { return std::make_shared<RobotKinematicArticulatedArm5Axis>(); },
        [] { return std::make_shared<RobotKinematicArticulatedArm6Axis>(); },
        [] { return std::make_shared<RobotKinematicFarrowKid>(); },
        [] { return std::make_shared<RobotKinematicGeneric_Farrow>(); },
        [] { return MakeFairinoKinematic("Fairino_FR3_WML"); },
        [] { return MakeFairinoKinematic("Fairino_FR30"); },
    };
    return makers;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::string const path = (Tarvik::Test::FuzzFolder() / "robot.xml").string();
    FuzzHarness::Run(Makers(), path, data, size, FuzzHarness::Joints::FromInput);
    return 0;
}
