/*
 * Rewrites a project XML file through a ProjectManager and checks what ends up on disk. A fixture
 * test writes a project text into a temporary folder, lets a manager read it into a fake set of
 * owners, changes the manager, the owners or the file, saves, and then parses the file again or
 * hands it to a second manager. The PLC channel numbers do not come from the owners but from
 * StateSingleton, which one test changes on another thread while it saves. Reading has to come
 * before saving, because a manager that did not read its file completely leaves it alone. The
 * Modbus tests at the end follow the same path without the fixture.
 */
#include "foundation/Filesystem.h"
#include "project/tests/ProjectFixtures.h"
#include "project/tests/ProjectTestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <iterator>
#include <thread>

namespace Tarvik::Test {
namespace {

using Logging::LogLevel;
using PLCTrigger::PLCInterfaceTrigger;
using tinyxml2::XMLElement;

// The names of the children of an element, in order.
std::vector<std::string> ChildNames(XMLElement const* parent) {
    std::vector<std::string> names;
    // The walk visits elements alone, so text and comments between them do not show up in the
    // list. The parent is used without a check and must not be null.
    for (XMLElement const* e = parent->FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
        names.push_back(e->Name());
    }
    return names;
}

// GoogleTest builds a new fixture object for each test, so the folder, the owners and the manager
// are not shared between tests. What does outlive a test is StateSingleton, and the ProjectFolder
// member resets its root path, mode, failure reason and PLC and operation mode switches at both
// ends.
class ProjectWriter : public ::testing::Test {
protected:
    // A manager of Data/Projects/Test.prj that has read `text`, with the
    // owners reporting what the start-up would have given them.
    void ReadProject(std::string const& text) {
        // May be called again within one test: file and manager are then replaced, but the owners
        // keep what they hold. A test that must tell new values from earlier ones has to assign
        // fresh owners itself.
        folder.WriteProject(text);
        manager = std::make_unique<ProjectManager>("Data/Projects/Test.prj");
        manager->SetRewriteDelay(std::chrono::milliseconds(0));
        // A failed ASSERT leaves only this helper, not the test that called it. The test is marked
        // as failed but runs on with the manager in place and the owner fields below not set.
        ASSERT_EQ(manager->ReadProjectFile(owners), 0);
        // Copied only when the project names a program. Otherwise the optional stays as it was, so
        // an owner with no program loaded is not turned into one that has a program with an empty
        // name.
        if (!manager->programFile.empty()) {
            owners.mainProgram = manager->programFile;
        }
        if (!manager->logicFile.empty()) {
            owners.logicProgram = manager->logicFile;
        }
        owners.replayMode = manager->repeat ? 1 : 0;
        owners.currentOverride = manager->override;
        owners.EnableAppsOf(*manager);
    }

    // The rewritten file, parsed.
    XMLElement const* Written() {
        // Clearing frees the elements of the previous parse, so pointers from an earlier call to
        // Written() are invalid from here on. The document is a member so that the returned
        // pointer stays usable after the call.
        document.Clear();
        EXPECT_EQ(document.LoadFile(folder.Project().c_str()), tinyxml2::XML_SUCCESS);
        // Null when the file did not load or has another root, since the EXPECT above does not
        // stop the call. Tests that go on to use the pointer rely on a successful save before it.
        return document.FirstChildElement("ProjectFile");
    }

    ProjectFolder folder;
    FakeProjectOwners owners;
    std::unique_ptr<ProjectManager> manager;
    tinyxml2::XMLDocument document;
};

TEST_F(ProjectWriter, ReadThenWriteGivesTheSameDocument) {
    ReadProject(kFullProject);
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    // Both sides go through the same parser and printer, so indentation and line breaks between
    // elements do not count, while names, attributes, their order and the order of elements do.
    EXPECT_EQ(Printed(folder.ReadProject()), Printed(kFullProject));
    EXPECT_FALSE(std::filesystem::exists(Filesystem::AtomicTemporaryOf(folder.Project())));
}

TEST_F(ProjectWriter, WritesTheLiveStateOfEveryOwner) {
    ReadProject(kFullProject);
    // The start's program was loaded and written once: the live state rules from then on.
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    manager->SetInputNames({"Start", "Stop"});
    // Bit n of a mask stands for channel n. Clearing the value 2 clears bit 1, so input 1 is
    // hidden and all others are shown. Input 1 is therefore expected as "1:Stop:false" and input 0
    // as "0:Start:true"; input 3, now visible and without a name, gets no element.
    manager->SetDIOVisibility(~uint64_t{0} & ~uint64_t{2}, ~uint64_t{0});
    manager->SetGSigNames({});
    // Global signals work the other way round from inputs: an unnamed signal that is hidden gets
    // no element, and an unnamed visible one does. With all names removed and just bit 9 set, the
    // file must hold the single number 9.
    manager->SetGSigVisibility(0, uint64_t{1} << 9);
    // The rotations are passed with Z first: the fourth argument ends up in OffsetRZ and the sixth
    // in OffsetRX, which is why 4 and 6 are expected there. Six different values make a swapped
    // pair visible.
    manager->SetRobotOffset(1, 2, 3, 4, 5, 6);
    manager->SetModbusEnabled(true);
    manager->SetRobotName("Grendle II");
    owners.tool = "Suction";
    owners.currentOverride = 75.5f;
    owners.mainProgram.reset();
    owners.replayMode = 0;
    owners.triggers = {PLCInterfaceTrigger(true, PLCInterfaceTrigger::SignalType::DIn, 2,
                                           PLCInterfaceTrigger::TargetType::Mission, "tour.mis"),
                       PLCInterfaceTrigger(true, PLCInterfaceTrigger::SignalType::DIn, 3,
                                           PLCInterfaceTrigger::TargetType::Program, "")};
    owners.modbusPort = 1602;
    owners.enabledApps.push_back({"Vision", true, true});
    owners.logFileLength = 3000;
    StateSingleton::m_Instance.EnableNumber = 21;
    // The capture starts after the first save, so the message about the missing program file can
    // only come from the second save, the one made with mainProgram reset.
    LogCapture log;

    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    XMLElement const* root = Written();
    ASSERT_NE(root, nullptr);

    EXPECT_STREQ(root->FirstChildElement("Info")->Attribute("Name"), "Grendle II");
    XMLElement const* robot = root->FirstChildElement("Robot");
    EXPECT_STREQ(robot->Attribute("Tool"), "Suction");
    EXPECT_STREQ(robot->Attribute("OffsetRX"), "6");
    EXPECT_STREQ(robot->Attribute("OffsetRZ"), "4");
    XMLElement const* program = root->FirstChildElement("Program");
    EXPECT_STREQ(program->Attribute("File"), "");
    EXPECT_STREQ(program->Attribute("Repeat"), "false");
    EXPECT_STREQ(program->Attribute("Override"), "75.5");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "ProjectManager: No robot program file set"));

