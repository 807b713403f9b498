// The APP group and the app messages over a real loopback connection, with
// an app manager of the test's own on a temporary data directory.

#include "interface/tests/OvixTestSupport.h"

#include "apps/AppManager.h"
#include "foundation/Compression.h"

#include <gtest/gtest.h>

namespace Tarvik {
namespace {

using Logging::LogLevel;
using Test::OvixSystem;

// An element with a state set by `fill` and, when given, a visibility.
tarvikapp::AppUIElement Element(std::string const& name,
                                std::function<void(tarvikapp::AppUIElement_AppUIState&)> const& fill,
                                std::optional<bool> visible) {
    tarvikapp::AppUIElement element;
    element.set_element_name(name);
    fill(*element.mutable_state());
    // Set only when given, so that an element can say nothing about its visibility, which differs
    // from saying false.
    if (visible.has_value()) {
        element.set_is_visible(*visible);
    }
    return element;
}

// Joins a running server system with a new app manager for each test. `system` is a member and so
// exists before the constructor body makes the manager; `apps` is only a borrowed pointer to the
// singleton and is dead once the destructor has reset it.
class OvixApps : public ::testing::Test {
protected:
    OvixApps() {
        Apps::AppManager::m_instance = std::make_unique<Apps::AppManager>();
        apps = Apps::AppManager::Instance();
        // These two callbacks are how enabling or disabling an app reaches the clients as Register
        // and Unregister messages. They use system.manager at the time of the call, so none may
        // run after the destructor has reset it.
        apps->m_onAppEnabled = [this](std::string const& name) { system.manager->CallRegisterApp(name); };
        apps->m_onAppDisabled = [this](std::string const& name) { system.manager->CallUnregisterApp(name); };
    }
    ~OvixApps() override {
        // Background operations are finished first, while the server manager their callbacks may
        // need is still there.
        apps->WaitForOperations();
        // The connections' readers may still be in an app call; they end with
        // the server manager, before the app manager goes.
        system.manager.reset();
        Apps::AppManager::m_instance.reset();
    }

    // Puts an app straight into the manager's map, without the package path. The name goes into
    // the XML as it is, so it must not hold quotes or ampersands. The text written to tkapp.xml is
    // what the tests expect back in the Register message.
    std::shared_ptr<Apps::App> AddApp(std::string const& name, bool withUi) {
        std::filesystem::path const folder = system.dir / "Data" / "Apps" / name;
        std::filesystem::create_directories(folder);
        std::ofstream(folder / "tkapp.xml") << "<App Name=\"" << name << "\"/>";
        auto app = std::make_shared<Apps::App>(name, "1.0", folder);
        if (withUi) {
            std::ofstream(folder / "ui.xml") << "<UI><checkbox name=\"chk\"/><button name=\"btn\"/>"
                                                "<textbox name=\"field\"/><numberbox name=\"num\" value=\"0.5\"/></UI>";
            // The manager does not load this app itself, so the parsed document that UIRegister
            // and the UI updates work from is supplied by hand.
            Apps::App::UiXmlState ui;
            ui.file = folder / "ui.xml";
            ui.document = std::make_shared<tinyxml2::XMLDocument>();
            ui.document->LoadFile(ui.file.c_str());
            app->SetUiState(std::move(ui));
        }
        // The connections' threads may look up apps at the same time, so the map is changed only
        // under its mutex.
        std::unique_lock lock(apps->m_appsMutex);
        apps->m_apps[name] = app;
        return app;
    }
    // Index 0 is the first connection of the test. `at` throws when there is no such connection,
    // so connect a client before asking.
    std::shared_ptr<OvixServer> Server(std::size_t index) { return system.manager->GetInstances().at(index); }

