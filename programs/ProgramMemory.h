#pragma once
// The store of named program variables. The robot master owns one; the three
// program interpreters, the program commands, the control cycle and the
// servers share it. A variable is a number or a position; names are
// case-insensitive and stored in lower case. Persistent variables are
// mirrored to the system state, which keeps them across restarts.
//
// Locks: memoryMutex guards the variables and the matrix definitions and is
// held for copies and lookups only; it inherits the cycle's priority while
// the cycle waits for it, and a new variable and the room for it in the list
// are allocated without it (the lock is taken again to insert them); kinematicMutex guards the kinematic copy
// and is held while a conversion runs, without memoryMutex, so the control
// cycle, which writes "#position" every cycle, never waits for a conversion.
// The cycle's own commands hand their conversions to the store's worker
// thread (SetVariableCartesianOnWorker).

#include "foundation/PriorityInheritanceMutex.h"
#include "foundation/RobotState.h"
#include "kinematics/RobotKinematic.h"
#include "programs/MatrixDefinition.h"

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace Tarvik::Programs {

// The number variable in which the path commands report the index of the
// point they approach (-1 when none moves).
inline constexpr char SYSTEM_VARIABLE_PATH_INDEX[] = "#path_index";

enum VariableType : int {
    Undefined = 0, // only as the answer for an absent name
    Position = 1,
    Number = 2,
};

// Which representation of a position a caller supplies, and therefore which
// one the store computes.
enum class StoreContentType : int {
    Number = 0,             // nothing computed
    Joints = 1,             // joints given: the TCP pose is computed
    Cartesian = 2,          // TCP pose given: the joints are computed
    JointsAndCartesian = 3, // both given: nothing computed
};

// A copy with every byte lower-cased (ASCII).
std::string ToLowerCase(std::string_view text);

// The form of a position that its last conversion failed to compute: that
// form still holds its earlier values, which do not belong to the other.
enum class StaleForm : int {
    None = 0,   // both forms belong together (or nothing was computed)
    Joints = 1, // the pose was given and is stored; the joints are not its joints
    Pose = 2,   // the joints were given and are stored; the pose is not their pose
};

// The part of a robot state that a position variable stands for: the TCP
// pose with its A, B, C angles and the nine joint values, and which of the
// two a failed conversion left behind.
struct PoseValues {
    // Of a state: both forms taken as they are, none stale.
    static PoseValues Of(DataTypes::RobotState const& state);
    void WriteTo(DataTypes::RobotState& state) const;

    DataTypes::Matrix44 tcp;
    float a{0.0f}, b{0.0f}, c{0.0f}; // degrees
    float joints[DataTypes::RobotState::JointCount]{};
    StaleForm stale{StaleForm::None};
    std::string staleReason; // the kinematic's text when a form is stale
};

// One variable.
class MemoryPosition {
public:
    MemoryPosition() = default;
    // A position variable holding a copy of the state.
    MemoryPosition(std::string_view name_, DataTypes::RobotState const& state, bool isStatic_);
    // A number variable.
    MemoryPosition(std::string_view name_, double value_, bool isStatic_);

    // Same name and type; numbers within 0.01; positions with A, B, C within
    // 0.01, TCP matrices within 1e-4 and exactly equal joints. The flags do
    // not count.
    bool operator==(MemoryPosition const& other) const;
    bool operator!=(MemoryPosition const& other) const { return !(*this == other); }

    std::string name; // lower case
    VariableType type{Number};
    DataTypes::RobotState position; // of a position variable: TCP, A, B, C and the nine joint set-points
    double value{0.0};              // of a number variable
    bool isStatic{false};           // survives Clear
    bool isPersistent{false};       // mirrored to the system state
    // Of a position whose last conversion failed: the form left with its
    // earlier values, and the kinematic's text. A move that needs that form
    // fails with the text (CheckFormForMotion). Kept across a restart with a
    // persistent position.
    StaleForm staleForm{StaleForm::None};
    std::string staleReason;

    // Throws std::runtime_error with the kinematic's text when `needed` is
    // the stale form: a move must not go to values that do not belong to
    // the position.
    void CheckFormForMotion(StaleForm needed) const;
};

class ProgramMemory {
public:
    // An absent variable was asked for.
    class VariableNotDefined : public std::runtime_error {
    public:
        explicit VariableNotDefined(std::string const& name_);
        std::string const& Name() const { return m_Name; }

    private:
        std::string m_Name;
    };

    // An absent matrix definition was asked for.
    class MatrixNotDefined : public std::runtime_error {
    public:
        explicit MatrixNotDefined(std::string const& name_);
        std::string const& Name() const { return m_Name; }

    private:
        std::string m_Name;
    };

    using VariableChangedCallback = std::function<void(std::shared_ptr<MemoryPosition const>)>;

    static constexpr int ModbusVariableSets = 16;

    ProgramMemory();
    virtual ~ProgramMemory();
    ProgramMemory(ProgramMemory const&) = delete;
    ProgramMemory& operator=(ProgramMemory const&) = delete;

    bool HasVariable(std::string_view name) const;
    // 1 position, 2 number, 0 absent.
    int GetVariableType(std::string_view name) const;
    // A copy of the whole record; throws VariableNotDefined when absent.
    MemoryPosition GetVariable(std::string_view name) const;
    // The names in creation order.
    std::vector<std::string> GetVariableNames() const;
    // A copy of every record in creation order, taken in one go: a variable
    // renamed or removed meanwhile is either in it whole or not at all.
    std::vector<MemoryPosition> GetVariables() const;

    // Creates or replaces a variable; true when one of that name existed. A
    // stored persistent variable is replaced only with overwritePersistent,
    // keeps its flags and is passed on to the system state.
    //
    // Content Joints computes the pose from the joints, Cartesian the joints
    // from the pose. A kinematic error (an unreachable pose, a limit) never
    // leaves the store: the given form is stored, the other keeps the values
    // the record had, is marked stale with the kinematic's text, and one
    // WARN names the variable. Joints without a kinematic throws
    // std::logic_error and leaves the store as it was; Cartesian without a
    // kinematic keeps the given joints.
    bool SetVariable(MemoryPosition const& variable, StoreContentType content, bool overwritePersistent);
    // A position handed to the store's worker by SetVariableCartesianOnWorker.
    class PendingConversion {
    public:
        // The variable is stored, or the conversion failed.
        bool Done() const { return m_Done.load(); }
        // Once done: throws what the store threw (the store is unchanged
        // then); returns when the variable is stored, a kinematic error
        // included (the joints are then marked stale).
        void RethrowFailure() const;

    private:
        friend class ProgramMemory;
        MemoryPosition m_Variable;
        std::optional<std::array<float, DataTypes::RobotState::JointCount>> m_Seed;
        bool m_OverwritePersistent{true};
        std::exception_ptr m_Failure;
        std::atomic<bool> m_Done{false};
    };

    // SetVariable with content Cartesian for the control cycle, which
    // computes no inverse kinematics: the joints are computed and the
    // variable stored on the store's worker thread, starting from the robot's
    // set-points in "#position" as they are at the call. Without a kinematic
    // nothing is to compute: the variable is stored on the caller's thread
    // and the result is done at once.
    std::shared_ptr<PendingConversion const> SetVariableCartesianOnWorker(MemoryPosition const& variable,
                                                                          bool overwritePersistent);
    // Sets a number; true when the variable existed.
    bool SetVariableSingle(std::string_view name, double value, bool createIfMissing, bool persistent);
    // Sets a position (TCP, A, B, C and the nine joints); true when the variable existed.
    bool SetVariablePos(std::string_view name, DataTypes::RobotState const& state, bool createIfMissing,
                        StoreContentType content, bool persistent);

    // Pose and external axes given, robot joints computed; true when the
    // variable existed. An existing variable keeps its type and flags.
    bool SetVariablePosCart(std::string_view name, double x, double y, double z, double a, double b, double c,
                            double e1, double e2, double e3, bool createIfMissing);
    // Nine joints given, pose computed; true when the variable existed.
    bool SetVariablePosJoint(std::string_view name, double a1, double a2, double a3, double a4, double a5, double a6,
                             double e1, double e2, double e3, bool createIfMissing);

    // Joints from the record's TCP pose (nothing without a kinematic); the
    // inverse kinematics starts from the robot's latest set-points once
    // Initialize has run. On a kinematic error the joints stay as they were
    // and are marked stale.
    void ToJoint(std::shared_ptr<MemoryPosition> const& variable);
    // TCP pose from the record's joints; std::logic_error without a
    // kinematic. On a kinematic error the pose stays as it was and is marked
    // stale.
    void ToCartesian(std::shared_ptr<MemoryPosition> const& variable);
    void SetKinematics(std::unique_ptr<Kinematic::RobotKinematic> newKinematic);
    // Takes the kinematic clone and the robot's working state, creates the
    // system and Modbus variables and loads the parts counters and the
    // persistent variables from the system state.
    void Initialize(std::unique_ptr<Kinematic::RobotKinematic> newKinematic, DataTypes::RobotState const* state);

    // Drops every variable that is neither static nor persistent, and
    // re-creates missing system and Modbus variables.
    void Clear();
    void OnVariableChanged(std::shared_ptr<MemoryPosition> const& variable);

    void CreateSystemVariables();
    void CreateModbusVariables();
    void SetModbusVariablesEnabled(bool enabled);
    void OnProgramRunStateChanged(bool running);
    void OnLogicProgramRunStateChanged(bool running);

    // Passes a changed variable on to the system state: the parts counters
    // for "#parts-good" and "#parts-bad", and every persistent variable.
    void UpdateStateSingleton(std::shared_ptr<MemoryPosition const> const& variable);
    // Creates a persistent "Position" or "Number" variable with a generated
    // name ("unnamedVariable", then "unnamedVariable1", ...) and returns the name.
    std::string AddNewPersistentVariable(std::string const& typeWord);
    void DeletePersistentVariable(std::string const& name);
    void DeleteAllPersistentVariables();
    // Renames a variable; nothing when the new name is taken or the old one
    // does not exist. Returns why nothing was renamed, or "" when renamed.
    std::string ChangeVariableName(std::string const& oldName, std::string const& newName);

    // Client edits of an existing variable; nothing for an absent name (the
    // result is then false). A persistent variable passes the new value on
    // to the system state.
    // The variable becomes a number with the given value.
    bool ChangeNumVariable(std::string const& name, double value);
    // x, y, z, A, B, C, then the nine joints; both forms are taken as given
    // and the variable becomes a position. Not reported to the callback.
    bool ChangePositionVariable(std::string const& name, std::array<float, 15> const& values);
    // Copies the whole state into "#position" without a report.
    void OnPoseChanged(DataTypes::RobotState const& state);

    // Matrix definitions by case-insensitive name; independent of the
    // variable names.
    bool HasMatrixDefinition(std::string_view name) const;
    // A copy; throws MatrixNotDefined when absent.
    MatrixDefinition GetMatrixDefinition(std::string_view name) const;
    // Inserts or replaces the definition together with its static flag.
    void SetMatrixDefinition(std::string_view name, MatrixDefinition const& definition, bool isStatic);

    // The lookup; the caller holds memoryMutex.
    std::shared_ptr<MemoryPosition> Get(std::string_view name) const;

    std::vector<std::shared_ptr<MemoryPosition>> variables;
    std::map<std::string, MemoryMatrix> matrices; // by lower-case name
    mutable PriorityInheritanceMutex memoryMutex;
    std::unique_ptr<Kinematic::RobotKinematic> kinematic;
    mutable std::mutex kinematicMutex;
    DataTypes::RobotState const* robotState{nullptr};
    VariableChangedCallback variableChangedCallback;
    bool modbusVariablesEnabled{false};

private:
    using Joints = std::array<float, DataTypes::RobotState::JointCount>;

    void SetRunStateVariable(char const* name, bool running);
    std::vector<std::string> ModbusVariableNames() const;
    // The joints the inverse kinematics starts from: the robot's latest
    // set-points in "#position" once Initialize has run, else none (the
    // kinematic starts where it stands). The caller holds memoryMutex.
    std::optional<Joints> ConversionSeed() const;
    // Conversions of a pose that is not yet stored; a kinematic error is
    // logged once and leaves the form that was to be computed as it was,
    // marked stale in `pose`. Called without memoryMutex; they take
    // kinematicMutex.
    void Convert(std::string const& name, PoseValues& pose, StoreContentType content,
                 std::optional<Joints> const& seed);
    void ConvertToJoint(std::string const& name, PoseValues& pose, std::optional<Joints> const& seed);
    void ConvertToCartesian(std::string const& name, PoseValues& pose);
    void ConvertRecord(MemoryPosition& record, StoreContentType content, std::optional<Joints> const& seed);
    // Logs the failure being handled and marks `stale` in the pose.
    void ReportConversionFailure(std::string const& name, PoseValues& pose, StaleForm stale);
    // SetVariable with the seed of a Cartesian conversion given (none: the
    // store's own).
    bool StoreVariable(MemoryPosition const& variable, StoreContentType content, bool overwritePersistent,
                       std::optional<Joints> const* seed);
    using MemoryLock = std::unique_lock<PriorityInheritanceMutex>;
    using VariableList = std::vector<std::shared_ptr<MemoryPosition>>;
    // The position setters' common part, called with memoryMutex held by
    // `lock` and the pose converted already; `givenState` is the whole state
    // of a new variable (a default one when empty), `persistent` the flag to
    // set (untouched when empty). A new variable is made and reported with
    // the lock released, and inserted under it again.
    bool StorePose(MemoryLock& lock, std::string_view name, DataTypes::RobotState const* givenState,
                   PoseValues const& pose, bool createIfMissing, bool const* persistent);
    // With memoryMutex held by `lock`: makes room for one more variable in
    // the list, allocating a larger list with the lock released. The list
    // given up is moved to `released`, to be freed after the unlock. The lock
    // is held again on return; the variables may have changed meanwhile.
    void MakeRoom(MemoryLock& lock, VariableList& released);
    // Converts `pose` (read by `read` under memoryMutex, together with the
    // seed) without memoryMutex, then stores it with StorePose. `read`
    // returns false when nothing is to store.
    bool ConvertAndStorePose(std::string_view name, DataTypes::RobotState const* givenState,
                             std::function<bool(PoseValues&)> const& read, bool createIfMissing,
                             StoreContentType content, bool const* persistent);
    // The worker's loop: stores the pending conversions in their order.
    void RunConversions();
    void PersistReplaced(MemoryPosition const& old, std::shared_ptr<MemoryPosition const> const& record);
    void Report(std::shared_ptr<MemoryPosition> const& variable);

    // The system-state side of the persistent variables.
    double StatePartsGood() const;
    double StatePartsBad() const;
    void StateSetPartsGood(double value);
    void StateSetPartsBad(double value);
    void StateSetPersistent(MemoryPosition const& variable);
    bool StateChangeName(std::string const& oldName, std::string const& newName);
    bool StateDeletePersistent(std::string const& name);
    std::vector<std::string> StatePersistentNames() const;
    void StateDeleteAllPersistent();
    void StateLoadPersistent();

    DataTypes::RobotState m_ConversionState; // scratch of ToCartesian, under kinematicMutex
    std::atomic<bool> m_HasKinematic{false}; // follows `kinematic`

    // The worker's queue, under its own mutex; the thread starts on first use.
    std::mutex m_ConversionMutex;
    std::condition_variable m_ConversionQueued;
    std::deque<std::shared_ptr<PendingConversion>> m_Conversions;
    bool m_EndConversions{false};
    std::thread m_ConversionThread;
};

} // namespace Tarvik::Programs