    // Inputs: 0 and 1 named, 1 also hidden; input 3 shown again. Outputs as read.
    std::vector<std::string> inputs;
    for (XMLElement const* e = root->FirstChildElement("DIn"); e != nullptr; e = e->NextSiblingElement("DIn")) {
        inputs.push_back(std::string(e->Attribute("Number")) + ":" + e->Attribute("Name") + ":" +
                         e->Attribute("Visible"));
    }
    EXPECT_EQ(inputs, (std::vector<std::string>{"0:Start:true", "1:Stop:false"}));
    EXPECT_EQ(root->FirstChildElement("PLCInterfaceIn")->IntAttribute("EnableNumber"), 21);

    // Only triggers with a file; the first follows the PLC outputs.
    std::vector<std::string> const order = ChildNames(root);
    auto const out = std::find(order.begin(), order.end(), "PLCInterfaceOut");
    ASSERT_NE(out, order.end());
    // Of the two triggers given, one has no file. The two checks together demand that exactly one
    // PLCTrigger stands directly behind PLCInterfaceOut; the second one needs at least one more
    // element after it, which Environment and the later parts supply.
    EXPECT_EQ(*(out + 1), "PLCTrigger");
    EXPECT_NE(*(out + 2), "PLCTrigger");
    XMLElement const* trigger = root->FirstChildElement("PLCTrigger");
    EXPECT_STREQ(trigger->Attribute("Type"), "Mission");
    EXPECT_EQ(trigger->IntAttribute("DIn"), 2);

    XMLElement const* environment = root->FirstChildElement("Environment");
    std::vector<std::string> signals;
    for (XMLElement const* e = environment->FirstChildElement("GlobalSignals"); e != nullptr;
         e = e->NextSiblingElement("GlobalSignals")) {
        signals.push_back(e->Attribute("Number"));
    }
    EXPECT_EQ(signals, (std::vector<std::string>{"9"}));
    XMLElement const* modbus = environment->FirstChildElement("ModbusServer");
    // The comparison is case-sensitive and pins the spelling. The Modbus server writes "True" with
    // a capital, while Repeat in the Program element and Splitscreen of an app are written in
    // lower case.
    EXPECT_STREQ(modbus->Attribute("Active"), "True");
    EXPECT_EQ(modbus->IntAttribute("Port"), 1602);
    std::vector<std::string> apps;
    for (XMLElement const* e = root->FirstChildElement("Apps")->FirstChildElement("App"); e != nullptr;
         e = e->NextSiblingElement("App")) {
        apps.push_back(std::string(e->Attribute("Name")) + ":" + e->Attribute("Splitscreen"));
    }
    EXPECT_EQ(apps, (std::vector<std::string>{"Palletizer:false", "Vision:true"}));
    EXPECT_EQ(root->FirstChildElement("Logging")->UnsignedAttribute("CoreLineCnt"), 3000u);
    // Nothing above changed these two elements, so the save must carry them over from the file it
    // read instead of building a new file out of known parts alone.
    EXPECT_NE(root->FirstChildElement("OperationModes"), nullptr);
    EXPECT_NE(root->FirstChildElement("Notes"), nullptr);
}

TEST_F(ProjectWriter, NewElementsFollowTheLastOneWrittenBeforeThePLCInterface) {
    ReadProject(R"(<ProjectFile><Robot Name="R" Type="Arm6"/><Environment/></ProjectFile>)");
    // An axis with the named flag is identified by its Name and gets no Number attribute. The
    // second axis has no such flag and is written with its Number, here 1.
    Hardware::ExternalAxis named;
    named.named = true;
    named.name = "Turntable";
    named.type = "Rotary";
    Hardware::ExternalAxis plain;
    plain.number = 1;
    plain.type = "Track";
    owners.axes = {named, plain};
    owners.dioModules = {{16, 8, 8}, {17, 16, 0}};
    manager->SetOutputNames({"Lamp"});
    manager->SetInputNames({"Button"});

    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    XMLElement const* root = Written();
    // The whole sequence is compared because the position counts as well. The text read had just
    // Robot and Environment: Info goes in front, axes, modules, outputs and inputs follow each
    // other ahead of the PLC elements, and DOut comes before DIn.
    EXPECT_EQ(ChildNames(root), (std::vector<std::string>{
                                    "Info", "Robot", "Program", "VirtualBox", "ExternalAxis", "ExternalAxis",
                                    "DIOModule", "DIOModule", "DOut", "DIn", "PLCInterface", "PLCInterfaceIn",
                                    "PLCInterfaceOut", "Referencing", "Environment", "PositionInterface", "Logging"}));
    XMLElement const* axis = root->FirstChildElement("ExternalAxis");
    EXPECT_STREQ(axis->Attribute("Name"), "Turntable");
    EXPECT_EQ(axis->Attribute("Number"), nullptr);
    EXPECT_STREQ(axis->NextSiblingElement()->Attribute("Type"), "Track");
    EXPECT_EQ(axis->NextSiblingElement()->IntAttribute("Number"), 1);
    EXPECT_EQ(ChildNames(root->FirstChildElement("Environment")),
              (std::vector<std::string>{"InteractionElements", "Camera", "GroundPlate", "ModbusServer"}));
}

