// Arbitrary robot ini bytes through the Init of every gantry, delta, SCARA,
// separate-joint and special model, then a few forward and inverse
// conversions on each. A model may refuse anything with an exception; it
// must not crash, read out of bounds or hang.

#include "app/state/StateSingleton.h"
#include "kinematics/RobotKinematicCartesian.h"
#include "kinematics/RobotKinematicDelta.h"
#include "kinematics/RobotKinematicSCARA.h"
#include "kinematics/RobotKinematicSeparateJoints.h"
#include "kinematics/RobotKinematicSpecial001.h"
#include "testsupport/TempDir.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

using Tarvik::Kinematic::RobotKinematic;

std::vector<std::function<std::unique_ptr<RobotKinematic>()>> const& Makers() {
    using namespace Tarvik::Kinematic;
    static std::vector<std::function<std::unique_ptr<RobotKinematic>()>> const makers = {
        [] { return std::make_unique<RobotKinematicCartesian1Axis>(); },
        [] { return std::make_unique<RobotKinematicCartesian2AxisLine>(); },
        [] { return std::make_unique<RobotKinematicCartesian2AxisPlane>(); },
        [] { return std::make_unique<RobotKinematicCartesian3Axis>(); },
        [] { return std::make_unique<RobotKinematicDeltaRot>(); },
        [] { return std::make_unique<RobotKinematicDeltaLinear>(); },
        [] { return std::make_unique<RobotKinematicDelta2Linear>(); },
        [] { return std::make_unique<RobotKinematicSCARALRRR>(); },
        [] { return std::make_unique<RobotKinematicSCARARRLR>(); },
        [] { return std::make_unique<RobotKinematicSCARARRR>(); },
        [] { return std::make_unique<RobotKinematicSeparateJointsLinear>(); },
        [] { return std::make_unique<RobotKinematicSeparateJointsRotational>(); },
        [] { return std::make_unique<RobotKinematicSpecial001>(); },
    };
    return makers;
}

struct Harness {
    Tarvik::Test::TempDir dir;
    std::string const path = (dir / "robot.xml").string();
};

void Exercise(RobotKinematic& model) {
    float const joints[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {100, 20, -60, 10, 30, -20, 5, 0, 0},
        {-50, 170, 90, -170, 80, 45, 0, 0, 0},
    };
    for (auto const& q : joints) {
        for (bool check : {false, true}) {
            try {
                model.SetJoints(q, check);
                DataTypes::Matrix44 const reached = model.pose;
                model.SetPosition(reached, q);
            } catch (std::exception const&) {
            }
        }
    }
    try {
        DataTypes::Matrix44 target;
        target.SetRotationABCDeg(30, 20, 170);
        target.SetTranslation(250, -80, 300);
        model.SetPosition(target, joints[1]);
        std::unique_ptr<RobotKinematic> const copy = model.clone();
        copy->SetJoints(joints[2], true);
    } catch (std::exception const&) {
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
    static Harness harness;
    {
        std::ofstream out(harness.path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    for (auto const& make : Makers()) {
        Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
        std::unique_ptr<RobotKinematic> model = make();
        try {
            model->Init("Fuzz", "Fuzz", harness.path, 4);
        } catch (std::exception const&) {
            // Init reports its faults as serious failures and throws nothing.
            __builtin_trap();
        }
        Exercise(*model);
    }
    return 0;
}
