// The action stream with real clients on 127.0.0.1: the fake app as a child
// process of its app's monitor, and a C++ client where the test must see
// every event itself.

#include "apps/tests/AppServiceTestSupport.h"

#include "apps/ProgramAppCalls.h"
#include "programs/AppCalls.h"
#include "programs/tests/IPOTestSupport.h"

#include <set>

namespace Tarvik::Apps {
namespace {

using namespace std::chrono_literals;
using Logging::LogLevel;
using Test::AppSystem;
using Test::WaitUntil;
namespace fs = std::filesystem;

constexpr char const* Functions = "<function name=\"scale\"><parameter name=\"factor\" type=\"double\"/></function>";

class AppActionStreamProcessTest : public ::testing::Test {
protected:
    explicit AppActionStreamProcessTest(bool asInstance = false) : system(asInstance) {
        AppManager::Instance()->m_port = system.manager.m_port.load();
    }
    ~AppActionStreamProcessTest() override {
        system.manager.StopAllApps();
        AppManager::Instance()->m_port = -1;
    }

    // The fake app "fake" with the scenario, loaded and enabled.
    std::shared_ptr<App> FakeApp(std::string const& scenario, bool withExecutable = true) {
        fs::path const folder = system.scratch.Path() / "Apps" / "fake";
        fs::create_directories(folder);
        if (withExecutable) {
            fs::copy_file(TARVIK_APP_TEST_DIR "/fakeapp/fake_app.py", folder / "fake_app.py");
            for (char const* stub : {"tarvikapp_pb2.py", "tarvikapp_pb2_grpc.py"}) {
                fs::copy_file(fs::path(TARVIK_APP_PYTHON_DIR) / stub, folder / stub);
            }
        }
        std::ofstream(folder / "scenario.json") << scenario;
        std::ofstream(folder / "tkapp.xml") << "<App name=\"fake\" version=\"1\">"
                                            << (withExecutable ? "<executable path=\"fake_app.py\"/>" : "")
                                            << Functions << "</App>";
        std::ofstream(folder / "ui.xml") << "<ui><textbox name=\"speed\" value=\"slow\"/>"
                                            "<textbox name=\"echo\"/><checkbox name=\"on\"/></ui>";
        auto app = system.manager.LoadApp(folder, true);
        if (app == nullptr) {
            throw std::runtime_error("fake app not loaded");
        }
        system.manager.EnableApp("fake");
        return app;
    }

    // The app wrote the line to its heard.txt (its output reaches the log as well).
    bool AppSaid(std::string const& text) {
        return WaitUntil([&] { return Heard().count(text) != 0; }, 20s);
    }
    bool AppLogged(std::string const& text) {
        std::string const line = "[app: \"fake\" exec: \"fake_app.py\"]: " + text;
        return WaitUntil([&] { return system.logs.Contains(LogLevel::APP_INFO, line); }, 20s);
    }
    std::multiset<std::string> Heard() {
        std::multiset<std::string> lines;
        std::ifstream in(system.scratch.Path() / "Apps" / "fake" / "heard.txt");
        std::string line;
        while (std::getline(in, line)) {
            lines.insert(line);
        }
        return lines;
    }

    static std::shared_ptr<tarvikapp::AppFunction> Scale(App const& app, double factor) {
        tinyxml2::XMLDocument document;
        std::string const xml = "<App Name=\"scale\" Param_factor=\"" + std::to_string(factor) + "\"/>";
        document.Parse(xml.c_str());
        return app.AppFunctionInstanceFromConfig(Configuration::Configuration::InitFromXML(document.RootElement(), 1));
    }

    int QueuedEvents(App& app) {
        std::lock_guard lock(app.m_functionsMutex);
        return static_cast<int>(app.m_events.size());
    }

    AppSystem system;
    std::mutex resultsMutex;
    std::vector<std::string> results;

