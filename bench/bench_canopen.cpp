// The CANopen protocol's hot paths: one control cycle (SetJoints, GetJoints,
// SendSync) of six IPO drives and two IO nodes in PDO mode without gaps,
// against simulated drives on the in-memory bus, with the axis-module
// protocol's six-axis cycle against its simulated modules beside it for
// comparison; the send side of the cycle alone on a CAN interface that drops
// its frames, with the calling thread's allocations per cycle; and one
// transmit PDO through the receive callback. The bus record of written
// frames is emptied every 1024 cycles (keeping its room).

#include "testsupport/CountingAllocator.h"

#include "hardware/CANInterfaceMemory.h"
#include "hardware/HardwareProtocolBvkCANV2.h"
#include "hardware/HardwareProtocolCANopen.h"
#include "hardware/testpeers/BvkModulePeer.h"
#include "hardware/testpeers/CiA402DrivePeer.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>

namespace {

using namespace Tarvik;
using namespace Tarvik::Hardware;
using Tarvik::Test::t_AllocationCount;

// Connected at once; every frame written is counted and dropped.
class NullCanInterface : public CANInterface {
public:
    NullCanInterface() : CANInterface(2048) {}
    void Disconnect() override { m_Connected = false; }
    bool IsConnected() const override { return m_Connected; }
    // The arguments are ignored, so a write costs little more than the call and one increment. The
    // counter is a plain integer, so writes must come from a single thread.
    void WriteMessage(CanId, unsigned int, unsigned char const*) override { ++frames; }
    using CANInterface::WriteMessage;
    std::uint64_t frames{0};

protected:
    bool ConnectInternal() override {
        m_Connected = true;
        return true;
    }

private:
    bool m_Connected{false};
};

// Builds an 8-byte frame under 0x180 + node, the CANopen default identifier of transmit PDO 1. The
// counts go into bytes 2 to 5, lowest byte first: 123456 is 0x0001E240 and is sent as 40 E2 01 00.
CanMessage TransmitPdoOne(unsigned node, int32_t counts) {
    // The unsigned copy makes the shifts below well defined for negative counts too; -1 becomes
    // 0xFFFFFFFF and fills four bytes with FF.
    uint32_t const c = static_cast<uint32_t>(counts);
    unsigned char const data[8] = {0x37,
                                   0x16,
                                   static_cast<unsigned char>(c),
                                   static_cast<unsigned char>(c >> 8),
                                   static_cast<unsigned char>(c >> 16),
                                   static_cast<unsigned char>(c >> 24),
                                   0,
                                   7};
    return CanMessage(CanId(0x180 + node), 8, data, std::chrono::steady_clock::now());
}

void SetJointsTo(DataTypes::RobotState& robot, float position, int joints) {
    for (int j = 0; j < joints; ++j) {
        robot.posJointSetPoint[j] = position;
    }
}

// A template, so both protocol classes run the same loop without needing a common base. The caller
// must have connected the protocol and enabled its motors. One robot record serves the whole run:
// its set-points go out through SetJoints and GetJoints gets the same record to write to.
template <typename Protocol>
void RunCycles(benchmark::State& state, Protocol& protocol, CanBusMemory& bus) {
    DataTypes::RobotState robot;
    float position = 0.0f;
    std::uint64_t cycle = 0;
    std::uint64_t frames = 0;
    for (auto _ : state) {
        // The mask is zero at cycles 1024, 2048 and so on. The size is added to the total before
        // the record is cleared, since clearing loses it.
        if ((++cycle & 1023u) == 0) {
            frames += bus.GetWrittenFrames().size();
            bus.ClearWrittenFrames();
        }
        position += 0.001f;
        SetJointsTo(robot, position, 6);
        protocol.SetJoints(robot);
        protocol.GetJoints(&robot);
        protocol.SendSync();
        benchmark::DoNotOptimize(robot.posJointCurrent[0]);
    }
    // Picks up what was written since the last clearing. After 2000 iterations the loop has
    // cleared once, at cycle 1024, and the remaining 976 cycles are counted here.
    frames += bus.GetWrittenFrames().size();
    state.counters["frames"] = static_cast<double>(frames) / static_cast<double>(state.iterations());
}

void BM_CanOpenCycle(benchmark::State& state) {
    auto bus = std::make_shared<CanBusMemory>();
    Hardware::Test::CiA402DrivePeer peer(bus);
    auto can = std::make_shared<CANInterfaceMemory>(bus);
    HardwareProtocolCANopen protocol(can, AxisModuleCanOpen::IPO);
    // Replaces waiting for time by waiting for work: first the simulated drives finish, then the
    // interface takes in what they answered. The references stay valid because peer and can are
    // declared before protocol and so are destroyed after it.
    protocol.sleep = [&](std::chrono::milliseconds) {
        peer.WaitUntilIdle();
        can->WaitUntilIdle(std::chrono::seconds(5));
    };
    // The same id goes to the simulated drive and to the protocol's axis, so that the two sides
    // meet on the bus.
    for (unsigned id = 1; id <= 6; ++id) {
        peer.AddDrive(static_cast<int>(id));
        auto axis = std::make_shared<AxisModuleCanOpen>(CanId(id));
        axis->gearScale = 1000.0;
        protocol.robotAxes.push_back(axis);
    }
    for (int id : {20, 21}) {
        peer.AddIO(id);
        protocol.AddDIOModule(DeviceID(id), 8, 8, -1);
    }
    // The axes are pushed straight into the vector, which the protocol cannot notice, so the map
    // is brought up to date once the list is complete and before Connect.
    protocol.UpdateIdMap();
    protocol.Connect();
    protocol.EnableMotors(true);
    DataTypes::RobotState robot;
    // Untimed cycles with a wait after each, which give the drives time to answer before the
    // enabled state is checked.
    for (int i = 0; i < 3; ++i) {
        protocol.SetJoints(robot);
        protocol.SendSync();
        protocol.sleep(std::chrono::milliseconds(1));
    }
    // SkipWithError does not leave the function, so the return is needed to keep the timed loop
    // from running.
    if (!protocol.IsMotorsEnabled()) {
        state.SkipWithError("the drives are not enabled");
        return;
    }
    RunCycles(state, protocol, *bus);
    protocol.Disconnect();
}
BENCHMARK(BM_CanOpenCycle);

void BM_BvkSixAxisCycle(benchmark::State& state) {
    auto bus = std::make_shared<CanBusMemory>();
    Hardware::Test::BvkModulePeer peer(bus);
    auto can = std::make_shared<CANInterfaceMemory>(bus);
    HardwareProtocolBvkCANV2 protocol(can, CANV2);
    protocol.gapMS = 0.0f;
    // Here the received frames are routed to the protocol by hand. The lambda holds a reference to
    // protocol, while can is declared earlier and outlives it, so the hook has to be removed
    // before the function ends.
    can->m_ReceiveCallback = [&protocol](CanMessage const& frame) { return protocol.ReceiveCallback(frame); };
    for (unsigned i = 1; i <= 6; ++i) {
        peer.AddAxis(static_cast<int>(16 * i));
        auto axis = std::make_shared<AxisModuleCanV2>(CanId(16 * i));
        axis->gearScale = 100.0;
        protocol.robotAxes.push_back(axis);
    }
    protocol.Connect();
    protocol.EnableMotors(true);
    // Peer first, then interface, so that the answers to the enabling are handled before the
    // timing starts.
    peer.WaitUntilIdle();
    can->WaitUntilIdle(std::chrono::seconds(5));
    RunCycles(state, protocol, *bus);
    // Cleared ahead of Disconnect, so that a late frame no longer reaches the protocol while it
    // shuts down.
    can->m_ReceiveCallback = CANInterface::ReceiveHook::Function();
    protocol.Disconnect();
}
BENCHMARK(BM_BvkSixAxisCycle);

// Six enabled IPO drives and two IO nodes that have just sent their
// transmit PDO 1, on a clock that stands still.
struct SendSideRig {
    // No simulated drive answers here, so the enabled state is set up by hand: profile and
    // controlword are written into the axes, and one frame per node is fed in as if received. The
    // CAN interface is connected, but the protocol's own Connect is not called.
    SendSideRig() {
        can->Connect();
        protocol = std::make_unique<HardwareProtocolCANopen>(can, AxisModuleCanOpen::IPO);
        protocol->sleep = [](std::chrono::milliseconds) {};
        for (unsigned id = 1; id <= 6; ++id) {
            auto axis = std::make_shared<AxisModuleCanOpen>(CanId(id));
            axis->gearScale = 1000.0;
            axis->targetProfile = AxisModuleCanOpen::IPO;
            axis->controlword = 0x001F;
            protocol->robotAxes.push_back(axis);
        }
        protocol->AddDIOModule(DeviceID(20), 8, 8, -1);
        protocol->AddDIOModule(DeviceID(21), 8, 8, -1);
        for (unsigned k = 0; k < 2; ++k) {
            // The cast yields null for another module type; the lines below rely on both modules
            // being CANopen ones, as added above.
            auto io = std::dynamic_pointer_cast<DigitalIOModuleCanOpen>(protocol->GetDigitalIOModule(k));
            io->outputBlocks = 1;
            io->inputBlocks = 1;
        }
        protocol->UpdateIdMap();
        // The frames enter through the CAN interface, so the id map must already know all eight
        // nodes. The time stamp of the last one is kept for the clock.
        for (unsigned id : {1u, 2u, 3u, 4u, 5u, 6u, 20u, 21u}) {
            CanMessage const frame = TransmitPdoOne(id, 0);
            can->ConsumeReceivedMessage(frame);
            stamp = frame.GetTimeStamp();
        }
        // With time fixed at the last frame's stamp, the answers do not age however long the
        // benchmark runs. The lambda captures this, so the rig must stay where it was constructed.
        protocol->steadyNow = [this] { return stamp; };
        protocol->lastAnswerTime = stamp.time_since_epoch().count();
    }

