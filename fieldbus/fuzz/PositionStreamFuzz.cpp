// Arbitrary received text through the position stream's framing and parser,
// split into receptions at the input's own '\x01' bytes. With no client the
// replies go nowhere; every complete "Pos" frame reaches the interpolator,
// which then plays back one cycle.

#include "fieldbus/PositionInterface.h"

#include <cstddef>
#include <cstdint>
#include <string>

namespace {

class EchoArm : public Tarvik::Kinematic::RobotKinematic {
public:
    EchoArm() {
        cycleTimeMs = 1;
        cycleTimeForVelocities = 1.0;
        for (float& limit : maxJointVelocities) {
            limit = 1e30f;
        }
    }
    std::unique_ptr<Tarvik::Kinematic::RobotKinematic> clone() const override {
        return std::make_unique<EchoArm>(*this);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, std::size_t size) {
    Tarvik::Network::PositionInterface::PositionInterface server(std::make_unique<EchoArm>());
    std::string const input(reinterpret_cast<char const*>(data), size);
    std::size_t start = 0;
    while (start <= input.size()) {
        std::size_t end = input.find('\x01', start);
        if (end == std::string::npos) {
            end = input.size();
        }
        server.Consume(input.substr(start, end - start));
        if (server.BufferedText() > Tarvik::Network::PositionInterface::PositionInterface::BufferLimit) {
            __builtin_trap();
        }
        start = end + 1;
    }
    DataTypes::RobotState state;
    try {
        (void)server.GetJoints(state);
    } catch (Tarvik::Kinematic::KinematicException const&) {
        // A target far away trips the velocity check; that is a result, not a fault.
    }
    return 0;
}