    App::AppFunctionCallback Record() {
        return [this](App::AppFunctionResult result, std::string const& message) {
            std::lock_guard lock(resultsMutex);
            results.push_back(std::to_string(result) + " " + message);
        };
    }
    std::vector<std::string> Results() {
        std::lock_guard lock(resultsMutex);
        return results;
    }
};

TEST_F(AppActionStreamProcessTest, TwoStreamsEachGetACallOnceAndNothingStaysQueued) {
    auto const app = FakeApp(R"({"app": "fake", "streams": 2, "answer": "never"})");
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 2; }, 20s));
    auto const call = Scale(*app, 2.5);
    EXPECT_EQ(app->StartAppFunction(call, Record()), 0);
    EXPECT_TRUE(AppSaid("0 call scale 0 2.5"));
    EXPECT_TRUE(AppSaid("1 call scale 0 2.5"));
    // Every connected stream has it: it left the queue.
    EXPECT_TRUE(WaitUntil([&] { return QueuedEvents(*app) == 0; }));
    auto const second = Scale(*app, 1.0);
    EXPECT_EQ(app->StartAppFunction(second, Record()), 1);
    EXPECT_TRUE(AppSaid("0 call scale 1 1.0"));
    EXPECT_TRUE(AppSaid("1 call scale 1 1.0"));
    // The first call ended; the next call gets the next id, never an old one.
    app->FunctionIsDone(0);
    EXPECT_EQ(Results(), std::vector<std::string>{"0 "});
    auto const third = Scale(*app, 3.0);
    EXPECT_EQ(app->StartAppFunction(third, Record()), 2);
    EXPECT_TRUE(AppSaid("0 call scale 2 3.0"));
    EXPECT_TRUE(AppSaid("1 call scale 2 3.0"));
    EXPECT_TRUE(WaitUntil([&] { return QueuedEvents(*app) == 0; }));
    // Each stream got each call once.
    int lines = 0;
    for (std::string const& line : Heard()) {
        lines += line.find(" call scale ") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(lines, 6);
    // Beyond its standard streams the app's process shares no pipe or socket with the controller.
    pid_t const pid = app->m_processes.begin()->second.popen.pid;
    auto links = [](std::string const& folder, bool skipStandard) {
        std::set<std::string> found;
        for (auto const& entry : fs::directory_iterator(folder)) {
            if (skipStandard && std::stoi(entry.path().filename().string()) <= 2) {
                continue;
            }
            std::error_code error;
            std::string const target = fs::read_symlink(entry.path(), error).string();
            if (target.rfind("socket:[", 0) == 0 || target.rfind("pipe:[", 0) == 0 || target.rfind("/work", 0) == 0 ||
                target.find("log") != std::string::npos) {
                found.insert(target);
            }
        }
        return found;
    };
    std::set<std::string> const child = links("/proc/" + std::to_string(pid) + "/fd", true);
    std::set<std::string> const own = links("/proc/self/fd", false);
    for (std::string const& link : child) {
        EXPECT_EQ(own.count(link), 0u) << link;
    }
}

TEST_F(AppActionStreamProcessTest, FailedAndCrashedCallsEndAsFailedAndAborted) {
    auto app = FakeApp(R"({"app": "fake", "answer": "failed"})");
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }, 20s));
    auto const call = Scale(*app, 1.0);
    app->StartAppFunction(call, Record());
    ASSERT_TRUE(WaitUntil([&] { return !Results().empty(); }));
    EXPECT_EQ(Results().front(), "2 it jammed");
    system.manager.DisableApp("fake");

    std::ofstream(app->m_folder / "scenario.json") << R"({"app": "fake", "answer": "crash"})";
    app = system.manager.LoadApp(app->m_folder, true);
    system.manager.EnableApp("fake");
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }, 20s));
    auto const doomed = Scale(*app, 1.0);
    app->StartAppFunction(doomed, Record());
    ASSERT_TRUE(WaitUntil([&] { return Results().size() == 2; }, 20s));
    EXPECT_EQ(Results().back(), "1 ");
    // The crashed app is started again.
    EXPECT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }, 20s));
}

TEST_F(AppActionStreamProcessTest, CapabilitiesAndDialogsAreAnswered) {
    std::mutex mutex;
    std::vector<std::string> dialogs;
    system.manager.m_showDialog = [&](std::string const& message, std::string const& title, DialogType type,
                                      std::string const& name) {
        std::lock_guard lock(mutex);
        dialogs.push_back(message + "|" + title + "|" + std::to_string(static_cast<int>(type)) + "|" + name);
    };
    auto const app = FakeApp(R"({"app": "fake", "version": [15, 2, 0], "dialog": [7, "T", "M"]})");
    EXPECT_TRUE(AppSaid("announced 15 2 0"));
    EXPECT_TRUE(AppSaid("dialog asked"));
    EXPECT_TRUE(system.logs.Contains(
        LogLevel::WARN, "AppManager: App 'fake' uses incompatible API version 15.2.0 (please update your robot control)"));
    std::lock_guard lock(mutex);
    EXPECT_EQ(dialogs, std::vector<std::string>{"M|T|0|fake"});
}

