// The App program command with the app manager's calls installed: the
// program's calls reach a real app and its answers.

#include "apps/App.h"
#include "apps/AppManager.h"
#include "apps/ProgramAppCalls.h"
#include "apps/tarvikapp.pb.h"

#include "programs/commands/CommandApp.h"
#include "programs/ProgramMemory.h"

#include "state/StateSingleton.h"
#include "testsupport/LogCapture.h"
#include "testsupport/WaitUntil.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;

// Drives CommandApp from XML load to result against one real App object, with the test playing
// both the program cycle and the app. The fixture puts the app into the process-wide AppManager,
// and Read turns an element into a command bound to the fixture's store. EvaluateLogic then queues
// a call on the app, and the test answers it under the id from LastCallId. A later EvaluateLogic
// picks the answer up and either returns the successor 8 or throws. Because the manager outlives
// each test, the fixture's destructor empties it again.
tarvikapp::AppFunction Function(std::string const& name, std::vector<std::pair<std::string, int>> const& parameters) {
    tarvikapp::AppFunction function;
    function.set_name(name);
    // Setting a value, even a default one, selects that member of the parameter's value, and this
    // selection is what records the declared type. The values themselves carry no meaning here.
    for (auto const& [parameterName, kind] : parameters) {
        auto* parameter = function.add_parameters();
        parameter->set_name(parameterName);
        switch (kind) {
        case tarvikapp::AppFunction_Parameter::kBoolValue:
            parameter->set_bool_value(false);
            break;
        case tarvikapp::AppFunction_Parameter::kInt64Value:
            parameter->set_int64_value(0);
            break;
        case tarvikapp::AppFunction_Parameter::kDoubleValue:
            parameter->set_double_value(0.0);
            break;
        case tarvikapp::AppFunction_Parameter::kStringValue:
            parameter->set_string_value("");
            break;
        default:
            // Any kind not listed above ends up as a vector; the mutable access alone selects the
            // field.
            parameter->mutable_vector3_value();
            break;
        }
    }
    return function;
}

// The text of the runtime error the action throws; "<no exception>" where it
// throws none.
std::string ErrorOf(std::function<void()> const& action) {
    // Only runtime errors are turned into text. Another exception type passes through and fails
    // the calling test.
    try {
        action();
    } catch (std::runtime_error const& e) {
        return e.what();
    }
    return "<no exception>";
}

// An app's write of a number variable.
void WriteNumber(std::string const& name, double number) {
    tarvikapp::ProgramVariable variable;
    variable.set_name(name);
    variable.set_number(number);
    // The write goes to the manager, not to the fixture's store; the tests find it in the store
    // after a later EvaluateLogic.
    Apps::AppManager::Instance()->SetVariable(variable);
}

// The function record the app prepared for the command.
tarvikapp::AppFunction const& FunctionOf(CommandApp const& command) {
    // Needs a command whose load succeeded, since m_Function is dereferenced unchecked. A record
    // of another type makes the cast throw std::bad_cast. The reference points into the command's
    // record, so the command has to outlive its use.
    return dynamic_cast<Apps::ProgramAppCalls::FunctionCall const&>(*command.m_Function).function;
}

// The app "Gripper", installed, started and connected, with the functions
// grip(force double, mode string, hold bool, count int64) and aim(dir vector3).
class CommandAppTest : public ::testing::Test {
protected:
    using P = tarvikapp::AppFunction_Parameter;

    CommandAppTest() {
        // User variables live in the singleton and would otherwise carry over from one test to the
        // next.
        StateSingleton::m_Instance.DeletePersistentUserVars();
        app = std::make_shared<Apps::App>("Gripper", "1.0", "Data/Apps/Gripper");
        // The functions are entered without a lock, which works because the app is not yet started
        // and the manager does not know it yet.
        app->m_functions["grip"] = std::make_unique<tarvikapp::AppFunction>(Function("grip", {{"force", P::kDoubleValue},
                                                     {"mode", P::kStringValue},
                                                     {"hold", P::kBoolValue},
                                                     {"count", P::kInt64Value}}));
        app->m_functions["aim"] = std::make_unique<tarvikapp::AppFunction>(Function("aim", {{"dir", P::kVector3Value}}));
        Install();
        Apps::InstallProgramAppCalls();
        // The started app logs from its monitor thread; the tests begin once it has.
        EXPECT_TRUE(Tarvik::Test::WaitUntil(
            [this] { return logs.Contains(LogLevel::INFO, "Started monitor thread for App \"Gripper\"."); }));
    }
    ~CommandAppTest() override {
        // Both the installed calls and the app map outlive the fixture, so they are reset here;
        // otherwise the next test could still find this Gripper.
        InstallAppCalls(nullptr);
        auto* manager = Apps::AppManager::Instance();
        std::unique_lock lock(manager->m_appsMutex);
        manager->m_apps.clear();
    }