// Elements and modules are paired by position, and the Note attribute shows which original element
// survived. The first module updates "left" to 8 inputs. The second has identifier 0, so "middle"
// is removed. The third turns "right" from ID 18 into 20 with 16 inputs. No module is left for
// "spare", so it is removed too.
TEST_F(ProjectWriter, DigitalIOModulesReuseTheirElements) {
    ReadProject(ProjectWith(R"(
<DIOModule ID="16" Inputs="1" Outputs="1" Note="left"/>
<DIOModule ID="17" Note="middle"/>
<DIOModule ID="18" Note="right"/>
<DIOModule ID="19" Note="spare"/>)"));
    // The second module has no CAN identifier: the element it would use goes.
    owners.dioModules = {{16, 8, 8}, {0, 8, 8}, {20, 16, 16}};

    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    std::vector<std::string> modules;
    for (XMLElement const* e = Written()->FirstChildElement("DIOModule"); e != nullptr;
         e = e->NextSiblingElement("DIOModule")) {
        modules.push_back(std::string(e->Attribute("Note")) + ":" + e->Attribute("ID") + ":" + e->Attribute("Inputs"));
    }
    EXPECT_EQ(modules, (std::vector<std::string>{"left:16:8", "right:20:16"}));
}

// The counts are written unsigned: every count, and every negative one (the
// default), reads back from the rewritten file as it was read.
TEST_F(ProjectWriter, DigitalIOModuleCountsSurviveARewrite) {
    struct Case {
        char const* inputs;
        char const* outputs;
        int readInputs;
        int readOutputs;
        char const* writtenOutputs;
    };
    // Any negative count is read as -1, so "-6" and "-2147483648" both give -1. Written as an
    // unsigned 32-bit number, -1 becomes 4294967295, and the second case shows that this text
    // reads back as -1. The largest positive value, 2147483647, passes through unchanged.
    for (Case const& c : {Case{"16", "-6", 16, -1, "4294967295"}, Case{"-1", "4294967295", -1, -1, "4294967295"},
                          Case{"0", "8", 0, 8, "8"}, Case{"-2147483648", "2147483647", -1, 2147483647, "2147483647"}}) {
        SCOPED_TRACE(std::string(c.inputs) + " " + c.outputs);
        ReadProject(ProjectWith("<DIOModule ID=\"16\" Inputs=\"" + std::string(c.inputs) + "\" Outputs=\"" +
                                c.outputs + "\"/>"));
        ASSERT_EQ(owners.dioModules.size(), 1u);
        EXPECT_EQ(owners.dioModules[0].inputs, c.readInputs);
        EXPECT_EQ(owners.dioModules[0].outputs, c.readOutputs);
        ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
        EXPECT_STREQ(Written()->FirstChildElement("DIOModule")->Attribute("Outputs"), c.writtenOutputs);

        std::string const rewritten = folder.ReadProject();
        // With fresh owners the counts checked below can come from nowhere but the rewritten file.
        // The text was copied to a string first because ReadProject writes the file again.
        owners = FakeProjectOwners();
        ReadProject(rewritten);
        ASSERT_EQ(owners.dioModules.size(), 1u);
        EXPECT_EQ(owners.dioModules[0].inputs, c.readInputs);
        EXPECT_EQ(owners.dioModules[0].outputs, c.readOutputs);
        // The next case must not see this one's module: ReadProject leaves the owners as they are,
        // and the size check expects a single entry.
        owners = FakeProjectOwners();
    }
}

TEST_F(ProjectWriter, MissingEnvironmentPartsAreCreatedInPlace) {
    ReadProject(ProjectWith(R"(<PLCInterface/><PLCInterfaceIn/>
<Environment><Camera xPos="1"/><GlobalSignals Number="3" Name="old" Visible="false"/></Environment>)"));
    // The names replace the whole list, so signal 3 from the file loses its name. As it is also
    // hidden, its element goes, and the two GlobalSignals expected below are those for "a" and
    // "b". They stand before Camera although the old one stood behind it.
    manager->SetGSigNames({"a", "b"});
    // Camera positions are written with three decimals, so 1.5 becomes "1.500" and replaces the
    // "1" that was read. The last argument is the pivot distance; with 0 the attribute is left
    // out.
    manager->SetViewportCamera(1.5f, 2, 3, 4, 5, 0);

    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    XMLElement const* root = Written();
    std::vector<std::string> const order = ChildNames(root);
    auto const in = std::find(order.begin(), order.end(), "PLCInterfaceIn");
    ASSERT_NE(in, order.end());
    EXPECT_EQ(*(in + 1), "PLCInterfaceOut");
    XMLElement const* environment = root->FirstChildElement("Environment");
    EXPECT_EQ(ChildNames(environment),
              (std::vector<std::string>{"InteractionElements", "GlobalSignals", "GlobalSignals", "Camera",
                                        "GroundPlate", "ModbusServer"}));
    XMLElement const* camera = environment->FirstChildElement("Camera");
    EXPECT_STREQ(camera->Attribute("xPos"), "1.500");
    EXPECT_EQ(camera->Attribute("PivotDistance"), nullptr);
}

TEST_F(ProjectWriter, AppsWithoutAnEnabledAppAreRemoved) {
    ReadProject(ProjectWith("<Apps><App Name=\"Old\" Enabled=\"false\"/></Apps>"));
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    EXPECT_EQ(Written()->FirstChildElement("Apps"), nullptr);

    LogCapture log;
    // A second manager with its own owners plays the part of the next start: it knows nothing but
    // what the file says. The log capture begins just before it, so the warning belongs to this
    // read and not to the first one.
    FakeProjectOwners fresh;
    ProjectManager next("Data/Projects/Test.prj");
    ASSERT_EQ(next.ReadProjectFile(fresh), 0);
    EXPECT_TRUE(
        LoggedWith(log, LogLevel::WARN, "Project: Line \"Apps\" not found in project file! Apps are disabled!"));
}

TEST_F(ProjectWriter, TextAfterTheRootIsNotWrittenSoTheFileStillReads) {
    // The loader takes such a file: the stray end tag after the text ends
    // its reading. Written back, the text alone would make the file fail at
    // the next start.
    ReadProject(kMinimalProject + "left over\" Name=\"x\"/>\n</Environment>\n<Apps/>\n</ProjectFile>\n");
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    EXPECT_EQ(folder.ReadProject().find("left over"), std::string::npos);

    FakeProjectOwners fresh;
    ProjectManager next("Data/Projects/Test.prj");
    EXPECT_EQ(next.ReadProjectFile(fresh), 0);
    EXPECT_EQ(SystemMode(), NORMAL);
}

TEST_F(ProjectWriter, WithoutAnEnabledAppNoSecondAppListSurvives) {
    // Only the first list is read; the second must not take its place.
    ReadProject(ProjectWith("<Apps/>\n<Apps><App Name=\"Stale\" Enabled=\"true\"/></Apps>"));
    // If the save removed just the empty first list, the second would become the first one, and
    // the next start would enable "Stale", an app that was not in use. So both lists have to go.
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    EXPECT_EQ(Written()->FirstChildElement("Apps"), nullptr);

    FakeProjectOwners fresh;
    ProjectManager next("Data/Projects/Test.prj");
    ASSERT_EQ(next.ReadProjectFile(fresh), 0);
    EXPECT_TRUE(next.apps.empty());
}

TEST_F(ProjectWriter, ReceivedGamepadConfigurationReplacesTheOneThatIsRead) {
    ReadProject(ProjectWith(R"(<Environment>
<JoypadCore><Config Type="XBox"/></JoypadCore>
<Joypad Legacy="1"/>
<ModbusServer Active="False"/>
</Environment>)"));
    // The received element takes the place of both gamepad elements in the file, JoypadCore and
    // Joypad. It is added at the end of Environment and not where the old one stood, while
    // ModbusServer keeps its place relative to the parts created around it.
    manager->SetGamepadConfiguration(R"(<JoypadCore><Config Type="PS4" Bias="0.2"/></JoypadCore>)");
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    // The save consumes the received configuration: once it is in the file the flag drops, so a
    // later save has no reason to put it in again.
    EXPECT_FALSE(manager->gamepadConfigurationChanged);
    XMLElement const* environment = Written()->FirstChildElement("Environment");
    EXPECT_EQ(ChildNames(environment),
              (std::vector<std::string>{"InteractionElements", "Camera", "ModbusServer", "GroundPlate", "JoypadCore"}));

    FakeProjectOwners fresh;
    ProjectManager next("Data/Projects/Test.prj");
    ASSERT_EQ(next.ReadProjectFile(fresh), 0);
    EXPECT_NE(fresh.gamepad.find("PS4"), std::string::npos) << fresh.gamepad;
}

TEST_F(ProjectWriter, UnusableGamepadConfigurationIsDropped) {
    // The two texts fail in different ways: the first is not well-formed because its tags are
    // never closed, the second parses but contains no element to insert. Both must end in the same
    // error line, a save that still succeeds and the old JoypadCore left in place.
    for (char const* received : {"<JoypadCore><Config>", "<!-- only a comment -->"}) {
        ReadProject(ProjectWith("<Environment><JoypadCore Kept=\"1\"/></Environment>"));
        manager->SetGamepadConfiguration(received);
        LogCapture log;
        ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
        // The flag drops although nothing was taken over. If it stayed set, each following save
        // would try the same unusable text and log the error again.
        EXPECT_FALSE(manager->gamepadConfigurationChanged);
        EXPECT_TRUE(
            LoggedWith(log, LogLevel::ERROR, "ProjectManager: Could not update joypad configuration, could not"))
            << received;
        XMLElement const* joypad = Written()->FirstChildElement("Environment")->FirstChildElement("JoypadCore");
        ASSERT_NE(joypad, nullptr);
        EXPECT_STREQ(joypad->Attribute("Kept"), "1");
    }
}

TEST_F(ProjectWriter, PlatformFileIsRewrittenBySensorsAndNavigation) {
    ReadProject(
        ProjectWith(R"(<MobilePlatform Type="Mecanum" File="Cart" Map="hall" Mission="old.mis" Repeat="False"/>)"));
    owners.mission = LoadedMission{"tour.mis", true};
    // The sensor owner fails with an exception here. The failure is logged and contained: the
    // navigation owner is still asked to write, and the project file itself is still saved with
    // the new mission.
    owners.sensorsThrow = true;
    LogCapture log;

    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    // The File attribute is a bare name. "Cart" is looked up in Data/MobilePlatforms below the
    // root path and gets the extension .xml. Each owner must have been handed this path exactly
    // once.
    auto const platformFile = folder.Root() / "Data" / "MobilePlatforms" / "Cart.xml";
    EXPECT_EQ(owners.sensorFiles, std::vector<std::filesystem::path>{platformFile});
    EXPECT_EQ(owners.navigationFiles, std::vector<std::filesystem::path>{platformFile});
    EXPECT_TRUE(log.Contains(LogLevel::ERROR, "ProjectManager: Error while Sensor configuration: sensor file locked"));
    XMLElement const* platform = Written()->FirstChildElement("MobilePlatform");
    EXPECT_STREQ(platform->Attribute("Mission"), "tour.mis");
    EXPECT_STREQ(platform->Attribute("Repeat"), "True");
    EXPECT_STREQ(platform->Attribute("Map"), "hall");
}

// The files the project named at start but that could not be loaded (the
// owners report none in their place) stay named, through the start's own
// rewrite, a client's save and the shutdown's, until a client loads another.
TEST_F(ProjectWriter, FilesThatCouldNotBeLoadedStayNamedUntilAClientLoadsOthers) {
    ReadProject(ProjectWith(
        R"(<Program File="Demo.xml" FileLogic="logic.xml" Repeat="false" Override="40"/>)"
        R"(<MobilePlatform Type="Mecanum" File="Cart" Map="hall" Mission="Demo.xml" Repeat="True"/>)"
        R"(<Apps><App Name="Demo" Enabled="true" Splitscreen="true"/><App Name="Loaded" Enabled="true" Splitscreen="false"/></Apps>)"));
    owners.mainProgram.reset();
    owners.logicProgram.reset();
    owners.mission = LoadedMission{"", false}; // the live owners after a failed load
    owners.missingApps = {"Demo"};
    owners.enabledApps = {{"Loaded", true, false}};
    LogCapture log;
    auto const apps = [this] {
        std::vector<std::string> names;
        for (XMLElement const* app = Written()->FirstChildElement("Apps")->FirstChildElement("App"); app != nullptr;
             app = app->NextSiblingElement("App")) {
            names.push_back(std::string(app->Attribute("Name")) + " " + app->Attribute("Enabled") + " " +
                            app->Attribute("Splitscreen"));
        }
        return names;
    };
    for (int save = 0; save < 3; ++save) { // the start's rewrite, a client's save, the shutdown's
        // A different name for each round proves that the file was really rewritten. Without it,
        // the unchanged file names expected below would also be found if a save had done nothing.
        manager->SetRobotName("Save " + std::to_string(save));
        if (save == 2) {
            ASSERT_TRUE(manager->UpdateConfigurationWaiting(owners));
        } else {
            manager->UpdateConfiguration(owners, true);
        }
        XMLElement const* root = Written();
        EXPECT_STREQ(root->FirstChildElement("Info")->Attribute("Name"), ("Save " + std::to_string(save)).c_str());
        EXPECT_STREQ(root->FirstChildElement("Program")->Attribute("File"), "Demo.xml");
        EXPECT_STREQ(root->FirstChildElement("Program")->Attribute("FileLogic"), "logic.xml");
        EXPECT_STREQ(root->FirstChildElement("MobilePlatform")->Attribute("Mission"), "Demo.xml");
        // The loaded app comes first and the missing one follows with the Enabled and Splitscreen
        // values it had in the file, since the owners only report that it is missing. This check
        // has to stay last: apps() parses the file anew and so frees the elements that root points
        // to.
        EXPECT_EQ(apps(), (std::vector<std::string>{"Loaded true false", "Demo true true"}));
    }
    int warnings = 0;
    for (auto const& entry : log.Fetch()) {
        warnings += entry.level == LogLevel::WARN && entry.message.find("named in the project") != std::string::npos;
    }
    // The four are the program, the logic program, the mission and the app "Demo". The capture
    // spans all three saves, so repeating a warning on each of them would give 12.
    EXPECT_EQ(warnings, 4) << "each kept file is named once";
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "ProjectManager: The program Demo.xml named in the project is not "
                                             "loaded; the project keeps naming it until a client loads another"));
    EXPECT_TRUE(log.Contains(LogLevel::WARN, "ProjectManager: The mission Demo.xml named in the project is not "
                                             "loaded; the project keeps naming it until a client loads another"));

    // A client loads other files and installs the app: from then on the
    // owners' state is written.
    owners.mainProgram = "Other.xml";
    owners.logicProgram = "otherLogic.xml";
    owners.mission = LoadedMission{"tour.mis", false};
    owners.missingApps.clear();
    manager->SetRobotName("Changed");
    manager->UpdateConfiguration(owners, true);
    XMLElement const* root = Written();
    EXPECT_STREQ(root->FirstChildElement("Program")->Attribute("File"), "Other.xml");
    EXPECT_STREQ(root->FirstChildElement("Program")->Attribute("FileLogic"), "otherLogic.xml");
    EXPECT_STREQ(root->FirstChildElement("MobilePlatform")->Attribute("Mission"), "tour.mis");
    EXPECT_EQ(apps(), (std::vector<std::string>{"Loaded true false"}));
    // Nothing loaded afterwards (a later load failed) no longer brings the start's files back.
    owners.mainProgram.reset();
    manager->SetRobotName("Again");
    manager->UpdateConfiguration(owners, true);
    EXPECT_STREQ(Written()->FirstChildElement("Program")->Attribute("File"), "");
}

// While an interpreter loads a file, which programs it ends with is not
// known yet: a write meanwhile keeps the names the file has, and the next
// write after the loads names what they left.
TEST_F(ProjectWriter, AWriteWhileALoadIsUnderWayKeepsTheNamesTheFileHas) {
    ReadProject(ProjectWith(R"(<Program File="Demo.xml" FileLogic="logic.xml" Repeat="false" Override="40"/>)"));
    int saves = 0;
    // Sets what both interpreters report, saves under a new robot name and returns the two file
    // names now in the project, separated by a space. Both loading flags always change together
    // here.
    auto written = [&](std::optional<std::string> main, std::optional<std::string> logic, bool loading) {
        owners.mainProgram = std::move(main);
        owners.logicProgram = std::move(logic);
        owners.mainProgramLoading = loading;
        owners.logicProgramLoading = loading;
        manager->SetRobotName("Save " + std::to_string(++saves));
        manager->UpdateConfiguration(owners, true);
        XMLElement const* program = Written()->FirstChildElement("Program");
        return std::string(program->Attribute("File")) + " " + program->Attribute("FileLogic");
    };
    EXPECT_EQ(written("Other.xml", "otherLogic.xml", false), "Other.xml otherLogic.xml");
    // The owners report no programs, just as after a failed load, but the loading flags are set.
    // The names from the previous save therefore stay, and they are not the ones the project had
    // at the start.
    EXPECT_EQ(written(std::nullopt, std::nullopt, true), "Other.xml otherLogic.xml");
    // The load is over and left no logic program, so its name is now cleared. The expected text
    // ends with the separating space because FileLogic is there but empty.
    EXPECT_EQ(written("Next.xml", std::nullopt, false), "Next.xml ");
}

TEST_F(ProjectWriter, PlatformFileOutsideItsFolderIsNotTouched) {
    ReadProject(ProjectWith(R"(<MobilePlatform Type="Mecanum" File="Cart"/>)"));
    // A client replaced the element since the start.
    ASSERT_TRUE(manager->UpdateElement("ProjectFile", R"(<MobilePlatform Type="Mecanum" File="../../StartUp"/>)"));
    LogCapture log;
    // From Data/MobilePlatforms the name "../../StartUp" leads up to the root folder. The path is
    // refused before either owner is asked to write, but this does not stop the save: the project
    // is still written and the system mode stays NORMAL.
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    EXPECT_TRUE(owners.sensorFiles.empty());
    EXPECT_TRUE(owners.navigationFiles.empty());
    EXPECT_TRUE(LoggedWith(log, LogLevel::ERROR, "ProjectManager: Platform file refused"));
    EXPECT_EQ(SystemMode(), NORMAL);
}

TEST_F(ProjectWriter, PlatformElementWithoutFileStopsTheRewrite) {
    ReadProject(kMinimalProject);
    ASSERT_TRUE(manager->UpdateElement("ProjectFile", R"(<MobilePlatform Type="Mecanum"/>)"));
    // Taken after UpdateElement, so that the new element already belongs to the state that must be
    // kept and only the stopped rewrite is judged.
    std::string const before = folder.ReadProject();
    manager->SetRobotName("changed");
    EXPECT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdatePlatformIncomplete);
    EXPECT_EQ(folder.ReadProject(), before);
    EXPECT_EQ(FailReason(), "10 .prj file not complete");
    // Unlike a refused path, a missing File attribute counts as an incomplete project and raises
    // the serious failure. The mode lives in StateSingleton, so it would carry over to the next
    // test if ProjectFolder did not reset it.
    EXPECT_EQ(SystemMode(), SERIOUS_FAIL);
}

