#pragma once
// The collision monitor and force jog. Once per control cycle it compares,
// for the joints a mechanical model covers, the force the model predicts
// from the commanded motion with the force derived from the motor current.
// A deviation beyond a joint's StopForce is a collision: Update returns
// false and the robot master stops the program and disables the motors. In
// force-control mode the deviation, past a dead band and scaled, is added
// to the joint's jog value, so pushing the arm moves it. The values also go
// to a CSV file and to the log: the cycle hands each row over as numbers to
// the CSV logger's writer thread, which formats and writes it.
//
// Configured by the robot ini file's "Dynamic" element. Initialize runs on
// the thread that initialises the robot; Update on the control cycle.

#include "foundation/CSVLogger.h"
#include "foundation/RobotState.h"
#include "kinematics/dynamics/DynamicState.h"
#include "kinematics/dynamics/Lagrangian.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace Tarvik::Dynamics {

class DynamicControl {
public:
    using Clock = SystemClock;
    static constexpr int JointCount = DynamicState::JointCount;

    DynamicControl();
    ~DynamicControl();
    DynamicControl(DynamicControl const&) = delete;
    DynamicControl& operator=(DynamicControl const&) = delete;

    // Reads BusConfiguration's CycleTimeMS and the Dynamic element and builds
    // the model. A missing or unreadable file is a serious failure (31, 32)
    // and keeps the previous model. The robot state is not used.
    void Initialize(std::string const& iniFile, DataTypes::RobotState const& robot);

    // One control cycle: false when a joint's filtered force deviates from
    // the model by more than its StopForce. The jog values of force-jogging
    // joints change in place. `sinceEnable` is the time since the motors
    // were last enabled.
    bool Update(DataTypes::RobotState const& robot, float (&jog)[JointCount], std::chrono::nanoseconds sinceEnable);

    // Creates or empties the CSV file and writes its header; the file stays
    // open for the rows, which have a group of columns per joint of the model.
    void FlushLogFile();
    // Writes the rows handed over so far to the file now.
    void FlushRows();
    // Rows lost because the writer could not keep up.
    unsigned long long GetLostRows() const;

    // The clock of the log and row intervals and of the CSV time column.
    void SetClock(std::function<Clock::time_point()> clock);

    // Written and read by the robot master's command handlers.
    std::atomic<bool> forceControlAllowed{false}; // an axis has JogEnabled
    std::atomic<bool> forceControlActive{false};

    // For tests and the display: copies taken under the lock.
    DynamicState GetState() const;
    std::shared_ptr<Lagrangian const> GetModel() const;
    std::string GetLogFile() const;
    bool IsFileOutputOn() const;

private:
    struct Settings;

    void LogDynamicsValues(DataTypes::RobotState const& robot);
    void HandOverRow(Clock::time_point now);

    mutable std::mutex m_Mutex;
    DynamicState m_State;
    std::shared_ptr<Lagrangian const> m_Model;
    std::chrono::nanoseconds m_CycleTime{std::chrono::milliseconds(10)};
    double m_LogInterval{0.0};     // s
    double m_LogIntervalFile{0.0}; // s
    Clock::time_point m_LastLog;
    Clock::time_point m_LastRow;
    Clock::time_point m_Start;
    bool m_FileOutput{false};
    bool m_LogOutput{false};
    std::string m_LogFile{"dynamics.csv"}; // resolved path
    int m_NumSamplesInput{5};
    int m_NumSamplesOutput{5};
    double m_StartDelay{3.0}; // s
    bool m_Monitoring{false}; // the last cycle was monitored
    // The open CSV file with its writer thread; replaced as a whole when the
    // file is created again.
    std::shared_ptr<Logging::CSVLogger> m_Csv;
    std::function<Clock::time_point()> m_Clock;
};

} // namespace Tarvik::Dynamics