    // Gripper is the one app, started and connected.
    void Install() {
        // Also called between cases to undo a stop, a removal or a lost connection, so it sets all
        // three conditions again and replaces the whole map.
        app->Start();
        // No real stream exists; the count alone makes the app pass as connected.
        app->m_connectedStreams = 1;
        auto* manager = Apps::AppManager::Instance();
        std::unique_lock lock(manager->m_appsMutex);
        manager->m_apps = {{"Gripper", app}};
    }

    // Each attribute is the prefix Param_ plus the parameter's name, one for each of the four
    // value types. Param_count="-4", for example, becomes the int64 value -4 of "count".
    static constexpr char const* GripXml =
        "<App Nr=\"3\" Name=\"grip\" App=\"Gripper\" Param_force=\"2.5\" Param_mode=\"soft\" Param_hold=\"true\" "
        "Param_count=\"-4\"/>";

    // An exception from ReadXML passes through to the caller, which the load error test relies on.
    // The XML document is gone on return, so the command works only with what ReadXML took out of
    // it.
    std::shared_ptr<CommandApp> Read(std::string const& xml, bool quiet = false) {
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        auto command = std::make_shared<CommandApp>();
        command->ReadXML(document.RootElement(), quiet);
        command->m_Memory = &store;
        // The value that EvaluateLogic returns once the call is done, so tests can tell completion
        // from ResultSameCommand.
        command->m_Successor[0] = 8;
        return command;
    }

    // The lines logged about app commands since the last Clear.
    int CommandLines() {
        // The search is case sensitive: it counts the line for a loaded command but not error
        // texts that say "app function".
        auto const& entries = logs.Fetch();
        return static_cast<int>(std::count_if(entries.begin(), entries.end(), [](auto const& entry) {
            return entry.message.find("App function") != std::string::npos;
        }));
    }

    // The call id of the last call queued to the app.
    int LastCallId() {
        // The newest event is at the back of the queue. The result is -1 if nothing is queued, and
        // it is meaningful only if the newest event is a function call, so tests ask right after
        // an evaluation that started one.
        std::lock_guard lock(app->m_functionsMutex);
        return app->m_events.empty() ? -1 : app->m_events.back()->event.function().call_id();
    }

    std::shared_ptr<Apps::App> app;
    ProgramMemory store;
    DataTypes::RobotState state;
    // Members are built before the constructor's body runs, so the capture already listens when
    // Install starts the app and its monitor thread logs.
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandAppTest, AnElementOfAnInstalledAppPreparesTheCall) {
    auto const command = Read(GripXml);
    ASSERT_TRUE(command->m_Valid);
    EXPECT_TRUE(logs.Contains(LogLevel::INFO,
                              "   Nr. 3: App function \"grip\" force=2.500000 mode=\"soft\" hold=true count=-4"));
    // An assertion rather than an expectation, because FunctionOf dereferences the pointer next.
    ASSERT_NE(command->m_Function, nullptr);
    auto const& parameters = FunctionOf(*command).parameters();
    // The values are checked by index, in the order in which the fixture declared the parameters.
    ASSERT_EQ(parameters.size(), 4u);
    EXPECT_DOUBLE_EQ(parameters[0].double_value(), 2.5);
    EXPECT_EQ(parameters[1].string_value(), "soft");
    EXPECT_TRUE(parameters[2].bool_value());
    EXPECT_EQ(parameters[3].int64_value(), -4);
    // Read sets only the successor, so the predecessor shown in the text is set by hand.
    command->m_Predecessor = 1;
    EXPECT_EQ(command->ToString(), "CommandApp - App: \"Gripper\", Function \"grip\" - Pre: 1 - Succ: 8");
    EXPECT_TRUE(command->IsCombinable());

    logs.Clear();
    // A quiet load of the same element must log no line about the function; the Clear before it
    // removes the line of the first load.
    Read(GripXml, true);
    EXPECT_EQ(CommandLines(), 0);

    // A value that does not parse takes its type's default.
    auto const lenient = Read("<App Nr=\"3\" Name=\"grip\" App=\"Gripper\" Param_force=\"fast\" Param_mode=\"\" "
                              "Param_hold=\"no\" Param_count=\"1\"/>");
    // Unlike a missing parameter, an unreadable one does not stop the load: "fast" for the double
    // "force" gives 0.0 and a warning, and the command stays valid.
    EXPECT_TRUE(lenient->m_Valid);
    EXPECT_DOUBLE_EQ(FunctionOf(*lenient).parameters()[0].double_value(), 0.0);
    EXPECT_TRUE(logs.Contains(LogLevel::WARN,
                              "Could not parse parameter 'force' for function 'grip' of app 'Gripper': Using default "
                              "value"));
}

