// The App command against the app calls it is given: what it makes of the
// answers of the app side when it reads its element and while a call runs.
// The same command with the real app manager is tested with the apps.

#include "programs/commands/CommandApp.h"
#include "programs/ProgramMemory.h"
#include "programs/tests/FakeAppCalls.h"

#include "testsupport/LogCapture.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>

namespace Tarvik::Programs {
namespace {

using Logging::LogLevel;
using FakeAppCalls = Test::FakeAppCalls;
using Result = AppCalls::Result;

// Names both parameters that Functions() lists for "grip", so reading it succeeds as long as the
// fake app is there. The refused elements further down each leave out or change one part of this.
constexpr char const* GripXml = "<App Nr=\"3\" Name=\"grip\" App=\"Gripper\" Param_force=\"2.5\" Param_mode=\"soft\"/>";

// No test hands the fake to a command. Creating a FakeAppCalls is enough for a CommandApp to find
// it, and destroying it counts as having no app calls at all.
class CommandAppCalls : public ::testing::Test {
protected:
    // app points into an object that calls owns, so calls has to be declared, and thereby
    // initialised, before app. A test that replaces calls must fetch app again, because the old
    // pointer dies with the old owner.
    CommandAppCalls() : calls(std::make_unique<FakeAppCalls>()), app(&calls->Add("Gripper", Functions())) {}

    static std::map<std::string, std::vector<std::string>> Functions() { return {{"grip", {"force", "mode"}}}; }

    // An exception from ReadXML passes straight through to the test, before memory and successor
    // are set. The XML document ends with this function, while the command lives on and points at
    // the fixture's store, so no command may be used after the fixture is gone.
    std::shared_ptr<CommandApp> Read(std::string const& xml, bool quiet = false) {
        tinyxml2::XMLDocument document;
        EXPECT_EQ(document.Parse(xml.c_str()), tinyxml2::XML_SUCCESS) << xml;
        auto command = std::make_shared<CommandApp>();
        command->ReadXML(document.RootElement(), quiet);
        command->m_Memory = &store;
        command->m_Successor[0] = 8;
        return command;
    }

    std::unique_ptr<FakeAppCalls> calls;
    FakeAppCalls::FakeApp* app;
    ProgramMemory store;
    DataTypes::RobotState state;
    Tarvik::Test::LogCapture logs;
};

TEST_F(CommandAppCalls, TheCallIsPreparedByTheAppAndListedWithItsParameterTexts) {
    auto const command = Read(GripXml);
    ASSERT_TRUE(command->m_Valid);
    ASSERT_NE(command->m_Function, nullptr);
    EXPECT_EQ(command->m_Function->FunctionName(), "grip");
    // The attribute prefix "Param_" is dropped in the listing: Param_force="2.5" appears as
    // force=2.5, with the text as it stood in the element.
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "   Nr. 3: App function \"grip\" force=2.5 mode=soft"));
    EXPECT_EQ(command->ToString(), "CommandApp - App: \"Gripper\", Function \"grip\" - Pre: -42 - Succ: 8");
    EXPECT_TRUE(app->started.empty()); // reading starts nothing
}

