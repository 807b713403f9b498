// Built only with TARVIK_FAIRINO_SDK, against the vendor's header and library.
// The record conversions below are the one place that knows the vendor's
// field names; check them against the header of the SDK version in use.

#include "hardware/fairino/sdk/FRRobotVendor.h"

#include <robot.h>

#include <cstring>

namespace Tarvik::Hardware::Fairino {

namespace {

::JointPos ToVendor(JointPos const& joints) {
    ::JointPos result{};
    // The loop bound is this project's constant, so JointCount must not exceed the length of the
    // vendor's jPos. Elements it doesn't reach stay zero from the value-initialisation.
    for (int i = 0; i < JointCount; ++i) {
        result.jPos[i] = joints.jointsDeg[i];
    }
    return result;
}

::ExaxisPos ToVendor(ExaxisPos const& external) {
    ::ExaxisPos result{};
    for (int k = 0; k < ExternalAxisCount; ++k) {
        result.ePos[k] = external.positions[k];
    }
    return result;
}

// Copies field by field, so the two records may differ in layout and order. A vendor field not
// assigned here never reaches the caller; using a further one needs its own line.
void FromVendor(::ROBOT_STATE_PKG const& vendor, ROBOT_STATE_PKG& state) {
    state.robotState = vendor.robot_state;
    state.mainCode = vendor.main_code;
    state.subCode = vendor.sub_code;
    state.controllerValue = vendor.ctrl_query_state;
    state.servoErrorCode = vendor.servoErrorCode;
    for (int k = 0; k < ExternalAxisCount; ++k) {
        state.externalAxes[k].position = vendor.exaxis_status[k].exAxisPos;
        state.externalAxes[k].errorCode = vendor.exaxis_status[k].exAxisErrorCode;
        state.externalAxes[k].ready = vendor.exaxis_status[k].exAxisRDY;
        state.externalAxes[k].referenced = vendor.exaxis_status[k].exAxisHomeStatus;
    }
    state.enableState = vendor.rbtEnableState;
    for (int i = 0; i < JointCount; ++i) {
        // The joint values are the drivers' torque readings, not positions; positions come through
        // GetActualJointPosDegree.
        state.jointValues[i] = vendor.jointDriverTorque[i];
        state.driverTemperatures[i] = vendor.jointDriverTemperature[i];
    }
}

} // namespace

FRRobotVendor::FRRobotVendor() : m_Robot(std::make_unique<::FRRobot>()) {}

// Deleting the owned vendor object needs its complete class, known here through robot.h. No
// CloseRPC call is made at this point.
FRRobotVendor::~FRRobotVendor() = default;

int FRRobotVendor::LoggerInit(int output, char const* path, int fileCount) {
    return m_Robot->LoggerInit(output, path, fileCount);
}

int FRRobotVendor::SetLoggerLevel(int level) { return m_Robot->SetLoggerLevel(level); }

int FRRobotVendor::RPC(char const* address) { return m_Robot->RPC(address); }

int FRRobotVendor::CloseRPC() { return m_Robot->CloseRPC(); }

int FRRobotVendor::SetReConnectParam(bool enable, int reconnectTimeMs, int periodMs) {
    return m_Robot->SetReConnectParam(enable, reconnectTimeMs, periodMs);
}

// No length goes with the buffer, so the caller must provide room for the whole version text.
int FRRobotVendor::GetSDKVersion(char* version) { return m_Robot->GetSDKVersion(version); }

int FRRobotVendor::GetRobotRealTimeState(ROBOT_STATE_PKG* state) {
    ::ROBOT_STATE_PKG vendor;
    // Clears the entire record, padding included, before the vendor call fills it.
    std::memset(&vendor, 0, sizeof(vendor));
    int const result = m_Robot->GetRobotRealTimeState(&vendor);
    // The caller's record is written only on code 0. After a failure it still holds what it held
    // before, so a reused record keeps the last state read.
    if (result == 0) {
        FromVendor(vendor, *state);
    }
    return result;
}

int FRRobotVendor::GetActualJointPosDegree(uint8_t flag, JointPos* joints) {
    ::JointPos vendor{};
    int const result = m_Robot->GetActualJointPosDegree(flag, &vendor);
    // As with the real-time state, a failed call leaves the caller's joints untouched.
    if (result == 0) {
        for (int i = 0; i < JointCount; ++i) {
            joints->jointsDeg[i] = vendor.jPos[i];
        }
    }
    return result;
}

// This class doesn't remember whether the servo mode runs; pairing start with end, using the same
// comType, is up to the caller.
int FRRobotVendor::ServoMoveStart(int comType) { return m_Robot->ServoMoveStart(comType); }

int FRRobotVendor::ServoMoveEnd(int comType) { return m_Robot->ServoMoveEnd(comType); }

int FRRobotVendor::ServoJ(JointPos const* target, ExaxisPos const* external, float acc, float vel, float cmdT,
                          float filterT, float gain, int id, int comType) {
    ::JointPos vendorTarget = ToVendor(*target);
    ::ExaxisPos vendorExternal = ToVendor(*external);
    // Both pointers were dereferenced for the conversion, so neither may be null, even when no
    // external axis is commanded. The vendor gets the addresses of local copies, which end with
    // this call.
    return m_Robot->ServoJ(&vendorTarget, &vendorExternal, acc, vel, cmdT, filterT, gain, id, comType);
}

int FRRobotVendor::RobotEnable(uint8_t state) { return m_Robot->RobotEnable(state); }

int FRRobotVendor::GetDO(uint8_t* high, uint8_t* low) {
    uint8_t bytes[2]{};
    // Byte 0 goes out as high and byte 1 as low. Both are assigned whatever the result, so check
    // the return code before using them.
    int const result = m_Robot->GetDO(bytes);
    *high = bytes[0];
    *low = bytes[1];
    return result;
}

int FRRobotVendor::GetToolDO(uint8_t* outputs) { return m_Robot->GetToolDO(outputs); }

int FRRobotVendor::SetDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) {
    return m_Robot->SetDO(channel, status, smooth, block);
}

// The channel is passed on unchanged, so the system's offset must already be removed: system
// channel 21 is tool channel 21 - 20 = 1.
int FRRobotVendor::SetToolDO(int channel, uint8_t status, uint8_t smooth, uint8_t block) {
    return m_Robot->SetToolDO(channel, status, smooth, block);
}

int FRRobotVendor::GetDI(int channel, uint8_t block, uint8_t* value) { return m_Robot->GetDI(channel, block, value); }

int FRRobotVendor::GetToolDI(int channel, uint8_t block, uint8_t* value) {
    return m_Robot->GetToolDI(channel, block, value);
}

} // namespace Tarvik::Hardware::Fairino