TEST_F(AppActionStreamProcessTest, APartialLineAndTheAppsOutputAreLogged) {
    auto const app = FakeApp(R"({"app": "fake", "partial": true, "ignore_term": true})");
    EXPECT_TRUE(AppLogged("first half"));
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }, 20s));
    pid_t const pid = app->m_processes.begin()->second.popen.pid;
    system.manager.DisableApp("fake");
    // Ignoring the termination request, it was killed and reaped.
    EXPECT_EQ(::kill(pid, 0), -1);
    EXPECT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 0; }));
}

// A C++ client on one stream of the app "fake", which runs no executable.
class ActionClient {
public:
    explicit ActionClient(AppSystem const& system) : stub(system.Stub()) {
        stream = stub->RecieveActions(&context);
    }
    bool Send(tarvikapp::AppAction const& action) { return stream->Write(action); }
    bool Next(tarvikapp::Event& event) { return stream->Read(&event); }

    std::unique_ptr<tarvikapp::TarvikApp::Stub> stub;
    grpc::ClientContext context;
    std::unique_ptr<grpc::ClientReaderWriter<tarvikapp::AppAction, tarvikapp::Event>> stream;
};

tarvikapp::AppUIElement Text(std::string const& name, std::string const& text) {
    tarvikapp::AppUIElement element;
    element.set_element_name(name);
    element.mutable_state()->mutable_textfield_state()->set_current_text(text);
    return element;
}

tarvikapp::AppAction Hello(std::string const& name = "fake") {
    tarvikapp::AppAction action;
    action.set_app_name(name);
    return action;
}

TEST_F(AppActionStreamProcessTest, AStreamOfAnUnknownOrDisabledAppIsRefused) {
    FakeApp("{}", false);
    for (std::string const name : {"", "nothing", "idle"}) {
        ActionClient client(system);
        client.Send(Hello(name));
        client.stream->WritesDone();
        tarvikapp::Event event;
        EXPECT_FALSE(client.Next(event));
        grpc::Status const status = client.stream->Finish();
        EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED) << name;
        EXPECT_EQ(status.error_message(), "app is not installed or enabled");
    }
    EXPECT_EQ(system.manager.GetApp("fake")->m_connectedStreams, 0);
}

TEST_F(AppActionStreamProcessTest, DisablingSendsOneDisconnectRequestAndCancels) {
    auto const app = FakeApp("{}", false);
    ActionClient client(system);
    client.Send(Hello());
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }));
    system.manager.DisableApp("fake");
    tarvikapp::Event event;
    ASSERT_TRUE(client.Next(event));
    ASSERT_TRUE(event.has_disconnect_request());
    EXPECT_EQ(event.disconnect_request().reason(), "app disabled");
    client.stream->WritesDone();
    EXPECT_FALSE(client.Next(event));
    grpc::Status const status = client.stream->Finish();
    EXPECT_EQ(status.error_code(), grpc::StatusCode::CANCELLED);
    EXPECT_EQ(status.error_message(), "app is not enabled");
    EXPECT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 0; }));
}

TEST_F(AppActionStreamProcessTest, UserInterfaceChangesReachTheOtherSideButNeverTheirOwnStream) {
    auto const app = FakeApp("{}", false);
    // An operator's change before the app connects is not pushed, but can be asked for.
    app->SaveUIChange(Text("speed", "medium"));
    ActionClient first(system);
    tarvikapp::AppAction hello = Hello();
    hello.add_request_ui_state("speed");
    hello.add_request_ui_state("on"); // never changed: nothing
    first.Send(hello);
    tarvikapp::Event event;
    ASSERT_TRUE(first.Next(event));
    ASSERT_EQ(event.ui_updates_size(), 1);
    EXPECT_EQ(event.ui_updates(0).state().textfield_state().current_text(), "medium");
    ActionClient second(system);
    second.Send(Hello());
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 2; }));
    // The app's own change on the first stream reaches the second one only.
    tarvikapp::AppAction change = Hello();
    *change.add_ui_changes() = Text("echo", "mine");
    first.Send(change);
    ASSERT_TRUE(second.Next(event));
    ASSERT_EQ(event.ui_updates_size(), 1);
    EXPECT_EQ(event.ui_updates(0).element_name(), "echo");
    // An operator's change reaches both; the first stream's next event is that one, not its own change.
    app->SaveUIChange(Text("speed", "fast"));
    ASSERT_TRUE(first.Next(event));
    ASSERT_EQ(event.ui_updates_size(), 1);
    EXPECT_EQ(event.ui_updates(0).element_name(), "speed");
    EXPECT_EQ(event.ui_updates(0).state().textfield_state().current_text(), "fast");
    ASSERT_TRUE(second.Next(event));
    EXPECT_EQ(event.ui_updates(0).element_name(), "speed");
    // The document holds the changes.
    std::string const ui = app->GetXmlUIDefinition();
    EXPECT_NE(ui.find("value=\"fast\""), std::string::npos) << ui;
    EXPECT_NE(ui.find("value=\"mine\""), std::string::npos) << ui;
    first.context.TryCancel();
    second.context.TryCancel();
    EXPECT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 0; }));
}

