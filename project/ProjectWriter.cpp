// Rewriting the project file from the live state. The existing document is
// edited rather than rebuilt, so elements and attributes that the rewrite
// does not own stay as they are; the file is then replaced in one step.

#include "project/ProjectManager.h"

#include "project/ProjectXml.h"
#include "state/PlatformFilePath.h"
#include "state/StateSingleton.h"
#include "foundation/Filesystem.h"
#include "foundation/Log.h"
#include "foundation/XmlUtils.h"

#include <cstdio>
#include <set>
#include <thread>
#include <vector>

namespace Tarvik {

using Logging::LogLevel;
using tinyxml2::XMLElement;
using tinyxml2::XMLNode;

namespace {

// Returns the first direct child of that name, or makes one as the very first child of parent. An
// element that exists already is returned where it stands, so the order within an older file does
// not change; the position counts only for a new one.
XMLElement* FindOrInsertFirst(XMLElement* parent, char const* name) {
    XMLElement* element = parent->FirstChildElement(name);
    if (element == nullptr) {
        element = parent->GetDocument()->NewElement(name);
        parent->InsertFirstChild(element);
    }
    return element;
}

// Here after decides only where a new element goes; one found by name stays in its place. after
// must be a direct child of parent, since tinyxml2 declines to insert behind a node of another
// parent and the new element would stay outside the tree.
XMLElement* FindOrInsertAfter(XMLElement* parent, char const* name, XMLNode* after) {
    XMLElement* element = parent->FirstChildElement(name);
    if (element == nullptr) {
        element = parent->GetDocument()->NewElement(name);
        parent->InsertAfterChild(after, element);
    }
    return element;
}

XMLElement* FindOrInsertEnd(XMLElement* parent, char const* name) {
    XMLElement* element = parent->FirstChildElement(name);
    if (element == nullptr) {
        element = parent->GetDocument()->NewElement(name);
        parent->InsertEndChild(element);
    }
    return element;
}

// Unlike the FindOrInsert helpers this makes a new element on each call, for names that may occur
// several times under one parent. Callers pass the element they inserted last as after, which
// keeps the file in the order of their loop.
XMLElement* InsertNewAfter(XMLElement* parent, char const* name, XMLNode* after) {
    XMLElement* element = parent->GetDocument()->NewElement(name);
    parent->InsertAfterChild(after, element);
    return element;
}

// Searches again from the first child after each deletion, because DeleteChild frees the element
// and its sibling link with it. Only direct children of parent go. A pointer to a removed element
// is dead afterwards, so callers remove the old elements before they take a new one as anchor.
void RemoveAll(XMLElement* parent, char const* name) {
    while (XMLElement* element = parent->FirstChildElement(name)) {
        parent->DeleteChild(element);
    }
}

// The shift binds tighter than the &, so this reads (mask >> bit) & 1. bit must be below 64, as a
// wider shift of a 64-bit value is undefined; callers with larger numbers split them over two
// masks first.
bool Bit(uint64_t mask, std::size_t bit) { return (mask >> bit & 1u) != 0; }

char const* LowerTrueFalse(bool value) { return value ? "true" : "false"; }

// Fills a newly made element, so what is not set here is absent from the file. A named axis gets
// just Name, Type and Kinematic and returns early; its limits, scales and CAN ID are not written.
// Any other axis gets the whole set and no Name.
void WriteExternalAxis(XMLElement* e, Hardware::ExternalAxis const& axis) {
    using Hardware::ExternalAxis;
    if (axis.named) {
        e->SetAttribute("Name", axis.name.c_str());
        e->SetAttribute("Type", axis.type.c_str());
        e->SetAttribute("Kinematic", ExternalAxis::KinematicToString(axis.kinematic).c_str());
        return;
    }
    e->SetAttribute("Type", axis.type.c_str());
    e->SetAttribute("Kinematic", ExternalAxis::KinematicToString(axis.kinematic).c_str());
    e->SetAttribute("Number", axis.number);
    e->SetAttribute("ID", axis.canId);
    e->SetAttribute("MotionMode", ExternalAxis::MotionModeToString(axis.jointMode).c_str());
    e->SetAttribute("GearScale", axis.gearScale);
    e->SetAttribute("Min", axis.minimum);
    e->SetAttribute("Max", axis.maximum);
    e->SetAttribute("VelMax", axis.maxVelocity);
    e->SetAttribute("Acc", axis.acceleration);
    e->SetAttribute("AccInc", axis.accelerationIncrement);
    e->SetAttribute("DirectionAngleToY", axis.directionAngleToY);
    e->SetAttribute("lz0", axis.lz0);
    e->SetAttribute("Dir", axis.direction);
    e->SetAttribute("Offset", axis.offset);
    e->SetAttribute("TempScale", axis.temperatureScale);
    e->SetAttribute("TempZero", axis.temperatureZero);
    e->SetAttribute("CurrentScale", axis.currentScale);
    e->SetAttribute("CurrentZero", axis.currentZero);
    e->SetAttribute("ControllerType", ExternalAxis::ControllerTypeToString(axis.controllerType).c_str());
}

// Rounds to three decimals, so 1.23456 becomes "1.235". The buffer holds any float: the largest
// has 39 digits before the point, which with sign, point, decimals and terminator makes 45
// characters.
std::string Fixed3(float value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "%.3f", static_cast<double>(value));
    return buffer;
}

} // namespace

