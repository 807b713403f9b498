// Arbitrary robot ini bytes through the Init of every arm model the other
// ini targets leave out: the three-axis plane arm, the four-, five- and
// six-axis articulated arms, the Farrow kid arm and the generic Farrow and
// Fairino six-axis models (every Fairino size reads the same sections; two
// of them stand for all). Each model then takes a few forward and inverse
// conversions, which may refuse with an exception. Init itself reports its
// faults as a serious failure; an exception from it, a crash, a sanitizer
// report or a hang is a fault.

#include "app/state/StateSingleton.h"
#include "kinematics/RobotKinematic3AxisPlane.h"
#include "kinematics/RobotKinematicArticulatedArm4Axis.h"
#include "kinematics/RobotKinematicArticulatedArm5Axis.h"
#include "kinematics/RobotKinematicArticulatedArm6Axis.h"
#include "kinematics/RobotKinematicFairino.h"
#include "kinematics/RobotKinematicFarrowKid.h"
#include "kinematics/RobotKinematicGenericModels.h"
#include "testsupport/FuzzFolder.h"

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

std::vector<std::function<std::shared_ptr<RobotKinematic>()>> const& Makers() {
    using namespace Tarvik::Kinematic;
    static std::vector<std::function<std::shared_ptr<RobotKinematic>()>> const makers = {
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

void Exercise(RobotKinematic& model, std::uint8_t const* data, std::size_t size) {
    float joints[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {100, 20, -60, 10, 30, -20, 5, 0, 0},
        {-50, 170, 90, -170, 80, 45, 0, 0, 0},
    };
    // A few joint values taken from the input.
    for (std::size_t i = 0; i < 6 && i < size; ++i) {
        joints[1][i] += static_cast<float>(static_cast<std::int8_t>(data[size - 1 - i]));
    }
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

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::string const path = (Tarvik::Test::FuzzFolder() / "robot.xml").string();
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    for (auto const& make : Makers()) {
        Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
        std::shared_ptr<RobotKinematic> const model = make();
        try {
            model->Init("Fuzz", "Fuzz", path, 4);
        } catch (std::exception const&) {
            // Init reports its faults as serious failures and throws nothing:
            // the robot master does not expect an exception from it.
            __builtin_trap();
        }
        Exercise(*model, data, size);
    }
    Tarvik::StateSingleton::m_Instance.opMode = Tarvik::NORMAL;
    return 0;
}