    OvixSystem system;
    Apps::AppManager* apps{nullptr};
};

TEST_F(OvixApps, ListShowsEveryAppWithProcessesAndVersion) {
    auto client = system.Connect();
    client->Send(1, "APP List");
    EXPECT_TRUE(client->WaitForText("APP List"));

    auto app = AddApp("My App", false);
    // This process has no file, which the list shows as state 2; the running one below shows as 1.
    // Its quotes test the escaping, and the list gives file names without the "/x/" folder.
    app->m_processes["/x/run \"a\".py"].exists = false;
    app->m_processes["/x/main.py"].running = true;
    app->m_processes["/x/main.py"].exists = true;
    app->UpdateAPIVersion(16, 0, 0);
    // The split-screen flag is the third number after the name, hence "0 0 1" for this app and "0
    // 0 0" for the other.
    AddApp("b", false)->m_splitScreen = true;
    client->Send(2, "APP List");
    EXPECT_TRUE(
        client->WaitForText("APP List APP \"My App\" 0 0 0 PROC \"\"main.py\"\" 1 PROC \"\"run \\\"a\\\".py\"\" 2 "
                            "APIVER 16.0.0 0 APP \"b\" 0 0 1 APIVER 0.0.0 1"));
    // An escaped blank reaches the app of that name.
    client->Send(3, "APP My\\ App Enable");
    EXPECT_TRUE(client->WaitForText("APP My App Register <App Name=\"My App\"/>"));
}

TEST_F(OvixApps, EnabledAppsRegisterAndPublishOnlyTheirChanges) {
    auto app = AddApp("calc", true);
    auto const check = Element(
        "chk", [](auto& s) { s.set_checkbox_state(tarvikapp::UNCHECKED); }, true);
    auto const button = Element(
        "btn", [](auto& s) { s.set_button_state(tarvikapp::NOT_CLICKED); }, true);
    // Calling the mutable accessor is enough to choose the text state; it stays empty and is later
    // published as "".
    auto const field = Element(
        "field", [](auto& s) { s.mutable_textfield_state(); }, std::nullopt);
    auto const number = Element(
        "num", [](auto& s) { s.mutable_numberfield_state()->set_current_number(0.5); }, std::nullopt);
    // The elements have to be in the app before the first publish, since that is what tells the
    // client their states.
    for (auto const& e : {check, button, field, number}) {
        app->AddUIElement(e);
    }
    auto client = system.Connect();
    client->Send(1, "APP calc Enable");
    EXPECT_TRUE(client->WaitForText("APP calc Register <App Name=\"calc\"/>"));
    EXPECT_TRUE(client->WaitForPrefix("APP calc UIRegister <UI>"));

    // A first publish tells every state and visibility, buttons excepted.
    Server(0)->PublishAppUIElements();
    EXPECT_TRUE(client->WaitForText("APP calc UIUpdate btn visible true"));
    EXPECT_TRUE(client->WaitForText("APP calc UIUpdate chk boolean false"));
    EXPECT_TRUE(client->WaitForText("APP calc UIUpdate chk visible true"));
    EXPECT_TRUE(client->WaitForText("APP calc UIUpdate field text \"\""));
    EXPECT_TRUE(client->WaitForText("APP calc UIUpdate num number 0.5"));

    // Operator input reaches the app; changes come back once.
    struct Case {
        std::string request;
        std::string update; // empty: none
    };
    // Each request shows one parsing rule. "TRUE" counts in capitals, "1234.5abc" gives its
    // leading number 1234.5, and a text is the first quoted part, with \" and &amp; decoded and
    // both the x before it and "second" ignored. A button click produces no update.
    std::vector<Case> const cases = {
        {"APP calc UIEvent chk toggle TRUE", "APP calc UIUpdate chk boolean true"},
        {"APP calc UIEvent num number 1234.5abc", "APP calc UIUpdate num number 1234.5"},
        {"APP calc UIEvent field text x \"say \\\"hi\\\" &amp; go\" \"second\"",
         "APP calc UIUpdate field text \"say \\\"hi\\\" & go\""},
        {"APP calc UIEvent btn click true", ""},
    };
    for (Case const& c : cases) {
        std::size_t const before = client->Received().size();
        client->Send(2, c.request);
        // Frames of one connection are handled in order, so the version reply shows that the event
        // above has been processed. Publishing earlier could miss the change.
        client->Send(3, "CMD GetVersion");
        ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
        Server(0)->PublishAppUIElements();
        // A second round trip closes the window: updates sent by the publish arrive before this
        // reply, so the list collected below is complete.
        client->Send(4, "CMD GetVersion");
        ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
        std::vector<std::string> updates;
        // Starts at the count taken before the request, which keeps the updates of earlier cases
        // out.
        for (std::size_t i = before; i < client->Received().size(); ++i) {
            if (client->Received()[i].text.rfind("APP ", 0) == 0) {
                updates.push_back(client->Received()[i].text);
            }
        }
        // The whole list is compared, so a change that is sent twice fails just like one that is
        // not sent.
        EXPECT_EQ(updates, c.update.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.update})
            << c.request;
    }