TEST_F(ProjectWriter, PlatformWithoutItsElementIsLeftOutInsteadOfBreakingTheProject) {
    ReadProject(kMinimalProject);
    // The owners report a platform for which the project has no element. Axes and IO modules get
    // new elements in that case, but a platform does not: the save goes on without it and logs a
    // warning, and the result must still be readable.
    owners.platform = FakeProjectOwners::Platform{"Mecanum", "Cart", "", "", false};
    LogCapture log;
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    EXPECT_EQ(SystemMode(), NORMAL);
    EXPECT_EQ(Written()->FirstChildElement("MobilePlatform"), nullptr);
    EXPECT_TRUE(LoggedWith(log, LogLevel::WARN, "\"MobilePlatform\" element"));

    FakeProjectOwners fresh;
    ProjectManager next("Data/Projects/Test.prj");
    EXPECT_EQ(next.ReadProjectFile(fresh), 0);
}

// A project file changed under the running controller into one that does not
// read is reported once; the controller runs on, the file stays as it is and
// the running settings stay pending until it reads again.
TEST_F(ProjectWriter, AFileThatNoLongerReadsKeepsTheSettingsPendingWithoutASeriousFailure) {
    struct Case {
        char const* content;
        char const* reason;
    };
    for (auto const& c : {Case{"<ProjectFile><Info Name=\"half", ""}, Case{"<Project/>", "no ProjectFile element"},
                          Case{"", "error empty document"}}) {
        SCOPED_TRACE(c.content);
        // Starts each case from a readable file and a new manager. The content is replaced only
        // after the read, so the manager is running with good settings when its next save finds
        // the file unreadable.
        ReadProject(kMinimalProject);
        folder.WriteProject(c.content);
        manager->SetRobotName("Pending");
        LogCapture log;
        manager->UpdateConfiguration(owners, true);
        manager->UpdateConfiguration(owners, true);
        EXPECT_EQ(SystemMode(), NORMAL);
        EXPECT_EQ(folder.ReadProject(), c.content);
        int reports = 0;
        for (auto const& entry : log.Fetch()) {
            // A line counts when it is an error and begins with this text, which includes the path
            // the manager uses and the reason of the case. The comparison yields 0 or 1, so the
            // sum is the number of such lines after two updates.
            reports += entry.level == LogLevel::ERROR &&
                       entry.message.find("ProjectManager: The project file '" + manager->projectFilePath +
                                          "' can no longer be read (" + c.reason) == 0;
        }
        EXPECT_EQ(reports, 1) << "a lasting condition is reported once";
        EXPECT_FALSE(LoggedWith(log, LogLevel::FATAL, ""));

        // Repaired, the next rewrite writes the running settings.
        folder.WriteProject(kMinimalProject);
        manager->UpdateConfiguration(owners, true);
        EXPECT_TRUE(LoggedWith(log, LogLevel::INFO, "reads again"));
        EXPECT_NE(folder.ReadProject().find("Name=\"Pending\""), std::string::npos) << folder.ReadProject();
        EXPECT_EQ(SystemMode(), NORMAL);
    }
}