    // Held by its concrete type so that the benchmark can read the frame count, which the base
    // interface does not offer through the protocol.
    std::shared_ptr<NullCanInterface> can = std::make_shared<NullCanInterface>();
    std::unique_ptr<HardwareProtocolCANopen> protocol;
    std::chrono::steady_clock::time_point stamp;
};

void BM_CanOpenCycleSendSide(benchmark::State& state) {
    SendSideRig rig;
    if (!rig.protocol->IsMotorsEnabled()) {
        state.SkipWithError("the drives are not enabled");
        return;
    }
    DataTypes::RobotState robot;
    // Both counts are taken after the rig and the robot record are built, so that their set-up
    // frames and allocations drop out of the differences below.
    std::uint64_t const framesBefore = rig.can->frames;
    std::uint64_t const allocationsBefore = t_AllocationCount;
    float position = 0.0f;
    for (auto _ : state) {
        position += 0.001f;
        SetJointsTo(robot, position, 6);
        rig.protocol->SetJoints(robot);
        rig.protocol->GetJoints(&robot);
        rig.protocol->SendSync();
        benchmark::DoNotOptimize(robot.posJointCurrent[0]);
    }
    auto const cycles = static_cast<double>(state.iterations());
    state.counters["frames"] = static_cast<double>(rig.can->frames - framesBefore) / cycles;
    state.counters["allocations"] = static_cast<double>(t_AllocationCount - allocationsBefore) / cycles;
}
BENCHMARK(BM_CanOpenCycleSendSide);

void BM_CanOpenReceiveTransmitPdo(benchmark::State& state) {
    SendSideRig rig;
    // Node 3 is one of the rig's six drives. The frame is built once and handed straight to
    // ReceiveCallback, so neither its construction nor the CAN interface is timed.
    CanMessage const frame = TransmitPdoOne(3, 123456);
    for (auto _ : state) {
        benchmark::DoNotOptimize(rig.protocol->ReceiveCallback(frame));
    }
}
BENCHMARK(BM_CanOpenReceiveTransmitPdo);

} // namespace