    // After Unregister nothing more is published to this client.
    client->Send(5, "APP calc Disable");
    EXPECT_TRUE(client->WaitForText("APP calc Unregister"));
    // Both values differ from what the client was last told (checked and visible), so a client
    // that was still registered would get an update.
    app->SaveUIChange(Element(
        "chk", [](auto& s) { s.set_checkbox_state(tarvikapp::UNCHECKED); }, false));
    Server(0)->PublishAppUIElements();
    client->Send(6, "CMD GetVersion");
    // Waits for whichever comes first. A stray update would arrive ahead of the version reply and
    // be caught by the check on the marker.
    auto marker = client->WaitFor(
        [](std::string const& t) { return t.rfind("APP calc UIUpdate", 0) == 0 || t.rfind("INFO Version", 0) == 0; });
    ASSERT_TRUE(marker);
    EXPECT_EQ(marker->text.rfind("INFO Version", 0), 0u);
}

TEST_F(OvixApps, PassiveClientsMayOnlyList) {
    AddApp("calc", false);
    // The order of the connections counts: the first client becomes the active one, which leaves
    // the second passive.
    auto active = system.Connect();
    auto passive = system.Connect();
    // Neither pkg.zip nor an element x exists, yet the answer is the passive refusal, so the role
    // is tested before the arguments are looked at.
    for (std::string const request :
         {"APP Install pkg.zip", "APP calc Enable", "APP calc Remove", "APP calc UIEvent x toggle true"}) {
        passive->Send(7, request);
        EXPECT_TRUE(passive->WaitForText("CMDERROR 7 client is passive")) << request;
    }
    // Besides being answered with an error, the refused Enable must have had no effect.
    EXPECT_FALSE(apps->GetApp("calc")->IsRunning());
    passive->Send(8, "APP List");
    EXPECT_TRUE(passive->WaitForText("APP List APP \"calc\" 0 0 0 APIVER 0.0.0 1"));
}

TEST_F(OvixApps, PackagesInstallOnlyFromBelowData) {
    std::filesystem::path const staging = system.dir / "staging";
    std::filesystem::create_directories(staging / "newapp");
    std::ofstream(staging / "newapp" / "tkapp.xml") << "<App name=\"newapp\"/>";
    // The staging folder is the base of the entry names, so the archive holds "newapp/tkapp.xml",
    // an app folder at its top level as the installer needs it.
    Compression::Zip(staging, staging / "newapp", system.dir / "Data" / "new.zip");
    // The same archive outside Data: when it is refused below, only its place can be the reason.
    std::filesystem::copy_file(system.dir / "Data" / "new.zip", system.dir / "outside.zip");
    auto client = system.Connect();

    client->Send(1, "APP Install new.zip");
    EXPECT_TRUE(client->WaitForText("APP Install success"));
    EXPECT_NE(apps->GetApp("newapp"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(system.dir / "Data" / "Apps" / "newapp" / "tkapp.xml"));
    // The same package a second time: Install refuses an existing app folder, while Update
    // requires none of that and succeeds.
    client->Send(2, "APP Install new.zip");
    EXPECT_TRUE(client->WaitForText("APP Install failed Could not install app, directory \"newapp\" exists"));
    client->Send(3, "APP Update new.zip");
    EXPECT_TRUE(client->WaitForText("APP Update success"));

    // One path climbs out with "..", the other is absolute; both name a file that exists, so the
    // refusal is not a matter of a file not found.
    for (std::string const& name : std::vector<std::string>{"../outside.zip", (system.dir / "outside.zip").string()}) {
        client->Send(4, "APP Install " + name);
        EXPECT_TRUE(client->WaitForText("APP Install failed package is not in Data")) << name;
    }
    {
        // Holding the operation mutex stands for an operation in progress. The request must be
        // answered with a failure at once instead of waiting for the mutex, or the test would hang
        // here until its timeout.
        std::lock_guard busy(apps->m_operationMutex);
        client->Send(5, "APP Update new.zip");
        EXPECT_TRUE(client->WaitForText("APP Update failed another app is still being processed"));
        apps->WaitForOperations();
    }

    client->Send(6, "APP newapp Backup");
    auto const backup = client->WaitForPrefix("APP newapp Backup Apps/Temp/");
    ASSERT_TRUE(backup);
    // The answer names the archive relative to Data, so cutting off the command part leaves a path
    // that can be joined to it.
    std::string const archive = backup->text.substr(std::string("APP newapp Backup ").size());
    EXPECT_TRUE(std::filesystem::exists(system.dir / "Data" / archive)) << archive;
    client->Send(7, "APP newapp Remove");
    // Polled because Remove works in the background and no success answer is awaited for it. By
    // the time the app leaves the list its folder must be gone too.
    EXPECT_TRUE(Tarvik::Test::WaitUntil([&] { return apps->GetApp("newapp") == nullptr; }));
    EXPECT_FALSE(std::filesystem::exists(system.dir / "Data" / "Apps" / "newapp"));
}

// Packages written by Python's zipfile: entries "name" with text, a name
// ending in "/" as a folder, "name -> target" as a symbolic link.
void Package(std::filesystem::path const& zip, std::vector<std::pair<std::string, std::string>> const& entries) {
    std::filesystem::path const script = zip.parent_path() / "package.py";
    // The upper 16 bits of external_attr carry the Unix mode: 0o120777 marks a symbolic link,
    // whose content is its target. Entry names are written as given, which lets a test pack names
    // such as "../../escaped.txt". The temporary stream closes at the end of the statement, so the
    // script is complete before Python starts.
    std::ofstream(script) << R"(import sys, zipfile, json
entries = json.load(open(sys.argv[2]))
with zipfile.ZipFile(sys.argv[1], "w") as z:
    for name, text in entries:
        if " -> " in name:
            link, target = name.split(" -> ")
            info = zipfile.ZipInfo(link)
            info.external_attr = 0o120777 << 16
            z.writestr(info, target)
        elif name.endswith("/"):
            z.writestr(zipfile.ZipInfo(name), "")
        else:
            info = zipfile.ZipInfo(name)
            info.external_attr = 0o644 << 16
            z.writestr(info, text)
)";
    // The list is built without any escaping, so names and texts must not hold double quotes or
    // backslashes. That is why the XML in the package tests uses single quotes.
    std::string json = "[";
    for (auto const& [name, text] : entries) {
        // The text starts as "[", length 1, so only the second and later entries get a comma in
        // front.
        json += (json.size() > 1 ? "," : "") + std::string("[\"") + name + "\",\"" + text + "\"]";
    }
    std::ofstream(zip.string() + ".json") << json << "]";
    std::string const command = "/usr/bin/python3 '" + script.string() + "' '" + zip.string() + "' '" + zip.string() + ".json'";
    // A failed ASSERT leaves only this helper; the calling test runs on with whatever archive is
    // there.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
}

// Every entry below the folder (links as links) with the content of its files.
std::map<std::string, std::string> Tree(std::filesystem::path const& folder) {
    std::map<std::string, std::string> tree;
    std::error_code error;
    // With the error code a folder that does not exist gives an empty map instead of an exception.
    // An empty result therefore does not prove that the folder is there.
    for (auto it = std::filesystem::recursive_directory_iterator(folder, error);
         it != std::filesystem::recursive_directory_iterator(); ++it) {
        std::string const name = it->path().lexically_relative(folder).string();
        // Must come before the file test, because is_regular_file follows a link and would record
        // the target's content instead of the link.
        if (it->is_symlink()) {
            tree[name] = "-> " + std::filesystem::read_symlink(it->path()).string();
        } else if (it->is_regular_file()) {
            std::ifstream in(it->path());
            tree[name] = std::string(std::istreambuf_iterator<char>(in), {});
        } else {
            tree[name] = "/";
        }
    }
    return tree;
}

// Adds a connected client and a log capture. The capture is declared first, so it is already
// listening when the client connects; both are destroyed before the base class takes the managers
// down.
class OvixAppPackages : public OvixApps {
protected:
    std::filesystem::path Data() const { return system.dir / "Data"; }
    std::string Install(std::string const& package, bool update = false) {
        std::string const verb = update ? "Update" : "Install";
        client->Send(1, "APP " + verb + " " + package);
        auto const answer = client->WaitFor([&](std::string const& t) { return t.rfind("APP " + verb + " ", 0) == 0; });
        // The answer alone does not mean the background work has ended. Waiting here lets the
        // tests look at the disk straight after Install returns.
        apps->WaitForOperations();
        // Drops "APP ", the verb and one blank: for Install that is 7 + 5 = 12 characters, so "APP
        // Install success" becomes "success".
        return answer ? answer->text.substr(verb.size() + 5) : "no answer";
    }
    Tarvik::Test::LogCapture logs;
    std::unique_ptr<Tarvik::Test::OvixTestClient> client{system.Connect()};
};

TEST_F(OvixAppPackages, ATwoAppPackageInstallsBothAppsNotEnabled) {
    // Covers two apps in one archive, an executable named in tkapp.xml, an empty data folder and a
    // loose file at the top, which belongs to no app and must not be copied.
    Package(Data() / "two.zip", {{"alpha/tkapp.xml", "<App name='alpha'><executable path='run.sh'/></App>"},
                                 {"alpha/run.sh", "#!/bin/sh"},
                                 {"beta/tkapp.xml", "<App name='beta'/>"},
                                 {"beta/AppData/", ""},
                                 {"notes.txt", "ignored"}});
    EXPECT_EQ(Install("two.zip"), "success");
    for (char const* name : {"alpha", "beta"}) {
        ASSERT_NE(apps->GetApp(name), nullptr) << name;
        EXPECT_FALSE(apps->GetApp(name)->IsRunning()) << name;
    }
    // The archive stores run.sh with mode 0644, so the execute bits come from the installation,
    // not from the package.
    EXPECT_EQ(std::filesystem::status(Data() / "Apps" / "alpha" / "run.sh").permissions(),
              static_cast<std::filesystem::perms>(0775));
    EXPECT_TRUE(std::filesystem::is_directory(Data() / "Apps" / "beta" / "AppData"));
    EXPECT_FALSE(std::filesystem::exists(Data() / "Apps" / "notes.txt"));
    client->Send(2, "APP List");
    // The executable appears as a process with state 0 although the app was never started.
    EXPECT_TRUE(client->WaitForPrefix("APP List APP \"alpha\" 0 0 0 PROC \"\"run.sh\"\" 0 APIVER 0.0.0 1 APP \"beta\""));
    // Nothing of the operation stays in the temporary folder.
    EXPECT_TRUE(Tree(Data() / "Apps" / "Temp").empty());

    // An enabled app is not removed; a disabled one is.
    client->Send(3, "APP beta Enable");
    EXPECT_TRUE(client->WaitForText("APP beta Register <App name='beta'/>"));
    client->Send(4, "APP beta Remove");
    // Sent after the request for beta, so once alpha is gone beta's request has had its turn as
    // well, and the checks on beta below mean something.
    client->Send(5, "APP alpha Remove");
    EXPECT_TRUE(Tarvik::Test::WaitUntil([&] { return apps->GetApp("alpha") == nullptr; }));
    EXPECT_FALSE(std::filesystem::exists(Data() / "Apps" / "alpha"));
    EXPECT_NE(apps->GetApp("beta"), nullptr);
    EXPECT_TRUE(std::filesystem::exists(Data() / "Apps" / "beta" / "tkapp.xml"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "AppManager: Could not remove app \"beta\": app is enabled"));
}

TEST_F(OvixAppPackages, UnsafeOrEmptyPackagesAreRefusedAndInstallNothing) {
    // This app exists only as a folder and is never loaded, so the last case is refused because of
    // the directory on disk, not because of the manager's list.
    std::filesystem::create_directories(Data() / "Apps" / "kept");
    std::ofstream(Data() / "Apps" / "kept" / "tkapp.xml") << "<App name='kept'/>";
    std::map<std::string, std::string> const before = Tree(Data() / "Apps");
    struct Case {
        char const* what;
        std::vector<std::pair<std::string, std::string>> entries;
        // The text expected after "failed " in the answer.
        char const* reason;
    };
    // Some packages put a valid app folder ("good", "fresh") next to the offending one. Since the
    // tree must stay unchanged, one bad folder has to stop the whole package.
    std::vector<Case> const cases = {
        {"tkapp.xml at the top", {{"tkapp.xml", "<App name='top'/>"}},
         "Could not install app(s): No apps in installation package. Is the directory structure correct?"},
        {"a link out", {{"evil/tkapp.xml", "<App name='evil'/>"}, {"evil/passwd -> /etc/passwd", ""}},
         "Could not install app(s): the package holds the symbolic link \"evil/passwd\""},
        {"the temporary folder's name", {{"Temp/tkapp.xml", "<App name='Temp'/>"}},
         "Could not install app(s): an app folder must not be named \"Temp\""},
        {"an executable outside its folder",
         {{"good/tkapp.xml", "<App name='good'/>"},
          {"tool/tkapp.xml", "<App name='tool'><executable path='../kept/tkapp.xml'/></App>"}},
         "Could not install app(s): the executable \"../kept/tkapp.xml\" of app folder \"tool\" lies outside its "
         "folder"},
        {"an absolute executable", {{"tool/tkapp.xml", "<App name='tool'><executable path='/bin/sh'/></App>"}},
         "Could not install app(s): the executable \"/bin/sh\" of app folder \"tool\" lies outside its folder"},
        {"an installed app", {{"fresh/tkapp.xml", "<App name='fresh'/>"}, {"kept/tkapp.xml", "<App name='kept'/>"}},
         "Could not install app, directory \"kept\" exists"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.what);
        // If writing the next package failed, the archive of the previous case would otherwise be
        // installed and hide it.
        std::filesystem::remove(Data() / "bad.zip");
        Package(Data() / "bad.zip", c.entries);
        EXPECT_EQ(Install("bad.zip"), std::string("failed ") + c.reason);
        std::map<std::string, std::string> const after = Tree(Data() / "Apps");
        // The refused operation's unpacked folder is gone too: the temporary
        // folder the manager keeps is empty.
        EXPECT_TRUE(Tree(Data() / "Apps" / "Temp").empty());
        // Compares names, links and file contents, so a changed file in "kept" is noticed as well
        // as an added one.
        EXPECT_EQ(after, before);
    }
    // Names that climb out or start at the root land inside the unpacked folder or nowhere.
    Package(Data() / "slip.zip", {{"slip/tkapp.xml", "<App name='slip'/>"},
                                  {"../../escaped.txt", "x"},
                                  {"/tmp/absolute-entry.txt", "x"}});
    // The answer is left unchecked on purpose; what counts is only where the entries ended up.
    Install("slip.zip");
    EXPECT_FALSE(std::filesystem::exists(system.dir / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists(Data() / "escaped.txt"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/absolute-entry.txt"));
}

TEST_F(OvixAppPackages, UpdatesReplaceTheListedFilesAllOrNothing) {
    std::filesystem::path const installed = Data() / "Apps" / "gamma";
    std::filesystem::create_directories(installed / "AppData");
    std::ofstream(installed / "tkapp.xml") << "<App name='gamma'><executable path='run.sh'/></App>";
    std::ofstream(installed / "run.sh") << "old run";
    std::ofstream(installed / "other.txt") << "kept";
    std::ofstream(installed / "AppData" / "state") << "old state";
    // Loads the folder as an installed app without enabling it; an update works on an app the
    // manager knows.
    apps->LoadApp(installed, false);
    // tkapp.xml, ui.xml, the executable run.sh and AppData are taken over. other.txt is in the
    // package but not named in tkapp.xml, so the installed one stays.
    Package(Data() / "gamma.zip", {{"gamma/tkapp.xml", "<App name='gamma' version='2'><executable path='run.sh'/></App>"},
                                   {"gamma/run.sh", "new run"},
                                   {"gamma/ui.xml", "<UI/>"},
                                   {"gamma/other.txt", "not taken"},
                                   {"gamma/AppData/fresh", "new state"}});
    std::map<std::string, std::string> const before = Tree(installed);

    // Enabled: refused, nothing changes.
    apps->EnableApp("gamma");
    // The reason names the running state, and the comparison after it shows that the check comes
    // before any file is touched.
    EXPECT_EQ(Install("gamma.zip", true), "failed app \"gamma\" is enabled");
    EXPECT_EQ(Tree(installed), before);
    apps->DisableApp("gamma");

    // A step that fails puts back what the earlier steps replaced.
    std::filesystem::create_directories(Data() / "Apps" / "delta");
    std::ofstream(Data() / "Apps" / "delta" / "tkapp.xml") << "<App name='delta'/>";
    // A file where the package has its data folder: moving that in fails.
    std::ofstream(Data() / "Apps" / "delta" / "AppData") << "x";
    apps->LoadApp(Data() / "Apps" / "delta", false);
    std::map<std::string, std::string> const deltaBefore = Tree(Data() / "Apps" / "delta");
    Package(Data() / "delta.zip", {{"delta/tkapp.xml", "<App name='delta' version='2'/>"},
                                   {"delta/ui.xml", "<UI/>"},
                                   {"delta/AppData/new", "new"}});
    // rfind with position 0 gives 0 when the text starts with "failed " and npos otherwise. The
    // exact reason is left open, since it comes from the failed move.
    EXPECT_NE(Install("delta.zip", true).rfind("failed ", 0), std::string::npos);
    // Both tkapp.xml and the added ui.xml must have been undone: the old version is back and the
    // new file is gone.
    EXPECT_EQ(Tree(Data() / "Apps" / "delta"), deltaBefore);
    EXPECT_NE(apps->GetApp("delta"), nullptr); // loaded again

    // The update: listed files replaced, others kept, AppData replaced as a whole.
    EXPECT_EQ(Install("gamma.zip", true), "success");
    std::map<std::string, std::string> const after = Tree(installed);
    EXPECT_EQ(after.at("run.sh"), "new run");
    EXPECT_EQ(after.at("ui.xml"), "<UI/>");
    EXPECT_EQ(after.at("other.txt"), "kept");
    EXPECT_EQ(after.at("AppData/fresh"), "new state");
    // Old data does not survive an update that brings its own AppData folder; merging the two
    // would leave this entry in place.
    EXPECT_EQ(after.count("AppData/state"), 0u);
    ASSERT_NE(apps->GetApp("gamma"), nullptr);
    // Comes from the version attribute of the new tkapp.xml, so the app was loaded again after its
    // files were replaced.
    EXPECT_EQ(apps->GetApp("gamma")->m_version, "2");
    EXPECT_FALSE(apps->GetApp("gamma")->IsRunning());

    // The backup is an installable package of the app folder.
    client->Send(2, "APP gamma Backup");
    auto const backup = client->WaitForPrefix("APP gamma Backup ");
    ASSERT_TRUE(backup);
    std::string const archive = backup->text.substr(std::string("APP gamma Backup ").size());
    ASSERT_EQ(archive.rfind("Apps/Temp/", 0), 0u) << archive;
    // Copied next to the other packages, so the installation reads an ordinary package in Data and
    // does not depend on the archive staying in the temporary folder.
    std::filesystem::copy_file(Data() / archive, Data() / "backup.zip");
    client->Send(3, "APP gamma Remove");
    ASSERT_TRUE(Tarvik::Test::WaitUntil([&] { return apps->GetApp("gamma") == nullptr; }));
    EXPECT_EQ(Install("backup.zip"), "success");
    // Backup, removal and installation together must give the same tree, including AppData.
    EXPECT_EQ(Tree(installed), after);
    // A name that is not loaded: the reason reaches the caller.
    std::string reason;
    apps->BackupAppAsync(
        "nothing", [](std::string const&, std::string const&) {},
        [&reason](std::string const&, std::string const& text) { reason = text; });
    // The callback writes to the local `reason`, possibly from another thread, so the wait must
    // come before the text is read and before `reason` goes out of scope.
    apps->WaitForOperations();
    EXPECT_EQ(reason, "Could not create backup of app \"nothing\": does not exist or is not loaded");
}

TEST_F(OvixAppPackages, ANewManagerRemovesWhatEarlierOperationsLeftInTheTemporaryFolder) {
    std::filesystem::create_directories(Data() / "Apps" / "Temp" / "left-over");
    std::ofstream(Data() / "Apps" / "Temp" / "left-over" / "backup.zip") << "zip";
    // Construction alone does the cleaning. This second manager exists beside the fixture's own
    // and does not replace the singleton.
    Apps::AppManager fresh; // the working directory is the test's folder
    // Made anew: it is there, and empty.
    EXPECT_TRUE(std::filesystem::is_directory(Data() / "Apps" / "Temp"));
    EXPECT_TRUE(Tree(Data() / "Apps" / "Temp").empty());
    EXPECT_TRUE(logs.Contains(LogLevel::INFO, "AppManager: Removing temporary directory \"" +
                                                  (Data() / "Apps" / "Temp").string() + "\"..."));
}

TEST_F(OvixApps, MalformedRequestsAreLoggedOrEndTheConnection) {
    Tarvik::Test::LogCapture logs;
    auto app = AddApp("calc", false);
    auto client = system.Connect();
    // An unknown app, an unknown command and an unknown element type are each only logged. The
    // version reply after them proves that the connection is still alive.
    client->Send(1, "APP nope Enable");
    client->Send(2, "APP calc Fly");
    client->Send(3, "APP calc UIEvent x wiggle 1");
    // The flag is accepted in capitals, as with the toggle event.
    client->Send(4, "APP calc SplitScreen TRUE");
    client->Send(5, "CMD GetVersion");
    ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "App \"nope\" unknown!"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "App command \"Fly\" unknown!"));
    EXPECT_TRUE(logs.Contains(LogLevel::ERROR, "App command \"UIEvent\" element type \"wiggle\" unknown!"));
    EXPECT_TRUE(app->m_splitScreen);
    // A text event without a quoted part has nothing to set.
    client->Send(6, "APP calc UIEvent field text");
    EXPECT_TRUE(client->WaitForClose());

    // An event without its element type: the error is logged with the
    // command word, nothing is answered, and the next frame is never read.
    auto second = system.Connect();
    // Makes this connection the active one first; as a passive client its event would be refused
    // before it is parsed.
    second->Send(6, "CMD SetActive true");
    ASSERT_TRUE(second->WaitForText("CMD Active true"));
    std::size_t const before = second->Received().size();
    second->Send(7, "APP calc UIEvent");
    second->Send(8, "CMD GetVersion");
    EXPECT_TRUE(second->WaitForClose());
    // Looks only at frames that came after the event. A version reply would mean the second frame
    // was still read, an acknowledgement or error that the broken event was answered.
    for (std::size_t i = before; i < second->Received().size(); ++i) {
        std::string const& text = second->Received()[i].text;
        EXPECT_NE(text.rfind("INFO Version ", 0), 0u) << text;
        EXPECT_NE(text.rfind("CMDACK ", 0), 0u) << text;
        EXPECT_NE(text.rfind("CMDERROR ", 0), 0u) << text;
    }
    // The number in the prefix ties the message to the second connection, and 'UIEvent' shows that
    // the command word was recorded before the exception.
    EXPECT_TRUE(logs.ContainsPrefix(LogLevel::ERROR,
                                    "Ovix-Server 2: Exception while parsing message of type 'UIEvent': "));
}

} // namespace
} // namespace Tarvik