TEST_F(ProjectWriter, FailedSaveKeepsTheOldFileAndStaysQueued) {
    ReadProject(kFullProject);
    std::string const before = folder.ReadProject();
    // A folder in the way of the temporary file makes the save fail, even as root.
    std::filesystem::create_directory(Filesystem::AtomicTemporaryOf(folder.Project()));
    manager->SetRobotName("Renamed");
    LogCapture log;

    manager->UpdateConfiguration(owners, true);
    EXPECT_EQ(folder.ReadProject(), before);
    EXPECT_FALSE(manager->IsProjectFileUpdateNotificationScheduled());
    EXPECT_TRUE(LoggedWith(log, LogLevel::ERROR, "ProjectManager: Error while updating project file: "));
    // The request stays set after the failure, which is what makes a later UpdateConfiguration try
    // again. No client has been told of an update either, since the file has not changed.
    EXPECT_TRUE(manager->firstUpdateRequest);
    EXPECT_EQ(SystemMode(), NORMAL);

    // Tried again every two seconds while it lasts: logged at most once a minute.
    auto now = std::chrono::steady_clock::now();
    // The clock returns the local variable by reference, so adding to it moves the manager's time
    // forward without any waiting.
    manager->SetClock([&now] { return now; });
    for (int retry = 0; retry < 29; ++retry) {
        now += std::chrono::seconds(2);
        manager->UpdateConfiguration(owners, true);
    }
    // The 29 retries cover 58 seconds, still inside the minute after the first error, so the count
    // stays at 1. One more minute brings the second line. Together that makes 1 + 29 + 1 = 31
    // failed tries, the number named in the message once the save works again.
    EXPECT_EQ(log.Count(LogLevel::ERROR), 1);
    now += std::chrono::minutes(1);
    manager->UpdateConfiguration(owners, true);
    EXPECT_EQ(log.Count(LogLevel::ERROR), 2);

    std::filesystem::remove(Filesystem::AtomicTemporaryOf(folder.Project()));
    manager->UpdateConfiguration(owners, true);
    EXPECT_TRUE(manager->IsProjectFileUpdateNotificationScheduled());
    EXPECT_STREQ(Written()->FirstChildElement("Info")->Attribute("Name"), "Renamed");
    EXPECT_TRUE(log.Contains(LogLevel::INFO, "ProjectManager: Project file " + manager->projectFilePath +
                                                 " written again after 31 failed tries"));
}