// An absent attribute only marks the command invalid and logs an error, without throwing. An
// attribute that is present but empty is treated differently, as the next test shows.
TEST_F(CommandAppTest, ElementsWithoutNrNameOrAppAreInvalid) {
    struct Case {
        char const* xml;
        char const* missing;
    };
    Case const cases[] = {
        {"<App Name=\"grip\" App=\"Gripper\"/>", "Nr"},
        {"<App Nr=\"1\" App=\"Gripper\"/>", "Name"},
        {"<App Nr=\"1\" Name=\"grip\"/>", "App"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        // Without this, a line from an earlier case could satisfy the check.
        logs.Clear();
        auto const command = Read(c.xml);
        EXPECT_FALSE(command->m_Valid);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, std::string("IPO: Could not read app command: Configuration "
                                                               "\"App\" does not contain parameter \"") +
                                                       c.missing + "\"!"));
    }
}

TEST_F(CommandAppTest, ElementsThatCannotBeCalledStopTheLoad) {
    struct Case {
        char const* xml;
        char const* error;
        char const* logged;
    };
    // The cases go from empty names through unknown ones to unusable parameters. The last two
    // throw the same wording apart from the names, so only the log tells a missing parameter from
    // one of the wrong type. A vector cannot be given as attribute text: "1 2 3" is refused.
    Case const cases[] = {
        {"<App Nr=\"1\" Name=\"grip\" App=\"\"/>", "Could not load app function: no app defined",
         "Could not read CommandApp program entry, no app specified"},
        {"<App Nr=\"1\" Name=\"\" App=\"Gripper\"/>", "Could not load app function: no function defined",
         "Could not read CommandApp program entry, no function specified"},
        {"<App Nr=\"1\" Name=\"grip\" App=\"Welder\"/>", "App \"Welder\" is not installed",
         "Could not read command app, app Welder is not installed or enabled"},
        {"<App Nr=\"1\" Name=\"fly\" App=\"Gripper\"/>", "App \"Gripper\" has no function named \"fly\"",
         "Could not read command app program entry for app 'Gripper': No function definition with name 'fly'!"},
        {"<App Nr=\"1\" Name=\"grip\" App=\"Gripper\" Param_force=\"1\" Param_mode=\"a\" Param_hold=\"1\"/>",
         "Parameter \"count\" of app \"Gripper\" is missing in program command or has wrong type",
         "Could not read command app program entry for app 'Gripper': Parameter 'count' is missing (expected type : "
         "'int64')."},
        {"<App Nr=\"1\" Name=\"aim\" App=\"Gripper\" Param_dir=\"1 2 3\"/>",
         "Parameter \"dir\" of app \"Gripper\" is missing in program command or has wrong type",
         "Could not read command app program entry for app 'Gripper': Parameter 'dir' has wrong type (expected type "
         ": 'Vector3')."},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.xml);
        logs.Clear();
        // Read throws before it returns a command, so the exception text and the log are all there
        // is to check.
        EXPECT_EQ(ErrorOf([&] { Read(c.xml); }), c.error);
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.logged));
    }
}

TEST_F(CommandAppTest, TheProgramWaitsUntilTheAppReportsTheCallDone) {
    // The variable exists beforehand as 1.0 under a lower-case name, while the app writes
    // "gripForce". Finding 42.0 under "gripforce" later shows that both spellings reach the same
    // variable.
    store.SetVariable(MemoryPosition("gripforce", 1.0, false), StoreContentType::Number, true);
    auto const command = Read(GripXml);
    // The first evaluation queues the call and keeps the program on this command.
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    int const id = LastCallId();
    ASSERT_GE(id, 0);
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    EXPECT_EQ(LastCallId(), id); // started only once

    // The app writes before it reports the call done, so the pass that moves on to 8 must already
    // have the value in the store.
    WriteNumber("gripForce", 42.0);
    app->FunctionIsDone(id);
    EXPECT_EQ(command->EvaluateLogic(4, &state), 8);
    EXPECT_DOUBLE_EQ(store.GetVariable("gripforce").value, 42.0);

    // The next pass starts a new call.
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    EXPECT_TRUE(app->IsAppFunctionRunning(LastCallId()));
}