// A Python app and a PC client on the same simulated arm: the app's output
// shows in the app's robot state and in the client's STATUS line.
#include "apps/tests/AppServiceTestSupport.h"

namespace Tarvik {
namespace {

TEST_F(OvixApps, AnAppsOutputShowsInItsRobotStateAndTheClientsStatus) {
    // With this set the 5000 below is not binding; the port in use is read from m_port, so
    // parallel test runs do not collide.
    apps->m_pickFreePort = true;
    std::shared_ptr<RobotMaster> const robot = system.robot;
    // The callback holds its own shared pointer to the robot, so the arm lives as long as the
    // service may ask for its state.
    apps->StartGrpcServer(
        "127.0.0.1", 5000, [robot](DataTypes::RobotState& state) { robot->UpdateRobotState(state); },
        [](std::chrono::milliseconds) { return Apps::AppManager::NewState::Ended; }, nullptr, robot, {});
    ASSERT_GT(apps->m_port, 0);
    // The app has to be enabled, since the service refuses calls from one that is not.
    AddApp("calc", false)->Start();
    auto client = system.Connect();

    tarvikapp::IOStateRequest io;
    io.set_app_name("calc");
    auto* output = io.add_douts();
    output->set_id(3);
    output->set_target_state(tarvikapp::HIGH);
    std::string const address = "127.0.0.1:" + std::to_string(apps->m_port);
    auto const set = Apps::Test::RunPython(address, {Apps::Test::PythonCall::Of("SetIOState", io)}, system.dir.Path());
    ASSERT_EQ(set.at(0).code, "OK") << set.at(0).details;
    // The call only sets the wanted output; the robot's cycle has to run before the state read
    // below can show it.
    system.Tick(2);

    tarvikapp::RobotStateRequest request;
    request.set_app_name("calc");
    auto const read =
        Apps::Test::RunPython(address, {Apps::Test::PythonCall::Of("GetRobotState", request)}, system.dir.Path());
    ASSERT_EQ(read.at(0).code, "OK") << read.at(0).details;
    EXPECT_EQ(read.at(0).Response<tarvikapp::RobotState>().douts(3).state(), tarvikapp::HIGH);

    system.Publish();
    auto const status = client->WaitForPrefix("STATUS ");
    ASSERT_TRUE(status);
    // Output 3 is bit 3 of the output word, and 1 << 3 is 8.
    EXPECT_NE(status->text.find(" DOUT 8 "), std::string::npos) << status->text;
}

TEST_F(OvixApps, AnAppsDialogReachesEachClientInTheFormOfItsVersion) {
    apps->m_pickFreePort = true;
    apps->StartGrpcServer("127.0.0.1", 5000, nullptr, nullptr, nullptr, {}, {});
    ASSERT_GT(apps->m_port, 0);
    // The fixture does not connect this callback, so the test links the app service's dialogs to
    // the server manager itself.
    apps->m_showDialog = [this](std::string const& message, std::string const& title, Apps::DialogType type,
                                std::string const& name) {
        system.manager->CallRequestShowDialog(message, title, type, name);
    };
    // The started app may show dialogs; the second one stays disabled for the refusal at the end.
    AddApp("Demo", false)->Start();
    AddApp("idle", false);
    std::string const address = "127.0.0.1:" + std::to_string(apps->m_port);

    auto current = system.Connect();
    auto old = system.Connect();
    auto unknown = system.Connect();
    // Only the last part of the version differs, 4 against 3, which puts the two clients on either
    // side of the limit. The third client sends no greeting, so its version stays unknown.
    current->Send(1, "INFO Hello \"Panel\" T614-14-4 2026-12-27");
    old->Send(1, "INFO Hello \"Panel\" T614-14-3 2026-12-27");
    // The version replies show that both greetings have been handled; a dialog sent sooner could
    // meet a client not yet identified.
    for (auto* client : {current.get(), old.get()}) {
        client->Send(2, "CMD GetVersion");
        ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
    }

    // Sends one ShowDialog call through a Python client and returns its result. The type numbers
    // are 0 for info, 1 for warning and 2 for error.
    auto dialog = [&](std::string const& app, int type, std::string const& title, std::string const& message) {
        tarvikapp::ShowDialogRequest request;
        request.set_app_name(app);
        request.mutable_message_dialog()->set_type(static_cast<tarvikapp::ShowDialogRequest::DialogType>(type));
        request.mutable_message_dialog()->set_title(title);
        request.mutable_message_dialog()->set_message(message);
        return Apps::Test::RunPython(address, {Apps::Test::PythonCall::Of("ShowDialog", request)}, system.dir.Path())
            .at(0);
    };
    // A warning: the line, escaped, for the client above 14.3; nothing for the others.
    EXPECT_EQ(dialog("Demo", 1, "Tool \"B\"", "Check\tit?\n").code, "OK");
    EXPECT_TRUE(current->WaitForText(R"(INFO ShowDialog WARNING "Demo" "Tool \"B\"" "Check\tit\?\n")"));
    // An error: the line again; a server message for the older and the unidentified client.
    EXPECT_EQ(dialog("Demo", 2, "Jam", "Gripper stuck").code, "OK");
    EXPECT_TRUE(current->WaitForText(R"(INFO ShowDialog ERROR "Demo" "Jam" "Gripper stuck")"));
    // The dialog line above arrived without this step; the server message for the other two
    // clients is awaited only after a publish.
    system.Publish();
    for (auto* client : {old.get(), unknown.get()}) {
        // The older form has no fields of its own for app and title, so they are put in one text:
        // the app in brackets, the title, an empty line and the message.
        EXPECT_TRUE(client->WaitForText("MESSAGE ErrorMsg [Demo] Jam\r\n\r\nGripper stuck"));
    }
    // An info dialog; a disabled app's request is refused and shows nothing.
    EXPECT_EQ(dialog("Demo", 0, "Done", "ok").code, "OK");
    EXPECT_TRUE(current->WaitForText(R"(INFO ShowDialog INFO "Demo" "Done" "ok")"));
    Apps::Test::PythonResult const refused = dialog("idle", 2, "No", "no");
    EXPECT_EQ(refused.code, "CANCELLED");
    // A publish and then a version round trip give any message of the refused dialog the chance to
    // arrive before the received frames are searched.
    system.Publish();
    for (auto* client : {current.get(), old.get(), unknown.get()}) {
        client->Send(9, "CMD GetVersion");
        ASSERT_TRUE(client->WaitForPrefix("INFO Version "));
        for (Tarvik::Test::ServerFrame const& frame : client->Received()) {
            // The app's name is searched in both notations, in brackets for the server message and
            // in quotes for the dialog line.
            EXPECT_EQ(frame.text.find("[idle]"), std::string::npos) << frame.text;
            EXPECT_EQ(frame.text.find("\"idle\""), std::string::npos) << frame.text;
            // The warning and the info reach no client below 14.4.
            if (client != current.get()) {
                EXPECT_EQ(frame.text.find("ShowDialog"), std::string::npos) << frame.text;
                EXPECT_EQ(frame.text.find("Tool"), std::string::npos) << frame.text;
            }
        }
    }
}

} // namespace
} // namespace Tarvik