TEST_F(ProjectWriter, ExceptionOfAnOwnerKeepsTheOldFileAndStaysQueued) {
    ReadProject(kFullProject);
    std::string const before = folder.ReadProject();
    owners.camerasThrow = true;
    manager->SetRobotName("Renamed");
    LogCapture log;

    // The exception must not leave UpdateConfiguration. Other than a failing sensor owner, a
    // failing camera list stops the save, because its data belongs in the project file itself: the
    // old file stays and the request remains queued.
    manager->UpdateConfiguration(owners, true);
    EXPECT_EQ(folder.ReadProject(), before);
    EXPECT_TRUE(LoggedWith(log, LogLevel::ERROR, "ProjectManager: Error while updating project file: camera list busy"));
    EXPECT_TRUE(manager->firstUpdateRequest);
}

TEST_F(ProjectWriter, ProjectThatFailedToReadIsNotRewritten) {
    // The reading stopped at the second axis: the IO modules, names and
    // triggers after it never reached their owners and would be lost.
    std::string const text = ProjectWith(R"(<ExternalAxis Number="0" Type="Track"/>
<ExternalAxis Number="1"/>
<DIOModule ID="16"/>
<DOut Number="3" Name="Lamp"/>)");
    folder.WriteProject(text);
    // Uses its own manager because the fixture's ReadProject demands a result of 0. The second
    // axis has no Type, which ends the reading with 6.
    ProjectManager failed("Data/Projects/Test.prj");
    failed.SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(failed.ReadProjectFile(owners), 6);
    // Gives the manager a change to save, so that the file stays the same because of the
    // incomplete read and not for lack of anything to write.
    failed.SetViewportCamera(1, 2, 3, 4, 5, 6);
    LogCapture log;

    failed.UpdateConfiguration(owners, true);
    EXPECT_EQ(folder.ReadProject(), text);
    EXPECT_FALSE(failed.IsProjectFileUpdateNotificationScheduled());
    EXPECT_TRUE(
        log.Contains(LogLevel::ERROR, "ProjectManager: The project file was not read completely, it is not rewritten"));
    // A client can still repair the file element by element.
    EXPECT_TRUE(failed.RemoveElement("ProjectFile/ExternalAxis"));
}

