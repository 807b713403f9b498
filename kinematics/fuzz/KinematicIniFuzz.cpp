// Arbitrary robot ini bytes through the Init of every gantry, delta, SCARA,
// separate-joint and special model, then a few forward and inverse
// conversions on each. A model may refuse anything with an exception; it
// must not crash, read out of bounds or hang.

#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/RobotKinematicSeparateJoints.h"
#include "kinematics/RobotKinematicSpecial001.h"
#include "kinematics/fuzz/RobotIniFuzzHarness.h"
#include "testsupport/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace Tarvik::Kinematic;

std::vector<FuzzHarness::Maker> const& Makers() {
    static std::vector<FuzzHarness::Maker> const makers = {
        [] { return std::make_shared<RobotKinematicCartesian1Axis>(); },
        [] { return std::make_shared<RobotKinematicCartesian2AxisLine>(); },
        [] { return std::make_shared<RobotKinematicCartesian2AxisPlane>(); },
        [] { return std::make_shared<RobotKinematicCartesian3Axis>(); },
        [] { return std::make_shared<RobotKinematicDeltaRot>(); },
        [] { return std::make_shared<RobotKinematicDeltaLinear>(); },
        [] { return std::make_shared<RobotKinematicDelta2Linear>(); },
        [] { return std::make_shared<RobotKinematicSCARALRRR>(); },
        [] { return std::make_shared<RobotKinematicSCARARRLR>(); },
        [] { return std::make_shared<RobotKinematicSCARARRR>(); },
        [] { return std::make_shared<RobotKinematicSeparateJointsLinear>(); },
        [] { return std::make_shared<RobotKinematicSeparateJointsRotational>(); },
        [] { return std::make_shared<RobotKinematicSpecial001>(); },
    };
    return makers;
}

struct Harness {
    Tarvik::Test::TempDir dir;
    std::string const path = (dir / "robot.xml").string();
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Harness harness;
    FuzzHarness::Run(Makers(), harness.path, data, size, FuzzHarness::Joints::Fixed);
    return 0;
}
