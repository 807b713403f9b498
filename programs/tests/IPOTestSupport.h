#pragma once
// Pieces of the interpreter tests: small logic, motion and path-file
// commands, programs linked from them, and a recorder for the events an
// interpreter reports to its clients.

#include "programs/IPO.h"

#include "foundation/Log.h"

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

namespace Tarvik::Programs::Test {

// A logic command whose result is its successor unless `evaluate` says otherwise.
class TestLogic : public LogicCommand {
public:
    explicit TestLogic(bool combinable_ = true) : combinable(combinable_) { m_Name = "TestLogic"; }

    int EvaluateLogic(int, DataTypes::RobotState* state) override {
        ++evaluations;
        if (evaluate) {
            return evaluate(*this, state);
        }
        return m_Successor[0];
    }
    bool IsCombinable() const override { return combinable; }
    void Init() override {
        ++inits;
        if (!initError.empty()) {
            throw std::runtime_error(initError);
        }
    }
    void StoreStateForResume() override { ++stores; }
    std::string ToString() const override { return "TestLogic" + LinkText(); }
    void ReadXMLSpecific(tinyxml2::XMLElement*, bool) override {}

    bool combinable;
    std::atomic<int> evaluations{0};
    int inits{0};
    int stores{0};
    std::string initError;
    std::function<int(TestLogic&, DataTypes::RobotState*)> evaluate;
};

// A joint move to fixed joints (degrees), planned by the path generator.
class TestJointMove : public MotionCommand {
public:
    TestJointMove(std::array<float, 9> joints_, float smooth_) : joints(joints_) {
        m_Name = "TestJointMove";
        m_Smooth = smooth_;
    }

    int GetMotionType() const override { return MotionTypeJoint; }
    void GetTargetPosition(DataTypes::RobotState const& previous, DataTypes::RobotState& target, float& vel,
                           float& velPercent, float& acc, float& smooth) override {
        target = previous;
        std::copy(joints.begin(), joints.end(), std::begin(target.posJointSetPoint));
        vel = 100.0f;
        velPercent = 100.0f;
        acc = 100.0f;
        smooth = m_Smooth;
    }
    int EvaluateAbortCondition(int, DataTypes::RobotState*) override { return abortResult; }
    void RestoreStateForResume() override { ++restores; }
    void ClearStateForResume() override { ++clears; }
    std::string ToString() const override { return "TestJointMove"; }
    void ReadXMLSpecific(tinyxml2::XMLElement*, bool) override {}

    std::array<float, 9> joints;
    int abortResult{ResultSameCommand};
    int restores{0};
    int clears{0};
};

// A comment between motions.
class TestComment : public LogicCommand {
public:
    TestComment() { m_Name = "CommandComment"; }
    int EvaluateLogic(int, DataTypes::RobotState*) override { return m_Successor[0]; }
    bool IsCombinable() const override { return true; }
    std::string ToString() const override { return "Comment"; }
    void ReadXMLSpecific(tinyxml2::XMLElement*, bool) override {}
};

// A path-file command of the given motion type that ends after `cycles` cycles.
class TestExternal : public ExternalMotionCommand {
public:
    explicit TestExternal(int motionType_) : motionType(motionType_) { m_Name = "TestExternal"; }
    int GetMotionType() const override { return motionType; }
    int InterpolateExternalPath(int, float, DataTypes::RobotState*) override {
        ++interpolations;
        if (!error.empty()) {
            throw std::runtime_error(error);
        }
        return interpolations >= cycles ? m_Successor[0] : ResultSameCommand;
    }
    std::string ToString() const override { return "TestExternal"; }
    void ReadXMLSpecific(tinyxml2::XMLElement*, bool) override {}

    int motionType;
    int cycles{1};
    int interpolations{0};
    std::string error;
};

// A program whose commands follow each other; the last one ends it.
inline RobotProgram Linked(std::string name, std::vector<std::shared_ptr<Command>> commands) {
    RobotProgram program(std::move(name));
    for (std::size_t i = 0; i < commands.size(); ++i) {
        commands[i]->m_Predecessor = static_cast<int>(i) - 1;
        commands[i]->m_Successor[0] = i + 1 < commands.size() ? static_cast<int>(i + 1) : ResultEndOfProgram;
    }
    program.commands = std::move(commands);
    return program;
}

inline std::vector<std::shared_ptr<Command>> LogicCommands(int count, bool combinable = true) {
    std::vector<std::shared_ptr<Command>> commands;
    for (int i = 0; i < count; ++i) {
        commands.push_back(std::make_shared<TestLogic>(combinable));
    }
    return commands;
}

// Every event reported through the plain event pointer, in order.
struct Event {
    ProgramEvent type;
    int command;
    int program;
    std::string file;
    std::string text;
    bool operator==(Event const& o) const {
        return type == o.type && command == o.command && program == o.program && file == o.file && text == o.text;
    }
};

class EventRecorder {
public:
    EventRecorder() { Clear(); }
    static void Record(ProgramEvent type, int command, int program, std::string const& file, std::string const& text) {
        std::lock_guard lock(Mutex());
        Events().push_back({type, command, program, file, text});
    }
    static void Clear() {
        std::lock_guard lock(Mutex());
        Events().clear();
    }
    static std::vector<Event> Take() {
        std::lock_guard lock(Mutex());
        std::vector<Event> events;
        events.swap(Events());
        return events;
    }

private:
    static std::mutex& Mutex() {
        static std::mutex mutex;
        return mutex;
    }
    static std::vector<Event>& Events() {
        static std::vector<Event> events;
        return events;
    }
};

// The error callback's calls.
struct ErrorCalls {
    static void Record(void* user, IPO*, bool stopped) { static_cast<ErrorCalls*>(user)->stopped.push_back(stopped); }
    std::vector<bool> stopped;
};

// An interpreter set up as the robot master sets one up: event and error
// callbacks, a path generator, no waiting in Stop, a clock the test moves.
struct TestInterpreter {
    explicit TestInterpreter(IPO::IpoType type) : ipo(type) {
        ipo.eventCallback = EventRecorder::Record;
        ipo.errorCallback = ErrorCalls::Record;
        ipo.errorCallbackUserData = &errors;
        ipo.sleepFor = [](std::chrono::milliseconds) {};
        ipo.clock = [this] { return now; };
        ipo.programStartTime = now;
        EventRecorder::Clear();
    }
    std::chrono::steady_clock::time_point now{std::chrono::seconds(1000)};
    ErrorCalls errors;
    IPO ipo;
};

} // namespace Tarvik::Programs::Test
