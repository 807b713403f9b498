// Bytes as a tool file below Data/Tools, built the way the robot master
// mounts a tool (the protocol of the file picks the kind). A tool that was
// built then runs control cycles while it is opened, closed, jogged and
// moved in hardware units. Refusing the file is fine; a crash, a sanitizer
// report (an output channel outside the robot state included), an opening
// state outside 0..100 % or a non-finite tool transform from finite offsets
// is a fault.

#include "state/StateSingleton.h"
#include "foundation/RobotState.h"
#include "kinematics/Tool.h"
#include "testsupport/FuzzFolder.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>

namespace {

using Tarvik::Kinematic::Tool::Tool;

void Check(bool condition) {
    if (!condition) {
        __builtin_trap();
    }
}

bool FiniteOffsets(Tool const& tool) {
    for (float value : {tool.offsetX, tool.offsetY, tool.offsetZ, tool.offsetA, tool.offsetB, tool.offsetC}) {
        if (!std::isfinite(value) || std::fabs(value) > 1e6f) {
            return false;
        }
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(std::uint8_t const* data, std::size_t size) {
    static std::filesystem::path const file = [] {
        std::filesystem::path const root = Tarvik::Test::FuzzFolder();
        std::filesystem::create_directories(root / "Data" / "Tools");
        return root / "Data" / "Tools" / "fuzz.xml";
    }();
    Tarvik::StateSingleton::m_Instance.rootPath = Tarvik::Test::FuzzFolder();
    {
        std::ofstream out(file, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<char const*>(data), static_cast<std::streamsize>(size));
    }
    std::shared_ptr<Tool> const tool = Tarvik::Kinematic::Tool::CreateTool("fuzz.xml");
    if (tool == nullptr) {
        return 0;
    }
    if (FiniteOffsets(*tool)) {
        for (int row = 0; row < 4; ++row) {
            for (int column = 0; column < 4; ++column) {
                Check(std::isfinite(tool->transform(row, column)));
            }
        }
    }
    DataTypes::RobotState state;
    float const targets[] = {0.0f, 100.0f, 50.0f, -20.0f, 250.0f};
    for (float target : targets) {
        tool->SetTargetState(target);
        for (int cycle = 0; cycle < 20; ++cycle) {
            tool->Update(state);
        }
        Check(tool->targetState >= 0.0f && tool->targetState <= 100.0f);
    }
    for (float input : {1.0f, -1.0f, 3.0f}) {
        tool->JogGripper(input);
        tool->Update(state);
    }
    tool->SetHWPosition(tool->motionMax);
    tool->SetCurrentState(120.0f);
    Check(tool->currentState.load() >= 0.0f && tool->currentState.load() <= 100.0f);
    tool->Update(state);
    return 0;
}