// Wraps the robot master in a ProjectOwners object that lives until the rewrite has returned.
// Without owners there is no live state to write, so the file is not touched and UpdateNotRead is
// returned.
int ProjectManager::UpdateProjectFile(std::shared_ptr<RobotMaster> robotMaster) {
    auto const owners = MakeOwners(std::move(robotMaster));
    return owners != nullptr ? UpdateProjectFile(*owners) : UpdateNotRead;
}

// Turns an exception from the rewrite into the result UpdateNotSaved, so callers see a result code
// for any std::exception. The other results of RewriteProjectFile pass through unchanged.
int ProjectManager::UpdateProjectFile(ProjectOwners& owners) {
    // A write that keeps failing (a full disk) is tried again by the
    // debounced writer: logged when it starts, at most once a minute and when
    // it ends.
    try {
        int const result = RewriteProjectFile(owners);
        int failures = 0;
        // The order of the two tests matters: m_WriteFailure hears of a success only after a
        // completed save. A rewrite that gave up early, for example on an unreadable file,
        // therefore does not end a running series of failures.
        if (result == UpdateDone && m_WriteFailure.Succeeded(failures)) {
            Log::instance()->addInternal(LogLevel::INFO, "ProjectManager: Project file %s written again after %d "
                                                         "failed tries",
                                         projectFilePath, failures);
        }
        return result;
    } catch (std::exception const& e) {
        int unlogged = 0;
        // Failed decides from the time passed in whether this failure is logged and fills in how
        // many went unlogged. With 12 of them the message ends in "(12 more failed tries since the
        // last report)"; with 0 that part is left out.
        if (m_WriteFailure.Failed(m_Clock(), unlogged)) {
            std::string const more =
                unlogged > 0 ? " (" + std::to_string(unlogged) + " more failed tries since the last report)" : "";
            Log::addError(std::string("ProjectManager: Error while updating project file: ") + e.what() +
                          "; the changes are kept and written again" + more);
        }
        return UpdateNotSaved;
    }
}