// Answers carry the id at the width of the messages: an id that differs
// from a call's only above the low 32 bits answers nothing.
TEST_F(AppActionStreamProcessTest, AnAnswerEndsOnlyTheCallOfItsFullId) {
    auto const app = FakeApp("{}", false);
    ActionClient client(system);
    client.Send(Hello());
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }));
    auto const call = Scale(*app, 1.0);
    ASSERT_EQ(app->StartAppFunction(call, Record()), 0);
    tarvikapp::Event event;
    ASSERT_TRUE(client.Next(event));
    ASSERT_TRUE(event.has_function());
    EXPECT_EQ(event.function().call_id(), 0);
    for (int64_t const other : {int64_t{1} << 32, (int64_t{1} << 32) + 1, -(int64_t{1} << 32), int64_t{-1}}) {
        tarvikapp::AppAction wrong = Hello();
        auto* failed = wrong.add_failed_functions();
        failed->set_call_id(other);
        failed->set_reason("not this call");
        wrong.add_done_functions(other);
        client.Send(wrong);
    }
    // The answers come in order: once the right one ended the call, the wrong ones were read before.
    tarvikapp::AppAction right = Hello();
    right.add_done_functions(0);
    client.Send(right);
    ASSERT_TRUE(WaitUntil([&] { return !Results().empty(); }));
    EXPECT_EQ(Results(), std::vector<std::string>{"0 "});
    EXPECT_FALSE(app->IsAppFunctionRunning(0));
    client.context.TryCancel();
    EXPECT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 0; }));
}

TEST_F(AppActionStreamProcessTest, AnAppThatStopsReadingDoesNotHoldUpCallers) {
    auto const app = FakeApp("{}", false);
    ActionClient client(system);
    client.Send(Hello());
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }));
    // Large calls fill the connection while the client reads nothing; each
    // start only queues, so all of them return.
    std::vector<std::shared_ptr<tarvikapp::AppFunction>> calls;
    for (int i = 0; i < 40; ++i) {
        auto call = std::make_shared<tarvikapp::AppFunction>();
        call->set_name("big");
        call->set_label(std::string(1 << 20, 'x'));
        calls.push_back(call);
        app->StartAppFunction(call, Record());
    }
    EXPECT_EQ(calls.size(), 40u);
    client.context.TryCancel();
    EXPECT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 0; }));
    // The calls stay recorded; their events leave the queue once the calls end.
    calls.clear();
    app->AbortRunningFunctions();
    std::lock_guard lock(app->m_functionsMutex);
    EXPECT_TRUE(app->m_events.empty());
}

// Robot programs on the simulated arm whose App commands call the fake app:
// the manager serving the app is the one the program commands reach.
class AppProgramProcessTest : public AppActionStreamProcessTest {
protected:
    AppProgramProcessTest() : AppActionStreamProcessTest(true) {
        InstallProgramAppCalls();
        for (Programs::IPO* interpreter : {&system.robot->ipo, &system.robot->ipoLogic}) {
            interpreter->eventCallback = Programs::Test::EventRecorder::Record;
        }
        Programs::Test::EventRecorder::Clear();
    }
    ~AppProgramProcessTest() override {
        system.StopTicker();
        Programs::InstallAppCalls(nullptr);
    }

    // Runs the program to its end and returns its last event (end or error).
    Programs::Test::Event RunToEnd(std::string const& file) {
        system.StartTicker();
        EXPECT_EQ(system.robot->LoadProgramAndStart(file), Programs::IPO::LoadAccepted);
        std::vector<Programs::Test::Event> events;
        auto ended = [&] {
            for (auto& event : Programs::Test::EventRecorder::Take()) {
                events.push_back(std::move(event));
            }
            return !events.empty() &&
                   (events.back().type == Programs::ExecEnd || events.back().type == Programs::ExecError);
        };
        EXPECT_TRUE(WaitUntil(ended, 30s));
        system.StopTicker();
        // The outputs of the last commands reach the published state with the next cycles.
        system.Tick(3);
        return events.empty() ? Programs::Test::Event{} : events.back();
    }
    // The program's channel DOut<n>: output n - 1.
    bool Output(int channel) {
        DataTypes::RobotState state;
        system.robot->UpdateRobotState(state);
        return state.digitalOutputs[channel - 1];
    }
    int Calls(std::string const& stream) {
        int count = 0;
        for (std::string const& line : Heard()) {
            count += line.rfind(stream + " call scale ", 0) == 0 ? 1 : 0;
        }
        return count;
    }