TEST_F(CommandAppTest, FailedAndAbortedCallsStopTheProgram) {
    struct Case {
        char const* name;
        std::function<void(int)> report;
        char const* error;
    };
    // The first two reports address one call by its id, whereas the abort takes none and ends the
    // calls that are running. An empty reason selects the wording that points to the log.
    Case const cases[] = {
        {"failed with reason", [&](int id) { app->FunctionIsFailed(id, "object slipped"); },
         "app \"Gripper\" function \"grip\" failed: object slipped"},
        {"failed without reason", [&](int id) { app->FunctionIsFailed(id, ""); },
         "app \"Gripper\" function \"grip\" failed, check the log for more information"},
        {"aborted", [&](int) { app->AbortRunningFunctions(); },
         "app \"Gripper\" function \"grip\" got aborted, check the log for more information"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh command for each case, so no state of the previous failure plays a part.
        auto const command = Read(GripXml);
        EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
        c.report(LastCallId());
        EXPECT_EQ(ErrorOf([&] { command->EvaluateLogic(4, &state); }), c.error);
        // The error is raised once; the command is idle again.
        EXPECT_EQ(command->m_State->m_Status.load(), CommandApp::StatusIdle);
    }
}

TEST_F(CommandAppTest, AnAppThatIsGoneStopsTheWaitingProgram) {
    struct Case {
        char const* name;
        std::function<void()> change;
        char const* error;
    };
    Case const cases[] = {
        {"stopped", [&] { app->Stop(); }, "app \"Gripper\" is not running"},
        {"removed",
         [&] {
             auto* manager = Apps::AppManager::Instance();
             // Only the manager's entry goes. The fixture still holds the app, so Install can put
             // it back for the next case.
             std::unique_lock lock(manager->m_appsMutex);
             manager->m_apps.clear();
         },
         "app \"Gripper\" is not installed"},
        {"not connected", [&] { app->m_connectedStreams = 0; }, "app \"Gripper\" is not connected"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        Install();
        auto const command = Read(GripXml);
        // The change comes after a successful load and before any call is started, so it is the
        // first evaluation that has to notice it.
        c.change();
        EXPECT_EQ(ErrorOf([&] { command->EvaluateLogic(4, &state); }), c.error);
    }
}

TEST_F(CommandAppTest, AnOldCallsAnswerDoesNotCompleteANewCall) {
    auto const command = Read(GripXml);
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    int const oldCall = LastCallId();
    // Init drops the pending call, so the next evaluation queues a second one under a new id
    // although the app never answered the first.
    command->Init(); // the program is stopped and started again
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    int const newCall = LastCallId();
    ASSERT_NE(newCall, oldCall);

    // The app still answers the first call. If the command did not tell the calls apart, it would
    // move on to 8 here while the second is still open.
    app->FunctionIsDone(oldCall);
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    app->FunctionIsDone(newCall);
    EXPECT_EQ(command->EvaluateLogic(4, &state), 8);
}

TEST_F(CommandAppTest, AnAnswerAfterTheProgramWasReloadedChangesNothing) {
    auto old = Read(GripXml);
    EXPECT_EQ(old->EvaluateLogic(4, &state), ResultSameCommand);
    int const oldCall = LastCallId();
    // The app still knows the call under oldCall, but the command that waited for it no longer
    // exists.
    old.reset(); // the program is deleted while the call runs

    auto const reloaded = Read(GripXml);
    // The late failure arrives before the new command has started anything. It must neither touch
    // the deleted command nor make the new one throw; both evaluations below just start and await
    // its own call.
    app->FunctionIsFailed(oldCall, "late");
    EXPECT_EQ(reloaded->EvaluateLogic(4, &state), ResultSameCommand);
    EXPECT_EQ(reloaded->EvaluateLogic(4, &state), ResultSameCommand);
}

// Adds nothing to the fixture; the separate name puts the threaded test into a suite of its own
// that can be selected by filter.
class CommandAppConcurrency : public CommandAppTest {};

// The app's answer arrives on another thread while the cycle evaluates.
TEST_F(CommandAppConcurrency, AnswerFromAnotherThreadCompletesTheCall) {
    auto const command = Read(GripXml, true);
    // Evaluated before the thread starts, so that LastCallId finds the queued call there.
    ASSERT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    std::thread appSide([this] {
        int const id = LastCallId();
        WriteNumber("result", 5.0);
        app->FunctionIsDone(id);
    });
    // The limit turns a lost answer into a failed expectation instead of an endless loop.
    auto const deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    int result = ResultSameCommand;
    while (result == ResultSameCommand && std::chrono::steady_clock::now() < deadline) {
        result = command->EvaluateLogic(4, &state);
        std::this_thread::yield();
    }
    appSide.join();
    EXPECT_EQ(result, 8);
    EXPECT_DOUBLE_EQ(store.GetVariable("result").value, 5.0);
}

} // namespace
} // namespace Tarvik::Programs