TEST_F(CommandAppCalls, WhatTheAppSideRefusesStopsTheLoad) {
    struct Case {
        // Runs after a fresh fake with "Gripper" is in place and before the element is read.
        char const* name;
        std::function<void()> change;
        char const* xml;
        char const* error;
        char const* logged;
    };
    // The lambdas reach calls through the fixture when they run, so they act on the fake of the
    // current round and not on the one present when the table was built.
    Case const cases[] = {
        {"no app calls installed", [&] { calls.reset(); }, GripXml, "App \"Gripper\" is not installed",
         "Could not read command app, app Gripper is not installed or enabled"},
        {"unknown app", [] {}, "<App Nr=\"1\" Name=\"grip\" App=\"Welder\"/>", "App \"Welder\" is not installed",
         "Could not read command app, app Welder is not installed or enabled"},
        {"function not defined", [] {}, "<App Nr=\"1\" Name=\"fly\" App=\"Gripper\"/>",
         "App \"Gripper\" has no function named \"fly\"",
         "Could not read command app program entry for app 'Gripper': No function definition with name 'fly'!"},
        {"parameter missing", [] {}, "<App Nr=\"1\" Name=\"grip\" App=\"Gripper\" Param_force=\"1\"/>",
         "Parameter \"mode\" of app \"Gripper\" is missing in program command or has wrong type",
         "Could not read command app program entry for app 'Gripper': no value for mode"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        calls = std::make_unique<FakeAppCalls>();
        app = &calls->Add("Gripper", Functions());
        c.change();
        // Cleared after the change and before the read, so a matching line can only come from this
        // case. The log text is worded differently from the exception text, hence two columns.
        logs.Clear();
        try {
            Read(c.xml);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
        EXPECT_TRUE(logs.Contains(LogLevel::ERROR, c.logged));
    }
}

// The first EvaluateLogic starts the call and later ones poll it. Done takes the app's writes into
// the store and yields the successor 8; Failed and Aborted throw instead.
TEST_F(CommandAppCalls, ACallIsStartedOnceAndItsEndDecidesHowTheProgramGoesOn) {
    struct Case {
        char const* name;
        Result result;
        char const* message;
        std::optional<int> next; // empty: the command throws `error`
        char const* error;
    };
    Case const cases[] = {
        {"done", Result::Done, "", 8, ""},
        {"failed with reason", Result::Failed, "object slipped", std::nullopt,
         "app \"Gripper\" function \"grip\" failed: object slipped"},
        {"failed without reason", Result::Failed, "", std::nullopt,
         "app \"Gripper\" function \"grip\" failed, check the log for more information"},
        {"aborted", Result::Aborted, "", std::nullopt,
         "app \"Gripper\" function \"grip\" got aborted, check the log for more information"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        // The app is shared by all cases. Emptying the list makes index 0 in End() the call of
        // this case.
        app->started.clear();
        auto const command = Read(GripXml, true);
        EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
        EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
        ASSERT_EQ(app->started.size(), 1u);
        // Put in place while the call is still running, so the poll that sees the end also finds
        // the value to take over.
        calls->writes["gripforce"] = 42.0;
        app->End(0, c.result, c.message);
        if (c.next) {
            EXPECT_EQ(command->EvaluateLogic(4, &state), *c.next);
            EXPECT_DOUBLE_EQ(store.GetVariable("gripforce").value, 42.0);
        } else {
            try {
                command->EvaluateLogic(4, &state);
                ADD_FAILURE() << "no exception";
            } catch (std::runtime_error const& e) {
                EXPECT_STREQ(e.what(), c.error);
            }
            // The store still holds gripforce from the "done" case, so looking there would prove
            // nothing. The entry left in writes is what shows that it was not taken.
            EXPECT_EQ(calls->writes.size(), 1u); // a failed call takes no writes
        }
        // Holds after success and after an exception alike: the command is ready to start a new
        // call the next time it is evaluated.
        EXPECT_EQ(command->m_State->m_Status.load(), CommandApp::StatusIdle);
        calls->writes.clear();
    }
}

TEST_F(CommandAppCalls, AnAppThatCannotTakeTheCallStopsTheWaitingProgram) {
    struct Case {
        char const* name;
        std::function<void()> change;
        char const* error;
    };
    // Each change comes after the command was read successfully, so the error arises when the call
    // is to be started. A refusal text from the app is passed on word for word.
    Case const cases[] = {
        {"stopped", [&] { app->running = false; }, "app \"Gripper\" is not running"},
        {"removed", [&] { calls->apps.clear(); }, "app \"Gripper\" is not installed"},
        {"app calls gone", [&] { calls.reset(); }, "app \"Gripper\" is not installed"},
        {"refused", [&] { app->refusal = "app \"Gripper\" is not connected"; }, "app \"Gripper\" is not connected"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.name);
        calls = std::make_unique<FakeAppCalls>();
        app = &calls->Add("Gripper", Functions());
        auto const command = Read(GripXml, true);
        c.change();
        try {
            command->EvaluateLogic(4, &state);
            ADD_FAILURE() << "no exception";
        } catch (std::runtime_error const& e) {
            EXPECT_STREQ(e.what(), c.error);
        }
    }
}

// Calls are numbered by their place in app->started: 0 before Init, 1 after it, 2 from the next
// pass, 3 from the reloaded command.
TEST_F(CommandAppCalls, OnlyTheAnswerToTheCurrentCallCounts) {
    auto command = Read(GripXml, true);
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    // Without Init the next evaluation would go on waiting for call 0. With it, call 1 is started,
    // and the end of call 0 no longer moves the program.
    command->Init(); // the program is stopped and started again
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    ASSERT_EQ(app->started.size(), 2u);
    app->End(0, Result::Done);
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    app->End(1, Result::Done);
    EXPECT_EQ(command->EvaluateLogic(4, &state), 8);

    // A reloaded program holds a new call: the old one's end reaches nobody.
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    command = Read(GripXml, true);
    // Call 2 belonged to the replaced command. Its failure must not throw in the new one, which
    // starts call 3 and waits, making four calls in all.
    app->End(2, Result::Failed, "late");
    EXPECT_EQ(command->EvaluateLogic(4, &state), ResultSameCommand);
    EXPECT_EQ(app->started.size(), 4u);
}

} // namespace
} // namespace Tarvik::Programs