// Loads the file afresh, overwrites in memory what the live state owns, and saves at the very end.
// Each return before the save therefore leaves the file on disk as it was. Elements are handled
// roughly in file order, because most sections use an element written earlier as the place for the
// next new one. Values come from three sources: members of this class, the owners object and the
// state singleton.
int ProjectManager::RewriteProjectFile(ProjectOwners& owners) {
    StateSingleton const& state = StateSingleton::m_Instance;
    Log* log = Log::instance();

    // After an incomplete read the live settings may lack what the file still holds, and writing
    // them back would replace good values. The check comes before the file is opened.
    if (m_ReadFailed) {
        Log::addError("ProjectManager: The project file was not read completely, it is not rewritten");
        return UpdateNotRead;
    }
    // Blocks the calling thread. The wait lies before the load, so a change made to the file
    // meanwhile is still picked up and not overwritten with an older copy.
    if (m_RewriteDelay.count() > 0) {
        std::this_thread::sleep_for(m_RewriteDelay); // resumes after a signal
    }
    // The file was read whole at start; one that no longer reads was changed
    // under the running controller. The running settings stay pending (a later
    // rewrite tries again) and the controller runs on: the condition is logged
    // when it starts and when it ends.
    tinyxml2::XMLDocument document(true, tinyxml2::PRESERVE_WHITESPACE);
    // root stays null in two cases that are handled alike: the file does not load, or it loads but
    // has no ProjectFile element at the top. The message below tells them apart by error.
    tinyxml2::XMLError const error = ProjectXml::Load(document, projectFilePath);
    XMLElement* root = error == tinyxml2::XML_SUCCESS ? document.FirstChildElement("ProjectFile") : nullptr;
    if (root == nullptr) {
        if (!m_UnreadableReported) {
            m_UnreadableReported = true;
            Log::addError("ProjectManager: The project file '" + projectFilePath + "' can no longer be read (" +
                          (error != tinyxml2::XML_SUCCESS ? XmlUtils::ErrorToString(error)
                                                          : std::string("no ProjectFile element")) +
                          "); the running settings are kept and saved once it reads again");
        }
        return UpdateNotSaved;
    }
    if (m_UnreadableReported) {
        m_UnreadableReported = false;
        Log::addInfo("ProjectManager: The project file '" + projectFilePath + "' reads again");
    }

    // --- Info, Robot, Program, VirtualBox ---
    XMLElement* info = FindOrInsertFirst(root, "Info");
    info->SetAttribute("Name", robotName.c_str());
    info->SetAttribute("Author", configAuthor.c_str());

    XMLElement* robot = FindOrInsertFirst(root, "Robot");
    robot->SetAttribute("OffsetX", robotOffset.x);
    robot->SetAttribute("OffsetY", robotOffset.y);
    robot->SetAttribute("OffsetZ", robotOffset.z);
    // The angles are assigned against their letter order: RX takes c, RY takes b and RZ takes a.
    // Code that reads these attributes has to use the same assignment, or the rotations about X
    // and Z change places.
    robot->SetAttribute("OffsetRX", robotOffset.c);
    robot->SetAttribute("OffsetRY", robotOffset.b);
    robot->SetAttribute("OffsetRZ", robotOffset.a);
    robot->SetAttribute("Tool", owners.GetToolName().c_str());

    XMLElement* program = FindOrInsertAfter(root, "Program", robot);
    float const currentOverride = owners.GetOverride();
    int const replayMode = owners.GetMainReplayMode();
    // The File value now in the document is handed over as well, because ReferenceToWrite returns
    // it while a program is still loading. The result is a copy, so it stays valid when
    // SetAttribute below replaces that attribute.
    std::string const mainProgram =
        ReferenceToWrite(m_KeptProgram, owners.GetMainProgram(), program->Attribute("File"), "program");
    program->SetAttribute("File", mainProgram.c_str());
    if (!mainProgram.empty()) {
        log->addInternal(LogLevel::INFO, "ProjectManager: Robot program set to %s, override %.1lf, repeat %d",
                         mainProgram, currentOverride, replayMode);
    } else {
        Log::addInfo("ProjectManager: No robot program file set");
    }
    // Same rule as for the main program, with its own kept reference. The returned temporary lives
    // until the SetAttribute call has finished, and tinyxml2 copies the text, so using its c_str()
    // here is enough.
    program->SetAttribute(
        "FileLogic",
        ReferenceToWrite(m_KeptLogic, owners.GetLogicProgram(), program->Attribute("FileLogic"), "logic program")
            .c_str());
    // The file knows only on and off: mode 1 gives true, and any other mode, such as 0 or 2, gives
    // false.
    program->SetAttribute("Repeat", replayMode == 1);
    program->SetAttribute("Override", currentOverride);
    program->SetAttribute("DefaultState", owners.GetProgramDefaultState() != 0 ? 1 : 0);

    XMLElement* virtualBox = FindOrInsertAfter(root, "VirtualBox", program);
    {
        // One copy is taken for all seven attributes, so that the limits and the active flag
        // belong to the same reading of the settings.
        VirtualBoxSettings const box = owners.GetVirtualBox();
        virtualBox->SetAttribute("active", ProjectXml::TrueFalse(box.active));
        virtualBox->SetAttribute("xMin", box.xMin);
        virtualBox->SetAttribute("xMax", box.xMax);
        virtualBox->SetAttribute("yMin", box.yMin);
        virtualBox->SetAttribute("yMax", box.yMax);
        virtualBox->SetAttribute("zMin", box.zMin);
        virtualBox->SetAttribute("zMax", box.zMax);
    }

    // --- MobilePlatform ---
    if (XMLElement* platform = root->FirstChildElement("MobilePlatform")) {
        char const* file = platform->Attribute("File");
        // The element cannot be used without File. The serious fail is raised and the function
        // returns before the save, so the changes made to the document so far are dropped and the
        // file keeps its old content.
        if (file == nullptr) {
            Log::addFatal("Project: Attribute \"File\" not found in line \"MobilePlatform\" of project file!");
            ProjectXml::EnterSeriousFail("10 .prj file not complete");
            return UpdatePlatformIncomplete;
        }
        // The two inner handlers keep the steps apart: a failed sensor configuration is logged and
        // the navigation update still runs. The outer one catches a path that PlatformFilePath
        // refuses, in which case neither step runs. In all these cases the mission and the rest of
        // the project are still written.
        try {
            auto const path = PlatformFilePath(ProjectXml::ForwardSlashes(file));
            try {
                owners.ConfigureSensors(path);
            } catch (std::exception const& e) {
                Log::addError(std::string("ProjectManager: Error while Sensor configuration: ") + e.what());
            }
            try {
                owners.UpdateNavigationConfiguration(path);
            } catch (std::exception const& e) {
                Log::addError(std::string("ProjectManager: Error while updating Navigation configuration: ") +
                              e.what());
            }
        } catch (Filesystem::PathOutsideFolderException const& e) {
            Log::addError(
                std::string("ProjectManager: Platform file refused, sensor and navigation settings not saved: ") +
                e.what());
        }
        // A loaded mission with a file name takes over from the kept reference, which is dropped
        // for good. Without one, neither Mission nor Repeat is touched.
        if (auto const mission = owners.GetMission(); mission && !mission->file.empty()) {
            m_KeptMission.reset();
            platform->SetAttribute("Mission", mission->file.c_str());
            platform->SetAttribute("Repeat", ProjectXml::TrueFalse(mission->repeat));
        } else if (m_KeptMission) {
            // The attribute is left as the file has it.
            ReferenceToWrite(m_KeptMission, ProgramReference{}, nullptr, "mission");
        }
    } else if (owners.HasMobilePlatform()) {
        // An element made here would have no "File", and such a project
        // would no longer load: the platform stays out of the file.
        Log::addWarn("ProjectManager: The project file has no \"MobilePlatform\" element, the mobile platform is not "
                     "saved");
    }

    // --- from VirtualBox to PLCInterface: every element written here becomes
    // the anchor after which the next new one is inserted ---
    XMLNode* anchor = virtualBox;

    // The old elements are removed and written anew in the order of the live list. Moving the
    // anchor along keeps that order: axes A and B give VirtualBox, A, B, while a fixed anchor
    // would give VirtualBox, B, A.
    RemoveAll(root, "ExternalAxis");
    for (auto const& axis : owners.GetExternalAxes()) {
        XMLElement* e = InsertNewAfter(root, "ExternalAxis", anchor);
        WriteExternalAxis(e, axis);
        anchor = e;
    }

    {
        // Modules are matched to elements by position and the elements are reused, so attributes
        // not set here survive. The pointers are collected first, since deleting an element during
        // a walk over its siblings would cut the walk short.
        std::vector<XMLElement*> existing;
        for (XMLElement* e = root->FirstChildElement("DIOModule"); e != nullptr;
             e = e->NextSiblingElement("DIOModule")) {
            existing.push_back(e);
        }
        std::size_t next = 0;
        for (auto const& module : owners.GetDigitalIOModules()) {
            // Each module uses up one element, even a module with ID 0, whose element is then
            // deleted. With three elements and the IDs 16, 0, 32 the first element gets 16, the
            // second goes and the third gets 32.
            XMLElement* e = next < existing.size() ? existing[next++] : nullptr;
            if (module.id == 0) {
                if (e != nullptr) {
                    root->DeleteChild(e);
                }
                continue;
            }
            if (e == nullptr) {
                // Reached when there are more modules than elements. The new element follows the
                // last module written, or the last axis or VirtualBox if there is none.
                e = InsertNewAfter(root, "DIOModule", anchor);
            }
            e->SetAttribute("ID", module.id);
            e->SetAttribute("Inputs", static_cast<unsigned>(module.inputs));
            e->SetAttribute("Outputs", static_cast<unsigned>(module.outputs));
            anchor = e;
        }
        // Elements left over once the modules run out: with five elements and three modules, the
        // last two are deleted. The anchor is not among them, as it moves only to elements that
        // were written.
        for (; next < existing.size(); ++next) {
            root->DeleteChild(existing[next]);
        }
    }

    RemoveAll(root, "DOut");
    for (int n = 0; n < 64; ++n) {
        DOutTargetState const reset = owners.GetDOutResetState(n);
        DOutTargetState const onError = owners.GetDOutErrorState(n);
        bool const visible = Bit(dioVisibility.second, static_cast<std::size_t>(n));
        std::string const& name = outputNames[static_cast<std::size_t>(n)];
        // An output is written only if something differs from the default, which is no change on
        // reset and on error, visible and unnamed. One that is merely hidden still needs its
        // element. DOut uses the second visibility mask, DIn below the first.
        if (reset == DOutTargetState::NoChange && onError == DOutTargetState::NoChange && visible && name.empty()) {
            continue;
        }
        XMLElement* e = InsertNewAfter(root, "DOut", anchor);
        e->SetAttribute("Number", n);
        e->SetAttribute("Name", name.c_str());
        e->SetAttribute("Visible", LowerTrueFalse(visible));
        e->SetAttribute("ResetState", DOutTargetStateToString(reset).c_str());
        e->SetAttribute("ErrorState", DOutTargetStateToString(onError).c_str());
        anchor = e;
    }
    RemoveAll(root, "DIn");
    for (int n = 0; n < 64; ++n) {
        bool const visible = Bit(dioVisibility.first, static_cast<std::size_t>(n));
        std::string const& name = inputNames[static_cast<std::size_t>(n)];
        // Inputs have no reset or error state, so visible and unnamed is the whole default here.
        if (visible && name.empty()) {
            continue;
        }
        XMLElement* e = InsertNewAfter(root, "DIn", anchor);
        e->SetAttribute("Number", n);
        e->SetAttribute("Name", name.c_str());
        e->SetAttribute("Visible", LowerTrueFalse(visible));
        anchor = e;
    }

    // --- PLC interface, triggers, referencing ---
    XMLElement* plc = FindOrInsertAfter(root, "PLCInterface", anchor);
    plc->SetAttribute("Active", ProjectXml::TrueFalse(state.PLCActive));
    plc->SetAttribute("AutoConnect", ProjectXml::TrueFalse(state.PLCAutoConnect));
    XMLElement* plcIn = FindOrInsertAfter(root, "PLCInterfaceIn", plc);
    plcIn->SetAttribute("EnableNumber", state.EnableNumber.load());
    plcIn->SetAttribute("PlayNumber", state.PlayNumber.load());
    plcIn->SetAttribute("PauseNumber", state.PauseNumber.load());
    plcIn->SetAttribute("AltStartNumber", state.AltStartNumber.load());
    plcIn->SetAttribute("AltStopNumber", state.AltStopNumber.load());
    plcIn->SetAttribute("RequestReferenceNumber", state.RequestReferenceNumber.load());
    plcIn->SetAttribute("ShutdownNumber", state.ShutdownNumber.load());
    plcIn->SetAttribute("AddJointNumber", state.AddJointNumber.load());
    plcIn->SetAttribute("AddLinearNumber", state.AddLinearNumber.load());
    plcIn->SetAttribute("StartMissionNumber", state.StartMissionNumber.load());
    XMLElement* plcOut = FindOrInsertAfter(root, "PLCInterfaceOut", plcIn);
    plcOut->SetAttribute("NoFaultNumber", state.NoFaultNumber.load());
    plcOut->SetAttribute("FaultNumber", state.FaultNumber.load());
    plcOut->SetAttribute("ProgramRunningNumber", state.ProgramRunningNumber.load());
    plcOut->SetAttribute("ProgramNotRunningNumber", state.ProgramNotRunningNumber.load());
    plcOut->SetAttribute("RobotIsReferenced", state.RobotIsReferenced.load());
    plcOut->SetAttribute("MissionRunningNumber", state.MissionRunningNumber.load());

    RemoveAll(root, "PLCTrigger");
    XMLNode* previous = plcOut;
    for (auto const& trigger : owners.GetPLCTriggers()) {
        // A trigger without a file has nothing to start and is left out, so the file can hold
        // fewer triggers than the live list.
        if (trigger.fileName.empty()) {
            continue;
        }
        using PLCTrigger::PLCInterfaceTrigger;
        XMLElement* e = InsertNewAfter(root, "PLCTrigger", previous);
        e->SetAttribute("Active", ProjectXml::TrueFalse(trigger.active));
        // The kind of signal is stored in the name of the attribute: channel 12 becomes GSig="12"
        // for a global signal and DIn="12" for any other type. In the same way every target type
        // but Mission is written as Program.
        e->SetAttribute(trigger.signalType == PLCInterfaceTrigger::SignalType::GSig ? "GSig" : "DIn", trigger.channel);
        e->SetAttribute("Type", trigger.targetType == PLCInterfaceTrigger::TargetType::Mission ? "Mission" : "Program");
        e->SetAttribute("Name", trigger.fileName.c_str());
        previous = e;
    }
    XMLElement* referencing = FindOrInsertAfter(root, "Referencing", previous);
    referencing->SetAttribute("ResetBeforeRefAll", ProjectXml::TrueFalse(owners.GetResetBeforeRefAll()));
    referencing->SetAttribute("Program", owners.GetReferencingProgram().c_str());
    referencing->SetAttribute("ProgramAfterRefAll", ProjectXml::TrueFalse(owners.GetReferencingProgramAfterRefAll()));

    // --- Cameras ---
    RemoveAll(root, "Cameras");
    if (XMLElement* cameras = owners.WriteCameras(document)) {
        if (cameras->NoChildren()) {
            document.DeleteNode(cameras);
        } else {
            root->InsertEndChild(cameras);
        }
    }

    // --- Environment ---
    XMLElement* environment = FindOrInsertEnd(root, "Environment");
    XMLElement* interaction = FindOrInsertFirst(environment, "InteractionElements");
    interaction->SetAttribute("GripperButton", ProjectXml::TrueFalse(showGripperButtons));

    XMLElement* camera = FindOrInsertAfter(environment, "Camera", interaction);
    camera->SetAttribute("xPos", Fixed3(viewportCamera.xPos).c_str());
    camera->SetAttribute("yPos", Fixed3(viewportCamera.yPos).c_str());
    camera->SetAttribute("zPos", Fixed3(viewportCamera.zPos).c_str());
    camera->SetAttribute("yRot", Fixed3(viewportCamera.yRot).c_str());
    camera->SetAttribute("zRot", Fixed3(viewportCamera.zRot).c_str());
    // A distance of zero or less is expressed by a missing attribute. It has to be deleted
    // explicitly, since the element is reused and would otherwise keep the old value.
    if (viewportCamera.pivotDistance > 0.0f) {
        camera->SetAttribute("PivotDistance", viewportCamera.pivotDistance);
    } else {
        camera->DeleteAttribute("PivotDistance");
    }

    RemoveAll(environment, "GlobalSignals");
    previous = interaction;
    for (std::size_t n = 0; n < 100; ++n) {
        // The 100 signals are spread over two masks: 0 to 63 are the bits of second, 64 to 99 the
        // bits 0 to 35 of first. Signal 70, for example, is bit 6 of first.
        bool const visible = n < 64 ? Bit(gsigVisibility.second, n) : Bit(gsigVisibility.first, n - 64);
        // The default is the reverse of that for DIn and DOut: a global signal without an element
        // is hidden and unnamed, so a visible one is written even without a name.
        if (!visible && gsigNames[n].empty()) {
            continue;
        }
        XMLElement* e = InsertNewAfter(environment, "GlobalSignals", previous);
        e->SetAttribute("Number", static_cast<int>(n));
        e->SetAttribute("Name", gsigNames[n].c_str());
        e->SetAttribute("Visible", LowerTrueFalse(visible));
        previous = e;
    }

    XMLElement* plate = FindOrInsertEnd(environment, "GroundPlate");
    plate->SetAttribute("xMin", groundPlate.xMin);
    plate->SetAttribute("xMax", groundPlate.xMax);
    plate->SetAttribute("yMin", groundPlate.yMin);
    plate->SetAttribute("yMax", groundPlate.yMax);
    plate->SetAttribute("z", groundPlate.z);

    // Without a newly received configuration the joypad elements in the file stay exactly as they
    // are.
    if (gamepadConfigurationChanged) {
        UpdateJoypadXml(document, environment);
    }

    XMLElement* modbus = FindOrInsertEnd(environment, "ModbusServer");
    modbus->SetAttribute("Active", ProjectXml::TrueFalse(modbusEnabled));
    modbus->SetAttribute("Logging", ProjectXml::TrueFalse(modbusLogging));
    modbus->SetAttribute("Port", owners.GetModbusPort());
    modbus->SetAttribute("MaxConnections", static_cast<int>(owners.GetModbusMaxConnections()));
    std::string const listenInterface = owners.GetModbusInterface();
    // An empty setting removes the attribute, so that an interface from an earlier rewrite does
    // not stay in force. AllowedClients below is treated the same way.
    if (listenInterface.empty()) {
        modbus->DeleteAttribute("Interface");
    } else {
        modbus->SetAttribute("Interface", listenInterface.c_str());
    }
    std::string allowed;
    for (std::string const& client : owners.GetModbusAllowedClients()) {
        // The comma goes in front of each entry but the first, so clients a and b give "a,b" with
        // no comma at the end.
        allowed += (allowed.empty() ? "" : ",") + client;
    }
    if (allowed.empty()) {
        modbus->DeleteAttribute("AllowedClients");
    } else {
        modbus->SetAttribute("AllowedClients", allowed.c_str());
    }

    // Without cloud settings an existing Cloud element is left untouched, not removed or switched
    // off.
    if (auto const settings = owners.GetCloud()) {
        XMLElement* e = FindOrInsertEnd(environment, "Cloud");
        e->SetAttribute("Active", ProjectXml::TrueFalse(settings->enabled));
        e->SetAttribute("Credentials", settings->credentials.c_str());
        e->SetAttribute("ClientID", settings->clientId.c_str());
        e->SetAttribute("RobotName", settings->robotName.c_str());
        e->SetAttribute("RobotOwner", settings->robotOwner.c_str());
        e->SetAttribute("CameraEnvironmentName", settings->cameraEnvironment.c_str());
        e->SetAttribute("CameraWorkareaName", settings->cameraWorkarea.c_str());
    }

    // --- Apps, PositionInterface, Logging ---
    XMLElement* appList = FindOrInsertEnd(root, "Apps");
    // Only the content is rebuilt; the Apps element keeps its place in the file. The names are
    // collected in listed so that the second loop does not add an app twice.
    appList->DeleteChildren();
    std::set<std::string> listed;
    owners.ForEachEnabledApp([&](std::string const& name, bool enabled, bool splitscreen) {
        XMLElement* e = document.NewElement("App");
        e->SetAttribute("Name", name.c_str());
        e->SetAttribute("Enabled", enabled);
        e->SetAttribute("Splitscreen", splitscreen);
        appList->InsertEndChild(e);
        listed.insert(name);
    });
    // An app enabled at start that could not be loaded stays enabled in the
    // project until one of its name is installed; from then on the app
    // manager's state is written.
    for (auto it = m_KeptApps.begin(); it != m_KeptApps.end();) {
        if (owners.HasApp(it->first)) {
            // erase returns the next entry, which is why the loop has no increment in its header
            // and continues here without ++it. Once dropped, an entry is not written from this
            // list again, even if the app is removed later.
            it = m_KeptApps.erase(it);
            continue;
        }
        if (listed.count(it->first) == 0) {
            XMLElement* e = document.NewElement("App");
            e->SetAttribute("Name", it->first.c_str());
            e->SetAttribute("Enabled", true);
            e->SetAttribute("Splitscreen", it->second.splitscreen);
            appList->InsertEndChild(e);
            // insert reports true only for a name not yet in the set, which limits the warning to
            // one per app although this loop runs on each rewrite.
            if (m_KeptAppsReported.insert(it->first).second) {
                log->addInternal(LogLevel::WARN,
                                 "ProjectManager: The app %s named in the project could not be loaded; the project "
                                 "keeps it enabled until an app of that name is installed",
                                 it->first);
            }
        }
        ++it;
    }
    if (appList->NoChildren()) {
        // Every list goes: a second one further down would otherwise be the
        // one read at the next start, enabling apps that are not enabled now.
        RemoveAll(root, "Apps");
    }

    XMLElement* positionInterface = FindOrInsertEnd(root, "PositionInterface");
    positionInterface->SetAttribute("Enabled", ProjectXml::TrueFalse(owners.IsPositionInterfaceStarted()));

    XMLElement* logging = FindOrInsertEnd(root, "Logging");
    // If no length is available, a CoreLineCnt already in the file stays as it is.
    if (auto const lines = owners.GetLogFileLength()) {
        logging->SetAttribute("CoreLineCnt", *lines);
    }

    // --- save ---
    ProjectXml::Save(document, projectFilePath);
    // Reached only if Save did not throw. A failed save goes to the handler in UpdateProjectFile,
    // which logs it and returns UpdateNotSaved.
    log->addInternal(LogLevel::INFO, "ProjectManager: Project file %s updated", projectFilePath);
    return UpdateDone;
}

