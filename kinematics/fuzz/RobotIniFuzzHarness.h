#pragma once
// What the robot ini fuzz targets of the kinematic models share: the input
// written as the robot ini file, each model made afresh and initialised from
// it, then a few forward and inverse conversions on it. A model may refuse
// any conversion with an exception. Init reports its faults as serious
// failures and throws nothing: the robot master does not expect an
// exception from it, so one traps. A crash, a sanitizer report or a hang is
// a fault as well.

#include "state/StateSingleton.h"
#include "foundation/Matrix44.h"
#include "kinematics/RobotKinematic.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Tarvik::Kinematic::FuzzHarness {

using Maker = std::function<std::shared_ptr<RobotKinematic>()>;

// Whether the last bytes of the input shift the joints of the second set.
enum class Joints { Fixed, FromInput };

// Forward then inverse on three joint sets, with and without the checks, an
// inverse of a tilted target and a forward on a clone.
inline void Exercise(RobotKinematic& model, std::uint8_t const* data, std::size_t size, Joints source) {
    float joints[][9] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0},
        {100, 20, -60, 10, 30, -20, 5, 0, 0},
        {-50, 170, 90, -170, 80, 45, 0, 0, 0},
    };
    if (source == Joints::FromInput) {
        for (std::size_t i = 0; i < 6 && i < size; ++i) {
            joints[1][i] += static_cast<float>(static_cast<std::int8_t>(data[size - 1 - i]));
        }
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

// One input: written to `path`, then every model of `makers` initialised
// from it and exercised. The system mode is normal before each model and
// after the last.
inline void Run(std::vector<Maker> const& makers, std::string const& path, std::uint8_t const* data, std::size_t size,
                Joints source) {
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    for (Maker const& make : makers) {
        StateSingleton::m_Instance.opMode = NORMAL;
        std::shared_ptr<RobotKinematic> const model = make();
        try {
            model->Init("Fuzz", "Fuzz", path, 4);
        } catch (std::exception const&) {
            __builtin_trap();
        }
        Exercise(*model, data, size, source);
    }
    StateSingleton::m_Instance.opMode = NORMAL;
}

} // namespace Tarvik::Kinematic::FuzzHarness