TEST_F(ProjectWriter, SampleProjectReadsAndSurvivesARewrite) {
    // The sample is copied into the temporary folder and only the copy is rewritten, so the file
    // in the source tree does not change.
    auto const sample = std::filesystem::path(TARVIK_SOURCE_DIR) / "Data/Projects/Grendle.prj";
    std::string const text = ReadText(sample);
    ASSERT_FALSE(text.empty()) << sample;
    LogCapture log;
    ReadProject(text);
    EXPECT_EQ(owners.robot->iniFile, "Sim6Axis/Sim6Axis.xml");
    // Only errors and fatal lines are counted, so the sample may still cause warnings. The capture
    // has to start before ReadProject to see them.
    EXPECT_EQ(log.Count(LogLevel::ERROR) + log.Count(LogLevel::FATAL), 0);

    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    FakeProjectOwners again;
    ProjectManager next("Data/Projects/Test.prj");
    EXPECT_EQ(next.ReadProjectFile(again), 0);
    EXPECT_EQ(next.outputNames[1], "Gripper close");
}

// The control cycle changes the PLC channel numbers for a client while the
// project writer saves them on its own thread: every number in the file is
// one that the cycle set, and the last save writes the last numbers.
class ProjectWriterConcurrency : public ProjectWriter {};