    // scale(2.5), then DOut1 when the answer the app wrote is there, then DOut2.
    static constexpr char const* Program =
        "  <App Nr=\"1\" Name=\"scale\" App=\"fake\" Param_factor=\"2.5\"/>\n"
        "  <If Nr=\"2\" Condition=\"scaled = 5\"/>\n"
        "    <Output Nr=\"3\" Channel=\"DOut1\" State=\"true\"/>\n"
        "  <EndIf Nr=\"4\"/>\n"
        "  <Output Nr=\"5\" Channel=\"DOut2\" State=\"true\"/>\n";
};

TEST_F(AppProgramProcessTest, ADoneCallGoesOnWithTheVariableTheAppWroteAndEachStreamGetsItOnce) {
    // One stream answers: with call ids reused, a second answer of an ended
    // call could reach the next call that took its id.
    auto const app =
        FakeApp(R"({"app": "fake", "streams": 2, "answering": 1, "answer": "done", "variable": "scaled"})");
    ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 2; }, 20s));
    system.WriteProgram("scale.xml", Program);
    Programs::Test::Event const last = RunToEnd("scale.xml");
    EXPECT_EQ(last.type, Programs::ExecEnd) << last.text;
    // The condition right after the call saw the app's answer.
    EXPECT_DOUBLE_EQ(system.robot->programMemory.GetVariable("scaled").value, 5.0);
    EXPECT_TRUE(Output(1));
    EXPECT_TRUE(Output(2));
    // One call: a stream gets it at most once (a stream that had not got it
    // before the other one answered never gets it); nothing stays queued or running.
    auto callsAtMost = [&](int runs) {
        int const first = Calls("0");
        int const second = Calls("1");
        return first <= runs && second == runs;
    };
    EXPECT_TRUE(callsAtMost(1));
    EXPECT_TRUE(WaitUntil([&] { return QueuedEvents(*app) == 0; }));
    EXPECT_FALSE(app->IsAppFunctionRunning(0));

    // A second run calls again, with the next id (ids are never reused), and goes on again.
    system.WriteProgram("other.xml", "  <App Nr=\"1\" Name=\"scale\" App=\"fake\" Param_factor=\"4\"/>\n"
                                     "  <If Nr=\"2\" Condition=\"scaled = 8\"/>\n"
                                     "    <Output Nr=\"3\" Channel=\"DOut3\" State=\"true\"/>\n"
                                     "  <EndIf Nr=\"4\"/>\n");
    Programs::Test::Event const again = RunToEnd("other.xml");
    EXPECT_EQ(again.type, Programs::ExecEnd) << again.text;
    EXPECT_TRUE(Output(3));
    EXPECT_TRUE(AppSaid("1 call scale 1 4.0"));
    EXPECT_TRUE(callsAtMost(2));
    EXPECT_TRUE(WaitUntil([&] { return QueuedEvents(*app) == 0; }));
}

TEST_F(AppProgramProcessTest, FailedAndAbortedCallsEndTheProgramWithTheirTexts) {
    struct Case {
        char const* scenario;
        char const* error;
    };
    Case const cases[] = {
        {R"({"app": "fake", "answer": "failed"})", "app \"fake\" function \"scale\" failed: it jammed"},
        // The app ends while it handles the call: the call is aborted.
        {R"({"app": "fake", "answer": "crash"})",
         "app \"fake\" function \"scale\" got aborted, check the log for more information"},
    };
    system.WriteProgram("scale.xml", Program);
    for (Case const& c : cases) {
        SCOPED_TRACE(c.scenario);
        auto const app = FakeApp(c.scenario);
        ASSERT_TRUE(WaitUntil([&] { return app->m_connectedStreams == 1; }, 20s));
        Programs::Test::Event const last = RunToEnd("scale.xml");
        EXPECT_EQ(last.type, Programs::ExecError);
        EXPECT_NE(last.text.find(c.error), std::string::npos) << last.text;
        // The program ended at the call.
        EXPECT_FALSE(Output(2));
        EXPECT_TRUE(WaitUntil([&] { return QueuedEvents(*app) == 0; }));
        system.manager.DisableApp("fake");
        fs::remove_all(app->m_folder);
    }
}

} // namespace
} // namespace Tarvik::Apps