// Chooses the name to store, in this order: while something is loading, what the file says now;
// then the loaded file, which also ends the kept reference; then the kept reference, so that a
// program that could not be loaded is not lost from the project; otherwise an empty string. what
// only serves the log message.
std::string ProjectManager::ReferenceToWrite(std::optional<KeptReference>& kept, ProgramReference const& loaded,
                                             char const* written, char const* what) {
    // Comes first because during a load neither the loaded file nor the kept reference is settled.
    // kept is left alone here, so the decision is made by a later rewrite.
    if (loaded.loading) {
        return written != nullptr ? std::string(written) : std::string();
    }
    if (loaded.file && !loaded.file->empty()) {
        kept.reset();
        return *loaded.file;
    }
    if (!kept) {
        return {};
    }
    // The flag belongs to the kept reference itself, so each reference is reported once and the
    // warning is not repeated with every rewrite.
    if (!kept->reported) {
        kept->reported = true;
        Log::instance()->addInternal(LogLevel::WARN,
                                     "ProjectManager: The %s %s named in the project is not loaded; the project keeps "
                                     "naming it until a client loads another",
                                     std::string(what), kept->file);
    }
    return kept->file;
}

void ProjectManager::UpdateJoypadXml(tinyxml2::XMLDocument& document, XMLElement* environment) {
    // Cleared before any of the checks, so a configuration that cannot be parsed is logged once
    // and not tried again with each rewrite.
    gamepadConfigurationChanged = false;
    if (environment == nullptr) {
        return;
    }
    tinyxml2::XMLDocument received;
    if (received.Parse(gamepadConfiguration.c_str(), gamepadConfiguration.size()) != tinyxml2::XML_SUCCESS) {
        Log::addError("ProjectManager: Could not update joypad configuration, could not parse received XML");
        gamepadConfiguration.clear();
        return;
    }
    XMLElement const* first = received.FirstChildElement();
    // tinyxml2 does not link a node into a document other than the one that made it, and received
    // ends with this function. The element is therefore copied into document before it is
    // inserted.
    XMLNode* copy = first != nullptr ? XmlUtils::DeepCopy(*first, document) : nullptr;
    XMLElement* element = copy != nullptr ? copy->ToElement() : nullptr;
    if (element == nullptr) {
        Log::addError("ProjectManager: Could not update joypad configuration, could not copy XML element");
        if (copy != nullptr) {
            document.DeleteNode(copy);
        }
        gamepadConfiguration.clear();
        return;
    }
    // The received element replaces the "Joypad" elements and any earlier
    // element of its own name, so that a received "JoypadCore" is the one
    // the next start reads.
    RemoveAll(environment, "Joypad");
    // The copy is not yet a child of environment, so this loop cannot delete it or the name it
    // compares with. Inserting it first would remove the new element together with the old ones.
    RemoveAll(environment, element->Name());
    environment->InsertEndChild(element);
}

} // namespace Tarvik