TEST_F(ProjectWriterConcurrency, SavesThePLCNumbersWhileTheCycleChangesThem) {
    ReadProject(kFullProject);
    // Ties an XML attribute to the state field it is saved from. The setter is a plain function
    // pointer, so the lambdas in the table cannot capture anything and get the state passed in. A
    // new channel number needs just one more row, as the count is taken from the table.
    struct Number {
        char const* element;
        char const* attribute;
        void (*set)(StateSingleton&, int32_t);
    };
    // clang-format off
    Number const numbers[] = {
        {"PLCInterfaceIn", "EnableNumber", [](StateSingleton& s, int32_t v) { s.EnableNumber = v; }},
        {"PLCInterfaceIn", "PlayNumber", [](StateSingleton& s, int32_t v) { s.PlayNumber = v; }},
        {"PLCInterfaceIn", "PauseNumber", [](StateSingleton& s, int32_t v) { s.PauseNumber = v; }},
        {"PLCInterfaceIn", "AltStartNumber", [](StateSingleton& s, int32_t v) { s.AltStartNumber = v; }},
        {"PLCInterfaceIn", "AltStopNumber", [](StateSingleton& s, int32_t v) { s.AltStopNumber = v; }},
        {"PLCInterfaceIn", "RequestReferenceNumber", [](StateSingleton& s, int32_t v) { s.RequestReferenceNumber = v; }},
        {"PLCInterfaceIn", "ShutdownNumber", [](StateSingleton& s, int32_t v) { s.ShutdownNumber = v; }},
        {"PLCInterfaceIn", "AddJointNumber", [](StateSingleton& s, int32_t v) { s.AddJointNumber = v; }},
        {"PLCInterfaceIn", "AddLinearNumber", [](StateSingleton& s, int32_t v) { s.AddLinearNumber = v; }},
        {"PLCInterfaceIn", "StartMissionNumber", [](StateSingleton& s, int32_t v) { s.StartMissionNumber = v; }},
        {"PLCInterfaceOut", "NoFaultNumber", [](StateSingleton& s, int32_t v) { s.NoFaultNumber = v; }},
        {"PLCInterfaceOut", "FaultNumber", [](StateSingleton& s, int32_t v) { s.FaultNumber = v; }},
        {"PLCInterfaceOut", "ProgramRunningNumber", [](StateSingleton& s, int32_t v) { s.ProgramRunningNumber = v; }},
        {"PLCInterfaceOut", "ProgramNotRunningNumber", [](StateSingleton& s, int32_t v) { s.ProgramNotRunningNumber = v; }},
        {"PLCInterfaceOut", "RobotIsReferenced", [](StateSingleton& s, int32_t v) { s.RobotIsReferenced = v; }},
        {"PLCInterfaceOut", "MissionRunningNumber", [](StateSingleton& s, int32_t v) { s.MissionRunningNumber = v; }},
    };
    // clang-format on
    constexpr int Count = static_cast<int>(std::size(numbers));
    // Set k gives number i the value 10 * k + i: 0 to 15, 10 to 25, 20 to 35.
    auto setAll = [&](int k) {
        for (int i = 0; i < Count; ++i) {
            numbers[i].set(StateSingleton::m_Instance, 10 * k + i);
        }
    };
    std::atomic<bool> saving{true};
    std::atomic<bool> setOnce{false};
    std::thread cycle([&] {
        // Switches between sets 0 and 1 without a pause until the saves are done, so that changes
        // fall in the middle of a save as often as possible.
        for (int tick = 0; saving; ++tick) {
            setAll(tick % 2);
            setOnce = true;
            std::this_thread::yield();
        }
    });
    // The saves begin once the cycle has set the numbers (before that the
    // file holds the project's own).
    while (!setOnce) {
        std::this_thread::yield();
    }
    for (int save = 0; save < 40; ++save) {
        ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
        XMLElement const* root = Written();
        ASSERT_NE(root, nullptr);
        for (int i = 0; i < Count; ++i) {
            // The default of -100 belongs to neither set, so an attribute that is missing or not a
            // number fails the check below instead of passing as 0.
            int const value = root->FirstChildElement(numbers[i].element)->IntAttribute(numbers[i].attribute, -100);
            // Each number is judged on its own, because one save may catch some numbers from set 0
            // and others from set 1. For number 3 the values 3 and 13 are both accepted.
            EXPECT_TRUE(value == i || value == 10 + i) << numbers[i].attribute << " " << value;
        }
    }
    // The cycle must be stopped and joined before the last set is written, otherwise it could
    // overwrite some of these numbers with set 0 or 1. After that the result is exact: number 3
    // must be saved as 23.
    saving = false;
    cycle.join();
    setAll(2);
    ASSERT_EQ(manager->UpdateProjectFile(owners), ProjectManager::UpdateDone);
    XMLElement const* root = Written();
    for (int i = 0; i < Count; ++i) {
        EXPECT_EQ(root->FirstChildElement(numbers[i].element)->IntAttribute(numbers[i].attribute), 20 + i)
            << numbers[i].attribute;
    }
}

} // namespace
} // namespace Tarvik::Test

namespace Tarvik {
namespace {

using Test::FakeProjectOwners;
using Test::ProjectFolder;
using Test::ProjectWith;

TEST(ProjectModbusNetwork, InterfaceAndAllowedClientsAreReadAndWrittenBack) {
    ProjectFolder folder;
    // The list of clients has spaces around its entries and a comma at the end. Reading must trim
    // the entries and drop the empty piece after the last comma, leaving two.
    folder.WriteProject(
        ProjectWith("<Environment><ModbusServer Active=\"True\" Logging=\"False\" Port=\"1602\" MaxConnections=\"3\" "
                    "Interface=\"192.0.2.1\" AllowedClients=\" 192.0.2.10, 192.0.2.11 ,\"/></Environment>"));
    FakeProjectOwners owners;
    ProjectManager manager("Data/Projects/Test.prj");
    manager.SetRewriteDelay(std::chrono::milliseconds(0));
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    EXPECT_EQ(owners.modbusInterface, "192.0.2.1");
    EXPECT_EQ(owners.modbusAllowedClients, (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));

    // An empty interface must remove the attribute that the file still has, not write it empty.
    // The client list is replaced as a whole, and a single entry is written without a comma or
    // spaces.
    owners.modbusInterface.clear();
    owners.modbusAllowedClients = {"192.0.2.12"};
    ASSERT_EQ(manager.UpdateProjectFile(owners), ProjectManager::UpdateDone);
    tinyxml2::XMLDocument document;
    ASSERT_EQ(document.LoadFile(folder.Project().c_str()), tinyxml2::XML_SUCCESS);
    tinyxml2::XMLElement const* modbus =
        document.FirstChildElement("ProjectFile")->FirstChildElement("Environment")->FirstChildElement("ModbusServer");
    ASSERT_NE(modbus, nullptr);
    EXPECT_EQ(modbus->Attribute("Interface"), nullptr); // all interfaces
    EXPECT_STREQ(modbus->Attribute("AllowedClients"), "192.0.2.12");
}

TEST(ProjectModbusNetwork, AbsentAttributesMeanAllInterfacesAndAnyClient) {
    ProjectFolder folder;
    folder.WriteProject(ProjectWith("<Environment><ModbusServer Active=\"False\"/></Environment>"));
    FakeProjectOwners owners;
    // The owners start with values that the project does not mention. They must be cleared by the
    // read, so that an absent attribute resets a setting and does not keep the one from an earlier
    // project.
    owners.modbusInterface = "left over";
    owners.modbusAllowedClients = {"left over"};
    ProjectManager manager("Data/Projects/Test.prj");
    ASSERT_EQ(manager.ReadProjectFile(owners), 0);
    EXPECT_EQ(owners.modbusInterface, "");
    EXPECT_TRUE(owners.modbusAllowedClients.empty());
}

} // namespace
} // namespace Tarvik
