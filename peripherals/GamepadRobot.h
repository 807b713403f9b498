#pragma once
// What the gamepad's buttons act on. The application implements it over the
// robot master; every call comes from the main loop's thread.

namespace Tarvik::PkgJoystick {

class GamepadRobot {
public:
    virtual ~GamepadRobot() = default;

    virtual float GetOverride() = 0; // percent, 0 to 100
    virtual void SetOverride(float percent) = 0;
    virtual bool GetDOut(int channel) = 0;
    virtual void SetManualDOut(int channel, bool on) = 0;
    virtual void Reset() = 0;
    virtual void EnableMotors(bool enable) = 0;
    virtual bool HasPlatform() = 0;
    virtual bool IsProgramRunning() = 0;
    virtual void StartProgram() = 0;
    virtual void StopProgram() = 0; // stopped by the user
    virtual bool IsMissionRunning() = 0;
    virtual void StartMission() = 0;
    virtual void StopMission() = 0; // stopped by the user
    virtual void ToggleMotionMode() = 0;
    virtual void SetMotionMode(int mode) = 0;
    virtual int GetMotionMode() = 0;
    virtual bool IsSimulation() = 0;
};

} // namespace Tarvik::PkgJoystick
